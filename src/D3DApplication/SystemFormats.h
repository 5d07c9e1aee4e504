// The start-up report's format lists: which texture, render-target and
// depth-stencil formats adapter 0's hardware device takes with a display
// format. Each usable format is logged by its Direct3D name, one a line.
#pragma once
#include <windows.h>
#include <d3d9.h>

// Textures with the given usage (0, or D3DUSAGE_RENDERTARGET); returns the
// number of usable formats.
int LogTextureFormats(DWORD usage, D3DFORMAT adapterFormat);
// Depth-stencil surfaces; returns the number of usable formats.
int LogDepthFormats(D3DFORMAT adapterFormat);
