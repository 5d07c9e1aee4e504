// The user-controlled cameras without a display: creation from the state
// file or a scene camera, the state file's layout and its round trip, the
// key moves, the digit keys, the pitch limit, and the orbiting camera's drag
// and cursor square. Keys and buttons reach GetKeyState as posted messages;
// the mouse is moved as a hand would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <w32_user.h>
#include <windows.h>

#include "Scene/ControlledCamera.h"
#include "Scene/Scene.h"
#include "Utils/Timer.h"

namespace {

// Each test runs in a fresh temporary folder, because the state file is opened in the current
// directory and must not carry over. Keys and buttons are posted to the test's own thread and
// pumped, after which GetKeyState reports them; the tests then call Tick() by hand to make the
// camera read them. The two singletons are dropped after every test so that the next one creates
// its own.
class ControlledCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the display is asked for, so that the process stays headless.
        unsetenv("DISPLAY");
        if (W32HasDisplay())
            GTEST_SKIP() << "this process is already connected to a display";
        char pattern[] = "/tmp/controlled-camera-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // Kept for TearDown. It stays empty if SetUp stops earlier, and then TearDown does not
        // change the directory.
        ASSERT_TRUE(getcwd(previous, sizeof previous));
        ASSERT_EQ(chdir(folder.c_str()), 0);
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        W32MovePointer(100, 100);
        MouseInput::Instance()->GetDevice()->Acquire();
        // An earlier test in this process may have left Caps Lock toggled on.
        if (GetKeyState(VK_CAPITAL) & 1) {
            // The low bit of GetKeyState is the toggle, not the held state, and one press with its
            // release flips it.
            Key(VK_CAPITAL, true);
            Key(VK_CAPITAL, false);
        }
        // Key() has noted the Caps Lock press above, although that key is already up again.
        held.clear();
    }
    void TearDown() override
    {
        // Key state belongs to the thread and would otherwise reach the next test in this process.
        ReleaseKeys();
        // Dropping the camera can write the state file, so it happens while the temporary folder
        // is still the current directory.
        CControlledCamera::SetInstance(nullptr);
        MouseInput::SetInstance(nullptr);
        if (previous[0]) {
            EXPECT_EQ(chdir(previous), 0);
        }
        std::error_code ec;
        // After a skip the folder name is empty and nothing is removed; the error code form does
        // not throw.
        std::filesystem::remove_all(folder, ec);
    }
    static void Pump()
    {
        MSG msg;
        // The null window filter also fetches messages posted to the thread itself, which belong
        // to no window. Taking them off the queue is what updates GetKeyState.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    void Key(int vk, bool down)
    {
        PostThreadMessageA(GetCurrentThreadId(), down ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(vk), 0);
        Pump();
        // Only presses are noted, and a later release does not take the key off the list.
        // ReleaseKeys then sends it a second WM_KEYUP, which leaves it up.
        if (down)
            held.push_back(vk);
    }
    void Buttons(WPARAM mk)
    {
        // The whole button state travels in the MK_ flags of a mouse move, so mk names all buttons
        // that are down and 0 releases them. The position in the message stays 0; the tests set
        // the cursor with W32MovePointer.
        PostThreadMessageA(GetCurrentThreadId(), WM_MOUSEMOVE, mk, 0);
        Pump();
    }
    void ReleaseKeys()
    {
        for (int vk : held)
            PostThreadMessageA(GetCurrentThreadId(), WM_KEYUP, static_cast<WPARAM>(vk), 0);
        held.clear();
        // Releases the mouse buttons and, by its pump, also delivers the key releases posted
        // above.
        Buttons(0);
    }
    // A camera placed by its world matrix, with its own projection.
    std::unique_ptr<Camera> SceneCamera(float x, float y, float z)
    {
        auto camera = std::make_unique<Camera>("Shot");
        // Planes unlike the defaults of 100 and 260000, so a test can tell where the camera took
        // its values from.
        camera->SetNearPlane(3.0f);
        camera->SetFarPlane(900.0f);
        D3DXMatrixTranslation(&camera->GetWorldMatrix(), x, y, z);
        return camera;
    }
    static float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
    {
        const D3DXVECTOR3 d = a - b;
        return D3DXVec3Length(&d);
    }

    std::string folder;
    char previous[4096] = {};
    std::vector<int> held;
};

