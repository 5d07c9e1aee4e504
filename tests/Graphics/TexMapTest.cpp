// Texture loading rules: DDS level dropping, channel layouts, the format
// choosers against the desktop format, alpha from colour, merging diffuse
// colour into an alpha texture, and the texture byte counter.
#include "GraphicsFixture.h"

#include "Graphics/TexMap.h"

#include <cstring>

namespace {

std::vector<BYTE> MakeDds(const char* fourCC, uint32_t width, uint32_t height, uint32_t levels, size_t dataBytes)
{
    std::vector<BYTE> dds(128 + dataBytes, 0);
    std::memcpy(dds.data(), "DDS ", 4);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(dds.data() + at, &v, 4); };
    put(4, 124);
    put(12, height);
    put(16, width);
    put(28, levels);
    std::memcpy(dds.data() + 84, fourCC, 4);
    for (size_t i = 0; i < dataBytes; ++i)
        dds[128 + i] = static_cast<BYTE>(i * 7);
    return dds;
}

uint32_t U32(const std::vector<BYTE>& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

size_t ChainBytes(uint32_t size, uint32_t levels, bool dxt1)
{
    size_t total = 0;
    for (uint32_t i = 0; i < levels; ++i, size = size > 1 ? size / 2 : 1)
        total += dxt1 ? size * size / 2 : size * size;
    return total;
}

TEST(DdsLevelSkipping, DropsTheLargestLevelsOfACompressedImage)
{
    const std::vector<BYTE> dds = MakeDds("DXT1", 1024, 1024, 11, ChainBytes(1024, 11, true));
    std::vector<BYTE> out;
    ASSERT_TRUE(SkipDdsMipLevels(dds.data(), dds.size(), 1, &out));
    EXPECT_EQ(dds.size() - out.size(), 524288u);
    EXPECT_EQ(U32(out, 12), 512u);
    EXPECT_EQ(U32(out, 16), 512u);
    EXPECT_EQ(U32(out, 28), 10u);
    EXPECT_EQ(U32(out, 4), 124u) << "the rest of the header is copied";
    EXPECT_EQ(out[128], dds[128 + 524288]) << "data from behind the skipped level";

    const std::vector<BYTE> dxt5 = MakeDds("DXT5", 256, 256, 9, ChainBytes(256, 9, false));
    ASSERT_TRUE(SkipDdsMipLevels(dxt5.data(), dxt5.size(), 2, &out));
    EXPECT_EQ(dxt5.size() - out.size(), 65536u + 16384u);
    EXPECT_EQ(U32(out, 16), 64u);
}

TEST(DdsLevelSkipping, LeavesOtherImagesAndShortDataUnchanged)
{
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        UINT count;
    };
    std::vector<BYTE> truncatedHeader = MakeDds("DXT1", 64, 64, 7, 0);
    truncatedHeader.resize(100);
    const Case cases[] = {
        {"single level", MakeDds("DXT1", 64, 64, 1, 2048), 1},
        {"uncompressed", MakeDds("\0\0\0\0", 64, 64, 7, 20000), 1},
        {"not a DDS", std::vector<BYTE>(300, 'x'), 1},
        {"shorter than the header", truncatedHeader, 1},
        {"header only", MakeDds("DXT1", 64, 64, 7, 0), 3},
        {"top level larger than the data", MakeDds("DXT5", 4096, 4096, 13, 1000), 2},
        {"nothing to skip", MakeDds("DXT1", 64, 64, 7, 4000), 0},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> out;
        EXPECT_FALSE(SkipDdsMipLevels(c.bytes.data(), c.bytes.size(), c.count, &out)) << c.what;
    }
}

TEST(DdsLevelSkipping, StopsBeforeTheDataRunsOut)
{
    // Sizes that claim more levels than the file holds: skipping stops while
    // image data is left, and the header says what was actually dropped.
    const std::vector<BYTE> dds = MakeDds("DXT3", 64, 64, 7, 4096 + 1024);
    std::vector<BYTE> out;
    ASSERT_TRUE(SkipDdsMipLevels(dds.data(), dds.size(), 5, &out));
    EXPECT_EQ(out.size(), 128u + 1024u);
    EXPECT_EQ(U32(out, 16), 32u);
    EXPECT_EQ(U32(out, 28), 6u);

    // Huge sizes that would overflow 32-bit arithmetic.
    const std::vector<BYTE> huge = MakeDds("DXT5", 0xFFFFFFFF, 0xFFFFFFFF, 3, 64);
    EXPECT_FALSE(SkipDdsMipLevels(huge.data(), huge.size(), 2, &out));
}

