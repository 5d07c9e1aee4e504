// Settings, identity and language of the screensaver application: defaults
// and registry values, the per-monitor display modes, texture filtering
// from the device's capabilities, the installed-file search, the language
// code and the first translation.
#include "ScreensaverFixture.h"

#include "Utils/SysUtils.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

using SettingsTest = ScreensaverTest;

TEST_F(SettingsTest, DefaultsThenRegistryValuesAndTheLoadWarning)
{
    struct Case {
        // The text of a value carries its type in front: "2: 70" is the integer 70, "1: 0.7" a
        // float and "3: de" a string.
        std::vector<std::pair<std::string, std::string>> stored;  // none: no key at all
        const char* name;
        int expected;
        bool warning;
    };
    // The warning belongs to a missing key, not to a missing value: with GammaControl stored,
    // ShowFPS comes from the defaults silently. The float entry replaces the default of 50 and
    // then reads as 0, so a value of the wrong type does not fall back to the default.
    const Case cases[] = {
        {{}, "GammaControl", 50, true},
        {{}, "DisableOnMouseActivate", 1, true},
        {{}, "MonitorAspectRatio", 4, true},
        {{}, "HighQualityTextures", 1, true},
        {{}, "CurMonitor", 0, true},  // no default: read as 0
        {{{"GammaControl", "2: 70"}}, "GammaControl", 70, false},
        {{{"GammaControl", "2: 70"}}, "ShowFPS", 0, false},  // the other defaults stay
        {{{"ShowBlackScreens", "2: 0"}}, "ShowBlackScreens", 0, false},
        {{{"GammaControl", "1: 0.7"}}, "GammaControl", 0, false},  // a float entry is no integer
    };
    for (const Case& c : cases) {
        // The test registry lives in this directory. Removing it gives each case an empty
        // registry, without which the rows that expect a warning would depend on their place in
        // the table.
        std::filesystem::remove_all(m_registryDir);
        for (const auto& [name, text] : c.stored)
            SetMachineValue(AppSettingsKey(), name, text);
        const size_t mark = LogMark();
        app->ReadSettings();
        const std::string log = LogSince(mark);
        EXPECT_EQ(app->m_Settings.Get(c.name).GetInt(), c.expected) << c.name;
        EXPECT_EQ(log.find("Warning: Can't load m_Settings!\n") != std::string::npos, c.warning) << c.name;
        EXPECT_NE(log.find("Reading m_Settings\n"), std::string::npos);
    }
}

