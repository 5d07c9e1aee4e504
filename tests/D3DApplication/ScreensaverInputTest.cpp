// Input of the screensaver: which keys, buttons and mouse moves end it, the
// grace before the first frame, the hot keys' actions, and the volumes when
// the monitor goes off and comes back.
#include "ScreensaverFixture.h"

#include "Sound/SoundObject.h"
#include "Scene/ControlledCamera.h"

// The closing tests write the application's members directly, hand it one message and let Closed()
// judge the outcome. The cases of a test share one application, and a close leaves m_bActive at
// FALSE, so each case has to set it to TRUE again first.
class InputTest : public ScreensaverTest {
protected:
    void PrepareRegistry() override
    {
        // fpsAllowed must have its final value before this runs, so a derived fixture sets it in
        // its constructor, which GoogleTest calls ahead of SetUp().
        if (fpsAllowed)
            SetMachineValue("Software\\Fernwold", "EnableShowFPS", "1");
    }
    void SetUp() override
    {
        ScreensaverTest::SetUp();
        app->InitDeviceObjects();
    }
    void PressControl(bool down)
    {
        PostMessageA(window, down ? WM_KEYDOWN : WM_KEYUP, VK_CONTROL, 0);
        TakeMessages();  // taking the message updates the thread's key state
    }
    // True when the application asked to close: inactive and WM_CLOSE queued.
    bool Closed()
    {
        std::vector<UINT> messages = TakeMessages();
        // Taking the messages empties the queue, so a WM_CLOSE counts for one call of Closed() and
        // cannot leak into the next case.
        const bool posted = std::find(messages.begin(), messages.end(), WM_CLOSE) != messages.end();
        EXPECT_EQ(posted, app->m_bActive == FALSE) << "WM_CLOSE and the active flag go together";
        return posted;
    }
    bool fpsAllowed = true;
};

TEST_F(InputTest, KeysAndButtonsCloseAfterTheFirstFrameHotKeysAct)
{
    struct Case {
        const char* what;
        bool firstFrameDone;
        UINT msg;
        WPARAM key;
        bool control;
        bool closes;
    };
    // A registered hot key keeps the screensaver running unless its action is to leave, as with S.
    // F9 has no action without video recording and Ctrl+F1 does not match F1, so both close like
    // any other key.
    const Case cases[] = {
        {"a key before the first frame", false, WM_KEYDOWN, 'X', false, false},
        {"a button before the first frame", false, WM_LBUTTONDOWN, 0, false, false},
        {"a key", true, WM_KEYDOWN, 'X', false, true},
        {"left button", true, WM_LBUTTONDOWN, 0, false, true},
        {"right button", true, WM_RBUTTONDOWN, 0, false, true},
        {"middle button", true, WM_MBUTTONDOWN, 0, false, true},
        {"F1 shows help", true, WM_KEYDOWN, VK_F1, false, false},
        {"Ctrl+F1 is no hot key", true, WM_KEYDOWN, VK_F1, true, true},
        {"Print Screen", true, WM_KEYDOWN, VK_SNAPSHOT, false, false},
        {"F9 without video recording", true, WM_KEYDOWN, VK_F9, false, true},
        {"S opens the settings afterwards", true, WM_KEYDOWN, 'S', false, true},
        {"M mutes", true, WM_KEYDOWN, 'M', false, false},
        {"F counts frames", true, WM_KEYDOWN, 'F', false, false},
        {"W emulates widescreen", true, WM_KEYDOWN, 'W', false, false},
    };
    for (const Case& c : cases) {
        // Without this, a case that expects no close would fail after one that closed: no WM_CLOSE
        // would be queued, yet the flag would still be FALSE.
        app->m_bActive = TRUE;
        app->m_bFirstFrameDone = c.firstFrameDone;
        // Control is not among the arguments of OnKeyOrButtonDown, so it has to be held in the
        // thread's key state before the call. This also drains the queue, leaving Closed() just
        // what the call itself posts.
        PressControl(c.control);
        const size_t notices = NoticeList::Instance()->GetCount();
        app->OnKeyOrButtonDown(window, c.msg, c.key, 0);
        EXPECT_EQ(Closed(), c.closes) << c.what;
        // Compared with the count before the call, because notices of the earlier F1 case may
        // still be in the list when Ctrl+F1 is tried.
        EXPECT_EQ(NoticeList::Instance()->GetCount() > notices, c.key == VK_F1 && !c.control) << c.what;
        PressControl(false);
    }
    // Nothing in the loop clears these two flags, so they must survive the keys that follow the
    // one that set them.
    EXPECT_TRUE(app->m_bOpenSettingsOnExit);
    EXPECT_TRUE(app->m_bResetDeviceOnExit);
}

