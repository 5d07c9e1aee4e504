// Skinning: the SSE loops against the scalar reference, the modifier's
// records, bones and conversions, its pause with the clock, and skinning on
// the device (the bone stream and the "BoneMatrices" rows the null device
// records).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "Graphics/DebugInfo.h"
#include "MeshRenderFixture.h"
#include "Scene/Skinning.h"

namespace {

using namespace mesh_test;

// One skinned vertex of the pack form: position, three weights and four bone
// bytes, normal, one or two texture sets.
struct SkinVertex {
    D3DXVECTOR3 p;
    // Three weights are stored for up to four bones.
    float w[3];
    // Indices into the record's bone list. 255 marks a slot without a bone.
    uint8_t bones[4];
    D3DXVECTOR3 n;
    float uv[2];
    // Written to the pack only when the record has two texture sets.
    float uv2[2];
};

// Packs vertices and bone names into a mesh message as a scene file would hold them. The bone
// numbers in the list are the ones the vertex bytes refer to, and they need not be contiguous.
ScenePack::Mesh SkinnedRecord(const std::vector<SkinVertex>& vertices, const std::vector<uint16_t>& indices,
                              const std::vector<std::pair<std::string, int>>& bones, int sets = 1)
{
    // The fourth blend value is declared as four bytes, so the blend data takes three floats plus
    // one dword, 16 bytes.
    const DWORD fvf = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | (sets == 2 ? D3DFVF_TEX2 : D3DFVF_TEX1);
    std::string bytes;
    // Fields are appended one by one in the order the format demands. A vertex takes 12 + 12 + 4 +
    // 12 + 8 = 48 bytes, or 56 with the second texture set.
    for (const SkinVertex& v : vertices) {
        bytes.append(reinterpret_cast<const char*>(&v.p), 12);
        bytes.append(reinterpret_cast<const char*>(v.w), 12);
        bytes.append(reinterpret_cast<const char*>(v.bones), 4);
        bytes.append(reinterpret_cast<const char*>(&v.n), 12);
        bytes.append(reinterpret_cast<const char*>(v.uv), 8);
        if (sets == 2)
            bytes.append(reinterpret_cast<const char*>(v.uv2), 8);
    }
    ScenePack::Mesh m;
    m.set_materialname("Skin");
    m.set_vertexformat(static_cast<int>(fvf));
    m.set_numvertices(static_cast<int>(vertices.size()));
    m.set_vertices(bytes);
    m.set_numindices(static_cast<int>(indices.size()));
    // Indices are 16 bits wide, hence two bytes each.
    m.set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
    for (const auto& [name, index] : bones) {
        ScenePack::Bone* b = m.add_bone();
        b->set_name(name);
        b->set_index(index);
    }
    return m;
}

D3DXMATRIX Translation(float x, float y, float z)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

// The tolerance grows with the reference value b: with 1e-5 a value of 9 may differ by 1e-4, and a
// value near 0 by about 1e-5.
bool Near(const float* a, const float* b, int n, float tolerance)
{
    for (int i = 0; i < n; ++i)
        if (std::fabs(a[i] - b[i]) > tolerance * (1 + std::fabs(b[i])))
            return false;
    return true;
}

// Runs 16 combinations of bone count, record size and tangents. Each one fills pseudo-random
// records, skins them with the vector loop and with the scalar loop, and compares the outputs
// vertex by vertex.
TEST(SkinLoops, VectorLoopsMatchTheScalarReference)
{
    struct Case {
        int bones;
        uint32_t recordSize;
        bool tangents;
        uint32_t stride;
    };
    std::vector<Case> cases;
    for (int bones = 1; bones <= 4; ++bones)
        for (bool tangents : {false, true}) {
            // The small form writes 32 bytes into a stride of 36, which leaves 4 bytes to watch.
            // The large form fills its stride of 48 completely.
            cases.push_back({bones, kSkinRecordSmall, tangents, 36});
            cases.push_back({bones, kSkinRecordLarge, tangents, 48});
        }
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    // Stops at 254 because 255 means no bone.
    std::uniform_int_distribution<int> boneIndex(0, 254);
    std::vector<SkinMatrix> palette(kSkinPaletteSize);
    for (SkinMatrix& m : palette) {
        for (float& f : m.m)
            f = value(random);
        // Clears the fourth column of the first three rows, so the w of a skinned position comes
        // from the blended _44 alone.
        m.m[3] = m.m[7] = m.m[11] = 0;
        m.m[15] = 1.0f + std::fabs(value(random));  // a blended _44 that is not 1 divides the position
    }
    // An odd count is no multiple of 2 or 4, so a loop working in such groups also has to get its
    // remainder right.
    constexpr uint32_t kCount = 37;
    for (const Case& c : cases) {
        // Elements of SkinMatrix serve as raw storage, which gives the buffers that type's
        // alignment. A tangent record is 32 bytes, so two fit in one 64-byte element: 37 / 2 + 1
        // is 19 elements, room for 38 records.
        std::vector<SkinMatrix> records(kCount * c.recordSize / 64 + 2), tangentRecords(kCount / 2 + 1);
        BYTE* source = reinterpret_cast<BYTE*>(records.data());
        BYTE* tangentSource = reinterpret_cast<BYTE*>(tangentRecords.data());
        for (uint32_t v = 0; v < kCount; ++v) {
            // Weights are made non-negative so that they cannot cancel each other out when they
            // are normalised.
            const float w[3] = {std::fabs(value(random)), std::fabs(value(random)), std::fabs(value(random))};
            // Slots beyond the case's bone count stay at 255, which is how the record builder
            // learns the number of bones.
            uint8_t bones[4] = {255, 255, 255, 255};
            for (int k = 0; k < c.bones; ++k)
                bones[k] = static_cast<uint8_t>(boneIndex(random));
            const float uv[3][2] = {{value(random), value(random)}, {value(random), value(random)},
                                    {value(random), value(random)}};
            const float* sets[3] = {uv[0], uv[1], uv[2]};
            FillSkinRecord(source + v * c.recordSize, c.recordSize,
                           D3DXVECTOR3(value(random), value(random), value(random)),
                           D3DXVECTOR3(value(random), value(random), value(random)), w, bones, sets);
            float tb[8];
            for (float& f : tb)
                f = value(random);
            // The record holds two vectors of four floats. Their fourth components are zero, so
            // translations do not affect them.
            tb[3] = tb[7] = 0;
            std::memcpy(tangentSource + v * 32, tb, 32);
        }
        // Bytes past each vertex's skinned fields must survive.
        std::vector<BYTE> fast(kCount * c.stride, 0xAB), slow(kCount * c.stride, 0xAB);
        std::vector<BYTE> fastTangents(kCount * 32), slowTangents(kCount * 32);
        if (c.tangents)
            SkinVerticesWithTangents(kCount, source, c.recordSize, tangentSource, fast.data(), c.stride,
                                     fastTangents.data(), palette.data());
        else
            SkinVertices(kCount, source, c.recordSize, fast.data(), c.stride, palette.data());
        // The scalar loop covers both variants: a null tangent source stands for a case without
        // tangents.
        SkinVerticesScalar(kCount, source, c.recordSize, c.tangents ? tangentSource : nullptr, slow.data(), c.stride,
                           slowTangents.data(), palette.data());
        // Position and normal take 24 bytes. One texture set brings that to 32, three sets to 48.
        const uint32_t written = c.recordSize == kSkinRecordLarge ? 48 : 32;
        const std::string what = "bones " + std::to_string(c.bones) + ", record " + std::to_string(c.recordSize) +
                                 (c.tangents ? ", tangents" : "");
        for (uint32_t v = 0; v < kCount; ++v) {
            const float* a = reinterpret_cast<const float*>(fast.data() + v * c.stride);
            const float* b = reinterpret_cast<const float*>(slow.data() + v * c.stride);
            ASSERT_TRUE(Near(a, b, static_cast<int>(written / 4), 1e-5f)) << what << ", vertex " << v;
            // Both buffers were filled with 0xAB beforehand, so a store that is too wide, such as
            // 16 bytes where 8 belong, would change these bytes.
            for (uint32_t k = written; k < c.stride; ++k)
                ASSERT_EQ(fast[v * c.stride + k], 0xAB) << what << ": byte " << k << " of vertex " << v;
            if (c.tangents) {
                ASSERT_TRUE(Near(reinterpret_cast<const float*>(fastTangents.data() + v * 32),
                                 reinterpret_cast<const float*>(slowTangents.data() + v * 32), 8, 1e-5f))
                    << what << ", tangents of vertex " << v;
            }
        }
    }
}

// Checks the record's layout first and then skins that same record, so the second half relies on
// the fields the first half has read.
TEST(SkinLoops, RecordsNormaliseWeightsAndCountBones)
{
    const float w[3] = {0.5f, 0.5f, 0};
    const uint8_t bones[4] = {3, 7, 255, 255};
    const float uv[2] = {0.25f, 0.75f};
    const float* sets[3] = {uv, nullptr, nullptr};
    SkinMatrix record[2];
    BYTE* r = reinterpret_cast<BYTE*>(record);
    FillSkinRecord(r, kSkinRecordSmall, D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(0, 0, 1), w, bones, sets);
    // In the record the weights start at byte 32, the bone count is at byte 56 and the bone bytes
    // are at byte 60.
    float weights[4];
    std::memcpy(weights, r + 32, 16);
    EXPECT_NEAR(weights[0], 0.5f, 1e-6f);
    EXPECT_NEAR(weights[1], 0.5f, 1e-6f);
    EXPECT_EQ(weights[3], 0.0f);
    uint32_t count;
    std::memcpy(&count, r + 56, 4);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::memcmp(r + 60, bones, 4), 0);

