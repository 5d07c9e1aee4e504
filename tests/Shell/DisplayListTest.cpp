// The display list the settings dialog builds from the adapters: which
// modes each adapter offers, in which order, with which depth format, and
// which monitor belongs to it.
#include "ShellFixture.h"
#include "ShellHardware.h"

#include <gtest/gtest.h>

namespace {

using DisplayList = ShellFixture;

// The tests describe fake adapters and monitors, let a settings dialog build its display list
// without being shown, and check the result. The hardware and any stored choice must be set before
// BuildDisplayList, which draws on both. ModesOf turns the modes of an adapter's first device into
// texts such as 1024x768/22, so that content, order and format are compared in one step; 22 is
// X8R8G8B8 and 23 is R5G6B5. The last test checks the comparison of two modes by itself.
std::vector<std::string> ModesOf(const AdapterInfo& a)
{
    std::vector<std::string> out;
    for (DWORD i = 0; i < a.devices[0].dwNumModes; ++i) {
        const ModeInfo& m = a.devices[0].modes[i];
        out.push_back(std::to_string(m.Width) + "x" + std::to_string(m.Height) + "/" + std::to_string(m.Format));
    }
    return out;
}

TEST_F(DisplayList, ModesPerAdapter)
{
    using Modes = std::vector<D3DDISPLAYMODE>;
    struct Case {
        const char* what;
        Modes modes;
        std::vector<std::string> expected;
    };
    // An X8R8G8B8 mode hides the R5G6B5 ones only if it is itself at least 640x480: 600x400 is too
    // small, so the third case lists the R5G6B5 modes. In the last case 639x480 fails by its width
    // alone and 640x479 by its height alone.
    const Case cases[] = {
        {"one entry per resolution, whatever the rate",
         {Mode(1024, 768, 60), Mode(1024, 768, 75), Mode(800, 600, 60)},
         {"1024x768/22", "800x600/22"}},
        {"X8R8G8B8 modes hide the R5G6B5 ones",
         {Mode(1024, 768), Mode(1280, 1024, 60, D3DFMT_R5G6B5)},
         {"1024x768/22"}},
        {"R5G6B5 when no X8R8G8B8 mode is big enough",
         {Mode(600, 400), Mode(1024, 768, 60, D3DFMT_R5G6B5), Mode(800, 600, 60, D3DFMT_R5G6B5)},
         {"1024x768/23", "800x600/23"}},
        {"largest first",
         {Mode(800, 600), Mode(1600, 900), Mode(1920, 1080), Mode(1600, 1200)},
         {"1920x1080/22", "1600x1200/22", "1600x900/22", "800x600/22"}},
        {"nothing below 640x480",
         {Mode(640, 480), Mode(639, 480), Mode(640, 479), Mode(320, 200)},
         {"640x480/22"}},
    };
    for (const Case& c : cases) {
        d3d9_test::SetAdapters({FakeAdapter(0, c.modes, Mode(1024, 768))});
        CSettingsDlg dialog;
        ASSERT_TRUE(dialog.BuildDisplayList()) << c.what;
        ASSERT_EQ(dialog.GetAdapterCount(), 1u) << c.what;
        EXPECT_EQ(ModesOf(dialog.GetAdapter(0)), c.expected) << c.what;
    }
}

TEST_F(DisplayList, DepthFormatIsTheFirstThatSuits)
{
    struct Case {
        std::vector<D3DFORMAT> depth;
        D3DFORMAT expected;  // D3DFMT_UNKNOWN: the adapter is not accepted
    };
    // The preference is D32, D24X8, D24S8, D16, whatever order the adapter names them in: the
    // second case has D24S8 ahead of D24X8 and still gets D24X8.
    const Case cases[] = {
        {{D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}, D3DFMT_D32},
        {{D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D24X8}, D3DFMT_D24X8},
        {{D3DFMT_D16, D3DFMT_D24S8}, D3DFMT_D24S8},
        {{D3DFMT_D16}, D3DFMT_D16},
        {{}, D3DFMT_UNKNOWN},
    };
    for (const Case& c : cases) {
        d3d9_test::Adapter a = FakeAdapter(0, {Mode(1024, 768)}, Mode(1024, 768));
        a.depthFormats = c.depth;
        d3d9_test::SetAdapters({a});
        CSettingsDlg dialog;
        const bool built = dialog.BuildDisplayList();
        // An adapter without a usable depth format is dropped together with its monitor, and the
        // build then reports failure. The continue is needed because GetAdapter(0) below would
        // have no entry to return.
        if (c.expected == D3DFMT_UNKNOWN) {
            EXPECT_FALSE(built);
            EXPECT_EQ(dialog.GetAdapterCount(), 0u);
            EXPECT_EQ(dialog.GetMonitorCount(), 0u);
            continue;
        }
        ASSERT_TRUE(built);
        EXPECT_EQ(dialog.GetAdapter(0).devices[0].modes[0].DepthStencilFormat, c.expected);
        EXPECT_EQ(dialog.GetAdapter(0).devices[0].modes[0].dwBehavior,
                  static_cast<DWORD>(D3DCREATE_HARDWARE_VERTEXPROCESSING));
    }
}

TEST_F(DisplayList, MonitorsFollowTheirAdapters)
{
    SetMonitors("1280x1024+0+0@60,1680x1050+1280+0@60");
    d3d9_test::SetAdapters({FakeAdapter(0, {Mode(1280, 1024)}, Mode(1280, 1024)),
                            FakeAdapter(1, {Mode(1680, 1050)}, Mode(1680, 1050))});
    ASSERT_TRUE(m_dialog->BuildDisplayList());
    ASSERT_EQ(m_dialog->GetMonitorCount(), 2u);
    const CSettingsDlg::MonitorEntry& second = m_dialog->GetMonitor(1);
    EXPECT_STREQ(second.strAdapterDescription, "Adapter 1");
    EXPECT_EQ(second.rcMonitor.left, 1280);
    // The rectangle is in desktop coordinates, so the right edge is the left one plus the width:
    // 1280 + 1680 = 2960.
    EXPECT_EQ(second.rcMonitor.right, 2960);
    EXPECT_EQ(second.rcMonitor.bottom, 1050);
    // Without a monitor record of its own the name is the display device's text.
    EXPECT_STRNE(second.strMonitorName, "");
}

TEST_F(DisplayList, AStoredMonitorBeyondTheListBecomesTheFirst)
{
    SetMonitors("1024x768+0+0@60,1024x768+1024+0@60");
    d3d9_test::SetAdapters({FakeAdapter(0, {Mode(1024, 768)}, Mode(1024, 768)),
                            FakeAdapter(1, {Mode(1024, 768)}, Mode(1024, 768))});
    // Two monitors make 0 and 1 the valid indexes, so 3 and -1 both turn into 0 while 1 is kept.
    for (int stored : {3, -1, 1}) {
        CSettingsDlg dialog;
        dialog.GetSettings().Get("CurMonitor") = stored;
        ASSERT_TRUE(dialog.BuildDisplayList());
        EXPECT_EQ(dialog.GetSettings().Get("CurMonitor").GetInt(), stored == 1 ? 1 : 0) << stored;
    }
}

TEST_F(DisplayList, StoredModeIsTheCurrentOne)
{
    // Set before the build, which looks the stored mode up in the finished list. Index 1 below
    // depends on the fixture's adapter having one larger mode ahead of 800x600.
    m_dialog->GetSettings().Get("ModeWidth") = 800;
    m_dialog->GetSettings().Get("ModeHeight") = 600;
    m_dialog->GetSettings().Get("ModeFormat") = 22;
    ASSERT_TRUE(m_dialog->BuildDisplayList());
    EXPECT_EQ(m_dialog->GetAdapter(0).devices[0].dwCurrentMode, 1u);
}

TEST_F(DisplayList, ListsHaveBounds)
{
    // Ten adapters with modes: nine are listed.
    std::string layout;
    std::vector<d3d9_test::Adapter> adapters;
    for (int i = 0; i < 10; ++i) {
        // The monitors stand side by side without overlapping, at x = 0, 800 and so on up to 7200.
        layout += (i ? "," : "") + std::to_string(800) + "x600+" + std::to_string(800 * i) + "+0@60";
        adapters.push_back(FakeAdapter(i, {Mode(800, 600)}, Mode(800, 600)));
    }
    SetMonitors(layout.c_str());
    d3d9_test::SetAdapters(adapters);
    {
        CSettingsDlg dialog;
        ASSERT_TRUE(dialog.BuildDisplayList());
        EXPECT_EQ(dialog.GetAdapterCount(), 9u);
        // The monitor list stops with the adapters, so the tenth monitor is left out although it
        // exists.
        EXPECT_EQ(dialog.GetMonitorCount(), 9u);
    }
    // 101 distinct resolutions: the first 100 candidates are kept.
    std::vector<D3DDISPLAYMODE> modes;
    // Widths rise from 640 to 740, so the widest mode is also the last one offered.
    for (UINT i = 0; i < 101; ++i)
        modes.push_back(Mode(640 + i, 480));
    SetMonitors("1024x768+0+0@60");
    d3d9_test::SetAdapters({FakeAdapter(0, modes, Mode(1024, 768))});
    CSettingsDlg dialog;
    ASSERT_TRUE(dialog.BuildDisplayList());
    const DeviceInfo& device = dialog.GetAdapter(0).devices[0];
    ASSERT_EQ(device.dwNumModes, 100u);
    // The cut to 100 comes before the sorting. Sorted first, 740 would head the list and 640 would
    // be the one to drop out.
    EXPECT_EQ(device.modes[0].Width, 739u) << "the 101st mode (740 wide) is ignored";
    EXPECT_EQ(device.modes[99].Width, 640u);
}

TEST(CompareVideoModes, WiderThenTallerThenSmallerFormat)
{
    struct Case {
        D3DDISPLAYMODE a, b;
        int sign;
    };
    // A negative result puts the first mode ahead. Width outweighs height, so 1920x1080 precedes
    // 1600x1200, and format 22 precedes 23. Modes that differ only in their rate compare equal, in
    // line with the single entry per resolution checked above.
    const Case cases[] = {
        {Mode(1920, 1080), Mode(1600, 1200), -1},
        {Mode(1600, 900), Mode(1600, 1200), 1},
        {Mode(800, 600, 60, D3DFMT_X8R8G8B8), Mode(800, 600, 60, D3DFMT_R5G6B5), -1},
        {Mode(800, 600, 60), Mode(800, 600, 85), 0},
    };
    for (const Case& c : cases) {
        const int r = CompareVideoModes(c.a, c.b);
        // Reduces the result to -1, 0 or 1, so that only its sign matters and not its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.Width << "x" << c.a.Height << " vs " << c.b.Width << "x"
                                              << c.b.Height;
    }
}

}  // namespace
