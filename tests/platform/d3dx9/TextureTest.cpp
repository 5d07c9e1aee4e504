// Texture and surface functions on a null-backend device: every image format
// into the formats asked for, sizes and levels, filters and mip generation,
// cube maps, loading into and saving from surfaces. The fixture checks that
// nothing leaks.
#include "platform/d3d9/D3D9Fixture.h"

#include "d3dx9tex.h"
#include "d3dx9/tex/image.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// A failed encode is recorded without stopping the test, so the caller goes on with whatever bytes
// were written. px must hold w * h ARGB values, row by row from the top.
std::vector<uint8_t> Encode(D3DXIMAGE_FILEFORMAT format, const std::vector<uint32_t>& px, UINT w, UINT h, bool alpha)
{
    std::vector<uint8_t> file;
    EXPECT_EQ(d3dx9::EncodeImage(format, px.data(), w, h, alpha, &file), S_OK);
    return file;
}

// A DDS whose levels/faces are given as raw bytes after a standard header.
std::vector<uint8_t> DdsFile(UINT w, UINT h, UINT mips, D3DFORMAT fourCC, uint32_t caps2, const std::vector<uint8_t>& body)
{
    // The header comes to 32 four-byte values, 128 bytes: the magic, then the 124 bytes that the
    // second value announces. The fields have no names here, so their order is the layout; one put
    // too many or too few shifts everything after it, and body would be read from the wrong
    // offset.
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v) {
        // Low byte first, as DDS stores its integers, whatever the byte order of the host.
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    // Only A8R8G8B8 is described by bit count and channel masks. Every other format is written as
    // a four-character code, so this helper suits the DXT formats but not other uncompressed ones.
    const bool argb = fourCC == D3DFMT_A8R8G8B8;
    put(0x20534444u);
    put(124);
    // The mip count flag is set only when mips is nonzero. With mips at 0 the body holds just the
    // top level of each face.
    put(0x1007 | (mips ? 0x20000 : 0));
    // Height comes before width in this header; swapping them would go unnoticed with the square
    // images used here.
    put(h);
    put(w);
    put(0);
    put(0);
    put(mips);
    for (int i = 0; i < 11; ++i)
        put(0);
    put(32);
    put(argb ? 0x41 : 0x4);
    put(argb ? 0 : uint32_t(fourCC));
    put(argb ? 32 : 0);
    put(argb ? 0xFF0000 : 0);
    put(argb ? 0xFF00 : 0);
    put(argb ? 0xFF : 0);
    put(argb ? 0xFF000000u : 0);
    put(0x1000);
    put(caps2);
    put(0);
    put(0);
    put(0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// One DXT1 block covers 4x4 texels in 8 bytes. The tests compare these bytes directly, so a block
// that was decoded and compressed again can be told from one that was copied.
const uint8_t kDxt1RedBlue[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};

// Returns the largest difference over all four bytes, alpha included, so one bad channel cannot be
// averaged away. The bytes become int before the subtraction because an unsigned difference would
// wrap below zero.
int MaxChannelDiff(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int s = 0; s < 32; s += 8)
        d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return d;
}

// Read as a 2x2 image, the order is top left, top right, bottom left, bottom right.
std::vector<uint32_t> Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return {a, b, c, d}; }

}  // namespace

// Load hands its caller a reference that the test must release, while ReadLevel only borrows the
// texture. Both record failures with EXPECT, since the ASSERT macros cannot be used in functions
// that return a value; tests therefore check the pointer from Load themselves before using it.
class D3DXTextureTest : public D3D9Test {
protected:
    // Level contents as ARGB.
    std::vector<uint32_t> ReadLevel(IDirect3DTexture9* tex, UINT level)
    {
        D3DSURFACE_DESC desc;
        EXPECT_EQ(tex->GetLevelDesc(level, &desc), D3D_OK);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(tex->LockRect(level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        // The result is packed without row padding: texel (x, y) is at y * Width + x. The pitch
        // matters only while reading the locked bits.
        std::vector<uint32_t> px(size_t(desc.Width) * desc.Height);
        EXPECT_TRUE(d3dx9::LoadArgb(static_cast<const uint8_t*>(lr.pBits), size_t(lr.Pitch), desc.Format,
                                    desc.Width, desc.Height, px.data()));
        tex->UnlockRect(level);
        return px;
    }

    IDirect3DTexture9* Load(const std::vector<uint8_t>& file, UINT w, UINT h, UINT levels, D3DFORMAT format,
                            DWORD filter = D3DX_DEFAULT, DWORD mipFilter = D3DX_DEFAULT, D3DCOLOR key = 0,
                            D3DXIMAGE_INFO* info = nullptr, HRESULT expected = D3D_OK)
    {
        // Starting from null lets the caller's ASSERT_NE catch a creation that failed without
        // writing the pointer.
        IDirect3DTexture9* tex = nullptr;
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, file.data(), UINT(file.size()), w, h, levels, 0, format,
                                                      D3DPOOL_MANAGED, filter, mipFilter, key, info, nullptr, &tex),
                  expected);
        return tex;
    }
};

