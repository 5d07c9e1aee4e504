// D3DX effects drawn on GL: a two-pass effect with macros, parameters by
// semantic, a sampler_state texture, state saved by Begin and restored by
// End; and compile errors reported as text.
#include "GlFixture.h"

#include <d3dx9effect.h>

#include <string>

namespace {

// Two tests share this source. USE_HIGHLIGHT guards both the PSHighlight function and pass p1, so
// the two blocks have to appear and vanish together: p1 without its shader would not compile. Pass
// p0 turns blending off, while p1 turns it on with ONE/ONE, which makes p1 add its output to what
// p0 drew. Those blend states are also the ones the state-restore test reads back after End.
const char kEffect[] =
    "float4x4 WorldViewProj : WORLDVIEWPROJECTION;\n"
    "float4 Tint : TINT = {1, 1, 1, 1};\n"
    "float4 Highlight : HIGHLIGHT <string UIName = \"highlight\";>;\n"
    "texture Diffuse : DIFFUSETEXTURE;\n"
    "sampler2D DiffuseSampler = sampler_state { Texture = <Diffuse>; MinFilter = Point; MagFilter = Point; };\n"
    "struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
    "VSOut VS(float3 p : POSITION, float2 uv : TEXCOORD0)\n"
    "{ VSOut o; o.pos = mul(float4(p, 1), WorldViewProj); o.uv = uv; return o; }\n"
    "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(DiffuseSampler, uv) * Tint; }\n"
    "#ifdef USE_HIGHLIGHT\n"
    "float4 PSHighlight(float2 uv : TEXCOORD0) : COLOR { return Highlight; }\n"
    "#endif\n"
    "technique main\n"
    "{\n"
    "    pass p0\n"
    "    {\n"
    "        VertexShader = compile vs_1_1 VS();\n"
    "        PixelShader = compile ps_2_0 PS();\n"
    "        AlphaBlendEnable = FALSE;\n"
    "        AlphaTestEnable = FALSE;\n"
    "    }\n"
    "#ifdef USE_HIGHLIGHT\n"
    "    pass p1\n"
    "    {\n"
    "        VertexShader = compile vs_1_1 VS();\n"
    "        PixelShader = compile ps_2_0 PSHighlight();\n"
    "        AlphaBlendEnable = TRUE;\n"
    "        SrcBlend = ONE;\n"
    "        DestBlend = ONE;\n"
    "    }\n"
    "#endif\n"
    "}\n";

using EffectTest = GlTest;

// Compiles the same source twice, with and without the macro, and checks the pass count that Begin
// reports: 1 with p0 alone, 2 when p1 is compiled in. The parameter lookups run in both cases,
// because the declarations they find lie outside the #ifdef blocks.
TEST_F(EffectTest, MacrosChooseThePasses)
{
    struct Case { bool highlight; UINT passes; };
    for (const Case& c : {Case{false, 1}, Case{true, 2}}) {
        // The macro list ends at the pair of null pointers. The definition is an empty string,
        // which is enough for #ifdef, since that asks only whether the name is defined.
        const D3DXMACRO macros[] = {{"USE_HIGHLIGHT", ""}, {nullptr, nullptr}};
        ID3DXEffect* effect = nullptr;
        ID3DXBuffer* errors = nullptr;
        // The length leaves out the array's terminating zero. The check is an ASSERT because the
        // lines below dereference effect, and the compiler's text is streamed only if an error
        // buffer was returned.
        ASSERT_EQ(D3DXCreateEffect(device, kEffect, UINT(sizeof kEffect - 1), c.highlight ? macros : nullptr, nullptr,
                                   0, nullptr, &effect, &errors),
                  D3D_OK)
            << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        UINT passes = 0;
        // Begin reports how many passes the current technique has. Counting them needs no
        // BeginPass, but Begin still has to be paired with End before the effect is released.
        ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
        EXPECT_EQ(passes, c.passes);
        effect->End();
        EXPECT_NE(effect->GetParameterBySemantic(nullptr, "WORLDVIEWPROJECTION"), nullptr);
        // The source spells this semantic DIFFUSETEXTURE, so the lookup succeeds only if semantics
        // are compared without regard to case.
        EXPECT_NE(effect->GetParameterBySemantic(nullptr, "DiffuseTexture"), nullptr);
        EXPECT_EQ(effect->GetParameterBySemantic(nullptr, "NOSUCHSEMANTIC"), nullptr);
        EXPECT_NE(effect->GetParameterByName(nullptr, "Tint"), nullptr);
        effect->Release();
    }
}

// Draws one quad through both passes, compares the picture, then reads back device state that the
// passes changed. The states set before Begin differ from those p1 sets, so a missing restore
// shows as a wrong value.
TEST_F(EffectTest, TwoPassEffectDrawsAndRestoresTheDeviceState)
{
    const D3DXMACRO macros[] = {{"USE_HIGHLIGHT", ""}, {nullptr, nullptr}};
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    // Compiled with the macro, so that both passes exist; the draw loop below asserts a count of
    // 2.
    ASSERT_EQ(D3DXCreateEffect(device, kEffect, UINT(sizeof kEffect - 1), macros, nullptr, 0, nullptr, &effect,
                               &errors),
              D3D_OK)
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    texture->LockRect(0, &lr, nullptr, 0);
    // One white and one mid-grey texel. The texture is a single row of two 4-byte texels, so one
    // copy of 8 bytes fills it and the row pitch plays no part.
    const DWORD texels[2] = {0xffffffff, 0xff808080};
    std::memcpy(lr.pBits, texels, 8);
    texture->UnlockRect(0);

    // Halve x and y: the quad covers the middle of the target.
    D3DXMATRIX m;
    std::memset(&m, 0, sizeof m);
    // The shader multiplies the position as a row vector, so x = -1 becomes -0.5, which is screen
    // column (-0.5 + 1) * 32 = 16; x = 1 lands on column 48. Rows follow the same sums.
    m._11 = m._22 = 0.5f;
    m._33 = m._44 = 1;
    EXPECT_EQ(effect->SetMatrix(effect->GetParameterBySemantic(nullptr, "WORLDVIEWPROJECTION"), &m), D3D_OK);
    // The tint halves green and blue, and the highlight adds only blue, so the effect of each pass
    // can be told apart in the result.
    const D3DXVECTOR4 tint(1, 0.5f, 0.5f, 1), highlight(0, 0, 0.25f, 0);
    EXPECT_EQ(effect->SetVector(effect->GetParameterBySemantic(nullptr, "TINT"), &tint), D3D_OK);
    EXPECT_EQ(effect->SetVector(effect->GetParameterBySemantic(nullptr, "HIGHLIGHT"), &highlight), D3D_OK);
    EXPECT_EQ(effect->SetTexture(effect->GetParameterBySemantic(nullptr, "DIFFUSETEXTURE"), texture), D3D_OK);

    // Pass p1 changes this to TRUE and the source blend below to ONE. Starting from FALSE and
    // SRCALPHA gives End something visible to put back.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    struct V { float x, y, z, u, v; };
    // u runs from 0 to 1 across the quad and the sampler uses point filtering, so the left texel
    // fills columns 16 to 32 and the right one columns 32 to 48, with no mixing between them.
    const V quad[] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device->BeginScene();
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(passes, 2u);
    // The same quad is drawn again for each pass. The draw has to sit between BeginPass and
    // EndPass, as BeginPass puts that pass's shaders and states on the device.
    for (UINT p = 0; p < passes; ++p) {
        ASSERT_EQ(effect->BeginPass(p), D3D_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        effect->EndPass();
    }
    ASSERT_EQ(effect->End(), D3D_OK);
    device->EndScene();

    // Pass 0: texel * tint; pass 1 adds the highlight to blue.
    golden::Image expected = Filled(64, 64, 0, 0, 0);
    // White times the tint is 255, 128, 128, and the highlight's 0.25 adds 64 to blue. The right
    // half starts from grey 128, so the tint gives 128, 64, 64 before the same 64 is added.
    FillRect(expected, 16, 16, 32, 48, 255, 128, 128 + 64);
    FillRect(expected, 32, 16, 48, 48, 128, 64, 64 + 64);
    EXPECT_IMAGE(ReadBackBuffer(), expected, 2, 0);

    // End put back what the passes changed.
    DWORD value = 0;
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, DWORD(FALSE));
    device->GetRenderState(D3DRS_SRCBLEND, &value);
    EXPECT_EQ(value, DWORD(D3DBLEND_SRCALPHA));
    // Starting from a non-null dummy pointer means the null check passes only if GetVertexShader
    // really wrote null. The texture query below uses the same trick. As both results are null,
    // there is no reference to release.
    IDirect3DVertexShader9* vs = reinterpret_cast<IDirect3DVertexShader9*>(1);
    device->GetVertexShader(&vs);
    EXPECT_EQ(vs, nullptr);
    IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    device->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
    texture->Release();
    effect->Release();
}

// Feeds four broken sources to the compiler: an undefined name inside a shader, an unknown state
// in a pass, a source with no technique, and an #ifdef without its #endif. Each must fail, leave
// the effect null and return readable text.
TEST_F(EffectTest, CompileErrorsComeBackAsText)
{
    struct Case { const char* source; };
    const Case cases[] = {
        {"float4 PS() : COLOR { return undefined_name; }\n"
         "technique main { pass p0 { PixelShader = compile ps_2_0 PS(); } }\n"},
        {"technique main { pass p0 { NoSuchState = TRUE; } }\n"},
        {"float4 x;\n"},  // no technique
        {"#ifdef A\ntechnique main { pass p0 { } }\n"},  // unclosed #ifdef
    };
    for (const Case& c : cases) {
        ID3DXEffect* effect = nullptr;
        ID3DXBuffer* errors = nullptr;
        // The sources are pointers, so the length comes from strlen; sizeof would give the size of
        // the pointer. No macros are passed, so A is undefined in the last case.
        const HRESULT hr = D3DXCreateEffect(device, c.source, UINT(std::strlen(c.source)), nullptr, nullptr, 0, nullptr,
                                            &effect, &errors);
        EXPECT_TRUE(FAILED(hr)) << c.source;
        EXPECT_EQ(effect, nullptr);
        // An ASSERT, since the text is read through this pointer next. Only the word "error" is
        // looked for, which leaves the exact wording of messages free to change.
        ASSERT_NE(errors, nullptr) << c.source;
        const std::string text = static_cast<const char*>(errors->GetBufferPointer());
        EXPECT_NE(text.find("error"), std::string::npos) << text;
        errors->Release();
    }
}

}  // namespace

