// Golden images of materials on the gl backend: one material per map
// combination, built from a scene-pack record with small textures made
// here, drawn on a lit sphere through every pass of its fixed-function,
// shader and (where it has one) per-light technique. The effects are the
// player's own, found through its resources. Each combination also draws
// with one state wrong, which the comparison must reject.
#include "Effects/EffectManager.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/TexMap.h"
#include "Scene/Scene.pb.h"
#include "Scene/SceneTextureCache.h"
#include "Storage/Storage.h"
#include "Utils/Timer.h"
#include "platform/gl/GlFixture.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <d3dx9.h>

namespace {

constexpr int kTile = 96;        // each technique's image; the reference puts them side by side
constexpr int kTextureSize = 32;
constexpr float kPi = 3.14159265f;

// --- textures, as the TGA files a pack would carry -----------------------------

using Texel = std::function<void(float u, float v, uint8_t rgba[4])>;

// An uncompressed 32-bit TGA, top row first.
std::string Tga(const Texel& texel)
{
    std::string data(18, '\0');
    data[2] = 2;  // true colour
    data[12] = char(kTextureSize);
    data[14] = char(kTextureSize);
    data[16] = 32;
    data[17] = 0x28;  // 8 alpha bits, top-left origin
    for (int y = 0; y < kTextureSize; ++y)
        for (int x = 0; x < kTextureSize; ++x) {
            uint8_t rgba[4] = {0, 0, 0, 255};
            texel((x + 0.5f) / kTextureSize, (y + 0.5f) / kTextureSize, rgba);
            data += char(rgba[2]);
            data += char(rgba[1]);
            data += char(rgba[0]);
            data += char(rgba[3]);
        }
    return data;
}

void Checker(float u, float v, uint8_t rgba[4])
{
    const bool light = (int(u * 4) + int(v * 4)) % 2 == 0;
    rgba[0] = light ? 235 : 50;
    rgba[1] = light ? 205 : 95;
    rgba[2] = light ? 120 : 170;
}

// White, opaque at u = 0 and clear at u = 1.
void Fade(float u, float, uint8_t rgba[4])
{
    rgba[0] = rgba[1] = rgba[2] = 255;
    rgba[3] = uint8_t(255 * (1 - u));
}

// Bands: full light and a deep shadow.
void LightBands(float u, float, uint8_t rgba[4])
{
    rgba[0] = rgba[1] = rgba[2] = int(u * 4) % 2 == 0 ? 255 : 60;
}

// Ridges across u: the height sin(8 pi u) as a tangent-space normal.
void Ridges(float u, float, uint8_t rgba[4])
{
    const float slope = 0.6f * std::cos(8 * kPi * u);
    const float length = std::sqrt(slope * slope + 1);
    rgba[0] = uint8_t((-slope / length * 0.5f + 0.5f) * 255 + 0.5f);
    rgba[1] = 128;
    rgba[2] = uint8_t((1 / length * 0.5f + 0.5f) * 255 + 0.5f);
}

// The faces of a cube environment: a bright sky above (+y in camera space),
// dark ground below, dim walls around.
void Sky(float, float v, uint8_t rgba[4])
{
    rgba[0] = uint8_t(110 + 60 * v);
    rgba[1] = uint8_t(140 + 60 * v);
    rgba[2] = 200;
}
void Ground(float, float, uint8_t rgba[4])
{
    rgba[0] = 30;
    rgba[1] = 20;
    rgba[2] = 10;
}
void Wall(float, float v, uint8_t rgba[4])
{
    rgba[0] = rgba[1] = uint8_t(60 * (1 - v));
    rgba[2] = uint8_t(80 * (1 - v));
}

// --- the sphere ------------------------------------------------------------------

struct SphereVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;    // set 0: longitude twice around, latitude
    float u1, v1;  // set 1: the light map's own coordinates
};
constexpr DWORD kSphereFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;

struct TangentVertex {
    float tangent[4];
    float binormal[4];
};

constexpr int kSlices = 32, kStacks = 16;

// Unit sphere about the origin, z up. The tangent follows u and the
// binormal v, so a tangent-space normal map reads as it was drawn.
void BuildSphere(std::vector<SphereVertex>* vertices, std::vector<TangentVertex>* tangents,
                 std::vector<uint16_t>* indices)
{
    for (int i = 0; i <= kStacks; ++i) {
        const float theta = kPi * i / kStacks;
        for (int j = 0; j <= kSlices; ++j) {
            const float phi = 2 * kPi * j / kSlices;
            const float x = std::sin(theta) * std::cos(phi), y = std::sin(theta) * std::sin(phi), z = std::cos(theta);
            const float u = 2.0f * j / kSlices, v = float(i) / kStacks;
            vertices->push_back({x, y, z, x, y, z, u, v, v, u / 2});
            tangents->push_back({{-std::sin(phi), std::cos(phi), 0, 0},
                                 {std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), -std::sin(theta), 0}});
        }
    }
    for (int i = 0; i < kStacks; ++i)
        for (int j = 0; j < kSlices; ++j) {
            const uint16_t a = uint16_t(i * (kSlices + 1) + j), b = uint16_t(a + kSlices + 1);
            // Clockwise seen from outside: Direct3D's front faces.
            for (uint16_t index : {a, b, uint16_t(a + 1), uint16_t(a + 1), b, uint16_t(b + 1)})
                indices->push_back(index);
        }
}

