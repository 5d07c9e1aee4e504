// The settings dialog's display controls: monitor list (single and
// multi-monitor items), video modes per monitor, the desktop-mode box, the
// aspect-ratio list and the widescreen rule.
#include "ShellFixture.h"

#include <gtest/gtest.h>

namespace {

using DisplayControls = ShellFixture;

// The tests set up fake monitors and adapters, store registry values, then run the settings dialog
// and read or click its controls by number inside a callback. Hardware and stored values have to
// be in place before RunDialog. Picks show up in the dialog's settings at once, while the tests
// that check the registry close it with OK. TwoMonitors puts two screens side by side, with both
// adapters in group 0 or, with -1, in none; the layout variable must be set before ReloadMonitors
// for the new layout to count.
void TwoMonitors(bool oneGroup)
{
    setenv("W32_FAKE_MONITORS", "1280x1024+0+0@60,1920x1080+1280+0@60", 1);
    platform_test::ReloadMonitors();
    d3d9_test::SetAdapters(
        {FakeAdapter(0, {Mode(1280, 1024), Mode(1024, 768)}, Mode(1280, 1024), oneGroup ? 0 : -1),
         FakeAdapter(1, {Mode(1920, 1080), Mode(1280, 1024), Mode(1024, 768)}, Mode(1920, 1080),
                     oneGroup ? 0 : -1)});
}

TEST_F(DisplayControls, MonitorListOfOneAdapterGroup)
{
    TwoMonitors(true);
    struct Case {
        int multi;
        int selected;
        bool blankEnabled;
    };
    // CurMonitor is 1 in both rounds, and the multi-monitor flag decides what it means: with 1 it
    // selects item 3, the second monitor as master, and with 0 it selects item 1, the second
    // monitor alone.
    for (const Case& c : {Case{1, 3, false}, Case{0, 1, true}}) {
        Store("EnableMultiMonitorMode", "2: " + std::to_string(c.multi));
        Store("CurMonitor", "2: 1");
        // A new dialog object for each round, so that no settings of the round before carry over.
        m_dialog = std::make_unique<CSettingsDlg>();
        RunDialog([&](CSettingsDlg&, HWND d) {
            const auto items = Items(d, 1002);
            ASSERT_EQ(items.size(), 4u);
            const std::string first = items[0].first, second = items[1].first;
            EXPECT_EQ(items[2].first, "Multi-monitor: " + first + " master");
            EXPECT_EQ(items[3].first, "Multi-monitor: " + second + " master");
            EXPECT_EQ(items[0].second, 0);
            EXPECT_EQ(items[1].second, 1);
            // A plain item carries the monitor's index, a multi-monitor item 1000 plus the index
            // of its master, so 1001 means monitor 1 as master.
            EXPECT_EQ(items[2].second, 1000);
            EXPECT_EQ(items[3].second, 1001);
            EXPECT_EQ(Selected(d, 1002), c.selected) << "multi " << c.multi;
            EXPECT_EQ(Enabled(d, 1013), c.blankEnabled) << "multi " << c.multi;
            EXPECT_TRUE(Enabled(d, 1002));
            Click(d, IDCANCEL);
        });
    }
}

TEST_F(DisplayControls, ChoosingAMonitorOfSeparateAdapters)
{
    TwoMonitors(false);
    RunDialog([&](CSettingsDlg& dialog, HWND d) {
        ASSERT_EQ(Items(d, 1002).size(), 2u) << "no multi-monitor items without an adapter group";
        // The pick alone must update the settings, as they are read here before any button is
        // pressed.
        Select(d, 1002, 1);
        EXPECT_EQ(dialog.GetSettings().Get("CurMonitor").GetInt(), 1);
        EXPECT_EQ(dialog.GetSettings().Get("EnableMultiMonitorMode").GetInt(), 0);
        // The first adapter has two modes and the second three, so the count shows that the list
        // was filled anew for the chosen monitor.
        EXPECT_EQ(Items(d, 1001).size(), 3u) << "the second adapter's modes";
        EXPECT_EQ(Items(d, 1001)[0].first, "1920 x 1080");
        Click(d, IDCANCEL);
    });
}

TEST_F(DisplayControls, OneMonitorDisablesTheMonitorControls)
{
    // No hardware is set here: the test relies on the fixture's own setup having a single monitor.
    RunDialog([&](CSettingsDlg&, HWND d) {
        EXPECT_EQ(Items(d, 1002).size(), 1u);
        EXPECT_EQ(Selected(d, 1002), 0);
        EXPECT_FALSE(Enabled(d, 1002));
        EXPECT_FALSE(Enabled(d, 1013));
        Click(d, IDCANCEL);
    });
}

TEST_F(DisplayControls, ModePicksWritePerMonitorNames)
{
    SetMonitors("1280x1024+0+0@60,1280x1024+1280+0@60,1280x1024+2560+0@60");
    std::vector<d3d9_test::Adapter> adapters;
    for (int i = 0; i < 3; ++i)
        adapters.push_back(FakeAdapter(i, {Mode(1600, 1200), Mode(1280, 1024)}, Mode(1280, 1024)));
    d3d9_test::SetAdapters(adapters);
    // Monitor 0 stands for the plain value names and monitor 2 for the numbered ones.
    for (int monitor : {0, 2}) {
        // With the desktop mode in use the mode list is disabled, so it is switched off before a
        // mode is picked.
        Store("UseDesktopRes", "2: 0");
        Store("CurMonitor", "2: " + std::to_string(monitor));
        m_dialog = std::make_unique<CSettingsDlg>();
        RunDialog([&](CSettingsDlg&, HWND d) {
            ASSERT_EQ(Items(d, 1001)[1].first, "1280 x 1024");
            // The larger 1600x1200 comes first, which puts 1280x1024 at index 1.
            Select(d, 1001, 1);
            Click(d, IDOK);
        });
        // Monitor 0 gives ModeWidth, monitor 2 gives ModeWidth2, and likewise for the height and
        // format.
        const std::string suffix = monitor ? std::to_string(monitor) : "";
        EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, ("ModeWidth" + suffix).c_str()), "2: 1280") << monitor;
        EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, ("ModeHeight" + suffix).c_str()), "2: 1024") << monitor;
        // 22 is the number of D3DFMT_X8R8G8B8.
        EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, ("ModeFormat" + suffix).c_str()), "2: 22") << monitor;
    }
    // Monitor 2's round ran last and must not have left the width of the list's first mode under
    // the plain name.
    EXPECT_NE(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "ModeWidth"), "2: 1600");
}

