// D3DX effects. The effect syntax the HLSL compiler cannot read is taken
// apart here first: conditional preprocessing with the caller's macros,
// then the top-level declarations (parameters with semantics, textures,
// samplers with sampler_state blocks) and the techniques with their passes
// and state assignments. What remains is plain HLSL, compiled once per
// shader entry point through D3DXCompileShader; the constant and sampler
// tables of the compiled shaders tie registers to parameters.
#include <d3dx9effect.h>

#include "d3dx9/shader/compiled_shader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// --- text ---------------------------------------------------------------------

std::string Lower(std::string s)
{
    // tolower is undefined for negative values other than EOF, so a char above 127 has to pass
    // through unsigned char first.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Conditional preprocessing (#ifdef, #ifndef, #if [!]defined(X), #if N,
// #else, #elif, #endif, #define, #undef). Inactive lines become empty so
// that line numbers stay; directives stay for the HLSL compiler.
std::string Preprocess(const std::string& source, std::map<std::string, std::string>& macros, std::string* error)
{
    std::string out;
    // One entry for each open #if. `active` says whether lines are kept now, `taken` whether a
    // branch of this chain has already been chosen, and `parentActive` whether the surrounding
    // code is kept, without which no branch here may become active.
    struct Level {
        bool active, taken, parentActive;
    };
    std::vector<Level> stack;
    auto active = [&] { return stack.empty() || stack.back().active; };
    // Handles one optional '!' followed by defined(X), a number or a macro name. With "#define
    // LEVEL 2", "#if LEVEL" is true because atoi gives 2; an undefined name, or one whose text
    // does not start with a nonzero number, is false.
    auto evaluate = [&](std::string expr) {
        expr.erase(0, expr.find_first_not_of(" \t"));
        bool negate = false;
        if (!expr.empty() && expr[0] == '!') {
            negate = true;
            expr.erase(0, 1);
        }
        bool value;
        if (expr.rfind("defined", 0) == 0) {
            std::string name;
            // Collects identifier characters after the word "defined", so both "defined(X)" and
            // "defined X" give the name X.
            for (char c : expr.substr(7))
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
                    name += c;
            value = macros.count(name) != 0;
        } else if (!expr.empty() && std::isdigit(static_cast<unsigned char>(expr[0]))) {
            value = std::atoi(expr.c_str()) != 0;
        } else {
            std::string name;
            for (char c : expr)
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
                    name += c;
                else
                    break;
            // count() has to come first: macros[name] alone would insert the name with an empty
            // value, and later #ifdef tests would find it defined.
            value = macros.count(name) && std::atoi(macros[name].c_str()) != 0;
        }
        return negate ? !value : value;
    };
    size_t pos = 0;
    int lineNumber = 0;
    // The last line may lack a newline; `end` then becomes the source size and the loop leaves at
    // the bottom. Each input line adds exactly one newline to the output, which keeps line numbers
    // equal on both sides.
    while (pos <= source.size()) {
        size_t end = source.find('\n', pos);
        if (end == std::string::npos)
            end = source.size();
        std::string line = source.substr(pos, end - pos);
        ++lineNumber;
        const size_t first = line.find_first_not_of(" \t");
        // Decided before the directive is looked at. Conditional directives clear it themselves,
        // and a #define in an inactive region falls through with it already false.
        bool keep = active();
        if (first != std::string::npos && line[first] == '#') {
            std::string directive, rest;
            size_t i = first + 1;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            while (i < line.size() && std::isalpha(static_cast<unsigned char>(line[i])))
                directive += line[i++];
            // What follows the directive is split twice: `rest` is the whole remainder without
            // leading blanks, `word` its leading identifier, which is the macro name for #ifdef,
            // #define and #undef.
            rest = line.substr(i);
            const size_t r = rest.find_first_not_of(" \t");
            rest = r == std::string::npos ? "" : rest.substr(r);
            std::string word;
            for (char c : rest)
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
                    word += c;
                else
                    break;
            if (directive == "ifdef" || directive == "ifndef" || directive == "if") {
                bool v = directive == "ifdef" ? macros.count(word) != 0
                         : directive == "ifndef" ? macros.count(word) == 0
                                                 : evaluate(rest);
                // The enclosing state must be read before the push, since active() looks at the
                // top of the stack.
                const bool parent = active();
                stack.push_back({parent && v, v, parent});
                keep = false;
            } else if (directive == "elif") {
                if (stack.empty()) {
                    *error = "memory(" + std::to_string(lineNumber) + ",1): error: #elif without #if";
                    return {};
                }
                Level& l = stack.back();
                // The condition is evaluated only while no branch has been taken. For "#if 0,
                // #elif 1, #else" the entry starts with taken false, #elif makes it active and
                // taken, and #else then turns it off.
                const bool v = !l.taken && evaluate(rest);
                l.active = l.parentActive && v;
                l.taken |= v;
                keep = false;
            } else if (directive == "else") {
                if (stack.empty()) {
                    *error = "memory(" + std::to_string(lineNumber) + ",1): error: #else without #if";
                    return {};
                }
                Level& l = stack.back();
                l.active = l.parentActive && !l.taken;
                // Marks the chain as finished, so nothing after #else can become active in it.
                l.taken = true;
                keep = false;
            } else if (directive == "endif") {
                if (stack.empty()) {
                    *error = "memory(" + std::to_string(lineNumber) + ",1): error: #endif without #if";
                    return {};
                }
                stack.pop_back();
                keep = false;
            } else if (directive == "define" && active()) {
                // The value is the text after the name without leading blanks; a bare "#define X"
                // gives an empty string, which counts as defined but false in #if.
                std::string value = rest.substr(word.size());
                const size_t v = value.find_first_not_of(" \t");
                macros[word] = v == std::string::npos ? "" : value.substr(v);
                keep = false;  // handed to the compiler as a macro instead
            } else if (directive == "undef" && active()) {
                macros.erase(word);
                keep = false;
            }
        }
        out += keep ? line : std::string();
        out += '\n';
        pos = end + 1;
        if (end == source.size())
            break;
    }
    // A non-empty `error` is the failure signal, because an empty result could also come from the
    // returned {}. Build tests the message, not the text.
    if (!stack.empty()) {
        *error = "memory(" + std::to_string(lineNumber) + ",1): error: #if without #endif";
        return {};
    }
    return out;
}

struct Token {
    std::string text;
    // Build uses these offsets to blank ranges and to place text in the same string that was
    // tokenized, so they hold only as long as its length does not change.
    size_t begin, end;  // offsets in the source
    int line;
};

// Identifiers, numbers, strings and single punctuation; comments skipped.
std::vector<Token> Tokenize(const std::string& s)
{
    std::vector<Token> tokens;
    size_t i = 0;
    int line = 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            i += 2;
            while (i + 1 < s.size() && !(s[i] == '*' && s[i + 1] == '/')) {
                if (s[i] == '\n')
                    ++line;
                ++i;
            }
            // An unclosed comment moves i to or past the end of the text, which just ends the
            // outer loop.
            i += 2;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const size_t b = i;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
                ++i;
            tokens.push_back({s.substr(b, i - b), b, i, line});
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            const size_t b = i;
            // Taking letters and dots along keeps "1.0f" and "0x1F" in one token. A leading minus
            // is not part of a number and becomes a token of its own, which the initialiser code
            // in Build has to reckon with.
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.'))
                ++i;
            tokens.push_back({s.substr(b, i - b), b, i, line});
        } else if (c == '"') {
            const size_t b = i++;
            while (i < s.size() && s[i] != '"')
                ++i;
            ++i;
            // The token keeps its quotes. An unclosed string runs to the end, and since i then
            // lies one past it, the end offset is clamped to the size.
            tokens.push_back({s.substr(b, std::min(i, s.size()) - b), b, std::min(i, s.size()), line});
        } else {
            tokens.push_back({std::string(1, c), i, i + 1, line});
            ++i;
        }
    }
    return tokens;
}

