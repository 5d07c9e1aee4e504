// The fixed-function pipeline against a CPU model of Direct3D 9's maths:
// lighting per light type, vertex and table fog, texture-stage operations,
// alpha test, blending, stencil and user clip planes.
#include "GlFixture.h"
#include "Raster.h"

#include <array>

namespace {

using Vec3 = std::array<double, 3>;
using Vec4 = std::array<double, 4>;

double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
// A zero vector is returned unchanged instead of being divided by its length of 0. Sums that meet
// one, such as the direction to the viewer from a vertex at the origin, then stay finite.
Vec3 Norm(const Vec3& a)
{
    const double l = std::sqrt(Dot(a, a));
    return l > 0 ? Vec3{a[0] / l, a[1] / l, a[2] / l} : a;
}

D3DCOLORVALUE Cv(float r, float g, float b, float a = 1) { return {r, g, b, a}; }
// Keeps the order red, green, blue, alpha, the same as Unpack, so that an index means the same
// channel for material, light and vertex colours.
Vec4 V4(const D3DCOLORVALUE& c) { return {c.r, c.g, c.b, c.a}; }

// The field order has to match the vertex format set in the lighting test: position, normal, then
// diffuse colour. The vertices are handed to the device as raw memory with sizeof(LitVertex) as
// the stride.
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR diffuse;
};

// A D3DCOLOR holds alpha in its top byte, followed by red, green and blue. The result is in RGBA
// order from 0 to 1: 0x60C04080 becomes 192/255, 64/255, 128/255 and 96/255.
Vec4 Unpack(D3DCOLOR c)
{
    return {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, (c >> 24) / 255.0};
}

// Direct3D 9 vertex lighting in camera space (= world space here), local
// viewer, one light, diffuse from the vertex colour (COLOR1 source) and the
// other terms from the material. Returns diffuse and specular outputs.
// The render states the model follows; the defaults are Direct3D's.
struct LightingOptions {
    // The order of these fields matters, because the test's run table fills them by position;
    // {true} there means normalize alone, with the rest at their defaults.
    bool normalize = false;
    // When false, both source fields below are ignored and the material's colours are used.
    bool colorVertex = true;
    D3DMATERIALCOLORSOURCE diffuseSource = D3DMCS_COLOR1;
    D3DMATERIALCOLORSOURCE ambientSource = D3DMCS_MATERIAL;
    // When false, the direction to the viewer is the same for all vertices, not taken from each
    // vertex to the origin.
    bool localViewer = true;
};

// Works out the direction to the light and its attenuation by light type, then the half vector,
// and finally the two colours. Diffuse and specular are written separately, because the caller
// interpolates each across the triangle before adding them.
void LightVertex(const LitVertex& v, const D3DLIGHT9& light, const D3DMATERIAL9& mat, D3DCOLOR globalAmbient,
                 const LightingOptions& o, Vec4* diffuseOut, Vec4* specularOut)
{
    const Vec3 P{v.x, v.y, v.z};
    // Without NORMALIZENORMALS the normal is used as given.
    const Vec3 N = o.normalize ? Norm({v.nx, v.ny, v.nz}) : Vec3{v.nx, v.ny, v.nz};
    // The vertex has a diffuse colour (COLOR1) and no specular (COLOR2).
    auto source = [&](D3DMATERIALCOLORSOURCE s, const D3DCOLORVALUE& material) {
        // COLOR2 falls through to the material just as D3DMCS_MATERIAL does, since the vertex
        // carries no second colour. Turning colorVertex off has the same result for COLOR1.
        return o.colorVertex && s == D3DMCS_COLOR1 ? Unpack(v.diffuse) : V4(material);
    };
    const Vec4 vd = source(o.diffuseSource, mat.Diffuse);
    Vec3 L;
    double att = 1;
    if (light.Type == D3DLIGHT_DIRECTIONAL) {
        // Direction says which way the light travels, whereas L has to point from the surface to
        // the light, hence the minus signs.
        L = Norm({-light.Direction.x, -light.Direction.y, -light.Direction.z});
    } else {
        const Vec3 toLight = Sub({light.Position.x, light.Position.y, light.Position.z}, P);
        const double d = std::sqrt(Dot(toLight, toLight));
        L = Norm(toLight);
        // Light is cut off beyond Range, while a vertex exactly at Range is still lit. With the
        // test's factors 0.5, 0.4 and 0.2, a distance of 1 gives 1 / 1.1, about 0.91.
        att = d > light.Range ? 0
                              : 1.0 / (light.Attenuation0 + light.Attenuation1 * d + light.Attenuation2 * d * d);
        if (light.Type == D3DLIGHT_SPOT) {
            // The cosine of the angle between the spot's axis and the line from the light to the
            // vertex. L points to the light, so it is negated here.
            const double rho = Dot(Norm({light.Direction.x, light.Direction.y, light.Direction.z}),
                                   Vec3{-L[0], -L[1], -L[2]});
            // Theta and Phi are full cone angles, so their halves are compared. A larger cosine
            // means nearer the axis, which makes ct the limit of the inner cone and cp that of the
            // outer one.
            const double ct = std::cos(light.Theta / 2), cp = std::cos(light.Phi / 2);
            // Full light inside the inner cone, none outside the outer one, and a power curve
            // between. For Theta 0.6 and Phi 1.4 the limits are about 0.955 and 0.765, so rho =
            // 0.86 gives 0.5 squared, or 0.25. If both cones are equal the first two branches
            // cover every rho, so the division by zero is not reached.
            const double spot = rho > ct ? 1 : rho <= cp ? 0 : std::pow((rho - cp) / (ct - cp), light.Falloff);
            att *= spot;
        }
    }
    const double nl = Dot(N, L);
    const Vec4 ga = Unpack(globalAmbient);
    const Vec4 ma = source(o.ambientSource, mat.Ambient), me = V4(mat.Emissive), ms = V4(mat.Specular);
    const Vec4 ld = V4(light.Diffuse), ls = V4(light.Specular), la = V4(light.Ambient);
    // The viewer sits at the origin looking along +z. A local viewer needs a direction from each
    // vertex; a distant one uses the constant direction back along -z.
    const Vec3 V = o.localViewer ? Norm({-P[0], -P[1], -P[2]}) : Vec3{0, 0, -1};
    const Vec3 H = Norm(Add(L, V));
    // A surface turned away from the light gets no highlight, even where the half vector would
    // give one. The inner max keeps the base of the power from being negative.
    const double highlight = nl > 0 ? std::pow(std::max(0.0, Dot(N, H)), mat.Power) : 0;
    // The light's ambient colour is attenuated along with its diffuse part, but the global ambient
    // and the emissive colour are not. Both sums are clamped to 0..1 here, per vertex, before
    // interpolation. Alpha is left out of the lighting: it comes from the diffuse source and from
    // the material's specular colour.
    for (int c = 0; c < 3; ++c) {
        (*diffuseOut)[c] = std::clamp(me[c] + ma[c] * (ga[c] + la[c] * att) + vd[c] * ld[c] * std::max(nl, 0.0) * att,
                                      0.0, 1.0);
        (*specularOut)[c] = std::clamp(ms[c] * ls[c] * highlight * att, 0.0, 1.0);
    }
    (*diffuseOut)[3] = vd[3];
    (*specularOut)[3] = ms[3];
}