TEST_F(DisplayControls, DesktopModeBoxOfAFurtherMonitor)
{
    TwoMonitors(false);
    // Only the plain name is stored, so monitor 1 has no value of its own until the box is
    // clicked.
    Store("UseDesktopRes", "2: 1");
    Store("CurMonitor", "2: 1");
    RunDialog([&](CSettingsDlg& dialog, HWND d) {
        EXPECT_TRUE(IsChecked(d, 1012)) << "monitor 1 falls back to the plain name";
        EXPECT_FALSE(Enabled(d, 1001));
        EXPECT_EQ(Selected(d, 1001), 0) << "the desktop mode 1920x1080";
        Click(d, 1012);
        // The click writes monitor 1's own name; the plain value stays 1, so monitors that fall
        // back to it are not affected.
        EXPECT_EQ(dialog.GetSettings().Get("UseDesktopRes1").GetInt(), 0);
        EXPECT_EQ(dialog.GetSettings().Get("UseDesktopRes").GetInt(), 1);
        EXPECT_TRUE(Enabled(d, 1001));
        Click(d, 1012);
        EXPECT_EQ(dialog.GetSettings().Get("UseDesktopRes1").GetInt(), 1);
        Click(d, IDCANCEL);
    });
}

TEST_F(DisplayControls, AspectRatioItemsAndSelection)
{
    struct Case {
        int stored;
        int selected;
    };
    // The selection goes by item data, not by position: the last two items carry 5 and 4, so a
    // stored 4 selects item 5 and a stored 5 selects item 4. No item carries 7, which shows the
    // first item but stays 7 in the settings.
    for (const Case& c : {Case{4, 5}, Case{5, 4}, Case{0, 0}, Case{7, 0}}) {
        Store("MonitorAspectRatio", "2: " + std::to_string(c.stored));
        m_dialog = std::make_unique<CSettingsDlg>();
        RunDialog([&](CSettingsDlg& dialog, HWND d) {
            const auto items = Items(d, 1058);
            ASSERT_EQ(items.size(), 6u);
            EXPECT_EQ(items[0].first, "5:4 (most LCDs 17-19\")");
            EXPECT_EQ(items[1].first, "4:3 (CRT, most LCDs 15, 20-21\")");
            const LPARAM data[] = {0, 1, 2, 3, 5, 4};
            for (size_t i = 0; i < 6; ++i)
                EXPECT_EQ(items[i].second, data[i]) << i;
            EXPECT_EQ(Selected(d, 1058), c.selected) << "stored " << c.stored;
            EXPECT_EQ(dialog.GetSettings().Get("MonitorAspectRatio").GetInt(), c.stored)
                << "nothing is written until the user picks";
            Click(d, IDCANCEL);
        });
    }
}

