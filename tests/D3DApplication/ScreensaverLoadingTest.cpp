// The loading screen: which reports draw a frame, the layout on the
// window, a total of 0, and a WM_CLOSE while loading; and the notices of
// the help key.
#include "ScreensaverFixture.h"

#include "Graphics/RenderToTexture.h"
#include "support/DeviceImage.h"
#include "support/Golden.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

// The helpers look at a loading frame from two sides: ShownPercent() reads the text the frame left
// in m_Text, and Presents() counts the frames that reached the window. A frame drawn into the
// splash target changes the first and not the second.
class LoadingTest : public ScreensaverTest {
protected:
    // The percentage shown by the last drawn frame (from its text).
    int ShownPercent()
    {
        // rfind with position 0 matches only at the start of the text. The prefix is 11 characters
        // long, so substr(11) begins at the number, and stoi stops at the first character that is
        // no digit.
        for (const CachedText::Entry& e : app->m_Text.GetEntries())
            if (e.text.rfind("Loading... ", 0) == 0)
                return std::stoi(e.text.substr(11));
        // No loading text was found; -1 cannot be mistaken for a percentage.
        return -1;
    }
    // Taking the log empties it, so the result covers the time since the previous call, not since
    // StartCallLog().
    int Presents() { return static_cast<int>(Only(TakeCallLog(), "Present(").size()); }
};

TEST_F(LoadingTest, FramesAtMostOncePerPercentAndEveryFiftiethOfASecond)
{
    app->m_pSplash.reset();  // every frame presented, none kept for the fade
    app->m_nLoadingTotal = 500;
    struct Drawn {
        int report;
        int percent;
        double time;
    };
    std::vector<Drawn> drawn;
    StartCallLog();
    double now = 0;
    // One percent is 5 reports or 35 ms, less than the 50 ms between frames. The time limit
    // therefore holds frames back until the eighth report, 56 ms on, and some percentages are
    // skipped. The last ten reports lie beyond the total and must draw nothing.
    for (int report = 1; report <= 510; ++report) {
        platform_test::AdvanceClock(0.007);
        now += 0.007;
        app->OnLoadingProgress(report, 500);
        if (Presents() > 0)
            drawn.push_back({report, ShownPercent(), now});
    }
    ASSERT_FALSE(drawn.empty());
    std::vector<int> seen;
    for (size_t i = 0; i < drawn.size(); ++i) {
        const Drawn& d = drawn[i];
        EXPECT_EQ(std::count(seen.begin(), seen.end(), d.percent), 0) << "percent " << d.percent << " twice";
        seen.push_back(d.percent);
        // The percentage in single precision, truncated.
        EXPECT_EQ(d.percent, static_cast<int>(static_cast<float>(d.report) / 500.0f * 100.0f)) << d.report;
        // The full frame is exempt, since it is drawn as soon as the total is reached, however
        // recent the previous frame. The 1e-9 allows for rounding in the summed times.
        if (i > 0 && d.percent != 100) {
            EXPECT_GT(d.time - drawn[i - 1].time, 0.05 - 1e-9) << "report " << d.report;
        }
    }
    EXPECT_EQ(drawn.front().percent, 0);
    EXPECT_EQ(drawn.back().report, 500) << "100 % drawn when the counter reaches the total, never after";
    EXPECT_EQ(drawn.back().percent, 100);
    // Ends with the big step: nothing more to draw.
    app->DrawLoadingScreen(100000);
    EXPECT_EQ(Presents(), 0);
}

TEST_F(LoadingTest, EveryReportAtTheTotalDrawsTheFullFrame)
{
    app->m_pSplash.reset();
    app->m_nLoadingTotal = 3;
    StartCallLog();
    // The argument is a step added to the counter, not a position: 3 of 3 is 100 %.
    app->DrawLoadingScreen(3);
    EXPECT_EQ(Presents(), 1);
    // Reports of 0 leave the counter at the total: 100 % is drawn each time.
    app->DrawLoadingScreen(0);
    app->DrawLoadingScreen(0);
    EXPECT_EQ(Presents(), 2);
    // The counter already stood at the total, so this step takes it to 4 of 3 and no frame
    // follows.
    app->DrawLoadingScreen(1);
    EXPECT_EQ(Presents(), 0);
}

