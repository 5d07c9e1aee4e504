// D3DXAssembleShader over MojoShader's assembler. The source is checked
// first for what that assembler cannot survive (relative addressing in
// vs_1_x crashes it), so such text gets an error instead of a crash.
#include "d3dx9/shader/buffer.h"
#include "d3dx9/shader/source.h"
#include "winbase.h"

#include <mojoshader/mojoshader.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// Assembler diagnostics codes.
constexpr int kAsmSyntaxError = 5000;
constexpr int kAsmUnsupported = 5001;

// A line of assembly without its comment (";" or "//" to the end of the line;
// block comments are handled by the caller).
std::string WithoutLineComment(const std::string& line)
{
    size_t cut = line.find(';');
    size_t slashes = line.find("//");
    if (slashes < cut)
        cut = slashes;
    return cut == std::string::npos ? line : line.substr(0, cut);
}

// Splits into lines with block comments blanked out (newlines kept, so line
// and column numbers stay those of the source).
std::vector<std::string> CodeLines(const std::string& text)
{
    std::string code = text;
    for (size_t i = 0; i + 1 < code.size(); ++i) {
        if (code[i] == '/' && code[i + 1] == '*') {
            size_t end = code.find("*/", i + 2);
            size_t stop = end == std::string::npos ? code.size() : end + 2;
            for (size_t k = i; k < stop; ++k)
                if (code[k] != '\n')
                    code[k] = ' ';
            i = stop - 1;
        }
    }
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= code.size()) {
        size_t nl = code.find('\n', start);
        std::string line = code.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(WithoutLineComment(line));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return lines;
}

// The first code line that is not a preprocessor line, without blanks and in
// lower case: it starts with the version ("vs_1_1...").
std::string VersionWord(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#')
            continue;
        std::string word;
        for (char c : line.substr(b))
            if (!std::isspace((unsigned char)c))
                word += (char)std::tolower((unsigned char)c);
        return word;
    }
    return {};
}

// Rewrites the old dotted version form ("vs.1.1") into the one the assembler
// reads ("vs_1_1"), in place, keeping every other character where it is.
void NormaliseVersion(std::string* source)
{
    std::vector<std::string> lines = CodeLines(*source);
    size_t offset = 0;
    for (const std::string& line : lines) {
        size_t b = line.find_first_not_of(" \t");
        if (b != std::string::npos && line[b] != '#') {
            size_t at = offset + b;
            std::string& s = *source;
            if (at + 6 <= s.size() && (std::tolower((unsigned char)s[at]) == 'v' || std::tolower((unsigned char)s[at]) == 'p')
                && std::tolower((unsigned char)s[at + 1]) == 's' && s[at + 2] == '.' && std::isdigit((unsigned char)s[at + 3])
                && s[at + 4] == '.' && std::isalnum((unsigned char)s[at + 5])) {
                s[at + 2] = '_';
                s[at + 4] = '_';
            }
            return;
        }
        offset += line.size();
        // CodeLines dropped the comment and line end; find the real line end.
        size_t nl = source->find('\n', offset);
        if (nl == std::string::npos)
            return;
        offset = nl + 1;
    }
}

// Shader model 1.1 to 1.3 write texcoord where 1.4 writes texcrd: the same
// instruction, which the assembler knows by the later name only. The word
// is renamed in place, padded so that columns stay those of the source.
void NameLegacyTexcoord(std::string* source)
{
    const std::vector<std::string> lines = CodeLines(*source);
    const std::string version = VersionWord(lines);
    if (version.rfind("ps_1_", 0) != 0 || version.rfind("ps_1_4", 0) == 0)
        return;
    size_t offset = 0;
    for (const std::string& line : lines) {
        const size_t b = line.find_first_not_of(" \t");
        if (b != std::string::npos && line.size() >= b + 9 && std::isspace((unsigned char)line[b + 8])) {
            std::string word = line.substr(b, 8);
            for (char& c : word)
                c = char(std::tolower((unsigned char)c));
            if (word == "texcoord")
                source->replace(offset + b, 8, "texcrd  ");
        }
        const size_t nl = source->find('\n', offset);
        if (nl == std::string::npos)
            return;
        offset = nl + 1;
    }
}

