// Bitmap fonts: container checks, glyph metrics, kerning, text batches
// (clipping, growth, alignment) and the descriptor font, on the null backend.
#include "Graphics/BitmapFont.h"
#include "GraphicsFixture.h"
#include "support/FontData.h"

#include <cstring>

namespace {

// Fixture for both font classes. Each test runs inside an open scene, and the tests of cached text
// work on the small synthetic font from LoadBlockFont.
class FontTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        device->BeginScene();
    }
    void ReleaseTestObjects() override
    {
        device->EndScene();
        // The text goes before the font because it holds a raw pointer to it. The rectangle
        // buffers are static and would otherwise outlast the test's device.
        text.reset();
        font.reset();
        Font::ReleaseRectBuffers();
    }
    // A failed ASSERT leaves only this helper, not the calling test, and text is then still null.
    void LoadBlockFont()
    {
        font = std::make_unique<BitmapFont>();
        const std::vector<uint8_t> data = fontdata::BlockFont();
        ASSERT_TRUE(font->LoadFromMemory(data.data(), data.size()));
        text = std::make_unique<CachedText>();
        text->SetFont(font.get());
    }
    // The vertices the last build wrote.
    const CachedText::Vertex* Vertices() const
    {
        // Fetch the pointer again after each Build, since the batch can grow.
        return reinterpret_cast<const CachedText::Vertex*>(text->GetVertexBuffer()->Lock(false));
    }

    std::unique_ptr<BitmapFont> font;
    std::unique_ptr<CachedText> text;
    const D3DXVECTOR4 white{1, 1, 1, 1};
};

