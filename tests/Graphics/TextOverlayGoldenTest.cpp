// Golden images on the gl backend: text in the player's two fonts, and the
// debug overlay's shapes, graph and text. Each has a broken variant that
// the comparison must reject.
#include "Graphics/BitmapFont.h"
#include "Graphics/BufferManager.h"
#include "Graphics/DebugInfo.h"
#include "Graphics/RenderStateManager.h"
#include "Utils/TuningControl/TuningControl.h"
#include "platform/gl/GlFixture.h"
#include "support/FontData.h"

#include <filesystem>
#include <fstream>

#include <d3dx9.h>

#include <unistd.h>

namespace {

// The render helpers each draw one picture on the device that Start made and return the back
// buffer as an image. A test compares that image with its stored reference, then renders a
// deliberately altered variant and requires the same tolerances to reject it. Start must come
// first, because the helpers use the device and draw inside the scene that Start opens and
// TearDown closes.
class TextOverlayGolden : public GlTest {
protected:
    // Left empty so that no device exists until the test calls Start with its own size; the
    // overlay test also changes the working directory before that.
    void SetUp() override {}
    // The scene opened here stays open until TearDown, so one Start serves several renders in the
    // same test.
    void Start(UINT w, UINT h)
    {
        CreateDevice(w, h);
        ASSERT_NE(device, nullptr);
        CRenderStateManager::Instance()->Init(device);
        device->BeginScene();
    }
    // The overlay, font buffers, buffer managers and state manager are process-wide, so they are
    // dropped here and do not reach the next test. This happens before the base class tears down
    // its part. The null check covers a test whose device was not created.
    void TearDown() override
    {
        if (device)
            device->EndScene();
        DeleteDebugInfo();
        Font::ReleaseRectBuffers();
        CVertexBufferManager::Set(nullptr);
        CIndexBufferManager::Set(nullptr);
        DeleteRenderStateManager(CRenderStateManager::Instance());
        GlTest::TearDown();
    }
    // Each helper clears first because both renders of a test use one back buffer. Without it, the
    // cone or the boxes of the good picture would still be there when the variant that lacks them
    // is read back.
    void Clear() { device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(20, 30, 60), 1, 0); }

    // Only the first line takes its colour from the parameter. The other two lines are the same in
    // each call, so a failed comparison can come from that colour alone.
    golden::Image RenderText(const D3DXVECTOR4& western)
    {
        Clear();
        BitmapFont newFont, rusFont;
        // EXPECT is used rather than ASSERT because googletest's ASSERT macros return without a
        // value, which a function returning an image cannot do.
        EXPECT_TRUE(newFont.LoadFromResource("NEWFONT.FNT"));
        EXPECT_TRUE(rusFont.LoadFromResource("RUSFONT.FNT"));
        // Declared after the fonts, so the batches that were given the font addresses are
        // destroyed before the fonts.
        CachedText a, b;
        a.SetFont(&newFont);
        b.SetFont(&rusFont);
        a.AddText("Tarn Ag", {4, 2}, western, 1);
        a.AddText("AVAWa", {4, 44}, {0.4f, 1, 0.4f, 1}, 0.5f);
        // Cyrillic letters in the same byte codes as the Western accents.
        b.AddText("\xCF\xF0\xE8\xE2\xE5\xF2", {4, 66}, {1, 0.9f, 0.2f, 1}, 1);
        a.Draw();
        b.Draw();
        return ReadBackBuffer();
    }

    // The shapes, graph and text are handed to the overlay first, and the single Render call then
    // draws them together. Leaving out the cone is the only difference between the two variants.
    golden::Image RenderOverlay(bool withCone)
    {
        Clear();
        CRenderStateManager* rsm = CRenderStateManager::Instance();
        D3DXMATRIX view, projection;
        // The eye is about 9.4 units from the origin (the root of 64 + 25), well between the near
        // plane at 0.5 and the far plane at 50. The aspect of 1 below fits the square 128 by 128
        // target.
        const D3DXVECTOR3 eye(0, -8, 5), at(0, 0, 0), up(0, 0, 1);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 1, 0.5f, 50);
        rsm->SetTransform(D3DTS_VIEW, &view);
        rsm->SetTransform(D3DTS_PROJECTION, &projection);

