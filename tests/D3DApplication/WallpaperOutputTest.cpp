// The wallpaper's desktop output: the frame conversion to packed YUV, the
// overlay renderer over the DirectDraw stand-in, the desktop state it saves,
// replaces and restores, and the per-frame step of the application.
#include "AppFixture.h"
#include "D3DApplication/RenderToDesktop.h"
#include "D3DApplication/d3dappState.h"

#include <ddraw_test.h>
#include <dwmapi.h>
#include <platform_desktop.h>

#include <cmath>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

namespace {

const DWORD kUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
const DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// The log's text without the time stamps that begin its lines.
std::string Unstamped(const std::string& text)
{
    // Stamps are removed only at the start of the text or after a line break, and "$1" puts that
    // line break back, so the lines stay separate and can be compared exactly.
    static const std::regex kStamp("(^|\n)\\d\\d:\\d\\d:\\d\\d:\\d{4} - ");
    return std::regex_replace(text, kStamp, "$1");
}

// Packs a colour as 0x00RRGGBB, the layout of the frames handed to the converter; pure red is
// 0xFF0000.
uint32_t Rgb(int r, int g, int b)
{
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// --- frame conversion ------------------------------------------------------------

TEST(WallpaperConversion, PixelPairsGiveTheIntegerFormulaInEitherByteOrder)
{
    struct Case {
        uint32_t p0, p1;
        uint8_t y0, u, y1, v;  // worked out by hand from the shift-by-7 products
    };
    // Red's luma as an example: 32 * 255 >> 7 is 63, and the offset 16 makes 79. Truncation is why
    // white reaches 233 and not 235. In the red and blue pair U is the mean of 91 and 239, which
    // is 165.
    const Case cases[] = {
        {Rgb(0, 0, 0), Rgb(0, 0, 0), 16, 128, 16, 128},
        {Rgb(255, 255, 255), Rgb(255, 255, 255), 233, 129, 233, 129},
        {Rgb(255, 0, 0), Rgb(255, 0, 0), 79, 91, 79, 239},
        {Rgb(255, 0, 0), Rgb(0, 0, 255), 79, 165, 41, 175},       // chroma is the pair's mean
        {Rgb(0, 255, 0), Rgb(16, 0, 16), 145, 94, 21, 84},
        {0xFF000000 | Rgb(0, 0, 0), Rgb(0, 0, 0), 16, 128, 16, 128},  // the unused byte is ignored
    };
    for (DWORD fourCC : {kUYVY, kYUY2}) {
        for (const Case& c : cases) {
            const uint32_t frame[2] = {c.p0, c.p1};
            uint8_t out[4] = {};
            ConvertFrameToPackedYuv(frame, 2, 1, out, 4, fourCC, false);
            // The same four values are expected in both formats, only the order differs: U Y0 V Y1
            // for kUYVY and Y0 U Y1 V for kYUY2.
            const uint8_t expected[4] = {
                fourCC == kUYVY ? c.u : c.y0, fourCC == kUYVY ? c.y0 : c.u,
                fourCC == kUYVY ? c.v : c.y1, fourCC == kUYVY ? c.y1 : c.v};
            EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(expected, expected + 4))
                << std::hex << "pair " << c.p0 << " " << c.p1 << " format " << fourCC;
        }
    }
}

// Compares random colours with the floating-point formula to bound the error of the integer one.
// The generator has a fixed seed, so a failing colour comes up again on the next run.
TEST(WallpaperConversion, CloseToTheFloatingReference)
{
    // The shifts truncate each product and round the coefficients (32/128
    // for 0.257): measured over all colours, luma stays within 4.2 and
    // chroma within 2.5 of the floating-point matrix.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> channel(0, 255);
    for (int i = 0; i < 4000; ++i) {
        const int r = channel(random), g = channel(random), b = channel(random);
        // Both pixels get the same colour, so the averaged chroma is the chroma of that colour and
        // can be compared directly.
        const uint32_t frame[2] = {Rgb(r, g, b), Rgb(r, g, b)};
        uint8_t out[4];
        ConvertFrameToPackedYuv(frame, 2, 1, out, 4, kYUY2, false);
        const double y = 0.257 * r + 0.504 * g + 0.098 * b + 16;
        const double u = -0.148 * r - 0.291 * g + 0.439 * b + 128;
        const double v = 0.439 * r - 0.368 * g - 0.071 * b + 128;
        // In kYUY2 order byte 0 is the first luma, byte 1 is U and byte 3 is V; byte 2 repeats the
        // luma.
        EXPECT_LE(std::fabs(out[0] - y), 4.2) << r << "," << g << "," << b;
        EXPECT_LE(std::fabs(out[1] - u), 2.5) << r << "," << g << "," << b;
        EXPECT_LE(std::fabs(out[3] - v), 2.5) << r << "," << g << "," << b;
    }
}

TEST(WallpaperConversion, RowsFollowThePitchAndLeaveTheRestAlone)
{
    // 4 x 2 pixels into rows of 12 bytes: 8 written, 4 untouched per row.
    const uint32_t frame[8] = {Rgb(255, 255, 255), Rgb(255, 255, 255), Rgb(0, 0, 0), Rgb(0, 0, 0),
                               Rgb(255, 0, 0),     Rgb(255, 0, 0),     Rgb(0, 0, 0), Rgb(0, 0, 0)};
    // The filler 0xEE occurs nowhere in the converted bytes, so a write into the padding of either
    // row would be seen.
    std::vector<uint8_t> out(24, 0xEE);
    ConvertFrameToPackedYuv(frame, 4, 2, out.data(), 12, kUYVY, false);
    const std::vector<uint8_t> expected = {129, 233, 129, 233, 128, 16, 128, 16, 0xEE, 0xEE, 0xEE, 0xEE,
                                           91,  79,  239, 79,  128, 16, 128, 16, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(out, expected);
}

TEST(WallpaperConversion, YuvInputTakesYFromRedAndAveragesChroma)
{
    // Y in red, V in green, U in blue.
    const uint32_t frame[2] = {Rgb(200, 100, 50), Rgb(20, 31, 61)};
    // U is (50 + 61) / 2 and V is (100 + 31) / 2, both rounded down, giving 55 and 65. The luma
    // values 200 and 20 pass through unchanged.
    for (DWORD fourCC : {kUYVY, kYUY2}) {
        uint8_t out[4];
        ConvertFrameToPackedYuv(frame, 2, 1, out, 4, fourCC, true);
        const std::vector<uint8_t> expected =
            fourCC == kUYVY ? std::vector<uint8_t>{55, 200, 65, 20} : std::vector<uint8_t>{200, 55, 20, 65};
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), expected);
    }
}

