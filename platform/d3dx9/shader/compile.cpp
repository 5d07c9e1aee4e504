// D3DXCompileShader: HLSL through glslang in its DX9-compatible HLSL mode to
// SPIR-V, wrapped with its constant and sampler registers into the code
// buffer described in compiled_shader.h.
#include "d3dx9/shader/buffer.h"
#include "d3dx9/shader/compiled_shader.h"
#include "d3dx9/shader/source.h"

#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Compiler diagnostics codes.
constexpr int kSyntaxError = 3000;
// CodeFor chooses the syntax, undeclared, overload and entry point codes from message text; the
// profile and register codes are given directly where the check fails.
constexpr int kUndeclared = 3004;
constexpr int kNoOverload = 3013;
constexpr int kEntryNotFound = 3501;
constexpr int kBadProfile = 3523;
constexpr int kRegisterRange = 4550;

// ParseProfile fills this from the target name, and CompileHere uses the two register counts as
// exclusive upper bounds when it checks the reflected uniforms.
struct Profile {
    d3dx9::ShaderStage stage;
    DWORD version;
    UINT constantRegisters;
    UINT samplers;
};

// "vs_2_0", "ps_2_b", "vs_3_sw": stage, version token, register file sizes.
bool ParseProfile(const char* name, Profile* out)
{
    // The length test comes first so that the fixed positions can be read and at least one
    // character follows the second underscore.
    if (!name || std::strlen(name) < 6 || name[2] != '_' || name[4] != '_')
        return false;
    bool vertex = name[0] == 'v' && name[1] == 's';
    bool pixel = name[0] == 'p' && name[1] == 's';
    // A character that is not a digit gives a number outside 1 to 3 and is turned away together
    // with a bad stage.
    int major = name[3] - '0';
    std::string minor = name + 5;
    if ((!vertex && !pixel) || major < 1 || major > 3)
        return false;
    int minorToken;
    if (minor == "0" || minor == "1" || minor == "2" || minor == "3" || minor == "4")
        minorToken = minor[0] - '0';
    else if (minor == "a" || minor == "b")
        minorToken = 1;
    else if (minor == "sw")
        minorToken = 0xFF;
    else
        return false;
    // Vertex targets take minor 1 for major 1, tokens 0 and 1 for major 2, and 0 for major 3;
    // pixel targets take 1 to 4, then 0 and 1, then 0. Since a and b share token 1, the vertex
    // test must look at the text to refuse vs_2_b.
    bool valid = vertex ? (major == 1 ? minorToken == 1 : (major == 2 ? minor != "b" && minorToken <= 1 : minorToken == 0))
                        : (major == 1 ? (minorToken >= 1 && minorToken <= 4) : (major == 2 ? minorToken <= 1 : minorToken == 0));
    // The software minor is accepted for majors 2 and 3 in both stages.
    valid = valid || (major >= 2 && minorToken == 0xFF);
    if (!valid)
        return false;
    out->stage = vertex ? d3dx9::ShaderStage::Vertex : d3dx9::ShaderStage::Pixel;
    // The stage mark fills the high word, the major number the second byte and the minor token the
    // lowest byte: ps_2_b gives 0xFFFF0201 and vs_3_sw gives 0xFFFE03FF.
    out->version = (vertex ? 0xFFFE0000u : 0xFFFF0000u) | DWORD(major << 8) | DWORD(minorToken);
    if (vertex)
        out->constantRegisters = major == 1 ? 96 : 256;
    else
        out->constantRegisters = major == 1 ? 8 : (major == 2 ? 32 : 224);
    // Zero for vertex targets below major 3 means that even a sampler at index 0 fails the range
    // check in CompileHere.
    out->samplers = vertex ? (major == 3 ? 4 : 0) : (major == 1 ? 4 : 16);
    return true;
}

// Works by matching glslang's English wording, so a message worded differently falls through to
// the general syntax code.
int CodeFor(const std::string& message)
{
    if (message.find("no matching overloaded function") != std::string::npos)
        return kNoOverload;
    if (message.find("undeclared identifier") != std::string::npos)
        return kUndeclared;
    if (message.find("Entry point not found") != std::string::npos)
        return kEntryNotFound;
    return kSyntaxError;
}

