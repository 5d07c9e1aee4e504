// Shader bytecode on GL. Shader-model 1-3 tokens go through MojoShader's
// GLSL profile; the outputs talk through the compatibility built-ins, so a
// translated stage pairs with a generated fixed-function one. Each
// translated stage is wrapped: its main becomes a function, and our main
// adds what Direct3D does around a shader (the half-pixel shift and clip
// planes after a vertex shader; fog and the alpha test after a pixel
// shader, which shader model 2 and earlier leave to the fixed pipeline).
#include "gl/shaders.h"

#include "gl/ffshader.h"
#include "gl/programcache.h"

#include "d3dx9/shader/compiled_shader.h"

#include <mojoshader/mojoshader.h>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <unordered_map>

namespace d3d9gl {

namespace {

// What a translated stage needs at link and draw time.
struct Translated {
    bool ok = false;
    bool vertex = true;
    bool hlsl = false;  // constants in vs_c/ps_c by register, samplers bound in the source
    std::string glsl;
    // Register of each element of the packed uniform arrays.
    std::vector<int> floatRegisters, intRegisters, boolRegisters;
    struct Attribute {
        std::string name;
        int usage, index;
    };
    std::vector<Attribute> attributes;
    struct Sampler {
        std::string name;
        int index;
    };
    std::vector<Sampler> samplers;
    // def constants that MojoShader loads as uniforms (relative addressing).
    std::vector<std::pair<int, std::array<float, 4>>> constantFloats;
    // Stages whose bump matrix and luminance terms follow the constants in
    // the packed float array (texbem, texbeml), two registers each.
    std::vector<int> bumpStages;
};

float AsFloat(DWORD bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The pseudo-registers of the bump terms, after the pixel constant file.
constexpr int kBumpRegisters = int(d3d9::kPixelConstantsF);

// Our main around a translated vertex shader: outputs the shader may leave
// unwritten start as Direct3D's (opaque white diffuse, no fog), then the
// clip distances, the half-pixel shift, the constant depth bias, and the
// turn upside down that the draws need (see draw.cpp).
const char* const kVertexWrapper =
    "out float gl_ClipDistance[6];\n"
    "uniform vec4 uPixelFix;\n"
    "uniform vec4 uClipPlane[6];\n"
    "uniform float uDepthBias;\n"
    "void main()\n{\n"
    "    gl_FrontColor = vec4(1.0);\n"
    "    gl_FogFragCoord = 1.0;\n"
    "    tarn_shader_main();\n"
    "    for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(uClipPlane[i], gl_Position);\n"
    "    gl_Position.xy += uPixelFix.xy * gl_Position.w;\n"
    "    gl_Position.z += uDepthBias * gl_Position.w;\n"
    "    gl_Position.y = -gl_Position.y;\n"
    "}\n";

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Relative addressing needs the bounds of the constant array, which
// MojoShader takes from the constant table the HLSL compiler writes. For
// assembled shaders (which have none) a table declaring the whole float
// register file as one array goes in after the version token.
std::vector<DWORD> WithRegisterFileTable(const std::vector<DWORD>& code, bool vertex)
{
    const DWORD registers = vertex ? 256 : 224;
    std::vector<DWORD> table;
    auto word = [&](DWORD v) { table.push_back(v); };
    const DWORD headerBytes = 28, infoBytes = 20, typeBytes = 16;
    const DWORD typeOffset = headerBytes + infoBytes, stringOffset = typeOffset + typeBytes;
    // Header: size, creator, version, constant count, constant infos, flags, target.
    word(headerBytes);
    word(stringOffset);
    word(code.empty() ? 0 : code[0]);
    word(1);
    word(headerBytes);
    word(0);
    word(stringOffset);
    // The constant: name, FLOAT4 register set from c0, count, type, no default.
    word(stringOffset + 4);
    word(2 | (0u << 16));
    word(registers | (0u << 16));
    word(typeOffset);
    word(0);
    // Its type: a vector of 4 floats, `registers` elements.
    word(1 | (3u << 16));
    word(1 | (4u << 16));
    word(registers);
    word(0);
    // Strings: "tarn" (creator and target) and "c".
    word(0x6E726174);
    word(0);
    word(0x63);
    std::vector<DWORD> out;
    out.push_back(code.empty() ? 0 : code[0]);
    out.push_back(0xFFFE | (DWORD(table.size() + 1) << 16));
    out.push_back(0x42415443);  // "CTAB"
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), code.begin() + (code.empty() ? 0 : 1), code.end());
    return out;
}

// Shader model 1.1 to 1.3 bytecode with each texcoord (which MojoShader
// does not translate) turned into a saturating move of the texture register
// onto itself; `registers` gets the registers, for the fix-up of the alpha.
std::vector<DWORD> WithTexcoordAsMove(const std::vector<DWORD>& code, std::vector<int>* registers)
{
    constexpr DWORD kTexcoord = 0x40, kMov = 0x01, kDef = 0x51, kComment = 0xFFFE, kEnd = 0xFFFF;
    constexpr DWORD kParameter = 0x80000000u, kTextureRegister = 3u << 28, kSaturate = 1u << 20;
    if (code.empty() || (code[0] & 0xFFFF0000u) != 0xFFFF0000u || ((code[0] >> 8) & 0xFF) != 1)
        return code;
    std::vector<DWORD> out{code[0]};
    for (size_t i = 1; i < code.size();) {
        const DWORD token = code[i];
        size_t length = 1;
        if (token == kEnd)
            length = code.size() - i;
        else if ((token & 0xFFFF) == kComment)
            length = 1 + ((token >> 16) & 0x7FFF);
        else if ((token & 0xFFFF) == kDef)
            length = 6;
        else
            while (i + length < code.size() && (code[i + length] & kParameter))
                ++length;
        length = std::min(length, code.size() - i);
        if ((token & 0xFFFF) == kTexcoord && length == 2 && (code[i + 1] & 0x70000000u) == kTextureRegister) {
            const DWORD reg = code[i + 1] & 0x7FF;
            registers->push_back(int(reg));
            out.insert(out.end(), {kMov, code[i + 1] | kSaturate, kParameter | kTextureRegister | (0xE4u << 16) | reg});
        } else {
            out.insert(out.end(), code.begin() + long(i), code.begin() + long(i + length));
        }
        i += length;
    }
    return out;
}

// What MojoShader leaves out of shader model 1.1 to 1.3 pixel shaders:
// texcoord's alpha of 1, texture coordinates divided as the stage's
// D3DTTFF_PROJECTED asks (uTexProject: the dividing component, 1-based, per
// stage), and texbeml's luminance offset and saturation, on the colour only.
void FixLegacyPixelShader(std::string& glsl, const std::vector<int>& texcoordRegisters)
{
    for (int r : texcoordRegisters) {
        const std::string t = "ps_t" + std::to_string(r);
        const std::string from = t + " = clamp(" + t + ", vec4(0.0), vec4(1.0));";
        const size_t at = glsl.find(from);
        if (at != std::string::npos)
            glsl.replace(at, from.size(), t + " = vec4(clamp(" + t + ".xyz, 0.0, 1.0), 1.0);");
    }
    for (int i = 0; i < 4; ++i) {
        const std::string t = "ps_t" + std::to_string(i), s = "ps_s" + std::to_string(i);
        const std::string projected = "tarn_project(" + t + ", " + std::to_string(i) + ")";
        ReplaceAll(glsl, "texture2D(" + s + ", " + t + ".xy)", "texture2D(" + s + ", " + projected + ")");
        ReplaceAll(glsl, "vec2(" + t + ".x + (" + s + "_texbem", "vec2(" + projected + ".x + (" + s + "_texbem");
        ReplaceAll(glsl, ", " + t + ".y + (" + s + "_texbem", ", " + projected + ".y + (" + s + "_texbem");
    }
    // "* ((ps_tN.z * ps_sM_texbeml.x) + ps_sM_texbem.y);" takes the wrong offset.
    static const std::regex luminance(
        R"(\* \(\((ps_t[0-9]+\.z \* ps_s([0-9]+)_texbeml\.x)\) \+ ps_s\2_texbem\.y\);)");
    glsl = std::regex_replace(glsl, luminance, "* vec4(vec3(clamp(($1) + ps_s$2_texbeml.y, 0.0, 1.0)), 1.0);");
    const size_t main = glsl.find("void main()");
    if (main != std::string::npos)
        glsl.insert(main, "uniform vec4 uTexProject;\n"
                          "vec2 tarn_project(vec4 t, int stage)\n{\n"
                          "    int c = int(uTexProject[stage]);\n"
                          "    return c == 0 ? t.xy : t.xy / t[c - 1];\n"
                          "}\n");
}

const MOJOSHADER_parseData* Parse(const std::vector<DWORD>& code)
{
    return MOJOSHADER_parse(MOJOSHADER_PROFILE_GLSL, "main", reinterpret_cast<const unsigned char*>(code.data()),
                            unsigned(code.size() * sizeof(DWORD)), nullptr, 0, nullptr, 0, nullptr, nullptr,
                            nullptr);
}

std::shared_ptr<Translated> TranslateBytecode(const std::vector<DWORD>& code, bool vertex)
{
    auto t = std::make_shared<Translated>();
    t->vertex = vertex;
    const DWORD version = code.empty() ? 0 : code[0];
    const bool legacyPixel = !vertex && ((version >> 8) & 0xFF) == 1 && (version & 0xFF) < 4;
    std::vector<int> texcoordRegisters;
    const std::vector<DWORD> parsed = legacyPixel ? WithTexcoordAsMove(code, &texcoordRegisters) : code;
    const MOJOSHADER_parseData* pd = Parse(parsed);
    if (pd->error_count > 0 && pd->errors[0].error && std::strstr(pd->errors[0].error, "CTAB")) {
        MOJOSHADER_freeParseData(pd);
        pd = Parse(WithRegisterFileTable(parsed, vertex));
    }
    if (pd->error_count > 0 || !pd->output) {
        fprintf(stderr, "gl backend: shader translation failed: %s\n",
                pd->error_count ? pd->errors[0].error : "no output");
        MOJOSHADER_freeParseData(pd);
        return t;
    }
    std::string glsl(pd->output, size_t(pd->output_len));
    for (int i = 0; i < pd->uniform_count; ++i) {
        const MOJOSHADER_uniform& u = pd->uniforms[i];
        std::vector<int>* list = u.type == MOJOSHADER_UNIFORM_FLOAT ? &t->floatRegisters
                                 : u.type == MOJOSHADER_UNIFORM_INT ? &t->intRegisters
                                                                    : &t->boolRegisters;
        const int count = u.array_count > 0 ? u.array_count : 1;
        for (int r = 0; r < count; ++r)
            list->push_back(u.index + r);
    }
    for (int i = 0; i < pd->constant_count; ++i) {
        const MOJOSHADER_constant& c = pd->constants[i];
        if (c.type == MOJOSHADER_UNIFORM_FLOAT)
            t->constantFloats.push_back({c.index, {c.value.f[0], c.value.f[1], c.value.f[2], c.value.f[3]}});
    }
    if (vertex)
        for (int i = 0; i < pd->attribute_count; ++i)
            if (pd->attributes[i].name)
                t->attributes.push_back({pd->attributes[i].name, int(pd->attributes[i].usage), pd->attributes[i].index});
    for (int i = 0; i < pd->sampler_count; ++i) {
        if (pd->samplers[i].name)
            t->samplers.push_back({pd->samplers[i].name, pd->samplers[i].index});
        if (pd->samplers[i].texbem) {
            // Its matrix and luminance terms come after the constants.
            const int k = int(t->bumpStages.size());
            t->bumpStages.push_back(pd->samplers[i].index);
            t->floatRegisters.push_back(kBumpRegisters + 2 * k);
            t->floatRegisters.push_back(kBumpRegisters + 2 * k + 1);
        }
    }
    MOJOSHADER_freeParseData(pd);

    // Clip distances need GLSL 1.30; the compatibility built-ins stay.
    ReplaceAll(glsl, "#version 110", "#version 130");
    if (legacyPixel)
        FixLegacyPixelShader(glsl, texcoordRegisters);
    // texkill in shader model 2 and later tests w as well as x, y and z.
    if (!vertex && ((version >> 8) & 0xFF) >= 2) {
        const std::string head = "if (any(lessThan(", tail = ".xyz, vec3(0.0)))) discard;";
        for (size_t at = glsl.find(head); at != std::string::npos; at = glsl.find(head, at + 1)) {
            const size_t suffix = glsl.find(tail, at + head.size());
            if (suffix == std::string::npos || suffix > glsl.find('\n', at))
                continue;
            glsl.replace(suffix, tail.size(), ", vec4(0.0)))) discard;");
        }
    }
    // vPos is the pixel's column and row, counted from the top left as our
    // window coordinates are; MojoShader's flip uniform is not needed.
    const size_t vpos = glsl.find("vec4 ps_vPos = ");
    if (vpos != std::string::npos)
        glsl.replace(vpos, glsl.find('\n', vpos) - vpos,
                     "#define ps_vPos vec4(floor(gl_FragCoord.xy), gl_FragCoord.zw)");
    ReplaceAll(glsl, "void main()", "void tarn_shader_main()");
    if (vertex) {
        // The fog output is the fog factor the fixed pipeline blends with.
        const size_t at = glsl.find("#define vs_oFog ");
        if (at != std::string::npos) {
            const size_t end = glsl.find('\n', at);
            const std::string name = glsl.substr(at + 16, end - at - 16);
            ReplaceAll(glsl, "varying float " + name + ";", "");
            ReplaceAll(glsl, "#define vs_oFog " + name, "#define vs_oFog gl_FogFragCoord");
        }
        glsl += kVertexWrapper;
    }
    t->glsl = std::move(glsl);
    t->ok = true;
    return t;
}

// --- HLSL: SPIR-V through SPIRV-Cross ----------------------------------------

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "TEXCOORD3" -> ("TEXCOORD", 3).
void SplitSemantic(const std::string& semantic, std::string* name, int* index)
{
    size_t digits = semantic.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1])))
        --digits;
    *name = semantic.substr(0, digits);
    for (char& c : *name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    *index = digits < semantic.size() ? std::atoi(semantic.c_str() + digits) : 0;
}