// --- the combinations ------------------------------------------------------------

struct MapSpec {
    const char* typeName;
    std::vector<const char*> images;  // frames; six for a cube
    int channel;
    int addressModes;
};

struct Combination {
    const char* name;                  // also the reference's name
    const char* effect;                // the effect the search must find
    std::vector<MapSpec> maps;
    std::vector<const char*> techniques;
    int omniPasses;                    // OmniPass draw passes with the two lights
    const char* wrong;                 // what the broken render gets wrong
};

const Combination kCombinations[] = {
    {"material_diffuse", "Basic.Diffuse", {{"Diffuse", {"checker.tga"}, 0, 0}},
     {"FixedFunction", "Shader", "OmniPass"}, 3, "lights off"},
    // Address bit 1 merges the alpha map into the diffuse map.
    {"material_diffuse_alpha", "Basic.Diffuse", {{"Diffuse", {"checker.tga"}, 0, 2}, {"Alpha", {"fade.tga"}, 0, 0}},
     {"FixedFunction", "Shader"}, 0, "no blending"},
    // Without bit 1 the alpha map stays a map of its own.
    {"material_diffuse_alpha_map", "Basic.DiffuseAlpha", {{"Diffuse", {"checker.tga"}, 0, 0}, {"Alpha", {"fade.tga"}, 0, 0}},
     {"FixedFunction", "Shader"}, 0, "no blending"},
    {"material_diffuse_light", "Basic.DiffuseLight", {{"Diffuse", {"checker.tga"}, 0, 0}, {"Light", {"bands.tga"}, 1, 0}},
     {"FixedFunction", "Shader", "OmniPass"}, 3, "light map on set 0"},
    {"material_diffuse_bump", "Basic.DiffuseBump", {{"Diffuse", {"checker.tga"}, 0, 0}, {"Bump", {"ridges.tga"}, 0, 0}},
     {"FixedFunction", "Shader", "OmniPass"}, 3, "tangents reversed"},
    {"material_diffuse_environment", "Basic.DiffuseEnvironment",
     {{"Diffuse", {"checker.tga"}, 0, 0},
      {"Environment", {"wall+x.tga", "wall-x.tga", "sky.tga", "ground.tga", "wall+z.tga", "wall-z.tga"}, 0, 0}},
     {"FixedFunction", "Shader"}, 0,
     "reflection off"},
};

