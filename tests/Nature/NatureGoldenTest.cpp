// Nature effects drawn through the gl backend and compared with their
// references: the steam plume after its warm-up and a projected shadow on a
// receiver, each with a broken render that the comparison must reject.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/BlurRender.h"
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


class NatureGolden : public GlSceneTest<kGoldenFrame> {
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
    for (const auto& [x, y] : {std::pair{2, 2}, std::pair{int(kGoldenFrame) - 3, 2}, std::pair{int(kGoldenFrame) / 4, int(kGoldenFrame) / 2}})
        EXPECT_NEAR(good.At(x, y)[0], 159, 2) << x << ", " << y;
    const uint8_t* middle = good.At(int(kGoldenFrame / 2), int(kGoldenFrame / 2));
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

// The shadow blurred only where the receivers in view can sample it, its
// passes redrawn only where the picture changed: the frames have the bytes
// of frames with a whole blur, while the eye turns round over a ground of
// many triangles. In some frames the whole picture changes (what is not
// sampled is then stale everywhere else), in the others only spots, some out
// of sight, to be read later. A region six texels short is caught.
TEST_F(NatureGolden, AShadowBlurredOnlyWhereTheReceiversInViewSampleGivesTheFramesOfAWholeBlur)
{
    ScenePack::Scene pack;
    scenepack::AddMaterial(&pack, "Stone");
    ScenePack::GeomObject* node = scenepack::AddNode(&pack, "Ground");
    scenepack::AddKey(node->mutable_object(), 0, scenepack::Translation(9, -7, 0.5f));
    scenepack::MeshShape shape;
    shape.shape = "terrain";
    shape.material = "Stone";
    shape.size = 40;
    shape.height = 3;
    shape.cells = 8;  // cells wider than the region's margins
    std::string error;
    ASSERT_TRUE(scenepack::AddShapeMesh(node, shape, &error)) << error;
    LoadPack("Ground.sss", pack);
    scene->Update();

    constexpr UINT kShadow = 128;
    IDirect3DTexture9* source = Texture(kShadow, [](UINT, UINT) { return DWORD(0xFF7F7F7F); });
    // Both blurs read the offset table the second construction filled.
    CRandomBlur whole(device, source, 0, 0, false), limited(device, source, 0, 0, false);
    for (CRandomBlur* blur : {&whole, &limited}) {
        ASSERT_TRUE(blur->IsValid());
        blur->SetAdvancedParams(5, 4, 2.5f / kShadow);
    }
    for (DWORD stage = 0; stage < 8; ++stage) {
        rsm->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        rsm->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        rsm->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    }
    Camera projector("Projector"), eye("Eye");
    projector.SetFov(1.2f);
    Look(projector, D3DXVECTOR3(0, -4, 90), D3DXVECTOR3(0, 0, 0));
    shadows = std::make_unique<ProjectionShadows>(scene.get());
    shadows->AddCamera(&eye);
    shadows->AddProjectionCamera(&projector);
    shadows->AddShadowedObject("Ground");
    ASSERT_TRUE(shadows->ValidateDevice());

    // A dark spot in each quarter of the picture on a grey field: the
    // rectangles where it changed since the last frame's.
    const int centres[4][2] = {{32, 32}, {96, 32}, {96, 96}, {32, 96}};
    auto paint = [&](int frame, DWORD field) {
        D3DLOCKED_RECT lr;
        EXPECT_EQ(source->LockRect(0, &lr, nullptr, 0), D3D_OK);
        auto texel = [&](int x, int y) -> DWORD& {
            return reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x];
        };
        for (int y = 0; y < int(kShadow); ++y)
            for (int x = 0; x < int(kShadow); ++x)
                texel(x, y) = field;
        std::vector<RECT> spots;
        for (int i = 0; i < 4; ++i) {
            const int cx = centres[i][0], cy = centres[i][1];
            for (int r : {3 + (frame * 3 + i * 2) % 7, 3 + ((frame + 6) * 3 + i * 2) % 7})
                spots.push_back({cx - r, cy - r, cx + r + 1, cy + r + 1});
            const int r = 3 + (frame * 3 + i * 2) % 7;
            for (int y = cy - r; y <= cy + r; ++y)
                for (int x = cx - r; x <= cx + r; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                        texel(x, y) = 0xFF303030;
        }
        source->UnlockRect(0);
        return spots;
    };
    auto draw = [&](CRandomBlur& blur) {
        Clear(D3DCOLOR_XRGB(160, 120, 80));
        device->BeginScene();
        eye.Apply(device);
        shadows->SetTexture(blur.Render());
        shadows->Update(&eye);
        rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        shadows->Render(&eye);
        device->EndScene();
        return golden::ReadBackBuffer(device);
    };
    auto area = [](const std::vector<RECT>& rects) {
        long a = 0;
        for (const RECT& r : rects)
            a += long(r.right - r.left) * long(r.bottom - r.top);
        return a;
    };
    const RECT all{0, 0, LONG(kShadow), LONG(kShadow)};
    std::vector<RECT> region;
    for (int frame = 0; frame < 8; ++frame) {
        // Low in the middle, looking into one quarter a frame.
        const float turn = 0.785f + 1.5708f * float(frame);
        Look(eye, D3DXVECTOR3(0, 0, 9), D3DXVECTOR3(30 * std::cos(turn), 30 * std::sin(turn), 0));
        // The field darkens in frames 2 and 6 and comes back after them.
        const auto field = [](int f) { return f % 4 == 2 ? DWORD(0xFF7C7C7C) : DWORD(0xFF7F7F7F); };
        std::vector<RECT> changed = paint(frame, field(frame));
        if (frame == 0 || field(frame) != field(frame - 1))
            changed = {all};
        const golden::Image expected = draw(whole);
        const std::optional<std::vector<RECT>> sampled = shadows->GetSampledRegion(&eye, kShadow, kShadow);
        ASSERT_TRUE(sampled.has_value()) << "frame " << frame;
        region = *sampled;
        EXPECT_GT(area(region), 0) << "frame " << frame;
        EXPECT_LT(area(region), area({all}) * 3 / 4) << "frame " << frame << ": the eye sees it all";
        limited.SetSourceCoverage(changed);
        limited.SetResultRegion(region);
        const golden::Image actual = draw(limited);
        EXPECT_TRUE(actual.rgba == expected.rgba) << "frame " << frame << ": a limited blur changed the picture";
    }
    // The field changes again, read through a region six texels short.
    paint(7, 0xFF7C7C7C);
    const golden::Image expected = draw(whole);
    for (RECT& r : region)
        r = {r.left + 6, r.top + 6, r.right - 6, r.bottom - 6};
    limited.SetSourceCoverage({all});
    limited.SetResultRegion(region);
    EXPECT_FALSE(draw(limited).rgba == expected.rgba) << "a region too small passed";
}

}  // namespace
