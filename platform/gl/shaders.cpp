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
};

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
    const MOJOSHADER_parseData* pd = Parse(code);
    if (pd->error_count > 0 && pd->errors[0].error && std::strstr(pd->errors[0].error, "CTAB")) {
        MOJOSHADER_freeParseData(pd);
        pd = Parse(WithRegisterFileTable(code, vertex));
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
    for (int i = 0; i < pd->sampler_count; ++i)
        if (pd->samplers[i].name)
            t->samplers.push_back({pd->samplers[i].name, pd->samplers[i].index});
    MOJOSHADER_freeParseData(pd);

    // Clip distances need GLSL 1.30; the compatibility built-ins stay.
    ReplaceAll(glsl, "#version 110", "#version 130");
    // texkill in shader model 2 and later tests w as well as x, y and z.
    const DWORD version = code.empty() ? 0 : code[0];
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

// Our main after a translated pixel shader: fog, then the alpha test.
std::string PixelEpilogue(int fog, int tableFogMode, int alphaFunc)
{
    std::string s = "uniform vec4 uFogColor;\nuniform vec4 uFogParams;\nuniform float uAlphaRef;\n"
                    "void main()\n{\n    tarn_shader_main();\n";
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
    s += "}\n";
    return s;
}

template <class S>
std::shared_ptr<Translated> TranslationOf(S* shader, bool vertex)
{
    if (!shader)
        return nullptr;
    if (!shader->backendData) {
        const std::vector<DWORD>& code = shader->Code();
        shader->backendData = d3dx9::IsCompiledShader(code.data(), code.size() * sizeof(DWORD))
                                  ? TranslateCompiled(code, vertex)
                                  : TranslateBytecode(code, vertex);
    }
    return std::static_pointer_cast<Translated>(shader->backendData);
}

}  // namespace

struct ShaderCache::Impl {
    struct Program {
        GLuint id = 0;
        GlBackend::FixedProgram fixed;  // locations of the fixed-function and wrapper uniforms
        std::shared_ptr<Translated> vs, ps;
        GLint vsFloat = -1, vsInt = -1, vsBool = -1, psFloat = -1, psInt = -1, psBool = -1;
        std::vector<float> lastVsFloat, lastPsFloat;
        std::vector<int> lastVsInt, lastPsInt, lastVsBool, lastPsBool;
        std::vector<int> units;
    };
    std::unordered_map<std::string, std::unique_ptr<Program>> programs;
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
}

namespace {

// Gathers the registers a packed array reads and uploads them when they
// differ from what the program last used.
template <class T, size_t N>
void UploadPacked(GLuint program, GLint location, const std::vector<int>& registers,
                  const std::vector<std::array<T, N>>& file, std::vector<T>* last,
                  void (*upload)(GLuint, GLint, GLsizei, const T*))
{
    if (location < 0 || registers.empty())
        return;
    std::vector<T> values(registers.size() * N);
    for (size_t i = 0; i < registers.size(); ++i) {
        const size_t r = size_t(registers[i]);
        if (r < file.size())
            std::memcpy(&values[i * N], file[r].data(), sizeof(T) * N);
    }
    if (*last == values)
        return;
    upload(program, location, GLsizei(registers.size()), values.data());
    *last = std::move(values);
}

void UploadFloat4(GLuint p, GLint l, GLsizei n, const float* v) { glProgramUniform4fv(p, l, n, v); }
void UploadInt4(GLuint p, GLint l, GLsizei n, const int* v) { glProgramUniform4iv(p, l, n, v); }
void UploadInt1(GLuint p, GLint l, GLsizei n, const int* v) { glProgramUniform1iv(p, l, n, v); }

}  // namespace

