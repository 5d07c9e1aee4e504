// The controlled camera on an X server of the test's own, driven through
// XTest like a person: the left button looks around by the mouse's motion
// while the cursor stays pinned, the middle button orbits the overlay's
// selection, the right button pans, nothing moves while the cursor is
// outside the window and coming back makes no jump; the 20 ms timer moves the
// camera while a key is held.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include <dinput.h>
#include <w32_user.h>
#include <windows.h>

#include "Scene/ControlledCamera.h"
#include "Scene/GeomObject.h"
#include "Scene/ObjectInfoOverlay.h"
#include "Support.h"
#include "XHand.h"

namespace {

// Kept outside the fixture, so TearDown leaves the server running after the pointer's connection
// is closed. The next SetUp starts its new server first and only then lets the assignment destroy
// the old one.
std::unique_ptr<usertest::Xvfb> g_server;

class ControlledCameraOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed ASSERT leaves SetUp at once, but gtest still calls TearDown, which is
        // why that checks the window and the folder before cleaning up.
        if (!usertest::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        g_server = std::make_unique<usertest::Xvfb>();
        ASSERT_TRUE(g_server->Running()) << g_server->Failure();
        if (!W32HasDisplay())
            GTEST_SKIP() << "this process already runs headless (run each test in its own process, as ctest does)";
        m_hand = std::make_unique<xhand::Hand>(g_server->Display().c_str());
        ASSERT_TRUE(m_hand->Connected());
        char pattern[] = "/tmp/controlled-camera-x-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        ASSERT_EQ(chdir(m_folder.c_str()), 0);
        usertest::Recorder::Register("SceneWindow");
        // A popup without a frame, so the window covers x 100..500 and y 100..400 of the screen.
        // The pointer positions in the tests are chosen against these edges.
        m_window = CreateWindowExA(0, "SceneWindow", "scene", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                                   nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        // Creating the window does not mean the server shows it yet; pointer input sent before it
        // is viewable would not land in it.
        ASSERT_TRUE(usertest::PumpUntil([&] { return m_hand->Viewable(W32XidFromWindow(m_window)); }, usertest::HangGuardMs()));
        ASSERT_EQ(MouseInput::Instance()->GetDevice()->Acquire(), DI_OK);
        m_camera = CControlledCamera::Instance(nullptr);
        m_camera->SetSaveStatesOnExit(false);
        m_camera->SetWindow(m_window);
        // The middle of the window: 100 + 400 / 2 and 100 + 300 / 2.
        HandTo(300, 250);
    }
    void TearDown() override
    {
        // The camera was given the window, so it goes first, while the handle is still valid.
        // m_camera dangles from here on.
        CControlledCamera::SetInstance(nullptr);
        MouseInput::SetInstance(nullptr);
        ObjectInfoOverlay::Destroy();
        if (m_window)
            DestroyWindow(m_window);
        m_hand.reset();
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }
    void HandTo(int x, int y)
    {
        m_hand->MoveTo(x, y);
        // The condition is never true, so this pumps messages for the full 30 ms.
        usertest::PumpUntil([] { return false; }, 30);
    }
    void HandBy(int dx, int dy)
    {
        // Pumps nothing, unlike HandTo; the tests call Tick() straight after it.
        m_hand->MoveBy(dx, dy);
    }
    // Presses or releases a pointer button and waits until this thread's
    // key state shows it.
    void Button(unsigned button, bool down)
    {
        m_hand->Button(button, down);
        // X numbers the buttons 1 left, 2 middle, 3 right; a number other than 1 or 2 counts as
        // the right one here.
        const int vk = button == 1 ? VK_LBUTTON : button == 2 ? VK_MBUTTON : VK_RBUTTON;
        // The high bit of GetKeyState means held. A failed ASSERT leaves only this helper, so the
        // test body runs on although the test has failed.
        ASSERT_TRUE(usertest::PumpUntil([&] { return ((GetKeyState(vk) & 0x8000) != 0) == down; }, usertest::HangGuardMs()))
            << "button " << button;
    }
    D3DXVECTOR3 Forward() const
    {
        D3DXVECTOR3 f;
        const D3DXVECTOR3 ahead(0, 0, 1);
        // TransformNormal applies the rotation without the translation, so the result is a pure
        // direction.
        D3DXVec3TransformNormal(&f, &ahead, &m_camera->GetOrientation());
        return f;
    }
    static float HeadingChange(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
    {
        // Heading is measured from +Z towards +X: (0, 0, 1) gives 0 and (1, 0, 0) gives pi / 2.
        // The difference is not wrapped, so it suits small turns away from the jump at pi.
        return std::atan2(b.x, b.z) - std::atan2(a.x, a.z);
    }

    std::unique_ptr<xhand::Hand> m_hand;
    std::string m_folder;
    HWND m_window = nullptr;
    CControlledCamera* m_camera = nullptr;
};

TEST_F(ControlledCameraOnX, TheLeftButtonLooksAroundWhileTheCursorStaysPinned)
{
    Button(1, true);
    m_camera->Tick();  // pins the cursor where it is
    EXPECT_TRUE(m_camera->IsCursorPinned());
    // At 0.002 radians a pixel these turn by 0.1, 0.06 and 0.04. Each tick puts the cursor back at
    // 300, so the steps do not add up across the screen.
    for (int dx : {50, 30, -20}) {
        const D3DXVECTOR3 before = Forward();
        HandBy(dx, 0);
        m_camera->Tick();
        // Yaw turns the frame about its height axis; the sign follows D3DX's turn about Y.
        EXPECT_NEAR(std::fabs(HeadingChange(before, Forward())), std::fabs(dx * 0.002f), 1e-4f) << dx;
        POINT p;
        GetCursorPos(&p);
        EXPECT_EQ(p.x, 300) << "pinned";
        EXPECT_EQ(p.y, 250);
    }
    Button(1, false);
    m_camera->Tick();
    EXPECT_FALSE(m_camera->IsCursorPinned());
}

TEST_F(ControlledCameraOnX, TheMiddleButtonOrbitsTheSelectionAndTheRightPans)
{
    GeomObject centre("Centre");
    D3DXMatrixTranslation(&centre.GetWorldMatrix(), 40, 30, 0);  // frame (40, 0, 30)
    ObjectInfoOverlay::Instance()->Select(&centre);
    // The camera stands 100 units from the centre along the frame's third axis: 30 - (-70).
    const float start[3] = {40, 0, -70};
    m_camera->SetPosition(start);
    const D3DXVECTOR3 c(40, 0, 30);
    Button(2, true);
    // The first tick with the button down starts the drag; only motion after it orbits.
    m_camera->Tick();
    HandBy(80, 0);
    m_camera->Tick();
    const D3DXVECTOR3 moved = m_camera->GetFramePosition() - c;
    EXPECT_NEAR(D3DXVec3Length(&moved), 100.0f, 1e-2f) << "the distance to the centre stays";
    EXPECT_GT(std::fabs(m_camera->GetFramePosition().x - 40), 5.0f) << "it went round";
    Button(2, false);
    m_camera->Tick();
    // The selected object is a local of this test, so the overlay lets go of it before it is
    // destroyed.
    ObjectInfoOverlay::Instance()->Select(nullptr);

    const D3DXVECTOR3 before = m_camera->GetFramePosition();
    const D3DXVECTOR3 f = Forward();
    Button(3, true);
    m_camera->Tick();
    HandBy(10, 0);
    m_camera->Tick();
    Button(3, false);
    const D3DXVECTOR3 pan = m_camera->GetFramePosition() - before;
    // Ten pixels at 0.3 of a move speed each make three move speeds.
    EXPECT_NEAR(D3DXVec3Length(&pan), m_camera->GetMoveSpeed() * 10 * 0.3f, 1e-2f);
    EXPECT_NEAR(D3DXVec3Dot(&pan, &f), 0.0f, 1e-3f) << "sideways, not along the view";
}

TEST_F(ControlledCameraOnX, OutsideTheWindowNothingMovesAndComingBackMakesNoJump)
{
    Button(1, true);  // held from here on: the pointer stays grabbed by the window
    m_camera->Tick();
    const D3DXVECTOR3 f0 = Forward();
    const D3DXVECTOR3 p0 = m_camera->GetFramePosition();
    for (int x : {560, 650, 700, 505}) {  // the window spans x 100..500
        HandTo(x, 250);
        m_camera->Tick();
        EXPECT_TRUE(Forward() == f0) << x;
        EXPECT_TRUE(m_camera->GetFramePosition() == p0) << x;
    }
    HandTo(495, 250);
    m_camera->Tick();
    // From 505 to 495 is 10 pixels, 0.02 radians. Measured from the pin at 300 it would be 195
    // pixels, 0.39 radians, far outside the tolerance.
    EXPECT_NEAR(std::fabs(HeadingChange(f0, Forward())), 10 * 0.002f, 1e-4f)
        << "only the step back in turns, not the trip outside";
    Button(1, false);
}

TEST_F(ControlledCameraOnX, TheTimerMovesTheCameraWhileAKeyIsHeld)
{
    m_hand->Key("Up", true);
    ASSERT_TRUE(usertest::PumpUntil([] { return (GetKeyState(VK_UP) & 0x8000) != 0; }, usertest::HangGuardMs()));
    // Read only once the key is seen as held; steps the timer made before that are not counted.
    const D3DXVECTOR3 pressed = m_camera->GetFramePosition();
    // No Tick() is called in this test, so whatever moves the camera comes from its timer.
    usertest::PumpUntil([] { return false; }, 300);
    m_hand->Key("Up", false);
    ASSERT_TRUE(usertest::PumpUntil([] { return (GetKeyState(VK_UP) & 0x8000) == 0; }, usertest::HangGuardMs()));
    const D3DXVECTOR3 travelled = m_camera->GetFramePosition() - pressed;
    // One step covers one move speed, so the distance divided by it gives the number of steps.
    // Movement can go on until the release is seen, which the upper bound of 25 leaves room for.
    const float steps = D3DXVec3Length(&travelled) / m_camera->GetMoveSpeed();
    EXPECT_GE(steps, 5.0f) << "about 15 steps of 20 ms in 300 ms, on a busy machine fewer";
    EXPECT_LE(steps, 25.0f);
}

}  // namespace
