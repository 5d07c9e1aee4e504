// Shader bytecode from the assembler drawn on GL: constants by register,
// samplers, the fixed-function stage standing in for a missing shader,
// fog from a vertex shader, relative addressing, and constant changes
// between draws.
#include "GlFixture.h"
#include "Raster.h"

#include <string>

namespace {

// Draws small shapes through Direct3D 9 shaders on a test device and compares the pixels read back
// with an image worked out on the CPU. A shader comes from assembler or HLSL source, is checked
// for null by the test, then bound with its constants and vertex format before the clear and the
// draw. The expected image uses the same positions and colours as the draw, so it follows from
// arithmetic and not from a stored picture. Objects handed to the fixture share one list, which is
// released in the teardown once the device no longer has them bound. A failed ASSERT leaves the
// test body early, but the teardown still runs.
class ShaderTest : public GlTest {
protected:
    // Unbinding comes first so that the device lets go of the shaders, declaration and stage 0
    // texture before their references are dropped. The base teardown runs last because the calls
    // above it still need the device.
    void TearDown() override
    {
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetVertexDeclaration(nullptr);
        device->SetTexture(0, nullptr);
        // Drops one reference per entry. An object entered twice would be released twice, so a
        // test must hand over each reference once.
        for (IUnknown* o : owned)
            o->Release();
        GlTest::TearDown();
    }

    // The cast is unchecked: the version on the first line of the source must be a vertex one. A
    // null result passes through the cast as null, and the tests assert on it before they bind the
    // shader.
    IDirect3DVertexShader9* VertexShader(const std::string& source)
    {
        return static_cast<IDirect3DVertexShader9*>(Owned(MakeShader(source)));
    }
    IDirect3DPixelShader9* PixelShader(const std::string& source)
    {
        return static_cast<IDirect3DPixelShader9*>(Owned(MakeShader(source)));
    }
    // Takes over the caller's reference without adding one, so the caller must not release the
    // object as well. Null is returned but not stored, which spares the teardown a check.
    IUnknown* Owned(IUnknown* object)
    {
        if (object)
            owned.push_back(object);
        return object;
    }

    // Matrix rows as vs_1_1 wants them in c[first]..: the transpose of a
    // Direct3D row-vector matrix, so that dp4 with each register gives a
    // coordinate.
    void SetTransposed(UINT first, const float m[16])
    {
        // Element (r, c) moves to (c, r). A translation in x sits in m[12], row 3 column 0, and
        // lands in t[3], the w of the first register. There dp4 multiplies it by the position's w,
        // which is 1, and so adds it to x.
        float t[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                t[c * 4 + r] = m[r * 4 + c];
        // Fills four registers from first on: with first = 0 these are c0 to c3, which leaves c4
        // free for a colour.
        device->SetVertexShaderConstantF(first, t, 4);
    }

    // HLSL through D3DXCompileShader; vertex or pixel by the profile.
    IUnknown* Compiled(const std::string& source, const char* profile) { return Owned(MakeShader(source, profile)); }

    // One reference per entry, released in TearDown. Textures and vertex declarations are pushed
    // here directly, next to the shaders that come through Owned.
    std::vector<IUnknown*> owned;
};

// Must match D3DFVF_XYZ | D3DFVF_DIFFUSE byte for byte: three floats, then a 32-bit colour, 16
// bytes in all. Its size is also the stride given to the draw.
struct PosColour {
    float x, y, z;
    D3DCOLOR c;
};

TEST_F(ShaderTest, AssembledVertexShaderTransformsByConstantRegisters)
{
    // The dcl lines tie inputs to vertex data by usage, not by register number, so the diffuse
    // colour has to arrive in v5 although it is the second element of the vertex. The m4x4 reads
    // c0 to c3, one dp4 for each output coordinate.
    IDirect3DVertexShader9* vs = VertexShader(
        "vs_1_1\n"
        "dcl_position v0\n"
        "dcl_color v5\n"
        "m4x4 oPos, v0, c0\n"
        "mul oD0, v5, c4\n");
    ASSERT_NE(vs, nullptr);
    // Scale by 0.5 and move right by 0.25 in clip space.
    const float m[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.25f, 0, 0, 1};
    SetTransposed(0, m);
    // The vertices are white, so the tint is the result: 0.5 * 255 = 127.5 and 0.25 * 255 = 63.75,
    // expected as 128 and 64 with a tolerance of 1 for the rounding.
    const float tint[4] = {1, 0.5f, 0.25f, 1};
    device->SetVertexShaderConstantF(4, tint, 1);
    device->SetVertexShader(vs);
    // XYZ supplies three components and the shader reads w as 1, without which the translation of
    // 0.25 would have no effect.
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const PosColour tri[] = {{-0.93f, 0.87f, 0.5f, 0xffffffff},
                             {0.91f, 0.13f, 0.5f, 0xffffffff},
                             {-0.17f, -0.95f, 0.5f, 0xffffffff}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(PosColour)), D3D_OK);
    device->EndScene();
    golden::Image expected = Filled(64, 64, 0, 0, 0);
    Point2 v[3];
    for (int i = 0; i < 3; ++i) {
        // Repeats the matrix by hand, then maps clip space to 64 pixels with y pointing down. The
        // first vertex goes from (-0.93, 0.87) to (-0.215, 0.435), which is pixel position (25.12,
        // 18.08).
        const double x = tri[i].x * 0.5 + 0.25, y = tri[i].y * 0.5;
        v[i] = {(x + 1) * 32, (1 - y) * 32};
    }
    // The colour is flat, so the three doubles passed for each covered pixel are ignored.
    RasterTriangle(v, 64, 64, [&](int x, int y, double, double, double) {
        FillRect(expected, x, y, x + 1, y + 1, 255, 128, 64);
    });
    EXPECT_IMAGE(ReadBackBuffer(), expected, 1, 0);