GLuint ShaderCache::Bind(GlBackend& backend, const d3d9::DeviceState& state,
                         const std::vector<VertexElement>& elements, bool points, std::vector<int>* units)
{
    std::shared_ptr<Translated> vs = TranslationOf(state.vertexShader, true);
    std::shared_ptr<Translated> ps = TranslationOf(state.pixelShader, false);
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
    std::string key = "v" + std::to_string(state.vertexShader ? state.vertexShader->Serial() : 0) + "p" +
                      std::to_string(state.pixelShader ? state.pixelShader->Serial() : 0) + "|";
    if (!vs)
        key.append(reinterpret_cast<const char*>(&vk), sizeof vk);
    if (!ps)
        key.append(reinterpret_cast<const char*>(&pk), sizeof pk);
    else
        key += std::to_string(pk.fog) + "," + std::to_string(pk.tableFogMode) + "," + std::to_string(pk.alphaFunc);

    auto it = m_impl->programs.find(key);
    Impl::Program* program;
    if (it != m_impl->programs.end()) {
        program = it->second.get();
    } else {
        auto made = std::make_unique<Impl::Program>();
        made->vs = vs;
        made->ps = ps;
        const std::string vsText = vs ? vs->glsl : GenerateVertexShader(vk);
        const std::string psText = ps ? ps->glsl + PixelEpilogue(pk.fog, pk.tableFogMode, pk.alphaFunc)
                                      : GeneratePixelShader(pk);
        AttributeBindings bindings;
        if (vs)
            for (const auto& a : vs->attributes) {
                const int location = AttributeLocation(a.usage, a.index);
                if (location >= 0)
                    bindings.push_back({GLuint(location), a.name});
            }
        made->id = LinkCachedProgram(vsText, psText, bindings);
        if (made->id) {
            made->fixed.program = made->id;
            GlBackend::ResolveFixedLocations(made->fixed);
            auto loc = [&](const char* name) { return glGetUniformLocation(made->id, name); };
            made->vsFloat = loc(vs && vs->hlsl ? "vs_c" : "vs_uniforms_vec4");
            made->vsInt = loc("vs_uniforms_ivec4");
            made->vsBool = loc("vs_uniforms_bool");
            made->psFloat = loc(ps && ps->hlsl ? "ps_c" : "ps_uniforms_vec4");
            made->psInt = loc("ps_uniforms_ivec4");
            made->psBool = loc("ps_uniforms_bool");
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
        m_impl->programs.emplace(std::move(key), std::move(made));
    }
    if (!program->id)
        return 0;
    backend.UploadFixedUniforms(state, program->fixed);
    if (vs) {
        // Registers a def instruction sets keep their value over the file.
        std::vector<std::array<float, 4>> file = state.vsConstF;
        for (const auto& [reg, value] : vs->constantFloats)
            if (size_t(reg) < file.size())
                file[size_t(reg)] = value;
        UploadPacked(program->id, program->vsFloat, vs->floatRegisters, file, &program->lastVsFloat, UploadFloat4);
        std::vector<std::array<int, 4>> ints(state.vsConstI.begin(), state.vsConstI.end());
        UploadPacked(program->id, program->vsInt, vs->intRegisters, ints, &program->lastVsInt, UploadInt4);
        std::vector<std::array<int, 1>> bools;
        for (BOOL b : state.vsConstB)
            bools.push_back({b ? 1 : 0});
        UploadPacked(program->id, program->vsBool, vs->boolRegisters, bools, &program->lastVsBool, UploadInt1);
    }
    if (ps) {
        std::vector<std::array<float, 4>> file = state.psConstF;
        for (const auto& [reg, value] : ps->constantFloats)
            if (size_t(reg) < file.size())
                file[size_t(reg)] = value;
        UploadPacked(program->id, program->psFloat, ps->floatRegisters, file, &program->lastPsFloat, UploadFloat4);
        std::vector<std::array<int, 4>> ints(state.psConstI.begin(), state.psConstI.end());
        UploadPacked(program->id, program->psInt, ps->intRegisters, ints, &program->lastPsInt, UploadInt4);
        std::vector<std::array<int, 1>> bools;
        for (BOOL b : state.psConstB)
            bools.push_back({b ? 1 : 0});
        UploadPacked(program->id, program->psBool, ps->boolRegisters, bools, &program->lastPsBool, UploadInt1);
    }
    *units = program->units;
    return program->id;
}

}  // namespace d3d9gl