    // Bones 3 and 7 pull the vertex half way each.
    std::vector<SkinMatrix> palette(kSkinPaletteSize);
    // A translation by zero is the identity, so every entry that is not replaced below leaves a
    // vertex where it is.
    for (SkinMatrix& m : palette)
        std::memcpy(m.m, &static_cast<const D3DXMATRIX&>(Translation(0, 0, 0)), 64);
    const D3DXMATRIX t3 = Translation(10, 0, 0), t7 = Translation(0, 10, 0);
    std::memcpy(palette[3].m, &t3, 64);
    std::memcpy(palette[7].m, &t7, 64);
    float out[8];
    SkinVertices(1, r, kSkinRecordSmall, reinterpret_cast<BYTE*>(out), 32, palette.data());
    // Half of (11, 2, 3) from bone 3 plus half of (1, 12, 3) from bone 7 gives (6, 7, 3).
    EXPECT_NEAR(out[0], 6, 1e-5f);
    EXPECT_NEAR(out[1], 7, 1e-5f);
    EXPECT_NEAR(out[2], 3, 1e-5f);
    // Floats 0 to 2 are the position and 3 to 5 the normal, so the texture set starts at 6.
    EXPECT_EQ(out[6], 0.25f);
    EXPECT_EQ(out[7], 0.75f);
}