std::string Trim(const std::string& s)
{
    // The carriage return is in the set because getline splits at the newline alone and leaves it
    // at the end of CRLF lines.
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Rewrites glslang's log ("ERROR: file:line: 'tok' : message", plus a final
// "file(line): error at column N, ...") into one diagnostic per source line.
std::string TranslateLog(const std::string& glslangLog, const std::string& file)
{
    // Messages are collected first and formatted afterwards, because the line that carries the
    // column can come after the error it belongs to.
    struct Entry { std::string file; int line; bool error; std::string text; };
    std::vector<Entry> entries;
    std::string columnFile;
    int columnLine = 0, column = 0;
    std::istringstream in(glslangLog);
    std::string raw;
    while (std::getline(in, raw)) {
        std::string line = Trim(raw);
        bool error = line.rfind("ERROR: ", 0) == 0;
        bool warning = line.rfind("WARNING: ", 0) == 0;
        if (error || warning) {
            std::string rest = line.substr(error ? 7 : 9);
            // "<file>:<line>: text"; the summary line has no position.
            size_t c1 = rest.find(':');
            size_t c2 = c1 == std::string::npos ? c1 : rest.find(':', c1 + 1);
            int lineNo = c2 == std::string::npos ? 0 : std::atoi(rest.substr(c1 + 1, c2 - c1 - 1).c_str());
            if (lineNo > 0) {
                entries.push_back({rest.substr(0, c1), lineNo, error, Trim(rest.substr(c2 + 1))});
            } else if (rest.find("compilation errors") == std::string::npos &&
                       rest.find("No code generated") == std::string::npos) {
                entries.push_back({file, 1, error, Trim(rest)});
            }
            continue;
        }
        size_t at = line.find("): error at column ");
        size_t open = line.find('(');
        if (at != std::string::npos && open != std::string::npos && open < at) {
            columnFile = line.substr(0, open);
            columnLine = std::atoi(line.c_str() + open + 1);
            column = std::atoi(line.c_str() + at + 19);
        }
    }
    std::string out;
    std::set<std::pair<std::string, int>> seen;
    for (const Entry& e : entries) {
        // Only errors enter the set, so a warning is kept even when its line already has an error.
        if (e.error && !seen.insert({e.file, e.line}).second)
            continue;  // follow-on errors of the same line
        // One position at most has a known column, so entries elsewhere fall back to column 1.
        int col = (e.file == columnFile && e.line == columnLine) ? column : 1;
        out += d3dx9::DiagnosticLine(e.file, e.line, col, e.error ? "error" : "warning", CodeFor(e.text), e.text);
    }
    return out;
}

// Adapts IncludeSource to glslang's include callbacks. An IncludeResult points into a heap string
// whose address travels in userData, so the text stays valid until glslang calls releaseInclude,
// which frees both. Only a reference to the source is held, so the source must outlive this
// object; in CompileHere it is declared first.
class Includer : public glslang::TShader::Includer {
public:
    explicit Includer(const d3dx9::IncludeSource& source) : m_source(source) {}

    IncludeResult* includeLocal(const char* name, const char*, size_t) override { return Open(false, name); }
    IncludeResult* includeSystem(const char* name, const char*, size_t) override { return Open(true, name); }
    void releaseInclude(IncludeResult* result) override
    {
        if (result) {
            delete static_cast<std::string*>(result->userData);
            delete result;
        }
    }

private:
    IncludeResult* Open(bool system, const char* name)
    {
        auto* text = new std::string;
        // On failure no result exists for releaseInclude to clean up, so the string is freed here,
        // and null tells glslang that nothing was found.
        if (!m_source.Open(system, name, text)) {
            delete text;
            return nullptr;
        }
        return new IncludeResult(name, text->data(), text->size(), text);
    }

    const d3dx9::IncludeSource& m_source;
};

// The 2D sampler type has no case of its own, so it and any value not listed come out as
// Sampler2D.
d3dx9::SamplerType SamplerTypeOf(int glType)
{
    switch (glType) {
    case 0x8B60: return d3dx9::SamplerType::SamplerCube;  // GL_SAMPLER_CUBE
    case 0x8B5F: return d3dx9::SamplerType::Sampler3D;    // GL_SAMPLER_3D
    case 0x8B5D: return d3dx9::SamplerType::Sampler1D;    // GL_SAMPLER_1D
    default: return d3dx9::SamplerType::Sampler2D;
    }
}

// Registers a constant takes as Direct3D 9 lays it out: one per scalar or
// vector, one per column of a column-major matrix (per row of a row-major
// one), times the declared array length.
UINT RegistersOf(const glslang::TType& type, bool rowMajorByDefault)
{
    UINT perElement = 1;
    if (type.isMatrix()) {
        // glslang keeps HLSL's RxC as cols = R, rows = C.
        glslang::TLayoutMatrix layout = type.getQualifier().layoutMatrix;
        bool rowMajor = layout == glslang::ElmRowMajor || (layout == glslang::ElmNone && rowMajorByDefault);
        // For a matrix that glslang holds with 4 columns and 3 rows, this gives 4 registers when
        // row-major and 3 otherwise.
        perElement = UINT(rowMajor ? type.getMatrixCols() : type.getMatrixRows());
    } else if (type.isStruct()) {
        perElement = 0;
        // Members are added up recursively. A struct of a 4x4 matrix and a float3 takes 4 + 1 = 5
        // registers, and an array of two such structs takes 10.
        for (const glslang::TTypeLoc& member : *type.getStruct())
            perElement += RegistersOf(*member.type, rowMajorByDefault);
    }
    // An array whose size is not known counts as one element.
    UINT elements = type.isArray() && type.getOuterArraySize() > 0 ? UINT(type.getOuterArraySize()) : 1;
    return perElement * elements;
}

std::mutex g_compilerLock;  // glslang's process-wide state

// Direct3D 9 compilers type an untyped `sampler` by the lookups made through
// it; glslang makes every one 2D. Declarations are retyped from their first
// use (texCUBE* -> samplerCUBE, tex3D* -> sampler3D, tex1D* -> sampler1D)
// before glslang sees them.
std::string TypeUntypedSamplers(const std::string& source)
{
    // Whitespace must follow the keyword, so declarations that already say sampler2D or
    // samplerCUBE do not match and stay as written.
    static const std::regex declaration(R"(\bsampler(\s+)([A-Za-z_]\w*))");
    std::string out = source;
    std::vector<std::pair<size_t, std::string>> edits;  // position of "sampler", new keyword
    for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[2].str();
        if (name == "sampler_state")
            continue;
        // The name holds only word characters, so it can go into the pattern unescaped. The
        // closing word boundary keeps a sampler called sky from matching texCUBE(skyMap, v).
        const std::regex use("\\btex(CUBE|3D|1D)\\w*\\s*\\(\\s*" + name + "\\b");
        std::smatch m;
        // For texCUBElod(sky, v) the group captures CUBE and the new keyword is samplerCUBE. A
        // sampler without such a lookup gets no edit and stays as declared.
        if (std::regex_search(source, m, use))
            edits.push_back({size_t(it->position(0)), "sampler" + m[1].str()});
    }
    // Edits are applied from last to first: each one lengthens the text by two or four characters,
    // which would shift the recorded positions behind it. 7 is the length of the old keyword.
    for (auto e = edits.rbegin(); e != edits.rend(); ++e)
        out.replace(e->first, 7, e->second);
    return out;
}