// --- the overlay renderer --------------------------------------------------------

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ddraw_test::Reset();
        m_logStart = g_MainLog.GetText().size();
    }
    void TearDown() override { ddraw_test::Reset(); }
    std::string Logged() const { return Unstamped(g_MainLog.GetText().substr(m_logStart)); }
    size_t m_logStart = 0;
};

// Each row changes what the display offers and checks the result, the chosen format and the end of
// the log. The offer's three flags appear in the log as Enabled, Stretch and DestCKey, so the row
// with true, false, true must log a false Stretch. After a failure the format reads 0.
TEST_F(OverlayTest, InitTakesTheFirstFormatOfferedAndLogsBadCaps)
{
    struct Case {
        ddraw_test::Offer offer;
        HRESULT result;
        DWORD fourCC;
        std::string logTail;
    };
    const std::string ok = "Direct draw initialized correctly.\nOverlay initialized correctly.\n";
    const Case cases[] = {
        {{}, S_OK, kUYVY, ok},
        {{true, true, true, {kYUY2}}, S_OK, kYUY2, ok},
        {{true, false, true, {kUYVY}}, E_FAIL, 0,
         "Bad overlay caps.\nOverlay.Enabled (true).\nOverlay.Stretch(false).\nOverlay.DestCKey(true).\n"},
        {{false, true, false, {kUYVY}}, E_FAIL, 0,
         "Bad overlay caps.\nOverlay.Enabled (false).\nOverlay.Stretch(true).\nOverlay.DestCKey(false).\n"},
        {{true, true, true, {}}, E_FAIL, 0,
         "Error while creating overlay no overlay formats support.\nFailed to create overaly.\n"},
    };
    for (const Case& c : cases) {
        ddraw_test::SetOffer(c.offer);
        // The start of the log is moved for each row, otherwise the header check would see the
        // first row's text.
        m_logStart = g_MainLog.GetText().size();
        OverlayRenderer renderer;
        EXPECT_EQ(renderer.Init(8, 4), c.result);
        EXPECT_EQ(renderer.IsInitialized(), SUCCEEDED(c.result));
        EXPECT_EQ(renderer.GetFourCC(), c.fourCC);
        const std::string log = Logged();
        // The header line is 39 characters long including its line break.
        EXPECT_EQ(log.substr(0, 39), "Initializing overlay desktop renderer.\n");
        // The sizes are unsigned, so the subtraction below would wrap if the log were shorter than
        // the expected tail; the assertion stops the test before that.
        ASSERT_GE(log.size(), c.logTail.size());
        EXPECT_EQ(log.substr(log.size() - c.logTail.size()), c.logTail);
    }
}