TEST_F(D3DXTextureTest, EveryImageFormatLoadsIntoTheFormatAsked)
{
    // The alpha values differ on purpose: 0xFF twice, then 0x80 and 0x00, so that a lost, forced
    // or thresholded alpha shows in the last two texels.
    const std::vector<uint32_t> px = Quad(0xFFFF0000u, 0xFF00FF00u, 0x800000FFu, 0x00FFFFFFu);
    // TGA is assembled by hand because the library's save path refuses that format, as the surface
    // saving test checks. The 18 header bytes are followed by the texels as blue, green, red,
    // alpha.
    std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28};
    for (uint32_t c : px)
        for (int k = 0; k < 4; ++k)
            tga.push_back(uint8_t(c >> (8 * k)));
    std::vector<uint8_t> ddsBody;
    for (uint32_t c : px)
        for (int k = 0; k < 4; ++k)
            ddsBody.push_back(uint8_t(c >> (8 * k)));
    // JPEG halves the chroma resolution: its picture is greys.
    const std::vector<uint32_t> greys = Quad(0xFF202020u, 0xFF606060u, 0xFFA0A0A0u, 0xFFE0E0E0u);
    // px is a reference to one of the vectors above, which must outlive the table. alpha says
    // whether the file carries alpha at all, and tolerance is the loss that the file format itself
    // brings in.
    struct Source { const char* name; std::vector<uint8_t> file; const std::vector<uint32_t>& px; bool alpha; int tolerance; };
    const Source sources[] = {
        {"png", Encode(D3DXIFF_PNG, px, 2, 2, true), px, true, 0},
        {"bmp", Encode(D3DXIFF_BMP, px, 2, 2, false), px, false, 0},
        {"tga", tga, px, true, 0},
        {"dds", DdsFile(2, 2, 0, D3DFMT_A8R8G8B8, 0, ddsBody), px, true, 0},
        {"jpg", Encode(D3DXIFF_JPG, greys, 2, 2, false), greys, false, 6},
    };
    struct Target { D3DFORMAT format; int tolerance; };
    // A tolerance of 255 could never fail, so it marks formats whose texels are not compared
    // channel by channel. The others allow about one quantisation step: 255 / 31 is roughly 8 for
    // five bits, and 255 / 15 is 17 for four bits.
    const Target targets[] = {
        {D3DFMT_A8R8G8B8, 0}, {D3DFMT_X8R8G8B8, 0}, {D3DFMT_R5G6B5, 8}, {D3DFMT_A1R5G5B5, 8},
        {D3DFMT_A4R4G4B4, 17}, {D3DFMT_L8, 255}, {D3DFMT_A8, 255}, {D3DFMT_A8L8, 255},
        {D3DFMT_DXT1, 255}, {D3DFMT_DXT5, 255},
    };
    for (const Source& s : sources)
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(s.name) + " -> " + std::to_string(t.format));
            D3DXIMAGE_INFO info;
            // The image is already 2x2, so no resizing is needed and D3DX_FILTER_NONE leaves only
            // the format conversion to be tested.
            IDirect3DTexture9* tex = Load(s.file, D3DX_DEFAULT, D3DX_DEFAULT, 1, t.format, D3DX_FILTER_NONE,
                                          D3DX_DEFAULT, 0, &info);
            ASSERT_NE(tex, nullptr);
            EXPECT_EQ(info.Width, 2u);
            D3DSURFACE_DESC desc;
            tex->GetLevelDesc(0, &desc);
            EXPECT_EQ(desc.Format, t.format);
            EXPECT_EQ(tex->GetLevelCount(), 1u);
            std::vector<uint32_t> got = ReadLevel(tex, 0);
            if (t.tolerance < 255) {
                for (size_t i = 0; i < 4; ++i) {
                    // Alpha is expected to be opaque if either side cannot store it: a BMP into
                    // A8R8G8B8 and a PNG into R5G6B5 both read back as 0xFF.
                    uint32_t expected = s.px[i];
                    if (!s.alpha || !d3dx9::FormatHasAlpha(t.format))
                        expected |= 0xFF000000u;
                    // One alpha bit means a threshold at 128, so 0x80 becomes 0xFF and 0x00 stays
                    // 0. This must follow the step above, which may already have made the texel
                    // opaque.
                    if (t.format == D3DFMT_A1R5G5B5)
                        expected = (expected & 0xFFFFFF) | ((expected >> 24) >= 128 ? 0xFF000000u : 0);
                    // The looser of the two limits applies: JPEG into A8R8G8B8 may be off by 6,
                    // JPEG into R5G6B5 by 8.
                    EXPECT_LE(MaxChannelDiff(got[i], expected), std::max(t.tolerance, s.tolerance)) << i;
                }
            } else if (t.format == D3DFMT_A8 && s.alpha) {
                // An alpha-only target drops the colour, so the half-transparent third texel is
                // the one that tells.
                EXPECT_EQ(got[2] >> 24, 0x80u);
            } else if (t.format == D3DFMT_L8 && s.px == px) {
                // The vectors are compared by content, which leaves out the JPEG greys. Adding
                // 5000 rounds to nearest: (255 * 7152 + 5000) / 10000 is 182.
                EXPECT_EQ(got[1] & 0xFF, (0xFFu * 7152 + 5000) / 10000);  // green's luminance
            }
            tex->Release();
        }
}