// Bones are ordinary scene objects that the modifier finds by name. Tests place them, apply the
// modifier or render, and read the result from the vertex buffer or from the device log.
class SkinningTest : public MeshRenderTest {
protected:
    void SetUp() override
    {
        MeshRenderTest::SetUp();
        // The switch is global and one of the tests turns it off, so each test starts by turning
        // it on.
        g_skeletalAnimationEnabled = true;
    }
    // The effects storage is a member of the fixture, so it has to leave the main storage, which
    // is shared, before the fixture is destroyed.
    void ReleaseTestObjects() override
    {
        MeshRenderTest::ReleaseTestObjects();
        for (IDirect3DTexture9* t : ownTextures)
            t->Release();
        ownTextures.clear();
        Storage::CMainStorage::Instance()->RemoveStorage(&effects);
    }
    static void SetClock(float seconds) { GetGlobalTimer()->SetTime(seconds); }
    // The world matrix is written directly. For a bone without keys it must be in place before the
    // first Apply, which takes it as the rest pose.
    Object* Bone(const std::string& name, const D3DXMATRIX& world)
    {
        Object* bone = new Object(name);
        TheScene().AddObject(bone);
        bone->GetWorldMatrix() = world;
        return bone;
    }
    // A quad whose two lower corners follow bone 0 and upper corners bone 1.
    static std::vector<SkinVertex> Quad()
    {
        const D3DXVECTOR3 n(0, 0, 1);
        return {{{0, 0, 0}, {1, 0, 0}, {0, 255, 255, 255}, n, {0, 0}, {0, 0}},
                {{1, 0, 0}, {1, 0, 0}, {0, 255, 255, 255}, n, {1, 0}, {1, 0}},
                {{1, 1, 0}, {1, 0, 0}, {1, 255, 255, 255}, n, {1, 1}, {1, 1}},
                {{0, 1, 0}, {1, 0, 0}, {1, 255, 255, 255}, n, {0, 1}, {0, 1}}};
    }
    // Copies the whole vertex buffer and reads one position from it. The start and the end of the
    // range come from separate Lock calls, so both must return the same address.
    static D3DXVECTOR3 Skinned(Mesh* mesh, uint32_t i)
    {
        return PositionOf(std::vector<BYTE>(mesh->GetVertexBuffer()->Lock(false),
                                            mesh->GetVertexBuffer()->Lock(false) + mesh->GetVertexBuffer()->GetSize()),
                          mesh->GetStride(), i);
    }
    // Needed by tests that render through a real effect. It has to run before the material looks
    // its effect up.
    void UseShippedEffects()
    {
        effects.SetRootDirectory(TARN_TEST_FIXTURES "/../../resources/effects");
        Storage::CMainStorage::Instance()->AddStorage(&effects, true);
    }

