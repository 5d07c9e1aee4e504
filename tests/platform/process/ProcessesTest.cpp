// Processes by id and the life of a WinMain program: /proc records and
// snapshots, opening and terminating processes, the command line rebuilt
// from the arguments, signals that close the main window, the exit
// teardowns, recorded starts, version records and volume information.
#include <platform_process.h>
#include <platform_test.h>
#include <tlhelp32.h>
#include <windows.h>

#include "SelfPath.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a child that wrote no output shows up as
// a failed comparison in the test that reads it.
std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Child modes: this test program started again with PROCESS_MODE set runs a
// small WinMain program instead of the tests. PROCESS_OUT names its output.
const char* g_out = nullptr;

// Writes three lines: the whole command line, the part handed to WinMain, and the show value. The
// temporary stream is flushed and closed at the end of the statement, before the return. The exit
// code 4 tells the tests that this function ran to its end.
int WINAPI DumpCommandLine(HINSTANCE, HINSTANCE, LPSTR line, int show)
{
    std::ofstream(g_out, std::ios::binary) << GetCommandLineA() << '\n' << line << '\n' << show;
    return 4;
}

// WM_CLOSE is answered here and not passed on, so DefWindowProcA does not destroy the window. The
// file proves that the message arrived, and PostQuitMessage(5) makes the message loop in
// WindowUntilClosed end with 5.
LRESULT CALLBACK ClosingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        std::ofstream(g_out) << "WM_CLOSE";
        PostQuitMessage(5);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WindowUntilClosed(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // The class must be registered with this procedure before the window is created, since
    // CreateWindowExA finds the procedure through the class name.
    WNDCLASSA wc{};
    wc.lpfnWndProc = ClosingWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = "ProcessesTestWindow";
    RegisterClassA(&wc);
    CreateWindowExA(0, wc.lpszClassName, "closing", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, instance, nullptr);
    // Written after the window has been created, so a parent that waits for this file does not
    // send its signal before there is a window to close.
    std::ofstream(std::string(g_out) + ".ready") << "ready";
    MSG msg;
    // GetMessageA returns 0 for WM_QUIT and -1 for an error, and the comparison with 0 ends the
    // loop on both. After WM_QUIT, wParam holds the value given to PostQuitMessage.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    return static_cast<int>(msg.wParam);
}

// Creates no window and has no way out of its loop, so a signal from outside has to end the
// process. The ready file tells the parent that WinMain has been entered.
int WINAPI NoWindowUntilKilled(HINSTANCE, HINSTANCE, LPSTR, int)
{
    std::ofstream(std::string(g_out) + ".ready") << "ready";
    for (;;)
        Sleep(50);
}

// Leaves its trace from the destructor, so the output file appears when static objects are
// destroyed and not while WinMain runs.
struct Teardown {
    ~Teardown()
    {
        if (g_out)
            std::ofstream(g_out) << "static destroyed";
    }
};

int WINAPI ExitThroughExitProcess(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // The destructor is registered for exit when control passes this line. Its text therefore
    // reaches the file if ExitProcess goes through the exit handlers, and is missing if the
    // process is ended without them.
    static Teardown teardown;
    ExitProcess(3);
}

// The constructor of the global g_childMode runs during static initialization, before main. In a
// child it runs the chosen WinMain program and exits, so the tests do not start there. If either
// variable is missing, or the mode is unknown, it returns and the tests run as usual.
struct ChildMode {
    ChildMode()
    {
        const char* mode = getenv("PROCESS_MODE");
        g_out = getenv("PROCESS_OUT");
        if (!mode || !g_out)
            return;
        // A constructor gets no argc and argv, so the arguments are read back from the kernel's
        // record of this process.
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::vector<std::string> args;
        std::string all = s.str(), cur;
        // Each argument ends with a zero byte, the last one too, so nothing is left over in cur
        // after the loop. Two zeros in a row give an empty argument: "prog\0\0/w\0" becomes
        // "prog", "" and "/w".
        for (char c : all) {
            if (c) {
                cur += c;
            } else {
                args.push_back(cur);
                cur.clear();
            }
        }
        // The pointers lead into the strings held by args, so args must not change or go away
        // while argv is in use.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        platform_process::WinMainFunction f = nullptr;
        if (!strcmp(mode, "dump"))
            f = DumpCommandLine;
        else if (!strcmp(mode, "window"))
            f = WindowUntilClosed;
        else if (!strcmp(mode, "nowindow"))
            f = NoWindowUntilKilled;
        else if (!strcmp(mode, "exit"))
            f = ExitThroughExitProcess;
        // The result of RunWinMain becomes the exit code that Finish reads in the parent. Calling
        // exit here also keeps main from being reached.
        if (f)
            exit(platform_process::RunWinMain(static_cast<int>(argv.size()), argv.data(), f));
    }
} g_childMode;


