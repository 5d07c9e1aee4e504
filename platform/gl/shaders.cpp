// Shader bytecode on GL. Shader-model 1-3 tokens go through MojoShader's
// GLSL profile; the outputs talk through the compatibility built-ins, so a
// translated stage pairs with a generated fixed-function one. Each
// translated stage is wrapped: its main becomes a function, and our main
// adds what Direct3D does around a shader (the half-pixel shift and clip
// planes after a vertex shader; fog and the alpha test after a pixel
// shader, which shader model 2 and earlier leave to the fixed pipeline).
#include "gl/shaders.h"

#include "gl/ffshader.h"

#include <mojoshader/mojoshader.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace d3d9gl {

namespace {

// What a translated stage needs at link and draw time.
struct Translated {
    bool ok = false;
    bool vertex = true;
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
        glsl += "out float gl_ClipDistance[6];\n"
                "uniform vec4 uPixelFix;\n"
                "uniform vec4 uClipPlane[6];\n"

                "void main()\n{\n"
                "    gl_FogFragCoord = 1.0;\n"
                "    tarn_shader_main();\n"
                "    for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(uClipPlane[i], gl_Position);\n"
                "    gl_Position.xy += uPixelFix.xy * gl_Position.w;\n"
                "}\n";
    }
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
        s += "    float d = gl_FogFragCoord;\n    float f = 1.0;\n";
        if (tableFogMode == D3DFOG_LINEAR)
            s += "    f = (uFogParams.y - d) / (uFogParams.y - uFogParams.x);\n";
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
    if (!shader->backendData)
        shader->backendData = TranslateBytecode(shader->Code(), vertex);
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
        GLuint vsObj = CompileShaderStage(GL_VERTEX_SHADER, vsText);
        GLuint psObj = CompileShaderStage(GL_FRAGMENT_SHADER, psText);
        if (vsObj && psObj) {
            GLuint id = glCreateProgram();
            glAttachShader(id, vsObj);
            glAttachShader(id, psObj);
            if (vs)
                for (const auto& a : vs->attributes) {
                    const int location = AttributeLocation(a.usage, a.index);
                    if (location >= 0)
                        glBindAttribLocation(id, GLuint(location), a.name.c_str());
                }
            glLinkProgram(id);
            GLint ok = 0;
            glGetProgramiv(id, GL_LINK_STATUS, &ok);
            if (!ok) {
                char log[4096];
                glGetProgramInfoLog(id, sizeof log, nullptr, log);
                fprintf(stderr, "gl backend: shader program does not link:\n%s\n", log);
                glDeleteProgram(id);
                id = 0;
            }
            made->id = id;
        }
        if (vsObj)
            glDeleteShader(vsObj);
        if (psObj)
            glDeleteShader(psObj);
        if (made->id) {
            made->fixed.program = made->id;
            GlBackend::ResolveFixedLocations(made->fixed);
            auto loc = [&](const char* name) { return glGetUniformLocation(made->id, name); };
            made->vsFloat = loc("vs_uniforms_vec4");
            made->vsInt = loc("vs_uniforms_ivec4");
            made->vsBool = loc("vs_uniforms_bool");
            made->psFloat = loc("ps_uniforms_vec4");
            made->psInt = loc("ps_uniforms_ivec4");
            made->psBool = loc("ps_uniforms_bool");
            if (ps) {
                for (const auto& s : ps->samplers) {
                    glProgramUniform1i(made->id, loc(s.name.c_str()), s.index);
                    made->units.push_back(s.index);
                }
            } else {
                for (int i = 0; i < kStages; ++i)
                    made->units.push_back(i);
            }
            if (vs)
                for (const auto& s : vs->samplers) {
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
