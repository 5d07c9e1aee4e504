// D3DX: image decoding throughput (decoded ARGB bytes per second) for DDS,
// JPEG and PNG, and the time to compile or assemble one shader.
#include "d3dx9.h"
#include "../platform/d3dx9/tex/image.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Side of the one square picture behind all four files; a multiple of 4, so DXT's 4x4 blocks tile
// it without partial blocks at the edges.
constexpr UINT kSide = 512;

// The seed is fixed, so each run encodes the same pixels and times and file sizes can be compared
// between runs.
std::vector<uint32_t> Picture()
{
    // A smooth landscape-like gradient with some noise, so that the codecs
    // neither collapse it nor face pure noise.
    std::vector<uint32_t> px(size_t(kSide) * kSide);
    uint32_t seed = 12345;
    for (UINT y = 0; y < kSide; ++y)
        for (UINT x = 0; x < kSide; ++x) {
            // Unsigned overflow wraps, giving a generator modulo 2^32. The noise comes from bits
            // 16 to 19 because the low bits of such a generator repeat after short periods.
            seed = seed * 1103515245u + 12345u;
            uint32_t n = (seed >> 16) & 15;
            // Red and green can pass 255 near the right and bottom edges and wrap: x = 511 with n
            // = 15 gives 270, stored as 14. Blue has no noise and peaks at 1022 / 4 = 255.
            px[size_t(y) * kSide + x] = 0xFF000000u | ((x / 2 + n) & 0xFF) << 16 | ((y / 2 + n) & 0xFF) << 8 | ((x + y) / 4 & 0xFF);
        }
    return px;
}

// Builds a DDS file in memory with a single level: 32 words (128 bytes) of magic and header, then
// the pixel data. The order and number of the put calls are the file layout, so adding or dropping
// one shifts every later field.
std::vector<uint8_t> DdsOf(D3DFORMAT format, const std::vector<uint32_t>& px)
{
    std::vector<uint8_t> out;
    // Writes the low byte first whatever the host's byte order, as DDS requires.
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    put(0x20534444u);
    put(124);
    put(0x1007);
    put(kSide);
    put(kSide);
    for (int i = 0; i < 3 + 11; ++i)  // pitch, depth, mip count, reserved
        put(0);
    put(32);
    put(0x4);
    // Works because the D3DFORMAT value of a DXT format is its four-character code; an
    // uncompressed format would need the bit count and masks that are left zero below.
    put(uint32_t(format));
    for (int i = 0; i < 5; ++i)
        put(0);
    put(0x1000);
    for (int i = 0; i < 4; ++i)
        put(0);
    // For block formats a row is a row of blocks: DXT1 at 512 wide has 128 blocks of 8 bytes, 1024
    // bytes, and 128 such rows.
    size_t pitch = d3dx9::FormatRowBytes(format, kSide);
    size_t at = out.size();
    // Resize first and take the pointer afterwards, since growing the vector may move its storage;
    // that is why the start is kept as an offset.
    out.resize(at + pitch * d3dx9::FormatRowCount(format, kSide));
    d3dx9::StoreArgb(px.data(), kSide, kSide, format, out.data() + at, pitch, false);
    return out;
}

// The index is the benchmark's argument and must keep the order given in its ArgName: 0 DXT1, 1
// DXT5, 2 JPEG, 3 PNG.
std::vector<uint8_t> FileOf(int which)
{
    std::vector<uint32_t> px = Picture();
    std::vector<uint8_t> file;
    switch (which) {
    case 0: return DdsOf(D3DFMT_DXT1, px);
    case 1: return DdsOf(D3DFMT_DXT5, px);
    case 2: d3dx9::EncodeImage(D3DXIFF_JPG, px.data(), kSide, kSide, false, &file); return file;
    default: d3dx9::EncodeImage(D3DXIFF_PNG, px.data(), kSide, kSide, false, &file); return file;
    }
}