TEST_F(D3DXTextureTest, SizesRoundUpToPowersOfTwoAndLevelsFollowTheRequest)
{
    // With one flat colour, any weighted average of texels gives the same colour, so the check
    // below holds for any size and filter.
    std::vector<uint32_t> px(5 * 3, 0xFF204060u);
    std::vector<uint8_t> png = Encode(D3DXIFF_PNG, px, 5, 3, false);
    struct Case { UINT w, h, levels; UINT ew, eh, elevels; };
    // 5x3 rounds up to 8x4, whose full chain is 8x4, 4x2, 2x1 and 1x1, hence four levels. Zero
    // acts like D3DX_DEFAULT for both size and level count, while the NONPOW2 and FROM_FILE values
    // keep 5x3.
    const Case cases[] = {
        {D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 8, 4, 4},
        {0, 0, 0, 8, 4, 4},
        {D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 5, 3, 1},
        {D3DX_FROM_FILE, D3DX_FROM_FILE, D3DX_FROM_FILE, 5, 3, 1},
        {16, 16, 2, 16, 16, 2},
        {D3DX_DEFAULT, D3DX_DEFAULT, 99, 8, 4, 4},  // more levels than the chain has
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        IDirect3DTexture9* tex = Load(png, c.w, c.h, c.levels, D3DFMT_A8R8G8B8);
        ASSERT_NE(tex, nullptr);
        D3DSURFACE_DESC desc;
        tex->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, c.ew);
        EXPECT_EQ(desc.Height, c.eh);
        EXPECT_EQ(tex->GetLevelCount(), c.elevels);
        // Every level carries the flat colour, whatever the filter did.
        for (UINT l = 0; l < tex->GetLevelCount(); ++l)
            for (uint32_t v : ReadLevel(tex, l))
                ASSERT_LE(MaxChannelDiff(v, 0xFF204060u), 1) << "level " << l;
        tex->Release();
    }
}

