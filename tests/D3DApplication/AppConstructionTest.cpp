// The application base as constructed: the testing-mode switch anywhere on
// the command line, the base's text hooks.
#include "D3DApplication/d3dapp.h"

#include "Utils/Languages.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <unistd.h>

namespace {

// Constructs application objects on the stack, without calling Create, and compares the members
// the constructor left behind. The command-line table runs in a child process and reports through
// its exit code, while the later tests run in the test process and look at the global application
// pointer, the digit check and the language table.
TEST(AppConstructionDeathTest, TestingModeSwitchAnywhereWithThreeNumbers)
{
    struct Case {
        const char* commandLine;
        bool on;
        int shots, first, interval;
        bool logged;  // the out-of-range warning
    };
    const Case cases[] = {
        {"/TESTINGMODE=3,5,2", true, 3, 5, 2, false},
        {"/w /x /TESTINGMODE=3,5,2 /y", true, 3, 5, 2, false},
        {"/TESTINGMODE=3,5,2,9", true, 3, 5, 2, false},
        {"/TESTINGMODE=3,5", false, 0, 0, 0, false},
        {"", false, 0, 0, 0, false},
        {"/testingmode=3,5,2", false, 0, 0, 0, false},
        {"/TESTINGMODE=-3,5,2", false, 0, 0, 0, false},
        {"/TESTINGMODE=2147483647,0,0", true, INT_MAX, 0, 0, false},
        {"/TESTINGMODE=2147483648,1,1", false, 0, 0, 0, true},
        {"/TESTINGMODE=1,99999999999999999999999,1", false, 0, 0, 0, true},
    };
    // Testing mode switches the process's frame timer for good: each run
    // happens in a child process.
    EXPECT_EXIT(
        {
            int failures = 0;
            for (const Case& c : cases) {
                // The log is shared by the whole process and grows through the loop, so the search
                // starts at its size before this construction. Searching from 0 would count an
                // earlier row's warning for this one.
                const size_t logBefore = g_MainLog.GetText().size();
                CD3DApplication app(c.commandLine);
                const bool logged = g_MainLog.GetText().find("out of range", logBefore) != std::string::npos;
                // The numbers are compared for refused switches too: "3,5" must leave 0, 0, 0 and
                // not 3, 5, 0. The timer is checked just for accepted rows, because it stays
                // switched once the first row has run.
                if (app.m_bTestingMode != c.on || app.m_nTestShotCount != c.shots ||
                    app.m_nTestFirstDelay != c.first || app.m_nTestInterval != c.interval || logged != c.logged ||
                    (c.on && !IsDebugTimer())) {
                    fprintf(stderr, "mismatch for \"%s\"\n", c.commandLine);
                    // An assertion failing in the child would not fail the parent, so the
                    // mismatches become the exit code, and 0 means that all rows matched.
                    ++failures;
                }
            }
            _exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AppConstruction, BaseTextHooksAndTheApplicationPointer)
{
    {
        CD3DApplication app("");
        EXPECT_EQ(g_pD3DApp, &app);
        EXPECT_STREQ(app.GetAppName(), "Undefined");
        EXPECT_STREQ(app.GetProductKey(), "Undefined");
        EXPECT_STREQ(app.GetVersionString(), "0.0.0");
        EXPECT_STREQ(app.GetLanguage(), "en");
        EXPECT_STREQ(app.GetBuildHash(), "");
        const char* text = "Not enough memory.";
        // Both sides are char pointers, so this compares addresses: the base must hand back the
        // pointer it was given, not an equal copy.
        EXPECT_EQ(app.Translate(text), text);
        EXPECT_FALSE(app.m_bTestingMode);
        EXPECT_EQ(app.m_pFrameTimer, GetGlobalTimer());
        EXPECT_FLOAT_EQ(app.m_fFrameLimit, 100000.0f);
        EXPECT_STREQ(app.m_strWindowTitle, "D3D9 Application");
    }
    EXPECT_EQ(g_pD3DApp, nullptr);
}

TEST(AppConstruction, IsAllDigits)
{
    struct Case {
        const char* text;
        bool expected;
    };
    // Empty text contains no wrong character and still gives false, so true promises at least one
    // digit.
    const Case cases[] = {{"0123456789", true}, {"7", true}, {"", false}, {nullptr, false},
                          {"12a", false},       {" 1", false}, {"-1", false}, {"1.5", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsAllDigits(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(AppConstruction, TheErrorTextsWithAddressesAreKeysOfTheLanguageTable)
{
    Languages::Load(TARN_RESOURCES_DIR "/Languages.xml");
    ASSERT_TRUE(Languages::SetTextBlock("Screensaver"));
    // The constants themselves are the lookup keys, so rewording one of them requires the same
    // edit in the table.
    for (const char* text : {g_szNoHardwareDeviceText, g_szNoWallpaperHostText}) {
        for (const char* language : {"en", "de", "fr", "ru"}) {
            ASSERT_TRUE(Languages::SetLanguage(language));
            std::string out;
            EXPECT_TRUE(TranslateString(text, out)) << language << ": " << text;
            EXPECT_NE(out.find("example.com"), std::string::npos) << language << ": " << out;
            if (std::string(language) == "en") {
                EXPECT_EQ(out, text);
            }
        }
    }
    Languages::Init();
}
}  // namespace