// Gives each test a directory of its own and puts the process-wide settings back afterwards: the
// environment variables, the /proc root and the recording of starts. Start, WaitForFile and Finish
// are used in that order to run a child, with WaitForFile left out when the child ends by itself.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep test programs that run at the same time out of
        // each other's directories.
        m_dir = fs::temp_directory_path() /
                ("processes-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are used again over time, so a directory of the same name may be left from
        // an earlier run that did not reach TearDown.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // Windows of the children never reach a real display.
        unsetenv("DISPLAY");
    }
    void TearDown() override
    {
        unsetenv("PROCESS_MODE");
        unsetenv("PROCESS_OUT");
        // The fake process tree lies in the directory removed below, so the root must not stay
        // pointed at it for the tests that follow.
        platform_test::SetProcRoot(nullptr);
        platform_test::RecordProcessStarts(false);
        fs::remove_all(m_dir);
    }
    // Starts this program in a child mode with the given arguments.
    PROCESS_INFORMATION Start(const char* mode, const std::vector<std::string>& args, const fs::path& out)
    {
        // The child inherits the environment because CreateProcessA is given no block of its own.
        // The variables are set just for the start and removed after it, so that later children of
        // this program are not taken for child modes.
        setenv("PROCESS_MODE", mode, 1);
        setenv("PROCESS_OUT", out.c_str(), 1);
        // With no application name given, the program is taken from the start of the command line,
        // so its own path has to come first. JoinCommandLine quotes it if it holds blanks.
        std::vector<std::string> all{Self()};
        all.insert(all.end(), args.begin(), args.end());
        std::string line = platform_process::JoinCommandLine(all);
        STARTUPINFOA si{};
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        unsetenv("PROCESS_MODE");
        unsetenv("PROCESS_OUT");
        return pi;
    }
    // Waits up to 20 seconds, reads the exit code and closes both handles, so pi's handles must
    // not be used again after this. A timeout is recorded as a failure, but the handles are still
    // closed.
    static DWORD Finish(PROCESS_INFORMATION& pi)
    {
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return code;
    }
    // Polls for up to about 10 seconds, 1000 rounds of 10 ms. It looks at whether the file exists
    // and not at what it holds, which is enough for the ready files.
    static bool WaitForFile(const fs::path& file)
    {
        for (int i = 0; i < 1000 && !fs::exists(file); ++i)
            Sleep(10);
        return fs::exists(file);
    }
    fs::path m_dir;
};

}  // namespace

