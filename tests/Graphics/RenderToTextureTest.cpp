// Render targets: sizes and power-of-two rounding, shared depth buffers,
// external depth buffers, clear colours, and re-creation after device loss.
#include "GraphicsFixture.h"

#include "Graphics/RenderToTexture.h"

namespace {

class RenderToTextureTest : public GraphicsTest {
protected:
    void ReleaseTestObjects() override { CRenderToTexture::EmptyDepthBufferCache(); }

    static std::pair<UINT, UINT> SizeOf(IDirect3DTexture9* t)
    {
        D3DSURFACE_DESC d = {};
        t->GetLevelDesc(0, &d);
        return {d.Width, d.Height};
    }
};

TEST_F(RenderToTextureTest, TargetsOfOneSizeShareOneCachedDepthBuffer)
{
    CRenderToTexture a, b;
    const size_t mark = LogMark();
    ASSERT_EQ(a.Create(device, true, 512, 512, D3DFMT_A8R8G8B8), D3D_OK);
    ASSERT_EQ(b.Create(device, true, 512, 512, D3DFMT_A8R8G8B8), D3D_OK);
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find(" RenderToTexture: Creating render target 512 x 512 x D3DFMT_A8R8G8B8... real params 512 x 512\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" RenderToTexture:  creating depth buffer 512 x 512 x D3DFMT_D24S8... real params 512 x 512\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" RenderToTexture:  creating depth buffer 512 x 512 x D3DFMT_D24S8... found in cache\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(CRenderToTexture::GetDepthBufferCacheSize(), 1u);
    EXPECT_EQ(a.GetDepthBuffer(), b.GetDepthBuffer());
    EXPECT_EQ(rsm->GetCreatedTextureBytes(), 2u * 512 * 512 * 4 + 512u * 512 * 4);
}

TEST_F(RenderToTextureTest, SizesRoundToNearestPowersOfTwoWhenTheDeviceDemandsIt)
{
    struct Case {
        UINT width, height;
        UINT expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {800, 600, 1024, 512},
        {724, 724, 512, 512},
        {725, 725, 1024, 1024},
        {256, 128, 256, 128},
        {0, 0, 64, 32},  // the back buffer's size
    };
    for (const Case& c : cases) {
        CRenderToTexture target;
        ASSERT_EQ(target.Create(device, false, c.width, c.height), D3D_OK);
        EXPECT_EQ(SizeOf(target.GetTexture()), std::make_pair(c.expectedWidth, c.expectedHeight)) << c.width;
        EXPECT_EQ(target.GetFormat(), D3DFMT_X8R8G8B8) << "the back buffer's format";
        EXPECT_EQ(target.GetViewport()->Width, c.expectedWidth);
    }
}

class AnySizeRenderToTextureTest : public RenderToTextureTest {
protected:
    void ConfigureAdapter(d3d9_test::Adapter& adapter) override
    {
        adapter.caps.TextureCaps &= ~static_cast<DWORD>(D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
    }
};

TEST_F(AnySizeRenderToTextureTest, SizesAreKeptWhenTheDeviceTakesAnySize)
{
    CRenderToTexture target;
    ASSERT_EQ(target.Create(device, false, 800, 600), D3D_OK);
    EXPECT_EQ(SizeOf(target.GetTexture()), std::make_pair(800u, 600u));
}

TEST_F(RenderToTextureTest, AnExternalDepthBufferIsUsedOnlyAtTheTargetsSize)
{
    CRenderToTexture owner;
    ASSERT_EQ(owner.Create(device, true, 256, 256), D3D_OK);
    IDirect3DSurface9* shared = owner.GetDepthBuffer();

    CRenderToTexture user;
    const size_t mark = LogMark();
    ASSERT_EQ(user.Create(device, true, 256, 256, D3DFMT_UNKNOWN, shared), D3D_OK);
    EXPECT_NE(LogSince(mark).find(" RenderToTexture: using external depth buffer  256 x 256 x D3DFMT_D24S8\n"),
              std::string::npos);
    EXPECT_TRUE(user.UsesExternalDepth());
    EXPECT_EQ(user.GetDepthBuffer(), shared);

    CRenderToTexture other;
    ASSERT_EQ(other.Create(device, true, 128, 128, D3DFMT_UNKNOWN, shared), D3D_OK);
    EXPECT_FALSE(other.UsesExternalDepth());
    EXPECT_NE(other.GetDepthBuffer(), shared);
    EXPECT_EQ(CRenderToTexture::GetDepthBufferCacheSize(), 2u);
}

TEST_F(RenderToTextureTest, BeginDrawsIntoTheTextureAndEndRestoresTheDevice)
{
    CRenderToTexture target;
    ASSERT_EQ(target.Create(device, true, 128, 128), D3D_OK);
    target.SetClearColor(D3DXCOLOR(0.5f, 0.25f, 1.0f, 2.0f));
    IDirect3DSurface9* backBuffer = nullptr;
    device->GetRenderTarget(0, &backBuffer);
    StartLog();
    ASSERT_EQ(target.Begin(true), D3D_OK);
    const auto clears = Only(TakeLog(), "Clear");
    ASSERT_EQ(clears.size(), 1u);
    const DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
    EXPECT_EQ(clears[0], "Clear(0, null, " + std::to_string(flags) + ", " + std::to_string(0xFF8040FFu) + ", 1, 0)");

    IDirect3DSurface9* current = nullptr;
    device->GetRenderTarget(0, &current);
    IDirect3DSurface9* level = nullptr;
    target.GetTexture()->GetSurfaceLevel(0, &level);
    EXPECT_EQ(current, level);
    D3DVIEWPORT9 vp;
    device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 128u);
    current->Release();
    level->Release();

    ASSERT_EQ(target.End(), D3D_OK);
    device->GetRenderTarget(0, &current);
    EXPECT_EQ(current, backBuffer);
    device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 64u);
    current->Release();
    backBuffer->Release();
}

class NoDepthDeviceRenderToTextureTest : public RenderToTextureTest {
protected:
    D3DPRESENT_PARAMETERS Params() override
    {
        D3DPRESENT_PARAMETERS pp = WindowedParams();
        pp.EnableAutoDepthStencil = FALSE;
        return pp;
    }
};

TEST_F(NoDepthDeviceRenderToTextureTest, ATargetThatFailedToCreateRefusesBeginAndEnd)
{
    CRenderToTexture target;
    EXPECT_NE(target.Create(device, false, 64, 64), D3D_OK) << "a device without a depth buffer";
    EXPECT_FALSE(target.IsCreated());
    size_t mark = LogMark();
    EXPECT_EQ(target.Begin(true), E_FAIL);
    EXPECT_EQ(CountOf(LogSince(mark), "Error in src/Graphics/RenderToTexture.cpp, line "), 1u);
    mark = LogMark();
    EXPECT_EQ(target.End(), E_FAIL);
    EXPECT_EQ(LogSince(mark), "");
}

TEST_F(RenderToTextureTest, AfterDeviceLossBeginCreatesTheTargetAndDepthAgain)
{
    CRenderToTexture target;
    ASSERT_EQ(target.Create(device, true, 128, 128), D3D_OK);
    D3DPRESENT_PARAMETERS pp = WindowedParams();
    ASSERT_TRUE(rsm->Reset(&pp));
    EXPECT_EQ(CRenderToTexture::GetDepthBufferCacheSize(), 0u);
    EXPECT_TRUE(target.IsCreated());

    const size_t mark = LogMark();
    ASSERT_EQ(target.Begin(false), D3D_OK);
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("Creating render target 128 x 128"), std::string::npos) << log;
    EXPECT_NE(log.find("creating depth buffer 128 x 128 x D3DFMT_D24S8... real params"), std::string::npos) << log;
    EXPECT_EQ(CRenderToTexture::GetDepthBufferCacheSize(), 1u);
    IDirect3DSurface9* depth = nullptr;
    device->GetDepthStencilSurface(&depth);
    EXPECT_EQ(depth, target.GetDepthBuffer());
    depth->Release();
    ASSERT_EQ(target.End(), D3D_OK);
}

