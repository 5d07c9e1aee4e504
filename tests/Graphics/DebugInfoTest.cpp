// Debug overlay: shapes and their primitive counts, the per-frame reset, graph
// columns, timed messages, labels and the fonts it looks for (null backend).
#include "Graphics/DebugInfo.h"
#include "GraphicsFixture.h"

#include <platform_test.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace {

// Drives the debug overlay through its own calls and checks what it queues and what it sends to
// the device. Lines, triangles, screen lines and text collect in separate queues, which Clear
// empties and Render draws; the tests read the queues directly or look at the log of draw calls.
// The overlay is a single shared instance that picks its fonts from the current directory when it
// is created, so the fixture deletes it after each test and WithFonts changes directory before
// asking for it.
const D3DXVECTOR4 kRed(1, 0, 0, 1);

class DebugInfoTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because BeginScene below needs its device. The manual clock
        // makes time move only when a test advances it.
        GraphicsTest::SetUp();
        platform_test::UseManualClock(true);
        device->BeginScene();
    }
    void TearDown() override
    {
        // The base tears down while the clock is still manual; real time returns only afterwards.
        GraphicsTest::TearDown();
        platform_test::UseManualClock(false);
    }
    void ReleaseTestObjects() override
    {
        // Closes the scene that SetUp opened, then drops the shared overlay so the next test
        // starts with a new one.
        device->EndScene();
        DeleteDebugInfo();
    }
    // The overlay with the fonts of the build in the current directory.
    CDebugInfo* WithFonts()
    {
        // The directory belongs to the whole process and stays changed after the test, so a test
        // that depends on it must set it itself, before the first Instance call.
        EXPECT_EQ(chdir(TARN_FONT_DIR), 0);
        return CDebugInfo::Instance();
    }
    void NextFrame(double seconds)
    {
        // The clock has to move before the timer is updated, otherwise the update would see no
        // time pass.
        platform_test::AdvanceClock(seconds);
        GetGlobalTimer()->Update();
    }
};

TEST_F(DebugInfoTest, ShapesQueueTheirPrimitives)
{
    CDebugInfo* info = CDebugInfo::Instance();
    const D3DXVECTOR3 o(1, 2, 3);
    struct Case {
        const char* shape;
        std::function<void()> draw;
        size_t lines;
        size_t triangles;
    };
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, 0.5f);
    // A circle has 40 segments and spokes add 40 more. The sphere's 120 lines equal three circles,
    // and the two cylinder caps add 160, or 80 each, as many as a spoked circle. A grid needs
    // columns + rows + 2 lines, so 2 x 3 gives 7, but with no columns it draws nothing.
    const Case cases[] = {
        {"circle", [&] { info->DrawCircle(2, o, {0, 0, 1}, kRed, false); }, 40, 0},
        {"circle with spokes", [&] { info->DrawCircle(2, o, {0, 1, 0}, kRed, true); }, 80, 0},
        {"sphere", [&] { info->DrawSphere(2, o, kRed); }, 120, 0},
        {"cone", [&] { info->DrawCone(1, o, {0, 0, 1}, 3, kRed); }, 41, 0},
        {"grid of no columns", [&] { info->DrawGrid(4, 4, o, 0, 3, kRed); }, 0, 0},
        {"grid of one cell", [&] { info->DrawGrid(4, 4, o, 1, 1, kRed); }, 4, 0},
        {"grid 2 x 3", [&] { info->DrawGrid(4, 6, o, 2, 3, kRed); }, 7, 0},
        {"box", [&] { info->DrawBox(1, 2, o, 3, kRed); }, 12, 0},
        {"oriented box", [&] { info->DrawOrientedBox(o, {1, 2, 3}, turn, kRed); }, 12, 0},
        {"diamond", [&] { info->DrawDiamond(1, o, kRed); }, 12, 0},
        {"bare cylinder", [&] { info->DrawCylinder(1, o, {0, 0, 1}, 2, false, false, kRed, 0); }, 240, 0},
        {"full cylinder", [&] { info->DrawCylinder(1, o, {0, 0, 1}, 2, true, true, kRed, 0); }, 400, 0},
        {"arrow", [&] { info->DrawArrow(0.5f, o, {4, 2, 3}, 0.1f, kRed); }, 0, 6},
    };
    for (const Case& c : cases) {
        // Without this the counts of the earlier shapes would add up.
        info->Clear();
        c.draw();
        EXPECT_EQ(info->GetLines().GetPrimitiveCount(), c.lines) << c.shape;
        EXPECT_EQ(info->GetTriangles().GetPrimitiveCount(), c.triangles) << c.shape;
    }
}