// An orthographic camera: camera space is world space, x and y in -1..1
// fill the target, z 0..1 is depth.
void Orthographic(IDirect3DDevice9* device)
{
    // The braces zero the whole matrix, so only the diagonal is left to fill, and the same
    // identity serves all three transforms.
    D3DMATRIX identity{};
    identity._11 = identity._22 = identity._33 = identity._44 = 1;
    device->SetTransform(D3DTS_WORLD, &identity);
    device->SetTransform(D3DTS_VIEW, &identity);
    device->SetTransform(D3DTS_PROJECTION, &identity);
}

// Screen y grows downwards, so y is flipped. For a target of 64, the point (-0.9, 0.9) becomes
// (3.2, 3.2).
Point2 ToScreen(float x, float y, int size) { return {(x + 1) * size / 2.0, (1 - y) * size / 2.0}; }

using FixedFunctionTest = GlTest;

// Each run sets the light and options on the device, draws one triangle, then evaluates
// LightVertex at the three corners and rasterises the expected picture from those colours on the
// CPU.
TEST_F(FixedFunctionTest, EachLightTypeMatchesTheLightingModel)
{
    Orthographic(device);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    // LightVertex is given this same ambient colour below; the two have to change together.
    device->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(20, 30, 40));
    D3DMATERIAL9 mat{};
    mat.Diffuse = Cv(1, 1, 1);
    mat.Ambient = Cv(0.5f, 0.5f, 1.0f);
    mat.Specular = Cv(0.6f, 0.6f, 0.6f);
    mat.Emissive = Cv(0.05f, 0, 0);
    mat.Power = 8;
    device->SetMaterial(&mat);
    // The normals are longer than 1, the first about 1.04, so runs with and without normalisation
    // give different light. The corners also differ in depth and colour, which exercises distance
    // terms and interpolation.
    const LitVertex tri[] = {
        {-0.9f, 0.9f, 0.5f, 0.0f, 0.3f, -1.0f, D3DCOLOR_XRGB(255, 200, 100)},
        {0.95f, 0.6f, 0.2f, 0.4f, 0.0f, -1.0f, D3DCOLOR_XRGB(100, 255, 200)},
        {-0.5f, -0.95f, 0.8f, -0.3f, -0.4f, -1.0f, D3DCOLOR_XRGB(200, 100, 255)},
    };
    struct Case { const char* name; D3DLIGHT9 light; };
    D3DLIGHT9 directional{};
    directional.Type = D3DLIGHT_DIRECTIONAL;
    directional.Diffuse = Cv(0.9f, 0.8f, 0.7f);
    directional.Specular = Cv(1, 1, 1);
    directional.Ambient = Cv(0.1f, 0.1f, 0.1f);
    directional.Direction = {0.3f, -0.2f, 1.0f};
    // Copied for its colours; Direction is copied too but the point branch of the model does not
    // read it. The two lights derived from this one inherit its attenuation factors as well.
    D3DLIGHT9 point = directional;
    point.Type = D3DLIGHT_POINT;
    point.Position = {0.2f, 0.3f, -0.6f};
    point.Range = 10;
    point.Attenuation0 = 0.5f;
    point.Attenuation1 = 0.4f;
    point.Attenuation2 = 0.2f;
    // The three vertices lie about 1.67, 1.14 and 2.0 away from this light. With Range at 1 the
    // model's attenuation is 0 for each, leaving only emissive and global ambient light.
    D3DLIGHT9 outOfRange = point;
    outOfRange.Range = 1.0f;  // the lower right vertex is beyond it
    D3DLIGHT9 spot = point;
    spot.Type = D3DLIGHT_SPOT;
    spot.Position = {0, 0, -1.5f};
    spot.Direction = {0.1f, 0.1f, 1};
    // With the light at z = -1.5, rho is about 0.84, 0.90 and 0.84 at the three vertices. All lie
    // between the two cone limits, so each corner tests the falloff curve instead of the flat
    // parts.
    spot.Theta = 0.6f;
    spot.Phi = 1.4f;
    spot.Falloff = 2;
    const Case cases[] = {{"directional", directional}, {"point", point}, {"point range", outOfRange},
                          {"spot", spot}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
    // Each light with the defaults and with normalisation; the directional
    // light also with other colour sources and a distant viewer.
    struct Run { int light; LightingOptions options; };
    // The first number is an index into cases, and the braces fill LightingOptions in field order.
    // The COLOR2 run expects the material's diffuse colour, because the vertex format has no
    // specular colour. The last run combines a point light, vertex-coloured ambient and a distant
    // viewer.
    const Run runs[] = {
        {0, {}}, {0, {true}}, {1, {}}, {1, {true}}, {2, {}}, {2, {true}}, {3, {}}, {3, {true}},
        {0, {true, false, D3DMCS_COLOR1, D3DMCS_MATERIAL, true}},
        {0, {true, true, D3DMCS_MATERIAL, D3DMCS_COLOR1, true}},
        {0, {true, true, D3DMCS_COLOR2, D3DMCS_MATERIAL, false}},
        {1, {true, true, D3DMCS_COLOR1, D3DMCS_COLOR1, false}},
    };
    for (const Run& run : runs) {
        const Case& c = cases[run.light];
        const LightingOptions& options = run.options;
        const bool normalize = options.normalize;
        // All five states are written on each run, defaults included, so nothing carries over from
        // the run before.
        device->SetRenderState(D3DRS_NORMALIZENORMALS, options.normalize);
        device->SetRenderState(D3DRS_COLORVERTEX, options.colorVertex);
        device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, options.diffuseSource);
        device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, options.ambientSource);
        device->SetRenderState(D3DRS_LOCALVIEWER, options.localViewer);
        device->SetLight(0, &c.light);
        device->LightEnable(0, TRUE);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(LitVertex)), D3D_OK);
        device->EndScene();
        Vec4 d[3], s[3];
        // The model is evaluated only at the corners, as the pipeline lights vertices and not
        // pixels. The options passed here are the same ones just set on the device.
        for (int i = 0; i < 3; ++i)
            LightVertex(tri[i], c.light, mat, D3DCOLOR_XRGB(20, 30, 40), options, &d[i], &s[i]);
        golden::Image expected = Filled(64, 64, 0, 0, 0);
        const Point2 v[3] = {ToScreen(tri[0].x, tri[0].y, 64), ToScreen(tri[1].x, tri[1].y, 64),
                             ToScreen(tri[2].x, tri[2].y, 64)};
        // Colours are mixed with the plain weights and no perspective correction, which is right
        // because the identity projection leaves w at 1. Pixels the triangle doesn't cover keep
        // the black fill.
        RasterTriangle(v, 64, 64, [&](int x, int y, double w0, double w1, double w2) {
            uint8_t* p = expected.At(x, y);
            for (int ch = 0; ch < 3; ++ch) {
                // Diffuse and specular interpolate separately; the sum saturates.
                const double diffuse = w0 * d[0][ch] + w1 * d[1][ch] + w2 * d[2][ch];
                const double specular = w0 * s[0][ch] + w1 * s[1][ch] + w2 * s[2][ch];
                p[ch] = ToByte(diffuse + specular);
            }
        });
        // Compare is called directly, not through EXPECT_IMAGE, so that the failure text can name
        // the light and the options of the run.
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 3, 4);
        EXPECT_TRUE(r.ok) << c.name << (normalize ? " normalized" : "") << " colour vertex " << options.colorVertex
                          << " diffuse source " << options.diffuseSource << " ambient source "
                          << options.ambientSource << " local viewer " << options.localViewer << ": " << r.message;
    }
}