namespace {

// Draws the left and right halves of the target within one pass, changing Scale between the two
// draws. The white cube face makes the output equal to Scale, so each half shows which value its
// draw used.
TEST_F(EffectTest, CubeSamplersAndCommitChangesWithinAPass)
{
    // The direction's x is 1 while y stays within -0.1 to 0.1 and z is 0.1, so x is the largest
    // component at every pixel and the lookup falls on the positive X face.
    const char source[] =
        "float4 Scale : SCALE;\n"
        "texture Environment : ENVIRONMENT;\n"
        "samplerCUBE EnvironmentSampler = sampler_state { Texture = <Environment>; };\n"
        "struct VSOut { float4 pos : POSITION; float3 dir : TEXCOORD0; };\n"
        "VSOut VS(float3 p : POSITION) { VSOut o; o.pos = float4(p, 1); o.dir = float3(1, p.y * 0.1, 0.1); return o; }\n"
        "float4 PS(float3 dir : TEXCOORD0) : COLOR { return texCUBE(EnvironmentSampler, dir) * Scale; }\n"
        "technique main { pass p0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(D3DXCreateEffect(device, source, UINT(sizeof source - 1), nullptr, nullptr, 0, nullptr, &effect, &errors),
              D3D_OK)
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    // Only the positive X face is white and the other five are opaque black, so a lookup on a
    // wrong face, or faces filled in the wrong order, would turn the picture black.
    for (int f = 0; f < 6; ++f) {
        D3DLOCKED_RECT lr;
        cube->LockRect(D3DCUBEMAP_FACES(f), 0, &lr, nullptr, 0);
        *static_cast<DWORD*>(lr.pBits) = f == D3DCUBEMAP_FACE_POSITIVE_X ? 0xffffffff : 0xff000000;
        cube->UnlockRect(D3DCUBEMAP_FACES(f), 0);
    }
    EXPECT_EQ(effect->SetTexture(effect->GetParameterBySemantic(nullptr, "ENVIRONMENT"), cube), D3D_OK);
    const D3DXVECTOR4 half(0.5f, 0.5f, 0.5f, 1), quarter(0.25f, 0.25f, 0.25f, 1);
    // The handle is kept because the parameter is set twice, once before the pass and once inside
    // it.
    D3DXHANDLE scale = effect->GetParameterBySemantic(nullptr, "SCALE");
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetFVF(D3DFVF_XYZ);
    const float left[4][3] = {{-1, 1, 0.5f}, {0, 1, 0.5f}, {-1, -1, 0.5f}, {0, -1, 0.5f}};
    const float right[4][3] = {{0, 1, 0.5f}, {1, 1, 0.5f}, {0, -1, 0.5f}, {1, -1, 0.5f}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    UINT passes = 0;
    // Set before BeginPass, this value reaches the device with the pass itself and needs no
    // CommitChanges.
    effect->SetVector(scale, &half);
    effect->Begin(&passes, 0);
    effect->BeginPass(0);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, left, sizeof left[0]);
    // A change inside the pass reaches the device only through CommitChanges.
    effect->SetVector(scale, &quarter);
    // Has to come after SetVector and before the draw. Without it the right half would still be
    // scaled by 0.5 and come out as 128 instead of 64.
    effect->CommitChanges();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, right, sizeof right[0]);
    effect->EndPass();
    effect->End();
    device->EndScene();
    golden::Image expected(64, 64);
    FillRect(expected, 0, 0, 32, 64, 128, 128, 128);
    FillRect(expected, 32, 0, 64, 64, 64, 64, 64);
    EXPECT_IMAGE(ReadBackBuffer(), expected, 1, 0);
    cube->Release();
    effect->Release();
}

}  // namespace