TEST_F(LoadingTest, TheLastFrameGoesIntoTheSplashTarget)
{
    app->m_pSplash = std::make_unique<CRenderToTexture>();
    // With a splash target present, the frame at 100 % goes there instead of to the window, while
    // earlier frames are still presented.
    ASSERT_EQ(app->m_pSplash->Create(app->m_pd3dDevice, false, Width(), Height()), S_OK);
    app->m_nLoadingTotal = 10;
    StartCallLog();
    app->DrawLoadingScreen(4);
    EXPECT_EQ(Presents(), 1) << "40 % on screen";
    // The step leaps from 4 far past the total of 10 and must still produce the full frame. As
    // nothing is presented, the text is the evidence that it was drawn.
    app->DrawLoadingScreen(100000);
    EXPECT_EQ(Presents(), 0) << "100 % into the splash target";
    EXPECT_EQ(ShownPercent(), 100);
}

TEST_F(LoadingTest, ATotalOfZeroDrawsNothing)
{
    StartCallLog();
    for (int i = 0; i < 5; ++i) {
        // 0.1 s per report is twice the 50 ms limit, so the time between frames cannot be what
        // keeps the screen undrawn.
        platform_test::AdvanceClock(0.1);
        app->OnLoadingProgress(i, 0);
    }
    app->DrawLoadingScreen(100000);
    const std::vector<std::string> calls = TakeCallLog();
    EXPECT_TRUE(Only(calls, "Present(").empty());
    // No Clear either: the frame is not begun at all, rather than begun and left unpresented.
    EXPECT_TRUE(Only(calls, "Clear(").empty());
}

TEST_F(LoadingTest, TheLogoGoesWithTheDeviceObjects)
{
    app->m_pSplash.reset();
    app->m_nLoadingTotal = 10;
    // The logo is loaded by the first frame and not by the set-up, so the count is taken just
    // before that frame.
    const long before = d3d9_test::LiveObjectCount();
    app->DrawLoadingScreen(4);
    ASSERT_GT(d3d9_test::LiveObjectCount(), before) << "the frame loaded the logo";
    app->DeleteDeviceObjects();
    // Nothing of the device is left for the process-wide reset to release:
    // a logo kept there would hold the device past its last Release.
    const long after = d3d9_test::LiveObjectCount();
    ResetLoadingScreenState();
    EXPECT_EQ(d3d9_test::LiveObjectCount(), after);
}

TEST(LoadingLayout, PlacesOnTheWindowAndTheLogoAboveTheText)
{
    struct Case {
        float window[2];
        UINT back[2];
        float aspect;
        UINT logo[2];
        int percent;
        float textX, textY, lineLeft, lineRight, lineFilled, lineTop, lineHeight;
        RECT logoRect;
    };
    // In each row the text stands at 47/60 of the height and the line is 17.5 % of the width: 336
    // of 1920, from 792 to 1128, and at 50 % filled up to 792 + 168 = 960. The logo scales with
    // height / 1080, so 1024 x 400 becomes 568 x 222 at 600 high. At 1280x720 a centred logo would
    // cover the text, so it moves up until its lower edge, 540, is 24 above the text at 564; its
    // top then lies at -180.
    const Case cases[] = {
        {{1920, 1080}, {1920, 1080}, 16.0f / 9, {1024, 400}, 50, 960, 846, 792, 1128, 960, 898.2f, 2.16f,
         {448, 340, 1472, 740}},
        {{1280, 720}, {1280, 720}, 16.0f / 9, {1920, 1080}, 0, 640, 564, 528, 752, 528, 598.8f, 1.44f,
         {0, -180, 1280, 540}},
        {{800, 600}, {800, 600}, 4.0f / 3, {1024, 400}, 100, 400, 470, 330, 470, 470, 499, 1.2f,
         {116, 189, 684, 411}},
        // A tall screen sizes the logo by its width.
        {{600, 800}, {600, 800}, 0.75f, {1920, 1080}, 0, 300, 626.67f, 247.5f, 352.5f, 247.5f, 665.33f, 1.6f,
         {0, 231, 600, 568}},
    };
    for (const Case& c : cases) {
        const LoadingLayout l = ComputeLoadingLayout(c.window[0], c.window[1], c.back[0], c.back[1], c.aspect,
                                                     c.logo[0], c.logo[1], c.percent);
        const std::string what = std::to_string(c.back[0]) + "x" + std::to_string(c.back[1]);
        // The table rounds to two decimals, as in 626.67 for 800 * 47 / 60, hence the tolerance.
        EXPECT_NEAR(l.textX, c.textX, 0.01) << what;
        EXPECT_NEAR(l.textY, c.textY, 0.01) << what;
        EXPECT_NEAR(l.lineLeft, c.lineLeft, 0.01) << what;
        EXPECT_NEAR(l.lineRight, c.lineRight, 0.01) << what;
        EXPECT_NEAR(l.lineFilled, c.lineFilled, 0.01) << what;
        EXPECT_NEAR(l.lineTop, c.lineTop, 0.01) << what;
        EXPECT_NEAR(l.lineBottom - l.lineTop, c.lineHeight, 0.001) << what;
        // RECT has no comparison operator; as vectors the four edges are compared together and
        // printed on failure.
        EXPECT_EQ((std::vector<LONG>{l.logo.left, l.logo.top, l.logo.right, l.logo.bottom}),
                  (std::vector<LONG>{c.logoRect.left, c.logoRect.top, c.logoRect.right, c.logoRect.bottom}))
            << what;
    }
}