// Draws a red triangle with blue fog in the three modes, each once as vertex fog and once as table
// fog. The depths differ between corners, so the two kinds give different pictures.
TEST_F(FixedFunctionTest, FogModesBlendTowardsTheFogColour)
{
    Orthographic(device);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_XRGB(0, 0, 255));
    // These render states take a DWORD but hold a float, so the float's bit pattern is passed. A
    // plain conversion would turn 0.1 into 0.
    device->SetRenderState(D3DRS_FOGSTART, FloatBits(0.1f));
    device->SetRenderState(D3DRS_FOGEND, FloatBits(0.9f));
    device->SetRenderState(D3DRS_FOGDENSITY, FloatBits(2.0f));
    struct V { float x, y, z; D3DCOLOR c; };
    // Depths 0.05, 0.5 and 0.95 lie before the fog start, halfway along and past its end. The raw
    // linear factors are 1.0625, 0.5 and -0.0625, so two of the three need clamping.
    const V tri[] = {{-0.9f, 0.9f, 0.05f, D3DCOLOR_XRGB(255, 0, 0)},
                     {0.95f, 0.7f, 0.5f, D3DCOLOR_XRGB(255, 0, 0)},
                     {-0.6f, -0.93f, 0.95f, D3DCOLOR_XRGB(255, 0, 0)}};
    // Returns how much of the original colour remains: 1 means no fog. The constants 0.9, 0.1 and
    // 2.0 repeat the end, start and density set above and must follow them. At depth 0.5 both
    // exponential modes give exp(-1), about 0.37.
    auto factor = [](D3DFOGMODE mode, double d) {
        switch (mode) {
        case D3DFOG_LINEAR: return (0.9 - d) / (0.9 - 0.1);
        case D3DFOG_EXP: return std::exp(-d * 2.0);
        default: return std::exp(-(d * 2.0) * (d * 2.0));
        }
    };
    struct Case { const char* name; bool table; D3DFOGMODE mode; };
    const Case cases[] = {{"vertex linear", false, D3DFOG_LINEAR}, {"vertex exp", false, D3DFOG_EXP},
                          {"vertex exp2", false, D3DFOG_EXP2},    {"table linear", true, D3DFOG_LINEAR},
                          {"table exp", true, D3DFOG_EXP},        {"table exp2", true, D3DFOG_EXP2}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    for (const Case& c : cases) {
        // One of the two modes is set to NONE in each case, so only the kind of fog being tested
        // is active.
        device->SetRenderState(D3DRS_FOGTABLEMODE, c.table ? c.mode : D3DFOG_NONE);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, c.table ? D3DFOG_NONE : c.mode);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
        device->EndScene();
        golden::Image expected = Filled(64, 64, 0, 0, 0);
        const Point2 v[3] = {ToScreen(tri[0].x, tri[0].y, 64), ToScreen(tri[1].x, tri[1].y, 64),
                             ToScreen(tri[2].x, tri[2].y, 64)};
        RasterTriangle(v, 64, 64, [&](int x, int y, double w0, double w1, double w2) {
            // Vertex fog interpolates the factor; table fog computes it per
            // pixel from the interpolated depth (orthographic: z).
            double f;
            // For vertex fog the factor is clamped at each corner before mixing. Clamping only the
            // mixed result would differ inside the triangle, since the raw 1.0625 and -0.0625
            // would shift the interpolated values.
            if (c.table)
                f = factor(c.mode, w0 * tri[0].z + w1 * tri[1].z + w2 * tri[2].z);
            else
                f = w0 * std::clamp(factor(c.mode, tri[0].z), 0.0, 1.0) +
                    w1 * std::clamp(factor(c.mode, tri[1].z), 0.0, 1.0) +
                    w2 * std::clamp(factor(c.mode, tri[2].z), 0.0, 1.0);
            f = std::clamp(f, 0.0, 1.0);
            uint8_t* p = expected.At(x, y);
            // The vertices are pure red and the fog pure blue, so red shows the factor itself,
            // blue the remainder, and green stays 0.
            p[0] = ToByte(f);
            p[1] = 0;
            p[2] = ToByte(1 - f);
        });
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 3, 4);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.message;
    }
}