// Relative addressing ('[') is only handed to the assembler for shader
// model 2 and 3 sources: below that (vs_1_x, ps_1_x, made-up 0_x versions)
// or with a version it cannot read here (behind a macro) it crashes.
bool BracketsAllowed(const std::string& version)
{
    for (const char* prefix : {"vs_2_", "vs_3_", "ps_2_", "ps_3_"})
        if (version.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Position (1-based) of the first '[' in code, or {0, 0}.
std::pair<int, int> FirstBracket(const std::vector<std::string>& lines)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t at = lines[i].find('[');
        if (at != std::string::npos)
            return {int(i + 1), int(at + 1)};
    }
    return {0, 0};
}

// The include files of the call in progress on this thread, read in the
// calling process beforehand: the assembler runs in a child process, and it
// does not hand its user pointer through to include callbacks anyway.
thread_local const std::map<std::string, std::string>* t_includes = nullptr;

// Reads every file included (directly or not) from these lines into
// `files`; true when one of them has a '['.
bool CollectIncludes(const std::vector<std::string>& lines, const d3dx9::IncludeSource& includes, int depth,
                     std::map<std::string, std::string>* files)
{
    if (depth > 16)
        return false;
    bool bracket = false;
    for (const std::string& line : lines) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line.compare(b, 8, "#include") != 0)
            continue;
        size_t open = line.find_first_of("\"<", b + 8);
        if (open == std::string::npos)
            continue;
        size_t close = line.find_first_of("\">", open + 1);
        if (close == std::string::npos)
            continue;
        std::string name = line.substr(open + 1, close - open - 1);
        if (files->count(name))
            continue;
        std::string text;
        if (!includes.Open(line[open] == '<', name.c_str(), &text))
            continue;  // the assembler reports the missing file
        (*files)[name] = text;
        std::vector<std::string> inner = CodeLines(text);
        if (FirstBracket(inner).first)
            bracket = true;
        if (CollectIncludes(inner, includes, depth + 1, files))
            bracket = true;
    }
    return bracket;
}

int MOJOSHADERCALL OpenInclude(MOJOSHADER_includeType /*type*/, const char* fname, const char* /*parent*/,
                               const char** outdata, unsigned int* outbytes, MOJOSHADER_malloc m,
                               MOJOSHADER_free /*f*/, void* d)
{
    if (!t_includes || !fname)
        return 0;
    auto it = t_includes->find(fname);
    if (it == t_includes->end())
        return 0;
    std::string text = d3dx9::SourceText(it->second.data(), it->second.size());
    if (text.empty() || text.back() != '\n')
        text += '\n';  // as for the main source: no quote open at the end
    char* copy = static_cast<char*>(m(int(text.size() + 1), d));
    if (!copy)
        return 0;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    *outdata = copy;
    *outbytes = unsigned(text.size());
    return 1;
}

void MOJOSHADERCALL CloseInclude(const char* data, MOJOSHADER_malloc /*m*/, MOJOSHADER_free f, void* d)
{
    f(const_cast<char*>(data), d);
}

void* MOJOSHADERCALL Allocate(int bytes, void*) { return std::malloc(size_t(bytes)); }
void MOJOSHADERCALL Free(void* p, void*) { std::free(p); }

std::vector<MOJOSHADER_preprocessorDefine> Defines(const D3DXMACRO* defines, bool* ok)
{
    std::vector<MOJOSHADER_preprocessorDefine> out;
    *ok = true;
    for (const D3DXMACRO* d = defines; d && d->Name; ++d) {
        if (!*d->Name) {
            *ok = false;
            break;
        }
        out.push_back({d->Name, d->Definition ? d->Definition : ""});
    }
    return out;
}