// --- the effect model ----------------------------------------------------------

struct Parameter {
    // The defaults below describe a single float. A type that Build does not recognise keeps them,
    // so `type` alone does not prove that a parameter is a float while it is being parsed.
    std::string name, semantic, typeName;
    D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
    D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
    UINT rows = 1, columns = 1;
    // Room for the largest float type, 4x4. SetMatrix fills it row by row with four floats to a
    // row, and Apply reads matrices in that layout.
    float value[16] = {};
    // Holds a reference of its own, taken in SetTexture and given back there or in the destructor.
    // It is null until the program sets a texture.
    IDirect3DBaseTexture9* texture = nullptr;
    // Samplers: the texture parameter and states of their sampler_state block.
    std::string samplerTexture;
    // Kept as numbers and sent to the device by Apply, since the sampler_state block itself is
    // removed from the HLSL.
    std::vector<std::pair<D3DSAMPLERSTATETYPE, DWORD>> samplerStates;
};

struct ShaderProgram {
    // Kind, profile and entry together are the key by which ShaderFor finds a shader it has
    // already compiled.
    bool vertex = true;
    std::string entry, profile;
    // The effect owns one reference, released in its destructor. `vertex` tells which interface
    // the pointer must be cast to.
    IUnknown* shader = nullptr;  // IDirect3DVertexShader9 / IDirect3DPixelShader9
    d3dx9::CompiledShader table;
};

struct Pass {
    std::string name;
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
    // An index of -1 has two meanings, which the flags below tell apart: with the flag set the
    // pass asks for a null shader, without it the pass leaves the device's shader alone.
    int vertexShader = -1, pixelShader = -1;  // index into the effect's shaders
    bool setsVertexShader = false, setsPixelShader = false;
};

struct Technique {
    std::string name;
    std::vector<Pass> passes;
};

struct NamedValue {
    const char* name;
    DWORD value;
};

// Names are in lower case because Lookup lowers only the text it searches for; a row with a
// capital letter would never match. Begin saves whatever states the passes name, so a new row
// needs no change there.
const NamedValue kRenderStates[] = {
    {"zenable", D3DRS_ZENABLE},
    {"fillmode", D3DRS_FILLMODE},
    {"shademode", D3DRS_SHADEMODE},
    {"zwriteenable", D3DRS_ZWRITEENABLE},
    {"alphatestenable", D3DRS_ALPHATESTENABLE},
    {"srcblend", D3DRS_SRCBLEND},
    {"destblend", D3DRS_DESTBLEND},
    {"cullmode", D3DRS_CULLMODE},
    {"zfunc", D3DRS_ZFUNC},
    {"alpharef", D3DRS_ALPHAREF},
    {"alphafunc", D3DRS_ALPHAFUNC},
    {"alphablendenable", D3DRS_ALPHABLENDENABLE},
    {"fogenable", D3DRS_FOGENABLE},
    {"specularenable", D3DRS_SPECULARENABLE},
    {"stencilenable", D3DRS_STENCILENABLE},
    {"lighting", D3DRS_LIGHTING},
    {"colorwriteenable", D3DRS_COLORWRITEENABLE},
    {"blendop", D3DRS_BLENDOP},
    {"scissortestenable", D3DRS_SCISSORTESTENABLE},
    {"depthbias", D3DRS_DEPTHBIAS},
};

// One table serves all render states, so a word gives the same number wherever it is used: "zero"
// is D3DBLEND_ZERO, which is 1, and not 0. Sampler words are kept apart because "none" is 1 here,
// as a cull mode, but 0 as a texture filter.
const NamedValue kRenderValues[] = {
    {"true", 1},           {"false", 0},          {"zero", D3DBLEND_ZERO},
    {"one", D3DBLEND_ONE}, {"srccolor", D3DBLEND_SRCCOLOR}, {"invsrccolor", D3DBLEND_INVSRCCOLOR},
    {"srcalpha", D3DBLEND_SRCALPHA}, {"invsrcalpha", D3DBLEND_INVSRCALPHA}, {"destalpha", D3DBLEND_DESTALPHA},
    {"invdestalpha", D3DBLEND_INVDESTALPHA}, {"destcolor", D3DBLEND_DESTCOLOR},
    {"invdestcolor", D3DBLEND_INVDESTCOLOR}, {"none", D3DCULL_NONE}, {"cw", D3DCULL_CW}, {"ccw", D3DCULL_CCW},
    {"never", D3DCMP_NEVER}, {"less", D3DCMP_LESS}, {"equal", D3DCMP_EQUAL}, {"lessequal", D3DCMP_LESSEQUAL},
    {"greater", D3DCMP_GREATER}, {"notequal", D3DCMP_NOTEQUAL}, {"greaterequal", D3DCMP_GREATEREQUAL},
    {"always", D3DCMP_ALWAYS}, {"add", D3DBLENDOP_ADD}, {"subtract", D3DBLENDOP_SUBTRACT},
    {"revsubtract", D3DBLENDOP_REVSUBTRACT}, {"min", D3DBLENDOP_MIN}, {"max", D3DBLENDOP_MAX},
    {"point", D3DFILL_POINT}, {"wireframe", D3DFILL_WIREFRAME}, {"solid", D3DFILL_SOLID},
};

// The table has two users: Build looks up sampler_state assignments in it, and Begin saves each
// state listed for the samplers it records. Since Apply can set only states found here, a new row
// is saved and restored without further work.
const NamedValue kSamplerStates[] = {
    {"addressu", D3DSAMP_ADDRESSU}, {"addressv", D3DSAMP_ADDRESSV}, {"addressw", D3DSAMP_ADDRESSW},
    {"bordercolor", D3DSAMP_BORDERCOLOR}, {"magfilter", D3DSAMP_MAGFILTER}, {"minfilter", D3DSAMP_MINFILTER},
    {"mipfilter", D3DSAMP_MIPFILTER}, {"mipmaplodbias", D3DSAMP_MIPMAPLODBIAS},
    {"maxmiplevel", D3DSAMP_MAXMIPLEVEL}, {"maxanisotropy", D3DSAMP_MAXANISOTROPY},
};

const NamedValue kSamplerValues[] = {
    {"none", D3DTEXF_NONE},      {"point", D3DTEXF_POINT},         {"linear", D3DTEXF_LINEAR},
    {"anisotropic", D3DTEXF_ANISOTROPIC}, {"wrap", D3DTADDRESS_WRAP}, {"mirror", D3DTADDRESS_MIRROR},
    {"clamp", D3DTADDRESS_CLAMP}, {"border", D3DTADDRESS_BORDER}, {"mirroronce", D3DTADDRESS_MIRRORONCE},
};

