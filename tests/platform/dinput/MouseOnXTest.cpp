// The DirectInput mouse on an X server of the test's own: motion made with
// XTest is reported, the program's own cursor warps are not, so a camera
// that pins the cursor still sees the mouse move; buttons follow the pointer.
#include <dinput.h>
#include <w32_user.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

#include "Support.h"

// Xlib last: its macros (None, Bool, ...) clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

std::unique_ptr<usertest::Xvfb> g_server;

class MouseOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!usertest::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        g_server = std::make_unique<usertest::Xvfb>();
        ASSERT_TRUE(g_server->Running()) << g_server->Failure();
        if (!W32HasDisplay())
            GTEST_SKIP() << "this process already runs headless (run each test in its own process, as ctest does)";
        m_x = XOpenDisplay(g_server->Display().c_str());
        ASSERT_NE(m_x, nullptr);
        ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                     reinterpret_cast<void**>(&m_input), nullptr),
                  DI_OK);
        ASSERT_EQ(m_input->CreateDevice(GUID_SysMouse, &m_mouse, nullptr), DI_OK);
        ASSERT_EQ(m_mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
    }
    void TearDown() override
    {
        if (m_mouse)
            m_mouse->Release();
        if (m_input)
            m_input->Release();
        if (m_x)
            XCloseDisplay(m_x);
    }
    void HandTo(int x, int y)
    {
        XTestFakeMotionEvent(m_x, -1, x, y, CurrentTime);
        XSync(m_x, False);
    }
    DIMOUSESTATE Read()
    {
        DIMOUSESTATE state{};
        EXPECT_EQ(m_mouse->GetDeviceState(sizeof state, &state), DI_OK);
        return state;
    }

    Display* m_x = nullptr;
    IDirectInput8A* m_input = nullptr;
    IDirectInputDevice8A* m_mouse = nullptr;
};

TEST_F(MouseOnX, HandMotionCountsAndWarpsDoNot)
{
    HandTo(300, 300);
    ASSERT_EQ(m_mouse->Acquire(), DI_OK);
    HandTo(325, 290);
    DIMOUSESTATE s = Read();
    EXPECT_EQ(s.lX, 25);
    EXPECT_EQ(s.lY, -10);

    // Mouse look: the hand moves on, the program pins the cursor back each
    // step; every step still reads the hand's motion.
    for (int step = 0; step < 4; ++step) {
        HandTo(325 + 40, 290 + 5);
        SetCursorPos(325, 290);
        s = Read();
        EXPECT_EQ(s.lX, 40) << "step " << step;
        EXPECT_EQ(s.lY, 5) << "step " << step;
        POINT p;
        GetCursorPos(&p);
        EXPECT_EQ(p.x, 325) << "pinned";
    }
    SetCursorPos(10, 10);
    s = Read();
    EXPECT_EQ(s.lX, 0) << "a warp alone is no motion";
    EXPECT_EQ(s.lY, 0);
}

TEST_F(MouseOnX, ButtonsFollowThePointer)
{
    ASSERT_EQ(m_mouse->Acquire(), DI_OK);
    XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
    XSync(m_x, False);
    EXPECT_EQ(Read().rgbButtons[0], 0x80);
    XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
    XTestFakeButtonEvent(m_x, 3, True, CurrentTime);
    XSync(m_x, False);
    const DIMOUSESTATE s = Read();
    EXPECT_EQ(s.rgbButtons[0], 0);
    EXPECT_EQ(s.rgbButtons[1], 0x80) << "DirectInput's second button is the right one";
    XTestFakeButtonEvent(m_x, 3, False, CurrentTime);
    XSync(m_x, False);
}

}  // namespace