TEST_F(D3DXTextureTest, PowerOfTwoDevicesRoundEvenNonPow2Requests)
{
    // The existing device belongs to an adapter with the default caps. It has to go, and the new
    // adapter has to be set, before Direct3DCreate9 is called again. Clearing device avoids a
    // stale pointer should CreateDevice fail below.
    device->Release();
    d3d->Release();
    device = nullptr;
    d3d9_test::Adapter a = d3d9_test::DefaultAdapter();
    // Both bits matter: with NONPOW2CONDITIONAL still set, the device would go on accepting other
    // sizes under some conditions.
    a.caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
    a.caps.TextureCaps &= ~D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    d3d9_test::SetAdapters({a});
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = WindowedParams();
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    IDirect3DTexture9* tex = nullptr;
    // 100 rounds up to 128 and 60 to 64. A level count of 0 asks for the full chain, and halving
    // 128 down to 1 gives 8 levels.
    ASSERT_EQ(D3DXCreateTexture(device, 100, 60, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    D3DSURFACE_DESC desc;
    tex->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 128u);
    EXPECT_EQ(desc.Height, 64u);
    EXPECT_EQ(tex->GetLevelCount(), 8u);
    tex->Release();
    // There is no file to take a size from here, so D3DX_DEFAULT falls back to 256.
    ASSERT_EQ(D3DXCreateTexture(device, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex),
              D3D_OK);
    tex->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 256u);
    EXPECT_EQ(desc.Height, 256u);
    tex->Release();
}

TEST_F(D3DXTextureTest, DxtBlocksFromDdsAreKeptAndMipsComeFromTheFile)
{
    std::vector<uint8_t> body;
    // An 8x8 level needs four blocks and 4x4 needs one. The 2x2 and 1x1 levels still take a whole
    // block each, which makes 7 blocks or 56 bytes.
    for (int i = 0; i < 4 + 1 + 1 + 1; ++i)
        body.insert(body.end(), kDxt1RedBlue, kDxt1RedBlue + 8);
    // Level 1 starts after the four blocks of level 0, at byte 32. The further 4 bytes step over
    // the block's two end colours to its first row of indices.
    body[4 * 8 + 4] = 0x00;  // level 1 differs: first row all index 0 (red)
    std::vector<uint8_t> dds = DdsFile(8, 8, 4, D3DFMT_DXT1, 0, body);
    IDirect3DTexture9* tex = Load(dds, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_FROM_FILE, D3DFMT_UNKNOWN);
    ASSERT_NE(tex, nullptr);
    D3DSURFACE_DESC desc;
    tex->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_DXT1);
    ASSERT_EQ(tex->GetLevelCount(), 4u);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(lr.pBits, kDxt1RedBlue, 8), 0);
    // For a compressed format the pitch spans a row of blocks, so this is the first block of the
    // second block row, texel row 4.
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(lr.pBits) + lr.Pitch, kDxt1RedBlue, 8), 0);
    tex->UnlockRect(0);
    ASSERT_EQ(tex->LockRect(1, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The altered block must come back unchanged. A level filtered down from level 0 would not
    // contain it.
    EXPECT_EQ(std::memcmp(lr.pBits, body.data() + 32, 8), 0);
    tex->UnlockRect(1);
    tex->Release();

    // The same file into A8R8G8B8: decoded pixels.
    tex = Load(dds, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_A8R8G8B8);
    ASSERT_NE(tex, nullptr);
    std::vector<uint32_t> px = ReadLevel(tex, 0);
    EXPECT_EQ(px[0], 0xFFFF0000u);
    // The third texel is a blend of two thirds red and one third blue: 170 is 0xAA and 85 is 0x55.
    EXPECT_EQ(px[2], 0xFFAA0055u);
    tex->Release();
}

TEST_F(D3DXTextureTest, MipFiltersAndColourKey)
{
    // Averaging the four texels gives red 255 / 4, green 255 / 4 and blue 510 / 4, or about 0x40,
    // 0x40 and 0x80. No single texel has that value, so averaging and point sampling cannot be
    // confused.
    const std::vector<uint32_t> px = Quad(0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF00FFu);
    std::vector<uint8_t> png = Encode(D3DXIFF_PNG, px, 2, 2, true);
    struct Case { DWORD mipFilter; uint32_t level1; };
    // Point sampling takes the bottom right texel of the four. Without a mip filter, level 1 is
    // still created but stays zero.
    const Case cases[] = {
        {D3DX_FILTER_BOX, 0xFF404080u},
        {D3DX_FILTER_TRIANGLE, 0xFF404080u},
        {D3DX_FILTER_POINT, 0xFFFF00FFu},
        {D3DX_FILTER_NONE, 0x00000000u},  // no generation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mipFilter);
        IDirect3DTexture9* tex = Load(png, 2, 2, 2, D3DFMT_A8R8G8B8, D3DX_FILTER_NONE, c.mipFilter);
        ASSERT_NE(tex, nullptr);
        EXPECT_LE(MaxChannelDiff(ReadLevel(tex, 1)[0], c.level1), 1);
        tex->Release();
    }
    // The key equals the second texel, alpha included. That texel turns into transparent black and
    // its neighbours stay exact, since no filter mixes them.
    IDirect3DTexture9* tex = Load(png, 2, 2, 1, D3DFMT_A8R8G8B8, D3DX_FILTER_NONE, D3DX_DEFAULT, 0xFF0000FFu);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(ReadLevel(tex, 0), Quad(0xFF000000u, 0u, 0xFF00FF00u, 0xFFFF00FFu));
    tex->Release();
}

TEST_F(D3DXTextureTest, CubeMapsFromDds)
{
    std::vector<uint8_t> faces;
    // Each face gets its own blue value, from 0 to 200 in steps of 40, so swapped or repeated
    // faces would be noticed.
    for (uint8_t face = 0; face < 6; ++face)
        for (int p = 0; p < 16; ++p) {
            const uint8_t px[4] = {uint8_t(face * 40), 0, 0, 0xFF};
            faces.insert(faces.end(), px, px + 4);
        }
    std::vector<uint8_t> dds = DdsFile(4, 4, 0, D3DFMT_A8R8G8B8, 0xFE00, faces);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, dds.data(), UINT(dds.size()), &cube), D3D_OK);
    // The file stores only the 4x4 level, so 2x2 and 1x1 have to be generated.
    EXPECT_EQ(cube->GetLevelCount(), 3u);
    for (UINT face = 0; face < 6; ++face) {
        D3DLOCKED_RECT lr;
        // Level 2 is a single texel. It can match only if the mips were built for this face and
        // from this face alone.
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 2, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        uint32_t v;
        std::memcpy(&v, lr.pBits, 4);
        EXPECT_EQ(v, 0xFF000000u | face * 40) << face;
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 2);
    }
    cube->Release();
    // A plain 2D image is not a cube map.
    std::vector<uint8_t> png = Encode(D3DXIFF_PNG, std::vector<uint32_t>(4, 0xFFFFFFFFu), 2, 2, false);
    cube = nullptr;
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, png.data(), UINT(png.size()), &cube), D3DXERR_INVALIDDATA);
    EXPECT_EQ(cube, nullptr);
}