// Appends the errors, one line per source line (the assembler reports follow-on
// errors for the same line that add nothing).
void CollectErrors(const MOJOSHADER_error* errors, int count, const std::string& file, int lastLine,
                   std::string* log)
{
    std::set<std::pair<std::string, int>> seen;
    for (int i = 0; i < count; ++i) {
        std::string where = errors[i].filename ? errors[i].filename : file;
        int line = errors[i].error_position > 0 ? errors[i].error_position : 1;
        if (where == file && line > lastLine)
            line = lastLine;  // the assembler sometimes reports positions past the end
        if (!seen.insert({where, line}).second)
            continue;
        *log += d3dx9::DiagnosticLine(where, line, 1, "error", kAsmSyntaxError,
                                      errors[i].error ? errors[i].error : "assembly failed");
    }
}

struct AssembleRequest {
    std::string source, file;
    int lastLine = 1;
    std::vector<std::pair<std::string, std::string>> defines;
    std::map<std::string, std::string> includes;
};

std::string PackAssembleRequest(const AssembleRequest& r)
{
    std::string out;
    d3dx9::PutBlock(out, r.source.data(), uint32_t(r.source.size()));
    d3dx9::PutBlock(out, r.file.data(), uint32_t(r.file.size()));
    d3dx9::PutBlock(out, &r.lastLine, 4);
    uint32_t n = uint32_t(r.defines.size());
    d3dx9::PutBlock(out, &n, 4);
    for (const auto& d : r.defines) {
        d3dx9::PutBlock(out, d.first.data(), uint32_t(d.first.size()));
        d3dx9::PutBlock(out, d.second.data(), uint32_t(d.second.size()));
    }
    n = uint32_t(r.includes.size());
    d3dx9::PutBlock(out, &n, 4);
    for (const auto& f : r.includes) {
        d3dx9::PutBlock(out, f.first.data(), uint32_t(f.first.size()));
        d3dx9::PutBlock(out, f.second.data(), uint32_t(f.second.size()));
    }
    return out;
}

bool UnpackPairs(const std::string& in, size_t* at, std::vector<std::pair<std::string, std::string>>* out)
{
    std::string count;
    if (!d3dx9::GetBlock(in, at, &count) || count.size() != 4)
        return false;
    uint32_t n;
    std::memcpy(&n, count.data(), 4);
    for (uint32_t i = 0; i < n; ++i) {
        std::pair<std::string, std::string> p;
        if (!d3dx9::GetBlock(in, at, &p.first) || !d3dx9::GetBlock(in, at, &p.second))
            return false;
        out->push_back(std::move(p));
    }
    return true;
}

bool UnpackAssembleRequest(const std::string& in, AssembleRequest* r)
{
    size_t at = 0;
    std::string line;
    std::vector<std::pair<std::string, std::string>> files;
    if (!d3dx9::GetBlock(in, &at, &r->source) || !d3dx9::GetBlock(in, &at, &r->file) ||
        !d3dx9::GetBlock(in, &at, &line) || line.size() != 4 || !UnpackPairs(in, &at, &r->defines) ||
        !UnpackPairs(in, &at, &files))
        return false;
    std::memcpy(&r->lastLine, line.data(), 4);
    r->includes.insert(files.begin(), files.end());
    return true;
}

// Assembles and packs the result code, the bytecode and the error text.
std::string AssembleHere(const AssembleRequest& r)
{
    std::vector<MOJOSHADER_preprocessorDefine> defines;
    for (const auto& d : r.defines)
        defines.push_back({d.first.c_str(), d.second.c_str()});
    t_includes = &r.includes;
    const MOJOSHADER_parseData* data = MOJOSHADER_assemble(
        r.file.c_str(), r.source.data(), unsigned(r.source.size()), nullptr, 0, nullptr, 0, defines.data(),
        unsigned(defines.size()), OpenInclude, CloseInclude, Allocate, Free, nullptr);
    t_includes = nullptr;
    HRESULT hr = S_OK;
    std::string log, code;
    if (data->error_count > 0 || data->output_len <= 0 || !data->output) {
        CollectErrors(data->errors, data->error_count, r.file, r.lastLine, &log);
        if (log.empty())
            log = d3dx9::DiagnosticLine(r.file, 1, 1, "error", kAsmSyntaxError, "assembly produced no code");
        hr = D3DXERR_INVALIDDATA;
    } else {
        code.assign(data->output, size_t(data->output_len));
    }
    MOJOSHADER_freeParseData(data);
    std::string out(reinterpret_cast<const char*>(&hr), 4);
    d3dx9::PutBlock(out, code.data(), uint32_t(code.size()));
    d3dx9::PutBlock(out, log.data(), uint32_t(log.size()));
    return out;
}