// Decode to ARGB, as a texture load does before converting.
void BM_DecodeImage(benchmark::State& state)
{
    // Encoding happens before the loop and is not timed.
    std::vector<uint8_t> file = FileOf(int(state.range(0)));
    for (auto _ : state) {
        d3dx9::Image img;
        if (FAILED(d3dx9::DecodeImage(file.data(), file.size(), &img))) {
            state.SkipWithError("decode failed");
            break;
        }
        // The conversion is timed along with the decoding, as are the allocations of both results.
        std::vector<uint32_t> argb = d3dx9::LevelToArgb(img.Level(0, 0));
        benchmark::DoNotOptimize(argb.data());
    }
    // Counts decoded output, 1,048,576 bytes per iteration, so the rates of the four formats
    // compare directly despite their different file sizes. The cast comes first to keep the
    // product in 64 bits; 4096 iterations already reach 2^32.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
    state.counters["file_bytes"] = double(file.size());
}
BENCHMARK(BM_DecodeImage)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("dxt1_dxt5_jpeg_png")->Unit(benchmark::kMillisecond);

// Each row is profile, entry point, source; BM_CompileShader picks them by position.
const char* const kShaders[][3] = {
    {"vs_1_1", "main",
     "float4x4 WorldViewProj : register(c0);\n"
     "struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
     "VS_OUT main(float3 p : POSITION, float2 uv : TEXCOORD0) {\n"
     "  VS_OUT o; o.pos = mul(float4(p, 1), WorldViewProj); o.uv = uv; return o; }\n"},
    {"vs_2_0", "main",
     "float4x4 ViewProj : register(c0);\n"
     "float4x3 BoneMatrices[62] : register(c4);\n"
     "struct VS_OUT { float4 pos : POSITION; float4 col : COLOR0; };\n"
     "VS_OUT main(float4 p : POSITION, float4 idx : BLENDINDICES, float4 w : BLENDWEIGHT, float4 col : COLOR0) {\n"
     "  VS_OUT o;\n"
     "  float3 world = mul(p, BoneMatrices[(int)idx.x]) * w.x + mul(p, BoneMatrices[(int)idx.y]) * w.y;\n"
     "  o.pos = mul(float4(world, 1), ViewProj); o.col = col; return o; }\n"},
    {"ps_2_0", "main",
     "sampler Bump : register(s0);\n"
     "sampler Reflection : register(s1);\n"
     "samplerCUBE Environment : register(s2);\n"
     "float4 WaterColor : register(c0);\n"
     "float4 BumpScale : register(c1);\n"
     "float4 main(float2 uv : TEXCOORD0, float3 eye : TEXCOORD1, float4 proj : TEXCOORD2) : COLOR {\n"
     "  float3 n = normalize(tex2D(Bump, uv * BumpScale.xy).xyz * 2 - 1);\n"
     "  float3 e = normalize(eye);\n"
     "  float fresnel = pow(saturate(1 - dot(n, -e)), 5);\n"
     "  float4 refl = tex2D(Reflection, proj.xy / proj.w + n.xy * BumpScale.z);\n"
     "  float4 env = texCUBE(Environment, reflect(e, n));\n"
     "  return lerp(WaterColor, lerp(env, refl, 0.5), fresnel); }\n"},
};

void BM_CompileShader(benchmark::State& state)
{
    const char* const* s = kShaders[state.range(0)];
    for (auto _ : state) {
        LPD3DXBUFFER code = nullptr, errors = nullptr;
        if (FAILED(D3DXCompileShader(s[2], UINT(std::strlen(s[2])), nullptr, nullptr, s[1], s[0], 0, &code, &errors,
                                     nullptr)))
            state.SkipWithError("compile failed");
        // Released in every iteration, or the buffers would pile up over the run; either may still
        // be null.
        if (code)
            code->Release();
        if (errors)
            errors->Release();
    }
}
BENCHMARK(BM_CompileShader)->Arg(0)->Arg(1)->Arg(2)->ArgName("vs11_vs20_ps20")->Unit(benchmark::kMillisecond);

void BM_AssembleShader(benchmark::State& state)
{
    // An array rather than a pointer, so that sizeof gives the text's length; the 1 subtracted
    // below drops the terminating null.
    const char src[] =
        "vs_1_1\ndcl_position v0\ndcl_texcoord v7\n"
        "m4x4 oPos, v0, c0\nmov oT0.xy, v7\nmul oD0, v7.z, c4\nmov oFog, v0.z\n";
    for (auto _ : state) {
        LPD3DXBUFFER code = nullptr;
        if (FAILED(D3DXAssembleShader(src, sizeof src - 1, nullptr, nullptr, 0, &code, nullptr)))
            state.SkipWithError("assemble failed");
        if (code)
            code->Release();
    }
}
BENCHMARK(BM_AssembleShader)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