int UsageOfSemantic(const std::string& name)
{
    static const struct {
        const char* name;
        int usage;
    } kUsages[] = {{"POSITION", D3DDECLUSAGE_POSITION},       {"SV_POSITION", D3DDECLUSAGE_POSITION},
                   {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT}, {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES},
                   {"NORMAL", D3DDECLUSAGE_NORMAL},           {"PSIZE", D3DDECLUSAGE_PSIZE},
                   {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},       {"TANGENT", D3DDECLUSAGE_TANGENT},
                   {"BINORMAL", D3DDECLUSAGE_BINORMAL},       {"POSITIONT", D3DDECLUSAGE_POSITIONT},
                   {"COLOR", D3DDECLUSAGE_COLOR},             {"FOG", D3DDECLUSAGE_FOG}};
    for (const auto& u : kUsages)
        if (name == u.name)
            return u.usage;
    return -1;
}

// The compatibility built-in a stage interface variable of this semantic
// becomes, so that HLSL stages link with each other, with translated
// bytecode and with the fixed-function stages.
std::string BuiltinFor(const std::string& semantic, bool vertexOutput)
{
    std::string name;
    int index;
    SplitSemantic(semantic, &name, &index);
    if (name == "TEXCOORD" && index < 8)
        return "gl_TexCoord[" + std::to_string(index) + "]";
    if (name == "COLOR" && index < 2)
        return vertexOutput ? (index ? "gl_FrontSecondaryColor" : "gl_FrontColor")
                            : (index ? "gl_SecondaryColor" : "gl_Color");
    if (name == "FOG")
        return "gl_FogFragCoord";
    if (name == "PSIZE")
        return "gl_PointSize";
    if (name == "VPOS" && !vertexOutput)
        return "vec4(floor(gl_FragCoord.xy), 0.0, 1.0)";
    return "";
}

