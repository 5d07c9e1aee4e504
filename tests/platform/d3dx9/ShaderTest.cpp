// Shader front ends: assembly to bytecode, HLSL to the compiled-shader code
// buffer, their error texts, and the ID3DXBuffer they come in.
#include <gtest/gtest.h>

#include "d3dx9shader.h"
#include "d3dx9/shader/compiled_shader.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Owns the two result buffers of a front-end call and checks they are freed.
struct Result {
    // Null means that the call delivered no such buffer; the destructor and ErrorText() both
    // depend on that.
    LPD3DXBUFFER code = nullptr;
    LPD3DXBUFFER errors = nullptr;
    // Starts as a failure, so a Result whose call was never made cannot pass a check for S_OK.
    HRESULT hr = E_FAIL;

    // A count of 0 proves that the front end kept no reference of its own. Tests must not release
    // the buffers themselves, and a Result must not be copied, since both copies would release the
    // same buffers; the helpers take it by pointer for that reason.
    ~Result()
    {
        if (code) {
            EXPECT_EQ(code->Release(), 0u);
        }
        if (errors) {
            EXPECT_EQ(errors->Release(), 0u);
        }
    }
    // Reads up to the first NUL, so the error buffer has to be terminated. Without a buffer the
    // text is empty, which lets a check stream it into its message whether or not the call
    // succeeded.
    std::string ErrorText() const
    {
        if (!errors)
            return {};
        return std::string(static_cast<const char*>(errors->GetBufferPointer()));
    }
    // Does not test code for null: assert that the call succeeded first. The pointer is valid only
    // as long as this Result lives.
    const DWORD* Tokens() const { return static_cast<const DWORD*>(code->GetBufferPointer()); }
};

// Needs a fresh Result for each call, because a second call would overwrite the buffer pointers
// and the first pair would never be released. The length comes from the string object, so NULs
// inside the source reach the assembler; TextEndsAtItsFirstNul depends on this.
void Assemble(const std::string& src, Result* r, const D3DXMACRO* defines = nullptr, LPD3DXINCLUDE include = nullptr)
{
    r->hr = D3DXAssembleShader(src.data(), UINT(src.size()), defines, include, 0, &r->code, &r->errors);
}

// The include object and the constant table are always null here; tests about those two call
// D3DXCompileShader directly. As with Assemble, each call needs a fresh Result.
void Compile(const std::string& src, const char* entry, const char* profile, Result* r,
             const D3DXMACRO* defines = nullptr, DWORD flags = 0)
{
    r->hr = D3DXCompileShader(src.data(), UINT(src.size()), defines, nullptr, entry, profile, flags, &r->code,
                              &r->errors, nullptr);
}

// m4x4 reads four registers, c0 to c3, so c4 is the first one free for the colour factor. There is
// no relative addressing, which ErrorsNameLineAndColumn expects to be refused for this version.
const char kVs11[] =
    "vs_1_1\n"
    "dcl_position v0\n"
    "dcl_texcoord v7\n"
    "m4x4 oPos, v0, c0      ; world-view-projection\n"
    "mov oT0.xy, v7\n"
    "mul oD0, v7.z, c4\n"
    "mov oFog, v0.z\n";

// The bone matrices start at c4, behind the four registers of the last m4x4. m4x3 writes only xyz,
// so w has to be copied from the vertex before r0 goes through the second transform.
const char kVs20[] =
    "vs_2_0\n"
    "dcl_position v0\n"
    "dcl_blendindices v1\n"
    "mova a0.x, v1.x\n"
    "m4x3 r0.xyz, v0, c[a0.x + 4]\n"
    "mov r0.w, v0.w\n"
    "m4x4 oPos, r0, c0\n";

// In ps_1_1 the final value of r0 is the pixel's colour. lrp writes only rgb, so alpha remains the
// product from the mul above it.
const char kPs11[] =
    "ps_1_1\n"
    "tex t0\n"
    "tex t1\n"
    "mul r0, t0, v0\n"
    "lrp r0.rgb, c0, r0, t1\n";

// Unlike ps_1_1, this version needs its inputs and samplers declared, and the result has to be
// moved to oC0.
const char kPs20[] =
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl_2d s0\n"
    "texld r0, t0, s0\n"
    "mul r0, r0, c1\n"
    "mov oC0, r0\n";

}  // namespace

