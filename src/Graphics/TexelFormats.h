// Reading, writing, converting and generating the texels of locked surfaces
// in eleven uncompressed formats, in normalised float colour. Writes replace
// only their channel's bits and never the alpha (the fills compute it);
// values are truncated, not rounded. R8G8B8 texels are three bytes. Formats
// outside the table are left alone. Everything works through LockRect on
// the CPU; nothing is created or released. Render thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <functional>
#include <vector>

using ColorGrid = std::vector<std::vector<D3DXVECTOR3>>;
using TexelCallback = std::function<D3DXCOLOR(UINT level, UINT x, UINT y)>;

// Bytes of one texel of a format of the table, 0 for any other format.
UINT TexelSize(D3DFORMAT format);

void ReadTexel(const void* row, D3DFORMAT format, UINT x, D3DXCOLOR* out);
void WriteTexel(void* row, D3DFORMAT format, UINT x, const D3DXCOLOR& color);

void ProcessTexels(IDirect3DTexture9* texture, const TexelCallback& callback);
void ProcessTexels(IDirect3DTexture9* texture, const ColorGrid& grid);
HRESULT ProcessTexels(IDirect3DSurface9* surface, const ColorGrid& grid);
HRESULT ProcessTexels(IDirect3DSurface9* surface, const D3DXCOLOR& color);

void SetAlphaFromColor(IDirect3DTexture9* texture);
void SetAlphaFromColor(IDirect3DSurface9* surface);

bool CopySurfaceConverted(IDirect3DSurface9* destination, IDirect3DSurface9* source);
bool CopyTextureConverted(IDirect3DTexture9* destination, IDirect3DTexture9* source);