TEST_F(OverlayTest, RenderShowsTheFrameInEitherFormat)
{
    for (DWORD fourCC : {kUYVY, kYUY2}) {
        ddraw_test::SetOffer({true, true, true, {fourCC}});
        OverlayRenderer renderer;
        ASSERT_EQ(renderer.Init(4, 2), S_OK);
        ASSERT_EQ(renderer.SetColorKey(kWallpaperColorKey), DD_OK);
        // Colours come in equal pairs because two neighbouring pixels share their chroma; a mixed
        // pair would come back blended and miss the tolerance.
        const uint32_t frame[8] = {Rgb(255, 255, 255), Rgb(255, 255, 255), Rgb(0, 0, 0), Rgb(0, 0, 0),
                                   Rgb(255, 0, 0),     Rgb(255, 0, 0),     Rgb(0, 0, 255), Rgb(0, 0, 255)};
        ASSERT_EQ(renderer.Render(frame), DD_OK);
        const ddraw_test::Shown shown = ddraw_test::Overlay();
        EXPECT_TRUE(shown.visible);
        EXPECT_EQ(shown.key, kWallpaperColorKey);
        EXPECT_EQ(shown.fourCC, fourCC);
        ASSERT_EQ(shown.pixels.size(), 8u);
        for (int i = 0; i < 8; ++i) {
            for (int shift : {16, 8, 0}) {
                const int got = int(shown.pixels[i] >> shift) & 0xFF, want = int(frame[i] >> shift) & 0xFF;
                // The picture has been converted to YUV and back, and the integer formula
                // truncates, so each channel may differ by up to 12.
                EXPECT_LE(std::abs(got - want), 12) << "pixel " << i << " shift " << shift << " format " << fourCC;
            }
        }
    }
}

TEST_F(OverlayTest, LostSurfacesAreRestoredAndTheOverlayShownAgain)
{
    OverlayRenderer renderer;
    ASSERT_EQ(renderer.Init(2, 2), S_OK);
    ASSERT_EQ(renderer.SetColorKey(kWallpaperColorKey), DD_OK);
    const uint32_t frame[4] = {};
    ASSERT_EQ(renderer.Render(frame), DD_OK);
    // The display loses the overlay (a mode change): hidden, surfaces lost.
    ddraw_test::LoseSurfaces();
    // The count is taken after the loss, so the next Render alone must restore the surfaces and
    // flip exactly once. The key is not set again by the test, which is why it has to be
    // remembered by the renderer.
    const unsigned flips = ddraw_test::Overlay().flips;
    EXPECT_EQ(renderer.Render(frame), DD_OK);
    const ddraw_test::Shown shown = ddraw_test::Overlay();
    EXPECT_EQ(shown.flips, flips + 1);
    EXPECT_TRUE(shown.visible);
    EXPECT_EQ(shown.key, kWallpaperColorKey) << "shown again with the remembered key";
}

// --- the desktop state -------------------------------------------------------------

