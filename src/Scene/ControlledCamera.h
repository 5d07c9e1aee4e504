// The user-controlled cameras, for looking around the scene and placing
// shots: a free-flying camera steered by mouse and keyboard, and an orbiting
// one that turns the view about a centre like looking over a globe. One of
// them at a time is the process-wide singleton, moved by a 20 ms windowless
// timer whose callback runs on the thread that pumps messages, between
// frames. Ten views are kept on the digit keys and survive runs in
// "ControlledCameraStates.bin" in the current folder (read at creation,
// written at destruction). Mouse motion comes from the DirectInput mouse
// (MouseInput), which sums the device's relative motion. The singletons are
// deleted at exit; nothing here is locked. Main thread only.
#pragma once
#include <dinput.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Scene/Camera.h"

// One saved view: 128 bytes, little-endian, as stored in the file.
struct ControlledCameraState {
    float position[3];     // the camera frame's position
    float orbitCentre[3];  // the orbiting camera's centre
    float orbitAxis[3];    // the orbiting camera's view direction
    float orientation[16];
    float reserved[2];
    uint8_t valid;
    uint8_t padding[3];
    float farPlane;
    float nearPlane;
    float fov;
    float roll;
};
static_assert(sizeof(ControlledCameraState) == 128, "state records are 128 bytes");

constexpr int kControlledCameraStates = 10;
extern const char* const kControlledCameraStatesFile;

// The DirectInput object, made once.
class DirectInputHolder {
public:
    static DirectInputHolder* Instance();
    static DirectInputHolder* GetInstance();
    static void SetInstance(DirectInputHolder* holder);
    ~DirectInputHolder();
    IDirectInput8A* GetInterface() const { return m_pInput; }

private:
    DirectInputHolder();
    IDirectInput8A* m_pInput = nullptr;
};

// The system mouse's motion summed since creation: x, y, wheel and a fourth
// total that stays 0. Without DirectInput or a mouse the totals stand still.
class MouseInput {
public:
    static MouseInput* Instance();
    static MouseInput* GetInstance();
    static void SetInstance(MouseInput* mouse);
    ~MouseInput();
    // Reads the device and adds its motion; returns the four totals.
    const int* Poll();
    IDirectInputDevice8A* GetDevice() const { return m_pDevice; }

private:
    MouseInput();
    IDirectInputDevice8A* m_pDevice = nullptr;
    int m_Totals[4] = {0, 0, 0, 0};
};

// The free camera. Its own frame exchanges Y and Z: a point (x, y, z) of the
// frame is the world point (x, z, y).
class CControlledCamera : public Camera {
public:
    // Moves its world matrix itself, outside the update.
    bool IsSettled() const override { return false; }
    bool KeepsUpdateResult() const override { return false; }
    // The singleton, created on first use from the state file, else from the
    // given camera's place and projection, else at defaults; starts the timer.
    static CControlledCamera* Instance(Camera* from);
    static CControlledCamera* GetInstance();
    static void SetInstance(CControlledCamera* camera);

    CControlledCamera();
    ~CControlledCamera() override;

    static void* operator new(size_t size) { return Object::operator new(size); }
    static void operator delete(void* p) { Object::operator delete(p); }

    const D3DXVECTOR3* GetWorldPosition() const override;
    void SetPosition(const float p[3]) override;
    using Camera::SetPosition;
    void UpdateViewMatrix() override;
    // One control step: mouse look, orbit, pan, moves and the digit keys.
    virtual void Tick();
    virtual bool IsControlKey(int virtualKey) const;
    void GetAngles(float* pitch, float* yaw) const
    {
        *pitch = m_fPitch;
        *yaw = m_fYaw;
    }

    void SetOrientation(const D3DXMATRIX& orientation);
    const D3DXMATRIX& GetOrientation() const { return m_Orientation; }
    void SetAngles(float pitch, float yaw);
    void SetWindow(HWND window) { m_hWindow = window; }
    HWND GetWindow() const { return m_hWindow; }
    const D3DXVECTOR3& GetFramePosition() const { return m_Position; }
    float GetMoveSpeed() const { return m_fMoveSpeed; }
    void SetSaveStatesOnExit(bool save) { m_bSaveStatesOnExit = save; }

    virtual void SaveState(int k);
    virtual void RestoreState(int k);
    void ClearState(int k);
    bool SaveStates(const char* fileName) const;
    // A record holding a number that is not finite is read as empty; a
    // short file leaves the records it does not reach as they were.
    bool LoadStates(const char* fileName);
    void ReadStates(const void* data, size_t size);
    const ControlledCameraState& GetState(int k) const { return m_States[static_cast<size_t>(k)]; }

protected:
    static void StartTimer();
    // True when the cursor is inside the window's rectangle, or when there
    // is no window to gate the controls.
    bool CursorInWindow() const;
    void DigitKeys();

    bool m_bSaveStatesOnExit = true;
    D3DXVECTOR3 m_Position{0, 0, 0};
    D3DXMATRIXA16 m_Orientation;
    float m_fPitch = 0;
    float m_fYaw = 0;
    float m_fMoveSpeed = 40.0f;
    std::vector<ControlledCameraState> m_States;
    int m_LastMouse[4] = {0, 0, 0, 0};
    HWND m_hWindow = nullptr;
    mutable D3DXVECTOR3 m_WorldPosition{0, 0, 0};
};

// The orbiting camera: a centre, a view direction of its own and an up
// direction pointing away from the centre. Its position is a world position.
class CRoundControlledCamera : public CControlledCamera {
public:
    static CRoundControlledCamera* Instance(bool saveStates);

    explicit CRoundControlledCamera(bool saveStates);
    ~CRoundControlledCamera() override;

    const D3DXVECTOR3* GetWorldPosition() const override { return &m_Position; }
    void UpdateViewMatrix() override;
    void Tick() override;
    bool IsControlKey(int virtualKey) const override;
    void SaveState(int k) override;
    void RestoreState(int k) override;

    void SetPitchLimits(float minimum, float maximum);
    void SetPositionAndForward(const D3DXVECTOR3& position, const D3DXVECTOR3& forward);
    void SetDistance(float distance);
    void SetOrbitCentre(const D3DXVECTOR3& centre) { m_OrbitCentre = centre; }
    const D3DXVECTOR3& GetForward() const { return m_Forward; }
    float GetRoll() const { return m_fRoll; }
    void SetOptions(bool dragNeedsButton, bool rollKeys, bool clampPitch, bool zoomKeys);

private:
    void AimAtPitchLimits();

    D3DXVECTOR3 m_OrbitCentre{0, 0, 0};
    D3DXVECTOR3 m_Forward{0, 1, 0};
    float m_fRoll = 0;
    float m_fPitchMin = 0.5235988f;
    float m_fPitchMax = 2.0943952f;
    bool m_bDragNeedsButton = true;
    bool m_bRollKeys = true;
    bool m_bClampPitch = false;
    bool m_bZoomKeys = true;
    bool m_bDragging = false;
    POINT m_DragStart{0, 0};
    POINT m_PreviousCursor{0, 0};
};