template <size_t N>
bool Lookup(const NamedValue (&table)[N], const std::string& name, DWORD* value)
{
    // A miss leaves *value unwritten, so callers may read it only after a true result.
    const std::string l = Lower(name);
    for (const NamedValue& v : table)
        if (l == v.name) {
            *value = v.value;
            return true;
        }
    return false;
}

bool ParseValue(const std::string& text, const NamedValue* table, size_t count, DWORD* value)
{
    if (text.empty())
        return false;
    // Base 0 lets strtoul read the prefix: "0x10" gives 16 and "12" gives 12. Text starting with a
    // digit never reaches the table.
    if (std::isdigit(static_cast<unsigned char>(text[0]))) {
        *value = DWORD(std::strtoul(text.c_str(), nullptr, 0));
        return true;
    }
    const std::string l = Lower(text);
    for (size_t i = 0; i < count; ++i)
        if (l == table[i].name) {
            *value = table[i].value;
            return true;
        }
    return false;
}

// Float type dimensions: "float4x4" -> 4 rows, 4 columns.
bool FloatShape(const std::string& type, UINT* rows, UINT* columns)
{
    std::string base = type;
    // The first matching prefix settles the result. With "float3" the rest is "3", giving 1 row
    // and 3 columns; "float4x3" leaves "4x3", giving 4 rows and 3 columns; "float5" fails with
    // both outputs already set to 1.
    for (const char* prefix : {"float", "half", "double"})
        if (base.rfind(prefix, 0) == 0) {
            base = base.substr(std::strlen(prefix));
            *rows = 1;
            *columns = 1;
            if (base.empty())
                return true;
            if (base.size() == 1 && base[0] >= '1' && base[0] <= '4') {
                *columns = UINT(base[0] - '0');
                return true;
            }
            if (base.size() == 3 && base[1] == 'x' && base[0] >= '1' && base[0] <= '4' && base[2] >= '1' &&
                base[2] <= '4') {
                *rows = UINT(base[0] - '0');
                *columns = UINT(base[2] - '0');
                return true;
            }
            return false;
        }
    return false;
}

class Effect final : public ID3DXEffect {
public:
    // The reference count starts at 1, which belongs to whoever called new; D3DXCreateEffect
    // passes it on to the program.
    explicit Effect(IDirect3DDevice9* device) : m_device(device) { m_device->AddRef(); }
    ~Effect()
    {
        // Textures and shaders carry one reference each and may be null. The device goes last,
        // after the objects that came from it.
        for (Parameter& p : m_parameters)
            if (p.texture)
                p.texture->Release();
        for (ShaderProgram& s : m_shaders)
            if (s.shader)
                s.shader->Release();
        m_device->Release();
    }