    Storage::CDiskStorage effects;
    std::vector<IDirect3DTexture9*> ownTextures;
};

// The first Apply binds the bones and moves the vertices into world space. The second, after a
// bone and the clock have moved, must shift only the vertices that follow that bone.
TEST_F(SkinningTest, VerticesFollowTheirBonesInWorldSpace)
{
    Object* lower = Bone("Lower", Translation(0, 0, 0));
    Object* upper = Bone("Upper", Translation(0, 1, 0));
    GeomObject* node = SceneNode("Flag", {SkinnedRecord(Quad(), {0, 1, 2, 0, 2, 3}, {{"Lower", 0}, {"Upper", 1}})});
    Mesh* mesh = node->GetMesh(0);
    // 0x112 is position, normal and one texture set: the blend data has been taken out of the
    // drawn vertices.
    ASSERT_EQ(mesh->GetFvf(), DWORD(0x112));
    // Has to be set before the first Apply, which folds the node's matrix into the vertices.
    // Corner 2 at (1, 1, 0) thus ends up at (6, 1, 0), and the node itself draws with the
    // identity.
    node->GetWorldMatrix() = Translation(5, 0, 0);
    SkeletalAnimationModifierSSE skin(&TheScene());
    skin.Apply(node);
    ASSERT_TRUE(skin.IsPrepared());
    EXPECT_EQ(skin.GetBoneCount(), 2);
    EXPECT_EQ(skin.GetBone(1), upper);
    EXPECT_FALSE(mesh->GetCullByBounds()) << "world-space vertices under an identity world";
    const D3DXMATRIX& w = node->GetWorldMatrix();
    EXPECT_EQ(w._41, 0.0f) << "the node draws with the identity";
    // At the bind pose the vertices sit where the node's world matrix put them.
    EXPECT_NEAR(Skinned(mesh, 2).x, 6.0f, 1e-5f);
    EXPECT_NEAR(Skinned(mesh, 2).y, 1.0f, 1e-5f);

    // The upper bone rises by 2: only the upper corners follow.
    upper->GetWorldMatrix() = Translation(0, 1, 2);
    lower->GetWorldMatrix() = Translation(0, 0, 0);
    // Without this step the second Apply would do nothing, because the modifier skips its work
    // while the clock stands still.
    SetClock(0.1f);
    skin.Apply(node);
    for (uint32_t i = 0; i < 4; ++i) {
        const D3DXVECTOR3 p = Skinned(mesh, i);
        const float expectedZ = i >= 2 ? 2.0f : 0.0f;
        EXPECT_NEAR(p.z, expectedZ, 1e-5f) << "vertex " << i;
    }
}

