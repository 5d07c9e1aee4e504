// The application's device objects and frames: the widescreen emulation
// from the monitor's shape, gamma, texture quality, the frame limit, the
// hot keys offered, the clears around the product's scene and the one
// video-memory report.
#include "ScreensaverFixture.h"

#include <cmath>

// Drives the application's device setup and frame code with chosen settings, then checks its
// members, the device's state and the log of device calls. The overrides hand the fixture whatever
// the members hold, so a test changes size, command line or maker's values first and then calls
// Restart to build a new application from them. Settings written after Restart reach the
// application through ReadSettings, which has to run before InitDeviceObjects uses them.
class DrawingTest : public ScreensaverTest {
protected:
    UINT Width() override { return m_width; }
    UINT Height() override { return m_height; }
    std::string CommandLine() override { return m_commandLine; }
    void PrepareRegistry() override
    {
        for (const auto& [name, text] : m_maker)
            SetMachineValue("Software\\Fernwold", name, text);
    }
    // A fresh application and device of the given size.
    void Restart(UINT width, UINT height)
    {
        // TearDown must come first, since it releases the old device and process-wide state that
        // SetUp builds anew. The test framework's own SetUp and TearDown calls still pair up
        // around this.
        TearDown();
        m_width = width;
        m_height = height;
        SetUp();
    }
    // Keeps the order of the application's list, because one test compares the whole sequence.
    std::vector<int> HotKeys() const
    {
        std::vector<int> keys;
        for (const HotKey& k : app->m_HotKeys)
            keys.push_back(k.key);
        return keys;
    }

    UINT m_width = 1024, m_height = 768;
    std::string m_commandLine;
    std::vector<std::pair<std::string, std::string>> m_maker;
};

TEST_F(DrawingTest, WidescreenEmulationFromTheMonitorShape)
{
    struct Case {
        UINT width, height;
        int aspectSetting;  // -1: missing
        int widescreen;
        bool on, ultraWide, wideMonitor;
        D3DVIEWPORT9 viewport;
        float aspect;
    };
    // With setting 1 on 1024x768 the viewport is 1024 / 1.6 = 640 high and starts at (768 - 640) /
    // 2 = 64. It is computed even with the mode off; only the flag and the aspect change. A
    // missing setting gives 600 lines, starting at 84. On 3840x1080 the width is 2 * 1.6 * 1080 =
    // 3456, which leaves 192 at each side, and the aspect is half of 3840 / 1080.
    const Case cases[] = {
        {1024, 768, 1, 1, true, false, false, {0, 64, 1024, 640, 0, 1}, 1.6f},
        {1024, 768, 1, 0, false, false, false, {0, 64, 1024, 640, 0, 1}, 4.0f / 3.0f},
        {1024, 768, -1, 1, true, false, false, {0, 84, 1024, 600, 0, 1}, 1.6f},
        {1280, 1024, 4, 1, true, false, false, {0, 112, 1280, 800, 0, 1}, 1.6f},
        {1680, 1050, 4, 1, false, false, true, {0, 0, 1680, 1050, 0, 1}, 1.6f},
        {3840, 1080, 2, 0, false, false, true, {192, 0, 3456, 1080, 0, 1}, 16.0f / 9.0f},
        {5120, 1080, 4, 0, false, true, true, {640, 0, 3840, 1080, 0, 1}, 32.0f / 9.0f},
    };
    for (const Case& c : cases) {
        Restart(c.width, c.height);
        if (c.aspectSetting >= 0)
            SetMachineValue(AppSettingsKey(), "MonitorAspectRatio", "2: " + std::to_string(c.aspectSetting));
        SetMachineValue(AppSettingsKey(), "WidescreenMode", "2: " + std::to_string(c.widescreen));
        app->ReadSettings();
        // Emptied after ReadSettings, so that no value read or filled in there is left when
        // InitDeviceObjects looks.
        if (c.aspectSetting < 0)
            app->m_Settings.Get("MonitorAspectRatio") = Node::Value();
        app->InitDeviceObjects();
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(app->m_bWidescreen, c.on) << what;
        EXPECT_EQ(app->m_bUltraWide, c.ultraWide) << what;
        EXPECT_EQ(app->m_bWideMonitor, c.wideMonitor) << what;
        const D3DVIEWPORT9& v = app->m_WidescreenViewport;
        EXPECT_EQ((std::vector<DWORD>{v.X, v.Y, v.Width, v.Height}),
                  (std::vector<DWORD>{c.viewport.X, c.viewport.Y, c.viewport.Width, c.viewport.Height}))
            << what;
        EXPECT_NEAR(app->m_fAspect, c.aspect, 1e-5) << what;
        const std::vector<int> keys = HotKeys();
        // The W key is offered exactly when the monitor is not wide, whether the emulation is on
        // or off.
        EXPECT_EQ(std::find(keys.begin(), keys.end(), 'W') != keys.end(), !c.wideMonitor) << what;
    }
}

