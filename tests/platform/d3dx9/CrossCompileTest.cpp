// The code buffer of D3DXCompileShader carries SPIR-V that SPIRV-Cross turns
// into GLSL, with samplers of the dimension their lookups need.
#include <gtest/gtest.h>

#include "d3dx9shader.h"
#include "d3dx9/shader/compiled_shader.h"

#include <spirv_cross/spirv_cross_c.h>

#include <cstring>
#include <string>

namespace {

// GLSL 4.50 source for the shader, or "" when SPIRV-Cross refuses it.
std::string ToGlsl(const d3dx9::CompiledShader& s)
{
    spvc_context context = nullptr;
    // A failed create leaves no context behind, so this is the one exit that skips the destroy
    // call below.
    if (spvc_context_create(&context) != SPVC_SUCCESS)
        return {};
    std::string out;
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    spvc_compiler_options options = nullptr;
    const char* glsl = nullptr;
    // Each step needs the handle from the one before, so the chain stops at the first failure and
    // leaves out empty. The size passed is a count of SPIR-V words, not bytes. TAKE_OWNERSHIP
    // hands ir to the compiler, so ir must not be used after that call.
    if (spvc_context_parse_spirv(context, s.spirv.data(), s.spirv.size(), &ir) == SPVC_SUCCESS &&
        spvc_context_create_compiler(context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) ==
            SPVC_SUCCESS &&
        spvc_compiler_create_compiler_options(compiler, &options) == SPVC_SUCCESS) {
        spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
        // Options set on the object have no effect on the output until they are installed, so this
        // must come before the compile.
        spvc_compiler_install_compiler_options(compiler, options);
        // The text belongs to the context, so it is copied into out before the context is
        // destroyed.
        if (spvc_compiler_compile(compiler, &glsl) == SPVC_SUCCESS && glsl)
            out = glsl;
    }
    // Destroying the context also frees the parsed IR, compiler, options and GLSL text made from
    // it, on success and failure alike.
    spvc_context_destroy(context);
    return out;
}

}  // namespace

TEST(CompiledShaderGlsl, RepresentativeShadersCrossCompile)
{
    // expected is a piece of text the GLSL must contain. The pixel shader declares both samplers
    // as plain "sampler", so samplerCube can only come from the texCUBE lookup.
    struct Case { const char* profile; const char* src; const char* expected; };
    const Case cases[] = {
        {"vs_2_0",
         "float4x4 WorldViewProj : register(c0);\n"
         "struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
         "VS_OUT main(float3 p : POSITION, float2 uv : TEXCOORD0) {\n"
         "  VS_OUT o; o.pos = mul(float4(p, 1), WorldViewProj); o.uv = uv; return o; }\n",
         "gl_Position"},
        {"ps_2_0",
         "sampler Environment : register(s1);\n"
         "sampler Bump : register(s0);\n"
         "float4 main(float2 uv : TEXCOORD0, float3 r : TEXCOORD1) : COLOR {\n"
         "  return texCUBE(Environment, r) * tex2D(Bump, uv); }\n",
         "samplerCube"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        LPD3DXBUFFER code = nullptr, errors = nullptr;
        ASSERT_EQ(D3DXCompileShader(c.src, UINT(std::strlen(c.src)), nullptr, nullptr, "main", c.profile, 0, &code,
                                    &errors, nullptr),
                  S_OK);
        d3dx9::CompiledShader s;
        ASSERT_TRUE(d3dx9::ReadCompiledShader(code->GetBufferPointer(), code->GetBufferSize(), &s));
        // s is still read after this release, so it must hold its own copy of the words.
        code->Release();
        if (errors)
            errors->Release();
        std::string glsl = ToGlsl(s);
        ASSERT_FALSE(glsl.empty());
        EXPECT_NE(glsl.find(c.expected), std::string::npos) << glsl;
    }
}