// Applies the modifier with and without time passing, then with each of the two switches off.
TEST_F(SkinningTest, AStillClockSkipsTheWork)
{
    Object* upper = Bone("Upper", Translation(0, 0, 0));
    Bone("Lower", Translation(0, 0, 0));
    GeomObject* node = SceneNode("Flag", {SkinnedRecord(Quad(), {0, 1, 2, 0, 2, 3}, {{"Lower", 0}, {"Upper", 1}})});
    SkeletalAnimationModifierSSE skin(&TheScene());
    skin.Apply(node);
    upper->GetWorldMatrix() = Translation(0, 0, 3);
    skin.Apply(node);
    EXPECT_EQ(Skinned(node->GetMesh(0), 2).z, 0.0f) << "no time passed: nothing is skinned";
    SetClock(0.05f);
    skin.Apply(node);
    EXPECT_NEAR(Skinned(node->GetMesh(0), 2).z, 3.0f, 1e-5f);

    struct Case {
        const char* what;
        bool global;
        bool enabled;
    };
    // In each row exactly one switch is off, so either one alone must be enough to stop the
    // skinning. The last row also puts the global switch back on.
    const Case off[] = {{"all skinning off", false, true}, {"this modifier off", true, false}};
    for (const Case& c : off) {
        g_skeletalAnimationEnabled = c.global;
        skin.SetEnabled(c.enabled);
        upper->GetWorldMatrix() = Translation(0, 0, 7);
        // The clock moves on in each case, so a still clock cannot be the reason why nothing
        // changes. The corner keeps the 3 from the last real update and does not reach 7.
        SetClock(static_cast<float>(GetGlobalTimer()->GetTime()) + 0.05f);
        skin.Apply(node);
        EXPECT_NEAR(Skinned(node->GetMesh(0), 2).z, 3.0f, 1e-5f) << c.what;
    }
}

// Both kinds of vertex have to fall back to the identity, while vertex 1 on bone 0 still moves
// from x = 1 to x = 5.
TEST_F(SkinningTest, MissingBonesAndIndex255LeaveVerticesInPlace)
{
    // Vertex 0 names no bone at all, vertex 2 a bone the scene lacks.
    std::vector<SkinVertex> v = Quad();
    v[0].bones[0] = 255;
    v[2].bones[0] = 5;
    v[3].bones[0] = 5;
    Object* lower = Bone("Lower", Translation(0, 0, 0));
    GeomObject* node =
        SceneNode("Flag", {SkinnedRecord(v, {0, 1, 2, 0, 2, 3}, {{"Lower", 0}, {"Nowhere", 5}})});
    const size_t mark = LogMark();
    SkeletalAnimationModifierSSE skin(&TheScene());
    skin.Apply(node);
    // Vertices 2 and 3 both use the missing bone, yet the message appears once, because it is
    // logged per bone and not per vertex.
    EXPECT_EQ(CountOf(LogSince(mark), "Error: can't find bone object Nowhere\n"), 1u);
    lower->GetWorldMatrix() = Translation(4, 0, 0);
    SetClock(0.1f);
    skin.Apply(node);
    Mesh* mesh = node->GetMesh(0);
    EXPECT_NEAR(Skinned(mesh, 0).x, 0.0f, 1e-6f) << "byte 255 reads the identity";
    EXPECT_NEAR(Skinned(mesh, 1).x, 5.0f, 1e-6f) << "bone 0 moved by 4";
    EXPECT_NEAR(Skinned(mesh, 2).x, 1.0f, 1e-6f) << "a bone never found reads the identity";
}