    // New constants show in the next draw.
    const float green[4] = {0, 1, 0, 1};
    // Only c4 changes; the shader, the matrix in c0 to c3 and the vertex format stay bound. A
    // constant upload skipped because the shader is the same would leave the old tint on screen.
    device->SetVertexShaderConstantF(4, green, 1);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(PosColour));
    device->EndScene();
    // The triangle covers the same pixels as before, so painting over the first expected image is
    // enough.
    RasterTriangle(v, 64, 64, [&](int x, int y, double, double, double) {
        FillRect(expected, x, y, x + 1, y + 1, 0, 255, 0);
    });
    EXPECT_IMAGE(ReadBackBuffer(), expected, 1, 0);
}

// Runs one shader of each generation over the same texture: ps_1_1 multiplies by the interpolated
// diffuse colour, ps_2_0 by a constant register. No vertex shader is set, so the pixel shader has
// to link with the fixed-function vertex stage.
TEST_F(ShaderTest, PixelShadersSampleAndUseTheirConstants)
{
    // A 2x2 texture under a fixed-function (pre-transformed) vertex stage.
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    // Handed over straight after creation, so that a failed ASSERT further down still gets the
    // texture released.
    owned.push_back(texture);
    D3DLOCKED_RECT lr;
    texture->LockRect(0, &lr, nullptr, 0);
    const DWORD texels[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
    // Copies row by row because the pitch may be larger than the 8 bytes that two texels take.
    for (int y = 0; y < 2; ++y)
        std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, texels + y * 2, 8);
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    struct Case {
        const char* source;
        D3DCOLOR diffuse;
        float constant[4];
        uint8_t scale[3];  // what each channel of a texel is multiplied by, /255
    };
    // Each case leaves one input idle: the first shader does not read c3, so its constant is zero,
    // and the second does not read the diffuse colour, so that is white. The scale repeats the
    // active input in bytes, such as 0.5, 0.25, 1 as 128, 64, 255.
    const Case cases[] = {
        {"ps_1_1\ntex t0\nmul r0, t0, v0\n", D3DCOLOR_XRGB(128, 255, 64), {0, 0, 0, 0}, {128, 255, 64}},
        {"ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c3\nmov oC0, r0\n", 0xffffffff,
         {0.5f, 0.25f, 1, 1}, {128, 64, 255}},
    };
    for (const Case& c : cases) {
        IDirect3DPixelShader9* ps = PixelShader(c.source);
        ASSERT_NE(ps, nullptr);
        device->SetPixelShader(ps);
        device->SetPixelShaderConstantF(3, c.constant, 1);
        // Pre-transformed positions have pixel centres at whole numbers, so the edges lie at -0.5
        // and 63.5 to cover pixels 0 to 63 exactly. Pixel 0 then samples at u = 0.5 / 64, and the
        // change of texel falls between columns 31 and 32.
        const ScreenTexVertex quad[] = {{-0.5f, -0.5f, 0.5f, 1, c.diffuse, 0, 0},
                                        {63.5f, -0.5f, 0.5f, 1, c.diffuse, 1, 0},
                                        {-0.5f, 63.5f, 0.5f, 1, c.diffuse, 0, 1},
                                        {63.5f, 63.5f, 0.5f, 1, c.diffuse, 1, 1}};
        device->SetFVF(kScreenTexFvf);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
        device->EndScene();
        golden::Image expected(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // Each texel fills a 32x32 block. Pixel (40, 10) gives index 0 * 2 + 1 = 1, the
                // green texel.
                const DWORD t = texels[(y / 32) * 2 + x / 32];
                const uint8_t rgb[3] = {uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)};
                uint8_t* p = expected.At(x, y);
                for (int ch = 0; ch < 3; ++ch)
                    p[ch] = uint8_t((rgb[ch] * c.scale[ch] + 127) / 255);
                p[3] = 255;
            }
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 1, 0);
        EXPECT_TRUE(r.ok) << c.source << ": " << r.message;
    }
}

