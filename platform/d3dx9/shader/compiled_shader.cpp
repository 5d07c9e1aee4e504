// Writing and checked reading of the compiled-shader code buffer.
#include "d3dx9/shader/compiled_shader.h"

#include <cstring>

namespace d3dx9 {

namespace {

// Packs a compiled shader into a Direct3D 9 style token stream and reads it back with checks. The
// stream is a version token, a comment token carrying the payload length, the payload and an end
// token. The payload starts with a fixed header that locates the SPIR-V words, the constant and
// sampler tables and the entry name. Table positions count dwords from the payload start, while
// name positions count bytes, and writer and reader must agree on both.
constexpr size_t kHeaderDwords = 10;
constexpr size_t kConstantDwords = 4;

// Appends the name padded with zeros to whole dwords and reports its byte offset. A name of 3
// characters takes 1 dword and one of 4 takes 2, so a NUL always follows.
void AppendName(std::vector<uint32_t>& payload, const std::string& name, uint32_t* offsetOut)
{
    *offsetOut = uint32_t(payload.size() * 4);
    size_t words = name.size() / 4 + 1;  // room for the terminating NUL
    size_t at = payload.size();
    payload.resize(at + words, 0);
    std::memcpy(&payload[at], name.data(), name.size());
}

}  // namespace

std::vector<uint32_t> WriteCompiledShader(const CompiledShader& shader)
{
    std::vector<uint32_t> p(kHeaderDwords, 0);
    p[0] = kCompiledShaderTag;
    p[1] = kCompiledShaderLayout;
    p[2] = uint32_t(shader.stage);
    p[3] = uint32_t(p.size());
    p[4] = uint32_t(shader.spirv.size());
    p.insert(p.end(), shader.spirv.begin(), shader.spirv.end());

    p[5] = uint32_t(shader.constants.size());
    p[6] = uint32_t(p.size());
    // Both tables get their full size before any name is appended, so the names land behind them
    // and the table offsets stay valid.
    p.resize(p.size() + shader.constants.size() * kConstantDwords, 0);
    p[7] = uint32_t(shader.samplers.size());
    p[8] = uint32_t(p.size());
    p.resize(p.size() + shader.samplers.size() * 3, 0);
    for (size_t i = 0; i < shader.constants.size(); ++i) {
        // Records are addressed by index because AppendName can reallocate the vector.
        size_t r = p[6] + i * kConstantDwords;
        p[r] = shader.constants[i].firstRegister;
        p[r + 1] = shader.constants[i].registerCount;
        p[r + 3] = shader.constants[i].firstComponent;
        uint32_t off;
        AppendName(p, shader.constants[i].name, &off);
        p[r + 2] = off;
    }
    for (size_t i = 0; i < shader.samplers.size(); ++i) {
        size_t r = p[8] + i * 3;
        p[r] = shader.samplers[i].samplerIndex;
        p[r + 1] = uint32_t(shader.samplers[i].type);
        uint32_t off;
        AppendName(p, shader.samplers[i].name, &off);
        p[r + 2] = off;
    }
    uint32_t entryOff;
    AppendName(p, shader.entryPoint, &entryOff);
    p[9] = entryOff;

    // The length must fit its field in the comment token; CompileHere reports the empty result as
    // a shader that is too large.
    if (p.size() > kMaxCommentDwords)
        return {};
    std::vector<uint32_t> tokens;
    tokens.reserve(p.size() + 3);
    tokens.push_back(shader.version);
    tokens.push_back(kCommentOpcode | uint32_t(p.size() << 16));
    tokens.insert(tokens.end(), p.begin(), p.end());
    tokens.push_back(kShaderEndToken);
    return tokens;
}

namespace {

// The payload of a compiled shader, or nullptr.
const uint32_t* Payload(const void* tokens, size_t sizeBytes, size_t* dwordsOut)
{
    // The smallest stream is version, comment token, ten header dwords and end token: 13 dwords or
    // 52 bytes.
    if (!tokens || sizeBytes < 4 * (3 + kHeaderDwords) || sizeBytes % 4)
        return nullptr;
    const uint32_t* t = static_cast<const uint32_t*>(tokens);
    size_t total = sizeBytes / 4;
    uint32_t versionType = t[0] >> 16;
    if (versionType != 0xFFFEu && versionType != 0xFFFFu)
        return nullptr;
    if ((t[1] & 0xFFFFu) != kCommentOpcode)
        return nullptr;
    size_t dwords = (t[1] >> 16) & 0x7FFFu;
    // The sum counts the version and comment tokens, the payload and the end token, so the end
    // token is read only when it lies inside the buffer.
    if (dwords < kHeaderDwords || 2 + dwords + 1 > total || t[2 + dwords] != kShaderEndToken)
        return nullptr;
    if (t[2] != kCompiledShaderTag || t[3] != kCompiledShaderLayout)
        return nullptr;
    *dwordsOut = dwords;
    return t + 2;
}

bool ReadName(const uint32_t* p, size_t dwords, uint32_t offset, std::string* out)
{
    size_t bytes = dwords * 4;
    if (offset >= bytes)
        return false;
    const char* s = reinterpret_cast<const char*>(p) + offset;
    // The search stops at the payload's end, so a name without a NUL is refused rather than read
    // past it.
    const void* nul = std::memchr(s, 0, bytes - offset);
    if (!nul)
        return false;
    out->assign(s, static_cast<const char*>(nul));
    return true;
}

// Dividing the space left avoids the overflow that count * stride could cause. With 30 dwords,
// offset 10 and stride 4, a count of 5 fits and 6 does not.
bool InRange(size_t offset, size_t count, size_t stride, size_t dwords)
{
    return offset <= dwords && count <= (dwords - offset) / stride;
}

}  // namespace

bool IsCompiledShader(const void* tokens, size_t sizeBytes)
{
    size_t dwords;
    return Payload(tokens, sizeBytes, &dwords) != nullptr;
}

bool ReadCompiledShader(const void* tokens, size_t sizeBytes, CompiledShader* out)
{
    size_t dwords;
    const uint32_t* p = Payload(tokens, sizeBytes, &dwords);
    if (!p || p[2] > 1)
        return false;
    // Results gather in a local and move to *out at the very end, so a failed read leaves the
    // caller's object unchanged.
    CompiledShader s;
    s.version = static_cast<const uint32_t*>(tokens)[0];
    s.stage = ShaderStage(p[2]);
    if (!InRange(p[3], p[4], 1, dwords) || !InRange(p[6], p[5], kConstantDwords, dwords) || !InRange(p[8], p[7], 3, dwords))
        return false;
    s.spirv.assign(p + p[3], p + p[3] + p[4]);
    for (uint32_t i = 0; i < p[5]; ++i) {
        const uint32_t* r = p + p[6] + size_t(i) * kConstantDwords;
        CompiledConstant c;
        c.firstRegister = r[0];
        c.registerCount = r[1];
        // A register has four components, so an index above 3 is refused.
        if (r[3] > 3)
            return false;
        c.firstComponent = r[3];
        if (!ReadName(p, dwords, r[2], &c.name))
            return false;
        s.constants.push_back(std::move(c));
    }
    for (uint32_t i = 0; i < p[7]; ++i) {
        const uint32_t* r = p + p[8] + size_t(i) * 3;
        CompiledSampler c;
        c.samplerIndex = r[0];
        if (r[1] > uint32_t(SamplerType::Sampler1D))
            return false;
        c.type = SamplerType(r[1]);
        if (!ReadName(p, dwords, r[2], &c.name))
            return false;
        s.samplers.push_back(std::move(c));
    }
    if (!ReadName(p, dwords, p[9], &s.entryPoint))
        return false;
    *out = std::move(s);
    return true;
}

}  // namespace d3dx9