// When two bones claim one index the first keeps it. A mesh without bones gets no skin and is left
// as it was.
TEST_F(SkinningTest, BoneProblemsAreLoggedAndSkipped)
{
    Bone("B3", Translation(0, 0, 0));
    Object* seven = Bone("B7", Translation(0, 0, 0));
    GeomObject* twice = SceneNode("Twice", {SkinnedRecord(Quad(), {0, 1, 2}, {{"B3", 3}, {"B7", 3}})});
    GeomObject* plain = SceneNode("Plain", {Grid(1)});
    size_t mark = LogMark();
    SkeletalAnimationModifierSSE first(&TheScene());
    first.Apply(twice);
    EXPECT_EQ(CountOf(LogSince(mark), "Error: bone B7 with index 3 is already present!\n"), 1u);
    EXPECT_NE(first.GetBone(3), seven);
    EXPECT_EQ(first.GetBone(3)->GetName(), "B3");

    mark = LogMark();
    SkeletalAnimationModifierSSE second(&TheScene());
    second.Apply(plain);
    EXPECT_EQ(CountOf(LogSince(mark), "Error: mesh 0 of object Plain doesn't contain bones!\n"), 1u);
    EXPECT_EQ(second.GetMeshSkinCount(), 0u);
    EXPECT_TRUE(plain->GetMesh(0)->GetCullByBounds()) << "an unskinned mesh keeps its culling";
}