// Linear fog whose start and end meet has no ramp: everything is fog, in
// front of that distance and behind it, per vertex and per pixel alike,
// and after a pixel shader too.
TEST_F(FixedFunctionTest, LinearFogWithStartEqualToEndFogsFully)
{
    Orthographic(device);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_XRGB(0, 0, 255));
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // The shader only passes the diffuse colour through, so a blue result can come only from the
    // fog applied after it.
    auto* shader = static_cast<IDirect3DPixelShader9*>(MakeShader("ps_1_1\nmov r0, v0\n"));
    ASSERT_NE(shader, nullptr);
    struct Case {
        bool table, pixelShader;
        float fogAt, z;
    };
    // The depths lie in front of the fog distance, on it and behind it, and then behind a distance
    // of 0. The one case with a pixel shader uses table fog.
    const Case cases[] = {
        {false, false, 0.5f, 0.2f}, {false, false, 0.5f, 0.5f}, {false, false, 0.5f, 0.8f},
        {false, false, 0.0f, 0.3f}, {true, false, 0.5f, 0.2f},  {true, false, 0.5f, 0.5f},
        {true, false, 0.5f, 0.8f},  {true, false, 0.0f, 0.3f},  {true, true, 0.5f, 0.2f},
    };
    struct V { float x, y, z; D3DCOLOR c; };
    for (const Case& c : cases) {
        device->SetRenderState(D3DRS_FOGTABLEMODE, c.table ? D3DFOG_LINEAR : D3DFOG_NONE);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, c.table ? D3DFOG_NONE : D3DFOG_LINEAR);
        // Start and end get the same value, so the usual ramp formula would divide by zero. The
        // expected colour is therefore given outright as pure fog and not computed.
        device->SetRenderState(D3DRS_FOGSTART, FloatBits(c.fogAt));
        device->SetRenderState(D3DRS_FOGEND, FloatBits(c.fogAt));
        device->SetPixelShader(c.pixelShader ? shader : nullptr);
        const D3DCOLOR red = D3DCOLOR_XRGB(255, 0, 0);
        // The depth is the same at the four corners, so the entire target tests a single depth.
        const V quad[] = {{-1, 1, c.z, red}, {1, 1, c.z, red}, {-1, -1, c.z, red}, {1, -1, c.z, red}};
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        device->EndScene();
        const golden::Result r = golden::Compare(ReadBackBuffer(), Filled(64, 64, 0, 0, 255), 1, 0);
        EXPECT_TRUE(r.ok) << (c.table ? "table" : "vertex") << (c.pixelShader ? " with a pixel shader" : "")
                          << " fog at " << c.fogAt << ", z " << c.z << ": " << r.message;
    }
    // The shader is taken off the device before its reference is released.
    device->SetPixelShader(nullptr);
    shader->Release();
}

// --- texture stages ----------------------------------------------------------------

class StageTest : public GlTest {
protected:
    // Drawing is redirected to a small target that has an alpha channel, so the stages' alpha
    // result can be read back. The base SetUp runs first because the calls below use its device.
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
                  D3D_OK);
        device->SetRenderTarget(0, target);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        texture->LockRect(0, &lr, nullptr, 0);
        *static_cast<DWORD*>(lr.pBits) = kTexture;
        texture->UnlockRect(0);
        device->SetTexture(0, texture);
        // The factor is the same for all stage tests; those that need it select it with
        // D3DTA_TFACTOR.
        device->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
    }
    // The back buffer is made the render target again before this test's own target is released.
    // GetBackBuffer hands out a reference, which is why back is released as well. The base
    // TearDown comes last, as the steps before it still use the device.
    void TearDown() override
    {
        device->SetTexture(0, nullptr);
        IDirect3DSurface9* back = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        device->SetRenderTarget(0, back);
        back->Release();
        target->Release();
        texture->Release();
        GlTest::TearDown();
    }
    // Draws an 8x8 quad with the diffuse and specular colours, returns the
    // pixel as RGBA.
    Vec4 Shade()
    {
        // The field order follows the vertex format set below: transformed position with rhw,
        // diffuse, specular, then one texture coordinate pair.
        struct V { float x, y, z, rhw; D3DCOLOR d, s; float u, v; };
        // The four corners carry the same colours and coordinates, so the quad is one flat colour
        // and a single pixel from its middle is enough to read.
        const V quad[] = {{0, 0, 0.5f, 1, kDiffuse, kSpecular, 0.5f, 0.5f},
                          {8, 0, 0.5f, 1, kDiffuse, kSpecular, 0.5f, 0.5f},
                          {0, 8, 0.5f, 1, kDiffuse, kSpecular, 0.5f, 0.5f},
                          {8, 8, 0.5f, 1, kDiffuse, kSpecular, 0.5f, 0.5f}};
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device->BeginScene();
        // An EXPECT and not an ASSERT, because a function that returns a value cannot use the
        // ASSERT macros, which return without one.
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        device->EndScene();
        const golden::Image image = ReadTarget(target);
        const uint8_t* p = image.At(4, 4);
        return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
    }

    // The four alphas differ, at about 0.38, 0.63, 0.31 and 0.25, and the channels within each
    // colour differ too. An operation that picks the wrong argument or the wrong alpha therefore
    // gives a different number.
    static constexpr D3DCOLOR kTexture = D3DCOLOR_ARGB(0x60, 0xC0, 0x40, 0x80);
    static constexpr D3DCOLOR kDiffuse = D3DCOLOR_ARGB(0xA0, 0x30, 0xE0, 0x90);
    static constexpr D3DCOLOR kSpecular = D3DCOLOR_ARGB(0x50, 0x20, 0x10, 0x70);
    static constexpr D3DCOLOR kFactor = D3DCOLOR_ARGB(0x40, 0x80, 0xFF, 0x10);
    // Both pointers are filled in SetUp and hold one reference each, which TearDown releases.
    IDirect3DSurface9* target = nullptr;
    IDirect3DTexture9* texture = nullptr;
};

