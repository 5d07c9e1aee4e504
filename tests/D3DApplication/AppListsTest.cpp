// The adapter, mode and monitor lists of the application base.
#include "AppFixture.h"

namespace {

using Mode = D3DDISPLAYMODE;

// Turns descriptions of fake hardware into the application's adapter, mode and monitor lists and
// compares the result. A test sets the adapters, then Build lends the application a Direct3D
// object for one BuildDeviceList call. Adapters that offer nothing usable drop out and the rest
// move up, so positions in the list differ from display numbers. Tests of monitors call
// EnumerateMonitors after Build, because each monitor stores the position of its adapter in the
// finished list.
class AppLists : public AppTest {
protected:
    // Builds the lists of a fresh application over the current adapters.
    HRESULT Build(CTestApp& app)
    {
        // BuildDeviceList asks the hardware through this member, which has to be set here because
        // Create is not called. It is cleared after the release so that no dangling pointer stays
        // in the application; the lists remain usable without it.
        app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
        const HRESULT hr = app.BuildDeviceList();
        app.m_pD3D->Release();
        app.m_pD3D = nullptr;
        return hr;
    }
    static std::string Modes(const DeviceInfo& d)
    {
        // Writes any format other than R5G6B5 as /32 and ends each mode with a space, which is why
        // the expected strings end in one too.
        std::string text;
        for (DWORD i = 0; i < d.dwNumModes; ++i)
            text += std::to_string(d.modes[i].Width) + "x" + std::to_string(d.modes[i].Height) +
                    (d.modes[i].Format == D3DFMT_R5G6B5 ? "/16 " : "/32 ");
        return text;
    }
};

TEST_F(AppLists, ModesAreSizesOfAtLeast640x480SortedWithTheSixteenBitOneFirst)
{
    struct Case {
        const char* name;
        std::vector<Mode> modes;
        const char* expected;
    };
    // In the first row four entries shrink to two, because the rate is ignored and just size and
    // format count. The minimum holds for each side separately, so 639x480 and 640x479 both go.
    // Equal widths are ordered by height: 1280x720 comes before 1280x1024.
    const Case cases[] = {
        {"rates are one mode",
         {{1920, 1080, 60, D3DFMT_X8R8G8B8}, {1920, 1080, 75, D3DFMT_X8R8G8B8}, {1920, 1080, 144, D3DFMT_R5G6B5},
          {1920, 1080, 60, D3DFMT_R5G6B5}},
         "1920x1080/16 1920x1080/32 "},
        {"below the floor",
         {{639, 480, 60, D3DFMT_X8R8G8B8}, {640, 479, 60, D3DFMT_X8R8G8B8}, {640, 480, 60, D3DFMT_X8R8G8B8}},
         "640x480/32 "},
        {"width then height",
         {{1280, 1024, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8}, {1280, 720, 60, D3DFMT_X8R8G8B8},
          {800, 600, 60, D3DFMT_R5G6B5}},
         "800x600/16 800x600/32 1280x720/32 1280x1024/32 "},
        {"other formats bring no modes", {{1024, 768, 60, D3DFMT_X1R5G5B5}, {1024, 768, 60, D3DFMT_X8R8G8B8}},
         "1024x768/32 "},
    };
    for (const Case& c : cases) {
        SetAdapters({Adapter(1, c.modes)});
        CTestApp app("");
        ASSERT_EQ(Build(app), S_OK) << c.name;
        ASSERT_EQ(app.m_dwNumAdapters, 1u) << c.name;
        EXPECT_EQ(Modes(app.m_Adapters[0].devices[0]), c.expected) << c.name;
        // Building the lists leaves the application windowed, even though full-screen modes were
        // found.
        EXPECT_TRUE(app.m_bWindowed) << c.name;
    }
}

TEST_F(AppLists, AnAdapterWithoutAModeOfThatSizeIsNotListed)
{
    SetAdapters({Adapter(1, {{320, 240, 60, D3DFMT_X8R8G8B8}, {512, 384, 60, D3DFMT_R5G6B5}}),
                 Adapter(2, {{800, 600, 60, D3DFMT_X8R8G8B8}})});
    CTestApp app("");
    ASSERT_EQ(Build(app), S_OK);
    ASSERT_EQ(app.m_dwNumAdapters, 1u);
    // The list has no gaps: the second display's adapter takes position 0 once the first is
    // dropped.
    EXPECT_STREQ(app.m_Adapters[0].d3dAdapterIdentifier.DeviceName, "\\\\.\\DISPLAY2");

    SetAdapters({Adapter(1, {{320, 240, 60, D3DFMT_X8R8G8B8}})});
    CTestApp none("");
    // The error is reserved for an empty list. Above, one dropped adapter beside a usable one
    // still gave S_OK.
    EXPECT_EQ(Build(none), D3DAPPERR_NOCOMPATIBLEDEVICES);
    EXPECT_EQ(none.m_dwNumAdapters, 0u);
}

TEST_F(AppLists, VertexProcessingFollowsTheCapsAndTheAcceptHook)
{
    struct Case {
        const char* name;
        bool hardwareTnl;
        DWORD vertexShader;
        BOOL requireShaders;
        bool refuseHardware, refuseAll;
        DWORD expected;  // 0: not listed
    };
    // Missing hardware transform, missing but required shaders and a refusal by the hook all lead
    // to software processing, not to a dropped device. The adapter is lost just in the last row,
    // where software is refused as well.
    const Case cases[] = {
        {"hardware", true, D3DVS_VERSION(3, 0), TRUE, false, false, D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {"no transform and lighting", false, D3DVS_VERSION(3, 0), TRUE, false, false,
         D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {"no vertex shaders, required", true, 0, TRUE, false, false, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {"no vertex shaders, not required", true, 0, FALSE, false, false, D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {"hardware refused", true, D3DVS_VERSION(3, 0), TRUE, true, false, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {"everything refused", true, D3DVS_VERSION(3, 0), TRUE, true, true, 0},
    };
    for (const Case& c : cases) {
        d3d9_test::Adapter a = Adapter(1);
        // The pure device flag is cleared too, since a pure device depends on hardware vertex
        // processing.
        if (!c.hardwareTnl)
            a.caps.DevCaps &= ~DWORD(D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE);
        a.caps.VertexShaderVersion = c.vertexShader;
        SetAdapters({a});
        CTestApp app("");
        app.m_bRequireVertexShaders = c.requireShaders;
        std::vector<DWORD> asked;
        // Stands in for the application's own veto. The comparison is exact, so hardware
        // processing has to be offered as the bare flag, without others combined into it.
        app.m_accept = [&](DWORD behavior, D3DFORMAT) -> HRESULT {
            asked.push_back(behavior);
            if (c.refuseAll || (c.refuseHardware && behavior == D3DCREATE_HARDWARE_VERTEXPROCESSING))
                return E_FAIL;
            return S_OK;
        };
        const HRESULT hr = Build(app);
        if (!c.expected) {
            EXPECT_EQ(hr, D3DAPPERR_NOCOMPATIBLEDEVICES) << c.name;
            continue;
        }
        ASSERT_EQ(hr, S_OK) << c.name;
        const DeviceInfo& d = app.m_Adapters[0].devices[0];
        ASSERT_GT(d.dwNumModes, 0u) << c.name;
        // The behavior is stored with each mode and not once per device, so all of them are
        // checked.
        for (DWORD i = 0; i < d.dwNumModes; ++i)
            EXPECT_EQ(d.modes[i].dwBehavior, c.expected) << c.name << " mode " << i;
        EXPECT_STREQ(d.strDesc, "HAL");
    }
}

TEST_F(AppLists, DepthStencilChoice)
{
    struct Case {
        DWORD depthBits, stencilBits;
        std::vector<D3DFORMAT> supported;
        D3DFORMAT expected;  // D3DFMT_UNKNOWN: none, the adapter is not listed
    };
    // The deepest format that meets both minimums wins: D32 when everything is supported, but
    // D24S8 as soon as 8 stencil bits are asked for, because D32 has none. A stencil that was not
    // asked for does no harm: with D16 and D24S8 on offer, 16/0 takes D24S8.
    const Case cases[] = {
        {16, 0, {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}, D3DFMT_D32},
        {16, 0, {D3DFMT_D16, D3DFMT_D24S8}, D3DFMT_D24S8},
        {24, 0, {D3DFMT_D16}, D3DFMT_UNKNOWN},
        {16, 8, {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}, D3DFMT_D24S8},
        {16, 8, {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32}, D3DFMT_UNKNOWN},
        {15, 1, {D3DFMT_D15S1}, D3DFMT_D15S1},
        {16, 0, {D3DFMT_D15S1}, D3DFMT_UNKNOWN},  // D15S1 only below 16 depth bits
    };
    for (const Case& c : cases) {
        d3d9_test::Adapter a = Adapter(1);
        a.depthFormats = c.supported;
        // The fake adapter holds depth support in two places. The default depth entries are
        // removed here and the row's own added below, so that both places agree.
        std::erase_if(a.formats, [](const d3d9_test::FormatSupport& f) { return f.usage & D3DUSAGE_DEPTHSTENCIL; });
        for (D3DFORMAT f : c.supported)
            a.formats.push_back({f, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL});
        SetAdapters({a});
        CTestApp app("");
        app.m_dwMinDepthBits = c.depthBits;
        app.m_dwMinStencilBits = c.stencilBits;
        const HRESULT hr = Build(app);
        if (c.expected == D3DFMT_UNKNOWN) {
            EXPECT_EQ(hr, D3DAPPERR_NOCOMPATIBLEDEVICES) << c.depthBits << "/" << c.stencilBits;
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(app.m_Adapters[0].devices[0].modes[0].DepthStencilFormat, c.expected)
            << c.depthBits << "/" << c.stencilBits;
    }
}

TEST_F(AppLists, PixelShaderMinimumDropsTheDevice)
{
    d3d9_test::Adapter weak = Adapter(1);
    weak.caps.PixelShaderVersion = D3DPS_VERSION(1, 4);
    SetAdapters({weak, Adapter(2)});
    CTestApp app("");
    // The minimum is written as major times ten plus minor: version 1.4 counts as 14 and fails
    // against 20. With a minimum of 14 the same adapter is listed, so an equal version is enough.
    app.m_dwMinPixelShaderVersion = 20;
    ASSERT_EQ(Build(app), S_OK);
    ASSERT_EQ(app.m_dwNumAdapters, 1u);
    EXPECT_STREQ(app.m_Adapters[0].d3dAdapterIdentifier.DeviceName, "\\\\.\\DISPLAY2");
    CTestApp lenient("");
    lenient.m_dwMinPixelShaderVersion = 14;
    ASSERT_EQ(Build(lenient), S_OK);
    EXPECT_EQ(lenient.m_dwNumAdapters, 2u);
}

TEST_F(AppLists, TheDesktopModeChoosesTheCurrentMode)
{
    const std::vector<Mode> modes = {{640, 480, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8},
                                     {1024, 768, 60, D3DFMT_X8R8G8B8}};
    struct Case {
        Mode desktop;
        DWORD expected;
    };
    // The expected value is a position in the modes above. 0 is also the answer when nothing
    // matches, so it does not prove that the desktop mode was found.
    const Case cases[] = {
        {{800, 600, 75, D3DFMT_X8R8G8B8}, 1},      // the rate is not compared
        {{1024, 768, 60, D3DFMT_X8R8G8B8}, 2},
        {{1280, 1024, 60, D3DFMT_X8R8G8B8}, 0},    // not in the list
        {{800, 600, 60, D3DFMT_R5G6B5}, 0},        // a format without modes
    };
    for (const Case& c : cases) {
        SetAdapters({Adapter(1, modes, c.desktop)});
        CTestApp app("");
        ASSERT_EQ(Build(app), S_OK);
        EXPECT_EQ(app.m_Adapters[0].devices[0].dwCurrentMode, c.expected) << c.desktop.Width;
    }
}

TEST_F(AppLists, FindDisplayModeIndexSearchesTheFirstDeviceThatHasTheMode)
{
    CTestApp app("");
    AdapterInfo& a = app.m_Adapters[0];
    // The lists are filled by hand, without Build, to get two devices whose mode lists differ in
    // length.
    a.dwNumDevices = 2;
    a.devices[0].dwNumModes = 2;
    a.devices[0].modes[0] = {640, 480, D3DFMT_X8R8G8B8, 0, D3DFMT_UNKNOWN};
    a.devices[0].modes[1] = {800, 600, D3DFMT_X8R8G8B8, 0, D3DFMT_UNKNOWN};
    a.devices[1].dwNumModes = 3;
    a.devices[1].modes[2] = {1024, 768, D3DFMT_X8R8G8B8, 0, D3DFMT_UNKNOWN};
    EXPECT_EQ(app.FindDisplayModeIndex(0, {800, 600, 60, D3DFMT_X8R8G8B8}), 1u);
    // From the second device: an index the first device does not have.
    EXPECT_EQ(app.FindDisplayModeIndex(0, {1024, 768, 0, D3DFMT_X8R8G8B8}), 2u);
    // The size matches mode 1 but the format does not, so the result is the fallback 0.
    EXPECT_EQ(app.FindDisplayModeIndex(0, {800, 600, 60, D3DFMT_R5G6B5}), 0u);
    // kMaxAdapters is one past the last valid position and must give 0 without a read beyond the
    // array.
    EXPECT_EQ(app.FindDisplayModeIndex(CD3DApplication::kMaxAdapters, {800, 600, 60, D3DFMT_X8R8G8B8}), 0u);
}

TEST_F(AppLists, MonitorsAreTheAttachedDisplaysUpToNine)
{
    // Ten monitors side by side, and a clone of the first: a mirroring device.
    std::string layout;
    // Monitor i starts at i * 640, so the rectangles touch without overlapping. Number 3 alone
    // runs at 75 Hz, which shows below that rates are kept per monitor.
    for (int i = 0; i < 10; ++i)
        layout += std::to_string(640) + "x480+" + std::to_string(i * 640) + "+0@" + (i == 3 ? "75," : "60,");
    layout += "640x480+0+0";
    SetMonitors(layout.c_str());
    // The displays 1, 3 and 11 become the list positions 0, 1 and 2. Display 11 is the clone, so
    // its adapter is listed although no monitor refers to it.
    SetAdapters({Adapter(1), Adapter(3), Adapter(11)});
    CTestApp app("");
    ASSERT_EQ(Build(app), S_OK);
    app.EnumerateMonitors();
    // Ten real monitors are cut to nine. The clone would be the eleventh display.
    ASSERT_EQ(app.m_dwNumMonitors, 9u);
    EXPECT_EQ(app.m_Monitors[0].nAdapterIndex, 0);
    // -1 marks a monitor whose display has no listed adapter. The monitor itself is kept.
    EXPECT_EQ(app.m_Monitors[1].nAdapterIndex, -1);
    EXPECT_EQ(app.m_Monitors[2].nAdapterIndex, 1);  // "\\.\DISPLAY3" is the second listed adapter
    EXPECT_EQ(app.m_Monitors[3].dwRefreshRate, 75u);
    const RECT& r = app.m_Monitors[4].rcMonitor;
    EXPECT_EQ(r.left, 4 * 640);
    EXPECT_EQ(r.right, 5 * 640);
    EXPECT_EQ(r.bottom, 480);
    EXPECT_NE(app.m_Monitors[4].hMonitor, nullptr);
    EXPECT_STREQ(app.m_Monitors[0].strAdapterDescription, "X11 display");
    EXPECT_TRUE(LogHasInOrder({"Monitor 0 found. l: 0 r: 640 t: 0 b: 480 60 Hz\n",
                               "Monitor 8 found. l: 5120 r: 5760 t: 0 b: 480 60 Hz\n"}));
    EXPECT_EQ(Log().find("Monitor 9 found"), std::string::npos);
}

TEST_F(AppLists, AMirroringDeviceIsNeverAMonitor)
{
    // The third display covers the same rectangle as the first, which makes it a mirroring device.
    SetMonitors("800x600+0+0@60,800x600+800+0@60,800x600+0+0@60");
    CTestApp app("");
    ASSERT_EQ(Build(app), S_OK);
    app.EnumerateMonitors();
    EXPECT_EQ(app.m_dwNumMonitors, 2u);
    DISPLAY_DEVICEA device{};
    device.cb = sizeof device;
    // The system still reports the third display, at index 2 counted from 0, so the count of two
    // above comes from the application leaving it out.
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 2, &device, 0));
    EXPECT_TRUE(device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER);
    EXPECT_STREQ(device.DeviceName, "\\\\.\\DISPLAY3");
}

}  // namespace
