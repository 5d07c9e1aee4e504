// The ID3DXBuffer implementation and the helpers that fill one.
#pragma once
#include "d3dx9shader.h"

#include <string>

namespace d3dx9 {

// A new buffer holding a copy of the bytes; nullptr when out of memory.
ID3DXBuffer* MakeBuffer(const void* data, size_t size);

// Hands text (with its terminating NUL, as the error buffers carry it) to
// *ppOut when ppOut is given and the text is not empty.
void ReturnText(const std::string& text, LPD3DXBUFFER* ppOut);

}  // namespace d3dx9