TEST_F(InputTest, HotKeysActAlsoBeforeTheFirstFrame)
{
    app->m_bFirstFrameDone = false;
    SoundObject sound;
    struct Case {
        WPARAM key;
        // The lambdas capture by reference and run after the key press, so they compare the new
        // state with the values saved in fps and wide before the loop.
        std::function<bool()> changed;
    };
    const int fps = app->m_nShowFPS;
    const bool wide = app->m_bWidescreen;
    const Case cases[] = {
        {'F', [&] { return app->m_nShowFPS != fps && app->m_bShowFPSChanged; }},
        {'M', [&] { return sound.IsMuted(); }},
        {'W', [&] { return app->m_bWidescreen != wide && app->m_bWidescreenChanged; }},
    };
    for (const Case& c : cases) {
        app->m_bActive = TRUE;
        EXPECT_TRUE(app->OnKeyOrButtonDown(window, WM_KEYDOWN, c.key, 0)) << char(c.key);
        EXPECT_TRUE(c.changed()) << char(c.key);
        EXPECT_FALSE(Closed()) << char(c.key);
    }
}

class InputWithoutFpsTest : public InputTest {
protected:
    // Runs before SetUp(), so PrepareRegistry() already finds the flag false and leaves
    // EnableShowFPS unwritten.
    InputWithoutFpsTest() { fpsAllowed = false; }
};

TEST_F(InputWithoutFpsTest, FWithoutTheMakersSwitchIsAnOrdinaryKey)
{
    ASSERT_TRUE(app->m_bFpsDisabled);
    for (const HotKey& key : app->m_HotKeys)
        EXPECT_NE(key.key, 'F');
    app->m_bFirstFrameDone = true;
    app->m_bActive = TRUE;
    // The user's own setting asks for the counter here, yet m_nShowFPS must stay 0: the setting
    // does not replace the missing machine value.
    app->m_Settings.Get("ShowFPS") = Node::Value(1);
    app->OnKeyOrButtonDown(window, WM_KEYDOWN, 'F', 0);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(app->m_nShowFPS, 0);
}

TEST_F(InputTest, MouseMovesCloseOnlyWhenAllowedAndAway)
{
    struct Case {
        const char* what;
        int disableOnMouse;
        bool firstFrameDone;
        int x, y;
        bool closes;
    };
    // The first movement after the first frame fixes the position.
    const Case cases[] = {
        {"before the first frame", 0, false, 300, 200, false},
        {"disabled by the default setting", 1, true, 400, 400, false},
        {"the first position", 0, true, 100, 50, false},
        {"the same position again", 0, true, 100, 50, false},
        {"one pixel off", 0, true, 101, 50, true},
        {"one pixel down", 0, true, 100, 51, true},
    };
    // The order of the cases matters, as the remembered position carries over. Had one of the
    // first two moves stored 300,200 or 400,400, the third, to 100,50, would count as a movement
    // and close. Once 100,50 is fixed, a difference of 1 in either axis is enough.
    for (const Case& c : cases) {
        app->m_bActive = TRUE;
        app->m_bFirstFrameDone = c.firstFrameDone;
        app->m_Settings.Get("DisableOnMouseActivate") = Node::Value(c.disableOnMouse);
        app->OnMouseMove(window, WM_MOUSEMOVE, 0, MAKELPARAM(c.x, c.y));
        EXPECT_EQ(Closed(), c.closes) << c.what;
    }
    // Still the position of the third case: the later moves to 101,50 and 100,51 closed without
    // replacing it.
    EXPECT_EQ(app->m_nMouseX, 100);
    EXPECT_EQ(app->m_nMouseY, 50);
}

