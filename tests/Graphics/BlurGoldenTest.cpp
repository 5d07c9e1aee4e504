// The stochastic blur through the gl backend: one white texel of a 64x64
// source blurred over a few texels with linear filtering keeps its place,
// and on a floating-point source its brightness is kept up to the rounding
// of the copy weights; a blur that shifts the picture is told apart.
#include "GraphicsFixture.h"

#include "Graphics/BlurRender.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kGoldenSize = 64;
constexpr int kSpot = 21;  // the white texel, off the centre so mirroring would show

// Half-precision bits to float (no denormals, infinities or NaNs needed here).
float HalfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h >> 15) << 31, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    if (exponent == 0)
        return sign ? -0.0f : 0.0f;
    const uint32_t bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

class BlurOnGl : public GraphicsTest {
protected:
    const char* Backend() override { return "gl"; }
    void SetUp() override
    {
        GraphicsTest::SetUp();
        srand(17);
        device->BeginScene();
    }
    void ReleaseTestObjects() override
    {
        device->EndScene();
        blur.reset();
        if (source)
            source->Release();
        source = nullptr;
    }

    // A black source with one white texel at (kSpot, kSpot).
    void MakeSource(D3DFORMAT format)
    {
        source = MakeTexture(kGoldenSize, kGoldenSize, 1, format);
        ASSERT_NE(source, nullptr);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(source->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < kGoldenSize; ++y) {
            BYTE* row = static_cast<BYTE*>(lr.pBits) + y * lr.Pitch;
            if (format == D3DFMT_A16B16G16R16F) {
                auto* texel = reinterpret_cast<uint16_t*>(row);
                for (int x = 0; x < kGoldenSize; ++x) {
                    const uint16_t v = (x == kSpot && y == kSpot) ? 0x3C00 : 0;  // 1.0 or 0
                    texel[x * 4] = texel[x * 4 + 1] = texel[x * 4 + 2] = v;
                    texel[x * 4 + 3] = 0x3C00;
                }
            } else {
                auto* texel = reinterpret_cast<DWORD*>(row);
                for (int x = 0; x < kGoldenSize; ++x)
                    texel[x] = (x == kSpot && y == kSpot) ? 0xFFFFFFFF : 0xFF000000;
            }
        }
        source->UnlockRect(0);
        blur = std::make_unique<CRandomBlur>(device, source, 0, 0, true);
        ASSERT_TRUE(blur->IsValid());
        // The blur sets no filter: it samples with what the cache holds.
        for (DWORD stage = 0; stage < 8; ++stage) {
            rsm->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            rsm->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            rsm->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        }
    }

    // Red channel of the result, texel by texel, as floats in 0..1.
    std::vector<float> Result(IDirect3DTexture9* result)
    {
        std::vector<float> red(size_t(kGoldenSize) * kGoldenSize, 0.0f);
        D3DSURFACE_DESC desc;
        result->GetLevelDesc(0, &desc);
        IDirect3DSurface9* surface = nullptr;
        result->GetSurfaceLevel(0, &surface);
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(kGoldenSize, kGoldenSize, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(surface, copy), D3D_OK);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (int y = 0; y < kGoldenSize; ++y) {
            const BYTE* row = static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch;
            for (int x = 0; x < kGoldenSize; ++x)
                red[size_t(y * kGoldenSize + x)] = desc.Format == D3DFMT_A16B16G16R16F
                                                 ? HalfToFloat(reinterpret_cast<const uint16_t*>(row)[x * 4])
                                                 : row[x * 4 + 2] / 255.0f;
        }
        copy->UnlockRect();
        copy->Release();
        surface->Release();
        return red;
    }

    struct Spot {
        float sum = 0, x = 0, y = 0;  // brightness and its centroid, in texel centres
        int covered = 0;              // texels that got some
    };
    static Spot Measure(const std::vector<float>& red)
    {
        Spot s;
        for (int y = 0; y < kGoldenSize; ++y)
            for (int x = 0; x < kGoldenSize; ++x) {
                const float v = red[size_t(y * kGoldenSize + x)];
                s.sum += v;
                s.x += v * float(x);
                s.y += v * float(y);
                s.covered += v > 0 ? 1 : 0;
            }
        if (s.sum > 0) {
            s.x /= s.sum;
            s.y /= s.sum;
        }
        return s;
    }

    IDirect3DTexture9* source = nullptr;
    std::unique_ptr<CRandomBlur> blur;
};

TEST_F(BlurOnGl, ASpotIsSpreadWhereItStood)
{
    struct Case {
        D3DFORMAT format;
        int steps, copies;
    };
    const Case cases[] = {{D3DFMT_A8R8G8B8, 1, 4}, {D3DFMT_A16B16G16R16F, 1, 4}, {D3DFMT_A16B16G16R16F, 2, 3},
                          {D3DFMT_A16B16G16R16F, 3, 5}};
    for (const Case& c : cases) {
        MakeSource(c.format);
        blur->SetAdvancedParams(c.steps, c.copies, 3.0f / kGoldenSize);  // offsets of a few texels
        IDirect3DTexture9* result = blur->Render();
        ASSERT_NE(result, nullptr);
        const Spot s = Measure(Result(result));
        const std::string what = std::to_string(c.steps) + " passes of " + std::to_string(c.copies) +
                                 (c.format == D3DFMT_A8R8G8B8 ? " copies, 8 bits" : " copies, float");
        EXPECT_NEAR(s.x, float(kSpot), 0.1f) << what;
        EXPECT_NEAR(s.y, float(kSpot), 0.1f) << what;
        EXPECT_GT(s.covered, 4 * c.steps) << what << ": spread over several texels";
        if (c.format == D3DFMT_A16B16G16R16F) {
            // Each copy weighs round(255 / n) / 255, as the texture factor carries it.
            const float perPass = float(c.copies) * std::round(255.0f / float(c.copies)) / 255.0f;
            EXPECT_NEAR(s.sum, std::pow(perPass, float(c.steps)), 0.01f) << what;
        } else {
            EXPECT_NEAR(s.sum, 1.0f, 0.1f) << what << ": 8-bit rounding loses a little";
        }
        source->Release();
        source = nullptr;
    }
}

TEST_F(BlurOnGl, APictureThatMovedIsRejected)
{
    MakeSource(D3DFMT_A16B16G16R16F);
    // Offsets without their half texel move every copy by half a texel.
    blur->SetAdvancedParams(1, 4, 3.0f / kGoldenSize);
    const Spot good = Measure(Result(blur->Render()));
    EXPECT_NEAR(good.x, float(kSpot), 0.1f);
    // The broken render: a source shifted by one texel, blurred the same way.
    source->Release();
    source = nullptr;
    MakeSource(D3DFMT_A16B16G16R16F);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(source->LockRect(0, &lr, nullptr, 0), D3D_OK);
    auto* row = reinterpret_cast<uint16_t*>(static_cast<BYTE*>(lr.pBits) + kSpot * lr.Pitch);
    row[kSpot * 4] = row[kSpot * 4 + 1] = row[kSpot * 4 + 2] = 0;
    row[(kSpot + 1) * 4] = row[(kSpot + 1) * 4 + 1] = row[(kSpot + 1) * 4 + 2] = 0x3C00;
    source->UnlockRect(0);
    blur->SetAdvancedParams(1, 4, 3.0f / kGoldenSize);
    const Spot moved = Measure(Result(blur->Render()));
    EXPECT_GT(std::fabs(moved.x - float(kSpot)), 0.1f) << "the comparison must see a moved spot";
}

}  // namespace