// The compile itself; runs in a child process (see Compile), with
// g_compilerLock held by the parent.
HRESULT CompileHere(const std::string& original, const std::string& file, const std::string& baseDir,
                    const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, LPCSTR pFunctionName, LPCSTR pProfile,
                    DWORD flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs)
{
    const std::string source = TypeUntypedSamplers(original);
    Profile profile;
    if (!ParseProfile(pProfile, &profile)) {
        d3dx9::ReturnText(d3dx9::DiagnosticLine(file, 1, 1, "error", kBadProfile,
                                                std::string("invalid target '") + (pProfile ? pProfile : "") + "'"),
                          ppErrorMsgs);
        return E_FAIL;
    }
    std::string entry = pFunctionName && *pFunctionName ? pFunctionName : "main";
    EShLanguage stage = profile.stage == d3dx9::ShaderStage::Vertex ? EShLangVertex : EShLangFragment;

    std::string preamble;
    // The rename is a plain text macro, so in a vertex shader it applies to POSITION on inputs as
    // well as on outputs.
    if (stage == EShLangVertex)
        preamble += "#define POSITION SV_Position\n";
    if (flags & D3DXSHADER_PACKMATRIX_ROWMAJOR)
        preamble += "#pragma pack_matrix(row_major)\n";
    // The list ends at the first entry with a null Name, and a null Definition defines the name as
    // empty.
    for (const D3DXMACRO* d = pDefines; d && d->Name; ++d)
        preamble += std::string("#define ") + d->Name + " " + (d->Definition ? d->Definition : "") + "\n";

    glslang::TShader shader(stage);
    const char* strings[] = {source.data()};
    const int lengths[] = {int(source.size())};
    const char* names[] = {file.c_str()};
    // glslang stores these pointers without copying the text, so the arrays, source, file and the
    // preamble must stay alive until parse has run.
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    shader.setPreamble(preamble.c_str());
    shader.setEntryPoint(entry.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientOpenGL, 100);
    shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();
    shader.setHlslIoMapping(true);
    const EShMessages messages =
        EShMessages(EShMsgReadHlsl | EShMsgHlslDX9Compatible | EShMsgSpvRules | EShMsgHlslLegalization);
    d3dx9::IncludeSource includeSource(pInclude, baseDir);
    Includer includer(includeSource);

    std::string log;
    bool ok = shader.parse(GetDefaultResources(), 100, false, messages, includer);
    // The log is translated on success too, so that warnings reach the caller along with the
    // finished shader.
    log += TranslateLog(shader.getInfoLog(), file);
    // Declared after shader so that it is destroyed before it; glslang requires a program to go
    // before the shaders linked into it.
    glslang::TProgram program;
    if (ok) {
        program.addShader(&shader);
        ok = program.link(messages);
        std::string linkLog = program.getInfoLog();
        // glslang only warns about a missing entry point; nothing runs without one.
        if (linkLog.find("Entry point not found") != std::string::npos) {
            ok = false;
            log += d3dx9::DiagnosticLine(file, 1, 1, "error", kEntryNotFound,
                                         "entrypoint '" + entry + "' not found");
        } else {
            log += TranslateLog(linkLog, file);
        }
    }
    if (!ok) {
        // The log may be empty or hold nothing but warnings at this point, and ReturnText hands
        // out no buffer for empty text. The added line gives the caller an error to show.
        if (log.find(": error ") == std::string::npos)
            log += d3dx9::DiagnosticLine(file, 1, 1, "error", kSyntaxError, "compilation failed");
        d3dx9::ReturnText(log, ppErrorMsgs);
        return E_FAIL;
    }

    d3dx9::CompiledShader out;
    out.version = profile.version;
    out.stage = profile.stage;
    out.entryPoint = entry;
    // Needs a linked program, and must run before the loop, which walks the uniform list built
    // here.
    program.buildReflection(EShReflectionDefault);
    for (int i = 0; i < program.getNumUniformVariables(); ++i) {
        const glslang::TObjectReflection& u = program.getUniform(i);
        const glslang::TType* type = u.getType();
        if (!type)
            continue;
        if (type->getBasicType() == glslang::EbtSampler) {
            d3dx9::CompiledSampler s;
            s.name = u.name;
            // A negative binding means that none was assigned, and it is stored as index 0.
            s.samplerIndex = u.getBinding() >= 0 ? UINT(u.getBinding()) : 0;
            s.type = SamplerTypeOf(u.glDefineType);
            if (s.samplerIndex >= profile.samplers) {
                log += d3dx9::DiagnosticLine(file, 1, 1, "error", kRegisterRange,
                                             "sampler '" + s.name + "' is outside the samplers of " + pProfile);
                // The loop carries on after a range error so that one compile reports all of them;
                // the cleared flag then stops code generation.
                ok = false;
            }
            out.samplers.push_back(s);
        } else if (u.offset >= 0) {
            d3dx9::CompiledConstant c;
            c.name = u.name;
            // Offsets are in bytes, with 16 to a register and 4 to a component: offset 52 is
            // register 3, component 1.
            c.firstRegister = UINT(u.offset) / 16;
            c.firstComponent = UINT(u.offset) % 16 / 4;
            c.registerCount = RegistersOf(*type, (flags & D3DXSHADER_PACKMATRIX_ROWMAJOR) != 0);
            // The sum is one past the last register used, so equality still fits. For ps_2_0, a
            // 4x4 matrix at register 28 ends at 32 and passes, while one at 29 gives 33 and fails.
            if (c.firstRegister + c.registerCount > profile.constantRegisters) {
                log += d3dx9::DiagnosticLine(file, 1, 1, "error", kRegisterRange,
                                             "constant '" + c.name + "' is outside the constant registers of " +
                                                 pProfile);
                ok = false;
            }
            out.constants.push_back(c);
        }
    }
    if (ok) {
        glslang::SpvOptions options;
        options.validate = false;
        glslang::GlslangToSpv(*program.getIntermediate(stage), out.spirv, &options);
        // GlslangToSpv returns no status, so an empty vector is what shows that no code came out.
        if (out.spirv.empty()) {
            log += d3dx9::DiagnosticLine(file, 1, 1, "error", kSyntaxError, "no code generated");
            ok = false;
        }
    }
    std::vector<uint32_t> tokens;
    if (ok) {
        tokens = d3dx9::WriteCompiledShader(out);
        // WriteCompiledShader signals a payload above its size limit with an empty vector.
        if (tokens.empty()) {
            log += d3dx9::DiagnosticLine(file, 1, 1, "error", kSyntaxError, "shader too large");
            ok = false;
        }
    }
    if (!ok) {
        d3dx9::ReturnText(log, ppErrorMsgs);
        return E_FAIL;
    }
    *ppShader = d3dx9::MakeBuffer(tokens.data(), tokens.size() * 4);
    d3dx9::ReturnText(log, ppErrorMsgs);  // warnings
    // MakeBuffer returns null when memory runs out, so the pointer decides the result.
    return *ppShader ? S_OK : E_OUTOFMEMORY;
}