    HRESULT Build(const std::string& source, const D3DXMACRO* defines, std::string* errors);

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ID3DXEffect) {
            AddRef();
            *ppv = static_cast<ID3DXEffect*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_ref; }
    STDMETHOD_(ULONG, Release)() override
    {
        // The count is copied to a local because m_ref no longer exists once the object has been
        // deleted.
        const ULONG r = --m_ref;
        if (r == 0)
            delete this;
        return r;
    }

    STDMETHOD(GetDesc)(D3DXEFFECT_DESC* d) override
    {
        if (!d)
            return D3DERR_INVALIDCALL;
        *d = {"tarn effects", UINT(m_parameters.size()), UINT(m_techniques.size()), 0};
        return D3D_OK;
    }
    // Name and semantic point into the effect's own strings, so they are valid only while the
    // effect lives. The size of a float type is rows times columns times 4: 12 bytes for float3,
    // 64 for float4x4. Textures and samplers report the size of a pointer.
    STDMETHOD(GetParameterDesc)(D3DXHANDLE h, D3DXPARAMETER_DESC* d) override
    {
        Parameter* p = Param(h);
        if (!p || !d)
            return D3DERR_INVALIDCALL;
        *d = {p->name.c_str(), p->semantic.empty() ? nullptr : p->semantic.c_str(), p->cls, p->type, p->rows,
              p->columns, 0, 0, 0, 0, UINT(p->type == D3DXPT_FLOAT ? p->rows * p->columns * 4 : sizeof(void*))};
        return D3D_OK;
    }
    STDMETHOD_(D3DXHANDLE, GetParameter)(D3DXHANDLE parent, UINT i) override
    {
        // Parameters have no children here, so a request with a parent finds nothing.
        return !parent && i < m_parameters.size() ? Handle(m_parameters[i]) : nullptr;
    }
    STDMETHOD_(D3DXHANDLE, GetParameterByName)(D3DXHANDLE parent, LPCSTR name) override
    {
        if (parent || !name)
            return nullptr;
        for (Parameter& p : m_parameters)
            if (p.name == name)
                return Handle(p);
        return nullptr;
    }
    STDMETHOD_(D3DXHANDLE, GetParameterBySemantic)(D3DXHANDLE parent, LPCSTR semantic) override
    {
        if (parent || !semantic)
            return nullptr;
        // Semantics match without regard to case, as the compiler treats them.
        const std::string wanted = Lower(semantic);
        for (Parameter& p : m_parameters)
            if (!p.semantic.empty() && Lower(p.semantic) == wanted)
                return Handle(p);
        return nullptr;
    }
    STDMETHOD_(D3DXHANDLE, GetTechnique)(UINT i) override
    {
        return i < m_techniques.size() ? reinterpret_cast<D3DXHANDLE>(&m_techniques[i]) : nullptr;
    }
    STDMETHOD_(D3DXHANDLE, GetTechniqueByName)(LPCSTR name) override
    {
        for (Technique& t : m_techniques)
            if (name && t.name == name)
                return reinterpret_cast<D3DXHANDLE>(&t);
        return nullptr;
    }
    STDMETHOD(SetValue)(D3DXHANDLE h, const void* data, UINT bytes) override
    {
        Parameter* p = Param(h);
        // `bytes` may be less than the parameter's size, in which case the remaining floats keep
        // their old values, but it may not exceed the 64 bytes of storage.
        if (!p || !data || p->type != D3DXPT_FLOAT || bytes > sizeof p->value)
            return D3DERR_INVALIDCALL;
        std::memcpy(p->value, data, bytes);
        return D3D_OK;
    }
    STDMETHOD(GetValue)(D3DXHANDLE h, void* data, UINT bytes) override
    {
        Parameter* p = Param(h);
        if (!p || !data || p->type != D3DXPT_FLOAT || bytes > sizeof p->value)
            return D3DERR_INVALIDCALL;
        std::memcpy(data, p->value, bytes);
        return D3D_OK;
    }
    STDMETHOD(SetFloat)(D3DXHANDLE h, FLOAT f) override
    {
        Parameter* p = Param(h);
        if (!p || p->type != D3DXPT_FLOAT)
            return D3DERR_INVALIDCALL;
        // Clears all sixteen floats first, so nothing of an earlier vector or matrix value stays
        // behind the scalar.
        std::fill(std::begin(p->value), std::end(p->value), 0.0f);
        p->value[0] = f;
        return D3D_OK;
    }
    STDMETHOD(GetFloat)(D3DXHANDLE h, FLOAT* f) override
    {
        Parameter* p = Param(h);
        if (!p || !f || p->type != D3DXPT_FLOAT)
            return D3DERR_INVALIDCALL;
        *f = p->value[0];
        return D3D_OK;
    }
    STDMETHOD(SetVector)(D3DXHANDLE h, const D3DXVECTOR4* v) override
    {
        Parameter* p = Param(h);
        if (!p || !v || p->type != D3DXPT_FLOAT)
            return D3DERR_INVALIDCALL;
        // Four floats are stored even for a float2 or float3. The surplus does no harm, as Apply
        // copies only the declared columns into the register.
        std::memcpy(p->value, v, sizeof(float) * 4);
        return D3D_OK;
    }
    STDMETHOD(GetVector)(D3DXHANDLE h, D3DXVECTOR4* v) override
    {
        Parameter* p = Param(h);
        if (!p || !v || p->type != D3DXPT_FLOAT)
            return D3DERR_INVALIDCALL;
        std::memcpy(v, p->value, sizeof(float) * 4);
        return D3D_OK;
    }
    STDMETHOD(SetMatrix)(D3DXHANDLE h, const D3DXMATRIX* m) override
    {
        Parameter* p = Param(h);
        if (!p || !m || p->type != D3DXPT_FLOAT)
            return D3DERR_INVALIDCALL;
        std::memcpy(p->value, m, sizeof(float) * 16);  // row-major, as Direct3D keeps it
        return D3D_OK;
    }
    STDMETHOD(GetMatrix)(D3DXHANDLE h, D3DXMATRIX* m) override
    {
        Parameter* p = Param(h);
        if (!p || !m || p->type != D3DXPT_FLOAT)
            return D3DERR_INVALIDCALL;
        std::memcpy(m, p->value, sizeof(float) * 16);
        return D3D_OK;
    }
    STDMETHOD(SetTexture)(D3DXHANDLE h, LPDIRECT3DBASETEXTURE9 texture) override
    {
        Parameter* p = Param(h);
        // The enum runs from the texture types straight on to the sampler types, so this one range
        // admits both. A texture set on a sampler is what Apply falls back to when the sampler
        // names no texture parameter or that one is empty.
        if (!p || p->type < D3DXPT_TEXTURE || p->type > D3DXPT_SAMPLERCUBE)
            return D3DERR_INVALIDCALL;
        // The new reference is taken before the old one is dropped; setting the same texture again
        // could otherwise destroy it in between.
        if (texture)
            texture->AddRef();
        if (p->texture)
            p->texture->Release();
        p->texture = texture;
        return D3D_OK;
    }
    STDMETHOD(GetTexture)(D3DXHANDLE h, LPDIRECT3DBASETEXTURE9* texture) override
    {
        Parameter* p = Param(h);
        if (!p || !texture)
            return D3DERR_INVALIDCALL;
        *texture = p->texture;
        // The caller receives a reference of its own and has to release it.
        if (p->texture)
            p->texture->AddRef();
        return D3D_OK;
    }
    STDMETHOD(SetTechnique)(D3DXHANDLE h) override
    {
        // Accepts a handle or a name. The address is compared first, so a real handle matches
        // without being read as a string.
        for (size_t i = 0; i < m_techniques.size(); ++i)
            if (reinterpret_cast<D3DXHANDLE>(&m_techniques[i]) == h || (h && m_techniques[i].name == h)) {
                m_technique = i;
                return D3D_OK;
            }
        return D3DERR_INVALIDCALL;
    }
    STDMETHOD_(D3DXHANDLE, GetCurrentTechnique)() override { return GetTechnique(UINT(m_technique)); }
    STDMETHOD(ValidateTechnique)(D3DXHANDLE) override { return D3D_OK; }
    STDMETHOD(FindNextValidTechnique)(D3DXHANDLE h, D3DXHANDLE* next) override
    {
        if (!next)
            return D3DERR_INVALIDCALL;
        // All techniques count as valid, so this simply steps through the list. A null handle
        // starts at the first one; the last one, or a handle not found, gives null.
        size_t i = 0;
        if (h)
            while (i < m_techniques.size() && reinterpret_cast<D3DXHANDLE>(&m_techniques[i]) != h)
                ++i, (void)0;
        *next = h ? (i + 1 < m_techniques.size() ? GetTechnique(UINT(i + 1)) : nullptr) : GetTechnique(0);
        return D3D_OK;
    }
    STDMETHOD(Begin)(UINT* passes, DWORD flags) override;
    STDMETHOD(BeginPass)(UINT pass) override;
    STDMETHOD(CommitChanges)() override;
    STDMETHOD(EndPass)() override
    {
        // Closing a pass restores nothing: its states stay on the device until another pass
        // changes them or End puts the saved ones back.
        if (m_pass < 0)
            return D3DERR_INVALIDCALL;
        m_pass = -1;
        return D3D_OK;
    }
    STDMETHOD(End)() override;
    STDMETHOD(GetDevice)(LPDIRECT3DDEVICE9* device) override
    {
        if (!device)
            return D3DERR_INVALIDCALL;
        *device = m_device;
        m_device->AddRef();
        return D3D_OK;
    }
    // Shaders are no pool resources: nothing to drop or recreate.
    STDMETHOD(OnLostDevice)() override { return D3D_OK; }
    STDMETHOD(OnResetDevice)() override { return D3D_OK; }

private:
    // A handle is the address of the vector element. It stays valid because m_parameters grows
    // only inside Build, before the program can have a handle; adding elements later would break
    // those already given out.
    D3DXHANDLE Handle(Parameter& p) { return reinterpret_cast<D3DXHANDLE>(&p); }
    Parameter* Param(D3DXHANDLE h)
    {
        if (!h)
            return nullptr;
        // All addresses are tried before any name. Only when none fits is h read as a C string, so
        // an unknown handle must at least point to readable text.
        for (Parameter& p : m_parameters)
            if (reinterpret_cast<D3DXHANDLE>(&p) == h)
                return &p;
        // Handles may also be names.
        for (Parameter& p : m_parameters)
            if (p.name == h)
                return &p;
        return nullptr;
    }
    Parameter* ByName(const std::string& name)
    {
        for (Parameter& p : m_parameters)
            if (p.name == name)
                return &p;
        return nullptr;
    }
    int ShaderFor(bool vertex, const std::string& profile, const std::string& entry);
    void Apply(const Pass& pass, bool states);

    ULONG m_ref = 1;
    IDirect3DDevice9* m_device;
    std::vector<Parameter> m_parameters;
    std::vector<Technique> m_techniques;
    std::vector<ShaderProgram> m_shaders;
    std::string m_hlsl;  // the source without effect syntax
    std::vector<D3DXMACRO> m_macros;
    // Owns the characters that m_macros points to, as name and value in turn.
    std::vector<std::string> m_macroText;
    size_t m_technique = 0;
    // Index of the open pass, or -1 when none is open. BeginPass requires -1 and sets it;
    // CommitChanges and EndPass require a pass; End resets it.
    int m_pass = -1;
    bool m_begun = false;
    DWORD m_flags = 0;
    // What Begin saved.
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> m_savedStates;
    std::vector<std::pair<std::pair<DWORD, D3DSAMPLERSTATETYPE>, DWORD>> m_savedSamplers;
    // Each non-null texture carries the reference that GetTexture added in Begin, and End releases
    // it after setting it back.
    std::vector<std::pair<DWORD, IDirect3DBaseTexture9*>> m_savedTextures;
    IDirect3DVertexShader9* m_savedVs = nullptr;
    IDirect3DPixelShader9* m_savedPs = nullptr;
    bool m_savedShaders = false;
    std::string m_lastError;
};