// A fog factor of 1 keeps the drawn colour and 0 gives the fog colour. White at 0.25 over black
// fog is 0.25 * 255 = 63.75, hence the expected grey of 64.
TEST_F(ShaderTest, VertexShaderFogOutputFeedsFixedFunctionFog)
{
    // oFog carries the fog factor; the fixed pipeline blends with FOGCOLOR.
    IDirect3DVertexShader9* vs = VertexShader(
        "vs_1_1\n"
        "dcl_position v0\n"
        "mov oPos, v0\n"
        "mov oD0, c1\n"
        "mov oFog, c0.x\n");
    ASSERT_NE(vs, nullptr);
    device->SetVertexShader(vs);
    const float factor[4] = {0.25f, 0, 0, 0}, white[4] = {1, 1, 1, 1};
    device->SetVertexShaderConstantF(0, factor, 1);
    device->SetVertexShaderConstantF(1, white, 1);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_XRGB(0, 0, 0));
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetFVF(D3DFVF_XYZ);
    const float quad[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    // Red is neither the drawn colour nor the fog colour, so a pixel the quad misses cannot pass
    // for a fogged one.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
    device->EndScene();
    EXPECT_IMAGE(ReadBackBuffer(), Filled(64, 64, 64, 64, 64), 1, 0);
}

// Both shaders read the same constants and vertices and must give the same picture. If the address
// register were ignored, both quads would use the matrix at c10 and the green one would land on
// the left.
TEST_F(ShaderTest, SkinningWithRelativeAddressingPicksTheBoneMatrix)
{
    // A vs_2_0 skinning shader: each vertex names its bone (a float4x3,
    // three registers from c10) in its blend indices; once assembled, once
    // from HLSL.
    IDirect3DVertexShader9* assembled = VertexShader(
        "vs_2_0\n"
        "dcl_position v0\n"
        "dcl_blendindices v1\n"
        "dcl_color v2\n"
        "mova a0.x, v1.x\n"
        "dp4 r0.x, v0, c[a0.x + 10]\n"
        "dp4 r0.y, v0, c[a0.x + 11]\n"
        "dp4 r0.z, v0, c[a0.x + 12]\n"
        "mov r0.w, v0.w\n"
        "mov oPos, r0\n"
        "mov oD0, v2\n");
    // HLSL indexes whole matrices, so the shader divides the register offset by 3 to get the array
    // index. With the default column-major packing a float4x3 takes three registers, which matches
    // the layout used by the assembled shader.
    auto* compiled = static_cast<IDirect3DVertexShader9*>(Compiled(
        "float4x3 Bones[2] : register(c10);\n"
        "struct VSOut { float4 pos : POSITION; float4 col : COLOR0; };\n"
        "VSOut main(float3 p : POSITION, float bone : BLENDINDICES, float4 col : COLOR0) {\n"
        "    VSOut o; o.pos = float4(mul(float4(p, 1), Bones[(int)(bone / 3)]), 1); o.col = col; return o; }\n",
        "vs_2_0"));
    ASSERT_NE(assembled, nullptr);
    ASSERT_NE(compiled, nullptr);
    // Bone 0 (c10-c12) moves left by 0.5, bone 1 (c13-c15) moves right.
    const float bones[2][12] = {{1, 0, 0, -0.5f, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0}};
    // Each register holds the factors for one output coordinate, with the translation in w: for
    // the first bone, dp4 of (x, y, z, 1) with (1, 0, 0, -0.5) gives x - 0.5.
    device->SetVertexShaderConstantF(10, bones[0], 3);
    device->SetVertexShaderConstantF(13, bones[1], 3);
    // The offsets 0, 12 and 16 must follow the fields of V below, whose size of 20 bytes is the
    // stride of the draw. A change to one needs the same change to the other.
    const D3DVERTEXELEMENT9 decl[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(decl, &declaration), D3D_OK);
    owned.push_back(declaration);
    struct V { float x, y, z, bone; D3DCOLOR c; };
    // Two quads of width 0.5 at the centre, one per bone: index 0 and 3.
    const V quads[] = {{-0.25f, 1, 0.5f, 0, 0xffff0000},  {0.25f, 1, 0.5f, 0, 0xffff0000},
                       {-0.25f, 0, 0.5f, 0, 0xffff0000},  {0.25f, 1, 0.5f, 0, 0xffff0000},
                       {0.25f, 0, 0.5f, 0, 0xffff0000},   {-0.25f, 0, 0.5f, 0, 0xffff0000},
                       {-0.25f, 0, 0.5f, 3, 0xff00ff00},  {0.25f, 0, 0.5f, 3, 0xff00ff00},
                       {-0.25f, -1, 0.5f, 3, 0xff00ff00}, {0.25f, 0, 0.5f, 3, 0xff00ff00},
                       {0.25f, -1, 0.5f, 3, 0xff00ff00},  {-0.25f, -1, 0.5f, 3, 0xff00ff00}};
    device->SetVertexDeclaration(declaration);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // A bone shifts its quad by half a clip unit, or 16 pixels. The red quad spans x -0.75 to
    // -0.25, and (1 - 0.75) * 32 = 8 and (1 - 0.25) * 32 = 24 are its columns.
    golden::Image expected = Filled(64, 64, 0, 0, 0);
    FillRect(expected, 8, 0, 24, 32, 255, 0, 0);    // x -0.75..-0.25
    FillRect(expected, 40, 32, 56, 64, 0, 255, 0);  // x 0.25..0.75
    for (IDirect3DVertexShader9* vs : {assembled, compiled}) {
        device->SetVertexShader(vs);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 4, quads, sizeof(V)), D3D_OK);
        device->EndScene();
        // No tolerance is needed: the colours are pure 0 or 255 and the quad edges fall on pixel
        // boundaries.
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 0, 0);
        EXPECT_TRUE(r.ok) << (vs == assembled ? "assembled: " : "HLSL: ") << r.message;
    }
}