TEST_F(DebugInfoTest, CirclesAndGridsLieWhereAsked)
{
    CDebugInfo* info = CDebugInfo::Instance();
    const D3DXVECTOR3 o(1, 2, 3);
    // Trying each axis as the normal covers the directions in which building two vectors for the
    // circle's plane could go wrong.
    for (const D3DXVECTOR3& normal : {D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0)}) {
        info->Clear();
        info->DrawCircle(2, o, normal, kRed, false);
        for (const DebugLineVertex& v : info->GetLines().GetVertices()) {
            // Taken from the centre, each vertex must be 2 away, the radius, and at right angles
            // to the normal, which puts it in the circle's plane.
            const D3DXVECTOR3 d(v.x - o.x, v.y - o.y, v.z - o.z);
            EXPECT_NEAR(D3DXVec3Length(&d), 2, 1e-4);
            EXPECT_NEAR(D3DXVec3Dot(&d, &normal), 0, 1e-4);
            EXPECT_EQ(v.color, 0xFFFF0000u);
        }
        const auto& vs = info->GetLines().GetVertices();
        EXPECT_NEAR(vs.front().x, vs.back().x, 1e-4);  // the circle closes
        EXPECT_NEAR(vs.front().y, vs.back().y, 1e-4);
    }
    info->Clear();
    info->DrawGrid(4, 6, o, 1, 1, kRed);
    // The limits start inverted, so the first vertex replaces all four.
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (const DebugLineVertex& v : info->GetLines().GetVertices()) {
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
        EXPECT_FLOAT_EQ(v.z, 3);
    }
    // The grid is centred on (1, 2): a width of 4 spans 1 - 2 to 1 + 2, and a height of 6 spans 2
    // - 3 to 2 + 3.
    EXPECT_FLOAT_EQ(minX, -1);
    EXPECT_FLOAT_EQ(maxX, 3);
    EXPECT_FLOAT_EQ(minY, -1);
    EXPECT_FLOAT_EQ(maxY, 5);
}

TEST_F(DebugInfoTest, OnlyWhatIsQueuedAfterTheResetIsDrawn)
{
    CDebugInfo* info = CDebugInfo::Instance();
    // This line is discarded by Clear; were it kept, the draw below would show 6 vertices and 3
    // lines.
    info->AddLine({0, 0, 0}, {1, 1, 1}, kRed);
    info->Clear();
    info->AddLine({0, 0, 0}, {1, 0, 0}, kRed);
    info->AddLine({0, 0, 0}, {0, 1, 0}, kRed);
    info->AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kRed);
    StartLog();
    info->Render();
    const auto draws = Only(TakeLog(), "DrawIndexedPrimitive(");
    ASSERT_EQ(draws.size(), 2u);
    // Two lines make 4 vertices and 2 primitives. The lines are drawn before the triangles.
    EXPECT_EQ(draws[0], "DrawIndexedPrimitive(2, 0, 0, 4, 0, 2)");
    // The first 31 characters end right after the vertex count, so the remaining arguments are
    // left open.
    EXPECT_EQ(draws[1].substr(0, 31), "DrawIndexedPrimitive(4, 0, 0, 3");
    EXPECT_GE(info->GetLines().GetVertexCapacity(), 4u);
    // Render must restore each state level it saves, or the level would climb from frame to frame.
    EXPECT_EQ(rsm->GetSaveLevel(), 0u);
}

TEST_F(DebugInfoTest, GraphsShowTheNewestValuesRightToLeft)
{
    CDebugInfo* info = CDebugInfo::Instance();
    for (float v : {1.0f, 2.0f, 3.0f})
        info->AddGraphValue("fps", v);
    info->DrawGraph(0, 0, 10, 20, "fps", 2, kRed, {0, 1, 0, 1});
    const auto& vs = info->GetScreenLines().GetVertices();
    // Three value lines and four border lines, with two vertices each. The values come first,
    // which the index arithmetic below relies on.
    ASSERT_EQ(vs.size(), (3u + 4u) * 2u);
    const float columns[3] = {8, 7, 6};
    const float heights[3] = {6, 4, 2};  // scale 2 times the newest first
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(vs[size_t(2 * i)].x, columns[i]);
        EXPECT_FLOAT_EQ(vs[size_t(2 * i)].y, 10);  // middle: 0 + 1 + 18 / 2
        // Each column rises from the middle line, and up means a smaller y, so the difference is
        // start minus end.
        EXPECT_FLOAT_EQ(vs[size_t(2 * i)].y - vs[size_t(2 * i + 1)].y, heights[i]);
    }
    // The border is queued last and takes the second colour, here green.
    EXPECT_EQ(vs.back().color, 0xFF00FF00u);

    info->Clear();
    for (int i = 0; i < 97; ++i)
        info->AddGraphValue("fps", float(i));
    info->DrawGraph(0, 0, 10, 20, "fps", 1, kRed, kRed);
    // A graph 10 wide has room for eight columns, x = 8 down to 1, so older values are left out.
    // Vertex 14 starts the eighth line, at x = 1.
    EXPECT_EQ(info->GetScreenLines().GetPrimitiveCount(), 8u + 4u);
    EXPECT_FLOAT_EQ(info->GetScreenLines().GetVertices()[14].x, 1);

    info->Clear();
    // A name that never received a value still gets its border, and no columns.
    info->DrawGraph(0, 0, 10, 20, "empty", 1, kRed, kRed);
    EXPECT_EQ(info->GetScreenLines().GetPrimitiveCount(), 4u);
}

