// What a stage or sampler without a texture reads, also after a texture was
// bound and taken away again: a fixed-function stage's texture argument is
// opaque white (1, 1, 1, 1), the documented default, so that the default
// stage 0 (texture times diffuse) draws untextured geometry in its vertex
// colour; a pixel shader's 2D or cube sampler reads opaque black (0, 0, 0, 1).
#include "GlFixture.h"

#include <d3dx9shader.h>

#include <string>

namespace {

class UnboundTextureTest : public GlTest {
protected:
    void TearDown() override
    {
        device->SetPixelShader(nullptr);
        device->SetTexture(0, nullptr);
        if (shader)
            shader->Release();
        if (texture)
            texture->Release();
        GlTest::TearDown();
    }

    // A green, fully transparent texture, drawn once: a stage that still read
    // it would show green or the background.
    void BindAndUnbindTexture()
    {
        ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        *static_cast<DWORD*>(lr.pBits) = 0x0000FF00;
        texture->UnlockRect(0);
        device->SetTexture(0, texture);
        DrawTexturedQuad(D3DCOLOR_XRGB(0, 0, 255));  // the texture reaches the backend once
        device->SetTexture(0, nullptr);
    }

    // Blending with the source alpha over a grey background makes alpha 1
    // show the stage's colour and alpha 0 the background.
    golden::Image DrawTexturedQuad(D3DCOLOR diffuse)
    {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(128, 128, 128), 1.0f, 0);
        const float s = float(kSize) - 0.5f;
        const ScreenTexVertex quad[] = {{-0.5f, -0.5f, 0.5f, 1, diffuse, 0, 0},
                                        {s, -0.5f, 0.5f, 1, diffuse, 1, 0},
                                        {-0.5f, s, 0.5f, 1, diffuse, 0, 1},
                                        {s, s, 0.5f, 1, diffuse, 1, 1}};
        device->SetFVF(kScreenTexFvf);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
        device->EndScene();
        return ReadBackBuffer();
    }

    IDirect3DPixelShader9* CompilePixelShader(const std::string& source)
    {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        const HRESULT hr = D3DXCompileShader(source.c_str(), UINT(source.size()), nullptr, nullptr, "main", "ps_2_0",
                                             0, &code, &errors, nullptr);
        EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        if (errors)
            errors->Release();
        IDirect3DPixelShader9* ps = nullptr;
        if (code) {
            EXPECT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &ps), D3D_OK);
            code->Release();
        }
        return ps;
    }

    IDirect3DTexture9* texture = nullptr;
    IDirect3DPixelShader9* shader = nullptr;
};

TEST_F(UnboundTextureTest, FixedFunctionStagesReadOpaqueWhite)
{
    struct Case {
        const char* what;
        DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1;
        D3DCOLOR diffuse;
        uint8_t expected[3];
    };
    const D3DCOLOR halfRed = D3DCOLOR_ARGB(128, 200, 0, 0);
    const Case cases[] = {
        {"texture selected", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
         halfRed, {255, 255, 255}},
        {"texture times diffuse", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
         halfRed, {200, 0, 0}},
        {"texture plus diffuse", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
         halfRed, {255, 255, 255}},
        // Only the alpha of the texture: opaque, so the diffuse colour covers the background.
        {"texture alpha", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
         halfRed, {200, 0, 0}},
        // The diffuse alpha (0.5) blends the white over the grey.
        {"diffuse alpha", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
         halfRed, {192, 192, 192}},
    };
    BindAndUnbindTexture();
    for (const Case& c : cases) {
        device->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, c.colorArg1);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, c.colorArg2);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg1);
        const golden::Image actual = DrawTexturedQuad(c.diffuse);
        EXPECT_IMAGE(actual, Filled(kSize, kSize, c.expected[0], c.expected[1], c.expected[2]), 2, 0);
        if (HasFailure())
            FAIL() << c.what;
    }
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
        shader = CompilePixelShader(c.source);
        ASSERT_NE(shader, nullptr) << c.what;
        device->SetPixelShader(shader);
        const golden::Image actual = DrawTexturedQuad(D3DCOLOR_XRGB(255, 255, 255));
        // Colour (0.25, 0.25, 0.25) with alpha 1 covers the grey background.
        EXPECT_IMAGE(actual, Filled(kSize, kSize, 64, 64, 64), 2, 0);
        if (HasFailure())
            FAIL() << c.what;
    }
}

}  // namespace
