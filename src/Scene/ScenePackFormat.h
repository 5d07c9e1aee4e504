// What the coded fields of scene packs mean: the address-mode bits and map
// kinds of texture maps, and the colour conversion of the environment.
#pragma once
#include <d3d9types.h>

#include <string>

struct TextureAddressModes {
    D3DTEXTUREADDRESS u;
    D3DTEXTUREADDRESS v;
};

// Bits 2-3 (U) and 4-5 (V) hold the Direct3D address mode minus one:
// 0 wraps both ways, 40 clamps both ways.
TextureAddressModes DecodeTextureAddressModes(int addressModes);
// Bit 1 on a "Diffuse" map: the material's "Alpha" map merges into it.
inline bool MergesAlphaMap(int addressModes) { return (addressModes & 2) != 0; }
// Bit 0 on a "DiffuseAlpha" map: two-valued alpha for images without one.
inline bool UsesTwoValuedAlpha(int addressModes) { return (addressModes & 1) != 0; }

// Kind index of a map's type name: 0 "Diffuse" ... 10 "Specular", 11 for any
// other text. Kinds 9 and above are not read by materials.
int TextureMapKind(const std::string& typeName);

// r, g, b, a floats to ARGB: 255 at 1 or more, 0 at 0 or less, else
// c x 255 + 0.5 truncated.
D3DCOLOR ColorToARGB(float r, float g, float b, float a);