// Samplers declared without registers each get their own, whether or not
// the pass samples them, so that every texture reaches its own sampler.
TEST_F(EffectTest, SamplersWithoutRegistersSampleTheirOwnTextures)
{
    // SA is declared but not sampled, and SC claims s0 explicitly, so SA and SB must be placed
    // around it. The shader puts SB's green into red and SC's blue into green.
    const char source[] =
        "texture A : TEXTUREA;\n"
        "texture B : TEXTUREB;\n"
        "texture C : TEXTUREC;\n"
        "sampler2D SA = sampler_state { Texture = <A>; };\n"
        "sampler2D SB = sampler_state { Texture = <B>; };\n"
        "sampler2D SC : register(s0) = sampler_state { Texture = <C>; };\n"
        "float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }\n"
        "float4 PS() : COLOR { return float4(tex2D(SB, float2(0.5, 0.5)).g, tex2D(SC, float2(0.5, 0.5)).b, 0, 1); }\n"
        "technique main { pass p0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(D3DXCreateEffect(device, source, UINT(sizeof source - 1), nullptr, nullptr, 0, nullptr, &effect, &errors),
              D3D_OK)
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    IDirect3DTexture9* textures[3] = {};
    // Pure red, green and blue for A, B and C. If SB read A or C its green would be 0, and if SC
    // read A or B its blue would be 0, so a mixed-up binding loses a channel.
    const DWORD colours[3] = {0xffff0000, 0xff00ff00, 0xff0000ff};
    const char* semantics[3] = {"TEXTUREA", "TEXTUREB", "TEXTUREC"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[i], nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        textures[i]->LockRect(0, &lr, nullptr, 0);
        std::memcpy(lr.pBits, &colours[i], 4);
        textures[i]->UnlockRect(0);
        EXPECT_EQ(effect->SetTexture(effect->GetParameterBySemantic(nullptr, semantics[i]), textures[i]), D3D_OK);
    }
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    const float quad[] = {-1, 1, 0.5f, 1, 1, 0.5f, -1, -1, 0.5f, 1, -1, 0.5f};
    device->SetFVF(D3DFVF_XYZ);
    device->BeginScene();
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 12), D3D_OK);
    effect->EndPass();
    effect->End();
    device->EndScene();
    // B's green in red, C's blue in green: neither sampler read A.
    EXPECT_IMAGE(ReadBackBuffer(), Filled(64, 64, 255, 255, 0), 2, 0);
    for (IDirect3DTexture9* t : textures)
        t->Release();
    effect->Release();
}