TEST(ChannelLayouts, EqualityComparesBitsAndMasks)
{
    EXPECT_EQ(GetChannelLayout(D3DFMT_A8R8G8B8), GetChannelLayout(D3DFMT_X8R8G8B8));
    EXPECT_FALSE(GetChannelLayout(D3DFMT_R5G6B5) == GetChannelLayout(D3DFMT_X1R5G5B5));
    EXPECT_EQ(GetChannelLayout(D3DFMT_A8R3G3B2).redMask, 0xe0u);
    EXPECT_EQ(GetChannelLayout(D3DFMT_A8).alphaMask, 0xffu);
    EXPECT_EQ(GetChannelLayout(D3DFMT_DXT1).bits, 0u);
}

// A desktop format and the texture formats the adapter takes.
struct ChooserCase {
    D3DFORMAT desktop;
    std::vector<D3DFORMAT> supported;
    D3DFORMAT (*chooser)(IDirect3DDevice9*);
    D3DFORMAT expected;
};

class ChooserTest : public GraphicsTest {
protected:
    void ConfigureAdapter(d3d9_test::Adapter& adapter) override
    {
        adapter.currentMode.Format = current.desktop;
        std::vector<d3d9_test::FormatSupport> kept;
        for (const d3d9_test::FormatSupport& f : adapter.formats)
            if (f.type != D3DRTYPE_TEXTURE)
                kept.push_back(f);
        for (D3DFORMAT s : current.supported)
            kept.push_back({s, D3DRTYPE_TEXTURE, 0});
        adapter.formats = kept;
    }
    D3DPRESENT_PARAMETERS Params() override
    {
        D3DPRESENT_PARAMETERS pp = WindowedParams();
        pp.BackBufferFormat = current.desktop;
        return pp;
    }
    void TestBody() override {}

public:
    void Open() { SetUp(); }
    void Close() { TearDown(); }
    IDirect3DDevice9* Device() const { return device; }
    ChooserCase current;
};

TEST(FormatChoosers, FollowTheDesktopFormat)
{
    const D3DFORMAT all[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8,  D3DFMT_R5G6B5,  D3DFMT_X1R5G5B5,
                             D3DFMT_X4R4G4B4, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2};
    const std::vector<D3DFORMAT> everything(std::begin(all), std::end(all));
    const ChooserCase cases[] = {
        {D3DFMT_X8R8G8B8, everything, ChooseAlphaTextureFormat, D3DFMT_A8R8G8B8},
        {D3DFMT_R5G6B5, everything, ChooseAlphaTextureFormat, D3DFMT_A4R4G4B4},
        {D3DFMT_R5G6B5, {D3DFMT_A8R8G8B8}, ChooseAlphaTextureFormat, D3DFMT_A8R8G8B8},
        {D3DFMT_X8R8G8B8, everything, ChooseDiffuseAlphaTextureFormat, D3DFMT_A8R8G8B8},
        {D3DFMT_R5G6B5, {D3DFMT_A8R8G8B8}, ChooseDiffuseAlphaTextureFormat, D3DFMT_UNKNOWN},
        {D3DFMT_X8R8G8B8, {D3DFMT_R8G8B8, D3DFMT_R5G6B5}, ChooseOpaqueTextureFormat, D3DFMT_R8G8B8},
        {D3DFMT_R5G6B5, {D3DFMT_R8G8B8, D3DFMT_R5G6B5}, ChooseOpaqueTextureFormat, D3DFMT_R5G6B5},
        {D3DFMT_R5G6B5, everything, ChooseOpaqueTextureFormat, D3DFMT_X8R8G8B8},
        {D3DFMT_X8R8G8B8, {D3DFMT_X8R8G8B8, D3DFMT_A4R4G4B4}, ChooseLightTextureFormat, D3DFMT_X8R8G8B8},
        {D3DFMT_X8R8G8B8, {D3DFMT_A4R4G4B4}, ChooseLightTextureFormat, D3DFMT_UNKNOWN},
        {D3DFMT_R5G6B5, {D3DFMT_X1R5G5B5, D3DFMT_A4R4G4B4}, ChooseLightTextureFormat, D3DFMT_A4R4G4B4},
    };
    int index = 0;
    for (const ChooserCase& c : cases) {
        ChooserTest t;
        t.current = c;
        t.Open();
        EXPECT_EQ(c.chooser(t.Device()), c.expected) << "case " << index;
        t.Close();
        ++index;
    }
}

