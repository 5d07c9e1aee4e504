// The log: stamping, line budget, files, and many writers at once.
#include "Utils/Log.h"

#include <platform_test.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// A file log whose stamps read "12:34:56:0789 - " (fixed wall clock); the
// expected texts below write that stamp as "T".
class FixedClockLog : public ::testing::Test {
protected:
    // The fixed time applies beyond this object, to every stamp made until TearDown, so the
    // fixture must set and clear it around each test.
    void SetUp() override
    {
        SYSTEMTIME st{};
        st.wYear = 2024;
        st.wMonth = 3;
        st.wDay = 5;
        st.wHour = 12;
        st.wMinute = 34;
        st.wSecond = 56;
        // The stamp prints milliseconds with four digits, so 789 shows as 0789 and a stamp is 16
        // characters long.
        st.wMilliseconds = 789;
        platform_test::SetFixedLocalTime(&st);
    }
    // Gives the real clock back, since the tests on plain TEST run in the same process without a
    // fixed time.
    void TearDown() override { platform_test::SetFixedLocalTime(nullptr); }

    // Replaces every capital T, so "Ta\nTb\n" becomes two stamped lines. A message under test must
    // therefore hold no capital T of its own.
    static std::string Expand(const std::string& pattern)
    {
        std::string out;
        for (char c : pattern) {
            if (c == 'T')
                out += "12:34:56:0789 - ";
            else
                out += c;
        }
        return out;
    }
};

TEST_F(FixedClockLog, LineFeedsGetStampsExceptTheLast)
{
    struct Case {
        const char* message;
        const char* expected;
        bool lineStartAfter;
    };
    // A line feed is followed by a stamp unless it ends the message; then it sets m_bLineStart,
    // and the next message brings the stamp. So "\n\n" gives two stamps, one at the start and one
    // after the first feed. An empty message at a line start still writes its stamp.
    const Case cases[] = {
        {"a\nb\n", "Ta\nTb\n", true},
        {"a", "Ta", false},
        {"", "T", false},
        {"\n\n", "T\nT\n", true},
        {"x\ny", "Tx\nTy", false},
    };
    for (const Case& c : cases) {
        CLogFile log;
        LogPrint(&log, "%s", c.message);
        EXPECT_EQ(log.GetText(), Expand(c.expected)) << "message: " << c.message;
        EXPECT_EQ(log.m_bLineStart, c.lineStartAfter) << "message: " << c.message;
    }
}

TEST_F(FixedClockLog, LineStartCarriesAcrossMessages)
{
    struct Case {
        std::vector<const char*> messages;
        const char* expected;
    };
    // In the second row "begin " leaves the line open, so "end\n" joins it unstamped, and its feed
    // earns "next" a stamp. In the third the empty message has already used up the stamp, so "x\n"
    // gets none.
    const Case cases[] = {
        {{"a\nb\n", "c\n"}, "Ta\nTb\nTc\n"},
        {{"begin ", "end\n", "next"}, "Tbegin end\nTnext"},
        {{"", "x\n"}, "Tx\n"},
    };
    for (const Case& c : cases) {
        CLogFile log;
        for (const char* m : c.messages)
            LogPrint(&log, "%s", m);
        EXPECT_EQ(log.GetText(), Expand(c.expected));
    }
}

TEST_F(FixedClockLog, DirectWriteIsNeverStampedAndKeepsTheLineStart)
{
    CLogFile log;
    // Write leaves the line start set, so "a" is stamped although it lands in the middle of a
    // line.
    log.Write("raw ");
    LogPrint(&log, "a");
    log.Write("\n");
    // No stamp here, but this message's own feed sets the line start again. That survives the
    // direct "tail\n", so "c\n" gets its stamp.
    LogPrint(&log, "b\n");
    log.Write("tail\n");
    LogPrint(&log, "c\n");
    // "a" cleared the line start; the direct "\n" does not set it again.
    EXPECT_EQ(log.GetText(), Expand("raw Ta\nb\ntail\nTc\n"));
}

TEST_F(FixedClockLog, FormatArgumentsAreApplied)
{
    CLogFile log;
    LogPrint(&log, "FAILED to reset device: %s (%d)\n", "D3DERR_INVALIDCALL", 7);
    EXPECT_EQ(log.GetText(), Expand("TFAILED to reset device: D3DERR_INVALIDCALL (7)\n"));
}

TEST_F(FixedClockLog, LongMessagesAreCutAt14997Characters)
{
    CLogFile log;
    const std::string longText(20000, 'x');
    LogPrint(&log, "%s", longText.c_str());
    // The cut counts the formatted message alone: the 16 characters of the stamp come on top,
    // 15,013 in all, and the other 5,003 are dropped.
    EXPECT_EQ(log.GetText(), Expand("T") + std::string(14997, 'x'));
}

