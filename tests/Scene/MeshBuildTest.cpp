// Meshes from pack records: the skinned-vertex split, optimisation that keeps
// the triangles, refused records, smoothing keys, clones and key blending.
#include "MeshFixture.h"

#include <algorithm>
#include <array>
#include <set>

#include <d3dx9.h>

using namespace mesh_test;

namespace {

using Triangle = std::array<std::array<float, 3>, 3>;

// Triangles as position triples, each rotated to start at its smallest
// corner so that a reordered triangle still compares equal.
std::multiset<Triangle> Triangles(const std::vector<BYTE>& vertices, uint32_t stride,
                                  const std::vector<uint16_t>& indices)
{
    // A multiset keeps duplicates, so a triangle that is lost or drawn twice also makes two
    // results differ.
    std::multiset<Triangle> out;
    // Writing the bound as f + 2 < size keeps an empty list from wrapping below zero, and leaves
    // out a trailing incomplete triple.
    for (size_t f = 0; f + 2 < indices.size(); f += 3) {
        Triangle t;
        for (int c = 0; c < 3; ++c) {
            const D3DXVECTOR3 p = PositionOf(vertices, stride, indices[f + c]);
            t[c] = {p.x, p.y, p.z};
        }
        // Rotation keeps the winding: (b, c, a) becomes (a, b, c), while the flipped (a, c, b)
        // stays different, so a triangle turned round is not taken for the same one.
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.insert(t);
    }
    return out;
}

TEST_F(MeshTest, SkinnedRecordIsSplitIntoPlainVerticesAndBlendRecords)
{
    // 0x111C: XYZB4 with four bone bytes, normal, one texture set; 48 bytes.
    struct Skinned {
        float p[3];
        float weights[3];
        uint8_t bones[4];
        float n[3];
        float uv[2];
    };
    // The structs are copied into the record as raw bytes, so padding would shift the fields away
    // from the layout the format describes: 12 + 12 + 4 + 12 + 8 = 48.
    static_assert(sizeof(Skinned) == 48);
    std::vector<Skinned> v = {{{0, 0, 0}, {0.5f, 0.25f, 0.25f}, {1, 2, 255, 255}, {0, 0, 1}, {0, 0}},
                              {{1, 0, 0}, {1, 0, 0}, {3, 255, 255, 255}, {0, 1, 0}, {1, 0}},
                              {{0, 1, 0}, {0.1f, 0.2f, 0.7f}, {0, 1, 2, 3}, {1, 0, 0}, {0, 1}}};
    // Descending order, so that a pass that renumbered or sorted the indices would show in the
    // comparison with idx below.
    const std::vector<uint16_t> idx = {2, 1, 0};
    ScenePack::Mesh r;
    r.set_vertexformat(0x111C);
    r.set_numvertices(3);
    r.set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * 48));
    r.set_numindices(3);
    r.set_indices(std::string(reinterpret_cast<const char*>(idx.data()), 6));
    auto* bone = r.add_bone();
    bone->set_name("Hip");
    bone->set_index(258);  // kept as its low byte
    GeomObject* node = Node("Body", {r});
    ASSERT_EQ(node->GetNumMeshes(), 1u);
    Mesh* m = node->GetMesh(0);

    // 0x112 is XYZ (0x002), normal (0x010) and one texture set (0x100). Taking the 16 bytes of
    // weights and bones out of each 48-byte vertex leaves the stride of 32.
    EXPECT_EQ(m->GetFvf(), 0x112u);
    EXPECT_EQ(m->GetStride(), 32u);
    ASSERT_EQ(m->GetBlendData().size(), 3u);
    ASSERT_EQ(m->GetVertexData().size(), 3u * 32);
    for (uint32_t i = 0; i < 3; ++i) {
        const BYTE* out = m->GetVertexData().data() + i * 32;
        // Position, normal and texture coordinates sit at 0, 28 and 40 in the source and close up
        // to 0, 12 and 24 in the plain vertex.
        EXPECT_EQ(std::memcmp(out, v[i].p, 12), 0) << i;
        EXPECT_EQ(std::memcmp(out + 12, v[i].n, 12), 0) << i;
        EXPECT_EQ(std::memcmp(out + 24, v[i].uv, 8), 0) << i;
        // The 16 bytes run on past weights into bones on purpose: a blend record is the three
        // floats followed directly by the four bone bytes.
        EXPECT_EQ(std::memcmp(&m->GetBlendData()[i], v[i].weights, 16), 0) << i;
    }
    EXPECT_TRUE(m->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC);
    EXPECT_EQ(m->GetIndexData(), idx) << "blended meshes keep their order";
    ASSERT_EQ(m->GetBoneCount(), 1u);
    EXPECT_EQ(m->GetBone(0), "Hip");
    // 258 is 0x102, whose low byte is 2.
    EXPECT_EQ(m->GetBoneIndex(0), 2);
}