class TexMapTest : public GraphicsTest {
protected:
    void SetTexel(IDirect3DTexture9* t, UINT x, UINT y, uint32_t v)
    {
        D3DSURFACE_DESC d;
        t->GetLevelDesc(0, &d);
        const UINT size = d.Format == D3DFMT_A8R8G8B8 || d.Format == D3DFMT_X8R8G8B8 ? 4 : 2;
        D3DLOCKED_RECT r;
        ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
        std::memcpy(static_cast<BYTE*>(r.pBits) + y * r.Pitch + x * size, &v, size);
        t->UnlockRect(0);
    }
    uint32_t GetTexel(IDirect3DTexture9* t, UINT x, UINT y)
    {
        D3DSURFACE_DESC d;
        t->GetLevelDesc(0, &d);
        const UINT size = d.Format == D3DFMT_A8R8G8B8 || d.Format == D3DFMT_X8R8G8B8 ? 4 : 2;
        D3DLOCKED_RECT r;
        EXPECT_EQ(t->LockRect(0, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
        uint32_t v = 0;
        std::memcpy(&v, static_cast<BYTE*>(r.pBits) + y * r.Pitch + x * size, size);
        t->UnlockRect(0);
        return v;
    }
};

TEST_F(TexMapTest, AlphaFromColourUsesTheChannelMeanOrAThreshold)
{
    struct Case {
        D3DFORMAT format;
        bool threshold;
        uint32_t texel, expected;
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, true, 0x00030405, 0x00030405},
        {D3DFMT_A8R8G8B8, true, 0x00101010, 0xFF101010},
        {D3DFMT_A8R8G8B8, false, 0x00102030, 0x20102030},
        {D3DFMT_A4R4G4B4, false, 0x0369, 0x6369},
        {D3DFMT_A4R4G4B4, true, 0x0FFF, 0xFFFF},
        {D3DFMT_R5G6B5, false, 0xFFFF, 0xFFFF},  // no alpha bits: unchanged
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* t = MakeTexture(2, 2, 1, c.format);
        ASSERT_NE(t, nullptr);
        SetTexel(t, 1, 1, c.texel);
        DeriveAlphaFromColor(t, c.threshold);
        EXPECT_EQ(GetTexel(t, 1, 1), c.expected) << std::hex << c.texel;
        t->Release();
    }

    IDirect3DTexture9* dxt = MakeTexture(8, 8, 2, D3DFMT_DXT1);
    const size_t mark = LogMark();
    DeriveAlphaFromColor(dxt, true);
    EXPECT_EQ(CountOf(LogSince(mark), "Error in src/Graphics/TexMap, line 482\n"), 1u) << "one line, no further level";
    dxt->Release();
}

TEST_F(TexMapTest, MergeTakesTheDiffuseColourAndKeepsTheAlpha)
{
    IDirect3DTexture9* alpha = MakeTexture(4, 4, 1, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* diffuse = MakeTexture(4, 4, 1, D3DFMT_X8R8G8B8);
    SetTexel(alpha, 2, 3, 0x80000000);
    SetTexel(diffuse, 2, 3, 0x11223344);
    MergeDiffuseIntoAlpha("a.tga", "d.tga", alpha, diffuse);
    EXPECT_EQ(GetTexel(alpha, 2, 3), 0x80223344u);

    // Another layout: each channel rescaled to the alpha texture's width.
    IDirect3DTexture9* alpha16 = MakeTexture(4, 4, 1, D3DFMT_A4R4G4B4);
    SetTexel(alpha16, 3, 3, 0xA000);
    SetTexel(diffuse, 3, 3, 0x00FF8000);
    MergeDiffuseIntoAlpha("a.tga", "d.tga", alpha16, diffuse);
    EXPECT_EQ(GetTexel(alpha16, 3, 3), 0xAF70u);

    // A narrower diffuse texture is walked with its own texel size.
    IDirect3DTexture9* diffuse16 = MakeTexture(4, 4, 1, D3DFMT_R5G6B5);
    SetTexel(diffuse16, 3, 3, 0xF800);
    MergeDiffuseIntoAlpha("a.tga", "d.tga", alpha, diffuse16);
    EXPECT_EQ(GetTexel(alpha, 3, 3) & 0x00FFFFFF, 0xFF0000u);

    IDirect3DTexture9* other = MakeTexture(8, 8, 1, D3DFMT_X8R8G8B8);
    const size_t mark = LogMark();
    MergeDiffuseIntoAlpha("a.tga", "d.tga", alpha, other);
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("Error: Diffuse and alpha surfaces has not equal size!\n"), std::string::npos);
    EXPECT_NE(log.find("\tAlpha: a.tga\n"), std::string::npos);
    EXPECT_NE(log.find("\tDiffuse: d.tga\n"), std::string::npos);
    MergeDiffuseIntoAlpha("a", "d", nullptr, diffuse);  // nothing happens
    for (IDirect3DTexture9* t : {alpha, diffuse, alpha16, diffuse16, other})
        t->Release();
}

TEST_F(TexMapTest, ResourceManagerCountsTexturesAndCubes)
{
    IDirect3DTexture9* t = MakeTexture(64, 64, 1, D3DFMT_A8R8G8B8);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(16, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    CResourceManager::Instance()->AddTexture("t", t);
    CResourceManager::Instance()->AddTexture(cube);
    EXPECT_EQ(CResourceManager::Instance()->GetTotalBytes(), 64u * 64 * 4 + 6u * 16 * 16 * 2);
    t->Release();
    cube->Release();
}

// A loadable DXT1 DDS with a full chain of real block sizes.
std::vector<BYTE> LoadableDxt1(uint32_t size)
{
    uint32_t levels = 0, bytes = 0;
    for (uint32_t s = size;; s /= 2) {
        const uint32_t blocks = s >= 4 ? s / 4 : 1;
        bytes += blocks * blocks * 8;
        ++levels;
        if (s == 1)
            break;
    }
    std::vector<BYTE> dds = MakeDds("DXT1", size, size, levels, bytes);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(dds.data() + at, &v, 4); };
    put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);
    put(20, (size / 4) * (size / 4) * 8);
    put(76, 32);
    put(80, 0x4);  // four-character code
    put(108, 0x1000 | 0x400000 | 0x8);
    return dds;
}

