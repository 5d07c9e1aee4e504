// The pond drawn through the gl backend: a box above the water mirrored in
// it, a box below it refracted and darkened by the depth, the light's
// highlight added by the second pass; compared with the reference, and four
// broken renders that the comparison must reject. Also the depth pass read
// back from its one-channel float target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Graphics/BlurRender.h"
#include "Nature/Water.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/LightSystem.h"
#include "Scene/Mesh.h"
#include "Utils/TuningControl/TuningControl.h"
#include "WaterGlFixture.h"
#include "support/DeviceImage.h"

namespace {

constexpr UINT kFrame = 128;
constexpr int kTolerance = 8;
constexpr int kBudget = 60;

class WaterGolden : public WaterGlTest {
protected:
    D3DPRESENT_PARAMETERS Params() override { return WindowedParams(kFrame, kFrame); }
    void SetUp() override
    {
        WaterGlTest::SetUp();
        srand(1);
    }
    void ReleaseTestObjects() override
    {
        water.reset();
        lights.reset();
        WaterGlTest::ReleaseTestObjects();
    }
    static void Box(ScenePack::Scene* pack, const std::string& name, const std::string& material, float x, float y,
                    float z, float size)
    {
        ScenePack::GeomObject* node = scenepack::AddNode(pack, name);
        scenepack::AddKey(node->mutable_object(), 0, scenepack::Translation(x, y, z));
        scenepack::MeshShape shape;
        shape.shape = "box";
        shape.size = size;
        shape.material = material;
        std::string error;
        ASSERT_TRUE(scenepack::AddShapeMesh(node, shape, &error)) << error;
    }
    // The pond: the water at z = 0, a red box standing above it, a green box
    // under it, a light with a warm specular colour; with a hill, a big
    // terrain rising out of the water and reaching far beyond the view.
    // With sunk, a red box wholly under the water as well.
    void LoadPond(bool hill = false, bool sunk = false)
    {
        ScenePack::Scene pack;
        scenepack::AddImage(&pack, "blue.tga", test_images::MakeTga(4, 4, 0xFF2050A0));
        scenepack::AddImage(&pack, "red.tga", test_images::MakeTga(4, 4, 0xFFE02020));
        scenepack::AddImage(&pack, "green.tga", test_images::MakeTga(4, 4, 0xFF20E020));
        // Self-lit materials: the boxes show their maps' colours whatever the light.
        for (const auto& [name, image] : {std::pair<const char*, const char*>{"WaterMat", "blue.tga"},
                                          {"Red", "red.tga"},
                                          {"Green", "green.tga"}}) {
            ScenePack::Material* material = scenepack::AddMaterial(&pack, name);
            scenepack::SetColor(material->mutable_emissive(), 1, 1, 1, 1);
            scenepack::AddMap(material, "Diffuse", {image});
        }
        ScenePack::GeomObject* surface = scenepack::AddNode(&pack, "Water01");
        scenepack::AddKey(surface->mutable_object(), 0, scenepack::Translation(0, 4, 0));
        scenepack::AddQuadMesh(surface, "WaterMat", 12);
        Box(&pack, "BoxAbove", "Red", -3, 9, 0.5f, 1.5f);
        Box(&pack, "BoxBelow", "Green", 3, 3, -4, 1.5f);
        Box(&pack, "Straddle", "Green", 0, 6, -1.5f, 1.5f);  // z -1.5..1.5, for the depth readback only
        if (sunk)
            Box(&pack, "Sunk", "Red", 1, 7, -5, 1.5f);  // z -5..-2
        if (hill) {
            ScenePack::GeomObject* node = scenepack::AddNode(&pack, "Hill");
            scenepack::AddKey(node->mutable_object(), 0, scenepack::Translation(0, 10, -2));
            scenepack::MeshShape shape;
            shape.shape = "terrain";
            shape.material = "Red";
            shape.size = 40;
            shape.height = 4;
            shape.cells = 40;
            std::string error;
            ASSERT_TRUE(scenepack::AddShapeMesh(node, shape, &error)) << error;
        }
        ScenePack::Light* light = PointLight(&pack, "Light01", 12, 42, 14);
        scenepack::SetColor(light->mutable_specular(), 1, 0.8f, 0.5f, 1);
        LoadPack("Pond.sss", pack);
        scene->Update();
        lights = std::make_unique<LightSystem>();
        lights->AddLight(scene->GetLight("Light01"), true);
        lights->Apply();
        eye.SetPosition(D3DXVECTOR3(0, -12, 7));
        const float at[3] = {0, 5, -0.5f};
        eye.SetTargetPoint(at);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        eye.UpdateWorldMatrix(&identity);
        eye.SetAspect(1);
        eye.SetFov(0.9f);
        eye.SetNearPlane(1);
        eye.SetFarPlane(200);
        eye.Apply(device);
    }
    void Values(TuningControl& t)
    {
        const std::pair<const char*, float> values[] = {
            {"Water.ClipPlaneShift", 0.2f},
            {"Water.ReflectionTexture.Hi.Width", 128},  {"Water.ReflectionTexture.Hi.Height", 128},
            {"Water.RefractionTexture.Hi.Width", 128},  {"Water.RefractionTexture.Hi.Height", 128},
            {"Water.DepthTexture.Hi.Width", 128},       {"Water.DepthTexture.Hi.Height", 128},
            {"Water.ReflectionTexture.BackgroundColor.r", 0.55f},
            {"Water.ReflectionTexture.BackgroundColor.g", 0.65f},
            {"Water.ReflectionTexture.BackgroundColor.b", 0.85f},
            {"Water.Bump.TexCoord.Tile", 1.4f},
            {"Water.Refraction.Intensity", 0.2f},
            {"Water.Refraction.FogColor.R", 0.05f},     {"Water.Refraction.FogColor.G", 0.1f},
            {"Water.Refraction.FogColor.B", 0.3f},      {"Water.Refraction.DepthFactor", 0.1f},
            {"Water.Refraction.Attenuation", 1},
            {"Water.Refraction.ShadeColor.R", 1},       {"Water.Refraction.ShadeColor.G", 1},
            {"Water.Refraction.ShadeColor.B", 1},
            {"Water.Reflection.Intensity", 0.05f},      {"Water.Reflection.FresnelPow", 3},
            {"Water.Reflection.Color.R", 1},            {"Water.Reflection.Color.G", 1},
            {"Water.Reflection.Color.B", 1},            {"Water.Reflection.PlanarVsCubemapFactor", 0},
            {"Water.ProjectionScale.X", 1},             {"Water.ProjectionScale.Y", 1},
            {"Fog.WaterDensity", 0},
            {"Water.Specular.Power", 60},               {"Water.Specular.Level", 0.6f},
        };
        for (const auto& [name, value] : values)
            *t.GetValuePtr(name, value) = value;
    }
    Water& Make(const std::string& effectFile = "Japanesewater.fx")
    {
        water = std::make_unique<Water>();
        water->SetQuality(2);
        GeomObject* surface = scene->GetGeomObject("Water01");
        scene->RemoveObject(surface);
        removed = surface;
        water->SetObjects(surface, surface);
        water->SetBumpTexture(Flat(D3DCOLOR_ARGB(255, 128, 128, 255)));
        water->SetEnvironmentTexture(FlatCube(D3DCOLOR_XRGB(90, 110, 130)));
        water->SetEffectFileName(effectFile);
        water->SetLightSystem(lights.get());
        Values(tuning);
        EXPECT_EQ(water->Init(tuning), 0);
        EXPECT_EQ(water->GetQuality(), 2);
        water->AddUnderwaterObject(scene->GetGeomObject("BoxBelow"));
        water->AddAboveWaterObject(scene->GetGeomObject("BoxAbove"));
        return *water;
    }
    golden::Image Frame()
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(107, 144, 150), 1, 0);
        device->BeginScene();
        water->RenderTextures(&eye);
        eye.Apply(device);
        scene->GetGeomObject("BoxAbove")->RenderMesh(device, 0);
        // The surface faces down in the pack; the frame draws both sides.
        rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        water->SetFogColor(0.7f, 0.8f, 0.9f);
        water->Render();
        rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        device->EndScene();
        return golden::ReadBackBuffer(device);
    }

    void Look(const D3DXVECTOR3& from, const D3DXVECTOR3& at)
    {
        eye.SetPosition(from);
        const float target[3] = {at.x, at.y, at.z};
        eye.SetTargetPoint(target);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        eye.UpdateWorldMatrix(&identity);
        eye.Apply(device);
    }

    // The depth target's red channel, one float per texel.
    std::vector<float> ReadDepth()
    {
        IDirect3DTexture9* texture = water->GetDepthTexture();
        EXPECT_NE(texture, nullptr);
        if (!texture)
            return {};
        IDirect3DSurface9* target = nullptr;
        texture->GetSurfaceLevel(0, &target);
        D3DSURFACE_DESC desc;
        target->GetDesc(&desc);
        EXPECT_EQ(desc.Format, D3DFMT_R16F);
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr),
                  D3D_OK);
        std::vector<float> out;
        if (copy && device->GetRenderTargetData(target, copy) == D3D_OK) {
            D3DLOCKED_RECT lr;
            copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
            for (UINT y = 0; y < desc.Height; ++y)
                for (UINT x = 0; x < desc.Width; ++x) {
                    uint16_t half;
                    std::memcpy(&half, static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch + x * 2, 2);
                    out.push_back(HalfToFloat(half));
                }
            copy->UnlockRect();
        }
        if (copy)
            copy->Release();
        target->Release();
        return out;
    }
    static float HalfToFloat(uint16_t h)
    {
        const int exponent = (h >> 10) & 31, mantissa = h & 1023;
        const float sign = (h & 0x8000) ? -1.0f : 1.0f;
        if (exponent == 0)
            return sign * std::ldexp(float(mantissa), -24);
        if (exponent == 31)
            return mantissa ? NAN : sign * INFINITY;
        return sign * std::ldexp(float(mantissa + 1024), exponent - 25);
    }

    TuningControl tuning;
    std::unique_ptr<Water> water;
    std::unique_ptr<LightSystem> lights;
    Camera eye{"Eye"};
    GeomObject* removed = nullptr;
};

