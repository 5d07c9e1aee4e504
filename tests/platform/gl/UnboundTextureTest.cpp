// What a stage or sampler without a texture gives, also after a texture was
// bound and taken away again. A fixed-function operation that reads the
// missing texture passes its input through, the colour and the alpha half
// each on its own: the default stage 0 draws untextured geometry in its
// vertex colour and alpha. A pixel shader's 2D or cube sampler reads opaque
// black (0, 0, 0, 1).
#include "GlFixture.h"

#include <string>

namespace {

class UnboundTextureTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_EQ(device->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                             nullptr),
                  D3D_OK);
        device->SetRenderTarget(0, target);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
    }
    void TearDown() override
    {
        device->SetPixelShader(nullptr);
        device->SetTexture(0, nullptr);
        IDirect3DSurface9* back = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        device->SetRenderTarget(0, back);
        back->Release();
        target->Release();
        if (shader)
            shader->Release();
        if (texture)
            texture->Release();
        GlTest::TearDown();
    }

    // A green, fully transparent texture, drawn once: a stage that still read
    // it would show green or alpha 0.
    void BindAndUnbindTexture()
    {
        ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        *static_cast<DWORD*>(lr.pBits) = 0x0000FF00;
        texture->UnlockRect(0);
        for (DWORD stage : {0u, 1u})
            device->SetTexture(stage, texture);
        DrawQuad(D3DCOLOR_XRGB(0, 0, 255));  // the texture reaches the backend once
        for (DWORD stage : {0u, 1u})
            device->SetTexture(stage, nullptr);
    }

    // The quad over the whole target, unblended, read back as RGBA.
    golden::Image DrawQuad(D3DCOLOR diffuse)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0x11, 0x22, 0x33, 0x44), 1.0f, 0);
        const float s = float(kSize) - 0.5f;
        const ScreenTexVertex quad[] = {{-0.5f, -0.5f, 0.5f, 1, diffuse, 0, 0},
                                        {s, -0.5f, 0.5f, 1, diffuse, 1, 0},
                                        {-0.5f, s, 0.5f, 1, diffuse, 0, 1},
                                        {s, s, 0.5f, 1, diffuse, 1, 1}};
        device->SetFVF(kScreenTexFvf);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
        device->EndScene();
        return ReadTarget(target);
    }

    IDirect3DSurface9* target = nullptr;
    IDirect3DTexture9* texture = nullptr;
    IDirect3DPixelShader9* shader = nullptr;
};

