// The walk surface: down-ray generation over a walk object with a hole and
// a raised block, ground heights, node lookups and the mesh hash.
#include "Units/WalkSurface.h"

#include <gtest/gtest.h>

#include "Scene/MeshFixture.h"
#include "Scene/Spline.h"
#include "Storage/Storage.h"
#include "UnitsTestSupport.h"

#include <cstring>

using units_test::MakeNet;
using units_test::ScratchDir;
using units_test::SurfaceFromText;

namespace {

// Checks the walk surface first through its queries and then through its generation from mesh
// objects. The query tests draw a small net as rows of characters; SurfaceFromText saves it to a
// scratch directory, registers that directory with the main storage and loads the file, so each
// answer also depends on a working save and load. The generation tests build a ground with a hole
// and a raised block top as mesh records and compare nodes, heights and hashes with values worked
// out by hand. A storage has to be registered before a load and removed again while its disk
// object still exists.
TEST(WalkSurfaceQueries, FindNodeNearTriesTheNeighboursInOrder)
{
    // Cells of spacing 1; the point (2.5, 2.5) lies in cell (2, 2).
    struct Case {
        const char* what;
        // Row 0 is the first string, so a row "above" in the labels has a higher index and stands
        // further down in the drawing.
        std::vector<std::string> rows;
        int row, col;  // -1: none
    };
    // Each map also holds the next candidate in the order, to show which comes first.
    const Case cases[] = {
        {"own corner", {".....", ".....", ".....", ".....", "....."}, 2, 2},
        {"then the row above", {"#####", "#####", "###.#", "##.##", "#####"}, 3, 2},
        {"then up-right", {"#####", "#####", "###.#", "###.#", "#####"}, 3, 3},
        {"then right", {"#####", "###.#", "###.#", "#####", "#####"}, 2, 3},
        {"then down-right", {"#####", "##..#", "#####", "#####", "#####"}, 1, 3},
        {"then down", {"#####", "#..##", "#####", "#####", "#####"}, 1, 2},
        {"then down-left", {"#####", "#.###", "#.###", "#####", "#####"}, 1, 1},
        {"then left", {"#####", "#####", "#.###", "#.###", "#####"}, 2, 1},
        {"then up-left", {"#####", "#####", "#####", "#.###", "#####"}, 3, 1},
        {"nothing near", {".####", "#####", "#####", "#####", "#####"}, -1, -1},
    };
    for (const Case& c : cases) {
        SurfaceFromText s(c.rows);
        ASSERT_TRUE(s.loaded) << c.what;
        // The last map does hold a node, at (0, 0), yet null is expected: the lookup stays with
        // the nodes around the cell and doesn't search the whole net for the nearest one.
        const RegularNet::Node* got = s.surface.FindNodeNear(2.5f, 2.5f);
        EXPECT_EQ(got, c.row < 0 ? nullptr : s.surface.GetNode(c.row, c.col)) << c.what;
    }
}

// Covers both halves of a cell, the grid's outside and an out vector that must stay as it was on
// failure.
TEST(WalkSurfaceQueries, HeightsFromTheCellsTwoTriangles)
{
    // Heights rise with x and more with y, with one corner pulled up.
    SurfaceFromText s({"0123", "2345", "4569", "6789"});
    ASSERT_TRUE(s.loaded);
    struct Case {
        float x, y;
        bool ok;
        // Read only when ok is true.
        float z;
    };
    // Cell (1, 1) lies in the plane z = 3 + dx + 2 dy: both triangles agree.
    const Case cases[] = {
        {1, 1, true, 3},  // at a node: the node's height
        {1.5f, 1.5f, true, 4.5f},
        {1.75f, 1.25f, true, 4.25f},
        {1.25f, 1.75f, true, 4.75f},
        {-1.5f, 1, false, 0},  // outside the grid (-0.5 truncates into column 0)
        {3.5f, 1, false, 0},
    };
    for (const Case& c : cases) {
        // Filled with -1 so that a write on the failing path would show.
        D3DXVECTOR3 out(-1, -1, -1);
        EXPECT_EQ(s.surface.GetHeight(c.x, c.y, &out), c.ok) << c.x << "," << c.y;
        if (c.ok)
            EXPECT_NEAR(out.z, c.z, 1e-5f) << c.x << "," << c.y;
        else
            EXPECT_EQ(out, D3DXVECTOR3(-1, -1, -1)) << "untouched";
    }
    // Cell (1, 2): A(1,2)=4, B(1,3)=5, C(2,3)=9, D(2,2)=6. At (2.75, 1.25),
    // dx 0.75 >= dy 0.25: triangle A-B-C, z = 4 + 0.75 * 1 + 0.25 * 4.
    D3DXVECTOR3 out;
    // The cell isn't flat, so the choice of triangle matters: A-D-C at this point would give 4 +
    // 0.25 * 2 + 0.75 * 3 = 6.75 instead of 5.75.
    ASSERT_TRUE(s.surface.GetHeight(2.75f, 1.25f, &out));
    EXPECT_NEAR(out.z, 5.75f, 1e-5f);
    // At (2.25, 1.75): triangle A-D-C, z = 4 + 0.75 * 2 + 0.25 * 3.
    ASSERT_TRUE(s.surface.GetHeight(2.25f, 1.75f, &out));
    // Here dx 0.25 < dy 0.75; taking A-B-C by mistake would give 4 + 0.25 + 0.75 * 4 = 7.25.
    EXPECT_NEAR(out.z, 6.25f, 1e-5f);
}

// A surface without a net accepts every position asked here but finds no nodes; with a net, odd
// coordinates must be refused without failing.
TEST(WalkSurfaceQueries, ValidPositionsAndUninitialisedAnswers)
{
    WalkSurface empty;
    D3DXVECTOR3 p(5, 6, 7);
    // Success with the point unchanged lets a caller keep its own height where there is no
    // surface.
    EXPECT_TRUE(empty.GetHeight(1, 1, &p));
    EXPECT_EQ(p, D3DXVECTOR3(5, 6, 7));
    EXPECT_TRUE(empty.IsValidPosition(1, 1, &p));
    EXPECT_EQ(empty.FindNodeNear(0, 0), nullptr);
    EXPECT_EQ(empty.GetRandomNode(), nullptr);
    EXPECT_EQ(empty.GetMaxZ(), 0.0f);
    EXPECT_EQ(empty.GetMinZ(), 0.0f);
    const size_t mark = units_test::LogMark();
    EXPECT_FALSE(empty.Save("never.bin"));
    // LogSince strips the time stamps, which is what makes an exact comparison of the text
    // possible.
    EXPECT_EQ(units_test::LogSince(mark), "Error while saving surface. Trying to save uninitialized surface.\n");
    EXPECT_FALSE(empty.Generate(nullptr, 2, 2));

    // The four nodes of rows 2 and 3, columns 2 and 3, are left out, so cells touching them are
    // incomplete.
    SurfaceFromText s({"....", "....", "..##", "..##"});
    ASSERT_TRUE(s.loaded);
    // The coordinate of the last column, not the column count: four columns at spacing 1 end at 3.
    EXPECT_EQ(s.surface.GetMaxX(), 3.0f);
    struct Case {
        D3DXVECTOR3 p;
        bool valid;
    };
    // The reach is shorter than that of FindNodeNear. (2.5, 2.5) lies about 1.58 from its closest
    // nodes and is refused, while (2.2, 1.5) lies about 0.54 from the node in row 1, column 2 and
    // is accepted.
    for (const Case& c : {Case{{0.5f, 0.5f, 0}, true},    // complete cell
                          Case{{2.5f, 2.5f, 0}, false},   // in the cut corner, far from nodes
                          Case{{2.2f, 1.5f, 0}, true},    // incomplete cell, node within reach
                          Case{{-30, -30, 0}, false},     // far outside
                          Case{{1e30f, 1, 0}, false},     // beyond any grid index
                          Case{{1, -1e30f, 0}, false},
                          Case{{std::nanf(""), 1, 0}, false}}) {
        // The query gets a copy through the pointer, so the message below still prints the
        // coordinates that were asked for.
        D3DXVECTOR3 q = c.p;
        EXPECT_EQ(s.surface.IsValidPosition(q.x, q.y, &q), c.valid) << c.p.x << "," << c.p.y;
    }
    // Scripts hand in any number: far and not-a-number points find no node.
    for (const float x : {1e30f, -1e30f, std::nanf(""), HUGE_VALF})
        EXPECT_EQ(s.surface.FindNodeNear(x, 1), nullptr) << x;
    // An outer radius far larger than any grid index has to be held to the net's limits and still
    // give a node.
    EXPECT_NE(s.surface.GetNet().GetRandomNodeInRing(D3DXVECTOR3(1, 1, 0), 0, 1e30f), nullptr) << "the whole net";
    EXPECT_EQ(s.surface.GetNet().GetRandomNodeInRing(D3DXVECTOR3(std::nanf(""), 1, 0), 0, 1), nullptr);
}

// Equal ends are no path. The list starts with one null entry so that leftovers from before a
// search can be noticed.
TEST(WalkSurfaceQueries, PathWrappersRefuseBadEnds)
{
    SurfaceFromText s({"....", "....", "...."});
    ASSERT_TRUE(s.loaded);
    RegularNet::NodeList nodes{nullptr};
    RegularNet::Node* a = s.surface.GetNode(0, 0);
    RegularNet::Node* b = s.surface.GetNode(2, 3);
    EXPECT_FALSE(s.surface.FindPath(a, a, nodes, false));
    EXPECT_EQ(nodes.size(), 1u);
    // The null entry from the start must be gone now, or it would be the front element.
    ASSERT_TRUE(s.surface.FindPath(a, b, nodes, false));
    EXPECT_EQ(nodes.front(), a) << "the list is emptied first";
    CSpline spline;
    ASSERT_TRUE(s.surface.FindPathSpline(a, b, &spline, false));
    // The spline comes from a second search between the same ends, so equal counts mean one point
    // per node and the same route length both times.
    EXPECT_EQ(spline.GetPoints().size(), nodes.size());
    EXPECT_TRUE(spline.IsDirty());
}

// Generation over meshes needs a device for the mesh build.
class WalkSurfaceGenerate : public mesh_test::MeshTest {
protected:
    // A 4 x 4 ground of unit quads rising 0.25 per unit of x, without the
    // quad at (1..2, 1..2); and a block top at height 2 over (2.6..3.4, 2.6..3.4).
    static ScenePack::Mesh Ground()
    {
        // Vertices go in row by row, five to a row, so vertex (x, y) has index y * 5 + x.
        std::vector<mesh_test::Vertex32> v;
        std::vector<uint16_t> idx;
        for (int y = 0; y <= 4; ++y)
            for (int x = 0; x <= 4; ++x)
                v.push_back({{float(x), float(y), 0.25f * x}, {0, 0, 1}, {0, 0}});
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Only the two triangles are left out. The quad's four corners stay in the vertex
                // list because the neighbouring quads use them.
                if (x == 1 && y == 1)
                    continue;
                // Corners in the order lower left, lower right, upper right, upper left. Quad (2,
                // 1) gives 7, 8, 13, 12 and is split along 7-13.
                const uint16_t a = uint16_t(y * 5 + x), b = uint16_t(a + 1), c = uint16_t(a + 6), d = uint16_t(a + 5);
                idx.insert(idx.end(), {a, b, c, a, c, d});
            }
        return mesh_test::Record(v, idx);
    }
    // A single face without sides. At a node spacing of 0.5 only the point (3, 3) falls on it,
    // since 2.5 and 3.5 miss its edges.
    static ScenePack::Mesh BlockTop()
    {
        const std::vector<mesh_test::Vertex32> v = {{{2.6f, 2.6f, 2}, {0, 0, 1}, {0, 0}},
                                                    {{3.4f, 2.6f, 2}, {0, 0, 1}, {1, 0}},
                                                    {{3.4f, 3.4f, 2}, {0, 0, 1}, {1, 1}},
                                                    {{2.6f, 3.4f, 2}, {0, 0, 1}, {0, 1}}};
        return mesh_test::Record(v, {0, 1, 2, 0, 2, 3});
    }
    // Works out the expected hash separately from the tested function: the bit patterns of all x
    // go into word 0, of y into word 1 and of z into word 2. XOR ignores vertex order, and equal
    // values cancel in pairs.
    static MeshHash XorOf(const ScenePack::Mesh& record)
    {
        // Starts from the default hash, the same value a null object is expected to give.
        MeshHash h;
        std::vector<mesh_test::Vertex32> v(record.numvertices());
        std::memcpy(v.data(), record.vertices().data(), v.size() * sizeof(mesh_test::Vertex32));
        for (const auto& vertex : v)
            for (int k = 0; k < 3; ++k) {
                uint32_t bits;
                std::memcpy(&bits, &vertex.p[k], 4);
                h.words[k] ^= bits;
            }
        return h;
    }
};

