// Creation of the application base: the device with every outcome of
// CreateDevice injected, the fallbacks with their log lines, the error
// boxes and the process's end; the frame limit from the refresh rate; the
// group device; the screensaver manager's events.
#include "AppFixture.h"

#include <cstdio>
#include <sys/wait.h>

namespace {

// Death tests read the log from stderr: the child prints it on its way out.
void DumpLogAtExit()
{
    // Handlers run on exit but not on _exit, so a child that gets past Create and leaves with
    // _exit(99) prints no log. The text is fetched when the handler runs and thus holds all that
    // was logged until then.
    std::atexit([] { fputs(g_MainLog.GetText().c_str(), stderr); });
}

// Prints straight to stderr, so its line comes before the log, which is printed at exit.
void CrashHookForTests() { fputs("crash hook called\n", stderr); }

// Runs Create against scripted hardware: a test sets monitors, adapters and a queue of
// CreateDevice results, creates a CTestApp, then compares its members, the backend's creation log
// and the main log. Queued results are used up one per attempt, and an attempt that finds the
// queue empty succeeds. The queues and logs are shared by the process, so they are set or marked
// before Create. Cases in which Create ends the process run in a child.
class AppCreate : public AppTest {
protected:
    // A full-screen (or windowed) application created over the current
    // adapters and monitors; fails the test when Create fails.
    void CreateApp(CTestApp& app, BOOL windowed = FALSE)
    {
        // Must be set before Create, which takes the choice between window and full screen from
        // it.
        app.m_bConfigureWindowed = windowed;
        // A fatal assertion in a helper leaves just the helper. The calling test goes on, so it
        // needs its own check before it uses the device pointer.
        ASSERT_EQ(app.Create(nullptr), S_OK);
    }
    void UseTwoMonitorGroup()
    {
        SetMonitors("800x600+0+0@60,800x600+800+0@60");
        d3d9_test::Adapter second = Adapter(2);
        // Both adapters name adapter 0 as their master, which makes them one group. The number is
        // a position in the list passed to SetAdapters, so the first adapter has to stay first
        // there.
        second.groupMaster = 0;
        d3d9_test::Adapter first = Adapter(1);
        first.groupMaster = 0;
        for (d3d9_test::Adapter* a : {&first, &second})
            a->currentMode = {800, 600, 60, D3DFMT_X8R8G8B8};
        SetAdapters({first, second});
    }
};

TEST_F(AppCreate, ThePlainDeviceAndItsFallbacks)
{
    struct Case {
        const char* name;
        BOOL windowed;
        std::vector<HRESULT> results;
        std::vector<std::string> log;  // in order
        // One more than the queued failures: after two failures the third attempt finds the queue
        // empty and succeeds.
        int attempts;
        UINT width, height;
        D3DFORMAT format;
    };
    // The chain is full screen at 1024x768, then a window of the same size, then 640x480 with 16
    // bits. An application that starts windowed has no second step, so one failure takes it
    // directly to the small mode.
    const Case cases[] = {
        {"first try", FALSE, {}, {"Using device: HAL (hw vp): Model Display Adapter (shader model 3)\n"}, 1, 1024, 768,
         D3DFMT_X8R8G8B8},
        {"windowed fallback",
         FALSE,
         {D3DERR_NOTAVAILABLE},
         {"ERROR: Failed to create device D3DERR_NOTAVAILABLE\n", "       Trying to create device in windowed mode\n",
          "Using device: "},
         2,
         1024,
         768,
         D3DFMT_X8R8G8B8},
        {"minimal mode",
         FALSE,
         {D3DERR_NOTAVAILABLE, D3DERR_INVALIDCALL},
         {"ERROR: Failed to create device D3DERR_NOTAVAILABLE\n", "       Trying to create device in windowed mode\n",
          "ERROR: Failed to create device D3DERR_INVALIDCALL\n",
          "       Trying to create device in 640x480x16 mode\n", "Using device: "},
         3,
         640,
         480,
         D3DFMT_R5G6B5},
        {"windowed: straight to minimal mode",
         TRUE,
         {D3DERR_NOTAVAILABLE},
         {"ERROR: Failed to create device D3DERR_NOTAVAILABLE\n", "       Trying to create device in 640x480x16 mode\n"},
         2,
         640,
         480,
         D3DFMT_R5G6B5},
    };
    for (const Case& c : cases) {
        // Without clearing, the attempts would add up over the rows: the second row would count 1
        // + 2 = 3 instead of 2. The log mark below is moved for the same reason.
        d3d9_test::ClearCreationLog();
        d3d9_test::QueueCreateDeviceResults(c.results);
        m_logStart = g_MainLog.GetText().size();
        CTestApp app("");
        CreateApp(app, c.windowed);
        EXPECT_TRUE(LogHasInOrder(c.log)) << c.name << "\n" << Log();
        EXPECT_EQ(int(d3d9_test::CreationLog().size()), c.attempts) << c.name;
        if (c.windowed) {
            // LogHasInOrder accepts other lines between the expected ones, so a skipped step needs
            // a search of its own.
            EXPECT_EQ(Log().find("Trying to create device in windowed mode"), std::string::npos) << c.name;
        }
        ASSERT_NE(app.m_pd3dDevice, nullptr) << c.name;
        EXPECT_EQ(app.m_d3dpp.BackBufferWidth, c.width) << c.name;
        EXPECT_EQ(app.m_d3dpp.BackBufferHeight, c.height) << c.name;
        EXPECT_EQ(app.m_d3dpp.BackBufferFormat, c.format) << c.name;
        EXPECT_TRUE(app.m_bActive && app.m_bReady) << c.name;
        EXPECT_EQ(app.m_Hooks.front(), "Configure") << c.name;
        app.ReleaseWindowAndDevice();
    }
}

TEST_F(AppCreate, TheFirstAttemptIsFullScreenOnTheMainAdapterWithThePreserveFlag)
{
    CTestApp app("");
    CreateApp(app);
    const std::vector<std::string> log = d3d9_test::CreationLog();
    ASSERT_EQ(log.size(), 1u);
    // The first three values are adapter 0, device type 1 (HAL) and the behavior flags: 64 for
    // hardware vertex processing plus 2 for preserving the FPU state gives 66. Format 22 is
    // D3DFMT_X8R8G8B8.
    EXPECT_EQ(log[0], "CreateDevice(0, 1, 66, [1024x768 22 fullscreen interval-one depth]) -> S_OK");
    EXPECT_EQ(app.m_d3dpp.AutoDepthStencilFormat, D3DFMT_D32);
    EXPECT_FLOAT_EQ(app.m_fScaleX, 1.0f);
    EXPECT_EQ(app.m_d3dsdBackBuffer.Width, 1024u);
    // For a single device the list is the address of the one structure, not an array.
    // GroupDeviceFallbacks uses the same comparison to tell the two cases apart.
    EXPECT_EQ(app.m_pPresentParameterList, &app.m_d3dpp);
    app.ReleaseWindowAndDevice();
}

TEST_F(AppCreate, FailuresThatEndTheProcess)
{
    struct Case {
        const char* name;
        std::vector<HRESULT> results;
        const char* stderrPattern;
    };
    // Box texts reach stderr at once and the log follows at exit, so the patterns put the box
    // before the attempts that led to it. Device loss queues a single result on purpose: a second
    // attempt would succeed, Create would return and the child would leave with 99 instead of 0.
    // The other rows queue three failures, one for each step of the chain.
    const Case cases[] = {
        {"device lost ends the chain", {D3DERR_DEVICELOST},
         "Can't CreateDevice: D3DERR_DEVICELOST!\n$"},
        {"out of video memory",
         {D3DERR_OUTOFVIDEOMEMORY, D3DERR_OUTOFVIDEOMEMORY, D3DERR_OUTOFVIDEOMEMORY},
         "Not enough video memory for selected mode.\n\nThis screensaver will now exit.*Trying to create device in "
         "windowed mode.*Trying to create device in 640x480x16 mode.*Can't CreateDevice: D3DERR_OUTOFVIDEOMEMORY!"},
        {"out of memory", {E_OUTOFMEMORY, E_OUTOFMEMORY, E_OUTOFMEMORY},
         "\\[Test Application\\] Not enough memory.\n\nThis screensaver will now exit."},
        {"any other error",
         {D3DERR_NOTAVAILABLE, D3DERR_NOTAVAILABLE, D3DERR_NOTAVAILABLE},
         "crash hook called.*Can't CreateDevice: D3DERR_NOTAVAILABLE!\n[^\n]* - Error in [^\n]*d3dappCreate.cpp, line [0-9]+\n$"},
    };
    for (const Case& c : cases) {
        // Create has to end the process itself, with code 0 even though it failed. The 99 after it
        // marks a Create that returned.
        EXPECT_EXIT(
            {
                DumpLogAtExit();
                g_pfnCrashHook = CrashHookForTests;
                d3d9_test::QueueCreateDeviceResults(c.results);
                CTestApp app("");
                app.m_bConfigureWindowed = FALSE;
                app.Create(nullptr);
                _exit(99);
            },
            ::testing::ExitedWithCode(0), c.stderrPattern)
            << c.name;
    }
}

TEST_F(AppCreate, DeviceLossWhileCreatingShowsNoBox)
{
    // The pattern demands an empty stderr. DumpLogAtExit is left out here because the log would
    // fill it, while the text of a message box would still show up and fail the match.
    EXPECT_EXIT(
        {
            d3d9_test::QueueCreateDeviceResults({D3DERR_DEVICELOST});
            CTestApp app("");
            app.Create(nullptr);
            _exit(99);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(AppCreate, NoListedAdapterLogsEveryIdentifierAndShowsTheNoHardwareBox)
{
    // Both adapters have just one mode, each below 640x480, so the adapter list ends up empty. The
    // log must still describe Device 0 and Device 1.
    SetAdapters({Adapter(1, {{320, 240, 60, D3DFMT_X8R8G8B8}}), Adapter(2, {{512, 384, 60, D3DFMT_X8R8G8B8}})});
    EXPECT_EXIT(
        {
            DumpLogAtExit();
            CTestApp app("");
            app.Create(nullptr);
            _exit(99);
        },
        ::testing::ExitedWithCode(0),
        "\\[Test Application\\] No hardware-accelerated Direct3D devices were found.\nPlease refer to "
        "https://www.example.com/help\n\nThis screensaver will now exit.\n.*No hardware-accelerated Direct3D "
        "devices.*Device 0:.*Adapter description: Model Display Adapter.*Device 1:.*Build: 1\n$");
}

TEST_F(AppCreate, AFailedConfigureStopsBeforeTheDevice)
{
    // This test stays in its own process, so the hook writes to the main log, where its place
    // after the error line can be checked. TearDown removes the hook again.
    g_pfnCrashHook = [] { g_MainLog.Write("hook\n"); };
    CTestApp app("");
    // A failure here comes back as Create's return value, unlike the device failures above, which
    // end the process.
    app.m_ConfigureResult = E_FAIL;
    EXPECT_EQ(app.Create(nullptr), E_FAIL);
    EXPECT_EQ(app.m_pd3dDevice, nullptr);
    EXPECT_EQ(app.m_pD3D, nullptr);
    EXPECT_TRUE(d3d9_test::CreationLog().empty());
    EXPECT_TRUE(LogHasInOrder({"Error in ", "d3dappCreate.cpp, line ", "hook\n"}));
    EXPECT_FALSE(app.m_bReady);
    // Runs without a device or a Direct3D object, so the release has to accept null for both.
    app.ReleaseWindowAndDevice();
}

TEST_F(AppCreate, AFailedInitDeviceObjectsReleasesTheDeviceAndEnds)
{
    // No results are queued, so the device itself is created and the failure comes after it.
    // Create must then end the process instead of returning E_FAIL, or the exit code would be 99.
    EXPECT_EXIT(
        {
            DumpLogAtExit();
            CTestApp app("");
            app.m_InitResult = E_FAIL;
            app.Create(nullptr);
            _exit(99);
        },
        ::testing::ExitedWithCode(0), "Error: InitDeviceObjects FAILED!\n[^\n]* - Error in ");
}

TEST_F(AppCreate, TheFrameLimitFollowsTheMainMonitorsRate)
{
    struct Case {
        const char* monitors;
        float limit;
    };
    // Rates that are multiples of 25 give 25: at 75 Hz a frame lasts three refreshes. 60 gives 30,
    // and so does 144, which is a multiple of neither.
    const Case cases[] = {{"1024x768+0+0@50", 25}, {"1024x768+0+0@75", 25}, {"1024x768+0+0@60", 30},
                          {"1024x768+0+0@144", 30}, {"1024x768+0+0@100", 25}};
    for (const Case& c : cases) {
        SetMonitors(c.monitors);
        CTestApp app("");
        CreateApp(app, TRUE);
        // The base is constructed with a limit of 100000, so this value must come from Create.
        EXPECT_FLOAT_EQ(app.m_fFrameLimit, c.limit) << c.monitors;
        EXPECT_FLOAT_EQ(app.m_fRefreshRate, float(app.m_Monitors[0].dwRefreshRate)) << c.monitors;
        app.ReleaseWindowAndDevice();
    }
}

TEST_F(AppCreate, AWindowedMainWindowHasTheCreationSize)
{
    CTestApp app("");
    // Both sizes must be set before Create, which makes the window and the back buffer from them.
    app.m_dwCreationWidth = 320;
    app.m_dwCreationHeight = 200;
    CreateApp(app, TRUE);
    // The size is that of the client area, without borders, so that the 320x200 back buffer fits
    // it pixel for pixel.
    EXPECT_EQ(app.m_rcWindowClient.right - app.m_rcWindowClient.left, 320);
    EXPECT_EQ(app.m_d3dpp.BackBufferWidth, 320u);
    EXPECT_EQ(app.m_d3dpp.BackBufferHeight, 200u);
    EXPECT_TRUE(app.m_d3dpp.Windowed);
    char cls[64] = {};
    GetClassNameA(app.m_hWnd, cls, sizeof cls);
    EXPECT_STREQ(cls, "Direct3D Window");
    app.ReleaseWindowAndDevice();
}

TEST_F(AppCreate, TheReferenceDeviceMarker)
{
    d3d9_test::Adapter tool = Adapter(2);
    // The description alone marks this adapter. It is placed second, so that index 1 in the call
    // below differs from the main adapter's 0.
    strcpy(tool.identifier.Description, "NVIDIA PerfHUD");
    SetMonitors("1024x768+0+0@60,1024x768+1024+0@60");
    SetAdapters({Adapter(1), tool});
    CTestApp app("");
    CreateApp(app);
    const std::vector<std::string> log = d3d9_test::CreationLog();
    // Later attempts are allowed, since the choice shows in the first one. Its line is compared
    // just up to the flags, which leaves the present parameters open.
    ASSERT_GE(log.size(), 1u);
    // The tool's adapter, the reference type and hardware vertex processing.
    EXPECT_EQ(log[0].rfind("CreateDevice(1, 2, 66, ", 0), 0u) << log[0];
    app.ReleaseWindowAndDevice();
}

TEST_F(AppCreate, AGroupDeviceOverTwoMonitors)
{
    UseTwoMonitorGroup();
    CTestApp app("");
    app.m_bMultihead = TRUE;
    CreateApp(app);
    const std::vector<std::string> log = d3d9_test::CreationLog();
    // One call creates both heads, with a set of present parameters for each. The flags are the 66
    // of a single device plus 512 for an adapter group, which gives 578.
    ASSERT_EQ(log.size(), 1u);
    // Vertical sync is cleared for a group device; no automatic depth buffer.
    EXPECT_EQ(log[0], "CreateDevice(0, 1, 578, [800x600 22 fullscreen immediate], [800x600 22 fullscreen immediate]) -> S_OK");
    EXPECT_FALSE(app.m_bVSync);
    EXPECT_TRUE(app.m_bMultihead);
    EXPECT_EQ(app.m_pd3dDevice->GetNumberOfSwapChains(), 2u);
    EXPECT_EQ(app.m_Hooks[1], "SelectDisplayMode(1)");
    ASSERT_NE(app.m_Monitors[1].hWnd, nullptr);
    // Each head presents to a window of its own, so the second monitor must not share the main
    // one.
    EXPECT_NE(app.m_Monitors[1].hWnd, app.m_hWnd);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(app.m_pd3dDevice->GetDepthStencilSurface(&depth), D3D_OK);  // made by the base
    D3DSURFACE_DESC desc;
    depth->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 800u);
    // GetDepthStencilSurface added a reference, which has to be given back before the device is
    // released.
    depth->Release();
    app.ReleaseWindowAndDevice();
}

TEST_F(AppCreate, GroupDeviceFallbacks)
{
    struct Case {
        const char* name;
        // CreateDevice and CreateSwapChain draw from separate queues, so a device can succeed
        // while its additional chain fails.
        std::vector<HRESULT> device, chains;
        std::vector<std::string> log;
        WORD additionalChains;
        BOOL multihead;
    };
    // The group device is tried first, then a windowed device with additional swap chains, then a
    // single device. In the last row the second CreateDevice succeeds, but its chain fails, and
    // that also leads to the single device. The chain's error code is then the one logged for
    // multi head mode.
    const Case cases[] = {
        {"windowed with a swap chain per further adapter",
         {D3DERR_NOTAVAILABLE},
         {},
         {"ERROR: Failed to create multihead device D3DERR_NOTAVAILABLE\n", "Using device: "},
         1,
         TRUE},
        {"a single device",
         {D3DERR_NOTAVAILABLE, D3DERR_NOTAVAILABLE},
         {},
         {"ERROR: Failed to create multihead device D3DERR_NOTAVAILABLE\n",
          "ERROR: Failed to create device in multi head mode: D3DERR_NOTAVAILABLE\n",
          "       Trying to create device when multi head mode is disabled\n", "Using device: "},
         0,
         FALSE},
        {"the swap chain fails",
         {D3DERR_NOTAVAILABLE},
         {D3DERR_OUTOFVIDEOMEMORY},
         {"ERROR: Failed to create multihead device D3DERR_NOTAVAILABLE\n",
          "ERROR: Failed to create additional swap chain\n",
          "ERROR: Failed to create device in multi head mode: D3DERR_OUTOFVIDEOMEMORY\n", "Using device: "},
         0,
         FALSE},
    };
    for (const Case& c : cases) {
        UseTwoMonitorGroup();
        d3d9_test::QueueCreateDeviceResults(c.device);
        d3d9_test::QueueCreateSwapChainResults(c.chains);
        m_logStart = g_MainLog.GetText().size();
        CTestApp app("");
        app.m_bMultihead = TRUE;
        CreateApp(app);
        EXPECT_TRUE(LogHasInOrder(c.log)) << c.name << "\n" << Log();
        // The device's own swap chain is not counted, so two monitors give 1.
        EXPECT_EQ(app.m_wNumAdditionalSwapChains, c.additionalChains) << c.name;
        EXPECT_EQ(app.m_bMultihead, c.multihead) << c.name;
        EXPECT_TRUE(app.m_bWindowed) << c.name;
        EXPECT_EQ(app.m_pPresentParameterList == &app.m_d3dpp, !c.multihead) << c.name;
        app.ReleaseWindowAndDevice();
    }
}

TEST_F(AppCreate, TheManagersEventsWhenAnotherProcessMadeThem)
{
    const char* names[] = {"Fernwold screensaver manager event stop timer",
                           "Fernwold screensaver manager event start timer",
                           "Fernwold screensaver manager event restart timer",
                           "Fernwold screensaver manager event monitor power off"};
    {
        // No process has made the events yet, so null handles show that the constructor opens
        // existing events and does not create them.
        CTestApp without("");
        EXPECT_EQ(without.m_hMonitorPowerTimerStopEvent, nullptr);
        EXPECT_EQ(without.m_hMonitorPowerOffEvent, nullptr);
    }
    // The first pipe tells the parent that the events exist. The second keeps the child waiting,
    // with its handles open, until the parent has finished with them.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t manager = fork();
    if (manager == 0) {
        // The handles are deliberately kept and not closed, since a named event disappears with
        // its last handle.
        for (const char* name : names)
            CreateEventA(nullptr, FALSE, FALSE, name);
        (void)!write(ready[1], "r", 1);
        char c;
        (void)!read(done[0], &c, 1);
        // Leaves without returning into the test runner, which would otherwise go on with the
        // tests a second time in the child.
        _exit(0);
    }
    char c;
    // Blocks until the child has made all four events. Constructing the application earlier could
    // miss some of them.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    {
        CTestApp app("");
        EXPECT_NE(app.m_hMonitorPowerTimerStopEvent, nullptr);
        EXPECT_NE(app.m_hMonitorPowerTimerStartEvent, nullptr);
        EXPECT_NE(app.m_hMonitorPowerTimerRestartEvent, nullptr);
        EXPECT_NE(app.m_hMonitorPowerOffEvent, nullptr);
        // The player may signal the first three and only wait on the fourth.
        EXPECT_TRUE(SetEvent(app.m_hMonitorPowerTimerRestartEvent));
        // The handle is valid but was opened without the right to modify the event, so signalling
        // it must fail.
        EXPECT_FALSE(SetEvent(app.m_hMonitorPowerOffEvent));
        CreateApp(app, TRUE);
        EXPECT_TRUE(LogHasInOrder({"PM: Found m_hMonitorPowerTimerStopEvent\n", "PM: Found m_hMonitorPowerTimerStartEvent\n",
                                   "PM: Found m_hMonitorPowerTimerRestartEvent\n", "PM: Found m_hMonitorPowerOffEvent\n"}));
        app.ReleaseWindowAndDevice();
    }
    (void)!write(done[1], "d", 1);
    int status = 0;
    // Collects the child after the "d" has released it, so that no process is left over for later
    // tests.
    waitpid(manager, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

}  // namespace