HRESULT Effect::Build(const std::string& source, const D3DXMACRO* defines, std::string* errors)
{
    std::map<std::string, std::string> macros;
    // The array ends at an entry with a null name. The caller's macros go in first, so a #define
    // in the source replaces one of the same name.
    for (const D3DXMACRO* d = defines; d && d->Name; ++d)
        macros[d->Name] = d->Definition ? d->Definition : "";
    std::string text = Preprocess(source, macros, errors);
    if (!errors->empty())
        return D3DXERR_INVALIDDATA;
    for (const auto& [name, value] : macros) {
        m_macroText.push_back(name);
        m_macroText.push_back(value);
    }
    // Pointers are taken only after all strings are in place. Growing m_macroText moves the
    // strings, and short ones keep their characters inside the object, so earlier c_str() results
    // would dangle.
    for (size_t i = 0; i < m_macroText.size(); i += 2)
        m_macros.push_back({m_macroText[i].c_str(), m_macroText[i + 1].c_str()});
    // The compiler finds the end of the macro list by this null entry.
    m_macros.push_back({nullptr, nullptr});

    const std::vector<Token> t = Tokenize(text);
    std::vector<std::pair<size_t, size_t>> cut;  // source ranges the compiler must not see
    // Samplers without a register of their own get one each, in declaration
    // order, as the effect compiler gives them; left to the shader compiler
    // they would all share sampler 0.
    std::vector<size_t> unregisteredSamplers;  // where each one's register goes
    std::set<unsigned> takenSamplers;
    // Sets the message and returns the code in one step, so callers write "return fail(...)". The
    // line is the program's own, since Preprocess keeps one output line for each input line.
    auto fail = [&](const Token& at, const std::string& message) {
        *errors = "memory(" + std::to_string(at.line) + ",1): error X3000: " + message;
        return D3DXERR_INVALIDDATA;
    };
    // Matches the brace or angle bracket closing the one at `i`.
    auto closing = [&](size_t i, const char* open, const char* close) {
        // Counts nested pairs from the opening token on: for "{ { } }" the second "}" brings the
        // depth back to 0 and its index is returned. The token count as a result means that no
        // match was found.
        int depth = 0;
        for (; i < t.size(); ++i) {
            if (t[i].text == open)
                ++depth;
            else if (t[i].text == close && --depth == 0)
                return i;
        }
        return t.size();
    };
    // Shader entries are only noted while parsing. They cannot be compiled yet, because the HLSL
    // is complete only after all effect syntax has been blanked and sampler registers are
    // assigned.
    struct Deferred {
        Pass pass;
        std::vector<std::pair<bool, std::pair<std::string, std::string>>> shaders;  // vertex?, (profile, entry)
    };
    std::vector<std::pair<std::string, std::vector<Deferred>>> techniques;
    int depth = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const std::string& w = t[i].text;
        if (w == "{") {
            ++depth;
            continue;
        }
        if (w == "}") {
            --depth;
            continue;
        }
        if (depth != 0 || w == ";")
            continue;
        if (w == "technique" || w == "technique9" || w == "technique10") {
            size_t j = i + 1;
            std::string name;
            // The name is optional; without one the string stays empty and the technique can be
            // reached by index only.
            if (j < t.size() && t[j].text != "{" && t[j].text != "<")
                name = t[j++].text;
            if (j < t.size() && t[j].text == "<")
                j = closing(j, "<", ">") + 1;
            if (j >= t.size() || t[j].text != "{")
                return fail(t[i], "technique without a body");
            const size_t end = closing(j, "{", "}");
            if (end >= t.size())
                return fail(t[i], "technique not closed");
            std::vector<Deferred> passes;
            // Tokens other than "pass" are stepped over. Since the technique's own brace has been
            // matched, the closing brace of a pass is sure to lie before `end`.
            for (size_t k = j + 1; k < end; ++k) {
                if (t[k].text != "pass")
                    continue;
                Deferred d;
                size_t m = k + 1;
                if (m < end && t[m].text != "{" && t[m].text != "<")
                    d.pass.name = t[m++].text;
                if (m < end && t[m].text == "<")
                    m = closing(m, "<", ">") + 1;
                if (m >= end || t[m].text != "{")
                    return fail(t[k], "pass without a body");
                const size_t pend = closing(m, "{", "}");
                // Assignments: Name = value ... ;
                for (size_t a = m + 1; a < pend; ++a) {
                    size_t semi = a;
                    while (semi < pend && t[semi].text != ";")
                        ++semi;
                    // The shortest assignment has three tokens before the semicolon, as in
                    // "ZEnable = TRUE". A shader needs five: in "VertexShader = compile vs_2_0
                    // Main()" the profile is at a + 3 and the entry point at a + 4.
                    if (semi - a >= 3 && t[a + 1].text == "=") {
                        const std::string key = Lower(t[a].text);
                        // The flag is set for null too. "PixelShader = NULL" thus leaves the index
                        // at -1 with the flag on, and Apply unbinds the shader.
                        if (key == "vertexshader" || key == "pixelshader") {
                            const bool vertex = key == "vertexshader";
                            (vertex ? d.pass.setsVertexShader : d.pass.setsPixelShader) = true;
                            if (t[a + 2].text == "compile" && semi - a >= 5)
                                d.shaders.push_back({vertex, {t[a + 3].text, t[a + 4].text}});
                            else if (Lower(t[a + 2].text) != "null")
                                return fail(t[a], "unsupported shader assignment");
                        } else {
                            DWORD state, value;
                            std::string v = t[a + 2].text;
                            // An unknown render state or value fails the whole build, whereas
                            // sampler_state entries that are not recognised are passed over
                            // further down.
                            if (!Lookup(kRenderStates, t[a].text, &state))
                                return fail(t[a], "unknown state " + t[a].text);
                            if (!ParseValue(v, kRenderValues, std::size(kRenderValues), &value))
                                return fail(t[a], "unknown value " + v);
                            d.pass.states.push_back({D3DRENDERSTATETYPE(state), value});
                        }
                    }
                    a = semi;
                }
                passes.push_back(std::move(d));
                k = pend;
            }
            techniques.push_back({name, std::move(passes)});
            // The technique is blanked from its keyword to its closing brace, annotations
            // included.
            cut.push_back({t[i].begin, t[end].end});
            // Continues after the closing brace, so the depth counter sees neither brace and stays
            // at 0.
            i = end;
            continue;
        }
        // A top-level declaration: [modifiers] type name [: semantic] [<...>] [= init | sampler_state {...}] ;
        size_t j = i;
        while (j < t.size() && (t[j].text == "uniform" || t[j].text == "static" || t[j].text == "const" ||
                                t[j].text == "shared" || t[j].text == "extern"))
            ++j;
        if (j + 1 >= t.size())
            continue;
        const std::string type = t[j].text;
        const std::string name = t[j + 1].text;
        // A "(" right after the name marks a function. Its body is skipped whole so that local
        // variables are not taken for parameters; a prototype is skipped up to its semicolon.
        if (j + 2 < t.size() && t[j + 2].text == "(") {
            // A function: skip to its body's end.
            size_t b = j + 2;
            while (b < t.size() && t[b].text != "{" && t[b].text != ";")
                ++b;
            if (b < t.size() && t[b].text == "{")
                i = closing(b, "{", "}");
            else
                i = b;
            continue;
        }
        if (type == "struct") {
            size_t b = j + 1;
            while (b < t.size() && t[b].text != "{")
                ++b;
            // Members are not parameters. The semicolon after the brace is passed over by the main
            // loop.
            i = closing(b, "{", "}");
            continue;
        }
        Parameter p;
        p.name = name;
        p.typeName = type;
        const std::string lt = Lower(type);
        bool isStatic = false;
        // Static and const variables cannot be set from outside, so they stay in the HLSL but are
        // not listed as parameters.
        for (size_t m = i; m < j; ++m)
            isStatic |= t[m].text == "static" || t[m].text == "const";
        bool known = true;
        if (lt == "texture" || lt == "texture2d" || lt == "texturecube" || lt == "texture3d") {
            p.cls = D3DXPC_OBJECT;
            p.type = lt == "texturecube" ? D3DXPT_TEXTURECUBE : lt == "texture3d" ? D3DXPT_TEXTURE3D : D3DXPT_TEXTURE;
        } else if (lt == "sampler" || lt == "sampler2d" || lt == "samplercube" || lt == "sampler3d") {
            p.cls = D3DXPC_OBJECT;
            p.type = lt == "samplercube" ? D3DXPT_SAMPLERCUBE : lt == "sampler3d" ? D3DXPT_SAMPLER3D : D3DXPT_SAMPLER2D;
        } else if (FloatShape(lt, &p.rows, &p.columns)) {
            // A type with several rows counts as a column matrix, matching the packing that Apply
            // uses when it uploads one.
            p.cls = p.rows > 1 ? D3DXPC_MATRIX_COLUMNS : p.columns > 1 ? D3DXPC_VECTOR : D3DXPC_SCALAR;
        } else if (lt == "int" || lt == "bool") {
            p.type = lt == "int" ? D3DXPT_INT : D3DXPT_BOOL;
        } else {
            known = false;
        }
        size_t k = j + 2;
        if (k < t.size() && t[k].text == "[") {
            known = false;  // arrays stay the compiler's business
        }
        while (k < t.size() && t[k].text != ";" && t[k].text != "=" && t[k].text != "<" && t[k].text != ":")
            ++k;
        bool registered = false;
        // In "float4x4 World : WORLD" the token after the colon is the semantic. The scan that
        // follows also finds a register given after a semantic.
        if (k < t.size() && t[k].text == ":" && k + 1 < t.size()) {
            // register(c4) is a binding, not a semantic.
            if (t[k + 1].text != "register")
                p.semantic = t[k + 1].text;
            for (size_t m = k + 1; m < t.size() && t[m].text != ";" && t[m].text != "=" && t[m].text != "<"; ++m)
                if (t[m].text == "register") {
                    registered = true;
                    // The tokens are "register", "(" and the name, so the name is two further on.
                    // "s3" reserves sampler 3; a constant register such as "c4" marks the
                    // declaration as bound but reserves nothing.
                    const std::string r = m + 2 < t.size() ? Lower(t[m + 2].text) : std::string();
                    if (r.size() > 1 && r[0] == 's')
                        takenSamplers.insert(unsigned(std::atoi(r.c_str() + 1)));
                }
            k += 2;
            while (k < t.size() && t[k].text != ";" && t[k].text != "=" && t[k].text != "<")
                ++k;
        }
        // k stands on the token after the name and semantic, which is "<", "=" or ";". The
        // register binding goes there because HLSL wants it before an initialiser.
        if (p.cls == D3DXPC_OBJECT && p.type >= D3DXPT_SAMPLER && !registered && !isStatic && k < t.size())
            unregisteredSamplers.push_back(t[k].begin);
        if (k < t.size() && t[k].text == "<") {
            const size_t e = closing(k, "<", ">");
            cut.push_back({t[k].begin, t[e].end});  // annotations
            k = e + 1;
        }
        bool dropDeclaration = p.cls == D3DXPC_OBJECT && (p.type == D3DXPT_TEXTURE || p.type == D3DXPT_TEXTURECUBE ||
                                                          p.type == D3DXPT_TEXTURE3D);
        if (k < t.size() && t[k].text == "=") {
            if (k + 1 < t.size() && Lower(t[k + 1].text) == "sampler_state") {
                const size_t b = k + 2;
                const size_t e = closing(b, "{", "}");
                for (size_t a = b + 1; a < e; ++a) {
                    size_t semi = a;
                    while (semi < e && t[semi].text != ";")
                        ++semi;
                    if (semi - a >= 3 && t[a + 1].text == "=") {
                        // For "Texture = <Diffuse>" the brackets are tokens of their own and are
                        // skipped, leaving Diffuse as the texture parameter's name. It is resolved
                        // by Apply, so the texture may be declared after the sampler.
                        const std::string key = Lower(t[a].text);
                        if (key == "texture") {
                            // Texture = <Name>; or (Name);
                            for (size_t m = a + 2; m < semi; ++m)
                                if (std::isalpha(static_cast<unsigned char>(t[m].text[0])) || t[m].text[0] == '_')
                                    p.samplerTexture = t[m].text;
                        } else {
                            DWORD state, value;
                            if (Lookup(kSamplerStates, t[a].text, &state) &&
                                ParseValue(t[a + 2].text, kSamplerValues, std::size(kSamplerValues), &value))
                                p.samplerStates.push_back({D3DSAMPLERSTATETYPE(state), value});
                        }
                    }
                    a = semi;
                }
                // Blanks from "=" to the closing brace, so the compiler is left with a plain
                // sampler declaration.
                cut.push_back({t[k].begin, t[e].end});
                k = e + 1;
            } else if (p.type == D3DXPT_FLOAT && known) {
                // Initial values: the numbers of the initialiser in order.
                size_t m = k + 1, n = 0;
                // The sign is a separate token and is remembered until the next number: "{1,
                // -2.5}" gives 1 and -2.5. In "float4(1, 0, 0, 1)" the type name starts with a
                // letter, so its 4 is not taken for a value. Numbers beyond the sixteenth are
                // ignored.
                bool negative = false;
                for (; m < t.size() && t[m].text != ";"; ++m) {
                    if (t[m].text == "-")
                        negative = true;
                    else if (std::isdigit(static_cast<unsigned char>(t[m].text[0])) || t[m].text[0] == '.') {
                        if (n < 16)
                            p.value[n++] = float(std::atof(t[m].text.c_str())) * (negative ? -1.0f : 1.0f);
                        negative = false;
                    }
                }
            }
        }
        while (k < t.size() && t[k].text != ";")
            ++k;
        // Runs from the first modifier to the semicolon. It may enclose an annotation that is
        // already in the list, and blanking a range twice does no harm.
        if (dropDeclaration && k < t.size())
            cut.push_back({t[i].begin, t[k].end});
        // Types not recognised, and arrays, are left to the compiler alone. The program cannot
        // look them up, and Apply skips their constants because no parameter has the name.
        if (known && !isStatic)
            m_parameters.push_back(std::move(p));
        i = k;
    }
    // The plain HLSL: the source with the cut ranges blanked (newlines kept).
    m_hlsl = text;
    // Overwriting with spaces instead of erasing keeps the length, so the sampler positions noted
    // above still fit and compiler messages name the right lines.
    for (const auto& [b, e] : cut)
        for (size_t c = b; c < e && c < m_hlsl.size(); ++c)
            if (m_hlsl[c] != '\n')
                m_hlsl[c] = ' ';
    std::vector<std::pair<size_t, std::string>> registers;
    unsigned next = 0;
    for (size_t at : unregisteredSamplers) {
        // Steps over numbers the source claims itself. If s0 is taken and two samplers have no
        // register, they get s1 and s2.
        while (takenSamplers.count(next))
            ++next;
        registers.push_back({at, " : register(s" + std::to_string(next++) + ") "});
    }
    // From the last to the first, so that earlier positions stay valid.
    for (auto r = registers.rbegin(); r != registers.rend(); ++r)
        m_hlsl.insert(std::min(r->first, m_hlsl.size()), r->second);
    // Compile every shader the passes name.
    for (auto& [name, passes] : techniques) {
        Technique technique;
        technique.name = name;
        for (Deferred& d : passes) {
            for (const auto& [vertex, compile] : d.shaders) {
                // Passes that name the same shader get the same index, so a shader is compiled
                // once however many passes use it.
                const int index = ShaderFor(vertex, compile.first, compile.second);
                if (index < 0) {
                    *errors = m_lastError;
                    return D3DXERR_INVALIDDATA;
                }
                (vertex ? d.pass.vertexShader : d.pass.pixelShader) = index;
            }
            technique.passes.push_back(std::move(d.pass));
        }
        m_techniques.push_back(std::move(technique));
    }
    // Without a technique Begin could not succeed, so such a source is refused here instead of
    // giving an effect that cannot draw.
    if (m_techniques.empty()) {
        *errors = "memory(1,1): error X3501: no technique";
        return D3DXERR_INVALIDDATA;
    }
    return D3D_OK;
}