class MaterialGolden : public GlTest, public ::testing::WithParamInterface<Combination> {
protected:
    void SetUp() override
    {
        CreateDevice(kTile, kTile);
        ASSERT_NE(device, nullptr);
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        rsm = CRenderStateManager::Instance();
        rsm->Init(device);
        // The player's effects, as its resources carry them.
        EffectManager::DestroyInstance();
        // Later passes of a per-light material are pulled towards the
        // viewer, as the application's tuning value sets it.
        SetMultipassDepthBias(-0.00001f);

        std::vector<SphereVertex> vertices;
        std::vector<TangentVertex> tangents;
        std::vector<uint16_t> indices;
        BuildSphere(&vertices, &tangents, &indices);
        indexCount = UINT(indices.size());
        vertexCount = UINT(vertices.size());
        vertexBuffer = Buffer(vertices.data(), vertices.size() * sizeof vertices[0]);
        tangentBuffer = Buffer(tangents.data(), tangents.size() * sizeof tangents[0]);
        for (TangentVertex& t : tangents)
            for (float& c : t.tangent)
                c = -c;
        reversedTangentBuffer = Buffer(tangents.data(), tangents.size() * sizeof tangents[0]);
        ASSERT_EQ(device->CreateIndexBuffer(UINT(indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indexBuffer,
                                            nullptr),
                  D3D_OK);
        void* bytes = nullptr;
        indexBuffer->Lock(0, 0, &bytes, 0);
        std::memcpy(bytes, indices.data(), indices.size() * 2);
        indexBuffer->Unlock();

        images["checker.tga"] = Tga(Checker);
        images["fade.tga"] = Tga(Fade);
        images["bands.tga"] = Tga(LightBands);
        images["ridges.tga"] = Tga(Ridges);
        for (const char* wall : {"wall+x.tga", "wall-x.tga", "wall+z.tga", "wall-z.tga"})
            images[wall] = Tga(Wall);
        images["sky.tga"] = Tga(Sky);
        images["ground.tga"] = Tga(Ground);
    }

    void TearDown() override
    {
        material.reset();
        cache.reset();
        EffectManager::DestroyInstance();
        for (IDirect3DVertexBuffer9* b : {vertexBuffer, tangentBuffer, reversedTangentBuffer})
            if (b)
                b->Release();
        if (indexBuffer)
            indexBuffer->Release();
        if (device) {
            device->SetStreamSource(0, nullptr, 0, 0);
            device->SetStreamSource(1, nullptr, 0, 0);
            device->SetIndices(nullptr);
            device->SetVertexShader(nullptr);
            device->SetPixelShader(nullptr);
            device->SetVertexDeclaration(nullptr);
            for (DWORD i = 0; i < 8; ++i)
                device->SetTexture(i, nullptr);
        }
        DeleteRenderStateManager(rsm);
        ResetTextureFormatSupport();  // it holds the device's factory
        ClearCubeTextureRegistry();   // its cubes died with the device
        GlTest::TearDown();
    }

    IDirect3DVertexBuffer9* Buffer(const void* data, size_t size)
    {
        IDirect3DVertexBuffer9* buffer = nullptr;
        EXPECT_EQ(device->CreateVertexBuffer(UINT(size), 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
        if (!buffer)
            return nullptr;
        void* bytes = nullptr;
        buffer->Lock(0, 0, &bytes, 0);
        std::memcpy(bytes, data, size);
        buffer->Unlock();
        return buffer;
    }

    // The pack's record of the combination, and the material the scene
    // loader would make of it.
    void LoadMaterial(const Combination& c)
    {
        ScenePack::Material record;
        record.set_name(c.name);
        auto colour = [](ScenePack::Color* out, float r, float g, float b, float a) {
            out->set_r(r);
            out->set_g(g);
            out->set_b(b);
            out->set_a(a);
        };
        colour(record.mutable_diffuse(), 1, 1, 1, 1);
        colour(record.mutable_ambient(), 1, 1, 1, 1);
        colour(record.mutable_specular(), 0, 0, 0, 0);
        colour(record.mutable_emissive(), 0, 0, 0, 0);
        record.set_power(0);
        record.set_twosided(false);
        packImages.clear();
        for (const MapSpec& m : c.maps) {
            ScenePack::TextureMap* map = record.add_texturemap();
            map->set_typename_(m.typeName);
            map->set_texcoordchannel(m.channel);
            map->set_addressmodes(m.addressModes);
            for (const char* name : m.images) {
                map->add_texture(name);
                ScenePack::TextureImage& image = packImages[name];
                image.set_name(name);
                image.set_data(images[name]);
            }
        }
        MapImageTable table;
        for (const auto& [name, image] : packImages)
            table[name] = &image;
        cache = std::make_unique<SceneTextureCache>();
        MapLoadContext context;
        context.textureCache = cache.get();
        context.device = device;
        material = std::make_unique<Material>(record, table, context);
        material->SetAmbientEffectNameTemplate("^Ambient\\.");
    }

    void SetScene(bool lightsOn)
    {
        D3DXMATRIX world, view, projection;
        D3DXMatrixIdentity(&world);
        const D3DXVECTOR3 eye(0.6f, -3.2f, 1.0f), at(0, 0, 0), up(0, 0, 1);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 0.75f, 1, 0.5f, 20);
        rsm->SetTransform(D3DTS_WORLD, &world);
        rsm->SetTransform(D3DTS_VIEW, &view);
        rsm->SetTransform(D3DTS_PROJECTION, &projection);
        rsm->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(48, 48, 48));
        rsm->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        rsm->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        // A white key light up and to the left, a dim warm one low on the right.
        const struct {
            D3DVECTOR position;
            D3DCOLORVALUE colour;
        } lights[] = {{{-4, -4, 4}, {1, 1, 1, 1}}, {{4, -2, -2}, {0.5f, 0.35f, 0.2f, 1}}};
        for (DWORD i = 0; i < 2; ++i) {
            D3DLIGHT9 light{};
            light.Type = D3DLIGHT_POINT;
            light.Position = lights[i].position;
            light.Diffuse = lights[i].colour;
            light.Attenuation0 = 1;
            light.Range = 100;
            rsm->SetLight(i, &light);
            rsm->LightEnable(i, lightsOn ? TRUE : FALSE);
        }
    }

    // Every draw pass of the technique, as a mesh draws its material.
    golden::Image Draw(const char* technique, bool blend, IDirect3DVertexBuffer9* tangentStream, int* passCount)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(30, 60, 40), 1, 0);
        device->BeginScene();
        EXPECT_GT(material->GetNumPasses(), 0) << material->GetName();
        material->SetTechniqueByName(technique);
        EXPECT_EQ(material->GetTechnique()->GetName(), technique);
        const int passes = material->GetNumPasses();
        *passCount = passes;
        for (int pass = 0; pass < passes; ++pass) {
            // What the render queue does for a transparent or an opaque part.
            rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
            rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            rsm->SetRenderState(D3DRS_ALPHATESTENABLE, blend);
            device->SetVertexShader(nullptr);
            device->SetFVF(kSphereFvf);
            EXPECT_EQ(material->Apply(device, pass), 0) << technique << " pass " << pass;
            device->SetStreamSource(0, vertexBuffer, 0, sizeof(SphereVertex));
            device->SetStreamSource(1, tangentStream, 0, sizeof(TangentVertex));
            device->SetIndices(indexBuffer);
            EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertexCount, 0, indexCount / 3), D3D_OK);
        }
        device->EndScene();
        return ReadBackBuffer();
    }

    // The techniques side by side.
    golden::Image DrawAll(const Combination& c, bool blend, IDirect3DVertexBuffer9* tangentStream,
                          bool checkPasses = true)
    {
        golden::Image strip(kTile * int(c.techniques.size()), kTile);
        for (size_t t = 0; t < c.techniques.size(); ++t) {
            int passes = 0;
            const golden::Image tile = Draw(c.techniques[t], blend, tangentStream, &passes);
            const bool omni = std::string(c.techniques[t]) == "OmniPass";
            EXPECT_EQ(material->IsOmniPass(), omni) << c.techniques[t];
            if (checkPasses) {
                EXPECT_EQ(passes, omni ? c.omniPasses : 1) << c.techniques[t];
            }
            for (int y = 0; y < kTile; ++y)
                std::memcpy(strip.At(int(t) * kTile, y), tile.At(0, y), kTile * 4);
        }
        return strip;
    }

    CRenderStateManager* rsm = nullptr;
    IDirect3DVertexBuffer9* vertexBuffer = nullptr;
    IDirect3DVertexBuffer9* tangentBuffer = nullptr;
    IDirect3DVertexBuffer9* reversedTangentBuffer = nullptr;
    IDirect3DIndexBuffer9* indexBuffer = nullptr;
    UINT vertexCount = 0, indexCount = 0;
    std::map<std::string, std::string> images;
    std::map<std::string, ScenePack::TextureImage> packImages;
    std::unique_ptr<SceneTextureCache> cache;
    std::unique_ptr<Material> material;
};

