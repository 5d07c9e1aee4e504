// The user-controlled cameras, their saved views, and the DirectInput mouse
// they read.
#include "Scene/ControlledCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Scene/GeomObject.h"
#include "Scene/ObjectInfoOverlay.h"
#include "Utils/Log.h"

#include <crt.h>

// Holds one user-controlled camera in a process-wide slot and moves it from a 20 ms Windows timer,
// so the owning thread must dispatch messages. Each tick reads keys and mouse and changes
// position, direction and similar fields; the view follows when UpdateViewMatrix is next called.
// The free camera keeps its position in a frame whose second axis is height, Y and Z exchanged
// against the world, while the orbiting camera works in world coordinates. Both keep numbered
// states, handled with the digit keys, that can be read from a file at creation and written back
// on destruction.
const char* const kControlledCameraStatesFile = "ControlledCameraStates.bin";

namespace {

constexpr float kPi = 3.14159265f;

// The singletons, deleted at exit.
template <class T>
struct ExitOwner {
    T* object = nullptr;
    ~ExitOwner()
    {
        delete object;
        object = nullptr;
    }
    void Replace(T* replacement)
    {
        // Without this test, storing the same object again would delete it while still in use.
        if (replacement == object)
            return;
        // The slot changes before the old object dies: the camera's destructor empties the slot if
        // it still finds itself there, which would lose the replacement.
        T* old = object;
        object = replacement;
        delete old;
    }
};

ExitOwner<DirectInputHolder>& Holder()
{
    static ExitOwner<DirectInputHolder> owner;
    return owner;
}

ExitOwner<MouseInput>& Mouse()
{
    static ExitOwner<MouseInput> owner;
    return owner;
}

ExitOwner<CControlledCamera>& Controlled()
{
    static ExitOwner<CControlledCamera> owner;
    return owner;
}

UINT_PTR g_timer = 0;

void CALLBACK TimerTick(HWND, UINT, UINT_PTR, DWORD)
{
    // Looked up on every tick, because the timer keeps running after the camera is deleted.
    if (CControlledCamera* camera = CControlledCamera::GetInstance())
        camera->Tick();
}

bool KeyDown(int virtualKey)
{
    return (GetKeyState(virtualKey) & 0x8000) != 0;
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

D3DXVECTOR3 Turned(const D3DXVECTOR3& v, const D3DXVECTOR3& axis, float angle)
{
    D3DXMATRIX r;
    D3DXMatrixRotationAxis(&r, &axis, angle);
    D3DXVECTOR3 out;
    D3DXVec3TransformNormal(&out, &v, &r);
    return out;
}

ControlledCameraState EmptyState()
{
    ControlledCameraState s;
    std::memset(&s, 0, sizeof s);
    return s;
}

bool AllFinite(const ControlledCameraState& s)
{
    // Reads the start of the record as 27 floats in a row, so adding or moving a field there
    // changes what is checked.
    const float* f = reinterpret_cast<const float*>(&s);
    for (int i = 0; i < 27; ++i)  // position to the reserved pair
        if (!std::isfinite(f[i]))
            return false;
    return std::isfinite(s.farPlane) && std::isfinite(s.nearPlane) && std::isfinite(s.fov) && std::isfinite(s.roll);
}

}  // namespace

// ---- DirectInput ------------------------------------------------------------

DirectInputHolder::DirectInputHolder()
{
    void* out = nullptr;
    if (FAILED(DirectInput8Create(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A, &out, nullptr)) || !out) {
        // The holder stays in its slot even after this failure, so Instance does not try again;
        // MouseInput then does without a device.
        LogPrint(&g_MainLog, "Failed to create DirectInput8\n");
        return;
    }
    m_pInput = static_cast<IDirectInput8A*>(out);
}

DirectInputHolder::~DirectInputHolder()
{
    if (m_pInput)
        m_pInput->Release();
}

DirectInputHolder* DirectInputHolder::Instance()
{
    if (!Holder().object)
        Holder().object = new DirectInputHolder();
    return Holder().object;
}

DirectInputHolder* DirectInputHolder::GetInstance()
{
    return Holder().object;
}

void DirectInputHolder::SetInstance(DirectInputHolder* holder)
{
    Holder().Replace(holder);
}

MouseInput::MouseInput()
{
    IDirectInput8A* input = DirectInputHolder::Instance()->GetInterface();
    if (!input)
        return;
    if (FAILED(input->CreateDevice(GUID_SysMouse, &m_pDevice, nullptr))) {
        m_pDevice = nullptr;
        return;
    }
    m_pDevice->SetDataFormat(&c_dfDIMouse);
}

MouseInput::~MouseInput()
{
    if (m_pDevice) {
        m_pDevice->Unacquire();
        m_pDevice->Release();
    }
}

MouseInput* MouseInput::Instance()
{
    if (!Mouse().object)
        Mouse().object = new MouseInput();
    return Mouse().object;
}

MouseInput* MouseInput::GetInstance()
{
    return Mouse().object;
}

void MouseInput::SetInstance(MouseInput* mouse)
{
    Mouse().Replace(mouse);
}

const int* MouseInput::Poll()
{
    DIMOUSESTATE state;
    // Each reading is relative motion, so it is added to running totals. Readers keep their own
    // copy and take differences; a failed read leaves the totals alone and so gives a difference
    // of zero.
    if (m_pDevice && SUCCEEDED(m_pDevice->GetDeviceState(sizeof state, &state))) {
        m_Totals[0] += state.lX;
        m_Totals[1] += state.lY;
        m_Totals[2] += state.lZ;
    }
    return m_Totals;
}

// ---- The free camera --------------------------------------------------------

CControlledCamera::CControlledCamera() : Camera("ControlledCamera"), m_States(kControlledCameraStates, EmptyState())
{
    D3DXMatrixIdentity(&m_Orientation);
    m_fFov = kPi / 3;
    m_fNearPlane = 2.0f;
    m_fFarPlane = 70000.0f;
    UpdateProjection();
}

CControlledCamera::~CControlledCamera()
{
    if (m_bSaveStatesOnExit)
        SaveStates(kControlledCameraStatesFile);
    // A camera deleted directly must leave the slot, or it would be deleted a second time at exit.
    if (Controlled().object == this)
        Controlled().object = nullptr;
}

CControlledCamera* CControlledCamera::GetInstance()
{
    return Controlled().object;
}

void CControlledCamera::SetInstance(CControlledCamera* camera)
{
    Controlled().Replace(camera);
}

void CControlledCamera::StartTimer()
{
    // One timer serves every camera that takes the slot.
    if (!g_timer)
        g_timer = SetTimer(nullptr, 0, 20, TimerTick);
}

CControlledCamera* CControlledCamera::Instance(Camera* from)
{
    if (Controlled().object)
        return Controlled().object;
    CControlledCamera* camera = new CControlledCamera();
    camera->LoadStates(kControlledCameraStatesFile);
    SetInstance(camera);
    // State 1, the view that key 1 restores, is the starting view if the file held a valid one.
    const ControlledCameraState& first = camera->m_States[1];
    if (first.valid) {
        std::memcpy(&camera->m_Orientation, first.orientation, 64);
        camera->UpdateViewMatrix();
        camera->SetPosition(first.position);
        if (first.fov > 0)
            camera->m_fFov = first.fov;  // the next projection takes it
        camera->m_fMoveSpeed = camera->m_fFarPlane * 0.0025f;
    } else if (from) {
        from->UpdateViewMatrix();
        camera->m_Projection = from->GetProjectionMatrix();
        const D3DXMATRIX& w = from->GetWorldMatrix();
        // Height goes second in this camera's frame: world (10, 20, 5) is passed as (10, 5, 20).
        const float position[3] = {w._41, w._43, w._42};
        camera->SetPosition(position);
        float x = 0, y = 0, z = 0;
        from->GetEulerAngles(&x, &y, &z);
        camera->UpdateViewMatrix();
        camera->m_fPitch = x + 1.5707964f;
        camera->m_fYaw = z;
        const D3DXMATRIX& p = camera->m_Projection;
        // Undoes a left-handed perspective matrix, where _33 = f / (f - n) and _43 = -n * _33. For
        // planes 10 and 1000, _33 is 1.0101 and _43 is -10.101, which give back 10 and, from
        // 10.101 / 0.0101, 1000. An orthographic projection does not fit these formulas.
        camera->m_fNearPlane = -p._43 / p._33;
        camera->m_fFarPlane = p._33 * camera->m_fNearPlane / (p._33 - 1);
        camera->m_fMoveSpeed = camera->m_fFarPlane * 0.005f;
    } else {
        camera->SetNearPlane(100.0f);
        camera->SetFarPlane(260000.0f);
    }
    StartTimer();
    return camera;
}

const D3DXVECTOR3* CControlledCamera::GetWorldPosition() const
{
    // Back to world order. The returned pointer refers to a member that the next call overwrites.
    m_WorldPosition = D3DXVECTOR3(m_Position.x, m_Position.z, m_Position.y);
    return &m_WorldPosition;
}

void CControlledCamera::SetPosition(const float p[3])
{
    m_Position = D3DXVECTOR3(p[0], p[1], p[2]);
}

void CControlledCamera::SetOrientation(const D3DXMATRIX& orientation)
{
    m_Orientation = orientation;
    UpdateViewMatrix();
}

void CControlledCamera::SetAngles(float pitch, float yaw)
{
    UpdateViewMatrix();
    m_fPitch = pitch;
    m_fYaw = yaw;
}

void CControlledCamera::UpdateViewMatrix()
{
    UpdateFovBlend();
    // Exchanges Y and Z: the frame's height axis is the world's Z.
    D3DXMATRIX swap;
    // The turn takes (x, y, z) to (x, z, -y), and negating the third column makes that (x, z, y),
    // which also changes the handedness.
    D3DXMatrixRotationX(&swap, -kPi / 2);
    swap._13 = -swap._13;
    swap._23 = -swap._23;
    swap._33 = -swap._33;
    swap._43 = -swap._43;
    D3DXMATRIX translation;
    D3DXMatrixTranslation(&translation, m_Position.x, m_Position.y, m_Position.z);
    // Vectors are rows, so this reads left to right: turn, move, then exchange the axes into the
    // world. The view is the inverse; a matrix that cannot be inverted gives the identity instead.
    const D3DXMATRIX placed = m_Orientation * translation * swap;
    if (!D3DXMatrixInverse(&m_View, nullptr, &placed))
        D3DXMatrixIdentity(&m_View);
    // World points are reflected first, then viewed, then flipped in view space.
    if (m_bMirrored)
        m_View = m_Reflection * m_View * m_MirrorFlip;
    m_UpAxis = D3DXVECTOR3(m_View._12, m_View._22, m_View._32);
    m_RightAxis = D3DXVECTOR3(m_View._11, m_View._21, m_View._31);
    D3DXMatrixTranslation(&m_World, m_Position.x, m_Position.z, m_Position.y);
}

bool CControlledCamera::CursorInWindow() const
{
    if (!m_hWindow)
        return true;
    RECT r;
    POINT p;
    if (!GetWindowRect(m_hWindow, &r) || !GetCursorPos(&p))
        return false;
    return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

void CControlledCamera::Tick()
{
    MouseInput* mouse = MouseInput::Instance();
    if (!CursorInWindow()) {
        // Motion outside is never applied, and no jump follows the return.
        std::memcpy(m_LastMouse, mouse->Poll(), sizeof m_LastMouse);
        return;
    }
    float speed = m_fMoveSpeed;
    if (GetKeyState(VK_CAPITAL) & 1)
        speed *= 0.2f;
    const int* totals = mouse->Poll();
    const int dx = totals[0] - m_LastMouse[0], dy = totals[1] - m_LastMouse[1], dz = totals[2] - m_LastMouse[2];
    std::memcpy(m_LastMouse, totals, sizeof m_LastMouse);

    D3DXVECTOR3 f;
    const D3DXVECTOR3 ahead(0, 0, 1);
    D3DXVec3TransformNormal(&f, &ahead, &m_Orientation);
    const bool left = KeyDown(VK_LBUTTON), middle = KeyDown(VK_MBUTTON);
    if (left || middle) {
        const float yawStep = static_cast<float>(dx) * 0.002f;
        float pitchStep = static_cast<float>(dy) * 0.002f;
        const D3DXVECTOR3 n = Normalized(f);
        // The angle from straight up: level is 1.57, and moving the mouse down increases it.
        // Outside 0.01 to pi - 0.01 only the pitch is dropped, the yaw still applies. The clamp
        // keeps rounding from giving acos a value above 1.
        const float tilt = std::acos(std::clamp(n.y, -1.0f, 1.0f)) + pitchStep;
        if (tilt < 0.01f || tilt > 3.1315928f)
            pitchStep = 0;  // the view never tips over the vertical
        // A level axis to the side, at right angles to the view, so pitching brings in no roll.
        const D3DXVECTOR3 axis = Normalized(D3DXVECTOR3(n.z, 0, -n.x));
        D3DXMATRIX pitch, yaw;
        D3DXMatrixRotationAxis(&pitch, &axis, pitchStep);
        D3DXMatrixRotationY(&yaw, yawStep);
        const D3DXMATRIX r = pitch * yaw;
        // Multiplied on the right, so that yaw turns about the fixed height axis and not the
        // camera's tilted one.
        m_Orientation = m_Orientation * r;
        if (middle) {
            D3DXVECTOR3 centre(0, 0, 0);
            if (ObjectInfoOverlay* overlay = ObjectInfoOverlay::GetInstance())
                if (GeomObject* selected = overlay->GetSelected()) {
                    const D3DXVECTOR3 w = *selected->GetWorldPosition();
                    centre = D3DXVECTOR3(w.x, w.z, w.y);
                }
            // The same turn for position and orientation keeps the centre at the same place in the
            // view and at the same distance. With nothing selected the centre is the origin.
            D3DXVECTOR3 offset = m_Position - centre, turned;
            D3DXVec3TransformCoord(&turned, &offset, &r);
            m_Position = centre + turned;
        }
        // Motion comes from MouseInput, not from the cursor, so the cursor can be put back on each
        // tick to where the press found it.
        if (!m_bCursorPinned) {
            POINT p;
            GetCursorPos(&p);
            SetCursorPin(true, p.x, p.y);
        }
        SetCursorPos(m_nPinnedCursorX, m_nPinnedCursorY);
    } else if (m_bCursorPinned) {
        m_bCursorPinned = false;
        SetCursorPos(m_nPinnedCursorX, m_nPinnedCursorY);
    }
    if (KeyDown(VK_RBUTTON)) {
        const D3DXVECTOR3 r = Normalized(D3DXVECTOR3(f.z, 0, -f.x));
        D3DXVECTOR3 u;
        // u points down: looking along (0, 0, 1), r is (1, 0, 0) and u is (0, -1, 0). Moving the
        // mouse down gives a positive dy and lowers the camera.
        D3DXVec3Cross(&u, &r, &f);
        u = Normalized(u);
        m_Position += r * (speed * static_cast<float>(dx) * 0.3f) + u * (speed * static_cast<float>(dy) * 0.3f);
    }
    const bool leftArrow = KeyDown(VK_LEFT), rightArrow = KeyDown(VK_RIGHT);
    if (leftArrow || rightArrow)
        m_Position += Normalized(D3DXVECTOR3(f.z, 0, -f.x)) * speed * (leftArrow ? -1.0f : 1.0f);
    const bool up = KeyDown(VK_UP), down = KeyDown(VK_DOWN);
    // The wheel wins over the arrow keys; a reading of 120 moves 120 * 0.05 = 6 times the step of
    // one key tick.
    if (up || down || dz != 0) {
        if (dz != 0)
            m_Position += Normalized(f) * speed * static_cast<float>(dz) * 0.05f;
        else
            m_Position += Normalized(f) * speed * (up ? 1.0f : -1.0f);
    }
    if (KeyDown(VK_END))
        m_Position.y += speed;
    if (KeyDown(VK_INSERT))
        m_Position.y -= speed;
    DigitKeys();
}

void CControlledCamera::DigitKeys()
{
    // The virtual-key codes of the digits equal their characters. A held key acts on every tick,
    // so holding a plain digit keeps the camera at that state; Ctrl wins over Shift.
    for (int k = 0; k < kControlledCameraStates; ++k) {
        if (!KeyDown('0' + k))
            continue;
        if (KeyDown(VK_CONTROL))
            SaveState(k);
        else if (KeyDown(VK_SHIFT))
            ClearState(k);
        else
            RestoreState(k);
    }
}

bool CControlledCamera::IsControlKey(int key) const
{
    // Virtual-key codes, to be kept in step with Tick and DigitKeys: 1, 2 and 4 are the mouse
    // buttons, 16 and 17 Shift and Ctrl, 20 Caps Lock, 35 End, 37 to 40 the arrows, 45 Insert, 48
    // to 57 the digits.
    return key == 1 || key == 2 || key == 4 || key == 16 || key == 17 || key == 20 || key == 35 ||
           (key >= 37 && key <= 40) || key == 45 || (key >= 48 && key <= 57) || key == 255;
}

void CControlledCamera::SaveState(int k)
{
    if (k < 0 || k >= kControlledCameraStates)
        return;
    ControlledCameraState& s = m_States[static_cast<size_t>(k)];
    std::memcpy(s.orientation, &m_Orientation, 64);
    s.nearPlane = m_fNearPlane;
    s.farPlane = m_fFarPlane;
    std::memcpy(s.position, &m_Position, 12);
    s.fov = m_fFov;
    s.valid = 1;
}

void CControlledCamera::RestoreState(int k)
{
    if (k < 0 || k >= kControlledCameraStates || !m_States[static_cast<size_t>(k)].valid)
        return;
    const ControlledCameraState& s = m_States[static_cast<size_t>(k)];
    std::memcpy(&m_Orientation, s.orientation, 64);
    std::memcpy(&m_Position, s.position, 12);
    // A state without a field of view leaves the present one. The near and far planes are stored
    // by SaveState but not taken back here.
    if (s.fov > 0)
        m_fFov = s.fov;
}

void CControlledCamera::ClearState(int k)
{
    if (k >= 0 && k < kControlledCameraStates)
        m_States[static_cast<size_t>(k)].valid = 0;
}

bool CControlledCamera::SaveStates(const char* fileName) const
{
    FILE* file = w32_fopen(fileName, "wb");
    if (!file)
        return false;
    // Writes the records as they lie in memory, so the struct's layout is the file format; after a
    // change to it, existing files no longer fit.
    const size_t written = std::fwrite(m_States.data(), sizeof(ControlledCameraState), m_States.size(), file);
    std::fclose(file);
    return written == m_States.size();
}

bool CControlledCamera::LoadStates(const char* fileName)
{
    FILE* file = w32_fopen(fileName, "rb");
    if (!file)
        return false;
    std::vector<ControlledCameraState> read(kControlledCameraStates, EmptyState());
    // Counts whole records only, so a cut-off last one is dropped. Slots beyond the file's end
    // keep what they held.
    const size_t count = std::fread(read.data(), sizeof(ControlledCameraState), read.size(), file);
    std::fclose(file);
    ReadStates(read.data(), count * sizeof(ControlledCameraState));
    return true;
}

void CControlledCamera::ReadStates(const void* data, size_t size)
{
    const size_t count = std::min<size_t>(size / sizeof(ControlledCameraState), m_States.size());
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(&m_States[i], static_cast<const BYTE*>(data) + i * sizeof(ControlledCameraState),
                    sizeof(ControlledCameraState));
        // Brings the flag to 0 or 1 and clears it if a checked number is infinite or NaN, so such
        // a record is not restored.
        m_States[i].valid = m_States[i].valid != 0 && AllFinite(m_States[i]) ? 1 : 0;
    }
}

// ---- The orbiting camera ----------------------------------------------------

CRoundControlledCamera::CRoundControlledCamera(bool saveStates)
{
    m_Position = D3DXVECTOR3(0, 0, 20000);
    m_bSaveStatesOnExit = saveStates;
    if (saveStates) {
        LoadStates(kControlledCameraStatesFile);
        const ControlledCameraState& first = m_States[1];
        if (first.valid) {
            // The free camera's start leaves the planes alone; here they come from the state, so
            // the projection is rebuilt afterwards.
            m_fNearPlane = first.nearPlane;
            m_fFarPlane = first.farPlane;
            std::memcpy(&m_Position, first.position, 12);
            std::memcpy(&m_Forward, first.orbitAxis, 12);
            std::memcpy(&m_OrbitCentre, first.orbitCentre, 12);
            m_fRoll = first.roll;
            m_fFov = first.fov;
            UpdateProjection();
        }
    }
    UpdateViewMatrix();
}

CRoundControlledCamera::~CRoundControlledCamera() = default;

CRoundControlledCamera* CRoundControlledCamera::Instance(bool saveStates)
{
    // Null if the slot holds a free camera; saveStates has no effect on an existing one.
    if (CControlledCamera* existing = CControlledCamera::GetInstance())
        return dynamic_cast<CRoundControlledCamera*>(existing);
    CRoundControlledCamera* camera = new CRoundControlledCamera(saveStates);
    SetInstance(camera);
    StartTimer();
    return camera;
}

void CRoundControlledCamera::AimAtPitchLimits()
{
    const D3DXVECTOR3 d = Normalized(m_Position - m_OrbitCentre);
    D3DXVECTOR3 axis;
    D3DXVec3Cross(&axis, &d, &m_Forward);
    // Looking straight at the centre leaves no axis to turn about.
    if (D3DXVec3Length(&axis) < 1e-6f) {
        m_Forward = -d;
        return;
    }
    // Starts from the line to the centre and turns by the middle of the limits: 0.2 and 0.6 leave
    // the view 0.4 radians off the centre.
    m_Forward = Turned(-d, Normalized(axis), (m_fPitchMin + m_fPitchMax) / 2);
}

void CRoundControlledCamera::SetPitchLimits(float minimum, float maximum)
{
    m_fPitchMin = minimum;
    m_fPitchMax = maximum;
    AimAtPitchLimits();
}

void CRoundControlledCamera::SetPositionAndForward(const D3DXVECTOR3& position, const D3DXVECTOR3& forward)
{
    m_Position = position;
    m_Forward = forward;
    AimAtPitchLimits();
}

void CRoundControlledCamera::SetDistance(float distance)
{
    m_Position = Normalized(m_Position - m_OrbitCentre) * distance;
}

void CRoundControlledCamera::SetOptions(bool dragNeedsButton, bool rollKeys, bool clampPitch, bool zoomKeys)
{
    m_bDragNeedsButton = dragNeedsButton;
    m_bRollKeys = rollKeys;
    m_bClampPitch = clampPitch;
    m_bZoomKeys = zoomKeys;
}

void CRoundControlledCamera::UpdateViewMatrix()
{
    // The outward direction, turned by the roll, serves as a rough up; the two cross products then
    // make side and up exactly square to the view.
    const D3DXVECTOR3 d = Turned(Normalized(m_Position - m_OrbitCentre), m_Forward, m_fRoll);
    D3DXVECTOR3 s, u;
    D3DXVec3Cross(&s, &m_Forward, &d);
    s = Normalized(s);
    D3DXVec3Cross(&u, &s, &m_Forward);
    u = Normalized(u);
    const D3DXVECTOR3& f = m_Forward;
    D3DXMatrixIdentity(&m_View);
    m_View._11 = s.x, m_View._21 = s.y, m_View._31 = s.z;
    m_View._12 = u.x, m_View._22 = u.y, m_View._32 = u.z;
    m_View._13 = f.x, m_View._23 = f.y, m_View._33 = f.z;
    // With axes of unit length and square to each other the inverse can be written down directly:
    // the axes go in the columns and the move becomes negated dot products.
    m_View._41 = -D3DXVec3Dot(&m_Position, &s);
    m_View._42 = -D3DXVec3Dot(&m_Position, &u);
    m_View._43 = -D3DXVec3Dot(&m_Position, &f);
    m_UpAxis = u;
    D3DXMatrixTranslation(&m_World, m_Position.x, m_Position.y, m_Position.z);
}

void CRoundControlledCamera::Tick()
{
    POINT cursor;
    GetCursorPos(&cursor);
    if (!m_bDragNeedsButton || KeyDown(VK_LBUTTON)) {
        // ShowCursor keeps a count, so the one hide at the start of a drag must be matched by one
        // show at its end.
        if (!m_bDragging) {
            m_bDragging = true;
            ShowCursor(FALSE);
            m_DragStart = cursor;
            m_PreviousCursor = cursor;
        }
        // Kept inside a square, the motion carried over by moving the
        // previous position along.
        bool moved = false;
        for (LONG* c : {&cursor.x, &cursor.y}) {
            if (*c < 10 || *c > 400) {
                // With the cursor at 405 and the previous position at 398, the cursor goes to 200
                // and the previous to 193: the difference is still 7.
                LONG* previous = c == &cursor.x ? &m_PreviousCursor.x : &m_PreviousCursor.y;
                *previous += 200 - *c;
                *c = 200;
                moved = true;
            }
        }
        if (moved)
            SetCursorPos(cursor.x, cursor.y);
        const int dx = cursor.x - m_PreviousCursor.x, dy = cursor.y - m_PreviousCursor.y;
        if (dx != 0 || dy != 0) {
            const D3DXVECTOR3 d0 = Normalized(m_Position - m_OrbitCentre);
            const D3DXVECTOR3 d = Turned(d0, m_Forward, m_fRoll);
            m_Forward = Turned(m_Forward, d, static_cast<float>(dx) * -0.002f);
            // Kept from before the pitch: if that leaves the limits, the view returns here and the
            // sideways turn is not lost.
            const D3DXVECTOR3 level = m_Forward;
            D3DXVECTOR3 side;
            D3DXVec3Cross(&side, &m_Forward, &d);
            m_Forward = Turned(m_Forward, Normalized(side), static_cast<float>(dy) * -0.0003f);
            if (m_bClampPitch) {
                m_Forward = Normalized(m_Forward);
                // The angle between the view and the line to the centre; normalizing and the clamp
                // keep acos in its range.
                const float angle = std::acos(std::clamp(-D3DXVec3Dot(&d0, &m_Forward), -1.0f, 1.0f));
                if (angle < m_fPitchMin || angle > m_fPitchMax)
                    m_Forward = level;
            }
        }
    } else if (m_bDragging) {
        m_bDragging = false;
        SetCursorPos(m_DragStart.x, m_DragStart.y);
        ShowCursor(TRUE);
        // Without this the jump back would count as motion on the next drag or tick.
        cursor = m_DragStart;
    }
    m_PreviousCursor = cursor;

    const D3DXVECTOR3 d = Normalized(m_Position - m_OrbitCentre);
    D3DXVECTOR3 side;
    D3DXVec3Cross(&side, &m_Forward, &d);
    D3DXVECTOR3 axis(0, 0, 0);
    float angle = 0;
    if (KeyDown(VK_LEFT) || KeyDown(VK_RIGHT)) {
        // This axis is the part of the view that is square to d; turning about it moves the camera
        // sideways, while turning about side moves it forward or back.
        D3DXVec3Cross(&axis, &d, &side);
        axis = Normalized(axis);
        angle = KeyDown(VK_LEFT) ? -0.01f : 0.01f;
    } else if (KeyDown(VK_UP) || KeyDown(VK_DOWN)) {
        axis = Normalized(side);
        angle = KeyDown(VK_UP) ? -0.01f : 0.01f;
    }
    if (angle != 0 && D3DXVec3Length(&axis) > 0) {
        D3DXMATRIX r;
        D3DXMatrixRotationAxis(&r, &axis, angle);
        // A point ahead is turned along with the position, and the new view direction is the line
        // between the two, so the aim turns by the same angle.
        const D3DXVECTOR3 ahead = m_Position + m_Forward * 1000.0f;
        D3DXVECTOR3 turnedAhead, turnedPosition;
        D3DXVec3TransformCoord(&turnedAhead, &ahead, &r);
        D3DXVec3TransformCoord(&turnedPosition, &m_Position, &r);
        m_Position = turnedPosition;
        m_Forward = Normalized(turnedAhead - turnedPosition);
    }
    if (m_bZoomKeys) {
        if (KeyDown(VK_END))
            m_Position += d * 100.0f;
        if (KeyDown(VK_INSERT))
            m_Position -= d * 100.0f;
    }
    if (m_bRollKeys) {
        if (KeyDown(VK_DELETE))
            m_fRoll -= 0.01f;
        if (KeyDown(VK_NEXT))
            m_fRoll += 0.01f;
    }
    DigitKeys();
}

bool CRoundControlledCamera::IsControlKey(int key) const
{
    // Here the right and middle buttons are left out, and 34 and 46, Page Down and Delete, are
    // added for the roll.
    return key == 1 || key == 17 || key == 20 || key == 34 || key == 35 || (key >= 37 && key <= 40) || key == 45 ||
           key == 46 || (key >= 48 && key <= 57) || key == 255;
}

void CRoundControlledCamera::SaveState(int k)
{
    if (k < 0 || k >= kControlledCameraStates)
        return;
    ControlledCameraState& s = m_States[static_cast<size_t>(k)];
    s.nearPlane = m_fNearPlane;
    s.farPlane = m_fFarPlane;
    std::memcpy(s.position, &m_Position, 12);
    // The record's orbitAxis holds the view direction; its orientation matrix is left as it was.
    std::memcpy(s.orbitAxis, &m_Forward, 12);
    std::memcpy(s.orbitCentre, &m_OrbitCentre, 12);
    s.roll = m_fRoll;
    s.fov = m_fFov;
    s.valid = 1;
}

void CRoundControlledCamera::RestoreState(int k)
{
    if (k < 0 || k >= kControlledCameraStates || !m_States[static_cast<size_t>(k)].valid)
        return;
    const ControlledCameraState& s = m_States[static_cast<size_t>(k)];
    m_fNearPlane = s.nearPlane;
    m_fFarPlane = s.farPlane;
    std::memcpy(&m_Position, s.position, 12);
    std::memcpy(&m_Forward, s.orbitAxis, 12);
    std::memcpy(&m_OrbitCentre, s.orbitCentre, 12);
    m_fRoll = s.roll;
    m_fFov = s.fov;
}