TEST_F(MeshTest, OptimisationReordersButKeepsTheSameTriangles)
{
    // 49 vertices and 72 triangles, listed in Grid's scattered order.
    const ScenePack::Mesh r = Grid(6);
    const std::vector<BYTE> inVertices(r.vertices().begin(), r.vertices().end());
    // The record holds its indices as a byte string, two bytes to an index, hence the halved
    // count.
    std::vector<uint16_t> inIndices(r.indices().size() / 2);
    std::memcpy(inIndices.data(), r.indices().data(), r.indices().size());

    struct Case {
        std::vector<int> frames;
        bool reordered;
    };
    // The same grid is built with one frame, where the index order must change, and with frames at
    // 0 and 1000, where the record's order must stay.
    for (const Case& c : {Case{{0}, true}, Case{{0, 1000}, false}}) {
        Mesh* m = Node("Ground", {r}, c.frames)->GetMesh(0);
        // Comparing positions instead of index values lets the optimiser renumber the vertices as
        // well as reorder the triangles.
        EXPECT_EQ(Triangles(m->GetVertexData(), 32, m->GetIndexData()), Triangles(inVertices, 32, inIndices));
        // Tests both directions: an untouched order fails the single-frame case, and a changed one
        // fails the two-frame case.
        EXPECT_EQ(m->GetIndexData() != inIndices, c.reordered) << c.frames.size() << " frames";
        // The buffers hold what the CPU copies hold.
        const BYTE* vb = m->GetVertexBuffer()->Lock(false);
        EXPECT_EQ(std::vector<BYTE>(vb, vb + m->GetVertexBuffer()->GetSize()), m->GetVertexData());
        const BYTE* ib = m->GetIndexBuffer()->Lock(false);
        EXPECT_EQ(std::memcmp(ib, m->GetIndexData().data(), m->GetIndexData().size() * 2), 0);
        EXPECT_EQ(m->GetVertexBuffer()->GetName(), "Ground_mesh00");
    }
}

TEST_F(MeshTest, BadRecordsAreLoggedAndSkipped)
{
    const std::vector<Vertex32> tri = {{{0, 0, 0}, {0, 0, 1}, {0, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 0}},
                                       {{0, 1, 0}, {0, 0, 1}, {0, 1}}};
    struct Case {
        const char* what;
        ScenePack::Mesh record;
    };
    std::vector<Case> cases;
    {
        // Four vertices of 32 bytes need 128 bytes, but the record carries only 96.
        ScenePack::Mesh r = Record(tri, {0, 1, 2});
        r.set_numvertices(4);
        cases.push_back({"vertex bytes", r});
    }
    {
        ScenePack::Mesh r = Record(tri, {0, 1, 2});
        // Nine indices need 18 bytes and the record has 6.
        r.set_numindices(9);
        cases.push_back({"index bytes", r});
    }
    // Three vertices allow indices 0 to 2, so 3 is the first value out of range.
    cases.push_back({"index out of range", Record(tri, {0, 1, 3})});
    {
        ScenePack::Mesh r = Record(tri, {0, 1, 2});
        r.set_numvertices(-1);
        cases.push_back({"negative count", r});
    }
    {
        // XYZB2 (0x8) with a normal: 32 bytes like 0x112, but not the skinned form.
        ScenePack::Mesh r = Record(tri, {0, 1, 2}, 0x18);
        // Two blend weights make this 12 + 8 + 12 = 32 bytes a vertex, so the byte count agrees
        // with the format and only the blend form is left as a reason to refuse the record.
        r.set_vertices(std::string(3 * 32, '\0'));
        cases.push_back({"blend form", r});
    }
    for (const Case& c : cases) {
        const size_t mark = LogMark();
        // A good record follows the bad one, to show that a refusal drops one mesh and not the
        // whole node.
        GeomObject* node = Node("Rock", {c.record, Record(tri, {0, 1, 2})});
        EXPECT_NE(LogSince(mark).find("Object Rock[0] has bad mesh data"), std::string::npos) << c.what;
        ASSERT_EQ(node->GetNumMeshes(), 1u) << c.what;
        // The surviving mesh is numbered 0 although its record came second: a refused record uses
        // up no mesh index.
        EXPECT_EQ(node->GetMesh(0)->GetMeshIndex(), 0u) << c.what;
    }
}

