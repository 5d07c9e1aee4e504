// The idle loop on the manual clock: the frame-limit grid, rendering ahead
// of the presentation, the sleeps while inactive and with the monitor off,
// device loss, the fade, the copy to other monitors and testing mode.
#include "AppFixture.h"

#include "Graphics/RenderToTexture.h"
#include "Utils/Timer.h"

#include <mmsystem.h>

#include <algorithm>
#include <filesystem>

namespace {

// Durations passed to the sleep hook, in call order. SetUp clears the list, and RunFor needs it to
// do nothing but grow during a run, since it marks its place there by index.
std::vector<DWORD> g_sleeps;

// Sleeping on the manual clock: the time asked passes at once.
void RecordingManualSleep(DWORD milliseconds)
{
    g_sleeps.push_back(milliseconds);
    platform_test::AdvanceClock(milliseconds / 1000.0);
}

// rfind with a start of 0 can match at position 0 alone, so this is a starts-with test: "Present"
// counts any entry that begins with that word. The log is fetched anew on each call, so two counts
// can be compared to see what happened in between.
size_t CountCalls(IDirect3DDevice9* device, const char* prefix)
{
    const std::vector<std::string> log = d3d9_test::CallLog(device);
    return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

class AppLoop : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        g_sleeps.clear();
        // A test that calls ResetD3DApplicationProcessState and then runs the loop sets this hook
        // again afterwards.
        g_pfnD3DAppSleep = RecordingManualSleep;
    }

