// Nature effects drawn through the gl backend and compared with their
// references: the steam plume after its warm-up and a projected shadow on a
// receiver, each with a broken render that the comparison must reject.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "Graphics/Material.h"
#include "Nature/ProjectionShadows.h"
#include "Nature/SteamParticleList.h"
#include "Nature/SteamParticles.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "NatureGlFixture.h"
#include "Utils/TuningControl/TuningControl.h"
#include "support/DeviceImage.h"

namespace {

constexpr UINT kFrame = 128;

class NatureGolden : public GlSceneTest<kFrame> {
protected:
    void SetUp() override
    {
        GlSceneTest::SetUp();
        srand(1);
    }
    void ReleaseTestObjects() override
    {
        steam.reset();
        shadows.reset();
        for (IDirect3DTexture9* t : textures)
            t->Release();
        textures.clear();
        SceneTest::ReleaseTestObjects();
    }
    // A managed A8R8G8B8 texture filled texel by texel.
    template <class Texel>
    IDirect3DTexture9* Texture(UINT size, Texel texel)
    {
        IDirect3DTexture9* t = MakeTexture(size, size, 1, D3DFMT_A8R8G8B8);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = texel(x, y);
        t->UnlockRect(0);
        textures.push_back(t);
        return t;
    }
    void Clear(D3DCOLOR colour)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1, 0);
    }
    void Look(Camera& eye, const D3DXVECTOR3& from, const D3DXVECTOR3& at)
    {
        eye.SetPosition(from);
        eye.SetTargetPoint(&at.x);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        eye.UpdateWorldMatrix(&identity);
        eye.SetAspect(1);
        eye.SetNearPlane(1);
        eye.SetFarPlane(500);
        eye.Apply(device);
    }

    std::vector<IDirect3DTexture9*> textures;
    TuningControl tuning;
    std::unique_ptr<SteamParticleSystem> steam;
    std::unique_ptr<ProjectionShadows> shadows;
};

// ---- steam ---------------------------------------------------------------------------

// Soft round puffs in a 2 x 2 atlas: white, alpha falling off from each
// cell's centre.
DWORD Puff(UINT x, UINT y)
{
    const float cx = float(x % 32) + 0.5f - 16, cy = float(y % 32) + 0.5f - 16;
    const float r = std::sqrt(cx * cx + cy * cy) / 16;
    const float a = r >= 1 ? 0 : (1 - r) * (1 - r);
    return D3DCOLOR_ARGB(DWORD(a * 255), 255, 255, 255);
}

void ShippedSteam(TuningControl& t)
{
    const std::pair<const char*, float> values[] = {
        {"Steam.ParticleLifeTimeFrom", 0},          {"Steam.ParticleLifeTimeTo", 2},
        {"Steam.ParticleStartTransparenceTime", 0}, {"Steam.ParticleEndTransparenceTime", 0},
        {"Steam.ParticleMaxTransparence", 0.009f},  {"Steam.AirDragCoefficient", 0},
        {"Steam.ParticleAppearTimeFrom", 0.001f},   {"Steam.ParticleAppearTimeTo", 0.0015f},
        {"Steam.ParticleStartSizeFrom", 0.1f},      {"Steam.ParticleStartSizeTo", 0.3f},
        {"Steam.ParticleSizeSpeedFrom", 10},        {"Steam.ParticleSizeSpeedTo", 10},
        {"Steam.ParticleStartAngleFrom", 0},        {"Steam.ParticleStartAngleTo", 14.283186f},
        {"Steam.ParticleAngleSpeedFrom", -0.5f},    {"Steam.ParticleAngleSpeedTo", 0.5f},
        {"Steam.ParticleMoveSpeedFrom", 5},         {"Steam.ParticleMoveSpeedTo", 10},
        {"Steam.Gravity", 0},                       {"Steam.Renderer.NumWidthParticles", 1},
        {"Steam.Renderer.NumHeightParticles", 1},   {"Steam.Renderer.NumParticlesOnTexture", 1},
        {"Steam.Color1.r", 1},                      {"Steam.Color1.g", 1},
        {"Steam.Color1.b", 1},                      {"Steam.Height1", 4},
        {"Steam.Color2.r", 0.6f},                   {"Steam.Color2.g", 0.8f},
        {"Steam.Color2.b", 1},                      {"Steam.Height2", 14},
        {"Steam.Noise.Scale", 0.03f},               {"Steam.Noise.Amplitude", 1},
        {"Steam.Emitter.AreaRadius", 5},            {"Steam.Emitter.DispersionRadius", 0.003f},
    };
    for (const auto& [name, value] : values)
        *t.GetValuePtr(name, value) = value;
}