TEST_F(SettingsTest, VolumesOutOfRangeAreTakenAtTheNearestBoundAndSaidOnce)
{
    // Readings in order (the settings are read again at each reload).
    struct Reading {
        // Each reading starts from an empty registry, but the application and what it has already
        // warned about carry over, so the order counts. The second reading repeats the values of
        // the first and stays silent, while 250 in the third is a new value and is reported again.
        // There the missing sounds volume returns to its default of 100. The bound 0 itself is in
        // range.
        std::vector<std::pair<std::string, std::string>> stored;
        int music, sounds;
        std::vector<std::string> said;  // the warnings of this reading
    };
    const Reading readings[] = {
        {{{"MusicVolumePercentage", "2: 1000"}, {"SoundsVolumePercentage", "2: -5"}}, 100, 0,
         {"Warning: SoundsVolumePercentage -5 is out of range 0..100; taken as 0\n",
          "Warning: MusicVolumePercentage 1000 is out of range 0..100; taken as 100\n"}},
        {{{"MusicVolumePercentage", "2: 1000"}, {"SoundsVolumePercentage", "2: -5"}}, 100, 0, {}},
        {{{"MusicVolumePercentage", "2: 250"}}, 100, 100,
         {"Warning: MusicVolumePercentage 250 is out of range 0..100; taken as 100\n"}},
        {{{"MusicVolumePercentage", "2: 60"}, {"SoundsVolumePercentage", "2: 0"}}, 60, 0, {}},
    };
    for (const Reading& r : readings) {
        const size_t index = size_t(&r - readings);
        std::filesystem::remove_all(m_registryDir);
        for (const auto& [name, text] : r.stored)
            SetMachineValue(AppSettingsKey(), name, text);
        const size_t mark = LogMark();
        app->ReadSettings();
        const std::string log = LogSince(mark);
        // The corrected number is what the settings hold afterwards, so code that reads them gets
        // 100 and not 1000.
        EXPECT_EQ(app->m_Settings.Get("MusicVolumePercentage").GetInt(), r.music) << "reading " << index;
        EXPECT_EQ(app->m_Settings.Get("SoundsVolumePercentage").GetInt(), r.sounds) << "reading " << index;
        for (const std::string& line : r.said)
            EXPECT_NE(log.find(line), std::string::npos) << "reading " << index << ": " << log;
        // The search above proves that the expected lines are there; counting the phrase proves
        // that there are no others. Each warning contains it once, and at + 1 moves the search
        // past the match just found.
        size_t warnings = 0;
        for (size_t at = log.find("out of range"); at != std::string::npos; at = log.find("out of range", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, r.said.size()) << "reading " << index << ": " << log;
    }
}

// Two adapters are set up, and the tests work on the second, whose index 1 is also the suffix of
// the per-monitor setting names. The adapter table is filled by hand, so the list of modes is
// known exactly.
class DisplayModeTest : public ScreensaverTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the lines below overwrite entries of an application
        // that must already exist.
        ScreensaverTest::SetUp();
        // Adapter 1 lists three modes; its desktop runs 1280x1024.
        AdapterInfo& a = app->m_Adapters[1];
        a.dwNumDevices = 1;
        DeviceInfo& d = a.devices[0];
        const DWORD sizes[3][2] = {{800, 600}, {1024, 768}, {1280, 1024}};
        for (DWORD i = 0; i < 3; ++i)
            d.modes[i] = ModeInfo{sizes[i][0], sizes[i][1], D3DFMT_X8R8G8B8, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  D3DFMT_D24S8};
        d.dwNumModes = 3;
        a.d3ddmDesktop = D3DDISPLAYMODE{1280, 1024, 60, D3DFMT_X8R8G8B8};
        std::strcpy(a.d3dAdapterIdentifier.DeviceName, "\\\\.\\DISPLAY2");
        app->m_dwNumAdapters = 2;
    }
    void ConfigureAdapter(d3d9_test::Adapter& adapter) override
    {
        // The same mode as d3ddmDesktop in SetUp(), so the device and the application's table
        // agree on the desktop.
        adapter.currentMode = D3DDISPLAYMODE{1280, 1024, 60, D3DFMT_X8R8G8B8};
    }
    int AdapterCount() override { return 2; }
};

TEST_F(DisplayModeTest, PerMonitorNamesWinOverThePlainOnes)
{
    struct Case {
        std::vector<std::pair<std::string, int>> settings;
        bool wallpaper;
        // An index into the modes of SetUp(): 0 is 800x600, 1 is 1024x768 and 2 is 1280x1024.
        DWORD expectedMode;
        const char* expectedLine;
    };
    // The first case sets both kinds of names, and the ones ending in 1 win. In the third,
    // UseDesktopRes1 overrides a valid width and height. Wallpaper mode does the same without any
    // setting, but its log line says "video mode" rather than "desktop resolution".
    const Case cases[] = {
        {{{"ModeWidth1", 1024}, {"ModeHeight1", 768}, {"ModeWidth", 800}, {"ModeHeight", 600}},
         false,
         1,
         "Setting video mode: 1024x768x"},
        {{{"ModeWidth", 800}, {"ModeHeight", 600}}, false, 0, "Setting video mode: 800x600x"},
        {{{"ModeWidth", 1024}, {"ModeHeight", 768}, {"UseDesktopRes1", 1}},
         false,
         2,
         "Setting desktop resolution: 1280x1024x"},
        {{{"ModeWidth", 1024}, {"ModeHeight", 768}}, true, 2, "Setting video mode: 1280x1024x"},
    };
    for (const Case& c : cases) {
        app->SetDefaultSettings();
        // Emptied by hand, so that nothing of an earlier case remains: the ModeWidth1 of the first
        // case would otherwise still win over the plain 800x600 of the second.
        for (const char* name : {"ModeWidth1", "ModeHeight1", "UseDesktopRes1", "UseDesktopRes"})
            app->m_Settings.Get(name) = Node::Value();
        for (const auto& [name, value] : c.settings)
            app->m_Settings.Get(name) = Node::Value(value);
        // The format of the three listed modes, so that width and height alone decide which one is
        // chosen.
        app->m_Settings.Get("ModeFormat") = Node::Value(static_cast<int>(D3DFMT_X8R8G8B8));
        app->m_bWallpaperMode = c.wallpaper;
        // No valid index, so a call that leaves the mode untouched cannot pass by chance.
        app->m_Adapters[1].devices[0].dwCurrentMode = 99;
        const size_t mark = LogMark();
        app->SelectDisplayMode(1);
        const std::string log = LogSince(mark);
        EXPECT_EQ(app->m_Adapters[1].devices[0].dwCurrentMode, c.expectedMode) << c.expectedLine;
        EXPECT_NE(log.find("Monitor \\\\.\\DISPLAY2:\n"), std::string::npos) << log;
        EXPECT_NE(log.find(c.expectedLine), std::string::npos) << log;
        EXPECT_NE(log.find("Supported depth/stencil buffer formats for "), std::string::npos) << log;
    }
}

