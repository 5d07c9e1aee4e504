// The player program as a process: its help text, the end on SIGTERM, one
// instance per mode between real processes (a second start closes the
// first; an instance that does not answer is ended while a program of a
// similar name survives), the wallpaper's pause event, and the dump a
// crash leaves.
#include "PlayerProcess.h"

#include <w32_dumpfile.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

TEST(PlayerProgram, HelpOnStandardOutput)
{
    for (const char* program : {TARN_PLAYER_PATH, TARN_PLAYER_ALIAS}) {
        std::string out;
        EXPECT_EQ(usertest::Run({program, "--help"}, false, &out), 0) << program;
        EXPECT_NE(out.find("Usage: tarnhollow"), std::string::npos) << out;
        EXPECT_NE(out.find("/TESTINGMODE="), std::string::npos) << out;
    }
}

TEST_F(PlayerProcessTest, TermEndsTheRunThroughItsWindow)
{
    Player a = Start("a");
    ASSERT_TRUE(WaitForFirstFrame(a)) << Log(a);
    kill(static_cast<pid_t>(a.info.dwProcessId), SIGTERM);
    EXPECT_EQ(Finish(a), 0u);
    const std::string log = Log(a);
    EXPECT_NE(log.find("Deleting resources completed\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Release m_pd3dDevice\n"), std::string::npos) << log;
    // The run had its sounds and music (on the tests' loopback device), a
    // metre of the village (ten units) as DirectSound's distance unit, and
    // let DirectSound go at the end.
    for (const char* line : {" SetDistanceFactor: 0.100000\n", "Loading sound birds01.ogg\n", "Loading sound Dog_Barking_mono.ogg\n",
                             "Releasing DirectSound\n", " Release g_pDS\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_EQ(log.find("Warning: DirectSound init failed!"), std::string::npos) << log;
    // The loaders' reports, scene items and sound pieces, came to the loading
    // total: a difference would be logged as the loading index.
    EXPECT_EQ(log.find("Loading index:"), std::string::npos) << log;
}

TEST_F(PlayerProcessTest, ASecondStartClosesTheFirstThenRuns)
{
    // A second start may end every running copy of its program file: a
    // private copy keeps the players of tests running beside this one alive.
    const std::string program = PrivateProgram();
    Player first = Start("first", {}, "null", program);
    ASSERT_TRUE(WaitForFirstFrame(first)) << Log(first);
    Player second = Start("second", {}, "null", program);
    // The first hears the instance event in its idle loop and starts closing;
    // one that has not let go of the mutex a second later is ended (exit
    // code 9), which a loaded machine can make happen.
    const DWORD code = Finish(first);
    EXPECT_TRUE(code == 0u || code == 9u) << code;
    if (code == 0u) {
        EXPECT_NE(Log(first).find("Deleting resources...\n"), std::string::npos) << Log(first);
    }
    ASSERT_TRUE(WaitForFirstFrame(second)) << Log(second);
    kill(static_cast<pid_t>(second.info.dwProcessId), SIGTERM);
    EXPECT_EQ(Finish(second), 0u);
}

TEST_F(PlayerProcessTest, AnInstanceThatDoesNotAnswerIsEndedButNotALookAlike)
{
    const std::string program = PrivateProgram();
    // The stopped player runs in a session of its own: when the group that
    // started the tests loses its last parent outside it while a member is
    // stopped (a runner that leaves early), the system wakes the group with
    // SIGHUP and SIGCONT, and the player would close as asked.
    Player stuck = Start("stuck", {program}, "null", "/usr/bin/setsid");
    ASSERT_TRUE(WaitForFirstFrame(stuck)) << Log(stuck);
    const pid_t stuckPid = static_cast<pid_t>(stuck.info.dwProcessId);
    ASSERT_EQ(kill(stuckPid, SIGSTOP), 0);
    char state = 0;
    ASSERT_TRUE(WaitForState(stuckPid, 'T', state)) << "the stopped player shows state " << state;

    // A program whose name looks like a screensaver's, running meanwhile.
    const fs::path decoy = m_root / "X Screensaver.exe";
    fs::copy_file("/bin/sleep", decoy);
    std::string line = "\"" + decoy.string() + "\" 60";
    STARTUPINFOA si{};
    PROCESS_INFORMATION decoyInfo{};
    ASSERT_TRUE(
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &decoyInfo));

    Player next = Start("next", {}, "null", program);
    EXPECT_EQ(WaitForSingleObject(stuck.info.hProcess, DWORD(testguard::Milliseconds(30000))), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(Finish(stuck), 9u) << "a player that ran on, and how it ended:\n" << Log(stuck);
    EXPECT_EQ(WaitForSingleObject(decoyInfo.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the look-alike lives";
    ASSERT_TRUE(WaitForFirstFrame(next)) << Log(next);
    kill(static_cast<pid_t>(next.info.dwProcessId), SIGTERM);
    EXPECT_EQ(Finish(next), 0u);
    TerminateProcess(decoyInfo.hProcess, 9);
    WaitForSingleObject(decoyInfo.hProcess, 10000);
    CloseHandle(decoyInfo.hProcess);
    CloseHandle(decoyInfo.hThread);
}

TEST_F(PlayerProcessTest, AScreensaverStartPausesTheWallpaper)
{
    HANDLE pause = CreateEventA(nullptr, FALSE, FALSE, "Fernwold Animated Wallpaper pause event");
    ASSERT_NE(pause, nullptr);
    Player saver = Start("saver");
    EXPECT_EQ(WaitForSingleObject(pause, DWORD(testguard::Milliseconds(30000))), static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_TRUE(WaitForFirstFrame(saver)) << Log(saver);
    kill(static_cast<pid_t>(saver.info.dwProcessId), SIGTERM);
    EXPECT_EQ(Finish(saver), 0u);
    CloseHandle(pause);
}

TEST_F(PlayerProcessTest, ACrashLeavesItsDumpAndEndsTheRunWithOne)
{
    // The crash handling is installed as the player starts: a fault (here a
    // SIGSEGV sent from outside) writes the dump into the per-user folder
    // and ends the run with exit code 1. No mail host is set, so no report
    // process is started.
    const fs::path run = m_root / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    Player p = Start("crash", {}, "null", TARN_PLAYER_PATH, {}, {"XDG_RUNTIME_DIR=" + run.string()});
    ASSERT_TRUE(WaitForFirstFrame(p)) << Log(p);
    kill(static_cast<pid_t>(p.info.dwProcessId), SIGSEGV);
    EXPECT_EQ(Finish(p), 1u);

    const fs::path dumpPath = run / "win32" / "minidump.dmp";
    struct stat st{};
    ASSERT_EQ(lstat(dumpPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(dumpPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    w32dump::Dump dump;
    std::string error;
    ASSERT_TRUE(w32dump::Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), dump, error)) << error;
    EXPECT_EQ(dump.product, "Tarnhollow 3D Screensaver");
    EXPECT_EQ(dump.processId, p.info.dwProcessId);
    EXPECT_EQ(dump.signal, static_cast<uint32_t>(SIGSEGV));
    EXPECT_FALSE(dump.buildHash.empty());
}