// The vertex shader's COLOR0 and TEXCOORD0 outputs must reach the pixel shader's inputs of the
// same semantic. The texture sits on sampler 1 and the constants on c0, c4 and c2, so an
// implementation that counts from zero instead of using the declared registers fails.
TEST_F(ShaderTest, HlslShadersLinkBySemanticAndReadConstantsByRegister)
{
    struct Profiles { const char* vs; const char* ps; };
    // The pairs link differently: shader model 2 has dedicated colour and texture coordinate
    // registers, while in model 3 the outputs are general registers matched by declared semantic.
    for (const Profiles& p : {Profiles{"vs_2_0", "ps_2_0"}, Profiles{"vs_3_0", "ps_3_0"}}) {
        auto* vs = static_cast<IDirect3DVertexShader9*>(Compiled(
            "float4x4 WorldViewProj : register(c0);\n"
            "float4 Tint : register(c4);\n"
            "struct VSOut { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD0; };\n"
            "VSOut main(float3 p : POSITION, float2 uv : TEXCOORD0) {\n"
            "    VSOut o; o.pos = mul(float4(p, 1), WorldViewProj); o.col = Tint; o.uv = uv; return o; }\n",
            p.vs));
        auto* ps = static_cast<IDirect3DPixelShader9*>(Compiled(
            "sampler2D Tex : register(s1);\n"
            "float4 Scale : register(c2);\n"
            "float4 main(float4 col : COLOR0, float2 uv : TEXCOORD0) : COLOR {\n"
            "    return tex2D(Tex, uv) * col * Scale; }\n",
            p.ps));
        ASSERT_NE(vs, nullptr);
        ASSERT_NE(ps, nullptr);
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        owned.push_back(texture);
        D3DLOCKED_RECT lr;
        texture->LockRect(0, &lr, nullptr, 0);
        const DWORD texels[2] = {0xffffffff, 0xff808080};
        // The texture has a single row, so the pitch plays no part and the two texels are copied
        // in one go.
        std::memcpy(lr.pBits, texels, 8);
        texture->UnlockRect(0);
        device->SetTexture(1, texture);
        // A row-vector matrix goes in transposed (column-major packing):
        // halve x and y.
        const float m[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        SetTransposed(0, m);
        // Tint and scale multiply to (1, 0.5, 0.5). The white texel becomes 255, 128, 128 and the
        // grey one, at 128, becomes 128, 64, 64. The comparison allows 2 because several rounded
        // factors are multiplied.
        const float tint[4] = {1, 0.5f, 1, 1}, scale[4] = {1, 1, 0.5f, 1};
        device->SetVertexShaderConstantF(4, tint, 1);
        device->SetPixelShaderConstantF(2, scale, 1);
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        struct V { float x, y, z, u, v; };
        const V quad[] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
        device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        device->EndScene();
        // The quad covers the middle 32x32 pixels; its left half samples
        // the white texel, the right half the grey one.
        golden::Image expected = Filled(64, 64, 0, 0, 0);
        FillRect(expected, 16, 16, 32, 48, 255, 128, 128);
        FillRect(expected, 32, 16, 48, 48, 128, 64, 64);
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 2, 0);
        EXPECT_TRUE(r.ok) << p.vs << "/" << p.ps << ": " << r.message;
        // TearDown clears stage 0 only, so stage 1 is unbound here, before the texture is
        // released.
        device->SetTexture(1, nullptr);
    }
}

}  // namespace