TEST(D3DXBuffer, HoldsBytesAndCountsReferences)
{
    LPD3DXBUFFER b = nullptr;
    ASSERT_EQ(D3DXCreateBuffer(16, &b), S_OK);
    EXPECT_EQ(b->GetBufferSize(), 16u);
    std::memset(b->GetBufferPointer(), 0xAB, 16);
    void* same = nullptr;
    // A successful query adds a reference, which is why the two Release calls below return 1 and
    // then 0.
    ASSERT_EQ(b->QueryInterface(IID_ID3DXBuffer, &same), S_OK);
    EXPECT_EQ(same, static_cast<void*>(b));
    // Starts out non-null, so that the check after the failed query shows the pointer being
    // cleared and not merely left alone.
    void* other = &same;
    EXPECT_EQ(b->QueryInterface(IID_IDirect3D9, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
}

TEST(D3DXAssembleShader, RepresentativeSourcesBecomeBytecode)
{
    struct Case { const char* src; DWORD version; };
    const Case cases[] = {
        {kVs11, D3DVS_VERSION(1, 1)},
        {kVs20, D3DVS_VERSION(2, 0)},  // relative addressing is fine from vs_2_0 on
        {kPs11, D3DPS_VERSION(1, 1)},
        {kPs20, D3DPS_VERSION(2, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        Result r;
        Assemble(c.src, &r);
        // Has to be an ASSERT, as does the next check: the lines below read the code buffer
        // through Tokens(), which would dereference null after a failure.
        ASSERT_EQ(r.hr, S_OK) << r.ErrorText();
        ASSERT_NE(r.code, nullptr);
        EXPECT_EQ(r.errors, nullptr);
        EXPECT_EQ(D3DXGetShaderVersion(r.Tokens()), c.version);
        EXPECT_EQ(D3DXGetShaderSize(r.Tokens()), r.code->GetBufferSize());
        // The size is in bytes, so size / 4 - 1 is the index of the last token, which has to be
        // the end marker of Direct3D 9 bytecode.
        EXPECT_EQ(r.Tokens()[r.code->GetBufferSize() / 4 - 1], 0x0000FFFFu);
        // Assembled bytecode and compiled HLSL both answer the version and size queries above, so
        // IsCompiledShader must be able to tell them apart.
        EXPECT_FALSE(d3dx9::IsCompiledShader(r.Tokens(), r.code->GetBufferSize()));
    }
}

// Shader model 1.1 to 1.3 name the texture-coordinate instruction texcoord:
// one operand, the texture register, opcode 0x40. Shader model 1.4 has no
// such word.
TEST(D3DXAssembleShader, TexcoordOfShaderModelOne)
{
    struct Case {
        const char* src;
        // The low bits hold the register number, so t2 gives 0xB00F0002. Zero is free to mean
        // refusal because parameter tokens have their top bit set.
        DWORD registerToken;  // 0: the source must be refused
    };
    const Case cases[] = {
        {"ps_1_1\ntexcoord t0\nmov r0, t0\n", 0xB00F0000},
        {"ps_1_3\n  TEXCOORD\tt2 ; the set as colour\nmov r0, t2\n", 0xB00F0002},
        {"ps.1.2\ntex t0\ntexcoord t1\nmul r0, t0, t1\n", 0xB00F0001},
        {"ps_1_4\ntexcoord r0, t0\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        Result r;
        Assemble(c.src, &r);
        if (!c.registerToken) {
            EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
            // rfind with position 0 can match only at the very start, so a result of 0 means that
            // the text begins with this prefix. The other error checks use the same idiom.
            // Position (2,1) is the texcoord word on the line after the version.
            EXPECT_EQ(r.ErrorText().rfind("memory(2,1): error X5000: ", 0), 0u) << r.ErrorText();
            continue;
        }
        ASSERT_EQ(r.hr, S_OK) << r.ErrorText();
        const DWORD* tokens = r.Tokens();
        const size_t count = r.code->GetBufferSize() / 4;
        bool found = false;
        // Starts behind the version token, and i + 1 < count keeps the operand read inside the
        // buffer. Shader model 1 instruction tokens carry no length, so the whole token can be
        // compared with the opcode.
        for (size_t i = 1; i + 1 < count && !found; ++i)
            found = tokens[i] == 0x40 && tokens[i + 1] == c.registerToken;
        EXPECT_TRUE(found) << "no texcoord instruction on the register";
    }
}

TEST(D3DXAssembleShader, ErrorsNameLineAndColumn)
{
    struct Case { std::string src; const char* expected; };
    const Case cases[] = {
        {"vs_1_1\nmov oPos, v0\nfoo r0, r1\n", "memory(3,1): error X5000: "},
        {"not a shader", "memory(1,1): error X5000: "},
        // The vs_1_x relative-addressing form crashes the assembler: refused before it.
        {"vs_1_1\ndcl_position v0\nmov a0.x, v0.x\nm4x4 oPos, v0, c[a0.x + 4]\n",
         "memory(4,17): error X5001: relative addressing"},
        {"; header comment [not code]\nvs.1.1\nmov a0.x, v0.x\n/* [ */ mov oPos, c4[a0.x]\n",
         "memory(4,21): error X5001: "},
        // Hidden behind a macro: still caught on the expanded text.
        {"#define BONE(n) c[a0.x + n]\nvs_1_1\nmov a0.x, v0.x\nmov oPos, BONE(4)\n",
         "memory(1,18): error X5001: "},
        // The same crash below shader model 2 in general (found by fuzzing).
        {"vs_0_1\nmov a0.x, v0.x\nmov oPos, c[a0.x + 4]\n", "memory(3,12): error X5001: "},
        {"ps_1_1\nmov r0, c[a0.x]\n", "memory(2,10): error X5001: "},
        {"#define V vs_2_0\nV\nmov oPos, c[a0.x]\n", "memory(3,12): error X5001: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        Result r;
        Assemble(c.src, &r);
        EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
        EXPECT_EQ(r.code, nullptr);
        EXPECT_EQ(r.ErrorText().rfind(c.expected, 0), 0u) << r.ErrorText();
    }
}

TEST(D3DXAssembleShader, OneErrorLinePerFaultyLine)
{
    Result r;
    Assemble("vs_2_0\nbadop r0, r1\nmov oPos, v0\nalsobad q0\n", &r);
    ASSERT_EQ(r.hr, D3DXERR_INVALIDDATA);
    std::string text = r.ErrorText();
    EXPECT_NE(text.find("memory(2,1): error"), std::string::npos) << text;
    EXPECT_NE(text.find("memory(4,1): error"), std::string::npos) << text;
    // Each message ends in one newline, so two newlines mean that both bad lines were reported,
    // once each, and that the good line between them added nothing.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST(D3DXAssembleShader, TextEndsAtItsFirstNul)
{
    // Text past a NUL once sent the assembler into an endless loop.
    const char src[] = "ps_2_0\ndcl t0.xy\ndcl_2d s0\nteeld r0, t\0ps_1_1\ntex t0\xd8\xd8 s0\n";
    Result r;
    // The explicit length keeps the NUL inside the text; built from the bare pointer, the string
    // would stop there and the assembler would never see the rest. The - 1 drops only the
    // literal's own terminator.
    Assemble(std::string(src, sizeof src - 1), &r);
    EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(r.ErrorText().rfind("memory(4,1): error X5000: ", 0), 0u) << r.ErrorText();
    Result ok;
    // The same rule on a valid source: everything up to the NUL assembles, and the garbage behind
    // it must not turn success into an error.
    Assemble(std::string(kPs20) + std::string(1, '\0') + "garbage \xff", &ok);
    EXPECT_EQ(ok.hr, S_OK) << ok.ErrorText();
    Result empty;
    // One NUL has length 1 but no text before it. That counts as bad source, D3DXERR_INVALIDDATA,
    // whereas a length of 0 is a bad argument, D3DERR_INVALIDCALL, as RejectsMissingArguments
    // checks.
    Assemble(std::string(1, '\0'), &empty);
    EXPECT_EQ(empty.hr, D3DXERR_INVALIDDATA);
}

TEST(D3DXAssembleShader, QuotesLeftOpenAtTheEndFail)
{
    // Each of these once kept the assembler's lexer looping forever.
    for (const char* src : {"'", "\"", "vs_1_1 '", "vs_1_1\nmov r0, 'E", "vs_1_1\nmov r0, 'Env\x0b"}) {
        SCOPED_TRACE(src);
        Result r;
        Assemble(src, &r);
        EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
        // Searched for anywhere in the text, because the position in front of it differs from
        // source to source.
        EXPECT_NE(r.ErrorText().find(": error X5000: "), std::string::npos) << r.ErrorText();
    }
}

TEST(D3DXAssembleShader, RejectsMissingArguments)
{
    LPD3DXBUFFER code = nullptr;
    // Each of the three calls leaves out one required argument: the source, its length, or the
    // place for the code. The error buffer is null in all of them, so it is not what the first two
    // are refused for.
    EXPECT_EQ(D3DXAssembleShader(nullptr, 10, nullptr, nullptr, 0, &code, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXAssembleShader(kVs11, 0, nullptr, nullptr, 0, &code, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXAssembleShader(kVs11, sizeof kVs11 - 1, nullptr, nullptr, 0, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(code, nullptr);
}

TEST(D3DXAssembleShader, MacrosAndIncludes)
{
    // No count is passed along, so the entry with two null pointers is what ends the list.
    const D3DXMACRO defines[] = {{"COLOR_REG", "c4"}, {nullptr, nullptr}};
    Result withMacro;
    Assemble("vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, COLOR_REG\n", &withMacro, defines);
    EXPECT_EQ(withMacro.hr, S_OK) << withMacro.ErrorText();
    // The same source without the define has to fail, which shows that the success above came from
    // the replacement of COLOR_REG by c4.
    Result withoutMacro;
    Assemble("vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, COLOR_REG\n", &withoutMacro);
    EXPECT_EQ(withoutMacro.hr, D3DXERR_INVALIDDATA);

    // Hands out a pointer to its own literal, so Close has nothing to free and only counts. Open
    // counts before it looks at the name, so refused requests raise opens as well.
    struct Include : ID3DXInclude {
        int opens = 0, closes = 0;
        const char* text = "mov oD0, c4\n";
        HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override
        {
            ++opens;
            if (std::strcmp(name, "colour.inc") != 0)
                return E_FAIL;
            *data = text;
            *bytes = UINT(std::strlen(text));
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Close(LPCVOID) override { ++closes; return S_OK; }
    } include;
    Result included;
    Assemble("vs_1_1\ndcl_position v0\nmov oPos, v0\n#include \"colour.inc\"\n", &included, nullptr, &include);
    EXPECT_EQ(included.hr, S_OK) << included.ErrorText();
    // The test does not fix how often the file is opened, only that it is opened and that each
    // Open has its Close. This comparison must come before the "other.inc" source below, whose
    // refused Open raises opens without handing out anything to close.
    EXPECT_GT(include.opens, 0);
    EXPECT_EQ(include.opens, include.closes);
    Result missing;
    Assemble("vs_1_1\n#include \"other.inc\"\nmov oPos, v0\n", &missing, nullptr, &include);
    EXPECT_EQ(missing.hr, D3DXERR_INVALIDDATA);
    EXPECT_NE(missing.ErrorText().find("error X5000"), std::string::npos);
}

TEST(D3DXAssembleShader, FromFileUsesFileNameInErrors)
{
    std::filesystem::path dir = std::filesystem::path(TARN_BINARY_DIR) / "d3dx9_shader_files";
    std::filesystem::create_directories(dir);
    // Each stream is a temporary that closes at the end of its statement, so the files are fully
    // written before the assembler reads them.
    std::ofstream(dir / "good.vsh") << kVs11;
    std::ofstream(dir / "bad.vsh") << "vs_1_1\n\nnope\n";
    std::ofstream(dir / "main.psh") << "ps_1_1\n#include \"body.inc\"\n";
    std::ofstream(dir / "body.inc") << "tex t0\nmov r0, t0\n";

    Result good;
    good.hr = D3DXAssembleShaderFromFileA((dir / "good.vsh").c_str(), nullptr, nullptr, 0, &good.code, &good.errors);
    EXPECT_EQ(good.hr, S_OK);
    Result withInclude;
    // No include object is given and main.psh names body.inc without a directory, so the include
    // has to be found beside the file that asks for it.
    withInclude.hr = D3DXAssembleShaderFromFileA((dir / "main.psh").c_str(), nullptr, nullptr, 0, &withInclude.code,
                                                 &withInclude.errors);
    EXPECT_EQ(withInclude.hr, S_OK) << withInclude.ErrorText();

    Result bad;
    std::string badPath = (dir / "bad.vsh").string();
    bad.hr = D3DXAssembleShaderFromFileA(badPath.c_str(), nullptr, nullptr, 0, &bad.code, &bad.errors);
    EXPECT_EQ(bad.hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(bad.ErrorText().rfind(badPath + "(3,1): error X5000: ", 0), 0u) << bad.ErrorText();

    Result missing;
    missing.hr = D3DXAssembleShaderFromFileA((dir / "absent.vsh").c_str(), nullptr, nullptr, 0, &missing.code,
                                             &missing.errors);
    EXPECT_EQ(missing.hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(missing.code, nullptr);
}

namespace {

// The matrix fills c0 to c3 and FogParams is bound to c4, the ranges {0, 4} and {4, 1} that the
// register map test expects.
const char kHlslVs11[] =
    "float4x4 WorldViewProj : register(c0);\n"
    "float4 FogParams : register(c4);\n"
    "struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; float fog : FOG; };\n"
    "VS_OUT main(float3 p : POSITION, float2 uv : TEXCOORD0) {\n"
    "  VS_OUT o;\n"
    "  o.pos = mul(float4(p, 1), WorldViewProj);\n"
    "  o.uv = uv;\n"
    "  o.fog = saturate((FogParams.y - o.pos.z) * FogParams.x);\n"
    "  return o;\n"
    "}\n";

// Stored by columns, a float4x3 takes three registers, so 62 matrices need 62 * 3 = 186, from c4
// to c189. That is fine for vs_2_0 and too much for vs_1_1; ErrorsInEffectParserForm uses the same
// source for the second case.
const char kHlslVs20[] =
    "float4x4 ViewProj : register(c0);\n"
    "float4x3 BoneMatrices[62] : register(c4);\n"
    "struct VS_OUT { float4 pos : POSITION; float4 col : COLOR0; };\n"
    "VS_OUT skin(float4 p : POSITION, float4 idx : BLENDINDICES, float4 col : COLOR0) {\n"
    "  VS_OUT o;\n"
    "  float3 world = mul(p, BoneMatrices[(int)idx.x]);\n"
    "  o.pos = mul(float4(world, 1), ViewProj);\n"
    "  o.col = col;\n"
    "  return o;\n"
    "}\n";

// Base is declared as a plain sampler, so its 2D type can only come from the tex2D call. The test
// passes no entry name for this source, which has to select main.
const char kHlslPs11[] =
    "sampler Base : register(s0);\n"
    "float4 Tint : register(c1);\n"
    "float4 main(float2 uv : TEXCOORD0, float4 diffuse : COLOR0) : COLOR {\n"
    "  return tex2D(Base, uv) * diffuse * Tint;\n"
    "}\n";

// The samplers sit at s0 and s3 with a gap between them, so a compiler that renumbered them in
// order would be noticed.
const char kHlslPs20[] =
    "sampler Bump : register(s0);\n"
    "samplerCUBE Environment : register(s3);\n"
    "float4 WaterColor : register(c2);\n"
    "float4 main(float2 uv : TEXCOORD0, float3 eye : TEXCOORD1) : COLOR {\n"
    "  float3 n = normalize(tex2D(Bump, uv).xyz * 2 - 1);\n"
    "  float3 r = reflect(normalize(eye), n);\n"
    "  return lerp(WaterColor, texCUBE(Environment, r), pow(saturate(1 - dot(n, -eye)), 5));\n"
    "}\n";

}  // namespace

TEST(D3DXCompileShader, ProfilesProduceTaggedCodeWithRegisterMaps)
{
    struct Constant { const char* name; UINT first, count; };
    struct Case {
        const char* src; const char* entry; const char* profile; DWORD version; d3dx9::ShaderStage stage;
        std::vector<Constant> constants; std::vector<d3dx9::CompiledSampler> samplers;
    };
    const Case cases[] = {
        {kHlslVs11, "main", "vs_1_1", D3DVS_VERSION(1, 1), d3dx9::ShaderStage::Vertex,
         {{"WorldViewProj", 0, 4}, {"FogParams", 4, 1}}, {}},
        {kHlslVs20, "skin", "vs_2_0", D3DVS_VERSION(2, 0), d3dx9::ShaderStage::Vertex,
         {{"ViewProj", 0, 4}, {"BoneMatrices", 4, 186}}, {}},
        {kHlslPs11, nullptr, "ps_1_1", D3DPS_VERSION(1, 1), d3dx9::ShaderStage::Pixel,
         {{"Tint", 1, 1}}, {{"Base", 0, d3dx9::SamplerType::Sampler2D}}},
        {kHlslPs20, "main", "ps_2_0", D3DPS_VERSION(2, 0), d3dx9::ShaderStage::Pixel,
         {{"WaterColor", 2, 1}},
         {{"Bump", 0, d3dx9::SamplerType::Sampler2D}, {"Environment", 3, d3dx9::SamplerType::SamplerCube}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Result r;
        Compile(c.src, c.entry, c.profile, &r);
        ASSERT_EQ(r.hr, S_OK) << r.ErrorText();
        EXPECT_EQ(D3DXGetShaderVersion(r.Tokens()), c.version);
        EXPECT_EQ(D3DXGetShaderSize(r.Tokens()), r.code->GetBufferSize());
        d3dx9::CompiledShader s;
        ASSERT_TRUE(d3dx9::ReadCompiledShader(r.Tokens(), r.code->GetBufferSize(), &s));
        EXPECT_EQ(s.stage, c.stage);
        EXPECT_EQ(s.entryPoint, c.entry ? c.entry : "main");
        // Five words is the length of a SPIR-V header; the check also keeps the read of the first
        // word inside the vector.
        ASSERT_GE(s.spirv.size(), 5u);
        EXPECT_EQ(s.spirv[0], 0x07230203u);  // SPIR-V magic
        // Equal counts together with a lookup of each expected name rule out both missing and
        // surplus entries, while the order of the table is left open.
        ASSERT_EQ(s.constants.size(), c.constants.size());
        for (const Constant& expected : c.constants) {
            auto it = std::find_if(s.constants.begin(), s.constants.end(),
                                   [&](const d3dx9::CompiledConstant& k) { return k.name == expected.name; });
            ASSERT_NE(it, s.constants.end()) << expected.name;
            EXPECT_EQ(it->firstRegister, expected.first) << expected.name;
            EXPECT_EQ(it->registerCount, expected.count) << expected.name;
        }
        ASSERT_EQ(s.samplers.size(), c.samplers.size());
        for (const d3dx9::CompiledSampler& expected : c.samplers) {
            auto it = std::find_if(s.samplers.begin(), s.samplers.end(),
                                   [&](const d3dx9::CompiledSampler& k) { return k.name == expected.name; });
            ASSERT_NE(it, s.samplers.end()) << expected.name;
            EXPECT_EQ(it->samplerIndex, expected.samplerIndex);
            EXPECT_EQ(it->type, expected.type);
        }
    }
}

TEST(D3DXCompileShader, UntypedSamplersTakeTheirTypeFromUse)
{
    struct Case { const char* lookup; const char* coords; d3dx9::SamplerType type; };
    const Case cases[] = {
        {"texCUBE", "r", d3dx9::SamplerType::SamplerCube},
        {"texCUBEbias", "float4(r, 0)", d3dx9::SamplerType::SamplerCube},
        {"tex2D", "r.xy", d3dx9::SamplerType::Sampler2D},
        {"tex3D", "r", d3dx9::SamplerType::Sampler3D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lookup);
        // For the tex2D case the body becomes "return tex2D(Env, r.xy);". The declaration is the
        // same in all cases, so only the lookup function can decide the type. texCUBEbias needs a
        // fourth coordinate for its bias, hence float4(r, 0).
        std::string src = std::string("sampler Env : register(s2);\n"
                                      "float4 main(float3 r : TEXCOORD0) : COLOR { return ") +
                          c.lookup + "(Env, " + c.coords + "); }\n";
        Result r;
        Compile(src, "main", "ps_2_0", &r);
        ASSERT_EQ(r.hr, S_OK) << r.ErrorText();
        d3dx9::CompiledShader s;
        ASSERT_TRUE(d3dx9::ReadCompiledShader(r.Tokens(), r.code->GetBufferSize(), &s));
        ASSERT_EQ(s.samplers.size(), 1u);
        EXPECT_EQ(s.samplers[0].samplerIndex, 2u);
        EXPECT_EQ(s.samplers[0].type, c.type);
    }
}

TEST(D3DXCompileShader, RowMajorPackingCountsRows)
{
    const char src[] =
        "float4x3 M : register(c0);\n"
        "float4 main(float4 p : POSITION) : POSITION { return float4(mul(p, M), 1); }\n";
    struct Case { DWORD flags; UINT registers; };
    // A float4x3 has four rows and three columns. Packed by columns it takes three registers,
    // packed by rows four. Without a flag the result is the same as for column packing.
    const Case cases[] = {{0, 3}, {D3DXSHADER_PACKMATRIX_COLUMNMAJOR, 3}, {D3DXSHADER_PACKMATRIX_ROWMAJOR, 4}};
    for (const Case& c : cases) {
        Result r;
        Compile(src, "main", "vs_2_0", &r, nullptr, c.flags);
        ASSERT_EQ(r.hr, S_OK) << r.ErrorText();
        d3dx9::CompiledShader s;
        ASSERT_TRUE(d3dx9::ReadCompiledShader(r.Tokens(), r.code->GetBufferSize(), &s));
        ASSERT_EQ(s.constants.size(), 1u);
        EXPECT_EQ(s.constants[0].registerCount, c.registers) << c.flags;
    }
}

TEST(D3DXCompileShader, MacrosSelectCode)
{
    const char src[] =
        "float4 main() : COLOR {\n"
        "#ifdef USE_SPECULAR\n"
        "  return SPECULAR_VALUE;\n"
        "#else\n"
        "  return undefined_thing;\n"
        "#endif\n"
        "}\n";
    // USE_SPECULAR has an empty value but still counts as defined for #ifdef. SPECULAR_VALUE shows
    // that a value with commas and brackets is inserted whole.
    const D3DXMACRO defines[] = {{"USE_SPECULAR", ""}, {"SPECULAR_VALUE", "float4(1, 1, 1, 1)"}, {nullptr, nullptr}};
    Result on;
    Compile(src, "main", "ps_2_0", &on, defines);
    EXPECT_EQ(on.hr, S_OK) << on.ErrorText();
    Result off;
    Compile(src, "main", "ps_2_0", &off);
    EXPECT_EQ(off.hr, E_FAIL);
    EXPECT_NE(off.ErrorText().find("memory(5,"), std::string::npos) << off.ErrorText();
}

TEST(D3DXCompileShader, ErrorsInEffectParserForm)
{
    struct Case { const char* src; const char* entry; const char* profile; const char* expected; };
    const Case cases[] = {
        {"float4 main(float2 uv : TEXCOORD0) : COLOR {\n  return foo(uv);\n}\n", "main", "ps_2_0",
         "memory(2,"},
        {"float4 main(float2 uv : TEXCOORD0) : COLOR {\n  return missing * 2;\n}\n", "main", "ps_2_0",
         "memory(2,"},
        {"float4 main() : COLOR {\n  float4 x = 1\n  return x;\n}\n", "main", "ps_2_0", "memory(3,"},
        {"float4 main() : COLOR { return 1; }\n", "other", "ps_2_0", "memory(1,1): error X3501: "},
        {"float4 main() : COLOR { return 1; }\n", "main", "ps_9_9", "memory(1,1): error X3523: invalid target 'ps_9_9'"},
        {"float4 main() : COLOR { return 1; }\n", "main", "gs_4_0", "memory(1,1): error X3523: "},
        // ps_2_0 has 32 constant registers.
        {"float4 Far : register(c40);\nfloat4 main() : COLOR { return Far; }\n", "main", "ps_2_0",
         "memory(1,1): error X4550: constant 'Far'"},
        // vs_1_1 has 96: the 62 bone matrices at c4 only fit from vs_2_0 on.
        {kHlslVs20, "skin", "vs_1_1", "memory(1,1): error X4550: constant 'BoneMatrices'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        Result r;
        Compile(c.src, c.entry, c.profile, &r);
        EXPECT_EQ(r.hr, E_FAIL);
        EXPECT_EQ(r.code, nullptr);
        std::string text = r.ErrorText();
        EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
        // Several expected prefixes end right after the line number; this makes sure that those
        // messages carry an X code too.
        EXPECT_NE(text.find(": error X"), std::string::npos) << text;
    }
}

TEST(D3DXCompileShader, IncludesComeFromTheIncludeObject)
{
    // Knows a single file name and fails for any other. The text is a literal, so Close has
    // nothing to give back.
    struct Include : ID3DXInclude {
        const char* text = "float4 Tint : register(c3);\n";
        HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override
        {
            if (std::strcmp(name, "common.fxh") != 0)
                return E_FAIL;
            *data = text;
            *bytes = UINT(std::strlen(text));
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Close(LPCVOID) override { return S_OK; }
    } include;
    struct Case { const char* src; HRESULT hr; };
    // The second shader uses nothing from its include, so its failure can only come from the file
    // that could not be opened.
    const Case cases[] = {
        {"#include \"common.fxh\"\nfloat4 main() : COLOR { return Tint; }\n", S_OK},
        {"#include \"missing.fxh\"\nfloat4 main() : COLOR { return 1; }\n", E_FAIL},
    };
    for (const Case& c : cases) {
        Result r;
        r.hr = D3DXCompileShader(c.src, UINT(std::strlen(c.src)), nullptr, &include, "main", "ps_2_0", 0, &r.code,
                                 &r.errors, nullptr);
        EXPECT_EQ(r.hr, c.hr) << c.src << r.ErrorText();
        // Only the first case yields code. Register 3 is named nowhere but in the included text,
        // which proves that the text reached the compiler.
        if (r.code) {
            d3dx9::CompiledShader s;
            ASSERT_TRUE(d3dx9::ReadCompiledShader(r.Tokens(), r.code->GetBufferSize(), &s));
            ASSERT_EQ(s.constants.size(), 1u);
            EXPECT_EQ(s.constants[0].firstRegister, 3u);
        }
    }
}

TEST(D3DXCompileShader, ACompilerCrashBecomesAnError)
{
    // glslang dereferences null on this (found by fuzzing); the program lives on.
    Result r;
    // The Result afterwards has to look like that of an ordinary compile error: E_FAIL, no code,
    // and a message at (1,1).
    Compile("sampler Env:register(s);float a(float,float)Env", "main", "ps_2_0", &r);
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_EQ(r.code, nullptr);
    EXPECT_EQ(r.ErrorText().rfind("memory(1,1): error X3000: ", 0), 0u) << r.ErrorText();
    // And the next compile works as before.
    Result next;
    Compile(kHlslPs20, "main", "ps_2_0", &next);
    EXPECT_EQ(next.hr, S_OK) << next.ErrorText();
}

TEST(D3DXCompileShader, RejectsMissingArgumentsAndConstantTableRequests)
{
    LPD3DXBUFFER code = nullptr;
    LPD3DXCONSTANTTABLE table = nullptr;
    const char src[] = "float4 main() : COLOR { return 1; }\n";
    EXPECT_EQ(D3DXCompileShader(nullptr, 5, nullptr, nullptr, "main", "ps_2_0", 0, &code, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCompileShader(src, sizeof src - 1, nullptr, nullptr, "main", "ps_2_0", 0, nullptr, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    // Asking for a constant table is refused outright even though the source would compile, so a
    // caller cannot mistake a null table for an empty one. Both outputs must still be null
    // afterwards.
    EXPECT_EQ(D3DXCompileShader(src, sizeof src - 1, nullptr, nullptr, "main", "ps_2_0", 0, &code, nullptr, &table),
              E_NOTIMPL);
    EXPECT_EQ(code, nullptr);
    EXPECT_EQ(table, nullptr);
}

// Scalars and short vectors without a register are packed into shared
// registers; the table says where each starts, so that one can be set
// without disturbing its neighbours.
TEST(D3DXCompileShader, PackedConstantsNameTheirComponent)
{
    const char src[] =
        "float A;\n"
        "float B;\n"
        "float2 C;\n"
        "float D;\n"
        "float3 E;\n"
        "float4 F;\n"
        "float4 main() : COLOR { return float4(A, B, C.y, D) + E.z + F; }\n";
    // Two-component vectors start on an even component, three- and
    // four-component ones on a register of their own.
    struct Expected { const char* name; UINT reg, component; };
    // A, B and C fill c0 as x, y and zw, so D has to start c1. E would fit into the three
    // components left in c1 but begins a register of its own, c2, and F takes c3.
    const Expected expected[] = {{"A", 0, 0}, {"B", 0, 1}, {"C", 0, 2}, {"D", 1, 0}, {"E", 2, 0}, {"F", 3, 0}};
    Result r;
    Compile(src, "main", "ps_2_0", &r);
    ASSERT_EQ(r.hr, S_OK) << r.ErrorText();
    d3dx9::CompiledShader s;
    ASSERT_TRUE(d3dx9::ReadCompiledShader(r.Tokens(), r.code->GetBufferSize(), &s));
    // main uses all six constants, so none may be missing from the table.
    ASSERT_EQ(s.constants.size(), std::size(expected));
    for (const Expected& e : expected) {
        auto it = std::find_if(s.constants.begin(), s.constants.end(),
                               [&](const d3dx9::CompiledConstant& k) { return k.name == e.name; });
        ASSERT_NE(it, s.constants.end()) << e.name;
        EXPECT_EQ(it->firstRegister, e.reg) << e.name;
        EXPECT_EQ(it->firstComponent, e.component) << e.name;
        // A constant that shares its register still reports a count of 1, so A, B and C each claim
        // c0 and only firstComponent tells them apart.
        EXPECT_EQ(it->registerCount, 1u) << e.name;
    }
}

TEST(CompiledShaderFormat, ReaderRejectsDamagedBuffers)
{
    d3dx9::CompiledShader s;
    s.version = D3DPS_VERSION(2, 0);
    s.stage = d3dx9::ShaderStage::Pixel;
    // Only the magic number is genuine here. The reader still has to accept these four words,
    // since it checks the container and not the SPIR-V module inside. The damage table below
    // depends on there being exactly four.
    s.spirv = {0x07230203u, 1, 2, 3};
    s.constants = {{"Tint", 1, 1, 2}};
    s.samplers = {{"Base", 0, d3dx9::SamplerType::SamplerCube}};
    s.entryPoint = "main";
    std::vector<uint32_t> tokens = d3dx9::WriteCompiledShader(s);
    ASSERT_FALSE(tokens.empty());
    d3dx9::CompiledShader back;
    ASSERT_TRUE(d3dx9::ReadCompiledShader(tokens.data(), tokens.size() * 4, &back));
    EXPECT_EQ(back.spirv, s.spirv);
    EXPECT_EQ(back.constants[0].name, "Tint");
    EXPECT_EQ(back.constants[0].firstComponent, 2u);
    EXPECT_EQ(back.samplers[0].type, d3dx9::SamplerType::SamplerCube);
    // The size query has to step over the payload, which is stored as a comment, and count
    // everything through the end token.
    EXPECT_EQ(D3DXGetShaderSize(tokens.data()), tokens.size() * 4);

    struct Damage { const char* what; size_t index; uint32_t value; };
    // The indices follow the layout: version and comment token at 0 and 1, ten header words from 2
    // with the tag first, four SPIR-V words from 12, the constant from 16 with its component in
    // 19, and the sampler from 20 with its type in 21. Changing the sample above moves them.
    // Component 4 is the first value past w, and the comment length sits in the upper half of
    // token 1.
    const Damage damages[] = {
        {"tag", 2, 0x12345678u},
        {"comment length beyond the end", 1, 0xFFFEu | (0x7000u << 16)},
        {"SPIR-V count", 2 + 4, 0x10000u},
        {"constant table offset", 2 + 6, 0xFFFFFFF0u},
        {"constant component", 2 + 10 + 4 + 3, 4},
        {"sampler type", 2 + 10 + 4 + 4 + 1, 9},
        {"end token", tokens.size() - 1, 0},
        {"entry name offset", 2 + 9, 0x7FFFFFFFu},
    };
    for (const Damage& d : damages) {
        // Every round starts from an intact copy, so each refusal is due to a single changed word.
        std::vector<uint32_t> broken = tokens;
        broken[d.index] = d.value;
        EXPECT_FALSE(d3dx9::ReadCompiledShader(broken.data(), broken.size() * 4, &back)) << d.what;
    }
    // Tries every shorter length in whole tokens, beginning with an empty buffer. The data behind
    // the cut is still intact in memory, so the reader must go by the size it is given.
    for (size_t cut = 0; cut < tokens.size(); ++cut)
        EXPECT_FALSE(d3dx9::ReadCompiledShader(tokens.data(), cut * 4, &back)) << cut;
    // A name without its terminating NUL inside the payload.
    std::vector<uint32_t> unterminated = tokens;
    // The last word is the end token, so size - 2 is the last word of the payload, where the names
    // end. Four non-zero bytes there remove the final NUL, and the reader must refuse the name
    // instead of reading on into the end token.
    unterminated[unterminated.size() - 2] = 0x41414141u;
    EXPECT_FALSE(d3dx9::ReadCompiledShader(unterminated.data(), unterminated.size() * 4, &back));
}
