// The application's start report and keep-alive against a loopback HTTPS
// server, on the manual clock: the installation's description, the screen
// name, the timing, the hits after 300 and 1,800 s, and "end" when the
// application goes away.
#include "D3DApplication/d3dapp.h"

#include "support/Loopback.h"
#include "support/ScratchRegistry.h"

#include <platform_test.h>
#include <windows.h>
#include <wininet_test.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

class ReportingApp : public CD3DApplication {
public:
    ReportingApp() : CD3DApplication("") {}
    const char* GetAppName() override { return "Tarn Test App"; }
    const char* GetVersionString() override { return "1.4.2"; }
    const char* GetBuildHash() override { return "tarnhollow_3"; }
    const char* GetLanguage() override { return "de"; }
};

// The certificate is made once for the suite, while the server, the stored settings and the
// application are new for each test. StartAnalytics is left to the tests, so they can move the
// clock or change a setting first.
class StartReport : public ScratchRegistry {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps two runs at the same time from sharing, and deleting, one
        // directory.
        s_dir = fs::temp_directory_path() / ("startreport-" + std::to_string(getpid()));
        fs::create_directories(s_dir);
        ASSERT_TRUE(loopback::MakeCertificate(s_dir, "local", "localhost"));
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    void SetUp() override
    {
        ScratchRegistry::SetUp();
        const char* lang = std::getenv("LANG");
        // The value is copied before setenv runs, since setenv may invalidate the pointer that
        // getenv returned.
        m_lang = lang ? lang : "";
        // Language "fr" and country "CA" differ from the application's own "de", so a report that
        // mixes up the two languages fails.
        setenv("LANG", "fr_CA.UTF-8", 1);
        // LC_ALL and LC_MESSAGES take precedence over LANG in a locale lookup and would hide the
        // value set above.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        platform_test::UseManualClock(true);
        // The server has to be running before its host and port can be stored.
        ASSERT_TRUE(m_server.Start((s_dir / "local.crt").string(), (s_dir / "local.key").string()));
        StoreMakerText("AnalyticsHost", m_server.HostAndPort("localhost"));
        StoreMakerText("AnalyticsMeasurementId", "G-TEST42");
        StoreMakerText("AnalyticsOrigin", "https://origin.test");
        // The server's own certificate doubles as the CA file. It was made for "localhost", which
        // is why the stored host uses that name.
        StoreMakerText("ReportCAFile", (s_dir / "local.crt").string());
        m_app = std::make_unique<ReportingApp>();
        m_app->m_d3dsdBackBuffer.Width = 256;
        m_app->m_d3dsdBackBuffer.Height = 192;
        m_app->m_dwNumMonitors = 2;
        m_app->m_Monitors[0].rcMonitor = {0, 0, 1920, 1080};
        // The second monitor starts at x = 1920, so its width is 3200 - 1920 = 1280; reporting the
        // right edge instead would give 3200.
        m_app->m_Monitors[1].rcMonitor = {1920, 0, 3200, 1024};
    }
    void TearDown() override
    {
        // Destroying the application can send a last "end" hit, so it goes first, the pending
        // requests drain next, and the server stops after them.
        m_app.reset();
        wininet_test::WaitIdle(5000);
        m_server.Stop();
        platform_test::UseManualClock(false);
        setenv("LANG", m_lang.c_str(), 1);
        ScratchRegistry::TearDown();
    }

    // The events of the hits so far, in the order they were made.
    std::vector<std::string> Events()
    {
        // Hits are sent in the background; without this wait the list could miss some that are
        // still under way.
        EXPECT_TRUE(wininet_test::WaitIdle(5000));
        return loopback::EventsInOrder(m_server.Hits());
    }

    static fs::path s_dir;
    std::string m_lang;
    loopback::HttpServer m_server;
    std::unique_ptr<ReportingApp> m_app;
};

fs::path StartReport::s_dir;