    // A windowed application with the device's call log on.
    void Start(CTestApp& app)
    {
        app.m_bConfigureWindowed = TRUE;
        ASSERT_EQ(app.Create(nullptr), S_OK);
        // The log is kept per device, so it can be switched on no earlier than Create, and it must
        // be on before RunFor, which finds presentations by counting entries.
        d3d9_test::EnableCallLog(app.m_pd3dDevice, true);
        // The messages of the windows' creation, out of the way of the idle passes.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }

    // Runs the loop until `until` ms of the manual clock, noting the time of
    // every presentation and the sleeps after each.
    struct Trace {
        std::vector<DWORD> presents;  // ms
        std::vector<std::vector<DWORD>> sleepsBefore;  // the sleeps since the previous presentation
    };
    // The idle hook does the work: a presentation is noticed when the count of Present entries has
    // grown since the last pass, and it gets the time of the pass that noticed it. The hook refers
    // to locals of this call, so it is good only until Run returns.
    Trace RunFor(CTestApp& app, DWORD until, const std::function<void(CTestApp&, DWORD now)>& each = {})
    {
        Trace trace;
        // Starting from the current count keeps presentations made before this run out of the
        // trace.
        size_t seen = CountCalls(app.m_pd3dDevice, "Present");
        size_t sleepsSeen = 0;
        app.m_onIdle = [&](CTestApp& a, int) {
            const DWORD now = timeGetTime();
            if (a.m_pd3dDevice) {
                const size_t presents = CountCalls(a.m_pd3dDevice, "Present");
                if (presents > seen) {
                    trace.presents.push_back(now);
                    // Copies the sleeps from the last mark to the end: with 40 entries at one
                    // presentation and 80 at the next, the second gets entries 40 to 79. The first
                    // presentation also collects whatever was slept before it, start-up included,
                    // so the tests compare from index 1.
                    trace.sleepsBefore.emplace_back(g_sleeps.begin() + long(sleepsSeen), g_sleeps.end());
                    sleepsSeen = g_sleeps.size();
                    seen = presents;
                }
            }
            if (each)
                each(a, now);
            if (now >= until)
                PostQuitMessage(0);
        };
        EXPECT_EQ(app.Run(), 0);
        return trace;
    }
};

TEST_F(AppLoop, FramesAreDueOnTheGridOfTheFrameLimit)
{
    struct Step {
        int advanceMs;
        bool due;
    };
    struct Case {
        const char* name;
        float limit;
        std::vector<Step> steps;
    };
    // At 25 the period is 40 ms: 39 ms is too early, one more is due. In the second case the 95 ms
    // hold two periods and 15 ms over; the 15 are carried, so 24 more make 39 and the next one
    // makes 40. At 30 the grid points 33.3, 66.7 and 100 are first reached at 34, 67 and 100 ms,
    // hence the steps of 34, 33 and 33.
    const Case cases[] = {
        {"limit 25", 25, {{39, false}, {1, true}, {39, false}, {1, true}}},
        {"95 ms late: due, and the next 25 ms later", 25, {{40, true}, {95, true}, {24, false}, {1, true}}},
        {"limit 30 on the millisecond clock", 30, {{33, false}, {1, true}, {32, false}, {1, true}, {32, false}, {1, true}}},
    };
    for (const Case& c : cases) {
        ResetD3DApplicationProcessState();
        CTestApp app("");
        app.m_fFrameLimit = c.limit;
        EXPECT_FALSE(app.IsFrameDue()) << c.name;  // the pacing clock starts here
        for (const Step& s : c.steps) {
            platform_test::AdvanceClock(s.advanceMs / 1000.0);
            EXPECT_EQ(app.IsFrameDue(), s.due) << c.name << " after " << s.advanceMs << " ms";
        }
    }
}

TEST_F(AppLoop, LimitTwentyFivePresentsEveryFortyMillisecondsWithOneMillisecondSleepsBetween)
{
    CTestApp app("");
    Start(app);
    app.m_fFrameLimit = 25;
    const DWORD start = timeGetTime();
    const Trace trace = RunFor(app, start + 1000);
    // A second holds 25 periods of 40 ms; asking for 20 leaves room for the start, and stops the
    // loop below from passing on an almost empty trace.
    ASSERT_GE(trace.presents.size(), 20u);
    for (size_t i = 1; i < trace.presents.size(); ++i) {
        EXPECT_EQ(trace.presents[i] - trace.presents[i - 1], 40u) << "presentation " << i;
        // Forty sleeps of 1 ms account for the whole 40 ms gap, so nothing else moved the clock
        // and no longer sleep was taken.
        EXPECT_EQ(trace.sleepsBefore[i], std::vector<DWORD>(40, 1)) << "presentation " << i;
    }
    // One frame rendered ahead after each presentation.
    EXPECT_EQ(app.m_nRenders, int(trace.presents.size()) + 1);
    // This counter follows rendering, not presentation, so it includes the frame rendered ahead
    // that was never shown.
    EXPECT_EQ(app.m_dwFramesRendered, DWORD(app.m_nRenders));
    app.ReleaseWindowAndDevice();
}

TEST_F(AppLoop, LimitThirtyPresentsOnTheMillisecondGrid)
{
    CTestApp app("");
    Start(app);
    app.m_fFrameLimit = 30;
    const Trace trace = RunFor(app, timeGetTime() + 3000);
    // Index 60 is read below, so at least 61 entries are needed; 3 s at 30 a second give about 90.
    ASSERT_GE(trace.presents.size(), 61u);
    for (size_t i = 1; i < trace.presents.size(); ++i) {
        const DWORD gap = trace.presents[i] - trace.presents[i - 1];
        // The period of 33.3 ms falls between two ticks of the millisecond clock, so single gaps
        // differ: 34, 33 and 33 add up to 100 ms for three frames.
        EXPECT_TRUE(gap == 33 || gap == 34) << "gap " << gap << " at " << i;
    }
    // Thirty frames a second on average: the used part of each period is carried.
    EXPECT_NEAR(double(trace.presents[60] - trace.presents[0]), 2000.0, 1.0);
    app.ReleaseWindowAndDevice();
}

TEST_F(AppLoop, InactiveAndMonitorOffSleeps)
{
    struct Case {
        const char* name;
        BOOL monitorOff;
        std::vector<DWORD> sleeps;  // four idle passes, then the pass that takes WM_QUIT
    };
    // An inactive pass sleeps 100 ms. With the monitor off each of the four passes sleeps 500 ms
    // more, and the pass that takes WM_QUIT adds a last 500, which makes nine entries instead of
    // eight.
    const Case cases[] = {{"inactive", FALSE, {100, 100, 100, 100}},
                          {"monitor off", TRUE, {100, 500, 100, 500, 100, 500, 100, 500, 500}}};
    for (const Case& c : cases) {
        ResetD3DApplicationProcessState();
        g_pfnD3DAppSleep = RecordingManualSleep;
        CTestApp app("");
        Start(app);
        app.m_bActive = FALSE;
        app.m_bMonitorOff = c.monitorOff;
        // Cleared after Start, so that a sleep taken while the application is created is not
        // counted as one of the loop.
        g_sleeps.clear();
        int passes = 0;
        app.m_onIdle = [&](CTestApp&, int) {
            if (++passes == 4)
                PostQuitMessage(0);
        };
        EXPECT_EQ(app.Run(), 0);
        EXPECT_EQ(g_sleeps, c.sleeps) << c.name;
        EXPECT_EQ(app.m_nRenders, 0) << c.name;
        app.ReleaseWindowAndDevice();
    }
}

TEST_F(AppLoop, ALostDeviceStopsFramesAndTimeUntilItCanBeReset)
{
    CTestApp app("");
    Start(app);
    app.m_fFrameLimit = 25;
    int phase = 0;
    double timeWhenLost = 0;
    // The hook walks through phases: 0 waits for three frames and loses the device, 1 waits for
    // five sleeps of 100 ms and then permits the reset, 2 lets the loop run on to the end. A
    // device that never came back, or a loop that never slept, would leave the phase short of 2.
    RunFor(app, timeGetTime() + 2000, [&](CTestApp& a, DWORD) {
        if (phase == 0 && a.m_nRenders >= 3) {
            d3d9_test::MakeDeviceLost(a.m_pd3dDevice);
            timeWhenLost = a.m_pFrameTimer->GetTime();
            phase = 1;
            // Counting from zero again makes the check in the next phase cover just the time
            // without a device.
            a.m_nRenders = 0;
        } else if (phase == 1 && std::count(g_sleeps.begin(), g_sleeps.end(), 100u) >= 5) {
            EXPECT_EQ(a.m_nRenders, 0);
            // At least 0.5 s of manual time has been slept away by now, ten times the tolerance,
            // so a timer that kept running would be caught.
            EXPECT_NEAR(a.m_pFrameTimer->GetTime(), timeWhenLost, 0.05);  // paused
            d3d9_test::AllowDeviceReset(a.m_pd3dDevice);
            phase = 2;
        }
    });
    EXPECT_EQ(phase, 2);
    EXPECT_EQ(std::count(app.m_Hooks.begin(), app.m_Hooks.end(), "RestoreDeviceObjects"), 1);
    EXPECT_GT(app.m_nRenders, 10);  // rendering went on after the reset
    // Of the 2 s run about half a second goes to the lost phase, so the timer has well over 0.5 s
    // left to gain once it runs again.
    EXPECT_GT(app.m_pFrameTimer->GetTime(), timeWhenLost + 0.5);
    app.ReleaseWindowAndDevice();
}

TEST_F(AppLoop, TheFirstFrameStartsTheFrameTimer)
{
    CTestApp app("");
    Start(app);
    platform_test::AdvanceClock(5.0);
    EXPECT_EQ(app.m_pFrameTimer->GetTime(), 0.0);  // paused since the device set-up
    ASSERT_EQ(app.Render3D(), S_OK);
    platform_test::AdvanceClock(0.5);
    ASSERT_EQ(app.Render3D(), S_OK);
    EXPECT_NEAR(app.m_pFrameTimer->GetTime(), 0.5, 1e-6);
    // Both timers would read 5.5 if the 5 s before the first frame had counted.
    EXPECT_NEAR(app.m_pApplicationTimer->GetTime(), 0.5, 1e-3);
    app.ReleaseWindowAndDevice();
}

TEST_F(AppLoop, FadeChannelsRoundAndClamp)
{
    struct Case {
        float value;
        DWORD expected;
    };
    // The value times 255 is rounded to the nearest whole number: 0.5 gives 127.5 and so 128,
    // 0.498 gives 126.99 and so 127. Truncation would give 127 and 126. Values outside 0 to 1 end
    // at 0 or 255.
    const Case cases[] = {{-0.5f, 0}, {0, 0}, {0.5f, 128}, {0.498f, 127}, {1.0f / 255, 1}, {0.999f, 255}, {1, 255}, {2, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(FadeChannel(c.value), c.expected) << c.value;
}

TEST_F(AppLoop, TheFadeDrawsTheSplashOrTheOverlayUntilTheSceneIsAlmostFullyVisible)
{
    struct Case {
        float fade;
        bool withSplash;
        const char* draw;     // the draw call made over the scene, or "" for none
        bool splashRemains;
    };
    // About 0.99608. The case 0.9960 lies just below it and still draws the splash; the limit
    // itself already counts as done.
    const float kDone = 254.0f / 255.0f;
    const Case cases[] = {
        {0.0f, false, "DrawIndexedPrimitiveUP", false}, {0.5f, true, "DrawPrimitiveUP", true},
        {0.9960f, true, "DrawPrimitiveUP", true},       {kDone, true, "", false},
        {1.0f, false, "", false},
    };
    for (const Case& c : cases) {
        CTestApp app("");
        Start(app);
        app.m_fFade = c.fade;
        if (c.withSplash) {
            app.m_pSplash = std::make_unique<CRenderToTexture>();
            ASSERT_EQ(app.m_pSplash->Create(app.m_pd3dDevice, false, 64, 64), S_OK);
        }
        // The test application draws its picture with DrawPrimitiveUP; what
        // comes after its last draw is the fade's.
        ASSERT_EQ(app.Render3D(), S_OK);
        const std::vector<std::string> log = d3d9_test::CallLog(app.m_pd3dDevice);
        std::vector<std::string> draws;
        for (const std::string& e : log)
            if (e.rfind("Draw", 0) == 0)
                draws.push_back(e.substr(0, e.find('(')));
        ASSERT_GE(draws.size(), 2u);
        // The picture makes two draws of its own, so only a third belongs to the fade. Without the
        // size test the picture's last DrawPrimitiveUP would be taken for the splash.
        const std::string afterPicture = draws.size() > 2 ? draws.back() : "";
        EXPECT_EQ(afterPicture, c.draw) << "fade " << c.fade;
        EXPECT_EQ(app.m_pSplash != nullptr, c.splashRemains) << "fade " << c.fade;
        // The overlay is as opaque as the scene is hidden: a fade of 0.5 leaves alpha 0.5, 0.9960
        // leaves 0.004, and from the limit on it is exactly 0.
        EXPECT_FLOAT_EQ(app.m_OverlayColor.a, c.fade < kDone ? 1 - c.fade : 0.0f) << "fade " << c.fade;
        // A splash that is still there was made on this device, so it is let go before the device
        // is.
        app.m_pSplash.reset();
        app.ReleaseWindowAndDevice();
    }
    EXPECT_TRUE(LogHasInOrder({"Deleting splash screen\n"}));
}

TEST_F(AppLoop, TheCopyToAnotherMonitorCutsThePictureToItsAspect)
{
    struct Case {
        UINT W, H, w, h;
        RECT expected;
    };
    // Worked for the first: 1050 lines at 4:3 are 1400 wide, which leaves 280 to cut, 140 on each
    // side. In the last, 160 lines want 213.33 columns, so the edges fall at 21.33 and 234.67;
    // each is truncated by itself, giving 21 and 234 where rounding would give 235.
    const Case cases[] = {
        {1680, 1050, 1024, 768, {140, 0, 1540, 1050}},  // 16:10 onto 4:3: the sides go
        {1024, 768, 1680, 1050, {0, 64, 1024, 704}},    // 4:3 onto 16:10: top and bottom go
        {800, 600, 1024, 768, {0, 0, 800, 600}},        // equal aspects: all of it
        {256, 160, 192, 144, {21, 0, 234, 160}},        // truncated coordinates
    };
    for (const Case& c : cases) {
        const RECT r = AspectCropRect(c.W, c.H, c.w, c.h);
        EXPECT_EQ(r.left, c.expected.left) << c.W << "x" << c.H << " onto " << c.w << "x" << c.h;
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST_F(AppLoop, TestingModeRendersTwentyFiveFramesASecondAndShootsThenReleases)
{
    const std::filesystem::path dir = m_dir;
    // The block runs in a child process, so its change of directory does not reach the other
    // tests. A failed check in there could not be reported directly, so the exit code carries the
    // result: 10 for a failed creation, 20 for a wrong outcome. The 200 frames are 8 s at 25 a
    // second, the sum of the arguments 5 and 3, and the 2 matches the two shots.
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir);
            CTestApp app("/TESTINGMODE=2,5,3");
            app.m_bConfigureWindowed = TRUE;
            if (FAILED(app.Create(nullptr)))
                _exit(10);
            const INT code = app.RunTestingMode();
            const bool released = app.m_pd3dDevice == nullptr && app.m_pD3D == nullptr;
            const bool shots = std::filesystem::exists("testapp01.jpg") && std::filesystem::exists("testapp02.jpg") &&
                               !std::filesystem::exists("testapp03.jpg");
            _exit(code == 0 && released && shots && app.m_nRenders == 200 && app.m_nUpdates == 200 ? 0 : 20);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(AppLoop, TestingModeEndsAtOnceOnQuit)
{
    // WM_QUIT is already queued when Run starts, so no frame may be rendered. The result 1 tells
    // this end from a complete run, which gives 0, and it is not the quit message's own code,
    // which is 0 here. The device is still held, where a complete run has released it.
    EXPECT_EXIT(
        {
            CTestApp app("/TESTINGMODE=1,1,1");
            app.m_bConfigureWindowed = TRUE;
            if (FAILED(app.Create(nullptr)))
                _exit(10);
            PostQuitMessage(0);
            const INT code = app.Run();
            _exit(code == 1 && app.m_nRenders == 0 && app.m_pd3dDevice ? 0 : 20);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
