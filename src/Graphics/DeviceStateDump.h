// Device-state dump: writes what the Direct3D device holds (render states,
// texture-stage states, cached matrices, bound textures as bitmaps, material,
// shaders) into a folder of text files, for debugging a draw. Also offers the
// name and value tables on their own. Changes no device state; main thread.
#pragma once
#include <d3d9.h>

#include <string>

void DumpDeviceState(const std::string& folder);

std::string RenderStateName(DWORD state);
std::string RenderStateValueText(DWORD state, DWORD value);
std::string TextureStageStateName(DWORD type);
std::string TextureStageStateValueText(DWORD type, DWORD value);
std::string SamplerStateName(DWORD type);
std::string SamplerStateValueText(DWORD type, DWORD value);
std::string TransformStateName(DWORD type);
std::string MatrixToText(const D3DMATRIX& matrix);

std::string CurrentRenderStateText(IDirect3DDevice9* device, D3DRENDERSTATETYPE state);
std::string CurrentTextureStageStateText(IDirect3DDevice9* device, DWORD stage, D3DTEXTURESTAGESTATETYPE type);
DWORD GetRenderStateValue(IDirect3DDevice9* device, D3DRENDERSTATETYPE state);
DWORD GetTextureStageStateValue(IDirect3DDevice9* device, DWORD stage, D3DTEXTURESTAGESTATETYPE type);
HRESULT SaveSurfaceBmp(IDirect3DSurface9* surface, const std::string& path);