// The texts and the expected records are two tables matched by index, so a row added to one needs
// a row at the same place in the other.
TEST(ProcessRecords, StatTextsParseOrAreRefused)
{
    struct Case {
        const char* text;
        bool parses;
        DWORD pid, parent;
        char state;
        const char* name;
        int waitStatus;
    };
    // After the state: ppid and six more ids and flags, the fault counts and
    // times, priority, nice, threads (3), itrealvalue, starttime (555) ...
    const std::string tail = " 1 0 0 0 0 0 20 0 3 0 555 1000 10";
    // ... and for a zombie up to exit_code, the 52nd field.
    std::string zombieTail = tail;
    // The tail ends with field 24, so 27 zeros fill fields 25 to 51 and the next number lands in
    // field 52.
    for (int field = 25; field < 52; ++field)
        zombieTail += " 0";
    // 2304 is 9 * 256, the wait status of a process that exited with code 9. The record is
    // expected to keep the raw status, not the 9.
    zombieTail += " 2304";
    // The second column is just a label for failure messages. The name runs from the first "(" to
    // the last ")", so "77 (a) b (c)) R" has the name "a) b (c)" and the state R.
    const std::string cases[][2] = {
        {"1234 (bash) S 1200 1234 1234 0 -1 4194304 3000 20000" + tail, "ok"},
        {"77 (a) b (c)) R 1 77 77 0 -1 4194304 3000 20000" + tail, "ok"},
        {"88 (x\ny) Z 1 88 88 0 -1 4194304 3000 20000" + zombieTail, "ok"},
        {"99 () S 2 99 99 0 -1 4194304 3000 20000" + tail, "ok"},
        {"12 bash S 1 12" + tail, "no parens"},
        {"x12 (bash) S 1 12 12 0 -1 1 1 1" + tail, "bad pid"},
        {"12 (bash) S 1 12", "too few fields"},
        {"12 (bash) S -1 12 12 0 -1 1 1 1" + tail, "negative parent"},
        {"12 (bash) SS 1 12 12 0 -1 1 1 1" + tail, "state of two letters"},
        {"99999999999 (big) S 1 1 1 0 -1 1 1 1" + tail, "pid beyond 32 bits"},
        {"", "empty"},
    };
    // A wait status of -1 stands for a process that has not ended. Of the accepted rows, the
    // zombie alone carries a real one. In refused rows nothing but the false is compared.
    const Case expected[] = {
        {"", true, 1234, 1200, 'S', "bash", -1},     {"", true, 77, 1, 'R', "a) b (c)", -1},
        {"", true, 88, 1, 'Z', "x\ny", 2304},        {"", true, 99, 2, 'S', "", -1},
        {"", false, 0, 0, 0, "", -1},                {"", false, 0, 0, 0, "", -1},
        {"", false, 0, 0, 0, "", -1},                {"", false, 0, 0, 0, "", -1},
        {"", false, 0, 0, 0, "", -1},                {"", false, 0, 0, 0, "", -1},
        {"", false, 0, 0, 0, "", -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        platform_process::ProcessRecord record;
        // No row has this id, so a parser that stores the id before it has checked the whole text
        // is noticed.
        record.pid = 4242;
        const bool parsed = platform_process::ParseProcessStat(cases[i][0], record);
        EXPECT_EQ(parsed, expected[i].parses) << cases[i][1];
        if (!parsed) {
            EXPECT_EQ(record.pid, 4242u) << "a refused text leaves the record: " << cases[i][1];
            continue;
        }
        EXPECT_EQ(record.pid, expected[i].pid) << cases[i][1];
        EXPECT_EQ(record.parentPid, expected[i].parent) << cases[i][1];
        EXPECT_EQ(record.state, expected[i].state) << cases[i][1];
        EXPECT_EQ(record.shortName, expected[i].name) << cases[i][1];
        EXPECT_EQ(record.waitStatus, expected[i].waitStatus) << cases[i][1];
        EXPECT_EQ(record.startTime, 555u) << cases[i][1];
    }
}

// The sources are tried in order: the target of the exe link, then the first argument, then the
// short name. The first two are cut to their last path component.
TEST(ProcessRecords, ExecutableNameFromLinkArgumentsOrShortName)
{
    using namespace std::string_literals;
    struct Case {
        std::string link, cmdline, shortName, expected;
    };
    // The s suffix keeps the zero bytes inside the texts, which a plain literal would lose at the
    // first zero. Linux adds " (deleted)" to the link of a removed program, and this must not
    // become part of the name. A command line with an empty first argument counts as none.
    const Case cases[] = {
        {"/opt/t/Tarnhollow 3D Screensaver.exe", "tarnhollow\0/w\0"s, "Tarnhollow 3D S",
         "Tarnhollow 3D Screensaver.exe"},
        {"/opt/t/Old Screensaver.exe (deleted)", "", "Old", "Old Screensaver.exe"},
        {"", "/usr/bin/X Screensaver.exe\0--x\0"s, "X Screensav", "X Screensaver.exe"},
        {"", "", "kworker/0:1", "kworker/0:1"},
        {"", "\0"s, "kthreadd", "kthreadd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform_process::ExecutableName(c.link, c.cmdline, c.shortName), c.expected) << c.link;
}

TEST_F(Scratch, SnapshotListsTheRecordsInIdOrder)
{
    // A fake /proc: a process named with a ")" and blanks, one whose program
    // file can be read, a zombie, and entries that are no processes.
    auto process = [&](const char* pid, const std::string& stat, const std::string& cmdline, const char* exe) {
        fs::create_directories(m_dir / pid);
        std::ofstream(m_dir / pid / "stat", std::ios::binary) << stat;
        std::ofstream(m_dir / pid / "cmdline", std::ios::binary) << cmdline;
        // The link's target does not exist here, so the name has to come from the text of the link
        // and not from the file behind it.
        if (exe)
            fs::create_symlink(exe, m_dir / pid / "exe");
    };
    const std::string tail = " 1 0 0 0 0 0 20 0 2 0 100 1000 10\n";
    // The length 14 keeps the closing zero byte: 13 characters of path and the zero, as a real
    // cmdline file has it.
    process("42", "42 (evil) (x) S 7 42 42 0 -1 1 1 1" + tail, std::string("/bin/evil) (x\0", 14), nullptr);
    // The name in stat is cut to 15 characters, as Linux does it. The full name asserted below can
    // therefore come from the link alone.
    process("7", "7 (Tarnhollow 3D S) S 1 7 7 0 -1 1 1 1" + tail, "", "/opt/Tarnhollow 3D Screensaver.exe");
    process("300", "300 (gone) Z 7 300 300 0 -1 1 1 1" + tail, "", nullptr);
    fs::create_directories(m_dir / "self");
    fs::create_directories(m_dir / "12x");
    // The directory name is a valid id but the record does not parse, so the process is left out
    // and the snapshot as a whole still succeeds.
    process("55", "garbage", "", nullptr);
    platform_test::SetProcRoot(m_dir.c_str());

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 entry{};
    // A structure size that is one byte short must be refused with ERROR_BAD_LENGTH. The caller
    // has to set dwSize before the first call.
    entry.dwSize = sizeof entry - 1;
    EXPECT_FALSE(Process32First(snapshot, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    entry.dwSize = sizeof entry;
    // The same entry is filled again by each call, so the values are copied out before the next
    // step.
    struct Seen {
        DWORD pid, parent, threads;
        std::string name;
    };
    std::vector<Seen> seen;
    for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry))
        seen.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.cntThreads, entry.szExeFile});
    // The loop also stops on a failure, and this check tells the normal end of the list from one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    // Three of the six directories are processes. They come in numeric order, 7, 42, 300; sorted
    // as text they would come as 300, 42, 7.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].pid, 7u);
    EXPECT_EQ(seen[0].name, "Tarnhollow 3D Screensaver.exe");
    EXPECT_EQ(seen[1].pid, 42u);
    EXPECT_EQ(seen[1].parent, 7u);
    EXPECT_EQ(seen[1].threads, 2u);
    EXPECT_EQ(seen[1].name, "evil) (x");
    EXPECT_EQ(seen[2].pid, 300u);
    EXPECT_EQ(seen[2].name, "gone");
    // Process32First starts again from the top.
    ASSERT_TRUE(Process32First(snapshot, &entry));
    EXPECT_EQ(entry.th32ProcessID, 7u);
    EXPECT_TRUE(CloseHandle(snapshot));

    EXPECT_EQ(CreateToolhelp32Snapshot(0x8 /* modules */, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// Runs against the real /proc, where this test program itself is the one process whose id, parent
// and file name are known.
TEST(Snapshot, FindsThisProcessWithItsParentAndProgram)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    // The assignment inside the condition is meant: the break leaves entry holding the matching
    // record for the checks after the loop.
    for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry))
        if ((found = entry.th32ProcessID == GetCurrentProcessId()))
            break;
    CloseHandle(snapshot);
    ASSERT_TRUE(found);
    EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(getppid()));
    EXPECT_EQ(std::string(entry.szExeFile), fs::path(Self()).filename().string());
}