TEST_F(WaterGolden, ThePondMirrorsRefractsAndHighlights)
{
    LoadPond();
    Make();
    const golden::Image good = Frame();
    ASSERT_TRUE(water->GetEffectErrors().empty()) << water->GetEffectErrors();
    const golden::Result r = golden::CompareWithReference("water_pond", good, kTolerance, kBudget);
    EXPECT_TRUE(r.ok) << r.message;
    // The next frame is the same picture, so the broken ones below differ by their fault.
    EXPECT_TRUE(golden::Compare(Frame(), good, kTolerance, kBudget).ok) << "the second frame differs";

    // No mirrored view: the reflection pass draws the box as the eye sees it.
    Water& w = *water;
    w.AddBeforeReflectionCallback([this] {
        eye.SetMirrored(false);
        eye.Apply(device);
    });
    EXPECT_FALSE(golden::Compare(Frame(), good, kTolerance, kBudget).ok) << "an unmirrored reflection passed";
}

TEST_F(WaterGolden, AFlippedReflectionClipPlaneIsRejected)
{
    LoadPond();
    Make();
    const golden::Image good = Frame();
    water->AddBeforeReflectionCallback([this] {
        const D3DXPLANE& p = water->GetReflectionClipPlane();
        const D3DXPLANE flipped(-p.a, -p.b, -p.c, -p.d);
        rsm->SetClipPlane(flipped);
    });
    EXPECT_FALSE(golden::Compare(Frame(), good, kTolerance, kBudget).ok) << "a flipped clip plane passed";
}