TEST_F(DisplayControls, WidescreenEmulationFollowsTheAspectRatio)
{
    struct Case {
        UINT width, height;
        int stored;
        bool enabled;
    };
    // With 4 the screen's own shape decides: 1280x1024 (1.25) enables the box, 1680x1050 (1.6) and
    // 1920x1080 (1.78) do not. The values 0 and 1 enable it even on a wide screen, and 2, 3 and 5
    // disable it even on a narrow one. The unknown 7 disables it too, although the list then shows
    // its first item.
    const Case cases[] = {
        {1280, 1024, 4, true},  {1680, 1050, 4, false}, {1920, 1080, 4, false},
        {1920, 1080, 0, true},  {1920, 1080, 1, true},  {1280, 1024, 2, false},
        {1280, 1024, 3, false}, {1280, 1024, 5, false}, {1280, 1024, 7, false},
    };
    for (const Case& c : cases) {
        const std::string layout = std::to_string(c.width) + "x" + std::to_string(c.height) + "+0+0@60";
        SetMonitors(layout.c_str());
        d3d9_test::SetAdapters({FakeAdapter(0, {Mode(c.width, c.height)}, Mode(c.width, c.height))});
        Store("MonitorAspectRatio", "2: " + std::to_string(c.stored));
        m_dialog = std::make_unique<CSettingsDlg>();
        RunDialog([&](CSettingsDlg&, HWND d) {
            EXPECT_EQ(Enabled(d, 1059), c.enabled) << layout << " ratio " << c.stored;
            Click(d, IDCANCEL);
        });
    }
}

TEST_F(DisplayControls, PickingAnAspectRatio)
{
    SetMonitors("1920x1080+0+0@60");
    d3d9_test::SetAdapters({FakeAdapter(0, {Mode(1920, 1080)}, Mode(1920, 1080))});
    RunDialog([&](CSettingsDlg& dialog, HWND d) {
        EXPECT_FALSE(Enabled(d, 1059)) << "autodetect on 16:9";
        Select(d, 1058, 1);  // 4:3
        EXPECT_TRUE(Enabled(d, 1059));
        EXPECT_EQ(dialog.GetSettings().Get("MonitorAspectRatio").GetInt(), 1);
        // This has to follow the 4:3 pick, as the box is disabled before it.
        Click(d, 1059);
        EXPECT_EQ(dialog.GetSettings().Get("WidescreenMode").GetInt(), 1);
        // Closed with OK, because the checks after the dialog read the registry and not the
        // dialog's settings.
        Click(d, IDOK);
    });
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "MonitorAspectRatio"), "2: 1");
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "WidescreenMode"), "2: 1");
}

}  // namespace