TEST_F(NatureGolden, SteamPlumeAfterItsWarmUp)
{
    SteamParticleSystem::SetStepAccumulator(0);
    CSteamParticleSimpleList::ResetAtlasTable();
    ShippedSteam(tuning);
    steam = std::make_unique<SteamParticleSystem>();
    steam->GetRenderer()->SetTexture(Texture(64, Puff));
    steam->BindSettings("Steam", tuning);
    // The steam rises where the scene's dummy stands.
    LoadNatureScene();
    Object* dummy = scene->GetObject("Smoke_Dummy01", 3);
    ASSERT_NE(dummy, nullptr);
    steam->GetEmitter()->SetPositionObject(dummy);
    for (int i = 0; i < 50; ++i)
        steam->Update(1.0f);
    ASSERT_GT(steam->GetParticleCount(), 500);
    const D3DXVECTOR3 base = *dummy->GetWorldPosition();
    Camera eye("Eye");
    Look(eye, base + D3DXVECTOR3(0, -45, 9), base + D3DXVECTOR3(0, 0, 9));
    steam->GetRenderer()->SetCamera(&eye);
    auto draw = [&](DWORD destBlend) {
        Clear(D3DCOLOR_XRGB(30, 40, 60));
        device->BeginScene();
        // The pass sets no blend factors: the frame's own are used.
        rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        rsm->SetRenderState(D3DRS_DESTBLEND, destBlend);
        steam->GetRenderer()->Render();
        device->EndScene();
        return golden::ReadBackBuffer(device);
    };
    const golden::Image good = draw(D3DBLEND_INVSRCALPHA);
    ASSERT_TRUE(steam->GetRenderer()->IsEffectBound());
    const golden::Result r = golden::CompareWithReference("nature_steam_plume", good, 8, 80);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(golden::Compare(draw(D3DBLEND_ZERO), good, 8, 80).ok) << "steam that hides the sky passed";
}

// ---- projected shadows ------------------------------------------------------------------

// Mid grey with a dark disc: the caster as the projector saw it.
DWORD ShadowPicture(UINT x, UINT y)
{
    const float cx = float(x) + 0.5f - 32, cy = float(y) + 0.5f - 32;
    const bool caster = cx * cx + cy * cy < 14 * 14;
    const DWORD v = caster ? 0x30 : 0x7F;
    return D3DCOLOR_ARGB(255, v, v, v);
}

TEST_F(NatureGolden, ProjectedShadowOnTheReceiver)
{
    // The receiver fills the frame; the projector looks down at its middle
    // and covers the lower part of the frame.
    LoadNatureScene();
    Camera* eye = scene->GetCamera("ShadowEye");
    Camera* projector = scene->GetCamera("Projector");
    ASSERT_TRUE(eye && projector);
    eye->Apply(device);
    shadows = std::make_unique<ProjectionShadows>(scene.get());
    shadows->AddCamera(eye);
    shadows->AddProjectionCamera(projector);
    ASSERT_TRUE(shadows->ValidateDevice());
    shadows->AddShadowedObject("Receiver");
    shadows->SetTexture(Texture(64, ShadowPicture));
    auto draw = [&](bool matrix) {
        Clear(D3DCOLOR_XRGB(160, 120, 80));  // the receiver's lit colour, as the frame holds it
        if (matrix)
            shadows->Update(eye);
        device->BeginScene();
        // The receiver's quad faces away from this camera; the frame draws both sides.
        rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        shadows->Render(eye);
        device->EndScene();
        return golden::ReadBackBuffer(device);
    };
    const golden::Image good = draw(true);
    // Twice 0x7F of the frame: all but unchanged outside the caster's disc,
    // inside the projector (a quarter across the middle row) and outside it
    // (the top corners, where the border colour is read).
    for (const auto& [x, y] : {std::pair{2, 2}, std::pair{int(kFrame) - 3, 2}, std::pair{int(kFrame) / 4, int(kFrame) / 2}})
        EXPECT_NEAR(good.At(x, y)[0], 159, 2) << x << ", " << y;
    const uint8_t* middle = good.At(int(kFrame / 2), int(kFrame / 2));
    EXPECT_LT(middle[0], 80) << "darker under the caster";
    const golden::Result r = golden::CompareWithReference("nature_projected_shadow", good, 8, 20);
    EXPECT_TRUE(r.ok) << r.message;
    shadows = std::make_unique<ProjectionShadows>(scene.get());
    shadows->AddCamera(eye);
    shadows->AddProjectionCamera(projector);
    ASSERT_TRUE(shadows->ValidateDevice());
    shadows->AddShadowedObject("Receiver");
    shadows->SetTexture(textures.back());
    EXPECT_FALSE(golden::Compare(draw(false), good, 8, 20).ok) << "a shadow without its texture matrix passed";
}

}  // namespace
