// Small Direct3D helpers: records, textures and shaders from files, colour
// keys, cube-face views, trackball, arc-ball and look-at camera.
#include "Graphics/D3DUtilities.h"

#include "Graphics/TexMap.h"

#include <d3dx9shader.h>
#include <d3dx9tex.h>

#include <cmath>
#include <cstring>

namespace {

// Window messages and key states the arc-ball reads.
constexpr UINT kMouseMove = 0x0200;
// The button and move values in this group are whole message codes, compared by equality in
// HandleMouseMessage.
constexpr UINT kLeftButtonDown = 0x0201;
constexpr UINT kLeftButtonUp = 0x0202;
constexpr UINT kRightButtonDown = 0x0204;
constexpr UINT kMiddleButtonDown = 0x0207;
// These three are bits of wParam that tell which buttons are held during a message, so they are
// tested with &, and several can be set at once.
constexpr WPARAM kLeftButton = 0x0001;
constexpr WPARAM kRightButton = 0x0002;
constexpr WPARAM kMiddleButton = 0x0010;

}  // namespace

// The memset leaves the specular and emissive colours and the power at 0, so the material has no
// highlight and no glow; alpha goes into both colours.
void MakeMaterial(D3DMATERIAL9* out, float red, float green, float blue, float alpha)
{
    std::memset(out, 0, sizeof *out);
    out->Diffuse = {red, green, blue, alpha};
    out->Ambient = {red, green, blue, alpha};
}

// One triple serves as both position and direction: (0, 0, 5) gives position (0, 0, 5) and
// direction (0, 0, 1). Fields not assigned here stay 0.
void MakeLight(D3DLIGHT9* out, D3DLIGHTTYPE type, float x, float y, float z)
{
    std::memset(out, 0, sizeof *out);
    out->Type = type;
    out->Diffuse = {1, 1, 1, 0};
    out->Position = {x, y, z};
    D3DXVECTOR3 direction(x, y, z);
    D3DXVec3Normalize(&direction, &direction);
    out->Direction = direction;
    out->Range = 1000;
}

// The size comes from the file, rounded up to powers of two, with a full mip chain. The managed
// pool lets the texture survive a device reset. Only a texture that was really created is
// registered, under its file name.
HRESULT CreateManagedTextureFromFile(IDirect3DDevice9* device, const char* fileName, IDirect3DTexture9** out,
                                     D3DFORMAT format)
{
    const HRESULT hr =
        D3DXCreateTextureFromFileExA(device, fileName, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, format,
                                     D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0, nullptr, nullptr, out);
    if (SUCCEEDED(hr) && out && *out)
        CResourceManager::Instance()->AddTexture(fileName, *out);
    return hr;
}

// Changes mip level 0 only, so the smaller levels keep the key colour. A null texture or an
// unsupported format returns E_FAIL before anything is locked.
HRESULT ApplyColorKey(IDirect3DTexture9* texture, D3DCOLOR key)
{
    if (!texture)
        return E_FAIL;
    D3DSURFACE_DESC desc;
    if (FAILED(texture->GetLevelDesc(0, &desc)))
        return E_FAIL;
    const DWORD red = (key >> 16) & 0xFF, green = (key >> 8) & 0xFF, blue = key & 0xFF;
    DWORD texel;
    UINT size;
    switch (desc.Format) {
    case D3DFMT_A8R8G8B8:
        // Here the alpha of the key counts too: 0xFFFF00FF matches opaque magenta but not
        // 0x00FF00FF.
        texel = key;
        size = 4;
        break;
    case D3DFMT_A1R5G5B5:
        // The alpha bit is forced on and each channel loses its low three bits, so near colours
        // match as well: 0xFFFF00FF becomes 0xFC1F.
        texel = 0x8000 | (red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3);
        size = 2;
        break;
    case D3DFMT_A4R4G4B4:
        // Same idea with four bits a channel and full alpha: 0xFFFF00FF becomes 0xFF0F.
        texel = 0xF000 | (red >> 4) << 8 | (green >> 4) << 4 | (blue >> 4);
        size = 2;
        break;
    default:
        return E_FAIL;
    }
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0)))
        return E_FAIL;
    for (UINT y = 0; y < desc.Height; ++y) {
        // Rows are stepped by Pitch, which may be larger than Width times the texel size.
        BYTE* row = static_cast<BYTE*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch;
        for (UINT x = 0; x < desc.Width; ++x) {
            BYTE* p = row + static_cast<size_t>(x) * size;
            // Cleared first because a 16-bit texel fills only the low two bytes, and the
            // comparison is over all four.
            DWORD value = 0;
            std::memcpy(&value, p, size);
            if (value == texel)
                std::memset(p, 0, size);
        }
    }
    texture->UnlockRect(0);
    return 0;
}