TEST(OpenedProcesses, TerminatedProcessesReadExitCodeNineEverywhere)
{
    // An array and not a pointer to a literal, because CreateProcessA takes a command line it may
    // write to.
    char line[] = "sleep 30";
    STARTUPINFOA si{};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));

    // A second handle, opened by id and separate from the one CreateProcessA returned. The test
    // follows both to see that they agree on how the process ended.
    HANDLE opened = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pi.dwProcessId);
    ASSERT_NE(opened, nullptr);
    char image[1024];
    // Goes in as the size of the buffer and comes back as the length of the path without its
    // closing zero.
    DWORD size = sizeof image;
    ASSERT_TRUE(QueryFullProcessImageNameA(opened, 0, image, &size));
    EXPECT_EQ(fs::path(image).filename(), "sleep");
    EXPECT_EQ(size, std::strlen(image));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(opened, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // A timeout of 0 asks for the state without waiting, so WAIT_TIMEOUT means that the process is
    // still running.
    EXPECT_EQ(WaitForSingleObject(opened, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // A query-only handle may not terminate.
    HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pi.dwProcessId);
    ASSERT_NE(query, nullptr);
    EXPECT_FALSE(TerminateProcess(query, 9));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    ASSERT_TRUE(TerminateProcess(opened, 9));
    // Termination need not be complete when TerminateProcess returns, so the exit code is read
    // after a wait.
    EXPECT_EQ(WaitForSingleObject(opened, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(GetExitCodeProcess(opened, &code));
    EXPECT_EQ(code, 9u);
    // The parent's own handle reads the same code.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 9u);
    // Another look at an ended process: it has ended, nothing to terminate.
    EXPECT_FALSE(TerminateProcess(opened, 9));
    // All three process handles are closed before the id is tried again. dwProcessId is a plain
    // number and stays usable after that.
    CloseHandle(opened);
    CloseHandle(query);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, pi.dwProcessId), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(OpenedProcesses, NoSuchProcessAndForeignOwners)
{
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // 0x7FFFFFF0 is 2147483632, far above the highest process id Linux gives out, so no process
    // can have it.
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x7FFFFFF0), nullptr);
    // The refusal below cannot be seen as root, since root may signal process 1.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may signal every process";
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The same process opens when only waiting is asked for: whether the caller may signal it
    // matters for PROCESS_TERMINATE and not for SYNCHRONIZE.
    HANDLE query = OpenProcess(SYNCHRONIZE, FALSE, 1);
    EXPECT_NE(query, nullptr);
    CloseHandle(query);
}

TEST(CommandLine, JoiningIsTheInverseOfSplitting)
{
    // An empty argument survives only in quotes, and backslashes have a special meaning only in
    // front of a quote. The rows therefore put them at the end, in the middle and before quotes.
    const std::vector<std::vector<std::string>> cases = {
        {"/opt/Tarnhollow 3D Screensaver.exe", "/w", "/a"},
        {"prog", "a b", "", "say \"hi\"", "tab\there"},
        {"prog", "trailing\\", "in \\ side", "\\\"quoted\\\"", "a\\\\\"b"},
        {"prog", "/TESTINGMODE=3,1,2"},
        {""},
    };
    for (const auto& args : cases) {
        const std::string line = platform_process::JoinCommandLine(args);
        EXPECT_EQ(platform_process::SplitCommandLine(line.c_str()), args) << line;
    }
    // The round trip would also hold if everything were quoted. These two fix the exact form:
    // quotes appear where an argument needs them.
    EXPECT_EQ(platform_process::JoinCommandLine({"prog", "/w"}), "prog /w");
    EXPECT_EQ(platform_process::JoinCommandLine({"a b", "c d"}), "\"a b\" \"c d\"");
}

TEST_F(Scratch, WinMainGetsTheLineAfterTheProgramAndGetCommandLineTheWhole)
{
    const fs::path out = m_dir / "dump";
    PROCESS_INFORMATION pi = Start("dump", {"/w", "two words", "q\"uote"}, out);
    EXPECT_EQ(Finish(pi), 4u);
    std::istringstream lines(ReadText(out));
    std::string whole, rest, show;
    std::getline(lines, whole);
    std::getline(lines, rest);
    std::getline(lines, show);
    // The whole line is compared after splitting, so the test does not depend on whether the
    // program's own path needed quotes.
    EXPECT_EQ(platform_process::SplitCommandLine(whole.c_str()),
              (std::vector<std::string>{Self(), "/w", "two words", "q\"uote"}));
    // WinMain gets the raw text with its quoting, not separate arguments: q"uote arrives as
    // "q\"uote".
    EXPECT_EQ(rest, "/w \"two words\" \"q\\\"uote\"");
    EXPECT_EQ(show, std::to_string(SW_SHOWDEFAULT));
}

TEST(ScreensaverStart, TheDaemonsArgumentsAndWindowAreRead)
{
    // rest is what is left for the program once the daemon's own arguments are taken out. error
    // tells whether a message is expected, not its text.
    struct Case {
        std::vector<std::string> args;
        const char* variable;  // XSCREENSAVER_WINDOW
        bool requested;
        unsigned long window;
        bool error;
        std::vector<std::string> rest;
    };
    // Numbers may be hexadecimal or decimal: 27262983 is 0x1a00007 and 4194305 is 0x400001. An
    // empty variable counts as unset, while "0", "0x" and "12ab" are errors. A start with an error
    // still counts as requested, with window 0.
    const Case cases[] = {
        {{"saver"}, nullptr, false, 0, false, {"saver"}},
        {{"saver", "/w"}, "0x1a00007", false, 0, false, {"saver", "/w"}},  // the variable alone asks nothing
        {{"--root"}, "0x1a00007", false, 0, false, {"--root"}},            // a program's name is no argument
        {{"saver", "--root"}, "0x1a00007", true, 0x1a00007, false, {"saver"}},
        {{"saver", "-root"}, "27262983", true, 27262983, false, {"saver"}},
        {{"saver", "-root", "/x"}, "0X1A", true, 0x1a, false, {"saver", "/x"}},
        {{"saver", "-window-id", "0x400001", "x"}, nullptr, true, 0x400001, false, {"saver", "x"}},
        {{"saver", "--window-id", "4194305"}, "0x10", true, 4194305, false, {"saver"}},  // the argument wins
        {{"saver", "--root"}, nullptr, true, 0, false, {"saver"}},  // full screen, windows of its own
        {{"saver", "--root"}, "", true, 0, false, {"saver"}},
        {{"saver", "--root"}, "window", true, 0, true, {"saver"}},
        {{"saver", "--root"}, "0x", true, 0, true, {"saver"}},
        {{"saver", "--root"}, "0", true, 0, true, {"saver"}},
        {{"saver", "-window-id"}, nullptr, true, 0, true, {"saver"}},
        {{"saver", "-window-id", "12ab"}, nullptr, true, 0, true, {"saver"}},
    };
    for (const Case& c : cases) {
        const platform_process::ScreensaverStart start = platform_process::ReadScreensaverStart(c.args, c.variable);
        const std::string what = platform_process::JoinCommandLine(c.args) + " with " + (c.variable ? c.variable : "-");
        EXPECT_EQ(start.requested, c.requested) << what;
        EXPECT_EQ(start.window, c.window) << what;
        EXPECT_EQ(!start.error.empty(), c.error) << what << ": " << start.error;
        EXPECT_EQ(start.rest, c.rest) << what;
    }
}

// A daemon's start is "/s" to the program; one whose window is not there
// (here: no display at all) ends at once instead of drawing elsewhere.
TEST_F(Scratch, TheDaemonsStartIsSlashSAndAMissingWindowEndsIt)
{
    const fs::path out = m_dir / "dump";
    // The test program may itself have been started with this variable set, and the child would
    // inherit it. Without it, "--root" means full screen and WinMain runs.
    unsetenv("XSCREENSAVER_WINDOW");
    PROCESS_INFORMATION pi = Start("dump", {"--root", "two words"}, out);
    EXPECT_EQ(Finish(pi), 4u);
    std::istringstream lines(ReadText(out));
    std::string whole, rest;
    std::getline(lines, whole);
    std::getline(lines, rest);
    EXPECT_EQ(platform_process::SplitCommandLine(whole.c_str()), (std::vector<std::string>{Self(), "/s", "two words"}));
    EXPECT_EQ(rest, "/s \"two words\"");

    const fs::path none = m_dir / "none";
    // SetUp removed DISPLAY, so the window named here cannot be found. The variable is set just
    // around the start, as the child copies the environment at that moment.
    setenv("XSCREENSAVER_WINDOW", "0x1a00007", 1);
    pi = Start("dump", {"--root"}, none);
    unsetenv("XSCREENSAVER_WINDOW");
    // 1 is not the 4 that DumpCommandLine returns. Together with the absent file it shows that the
    // start ended before WinMain.
    EXPECT_EQ(Finish(pi), 1u);
    EXPECT_FALSE(fs::exists(none)) << "WinMain ran";
}

TEST_F(Scratch, TermIntAndHupCloseTheMainWindow)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // Each signal gets its own file name. With a shared one, the ready file of the round
        // before would satisfy WaitForFile at once.
        const fs::path out = m_dir / ("closed" + std::to_string(sig));
        PROCESS_INFORMATION pi = Start("window", {}, out);
        ASSERT_TRUE(WaitForFile(out.string() + ".ready"));
        // The ready file is written before the child enters its message loop, and the pause gives
        // it time to get there.
        Sleep(50);
        kill(static_cast<pid_t>(pi.dwProcessId), sig);
        // 5 comes from PostQuitMessage, so the process left through its message loop and was not
        // ended by the signal itself.
        EXPECT_EQ(Finish(pi), 5u) << "signal " << sig;
        EXPECT_EQ(ReadText(out), "WM_CLOSE") << "signal " << sig;
    }
}