TEST_F(D3DXTextureTest, DefaultPoolTexturesAreFilledThroughTheDevice)
{
    std::vector<uint8_t> png = Encode(D3DXIFF_PNG, std::vector<uint32_t>(16, 0xFF123456u), 4, 4, false);
    IDirect3DTexture9* tex = nullptr;
    // A texture in the default pool without dynamic usage cannot be locked, so ReadLevel is no
    // help here; the test checks that creation succeeds and that the pool is the one asked for.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, png.data(), UINT(png.size()), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                                  D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                  nullptr, nullptr, &tex),
              D3D_OK);
    D3DSURFACE_DESC desc;
    tex->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    tex->Release();
}

TEST_F(D3DXTextureTest, BadInputCreatesNothing)
{
    std::vector<uint8_t> png = Encode(D3DXIFF_PNG, std::vector<uint32_t>(4, 0xFFFFFFFFu), 2, 2, false);
    // The PNG signature and its header chunk take 33 bytes, so the cut leaves the image size
    // readable but breaks off inside the next chunk.
    std::vector<uint8_t> cut(png.begin(), png.begin() + 40);
    // Counted after the fixture's own objects exist. Each failed call has to return to this
    // number, which also covers a texture created before the failure and then dropped.
    long before = d3d9_test::LiveObjectCount();
    IDirect3DTexture9* tex = nullptr;
    struct Case { const char* what; const std::vector<uint8_t>* file; DWORD filter; D3DFORMAT format; HRESULT hr; };
    const Case cases[] = {
        {"truncated", &cut, D3DX_DEFAULT, D3DFMT_UNKNOWN, D3DXERR_INVALIDDATA},
        {"bad filter", &png, 9, D3DFMT_UNKNOWN, D3DERR_INVALIDCALL},
        {"unconvertible format", &png, D3DX_DEFAULT, D3DFMT_D24S8, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, c.file->data(), UINT(c.file->size()), 0, 0, 1, 0, c.format,
                                                      D3DPOOL_MANAGED, c.filter, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                      &tex),
                  c.hr)
            << c.what;
        // tex is shared by all cases and never reset, so it must stay null from one to the next.
        EXPECT_EQ(tex, nullptr) << c.what;
        EXPECT_EQ(d3d9_test::LiveObjectCount(), before) << c.what;
    }
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(nullptr, png.data(), UINT(png.size()), &tex), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device, png.data(), 0, &tex), D3DERR_INVALIDCALL);
    // A missing file gives the same code as data that cannot be decoded.
    EXPECT_EQ(D3DXCreateTextureFromFileA(device, "/nonexistent/texture.png", &tex), D3DXERR_INVALIDDATA);
}