        CDebugInfo* info = CDebugInfo::Instance();
        // Both calls in the test use the same overlay instance, so it is cleared before new shapes
        // are added to it.
        info->Clear();
        info->DrawGrid(6, 6, {0, 0, 0}, 3, 3, {0.2f, 0.8f, 0.2f, 1});
        // The circle lies 0.01 above the grid's plane at z = 0, so the two do not compete for the
        // same depth.
        info->DrawCircle(1.5f, {0, 0, 0.01f}, {0, 0, 1}, {1, 0.2f, 0.2f, 1}, true);
        info->DrawSphere(1, {-2, 1, 1}, {1, 1, 1, 1});
        if (withCone)
            info->DrawCone(0.8f, {2, 1, 0}, {0, 0, 1}, 2, {1, 1, 0, 1});
        info->DrawBox(1, 1, {0, 2.5f, 0.5f}, 1, {0, 1, 1, 1});
        info->DrawArrow(0.3f, {-2, -2, 0.2f}, {0, -2, 0.2f}, 0.08f, {0.3f, 0.5f, 1, 1});
        // The values are stored under the name "g", and DrawGraph below finds them by the same
        // name.
        for (float v : {2.0f, 5.0f, 9.0f, 4.0f, 7.0f, 12.0f})
            info->AddGraphValue("g", v);
        info->DrawGraph(88, 4, 36, 28, "g", 1, {1, 0.5f, 0, 1}, {1, 1, 1, 1});
        info->DrawText(4, 4, "overlay", {1, 1, 1, 1}, false);
        // Message lines on their dark box, lower right.
        info->SetConsolePosition(70, 104, 9);
        info->PrintfTimed(5, "fps 60");
        info->PrintfTimed(5, "tris 12");
        info->Render();
        return ReadBackBuffer();
    }

    // The tuning list around its cursor, with background boxes.
    golden::Image RenderTuningList(bool background)
    {
        Clear();
        const char text[] = "Water.Level 4 (int)\nWater.Speed 1.5 0.1 <0, 10>\nWater.Arr[] 1;2\nSky.Fog 2\n";
        TuningControl tc;
        // The length leaves out the terminating zero that sizeof counts in the array.
        EXPECT_TRUE(tc.LoadFromText(text, sizeof text - 1, 2));
        tc.ExpandAll(true);
        tc.SelectLine(3);
        TuningControl::CDrawSettings s;
        s.leavesColor = {0.8f, 0.8f, 0.8f};
        s.valuesColor = {0.4f, 1, 0.4f};
        s.branchesColor = {1, 0.8f, 0.4f};
        s.detailsColor = {0.6f, 0.6f, 1};
        s.pathColor = {1, 1, 1};
        s.backgroundColor = {0.3f, 0, 0};
        s.activeAdd = {0.5f, 0.5f, 0};
        // The only setting that differs between the good list and the rejected one.
        s.enableBackground = background;
        s.backgroundDispl[0] = 2;
        s.backgroundDispl[1] = 1;
        s.tabShift = 10;
        s.pos[0] = 4;
        s.pos[1] = 84;
        s.showedParametersDispl = 2;
        BitmapFont font;
        // The full path comes from the build, so this test does not depend on the working
        // directory.
        EXPECT_TRUE(font.LoadFromFile(TARN_FONT_DIR "/SmallFont.fnt"));
        CachedText batch;
        batch.SetFont(&font);
        tc.DrawList(batch, s);
        batch.Draw();
        return ReadBackBuffer();
    }
};

