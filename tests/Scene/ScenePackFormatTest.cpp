// Coded pack fields: address modes, map kinds, colours.
#include "Scene/ScenePackFormat.h"

#include <gtest/gtest.h>

namespace {

// Pins how coded pack values become renderer values: address bits turn into two Direct3D modes,
// map names into kind numbers, float colours into ARGB bytes. The tests call free functions and
// share no state.
TEST(ScenePackFormat, AddressModes)
{
    struct Case {
        int bits;
        D3DTEXTUREADDRESS u, v;
    };
    // Bits 4 and 8 select u, bits 16 and 32 select v: 40 is 8 + 32, so both clamp. Bit 2 leaves
    // both at wrap.
    const Case cases[] = {
        {0, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP},
        {40, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP},
        {2, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP},
        {4, D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP},
        {12 | 16, D3DTADDRESS_BORDER, D3DTADDRESS_MIRROR},
    };
    for (const Case& c : cases) {
        const TextureAddressModes m = DecodeTextureAddressModes(c.bits);
        EXPECT_EQ(m.u, c.u) << c.bits;
        EXPECT_EQ(m.v, c.v) << c.bits;
    }
    EXPECT_TRUE(MergesAlphaMap(2));
    EXPECT_FALSE(MergesAlphaMap(40));
    EXPECT_TRUE(UsesTwoValuedAlpha(3));
}

TEST(ScenePackFormat, MapKinds)
{
    EXPECT_EQ(TextureMapKind("Diffuse"), 0);
    EXPECT_EQ(TextureMapKind("Light"), 6);
    EXPECT_EQ(TextureMapKind("EnvAlpha"), 8);
    EXPECT_EQ(TextureMapKind("Specular"), 10);
    EXPECT_EQ(TextureMapKind("diffuse"), 11);  // names are case-sensitive
    EXPECT_EQ(TextureMapKind(""), 11);
}

TEST(ScenePackFormat, ColourChannels)
{
    struct Case {
        float c;
        uint32_t byte;
    };
    // 0.5 * 255 = 127.5 rounds up to 128; inputs above 1 or below 0 saturate.
    for (const Case& c : {Case{1.0f, 255}, Case{255.0f, 255}, Case{0.5f, 128}, Case{0.0f, 0}, Case{-2.0f, 0},
                          Case{0.2f, 51}}) {
        EXPECT_EQ(ColorToARGB(c.c, 0, 0, 1), 0xFF000000u | c.byte << 16) << c.c;
        EXPECT_EQ(ColorToARGB(0, 0, c.c, 0), c.byte) << c.c;
    }
}

}  // namespace