TEST_F(SettingsTest, TextureFilteringFollowsTheCapabilities)
{
    const DWORD linear = D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MINFLINEAR;
    const DWORD aniso = D3DPTFILTERCAPS_MAGFANISOTROPIC | D3DPTFILTERCAPS_MINFANISOTROPIC;
    const DWORD point = D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFPOINT;
    struct Case {
        const char* what;
        DWORD filterCaps;
        bool mipmaps;
        int disableAnisotropic;
        DWORD deviceId;
        DWORD mag, min, mip;  // 0: left as the cache held it (checked against a marker)
    };
    // A marker that is no filter value. Finding it afterwards means that the sampler state was not
    // written, which a check against a real filter could not tell.
    const DWORD kept = 0xDEAD;
    // The best filter that the capabilities offer wins: anisotropic, then linear, then point. Mip
    // filtering has no anisotropic kind, so linear is its best. Device 0x0028 accepts only point
    // for mips, and where that is not offered the state stays unwritten instead of falling back to
    // linear.
    const Case cases[] = {
        {"anisotropic", aniso | linear | point | D3DPTFILTERCAPS_MIPFLINEAR, true, 0, 0x1234, D3DTEXF_ANISOTROPIC,
         D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
        {"anisotropic off", aniso | linear | D3DPTFILTERCAPS_MIPFLINEAR, true, 1, 0x1234, D3DTEXF_LINEAR,
         D3DTEXF_LINEAR, D3DTEXF_LINEAR},
        {"point only", point | D3DPTFILTERCAPS_MIPFPOINT, true, 0, 0x1234, D3DTEXF_POINT, D3DTEXF_POINT,
         D3DTEXF_POINT},
        {"device 0x0028 gets point mips", linear | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MIPFPOINT, true, 0,
         0x0028, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_POINT},
        {"device 0x0028 without point mips", linear | D3DPTFILTERCAPS_MIPFLINEAR, true, 0, 0x0028, D3DTEXF_LINEAR,
         D3DTEXF_LINEAR, kept},
        {"no mip maps", linear | D3DPTFILTERCAPS_MIPFLINEAR, false, 0, 0x1234, D3DTEXF_LINEAR, D3DTEXF_LINEAR, kept},
        {"nothing", 0, true, 0, 0x1234, kept, kept, kept},
    };
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    for (const Case& c : cases) {
        // All eight samplers get the marker again for each case, as the filters set by the
        // previous case would otherwise pass for results of this one.
        for (DWORD s = 0; s < 8; ++s)
            for (D3DSAMPLERSTATETYPE t : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER})
                rsm->SetSamplerState(s, t, kept);
        // The function is steered through the application's own copies of the capabilities and the
        // adapter identity, so one test device can stand for every row.
        app->m_d3dCaps.TextureFilterCaps = c.filterCaps;
        app->m_d3dCaps.TextureCaps = c.mipmaps ? D3DPTEXTURECAPS_MIPMAP : 0;
        app->m_Adapters[0].d3dAdapterIdentifier.DeviceId = c.deviceId;
        app->m_Settings.Get("DisableAnisotropicFiltering") = Node::Value(c.disableAnisotropic);
        app->ApplyTextureFiltering();
        for (DWORD s = 0; s < 8; ++s) {
            EXPECT_EQ(rsm->GetSamplerState(s, D3DSAMP_MAGFILTER), c.mag) << c.what << " sampler " << s;
            EXPECT_EQ(rsm->GetSamplerState(s, D3DSAMP_MINFILTER), c.min) << c.what << " sampler " << s;
            EXPECT_EQ(rsm->GetSamplerState(s, D3DSAMP_MIPFILTER), c.mip) << c.what << " sampler " << s;
        }
    }
}

