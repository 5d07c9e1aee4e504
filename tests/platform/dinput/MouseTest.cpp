// DirectInput 8 mouse without a display: creation rules, the acquire state
// machine, and relative motion from the layer's cursor position.
#include <dinput.h>
#include <w32_user.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Drives the mouse device with W32MovePointer as the user's hand and SetCursorPos as the program's
// own cursor moves. The fixture gives each test a new interface and a device that has no data
// format and is not acquired, so a test calls SetDataFormat, then Acquire, then GetDeviceState.
// TearDown also checks the reference counts, so a reference left over from a test shows up there.
// The rules for version and interface need no device and are tested outside the fixture.
class Mouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This has to come before the display is asked for: a process that has already connected
        // stays connected, and the test is then skipped.
        unsetenv("DISPLAY");
        if (W32HasDisplay())
            GTEST_SKIP() << "this process is already connected to a display";
        ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                     reinterpret_cast<void**>(&m_input), nullptr),
                  DI_OK);
        ASSERT_EQ(m_input->CreateDevice(GUID_SysMouse, &m_mouse, nullptr), DI_OK);
    }
    void TearDown() override
    {
        // gtest runs TearDown after a skipped or failed SetUp too, and the pointers can still be
        // null then.
        if (m_mouse) {
            EXPECT_EQ(m_mouse->Release(), 0u);
        }
        if (m_input) {
            EXPECT_EQ(m_input->Release(), 0u);
        }
    }
    IDirectInput8A* m_input = nullptr;
    IDirectInputDevice8A* m_mouse = nullptr;
};

TEST(DirectInputCreate, RefusesWrongVersionsAndInterfaces)
{
    struct Case {
        DWORD version;
        const GUID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {0x0800, &IID_IDirectInput8A, DI_OK},
        {0x0700, &IID_IDirectInput8A, DIERR_OLDDIRECTINPUTVERSION},
        {0x0900, &IID_IDirectInput8A, DIERR_BETADIRECTINPUTVERSION},
        {0x0800, &GUID_SysMouse, DIERR_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // The non-null start value proves that a refusal clears the pointer and does not merely
        // leave it alone.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(DirectInput8Create(nullptr, c.version, *c.iid, &out, nullptr), c.expected);
        if (c.expected == DI_OK)
            static_cast<IDirectInput8A*>(out)->Release();
        else
            EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, nullptr, nullptr), DIERR_INVALIDPARAM);
}

TEST_F(Mouse, AcquireNeedsAFormatAndStateNeedsAcquire)
{
    IDirectInputDevice8A* keyboard = reinterpret_cast<IDirectInputDevice8A*>(1);
    EXPECT_EQ(m_input->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(keyboard, nullptr);
    DIMOUSESTATE state;
    EXPECT_EQ(m_mouse->GetDeviceState(sizeof state, &state), DIERR_NOTACQUIRED);
    EXPECT_EQ(m_mouse->Acquire(), DIERR_INVALIDPARAM);
    ASSERT_EQ(m_mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
    ASSERT_EQ(m_mouse->Acquire(), DI_OK);
    EXPECT_EQ(m_mouse->Acquire(), DI_NOEFFECT);
    EXPECT_EQ(m_mouse->SetDataFormat(&c_dfDIMouse2), DIERR_ACQUIRED);
    // DIMOUSESTATE2 has 20 bytes and state only 16, so the refusal must come before anything is
    // written.
    EXPECT_EQ(m_mouse->GetDeviceState(sizeof(DIMOUSESTATE2), &state), DIERR_INVALIDPARAM) << "size of the format";
    EXPECT_EQ(m_mouse->GetDeviceState(sizeof state, &state), DI_OK);
    EXPECT_EQ(m_mouse->Unacquire(), DI_OK);
    EXPECT_EQ(m_mouse->Unacquire(), DI_NOEFFECT);
    EXPECT_EQ(m_mouse->GetDeviceState(sizeof state, &state), DIERR_NOTACQUIRED);
}

TEST_F(Mouse, ReportsMotionSinceTheLastRead)
{
    // The pointer is placed before Acquire, so (100, 100) is the base of the first read: 130 - 100
    // = 30 and 90 - 100 = -10.
    W32MovePointer(100, 100);
    ASSERT_EQ(m_mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
    ASSERT_EQ(m_mouse->Acquire(), DI_OK);
    W32MovePointer(130, 90);
    DIMOUSESTATE state;
    ASSERT_EQ(m_mouse->GetDeviceState(sizeof state, &state), DI_OK);
    EXPECT_EQ(state.lX, 30);
    EXPECT_EQ(state.lY, -10);
    EXPECT_EQ(state.lZ, 0);
    for (BYTE b : state.rgbButtons)
        EXPECT_EQ(b, 0);
    ASSERT_EQ(m_mouse->GetDeviceState(sizeof state, &state), DI_OK);
    EXPECT_EQ(state.lX, 0) << "motion is consumed by a read";
    EXPECT_EQ(state.lY, 0);
}

TEST_F(Mouse, TheProgramsOwnCursorMovesAreNoMotion)
{
    ASSERT_EQ(m_mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
    W32MovePointer(200, 200);
    ASSERT_EQ(m_mouse->Acquire(), DI_OK);
    struct Step {
        const char* what;
        int handX, handY;     // where the hand moves the pointer (-1: stays)
        int warpX, warpY;     // where the program puts it back (-1: no warp)
        LONG dx, dy;
    };
    // The rows build on each other, each starting where the last one left the pointer. Row two
    // moves from (215, 190) to (240, 200), which is 25 and 10, and is then warped to (200, 200).
    // The last row starts from the warp to (50, 60), so a hand at (70, 60) reads 20 and 0.
    const Step steps[] = {
        {"hand only", 215, 190, -1, -1, 15, -10},
        {"pinned back after a hand move", 240, 200, 200, 200, 25, 10},
        {"a warp alone", -1, -1, 50, 60, 0, 0},
        {"hand, then a warp", 70, 60, 300, 300, 20, 0},
    };
    for (const Step& s : steps) {
        if (s.handX >= 0)
            W32MovePointer(s.handX, s.handY);
        if (s.warpX >= 0)
            SetCursorPos(s.warpX, s.warpY);
        DIMOUSESTATE state;
        ASSERT_EQ(m_mouse->GetDeviceState(sizeof state, &state), DI_OK);
        EXPECT_EQ(state.lX, s.dx) << s.what;
        EXPECT_EQ(state.lY, s.dy) << s.what;
    }
}

}  // namespace