std::string Swizzle(int components)
{
    static const char* const kSwizzles[] = {"", ".x", ".xy", ".xyz", ""};
    return kSwizzles[components >= 0 && components <= 4 ? components : 0];
}

std::shared_ptr<Translated> TranslateCompiled(const std::vector<DWORD>& code, bool vertex)
{
    auto t = std::make_shared<Translated>();
    t->vertex = vertex;
    d3dx9::CompiledShader compiled;
    if (!d3dx9::ReadCompiledShader(code.data(), code.size() * sizeof(DWORD), &compiled)) {
        fprintf(stderr, "gl backend: bad compiled shader\n");
        return t;
    }
    spvc_context context = nullptr;
    if (spvc_context_create(&context) != SPVC_SUCCESS)
        return t;
    std::string glsl;
    bool ok = false;
    do {
        spvc_parsed_ir ir = nullptr;
        spvc_compiler compiler = nullptr;
        if (spvc_context_parse_spirv(context, compiled.spirv.data(), compiled.spirv.size(), &ir) != SPVC_SUCCESS ||
            spvc_context_create_compiler(context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                         &compiler) != SPVC_SUCCESS)
            break;
        spvc_compiler_options options = nullptr;
        spvc_compiler_create_compiler_options(compiler, &options);
        spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
        spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_EMIT_UNIFORM_BUFFER_AS_PLAIN_UNIFORMS,
                                       SPVC_TRUE);
        spvc_compiler_install_compiler_options(compiler, options);
        spvc_resources resources = nullptr;
        spvc_compiler_create_shader_resources(compiler, &resources);
        const spvc_reflected_resource* list = nullptr;
        size_t count = 0;
        // Constants: the register file as one vec4 array, vs_c or ps_c.
        spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &count);
        for (size_t i = 0; i < count; ++i) {
            spvc_compiler_set_name(compiler, list[i].base_type_id, vertex ? "vs_c" : "ps_c");
            spvc_compiler_flatten_buffer_block(compiler, list[i].id);
        }
        // Stage interface: inputs of a vertex shader sit at the attribute
        // locations of their usage; everything else becomes a built-in.
        struct Rename {
            std::string name, builtin;
            int components;
            bool output;
        };
        std::vector<Rename> renames;
        for (int pass = 0; pass < 2; ++pass) {
            const bool output = pass == 1;
            spvc_resources_get_resource_list_for_type(
                resources, output ? SPVC_RESOURCE_TYPE_STAGE_OUTPUT : SPVC_RESOURCE_TYPE_STAGE_INPUT, &list, &count);
            for (size_t i = 0; i < count; ++i) {
                const char* semantic =
                    spvc_compiler_get_decoration_string(compiler, list[i].id, SpvDecorationUserSemantic);
                const std::string sem = semantic ? semantic : "";
                spvc_type type = spvc_compiler_get_type_handle(compiler, list[i].type_id);
                const int components = int(spvc_type_get_vector_size(type));
                const std::string name = "tarn_io" + std::to_string(pass) + "_" + std::to_string(i);
                spvc_compiler_set_name(compiler, list[i].id, name.c_str());
                if (vertex && !output) {
                    std::string usageName;
                    int index;
                    SplitSemantic(sem, &usageName, &index);
                    const int location = AttributeLocation(UsageOfSemantic(usageName), index);
                    spvc_compiler_set_decoration(compiler, list[i].id, SpvDecorationLocation,
                                                 unsigned(location >= 0 ? location : 15));
                    if (location >= 0)
                        t->attributes.push_back({name, UsageOfSemantic(usageName), index});
                    continue;
                }
                std::string builtin;
                if (!vertex && output) {
                    std::string target;
                    int index;
                    SplitSemantic(sem, &target, &index);
                    builtin = index == 0 ? "gl_FragColor" : "gl_FragData[" + std::to_string(index) + "]";
                } else {
                    builtin = BuiltinFor(sem, vertex && output);
                }
                if (builtin.empty()) {
                    fprintf(stderr, "gl backend: no GL form for the shader semantic %s\n", sem.c_str());
                    continue;
                }
                renames.push_back({name, builtin, components, output});
            }
        }
        spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &list, &count);
        for (size_t i = 0; i < count; ++i) {
            const unsigned binding = spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationBinding);
            t->samplers.push_back({"", int(binding)});
        }
        const char* source = nullptr;
        if (spvc_compiler_compile(compiler, &source) != SPVC_SUCCESS) {
            fprintf(stderr, "gl backend: SPIR-V to GLSL failed: %s\n", spvc_context_get_last_error_string(context));
            break;
        }
        glsl = source;
        // Declarations of interface variables become names for built-ins.
        for (const Rename& r : renames) {
            size_t at = glsl.find(" " + r.name + ";");
            if (at == std::string::npos)
                continue;
            const size_t lineStart = glsl.rfind('\n', at) + 1;
            const size_t lineEnd = glsl.find('\n', at);
            const std::string builtin =
                StartsWith(r.builtin, "gl_Frag") || r.builtin == "gl_FogFragCoord" || r.builtin == "gl_PointSize"
                    ? r.builtin
                    : r.builtin + Swizzle(r.components);
            glsl.replace(lineStart, lineEnd - lineStart, "#define " + r.name + " " + builtin);
        }
        ok = true;
    } while (false);
    spvc_context_destroy(context);
    if (!ok)
        return t;
    ReplaceAll(glsl, "#version 450\n", "#version 450 compatibility\n");
    ReplaceAll(glsl, "void main()", "void tarn_shader_main()");
    if (vertex)
        glsl += kVertexWrapper;
    // The whole register file up to the highest register any constant uses.
    int registers = 0;
    for (const auto& c : compiled.constants)
        registers = std::max(registers, int(c.firstRegister + c.registerCount));
    for (int r = 0; r < registers; ++r)
        t->floatRegisters.push_back(r);
    t->hlsl = true;
    t->glsl = std::move(glsl);
    t->ok = true;
    return t;
}