// The assembled code is needed only until the shader is created, so it is released on success and
// failure alike. A null device gives D3DERR_INVALIDCALL, but only after the file has assembled.
HRESULT AssembleVertexShaderFile(IDirect3DDevice9* device, const char* fileName, const DWORD*,
                                 IDirect3DVertexShader9** out)
{
    ID3DXBuffer* code = nullptr;
    HRESULT hr = D3DXAssembleShaderFromFileA(fileName, nullptr, nullptr, 0, &code, nullptr);
    if (FAILED(hr))
        return hr;
    hr = device ? device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), out)
                : D3DERR_INVALIDCALL;
    code->Release();
    return hr;
}

D3DXMATRIX* CubeFaceViewMatrix(D3DXMATRIX* out, unsigned face)
{
    static const D3DXVECTOR3 kLookAt[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // The two Y faces need an up vector along Z, since one parallel to the view direction would
    // leave the look-at matrix undefined.
    static const D3DXVECTOR3 kUp[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    if (face >= 6)
        return D3DXMatrixIdentity(out);
    const D3DXVECTOR3 eye(0, 0, 0);
    return D3DXMatrixLookAtLH(out, &eye, &kLookAt[face], &kUp[face]);
}

// Maps the cursor to -1..1 on both axes, lifts it onto a trackball surface and returns the
// rotation between that point and the front point (0, 0, radius). The client width and height must
// not be zero.
D3DXQUATERNION* CursorRotationAt(D3DXQUATERNION* out, int x, int y, int clientWidth, int clientHeight, float radius)
{
    const float sx = 2.0f * static_cast<float>(x) / static_cast<float>(clientWidth) - 1;
    const float sy = 2.0f * static_cast<float>(y) / static_cast<float>(clientHeight) - 1;
    // At the exact centre both points coincide and their cross product gives no axis, so the
    // identity is returned directly.
    if (sx == 0 && sy == 0) {
        *out = D3DXQUATERNION(0, 0, 0, 1);
        return out;
    }
    const float d = std::sqrt(sx * sx + sy * sy);
    // A sphere near the centre, a hyperbola further out; they meet at d = radius / sqrt(2), so the
    // surface has no jump. With radius 1, d = 0.6 gives 0.8 and d = 1 gives 0.5.
    const float sz = radius * 0.7071067811865476 > d ? std::sqrt(radius * radius - d * d) : radius * radius / (2 * d);
    const D3DXVECTOR3 p1(sx, sy, sz), p2(0, 0, radius);
    D3DXVECTOR3 axis;
    D3DXVec3Cross(&axis, &p1, &p2);
    const D3DXVECTOR3 diff = p2 - p1;
    float t = std::sqrt(diff.x * diff.x + diff.y * diff.y + diff.z * diff.z) / (2 * radius);
    // Points on the hyperbola can lie far enough out for the ratio to pass 1, where asin would
    // return NaN.
    t = t > 1 ? 1 : t < -1 ? -1 : t;
    return D3DXQuaternionRotationAxis(out, &axis, 2 * std::asin(t));
}

// --- CArcBall -------------------------------------------------------------------

D3DXVECTOR3 CArcBall::s_DragStart(0, 0, 0);
// Cursor at the last right or middle press or move, from which the next move takes its distance.
// Left drags use s_DragStart instead.
int CArcBall::s_nLastX = 0;
int CArcBall::s_nLastY = 0;

CArcBall::CArcBall()
    : m_DragStartRotation(0, 0, 0, 1), m_CurrentRotation(0, 0, 0, 1)
{
    D3DXMatrixIdentity(&m_RotationMatrix);
    D3DXMatrixIdentity(&m_RotationStep);
    D3DXMatrixIdentity(&m_TranslationMatrix);
    D3DXMatrixIdentity(&m_TranslationStep);
}

// Must be called with non-zero values before mouse messages arrive, because ScreenToSphere divides
// by the size and the radius.
void CArcBall::SetArea(int width, int height, float radius)
{
    m_nWidth = width;
    m_nHeight = height;
    m_fRadius = radius;
}

// Gives a point on the unit sphere, with y turned to point up. In an 800 by 600 area with radius
// 1, (600, 300) gives (0.5, 0, 0.866); anything outside the circle lands on its rim with z = 0.
D3DXVECTOR3 CArcBall::ScreenToSphere(int x, int y) const
{
    const float sx = static_cast<float>(x - m_nWidth / 2) / (static_cast<float>(m_nWidth) * m_fRadius * 0.5f);
    const float sy = static_cast<float>(m_nHeight / 2 - y) / (static_cast<float>(m_nHeight) * m_fRadius * 0.5f);
    const float m = sx * sx + sy * sy;
    if (m > 1) {
        const float s = 1 / std::sqrt(m);
        return D3DXVECTOR3(sx * s, sy * s, 0);
    }
    return D3DXVECTOR3(sx, sy, std::sqrt(1 - m));
}

int CArcBall::HandleMouseMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    const int x = LOWORD(lParam);
    const int y = HIWORD(lParam);
    switch (message) {
    case kLeftButtonDown:
        m_bDragging = 1;
        s_DragStart = ScreenToSphere(x, y);
        return 1;
    case kLeftButtonUp:
        m_bDragging = 0;
        m_DragStartRotation = m_CurrentRotation;
        return 1;
    case kRightButtonDown:
    case kMiddleButtonDown:
        s_nLastX = x;
        s_nLastY = y;
        return 1;
    case kMouseMove:
        // The left button is tested first, so it wins when several are held.
        if (wParam & kLeftButton) {
            if (m_bDragging) {
                const D3DXVECTOR3 p = ScreenToSphere(x, y);
                D3DXVECTOR3 axis;
                D3DXVec3Cross(&axis, &s_DragStart, &p);
                const float dot = s_DragStart.x * p.x + s_DragStart.y * p.y + s_DragStart.z * p.z;
                // Cross and dot product of two unit vectors form a quaternion that turns by twice
                // the angle between them: a 10 degree arc on the ball turns the object by 20.
                const D3DXQUATERNION step(axis.x, axis.y, axis.z, dot);
                D3DXQuaternionMultiply(&m_CurrentRotation, &m_DragStartRotation, &step);
            }
            const D3DXQUATERNION conjugate(-m_CurrentRotation.x, -m_CurrentRotation.y, -m_CurrentRotation.z,
                                           m_CurrentRotation.w);
            D3DXMATRIX rotation;
            D3DXMatrixRotationQuaternion(&rotation, &conjugate);
            // Conjugating inverts the rotation and transposing inverts it back, so the step is the
            // matrix of m_CurrentRotation itself.
            D3DXMatrixTranspose(&m_RotationStep, &rotation);
            D3DXMatrixMultiply(&m_RotationMatrix, &m_RotationMatrix, &m_RotationStep);
            // The turn is now in m_RotationMatrix, so the quaternions and the start point begin
            // afresh; otherwise the next move would apply it again.
            m_CurrentRotation = D3DXQUATERNION(0, 0, 0, 1);
            m_DragStartRotation = D3DXQUATERNION(0, 0, 0, 1);
            s_DragStart = ScreenToSphere(x, y);
            // A move with the button held but no press seen starts the drag here, without turning
            // anything yet.
            m_bDragging = 1;
        } else if (wParam & (kRightButton | kMiddleButton)) {
            // The distance is a fraction of the area times the scale: 40 pixels up in a height of
            // 400 at scale 10 gives 1, which moves y by 2 with the right button or z by 5 with the
            // middle one.
            const float dy = static_cast<float>(s_nLastY - y) * m_fTranslationScale / static_cast<float>(m_nHeight);
            D3DXVECTOR3 move(0, 0, 0);
            if (wParam & kRightButton)
                move = D3DXVECTOR3(static_cast<float>(s_nLastX - x) * m_fTranslationScale /
                                       static_cast<float>(m_nWidth) * -2,
                                   2 * dy, 0);
            else
                move = D3DXVECTOR3(0, 0, 5 * dy);
            D3DXMatrixTranslation(&m_TranslationStep, move.x, move.y, move.z);
            D3DXMatrixMultiply(&m_TranslationMatrix, &m_TranslationMatrix, &m_TranslationStep);
            s_nLastX = x;
            s_nLastY = y;
        }
        return 1;
    default:
        return 0;
    }
}

// --- CLookAtCamera ----------------------------------------------------------------

CLookAtCamera::CLookAtCamera()
{
    SetView(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(0, 1, 0));
    SetProjection(0.7853982f, 1, 1, 1000);
}

// The eye and the target must differ, and up must not be parallel to the line between them.
void CLookAtCamera::SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt, const D3DXVECTOR3& up)
{
    m_Eye = eye;
    m_LookAt = lookAt;
    m_Up = up;
    const D3DXVECTOR3 direction = lookAt - eye;
    D3DXVec3Normalize(&m_ViewDirection, &direction);
    // Not normalised, and it points to the left: direction (0, 0, 1) with up (0, 1, 0) gives (-1,
    // 0, 0).
    D3DXVec3Cross(&m_Cross, &m_ViewDirection, &up);
    D3DXMatrixLookAtLH(&m_View, &eye, &lookAt, &up);
    D3DXMatrixInverse(&m_Billboard, nullptr, &m_View);
    // Without the translation the inverse view is a pure rotation that turns a quad towards the
    // camera; its position has to be added by the user of the matrix.
    m_Billboard._41 = m_Billboard._42 = m_Billboard._43 = 0;
}

// The field of view is vertical and in radians, and the aspect is width over height.
void CLookAtCamera::SetProjection(float fieldOfView, float aspect, float nearPlane, float farPlane)
{
    m_fFieldOfView = fieldOfView;
    m_fAspect = aspect;
    m_fNear = nearPlane;
    m_fFar = farPlane;
    D3DXMatrixPerspectiveFovLH(&m_Projection, fieldOfView, aspect, nearPlane, farPlane);
}