HRESULT Assemble(std::string source, const std::string& file, const std::string& baseDir,
                 const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, LPD3DXBUFFER* ppShader,
                 LPD3DXBUFFER* ppErrorMsgs)
{
    std::string log;
    if (source.empty()) {
        d3dx9::ReturnText(d3dx9::DiagnosticLine(file, 1, 1, "error", kAsmSyntaxError, "empty source"), ppErrorMsgs);
        return D3DXERR_INVALIDDATA;
    }
    NormaliseVersion(&source);
    NameLegacyTexcoord(&source);
    // The assembler's lexer never returns from a quote left open at the very
    // end of its input; a closing newline keeps it finite.
    if (source.back() != '\n')
        source += '\n';
    const int lastLine = int(std::count(source.begin(), source.end(), '\n')) + 1;
    bool definesOk;
    std::vector<MOJOSHADER_preprocessorDefine> defines = Defines(pDefines, &definesOk);
    if (!definesOk) {
        d3dx9::ReturnText(d3dx9::DiagnosticLine(file, 1, 1, "error", kAsmSyntaxError, "macro without a name"), ppErrorMsgs);
        return D3DERR_INVALIDCALL;
    }
    d3dx9::IncludeSource includes(pInclude, baseDir);

    // The assembler must not see relative addressing below shader model 2,
    // whether written out, in a macro or in an included file.
    std::vector<std::string> lines = CodeLines(source);
    std::map<std::string, std::string> files;
    bool includedBracket = CollectIncludes(lines, includes, 0, &files);
    if (!BracketsAllowed(VersionWord(lines))) {
        std::pair<int, int> at = FirstBracket(lines);
        bool hidden = false;
        for (const MOJOSHADER_preprocessorDefine& d : defines)
            hidden = hidden || std::strchr(d.definition, '[') != nullptr;
        hidden = hidden || includedBracket;
        if (at.first || hidden) {
            if (!at.first)
                at = {1, 1};
            log += d3dx9::DiagnosticLine(file, at.first, at.second, "error", kAsmUnsupported,
                                         "relative addressing needs shader model 2 or later here "
                                         "(vs_2_0, ps_3_0, ...)");
            d3dx9::ReturnText(log, ppErrorMsgs);
            return D3DXERR_INVALIDDATA;
        }
    }

    // The assembler has more faults than the ones checked for above: it runs
    // in a helper process, so that a crash or hang becomes an error.
    AssembleRequest request{source, file, lastLine, {}, files};
    for (const MOJOSHADER_preprocessorDefine& d : defines)
        request.defines.push_back({d.identifier, d.definition});
    static std::mutex lock;
    static d3dx9::HelperProcess assembler([](const std::string& body) {
        AssembleRequest r;
        if (!UnpackAssembleRequest(body, &r))
            _exit(0);
        return AssembleHere(r);
    });
    std::string packed;
    bool finished;
    {
        std::lock_guard<std::mutex> guard(lock);
        finished = assembler.Call(PackAssembleRequest(request), &packed);
    }
    HRESULT hr = D3DXERR_INVALIDDATA;
    std::string code, childLog;
    size_t at = 4;
    if (!finished || packed.size() < 4 || !d3dx9::GetBlock(packed, &at, &code) ||
        !d3dx9::GetBlock(packed, &at, &childLog)) {
        log += d3dx9::DiagnosticLine(file, 1, 1, "error", kAsmSyntaxError, "the assembler failed on this source");
    } else {
        std::memcpy(&hr, packed.data(), 4);
        log += childLog;
        if (SUCCEEDED(hr)) {
            *ppShader = d3dx9::MakeBuffer(code.data(), code.size());
            if (!*ppShader)
                hr = E_OUTOFMEMORY;
        }
    }
    d3dx9::ReturnText(log, ppErrorMsgs);
    return hr;
}

}  // namespace