using d3dx9::GetBlock;
using d3dx9::PutBlock;

// ---------------------------------------------------------------- containment
// glslang crashes and loops on some malformed sources (found by fuzzing), so
// compiles run in a helper process forked once glslang has built its built-in
// symbol tables (see HelperProcess). Compiles with an ID3DXInclude run in a
// fork of their own, since the include object lives in this process.

struct Request {
    // The fields are owned copies, not the caller's pointers, so a request can be turned into
    // bytes for the helper or used as it stands in a forked child.
    std::string source, file, baseDir, entry, profile;
    DWORD flags = 0;
    std::vector<std::pair<std::string, std::string>> defines;
};

// Writes the five strings, the flags, the number of defines, then a name and a value for each
// define. UnpackRequest relies on this order, so a new field has to go into both functions at the
// same place.
std::string PackRequest(const Request& r)
{
    std::string out;
    for (const std::string* s : {&r.source, &r.file, &r.baseDir, &r.entry, &r.profile})
        PutBlock(out, s->data(), uint32_t(s->size()));
    // Flags and count travel as raw bytes in native order, which suits two processes forked from
    // the same program.
    PutBlock(out, &r.flags, 4);
    uint32_t count = uint32_t(r.defines.size());
    PutBlock(out, &count, 4);
    for (const auto& d : r.defines) {
        PutBlock(out, d.first.data(), uint32_t(d.first.size()));
        PutBlock(out, d.second.data(), uint32_t(d.second.size()));
    }
    return out;
}