TEST_F(RenderToTextureTest, AnExternalDepthTargetKeepsItsDepthAfterDeviceLoss)
{
    CRenderToTexture user;
    {
        CRenderToTexture owner;
        ASSERT_EQ(owner.Create(device, true, 256, 256), D3D_OK);
        ASSERT_EQ(user.Create(device, true, 256, 256, D3DFMT_UNKNOWN, owner.GetDepthBuffer()), D3D_OK);
    }
    D3DPRESENT_PARAMETERS pp = WindowedParams();
    ASSERT_TRUE(rsm->Reset(&pp));
    ASSERT_EQ(user.Begin(false), D3D_OK);
    ASSERT_NE(user.GetDepthBuffer(), nullptr);
    D3DSURFACE_DESC desc;
    user.GetDepthBuffer()->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 256u);
    EXPECT_EQ(desc.Format, D3DFMT_D24S8);
    user.End();
}

TEST_F(RenderToTextureTest, TheCacheKeepsItsSurfacesWhileAnyTargetLives)
{
    CRenderToTexture keeper;
    ASSERT_EQ(keeper.Create(device, false, 32, 32), D3D_OK);
    {
        CRenderToTexture a;
        ASSERT_EQ(a.Create(device, true, 64, 64), D3D_OK);
    }
    ASSERT_EQ(CRenderToTexture::GetDepthBufferCacheSize(), 1u) << "the surface outlives the target that made it";
    {
        CRenderToTexture b;
        const size_t mark = LogMark();
        ASSERT_EQ(b.Create(device, true, 64, 64), D3D_OK);
        EXPECT_NE(LogSince(mark).find("found in cache\n"), std::string::npos);
        D3DSURFACE_DESC desc;
        EXPECT_EQ(b.GetDepthBuffer()->GetDesc(&desc), D3D_OK);
    }
}

