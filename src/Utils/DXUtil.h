// Free Direct3D helpers used next to the render-state manager: a stoppable
// stopwatch, screen-space textured quads, a full-screen rectangle through
// pooled buffers, the display gamma ramp, fog states, texture loading from
// the virtual file system, screen projection, a cube-against-frustum test,
// registry values, string conversions and a debug trace. All Direct3D state
// goes through the render-state manager. Main thread only: the stopwatch and
// the rectangle buffers are static state without locks.
#pragma once
#include <windows.h>
#include <d3d9.h>
#include <d3dx9math.h>
#include <d3dx9tex.h>

#include <cstdint>

namespace DXUtil {

// Registry values under an opened key: 0 or E_FAIL; the read helpers always
// succeed and fall back to the default.
HRESULT RegWriteString(HKEY key, const char* name, const char* text);
HRESULT RegReadDword(HKEY key, const char* name, DWORD* out, DWORD defaultValue);
HRESULT RegWriteDword(HKEY key, const char* name, DWORD value);
HRESULT RegReadBool(HKEY key, const char* name, BOOL* out, BOOL defaultValue);
HRESULT RegWriteBool(HKEY key, const char* name, BOOL value);
HRESULT RegReadGuid(HKEY key, const char* name, GUID* out, const GUID& defaultValue);
HRESULT RegWriteGuid(HKEY key, const char* name, const GUID& value);

// String conversions; size in characters, -1 for the source's length plus
// one. A null destination or source does nothing. The Text forms are the
// same for the 8-bit "generic" text type.
void AnsiToWide(WCHAR* destination, const char* source, int size);
int WideToAnsi(char* destination, const WCHAR* source, int size);
void CopyAnsi(char* destination, const char* source, int size);
void TextToWide(WCHAR* destination, const char* source, int size);
int WideToText(char* destination, const WCHAR* source, int size);
void CopyText(char* destination, const char* source, int size);

// "file(line): message" with the result code when negative, to the debugger.
HRESULT Trace(const char* file, DWORD line, HRESULT hr, const char* message);
uint64_t ReadTimeStamp();

// The stopwatch: 1 starts (nothing while it runs), 2 stops, 5 reads seconds
// without the stopped spans; other commands give -1.
float Timer(int command);

void DrawTexturedQuad(IDirect3DDevice9* device, const RECT& rect, IDirect3DTexture9* texture, BYTE alpha,
                      D3DBLEND sourceBlend, D3DBLEND destinationBlend, bool alphaBlending, D3DCOLOR color);
void DrawTexturedQuadBlended(IDirect3DDevice9* device, const RECT& rect, IDirect3DTexture9* texture, BYTE alpha,
                             bool additive, bool alphaBlending, D3DCOLOR color);
// The whole rectangle (0, 0)-(width, height), textured and alpha-blended;
// its states stay set.
void DrwaRect(IDirect3DDevice9* device, UINT width, UINT height, IDirect3DTexture9* texture);

using GammaFunction = WORD (*)(WORD value, double parameter);
WORD GammaScale(WORD value, double parameter);
WORD GammaPower(WORD value, double parameter);
void SetGammaRamp(IDirect3DDevice9* device, GammaFunction function, double parameter);

struct FogParams {
    D3DCOLOR color;
    D3DFOGMODE mode;
    bool rangeFog;
    float density;
    float start;
    float end;
};
void ApplyFog(const FogParams& fog);
void ApplyTableFog(const FogParams& fog);

IDirect3DTexture9* LoadTexture(const char* name);
IDirect3DCubeTexture9* LoadCubeTexture(const char* name);
IDirect3DTexture9* LoadTextureFixedSize(const char* name, D3DXIMAGE_INFO* info);

bool GetRenderTargetDesc(IDirect3DDevice9* device, D3DSURFACE_DESC* out);
D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* out, const D3DXVECTOR3& world);
// True as soon as one corner of the cube lies inside all six planes.
bool CubeInFrustum(const D3DXPLANE planes[6], const D3DXVECTOR3& centre, float halfSize);
// The same against a camera's freshly computed frustum planes.
template <class Camera>
    requires requires(Camera* c) { c->UpdateFrustumPlanes(); }
bool CubeInFrustum(Camera* camera, const D3DXVECTOR3& centre, float halfSize)
{
    return CubeInFrustum(reinterpret_cast<const D3DXPLANE*>(camera->UpdateFrustumPlanes()), centre, halfSize);
}

}  // namespace DXUtil