bool UnpackRequest(const std::string& in, Request* r)
{
    size_t at = 0;
    std::string flags, count;
    for (std::string* s : {&r->source, &r->file, &r->baseDir, &r->entry, &r->profile})
        if (!GetBlock(in, &at, s))
            return false;
    // The sizes are checked here because the copies below read exactly four bytes from each
    // string.
    if (!GetBlock(in, &at, &flags) || flags.size() != 4 || !GetBlock(in, &at, &count) || count.size() != 4)
        return false;
    std::memcpy(&r->flags, flags.data(), 4);
    uint32_t n;
    std::memcpy(&n, count.data(), 4);
    // The count only bounds the loop and reserves no memory. If it is larger than the number of
    // blocks present, the first failed read ends the loop, with the defines read so far left in r.
    for (uint32_t i = 0; i < n; ++i) {
        std::pair<std::string, std::string> d;
        if (!GetBlock(in, &at, &d.first) || !GetBlock(in, &at, &d.second))
            return false;
        r->defines.push_back(std::move(d));
    }
    return true;
}

// Compiles here and packs the result code and both buffers.
std::string Answer(const Request& r, LPD3DXINCLUDE include)
{
    // The entries point into the strings of r, so r must stay alive and unchanged during the
    // compile. The null entry added last is the end mark that CompileHere looks for.
    std::vector<D3DXMACRO> macros;
    for (const auto& d : r.defines)
        macros.push_back({d.first.c_str(), d.second.c_str()});
    macros.push_back({nullptr, nullptr});
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    HRESULT hr = CompileHere(r.source, r.file, r.baseDir, macros.data(), include, r.entry.c_str(), r.profile.c_str(),
                             r.flags, &code, &errors);
    // The result code goes in front as four bare bytes, not as a block, which is why Compile
    // starts reading blocks at offset 4.
    std::string out(reinterpret_cast<const char*>(&hr), 4);
    // A missing buffer is sent with size 0, and Compile then creates no buffer for it.
    PutBlock(out, code ? code->GetBufferPointer() : nullptr, code ? code->GetBufferSize() : 0);
    PutBlock(out, errors ? errors->GetBufferPointer() : nullptr, errors ? errors->GetBufferSize() : 0);
    if (code)
        code->Release();
    if (errors)
        errors->Release();
    return out;
}

