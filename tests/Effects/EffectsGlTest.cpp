// A shipped effect drawn through the GL backend: the HLSL pass of
// "Diffuse.Shader" samples its diffuse map and tints it by MaterialColor.
#include "platform/gl/GlFixture.h"

#include "Effects/EffectManager.h"
#include "Graphics/RenderStateManager.h"
#include "Storage/Storage.h"

namespace {

// Draws two effects from TARN_EFFECTS_DIR on the GL device and compares the back buffer with an
// image worked out by hand. Both tests follow the same path: bind the render state cache to the
// device, look up an effect, give its technique a two-texel map and its variables, apply pass 0
// and draw a quad over the whole target. The texture is a member so that TearDown can release it
// even when an assertion ends the test early. The cache has to be initialised before the effects
// are used, and is deleted before the GL fixture goes down.
class EffectsGlTest : public GlTest {
protected:
    void TearDown() override
    {
        // Still null when a test stops before creating its texture.
        if (texture)
            texture->Release();
        // Clears what the pass left bound on the device, before the cache and then the device
        // fixture are taken down.
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetVertexDeclaration(nullptr);
        device->SetTexture(0, nullptr);
        DeleteRenderStateManager(CRenderStateManager::Instance());
        GlTest::TearDown();
    }
    IDirect3DTexture9* texture = nullptr;
};

TEST_F(EffectsGlTest, DiffuseShaderEffectDrawsItsMapTinted)
{
    CRenderStateManager::Instance()->Init(device);
    Storage::CDiskStorage storage;
    storage.SetRootDirectory(TARN_EFFECTS_DIR);
    {
        // The manager and its effects live just for this block, so they are gone before the image
        // is read back.
        EffectManager manager(&storage);
        Effect* effect = manager.GetEffect("Diffuse.Shader");
        ASSERT_NE(effect, nullptr);
        Technique technique = effect->FindValidTechnique();
        ASSERT_EQ(technique.GetName(), "Shader");

        // Left half red, right half white.
        ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        texture->LockRect(0, &lr, nullptr, 0);
        const DWORD texels[2] = {0xffff0000, 0xffffffff};
        // Eight bytes are the two 32-bit texels of the single row, so the row pitch plays no part.
        std::memcpy(lr.pBits, texels, 8);
        texture->UnlockRect(0);

        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        technique.SetMatrix("WorldViewProjectionMatrix", identity);
        technique.SetVector("MaterialColor", D3DXVECTOR4(1, 1, 0.5f, 1));
        technique.SetTexture("Diffuse", texture);

        struct V {
            float x, y, z, u, v;
        };
        // With an identity matrix these positions are already clip coordinates, and the strip's
        // two triangles fill the target. u runs from 0 to 1 across it, so the texels meet at half
        // the width.
        const V quad[] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        technique.ApplyPass(0);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        device->EndScene();
    }
    // White times a blue factor of 0.5 gives 255 * 0.5, about 128, in blue. The red half has no
    // blue to lose and stays 255, 0, 0.
    golden::Image expected = Filled(kSize, kSize, 255, 255, 128);
    FillRect(expected, 0, 0, kSize / 2, kSize, 255, 0, 0);
    EXPECT_IMAGE(ReadBackBuffer(), expected, 2, 0);
}

TEST_F(EffectsGlTest, AssemblyOmniEffectLightsItsMap)
{
    CRenderStateManager::Instance()->Init(device);
    Storage::CDiskStorage storage;
    storage.SetRootDirectory(TARN_EFFECTS_DIR);
    {
        EffectManager manager(&storage);
        Effect* effect = manager.FindEffect({"Light", "Diffuse"}, "Omni$");
        ASSERT_NE(effect, nullptr);
        Technique technique = effect->GetTechnique(0);
        ASSERT_EQ(technique.GetName(), "Main");

        ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        texture->LockRect(0, &lr, nullptr, 0);
        const DWORD texels[2] = {0xff00ff00, 0xffffffff};
        std::memcpy(lr.pBits, texels, 8);
        texture->UnlockRect(0);
        // Point filtering keeps the two texels from blending where they meet, so the edge stays
        // sharp at half the width.
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        // Without culling, the quad is drawn whatever its winding.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

        // The shader takes the matrix rows as given (m4x4 with c0..c3).
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        technique.SetMatrix("WorldViewProjectionMatrix", identity);
        // The vector is deliberately not of unit length: its dot product with the normal (0, 0, 1)
        // is 0.5, which takes 255 to about 128.
        technique.SetVector("LightDirection", D3DXVECTOR4(0, 0, 0.5f, 0));
        technique.SetTexture("Diffuse", texture);

        struct V {
            float x, y, z, nx, ny, nz, u, v;
        };
        const V quad[] = {{-1, 1, 0.5f, 0, 0, 1, 0, 0},
                          {1, 1, 0.5f, 0, 0, 1, 1, 0},
                          {-1, -1, 0.5f, 0, 0, 1, 0, 1},
                          {1, -1, 0.5f, 0, 0, 1, 1, 1}};
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        technique.ApplyPass(0);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        device->EndScene();
    }
    // N.L = 0.5 halves the map.
    golden::Image expected = Filled(kSize, kSize, 128, 128, 128);
    FillRect(expected, 0, 0, kSize / 2, kSize, 0, 128, 0);
    EXPECT_IMAGE(ReadBackBuffer(), expected, 2, 0);
}

}  // namespace