TEST_F(WaterGolden, AHighlightPassThatDoesNotAddIsRejected)
{
    LoadPond();
    Make();
    const golden::Image good = Frame();
    // The same source with the highlight pass writing instead of adding.
    std::string text = Source("Japanesewater.fx");
    const size_t at = text.find("DestBlend = ONE;");
    ASSERT_NE(at, std::string::npos);
    memory.files["NoAdd.fx"] = text.replace(at, 16, "DestBlend = ZERO;");
    water.reset();
    scene->AddObject(removed);
    Make("NoAdd.fx");
    ASSERT_TRUE(water->GetEffectErrors().empty());
    EXPECT_FALSE(golden::Compare(Frame(), good, kTolerance, kBudget).ok) << "a highlight that replaces passed";
}

TEST_F(WaterGolden, WaterWithoutItsDepthPassIsRejected)
{
    LoadPond();
    Make();
    const golden::Image good = Frame();
    water.reset();
    scene->AddObject(removed);
    Make();
    water->GetPond().SetDepthTextureEnabled(false);
    EXPECT_FALSE(golden::Compare(Frame(), good, kTolerance, kBudget).ok) << "water without depth passed";
}

// The depth pass's one-channel float target, read back: cleared to 1.0
// where nothing under the water is drawn; a box straddling the level is
// written only below the level raised by the clip-plane shift, with the
// length of the view ray under the water times the depth factor.
TEST_F(WaterGolden, TheDepthPassWritesTheRayUnderTheWaterBelowTheShiftedLevel)
{
    LoadPond();
    Make();
    // The set-up lists BoxBelow: start from an empty list.
    water->RemoveUnderwaterObject(scene->GetGeomObject("BoxBelow"));
    ASSERT_TRUE(water->GetPond().GetDepthObjects().empty());
    const float shift = 0.2f, depthFactor = 0.1f;  // "Water.ClipPlaneShift", "Water.Refraction.DepthFactor"
    // Looking level at the box's near face (y = 6 - 1.5) from just above the
    // shifted level: a ray that meets the face higher up goes on upwards.
    const D3DXVECTOR3 from(0, -4, 0.3f);
    Look(from, D3DXVECTOR3(0, 6, 0.3f));

    Frame();
    const std::vector<float> empty = ReadDepth();
    ASSERT_EQ(empty.size(), size_t(kFrame * kFrame));
    EXPECT_EQ(std::count(empty.begin(), empty.end(), 1.0f), std::ptrdiff_t(empty.size())) << "empty list";

    water->AddUnderwaterObject(scene->GetGeomObject("Straddle"));
    Frame();
    const std::vector<float> depth = ReadDepth();
    ASSERT_EQ(depth.size(), size_t(kFrame * kFrame));
    D3DXMATRIX viewProjection = eye.GetViewMatrix() * eye.GetProjectionMatrix(), inverse;
    ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, &viewProjection), nullptr);
    // Where the ray through a screen point meets the near face (null when it misses).
    auto onFace = [&](float sx, float sy, D3DXVECTOR3* p) {
        const float nx = sx / kFrame * 2 - 1, ny = 1 - sy / kFrame * 2;
        D3DXVECTOR3 a, b;
        const D3DXVECTOR3 nearPoint(nx, ny, 0), farPoint(nx, ny, 1);
        D3DXVec3TransformCoord(&a, &nearPoint, &inverse);
        D3DXVec3TransformCoord(&b, &farPoint, &inverse);
        const float k = (4.5f - a.y) / (b.y - a.y);
        *p = a + (b - a) * k;
        return std::fabs(p->x) < 1.45f && std::fabs(p->z) < 1.45f;
    };
    int below = 0, above = 0, band = 0;
    for (UINT y = 0; y < kFrame; ++y)
        for (UINT x = 0; x < kFrame; ++x) {
            // The pixel's footprint, wide enough for either pixel-centre convention.
            float lowest = 1e9f, highest = -1e9f, lowZ = 1e9f, highZ = -1e9f;
            bool inside = true;
            for (float dy : {-0.5f, 1.0f})
                for (float dx : {-0.5f, 1.0f}) {
                    D3DXVECTOR3 p;
                    inside = onFace(float(x) + dx, float(y) + dy, &p) && inside;
                    const D3DXVECTOR3 ray = p - from;
                    const float t = (0 - from.z) / ray.z;
                    const float expected = std::fabs((1 - t) * depthFactor * D3DXVec3Length(&ray));
                    lowest = std::min(lowest, expected);
                    highest = std::max(highest, expected);
                    lowZ = std::min(lowZ, p.z);
                    highZ = std::max(highZ, p.z);
                }
            if (!inside)
                continue;
            const float got = depth[y * kFrame + x];
            if (highZ < shift - 0.02f) {
                ++below;
                band += lowZ > 0.02f;
                EXPECT_GE(got, lowest * 0.98f) << x << "," << y << " z " << lowZ << ".." << highZ;
                EXPECT_LE(got, highest * 1.02f) << x << "," << y << " z " << lowZ << ".." << highZ;
            } else if (lowZ > from.z) {
                ++above;
                EXPECT_EQ(got, 1.0f) << x << "," << y << " z " << lowZ << ".." << highZ;
            }
        }
    // Both sides of the shifted level were looked at, and part of the written
    // band lies above the level itself.
    EXPECT_GT(below, 100);
    EXPECT_GT(above, 100);
    EXPECT_GT(band, 10);
}

}  // namespace