TEST_P(MaterialGolden, EveryTechniqueMatchesItsReference)
{
    const Combination& c = GetParam();
    LoadMaterial(c);
    SetScene(true);
    ASSERT_GT(material->GetNumPasses(), 0);
    ASSERT_EQ(material->GetEffect().GetName(), c.effect);
    const bool transparent = material->HasAlphaMap();
    EXPECT_EQ(transparent, std::string(c.wrong) == "no blending");

    const golden::Image good = DrawAll(c, transparent, tangentBuffer);
    const golden::Result r = golden::CompareWithReference(c.name, good, 8, 40);
    EXPECT_TRUE(r.ok) << r.message;

    // One state wrong: compared with the image that matched the reference,
    // so that updating references cannot take it.
    const std::string wrong = c.wrong;
    IDirect3DVertexBuffer9* tangentStream = tangentBuffer;
    bool blend = transparent;
    if (wrong == "lights off") {
        SetScene(false);
    } else if (wrong == "no blending") {
        blend = false;
    } else if (wrong == "light map on set 0") {
        LoadMaterial({c.name, c.effect, {{"Diffuse", {"checker.tga"}, 0, 0}, {"Light", {"bands.tga"}, 0, 0}},
                      c.techniques, c.omniPasses, c.wrong});
    } else if (wrong == "tangents reversed") {
        tangentStream = reversedTangentBuffer;
    } else if (wrong == "reflection off") {
        material->SetMapPresent(MapEnvironment, false);
        material->SetEffectNameTemplate("^Basic\\.Diffuse$");
    }
    EXPECT_FALSE(golden::Compare(DrawAll(c, blend, tangentStream, false), good, 8, 40).ok)
        << c.name << ": a render with " << c.wrong << " passed the comparison";
}

INSTANTIATE_TEST_SUITE_P(Combinations, MaterialGolden, ::testing::ValuesIn(kCombinations),
                         [](const ::testing::TestParamInfo<Combination>& info) {
                             return std::string(info.param.name).substr(std::string("material_").size());
                         });

}  // namespace