TEST_F(TextOverlayGolden, TuningListRowsOverTheirBoxes)
{
    Start(200, 136);
    const golden::Image good = RenderTuningList(true);
    const golden::Result r = golden::CompareWithReference("tuning_list", good, 8, 24);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(golden::Compare(RenderTuningList(false), good, 8, 24).ok) << "missing boxes passed the comparison";
}

// The descriptor font from a ".fnt" text and a ".tga" image written here:
// block glyphs on a background rectangle.
TEST_F(TextOverlayGolden, DescriptorFontDrawsBlocksOnItsBackground)
{
    Start(64, 32);
    const std::filesystem::path dir = std::filesystem::path(TARN_BINARY_DIR) / "descriptor-font";
    std::filesystem::create_directories(dir);
    // These cells must agree with the descriptor text below: A (id 65) is 8 by 10 at (0, 0) with
    // advance 9, and B (id 66) is 4 by 6 at (8, 0) with advance 6.
    const std::vector<fontdata::GlyphRecord> cells = {{'A', 0, 0, 0, 0, 8, 10, 9}, {'B', 0, 0, 8, 0, 4, 6, 6}};
    const std::vector<uint8_t> tga = fontdata::Tga(16, 16, cells);
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the font opens the file.
    std::ofstream((dir / "blocks.tga").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(tga.data()), std::streamsize(tga.size()));
    std::ofstream((dir / "blocks.fnt").string())
        << "common lineHeight=12 base=16 scaleW=16 scaleH=16 pages=1\n"
           "char id=65 x=0 y=0 width=8 height=10 xoffset=0 yoffset=7 xadvance=9 page=0\n"
           "char id=66 x=8 y=0 width=4 height=6 xoffset=1 yoffset=9 xadvance=6 page=0\n";
    auto render = [&](float alpha) {
        Clear();
        Font font;
        // The path has no extension. The image and the descriptor share the stem "blocks", so one
        // name leads to both.
        EXPECT_EQ(font.InitFromFile(device, (dir / "blocks").string().c_str()), S_OK);
        font.SetColor(0xFFFFC000);
        // Only the first and last components are set; the two between keep what the font starts
        // with. The last one is the background's opacity, and 0 gives the variant without a
        // background.
        font.m_Background[0] = 0.2f;
        font.m_Background[3] = alpha;
        // By the descriptor's advances the text is 9 + 6 + 9 = 24 wide, so from x = 4 it ends at
        // 28, inside the 64 pixel target.
        font.DrawText(4, 8, "ABA");
        return ReadBackBuffer();
    };
    const golden::Image good = render(1);
    const golden::Result r = golden::CompareWithReference("descriptor_font", good, 8, 8);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(golden::Compare(render(0), good, 8, 8).ok) << "a missing background passed the comparison";
}

TEST_F(TextOverlayGolden, TextInBothFonts)
{
    Start(160, 112);
    const golden::Image good = RenderText({1, 1, 1, 1});
    const golden::Result r = golden::CompareWithReference("font_text", good, 8, 24);
    EXPECT_TRUE(r.ok) << r.message;
    // Text of the wrong colour must not pass (compared with the image that
    // matched the reference, so that updating references cannot take it).
    EXPECT_FALSE(golden::Compare(RenderText({1, 0.3f, 0.3f, 1}), good, 8, 24).ok)
        << "a wrong text colour passed the comparison";
}

TEST_F(TextOverlayGolden, OverlayShapesGraphAndText)
{
    ASSERT_EQ(chdir(TARN_FONT_DIR), 0);  // the overlay looks for its font here
    Start(128, 128);
    const golden::Image good = RenderOverlay(true);
    const golden::Result r = golden::CompareWithReference("overlay_shapes", good, 8, 24);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(golden::Compare(RenderOverlay(false), good, 8, 24).ok) << "a missing cone passed the comparison";
}

}  // namespace
