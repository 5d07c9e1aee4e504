// Usage reports through the application's own start and idle loop: Create
// sends the start hits when the maker's settings name a collection host,
// the idle loop sends the keep-alive after five minutes, and a stored
// "DisableAnalytics" (whatever its value) keeps the run silent.
#include "AppFixture.h"

#include "Utils/SysUtils.h"
#include "support/Loopback.h"

#include <wininet_test.h>

namespace {

class AppUsageReports : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(loopback::MakeCertificate(m_dir, "local", "localhost"));
        ASSERT_TRUE(m_server.Start((m_dir / "local.crt").string(), (m_dir / "local.key").string()));
        Store("AnalyticsHost", m_server.HostAndPort("localhost"));
        Store("AnalyticsMeasurementId", "G-TEST42");
        Store("ReportCAFile", (m_dir / "local.crt").string());
    }
    void TearDown() override
    {
        wininet_test::WaitIdle(5000);
        m_server.Stop();
        AppTest::TearDown();
    }

    static void Store(const char* name, const std::string& value)
    {
        ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Fernwold", name, value, true), S_OK);
    }

    // The events of the hits so far, in the order they were made.
    std::vector<std::string> Events()
    {
        EXPECT_TRUE(wininet_test::WaitIdle(5000));
        return loopback::EventsInOrder(m_server.Hits());
    }

    // Create, then the idle loop over five minutes and a second; the window
    // is closed as a user closes it, which also releases the device.
    void CreateAndIdle()
    {
        CTestApp app("");
        app.m_bConfigureWindowed = TRUE;
        ASSERT_EQ(app.Create(nullptr), S_OK);
        app.m_onIdle = [](CTestApp& a, int pass) {
            if (pass == 0)
                platform_test::AdvanceClock(301);
            else if (pass == 1)
                PostMessageA(a.m_hWnd, WM_CLOSE, 0, 0);
        };
        EXPECT_EQ(app.Run(), 0);
        EXPECT_GE(app.m_nIdlePasses, 2);
    }

    loopback::HttpServer m_server;
};

TEST_F(AppUsageReports, CreateStartsThemAndTheIdleLoopKeepsThemAlive)
{
    CreateAndIdle();
    // Start (timing, page view, screen view), the keep-alive's page view,
    // and "end" when the application went away.
    EXPECT_EQ(Events(), (std::vector<std::string>{"timing", "page_view", "ScreenView", "page_view", "end"}));
}

TEST_F(AppUsageReports, AStoredDisableAnalyticsKeepsTheRunSilent)
{
    for (const char* value : {"0", "1", ""}) {
        Store("DisableAnalytics", value);
        CreateAndIdle();
        EXPECT_EQ(Events(), std::vector<std::string>{}) << "DisableAnalytics \"" << value << "\"";
    }
}

}  // namespace