TEST_F(DebugInfoTest, TimedMessagesExpireOnTheOverlaysClock)
{
    CDebugInfo* info = WithFonts();
    info->SetConsolePosition(5, 10, 9);
    info->PrintfTimed(0.5f, "level %d", 3);
    // With 0.2 seconds a frame the message is 0.2 and then 0.4 seconds old, still under 0.5; at
    // 0.6 it is gone.
    const size_t expected[] = {1, 1, 0, 0};
    for (size_t frame = 0; frame < 4; ++frame) {
        NextFrame(0.2);
        // Clear empties the text queue and Render queues the live messages again, so afterwards
        // the queue holds exactly those still running.
        info->Clear();
        info->Render();
        EXPECT_EQ(info->GetTimedMessageCount(), expected[frame]) << "frame " << frame;
        EXPECT_EQ(info->GetQueuedText().GetEntryCount(), expected[frame]) << "frame " << frame;
    }
}

TEST_F(DebugInfoTest, LabelsBehindTheCameraAreSkippedAndLinesStack)
{
    CDebugInfo* info = WithFonts();
    // A positive height shows that a font was loaded, without which no quads could be built.
    ASSERT_GT(info->GetLineHeight(), 0);
    info->SetConsolePosition(0, 0, 9);
    D3DXMATRIX view, projection;
    D3DXMatrixIdentity(&view);
    D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, 2, 1, 100);
    rsm->SetTransform(D3DTS_VIEW, &view);
    rsm->SetTransform(D3DTS_PROJECTION, &projection);
    // The newline splits this label into two entries of one glyph each. The other label lies at z
    // = -10, behind the camera, and adds nothing.
    info->DrawLabel({0, 0, 10}, "A\nB", kRed, 1);
    info->DrawLabel({0, 0, -10}, "C", kRed, 1);
    info->Render();
    CachedText& labels = info->GetLabelText();
    ASSERT_EQ(labels.GetEntryCount(), 2u);
    ASSERT_EQ(labels.GetQuadCount(), 2u);
    const auto* v = reinterpret_cast<const CachedText::Vertex*>(labels.GetVertexBuffer()->Lock(false));
    // Each glyph takes four vertices, so v[4] begins the second line. It lies 9 lower, the line
    // height given to SetConsolePosition.
    EXPECT_FLOAT_EQ(v[4].y - v[0].y, 9);
    // The label is on the view axis, so it projects to the horizontal middle of the viewport.
    EXPECT_NEAR(v[0].x, 32.5f, 1.0f);
}

TEST_F(DebugInfoTest, PrintfKeepsAConsoleLogForOneFrame)
{
    CDebugInfo* info = CDebugInfo::Instance();
    EXPECT_FALSE(info->HasConsoleLog());
    info->Printf("%s=%d", "x", 4);
    // Text too long for the formatting buffer is cut, not refused: of 3000 characters 2046 remain.
    info->Printf("%s", std::string(3000, 'z').c_str());
    ASSERT_TRUE(info->HasConsoleLog());
    EXPECT_EQ(info->GetConsoleLog()[0], "x=4");
    EXPECT_EQ(info->GetConsoleLog()[1].size(), 2046u);
    info->Clear();
    EXPECT_FALSE(info->HasConsoleLog());
}

TEST_F(DebugInfoTest, FontFilesInTheCurrentDirectoryComeBeforeTheBuiltInOnes)
{
    // Line heights tell the fonts apart: the small font 16, the new font 43.
    const std::filesystem::path onlyNew =
        std::filesystem::temp_directory_path() / ("debuginfo-fonts-" + std::to_string(getpid()));
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    std::filesystem::create_directories(onlyNew);
    std::filesystem::copy_file(TARN_FONT_DIR "/NewFont.fnt", onlyNew / "NewFont.fnt",
                               std::filesystem::copy_options::overwrite_existing);
    struct Case {
        std::string directory;
        int lineHeight;
    };
    const Case cases[] = {
        {TARN_FONT_DIR, 16},     // both files: the small one first
        {onlyNew.string(), 43},  // a file wins over the built-in small font
        {TARN_BINARY_DIR, 16},   // no files: the program's built-in small font
    };
    // Marks the log so that only font loading inside this loop is searched for failures.
    const size_t mark = LogMark();
    for (const Case& c : cases) {
        ASSERT_EQ(chdir(c.directory.c_str()), 0) << c.directory;
        CDebugInfo* info = CDebugInfo::Instance();
        EXPECT_EQ(info->GetLineHeight(), c.lineHeight) << c.directory;
        EXPECT_GT(info->GetTextWidth("abc"), 0) << c.directory;
        EXPECT_FALSE(info->GetQueuedText().m_bSmoothFiltering);
        // The fonts are chosen on creation, so the next directory only takes effect once this
        // instance is gone.
        DeleteDebugInfo();
    }
    EXPECT_EQ(CountOf(LogSince(mark), "FAILED"), 0u);
    // By now the current directory is the last case's, so the one being removed is no longer in
    // use.
    std::filesystem::remove_all(onlyNew);
}

}  // namespace