int Effect::ShaderFor(bool vertex, const std::string& profile, const std::string& entry)
{
    for (size_t i = 0; i < m_shaders.size(); ++i)
        if (m_shaders[i].vertex == vertex && m_shaders[i].profile == profile && m_shaders[i].entry == entry)
            return int(i);
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXCompileShader(m_hlsl.c_str(), UINT(m_hlsl.size()), m_macros.data(), nullptr, entry.c_str(),
                                         profile.c_str(), 0, &code, &errors, nullptr);
    if (errors) {
        // The buffer may be filled on success too, with warnings. Its size counts the terminating
        // zero, which is trimmed so that it does not end up inside the message.
        m_lastError.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
        while (!m_lastError.empty() && m_lastError.back() == '\0')
            m_lastError.pop_back();
        errors->Release();
    }
    if (FAILED(hr) || !code) {
        if (m_lastError.empty())
            m_lastError = "memory(1,1): error X3000: cannot compile " + entry + " for " + profile;
        if (code)
            code->Release();
        return -1;
    }
    ShaderProgram program;
    program.vertex = vertex;
    program.profile = profile;
    program.entry = entry;
    // The table is read from the byte code and gives Apply the register of each constant and
    // sampler by name.
    d3dx9::ReadCompiledShader(code->GetBufferPointer(), code->GetBufferSize(), &program.table);
    // Points into the code buffer, so that buffer may be released only after the device has
    // created the shader.
    const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
    HRESULT created;
    if (vertex) {
        IDirect3DVertexShader9* shader = nullptr;
        created = m_device->CreateVertexShader(tokens, &shader);
        program.shader = shader;
    } else {
        IDirect3DPixelShader9* shader = nullptr;
        created = m_device->CreatePixelShader(tokens, &shader);
        program.shader = shader;
    }
    code->Release();
    if (FAILED(created)) {
        m_lastError = "memory(1,1): error X3000: the device refused " + entry + " (" + profile + ")";
        return -1;
    }
    m_shaders.push_back(std::move(program));
    // Callers keep the index, not a pointer, because the vector may move its elements when another
    // shader is added.
    return int(m_shaders.size() - 1);
}