// The stage operations on one channel as Direct3D 9 defines them, with
// arg1 = texture, arg2 = diffuse, arg0 = texture factor.
double StageOp(D3DTEXTUREOP op, double a0, double a1, double a2, double texA, double diffA, double factorA,
               double curA, double a1Alpha)
{
    // Results are returned unclamped and the caller limits them to 0..1. Texture minus diffuse,
    // for example, is 0.25 - 0.88 in green, which is negative here and becomes 0 there.
    switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 * a2;
    case D3DTOP_MODULATE2X: return 2 * a1 * a2;
    case D3DTOP_MODULATE4X: return 4 * a1 * a2;
    case D3DTOP_ADD: return a1 + a2;
    // The 0.5 bias lets one argument act as a signed offset: for red, 0.753 + 0.188 - 0.5 gives
    // 0.441.
    case D3DTOP_ADDSIGNED: return a1 + a2 - 0.5;
    case D3DTOP_ADDSIGNED2X: return 2 * (a1 + a2 - 0.5);
    case D3DTOP_SUBTRACT: return a1 - a2;
    case D3DTOP_ADDSMOOTH: return a1 + a2 - a1 * a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return a1 * diffA + a2 * (1 - diffA);
    case D3DTOP_BLENDTEXTUREALPHA: return a1 * texA + a2 * (1 - texA);
    case D3DTOP_BLENDFACTORALPHA: return a1 * factorA + a2 * (1 - factorA);
    // Unlike BLENDTEXTUREALPHA, the first argument is not scaled by the texture's alpha, since it
    // is taken to be multiplied by it already.
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + a2 * (1 - texA);
    case D3DTOP_BLENDCURRENTALPHA: return a1 * curA + a2 * (1 - curA);
    // In this and the next three operations a1Alpha is the alpha of argument 1, while a1 is the
    // colour channel being computed.
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return a1 + a1Alpha * a2;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return a1 * a2 + a1Alpha;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return (1 - a1Alpha) * a2 + a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return (1 - a1) * a2 + a1Alpha;
    case D3DTOP_MULTIPLYADD: return a0 + a1 * a2;
    // Argument 0 is the weight: 1 gives argument 1, and 0 gives argument 2.
    case D3DTOP_LERP: return a0 * a1 + (1 - a0) * a2;
    default: return 0;
    }
}

// Runs each operation through the device and through StageOp, with the same three arguments, and
// compares the colour channels one by one.
TEST_F(StageTest, ColourOperationsCombineTheirArguments)
{
    const Vec4 t = Unpack(kTexture), d = Unpack(kDiffuse), f = Unpack(kFactor);
    const D3DTEXTUREOP ops[] = {
        D3DTOP_SELECTARG1,        D3DTOP_SELECTARG2,           D3DTOP_MODULATE,
        D3DTOP_MODULATE2X,        D3DTOP_MODULATE4X,           D3DTOP_ADD,
        D3DTOP_ADDSIGNED,         D3DTOP_ADDSIGNED2X,          D3DTOP_SUBTRACT,
        D3DTOP_ADDSMOOTH,         D3DTOP_BLENDDIFFUSEALPHA,    D3DTOP_BLENDTEXTUREALPHA,
        D3DTOP_BLENDFACTORALPHA,  D3DTOP_BLENDTEXTUREALPHAPM,  D3DTOP_BLENDCURRENTALPHA,
        D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTOP_MODULATECOLOR_ADDALPHA, D3DTOP_MODULATEINVALPHA_ADDCOLOR,
        D3DTOP_MODULATEINVCOLOR_ADDALPHA, D3DTOP_MULTIPLYADD,  D3DTOP_LERP,
    };
    // Argument 0 matters only to MULTIPLYADD and LERP, the two operations for which StageOp reads
    // a0.
    device->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_TFACTOR);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // Alpha is set to pass the diffuse alpha through, whatever the colour operation does. The
    // check at the end of the loop confirms that no colour operation leaks into alpha.
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    for (D3DTEXTUREOP op : ops) {
        device->SetTextureStageState(0, D3DTSS_COLOROP, op);
        const Vec4 got = Shade();
        for (int c = 0; c < 3; ++c) {
            // In stage 0 CURRENT is the diffuse colour.
            const double want =
                std::clamp(StageOp(op, f[c], t[c], d[c], t[3], d[3], f[3], d[3], t[3]), 0.0, 1.0);
            // The tolerance is one and a half steps of an 8-bit channel, which leaves room for
            // rounding in the target and in between.
            EXPECT_NEAR(got[c], want, 1.5 / 255) << "op " << op << " channel " << c;
        }
        EXPECT_NEAR(got[3], d[3], 1.5 / 255) << "op " << op;
    }
}

// The colour operation is fixed to SELECTARG1, so the colour channels show argument 1 with its
// modifier, while alpha runs an operation of its own with separate arguments.
TEST_F(StageTest, AlphaOperationsAndArgumentModifiers)
{
    const Vec4 t = Unpack(kTexture), d = Unpack(kDiffuse), f = Unpack(kFactor), s = Unpack(kSpecular);
    // want is in RGBA order and already clamped, as the add and subtract cases show with their min
    // and max.
    struct Case { DWORD colorArg1; DWORD alphaOp; DWORD alphaArg1; DWORD alphaArg2; Vec4 want; };
    const Case cases[] = {
        // Alpha replicated into the colour channels; complemented colour.
        {D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
         {t[3], t[3], t[3], t[3] * d[3]}},
        {D3DTA_TFACTOR | D3DTA_COMPLEMENT, D3DTOP_ADD, D3DTA_TFACTOR, D3DTA_DIFFUSE,
         {1 - f[0], 1 - f[1], 1 - f[2], std::min(1.0, f[3] + d[3])}},
        {D3DTA_SPECULAR, D3DTOP_SUBTRACT, D3DTA_DIFFUSE, D3DTA_TEXTURE | D3DTA_COMPLEMENT,
         {s[0], s[1], s[2], std::max(0.0, d[3] - (1 - t[3]))}},
        {D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_SPECULAR, D3DTA_DIFFUSE, {d[0], d[1], d[2], s[3]}},
    };
    for (const Case& c : cases) {
        // With SELECTARG1 argument 2 has no influence on colour, so COLORARG2 is left alone.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, c.colorArg1);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.alphaArg2);
        const Vec4 got = Shade();
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], c.want[i], 1.5 / 255) << "arg " << c.colorArg1 << " alpha op " << c.alphaOp
                                                      << " channel " << i;
    }
}

