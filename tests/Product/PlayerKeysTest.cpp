// The player under Xvfb with real X key and pointer events: the hot keys act
// (help, frame counter, widescreen, mute, screenshot, settings), mouse moves
// do not end the screensaver, and any other key does.
#include "PlayerProcess.h"

#include "Utils/SysUtils.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// XTest on the display of the test's own Xvfb.
class FakeInput {
public:
    explicit FakeInput(const std::string& display) : m_x(XOpenDisplay(display.c_str())) {}
    ~FakeInput()
    {
        if (m_x)
            XCloseDisplay(m_x);
    }
    bool Open() const { return m_x != nullptr; }
    void Key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(m_x, sym);
        XTestFakeKeyEvent(m_x, code, True, CurrentTime);
        XTestFakeKeyEvent(m_x, code, False, CurrentTime);
        XFlush(m_x);
    }
    void MoveTo(int x, int y)
    {
        XTestFakeMotionEvent(m_x, 0, x, y, CurrentTime);
        XFlush(m_x);
    }

private:
    Display* m_x;
};

}  // namespace

class PlayerKeysTest : public PlayerProcessTest {
protected:
    void SetUp() override
    {
        PlayerProcessTest::SetUp();
        if (!usertest::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        m_xvfb = std::make_unique<usertest::Xvfb>();
        ASSERT_TRUE(m_xvfb->Running()) << m_xvfb->Failure();
        // The pictures folder of the player's user, and its settings starts.
        m_pictures = m_root / "Pictures";
        fs::create_directories(m_pictures);
        fs::create_directories(m_root / "config");
        std::ofstream(m_root / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << m_pictures.string() << "\"\n";
        m_starts = m_root / "starts.txt";
    }
    void TearDown() override
    {
        unsetenv("DISPLAY");
        unsetenv("XDG_CONFIG_HOME");
        PlayerProcessTest::TearDown();
        m_xvfb.reset();
    }
    // A full-screen player on the Xvfb whose frame counter key is allowed.
    Player StartOnDisplay(const std::string& name)
    {
        setenv("DISPLAY", m_xvfb->Display().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        Player p = Start(name, {}, "gl", TARN_PLAYER_PATH, {{kMakerKey, "EnableShowFPS", "1"}},
                         {"W32_RECORD_STARTS=" + m_starts.string()});
        unsetenv("DISPLAY");
        unsetenv("XDG_CONFIG_HOME");
        return p;
    }
    // A value of the player's settings key, read from its registry.
    static std::string Setting(const Player& p, const char* name)
    {
        setenv("W32_REGISTRY_DIR", (p.logs / "registry").c_str(), 1);
        std::string text;
        ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, name, text, true);
        unsetenv("W32_REGISTRY_DIR");
        return text;
    }
    static bool WaitFor(const std::function<bool()>& done, int seconds = 30)
    {
        for (int i = 0; i < testguard::Seconds(seconds) * 20; ++i) {
            if (done())
                return true;
            Sleep(50);
        }
        return done();
    }
    std::string Starts() const
    {
        std::ifstream in(m_starts);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::unique_ptr<usertest::Xvfb> m_xvfb;
    fs::path m_pictures;
    fs::path m_starts;
};

TEST_F(PlayerKeysTest, HotKeysActMouseMovesWaitAndSClosesForTheSettings)
{
    FakeInput input(m_xvfb->Display());
    ASSERT_TRUE(input.Open());
    input.MoveTo(400, 300);  // over the main monitor's window
    Player p = StartOnDisplay("keys");
    ASSERT_TRUE(WaitForFirstFrame(p)) << Log(p);

    // Moves of the mouse do not end it (the default setting forbids that).
    input.MoveTo(420, 310);
    input.MoveTo(300, 200);
    Sleep(1500);       // the scene on screen, past the loading frames
    input.Key(XK_F1);  // the help as notices
    input.Key(XK_f);   // the frame counter on
    input.Key(XK_w);   // the widescreen emulation on
    input.Key(XK_m);   // mute
    Sleep(1500);       // the notices faded in
    input.Key(XK_p);   // a screenshot of what the screen shows now
    const fs::path shot = m_pictures / "Tarnhollow Screenshot 01.jpg";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(shot) && fs::file_size(shot) > 0; })) << Log(p);
    EXPECT_EQ(WaitForSingleObject(p.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still running";
    if (const char* keep = getenv("TARN_KEEP_PLAYER_SHOT"))
        fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

    input.Key(XK_s);  // closes, then the settings program starts
    EXPECT_EQ(Finish(p), 0u);
    const std::string log = Log(p);
    EXPECT_NE(log.find("Opening settings window: "), std::string::npos) << log;
    EXPECT_NE(Starts().find("Tarnhollow 3D Screensaver.scr"), std::string::npos) << Starts();
    // The toggled switches are written back at the end.
    EXPECT_EQ(Setting(p, "ShowFPS"), "2: 1");
    EXPECT_EQ(Setting(p, "WidescreenMode"), "2: 1");
}

TEST_F(PlayerKeysTest, AnyOtherKeyEndsIt)
{
    FakeInput input(m_xvfb->Display());
    ASSERT_TRUE(input.Open());
    input.MoveTo(400, 300);
    Player p = StartOnDisplay("other");
    ASSERT_TRUE(WaitForFirstFrame(p)) << Log(p);
    input.Key(XK_q);
    EXPECT_EQ(Finish(p), 0u);
    EXPECT_EQ(Starts(), "") << "no settings program";
    EXPECT_EQ(Setting(p, "ShowFPS"), "") << "nothing toggled, nothing written";
}