TEST_F(D3DXTextureTest, LoadSurfaceIntoRectangleAndSaveToFiles)
{
    IDirect3DSurface9* surface = MakeOffscreen(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    ASSERT_NE(surface, nullptr);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(surface->LockRect(&lr, nullptr, 0), D3D_OK);
    // Rows are filled one at a time because the pitch may be larger than the 16 bytes of four
    // texels.
    for (int y = 0; y < 4; ++y)
        std::fill_n(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch), 4, 0xFF000000u);
    surface->UnlockRect();

    std::vector<uint8_t> png = Encode(D3DXIFF_PNG, Quad(0xFF112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu), 2, 2, true);
    // Right and bottom are exclusive, so this is the 2x2 block in the middle, the same size as the
    // image. Its corners (1, 1) and (2, 2) are texels 5 and 10 of the 4x4 surface, which are
    // checked below.
    RECT dst = {1, 1, 3, 3};
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(surface, nullptr, &dst, png.data(), UINT(png.size()), nullptr,
                                              D3DX_FILTER_NONE, 0, &info),
              D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
    // Starts inside the surface but ends at 5, beyond its 4 texels. The call must refuse it rather
    // than clip it.
    RECT outside = {3, 3, 5, 5};
    EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(surface, nullptr, &outside, png.data(), UINT(png.size()), nullptr,
                                              D3DX_FILTER_NONE, 0, nullptr),
              D3DERR_INVALIDCALL);

    std::filesystem::path dir = std::filesystem::path(TARN_BINARY_DIR) / "d3dx9_saved";
    std::filesystem::create_directories(dir);
    struct Case { D3DXIMAGE_FILEFORMAT format; const char* name; int tolerance; };
    // JPEG gets a wide margin because the small coloured square next to black loses detail in
    // compression.
    const Case cases[] = {{D3DXIFF_BMP, "s.bmp", 0}, {D3DXIFF_PNG, "s.png", 0}, {D3DXIFF_JPG, "s.jpg", 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (dir / c.name).string();
        ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), c.format, surface, nullptr, nullptr), D3D_OK);
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        d3dx9::Image img;
        ASSERT_EQ(d3dx9::DecodeImage(file.data(), file.size(), &img), S_OK);
        EXPECT_EQ(img.info.ImageFileFormat, c.format);
        std::vector<uint32_t> px = d3dx9::LevelToArgb(img.Level(0, 0));
        ASSERT_EQ(px.size(), 16u);
        // Texel 0 lies outside the rectangle and must still be black. Alpha is forced to 0xFF on
        // both sides, so only colour is compared.
        EXPECT_LE(MaxChannelDiff(px[0] | 0xFF000000u, 0xFF000000u), c.tolerance);
        EXPECT_LE(MaxChannelDiff(px[5] | 0xFF000000u, 0xFF112233u), c.tolerance);
        EXPECT_LE(MaxChannelDiff(px[10] | 0xFF000000u, 0xFFAABBCCu), c.tolerance);
    }
    // Two texels wide and one high, so a swapped width and height, or a save of the whole surface,
    // would show in the image info.
    RECT part = {1, 1, 3, 2};
    LPD3DXBUFFER buffer = nullptr;
    ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&buffer, D3DXIFF_BMP, surface, nullptr, &part), D3D_OK);
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(buffer->GetBufferPointer(), buffer->GetBufferSize(), &info), D3D_OK);
    EXPECT_EQ(info.Width, 2u);
    EXPECT_EQ(info.Height, 1u);
    buffer->Release();
    // TGA can be loaded but not saved.
    EXPECT_EQ(D3DXSaveSurfaceToFileA((dir / "s.tga").string().c_str(), D3DXIFF_TGA, surface, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    surface->Release();
}

TEST_F(D3DXTextureTest, FromFileTakesWindowsPaths)
{
    std::filesystem::path dir = std::filesystem::path(TARN_BINARY_DIR) / "d3dx9_files";
    std::filesystem::create_directories(dir / "Textures");
    std::vector<uint8_t> png = Encode(D3DXIFF_PNG, std::vector<uint32_t>(6, 0xFF336699u), 3, 2, false);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(dir / "Textures" / "logo.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                        std::streamsize(png.size()));
    std::string path = dir.string() + "\\textures\\LOGO.png";  // other case, other separators
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3D_OK);
    EXPECT_EQ(info.Width, 3u);
    IDirect3DTexture9* tex = nullptr;
    // The NONPOW2 size keeps 3x2, so the texels are not resampled and the last one can be compared
    // exactly.
    ASSERT_EQ(D3DXCreateTextureFromFileExA(device, path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                           D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info,
                                           nullptr, &tex),
              D3D_OK);
    D3DSURFACE_DESC desc;
    tex->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);  // the file's own format
    // Texel 5 is the last one, at x = 2, y = 1.
    EXPECT_EQ(ReadLevel(tex, 0)[5], 0xFF336699u);
    tex->Release();
}

