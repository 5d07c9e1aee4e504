// Tangent frames: the generator's splits and remap, frames orthogonal to the
// normals, the mesh rebuilt in the new vertex order, and the file cache's
// checks of names, sizes and ranges.
#include "MeshFixture.h"
#include "Scene/TangentGenerator.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

using namespace mesh_test;

namespace {

// Checks that tangent generation splits a vertex only where its triangles cannot share a frame,
// and that vertices, indices and frames still agree afterwards. The remap, which gives the old
// vertex for each new one, ties these together. The first tests call the generator directly; the
// fixture's tests go through meshes of a scene node. The cache tests work on a pair of files,
// .mend with remap and indices and .tbn with frames, found relative to the working directory. They
// therefore move into a temporary directory and turn the static cache switch on only while it is
// needed.
float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A strip of two quads whose texture is mirrored at the middle column: the
// middle vertices must be split, the outer ones not.
ScenePack::Mesh MirroredStrip()
{
    // Vertices run row by row, 0 to 2 at y = 0 and 3 to 5 at y = 1, so the middle column is
    // vertices 1 and 4. The texture's u goes 0, 1, 0 across a row, which reverses its direction at
    // that column.
    std::vector<Vertex32> v;
    for (int y = 0; y <= 1; ++y)
        for (int x = 0; x <= 2; ++x)
            v.push_back({{float(x), float(y), 0}, {0, 0, 1}, {x == 1 ? 1.0f : 0.0f, float(y)}});
    return Record(v, {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4});
}

TEST(TangentGenerator, MirroredSeamIsSplitAndRemapped)
{
    const ScenePack::Mesh r = MirroredStrip();
    std::vector<tangents::Vertex> v(6);
    // The first 32 bytes of the generator's vertex match Vertex32: position, normal and uv.
    // Zeroing first leaves the tangent and binormal defined before they are computed.
    std::memset(v.data(), 0, v.size() * sizeof(tangents::Vertex));
    for (int i = 0; i < 6; ++i)
        std::memcpy(&v[i], r.vertices().data() + i * 32, 32);
    std::vector<uint32_t> idx = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4}, remap;
    // Generate() rewrites both vectors in place, so the originals are kept for comparison.
    const std::vector<uint32_t> oldIdx = idx;
    const std::vector<tangents::Vertex> old = v;
    ASSERT_TRUE(tangents::Generate(v, idx, remap));
    EXPECT_EQ(v.size(), 8u) << "vertices 1 and 4 split";
    ASSERT_EQ(remap.size(), v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(std::memcmp(&v[i], &old[remap[i]], 32), 0) << "position, normal and uv kept, " << i;
        EXPECT_NEAR(Dot3(v[i].tangent, v[i].normal), 0, 1e-5);
        EXPECT_NEAR(Dot3(v[i].binormal, v[i].normal), 0, 1e-5);
        EXPECT_NEAR(Dot3(v[i].tangent, v[i].binormal), 0, 1e-5);
        EXPECT_NEAR(Dot3(v[i].tangent, v[i].tangent), 1, 1e-5);
    }
    // Looking up a new index in the remap must give the old index at the same place, which proves
    // that neither the triangle order nor the winding changed.
    for (size_t k = 0; k < idx.size(); ++k)
        EXPECT_EQ(remap[idx[k]], oldIdx[k]) << "triangle " << k / 3 << " keeps its corners";
    // The two halves point their tangents in opposite directions along x.
    EXPECT_LT(v[0].tangent[0] * v[2].tangent[0], 0);

    // Index 99 lies past the eight vertices, so the call must report failure.
    std::vector<uint32_t> bad = {0, 1, 99};
    EXPECT_FALSE(tangents::Generate(v, bad, remap));
}

TEST(TangentGenerator, HardEdgesStaySplitWithFramesOfTheirOwnNormals)
{
    // Two faces of a box edge; the edge vertices are stored once per face
    // with that face's normal. No vertex may be merged or lose its normal.
    tangents::Vertex v[6] = {};
    // Vertices 3 and 4 repeat the positions and texture coordinates of 0 and 1, so only the normal
    // tells them apart. A merge that ignored normals would show up as fewer than six vertices.
    const float p[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, -1}};
    const float n[6][3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}};
    const float uv[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {0, 1}};
    for (int i = 0; i < 6; ++i) {
        std::memcpy(v[i].position, p[i], 12);
        std::memcpy(v[i].normal, n[i], 12);
        v[i].s = uv[i][0];
        v[i].t = uv[i][1];
    }
    std::vector<tangents::Vertex> vertices(v, v + 6);
    // The second face is listed as 3, 5, 4 so that its winding agrees with its normal: (0, 0, -1)
    // x (1, 0, 0) = (0, -1, 0).
    std::vector<uint32_t> idx = {0, 1, 2, 3, 5, 4}, remap;
    ASSERT_TRUE(tangents::Generate(vertices, idx, remap));
    EXPECT_EQ(vertices.size(), 6u);
    EXPECT_EQ(idx, (std::vector<uint32_t>{0, 1, 2, 3, 5, 4}));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(std::memcmp(vertices[i].normal, n[i], 12), 0);
        EXPECT_NEAR(Dot3(vertices[i].tangent, n[i]), 0, 1e-5) << i;
        EXPECT_NEAR(Dot3(vertices[i].binormal, n[i]), 0, 1e-5) << i;
    }
}

