// Numeric helpers: FormatString's length rule, RandomRange over the 15-bit
// generator, FastSqrt, CosineEase and ImprovedNoise.
#include "Utils/Numeric.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Checks the numeric helpers against known values, at their limits and by properties they must
// keep. FormatString is tried on both sides of its limit, where a longer text gives an empty
// string and not a cut one. The random test reseeds the generator itself, because its expected
// values depend on the order of the draws. FastSqrt is also tested through raw float bits, and
// ImprovedNoise first by lattice and period, then by reference values.
TEST(FormatString, KeepsUpTo4090Characters)
{
    struct Case {
        size_t length;
        size_t expected;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {4089, 4089}, {4090, 4090}, {4091, 0}, {5000, 0}};
    for (const Case& c : cases) {
        const std::string text(c.length, 'q');
        EXPECT_EQ(FormatString("%s", text.c_str()).size(), c.expected) << c.length;
    }
    EXPECT_EQ(FormatString("%d-%s-%.2f", 7, "x", 1.5), "7-x-1.50");
}

TEST(RandomRange, FollowsTheFifteenBitGenerator)
{
    srand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int e : expected) {
        // Each call uses up one draw: the first, 41, gives 10 + 41 / 32767 * 10, about 10.0125.
        const float r = RandomRange(10, 20);
        EXPECT_FLOAT_EQ(r, 10 + (static_cast<float>(e) / 32767.0f) * 10);
    }
    srand(7);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(RandomRange(5, 5), 5);
    for (int i = 0; i < 1000; ++i) {
        const float r = RandomRange(3, -2);  // reversed bounds
        EXPECT_GE(r, -2);
        EXPECT_LE(r, 3);
    }
}

// Copying the bytes reads the pattern as a float without breaking the aliasing rules, as a pointer
// cast would.
float Bits(uint32_t i)
{
    float f;
    std::memcpy(&f, &i, 4);
    return f;
}

TEST(FastSqrt, ExactWhereTheTableIsExact)
{
    EXPECT_EQ(FastSqrt(4), 2);
    EXPECT_EQ(FastSqrt(1), 1);
    EXPECT_EQ(FastSqrt(0), 0);
    EXPECT_EQ(FastSqrt(2), std::sqrt(2.0f));
    EXPECT_EQ(FastSqrt(16), 4);
    EXPECT_EQ(FastSqrt(0.25f), 0.5f);
}

TEST(FastSqrt, IgnoresTheLowestEightMantissaBits)
{
    const float values[] = {3.7f, 123.456f, 0.001f, 98765.4f};
    for (float v : values) {
        uint32_t i;
        std::memcpy(&i, &v, 4);
        // Clearing and setting the low eight bits gives both ends of a run of 256 neighbouring
        // floats, which must share one result.
        EXPECT_EQ(FastSqrt(Bits(i & ~0xFFu)), FastSqrt(Bits(i | 0xFFu))) << v;
        EXPECT_NEAR(FastSqrt(v), std::sqrt(v), std::sqrt(v) * 1e-4) << v;
    }
}

TEST(CosineEase, Curve)
{
    EXPECT_FLOAT_EQ(CosineEase(0), 0);
    EXPECT_FLOAT_EQ(CosineEase(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(CosineEase(1), 1);
    // (1 - cos(pi / 4)) / 2 = (1 - 0.7071068) / 2.
    EXPECT_NEAR(CosineEase(0.25f), 0.1464466f, 1e-6);
}

TEST(ImprovedNoise, ZeroOnTheLatticeAndPeriodic)
{
    for (int x = -3; x <= 3; ++x)
        for (int y = -2; y <= 2; ++y)
            for (int z = 0; z <= 2; ++z)
                EXPECT_EQ(ImprovedNoise(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)), 0);
    // Fractions that x + 256 still holds exactly.
    const float points[][3] = {{0.5f, 0.25f, 0.75f}, {1.375f, 7.875f, 2.25f}, {10.125f, 0.625f, 3.3125f}};
    bool nonZero = false;
    for (const auto& p : points) {
        const float n = ImprovedNoise(p[0], p[1], p[2]);
        EXPECT_FLOAT_EQ(n, ImprovedNoise(p[0] + 256, p[1], p[2]));
        EXPECT_GE(n, -1.1f);
        EXPECT_LE(n, 1.1f);
        // A function that returned zero everywhere would pass the checks above, so one point at
        // least must differ.
        nonZero = nonZero || n != 0;
    }
    EXPECT_TRUE(nonZero);
}

TEST(ImprovedNoise, ReferenceValues)
{
    // The reference algorithm in double precision; single precision stays
    // within a few ulps. The corners of these points between them use all
    // sixteen gradient hashes, so a wrong gradient shows in some value.
    struct Case {
        float x, y, z;
        double expected;
    };
    // Negative coordinates need rounding down, not towards zero: -4.75 lies in cell -5 at fraction
    // 0.25.
    const Case cases[] = {
        {3.14f, 42.0f, 7.0f, 0.13691995878400012},
        {0.5f, 0.25f, 0.75f, -0.4098787307739258},
        {1.375f, 7.875f, 2.25f, 0.3101329476403407},
        {10.125f, 0.625f, 3.3125f, -0.4953566892632395},
        {-4.75f, 19.5f, -0.125f, 0.3595184087753296},
        {200.25f, -33.625f, 17.875f, -0.15711746905799373},
        {5.5f, 5.5f, 5.5f, -0.125},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ImprovedNoise(c.x, c.y, c.z), c.expected, 1e-5) << c.x << ", " << c.y << ", " << c.z;
}

}  // namespace