namespace {

// The vertex shader writes no oFog, so the factor must come from depth: (1 - 0.25) / (1 - 0) =
// 0.75, and 0.75 * 255 = 191.25 gives the expected 191. The same value is required with a pixel
// shader and with the fixed pixel stage.
TEST_F(ShaderTest, TableFogAppliesAfterShadersFromDepth)
{
    // With an identity projection, table fog measures device depth: a quad
    // at z = 0.25 under linear fog from 0 to 1 keeps 75 % of its colour.
    IDirect3DVertexShader9* vs = VertexShader("vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, c0\n");
    IDirect3DPixelShader9* ps = PixelShader("ps_1_1\nmov r0, v0\n");
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    D3DMATRIX identity{};
    identity._11 = identity._22 = identity._33 = identity._44 = 1;
    // The vertex shader passes positions through and does not read this matrix. It matters only to
    // the fog, as the source of the choice of depth measure.
    device->SetTransform(D3DTS_PROJECTION, &identity);
    const float white[4] = {1, 1, 1, 1};
    device->SetVertexShaderConstantF(0, white, 1);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_XRGB(0, 0, 0));
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    // Render states are 32-bit integers, so a float goes in as its bit pattern; a plain conversion
    // of 1.0 would store the integer 1.
    device->SetRenderState(D3DRS_FOGSTART, FloatBits(0.0f));
    device->SetRenderState(D3DRS_FOGEND, FloatBits(1.0f));
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetFVF(D3DFVF_XYZ);
    const float quad[4][3] = {{-1, 1, 0.25f}, {1, 1, 0.25f}, {-1, -1, 0.25f}, {1, -1, 0.25f}};
    struct Case { bool pixelShader; };
    for (const Case& c : {Case{true}, Case{false}}) {
        device->SetVertexShader(vs);
        device->SetPixelShader(c.pixelShader ? ps : nullptr);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0);
        device->BeginScene();
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
        device->EndScene();
        const golden::Result r = golden::Compare(ReadBackBuffer(), Filled(64, 64, 191, 191, 191), 1, 0);
        EXPECT_TRUE(r.ok) << (c.pixelShader ? "pixel shader: " : "fixed pixel stage: ") << r.message;
    }
}

}  // namespace