TEST_F(StartReport, DescribesTheInstallationAndShowsTheScreen)
{
    // The 2.5 s that pass before the start come back as the timing value 2500, in milliseconds,
    // and as the last report time.
    platform_test::AdvanceClock(2.5);
    m_app->StartAnalytics();
    ASSERT_TRUE(m_server.WaitForHits(3));
    EXPECT_EQ(Events(), (std::vector<std::string>{"timing", "page_view", "ScreenView"}));
    EXPECT_EQ(m_app->m_strScreenName, "Tarn_Test_App/Screensaver");
    EXPECT_FLOAT_EQ(m_app->m_fLastAnalyticsTime, 2.5f);

    loopback::Hit first;  // the first hit made, whatever order they arrived in
    for (const loopback::Hit& h : m_server.Hits())
        if (h.Param("_s") == "1")
            first = h;
    // The prefix stops at "cid=" because the test does not fix the client id that follows.
    const std::string base = "/g/collect?v=2&tid=G-TEST42&cid=";
    EXPECT_EQ(first.target.compare(0, base.size(), base), 0) << first.target;
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"sr", "256x192"},
        {"ul", "de"},
        {"up.app_name", "Tarn_Test_App"},
        {"up.app_version", "1.4.2.3"},
        {"up.language", "de"},
        {"up.os_version", "10.0.19045"},
        {"up.is_wallpaper", "False"},
        {"upn.screen_count", "2"},
        {"up.screen_size", "1920x1080"},
        {"up.screen_size2", "1280x1024"},
        {"up.country", "CA"},
        {"up.os_language", "fr"},
        {"sct", "1"},
        {"_fv", "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first.Param(c.key), c.value) << c.key;
    for (const loopback::Hit& h : m_server.Hits()) {
        if (h.Param("en") == "timing") {
            EXPECT_EQ(h.Param("epn.value"), "2500");
        }
        if (h.Param("en") == "ScreenView") {
            // Param returns the value still percent-encoded, so the slash of the screen name
            // appears as %2F.
            EXPECT_EQ(h.Param("ep.page_title"), "Tarn_Test_App%2FScreensaver");
        }
    }
    EXPECT_EQ(m_server.Hits()[0].Header("User-Agent"), "Tarn_Test_App/1.4.2.3");
}

TEST_F(StartReport, KeepAliveAfterFiveMinutesAndAScreenViewAfterHalfAnHour)
{
    m_app->StartAnalytics();
    struct Step {
        double advance;  // seconds on the application timer
        std::vector<std::string> sent;
    };
    // The running totals are 300, 301, 600, 602 and 2403 s. Nothing is sent at 600 because that is
    // 299 s after the hit at 301, so the interval counts from the last hit and not from the start.
    const Step steps[] = {
        {300, {}},                              // not more than 300 s yet
        {1, {"page_view"}},                     // 301 s: the "supportSession" event
        {299, {}},
        {2, {"page_view"}},
        {1801, {"page_view", "ScreenView"}},    // over 1,800 s: a screen view
    };
    std::vector<std::string> expected = Events();
    ASSERT_EQ(expected.size(), 3u);
    for (const Step& step : steps) {
        platform_test::AdvanceClock(step.advance);
        m_app->KeepUsageReportsAlive();
        expected.insert(expected.end(), step.sent.begin(), step.sent.end());
        // The whole history is compared after each step, which also catches an extra hit where
        // none is due.
        EXPECT_EQ(Events(), expected) << "after " << step.advance << " s more";
    }
    m_app.reset();  // "end"
    expected.push_back("end");
    EXPECT_EQ(Events(), expected);
}

TEST_F(StartReport, NothingIsReadWrittenOrSentWithoutHostOrMeasurementId)
{
    struct Case {
        const char* setting;
        const char* value;
    };
    const Case cases[] = {{"AnalyticsHost", ""}, {"AnalyticsMeasurementId", ""}};
    // One setting is emptied at a time and both are restored at the end of the pass, so each case
    // fails for its own setting alone.
    for (const Case& c : cases) {
        StoreMakerText(c.setting, c.value);
        m_app->StartAnalytics();
        EXPECT_EQ(m_app->m_pAnalytics, nullptr) << c.setting;
        std::string stored;
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fernwold", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
        EXPECT_NE(RegQueryValueExA(key, "ClientGuid", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_NE(RegQueryValueExA(key, "SessionCount", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        RegCloseKey(key);
        StoreMakerText("AnalyticsHost", m_server.HostAndPort("localhost"));
        StoreMakerText("AnalyticsMeasurementId", "G-TEST42");
    }
    // An empty stored client id: no reporter for the run.
    StoreMakerText("ClientGuid", "");
    // Host and measurement id are valid again here, which leaves the empty client id as the sole
    // reason for having no reporter.
    m_app->StartAnalytics();
    EXPECT_EQ(m_app->m_pAnalytics, nullptr);
    // Destroying an application without a reporter must not send "end" either, so the hits are
    // checked after this.
    m_app.reset();
    EXPECT_TRUE(wininet_test::WaitIdle(5000));
    EXPECT_TRUE(m_server.Hits().empty());
}

}  // namespace