TEST_F(SettingsTest, FifteenRenderStatesInOrderAndTheMipLevels)
{
    // Values the cache does not hold yet, so that every state reaches the device.
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    const D3DRENDERSTATETYPE states[] = {D3DRS_NORMALIZENORMALS, D3DRS_DITHERENABLE, D3DRS_SPECULARENABLE,
                                         D3DRS_ZENABLE,          D3DRS_LIGHTING,     D3DRS_SHADEMODE,
                                         D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,     D3DRS_DESTBLEND,
                                         D3DRS_FOGENABLE,        D3DRS_CLIPPING,     D3DRS_RANGEFOGENABLE,
                                         D3DRS_ALPHATESTENABLE,  D3DRS_ALPHAFUNC,    D3DRS_ALPHAREF};
    // 77 differs from every value expected below. A state already holding its target would be
    // dropped by the cache and be missing from the log.
    for (D3DRENDERSTATETYPE s : states)
        rsm->SetRenderState(s, 77);
    *app->m_TuningControl.GetValuePtr("MipMapNumber", 0.0f) = 3.7f;
    // Started after the states were filled, so the writes of 77 are not in the log.
    StartCallLog();
    app->ApplyTextureFiltering();
    const std::vector<std::string> calls = Only(TakeCallLog(), "SetRenderState(");
    // The numbers are those of the states listed above, in the same order. Source blend 5 and
    // destination blend 6 are D3DBLEND_SRCALPHA and D3DBLEND_INVSRCALPHA. Alpha function 5 is
    // D3DCMP_GREATER, which with the reference 0 lets through pixels whose alpha is above 0.
    const std::vector<std::string> expected = {
        "SetRenderState(143, 1)", "SetRenderState(26, 0)",  "SetRenderState(29, 0)",  "SetRenderState(7, 1)",
        "SetRenderState(137, 1)", "SetRenderState(9, 2)",   "SetRenderState(27, 1)",  "SetRenderState(19, 5)",
        "SetRenderState(20, 6)",  "SetRenderState(28, 0)",  "SetRenderState(136, 1)", "SetRenderState(48, 1)",
        "SetRenderState(15, 1)",  "SetRenderState(25, 5)",  "SetRenderState(24, 0)",
    };
    EXPECT_EQ(calls, expected);
    // The tuning value 3.7 is truncated, not rounded: 3 levels for both kinds of texture.
    EXPECT_EQ(g_TextureLoadSettings.diffuseMipLevels, 3u);
    EXPECT_EQ(g_TextureLoadSettings.alphaMipLevels, 3u);
    // These settings are global to the process, so the defaults are put back for the tests that
    // follow.
    g_TextureLoadSettings = TextureLoadSettings();
}