// Our main after a translated pixel shader (`glsl`): fog, the alpha test,
// then alpha 1 for the targets that hold alpha at one.
std::string PixelEpilogue(const std::string& glsl, int fog, int tableFogMode, int alphaFunc)
{
    std::string s = "uniform vec4 uFogColor;\nuniform vec4 uFogParams;\nuniform float uAlphaRef;\n"
                    "uniform vec4 uAlphaOne;\nvoid main()\n{\n    tarn_shader_main();\n";
    if (fog == kFogFactor) {
        s += "    gl_FragColor.rgb = mix(uFogColor.rgb, gl_FragColor.rgb, clamp(gl_FogFragCoord, 0.0, 1.0));\n";
    } else if (fog == kFogDistance) {
        s += "    float d = uFogParams.w != 0.0 ? 1.0 / gl_FragCoord.w : gl_FragCoord.z;\n    float f = 1.0;\n";
        if (tableFogMode == D3DFOG_LINEAR)
            s += "    f = uFogParams.y == uFogParams.x ? 0.0 : (uFogParams.y - d) / (uFogParams.y - uFogParams.x);\n";
        else if (tableFogMode == D3DFOG_EXP)
            s += "    f = exp(-d * uFogParams.z);\n";
        else if (tableFogMode == D3DFOG_EXP2)
            s += "    f = exp(-(d * uFogParams.z) * (d * uFogParams.z));\n";
        s += "    gl_FragColor.rgb = mix(uFogColor.rgb, gl_FragColor.rgb, clamp(f, 0.0, 1.0));\n";
    }
    if (alphaFunc && alphaFunc != D3DCMP_ALWAYS) {
        static const char* const kCompare[] = {"", "false", "a < r", "a == r", "a <= r", "a > r", "a != r", "a >= r"};
        s += "    float a = floor(clamp(gl_FragColor.a, 0.0, 1.0) * 255.0 + 0.5);\n    float r = uAlphaRef;\n";
        s += std::string("    if (!(") + kCompare[alphaFunc < 8 ? alphaFunc : 0] + ")) discard;\n";
    }
    static const char* const kTargets[] = {"gl_FragData[0]", "gl_FragData[1]", "gl_FragData[2]", "gl_FragData[3]"};
    for (int i = 0; i < 4; ++i) {
        const char* target = i == 0 && glsl.find("gl_FragData[") == std::string::npos ? "gl_FragColor" : kTargets[i];
        if (glsl.find(target) != std::string::npos)
            s += std::string("    if (uAlphaOne[") + char('0' + i) + "] != 0.0) " + target + ".a = 1.0;\n";
    }
    s += "}\n";
    return s;
}

