// Real crashes of a child program with the player's crash handling: on the
// main thread, on a worker thread and by stack overflow. The dump appears
// in the per-user folder with mode 0600 and reads back with the faulting
// function named; the relaunch reports to a loopback mail server when the
// dialog answers "Send"; the same day no second report, the next day again;
// "Don't send" stamps nothing; a dump writer beside the program is the one
// used; a link planted at the dump's name is not followed.
#include "D3DApplication/CrashMail.h"

#include "support/Loopback.h"
#include "support/OtherUser.h"
#include "support/ScratchRegistry.h"

#include <w32_dumpfile.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// 2026-12-14 12:00 UTC; tests add whole days.
constexpr long long kNoon = 1797249600;

struct Outcome {
    int crashed = -1;     // exit code of the crashed program (-signal when killed)
    int relaunched = -2;  // exit code of its "/SHOWEXCEPTION" copy; -2 when none ran
};

int ExitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -100;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Output(const std::vector<std::string>& args)
{
    std::string command;
    for (const std::string& a : args)
        command += "'" + a + "' ";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::string();
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

class CrashReports : public ScratchRegistry {
protected:
    static void SetUpTestSuite()
    {
        s_dir = fs::temp_directory_path() / ("crashreports-" + std::to_string(getpid()));
        fs::create_directories(s_dir);
        ASSERT_TRUE(loopback::MakeCertificate(s_dir, "mail", "localhost"));
        // The relaunched copies are the crashed programs' children: adopted
        // here, so that the tests can wait for them.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    void SetUp() override
    {
        ScratchRegistry::SetUp();
        m_dir = s_dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "run");
        fs::permissions(m_dir / "run", fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_TRUE(m_server.Start((s_dir / "mail.crt").string(), (s_dir / "mail.key").string()));
        StoreMakerText("CrashMailHost", "localhost");
        StoreMakerText("CrashMailPort", std::to_string(m_server.Port()));
        StoreMakerText("CrashMailTo", "support@maker.test");
        StoreMakerText("CrashMailDomain", "users.test");
        StoreMakerText("ReportCAFile", (s_dir / "mail.crt").string());
    }
    void TearDown() override
    {
        m_server.Stop();
        ScratchRegistry::TearDown();
    }

    fs::path DumpPath() const { return m_dir / "run" / "win32" / "minidump.dmp"; }
    fs::path LogPath() const { return m_dir / "crash.log"; }

    Outcome Crash(const char* how, const char* answer, long long now, const std::string& program = TARN_CRASHCHILD)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("CRASH_TEST_", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("XDG_RUNTIME_DIR=" + (m_dir / "run").string());
        env.push_back("CRASH_TEST_LOG=" + LogPath().string());
        env.push_back("CRASH_TEST_NOW=" + std::to_string(now));
        env.push_back(std::string("CRASH_TEST_ANSWER=") + answer);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program, mode = how;
        char* argv[] = {path.data(), mode.data(), nullptr};
        Outcome outcome;
        pid_t child = 0;
        if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            return outcome;
        int status = 0;
        waitpid(child, &status, 0);
        outcome.crashed = ExitCode(status);
        // Then the copy it started, if any (adopted by this process).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t done = waitpid(-1, &status, WNOHANG);
            if (done > 0) {
                outcome.relaunched = ExitCode(status);
                break;
            }
            if (done < 0)
                break;  // no child left: nothing was started
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return outcome;
    }

    std::string Stamp()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fernwold\\Crash Child", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                          &key) != ERROR_SUCCESS)
            return "(none)";
        char value[32] = {};
        DWORD size = sizeof value - 1, type = 0;
        RegQueryValueExA(key, "LastErrorReportTime", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return std::string(value, size);  // with its terminating zero
    }

    static fs::path s_dir;
    fs::path m_dir;
    loopback::SmtpServer m_server;
};

fs::path CrashReports::s_dir;

TEST_F(CrashReports, EachKindOfCrashLeavesADumpAndMailsItAfterSend)
{
    struct Case {
        const char* how;
        const char* exception;
        const char* function;
    };
    const Case cases[] = {
        {"main", "c0000005 (access violation)", "CrashByNullWrite"},
        {"worker", "c0000005 (access violation)", "CrashByNullWrite"},
        {"overflow", "c00000fd (stack overflow)", "Recurse"},
    };
    long long day = 0;
    size_t mails = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove(DumpPath());
        const Outcome outcome = Crash(c.how, "send", kNoon + 86400 * day++);
        EXPECT_EQ(outcome.crashed, 1);
        EXPECT_EQ(outcome.relaunched, 1);

        struct stat st{};
        ASSERT_EQ(lstat(DumpPath().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string bytes = ReadAll(DumpPath());
        w32dump::Dump dump;
        std::string error;
        ASSERT_TRUE(w32dump::Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), dump, error)) << error;
        EXPECT_EQ(dump.product, "Crash Child");
        EXPECT_EQ(dump.buildHash, "child_77");
        EXPECT_EQ(dump.signal, 11u);
        EXPECT_FALSE(dump.modules.empty());
        EXPECT_FALSE(dump.memory.empty());
        EXPECT_LE(dump.memory.size(), 16384u);

        const std::string printed = Output({TARN_CRASHDUMP, DumpPath().string()});
        EXPECT_NE(printed.find(std::string("exception: ") + c.exception), std::string::npos) << printed;
        EXPECT_NE(printed.find("  #0  0x"), std::string::npos) << printed;
        const size_t frame0 = printed.find("  #0  0x");
        EXPECT_NE(printed.substr(frame0, printed.find('\n', frame0) - frame0).find(c.function), std::string::npos)
            << printed;
        EXPECT_NE(printed.find("  rip    0x"), std::string::npos) << printed;

        ASSERT_TRUE(m_server.WaitForMails(++mails));
        const loopback::Mail mail = m_server.Mails().back();
        EXPECT_TRUE(mail.tls);
        EXPECT_EQ(mail.from, "Crash_Child@users.test");
        EXPECT_NE(mail.data.find("filename=\"crash.txt\""), std::string::npos);
        EXPECT_NE(mail.data.find("filename=\"minidump.dmp\""), std::string::npos);
        // The dump goes out as it lies on disk.
        const std::string encoded = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), 54);
        EXPECT_NE(mail.data.find(encoded.substr(0, 72)), std::string::npos);
    }
}