TEST_F(D3DXTextureTest, SavingARenderTargetReadsItBackThroughTheDevice)
{
    IDirect3DSurface9* target = nullptr;
    // The FALSE argument makes the target not lockable, so saving cannot simply lock it and has to
    // copy its contents to another surface first.
    ASSERT_EQ(device->CreateRenderTarget(8, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
    ASSERT_EQ(device->ColorFill(target, nullptr, 0xFF336699u), D3D_OK);
    D3DLOCKED_RECT lr;
    // Guards the premise of the test: if this lock worked, the save below would prove nothing
    // about reading back.
    ASSERT_EQ(target->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);  // not lockable itself
    LPD3DXBUFFER png = nullptr;
    ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&png, D3DXIFF_PNG, target, nullptr, nullptr), D3D_OK);
    d3dx9::Image img;
    ASSERT_EQ(d3dx9::DecodeImage(png->GetBufferPointer(), png->GetBufferSize(), &img), S_OK);
    EXPECT_EQ(img.info.Width, 8u);
    // In an image 8 texels wide, index 9 is the second texel of the second row, so the check goes
    // beyond the first row.
    EXPECT_EQ(d3dx9::LevelToArgb(img.Level(0, 0))[9], 0xFF336699u);
    png->Release();
    target->Release();
}

TEST_F(D3DXTextureTest, FilterTextureRebuildsLowerLevels)
{
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTexture(device, 2, 2, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // The same four colours as in the mip filter test, so the box average is again 0xFF404080.
    const uint32_t top[2][2] = {{0xFF000000u, 0xFF0000FFu}, {0xFF00FF00u, 0xFFFF00FFu}};
    for (int y = 0; y < 2; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, top[y], 8);
    tex->UnlockRect(0);
    // Level 0 is the source and is written by hand above, so level 1 gets its contents only from
    // this call.
    ASSERT_EQ(D3DXFilterTexture(tex, nullptr, 0, D3DX_FILTER_BOX), D3D_OK);
    EXPECT_LE(MaxChannelDiff(ReadLevel(tex, 1)[0], 0xFF404080u), 1);
    // The texture has only levels 0 and 1, so a source level of 5 must be refused.
    EXPECT_EQ(D3DXFilterTexture(tex, nullptr, 5, D3DX_FILTER_BOX), D3DERR_INVALIDCALL);
    tex->Release();
}