class DesktopStateTest : public AppTest {
protected:
    // Returns the raw bytes of the file that holds the current user's registry. Comparing them
    // whole catches any value that was added, removed or stored differently, not just the ones a
    // test asks for.
    std::string Hive() const
    {
        std::ifstream file(m_dir / "registry" / "HKEY_CURRENT_USER.reg", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Null removes the value, which is a state of its own: a restore must then delete the value
    // and not write an empty one. The text is stored without its terminating zero, and Style
    // relies on sizes being kept as written.
    static void SetStyle(const char* style)
    {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        if (style)
            RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(style), DWORD(strlen(style)));
        else
            RegDeleteValueA(key, "WallpaperStyle");
        RegCloseKey(key);
    }
    static std::string Style()
    {
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "<none>";
        char data[32];
        DWORD size = sizeof data;
        const LONG r = RegQueryValueExA(key, "WallpaperStyle", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        // The string is built from the stored size, so a terminating zero in the registry would
        // appear as an extra character and fail a comparison with "2".
        return r == ERROR_SUCCESS ? std::string(data, size) : "<none>";
    }
    static void SetWallpaper(const char* path)
    {
        SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(path), 0);
    }
    static std::string Wallpaper()
    {
        char path[MAX_PATH];
        SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0);
        return path;
    }
    static void SetColor(COLORREF c)
    {
        const INT element = COLOR_BACKGROUND;
        SetSysColors(1, &element, &c);
    }
    // A desktop output that went through the set-up's desktop steps.
    static std::unique_ptr<RenderToDesktop> Started()
    {
        auto output = std::make_unique<RenderToDesktop>();
        // Saving must precede the two Apply steps, otherwise the output's own wallpaper and colour
        // would be saved as the user's. The overlay must exist before ApplyColorKey, which fails
        // without a renderer.
        output->SaveDesktopState();
        EXPECT_EQ(output->InitOverlay(4, 4), S_OK);
        EXPECT_EQ(output->ApplyOwnWallpaper(), S_OK);
        EXPECT_EQ(output->ApplyColorKey(), S_OK);
        return output;
    }
};

// Tries all 24 combinations of style, wallpaper and colour. The paths include an empty one and one
// with backslashes, quotes and an accented letter, so the restored text must match even where the
// stored form needs escaping.
TEST_F(DesktopStateTest, ApplyAndRestoreLeaveTheHiveAsItWas)
{
    const char* const styles[] = {nullptr, "0", "2", "10"};
    const char* const wallpapers[] = {"", "/home/u/Pictures/lake.jpg", "C:\\My Pictures\\caf\xc3\xa9 \"x\".bmp"};
    const COLORREF colors[] = {RGB(0, 0, 0), RGB(58, 110, 165)};
    for (const char* style : styles)
        for (const char* wallpaper : wallpapers)
            for (COLORREF color : colors) {
                SetStyle(style);
                SetWallpaper(wallpaper);
                SetColor(color);
                // The snapshot is taken after the user's values are set and before the output
                // touches anything.
                const std::string before = Hive();
                auto output = Started();
                EXPECT_EQ(Style(), "2") << "one byte, no zero";
                EXPECT_EQ(Wallpaper(), output->GetOwnWallpaper());
                EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), kWallpaperColorKey);
                // Shows that the set-up really changed the registry, without which the equality
                // after the restore would prove nothing.
                EXPECT_NE(Hive(), before);
                EXPECT_EQ(output->RestoreDesktopState(), S_OK);
                EXPECT_EQ(Hive(), before) << "style " << (style ? style : "absent") << ", wallpaper " << wallpaper;
                EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), color);
            }
}

// Style, wallpaper and colour are restored independently, each only while it still holds what the
// output put there. With a new wallpaper alone, the picture stays /new.png and the style still
// returns to "0".
TEST_F(DesktopStateTest, WhatTheUserChangedMeanwhileStays)
{
    struct Case {
        const char* name;
        const char* styleMeanwhile;      // null: unchanged
        const char* wallpaperMeanwhile;  // null: unchanged
        bool colorMeanwhile;
        const char* style;               // after restore
        const char* wallpaper;           // after restore
        COLORREF color;
    };
    const Case cases[] = {
        {"nothing", nullptr, nullptr, false, "0", "/old.jpg", RGB(1, 2, 3)},
        {"style", "6", nullptr, false, "6", "/old.jpg", RGB(1, 2, 3)},
        {"wallpaper", nullptr, "/new.png", false, "0", "/new.png", RGB(1, 2, 3)},
        {"wallpaper and style", "10", "/new.png", false, "10", "/new.png", RGB(1, 2, 3)},
        {"colour", nullptr, nullptr, true, "0", "/old.jpg", RGB(9, 9, 9)},
    };
    for (const Case& c : cases) {
        SetStyle("0");
        SetWallpaper("/old.jpg");
        SetColor(RGB(1, 2, 3));
        auto output = Started();
        // The changes are made between set-up and restore, as if the user had used the control
        // panel while the wallpaper was running.
        if (c.styleMeanwhile)
            SetStyle(c.styleMeanwhile);
        if (c.wallpaperMeanwhile)
            SetWallpaper(c.wallpaperMeanwhile);
        if (c.colorMeanwhile)
            SetColor(RGB(9, 9, 9));
        EXPECT_EQ(output->RestoreDesktopState(), S_OK);
        EXPECT_EQ(Style(), c.style) << c.name;
        EXPECT_EQ(Wallpaper(), c.wallpaper) << c.name;
        EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), c.color) << c.name;
    }
}