namespace {

// The left half is drawn and the right half keeps the clear colour, so one readback checks both
// ways of writing the target. A target clamped to the range 0 to 1 would return 1 in place of 2.5.
TEST_F(ShaderTest, FloatRenderTargetsKeepValuesBeyondOne)
{
    // An R16F render-target texture (as for depth maps) cleared, then drawn
    // with a shader writing 2.5: the readback holds the half float.
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R16F, D3DPOOL_DEFAULT, &texture, nullptr),
              D3D_OK);
    // GetSurfaceLevel hands out a reference of its own. Neither it nor the texture goes into the
    // owned list; both are released at the end of the test.
    IDirect3DSurface9* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    device->SetRenderTarget(0, level);
    device->SetDepthStencilSurface(nullptr);
    // Only the target flag is passed, since no depth surface is bound and a depth clear needs one.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(128, 0, 0), 1.0f, 0);
    // The def puts the value in the shader itself, so no constant is set from outside. It takes
    // ps_2_0 because constants in ps_1_x are limited to the range -1 to 1.
    IDirect3DPixelShader9* ps = PixelShader("ps_2_0\ndef c0, 2.5, 0, 0, 1\nmov oC0, c0\n");
    ASSERT_NE(ps, nullptr);
    device->SetPixelShader(ps);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->BeginScene();
    // Covers columns 0 to 3 of 8. The checks below read columns 1 and 6, well away from the edge
    // between the halves. The diffuse colour of 0 is not read by the shader.
    const ScreenVertex quad[] = {{0, 0, 0.5f, 1, 0}, {4, 0, 0.5f, 1, 0}, {0, 8, 0.5f, 1, 0}, {4, 8, 0.5f, 1, 0}};
    device->SetFVF(kScreenFvf);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex)), D3D_OK);
    device->EndScene();
    // A render target in the default pool is not locked directly; its contents are first copied to
    // a system memory surface of the same size and format.
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_R16F, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(level, copy), D3D_OK);
    D3DLOCKED_RECT lr;
    copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    // The pitch is in bytes and the pointer steps in 16-bit values, hence the division by 2. This
    // is the start of row 3.
    const uint16_t* row = static_cast<const uint16_t*>(lr.pBits) + 3 * lr.Pitch / 2;
    // Exponent field 16 stands for a factor of 2 and the fraction 0x100 / 0x400 for 0.25, so the
    // value is 1.25 * 2.
    EXPECT_EQ(row[1], 0x4100);  // 2.5
    // Half floats from 0.5 to 1 are 1/2048 apart, so 128/255, about 0.50196, lies 4 steps above
    // 0x3800. The tolerance of 8 leaves room for rounding.
    EXPECT_NEAR(row[6], 0x3800, 8);  // about 0.5 (128/255) from the clear
    copy->UnlockRect();
    copy->Release();
    // The back buffer becomes the target again before the surface and texture are released, so the
    // device is not left drawing into the small texture.
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->SetRenderTarget(0, back);
    back->Release();
    level->Release();
    texture->Release();
}

}  // namespace

namespace {

// With a vertex shader the planes are in clip space; a draw with them
// enabled followed by one without them in the same scene clips only the
// first, whatever kind of shader draws and in which order.
TEST_F(ShaderTest, UserClipPlanesApplyOnlyWhileEnabled)
{
    // The same pass-through shader in three forms, each taking its colour from c0, so one constant
    // upload recolours a draw whichever form is bound.
    IDirect3DVertexShader9* vs11 = VertexShader("vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, c0\n");
    IDirect3DVertexShader9* vs20 = VertexShader("vs_2_0\ndcl_position v0\nmov oPos, v0\nmov oD0, c0\n");
    auto* hlsl = static_cast<IDirect3DVertexShader9*>(
        Compiled("float4 Colour : register(c0);\n"
                 "struct VSOut { float4 pos : POSITION; float4 col : COLOR0; };\n"
                 "VSOut main(float4 p : POSITION) { VSOut o; o.pos = p; o.col = Colour; return o; }\n",
                 "vs_2_0"));
    ASSERT_NE(vs11, nullptr);
    ASSERT_NE(vs20, nullptr);
    ASSERT_NE(hlsl, nullptr);
    // Keeps clip-space x <= 0.25, that is the pixels left of column 40.
    const float plane[4] = {-1, 0, 0, 0.25f};
    // A point is kept while -x + 0.25 * w is not negative. With w = 1 the border is x = 0.25, and
    // (0.25 + 1) * 32 = 40.
    device->SetClipPlane(0, plane);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetFVF(D3DFVF_XYZ);
    const float top[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, 0, 0.5f}, {1, 0, 0.5f}};
    const float bottom[4][3] = {{-1, 0, 0.5f}, {1, 0, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    struct Case {
        const char* what;
        IDirect3DVertexShader9* shader;
        bool clipFirst;
    };
    // Both orders are covered, since a plane could stay on after the first draw or fail to come on
    // for the second.
    const Case cases[] = {
        {"vs_1_1, clipped first", vs11, true}, {"vs_2_0, clipped first", vs20, true},
        {"HLSL, clipped first", hlsl, true},   {"vs_2_0, clipped second", vs20, false},
        {"HLSL, clipped second", hlsl, false},
    };
    for (const Case& c : cases) {
        device->SetVertexShader(c.shader);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        // The top half in red, the bottom half in green; one of them with the plane.
        device->SetRenderState(D3DRS_CLIPPLANEENABLE, c.clipFirst ? 1 : 0);
        device->SetVertexShaderConstantF(0, red, 1);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, top, sizeof top[0]), D3D_OK);
        // Bit 0 stands for plane 0. The switch falls between two draws of one scene with the same
        // shader, so the clip state has to be looked at again for each draw and not just when a
        // shader is bound.
        device->SetRenderState(D3DRS_CLIPPLANEENABLE, c.clipFirst ? 0 : 1);
        device->SetVertexShaderConstantF(0, green, 1);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, bottom, sizeof bottom[0]), D3D_OK);
        device->EndScene();
        golden::Image expected = Filled(64, 64, 0, 0, 0);
        // The half drawn with the plane ends at column 40 and the other spans all 64.
        FillRect(expected, 0, 0, c.clipFirst ? 40 : 64, 32, 255, 0, 0);
        FillRect(expected, 0, 32, c.clipFirst ? 64 : 40, 64, 0, 255, 0);
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 0, 0);
        EXPECT_TRUE(r.ok) << c.what << ": " << r.message;
    }
    // The last cases end with the plane enabled, so it is switched off here.
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

}  // namespace