// The ground spans 0 to 4, so 8 cells a side give nodes 0.5 apart, and row or column n lies at n *
// 0.5.
TEST_F(WalkSurfaceGenerate, DownRaysMakeNodesWhereTheObjectIs)
{
    GeomObject* walk = Node("Walk", {Ground(), BlockTop()});
    WalkSurface surface;
    ASSERT_TRUE(surface.Generate(walk, 8, 8));
    const RegularNet& net = surface.GetNet();
    EXPECT_EQ(net.GetLastColumn(), 8);
    EXPECT_FLOAT_EQ(net.GetCellWidth(), 0.5f);
    struct Case {
        const char* what;
        int row, col;
        bool node;
        float z;
    };
    // Row 1, column 1 is (0.5, 0.5) with height 0.25 * 0.5 = 0.125. Row 3, column 3 is (1.5, 1.5),
    // inside the hole. Row 6, column 6 is (3, 3), where the block at 2 wins over the ground at
    // 0.75 below it.
    const Case cases[] = {
        {"ground", 1, 1, true, 0.125f},
        {"ground at the far corner", 8, 8, true, 1.0f},
        {"in the hole", 3, 3, false, 0},
        {"on the block", 6, 6, true, 2.0f},
        {"ground beside the block", 6, 4, true, 0.5f},
    };
    for (const Case& c : cases) {
        const RegularNet::Node* n = net.GetNode(c.row, c.col);
        ASSERT_EQ(n != nullptr, c.node) << c.what;
        if (n) {
            EXPECT_NEAR(n->position.z, c.z, 1e-5f) << c.what;
        }
    }
    EXPECT_FLOAT_EQ(surface.GetMaxZ(), 2.0f);
    EXPECT_FLOAT_EQ(surface.GetMinZ(), 0.0f);
    // A search routes round the hole.
    RegularNet::NodeList path;
    ASSERT_TRUE(surface.FindPath(surface.GetNode(3, 1), surface.GetNode(3, 5), path, false));
    // Nodes on the hole's rim at 1 and 2 are allowed; the margin of 0.01 keeps them out of the
    // check.
    for (const RegularNet::Node* n : path)
        EXPECT_FALSE(n->position.x > 1.01f && n->position.x < 1.99f && n->position.y > 1.01f && n->position.y < 1.99f);
    // The straight row from column 1 to 5 would have five nodes, but its middle one is in the
    // hole.
    EXPECT_GE(path.size(), 5u);
}