class TangentFrameTest : public MeshTest {};

TEST_F(TangentFrameTest, BumpMapOnTheSecondSetReadsTheSecondCoordinates)
{
    // FVF 0x212: position, normal, two texture sets. The first set runs
    // along x, the second along y; the tangent follows the chosen set.
    struct Vertex40 {
        float p[3], n[3], uv0[2], uv1[2];
    };
    // The first set equals (x, y) and the second (y, x), so u grows along x in one and along y in
    // the other.
    const std::vector<Vertex40> v = {{{0, 0, 0}, {0, 0, 1}, {0, 0}, {0, 0}},
                                     {{1, 0, 0}, {0, 0, 1}, {1, 0}, {0, 1}},
                                     {{0, 1, 0}, {0, 0, 1}, {0, 1}, {1, 0}}};
    const uint16_t idx[3] = {0, 1, 2};
    ScenePack::Mesh r;
    r.set_vertexformat(0x212);
    r.set_numvertices(3);
    r.set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(Vertex40)));
    r.set_numindices(3);
    r.set_indices(std::string(reinterpret_cast<const char*>(idx), 6));
    for (uint32_t set : {0u, 1u}) {
        Mesh* m = Node("Tile" + std::to_string(set), {r}, {0, 1})->GetMesh(0);
        // The set must be chosen before the frame is made, because the tangents are computed from
        // its coordinates.
        m->SetBumpTexCoordIndex(set);
        m->EnsureTangentFrame(true);
        ASSERT_TRUE(m->GetTangentStream());
        const float* t = reinterpret_cast<const float*>(m->GetTangentStream()->Lock(false));
        // Component 0 is x and component 1 is y; the absolute value accepts either sign.
        EXPECT_NEAR(std::fabs(t[set == 0 ? 0 : 1]), 1, 1e-5) << "set " << set;
    }
}

TEST_F(TangentFrameTest, MeshIsRebuiltInTheSplitOrder)
{
    // These normals are zero on purpose, to take the second mesh through the case of a missing
    // normal.
    std::vector<Vertex32> v = {{{0, 0, 0}, {0, 0, 0}, {0, 0}}, {{1, 0, 0}, {0, 0, 0}, {1, 0}},
                               {{0, 1, 0}, {0, 0, 0}, {0, 1}}};
    ScenePack::Mesh strip = MirroredStrip();
    GeomObject* node = Node("Wall", {strip, Record(v, {0, 1, 2})}, {0, 1});
    for (unsigned mi = 0; mi < 2; ++mi) {
        Mesh* m = node->GetMesh(mi);
        // Copies are needed because building the frame replaces the mesh's vertex and index data.
        const std::vector<BYTE> oldVertices = m->GetVertexData();
        const std::vector<uint16_t> oldIndices = m->GetIndexData();
        m->EnsureTangentFrame(false);
        EXPECT_FALSE(m->GetTangentStream()) << "no tangents without a technique that needs them";
        m->EnsureTangentFrame(true);
        ASSERT_TRUE(m->GetTangentStream());
        const uint32_t n = m->GetFullVertexCount();
        EXPECT_EQ(m->GetTangentRemap().size(), n);
        EXPECT_EQ(m->GetTangentStream()->GetSize(), n * 32);
        EXPECT_EQ(m->GetTangentStream()->GetFormat(), 0xA0200u);
        ASSERT_EQ(m->GetVertexData().size(), n * 32u);
        const float* frames = reinterpret_cast<const float*>(m->GetTangentStream()->Lock(false));
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t from = m->GetTangentRemap()[i];
            // Each new vertex must be a byte for byte copy of the old one it came from, including
            // a zero normal.
            EXPECT_EQ(std::memcmp(m->GetVertexData().data() + i * 32, oldVertices.data() + from * 32, 32), 0);
            float normal[3];
            std::memcpy(normal, m->GetVertexData().data() + i * 32 + 12, 12);
            // Only the local copy changes: the mesh keeps its zero normal, while its frame is
            // built as if the normal were +z.
            if (Dot3(normal, normal) == 0)
                normal[2] = 1;  // a zero normal enters as +z
            // A frame is eight floats, or 32 bytes: the tangent in the first four and the binormal
            // in the next four.
            const float* t = frames + i * 8;
            const float* b = frames + i * 8 + 4;
            EXPECT_EQ(t[3], 1.0f);
            EXPECT_NEAR(Dot3(t, normal), 0, 1e-5) << mi << ":" << i;
            EXPECT_NEAR(Dot3(b, normal), 0, 1e-5);
            EXPECT_NEAR(Dot3(t, b), 0, 1e-5);
        }
        ASSERT_EQ(m->GetIndexData().size(), oldIndices.size());
        for (size_t k = 0; k < oldIndices.size(); ++k)
            EXPECT_EQ(m->GetTangentRemap()[m->GetIndexData()[k]], oldIndices[k]);
        // The index buffer must be rewritten along with the copy in memory, or drawing would use
        // the old vertex numbers.
        const uint16_t* ib = reinterpret_cast<const uint16_t*>(m->GetIndexBuffer()->Lock(false));
        EXPECT_EQ(std::memcmp(ib, m->GetIndexData().data(), oldIndices.size() * 2), 0);
    }
    // Six vertices plus the two split ones.
    EXPECT_EQ(node->GetMesh(0)->GetFullVertexCount(), 8u);
}