TEST_F(Scratch, WithoutAWindowTheSignalEndsTheProcess)
{
    const fs::path out = m_dir / "nowindow";
    PROCESS_INFORMATION pi = Start("nowindow", {}, out);
    ASSERT_TRUE(WaitForFile(out.string() + ".ready"));
    kill(static_cast<pid_t>(pi.dwProcessId), SIGTERM);
    // The exit code carries the signal number in its low bits: SIGTERM is 15, which gives
    // 0xC000000F.
    EXPECT_EQ(Finish(pi), 0xC0000000u | SIGTERM);
}

// The child writes its file from a static destructor and nowhere else, so the text proves the
// teardown, and the 3 proves that the code given to ExitProcess was kept.
TEST_F(Scratch, ExitProcessRunsTheExitTeardowns)
{
    const fs::path out = m_dir / "teardown";
    PROCESS_INFORMATION pi = Start("exit", {}, out);
    EXPECT_EQ(Finish(pi), 3u);
    EXPECT_EQ(ReadText(out), "static destroyed");
}

TEST_F(Scratch, RecordedStartsRunNothing)
{
    const fs::path marker = m_dir / "ran";
    platform_test::RecordProcessStarts(true);
    std::string line = "touch \"" + marker.string() + "\"";
    STARTUPINFOA si{};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // A recorded start still hands out handles that can be used like those of a process that has
    // ended well. The wait succeeds and the exit code is 0; code starts as 1 so that the 0 must
    // have been written.
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // ShellExecuteA reports success with a value above 32. The page does not exist, so success
    // here means that the call was recorded and not carried out.
    EXPECT_GT(reinterpret_cast<intptr_t>(
                  ShellExecuteA(nullptr, "open", "/no/such/page.html", "x", nullptr, SW_SHOWNORMAL)),
              32);
    // The environment form writes the same lines to a file.
    const fs::path file = m_dir / "starts.txt";
    setenv("W32_RECORD_STARTS", file.c_str(), 1);
    std::string second = "touch second";
    // Recording by call is still switched on, so this start goes to the file and to the list in
    // memory as well.
    EXPECT_TRUE(CreateProcessA("/bin/touch", second.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    unsetenv("W32_RECORD_STARTS");
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // Gives a touch that was started after all the time to create the marker, as the check for its
    // absence would otherwise pass too early.
    Sleep(100);
    EXPECT_FALSE(fs::exists(marker));
    // Fields are separated by tabs, and a null application name leaves its field empty, hence the
    // two tabs in the first line.
    EXPECT_EQ(platform_test::RecordedProcessStarts(),
              (std::vector<std::string>{"CreateProcessA\t\t" + line, "ShellExecuteA\topen\t/no/such/page.html\tx",
                                        "CreateProcessA\t/bin/touch\ttouch second"}));
    // The file holds just the start made while the variable was set, and its line ends with a
    // newline.
    EXPECT_EQ(ReadText(file), "CreateProcessA\t/bin/touch\ttouch second\n");
}

TEST(VersionRecords, FixedInformationAndKeysOfARecord)
{
    // A record as the resource compiler embeds it: VS_VERSION_INFO with the
    // fixed information and a VarFileInfo\Translation child.
    std::vector<uint8_t> block;
    // Stores a 16-bit value with the low byte first. It takes an offset and not a pointer, because
    // the block moves in memory as it grows.
    auto word = [&](size_t at, uint16_t v) {
        block[at] = static_cast<uint8_t>(v);
        block[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    // Appends a header of three words, the key in UTF-16 with its zero, and the value, padding to
    // 4 bytes after each of the last two. It returns the node's offset, which close needs later.
    // For the root, 6 bytes of header and 32 of key make 38, so the value starts at 40.
    auto node = [&](const char* key, const std::vector<uint8_t>& value, bool text) {
        const size_t start = block.size();
        block.resize(start + 6);
        for (const char* c = key;; ++c) {
            block.push_back(static_cast<uint8_t>(*c));
            block.push_back(0);
            if (!*c)
                break;
        }
        while (block.size() % 4)
            block.push_back(0);
        block.insert(block.end(), value.begin(), value.end());
        while (block.size() % 4)
            block.push_back(0);
        // The value length is counted in 16-bit characters for text and in bytes otherwise: "hi"
        // with its zero takes 6 bytes and is stored as 3.
        word(start + 2, static_cast<uint16_t>(text ? value.size() / 2 : value.size()));
        word(start + 4, text ? 1 : 0);
        return start;
    };
    // The total length covers everything appended since start, children included, so a node is
    // closed after its last child and before its next sibling is added.
    auto close = [&](size_t start) { word(start, static_cast<uint16_t>(block.size() - start)); };
    VS_FIXEDFILEINFO fixed{};
    fixed.dwSignature = VS_FFI_SIGNATURE;
    fixed.dwFileVersionMS = (1u << 16) | 2u;
    fixed.dwFileVersionLS = (3u << 16) | 4u;
    std::vector<uint8_t> fixedBytes(sizeof fixed);
    std::memcpy(fixedBytes.data(), &fixed, sizeof fixed);
    const size_t root = node("VS_VERSION_INFO", fixedBytes, false);
    const size_t var = node("VarFileInfo", {}, false);
    const size_t translation = node("Translation", {0x09, 0x04, 0xB0, 0x04}, false);
    close(translation);
    close(var);
    const size_t text = node("Comment", {'h', 0, 'i', 0, 0, 0}, true);
    close(text);
    close(root);

    struct Case {
        const char* path;
        bool found;
        UINT length;
    };
    // A single backslash asks for the fixed information of the root. Longer paths name one key per
    // level, and upper and lower case are treated alike.
    const Case cases[] = {
        {"\\", true, sizeof(VS_FIXEDFILEINFO)},
        {"\\VarFileInfo\\Translation", true, 4},
        {"\\varfileinfo\\TRANSLATION", true, 4},
        {"\\VarFileInfo\\Nothing", false, 0},
        {"\\Comment", false, 0},  // a text value
    };
    for (const Case& c : cases) {
        void* value = nullptr;
        UINT length = 0;
        EXPECT_EQ(VerQueryValueA(block.data(), c.path, &value, &length), c.found ? TRUE : FALSE) << c.path;
        if (c.found) {
            EXPECT_EQ(length, c.length) << c.path;
        }
    }
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(value)->dwFileVersionMS, fixed.dwFileVersionMS);

    // A record whose lengths run past its end is refused, not read beyond.
    word(text, 400);
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\Comment", &value, &length));
    // A length of 3 is less than the root's own 6-byte header, so even the query for the fixed
    // information must fail.
    word(root, 3);
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\", &value, &length));
}

TEST(VersionRecords, OnlyThisProgramsOwnFileHasResources)
{
    // Starts as 7 so that the 0 checked below must have been written by the call.
    DWORD handle = 7;
    EXPECT_EQ(GetFileVersionInfoSizeA("/bin/sh", &handle), 0u);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // A file that is not there gives a different error from one that exists without a version
    // record, and callers can tell the two apart.
    EXPECT_EQ(GetFileVersionInfoSizeA("/no/such/file", &handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // This test program has no version record.
    EXPECT_EQ(GetFileVersionInfoSizeA(Self().c_str(), &handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST(Volumes, FileSystemOfTheMountThatHoldsThePath)
{
    char name[64];
    DWORD serial = 0, component = 0, flags = 0;
    // The volume name is not asked for, so a null buffer with size 0 must be accepted. The file
    // system is that of the mount above the path, which need not be a mount point itself.
    ASSERT_TRUE(GetVolumeInformationA("/proc/self", nullptr, 0, &serial, &component, &flags, name, sizeof name));
    EXPECT_STREQ(name, "proc");
    ASSERT_TRUE(GetVolumeInformationA("/dev/shm", nullptr, 0, nullptr, nullptr, nullptr, name, sizeof name));
    EXPECT_STREQ(name, "tmpfs");
    // The file system behind the drive path depends on the machine, so the test asks just for some
    // name, a component length and the flag for kept case.
    EXPECT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, &component, &flags, name, sizeof name));
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_GT(component, 0u);
    EXPECT_TRUE(flags & FILE_CASE_PRESERVED_NAMES);
    char small[2];
    // "proc" needs 5 bytes with its zero and the buffer has 2, so the call fails with
    // ERROR_MORE_DATA instead of cutting the name.
    EXPECT_FALSE(GetVolumeInformationA("/proc", nullptr, 0, nullptr, nullptr, nullptr, small, sizeof small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_FALSE(GetVolumeInformationA("/no/such/folder", nullptr, 0, nullptr, nullptr, nullptr, name, sizeof name));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}