TEST_F(ControlledCameraTest, MadeFromTheSceneCameraWithoutAStateFile)
{
    auto shot = SceneCamera(10, 20, 30);
    CControlledCamera* camera = CControlledCamera::Instance(shot.get());
    EXPECT_EQ(CControlledCamera::Instance(nullptr), camera) << "one camera";
    EXPECT_EQ(camera->GetName(), "ControlledCamera");
    // The frame swaps the last two axes: world (10, 20, 30) reads as frame (10, 30, 20), with the
    // height in y.
    EXPECT_TRUE(camera->GetFramePosition() == D3DXVECTOR3(10, 30, 20));
    EXPECT_TRUE(*camera->GetWorldPosition() == D3DXVECTOR3(10, 20, 30));
    // The whole matrix, 16 floats of 4 bytes.
    EXPECT_EQ(std::memcmp(&camera->GetProjectionMatrix(), &shot->GetProjectionMatrix(), 64), 0);
    EXPECT_NEAR(camera->GetNearPlane(), 3.0f, 1e-3f);
    EXPECT_NEAR(camera->GetFarPlane(), 900.0f, 0.5f);
    // A far plane of 900 gives 4.5 units a step.
    EXPECT_NEAR(camera->GetMoveSpeed(), 0.005f * camera->GetFarPlane(), 1e-4f);

    // Holding the up arrow for a second: 50 steps along the view.
    Key(VK_UP, true);
    const D3DXVECTOR3 start = camera->GetFramePosition();
    for (int i = 0; i < 50; ++i)
        camera->Tick();
    // 50 steps of about 4.5 units make some 225; at 20 ms a step that is one second.
    EXPECT_NEAR(Distance(camera->GetFramePosition(), start), 50 * camera->GetMoveSpeed(), 1e-2f);
    // Caps Lock toggled on: a fifth of that.
    Key(VK_CAPITAL, true);
    // The release ends the press but leaves the toggle on. The up arrow is still held from before.
    Key(VK_CAPITAL, false);
    const D3DXVECTOR3 slow = camera->GetFramePosition();
    for (int i = 0; i < 50; ++i)
        camera->Tick();
    // 50 steps at a fifth of the speed cover ten move speeds, about 45 units.
    EXPECT_NEAR(Distance(camera->GetFramePosition(), slow), 10 * camera->GetMoveSpeed(), 1e-2f);
}