namespace {

// vPos is the pixel's column and row, whole numbers: a shader writing
// vPos * 4/255 gives the byte 4x in red and 4y in green.
TEST_F(ShaderTest, VPosIsThePixelsColumnAndRow)
{
    // A ps_3_0 shader needs a vs_3_0 partner, which is why even this pass-through vertex shader is
    // compiled for model 3.
    auto* vs = static_cast<IDirect3DVertexShader9*>(
        Compiled("float4 main(float4 p : POSITION) : POSITION { return p; }\n", "vs_3_0"));
    // The x and y of c0 hold 4/255. Its z and w, 0 and 1, are copied to give blue 0 and alpha 1.
    IDirect3DPixelShader9* assembled = PixelShader(
        "ps_3_0\n"
        "def c0, 0.0156862745, 0.0156862745, 0, 1\n"
        "dcl vPos.xy\n"
        "mul r0.xy, vPos, c0\n"
        "mov r0.zw, c0\n"
        "mov oC0, r0\n");
    auto* hlsl = static_cast<IDirect3DPixelShader9*>(
        Compiled("float4 main(float2 pos : VPOS) : COLOR { return float4(pos * (4.0 / 255.0), 0, 1); }\n",
                 "ps_3_0"));
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(assembled, nullptr);
    ASSERT_NE(hlsl, nullptr);
    golden::Image expected(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = expected.At(x, y);
            // The largest value is 4 * 63 = 252, so the byte does not overflow.
            p[0] = uint8_t(4 * x), p[1] = uint8_t(4 * y), p[2] = 0, p[3] = 255;
        }
    device->SetVertexShader(vs);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetFVF(D3DFVF_XYZ);
    const float quad[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    for (IDirect3DPixelShader9* ps : {assembled, hlsl}) {
        device->SetPixelShader(ps);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
        device->EndScene();
        // Exact comparison: a position off by half a pixel would shift a channel by 2, and rows
        // counted from the bottom would reverse the green ramp.
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 0, 0);
        EXPECT_TRUE(r.ok) << (ps == assembled ? "assembled: " : "HLSL: ") << r.message;
    }
}

// texkill kills a pixel when one of the components it tests is below 0:
// x, y, z and w from shader model 2 on, x, y and z before. Each case puts
// a negative value in one component on the left half and a positive one on
// the right.
TEST_F(ShaderTest, TexkillTestsTheComponentsOfItsShaderModel)
{
    struct Shader {
        const char* what;
        IDirect3DPixelShader9* shader;
        bool testsW;
    };
    // The shaders are built inside the table, so their null checks come in the loop, where the
    // message can name the one that failed.
    const Shader shaders[] = {
        {"ps_2_0 on t0", PixelShader("ps_2_0\ndcl t0\ntexkill t0\nmov oC0, c0\n"), true},
        {"ps_2_0 on r0", PixelShader("ps_2_0\ndcl t0\nmov r0, t0\ntexkill r0\nmov oC0, c0\n"), true},
        {"ps_1_1 on t0", PixelShader("ps_1_1\ntexkill t0\nmov r0, c0\n"), false},
    };
    const float white[4] = {1, 1, 1, 1};
    device->SetPixelShaderConstantF(0, white, 1);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    // TEXCOORDSIZE4 makes the texture coordinate four floats wide, so that z and w reach the
    // shader. V matches it with 16 bytes of position and 16 of coordinates.
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0));
    struct V { float x, y, z, rhw, t[4]; };
    for (const Shader& s : shaders)
        for (int component = 0; component < 4; ++component) {
            ASSERT_NE(s.shader, nullptr) << s.what;
            // -1 at the left edge, +1 at the right: negative left of x = 32.
            V quad[4] = {{-0.5f, -0.5f, 0.5f, 1, {0.5f, 0.5f, 0.5f, 0.5f}},
                         {63.5f, -0.5f, 0.5f, 1, {0.5f, 0.5f, 0.5f, 0.5f}},
                         {-0.5f, 63.5f, 0.5f, 1, {0.5f, 0.5f, 0.5f, 0.5f}},
                         {63.5f, 63.5f, 0.5f, 1, {0.5f, 0.5f, 0.5f, 0.5f}}};
            // Vertices 0 and 2 are the left edge, 1 and 3 the right. The other components stay at
            // 0.5 everywhere, so only the chosen one can cause a kill.
            quad[0].t[component] = quad[2].t[component] = -1.0f;
            quad[1].t[component] = quad[3].t[component] = 1.0f;
            device->SetPixelShader(s.shader);
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            device->BeginScene();
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
            device->EndScene();
            // Components 0 to 2 count for every shader here, and w only where testsW is set. For
            // ps_1_1 with a negative w the whole quad must therefore stay white.
            const bool kills = component < 3 || s.testsW;
            golden::Image expected = Filled(64, 64, 255, 255, 255);
            if (kills)
                FillRect(expected, 0, 0, 32, 64, 0, 0, 0);
            // The column at 31.5 of a 64-wide ramp is within rounding of 0.
            const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 0, 64);
            // The last argument of the comparison, 64, is one column of 64 pixels, the one where
            // the ramp passes through zero.
            EXPECT_TRUE(r.ok) << s.what << ", component " << "xyzw"[component] << ": " << r.message;
        }
}