TEST_F(MeshTest, VertexColourIsReportedAndBuilt)
{
    ScenePack::Mesh r;
    r.set_vertexformat(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    r.set_numvertices(3);
    // Position, colour and one texture set take 12 + 4 + 8 = 24 bytes a vertex.
    r.set_vertices(std::string(3 * 24, '\0'));
    const uint16_t idx[3] = {0, 1, 2};
    r.set_numindices(3);
    r.set_indices(std::string(reinterpret_cast<const char*>(idx), 6));
    const size_t mark = LogMark();
    GeomObject* node = Node("Lamp", {r});
    // The colour is only reported. Unlike the bad records above, this one still becomes a mesh.
    EXPECT_NE(LogSince(mark).find("Object Lamp[0] have vertex color.\n"), std::string::npos);
    EXPECT_EQ(node->GetNumMeshes(), 1u);
}

TEST(SmoothingKey, CoordinatesTruncateTowardZeroAtTenThousandths)
{
    struct Case {
        float a, b;
        bool same;
    };
    // Scaled by 10000, -0.5 and 0.5 both truncate to 0, and 1.1 and 1.9 both to 1. But 0.9 and 1.1
    // give 0 and 1, so two close values on either side of a step get different keys.
    const Case cases[] = {
        {-0.00005f, 0.00005f, true}, {0.00011f, 0.00019f, true}, {0.00009f, 0.00011f, false},
        {-0.00011f, 0.00011f, false}, {12.34561f, 12.34569f, true},
    };
    for (const Case& c : cases) {
        const SmoothingKey a(D3DXVECTOR3(c.a, 1, 2)), b(D3DXVECTOR3(c.b, 1, 2));
        EXPECT_EQ(a == b, c.same) << c.a << " " << c.b;
        // Ordered containers treat two keys as one when neither is less, so operator< has to agree
        // with operator==.
        EXPECT_EQ(!(a < b) && !(b < a), c.same);
    }
}

TEST_F(MeshTest, SmoothedNormalsAreSharedAcrossSplitVertices)
{
    // Two triangles folded along the x axis; the edge vertices are stored
    // twice (a hard edge) and differ only below the key's precision.
    const std::vector<Vertex32> v = {
        {{0, 0, 0}, {0, 0, 1}, {0, 0}},        {{1, 0, 0}, {0, 0, 1}, {1, 0}},
        {{0, 1, 0}, {0, 0, 1}, {0, 1}},        {{0.00001f, 0, 0}, {0, -1, 0}, {0, 0}},
        {{0, 0, 1}, {0, -1, 0}, {0, 1}},       {{1, 0.00002f, 0}, {0, -1, 0}, {1, 0}},
    };
    // Two frames keep the record's index order, as the optimisation test shows, so the vertex
    // numbers used below still mean the corners listed above.
    Mesh* m = Node("Fold", {Record(v, {0, 1, 2, 3, 4, 5})}, {0, 1})->GetMesh(0);
    m->ComputeSmoothedNormals();
    const auto& s = m->GetSmoothedVertexData();
    auto normal = [&](int i) {
        D3DXVECTOR3 n;
        // The normal follows the 12-byte position in each 32-byte vertex.
        std::memcpy(&n, s.data() + i * 32 + 12, 12);
        return n;
    };
    // The two faces point along z and y. Their unit normals add up to a vector of length sqrt(2),
    // so each part normalises to 1 / sqrt(2), about 0.7071. The signs depend on the winding, hence
    // the fabs below.
    const float h = std::sqrt(0.5f);
    const D3DXVECTOR3 first = normal(0);
    // Vertices 0 and 3 form one split pair, 1 and 5 the other; their offsets of 0.00001 and
    // 0.00002 truncate to 0 in the key.
    for (int i : {0, 1, 3, 5}) {
        const D3DXVECTOR3 n = normal(i);
        EXPECT_NEAR(n.x, 0, 1e-4) << i;
        EXPECT_NEAR(std::fabs(n.y), h, 1e-4) << i;
        EXPECT_NEAR(std::fabs(n.z), h, 1e-4) << i;
        // Compared bit for bit: split vertices must get the very same normal, since even a nearly
        // equal one could open a seam.
        EXPECT_EQ(std::memcmp(&n, &first, 12), 0) << i;
    }
    // Corners 2 and 4 each belong to a single triangle, so they keep the direction of that face.
    EXPECT_NEAR(std::fabs(normal(2).z), 1, 1e-5);
    EXPECT_NEAR(std::fabs(normal(4).y), 1, 1e-5);
}

TEST_F(MeshTest, CloneOwnsItsVertexBuffer)
{
    GeomObject* source = Node("Box", {Grid(2)}, {0, 1000});
    GeomObject* clone = new GeomObject(*source, "Box2", true);
    // Listed at once, so that the fixture deletes the clone if an ASSERT leaves the test early.
    nodes.push_back(clone);
    Mesh* a = source->GetMesh(0);
    Mesh* b = clone->GetMesh(0);
    ASSERT_NE(a, b);
    EXPECT_EQ(b->GetOwner(), clone);
    // The buffer is named after the source's buffer, not after the new node "Box2".
    EXPECT_EQ(b->GetVertexBuffer()->GetName(), "Box_mesh00_clone");
    EXPECT_EQ(a->GetIndexBuffer(), b->GetIndexBuffer()) << "indices stay shared";
    const std::vector<BYTE> before(a->GetVertexBuffer()->Lock(false),
                                   a->GetVertexBuffer()->Lock(false) + a->GetVertexBuffer()->GetSize());

    clone->StartMeshAnimation(0, 1000, 0, 1, -1, false);
    // Both key sets are this one array, so the blend gives (5, 5, 5) at any weight. The check is
    // about which buffer is written, not about the arithmetic.
    std::vector<MeshVertexKey> keys(b->GetFullVertexCount(), MeshVertexKey{{5, 5, 5}, {0, 1, 0}});
    b->BlendVertexKeys(0.5f, keys.data(), uint32_t(keys.size()), keys.data(), uint32_t(keys.size()));
    EXPECT_TRUE(b->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC);
    // The source's usage must not follow the clone's, or a static mesh would change because a copy
    // of it is animated.
    EXPECT_FALSE(a->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC);
    EXPECT_EQ(std::memcmp(a->GetVertexBuffer()->Lock(false), before.data(), before.size()), 0);
    EXPECT_EQ(PositionOf(std::vector<BYTE>(b->GetVertexBuffer()->Lock(false),
                                           b->GetVertexBuffer()->Lock(false) + 32),
                         32, 0),
              D3DXVECTOR3(5, 5, 5));

    // The clone's mesh is destroyed with the clone alone.
    nodes.pop_back();
    delete clone;
    EXPECT_EQ(a->GetRefCount(), 1);
}

TEST_F(MeshTest, KeyBlendingStopsAtTheSmallestCount)
{
    Mesh* m = Node("Flag", {Grid(1)}, {0, 1000})->GetMesh(0);  // 4 vertices
    ASSERT_EQ(m->GetFullVertexCount(), 4u);
    // 128 bytes are all four vertices of 32 bytes.
    const std::vector<BYTE> before(m->GetVertexBuffer()->Lock(false), m->GetVertexBuffer()->Lock(false) + 128);
    std::vector<MeshVertexKey> a(2, MeshVertexKey{{2, 0, 0}, {0, 0, 1}});
    std::vector<MeshVertexKey> b(9, MeshVertexKey{{4, 0, 0}, {0, 0, 1}});
    // With 4 vertices, 2 keys and 9 keys, only two vertices are written. Their x is 2 + (4 - 2) *
    // 0.25 = 2.5.
    m->BlendVertexKeys(0.25f, a.data(), 2, b.data(), 9);
    const std::vector<BYTE> after(m->GetVertexBuffer()->Lock(false), m->GetVertexBuffer()->Lock(false) + 128);
    EXPECT_EQ(PositionOf(after, 32, 0).x, 2.5f);
    EXPECT_EQ(PositionOf(after, 32, 1).x, 2.5f);
    // Byte 64 is where vertex 2 starts, the first one without a key in the shorter set.
    EXPECT_EQ(std::memcmp(after.data() + 64, before.data() + 64, 64), 0) << "vertices beyond a key set are kept";
    EXPECT_EQ(std::memcmp(after.data() + 24, before.data() + 24, 8), 0) << "texture coordinates are kept";
}

// A blend asked for again is not written again (no second upload), unless
// the buffer was written since or the blend differs.
TEST_F(MeshTest, RepeatedKeyBlendWritesOnlyWhenSomethingChanged)
{
    Mesh* m = Node("Flag", {Grid(1)}, {0, 1000})->GetMesh(0);  // 4 vertices
    std::vector<MeshVertexKey> a(4, MeshVertexKey{{2, 0, 0}, {0, 0, 1}});
    std::vector<MeshVertexKey> b(4, MeshVertexKey{{4, 0, 0}, {0, 0, 1}});
    const auto& buffer = m->GetVertexBuffer();
    // Reads through Lock(false), which must not count as a write: otherwise the check after one
    // case would make the next, equal blend look out of date.
    auto firstX = [&] { return PositionOf(std::vector<BYTE>(buffer->Lock(false), buffer->Lock(false) + 32), 32, 0).x; };
    struct Case {
        const char* what;
        float t;
        bool scribble;  // someone else writes the buffer first
        bool writes;
        float x;
    };
    // The order matters, as each case starts from the buffer and the remembered blend that the one
    // before it left.
    const Case cases[] = {
        {"first blend", 0.5f, false, true, 3.0f},
        {"same blend", 0.5f, false, false, 3.0f},
        {"buffer written since", 0.5f, true, true, 3.0f},
        {"new weight", 0.25f, false, true, 2.5f},
        {"same again", 0.25f, false, false, 2.5f},
    };
    for (const Case& c : cases) {
        if (c.scribble)
            std::memset(buffer->Lock(true), 0, 32);
        // Read after the scribble, so that a difference can come only from the blend itself.
        const uint64_t before = buffer->GetWriteCount();
        m->BlendVertexKeys(c.t, a.data(), 4, b.data(), 4);
        EXPECT_EQ(buffer->GetWriteCount() != before, c.writes) << c.what;
        EXPECT_EQ(firstX(), c.x) << c.what;
    }
    // Other key sets at the same weight are blended.
    std::vector<MeshVertexKey> other(4, MeshVertexKey{{8, 0, 0}, {0, 0, 1}});
    // Weight, first set and counts equal those of the last case. Only the second set differs, and
    // 2 + (8 - 2) * 0.25 = 3.5 shows that it was used.
    m->BlendVertexKeys(0.25f, a.data(), 4, other.data(), 4);
    EXPECT_EQ(firstX(), 3.5f);
}

TEST_F(MeshTest, APassWithoutMaterialDrawsWithItsFormat)
{
    Mesh* m = Node("Plain", {Grid(2)})->GetMesh(0);
    // Set to something other than the expected CCW, so that the check after the pass can tell
    // whether the state was put back.
    m->SetCullModeOverride(D3DCULL_NONE);
    StartLog();
    m->Render(device);
    std::vector<std::string> log = TakeLog();
    // 274 is 0x112 in decimal.
    EXPECT_EQ(Only(log, "SetFVF"), std::vector<std::string>{"SetFVF(274)"});
    const auto draws = Only(log, "DrawIndexedPrimitive(");
    ASSERT_EQ(draws.size(), 1u);
    // A 2 x 2 grid has 9 vertices and 8 triangles; the triangle count is the last argument of the
    // call.
    EXPECT_NE(draws[0].find(", 9, "), std::string::npos) << draws[0];
    EXPECT_NE(draws[0].find(", 8)"), std::string::npos) << draws[0];
    EXPECT_EQ(Only(log, "SetStreamSource(1, #0, 0, 0)").size(), 2u) << "tangent and skinning streams unbound";
    EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW)) << "override undone after the pass";

    // With a user clip plane and a vertex shader, the pass draws one
    // triangle first so that the plane is taken into clip space.
    LPD3DXBUFFER code = nullptr;
    const char* source = "vs_1_1\ndcl_position v0\nmov oPos, v0\n";
    ASSERT_EQ(D3DXAssembleShader(source, UINT(std::strlen(source)), nullptr, nullptr, 0, &code, nullptr), D3D_OK);
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
    code->Release();
    rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    rsm->SetClipPlane(D3DXPLANE(0, 0, 1, 0));
    rsm->SetWorldSpacePlaneFlag();
    m->SetUseEffect(true);
    device->SetVertexShader(shader);
    m->Render(device);
    log = TakeLog();
    const auto clipped = Only(log, "DrawIndexedPrimitive(");
    // The single triangle has to come first and the full draw of 8 after it, so the order of the
    // calls is checked too.
    ASSERT_EQ(clipped.size(), 2u);
    EXPECT_NE(clipped[0].find(", 1)"), std::string::npos) << clipped[0];
    EXPECT_NE(clipped[1].find(", 8)"), std::string::npos) << clipped[1];
    // Unbound before the test gives up its own reference, so that the device does not hold the
    // shader past this test.
    device->SetVertexShader(nullptr);
    shader->Release();
}

}  // namespace