// Uses three stages to show that TEMP and CURRENT are separate registers: what stage 0 writes to
// TEMP must survive stage 1 and still be there for stage 2.
TEST_F(StageTest, StagesChainThroughCurrentTempAndSpecular)
{
    const Vec4 t = Unpack(kTexture), d = Unpack(kDiffuse), f = Unpack(kFactor), s = Unpack(kSpecular);
    // Stage 0 writes texture * diffuse into TEMP, stage 1 leaves CURRENT as
    // the factor, stage 2 adds TEMP; specular is added after the stages.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // Sends stage 0's colour and alpha to TEMP. CURRENT is then not written by this stage and
    // still holds the diffuse colour when stage 1 starts.
    device->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
    device->SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_TEMP);
    device->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // Alpha is taken from TEMP, where stage 0 left the texture's alpha. Stage 1 handed on the
    // diffuse alpha, so reading CURRENT here by mistake would fail the alpha check.
    device->SetTextureStageState(2, D3DTSS_ALPHAARG1, D3DTA_TEMP);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    const Vec4 got = Shade();
    // There are two limits: the stage result is clamped first, and then the sum with the specular
    // colour. Specular adds to colour only, so alpha stays the texture's.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], std::min(1.0, std::min(1.0, f[c] + t[c] * d[c]) + s[c]), 1.5 / 255) << c;
    EXPECT_NEAR(got[3], t[3], 1.5 / 255);
    // Without specular and with stage 1 disabled, only stage 0's TEMP
    // write happened: CURRENT stays the diffuse colour.
    device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    // Disabling a stage also ends the chain, so stage 2, though still set up, no longer adds TEMP.
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    const Vec4 only = Shade();
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(only[c], d[c], 1.5 / 255) << c;
}

// The operation yields one number and writes it to alpha as well as to the three colours, so four
// channels are compared with the same value.
TEST_F(StageTest, DotProduct3ReplicatesIntoEveryChannel)
{
    const Vec4 t = Unpack(kTexture), d = Unpack(kDiffuse);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    double dot = 0;
    // Each channel is centred on 0.5 to make it signed, and the factor of 4 brings the two halved
    // ranges back to full scale. With these constants the sum is about -0.17, so four times it is
    // negative and clamps to 0.
    for (int c = 0; c < 3; ++c)
        dot += (t[c] - 0.5) * (d[c] - 0.5);
    const double want = std::clamp(4 * dot, 0.0, 1.0);
    const Vec4 got = Shade();
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], want, 1.5 / 255) << c;
}

// --- per-pixel tests and blending ------------------------------------------------

class PixelTest : public GlTest {
protected:
    // Gives the tests a target of their own with an alpha channel, and sets stage 0 to hand on the
    // vertex colour, so that the quads arrive at the per-pixel steps with exactly the colour they
    // were drawn with.
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_EQ(device->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                             nullptr),
                  D3D_OK);
        device->SetRenderTarget(0, target);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }
    // The back buffer goes back in place before the target is released, and the base class is torn
    // down last because the device is needed until then.
    void TearDown() override
    {
        IDirect3DSurface9* back = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        device->SetRenderTarget(0, back);
        back->Release();
        target->Release();
        GlTest::TearDown();
    }
    IDirect3DSurface9* target = nullptr;
};

TEST_F(PixelTest, AlphaTestComparesTheEightBitAlphaWithAlphaRef)
{
    // Four columns with alpha 0x20, 0x80, 0x81 and 0xF0 from the vertices.
    const BYTE alphas[4] = {0x20, 0x80, 0x81, 0xF0};
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // The reference equals the second column's alpha and is one below the third's, so strict and
    // non-strict comparisons give different columns.
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    // pass[i] says whether the column with alphas[i] gets through.
    struct Case { D3DCMPFUNC func; bool pass[4]; };
    const Case cases[] = {
        {D3DCMP_NEVER, {false, false, false, false}},  {D3DCMP_LESS, {true, false, false, false}},
        {D3DCMP_EQUAL, {false, true, false, false}},   {D3DCMP_LESSEQUAL, {true, true, false, false}},
        {D3DCMP_GREATER, {false, false, true, true}},  {D3DCMP_NOTEQUAL, {true, false, true, true}},
        {D3DCMP_GREATEREQUAL, {false, true, true, true}}, {D3DCMP_ALWAYS, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        device->SetRenderState(D3DRS_ALPHAFUNC, c.func);
        // Clearing for each function leaves rejected columns at 0 instead of showing what the
        // previous function let through.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device->BeginScene();
        for (int i = 0; i < 4; ++i)
            DrawScreenQuad(float(i * 16), 0, float(i * 16 + 16), 64, D3DCOLOR_ARGB(alphas[i], 255, 255, 255));
        device->EndScene();
        golden::Image expected(64, 64);
        // Only passing columns are filled, with their own alpha. Blending is not enabled, so the
        // target stores the vertex alpha as it was given and the comparison can be exact.
        for (int i = 0; i < 4; ++i)
            if (c.pass[i])
                FillRect(expected, i * 16, 0, i * 16 + 16, 64, 255, 255, 255, alphas[i]);
        const golden::Result r = golden::Compare(ReadTarget(target), expected, 0, 0);
        EXPECT_TRUE(r.ok) << "func " << c.func << ": " << r.message;
    }
}

// Repeats the blend equation on the CPU for each pair of factors and each operation, then checks
// separate alpha blending on its own at the end.
TEST_F(PixelTest, BlendFactorsAndOperations)
{
    const D3DCOLOR dst = D3DCOLOR_ARGB(0x80, 0x40, 0x80, 0xC0);
    const D3DCOLOR src = D3DCOLOR_ARGB(0x40, 0xFF, 0x20, 0x60);
    const Vec4 S = Unpack(src), D = Unpack(dst);
    struct Case { DWORD srcBlend, dstBlend, op; };
    const Case cases[] = {
        {D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD},
        {D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD},
        {D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLENDOP_ADD},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX},
        {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD},
        {D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR, D3DBLENDOP_ADD},
    };
    const D3DCOLOR blendFactor = D3DCOLOR_ARGB(0x20, 0x40, 0x80, 0xFF);
    const Vec4 F = Unpack(blendFactor);
    // Gives the factor for one channel. The colour factors depend on the channel, while the alpha
    // factors are the same for all four. BOTHSRCALPHA is not handled here and is replaced before
    // the call.
    auto factor = [&](DWORD b, int c) -> double {
        switch (b) {
        case D3DBLEND_ZERO: return 0;
        case D3DBLEND_ONE: return 1;
        case D3DBLEND_SRCCOLOR: return S[c];
        case D3DBLEND_INVSRCCOLOR: return 1 - S[c];
        case D3DBLEND_SRCALPHA: return S[3];
        case D3DBLEND_INVSRCALPHA: return 1 - S[3];
        case D3DBLEND_DESTALPHA: return D[3];
        case D3DBLEND_INVDESTALPHA: return 1 - D[3];
        case D3DBLEND_DESTCOLOR: return D[c];
        case D3DBLEND_BLENDFACTOR: return F[c];
        case D3DBLEND_INVBLENDFACTOR: return 1 - F[c];
        default: return 0;
        }
    };
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_BLENDFACTOR, blendFactor);
    for (const Case& c : cases) {
        device->SetRenderState(D3DRS_SRCBLEND, c.srcBlend);
        device->SetRenderState(D3DRS_DESTBLEND, c.dstBlend);
        device->SetRenderState(D3DRS_BLENDOP, c.op);
        // The clear supplies the destination colour, and has to be repeated because each draw
        // overwrites it.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, dst, 1.0f, 0);
        device->BeginScene();
        DrawScreenQuad(0, 0, 64, 64, src);
        device->EndScene();
        const golden::Image image = ReadTarget(target);
        for (int ch = 0; ch < 4; ++ch) {
            DWORD sb = c.srcBlend, db = c.dstBlend;
            // This source factor sets both sides, so the case's ZERO for the destination is
            // overruled. Red becomes 1 * 0.251 + 0.251 * 0.749, about 0.44.
            if (sb == D3DBLEND_BOTHSRCALPHA) {
                sb = D3DBLEND_SRCALPHA;
                db = D3DBLEND_INVSRCALPHA;
            }
            const double s = S[ch] * factor(sb, ch), d = D[ch] * factor(db, ch);
            double want;
            // SUBTRACT takes the destination from the source and REVSUBTRACT the reverse. MIN and
            // MAX compare the plain colours without their factors, so s and d are not used for
            // them.
            switch (c.op) {
            case D3DBLENDOP_SUBTRACT: want = s - d; break;
            case D3DBLENDOP_REVSUBTRACT: want = d - s; break;
            case D3DBLENDOP_MIN: want = std::min(S[ch], D[ch]); break;
            case D3DBLENDOP_MAX: want = std::max(S[ch], D[ch]); break;
            default: want = s + d; break;
            }
            EXPECT_NEAR(image.At(10, 10)[ch] / 255.0, std::clamp(want, 0.0, 1.0), 1.5 / 255)
                << "blend " << c.srcBlend << "/" << c.dstBlend << " op " << c.op << " channel " << ch;
        }
    }
    // Separate alpha blending: colour adds, alpha keeps the destination.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    // From here alpha has its own factors, ZERO and ONE, while colour keeps ONE and ONE. The blend
    // operation stays ADD for both.
    device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ONE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, dst, 1.0f, 0);
    device->BeginScene();
    DrawScreenQuad(0, 0, 64, 64, src);
    device->EndScene();
    const golden::Image image = ReadTarget(target);
    // Red is 0xFF + 0x40 and saturates at 255. Alpha stays at the destination's 0x80; with the
    // colour factors it would have become 0xC0.
    EXPECT_EQ(image.At(3, 3)[0], 255);
    EXPECT_EQ(image.At(3, 3)[3], 0x80);
}