// Runs one compile outside this process. The arguments become a Request, which reaches Answer and
// CompileHere in the helper or in a fork, and the HRESULT, code and messages come back as one
// string that is unpacked into new buffers here. A failed compile does not write *ppShader, so
// callers must set it to null first.
HRESULT Compile(const std::string& original, const std::string& file, const std::string& baseDir,
                const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, LPCSTR pFunctionName, LPCSTR pProfile,
                DWORD flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs)
{
    // Held until the answer is unpacked, so compiles from several threads run one after another
    // and their requests to the shared helper cannot mix.
    std::lock_guard<std::mutex> lock(g_compilerLock);
    // Must come before server, because a process forked after the warm-up inherits the finished
    // tables instead of building its own. One vertex and one pixel program are compiled and their
    // answers dropped.
    static const bool warmed = [] {
        glslang::InitializeProcess();
        const char vs[] = "float4 main(float4 p : POSITION) : POSITION { return p; }\n";
        const char ps[] = "float4 main() : COLOR { return 1; }\n";
        for (auto [src, profile] : {std::pair{vs, "vs_3_0"}, std::pair{ps, "ps_3_0"}}) {
            Request r;
            r.source = src;
            r.file = "memory";
            r.entry = "main";
            r.profile = profile;
            Answer(r, nullptr);  // known-good sources: safe to run here
        }
        return true;
    }();
    (void)warmed;
    static d3dx9::HelperProcess server([](const std::string& body) {
        Request r;
        // Ending with _exit skips the atexit handlers and static destructors that the fork copied
        // from its parent.
        if (!UnpackRequest(body, &r))
            _exit(0);  // confused: let the caller start a fresh process
        // The include argument is null because requests with an include object take the
        // RunContained route instead.
        return Answer(r, nullptr);
    });

    Request request;
    request.source = original;
    request.file = file;
    request.baseDir = baseDir;
    // Null names become empty strings so that they can be packed. CompileHere later replaces an
    // empty entry name with main, and ParseProfile refuses an empty profile for its length.
    request.entry = pFunctionName ? pFunctionName : "";
    request.profile = pProfile ? pProfile : "";
    request.flags = flags;
    for (const D3DXMACRO* d = pDefines; d && d->Name; ++d)
        request.defines.push_back({d->Name, d->Definition ? d->Definition : ""});

    std::string packed;
    // Both routes return an answer of the same form, so the unpacking below serves either.
    // Capturing by reference works because a forked child has its own copy of this stack frame.
    bool finished = pInclude ? d3dx9::RunContained([&] { return Answer(request, pInclude); }, &packed, 20000)
                             : server.Call(PackRequest(request), &packed);
    HRESULT hr = E_FAIL;
    std::string code, errors;
    size_t at = 4;
    // No answer, or one without a result code and two readable blocks, is reported like a compile
    // error, so the caller gets a message along with E_FAIL.
    if (!finished || packed.size() < 4 || !GetBlock(packed, &at, &code) || !GetBlock(packed, &at, &errors)) {
        d3dx9::ReturnText(d3dx9::DiagnosticLine(file, 1, 1, "error", kSyntaxError,
                                                "the HLSL compiler failed on this source"),
                          ppErrorMsgs);
        return E_FAIL;
    }
    std::memcpy(&hr, packed.data(), 4);
    if (!code.empty()) {
        *ppShader = d3dx9::MakeBuffer(code.data(), code.size());
        if (!*ppShader)
            return E_OUTOFMEMORY;
    }
    // The block already ends with the NUL that ReturnText added in CompileHere, so it is copied as
    // it is; another pass through ReturnText would add a second one.
    if (!errors.empty() && ppErrorMsgs)
        *ppErrorMsgs = d3dx9::MakeBuffer(errors.data(), errors.size());
    return hr;
}

}  // namespace