TEST_F(TangentFrameTest, CacheNamesWithPathPartsAreRefused)
{
    struct Case {
        const char* name;
        const char* stem;
    };
    // The stem is the node's name followed by the mesh index, so mesh 2 of Roof gives Roof2. As it
    // becomes part of a file name, a slash, a backslash or two dots anywhere make it empty.
    const Case cases[] = {{"Roof", "Roof2"}, {"..", ""}, {"a/b", ""}, {"a\\b", ""}, {"x..y", ""}};
    for (const Case& c : cases) {
        GeomObject* node = Node(c.name, {MirroredStrip(), MirroredStrip(), MirroredStrip()});
        EXPECT_EQ(node->GetMesh(2)->TangentCacheStem(), c.stem) << c.name;
    }
}

TEST_F(TangentFrameTest, CacheFilesThatDoNotFitAreMisses)
{
    // A writable array, because mkdtemp() replaces the X characters in place.
    char dir[] = "/tmp/tangentcacheXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    ASSERT_EQ(chdir(dir), 0);
    CreateDirectoryA("Tangents", nullptr);
    auto write = [](const char* name, const std::vector<uint32_t>& words) {
        FILE* f = fopen((std::string("Tangents/") + name).c_str(), "wb");
        fwrite(words.data(), 4, words.size(), f);
        fclose(f);
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> mend;
        size_t tbnRecords;
        bool hit;
    };
    // The words are the vertex count, that many remap entries, the index count and the indices: 6,
    // then 0 to 5, then 3, then 0, 1, 2.
    const std::vector<uint32_t> good = {6, 0, 1, 2, 3, 4, 5, 3, 0, 1, 2};
    const Case cases[] = {
        {"fits", good, 6, true},
        {"remap out of range", {6, 0, 1, 2, 3, 4, 9, 3, 0, 1, 2}, 6, false},
        {"index out of range", {6, 0, 1, 2, 3, 4, 5, 3, 0, 1, 6}, 6, false},
        {"count beyond the file", {600, 0, 1}, 6, false},
        {"short tangent file", good, 5, false},
        {"fewer vertices than the mesh", {2, 0, 1, 3, 0, 1, 1}, 2, false},
    };
    Mesh::SetUseTangentCache(true);
    for (const Case& c : cases) {
        write("Cached0.mend", c.mend);
        // Eight words of four bytes make one 32-byte frame.
        write("Cached0.tbn", std::vector<uint32_t>(c.tbnRecords * 8, 0));
        Mesh* m = Node("Cached", {MirroredStrip()}, {0, 1})->GetMesh(0);
        EXPECT_EQ(m->LoadTangentCache(false), c.hit) << c.what;
        // A miss must leave the mesh as it was, so that frames can still be generated from it.
        if (!c.hit) {
            EXPECT_TRUE(m->GetTangentRemap().empty()) << c.what;
            EXPECT_EQ(m->GetFullVertexCount(), 6u) << c.what;
        }
    }
    // The switch is static and would otherwise carry over into later tests.
    Mesh::SetUseTangentCache(false);
    std::filesystem::remove_all(dir);
}

TEST_F(TangentFrameTest, SavedCacheLoadsBackToTheSameMesh)
{
    char dir[] = "/tmp/tangentcacheXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    ASSERT_EQ(chdir(dir), 0);
    Mesh* made = Node("Arch", {MirroredStrip()}, {0, 1})->GetMesh(0);
    made->EnsureTangentFrame(true);
    made->SaveTangentCache(false);
    EXPECT_TRUE(std::filesystem::exists("Tangents/Arch0.mend"));
    EXPECT_EQ(std::filesystem::file_size("Tangents/Arch0.tbn"), made->GetFullVertexCount() * 32u);

    Mesh::SetUseTangentCache(true);
    // The same node name gives the same stem, so this mesh looks for the files just written.
    Mesh* loaded = Node("Arch", {MirroredStrip()}, {0, 1})->GetMesh(0);
    loaded->GenerateTangentFrame();
    Mesh::SetUseTangentCache(false);
    EXPECT_EQ(loaded->GetTangentRemap(), made->GetTangentRemap());
    EXPECT_EQ(loaded->GetIndexData(), made->GetIndexData());
    EXPECT_EQ(loaded->GetVertexData(), made->GetVertexData());
    ASSERT_TRUE(loaded->GetTangentStream());
    EXPECT_EQ(std::memcmp(loaded->GetTangentStream()->Lock(false), made->GetTangentStream()->Lock(false),
                          made->GetTangentStream()->GetSize()),
              0);
    std::filesystem::remove_all(dir);
}

}  // namespace