TEST_F(SettingsTest, InstalledFilesAreFoundInTheirOrder)
{
    // The program's folder is the test's own; the other places are made here.
    const fs::path root = fs::temp_directory_path() / ("install-" + std::to_string(getpid()));
    // A directory left by an earlier run with the same process id could hold files that change the
    // result.
    fs::remove_all(root);
    for (const char* dir : {"appPath", "uninstall", "both", "current"})
        fs::create_directories(root / dir);
    auto file = [&](const char* dir, const char* name) { std::ofstream(root / dir / name) << "x"; };
    // a.sss lies in three places and shows which one wins; u.sss, b.sss and c.sss each lie in a
    // single place and show that it is searched at all.
    file("appPath", "a.sss");
    file("uninstall", "a.sss");
    file("uninstall", "u.sss");
    file("both", "b.sss");
    file("current", "a.sss");
    file("current", "c.sss");
    const fs::path oldCurrent = fs::current_path();
    // The current directory is itself one of the places searched, so the test has to move into a
    // folder of its own.
    fs::current_path(root / "current");
    const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarnhollow 3D Screensaver";
    SetMachineValue(uninstall + "_is1", "InstallLocation", (root / "uninstall").string());
    SetMachineValue(uninstall + " and Animated Wallpaper_is1", "InstallLocation", (root / "both").string());

    struct Case {
        bool appPath;
        const char* name;
        std::string expected;
    };
    // Without AppPath, a.sss comes from the uninstall folder although the current directory has
    // one too. The result is joined with a backslash whatever separators the folder uses. A file
    // that is not found gives an empty string.
    const Case cases[] = {
        {false, "a.sss", (root / "uninstall").string() + "\\a.sss"},
        {false, "b.sss", (root / "both").string() + "\\b.sss"},
        {false, "c.sss", (root / "current").string() + "\\c.sss"},
        {true, "a.sss", (root / "appPath").string() + "\\a.sss"},
        {true, "u.sss", ""},  // with "AppPath" the uninstall keys are not consulted
        {true, "missing.sss", ""},
    };
    for (const Case& c : cases) {
        // Written in every case, so that the path of one case cannot remain for the next.
        SetMachineValue(AppSettingsKey(), "AppPath", c.appPath ? (root / "appPath").string() : "");
        std::string found = app->FindInstallFile(c.name);
        EXPECT_EQ(found, c.expected) << c.name << (c.appPath ? " with AppPath" : "");
    }
    // Left before the removal, since the process would otherwise stand in a deleted directory, and
    // later tests expect the old one.
    fs::current_path(oldCurrent);
    fs::remove_all(root);
}

TEST_F(SettingsTest, LanguageCodesFromTheTypedRegistryText)
{
    struct Case {
        const char* stored;  // null: no value
        const char* expected;
    };
    // The match is exact: the text type, then one of the known codes in lower case. "DE", "de"
    // with a space behind it, the unknown "es" and entries of another type all end at "en".
    const Case cases[] = {
        {"3: de", "de"}, {"3: fr", "fr"}, {"3: ru", "ru"}, {nullptr, "en"},  {"3: DE", "en"},
        {"2: 1", "en"},  {"1: 0.5", "en"}, {"3: es", "en"}, {"3: de ", "en"}, {"", "en"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(m_registryDir);
        if (c.stored)
            SetMachineValue(AppSettingsKey(), "Language", c.stored);
        // The language is read anew on each call, so one application can serve all the cases.
        // Translate() differs, as the next test shows: it keeps the language of its first use.
        EXPECT_STREQ(app->GetLanguage(), c.expected) << (c.stored ? c.stored : "(none)");
    }
}

TEST_F(SettingsTest, TheFirstTranslationFixesLanguageAndBlock)
{
    SetMachineValue(AppSettingsKey(), "Language", "3: de");
    EXPECT_STREQ(app->Translate("- Help"), "- Hilfe");
    // A later change of the setting waits for the next start.
    SetMachineValue(AppSettingsKey(), "Language", "3: fr");
    EXPECT_STREQ(app->Translate("- Mute"), "- Stummschalten");
    // A text without a translation comes back unchanged, so a gap in the table shows the original
    // wording and not an empty line.
    EXPECT_STREQ(app->Translate("not in the table"), "not in the table");
    EXPECT_EQ(Languages::GetLanguageTag(), "de");
}

TEST_F(SettingsTest, IdentityAndTheBuildHashOfTheResources)
{
    EXPECT_STREQ(app->GetAppName(), "Tarnhollow");
    EXPECT_STREQ(app->GetProductKey(), "tarnhollow");
    // The version record of this program says 1.0.0.0.
    EXPECT_STREQ(app->GetVersionString(), "1.0");
    const char* first = app->GetBuildHash();
    EXPECT_STREQ(first, "tarnhollow_3");
    // This compares the two pointers, not the characters: the second call must return the same
    // stored string, which also means that a caller's earlier pointer stays usable.
    EXPECT_EQ(app->GetBuildHash(), first) << "read once, then kept";
}