// Scalars and short vectors declared one after another share a constant
// register; each value set on its own must reach the shader, in both stages.
TEST_F(EffectTest, ScalarsSharingARegisterEachReachTheShader)
{
    // Gain and Colour together make four floats, and R, G, B and ShiftX make the next four. In
    // that second group the pixel shader reads the first three and the vertex shader reads ShiftX,
    // so neighbouring values feed different stages.
    const char source[] =
        "float Gain : GAIN;\n"
        "float3 Colour : COLOUR;\n"
        "float R : RED;\n"
        "float G : GREEN;\n"
        "float B : BLUE;\n"
        "float ShiftX : SHIFTX;\n"
        "float ShiftY : SHIFTY;\n"
        "float4 VS(float3 p : POSITION) : POSITION { return float4(p.x + ShiftX, p.y + ShiftY, p.z, 1); }\n"
        "float4 PSChannels() : COLOR { return float4(R, G, B, 1); }\n"
        "float4 PSGain() : COLOR { return float4(Colour * Gain, 1); }\n"
        "technique main {\n"
        "  pass p0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PSChannels(); }\n"
        "  pass p1 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PSGain(); }\n"
        "}\n";
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(D3DXCreateEffect(device, source, UINT(sizeof source - 1), nullptr, nullptr, 0, nullptr, &effect, &errors),
              D3D_OK)
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    // Looks the parameter up by semantic and sets that one float. The semantic is streamed so that
    // a failure says which value was refused.
    auto set = [&](const char* semantic, float value) {
        EXPECT_EQ(effect->SetFloat(effect->GetParameterBySemantic(nullptr, semantic), value), D3D_OK) << semantic;
    };
    set("RED", 0.25f);
    set("GREEN", 0.5f);
    set("BLUE", 0.75f);
    set("GAIN", 0.5f);
    // SetVector takes four components although Colour has three; the shader has no use for the
    // fourth.
    const D3DXVECTOR4 colour(1.0f, 0.5f, 0.25f, 0);
    EXPECT_EQ(effect->SetVector(effect->GetParameterBySemantic(nullptr, "COLOUR"), &colour), D3D_OK);
    // The quad covers the lower left quarter; the shifts move it up, and right
    // for the second pass.
    set("SHIFTX", 0.0f);
    set("SHIFTY", 1.0f);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetFVF(D3DFVF_XYZ);
    // Before shifting, x and y both run from -1 to 0. ShiftY = 1 lifts the quad to y 0 to 1, the
    // upper left quarter; ShiftX = 1 then moves it to the upper right.
    const float quad[4][3] = {{-1, 0, 0.5f}, {0, 0, 0.5f}, {-1, -1, 0.5f}, {0, -1, 0.5f}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(passes, 2u);
    effect->BeginPass(0);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
    effect->EndPass();
    set("SHIFTX", 1.0f);
    // ShiftX was changed after the first EndPass and before this call, so BeginPass carries the
    // new value to the vertex shader and no CommitChanges is needed.
    effect->BeginPass(1);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
    effect->EndPass();
    effect->End();
    device->EndScene();
    golden::Image expected = Filled(64, 64, 0, 0, 0);
    // 0.25, 0.5 and 0.75 times 255 give 64, 128 and 191 after rounding. The second pass multiplies
    // the colour 1, 0.5, 0.25 by a gain of 0.5, giving 128, 64 and 32.
    FillRect(expected, 0, 0, 32, 32, 64, 128, 191);
    FillRect(expected, 32, 0, 64, 32, 128, 64, 32);
    EXPECT_IMAGE(ReadBackBuffer(), expected, 2, 0);
    effect->Release();
}