// The large skin record carries three texture sets, so a mesh with two is converted to a three-set
// format when the modifier prepares it.
TEST_F(SkinningTest, TwoTextureSetsBecomeTheThreeSetForm)
{
    Bone("Lower", Translation(0, 0, 0));
    Bone("Upper", Translation(0, 0, 0));
    std::vector<SkinVertex> v = Quad();
    for (SkinVertex& s : v) {
        s.uv2[0] = 0.5f;
        s.uv2[1] = 0.125f;
    }
    GeomObject* hero = SceneNode("Hero", {SkinnedRecord(v, {0, 1, 2, 0, 2, 3}, {{"Lower", 0}, {"Upper", 1}}, 2)});
    Mesh* mesh = hero->GetMesh(0);
    ASSERT_EQ(mesh->GetFvf(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2));
    SkeletalAnimationModifierSSE skin(&TheScene());
    skin.Apply(hero);
    EXPECT_EQ(mesh->GetFvf(), DWORD(0x312));
    // Position and normal take 24 bytes and three texture sets another 24.
    EXPECT_EQ(mesh->GetStride(), 48u);
    EXPECT_EQ(skin.GetRecordSize(0), kSkinRecordLarge);
    ASSERT_NE(mesh->GetVertexBuffer(), nullptr);
    EXPECT_EQ(mesh->GetVertexBuffer()->GetName(), "Heromesh00_skeletal");
    EXPECT_EQ(mesh->GetVertexBuffer()->GetUsage(), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    // The mesh's own copy keeps the bind pose; the buffer has the skinned one.
    const BYTE* buffer = mesh->GetVertexBuffer()->Lock(false);
    // The mesh's copy and the drawn buffer are laid out separately, so both are checked for the
    // widened vertex.
    const std::vector<BYTE> copies[2] = {mesh->GetVertexData(), std::vector<BYTE>(buffer, buffer + 4 * 48)};
    for (const std::vector<BYTE>& bytes : copies) {
        ASSERT_GE(bytes.size(), 4u * 48);
        for (uint32_t i = 0; i < 4; ++i) {
            float sets[6];
            // The three texture sets follow the position and the normal, which end at byte 24.
            std::memcpy(sets, bytes.data() + i * 48 + 24, 24);
            EXPECT_EQ(sets[0], v[i].uv[0]);
            EXPECT_EQ(sets[2], 0.5f);
            EXPECT_EQ(sets[3], 0.125f);
            EXPECT_EQ(sets[4], 0.0f) << "the third set is zero";
            EXPECT_EQ(sets[5], 0.0f);
        }
    }
}

// Enabling skinning on the device adds a second vertex stream with 16 bytes per vertex: three
// weights and four bone bytes. Vertex 1 is split between two bones so that its record holds more
// than default values.
TEST_F(SkinningTest, DeviceSkinningBuildsTheBoneStreamAndStopsBoundsCulling)
{
    std::vector<SkinVertex> v = Quad();
    v[1].w[0] = 0.25f;
    v[1].w[1] = 0.75f;
    v[1].bones[1] = 1;
    GeomObject* node = SceneNode("Flag", {SkinnedRecord(v, {0, 1, 2, 0, 2, 3}, {{"Lower", 0}, {"Upper", 1}})});
    Mesh* mesh = node->GetMesh(0);
    EXPECT_TRUE(mesh->GetCullByBounds());
    EXPECT_FALSE(node->IsHardwareSkinningEnabled());
    node->SetEnableHardwareSkinning(true);
    EXPECT_TRUE(node->IsHardwareSkinningEnabled());
    EXPECT_FALSE(mesh->GetCullByBounds());
    ASSERT_NE(mesh->GetBoneInfoBuffer(), nullptr);
    EXPECT_EQ(mesh->GetBoneInfoBuffer()->GetName(), "BoneInfo");
    EXPECT_EQ(mesh->GetBoneInfoBuffer()->GetFormat(), DWORD(0x42));
    ASSERT_EQ(mesh->GetBoneInfoBuffer()->GetSize(), 4u * 16);
    const BYTE* info = mesh->GetBoneInfoBuffer()->Lock(false);
    float w[3];
    uint8_t bones[4];
    // Vertex 1 starts at byte 16, and its bone bytes follow the 12 bytes of weights at byte 28.
    std::memcpy(w, info + 16, 12);
    std::memcpy(bones, info + 28, 4);
    EXPECT_EQ(w[0], 0.25f);
    EXPECT_EQ(w[1], 0.75f);
    EXPECT_EQ(w[2], 0.0f) << "the weight of a 255 byte is dropped";
    const uint8_t expected[4] = {0, 1, 0, 0};
    // The shader uses these bytes to index its bone rows, so an unused slot must name a valid
    // bone. With a zero weight it does not matter which one.
    EXPECT_EQ(std::memcmp(bones, expected, 4), 0) << "255 becomes 0";
    // With no mesh to contradict it, the answer is true.
    EXPECT_TRUE(GeomObject("Empty").IsHardwareSkinningEnabled()) << "a node without meshes";
}

// Renders the same mesh with the bone in different places and rebuilds the shader's constant
// registers from the device log. The rows must hold the bone's movement away from its rest pose,
// not its world matrix.
TEST_F(SkinningTest, BoneRowsReachTheShaderAtEveryPass)
{
    UseShippedEffects();
    // Bones bound at their first keys; the owner's rest pose is the identity.
    Object* lower = Bone("Lower", Translation(0, 0, 0));
    Object* upper = Bone("Upper", Translation(0, 0, 1));
    // The key at time 0 sets the rest pose. Moving the world matrix in the cases below therefore
    // changes the difference and not the rest.
    upper->AddMatrixKey(0, Translation(0, 0, 1));
    GeomObject* node = SceneNode("Flag", {SkinnedRecord(Quad(), {0, 1, 2, 0, 2, 3}, {{"Lower", 0}, {"Upper", 1}})});
    Material* material = MakeMaterial("Skin", {MapDiffuse});
    material->SetEffectNameTemplate("Skinned.*");
    material->GetDiffuseMap()->AddFrame(Texture());
    Mesh* mesh = node->GetMesh(0);
    mesh->SetMaterial(material);
    node->SetEnableHardwareSkinning(true);
    (void)lower;

    struct Case {
        const char* what;
        D3DXMATRIX upperWorld;
        const char* renameTo;
        float expectedX;  // translation of bone 1's rows
        float expectedZ;
    };
    // With the rest pose at z = 1, a world position of (5, 0, 1) gives a movement of (5, 0, 0),
    // and (0, 0, 3) gives (0, 0, 2). The renamed case comes last because the new name stays: its
    // bone is no longer found, so the rows return to the identity even though the object is still
    // moved.
    const Case cases[] = {
        {"at rest", Translation(0, 0, 1), nullptr, 0, 0},
        {"moved", Translation(5, 0, 1), nullptr, 5, 0},
        {"lifted", Translation(0, 0, 3), nullptr, 0, 2},
        {"renamed away", Translation(5, 0, 1), "Gone", 0, 0},
    };
    for (const Case& c : cases) {
        upper->GetWorldMatrix() = c.upperWorld;
        if (c.renameTo)
            mesh->RenameBone("Upper", c.renameTo);
        // The log is started just before the draw and taken right after it, so it covers this one
        // draw.
        StartLog();
        node->RenderMesh(device, 0);
        const std::vector<std::string> log = TakeLog();
        ASSERT_FALSE(Only(log, "DrawIndexedPrimitive(").empty()) << c.what;
        const std::vector<std::string> streams = Only(log, "SetStreamSource(1, #");
        ASSERT_FALSE(streams.empty()) << c.what;
        EXPECT_EQ(streams.back().find("SetStreamSource(1, #0,"), std::string::npos) << c.what << ": the bone stream is bound";
        EXPECT_NE(streams.back().find(", 16)"), std::string::npos) << c.what << ": 16-byte records";
        // Registers: the view-projection (4), five vectors, then three rows per bone from c9.
        std::map<int, std::vector<float>> registers;
        for (const std::string& line : Only(log, "SetVertexShaderConstantF(")) {
            unsigned start = 0, count = 0;
            const size_t open = line.find('{'), close = line.find('}');
            // Lines without a readable start register or a value list are passed over.
            if (std::sscanf(line.c_str(), "SetVertexShaderConstantF(%u", &start) != 1 || open == std::string::npos)
                continue;
            std::sscanf(line.c_str() + close, "}, %u", &count);
            std::vector<float> floats;
            const std::string list = line.substr(open + 1, close - open - 1);
            for (size_t at = 0; at < list.size();) {
                // stof stops at the comma, and the next step begins just behind it.
                floats.push_back(std::stof(list.substr(at)));
                const size_t comma = list.find(',', at);
                at = comma == std::string::npos ? list.size() : comma + 1;
            }
            // Stops at the last complete group of four when the list is shorter than the count.
            // Later lines overwrite earlier ones, so the map ends with the last value set for each
            // register.
            for (unsigned r = 0; r < count && (r + 1) * 4 <= floats.size(); ++r)
                registers[static_cast<int>(start + r)] = {floats.begin() + r * 4, floats.begin() + r * 4 + 4};
        }
        // Rows start at c9 with three per bone, so bone 1 occupies 12, 13 and 14.
        ASSERT_EQ(registers.count(12) + registers.count(13) + registers.count(14), 3u) << c.what;
        // The matrix is sent transposed with its constant fourth column left out, which puts the
        // translation in the fourth float of each row.
        const std::vector<float> expected[3] = {{1, 0, 0, c.expectedX}, {0, 1, 0, 0}, {0, 0, 1, c.expectedZ}};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(registers[12 + r][k], expected[r][k], 1e-5f) << c.what << ", row " << r;
    }
    // The list keeps its entry for the bone that is no longer found.
    EXPECT_EQ(mesh->GetBoneObjects().size(), 2u);

    // Bone boxes: one per bone the scene has, over its children's places.
    Object* tip = new Object("Tip");
    TheScene().AddObject(tip);
    upper->AddChild(tip);
    // Gives the upper bone a child away from its origin, so its box has something to span.
    D3DXMatrixTranslation(&tip->GetLocalMatrix(), 0, 0, 2);
    // Empties the shared line list, so the count below comes from the bone boxes alone.
    CDebugInfo::Instance()->Clear();
    // Restores the name so that both bones are found again. Two boxes of 12 edges make the 24
    // lines expected below.
    mesh->RenameBone("Gone", "Upper");
    mesh->DrawBoneBoxes();
    EXPECT_EQ(CDebugInfo::Instance()->GetLines().GetPrimitiveCount(), 24u);
    DeleteDebugInfo();
}

}  // namespace