// A vertex shader that never writes the diffuse output leaves it opaque
// white for the pixel stage, fixed-function or shader.
TEST_F(ShaderTest, UnwrittenDiffuseOutputReadsOpaqueWhite)
{
    IDirect3DVertexShader9* vs11 = VertexShader("vs_1_1\ndcl_position v0\nmov oPos, v0\n");
    IDirect3DVertexShader9* vs20 = VertexShader("vs_2_0\ndcl_position v0\nmov oPos, v0\n");
    auto* hlsl = static_cast<IDirect3DVertexShader9*>(
        Compiled("float4 main(float4 p : POSITION) : POSITION { return p; }\n", "vs_2_0"));
    IDirect3DPixelShader9* ps11 = PixelShader("ps_1_1\nmov r0, v0\n");
    IDirect3DPixelShader9* ps20 = PixelShader("ps_2_0\ndcl v0\nmov oC0, v0\n");
    ASSERT_NE(vs11, nullptr);
    ASSERT_NE(vs20, nullptr);
    ASSERT_NE(hlsl, nullptr);
    ASSERT_NE(ps11, nullptr);
    ASSERT_NE(ps20, nullptr);
    // Alpha blending shows the alpha: over red, alpha 1 leaves white.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // The result is source * alpha + red * (1 - alpha). Opaque white gives white, alpha 0 would
    // leave the red, and an output left at zero colour with alpha 1 would give black.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Makes the fixed pixel stage pass the diffuse colour and alpha through unchanged. Cases with
    // a pixel shader bypass these settings.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetFVF(D3DFVF_XYZ);
    const float quad[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    struct Case {
        const char* what;
        IDirect3DVertexShader9* vs;
        IDirect3DPixelShader9* ps;
    };
    // Each vertex shader is paired with the fixed pixel stage and with a pixel shader, since the
    // default for the unwritten output has to hold on either path.
    const Case cases[] = {
        {"vs_1_1, fixed pixel stage", vs11, nullptr}, {"vs_1_1, ps_1_1", vs11, ps11},
        {"vs_2_0, ps_2_0", vs20, ps20},               {"vs_2_0, fixed pixel stage", vs20, nullptr},
        {"HLSL, ps_2_0", hlsl, ps20},                 {"HLSL, fixed pixel stage", hlsl, nullptr},
    };
    for (const Case& c : cases) {
        device->SetVertexShader(c.vs);
        device->SetPixelShader(c.ps);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0);
        device->BeginScene();
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
        device->EndScene();
        const golden::Result r = golden::Compare(ReadBackBuffer(), Filled(64, 64, 255, 255, 255), 1, 0);
        EXPECT_TRUE(r.ok) << c.what << ": " << r.message;
    }
    // Blending is switched off again once the cases are done; the blend factors have no effect
    // without it.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

}  // namespace