TEST_F(TexMapTest, LoadingDropsRequestedDdsLevelsAndCountsTheBytes)
{
    const std::vector<BYTE> dds = LoadableDxt1(1024);
    TextureLoadRequest request;
    request.name = "ground.dds";
    request.skipLevels = 1;
    IDirect3DTexture9* t = LoadTextureFromMemory(dds.data(), dds.size(), request, 0, D3DFMT_UNKNOWN);
    ASSERT_NE(t, nullptr) << g_MainLog.GetText();
    D3DSURFACE_DESC desc;
    t->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 512u);
    EXPECT_EQ(desc.Format, D3DFMT_DXT1);
    EXPECT_EQ(t->GetLevelCount(), 10u);
    EXPECT_EQ(rsm->GetLoadedTextureBytes(), CRenderStateManager::GetTextureBytes(t));
    EXPECT_EQ(CResourceManager::Instance()->GetTotalBytes(), CRenderStateManager::GetTextureBytes(t));
    t->Release();
}

TEST_F(TexMapTest, OnlyLargeFailedLoadsAreRetriedAtHalfSize)
{
    const std::vector<BYTE> broken(300, 0x5A);
    struct Case {
        UINT width;
        bool retried;
    };
    for (const Case& c : {Case{4096, true}, Case{1024, false}}) {
        TextureLoadRequest request;
        request.name = "broken.png";
        request.width = request.height = c.width;
        const size_t mark = LogMark();
        EXPECT_EQ(LoadTextureFromMemory(broken.data(), broken.size(), request, 1, D3DFMT_UNKNOWN), nullptr);
        const std::string log = LogSince(mark);
        EXPECT_NE(log.find("Error loading texture broken.png: "), std::string::npos);
        EXPECT_EQ(log.find("Trying to load half sized texture: FAILED\n") != std::string::npos, c.retried) << log;
        EXPECT_EQ(log.find("Error: ") != std::string::npos, c.retried);
    }
    EXPECT_EQ(rsm->GetLoadedTextureBytes(), 0u);
}

TEST(TextureFilterSetting, ReturnsThePreviousFilter)
{
    EXPECT_EQ(SetTextureFilter(1), 4u);
    EXPECT_EQ(SetTextureFilter(4), 1u);
}

}  // namespace