// The reflection pass and its blur draw only the texels the surface can
// read: with a steep bump map, a wide blur and a sky over the whole mirror,
// a frame so drawn has the bytes of one drawn whole, while the texels outside
// still hold an earlier frame's other colour. Leaving out the bump's reach
// is caught (and, tried by hand, so is a pass without the blur's reach).
TEST_F(WaterGolden, TheReflectionBlurDrawsWhatTheSurfaceReadsWithTheBytesOfAWholeBlur)
{
    LoadPond();
    const std::pair<const char*, float> blur[] = {
        {"Water.ReflectionTexture.Smooth.UseAdvancedSettings", 1},
        {"Water.ReflectionTexture.Smooth.IterNum", 2},
        {"Water.ReflectionTexture.Smooth.StepNum", 8},
        {"Water.ReflectionTexture.Smooth.Disp", 0.05f},
        {"Water.ReflectionTexture.Smooth.Size", 128},
    };
    for (const auto& [name, value] : blur)
        *tuning.GetValuePtr(name, value) = value;
    Make();
    Look(D3DXVECTOR3(0, -26, 9), D3DXVECTOR3(0, 4, 0));  // from farther back: the water mid-frame
    // A sky of four colours behind the mirrored box, so that every texel
    // of the reflection is drawn, none left at the clear colour (the earlier
    // frames have none).
    bool withSky = true;
    water->AddBeforeReflectionCallback([this, &withSky] {
        if (!withSky)
            return;
        struct Corner {
            float x, y, z, rhw;
            D3DCOLOR colour;
        } const sky[4] = {{0, 0, 0.99f, 1, D3DCOLOR_XRGB(250, 40, 40)},
                          {128, 0, 0.99f, 1, D3DCOLOR_XRGB(40, 250, 40)},
                          {0, 128, 0.99f, 1, D3DCOLOR_XRGB(40, 40, 250)},
                          {128, 128, 0.99f, 1, D3DCOLOR_XRGB(250, 250, 40)}};
        rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
        device->SetTexture(0, nullptr);
        rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, sky, sizeof(Corner));
        rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    });
    CRandomBlur* reflectionBlur = water->GetReflectionBlur();
    ASSERT_NE(reflectionBlur, nullptr);
    // Ripples: normals tilted up to about 50 degrees in every direction.
    IDirect3DTexture9* bump = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bump, nullptr), D3D_OK);
    textures.push_back(bump);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(bump->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const float a = float(x) * 0.8f + float(y) * 1.7f, tilt = 0.75f * float((x * 7 + y * 3) % 5) / 4.0f;
            const auto byte = [](float v) { return DWORD(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
            reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] =
                D3DCOLOR_ARGB(255, byte(0.5f + 0.5f * tilt * std::cos(a)), byte(0.5f + 0.5f * tilt * std::sin(a)),
                              byte(0.5f + 0.5f * std::sqrt(1 - tilt * tilt * 0.5f)));
        }
    bump->UnlockRect(0);
    water->SetBumpTexture(bump);
    ASSERT_GT(water->GetBumpTilt(), 1.0f);
    water->GetPond().SetReflectIntensity(0.04f);

    const D3DXCOLOR before(0.9f, 0.2f, 0.1f, 1), after(0.55f, 0.65f, 0.85f, 1);
    // A frame blurred whole in the earlier colour, then one in the colour
    // the comparison uses, drawn as the test says; the ripples start from
    // the same place each time.
    auto frame = [&](bool limit, const std::vector<RECT>* region) {
        water->SetLimitReflection(false);
        water->GetReflectionTarget().SetClearColor(before);
        withSky = false;
        Frame();
        withSky = true;
        water->SetLimitReflection(limit);
        water->GetReflectionTarget().SetClearColor(after);
        if (region)
            reflectionBlur->SetResultRegion(*region);
        for (int layer = 0; layer < 3; ++layer)
            water->SetBumpDisplacement(layer, 0.3f * float(layer), 0.1f);
        return Frame();
    };
    const golden::Image whole = frame(false, nullptr);
    const golden::Image limited = frame(true, nullptr);
    long drawn = 0;
    for (const RECT& r : reflectionBlur->GetDrawnRegions().back())
        drawn += long(r.right - r.left) * long(r.bottom - r.top);
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, 128L * 128L) << "the blur drew every texel";
    EXPECT_TRUE(limited.rgba == whole.rgba) << "a limited reflection changed the picture";

    // The surface's own picture without the bump's reach.
    water->GetPond().SetReflectIntensity(0);
    const std::optional<std::vector<RECT>> flat = water->GetReflectionReadRegion(128, 128);
    water->GetPond().SetReflectIntensity(0.04f);
    ASSERT_TRUE(flat.has_value());
    const golden::Image tooSmall = frame(false, &*flat);
    EXPECT_FALSE(tooSmall.rgba == whole.rgba) << "a region without the bump's reach passed";
}

