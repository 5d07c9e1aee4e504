// Direct3D 9 -> OpenGL format table.
#include "gl/formats.h"

namespace d3d9gl {

namespace {

// Fills only the three GL enums. The swizzle stays at identity and every flag stays false from
// GlFormat's initialisers, so the other builders start here and set just what differs.
GlFormat Plain(GLenum internal, GLenum format, GLenum type)
{
    GlFormat f;
    f.internal = internal;
    f.format = format;
    f.type = type;
    return f;
}

// Each argument names the stored channel, or constant, that a sample returns for that position.
// With GL_RED, GL_RED, GL_RED, GL_ONE a stored 0.5 samples as (0.5, 0.5, 0.5, 1).
GlFormat Swizzled(GLenum internal, GLenum format, GLenum type, GLint r, GLint g, GLint b, GLint a)
{
    GlFormat f = Plain(internal, format, type);
    f.swizzle[0] = r;
    f.swizzle[1] = g;
    f.swizzle[2] = b;
    f.swizzle[3] = a;
    return f;
}

// 8-bit BGRA as the core's A8R8G8B8 and X8R8G8B8 lie in memory.
GlFormat Bgra()
{
    GlFormat f = Plain(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
    f.bgra = true;
    return f;
}

// Built on Bgra() because the decoder's output, not the blocks, is what gets uploaded, so format
// and type describe the decoded texels.
GlFormat DecodedBlocks()
{
    GlFormat f = Bgra();
    f.decodedBlocks = true;
    return f;
}

// A format without alpha in a store with alpha, held at one (`bits` of a pixel).
GlFormat HeldAlpha(GlFormat f, uint32_t bits)
{
    f.swizzle[3] = GL_ONE;
    f.heldAlpha = bits;
    return f;
}

GlFormat Depth(GLenum internal, GLenum format, GLenum type, bool stencil)
{
    GlFormat f = Plain(internal, format, type);
    f.depth = true;
    f.stencil = stencil;
    return f;
}

}  // namespace

// Builds the entry in a local and copies it out only on success, so `*out` is left untouched when
// the result is false.
bool LookupGlFormat(D3DFORMAT format, GlFormat* out)
{
    GlFormat f;
    switch (format) {
    // Little-endian D3D colour words: A8R8G8B8 lies in memory as B, G, R, A.
    case D3DFMT_A8R8G8B8: f = Bgra(); break;
    // In the little-endian word the unused byte is the top one, hence the mask 0xFF000000: a pixel
    // 0x00112233 is held as 0xFF112233.
    case D3DFMT_X8R8G8B8: f = HeldAlpha(Bgra(), 0xFF000000u); break;
    case D3DFMT_A8B8G8R8: f = Plain(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE); break;
    case D3DFMT_X8B8G8R8: f = HeldAlpha(Plain(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE), 0xFF000000u); break;
    // GL_RGB8 has no alpha channel and samples alpha as 1 by itself, so this needs neither a
    // swizzle nor held bits.
    case D3DFMT_R8G8B8: f = Plain(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE); break;
    case D3DFMT_R5G6B5: f = Plain(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5); break;
    // The _REV types put the first component in the lowest bits. With GL_BGRA, blue takes bits
    // 0-4, green 5-9, red 10-14 and alpha bit 15, so 0x801F is opaque blue.
    case D3DFMT_A1R5G5B5: f = Plain(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV); break;
    case D3DFMT_X1R5G5B5: f = HeldAlpha(Plain(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV), 0x8000u); break;
    case D3DFMT_A4R4G4B4: f = Plain(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV); break;
    case D3DFMT_X4R4G4B4: f = HeldAlpha(Plain(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV), 0xF000u); break;
    case D3DFMT_A2R10G10B10: f = Plain(GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV); break;
    // The same packing as A2R10G10B10 with red instead of blue in the low ten bits, so only the
    // client format changes.
    case D3DFMT_A2B10G10R10: f = Plain(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV); break;
    case D3DFMT_G16R16: f = Swizzled(GL_RG16, GL_RG, GL_UNSIGNED_SHORT, GL_RED, GL_GREEN, GL_ONE, GL_ONE); break;
    case D3DFMT_A16B16G16R16: f = Plain(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT); break;
    case D3DFMT_L8: f = Swizzled(GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_RED, GL_RED, GL_RED, GL_ONE); break;
    case D3DFMT_A8: f = Swizzled(GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_ZERO, GL_ZERO, GL_ZERO, GL_RED); break;
    // Luminance is the low byte and alpha the high one: 0x80FF samples as white with alpha of
    // about 0.5.
    case D3DFMT_A8L8: f = Swizzled(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, GL_RED, GL_RED, GL_RED, GL_GREEN); break;
    case D3DFMT_L16: f = Swizzled(GL_R16, GL_RED, GL_UNSIGNED_SHORT, GL_RED, GL_RED, GL_RED, GL_ONE); break;
    // Signed formats: U, V (W, Q) in memory order; missing channels read 1.
    case D3DFMT_V8U8: f = Swizzled(GL_RG8_SNORM, GL_RG, GL_BYTE, GL_RED, GL_GREEN, GL_ONE, GL_ONE); break;
    case D3DFMT_Q8W8V8U8: f = Plain(GL_RGBA8_SNORM, GL_RGBA, GL_BYTE); break;
    case D3DFMT_V16U16: f = Swizzled(GL_RG16_SNORM, GL_RG, GL_SHORT, GL_RED, GL_GREEN, GL_ONE, GL_ONE); break;
    case D3DFMT_Q16W16V16U16: f = Plain(GL_RGBA16_SNORM, GL_RGBA, GL_SHORT); break;
    case D3DFMT_R16F: f = Swizzled(GL_R16F, GL_RED, GL_HALF_FLOAT, GL_RED, GL_ONE, GL_ONE, GL_ONE); break;
    case D3DFMT_G16R16F: f = Swizzled(GL_RG16F, GL_RG, GL_HALF_FLOAT, GL_RED, GL_GREEN, GL_ONE, GL_ONE); break;
    case D3DFMT_A16B16G16R16F: f = Plain(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT); break;
    case D3DFMT_R32F: f = Swizzled(GL_R32F, GL_RED, GL_FLOAT, GL_RED, GL_ONE, GL_ONE, GL_ONE); break;
    case D3DFMT_G32R32F: f = Swizzled(GL_RG32F, GL_RG, GL_FLOAT, GL_RED, GL_GREEN, GL_ONE, GL_ONE); break;
    case D3DFMT_A32B32G32R32F: f = Plain(GL_RGBA32F, GL_RGBA, GL_FLOAT); break;
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: f = DecodedBlocks(); break;
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE: f = Depth(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, false); break;
    case D3DFMT_D32:
    case D3DFMT_D32_LOCKABLE: f = Depth(GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, false); break;
    case D3DFMT_D32F_LOCKABLE: f = Depth(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, false); break;
    // D24 formats keep depth in the top 24 bits of the word, as GL does.
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D15S1: f = Depth(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, true); break;
    case D3DFMT_D24FS8: f = Depth(GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, true); break;
    case D3DFMT_A8R3G3B2:
    case D3DFMT_R3G3B2:
    case D3DFMT_A4L4:
        // GL_FLOAT describes the converted data here, not the surface's memory, so an upload must
        // check `converted` before using format and type on raw pixels.
        f = Plain(GL_RGBA8, GL_RGBA, GL_FLOAT);
        f.converted = true;
        break;
    // Signed du, dv (and luminance in blue) need a signed store.
    case D3DFMT_L6V5U5:
    case D3DFMT_X8L8V8U8:
        // Half floats keep the negative du and dv that GL_RGBA8 would clamp to zero.
        f = Plain(GL_RGBA16F, GL_RGBA, GL_FLOAT);
        f.converted = true;
        break;
    default: return false;
    }
    *out = f;
    return true;
}

// Tests the held bits, not the swizzle: L8 also samples alpha as 1 but has no stored alpha, so it
// gives false. Formats the lookup rejects give false too.
bool HoldsAlphaAtOne(D3DFORMAT format)
{
    GlFormat f;
    return LookupGlFormat(format, &f) && f.heldAlpha != 0;
}

}  // namespace d3d9gl