HRESULT Effect::Begin(UINT* passes, DWORD flags)
{
    // Begin calls do not nest: a second one before End would overwrite the saved state with values
    // a pass has set.
    if (m_begun || m_technique >= m_techniques.size())
        return D3DERR_INVALIDCALL;
    const Technique& technique = m_techniques[m_technique];
    if (passes)
        *passes = UINT(technique.passes.size());
    m_flags = flags;
    m_begun = true;
    m_savedStates.clear();
    m_savedSamplers.clear();
    m_savedTextures.clear();
    m_savedShaders = false;
    // The saved lists were emptied just above, so End finds nothing to restore in this case.
    if (flags & D3DXFX_DONOTSAVESTATE)
        return D3D_OK;
    // Everything any pass sets is saved once, to come back at End.
    std::set<DWORD> states, samplers;
    bool shaders = false;
    for (const Pass& pass : technique.passes) {
        // insert() reports whether the state is new. If two passes both set ZENABLE, it is read
        // and saved once; as no pass has run yet, the value is the program's own.
        for (const auto& [state, value] : pass.states)
            if (states.insert(state).second) {
                DWORD current = 0;
                m_device->GetRenderState(state, &current);
                m_savedStates.push_back({state, current});
            }
        shaders |= pass.setsVertexShader || pass.setsPixelShader;
        // Which samplers a pass touches is not written in the pass. It follows from the tables of
        // its shaders, and the set merges samplers that several shaders use.
        for (int index : {pass.vertexShader, pass.pixelShader})
            if (index >= 0)
                for (const d3dx9::CompiledSampler& s : m_shaders[size_t(index)].table.samplers)
                    samplers.insert(s.samplerIndex);
    }
    if (shaders && !(flags & D3DXFX_DONOTSAVESHADERSTATE)) {
        // The getters add a reference, which keeps the program's shaders alive until End. Both are
        // saved even if the passes set only one kind.
        m_device->GetVertexShader(&m_savedVs);
        m_device->GetPixelShader(&m_savedPs);
        m_savedShaders = true;
    }
    for (DWORD sampler : samplers) {
        IDirect3DBaseTexture9* texture = nullptr;
        m_device->GetTexture(sampler, &texture);
        // A null texture is recorded as well, so that End empties the sampler again. Textures are
        // saved even with D3DXFX_DONOTSAVESAMPLERSTATE, which leaves out only the sampler states
        // below.
        m_savedTextures.push_back({sampler, texture});
        if (flags & D3DXFX_DONOTSAVESAMPLERSTATE)
            continue;
        for (const NamedValue& s : kSamplerStates) {
            DWORD value = 0;
            m_device->GetSamplerState(sampler, D3DSAMPLERSTATETYPE(s.value), &value);
            m_savedSamplers.push_back({{sampler, D3DSAMPLERSTATETYPE(s.value)}, value});
        }
    }
    return D3D_OK;
}

