// Shared numeric helpers.
#include "Utils/Numeric.h"

#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

// Formats text, draws random numbers and computes fast approximations and smooth curves for
// callers that share no state with each other. Two tables stand behind the numeric part: the
// square root table is filled during static initialization, so FastSqrt depends on that having
// run, while the noise permutation is filled by the first ImprovedNoise call. The format is taken
// by value because va_start must not be given a reference parameter.
std::string FormatString(std::string format, ...)
{
    char buffer[4096];
    std::memset(buffer, 0, sizeof buffer);
    va_list args;
    va_start(args, format);
    const int n = _vsnprintf(buffer, 4090, format.c_str(), args);
    va_end(args);
    if (n > 0)
        return std::string(buffer, static_cast<size_t>(n));
    return std::string();
}

float RandomRange(float a, float b)
{
    // Both ends can be reached: rand() = 0 gives a and 32767 gives b.
    return a + (static_cast<float>(rand()) / 32767.0f) * (b - a);
}

namespace {

// Mantissa bits of the roots, indexed by the lowest exponent bit and the top 15 mantissa bits of
// the argument. That exponent bit is 0 for [2, 4) and 1 for [1, 2), hence the order of the two
// halves.
uint32_t g_SqrtTable[65536];

uint32_t FloatBits(float f)
{
    uint32_t i;
    std::memcpy(&i, &f, 4);
    return i;
}

float BitsFloat(uint32_t i)
{
    float f;
    std::memcpy(&f, &i, 4);
    return f;
}

struct SqrtTableInit {
    SqrtTableInit()
    {
        for (uint32_t i = 0; i < 32768; ++i) {
            const float high = BitsFloat((i | 0x400000u) << 8);  // [2, 4)
            g_SqrtTable[i] = FloatBits(static_cast<float>(std::sqrt(static_cast<double>(high)))) & 0x7FFFFFu;
            const float low = BitsFloat((i | 0x3F8000u) << 8);   // [1, 2)
            g_SqrtTable[32768 + i] = FloatBits(static_cast<float>(std::sqrt(static_cast<double>(low)))) & 0x7FFFFFu;
        }
    }
} g_SqrtTableInit;

const int32_t kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The permutation twice over, so that sums of a hash and a coordinate need no wrapping: the
// largest index is 255 + 255 + 1 = 511.
int32_t g_Perm[512];
bool g_PermFilled = false;

float Fade(float t)
{
    // Runs from 0 to 1 with zero first and second derivatives at both ends, so neighbouring noise
    // cells join without a visible crease.
    return ((6 * t - 15) * t + 10) * t * (t * t);
}

float Lerp(float t, float a, float b)
{
    return a + t * (b - a);
}

// The gradient of hash h is u + v, u being x (h < 8) or y and v being y
// (h < 4), x (h 12 and 14) or z; bit 0 of h negates u, bit 1 negates v.
// The hashes are random, so branches on them mispredict half the time: the
// coordinates are picked by table and negated by flipping the sign bit.
struct GradPick {
    uint8_t u, v;
};

constexpr GradPick MakeGradPick(int h)
{
    return {static_cast<uint8_t>(h < 8 ? 0 : 1), static_cast<uint8_t>(h < 4 ? 1 : (h == 12 || h == 14 ? 0 : 2))};
}

constexpr GradPick kGradPicks[16] = {
    MakeGradPick(0),  MakeGradPick(1),  MakeGradPick(2),  MakeGradPick(3),  MakeGradPick(4),  MakeGradPick(5),
    MakeGradPick(6),  MakeGradPick(7),  MakeGradPick(8),  MakeGradPick(9),  MakeGradPick(10), MakeGradPick(11),
    MakeGradPick(12), MakeGradPick(13), MakeGradPick(14), MakeGradPick(15)};

inline __attribute__((always_inline)) float Grad(int32_t hash, float x, float y, float z)
{
    const uint32_t h = static_cast<uint32_t>(hash) & 15u;
    const float xyz[3] = {x, y, z};
    const GradPick pick = kGradPicks[h];
    // Shifting bit 0 or bit 1 of h up to bit 31 flips the float's sign. For h = 13, u is -y and v
    // is z, so the result is z - y.
    const float u = BitsFloat(FloatBits(xyz[pick.u]) ^ ((h & 1u) << 31));
    const float v = BitsFloat(FloatBits(xyz[pick.v]) ^ ((h & 2u) << 30));
    return u + v;
}

}  // namespace

float FastSqrt(float x)
{
    const uint32_t i = FloatBits(x);
    if (i == 0)
        return 0;
    // Halves the exponent around the bias. For x = 9 this gives the exponent of 2, and the table
    // gives the mantissa of sqrt(2.25) = 1.5, so the result is 3. For x below 1 the subtraction
    // wraps, and the mask removes the stray top bit.
    const uint32_t exponent = ((((i - 0x3F800000u) >> 1) + 0x3F800000u)) & 0x7F800000u;
    return BitsFloat(exponent | g_SqrtTable[(i >> 8) & 0xFFFF]);
}

float CosineEase(float t)
{
    // Maps 0 to 0, 0.5 to 0.5 and 1 to 1. The argument is not clamped: past 1 the curve comes down
    // again.
    return 0.5f - 0.5f * std::cos(3.1415927f * t);
}

void InitImprovedNoise()
{
    for (int i = 0; i < 256; ++i)
        g_Perm[i] = g_Perm[i + 256] = kPermutation[i];
    g_PermFilled = true;
}

float ImprovedNoise(float x, float y, float z)
{
    if (!g_PermFilled)
        InitImprovedNoise();
    // Floor rather than truncation keeps the fractions in [0, 1) for negative input: -0.25 falls
    // in cell -1, which the mask turns into 255, with fraction 0.75. The pattern repeats every 256
    // units.
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const int X = static_cast<int>(fx) & 255, Y = static_cast<int>(fy) & 255, Z = static_cast<int>(fz) & 255;
    x -= fx;
    y -= fy;
    z -= fz;
    const float u = Fade(x), v = Fade(y), w = Fade(z);
    const int32_t* p = g_Perm;
    const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    const int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    // Each corner's gradient gets the offset from that corner, hence the - 1 terms; the blends
    // then run along x, y and z. At whole coordinates the result is 0, because the one corner that
    // counts has a zero offset.
    return Lerp(w,
                Lerp(v, Lerp(u, Grad(p[AA], x, y, z), Grad(p[BA], x - 1, y, z)),
                     Lerp(u, Grad(p[AB], x, y - 1, z), Grad(p[BB], x - 1, y - 1, z))),
                Lerp(v, Lerp(u, Grad(p[AA + 1], x, y, z - 1), Grad(p[BA + 1], x - 1, y, z - 1)),
                     Lerp(u, Grad(p[AB + 1], x, y - 1, z - 1), Grad(p[BB + 1], x - 1, y - 1, z - 1))));
}