TEST_F(FixedClockLog, StampedTextLongerThanTheBufferArrivesWhole)
{
    // 7,000 inner line feeds add 16 characters each.
    std::string text;
    // 14,000 characters stay below the message cut, so nothing may be lost, while the 7,000 stamps
    // bring the result to 126,000.
    for (int i = 0; i < 7000; ++i)
        text += "a\n";
    CLogFile log;
    LogPrint(&log, "%s", text.c_str());
    std::string expected;
    for (int i = 0; i < 7000; ++i)
        expected += "Ta\n";
    EXPECT_EQ(log.GetText(), Expand(expected));
}

TEST(LogBudget, TwoMessagesThenTheWarningThenHeld)
{
    CLogFile log;
    log.SetLineLimit(2);
    log.Write("one\n");
    log.Write("two\n");
    // The budget of two is spent, so the log shows the warning in place of this text and holds the
    // text back.
    log.Write("three\n");
    EXPECT_EQ(log.GetText(), std::string("one\ntwo\n") + kLogSuspendedWarning);
    // A limit of -1 lifts the budget and at once releases what was held, behind the warning. Later
    // messages go straight through.
    log.SetLineLimit(-1);
    EXPECT_EQ(log.GetText(), std::string("one\ntwo\n") + kLogSuspendedWarning + "three\n");
    log.Write("four\n");
    EXPECT_EQ(log.GetText(), std::string("one\ntwo\n") + kLogSuspendedWarning + "three\nfour\n");
}

TEST(LogBudget, SuspendedLogKeepsTheLastTenInOrder)
{
    CLogFile log;
    log.SetLineLimit(1);
    log.Write("first\n");
    // Twelve messages arrive while ten can be held, so "held 0" and "held 1" are pushed out. The
    // warning appears once, not once per message.
    for (int i = 0; i < 12; ++i)
        log.Write(("held " + std::to_string(i) + "\n").c_str());
    std::string expected = std::string("first\n") + kLogSuspendedWarning;
    EXPECT_EQ(log.GetText(), expected);
    log.SetLineLimit(-1);
    for (int i = 2; i < 12; ++i)
        expected += "held " + std::to_string(i) + "\n";
    EXPECT_EQ(log.GetText(), expected);
    EXPECT_EQ(std::string(kLogSuspendedWarning).size(), 65u);
}