TEST_F(PixelTest, ColourWriteMaskKeepsDisabledChannels)
{
    // Four different values are cleared in, so the result shows which channels were left alone:
    // green 0x33 and blue 0x44 remain, while red and alpha turn to 0xFF.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0x11, 0x22, 0x33, 0x44), 1.0f, 0);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA);
    device->BeginScene();
    DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_ARGB(0xFF, 0xFF, 0xFF, 0xFF));
    device->EndScene();
    EXPECT_IMAGE(ReadTarget(target), Filled(64, 64, 0xFF, 0x33, 0x44, 0xFF), 0, 0);
}

// The first half marks an area with a reference value and draws through it. The second changes the
// stencil by the facing of the triangles and shows the result in two colours.
TEST_F(PixelTest, StencilMasksDrawsOneAndTwoSided)
{
    // The test brings its own surface because it needs the 8 stencil bits of D24S8. Depth testing
    // is off from SetUp, so the depth part is not cleared.
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(64, 64, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr),
              D3D_OK);
    device->SetDepthStencilSurface(depth);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0, 1.0f, 0);
    // Mark the left half with 1 without touching colour.
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_STENCILREF, 1);
    // With ALWAYS as the test, each covered pixel passes and takes the reference value 1.
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    device->BeginScene();
    DrawScreenQuad(0, 0, 32, 64, 0xffffffff);
    // Only where the stencil equals 1 does the red quad land.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    // The mark is only read from here on, so the red quad must not alter it.
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_XRGB(255, 0, 0));
    device->EndScene();
    golden::Image expected(64, 64);
    FillRect(expected, 0, 0, 64, 64, 0, 0, 0, 0);
    FillRect(expected, 0, 0, 32, 64, 255, 0, 0, 255);
    EXPECT_IMAGE(ReadTarget(target), expected, 0, 0);

    // Two-sided: clockwise faces increment, counter-clockwise ones keep
    // the value; a pass with EQUAL 2 then shows only the clockwise quad.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0, 1.0f, 1);
    // Both windings have to be rasterised for the two-sided states to matter; culling would drop
    // one of them.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    device->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
    // Counter-clockwise faces go from 1 down to 0, while clockwise ones go up to 2. The blue quad
    // with reference 0 finds the first group and the green quad with reference 2 the second.
    device->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_DECR);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    device->BeginScene();
    DrawScreenQuad(0, 0, 32, 64, 0xffffffff);  // clockwise strip
    // The corners run top left, bottom left, top right, bottom right. That order turns the strip
    // counter-clockwise on screen.
    const ScreenVertex ccw[] = {{32, 0, 0.5f, 1, 0}, {32, 64, 0.5f, 1, 0}, {64, 0, 0.5f, 1, 0},
                                {64, 64, 0.5f, 1, 0}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ccw, sizeof(ScreenVertex));
    // Back to one set of stencil states, so the full-size quads below are tested by STENCILFUNC
    // alone.
    device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device->SetRenderState(D3DRS_STENCILREF, 2);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_XRGB(0, 255, 0));
    device->SetRenderState(D3DRS_STENCILREF, 0);
    DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_XRGB(0, 0, 255));
    device->EndScene();
    // The two rectangles overwrite the whole earlier expectation, so the same image can be used
    // again.
    FillRect(expected, 0, 0, 32, 64, 0, 255, 0, 255);
    FillRect(expected, 32, 0, 64, 64, 0, 0, 255, 255);
    EXPECT_IMAGE(ReadTarget(target), expected, 0, 0);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    // The surface is taken off the device before its reference is released.
    device->SetDepthStencilSurface(nullptr);
    depth->Release();
}