TEST_F(DesktopStateTest, RestoreWithoutSavedStateFailsAndChangesNothing)
{
    SetStyle("2");
    SetWallpaper("/x.png");
    // Neither the save nor the overlay set-up has run on this object, so both calls below must
    // fail and leave the registry file byte for byte the same.
    RenderToDesktop output;
    const std::string before = Hive();
    EXPECT_EQ(output.RestoreDesktopState(), E_FAIL);
    EXPECT_EQ(output.ApplyColorKey(), E_FAIL) << "no renderer";
    EXPECT_EQ(Hive(), before);
}

TEST_F(DesktopStateTest, ALeftoverStateIsRestoredAtTheNextStart)
{
    const char* key = "Software\\Fernwold\\Test\\SavedDesktop";
    SetStyle(nullptr);
    SetWallpaper("/mine.jpg");
    SetColor(RGB(4, 5, 6));
    const std::string before = Hive();
    {
        auto output = std::make_unique<RenderToDesktop>();
        // The recovery key is given before the save, because the save is what writes the copy
        // there. It lies under HKEY_LOCAL_MACHINE, outside the file that Hive compares.
        output->SetRecoveryKey(HKEY_LOCAL_MACHINE, key);
        output->SaveDesktopState();
        ASSERT_EQ(output->InitOverlay(4, 4), S_OK);
        output->ApplyOwnWallpaper();
        output->ApplyColorKey();
        // The process dies here: nothing restores.
    }
    // The output object is already destroyed here and the desktop is still changed, so destruction
    // alone restores nothing.
    EXPECT_NE(Hive(), before);
    // Returns true only when there was something to restore, and using the leftover also removes
    // it, so the second call reports false.
    EXPECT_TRUE(RenderToDesktop::RestoreLeftoverState(HKEY_LOCAL_MACHINE, key));
    EXPECT_EQ(Hive(), before);
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), RGB(4, 5, 6));
    EXPECT_FALSE(RenderToDesktop::RestoreLeftoverState(HKEY_LOCAL_MACHINE, key)) << "restored once only";

    // A run that restored itself leaves nothing behind.
    auto output = std::make_unique<RenderToDesktop>();
    output->SetRecoveryKey(HKEY_LOCAL_MACHINE, key);
    output->SaveDesktopState();
    output->ApplyOwnWallpaper();
    output->RestoreDesktopState();
    EXPECT_FALSE(RenderToDesktop::RestoreLeftoverState(HKEY_LOCAL_MACHINE, key));
}

// --- the search for the window behind the desktop icons ----------------------------

void SleepOnTheManualClock(DWORD milliseconds)
{
    // Replaces the application's sleep: the clock is moved on instead of waiting, so a search of
    // five seconds takes no real time. The clock counts in seconds, hence the division.
    platform_test::AdvanceClock(milliseconds / 1000.0);
}

// Puts the manual sleep in place for the search. The sleep hook, the reported version and the
// desktop windows are global, so TearDown puts all of them back before later tests run.
class DesktopHostSearch : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        g_pfnD3DAppSleep = SleepOnTheManualClock;
    }
    void TearDown() override
    {
        g_pfnD3DAppSleep = nullptr;
        platform_desktop::SetReportedVersion(0, 0, 0);
        platform_desktop::SetDesktopParts(true, true);
        platform_desktop::ResetDesktopWindows();
        AppTest::TearDown();
    }
};