TEST_F(LoadingTest, CloseWhileLoadingEndsAtOnceWithTheDesktopAndLogInOrder)
{
    const fs::path dir = fs::temp_directory_path() / ("loading-close-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path logFile = dir / "Tarnhollow.log";
    const fs::path restored = dir / "restored";
    app->m_nLoadingTotal = 100;
    // The block runs in a child process, so nothing it changes in memory is visible here; the two
    // files carry the evidence back. If OnLoadingProgress returned instead of ending the process,
    // the exit code would be 3 and the expectation would fail.
    EXPECT_EXIT(
        {
            g_MainLog.Open(logFile.c_str());
            app->onRestoreDesktop = [&] { std::ofstream(restored) << "restored"; };
            PostMessageA(window, WM_CLOSE, 0, 0);
            app->OnLoadingProgress(1, 100);
            std::exit(3);  // not reached
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::exists(restored));
    std::ifstream in(logFile);
    std::stringstream text;
    text << in.rdbuf();
    // The line has to be in the file although the process ended inside the report, so it must be
    // written out before the exit.
    EXPECT_NE(text.str().find("WM_CLOSE while loading"), std::string::npos) << text.str();
    fs::remove_all(dir);
}

using NoticesTest = ScreensaverTest;

TEST_F(NoticesTest, SevenHotKeysAsNoticesOnA1024By768Screen)
{
    const char* keys[] = {"F1", "W", "F", "M", "P", "S", "F9"};
    // F1, F and F9 all register under the code 'F' here. The notices depend on the entries and
    // their texts, so each of the three still gets its own line.
    for (const char* k : keys)
        app->AddHotKey(k[0], 0, WM_KEYDOWN, k, std::string("- ") + k, nullptr, k[0]);
    app->AddHotKey('X', 0, WM_KEYDOWN, "X", "", nullptr, 'X');  // no help text: not shown
    app->DrawNotices();
    NoticeList* list = NoticeList::Instance();
    const std::vector<Notice>& notices = list->GetNotices();
    ASSERT_EQ(notices.size(), 14u);
    for (size_t line = 0; line < 7; ++line) {
        const Notice& key = notices[line * 2];
        const Notice& help = notices[line * 2 + 1];
        EXPECT_EQ(key.text, keys[line]);
        EXPECT_EQ(key.x, 37);
        EXPECT_EQ(help.x, 57);
        EXPECT_EQ(key.y, 100 + 17 * static_cast<float>(line));
        EXPECT_EQ(help.y, key.y);
        EXPECT_NEAR(key.startTime, 0.1 * line, 1e-5);
        EXPECT_NEAR(key.duration, 7.0 - 0.25 * line, 1e-5);
    }
    EXPECT_NEAR(notices.back().startTime, 0.6, 1e-5);
    EXPECT_NEAR(notices.back().duration, 5.5, 1e-5);
}

TEST_F(NoticesTest, FadesInAndOutAndADelayedLineWaits)
{
    NoticeList* list = NoticeList::Instance();
    list->Add("late", 10, 20, D3DXVECTOR4(1, 1, 1, 1), 1.0f, 0.3f, 2.0f);
    CachedText batch;
    // The notice starts at 0.3 s and lasts 2 s, so it ends at 2.3 s. The steps reach 0.2, 0.425,
    // 0.925, 2.175 and 2.375 s. A fade takes 0.25 s, so 0.125 s from either end gives 0.5 * 255,
    // truncated to 127.
    struct Step {
        double advance;
        size_t drawnEntries;
        int alpha;
    };
    // Frame timer steps: before 0.3 s nothing; 0.125 s in, half faded in;
    // then full; 0.125 s before the end, half faded out; then gone.
    const Step steps[] = {{0.2, 0, 0}, {0.225, 2, 127}, {0.5, 2, 255}, {1.25, 2, 127}, {0.2, 0, 0}};
    for (const Step& s : steps) {
        GetGlobalTimer()->SetTime(static_cast<float>(GetGlobalTimer()->GetTime() + s.advance));
        batch.Clear();
        list->Draw(batch);
        EXPECT_EQ(batch.GetEntries().size(), s.drawnEntries) << "after " << s.advance;
        EXPECT_EQ(list->GetFirstAlpha(), s.alpha) << "after " << s.advance;
    }
    // Drawing after the end also removes the notice from the list, so no separate clean-up call is
    // needed.
    EXPECT_EQ(list->GetCount(), 0u);
    EXPECT_EQ(app->GetActiveNotice(), 0);
}

TEST_F(NoticesTest, ASecondPressCutsTheHelpShortExceptWhileFading)
{
    for (const char* k : {"F1", "W", "M"})
        app->AddHotKey(k[0], 0, WM_KEYDOWN, k, "- x", nullptr, k[0]);
    NoticeList* list = NoticeList::Instance();
    auto advance = [](double s) { GetGlobalTimer()->SetTime(static_cast<float>(GetGlobalTimer()->GetTime() + s)); };
    app->DrawNotices();
    const float firstStart = list->GetStartTime(0);
    advance(0.1);  // during the first line's fade-in: ignored
    app->DrawNotices();
    EXPECT_EQ(list->GetStartTime(0), firstStart);
    EXPECT_EQ(list->GetCount(), 6u);
    advance(2.9);  // 3 s after the show: everything moves to its fade-out
    app->DrawNotices();
    // last delay 0.3, last duration 6.25: cut = 6.25 - (3 - 0.55) - 0.25 = 3.55
    EXPECT_NEAR(list->GetStartTime(0), firstStart - 3.55f, 1e-4);
    const float afterCut = list->GetStartTime(0);
    app->DrawNotices();  // during that fade-out: ignored
    EXPECT_EQ(list->GetStartTime(0), afterCut);
    advance(1.0);
    CachedText batch;
    list->Draw(batch);
    EXPECT_EQ(list->GetCount(), 0u) << "all faded out";
    // The advances add up to 8 s since the first press.
    advance(4.0);  // more than 7 s on the help timer: a new show
    app->DrawNotices();
    EXPECT_EQ(list->GetCount(), 6u);
}

// The loading frame on the gl backend: logo, text, progress line and help.
class LoadingPictureTest : public LoadingTest {
protected:
    UINT Width() override { return 256; }
    UINT Height() override { return 192; }
    const char* Backend() override { return "gl"; }
};

TEST_F(LoadingPictureTest, AFrameAtFortyPercent)
{
    golden::Image frame;
    // Without a splash target the frame stays in the back buffer, where it can be read.
    app->m_bWantSplash = false;
    // The hook runs inside InitDeviceObjects(), so the frame is drawn in the middle of loading. It
    // is read there at once, before later drawing can replace it.
    app->onLoad = [&] {
        app->m_nLoadingTotal = 10;
        app->DrawLoadingScreen(4);
        frame = golden::ReadBackBuffer(app->m_pd3dDevice);
    };
    app->InitDeviceObjects();
    ASSERT_EQ(frame.width, 256);
    ASSERT_EQ(frame.height, 192);
    const golden::Result result = golden::CompareWithReference("player_loading_40", frame, 8, 40);
    EXPECT_TRUE(result.ok) << result.message;
    // The same frame four pixels to the right, as a layout fault would
    // place it, is rejected.
    golden::Image shifted(frame.width, frame.height);
    // The limits 8 and 40 are the same for both comparisons, so this shows that they are tight
    // enough to notice a shift of four pixels. Four values are copied per pixel, and the four
    // leftmost columns stay as the new image was created.
    for (int y = 0; y < frame.height; ++y)
        for (int x = 4; x < frame.width; ++x)
            std::copy_n(frame.At(x - 4, y), 4, shifted.At(x, y));
    golden::Image reference;
    ASSERT_TRUE(golden::ReadPng(std::string(TARN_TEST_FIXTURES) + "/golden/player_loading_40.png", reference));
    EXPECT_FALSE(golden::Compare(shifted, reference, 8, 40).ok);
}
