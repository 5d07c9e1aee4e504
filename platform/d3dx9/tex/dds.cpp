// DDS files: DXT1-5 and mask-described uncompressed pixels, mip chains and
// full cube maps. Everything the header promises is checked against the
// file size before any pixel is read.
#include "d3dx9/tex/dds.h"

#include <cstring>

namespace d3dx9 {

namespace {

// Reads DDS data into a list of surfaces and writes a plain 32-bit DDS. Reading runs in two steps
// that ReadDdsInfo and DecodeDds share: ParseHeader lifts the raw fields out of the bytes, then
// Describe decides whether they form a supported texture and fills the info. DecodeDds goes on to
// walk the pixel data with one running offset, keeping DXT blocks compressed and expanding other
// layouts to A8R8G8B8. EncodeDds emits a header that this same reader recognises as A8R8G8B8.
constexpr uint32_t kMagic = 0x20534444u;  // "DDS "
constexpr uint32_t kHeaderSize = 124;
constexpr uint32_t kPixelFormatSize = 32;
constexpr uint32_t kFlagMipCount = 0x20000;
constexpr uint32_t kPfAlphaPixels = 0x1;
constexpr uint32_t kPfAlpha = 0x2;
constexpr uint32_t kPfFourCC = 0x4;
constexpr uint32_t kPfRgb = 0x40;
constexpr uint32_t kPfLuminance = 0x20000;
constexpr uint32_t kCaps2Cube = 0x200;
// Six bits, one per cube face; all must be set for a cube map to be accepted.
constexpr uint32_t kCaps2AllFaces = 0xFC00;
constexpr uint32_t kCaps2Volume = 0x200000;
constexpr uint32_t kCapsTexture = 0x1000;

// The header fields as host integers, copied as they stand in the file. Nothing here has been
// validated until Describe accepts it.
struct Header {
    uint32_t flags, height, width, pitch, depth, mipCount;
    uint32_t pfFlags, fourCC, bitCount, rMask, gMask, bMask, aMask;
    uint32_t caps, caps2;
};

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

bool ParseHeader(const uint8_t* d, size_t size, Header* h)
{
    // The size test covers the magic and the full 124-byte header, 128 bytes in all, so the fixed
    // offsets below need no further checks.
    if (size < 4 + kHeaderSize || Get32(d) != kMagic || Get32(d + 4) != kHeaderSize)
        return false;
    // Offsets from here on count from the header's own size field, just after the magic. The pixel
    // format block starts at 72 and is 32 bytes long, which puts caps at 104.
    const uint8_t* p = d + 4;
    h->flags = Get32(p + 4);
    h->height = Get32(p + 8);
    h->width = Get32(p + 12);
    h->pitch = Get32(p + 16);
    h->depth = Get32(p + 20);
    h->mipCount = Get32(p + 24);
    const uint8_t* pf = p + 72;
    if (Get32(pf) != kPixelFormatSize)
        return false;
    h->pfFlags = Get32(pf + 4);
    h->fourCC = Get32(pf + 8);
    h->bitCount = Get32(pf + 12);
    h->rMask = Get32(pf + 16);
    h->gMask = Get32(pf + 20);
    h->bMask = Get32(pf + 24);
    h->aMask = Get32(pf + 28);
    h->caps = Get32(p + 104);
    h->caps2 = Get32(p + 108);
    return true;
}

struct MaskFormat { D3DFORMAT format; uint32_t bits, r, g, b, a; };
// Searched from top to bottom by FormatOf. Pairs such as A8R8G8B8 and X8R8G8B8 differ only in the
// alpha mask, so that mask has to take part in the comparison. For luminance rows the r column
// holds the luminance mask.
const MaskFormat kMaskFormats[] = {
    {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {D3DFMT_X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {D3DFMT_R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0},
    {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {D3DFMT_X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {D3DFMT_A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {D3DFMT_X4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0},
    {D3DFMT_A8L8, 16, 0xFF, 0, 0, 0xFF00},
    {D3DFMT_L8, 8, 0xFF, 0, 0, 0},
    {D3DFMT_A8, 8, 0, 0, 0, 0xFF},
};

D3DFORMAT FormatOf(const Header& h)
{
    // A four-character code decides alone: when it is not one of the DXT codes, the masks are not
    // tried.
    if (h.pfFlags & kPfFourCC) {
        // Compared as numbers: an arbitrary code is no valid D3DFORMAT value.
        for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5})
            if (h.fourCC == uint32_t(f))
                return f;
        return D3DFMT_UNKNOWN;
    }
    bool luminance = (h.pfFlags & kPfLuminance) != 0;
    // The alpha flag counts as alpha-only when neither colour nor luminance is claimed; beside
    // them it just says that alpha is present.
    bool alphaOnly = (h.pfFlags & kPfAlpha) != 0 && !(h.pfFlags & (kPfRgb | kPfLuminance));
    bool hasAlpha = (h.pfFlags & (kPfAlphaPixels | kPfAlpha)) != 0;
    if (!(h.pfFlags & kPfRgb) && !luminance && !alphaOnly)
        return D3DFMT_UNKNOWN;
    for (const MaskFormat& m : kMaskFormats) {
        if (m.bits != h.bitCount)
            continue;
        bool isLuminance = m.format == D3DFMT_L8 || m.format == D3DFMT_A8L8;
        if (luminance != isLuminance || alphaOnly != (m.format == D3DFMT_A8))
            continue;
        // An alpha mask without an alpha flag is disregarded: 32-bit RGB with mask 0xFF000000 but
        // no flag compares as 0 and matches X8R8G8B8.
        uint32_t a = hasAlpha ? h.aMask : 0;
        if (alphaOnly && m.a == h.aMask)
            return m.format;
        // Luminance formats compare only the red mask, so whatever the file has in the green and
        // blue masks does not matter.
        if (!alphaOnly && m.r == h.rMask && (isLuminance || (m.g == h.gMask && m.b == h.bMask)) && m.a == a)
            return m.format;
    }
    return D3DFMT_UNKNOWN;
}

// Levels down to 1 x 1, halving each side with a floor of 1. 256 x 64 gives 9, since the longer
// side needs 8 halvings.
UINT FullChain(UINT w, UINT h)
{
    UINT levels = 1;
    while (w > 1 || h > 1) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        ++levels;
    }
    return levels;
}

// Writes info and faces only after every check has passed, so a refusal leaves both as they were.
bool Describe(const Header& h, D3DXIMAGE_INFO* info, UINT* faces)
{
    if (h.caps2 & kCaps2Volume)
        return false;  // volume textures are not made here
    if (h.width == 0 || h.height == 0 || h.width > kMaxImageSide || h.height > kMaxImageSide)
        return false;
    D3DFORMAT f = FormatOf(h);
    if (f == D3DFMT_UNKNOWN)
        return false;
    bool cube = (h.caps2 & kCaps2Cube) != 0;
    if (cube && ((h.caps2 & kCaps2AllFaces) != kCaps2AllFaces || h.width != h.height))
        return false;  // partial cube maps are not supported
    // A missing flag or a count of 0 both mean just the top level.
    UINT levels = (h.flags & kFlagMipCount) && h.mipCount > 0 ? h.mipCount : 1;
    // More levels than the sides can be halved into is a broken header; the limit also bounds the
    // level loop in DecodeDds.
    if (levels > FullChain(h.width, h.height))
        return false;
    info->Width = h.width;
    info->Height = h.height;
    info->Depth = 1;
    info->MipLevels = levels;
    info->Format = f;
    info->ResourceType = cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
    info->ImageFileFormat = D3DXIFF_DDS;
    *faces = cube ? 6 : 1;
    return true;
}

// Extracts a channel by mask and scales it to 8 bits.
uint32_t Channel(uint32_t v, uint32_t mask)
{
    // A zero mask has no lowest set bit, so the search below would never find one.
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    uint32_t max = mask >> shift;
    // Scales with rounding, and full scale maps to 255. For mask 0xF800, max is 31 and a channel
    // value of 16 gives (4080 + 15) / 31 = 132. The 64-bit product keeps wide masks from
    // overflowing.
    return uint32_t((uint64_t((v & mask) >> shift) * 255 + max / 2) / max);
}

}  // namespace

bool IsDds(const void* data, size_t size)
{
    return size >= 4 && Get32(static_cast<const uint8_t*>(data)) == kMagic;
}

// Checks the header alone; a file cut short in its pixels still passes here and fails in
// DecodeDds.
HRESULT ReadDdsInfo(const void* data, size_t size, D3DXIMAGE_INFO* info)
{
    Header h;
    UINT faces;
    if (!ParseHeader(static_cast<const uint8_t*>(data), size, &h) || !Describe(h, info, &faces))
        return D3DXERR_INVALIDDATA;
    return S_OK;
}

HRESULT DecodeDds(const void* data, size_t size, Image* out)
{
    const uint8_t* d = static_cast<const uint8_t*>(data);
    Header h;
    Image img;
    if (!ParseHeader(d, size, &h) || !Describe(h, &img.info, &img.faces))
        return D3DXERR_INVALIDDATA;
    img.levels = img.info.MipLevels;
    D3DFORMAT f = img.info.Format;
    size_t offset = 4 + kHeaderSize;
    // FormatOf only accepts bit counts listed in the mask table, so this is 1 to 4 for
    // uncompressed data.
    UINT bytesPerPixel = IsDxt(f) ? 0 : h.bitCount / 8;
    // The file stores a face with its whole mip chain before the next face, and img.data keeps
    // that order: the surface sits at face * levels + level.
    for (UINT face = 0; face < img.faces; ++face) {
        UINT w = h.width, hgt = h.height;
        for (UINT level = 0; level < img.levels; ++level) {
            // Uncompressed rows are taken as tightly packed, sized from the level's width; the
            // header's pitch is not consulted.
            size_t rowBytes = IsDxt(f) ? FormatRowBytes(f, w) : size_t(w) * bytesPerPixel;
            size_t bytes = rowBytes * FormatRowCount(f, hgt);
            // Comparing with the remaining size avoids adding offset and bytes, a sum that could
            // wrap.
            if (offset > size || size - offset < bytes)
                return D3DXERR_INVALIDDATA;  // truncated
            ImageLevel lv;
            lv.width = w;
            lv.height = hgt;
            if (IsDxt(f)) {
                lv.format = f;
                lv.bytes.assign(d + offset, d + offset + bytes);
            } else {
                lv.format = D3DFMT_A8R8G8B8;
                lv.bytes.resize(size_t(w) * hgt * 4);
                uint32_t aMask = (h.pfFlags & (kPfAlphaPixels | kPfAlpha)) ? h.aMask : 0;
                bool colour = (h.pfFlags & kPfRgb) != 0;
                for (UINT y = 0; y < hgt; ++y) {
                    const uint8_t* row = d + offset + y * rowBytes;
                    for (UINT x = 0; x < w; ++x) {
                        uint32_t v = 0;
                        // Builds the pixel from little-endian bytes: 00 F8 becomes 0xF800, which
                        // in R5G6B5 is pure red and ends up as 0xFFFF0000.
                        for (UINT k = 0; k < bytesPerPixel; ++k)
                            v |= uint32_t(row[x * bytesPerPixel + k]) << (8 * k);
                        uint32_t r = Channel(v, h.rMask);
                        // Without the RGB flag the single channel is copied to green and blue, so
                        // luminance comes out grey.
                        uint32_t g = colour ? Channel(v, h.gMask) : r;
                        uint32_t b = colour ? Channel(v, h.bMask) : r;
                        // Pixels without an alpha channel become fully opaque.
                        uint32_t a = aMask ? Channel(v, aMask) : 255;
                        uint32_t c = a << 24 | r << 16 | g << 8 | b;
                        std::memcpy(&lv.bytes[(size_t(y) * w + x) * 4], &c, 4);
                    }
                }
            }
            img.data.push_back(std::move(lv));
            offset += bytes;
            // Must use the same halving as FullChain; a different rounding would shift the offset
            // of each later surface.
            w = w > 1 ? w / 2 : 1;
            hgt = hgt > 1 ? hgt / 2 : 1;
        }
    }
    *out = std::move(img);
    return S_OK;
}

std::vector<uint8_t> EncodeDds(const uint32_t* argb, UINT w, UINT h)
{
    std::vector<uint8_t> out;
    Put32(out, kMagic);
    Put32(out, kHeaderSize);
    Put32(out, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);  // caps, height, width, pitch, pixel format
    Put32(out, h);
    Put32(out, w);
    Put32(out, w * 4);
    // Depth and mip count stay 0 and the flags above do not claim them, so Describe reads the
    // result as one level.
    Put32(out, 0);
    Put32(out, 0);
    // These eleven reserved DWORDs fill header bytes 28 to 71, so that the pixel format lands at
    // 72, where ParseHeader looks for it.
    for (int i = 0; i < 11; ++i)
        Put32(out, 0);
    Put32(out, kPixelFormatSize);
    Put32(out, kPfRgb | kPfAlphaPixels);
    Put32(out, 0);
    Put32(out, 32);
    Put32(out, 0xFF0000);
    Put32(out, 0xFF00);
    Put32(out, 0xFF);
    Put32(out, 0xFF000000u);
    Put32(out, kCapsTexture);
    // The remaining caps and reserved fields. With them the stream is 32 DWORDs, the 128 bytes
    // after which pixels begin.
    for (int i = 0; i < 4; ++i)
        Put32(out, 0);
    size_t at = out.size();
    out.resize(at + size_t(w) * h * 4);
    // The packed pixels are copied unchanged, so their memory layout must already be B, G, R, A,
    // as it is on a little-endian machine.
    std::memcpy(out.data() + at, argb, size_t(w) * h * 4);
    return out;
}

}  // namespace d3dx9