TEST_F(InputTest, MonitorPowerSilencesAndRestoresTheSounds)
{
    // A wParam of 1 silences and 0 restores, so the recorded volumes must be 0 and then 100, in
    // that order.
    app->OnMonitorPowerMessage(window, WM_USER, 1, 0);
    app->OnMonitorPowerMessage(window, WM_USER, 0, 0);
    EXPECT_EQ(app->volumes, (std::vector<int>{0, 100}));
}

TEST_F(InputTest, WindowMessagesOfTheScreensaver)
{
    struct Case {
        const char* what;
        UINT msg;
        WPARAM wParam;
        bool closes;
    };
    const Case cases[] = {
        {"deactivated", WM_ACTIVATEAPP, 0, true},
        {"activated", WM_ACTIVATEAPP, 1, false},
        {"close command swallowed", WM_SYSCOMMAND, SC_CLOSE, false},
        {"screensaver command swallowed", WM_SYSCOMMAND, SC_SCREENSAVE, false},
        {"a key", WM_KEYDOWN, 'Q', true},
    };
    // The deactivation case logs the class of the foreground window, so the test's own window has
    // to be that window.
    SetForegroundWindow(window);
    for (const Case& c : cases) {
        app->m_bActive = TRUE;
        app->m_bFirstFrameDone = true;
        const size_t mark = LogMark();
        const LRESULT r = app->HandleMessage(window, c.msg, c.wParam, 0);
        EXPECT_EQ(Closed(), c.closes) << c.what;
        if (c.msg == WM_SYSCOMMAND) {
            // A result of 0 without a close shows that the command was consumed here and not
            // passed on to have its usual effect.
            EXPECT_EQ(r, 0) << c.what;
        }
        if (c.msg == WM_ACTIVATEAPP && c.closes) {
            // The foreground window is named by its class, never its title.
            const std::string log = LogSince(mark);
            EXPECT_NE(log.find("WM_ACTIVATE received. New foreground window: ScreensaverTestWindow\n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("private title"), std::string::npos) << log;
        }
    }
    // For WM_SETCURSOR, TRUE tells Windows that the cursor has been dealt with and stops further
    // processing.
    EXPECT_EQ(app->HandleMessage(window, WM_SETCURSOR, 0, 0), TRUE);
}

TEST_F(InputTest, TheReloadMessageReadsTheSettingsAgain)
{
    app->m_uReloadMessage = RegisterWindowMessageA("FernwoldReloadRegInfoMessage");
    // Writing the registry alone does not change m_Settings; the value 65 can get there only
    // through the reading that the message below starts.
    SetMachineValue(AppSettingsKey(), "GammaControl", "2: 65");
    app->HandleMessage(window, app->m_uReloadMessage, 0, 0);
    EXPECT_EQ(app->m_Settings.Get("GammaControl").GetInt(), 65);
}

TEST_F(InputTest, TheControlledCameraKeepsItsKeysWhileItLooks)
{
    app->m_pMainScene = new Scene(app->m_pd3dDevice);
    CControlledCamera* camera = new CControlledCamera();
    app->m_bFirstFrameDone = true;
    struct Case {
        bool cameraLooks;
        WPARAM key;
        bool closes;
    };
    const Case cases[] = {
        {true, VK_LEFT, false},  // a move of the camera
        {true, '5', false},      // a saved place of the camera
        {true, 'Q', true},       // no key of the camera
        {false, VK_LEFT, true},  // the camera exists but another one looks
    };
    for (const Case& c : cases) {
        app->m_bActive = TRUE;
        // The camera object exists in every case; what decides is whether it is the scene's
        // current one. With no current camera, VK_LEFT is an ordinary key and closes.
        app->m_pMainScene->SetCurrentCamera(c.cameraLooks ? camera : nullptr);
        app->HandleMessage(window, WM_KEYDOWN, c.key, 0);
        EXPECT_EQ(Closed(), c.closes) << "key " << c.key << (c.cameraLooks ? " with" : " without") << " the camera";
    }
    // Detached before the delete, so that the scene is not left pointing at a destroyed camera.
    app->m_pMainScene->SetCurrentCamera(nullptr);
    delete camera;
}