// A surface file carries the hash of the object it was made from, and loading for another object
// or another grid size is refused.
TEST_F(WalkSurfaceGenerate, HashRulesAndTheFileForItsObject)
{
    GeomObject* one = Node("One", {Ground()});
    GeomObject* two = Node("Two", {Ground(), BlockTop()});
    const MeshHash seeds;
    EXPECT_EQ(ComputeMeshHash(nullptr), seeds);
    EXPECT_EQ(ComputeMeshHash(one), XorOf(Ground()));
    // With more than one mesh the hash is all zeros instead of an XOR over both.
    EXPECT_EQ(ComputeMeshHash(two), (MeshHash{{0, 0, 0}}));

    ScratchDir dir;
    WalkSurface made;
    ASSERT_TRUE(made.Generate(one, 4, 4));
    ASSERT_TRUE(made.Save(dir.File("one.bin").c_str()));
    Storage::CDiskStorage disk;
    disk.SetRootDirectory(dir.Path().string().c_str());
    // Registered only after the ASSERT lines above, since an early return from here on would leave
    // the storage pointing at a destroyed local disk.
    Storage::CMainStorage::Instance()->AddStorage(&disk, true);
    WalkSurface same, other, sized, wrongSize;
    const size_t mark = units_test::LogMark();
    // Sizes of 0 skip the check of the grid size; the loads further down pass real sizes, one
    // matching the 4 x 4 file and one not.
    const bool sameOk = same.Load("one.bin", one, 0, 0);
    const bool otherOk = other.Load("one.bin", two, 0, 0);
    const bool sizedOk = sized.Load("one.bin", one, 4, 4);
    const bool wrongOk = wrongSize.Load("one.bin", one, 5, 4);
    const std::string log = units_test::LogSince(mark);
    Storage::CMainStorage::Instance()->RemoveStorage(&disk);
    EXPECT_TRUE(sameOk);
    EXPECT_TRUE(same.IsInitialised());
    EXPECT_FALSE(otherOk) << "another object's geometry";
    EXPECT_FALSE(other.IsInitialised());
    EXPECT_TRUE(sizedOk);
    EXPECT_FALSE(wrongOk);
    // One message for each of the two refused loads and none from the two that succeed.
    EXPECT_EQ(units_test::CountOf(log, "different from hashed"), 2u);
    EXPECT_EQ(same.GetNet().GetNodeList().size(), made.GetNet().GetNodeList().size());
    EXPECT_EQ(same.GetNode(2, 2)->links.size(), made.GetNode(2, 2)->links.size()) << "linked after loading";
}

}  // namespace