// An object of the reflection none of whose boxes can reach a texel it
// draws sits the pass out: here a box wholly under the water, in view of
// the mirrored eye but cut away by the clip plane. The frame has the bytes
// of one that drew it, one draw fewer, and the box is shown again after
// (one hidden before stays hidden).
TEST_F(WaterGolden, TheReflectionLeavesOutObjectsThatCannotReachItsTexels)
{
    LoadPond(false, true);
    Make();
    GeomObject* sunk = scene->GetGeomObject("Sunk");
    ASSERT_NE(sunk, nullptr);
    water->AddAboveWaterObject(sunk);
    struct Drawn {
        golden::Image frame;
        uint32_t draws;
    };
    auto frame = [&](bool leaveOut) {
        water->SetCullTriangleRuns(leaveOut);
        for (int layer = 0; layer < 3; ++layer)
            water->SetBumpDisplacement(layer, 0.3f * float(layer), 0.1f);
        const uint32_t before = Mesh::GetDrawCallCount();
        golden::Image image = Frame();
        return Drawn{image, Mesh::GetDrawCallCount() - before};
    };
    const Drawn whole = frame(false);
    const Drawn limited = frame(true);
    EXPECT_TRUE(limited.frame.rgba == whole.frame.rgba) << "leaving out changed the picture";
    EXPECT_EQ(limited.draws + 1, whole.draws) << "the sunk box alone is left out";
    EXPECT_TRUE(sunk->IsVisible());

    // Hidden before the pass, it stays hidden.
    sunk->SetVisible(false);
    frame(true);
    EXPECT_FALSE(sunk->IsVisible());
}

