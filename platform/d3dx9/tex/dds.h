// DDS reading and writing for the image pipeline.
#pragma once
#include "d3dx9/tex/image.h"

namespace d3dx9 {

bool IsDds(const void* data, size_t size);
HRESULT ReadDdsInfo(const void* data, size_t size, D3DXIMAGE_INFO* info);
HRESULT DecodeDds(const void* data, size_t size, Image* out);
// A single-level A8R8G8B8 DDS.
std::vector<uint8_t> EncodeDds(const uint32_t* argb, UINT w, UINT h);

}  // namespace d3dx9