// Sets the shader constants and textures of a pass from the parameters;
// with `states`, its render states and shaders too.
void Effect::Apply(const Pass& pass, bool states)
{
    // True from BeginPass, false from CommitChanges, where the pass is already set and only
    // changed parameters have to reach the device.
    if (states) {
        for (const auto& [state, value] : pass.states)
            m_device->SetRenderState(state, value);
        if (pass.setsVertexShader)
            m_device->SetVertexShader(pass.vertexShader >= 0
                                          ? static_cast<IDirect3DVertexShader9*>(m_shaders[size_t(pass.vertexShader)].shader)
                                          : nullptr);
        if (pass.setsPixelShader)
            m_device->SetPixelShader(pass.pixelShader >= 0
                                         ? static_cast<IDirect3DPixelShader9*>(m_shaders[size_t(pass.pixelShader)].shader)
                                         : nullptr);
    }
    for (int index : {pass.vertexShader, pass.pixelShader}) {
        if (index < 0)
            continue;
        const ShaderProgram& program = m_shaders[size_t(index)];
        auto upload = [&](UINT first, const float* data, UINT registers) {
            if (program.vertex)
                m_device->SetVertexShaderConstantF(first, data, registers);
            else
                m_device->SetPixelShaderConstantF(first, data, registers);
        };
        // Scalars and short vectors may share a register, which is written
        // whole: it is put together from every parameter that lives in it.
        std::map<UINT, std::array<float, 4>> shared;
        for (const d3dx9::CompiledConstant& c : program.table.constants) {
            // Constants tie to parameters by name alone. One without a float parameter of its name
            // is left as it is on the device.
            Parameter* p = ByName(c.name);
            if (!p || p->type != D3DXPT_FLOAT || c.registerCount == 0)
                continue;
            if (p->rows == 1 && c.registerCount == 1) {
                // The first visit to a register starts it from zeros; later ones add to it. A
                // float2 at component 2 has min(2, 4 - 2) = 2 floats to copy and fills z and w.
                // The limit keeps a wide parameter from writing past the register.
                std::array<float, 4>& reg = shared.try_emplace(c.firstRegister).first->second;
                const UINT count = std::min<UINT>(std::max<UINT>(p->columns, 1), 4 - c.firstComponent);
                std::copy_n(p->value, count, reg.begin() + c.firstComponent);
                continue;
            }
            // Matrices pack by columns: register i holds column i.
            float data[16] = {};
            // The compiler may give a matrix fewer than four registers, and only those are
            // written. Four is the most that `data` can hold.
            const UINT registers = std::min<UINT>(c.registerCount, 4);
            if (p->rows > 1) {
                // Transposes while copying, since values are stored by rows. Register 1 receives
                // value[1], value[5], value[9] and value[13], which is column 1.
                for (UINT r = 0; r < registers; ++r)
                    for (UINT k = 0; k < 4; ++k)
                        data[r * 4 + k] = p->value[k * 4 + r];
            } else {
                std::memcpy(data, p->value, sizeof(float) * 4);
            }
            upload(c.firstRegister, data, registers);
        }
        // Shared registers are sent only after all constants have been visited; an earlier upload
        // would lack the parameters that come later.
        for (const auto& [first, data] : shared)
            upload(first, data.data(), 1);
        for (const d3dx9::CompiledSampler& s : program.table.samplers) {
            Parameter* sampler = ByName(s.name);
            if (!sampler)
                continue;
            // The texture named in the sampler_state block comes first, and the one set on the
            // sampler itself is the fallback. With neither, null is bound, so no texture from an
            // earlier draw remains.
            Parameter* texture = sampler->samplerTexture.empty() ? nullptr : ByName(sampler->samplerTexture);
            IDirect3DBaseTexture9* bound = texture && texture->texture ? texture->texture : sampler->texture;
            m_device->SetTexture(s.samplerIndex, bound);
            for (const auto& [state, value] : sampler->samplerStates)
                m_device->SetSamplerState(s.samplerIndex, state, value);
        }
    }
}

HRESULT Effect::BeginPass(UINT index)
{
    // Requires Begin, no other pass open and an index within the current technique. The order of
    // calls is Begin, then BeginPass and EndPass for each pass, then End.
    if (!m_begun || m_pass >= 0 || index >= m_techniques[m_technique].passes.size())
        return D3DERR_INVALIDCALL;
    m_pass = int(index);
    Apply(m_techniques[m_technique].passes[index], true);
    return D3D_OK;
}

HRESULT Effect::CommitChanges()
{
    // Setters change only the stored parameters. Inside an open pass this call is what carries
    // them to the device; outside one there is nothing to update, and the next BeginPass sends
    // them anyway.
    if (m_pass < 0)
        return D3DERR_INVALIDCALL;
    Apply(m_techniques[m_technique].passes[size_t(m_pass)], false);
    return D3D_OK;
}

HRESULT Effect::End()
{
    if (!m_begun)
        return D3DERR_INVALIDCALL;
    // Puts back what Begin read. Lists that Begin left empty because of its flags restore nothing.
    for (const auto& [state, value] : m_savedStates)
        m_device->SetRenderState(state, value);
    for (const auto& [key, value] : m_savedSamplers)
        m_device->SetSamplerState(key.first, key.second, value);
    for (auto& [sampler, texture] : m_savedTextures) {
        m_device->SetTexture(sampler, texture);
        // Releases the reference from Begin only after the device has the texture back, so it
        // cannot be destroyed in between.
        if (texture)
            texture->Release();
    }
    if (m_savedShaders) {
        // Also runs with null pointers, which is right when the program had no shader set: the
        // effect's shader must not stay bound.
        m_device->SetVertexShader(m_savedVs);
        m_device->SetPixelShader(m_savedPs);
        if (m_savedVs)
            m_savedVs->Release();
        if (m_savedPs)
            m_savedPs->Release();
        m_savedVs = nullptr;
        m_savedPs = nullptr;
    }
    m_savedStates.clear();
    m_savedSamplers.clear();
    m_savedTextures.clear();
    m_savedShaders = false;
    // Also closes a pass that was left open, so the next Begin starts clean.
    m_begun = false;
    m_pass = -1;
    return D3D_OK;
}

}  // namespace

HRESULT WINAPI D3DXCreateEffect(LPDIRECT3DDEVICE9 device, const void* data, UINT length, const D3DXMACRO* defines,
                                LPD3DXINCLUDE include, DWORD, LPD3DXEFFECTPOOL pool, LPD3DXEFFECT* effect,
                                LPD3DXBUFFER* errors)
{
    // Cleared before any check, so the caller can test the pointer after every kind of failure.
    if (errors)
        *errors = nullptr;
    if (!device || !data || !length || !effect)
        return D3DERR_INVALIDCALL;
    *effect = nullptr;
    // Include handlers and shared parameter pools are not supported. The request is refused before
    // anything is created.
    if (include || pool)
        return E_NOTIMPL;
    auto* made = new Effect(device);
    std::string message;
    // The text is built from pointer and length, so the data need not end in a zero.
    const HRESULT hr = made->Build(std::string(static_cast<const char*>(data), length), defines, &message);
    if (FAILED(hr)) {
        // Drops the only reference, which deletes the half-built effect with the shaders it has
        // made so far. The message is a separate string and outlives it.
        made->Release();
        // One byte more than the text holds the terminating zero. If the buffer cannot be created,
        // the caller still gets the result code.
        if (errors && !message.empty() && SUCCEEDED(D3DXCreateBuffer(DWORD(message.size() + 1), errors)))
            std::memcpy((*errors)->GetBufferPointer(), message.c_str(), message.size() + 1);
        return hr;
    }
    *effect = made;
    return D3D_OK;
}
