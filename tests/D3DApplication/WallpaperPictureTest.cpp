// The wallpaper's overlay output on the gl backend: one small frame through
// the shader path (the colour matrix on the graphics side, the processor
// pairing) and through the processor path, as the stand-in display decodes
// them, against references; and a frame whose bytes are read in the wrong
// order must not pass.
#include "AppFixture.h"
#include "D3DApplication/RenderToDesktop.h"
#include "Graphics/ManagedTexture.h"

#include "support/Golden.h"

#include <ddraw_test.h>
#include <platform_desktop.h>

namespace {

class WallpaperPicture : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(d3d9_test::SetBackend("gl"));
        SetMonitors("128x64+0+0@60");
        d3d9_test::ResetAdapters();
        ddraw_test::Reset();
        platform_desktop::SetFakeComposition(0);
    }
    void TearDown() override
    {
        platform_desktop::SetFakeComposition(-1);
        ddraw_test::Reset();
        d3d9_test::SetBackend("null");
        AppTest::TearDown();
    }

    // Draws the test picture into the wallpaper render texture, as the frame
    // step does in wallpaper mode, and hands it to the output.
    static void OutputFrame(CTestApp& app, double t)
    {
        IDirect3DDevice9* device = app.m_pd3dDevice;
        IDirect3DSurface9* level = nullptr;
        ASSERT_EQ(app.m_pWallpaperRenderTexture->GetTexture()->GetSurfaceLevel(0, &level), D3D_OK);
        device->SetRenderTarget(0, level);
        level->Release();
        device->BeginScene();
        CTestApp::DrawPicture(device, app.m_d3dsdBackBuffer.Width, app.m_d3dsdBackBuffer.Height, t);
        device->EndScene();
        ASSERT_EQ(app.RenderWallpaperOutput(), S_OK);
    }

    static golden::Image Shown(const std::vector<uint32_t>& pixels, int width, int height)
    {
        golden::Image image(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t p = pixels[size_t(y) * width + x];
                uint8_t* o = image.At(x, y);
                o[0] = uint8_t(p >> 16);
                o[1] = uint8_t(p >> 8);
                o[2] = uint8_t(p);
                o[3] = 255;
            }
        return image;
    }
};

TEST_F(WallpaperPicture, BothPathsShowTheFrame)
{
    CTestApp app("/w");
    app.m_bWallpaperMode = true;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    ASSERT_EQ(app.m_d3dsdBackBuffer.Width, 128u);
    ASSERT_EQ(app.m_d3dsdBackBuffer.Height, 64u);
    ASSERT_NE(app.m_pOverlayPixelShader, nullptr);

    OutputFrame(app, 1.5);
    OutputFrame(app, 1.5);  // the key comes with the second frame
    ddraw_test::Shown shown = ddraw_test::Overlay();
    ASSERT_TRUE(shown.visible);
    const golden::Image shaderPath = Shown(shown.pixels, 128, 64);
    golden::Result result = golden::CompareWithReference("wallpaper_overlay_shader", shaderPath, 6, 40);
    EXPECT_TRUE(result.ok) << result.message;

    // The same frame with the matrix on the processor.
    app.m_pOverlayPixelShader->Release();
    app.m_pOverlayPixelShader = nullptr;
    app.m_pDesktopOutput->GetActiveRenderer()->SetInputIsYuv(false);
    OutputFrame(app, 1.5);
    shown = ddraw_test::Overlay();
    const golden::Image processorPath = Shown(shown.pixels, 128, 64);
    result = golden::CompareWithReference("wallpaper_overlay_cpu", processorPath, 6, 40);
    EXPECT_TRUE(result.ok) << result.message;
    // The shader's matrix agrees with the processor's integer one.
    result = golden::Compare(shaderPath, processorPath, 6, 40);
    EXPECT_TRUE(result.ok) << result.message;

    // UYVY bytes read in YUY2 order: luma and chroma swap places.
    ASSERT_EQ(shown.fourCC, MAKEFOURCC('U', 'Y', 'V', 'Y'));
    const std::vector<uint32_t> broken =
        ddraw_test::Decode(shown.bytes.data(), 128, 64, shown.pitch, MAKEFOURCC('Y', 'U', 'Y', '2'));
    golden::Image reference;
    ASSERT_TRUE(golden::ReadPng(std::string(TARN_TEST_FIXTURES) + "/golden/wallpaper_overlay_cpu.png", reference));
    EXPECT_FALSE(golden::Compare(Shown(broken, 128, 64), reference, 6, 40).ok);

    app.ReleaseDesktopOutput();
    app.ReleaseWindowAndDevice();
}

}  // namespace