TEST_F(PixelTest, UserClipPlaneCutsInWorldSpace)
{
    Orthographic(device);
    // World moves geometry right by 0.5; the plane x < 0.25 (world) keeps
    // what lies left of it: x - 0.25 >= 0 is clipped away with -x + 0.25 >= 0.
    D3DMATRIX world{};
    world._11 = world._22 = world._33 = world._44 = 1;
    // Direct3D uses row vectors, so a move along x sits in the first column of the fourth row.
    world._41 = 0.5f;
    device->SetTransform(D3DTS_WORLD, &world);
    // A point is kept where -x + 0.25 is at least 0. If the plane were applied before the world
    // transform, the edge would be at world x 0.75, which is screen column 56 and not 40.
    const float plane[4] = {-1, 0, 0, 0.25f};
    device->SetClipPlane(0, plane);
    // The state is a bit mask, with bit 0 standing for plane 0.
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    struct V { float x, y, z; D3DCOLOR c; };
    // In its own space the quad runs from x = -1.5 to 0.5; the world matrix moves that to -1..1,
    // so without the plane it would fill the target.
    const V quad[] = {{-1.5f, 1, 0.5f, 0xffffffff}, {0.5f, 1, 0.5f, 0xffffffff}, {-1.5f, -1, 0.5f, 0xffffffff},
                      {0.5f, -1, 0.5f, 0xffffffff}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    device->EndScene();
    // Screen x of world 0.25 is (0.25 + 1) * 32 = 40.
    golden::Image expected(64, 64);
    FillRect(expected, 0, 0, 40, 64, 255, 255, 255, 255);
    EXPECT_IMAGE(ReadTarget(target), expected, 0, 0);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

}  // namespace

namespace {

TEST_F(PixelTest, BumpEnvironmentMapOffsetsTheNextStage)
{
    // Stage 0: a V8U8 map of constant (du, dv) = (0.5, 0); its matrix passes
    // du to u. Stage 1: the checker, moved half a texture to the left.
    IDirect3DTexture9* bump = nullptr;
    ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, &bump, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    bump->LockRect(0, &lr, nullptr, 0);
    // V8U8 holds two signed bytes, du first. 64 out of 127 is about 0.504, not quite one half.
    static_cast<BYTE*>(lr.pBits)[0] = 64;  // du = 64/127
    static_cast<BYTE*>(lr.pBits)[1] = 0;
    bump->UnlockRect(0);
    IDirect3DTexture9* checker = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &checker, nullptr), D3D_OK);
    checker->LockRect(0, &lr, nullptr, 0);
    static_cast<DWORD*>(lr.pBits)[0] = 0xffff0000;
    static_cast<DWORD*>(lr.pBits)[1] = 0xff0000ff;
    checker->UnlockRect(0);
    device->SetTexture(0, bump);
    device->SetTexture(1, checker);
    // Stage 0 only supplies the offset for the next stage's coordinates. Its colour does not show,
    // because stage 1 selects its own texture for both colour and alpha.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // The factor cancels the uneven byte: 64/127 * 127/64 * 0.5 is 0.5, so u moves by half the
    // checker's width. The other three entries are 0, so v is not moved.
    device->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, FloatBits(127.0f / 64.0f * 0.5f));
    device->SetTextureStageState(0, D3DTSS_BUMPENVMAT01, FloatBits(0.0f));
    device->SetTextureStageState(0, D3DTSS_BUMPENVMAT10, FloatBits(0.0f));
    device->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, FloatBits(0.0f));
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // The vertices have a single coordinate set, so stage 1 has to read set 0 in place of its own
    // number.
    device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    // The shifted u runs from 0.5 to 1.5, so the right half of the quad depends on wrapping to
    // reach the first texel again.
    device->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    struct V { float x, y, z, rhw; D3DCOLOR c; float u, v; };
    // Direct3D 9 puts pixel centres at whole coordinates, so starting at -0.5 makes the quad cover
    // pixels 0 to 63 exactly, with u = 0.5/64 at the first centre.
    const V quad[] = {{-0.5f, -0.5f, 0.5f, 1, 0xffffffff, 0, 0}, {63.5f, -0.5f, 0.5f, 1, 0xffffffff, 1, 0},
                      {-0.5f, 63.5f, 0.5f, 1, 0xffffffff, 0, 1}, {63.5f, 63.5f, 0.5f, 1, 0xffffffff, 1, 1}};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    device->EndScene();
    // u + 0.5 swaps the halves.
    golden::Image expected(64, 64);
    // In the left half u goes from 0.5 to 1, which is the blue second texel; in the right half it
    // wraps to 0..0.5, the red one.
    FillRect(expected, 0, 0, 32, 64, 0, 0, 255, 255);
    FillRect(expected, 32, 0, 64, 64, 255, 0, 0, 255);
    EXPECT_IMAGE(ReadTarget(target), expected, 0, 64);
    // Both textures are unbound before their references are released.
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    bump->Release();
    checker->Release();
}

}  // namespace

namespace {

using BackBufferTest = GlTest;

TEST_F(BackBufferTest, DestinationAlphaOfAnX8TargetIsOne)
{
    // The back buffer is X8R8G8B8: DESTALPHA blends as if alpha were 1,
    // whatever alpha earlier draws wrote.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0, 0, 0, 0), 1.0f, 0);
    device->BeginScene();
    // Drawn with alpha 0, so that any alpha actually stored would be 0 and not happen to be 1.
    DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_ARGB(0, 10, 10, 10));
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // With destination alpha read as 1 and a destination factor of ZERO, the second quad's colour
    // comes through unchanged as 200, 100, 50. If a stored 0 were used, the picture would be
    // black.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_ARGB(0, 200, 100, 50));
    device->EndScene();
    EXPECT_IMAGE(ReadBackBuffer(), Filled(64, 64, 200, 100, 50), 0, 0);
}

}  // namespace
