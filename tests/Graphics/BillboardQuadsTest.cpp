// Billboard quads: corners, colours, order and buffer bounds.
#include "Graphics/BillboardQuads.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A managed-buffer stand-in: a CPU copy and the upload mark a write lock sets.
struct CpuBuffer {
    // The 0xCD fill makes untouched bytes recognisable. Without a copy, Lock returns null, which
    // stands for a failed lock.
    explicit CpuBuffer(size_t bytes, bool hasCopy = true) : data(bytes, 0xCD), copy(hasCopy) {}
    void* Lock(bool write)
    {
        if (write)
            markedForUpload = true;
        return copy ? data.data() : nullptr;
    }
    size_t GetSize() const { return data.size(); }
    const BillboardVertex* Vertices() const { return reinterpret_cast<const BillboardVertex*>(data.data()); }

    std::vector<unsigned char> data;
    bool copy;
    bool markedForUpload = false;
};

// At angle 0 the corners lie on the axes, and a quarter turn moves each one to the place of the
// next. Texture coordinates stay with their corner, and the centre is the same in all four
// vertices.
TEST(BillboardQuads, CornersTurnWithRotation)
{
    struct Case {
        float angle;
        float corners[4][2];
    };
    const Case cases[] = {
        {0, {{1, 0}, {0, 1}, {-1, 0}, {0, -1}}},
        {1.5707964f, {{0, 1}, {-1, 0}, {0, -1}, {1, 0}}},
    };
    for (const Case& c : cases) {
        const BillboardSprite sprite{1, 2, 3, 1, 1, c.angle, 1};
        BillboardVertex v[4];
        WriteBillboardQuad(sprite, v);
        const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(v[k].offsetX, c.corners[k][0], 1e-6) << "corner " << k;
            EXPECT_NEAR(v[k].offsetY, c.corners[k][1], 1e-6) << "corner " << k;
            EXPECT_EQ(v[k].u, uv[k][0]);
            EXPECT_EQ(v[k].v, uv[k][1]);
            EXPECT_EQ(v[k].x, 1);
            EXPECT_EQ(v[k].z, 3);
        }
    }
    BillboardVertex big[4];
    // A size of 2.5 scales the offset: corner 2 moves from -1 to -2.5.
    WriteBillboardQuad(BillboardSprite{0, 0, 0, 2.5f, 1, 0, 1}, big);
    EXPECT_NEAR(big[2].offsetX, -2.5f, 1e-6);
}

TEST(BillboardQuads, ColourTruncatesWithoutClamping)
{
    struct Case {
        float alpha, brightness;
        D3DCOLOR color;
    };
    // Alpha fills the top byte and brightness the other three. 0.5 * 255 = 127.5 is cut to 127
    // (0x7F), and 0.999 * 255 = 254.7 to 254 (0xFE). 1.5 gives 382 = 0x17E, of which 0x7E remains.
    const Case cases[] = {
        {0.5f, 1.0f, 0x7FFFFFFF},
        {1.0f, 0.0f, 0xFF000000},
        {0.0f, 0.5f, 0x007F7F7F},
        {0.999f, 0.999f, 0xFEFEFEFE},
        {1.5f, 1.0f, 0x7EFFFFFF},  // 382 keeps its low byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(BillboardColor(c.alpha, c.brightness), c.color) << c.alpha << " " << c.brightness;
}

TEST(BillboardQuads, FillWritesSpritesInAddressOrder)
{
    std::vector<BillboardSprite> sprites = {{0, 0, 0, 1, 1, 0, 1}, {10, 0, 0, 1, 1, 0, 1}, {20, 0, 0, 1, 1, 0, 1}};
    BillboardSpriteList list;
    // The list is shuffled on purpose. The sprites lie in one vector, so address order is index
    // order and quad i must have x = 10 * i.
    list.Sprites() = {&sprites[2], &sprites[0], &sprites[1]};
    CpuBuffer buffer(3 * 4 * sizeof(BillboardVertex));
    EXPECT_EQ(list.Fill(buffer), 3);
    EXPECT_TRUE(buffer.markedForUpload);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(buffer.Vertices()[4 * i + k].x, 10.0f * i) << "sprite " << i << " corner " << k;
}

TEST(BillboardQuads, EmptyListStillMarksUpload)
{
    BillboardSpriteList list;
    CpuBuffer buffer(4 * sizeof(BillboardVertex));
    EXPECT_EQ(list.Fill(buffer), 0);
    // The write lock is taken before the number of sprites matters, so even an empty fill sets the
    // mark.
    EXPECT_TRUE(buffer.markedForUpload);
    EXPECT_EQ(buffer.data[0], 0xCD);  // nothing written
}

TEST(BillboardQuads, SmallBufferTakesOnlyWholeQuads)
{
    std::vector<BillboardSprite> sprites(3, BillboardSprite{5, 5, 5, 1, 1, 0, 1});
    BillboardSpriteList list;
    list.Sprites() = {&sprites[0], &sprites[1], &sprites[2]};
    CpuBuffer buffer(7 * sizeof(BillboardVertex));  // room for one quad and three vertices
    EXPECT_EQ(list.Fill(buffer), 1);
    // Seven vertices hold 7 / 4 = 1 whole quad. The first byte after it is still the fill value,
    // so no partial quad was begun.
    EXPECT_EQ(buffer.data[4 * sizeof(BillboardVertex)], 0xCD);
    CpuBuffer none(64, false);
    // A failed lock gives -1, which callers can tell from the 0 of an empty list.
    EXPECT_EQ(list.Fill(none), -1);
}

}  // namespace