// The reported system decides the host: from build 26100 "Progman" itself;
// before it the "WorkerW" after the one holding the icon view, which from
// 6.2 on is the host and earlier is hidden behind "Progman" as the host.
// Without "Progman" nothing is searched; without the view the search gives
// up after 5 s of the tick clock.
TEST_F(DesktopHostSearch, TheReportedSystemChoosesTheHostAndTheSearchEndsAfterFiveSeconds)
{
    enum class Host { None, Progman, Worker };
    struct Case {
        const char* what;
        DWORD major, minor, build;
        bool progman, view;
        Host host;
        bool workerHidden;
        DWORD minMs, maxMs;  // the search's time on the tick clock
    };
    const Case cases[] = {
        {"build 26100", 10, 0, 26100, true, true, Host::Progman, false, 0, 0},
        {"build 26099", 10, 0, 26099, true, true, Host::Worker, false, 10, 100},
        {"6.2", 6, 2, 9200, true, true, Host::Worker, false, 10, 100},
        {"6.1", 6, 1, 7601, true, true, Host::Progman, true, 10, 100},
        {"no Progman", 10, 0, 19045, false, true, Host::None, false, 0, 0},
        {"no view", 10, 0, 19045, true, false, Host::None, false, 5000, 5010},
    };
    for (const Case& c : cases) {
        // The version and the parts of the desktop are set before the application is made and the
        // search begins.
        platform_desktop::SetReportedVersion(c.major, c.minor, c.build);
        platform_desktop::SetDesktopParts(c.progman, c.view);
        CTestApp app("/w");
        const DWORD start = GetTickCount();
        app.FindDesktopHostWindow();
        // Tick counts are unsigned, so the difference stays right even if the counter wraps during
        // the search.
        const DWORD took = GetTickCount() - start;
        EXPECT_GE(took, c.minMs) << c.what;
        EXPECT_LE(took, c.maxMs) << c.what;
        // The flag follows the build number alone; it is expected even in rows where no host is
        // found, so build 26099 gives false and 26100 gives true.
        EXPECT_EQ(app.m_bNewerDesktopLayout, c.build >= 26100) << c.what;
        HWND progman = FindWindowA("Progman", "Program Manager");
        // The inner call finds the first "WorkerW" and the outer one continues behind it, which
        // yields the second. If there is no such window the result is null.
        HWND worker = FindWindowExA(nullptr, FindWindowExA(nullptr, nullptr, "WorkerW", nullptr), "WorkerW", nullptr);
        const HWND expected = c.host == Host::Progman ? progman : c.host == Host::Worker ? worker : nullptr;
        EXPECT_EQ(app.m_hDesktopHostWindow, expected) << c.what;
        // Without this check a missing window and a failed search would both be null and compare
        // as equal.
        if (c.host != Host::None) {
            EXPECT_NE(expected, nullptr) << c.what;
        }
        if (worker) {
            EXPECT_EQ(IsWindowVisible(worker) == FALSE, c.workerHidden) << c.what;
        }
    }
}

// --- the application's output step ---------------------------------------------------

class WallpaperAppTest : public AppTest {
protected:
    // Composition is reported as off, which makes the application choose the overlay, and the list
    // of recorded switches starts empty.
    void SetUp() override
    {
        AppTest::SetUp();
        ddraw_test::Reset();
        platform_desktop::SetFakeComposition(0);
        platform_desktop::ClearCompositionSwitches();
    }
    void TearDown() override
    {
        if (m_app) {
            m_app->ReleaseDesktopOutput();
            m_app->ReleaseWindowAndDevice();
            m_app.reset();
        }
        platform_desktop::SetFakeComposition(-1);
        ddraw_test::Reset();
        AppTest::TearDown();
    }
    // A wallpaper-mode application created through the base (overlay output).
    CTestApp& Create()
    {
        m_app = std::make_unique<CTestApp>("/w");
        // Set by hand before Create, so the base already takes the wallpaper path while it sets up
        // the output.
        m_app->m_bWallpaperMode = true;
        m_app->m_dwCreationWidth = 64;
        m_app->m_dwCreationHeight = 32;
        EXPECT_EQ(m_app->Create(nullptr), S_OK);
        return *m_app;
    }
    std::unique_ptr<CTestApp> m_app;
};