TEST_F(DrawingTest, TheEmulationClearsAroundItsViewportEveryFrame)
{
    SetMachineValue(AppSettingsKey(), "MonitorAspectRatio", "2: 1");
    SetMachineValue(AppSettingsKey(), "WidescreenMode", "2: 1");
    app->ReadSettings();
    app->InitDeviceObjects();
    app->m_dwClearColor = 0xFF336699;
    // The second frame must make the same calls as the first, so the clears cannot depend on
    // first-frame work.
    for (int frame = 0; frame < 2; ++frame) {
        StartCallLog();
        app->Render();
        std::vector<std::string> calls;
        // A match at position 0 keeps only the lines that begin with these names; all other device
        // calls are dropped.
        for (const std::string& line : TakeCallLog())
            if (line.rfind("Clear(", 0) == 0 || line.rfind("SetViewport(", 0) == 0 || line.rfind("BeginScene", 0) == 0 ||
                line.rfind("EndScene", 0) == 0)
                calls.push_back(line);
        // Stops the test here if there are too few calls, as the checks below index up to 5.
        ASSERT_GE(calls.size(), 6u);
        EXPECT_EQ(calls[0], "BeginScene()");
        // Flags 3 are target and depth buffer. This clear runs under the full viewport and
        // blackens the borders too; the next one, after SetViewport, reaches only the 640 lines
        // inside and uses the clear colour, which the log writes in decimal.
        EXPECT_EQ(calls[1].rfind("Clear(0, null, 3, 0, 1, 0)", 0), 0u) << calls[1];
        EXPECT_EQ(calls[2], "SetViewport({0,64,1024,640,0,1})");
        EXPECT_EQ(calls[3].rfind("Clear(0, null, 3, " + std::to_string(0xFF336699u), 0), 0u) << calls[3];
        EXPECT_EQ(calls[4], "SetViewport({0,0,1024,768,0,1})");
        EXPECT_EQ(calls[5], "SetViewport({0,64,1024,640,0,1})");  // for the scene
        EXPECT_EQ(calls.back(), "EndScene()");
    }
    EXPECT_EQ(app->renderCalls, 2);
    EXPECT_TRUE(app->m_bFirstFrameDone);
}

TEST_F(DrawingTest, GammaRampFromTheGammaSetting)
{
    // The ramp functions see each entry as the gamma code keeps it (the
    // device's entry shifted into the high byte).
    struct Case {
        int setting;
        std::function<double(double)> ramp;  // null: the device's ramp untouched
    };
    // The shift is cut to 16 bits, so the low byte moves up and the old high byte is lost: 0x3333
    // becomes 0x3300.
    const auto kept = [](double v) { return static_cast<double>(static_cast<WORD>(static_cast<WORD>(v) << 8)); };
    // The gamma is setting / 100 + 0.5. 50 gives 1.0 and leaves the ramp alone, 30 gives a plain
    // factor of 0.8, and 80 gives the exponent 1 / 1.3. For a kept value of 13056, setting 30
    // yields floor(10444.8) = 10444.
    const Case cases[] = {
        {50, nullptr},
        {30, [&](double v) { return std::floor(kept(v) * 0.8); }},
        {80, [&](double v) { return std::floor(65535.0 * std::pow(kept(v) / 65535.0, 1.0 / 1.3)); }},
    };
    for (const Case& c : cases) {
        Restart(1024, 768);
        SetMachineValue(AppSettingsKey(), "GammaControl", "2: " + std::to_string(c.setting));
        app->ReadSettings();
        // Read before InitDeviceObjects writes the new ramp, as the expected values are computed
        // from the old one.
        D3DGAMMARAMP before{};
        app->m_pd3dDevice->GetGammaRamp(0, &before);
        app->InitDeviceObjects();
        D3DGAMMARAMP after{};
        app->m_pd3dDevice->GetGammaRamp(0, &after);
        EXPECT_NEAR(app->m_fGamma, c.setting / 100.0f + 0.5f, 1e-6);
        // Steps of 51 check six entries, 0 and 255 among them.
        for (int i = 0; i < 256; i += 51) {
            const double expected = c.ramp ? c.ramp(before.red[i]) : before.red[i];
            EXPECT_NEAR(after.red[i], expected, 1.0) << "setting " << c.setting << " entry " << i;
            EXPECT_EQ(after.green[i], after.red[i]);
            EXPECT_EQ(after.blue[i], after.red[i]);
        }
    }
}

