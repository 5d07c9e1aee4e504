// The code buffer D3DXCompileShader produces from HLSL, read back by the
// device backends (CreateVertexShader / CreatePixelShader).
//
// It is a valid shader token stream, so that anything that walks Direct3D 9
// shader tokens sees a version, one comment and the end token:
//
//   DWORD version        D3DVS_VERSION / D3DPS_VERSION of the profile
//                        (vs_2_0 -> 0xFFFE0200, ps_3_0 -> 0xFFFF0300, ...)
//   DWORD comment        0x0000FFFE | (payloadDwords << 16), payloadDwords < 0x8000
//   DWORD payload[payloadDwords]
//   DWORD end            0x0000FFFF
//
// The payload, all little-endian DWORDs, offsets counted in DWORDs from the
// start of the payload:
//
//   [0] tag              kCompiledShaderTag ("SPV9")
//   [1] layout version   kCompiledShaderLayout (2)
//   [2] stage            0 vertex, 1 pixel
//   [3] SPIR-V offset    [4] SPIR-V word count
//       The SPIR-V module (glslang, HLSL in DX9-compatible mode, with the
//       SPV_GOOGLE_hlsl_functionality1 semantics on the interface variables).
//       Float constants live in the "$Global" uniform block at byte offset
//       16 * register + 4 * component.
//   [5] constant count   [6] constant table offset
//       Each constant: { firstRegister, registerCount, nameOffset, firstComponent }
//       Scalars and short vectors share a register where the block packs
//       them; firstComponent says where in its register one starts.
//   [7] sampler count    [8] sampler table offset
//       Each sampler:  { samplerIndex (sN), samplerType, nameOffset }
//   [9] entry-point name offset
//   nameOffset values are byte offsets from the start of the payload to a
//   NUL-terminated name inside it.
//
// Shader-model 1-3 bytecode from the assembler never carries this comment,
// so IsCompiledShader() tells the two apart.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace d3dx9 {

constexpr uint32_t kCompiledShaderTag = 0x39565053u;  // "SPV9"
constexpr uint32_t kCompiledShaderLayout = 2;
constexpr uint32_t kShaderEndToken = 0x0000FFFFu;
constexpr uint32_t kCommentOpcode = 0xFFFEu;
constexpr uint32_t kMaxCommentDwords = 0x7FFFu;

enum class ShaderStage : uint32_t { Vertex = 0, Pixel = 1 };
enum class SamplerType : uint32_t { Sampler2D = 0, SamplerCube = 1, Sampler3D = 2, Sampler1D = 3 };

struct CompiledConstant {
    std::string name;
    uint32_t firstRegister = 0;
    uint32_t registerCount = 0;
    uint32_t firstComponent = 0;  // 0..3: x..w of firstRegister
};

struct CompiledSampler {
    std::string name;
    uint32_t samplerIndex = 0;
    SamplerType type = SamplerType::Sampler2D;
};

struct CompiledShader {
    uint32_t version = 0;
    ShaderStage stage = ShaderStage::Vertex;
    std::vector<uint32_t> spirv;
    std::vector<CompiledConstant> constants;
    std::vector<CompiledSampler> samplers;
    std::string entryPoint;
};

// The token stream for a shader; empty when the payload would not fit in
// one comment.
std::vector<uint32_t> WriteCompiledShader(const CompiledShader& shader);

// True when the tokens (of sizeBytes bytes) carry a compiled-shader payload.
bool IsCompiledShader(const void* tokens, size_t sizeBytes);

// Parses and checks a compiled shader; false (out untouched) on any
// inconsistency: bad tag, offsets or names outside the payload, no end token.
bool ReadCompiledShader(const void* tokens, size_t sizeBytes, CompiledShader* out);

}  // namespace d3dx9