TEST_F(RenderToTextureTest, TheLastTargetEmptiesTheCache)
{
    {
        CRenderToTexture a;
        ASSERT_EQ(a.Create(device, true, 64, 64), D3D_OK);
        EXPECT_EQ(CRenderToTexture::GetDepthBufferCacheSize(), 1u);
    }
    EXPECT_EQ(CRenderToTexture::GetDepthBufferCacheSize(), 0u);
    EXPECT_EQ(device->AddRef(), 2u) << "nothing but the test holds the device";
    device->Release();
}

TEST(PowerOfTwoHelpers, RoundThroughTheLogarithm)
{
    struct Case {
        UINT size, nearest, previous;
        bool isPower;
    };
    const Case cases[] = {
        {1, 1, 1, true},          {3, 4, 2, false},          {512, 512, 512, true},
        {724, 512, 512, false},   {725, 1024, 512, false},   {1000, 1024, 512, false},
        {1024, 1024, 1024, true}, {0x80000000u, 0x80000000u, 0x80000000u, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NearestPowerOfTwo(c.size), c.nearest) << c.size;
        EXPECT_EQ(PreviousPowerOfTwo(c.size), c.previous) << c.size;
        EXPECT_EQ(IsPowerOfTwo(c.size), c.isPower) << c.size;
    }
}

TEST(FormatNames, NameTheDirect3DFormats)
{
    EXPECT_STREQ(FormatName(D3DFMT_A8R8G8B8), "D3DFMT_A8R8G8B8");
    EXPECT_STREQ(FormatName(D3DFMT_D32_LOCKABLE), "D3DFMT_D32_LOCKABLE");
    EXPECT_STREQ(FormatName(D3DFMT_DXT3), "D3DFMT_DXT3");
    EXPECT_STREQ(FormatName(static_cast<D3DFORMAT>(12345)), "UNKNOWN FORMAT");
}

TEST_F(RenderToTextureTest, RenderTargetFormatIsTheFirstTheAdapterTakes)
{
    EXPECT_EQ(ChooseRenderTargetFormat(device), D3DFMT_X8R8G8B8);
}

}  // namespace