TEST_F(ControlledCameraTest, TheStateFileKeepsTenRecordsAtTheirOffsets)
{
    {
        CControlledCamera* camera = CControlledCamera::Instance(nullptr);
        EXPECT_EQ(camera->GetNearPlane(), 100.0f) << "neither a file nor a scene camera";
        EXPECT_EQ(camera->GetFarPlane(), 260000.0f);
        EXPECT_EQ(camera->GetMoveSpeed(), 40.0f);
        const float p[3] = {1, 2, 3};
        camera->SetPosition(p);
        D3DXMATRIX turn;
        D3DXMatrixRotationY(&turn, 0.5f);
        camera->SetOrientation(turn);
        camera->SaveState(1);
        CControlledCamera::SetInstance(nullptr);  // writes the file on the way out
    }
    std::ifstream in(kControlledCameraStatesFile, std::ios::binary);
    ASSERT_TRUE(in);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Ten records of 128 bytes, written in full even though only record 1 was saved.
    ASSERT_EQ(bytes.size(), 1280u);
    // Copies the four bytes out instead of casting the pointer, so the offset needs no alignment.
    auto f = [&](size_t at) {
        float v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    // Records are counted from 0, so record 1 starts after one record of 128 bytes.
    const size_t r1 = 128;
    EXPECT_EQ(f(r1 + 0), 1.0f);
    EXPECT_EQ(f(r1 + 8), 3.0f);
    // The orientation's 16 floats fill bytes 36 to 99 of the record, which puts the reserved part
    // at 100.
    EXPECT_NEAR(f(r1 + 36), std::cos(0.5f), 1e-6f) << "orientation _11";
    EXPECT_EQ(f(r1 + 100), 0.0f) << "reserved";
    EXPECT_EQ(bytes[r1 + 108], 1) << "valid";
    EXPECT_EQ(f(r1 + 112), 260000.0f) << "far";
    EXPECT_EQ(f(r1 + 116), 100.0f) << "near";
    EXPECT_NEAR(f(r1 + 120), 3.14159265f / 3, 1e-6f) << "field of view";
    for (int k : {0, 2, 9})
        EXPECT_EQ(bytes[static_cast<size_t>(k) * 128 + 108], 0) << "never saved: record " << k;

    // A new run starts at record 1 and moves a quarter as fast per far unit.
    CControlledCamera* camera = CControlledCamera::Instance(SceneCamera(50, 50, 50).get());
    // The file wins over the scene camera, which stood at (50, 50, 50).
    EXPECT_TRUE(camera->GetFramePosition() == D3DXVECTOR3(1, 2, 3));
    EXPECT_NEAR(camera->GetOrientation()._11, std::cos(0.5f), 1e-6f);
    // Restored from the file, the camera uses the factor 0.0025 where one made from a scene camera
    // uses 0.005; for a far plane of 260000 that is about 650 a step.
    EXPECT_EQ(camera->GetMoveSpeed(), camera->GetFarPlane() * 0.0025f);
}

TEST_F(ControlledCameraTest, BrokenRecordsReadAsEmpty)
{
    std::vector<ControlledCameraState> states(10);
    std::memset(states.data(), 0, 1280);
    // Every record starts out acceptable, with an identity orientation and a field of view, so
    // that one bad field alone decides the outcome. Near and far planes of zero still pass.
    for (ControlledCameraState& s : states) {
        s.valid = 1;
        s.fov = 1;
        s.orientation[0] = s.orientation[5] = s.orientation[10] = s.orientation[15] = 1;
    }
    // One broken field in each of two records: a position that is not a number, and below it an
    // infinite far plane.
    states[2].position[1] = std::nanf("");
    states[3].farPlane = INFINITY;
    {
        std::ofstream out(kControlledCameraStatesFile, std::ios::binary);
        // Nine records and a half: the tenth is short and stays empty.
        out.write(reinterpret_cast<const char*>(states.data()), 9 * 128 + 64);
    }
    CControlledCamera camera;
    // Otherwise the camera could write its states out when it goes out of scope.
    camera.SetSaveStatesOnExit(false);
    // Loading succeeds as a whole; broken records are dropped one by one.
    ASSERT_TRUE(camera.LoadStates(kControlledCameraStatesFile));
    // Records 2 and 3 fall to their bad numbers and record 9 to its missing half.
    const int expected[10] = {1, 1, 0, 0, 1, 1, 1, 1, 1, 0};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(camera.GetState(k).valid, expected[k]) << "record " << k;
    EXPECT_FALSE(camera.LoadStates("no-such-file.bin"));
}

TEST_F(ControlledCameraTest, DigitKeysSaveRestoreAndClear)
{
    CControlledCamera* camera = CControlledCamera::Instance(SceneCamera(0, 0, 0).get());
    camera->SetSaveStatesOnExit(false);
    const float p[3] = {5, 6, 7};
    camera->SetPosition(p);
    Key(VK_CONTROL, true);
    Key('3', true);
    // Tick() looks at the keys as they are at that moment, so both stay down until it has run.
    camera->Tick();
    Key('3', false);
    Key(VK_CONTROL, false);
    EXPECT_EQ(camera->GetState(3).valid, 1);

    // Moves the camera off the saved place, so that the restore below has a visible effect.
    Key(VK_RIGHT, true);
    camera->Tick();
    Key(VK_RIGHT, false);
    EXPECT_FALSE(camera->GetFramePosition() == D3DXVECTOR3(5, 6, 7));
    Key('3', true);
    camera->Tick();
    Key('3', false);
    EXPECT_TRUE(camera->GetFramePosition() == D3DXVECTOR3(5, 6, 7)) << "3 restores";

    Key(VK_SHIFT, true);
    Key('3', true);
    camera->Tick();
    Key('3', false);
    Key(VK_SHIFT, false);
    EXPECT_EQ(camera->GetState(3).valid, 0) << "Shift+3 clears";
    // Moves away from (5, 6, 7) again; a restore from the cleared record would show up as a jump
    // back.
    Key(VK_END, true);
    camera->Tick();
    Key(VK_END, false);
    const D3DXVECTOR3 raised = camera->GetFramePosition();
    // The frame's y is the height, 6 from the saved position, and one tick adds one move speed.
    EXPECT_EQ(raised.y, 6 + camera->GetMoveSpeed()) << "End raises the camera";
    Key('3', true);
    camera->Tick();
    Key('3', false);
    EXPECT_TRUE(camera->GetFramePosition() == raised) << "an empty record restores nothing";

    struct Case {
        int key;
        bool control;
    };
    // 16, 17 and 20 are Shift, Control and Caps Lock, which change what other keys do and so count
    // as control keys too.
    for (const Case& c : {Case{16, true}, Case{17, true}, Case{20, true}, Case{'7', true}, Case{VK_LEFT, true},
                          Case{VK_F2, false}, Case{'A', false}, Case{VK_ESCAPE, false}})
        EXPECT_EQ(camera->IsControlKey(c.key), c.control) << c.key;
}

TEST_F(ControlledCameraTest, MouseLookNeverTipsOverTheVertical)
{
    CControlledCamera* camera = CControlledCamera::Instance(nullptr);
    camera->SetSaveStatesOnExit(false);
    Buttons(MK_LBUTTON);
    camera->Tick();  // pins the cursor at (100, 100)
    // A hundred steps down and a hundred up, each 40 pixels from the pin, push against both ends
    // of the pitch range.
    for (int i = 0; i < 200; ++i) {
        // The hand pulls down (then up); the camera pins the cursor back every step.
        W32MovePointer(100, i < 100 ? 140 : 60);
        camera->Tick();
        D3DXVECTOR3 f;
        const D3DXVECTOR3 ahead(0, 0, 1);
        D3DXVec3TransformNormal(&f, &ahead, &camera->GetOrientation());
        D3DXVec3Normalize(&f, &f);
        // The angle from straight up: 0 at the zenith, pi at the nadir. Rounding can leave y
        // slightly beyond 1, where acos would return NaN, hence the clamp.
        const float fromUp = std::acos(std::clamp(f.y, -1.0f, 1.0f));
        // The view keeps about 0.01 radians from either pole; the upper bound below is pi less
        // that margin.
        ASSERT_GE(fromUp, 0.0099f) << "step " << i;
        ASSERT_LE(fromUp, 3.1316f) << "step " << i;
    }
}

TEST_F(ControlledCameraTest, TheOrbitingCameraTurnsByTheDragAndKeepsTheCursorInItsSquare)
{
    CRoundControlledCamera* camera = CRoundControlledCamera::Instance(false);
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(*camera->GetWorldPosition() == D3DXVECTOR3(0, 0, 20000));
    const D3DXVECTOR3 before = camera->GetForward();
    // The cursor is placed before the button goes down, so the tick that starts the drag finds it
    // here.
    W32MovePointer(350, 200);
    Buttons(MK_LBUTTON);
    camera->Tick();  // the drag starts here
    W32MovePointer(450, 200);
    camera->Tick();
    const D3DXVECTOR3 after = camera->GetForward();
    // 100 pixels at 0.002 radians each.
    EXPECT_NEAR(std::acos(std::clamp(D3DXVec3Dot(&before, &after), -1.0f, 1.0f)), 0.2f, 1e-4f);
    // The turn is about the up direction (the centre lies straight below).
    EXPECT_NEAR(after.z, before.z, 1e-5f);
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 200) << "outside the square: back to its middle";
    EXPECT_EQ(p.y, 200);
    Buttons(0);
    // This tick sees the button released and puts the cursor back where the drag started.
    camera->Tick();
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 350) << "the drag ends where it began";
    struct Case {
        int key;
        bool control;
    };
    // 34 is Page Down and 46 is Delete. 2 is the right mouse button and 16 is Shift, which is a
    // control key for the other camera but not for this one.
    for (const Case& c : {Case{34, true}, Case{46, true}, Case{2, false}, Case{16, false}})
        EXPECT_EQ(camera->IsControlKey(c.key), c.control) << c.key;
}

