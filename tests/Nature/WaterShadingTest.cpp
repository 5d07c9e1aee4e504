// The water sources' colour pass drawn through the gl backend and checked
// pixel by pixel against the same shading worked out here on the CPU: with a
// flat bump map and one-colour textures, what is left is the normal, the eye
// ray and its reflection, the planar / environment mix, the refraction fog,
// the Fresnel mix and the distance fog.
#include <gtest/gtest.h>

#include <d3dx9.h>
#include <d3dx9effect.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "WaterGlFixture.h"
#include "support/DeviceImage.h"

namespace {

// Side of the square target in pixels. The test also uses it to turn pixel indices into clip
// coordinates, so both must stay in step.
constexpr UINT kSize = 32;

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Normalize(V3 a) { return a * (1 / std::sqrt(Dot(a, a))); }
// The normal n must have unit length, otherwise the result is not a mirror image of i.
V3 Reflect(V3 i, V3 n) { return i - n * (2 * Dot(n, i)); }
V3 Lerp(V3 a, V3 b, double t) { return a + (b - a) * t; }
double Saturate(double v) { return std::clamp(v, 0.0, 1.0); }
// Takes a D3DCOLOR apart as red, green and blue from the high bits down and drops alpha; a channel
// of 128 becomes about 0.502.
V3 Rgb(DWORD c) { return {((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0}; }

// What the scene hands the effect, and the one-colour textures.
struct Inputs {
    // Decoded as 2c - 1 this is about (0.18, -0.14, 0.80), a normal tilted off the vertical, so
    // the x and y handling shows in the result.
    DWORD bump = D3DCOLOR_XRGB(150, 110, 230);
    DWORD environment = D3DCOLOR_XRGB(60, 200, 90);
    DWORD reflection = D3DCOLOR_XRGB(230, 70, 40);
    DWORD refraction = D3DCOLOR_XRGB(40, 120, 210);
    DWORD depth = D3DCOLOR_XRGB(128, 0, 0);
    // The quad spans world y from 2 to 22, so the squared distance from this eye runs from 89 at
    // the middle of the near edge to 909 at the far corners.
    V3 eye{0, -6, 5};
    V3 reflectShade{0.9, 1.0, 0.8};
    V3 refractShade{0.8, 0.9, 1.0};
    V3 refractFog{0.1, 0.2, 0.3};
    V3 fog{0.7, 0.75, 0.9};
    double reflectIntensity = 0.6, fresnelPow = 3, fogDensity2 = 0.0004, planarVsCubemap = 0.7;
    double attenuationMin = 8, attenuationMax = 30, refractIntensity = 0.2, refractAttenuation = 1.5;
};

// The surface: clip position = (p, 1), world = (10 p.x, 10 p.y + 12, 0).
V3 WorldAt(double clipX, double clipY) { return {10 * clipX, 10 * clipY + 12, 0}; }

// The bump attenuation is worked out per corner of the quad and interpolated
// over its two triangles (split along y = x), as the vertex stage hands it on.
double Attenuation(const Inputs& in, double clipX, double clipY)
{
    auto at = [&](double x, double y) {
        const V3 w = WorldAt(x, y);
        return 1 - Saturate((std::sqrt(Dot(w - in.eye, w - in.eye)) - in.attenuationMin) /
                            (in.attenuationMax - in.attenuationMin));
    };
    // With the default inputs the near corners are about 13.7 away and give 0.74, while the far
    // ones are about 30.1 away, beyond attenuationMax, and clamp to 0.
    const double topLeft = at(-1, 1), topRight = at(1, 1), bottomLeft = at(-1, -1), bottomRight = at(1, -1);
    // Each branch starts from the corner its triangle does not share and adds the slopes along its
    // two edges. On the diagonal both agree: at the centre each gives the mean of topRight and
    // bottomLeft, about 0.37.
    if (clipY >= clipX)
        return topLeft + (topRight - topLeft) * (clipX + 1) / 2 + (bottomLeft - topLeft) * (1 - clipY) / 2;
    return bottomRight + (bottomLeft - bottomRight) * (1 - clipX) / 2 + (topRight - bottomRight) * (clipY + 1) / 2;
}

V3 Shade(const Inputs& in, bool japanese, bool refraction, double clipX, double clipY)
{
    const V3 w = WorldAt(clipX, clipY);
    // Three bump samples are summed; with a flat map they are equal, so the sum is three times the
    // colour whatever the texture coordinates.
    const V3 bumpSum = Rgb(in.bump) * 3.0;
    // The two forms differ only by a factor of two before normalizing, so they give the same
    // direction.
    const V3 n = japanese ? Normalize(bumpSum - V3{1.5, 1.5, 1.5}) : Normalize(bumpSum * 2.0 - V3{3, 3, 3});
    const double a = japanese ? Attenuation(in, clipX, clipY) : 1;
    // Scaling x and y but not z flattens the ripples: as k falls to 0, r becomes (0, 0, 1), a
    // level mirror.
    const double k = in.reflectIntensity * a;
    const V3 r = Normalize(n * V3{k, k, 1});
    V3 e = w - in.eye;
    // The squared distance has to be taken before e is normalized, since the distance fog needs
    // the real length.
    const double d2 = Dot(e, e);
    e = Normalize(e);
    const V3 R = Reflect(e, r);
    // This is the weight of the environment colour against the planar reflection, and it grows as
    // the reflected ray points higher. Only the Japanese form is clamped, so the other can
    // extrapolate past the environment colour.
    const double f = japanese ? Saturate(R.z * in.planarVsCubemap) : 2 * R.z;
    const V3 reflected = Lerp(Rgb(in.reflection), Rgb(in.environment), f) * in.reflectShade;
    V3 refracted = in.refractShade;
    if (refraction) {
        // Only red carries the depth. The default 128 gives exp(-1.5 * 0.502), about 0.47, so a
        // little under half of the refraction colour comes through the fog.
        const double d = Rgb(in.depth).x;
        double through = std::exp(-in.refractAttenuation * d);
        if (japanese)
            through = Saturate(through);
        refracted = Lerp(in.refractFog, Rgb(in.refraction), through) * in.refractShade;
    }
    // The two sources use different terms: one raises the cosine between the reflected and the
    // incoming ray, the other one minus the cosine between the normal and the direction to the
    // eye. In the first, clamping before pow keeps the base from being negative.
    const double F = japanese ? std::pow(Saturate(Dot(R, e)), in.fresnelPow)
                              : Saturate(std::pow(1 - Dot(r, e * -1.0), in.fresnelPow));
    // The two constants add up to 1, so F from 0 to 1 maps to about 0.143 to 1 and some reflection
    // remains even at F = 0.
    const double mixed = F * 0.85741376962 + 0.14258623038;
    const V3 water = Lerp(refracted, reflected, mixed);
    // The factor is the share of water colour left: about 0.97 at the nearest point and 0.70 at
    // the far corners, the rest being fog colour.
    const V3 result = Lerp(in.fog, water, 1 / std::exp(d2 * in.fogDensity2));
    return {Saturate(result.x), Saturate(result.y), Saturate(result.z)};
}

class WaterShading : public WaterGlTest {
protected:
    D3DPRESENT_PARAMETERS Params() override { return WindowedParams(kSize, kSize); }
    // Draws the colour pass over the whole target.
    golden::Image Draw(const std::string& source, bool refraction, const Inputs& in)
    {
        // The macro list ends at the null entry. Passing macros + 1 hands over just that
        // terminator, which compiles the source without the define.
        const D3DXMACRO macros[] = {{"USE_REFRACTION_TEXTURE", ""}, {nullptr, nullptr}};
        ID3DXEffect* effect = nullptr;
        ID3DXBuffer* errors = nullptr;
        EXPECT_EQ(D3DXCreateEffect(device, source.data(), UINT(source.size()), refraction ? macros : macros + 1,
                                   nullptr, 0, nullptr, &effect, &errors),
                  D3D_OK)
            << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        // The buffer is released whether or not the effect was created, after its text has gone
        // into the failure message.
        if (errors)
            errors->Release();
        if (!effect)
            return {};
        auto texture = [&](const char* semantic, IDirect3DBaseTexture9* t) {
            D3DXHANDLE h = effect->GetParameterBySemantic(nullptr, semantic);
            EXPECT_NE(h, nullptr) << semantic;
            effect->SetTexture(h, t);
        };
        auto vector = [&](const char* semantic, V3 v, float w = 1) {
            const D3DXVECTOR4 value(float(v.x), float(v.y), float(v.z), w);
            D3DXHANDLE h = effect->GetParameterBySemantic(nullptr, semantic);
            EXPECT_NE(h, nullptr) << semantic;
            effect->SetVector(h, &value);
        };
        auto scalar = [&](const char* semantic, double v) {
            D3DXHANDLE h = effect->GetParameterBySemantic(nullptr, semantic);
            if (h)  // "BumpAttenuation*" only in one source
                effect->SetFloat(h, float(v));
        };
        texture("TextureBump", Flat(in.bump));
        texture("TextureEnvironment", FlatCube(in.environment));
        texture("TextureReflection", Flat(in.reflection));
        // These semantics are set only when the define is on, because the texture and vector
        // helpers report a missing parameter as a failure.
        if (refraction) {
            texture("TextureRefraction", Flat(in.refraction));
            texture("TextureDepth", Flat(in.depth));
        }
        // With an identity projection the vertices are already clip coordinates and w stays 1, so
        // values interpolate linearly on screen. The separate world matrix must match WorldAt: the
        // corner (1, 1, 0.5) goes to (10, 22, 0).
        D3DXMATRIX identity, world;
        D3DXMatrixIdentity(&identity);
        D3DXMatrixIdentity(&world);
        world._11 = 10;
        world._22 = 10;
        world._33 = 0;
        world._42 = 12;
        effect->SetMatrix(effect->GetParameterBySemantic(nullptr, "MatrixWorldViewProjection"), &identity);
        effect->SetMatrix(effect->GetParameterBySemantic(nullptr, "MatrixWorld"), &world);
        vector("EyePosition", in.eye);
        for (const char* s : {"BumpTexCoordDispl1", "BumpTexCoordDispl2", "BumpTexCoordDispl3"})
            vector(s, V3{0.1, 0.2, 0}, 0);
        vector("ReflectShadeColor", in.reflectShade);
        vector("RefractShadeColor", in.refractShade);
        vector("FogColor", in.fog);
        vector("ProjectionScale", V3{0.5, 0.5, 1});
        vector("ProjectionShift", V3{0, 0, 0}, 0);
        if (refraction) {
            vector("RefractFogColor", in.refractFog);
            scalar("RefractIntensityPixel", in.refractIntensity);
            scalar("RefractAttenuation", in.refractAttenuation);
        }
        scalar("BumpTexCoordTile", 3);
        scalar("ReflectIntensityPixel", in.reflectIntensity);
        scalar("FresnelPow", in.fresnelPow);
        scalar("FogDensity2", in.fogDensity2);
        scalar("PlanarVsCubemapFactor", in.planarVsCubemap);
        scalar("BumpAttenuationMin", in.attenuationMin);
        scalar("BumpAttenuationMax", in.attenuationMax);

        // The member order must follow the FVF set below: position, normal, then one pair of
        // texture coordinates.
        struct Vertex {
            float x, y, z, nx, ny, nz, u, v;
        };
        // As a strip the corners form two triangles sharing the edge from top right to bottom
        // left, the diagonal on which Attenuation picks its branch.
        const Vertex quad[] = {{-1, 1, 0.5f, 0, 0, 1, 0, 0},
                               {1, 1, 0.5f, 0, 0, 1, 1, 0},
                               {-1, -1, 0.5f, 0, 0, 1, 0, 1},
                               {1, -1, 0.5f, 0, 0, 1, 1, 1}};
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device->BeginScene();
        UINT passes = 0;
        EXPECT_EQ(effect->Begin(&passes, 0), D3D_OK);
        EXPECT_EQ(passes, 1u);
        effect->BeginPass(0);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
        effect->EndPass();
        effect->End();
        device->EndScene();
        effect->Release();
        return golden::ReadBackBuffer(device);
    }
};

TEST_F(WaterShading, EachSourceShadesAsWorkedOutOnTheCpu)
{
    // One set of inputs feeds both Draw and Shade, so changing a default moves both sides
    // together.
    const Inputs in;
    struct Case {
        const char* file;
        bool refraction;
    };
    const Case cases[] = {{"water.fx", false}, {"water.fx", true}, {"Japanesewater.fx", false},
                          {"Japanesewater.fx", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.refraction ? " with refraction" : ""));
        const bool japanese = std::string(c.file) == "Japanesewater.fx";
        const golden::Image image = Draw(Source(c.file), c.refraction, in);
        ASSERT_EQ(image.width, int(kSize));
        int wrong = 0;
        V3 lowest{1, 1, 1}, highest{0, 0, 0};
        // Every third pixel is sampled, 11 by 11 in all.
        for (UINT py = 0; py < kSize; py += 3)
            for (UINT px = 0; px < kSize; px += 3) {
                // Pixel centres sit on whole screen coordinates.
                const double cx = 2.0 * px / kSize - 1, cy = 1 - 2.0 * py / kSize;
                const V3 expected = Shade(in, japanese, c.refraction, cx, cy);
                const uint8_t* got = image.At(int(px), int(py));
                const double channels[3] = {expected.x, expected.y, expected.z};
                // A channel may differ by up to 3 of 255 levels. Each larger difference is
                // counted, but only the first five are printed.
                for (int k = 0; k < 3; ++k)
                    if (std::abs(int(got[k]) - int(std::lround(channels[k] * 255))) > 3 && ++wrong <= 5)
                        ADD_FAILURE() << "pixel " << px << "," << py << " channel " << k << ": " << int(got[k])
                                      << ", worked out " << channels[k] * 255;
                lowest = {std::min(lowest.x, expected.x), std::min(lowest.y, expected.y),
                          std::min(lowest.z, expected.z)};
                highest = {std::max(highest.x, expected.x), std::max(highest.y, expected.y),
                           std::max(highest.z, expected.z)};
            }
        EXPECT_EQ(wrong, 0);
        // The picture varies across the surface, so the comparison is not of one colour.
        const V3 range = highest - lowest;
        // A spread of 0.05 is about 13 levels, well above the tolerance of 3, so a single flat
        // colour could not match everywhere.
        EXPECT_GT(std::max({range.x, range.y, range.z}), 0.05);
    }
}

}  // namespace