HRESULT WINAPI D3DXCompileShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                                 LPD3DXINCLUDE pInclude, LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags,
                                 LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                                 LPD3DXCONSTANTTABLE* ppConstantTable)
{
    // The optional outputs are cleared before the arguments are checked, so an early return leaves
    // null in them and not an old pointer.
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (ppConstantTable)
        *ppConstantTable = nullptr;
    if (!pSrcData || SrcDataLen == 0 || !ppShader)
        return D3DERR_INVALIDCALL;
    *ppShader = nullptr;
    if (ppConstantTable)
        return E_NOTIMPL;
    // Source from memory has no path, so diagnostics use a fixed name and the base directory is
    // empty.
    return Compile(d3dx9::SourceText(pSrcData, SrcDataLen), "memory", std::string(), pDefines, pInclude, pFunctionName,
                   pProfile, Flags, ppShader, ppErrorMsgs);
}

HRESULT WINAPI D3DXCompileShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                          LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags,
                                          LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs,
                                          LPD3DXCONSTANTTABLE* ppConstantTable)
{
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (ppConstantTable)
        *ppConstantTable = nullptr;
    if (!pSrcFile || !ppShader)
        return D3DERR_INVALIDCALL;
    *ppShader = nullptr;
    if (ppConstantTable)
        return E_NOTIMPL;
    std::string source;
    // An empty file is treated like one that cannot be read.
    if (!d3dx9::ReadWholeFile(pSrcFile, &source) || source.empty()) {
        d3dx9::ReturnText(d3dx9::DiagnosticLine(pSrcFile, 1, 1, "error", kSyntaxError, "cannot open file"), ppErrorMsgs);
        return D3DXERR_INVALIDDATA;
    }
    // The path doubles as the file name in diagnostics, and its directory becomes the base
    // directory given to IncludeSource.
    return Compile(d3dx9::SourceText(source.data(), source.size()), pSrcFile, d3dx9::DirectoryOf(pSrcFile), pDefines, pInclude, pFunctionName, pProfile,
                   Flags, ppShader, ppErrorMsgs);
}