TEST_F(ControlledCameraTest, AClampedVerticalDragStopsShortOfTheCentre)
{
    CRoundControlledCamera* camera = CRoundControlledCamera::Instance(false);
    ASSERT_NE(camera, nullptr);
    camera->SetOptions(true, true, true, true);
    // 30 and 120 degrees in radians.
    camera->SetPitchLimits(0.5235988f, 2.0943952f);
    // The centre is the origin, so the direction to it is the negated, normalized position. The
    // result is 0 when the camera looks straight at the centre.
    auto angleToCentre = [&] {
        D3DXVECTOR3 d = *camera->GetWorldPosition();
        D3DXVec3Normalize(&d, &d);
        return std::acos(std::clamp(-D3DXVec3Dot(&d, &camera->GetForward()), -1.0f, 1.0f));
    };
    // Halfway between 30 and 120 degrees: 75 degrees, about 1.309 radians.
    EXPECT_NEAR(angleToCentre(), (0.5235988f + 2.0943952f) / 2, 1e-4f) << "aimed between the limits";
    W32MovePointer(200, 200);
    Buttons(MK_LBUTTON);
    camera->Tick();
    // Both start beyond what acos can return, so the first step replaces them.
    float least = 10, most = 0;
    for (int i = 0; i < 120; ++i) {
        // Sixty steps dragging down, then sixty dragging up.
        POINT p;
        // Read afresh every step, because the camera may have moved the cursor back to the middle
        // of its square.
        GetCursorPos(&p);
        W32MovePointer(200, p.y + (i < 60 ? 180 : -180));
        camera->Tick();
        least = std::min(least, angleToCentre());
        most = std::max(most, angleToCentre());
        ASSERT_GE(angleToCentre(), 0.5235988f - 1e-3f) << "step " << i;
        ASSERT_LE(angleToCentre(), 2.0943952f + 1e-3f) << "step " << i;
    }
    // Without these two the limit checks above would also pass for a camera that hardly turned.
    EXPECT_LT(least, 0.6f) << "the drag reached the near limit";
    EXPECT_GT(most, 2.0f) << "and the far one";
    // The orbit fields go into the record at their offsets.
    Key(VK_CONTROL, true);
    Key('5', true);
    camera->Tick();
    const ControlledCameraState& s = camera->GetState(5);
    EXPECT_EQ(s.valid, 1);
    // Three floats, 12 bytes: this camera stores its view direction as the orbit axis.
    EXPECT_EQ(std::memcmp(s.orbitAxis, &camera->GetForward(), 12), 0);
    EXPECT_EQ(s.position[2], 20000.0f);
    EXPECT_EQ(s.roll, camera->GetRoll());
}

TEST_F(ControlledCameraTest, TheSceneSwitchesToTheControlledCamera)
{
    Scene scene(nullptr);
    auto shot = SceneCamera(1, 2, 3);
    // Set before the switch, since the controlled camera takes its place from the scene's current
    // camera.
    scene.SetCurrentCamera(shot.get());
    scene.UseControlledCamera();
    ASSERT_EQ(scene.GetCurrentCamera(), CControlledCamera::GetInstance());
    CControlledCamera::GetInstance()->SetSaveStatesOnExit(false);
    EXPECT_TRUE(*scene.GetCurrentCamera()->GetWorldPosition() == D3DXVECTOR3(1, 2, 3));
    // The scene lets go of the controlled camera before TearDown drops it.
    scene.SetCurrentCamera(nullptr);
}

}  // namespace