template <class S>
const Translated* TranslationOf(S* shader, bool vertex)
{
    if (!shader)
        return nullptr;
    if (!shader->backendData) {
        const std::vector<DWORD>& code = shader->Code();
        shader->backendData = d3dx9::IsCompiledShader(code.data(), code.size() * sizeof(DWORD))
                                  ? TranslateCompiled(code, vertex)
                                  : TranslateBytecode(code, vertex);
    }
    return static_cast<const Translated*>(shader->backendData.get());
}


}  // namespace

struct ShaderCache::Impl {
    // Registers def instructions give fixed values, by position in a packed array.
    using Defs = std::vector<std::pair<size_t, std::array<float, 4>>>;
    struct Program {
        GLuint id = 0;
        GlBackend::FixedProgram fixed;  // locations of the fixed-function and wrapper uniforms
        std::shared_ptr<Translated> vs, ps;
        // A stage's constants: where its packed arrays are, what they last
        // received, and the backend's constant version they were last
        // checked against.
        struct Constants {
            GLint floats = -1, ints = -1, bools = -1;
            Defs defs;
            std::vector<float> lastFloats;
            std::vector<int> lastInts, lastBools;
            uint64_t version = ~uint64_t(0);
        } vsc, psc;
        // Shader model 1 pixel shaders: the stage states their bump terms
        // and projected coordinates come from, as last uploaded.
        std::vector<std::array<float, 4>> bumpTerms;
        GLint texProject = -1;
        std::array<float, 4> lastTexProject{-1, -1, -1, -1};
        std::vector<int> units;
    };
    // Plain bytes, zeroed before filling (no padding left undefined): the
    // shader serials and the fixed-function state the program depends on.
    struct Key {
        unsigned vs, ps;
        FFVertexKey vertex;  // without a vertex shader
        FFPixelKey pixel;    // without a pixel shader
        uint8_t fog, tableFogMode, alphaFunc;  // with a pixel shader: its epilogue
        bool operator==(const Key& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
    };
    struct KeyHash {
        size_t operator()(const Key& key) const { return HashBytes(&key, sizeof key); }
    };
    std::unordered_map<Key, std::unique_ptr<Program>, KeyHash> programs;
    Key lastKey;
    Program* last = nullptr;
    std::vector<float> scratchFloat;
    std::vector<int> scratchInt;
};

ShaderCache::ShaderCache() : m_impl(std::make_unique<Impl>()) {}
ShaderCache::~ShaderCache() = default;

void ShaderCache::Clear()
{
    for (auto& [key, p] : m_impl->programs)
        p->fixed.program = 0;  // the GL objects go with Close's context work below
    for (auto& [key, p] : m_impl->programs)
        if (p->id)
            glDeleteProgram(p->id);
    m_impl->programs.clear();
    m_impl->last = nullptr;
}

namespace {

// Gathers the registers a packed array reads (`reg` gives a register's
// values, null past the file) with the values def instructions fix, and
// uploads them when they differ from what the program last used.
template <class T, size_t N, class Reg, class Upload>
void UploadPacked(GLint location, const std::vector<int>& registers, Reg reg,
                  const std::vector<std::pair<size_t, std::array<T, N>>>* defs, std::vector<T>& scratch,
                  std::vector<T>& last, Upload upload)
{
    if (location < 0 || registers.empty())
        return;
    scratch.assign(registers.size() * N, T{});
    for (size_t i = 0; i < registers.size(); ++i)
        if (const T* v = reg(size_t(registers[i])))
            std::memcpy(&scratch[i * N], v, sizeof(T) * N);
    if (defs)
        for (const auto& [at, value] : *defs)
            std::memcpy(&scratch[at * N], value.data(), sizeof(T) * N);
    if (scratch == last)
        return;
    upload(GLsizei(registers.size()), scratch.data());
    last.swap(scratch);
}

// Where def instructions fix registers of the float array: position in the
// packed array and value.
std::vector<std::pair<size_t, std::array<float, 4>>> DefsOf(const Translated& t)
{
    std::vector<std::pair<size_t, std::array<float, 4>>> defs;
    for (const auto& [reg, value] : t.constantFloats)
        for (size_t i = 0; i < t.floatRegisters.size(); ++i)
            if (t.floatRegisters[i] == reg)
                defs.push_back({i, value});
    return defs;
}

}  // namespace

GLuint ShaderCache::Bind(GlBackend& backend, const d3d9::DeviceState& state,
                         const std::vector<VertexElement>& elements, bool points, const std::vector<int>** units)
{
    const Translated* vs = TranslationOf(state.vertexShader, true);
    const Translated* ps = TranslationOf(state.pixelShader, false);
    if ((vs && !vs->ok) || (ps && !ps->ok))
        return 0;
    FFVertexKey vk;
    FFPixelKey pk;
    BuildFixedKeys(state, elements, points, &vk, &pk);
    if (vs) {
        // A vertex shader writes the fog factor itself unless table fog runs.
        if (pk.fog == kFogFactor)
            vk.fog = kFogFactor;
    }
    Impl::Key key;
    std::memset(static_cast<void*>(&key), 0, sizeof key);  // padding too: keys compare bytewise
    key.vs = state.vertexShader ? state.vertexShader->Serial() : 0;
    key.ps = state.pixelShader ? state.pixelShader->Serial() : 0;
    if (!vs)
        key.vertex = vk;
    if (!ps) {
        key.pixel = pk;
    } else {
        key.fog = pk.fog;
        key.tableFogMode = pk.tableFogMode;
        key.alphaFunc = pk.alphaFunc;
    }

    Impl::Program* program;
    if (m_impl->last && key == m_impl->lastKey) {
        program = m_impl->last;
    } else if (auto it = m_impl->programs.find(key); it != m_impl->programs.end()) {
        program = it->second.get();
    } else {
        auto made = std::make_unique<Impl::Program>();
        made->vs = std::static_pointer_cast<Translated>(state.vertexShader ? state.vertexShader->backendData : nullptr);
        made->ps = std::static_pointer_cast<Translated>(state.pixelShader ? state.pixelShader->backendData : nullptr);
        const std::string vsText = vs ? vs->glsl : GenerateVertexShader(vk);
        const std::string psText = ps ? ps->glsl + PixelEpilogue(ps->glsl, pk.fog, pk.tableFogMode, pk.alphaFunc)
                                      : GeneratePixelShader(pk);
        AttributeBindings bindings;
        if (vs)
            for (const auto& a : vs->attributes) {
                const int location = AttributeLocation(a.usage, a.index);
                if (location >= 0)
                    bindings.push_back({GLuint(location), a.name});
            }
        if (vs)
            made->vsc.defs = DefsOf(*vs);
        if (ps)
            made->psc.defs = DefsOf(*ps);
        made->id = LinkCachedProgram(vsText, psText, bindings);
        if (made->id) {
            made->fixed.program = made->id;
            GlBackend::ResolveFixedLocations(made->fixed);
            auto loc = [&](const char* name) { return glGetUniformLocation(made->id, name); };
            made->vsc.floats = loc(vs && vs->hlsl ? "vs_c" : "vs_uniforms_vec4");
            made->vsc.ints = loc("vs_uniforms_ivec4");
            made->vsc.bools = loc("vs_uniforms_bool");
            made->psc.floats = loc(ps && ps->hlsl ? "ps_c" : "ps_uniforms_vec4");
            made->psc.ints = loc("ps_uniforms_ivec4");
            made->psc.bools = loc("ps_uniforms_bool");
            made->texProject = loc("uTexProject");
            if (ps) {
                for (const auto& s : ps->samplers) {
                    if (!s.name.empty())
                        glProgramUniform1i(made->id, loc(s.name.c_str()), s.index);
                    made->units.push_back(s.index);
                }
            } else {
                for (int i = 0; i < kStages; ++i)
                    made->units.push_back(i);
            }
            if (vs)
                for (const auto& s : vs->samplers) {
                    if (!s.name.empty())
                        glProgramUniform1i(made->id, loc(s.name.c_str()), 16 + s.index);
                    made->units.push_back(int(d3d9::kVertexSamplerBase) + 1 + s.index);
                }
        }
        program = made.get();
        m_impl->programs.emplace(key, std::move(made));
    }
    m_impl->lastKey = key;
    m_impl->last = program;
    if (!program->id)
        return 0;
    backend.UploadFixedUniforms(state, program->fixed);
    // Constants are gathered only when some changed since this program last drew.
    const GLuint id = program->id;
    if (ps && !ps->bumpStages.empty()) {
        // texbem's matrix (00, 01, 10, 11) and texbeml's scale and offset
        // follow the constants; a change to them gathers the array again.
        std::vector<std::array<float, 4>> terms;
        for (int stage : ps->bumpStages) {
            const auto& ts = state.stage[size_t(stage) % state.stage.size()];
            terms.push_back({AsFloat(ts[D3DTSS_BUMPENVMAT00]), AsFloat(ts[D3DTSS_BUMPENVMAT01]),
                             AsFloat(ts[D3DTSS_BUMPENVMAT10]), AsFloat(ts[D3DTSS_BUMPENVMAT11])});
            terms.push_back({AsFloat(ts[D3DTSS_BUMPENVLSCALE]), AsFloat(ts[D3DTSS_BUMPENVLOFFSET]), 0, 0});
        }
        if (terms != program->bumpTerms) {
            program->bumpTerms.swap(terms);
            program->psc.version = ~uint64_t(0);
        }
    }
    if (program->texProject >= 0) {
        // The component that divides each stage's coordinates, 0 for none.
        std::array<float, 4> divide;
        for (size_t i = 0; i < 4; ++i) {
            const DWORD flags = state.stage[i][D3DTSS_TEXTURETRANSFORMFLAGS];
            const DWORD count = flags & 0xFF;
            divide[i] = (flags & D3DTTFF_PROJECTED) ? float(count >= 2 && count <= 4 ? count : 4) : 0.0f;
        }
        if (divide != program->lastTexProject) {
            glProgramUniform4fv(id, program->texProject, 1, divide.data());
            program->lastTexProject = divide;
        }
    }
    auto upload = [&](const Translated* t, Impl::Program::Constants& c, uint64_t version, const auto& f,
                      const auto& i, const auto& b) {
        if (!t || c.version == version)
            return;
        c.version = version;
        const auto& terms = program->bumpTerms;
        const auto floatAt = [&f, &terms](size_t r) -> const float* {
            if (r < f.size())
                return f[r].data();
            return r >= size_t(kBumpRegisters) && r - kBumpRegisters < terms.size() ? terms[r - kBumpRegisters].data()
                                                                                  : nullptr;
        };
        UploadPacked(c.floats, t->floatRegisters, floatAt,
                     &c.defs, m_impl->scratchFloat, c.lastFloats,
                     [&](GLsizei n, const float* v) { glProgramUniform4fv(id, c.floats, n, v); });
        UploadPacked<int, 4>(c.ints, t->intRegisters, [&i](size_t r) { return r < i.size() ? i[r].data() : nullptr; },
                             nullptr, m_impl->scratchInt, c.lastInts,
                             [&](GLsizei n, const int* v) { glProgramUniform4iv(id, c.ints, n, v); });
        UploadPacked<int, 1>(c.bools, t->boolRegisters, [&b](size_t r) { return r < b.size() ? &b[r] : nullptr; },
                             nullptr, m_impl->scratchInt, c.lastBools,
                             [&](GLsizei n, const int* v) { glProgramUniform1iv(id, c.bools, n, v); });
    };
    upload(vs, program->vsc, backend.m_constantsVersion[0], state.vsConstF, state.vsConstI, state.vsConstB);
    upload(ps, program->psc, backend.m_constantsVersion[1], state.psConstF, state.psConstI, state.psConstB);
    *units = &program->units;
    return program->id;
}

}  // namespace d3d9gl