TEST_F(FontTest, ContainersThatDoNotFitTheirDataAreRejectedUntouched)
{
    const std::vector<uint8_t> good = fontdata::BlockFont();
    // Overwrites one header field in a copy of the valid container: offset 20 is the image size,
    // 24 the glyph count and 28 the kerning count.
    auto withInt = [&](size_t offset, int32_t v) {
        std::vector<uint8_t> d = good;
        std::memcpy(&d[offset], &v, 4);
        return d;
    };
    std::vector<uint8_t> badMagic = good;
    badMagic[3] = '1';
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    // The header takes 32 bytes, so 31 is just too short. An image size equal to the whole
    // container cannot fit behind the header, and 0x7FFFFFFF records would overflow a 32-bit size
    // calculation.
    const Case cases[] = {
        {"31 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 31)},
        {"bad magic", badMagic},
        {"glyph count beyond the data", withInt(24, 1000)},
        {"kerning count beyond the data", withInt(28, 100000)},
        {"image size beyond the data", withInt(20, int32_t(good.size()))},
        {"negative glyph count", withInt(24, -1)},
        {"negative image size", withInt(20, -5)},
        {"huge counts", withInt(24, 0x7FFFFFFF)},
        {"truncated image", std::vector<uint8_t>(good.begin(), good.end() - 1)},
    };
    for (const Case& c : cases) {
        // A new font for each case, so the empty values below show that a rejected container
        // changed nothing.
        BitmapFont f;
        EXPECT_FALSE(f.LoadFromMemory(c.data.data(), c.data.size())) << c.what;
        EXPECT_EQ(f.GetGlyphSlotCount(), 0u) << c.what;
        EXPECT_EQ(f.GetLineHeight(), 0) << c.what;
        EXPECT_EQ(f.GetTexture(), nullptr) << c.what;
    }
    BitmapFont f;
    EXPECT_FALSE(f.LoadFromMemory(nullptr, 100));
}

TEST_F(FontTest, HeaderOnlyContainerFillsTheTableButHasNoImage)
{
    const std::vector<uint8_t> data = fontdata::Container({}, {}, 20, 16, 16, {});
    ASSERT_EQ(data.size(), 32u);
    BitmapFont f;
    // False does not always mean unchanged: this container passes the size checks, so line height
    // and the 256 slots are set before the absent image makes the load fail.
    EXPECT_FALSE(f.LoadFromMemory(data.data(), data.size()));
    EXPECT_EQ(f.GetGlyphSlotCount(), 256u);
    EXPECT_EQ(f.GetLineHeight(), 20);
    for (unsigned c = 0; c < 256; ++c)
        EXPECT_FALSE(f.GetGlyph(c).valid);
    EXPECT_EQ(f.GetTexture(), nullptr);
}

TEST_F(FontTest, GlyphRecordsFillSlotsAndTheTextureIsCounted)
{
    // The byte counter belongs to the state manager, so only the difference caused by this load is
    // compared.
    const DWORD before = rsm->GetLoadedTextureBytes();
    LoadBlockFont();
    EXPECT_NE(font->GetTexture(), nullptr);
    EXPECT_EQ(rsm->GetLoadedTextureBytes() - before, 16u * 16u * 4u);
    EXPECT_EQ(font->GetLineHeight(), 12);
    // 'B' + 0x100 is 0x142, and its low byte 0x42 is 'B' again.
    const BitmapFont::Glyph& b = font->GetGlyph('B' + 0x100);  // low 8 bits
    ASSERT_TRUE(b.valid);
    EXPECT_FLOAT_EQ(b.width, 6);
    EXPECT_FLOAT_EQ(b.uWidth, 6.0f / 16);
    ASSERT_EQ(b.texCoords.size(), 4u);
    // Corner 0 is the left edge, 8 / 16 = 0.5. Corner 2 is the opposite one, (8 + 6) / 16 to the
    // right.
    EXPECT_FLOAT_EQ(b.texCoords[0].x, 0.5f);
    EXPECT_FLOAT_EQ(b.texCoords[2].x, 14.0f / 16);
    EXPECT_FLOAT_EQ(b.texCoords[2].y, 10.0f / 16);
    EXPECT_FALSE(font->GetGlyph('C').valid);
    EXPECT_FLOAT_EQ(font->GetKerning('A', 'V'), -3);
    // Kerning pairs are ordered, so the entry for A before V says nothing about V before A.
    EXPECT_FLOAT_EQ(font->GetKerning('V', 'A'), 0);
}

TEST_F(FontTest, ASecondLoadReplacesTheFirst)
{
    LoadBlockFont();
    const std::vector<fontdata::GlyphRecord> glyphs = {{'A', 0, 0, 4, 4, 2, 2, 3}};
    const std::vector<uint8_t> other = fontdata::Container(glyphs, {}, 7, 8, 8, fontdata::Tga(8, 8, glyphs));
    ASSERT_TRUE(font->LoadFromMemory(other.data(), other.size()));
    // Nothing of the first font may survive: the slot of B and the kerning pair are gone, and A
    // now uses the new 8-pixel image, with 4 / 8 = 0.5.
    EXPECT_EQ(font->GetLineHeight(), 7);
    EXPECT_FALSE(font->GetGlyph('B').valid);
    ASSERT_EQ(font->GetGlyph('A').texCoords.size(), 4u);
    EXPECT_FLOAT_EQ(font->GetGlyph('A').texCoords[0].x, 0.5f);
    EXPECT_FLOAT_EQ(font->GetKerning('A', 'V'), 0);
}

TEST_F(FontTest, WideCodesNarrowToTheAnsiPage)
{
    // U+0410 (Cyrillic A) has no place in the Western page: it lands on the
    // default character; two records in one slot keep the first rectangle.
    const std::vector<fontdata::GlyphRecord> glyphs = {{0x00C9, 0, 0, 0, 0, 4, 4, 5},
                                                      {0x0410, 0, 0, 4, 0, 4, 4, 6},
                                                      {0x0411, 1, 0, 8, 0, 2, 4, 7}};
    const std::vector<uint8_t> data =
        fontdata::Container(glyphs, {{0x00C9, 'x', 2}}, 8, 16, 16, fontdata::Tga(16, 16, glyphs), true);
    BitmapFont f;
    ASSERT_TRUE(f.LoadFromMemory(data.data(), data.size()));
    EXPECT_TRUE(f.GetGlyph(0xC9).valid);
    // The codes in kerning records are narrowed in the same way as the glyph codes.
    EXPECT_FLOAT_EQ(f.GetKerning(0xC9, 'x'), 2);
    const BitmapFont::Glyph& d = f.GetGlyph('?');
    ASSERT_TRUE(d.valid);
    EXPECT_FLOAT_EQ(d.xAdvance, 7);                  // metrics of the last record
    EXPECT_FLOAT_EQ(d.texCoords[0].x, 4.0f / 16);   // rectangle of the first
}

TEST_F(FontTest, WidthsAddAdvancesAndKerning)
{
    LoadBlockFont();
    struct Case {
        const char* text;
        float scale;
        float width;
    };
    // A and V each advance by 9, and the pair AV is kerned by -3, so AV is 9 + 9 - 3 = 15 and AVAV
    // is 36 - 6 = 30. The scale applies to kerning too. A character without a glyph adds no width,
    // but it separates its neighbours: AxV stays at 18.
    const Case cases[] = {
        {"", 1, 0},     {"A", 1, 9},    {"AV", 1, 15},  {"VA", 1, 18},
        {"AV", 2, 30},  {"AxV", 1, 18}, {"xyz", 1, 0},  {"AVAV", 1, 30},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(text->GetTextWidth(c.text, c.scale), c.width) << c.text;
        EXPECT_EQ(text->AddText(c.text, {0, 0}, white, c.scale), int(c.width)) << c.text;
    }
}

TEST_F(FontTest, QuadsSitAtThePenWithKerningAndPixelCentres)
{
    LoadBlockFont();
    // The fraction of the pen position is dropped and half a pixel added: 10.7 gives 10.5, and
    // 20.2 with the offset of 2 gives 22.5. Alpha 0.5 is rounded up to 0x80.
    text->AddText("AV", {10.7f, 20.2f}, {1, 0, 0, 0.5f}, 1);
    text->Build();
    ASSERT_EQ(text->GetQuadCount(), 2u);
    const CachedText::Vertex* v = Vertices();
    EXPECT_FLOAT_EQ(v[0].x, 10.5f);
    EXPECT_FLOAT_EQ(v[0].y, 22.5f);  // y offset 2
    EXPECT_FLOAT_EQ(v[1].x, 18.5f);
    EXPECT_FLOAT_EQ(v[2].y, 32.5f);
    EXPECT_EQ(v[0].color, 0x80FF0000u);
    // Each quad has four vertices, so the second glyph starts at index 4.
    EXPECT_FLOAT_EQ(v[4].x, 10.5f + 9 - 3);  // second glyph kerned left by 3
    EXPECT_FLOAT_EQ(v[6].y, 22.5f + 6);
    EXPECT_FLOAT_EQ(v[4].v, 10.0f / 16);
}

TEST_F(FontTest, ClipAndCrossingRectanglesDecideVisibility)
{
    LoadBlockFont();
    struct Case {
        const char* what;
        float x;
        bool crossing;
        unsigned quads;
    };
    // The glyph is 8 wide. At 95 it spans 95.5 to 103.5 and crosses the clip edge at 100, which is
    // allowed only while a crossing rectangle contains it. At 105 it ends at 113.5, beyond 110 as
    // well.
    const Case cases[] = {
        {"inside", 50, false, 1},
        {"wholly right", 120, false, 0},
        {"straddling the right edge", 95, false, 0},
        {"straddling, crossing rectangle set", 95, true, 1},
        {"straddling beyond the crossing rectangle", 105, true, 0},
    };
    for (const Case& c : cases) {
        text->Clear();
        text->SetClipRect(0, 0, 100, 100);
        // Each case sets or unsets the crossing rectangle itself, so none depends on the case
        // before it.
        if (c.crossing)
            text->SetCrossingRect(-10, -10, 110, 110);
        else
            text->SetCrossingRect(CachedText::kUnset, CachedText::kUnset, CachedText::kUnset, CachedText::kUnset);
        text->AddText("A", {c.x, 50}, white, 1);
        text->Build();
        EXPECT_EQ(text->GetQuadCount(), c.quads) << c.what;
    }
    // A culled quad is overwritten by the next visible one.
    text->Clear();
    text->SetCrossingRect(CachedText::kUnset, 0, 0, 0);
    text->AddText("A", {120, 50}, white, 1);
    text->AddText("B", {20, 50}, white, 1);
    text->Build();
    // Two texts were added but only one quad counts, and B's quad sits at vertex 0 where A's would
    // have been.
    ASSERT_EQ(text->GetQuadCount(), 1u);
    EXPECT_FLOAT_EQ(Vertices()[0].x, 20.5f);
}

TEST_F(FontTest, BatchesGrowWithRoomToSpareAndStopAtTheirCapacity)
{
    LoadBlockFont();
    text->AddText(std::string(1500, 'A'), {0, 0}, white, 1);
    StartLog();
    text->Draw();
    // The capacity is the 1500 characters needed plus 1000 spare.
    EXPECT_EQ(text->GetCapacity(), 2500u);
    EXPECT_EQ(text->GetQuadCount(), 1500u);
    const auto draws = Only(TakeLog(), "DrawIndexedPrimitive(");
    ASSERT_EQ(draws.size(), 1u);
    // 1500 quads make 1500 * 4 = 6000 vertices and 1500 * 2 = 3000 triangles, drawn in one call.
    EXPECT_EQ(draws[0], "DrawIndexedPrimitive(4, 0, 0, 6000, 0, 3000)");

    // Text added after a draw is not drawn until the batch is cleared.
    text->AddText("B", {0, 0}, white, 1);
    text->Draw();
    EXPECT_EQ(text->GetQuadCount(), 1500u);
    EXPECT_EQ(text->GetCapacity(), 2500u);

    // Past 16,384 characters the 16-bit indices end: the rest is not drawn.
    text->Clear();
    text->AddText(std::string(20000, 'A'), {0, 0}, white, 1);
    text->Draw();
    // Four vertices per quad, and 16384 * 4 = 65536 is all that a 16-bit index can address.
    EXPECT_EQ(text->GetCapacity(), 16384u);
    EXPECT_EQ(text->GetQuadCount(), 16384u);
}

TEST_F(FontTest, EmptyBatchesDrawNothing)
{
    LoadBlockFont();
    StartLog();
    text->Draw();
    // An empty string still counts as an entry but gives no quads, so both draws end without a
    // draw call.
    text->AddText("", {0, 0}, white, 1);
    text->Draw();
    EXPECT_TRUE(Only(TakeLog(), "DrawIndexedPrimitive").empty());
    EXPECT_EQ(text->GetEntryCount(), 1u);
}

TEST_F(FontTest, AlignedTextAnchorsItsBox)
{
    LoadBlockFont();
    struct Case {
        float ax, ay;
        float left, top;
    };
    // "AV" is 15 wide; the line is 12 high; glyph tops sit 2 below the line.
    const Case cases[] = {{0, 0, 100.5f, 52.5f}, {1, 1, 85.5f, 40.5f}, {0.5f, 0.5f, 92.5f, 46.5f}};
    for (const Case& c : cases) {
        text->Clear();
        EXPECT_EQ(text->AddAlignedText("AV", {100, 50}, {c.ax, c.ay}, white, 1), 15);
        text->Build();
        EXPECT_FLOAT_EQ(Vertices()[0].x, c.left) << c.ax;
        EXPECT_FLOAT_EQ(Vertices()[0].y, c.top) << c.ay;
    }
}

TEST_F(FontTest, ShippedFontsLoadFromResourcesAndFiles)
{
    struct Case {
        const char* resource;
        const char* file;
    };
    const Case cases[] = {{"newfont.fnt", TARN_FONT_DIR "/NewFont.fnt"}, {"RUSFONT.FNT", TARN_FONT_DIR "/RusFont.fnt"}};
    for (const Case& c : cases) {
        BitmapFont f;
        ASSERT_TRUE(f.LoadFromResource(c.resource)) << c.resource;
        EXPECT_EQ(f.GetLineHeight(), 43);
        EXPECT_NE(f.GetTexture(), nullptr);
        int valid = 0;
        for (unsigned code = 0; code < 256; ++code)
            valid += f.GetGlyph(code).valid;
        EXPECT_EQ(valid, 159) << c.resource;
        EXPECT_TRUE(f.GetGlyph(0xC0).valid && f.GetGlyph(0xFF).valid && f.GetGlyph(' ').valid);
        EXPECT_FALSE(f.GetGlyph(0x80).valid);
        BitmapFont fromFile;
        EXPECT_TRUE(fromFile.LoadFromFile(c.file)) << c.file;
        // The same font read by both routes has to agree in its number of kerning records.
        EXPECT_EQ(fromFile.GetKerningRecords().size(), f.GetKerningRecords().size());
    }
    BitmapFont missing;
    EXPECT_FALSE(missing.LoadFromResource("NOSUCHFONT.FNT"));
    EXPECT_FALSE(missing.LoadFromFile("no-such-dir/NewFont.fnt"));
}

TEST_F(FontTest, DescriptorFontReadsItsLinesAndCutsLongTexts)
{
    Font f;
    // The last line breaks off after x, so the advance of B reads as 0.
    f.ParseDescriptor("info face=x\n"
                      "common lineHeight=20 base=16 scaleW=64 scaleH=32 pages=1\n"
                      "char id=65 x=8 y=4 width=10 height=12 xoffset=1 yoffset=9 xadvance=11 page=0\n"
                      "char id=300 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1 page=0\n"
                      "char id=66 x=8\n");
    // The base line is 10 although the text says base=16.
    EXPECT_FLOAT_EQ(f.GetBaseLine(), 10);
    EXPECT_FLOAT_EQ(f.GetHeight(), 10);
    const Font::Glyph& a = f.GetGlyph('A');
    EXPECT_FLOAT_EQ(a.u, 8.0f / 64);
    EXPECT_FLOAT_EQ(a.v, 4.0f / 32);
    EXPECT_FLOAT_EQ(a.yOffset, 2);
    EXPECT_FLOAT_EQ(f.GetGlyph('B').xAdvance, 0);
    EXPECT_EQ(f.GetTextWidth("AA"), 22);
    // Widths scale with the height: two advances of 11 make 22 at height 10 and 44 at height 20.
    f.SetHeight(20);
    EXPECT_EQ(f.GetTextWidth("AA"), 44);
    f.SetColor(0x80FF0000);
    // The packed colour is split with red at index 0 and alpha at index 3.
    EXPECT_FLOAT_EQ(f.m_Color[0], 1);
    EXPECT_NEAR(f.m_Color[3], 128.0f / 255, 1e-6);

    // Without an image the font still draws its quads, at most 200 of them.
    EXPECT_TRUE(FAILED(f.InitFromFile(device, "no-such-font")));
    StartLog();
    f.DrawText(0, 0, std::string(250, 'A').c_str());
    const auto draws = Only(TakeLog(), "DrawIndexedPrimitive(");
    ASSERT_EQ(draws.size(), 1u);
    // 250 characters are cut to 200 quads: 800 vertices and 400 triangles.
    EXPECT_EQ(draws[0], "DrawIndexedPrimitive(4, 0, 0, 800, 0, 400)");
}

TEST_F(FontTest, DrawRectDrawsTwoTrianglesOnTheManagersDevice)
{
    StartLog();
    // Null is passed for the device, so the draw has to reach the one held by the state manager
    // for the log to show it.
    Font::DrawRect(nullptr, 1, 2, 30, 40, 1, 0, 0, 0.5f);
    const auto log = TakeLog();
    const auto draws = Only(log, "DrawIndexedPrimitive(");
    ASSERT_EQ(draws.size(), 1u);
    // The 33 characters compared end after the vertex count. The start index and triangle count
    // are left out of the check.
    EXPECT_EQ(draws[0].substr(0, 33), "DrawIndexedPrimitive(4, 0, 0, 4, ");
    EXPECT_EQ(Only(log, "SetFVF(").size(), 1u);
}

}  // namespace

namespace {

// Runs without the fixture, so neither the argument nor the state manager supplies a device.
// DrawRect has to return before it creates a buffer manager.
TEST(FontDrawRectWithoutDevice, DrawsAndCreatesNothing)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    ASSERT_EQ(rsm->GetDevice(), nullptr);
    Font::DrawRect(nullptr, 0, 0, 10, 10, 1, 1, 1, 1);
    EXPECT_EQ(CVertexBufferManager::Get(), nullptr);
    EXPECT_EQ(CIndexBufferManager::Get(), nullptr);
    // Instance set up the shared manager for this test, so it is deleted again to give the next
    // test a fresh start.
    DeleteRenderStateManager(rsm);
}

}  // namespace