TEST_F(CrashReports, OneReportADayAndOnlyWhenSent)
{
    // "Don't send": nothing goes out, nothing is stamped; the next crash the
    // same day asks again.
    Outcome o = Crash("main", "dontsend", kNoon);
    EXPECT_EQ(o.crashed, 1);
    EXPECT_EQ(o.relaunched, 1);
    EXPECT_EQ(Stamp(), "(none)");
    EXPECT_EQ(m_server.Mails().size(), 0u);

    o = Crash("main", "send", kNoon);
    EXPECT_EQ(o.relaunched, 1);
    ASSERT_TRUE(m_server.WaitForMails(1));
    EXPECT_EQ(Stamp(), std::string("141226") + '\0');

    // The same day: the crashed program ends at once, nobody is started.
    o = Crash("worker", "send", kNoon + 3600);
    EXPECT_EQ(o.crashed, 1);
    EXPECT_EQ(o.relaunched, -2);

    // Past midnight it reports again.
    o = Crash("main", "send", kNoon + 86400);
    EXPECT_EQ(o.relaunched, 1);
    ASSERT_TRUE(m_server.WaitForMails(2));
    EXPECT_EQ(Stamp(), std::string("151226") + '\0');
    EXPECT_EQ(m_server.Mails().size(), 2u);
}

TEST_F(CrashReports, TheDumpWriterBesideTheProgramWins)
{
    // The program with a "DBGHELP.DLL" of its own beside it.
    const fs::path bin = m_dir / "bin";
    fs::create_directories(bin);
    const fs::path program = bin / fs::path(TARN_CRASHCHILD).filename();
    fs::copy_file(TARN_CRASHCHILD, program);
    fs::copy_file(TARN_BESIDEDUMPWRITER, bin / "DBGHELP.DLL");
    const Outcome o = Crash("main", "dontsend", kNoon, program.string());
    EXPECT_EQ(o.crashed, 1);
    EXPECT_EQ(ReadAll(DumpPath()), "dump writer beside the program\n");
}

TEST_F(CrashReports, ALinkPlantedAtTheDumpsNameIsNotFollowed)
{
    fs::create_directories(DumpPath().parent_path());
    fs::permissions(DumpPath().parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path target = m_dir / "precious";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, DumpPath());
    const Outcome o = Crash("main", "dontsend", kNoon);
    EXPECT_EQ(o.crashed, 1);
    EXPECT_EQ(ReadAll(target), "keep");
    EXPECT_TRUE(fs::is_symlink(DumpPath()));
}

TEST(CrashDumpTool, AnswersHelpAndRefusesOtherFiles)
{
    EXPECT_NE(Output({TARN_CRASHDUMP, "--help"}).find("usage: crashdump FILE"), std::string::npos);
    // In a folder another user can reach, for the file only root may read.
    const fs::path dir = otheruser::ReachableFolder("notadump");
    ASSERT_FALSE(dir.empty());
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "text") << "W32CRASH but not really";
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::ofstream(dir / "locked") << "W32CRASH";
    fs::permissions(dir / "locked", fs::perms::none, fs::perm_options::replace);
    struct Case {
        const char* what;
        fs::path file;
        std::vector<std::string> runAs;  // a prefix that runs the tool as another user
        const char* said;
        bool unreadable = false;
    };
    // Root reads any file: the tool runs as "nobody" where that user can run it.
    std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> help = nobody;
    help.insert(help.end(), {TARN_CRASHDUMP, "--help"});
    if (!otheruser::Possible() || Output(help).find("usage: crashdump FILE") == std::string::npos)
        nobody.clear();
    const Case cases[] = {
        {"a file of other bytes", dir / "text", {}, ""},
        {"a directory", dir / "folder", {}, "a directory, not a file"},
        {"a pipe", dir / "pipe", {}, "not a regular file"},
        {"a missing file", dir / "missing", {}, "No such file or directory"},
        {"an unreadable file", dir / "locked", nobody, "Permission denied", true},
    };
    for (const Case& c : cases) {
        if (c.unreadable && geteuid() == 0 && c.runAs.empty())
            continue;  // root would read it
        // A guard against a tool that waits for ever (on the pipe).
        std::vector<std::string> args = {"timeout", "60"};
        args.insert(args.end(), c.runAs.begin(), c.runAs.end());
        args.push_back(TARN_CRASHDUMP);
        args.push_back(c.file.string());
        // Standard output empty, one message on standard error, exit code 1.
        std::string command;
        for (const std::string& a : args)
            command += "'" + a + "' ";
        EXPECT_EQ(Output(args), "") << c.what;
        std::string answer;
        if (FILE* pipe = popen((command + "2>&1 >/dev/null; echo \"exit $?\"").c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                answer.append(buffer, n);
            pclose(pipe);
        }
        EXPECT_NE(answer.find("crashdump: "), std::string::npos) << c.what << ": " << answer;
        EXPECT_NE(answer.find(c.said), std::string::npos) << c.what << ": " << answer;
        EXPECT_NE(answer.find("exit 1\n"), std::string::npos) << c.what << ": " << answer;
    }
    fs::remove_all(dir);
}

}  // namespace