TEST_F(UnboundTextureTest, OperationsReadingTheMissingTexturePassTheirInputThrough)
{
    const D3DCOLOR diffuse = D3DCOLOR_ARGB(0x40, 200, 100, 0);
    const D3DCOLOR factor = D3DCOLOR_ARGB(0xC0, 10, 20, 30);
    const uint8_t d[4] = {200, 100, 0, 0x40}, f[4] = {10, 20, 30, 0xC0};
    struct Stage {
        DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
    };
    const Stage off{D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT};
    const Stage defaults{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                         D3DTA_CURRENT};
    const Stage factorStage{D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
                            D3DTA_CURRENT};
    struct Case {
        const char* what;
        Stage stage0, stage1;
        const uint8_t *rgb, *alpha;  // where the colour and the alpha come from
    };
    const Case cases[] = {
        {"default stage", defaults, off, d, d},
        {"texture selected", {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                              D3DTA_DIFFUSE}, off, d, d},
        {"texture plus factor", {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_ADD, D3DTA_TFACTOR,
                                 D3DTA_TEXTURE}, off, d, d},
        {"texture alpha blend", {D3DTOP_BLENDTEXTUREALPHA, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_MODULATE,
                                 D3DTA_TFACTOR, D3DTA_TEXTURE | D3DTA_COMPLEMENT}, off, d, d},
        // The texture is an unused argument: the operation runs.
        {"texture not read", {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG2, D3DTA_TEXTURE,
                              D3DTA_TFACTOR}, off, f, f},
        // Colour and alpha decide each on its own.
        {"colour from the factor", {D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
                                    D3DTA_TEXTURE, D3DTA_DIFFUSE}, off, f, d},
        {"alpha from the factor", {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
                                   D3DTA_TFACTOR, D3DTA_DIFFUSE}, off, d, f},
        // A later stage passes on what the stage before it made.
        {"second stage", factorStage, defaults, f, f},
        {"second stage selecting", factorStage, {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE,
                                                 D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE}, f, f},
        {"dot product", {D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
                         D3DTA_DIFFUSE}, off, d, d},
    };
    BindAndUnbindTexture();
    device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    for (const Case& c : cases) {
        const Stage* stages[2] = {&c.stage0, &c.stage1};
        for (DWORD i = 0; i < 2; ++i) {
            device->SetTextureStageState(i, D3DTSS_COLOROP, stages[i]->colorOp);
            device->SetTextureStageState(i, D3DTSS_COLORARG1, stages[i]->colorArg1);
            device->SetTextureStageState(i, D3DTSS_COLORARG2, stages[i]->colorArg2);
            device->SetTextureStageState(i, D3DTSS_ALPHAOP, stages[i]->alphaOp);
            device->SetTextureStageState(i, D3DTSS_ALPHAARG1, stages[i]->alphaArg1);
            device->SetTextureStageState(i, D3DTSS_ALPHAARG2, stages[i]->alphaArg2);
        }
        const golden::Image actual = DrawQuad(diffuse);
        const golden::Image expected = Filled(kSize, kSize, c.rgb[0], c.rgb[1], c.rgb[2], c.alpha[3]);
        const golden::Result r = golden::Compare(actual, expected, 1, 0);
        EXPECT_TRUE(r.ok) << c.what << ": " << r.message;
    }
}

// What the pass-through means downstream: the alpha test and blending see
// the vertex alpha, not an opaque one.
TEST_F(UnboundTextureTest, DefaultStageKeepsTheVertexAlphaForTestAndBlend)
{
    BindAndUnbindTexture();
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    // Alpha 0x40 fails GREATER 0x80: the target keeps its clear colour.
    golden::Image actual = DrawQuad(D3DCOLOR_ARGB(0x40, 255, 255, 255));
    EXPECT_IMAGE(actual, Filled(kSize, kSize, 0x22, 0x33, 0x44, 0x11), 0, 0);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);

    // Half the vertex colour over the cleared target.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    actual = DrawQuad(D3DCOLOR_ARGB(0x80, 255, 255, 255));
    const auto mix = [](int src, int dst) { return uint8_t((src * 0x80 + dst * 0x7F + 127) / 255); };
    EXPECT_IMAGE(actual, Filled(kSize, kSize, mix(255, 0x22), mix(255, 0x33), mix(255, 0x44), mix(0x80, 0x11)), 1,
                 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

TEST_F(UnboundTextureTest, PixelShaderSamplersReadOpaqueBlack)
{
    struct Case {
        const char* what;
        const char* source;
    };
    // Each shader adds 0.25 so that a black result is told from a shader
    // that did not run.
    const Case cases[] = {
        {"2D sampler", "sampler s : register(s0);\n"
                       "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv) + float4(0.25, 0.25, 0.25, 0); }\n"},
        {"cube sampler", "samplerCUBE s : register(s0);\n"
                         "float4 main(float2 uv : TEXCOORD0) : COLOR\n"
                         "{ return texCUBE(s, float3(uv, 1)) + float4(0.25, 0.25, 0.25, 0); }\n"},
    };
    BindAndUnbindTexture();
    for (const Case& c : cases) {
        if (shader)
            shader->Release();
        shader = static_cast<IDirect3DPixelShader9*>(MakeShader(c.source, "ps_2_0"));
        ASSERT_NE(shader, nullptr) << c.what;
        device->SetPixelShader(shader);
        const golden::Image actual = DrawQuad(D3DCOLOR_XRGB(255, 255, 255));
        EXPECT_IMAGE(actual, Filled(kSize, kSize, 64, 64, 64, 255), 2, 0);
        if (HasFailure())
            FAIL() << c.what;
    }
}

}  // namespace