// The passes leave out what cannot reach their targets: runs of a big hill's
// triangles outside the view, above the water (refraction, depth) or under
// it (reflection), and the reflection's texels between the pieces of a read
// region that wraps round its edges. A frame so drawn has the bytes of one
// drawn whole; the hill drew fewer triangles and the texels between the
// pieces kept the clear colour.
TEST_F(WaterGolden, PassesThatLeaveOutWhatCannotReachTheirTargetsDrawTheBytesOfWholePasses)
{
    LoadPond(true);
    Make();
    GeomObject* hill = scene->GetGeomObject("Hill");
    ASSERT_NE(hill, nullptr);
    ASSERT_GE(hill->GetMesh(0)->GetFaceCount(), 3200u);
    water->AddUnderwaterObject(hill);
    water->AddAboveWaterObject(hill);
    // Low over the water: it runs off the frame's bottom and sides, so what
    // the surface reads wraps round the reflection's edges.
    Look(D3DXVECTOR3(0, -6, 2.5f), D3DXVECTOR3(0, 8, 0.5f));
    const D3DXCOLOR clear(0, 0, 1, 1);
    water->GetReflectionTarget().SetClearColor(clear);
    struct Drawn {
        golden::Image frame;
        uint32_t triangles;
        std::vector<DWORD> reflection;
    };
    auto frame = [&](bool limit) {
        water->SetLimitReflection(limit);
        water->SetCullTriangleRuns(limit);
        for (int layer = 0; layer < 3; ++layer)
            water->SetBumpDisplacement(layer, 0.3f * float(layer), 0.1f);
        Mesh::ResetDrawnTriangleCount();
        Drawn d{Frame(), Mesh::GetDrawnTriangleCount(), {}};
        IDirect3DSurface9* level = nullptr;
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(water->GetReflectionTarget().GetTexture()->GetSurfaceLevel(0, &level), D3D_OK);
        D3DSURFACE_DESC desc{};
        if (level)
            level->GetDesc(&desc);
        EXPECT_TRUE(desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8) << desc.Format;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(128, 128, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  D3D_OK);
        if (level && copy && device->GetRenderTargetData(level, copy) == D3D_OK) {
            D3DLOCKED_RECT lr;
            copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 128; ++x)
                    d.reflection.push_back(
                        reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch)[x] &
                        0xFFFFFF);
            copy->UnlockRect();
        }
        if (copy)
            copy->Release();
        if (level)
            level->Release();
        return d;
    };
    const Drawn whole = frame(false);
    const Drawn limited = frame(true);
    EXPECT_TRUE(limited.frame.rgba == whole.frame.rgba) << "leaving out changed the picture";
    EXPECT_LT(limited.triangles, whole.triangles) << "nothing was left out";

    // The rows of the reflection that the surface cannot read lie between
    // the region's pieces: drawn in the whole frame, the clear colour in the
    // limited one.
    const std::optional<std::vector<RECT>> read = water->GetReflectionReadRegion(128, 128);
    ASSERT_TRUE(read.has_value());
    ASSERT_GE(read->size(), 2u) << "the region does not wrap";
    std::vector<bool> readRow(128, false);
    for (const RECT& r : *read)
        for (LONG y = r.top; y < r.bottom; ++y)
            readRow[size_t(y)] = true;
    ASSERT_EQ(whole.reflection.size(), 128u * 128u);
    ASSERT_EQ(limited.reflection.size(), 128u * 128u);
    const DWORD blue = 0x0000FF;
    int between = 0, drawnWhole = 0, drawnLimited = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            if (readRow[size_t(y)])
                continue;
            ++between;
            drawnWhole += whole.reflection[size_t(y * 128 + x)] != blue;
            drawnLimited += limited.reflection[size_t(y * 128 + x)] != blue;
        }
    EXPECT_GT(between, 0);
    EXPECT_GT(drawnWhole, 0) << "nothing to leave out between the pieces";
    EXPECT_EQ(drawnLimited, 0) << "texels between the pieces were drawn";
}