// Follows the first two frames after Create. Both flip the overlay, but only the second applies
// the colour key, so the overlay already holds a picture when it becomes visible.
TEST_F(WallpaperAppTest, OverlayIsChosenWithoutCompositionAndTheKeyComesWithTheSecondFrame)
{
    CTestApp& app = Create();
    EXPECT_FALSE(app.m_bEmbeddedWindow);
    ASSERT_TRUE(app.m_bOutputActive);
    ASSERT_TRUE(app.m_pDesktopOutput && app.m_pDesktopOutput->IsInitialized());
    EXPECT_TRUE(app.m_pDesktopOutput->IsOverlayMode());
    EXPECT_NE(app.m_pOverlayPixelShader, nullptr) << "Overlay.psh from the resources";

    // Creation may have flipped already, so the frames are counted from here.
    const unsigned flips = ddraw_test::Overlay().flips;
    EXPECT_EQ(app.RenderWallpaperOutput(), S_OK);
    EXPECT_FALSE(ddraw_test::Overlay().visible) << "the first frame only fills the overlay";
    EXPECT_FALSE(app.m_bColorKeyApplied);
    EXPECT_EQ(app.RenderWallpaperOutput(), S_OK);
    EXPECT_TRUE(app.m_bColorKeyApplied);
    EXPECT_TRUE(ddraw_test::Overlay().visible);
    EXPECT_EQ(ddraw_test::Overlay().key, kWallpaperColorKey);
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), kWallpaperColorKey);
    EXPECT_EQ(ddraw_test::Overlay().flips, flips + 2);
}

// A switch is made only when composition is found on, and only then undone at release. The
// recorded calls must therefore be one with 0 from the new set-up and one with 1 from the release,
// with none from Create.
TEST_F(WallpaperAppTest, CompositionIsSwitchedOffForTheOverlayAndBackOnAtTheEnd)
{
    CTestApp& app = Create();
    EXPECT_TRUE(platform_desktop::CompositionSwitches().empty()) << "composition was off";
    // Composition came on meanwhile: a new set-up switches it off, the end
    // of the run on again.
    platform_desktop::SetFakeComposition(1);
    ASSERT_EQ(app.InitWallpaperOutput(), S_OK);
    // The fake state is put to off as the switch would have done, so the release has to know from
    // its own set-up that composition must come back on.
    platform_desktop::SetFakeComposition(0);
    app.ReleaseDesktopOutput();
    EXPECT_EQ(platform_desktop::CompositionSwitches(),
              (std::vector<std::string>{"DwmEnableComposition(0)", "DwmEnableComposition(1)"}));
    // The output object survives the release and merely counts as not initialized, so it can still
    // be asked here.
    EXPECT_FALSE(app.m_pDesktopOutput->IsInitialized());
}

TEST_F(WallpaperAppTest, BadCapsFailTheSetUp)
{
    CTestApp& app = Create();
    // Create has succeeded with the default offer; the poorer one is set afterwards, so the second
    // set-up fails and must clear m_bOutputActive, which the first had set.
    ddraw_test::SetOffer({true, true, false, {kUYVY}});
    m_logStart = g_MainLog.GetText().size();
    EXPECT_EQ(app.InitWallpaperOutput(), E_FAIL);
    EXPECT_FALSE(app.m_bOutputActive);
    const std::string log = Unstamped(g_MainLog.GetText().substr(m_logStart));
    EXPECT_NE(log.find("Bad overlay caps.\nOverlay.Enabled (true).\nOverlay.Stretch(true).\nOverlay.DestCKey(false).\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Failed to initialize RenderToDesktop object: E_FAIL\n"), std::string::npos) << log;
}

TEST_F(WallpaperAppTest, RenderErrorsAreLoggedOnce)
{
    CTestApp& app = Create();
    // Without renderers each frame fails. All three calls still return E_FAIL, but the message is
    // written by the first one only, so a lasting error does not fill the log.
    app.m_pDesktopOutput->ReleaseRenderers();
    m_logStart = g_MainLog.GetText().size();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(app.RenderWallpaperOutput(), E_FAIL);
    // The whole new log text is compared, so a repeated message or any other line would fail the
    // check.
    EXPECT_EQ(Unstamped(g_MainLog.GetText().substr(m_logStart)),
              "Wallpaper render error: render to desktop is not initialized.\n");
}

}  // namespace