TEST(LogFile, OpenEmptiesTheFileAndFlushesEveryMessage)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarn_log_test";
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / "Tarnhollow.log";
    {
        // The inner scope closes this stream, so the old line is really in the file when Open has
        // to empty it.
        std::ofstream old(path);
        old << "old content that must go\n";
    }
    CLogFile log;
    ASSERT_TRUE(log.Open(path.c_str()));
    EXPECT_TRUE(log.m_bOpen);
    EXPECT_EQ(log.GetName(), std::filesystem::absolute(path).string());
    LogPrint(&log, "hello\n");
    log.Write("raw\n");
    // The file is read while the log still has it open, so the comparison holds only if both
    // LogPrint and Write flush at once.
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), log.GetText());
    log.Close();
    EXPECT_FALSE(log.m_bOpen);
    // Closing ends the file output alone: the message still goes to the text in memory.
    LogPrint(&log, "after close\n");
    EXPECT_NE(log.GetText().find("after close"), std::string::npos);
    std::ifstream again(path);
    std::stringstream content2;
    content2 << again.rdbuf();
    EXPECT_EQ(content2.str().find("after close"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(LogFile, OpenFailureChangesNothing)
{
    CLogFile log;
    // The directory does not exist and Open does not create it. The failed call leaves the name
    // empty, and logging goes on in memory.
    EXPECT_FALSE(log.Open("/nonexistent-dir/for/sure/x.log"));
    EXPECT_FALSE(log.m_bOpen);
    EXPECT_EQ(log.GetName(), "");
    LogPrint(&log, "kept in memory\n");
    EXPECT_NE(log.GetText().find("kept in memory"), std::string::npos);
}

TEST_F(FixedClockLog, TextKeptForTheFileIsWrittenWhenItOpens)
{
    // A warning that comes before the program opened its log reaches the
    // file; other text of that time stays in memory only, as before.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarn_log_kept_test";
    std::filesystem::create_directories(dir);
    const auto fileText = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    CLogFile log;
    // PrintKeptForFile puts the text in memory like any message and also remembers it until a file
    // opens, which LogPrint does not do.
    log.PrintKeptForFile("early warning\n");
    LogPrint(&log, "memory only\n");
    // Opening writes the remembered text first, so it stands before the banner.
    ASSERT_TRUE(log.Open((dir / "first.log").c_str()));
    LogPrint(&log, "banner\n");
    log.PrintKeptForFile("once open, written as any line\n");
    EXPECT_EQ(fileText(dir / "first.log"), Expand("Tearly warning\nTbanner\nTonce open, written as any line\n"));
    EXPECT_EQ(log.GetText(),
              Expand("Tearly warning\nTmemory only\nTbanner\nTonce open, written as any line\n"));
    // Written once: a file opened later does not get it again.
    ASSERT_TRUE(log.Open((dir / "second.log").c_str()));
    EXPECT_EQ(fileText(dir / "second.log"), "");
    std::filesystem::remove_all(dir);
}

TEST(LogPath, ChosenFromTheRegistryValues)
{
    char system[1024];
    // The system directory is the fallback for an empty root value.
    GetSystemDirectoryA(system, sizeof system);
    struct Case {
        const char* disable;
        const char* root;
        std::string expected;
    };
    // Of the values tried just "1" turns the file off, which shows as an empty path; "0", "" and
    // "yes" leave it on. A backslash is added unless the root already ends in one, as "C:\\logs\\"
    // does.
    const Case cases[] = {
        {"1", "/var/log", ""},
        {"0", "/var/log", "/var/log\\Tarnhollow.log"},
        {"", "C:\\logs\\", "C:\\logs\\Tarnhollow.log"},
        {"", "", std::string(system) + "\\Tarnhollow.log"},
        {"yes", "", std::string(system) + "\\Tarnhollow.log"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetLogFilePath(c.disable, c.root, "Tarnhollow"), c.expected) << c.disable << " " << c.root;
}

TEST(LogFile, BackslashPathsOpenOnThisSystem)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarn_log_bs";
    std::filesystem::create_directories(dir);
    CLogFile log;
    // The result mixes the directory's own separators with a backslash before the file name. Open
    // has to turn that into a file inside dir, not one with a backslash in its name.
    const std::string path = GetLogFilePath("", dir.string(), "Tarnhollow");
    ASSERT_TRUE(log.Open(path.c_str()));
    LogPrint(&log, "x\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "Tarnhollow.log"));
    std::filesystem::remove_all(dir);
}

TEST_F(FixedClockLog, ExternLogPrintsTextNotFormat)
{
    CLogFile target;
    CExternLog extern_(&target);
    // The text must pass as data: read as a format, its %s and %n would fetch arguments that
    // nobody supplied.
    extern_.Print(0, 0, 0, "100% done %s %n\n");
    EXPECT_EQ(target.GetText(), Expand("T100% done %s %n\n"));
}

TEST(RotatingBuffers, TenBuffersRotate)
{
    char* first = FormatToRotatingBuffer("%d", 1);
    EXPECT_STREQ(first, "1");
    std::vector<char*> seen{first};
    for (int i = 2; i <= 10; ++i)
        seen.push_back(FormatToRotatingBuffer("%d", i));
    EXPECT_STREQ(first, "1");  // still valid after nine more calls
    // The ring is full, so this call reuses the first buffer and overwrites the text behind the
    // old pointer. A caller that needs a text for longer than nine further calls must copy it.
    char* eleventh = FormatToRotatingBuffer("%d", 11);
    EXPECT_EQ(eleventh, first);
    EXPECT_STREQ(first, "11");
}

// Several threads log at once: every message arrives whole, on its own line,
// stamped exactly once.
TEST(LogConcurrency, EveryMessageArrivesWholeAndStampedOnce)
{
    CLogFile log;
    constexpr int kThreads = 8;
    constexpr int kMessages = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t, while the log is
        // shared by reference and outlives the threads through the joins below.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kMessages; ++i)
                LogPrint(&log, "thread %d message %d %s\n", t, i, "payload-payload-payload");
        });
    }
    for (std::thread& th : threads)
        th.join();
    std::istringstream lines(log.GetText());
    std::string line;
    // Holds for each thread the message number expected next, starting at 0. Threads may
    // interleave, but the messages of one thread must keep their order.
    std::vector<std::vector<int>> next(kThreads, std::vector<int>(1, 0));
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_GE(line.size(), 16u) << line;
        // The clock runs freely here, so the stamp is checked by its shape: 13 characters of time,
        // then the separator. The payload's hyphens have no spaces round them and cannot pass for
        // a second stamp.
        EXPECT_EQ(line.substr(13, 3), " - ") << line;
        EXPECT_EQ(line.find(" - ", 16), std::string::npos) << "stamped twice: " << line;
        int t = -1, i = -1;
        char payload[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str() + 16, "thread %d message %d %63s", &t, &i, payload), 3) << line;
        EXPECT_STREQ(payload, "payload-payload-payload");
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t][0]) << "messages of one thread out of order";
        next[t][0] = i + 1;
    }
    // Together with the order check, 4,000 lines mean that no message was lost or doubled.
    EXPECT_EQ(count, kThreads * kMessages);
}

}  // namespace