HRESULT WINAPI D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                                  LPD3DXINCLUDE pInclude, DWORD /*Flags*/, LPD3DXBUFFER* ppShader,
                                  LPD3DXBUFFER* ppErrorMsgs)
{
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (!pSrcData || SrcDataLen == 0 || !ppShader)
        return D3DERR_INVALIDCALL;
    *ppShader = nullptr;
    return Assemble(d3dx9::SourceText(pSrcData, SrcDataLen), "memory", std::string(), pDefines, pInclude, ppShader,
                    ppErrorMsgs);
}

HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                           DWORD /*Flags*/, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs)
{
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (!pSrcFile || !ppShader)
        return D3DERR_INVALIDCALL;
    *ppShader = nullptr;
    std::string source;
    if (!d3dx9::ReadWholeFile(pSrcFile, &source)) {
        d3dx9::ReturnText(d3dx9::DiagnosticLine(pSrcFile, 1, 1, "error", kAsmSyntaxError, "cannot open file"),
                          ppErrorMsgs);
        return D3DXERR_INVALIDDATA;
    }
    source = d3dx9::SourceText(source.data(), source.size());
    if (source.empty())
        return D3DXERR_INVALIDDATA;
    return Assemble(source, pSrcFile, d3dx9::DirectoryOf(pSrcFile), pDefines, pInclude, ppShader, ppErrorMsgs);
}

HRESULT WINAPI D3DXAssembleShaderFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, const D3DXMACRO* pDefines,
                                               LPD3DXINCLUDE pInclude, DWORD /*Flags*/, LPD3DXBUFFER* ppShader,
                                               LPD3DXBUFFER* ppErrorMsgs)
{
    if (ppErrorMsgs)
        *ppErrorMsgs = nullptr;
    if (!pSrcResource || !ppShader)
        return D3DERR_INVALIDCALL;
    *ppShader = nullptr;
    HRSRC found = FindResourceA(hSrcModule, pSrcResource, RT_RCDATA);
    HGLOBAL loaded = found ? LoadResource(hSrcModule, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = found ? SizeofResource(hSrcModule, found) : 0;
    if (!data || size == 0)
        return D3DXERR_INVALIDDATA;
    const std::string source = d3dx9::SourceText(static_cast<const char*>(data), size);
    if (source.empty())
        return D3DXERR_INVALIDDATA;
    const std::string name = IS_INTRESOURCE(pSrcResource) ? "resource" : pSrcResource;
    return Assemble(source, name.c_str(), std::string(), pDefines, pInclude, ppShader, ppErrorMsgs);
}

DWORD WINAPI D3DXGetShaderVersion(const DWORD* pFunction)
{
    return pFunction ? pFunction[0] : 0;
}

UINT WINAPI D3DXGetShaderSize(const DWORD* pFunction)
{
    if (!pFunction)
        return 0;
    DWORD version = pFunction[0];
    bool sm2 = D3DSHADER_VERSION_MAJOR(version) >= 2;
    // Bounded walk: nothing valid is longer than a megaword.
    for (size_t i = 1; i < (1u << 20);) {
        DWORD token = pFunction[i];
        if (token == 0x0000FFFFu)
            return UINT((i + 1) * 4);
        if ((token & 0xFFFFu) == 0xFFFEu) {
            i += 1 + ((token >> 16) & 0x7FFFu);
        } else if (sm2) {
            i += 1 + ((token >> 24) & 0xFu);
        } else {
            ++i;  // shader model 1 has no lengths; parameter tokens never look like the end token
        }
    }
    return 0;
}