TEST_F(DrawingTest, TextureQualityFromTheGraphicsLevel)
{
    struct Case {
        int quality;  // -1: no "GraphicsQuality"
        int highQuality;
        bool fullSize;
    };
    // A GraphicsQuality value decides alone: 1 halves the texture although HighQualityTextures is
    // 1, and 2 keeps the size although it is 0. HighQualityTextures counts only when the quality
    // is missing.
    const Case cases[] = {{1, 1, false}, {2, 0, true}, {4, 0, true}, {-1, 0, false}, {-1, 1, true}};
    for (const Case& c : cases) {
        Restart(1024, 768);
        app->SetDefaultSettings();
        if (c.quality >= 0)
            app->m_Settings.Get("GraphicsQuality") = Node::Value(c.quality);
        app->m_Settings.Get("HighQualityTextures") = Node::Value(c.highQuality);
        app->InitDeviceObjects();
        // ModifyTextureSize changes both values in place, so every case starts again from 512x256.
        uint32_t w = 512, h = 256;
        app->ModifyTextureSize("Grass.dds", &w, &h);
        EXPECT_EQ(w, c.fullSize ? 512u : 256u) << "quality " << c.quality;
        EXPECT_EQ(h, c.fullSize ? 256u : 128u) << "quality " << c.quality;
    }
}

TEST_F(DrawingTest, FrameLimitFromTheMakersSetting)
{
    struct Case {
        const char* value;  // null: missing
        float refreshRate;
        const char* commandLine;
        float expected;
    };
    // 77 stands for "limit left as it was". A missing or non-numeric value leaves it, a positive
    // number replaces it, and zero or less takes the refresh rate unless that is 0 as well.
    // Wallpaper mode gives 25 even with "40" stored.
    const Case cases[] = {
        {nullptr, 60, "", 77},  {"40", 60, "", 40},  {"0", 60, "", 60},  {"-5", 75, "", 75},
        {"abc", 60, "", 77},    {"0", 0, "", 77},    {"40", 60, "/w", 25},
    };
    for (const Case& c : cases) {
        m_commandLine = c.commandLine;
        Restart(1024, 768);
        if (c.value)
            SetMachineValue("Software\\Fernwold", "CustomFPSLimit", c.value);
        app->ReadSettings();
        // Set after Restart, because AttachDevice puts 60 there.
        app->m_fRefreshRate = c.refreshRate;
        // Wallpaper mode keeps its own value here, so the 25 expected must come from the
        // application.
        if (!app->m_bWallpaperMode)
            app->m_fFrameLimit = 77;
        app->InitDeviceObjects();
        EXPECT_EQ(app->m_fFrameLimit, c.expected) << (c.value ? c.value : "(none)") << " " << c.commandLine;
    }
    m_commandLine.clear();
}

TEST_F(DrawingTest, HotKeysOfferedByCondition)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> maker;
        const char* commandLine;
        std::vector<int> keys;
    };
    // The F key needs a numeric EnableShowFPS, so "yes" does not bring it. With "/w" both F and S
    // are missing although the setting is 1.
    const Case cases[] = {
        {{}, "", {VK_F1, 'W', 'M', 'P', 'S'}},
        {{{"EnableShowFPS", "1"}}, "", {VK_F1, 'W', 'F', 'M', 'P', 'S'}},
        {{{"EnableShowFPS", "yes"}}, "", {VK_F1, 'W', 'M', 'P', 'S'}},
        {{{"EnableShowFPS", "1"}, {"EnableVideoRecording", "1"}}, "", {VK_F1, 'W', 'F', 'M', 'P', 'S', VK_F9}},
        {{{"EnableShowFPS", "1"}}, "/w", {VK_F1, 'W', 'M', 'P'}},
    };
    for (const Case& c : cases) {
        m_maker = c.maker;
        m_commandLine = c.commandLine;
        Restart(1024, 768);
        SetMachineValue(AppSettingsKey(), "MonitorAspectRatio", "2: 1");
        app->ReadSettings();
        app->InitDeviceObjects();
        EXPECT_EQ(HotKeys(), c.keys) << c.commandLine;
        for (const HotKey& k : app->m_HotKeys) {
            EXPECT_EQ(k.flags, WM_KEYDOWN);
            EXPECT_EQ(k.id, k.key);
        }
    }
    m_maker.clear();
    m_commandLine.clear();
}

TEST_F(DrawingTest, OneVideoMemoryReportAlsoWhenTheFirstSceneFails)
{
    app->InitDeviceObjects();
    // A scene still open makes the first frame's BeginScene fail.
    ASSERT_EQ(app->m_pd3dDevice->BeginScene(), D3D_OK);
    // The mark is taken before the failing frame, so a report written by that frame is counted
    // too.
    const size_t mark = LogMark();
    EXPECT_EQ(app->Render(), S_OK);
    // Closes the test's own scene, so that the next two frames can begin theirs.
    app->m_pd3dDevice->EndScene();
    EXPECT_EQ(app->renderCalls, 0);
    EXPECT_EQ(app->m_nFramesRendered, 0u);
    app->Render();
    app->Render();
    const std::string log = LogSince(mark);
    size_t reports = 0;
    // Searching on from one past the last hit counts each report once.
    for (size_t at = log.find("Total video memory used: "); at != std::string::npos;
         at = log.find("Total video memory used: ", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << log;
    EXPECT_NE(log.find(" loaded textures: "), std::string::npos);
    EXPECT_EQ(app->renderCalls, 2);
    EXPECT_EQ(app->m_nFramesRendered, 2u);
}
