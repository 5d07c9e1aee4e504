// Direct3D 9 surface formats as OpenGL textures: internal format, the
// client format/type that reads the surface's memory as it lies, and the
// swizzle that gives missing channels Direct3D's defaults (alpha 1 for X8
// formats, luminance in RGB, 1 in G/B/A of single-channel float formats).
#pragma once
#include <d3d9types.h>
#include <epoxy/gl.h>

#include <cstdint>

namespace d3d9gl {

struct GlFormat {
    GLenum internal = 0;
    GLenum format = 0;
    GLenum type = 0;
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    bool depth = false;
    bool stencil = false;
    // Uploaded through the core's RGBA float conversion (formats GL has no
    // matching layout for); `format` and `type` are then GL_RGBA, GL_FLOAT.
    bool converted = false;
    // DXT blocks in the core's memory, decoded to 8-bit BGRA on upload: the
    // software rasteriser samples plain texels much faster than it decodes
    // blocks at every sample, and the texels are the same.
    bool decodedBlocks = false;
    // Formats without alpha whose store has an alpha channel: these bits
    // (of a pixel of the core's memory, little-endian) are set in every
    // pixel uploaded, and every write keeps the stored alpha at one, so that
    // blending with the destination's alpha, copies into formats with alpha
    // and reads all find Direct3D's alpha of 1 there.
    uint32_t heldAlpha = 0;
    // Allocated unsized with BGRA data, which the software rasteriser then
    // stores in BGRA order: a read or an upload in the core's order is a
    // plain copy (a sized GL_RGBA8 would be stored RGBA and swizzled on
    // every read, and a GL_RGB8 store is read through a slow conversion).
    bool bgra = false;
};

// False for formats no texture can hold (INDEX16, VERTEXDATA, UNKNOWN ...).
bool LookupGlFormat(D3DFORMAT format, GlFormat* out);

// Whether the format's store holds its alpha at one (GlFormat::heldAlpha).
bool HoldsAlphaAtOne(D3DFORMAT format);

}  // namespace d3d9gl
