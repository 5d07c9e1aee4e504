// The mesh's pass loop on the null backend, read from the device call log:
// pass counts from the material, the tangent stream of OmniPass techniques,
// the clip-plane triangle, the cull-mode override, the pass dump, and the
// render queue's order with materials drawing several passes.
#include "MeshRenderFixture.h"

#include "Scene/Light.h"
#include "Scene/LightSystem.h"
#include "Scene/RenderQueue.h"
#include "ScenePackWriter.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace mesh_test;

namespace {

TEST_F(MeshRenderTest, PassCountComesFromTheMaterial)
{
    struct Case {
        const char* what;
        std::vector<int> maps;  // empty with noMaterial
        bool noMaterial;
        bool useMaterial;
        int draws;
    };
    const Case cases[] = {
        {"no material: one pass", {}, true, true, 1},
        {"two-pass technique", {MapDiffuse}, false, true, 2},
        {"material told not to be used", {MapDiffuse}, false, false, 1},
        {"no effect for the map set", {MapSpecular}, false, true, 0},
        {"effect without a technique", {MapDiffuse3}, false, true, 0},
    };
    for (const Case& c : cases) {
        Material* material = c.noMaterial ? nullptr : MakeMaterial(c.what, {});
        for (int i : c.maps)
            material->SetMapPresent(i, true);
        Mesh* mesh = MeshWith(material);
        mesh->SetUseMaterial(c.useMaterial);
        Mesh::ResetDrawCallCount();
        Mesh::ResetDrawnTriangleCount();
        StartLog();
        mesh->Render(device);
        const std::vector<std::string> log = TakeLog();
        EXPECT_EQ(PrimitiveCounts(log), std::vector<int>(size_t(c.draws), 2)) << c.what;
        EXPECT_EQ(Only(log, "SetFVF(").size(), size_t(c.draws)) << c.what;
        EXPECT_EQ(Only(log, "SetVertexShader(#0)").size() >= size_t(c.draws), true) << c.what;
        EXPECT_EQ(Mesh::GetDrawCallCount(), uint32_t(c.draws)) << c.what;
        EXPECT_EQ(Mesh::GetDrawnTriangleCount(), uint32_t(c.draws) * 2) << c.what;
        if (c.draws == 0) {
            EXPECT_TRUE(Only(log, "SetStreamSource(").empty()) << c.what << ": no pass is opened";
        }
        EXPECT_EQ(rsm->GetSaveLevel(), 0u) << c.what;
    }
}

TEST_F(MeshRenderTest, OmniPassBindsTheTangentStreamOnlyForTangentTechniques)
{
    EnableLights({0, 1});
    struct Case {
        const char* what;
        std::vector<int> maps;
        bool tangents;
    };
    const Case cases[] = {
        {"OmniPass without tangents", {MapDiffuse, MapLight}, false},
        {"OmniPass reading tangents", {MapDiffuse, MapBump}, true},
    };
    for (const Case& c : cases) {
        Material* material = MakeMaterial(c.what, {});
        for (int i : c.maps)
            material->SetMapPresent(i, true);
        Mesh* mesh = MeshWith(material);
        StartLog();
        mesh->Render(device);
        const std::vector<std::string> log = TakeLog();
        // One light pass per enabled light after the ambient pass.
        ASSERT_EQ(PrimitiveCounts(log).size(), 3u) << c.what;
        EXPECT_TRUE(mesh->IsOmniPass()) << c.what;
        EXPECT_EQ(mesh->GetCachedTechnique(), material->GetTechnique()) << c.what;
        const std::vector<std::string> stream1 = Only(log, "SetStreamSource(1, ");
        const std::vector<std::string> stream2 = Only(log, "SetStreamSource(2, ");
        if (c.tangents) {
            ASSERT_NE(mesh->GetTangentStream(), nullptr) << c.what << ": generated on first need";
            ASSERT_EQ(stream1.size(), 3u) << c.what;
            for (const std::string& line : stream1) {
                EXPECT_EQ(line.find("#0,"), std::string::npos) << line;
                EXPECT_NE(line.find(", 32)"), std::string::npos) << line;
            }
            EXPECT_EQ(stream2, std::vector<std::string>(3, "SetStreamSource(2, #0, 0, 0)")) << c.what;
        } else {
            EXPECT_EQ(mesh->GetTangentStream(), nullptr) << c.what;
            EXPECT_EQ(stream1, std::vector<std::string>(6, "SetStreamSource(1, #0, 0, 0)")) << c.what;
            EXPECT_TRUE(stream2.empty()) << c.what;
        }
    }
    // A mesh drawn with its caller's effect (material not applied) still
    // gets the tangent stream its material's technique reads.
    Mesh* external = MeshWith(MakeMaterial("external", {MapDiffuse, MapBump}));
    external->SetUseMaterial(false);
    StartLog();
    external->Render(device);
    const std::vector<std::string> externalLog = TakeLog();
    EXPECT_EQ(PrimitiveCounts(externalLog).size(), 1u);
    const std::vector<std::string> externalStream = Only(externalLog, "SetStreamSource(1, ");
    ASSERT_EQ(externalStream.size(), 1u);
    EXPECT_NE(externalStream[0].find(", 32)"), std::string::npos) << externalStream[0];

    // One light fewer, one pass fewer.
    rsm->LightEnable(1, FALSE);
    Mesh* mesh = MeshWith(MakeMaterial("one light", {MapDiffuse, MapLight}));
    StartLog();
    mesh->Render(device);
    EXPECT_EQ(PrimitiveCounts(TakeLog()).size(), 2u);
}

TEST_F(MeshRenderTest, SmoothedNormalsStayInTheBufferWhateverTheTechnique)
{
    EnableLights({0});
    Material* omni = MakeMaterial("omni", {MapDiffuse, MapLight});
    Material* plain = MakeMaterial("plain", {MapDiffuse});
    // Normals that do not fit the faces, so that smoothing changes them.
    std::vector<Vertex32> v = {{{0, 0, 0}, {1, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0, 0}, {1, 0}},
                               {{1, 1, 0}, {1, 0, 0}, {1, 1}}, {{0, 1, 1}, {1, 0, 0}, {0, 1}}};
    Mesh* mesh = Node("Bush", {Record(v, {0, 1, 2, 0, 2, 3})})->GetMesh(0);
    mesh->SetMaterial(plain);
    mesh->SetSmoothNormals(true);
    ASSERT_NE(mesh->GetSmoothedVertexData(), mesh->GetVertexData());
    const auto normalInBuffer = [&](uint32_t i) {
        D3DXVECTOR3 n;
        std::memcpy(&n, mesh->GetVertexBuffer()->Lock(false) + size_t(i) * mesh->GetStride() + 12, 12);
        return n;
    };
    const std::vector<BYTE>& smoothed = mesh->GetSmoothedVertexData();
    for (Material* m : {omni, plain, omni}) {
        mesh->SetMaterial(m);
        mesh->Render(device);
        EXPECT_EQ(mesh->IsSmoothedInBuffer(), m == omni);
        for (uint32_t i = 0; i < mesh->GetFullVertexCount(); ++i) {
            D3DXVECTOR3 expected;
            std::memcpy(&expected, smoothed.data() + size_t(i) * mesh->GetStride() + 12, 12);
            EXPECT_EQ(normalInBuffer(i), expected) << i;
        }
    }
}

TEST_F(MeshRenderTest, ClipPlaneDrawsOneTriangleFirstWhileThePlaneIsInWorldSpace)
{
    Mesh* shaded = MeshWith(MakeMaterial("shaded", {MapDiffuse2}));
    Mesh* fixed = MeshWith(MakeMaterial("fixed", {MapDiffuse}));
    StartLog();
    shaded->Render(device);
    EXPECT_EQ(PrimitiveCounts(TakeLog()), (std::vector<int>{2, 2})) << "no clip plane: one draw per pass";

    rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    rsm->SetClipPlane(D3DXPLANE(0, 0, 1, 0));
    rsm->SetWorldSpacePlaneFlag();
    shaded->Render(device);
    // The first shader pass takes the plane into clip space with a single
    // triangle; the second finds it there already.
    EXPECT_EQ(PrimitiveCounts(TakeLog()), (std::vector<int>{1, 2, 2}));
    // Fixed-function passes put the plane back into world space.
    fixed->Render(device);
    EXPECT_EQ(PrimitiveCounts(TakeLog()), (std::vector<int>{2, 2}));
    shaded->Render(device);
    EXPECT_EQ(PrimitiveCounts(TakeLog()), (std::vector<int>{1, 2, 2}));
    rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

TEST_F(MeshRenderTest, CullModeOverrideWinsOverTheMaterialForEveryPass)
{
    // The material draws pass 0 clockwise (its pass state) and pass 1 with
    // no culling (two-sided).
    struct Case {
        DWORD override;
        std::vector<DWORD> atDraws;
    };
    const Case cases[] = {
        {0, {D3DCULL_CW, D3DCULL_NONE}},
        {D3DCULL_NONE, {D3DCULL_NONE, D3DCULL_NONE}},
        {D3DCULL_CCW, {D3DCULL_CCW, D3DCULL_CCW}},
    };
    for (const Case& c : cases) {
        Mesh* mesh = MeshWith(MakeMaterial("fence", {MapDiffuse}));
        mesh->SetCullModeOverride(c.override);
        rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        StartLog();
        mesh->Render(device);
        EXPECT_EQ(StateAtDraws(TakeLog(), D3DRS_CULLMODE, D3DCULL_CCW), c.atDraws) << c.override;
        EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW)) << "restored after the passes";
    }
}

class MeshPassDumpTest : public MeshRenderTest {
protected:
    void SetUp() override
    {
        MeshRenderTest::SetUp();
        char tmpl[] = "/tmp/meshdumpXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
        MeshRenderTest::TearDown();
    }
    std::filesystem::path folder, previous;
};

TEST_F(MeshPassDumpTest, EveryPassWritesTheDeviceStateAndTheMeshInfo)
{
    Mesh* mesh = MeshWith(MakeMaterial("dumped", {MapDiffuse}), "Hut");
    mesh->SetDumpPasses(true);
    const size_t mark = LogMark();
    mesh->Render(device);
    EXPECT_EQ(CountOf(LogSince(mark), "Out render information 0 mesh of Hut object\n"), 2u);
    for (const char* pass : {"Hut_Mesh00_Pass00", "Hut_Mesh00_Pass01"}) {
        std::ifstream in(folder / pass / "MeshInfo.txt");
        ASSERT_TRUE(in) << pass;
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "Effect: Mesh.Passes; Technique: Main [2]\n") << pass;
        EXPECT_GT(std::distance(std::filesystem::directory_iterator(folder / pass),
                                std::filesystem::directory_iterator()),
                  1) << pass << ": the device state is written beside it";
    }

    // An OmniPass material names its ambient effect first.
    EnableLights({0});
    Mesh* omni = MeshWith(MakeMaterial("lit", {MapDiffuse, MapLight}), "Lamp");
    omni->SetDumpPasses(true);
    omni->Render(device);
    std::ifstream in(folder / "Lamp_Mesh00_Pass00" / "MeshInfo.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Ambient effect: Ambient.DiffuseLight [1]\nEffect: Mesh.Omni; Technique: OmniPass [1]\n");

    // A node name that would leave the folder writes nothing.
    Mesh* escaping = MeshWith(MakeMaterial("escaping", {MapDiffuse}), "../Escaped");
    escaping->SetDumpPasses(true);
    const size_t before = LogMark();
    escaping->Render(device);
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "Escaped_Mesh00_Pass00"));
    EXPECT_NE(LogSince(before).find("cannot name a folder"), std::string::npos);
}

// The frustum test runs against the applied camera's planes and is skipped
// while those and the state cache's world matrix stay the same.
TEST_F(MeshRenderTest, VisibilityIsCachedUntilPlanesOrWorldChange)
{
    GeomObject* node = Node("Box", {Grid(1)});  // box [0, 1] x [0, 1] x [0, 0]
    Mesh* mesh = node->GetMesh(0);
    EXPECT_TRUE(mesh->IsVisible(false)) << "visible after the build, untested";
    std::vector<D3DXPLANE> planes(6, D3DXPLANE(0, 0, 0, 1));
    planes[0] = D3DXPLANE(1, 0, 0, -50);  // only x > 50 is inside
    SetFrustum(planes);
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    rsm->SetTransform(D3DTS_WORLD, &world);
    EXPECT_FALSE(mesh->IsVisible());
    EXPECT_FALSE(mesh->IsVisible(false));

    // The node moves inside, but the cache's world matrix is the same: the
    // last answer stands until the draw sets the new world matrix.
    D3DXMatrixTranslation(&node->GetWorldMatrix(), 100, 0, 0);
    EXPECT_FALSE(mesh->IsVisible());
    rsm->SetTransform(D3DTS_WORLD, &node->GetWorldMatrix());
    EXPECT_TRUE(mesh->IsVisible());

    // Corners exactly on a plane count as outside it.
    D3DXMatrixIdentity(&node->GetWorldMatrix());
    rsm->SetTransform(D3DTS_WORLD, &node->GetWorldMatrix());
    planes[0] = D3DXPLANE(-1, 0, 0, 0);  // x < 0 inside; the box touches x = 0
    SetFrustum(planes);
    EXPECT_FALSE(mesh->IsVisible());
    planes[0] = D3DXPLANE(-1, 0, 0, 0.001f);
    SetFrustum(planes);
    EXPECT_TRUE(mesh->IsVisible());
    EXPECT_TRUE(mesh->IsInFrustum(planes.data()));
}

// Nodes with two-pass materials: the order of a frame holds pass for pass.
TEST_F(MeshRenderTest, RenderQueueOrderHoldsWithMaterials)
{
    Material* stone = MakeMaterial("Stone", {MapDiffuse});
    Material* glass = MakeMaterial("Glass", {MapDiffuseAlpha});
    glass->GetDiffuseAlphaMap()->AddFrame(Texture());
    TheScene().SetMaterial("Stone", stone);
    TheScene().SetMaterial("Glass", glass);
    for (auto& m : materials)
        m.release();  // the scene owns them now
    materials.clear();
    const auto placed = [&](const std::string& name, int n, float x, const char* material, bool dynamic = false) {
        ScenePack::Mesh record = Grid(n);
        record.set_materialname(material);
        GeomObject* node = SceneNode(name, {record});
        D3DXMatrixTranslation(&node->GetWorldMatrix(), x, 0, 0);
        if (dynamic)
            node->GetMesh(0)->SetVertexBufferUsage(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
        return node;
    };
    RenderQueue queue;
    queue.AddObject(placed("Far", 1, 10, "Stone"));                // 4 vertices
    queue.AddObject(placed("Near", 2, 5, "Stone"));                // 9
    queue.AddObject(placed("Closest", 3, 1, "Stone", true));       // 16, another device buffer
    queue.AddObject(placed("GlassNear", 4, 2, "Glass"));           // 25
    queue.AddObject(placed("GlassFar", 5, 8, "Glass"));            // 36
    EXPECT_TRUE(nodes[3]->IsTransparent());
    EXPECT_FALSE(nodes[0]->IsTransparent());
    Camera eye("Eye");
    Camera::Current = &eye;  // at the origin
    StartLog();
    queue.Render();
    std::vector<int> vertexCounts;
    for (const std::string& line : Only(TakeLog(), "DrawIndexedPrimitive(")) {
        int type, base, minIndex, count;
        std::sscanf(line.c_str(), "DrawIndexedPrimitive(%d, %d, %d, %d", &type, &base, &minIndex, &count);
        vertexCounts.push_back(count);
    }
    EXPECT_EQ(vertexCounts, (std::vector<int>{9, 9, 4, 4, 16, 16, 36, 36, 25, 25}));
    Camera::Current = nullptr;
}

// Light culling saves light passes only when every material has an ambient
// effect; a material without one keeps every light on for the node.
TEST_F(MeshRenderTest, LightCullingNeedsAnAmbientEffectOnEveryMaterial)
{
    ScenePack::Scene pack;
    ScenePack::Light* l = scenepack::AddLight(&pack, "Far", ScenePack::Light::POINT);
    l->set_range(2);
    l->set_attenconst(1);
    scenepack::Finish(&pack);
    Light far(pack.light(0));
    far.Enable();
    far.GetWorldMatrix()._41 = 50;
    LightSystem system;
    system.AddLight(&far, true);
    system.Apply();

    Material* omni = MakeMaterial("omni", {MapDiffuse, MapLight});
    Material* plain = MakeMaterial("plain", {MapDiffuse});
    struct Case {
        const char* what;
        Material* first;
        Material* second;
        bool culled;
    };
    const Case cases[] = {
        {"both with ambient effects", omni, omni, true},
        {"one without", omni, plain, false},
        {"no materials", nullptr, nullptr, true},
        {"one material, one mesh without", omni, nullptr, true},
    };
    for (const Case& c : cases) {
        GeomObject* node = Node("Hut", {Grid(1), Grid(1)});
        node->GetMesh(0)->SetMaterial(c.first);
        node->GetMesh(1)->SetMaterial(c.second);
        StartLog();
        node->RenderMesh(device, 0);
        const std::vector<std::string> log = TakeLog();
        const std::string off = "LightEnable(" + std::to_string(far.GetSlot()) + ", 0)";
        EXPECT_EQ(Only(log, off).size(), c.culled ? 1u : 0u) << c.what;
        EXPECT_TRUE(rsm->IsLightEnabled(DWORD(far.GetSlot()))) << c.what << ": on again after the draw";
    }
}

}  // namespace

// A big mesh under cull planes: its draws take every triangle that is not
// wholly behind one of the planes (the pass's, or the device's clip plane),
// each once and in the list's order, and leave out some that are (or that
// lie outside every cull volume); a small mesh draws whole, and a rewritten
// index list is culled by its new order.
TEST_F(MeshRenderTest, CulledSpansFollowTheWorldAndTheClipPlaneUnderOneCullSet)
{
    Mesh* mesh = Node("Field", {Grid(48)})->GetMesh(0);  // [0, 48]^2 at z = 0
    D3DXMATRIX& world = mesh->GetOwner()->GetWorldMatrix();
    const uint32_t faces = mesh->GetFaceCount();
    const std::vector<D3DXPLANE> planes{D3DXPLANE(1, 0, 0, -36)};  // x >= 36
    enum Expect { kSome, kSame, kNone, kFewer };
    struct Step {
        const char* what;
        float shiftX;    // world translation
        bool clipPlane;  // the device clips with x <= 10 as well
        Expect expect;   // against the first step's count
    };
    const Step steps[] = {
        {"at rest", 0, false, kSome},
        {"drawn again unchanged", 0, false, kSame},
        {"moved wholly behind the plane", -30, false, kNone},
        {"moved back", 0, false, kSame},
        {"the device clips too", 0, true, kFewer},
        {"the device stops clipping", 0, false, kSame},
    };
    Mesh::SetDrawCullPlanes(&planes);  // one set for every step
    uint32_t first = 0;
    for (const Step& s : steps) {
        D3DXMatrixTranslation(&world, s.shiftX, 0, 0);
        rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, s.clipPlane ? 1 : 0);
        if (s.clipPlane)
            rsm->SetClipPlane(D3DXPLANE(-1, 0, 0, 10));
        Mesh::ResetDrawnTriangleCount();
        mesh->Render(device);
        const uint32_t n = Mesh::GetDrawnTriangleCount();
        switch (s.expect) {
        case kSome:
            first = n;
            EXPECT_TRUE(n > 0 && n < faces) << s.what << ": " << n;
            break;
        case kSame: EXPECT_EQ(n, first) << s.what; break;
        case kNone: EXPECT_EQ(n, 0u) << s.what; break;
        case kFewer: EXPECT_LT(n, first) << s.what; break;
        }
    }
    Mesh::SetDrawCullPlanes(nullptr);
    rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

TEST_F(MeshRenderTest, CullPlanesLeaveOutOnlyTrianglesWhollyBehindAPlane)
{
    Mesh* mesh = Node("Field", {Grid(48)})->GetMesh(0);  // 4608 triangles over [0, 48]^2 at z = 0
    const uint32_t faces = mesh->GetFaceCount();
    ASSERT_EQ(faces, 48u * 48u * 2u);
    D3DXMatrixIdentity(&mesh->GetOwner()->GetWorldMatrix());
    // The triangles each draw of a log covers, in the list's terms.
    auto drawn = [&](const std::vector<std::string>& log, bool* ordered) {
        std::vector<uint32_t> out;
        *ordered = true;
        const UINT base = mesh->GetIndexBuffer()->GetStartIndex();
        for (const std::string& line : Only(log, "DrawIndexedPrimitive(")) {
            int type, baseVertex, minIndex, vertices, start, count;
            std::sscanf(line.c_str(), "DrawIndexedPrimitive(%d, %d, %d, %d, %d, %d", &type, &baseVertex, &minIndex,
                        &vertices, &start, &count);
            const uint32_t first = (uint32_t(start) - base) / 3;
            *ordered = *ordered && (out.empty() || first >= out.back() + 1);
            for (int i = 0; i < count; ++i)
                out.push_back(first + uint32_t(i));
        }
        return out;
    };
    // Whether a triangle of the list as it is now lies wholly behind a plane.
    auto behind = [&](uint32_t triangle, const std::vector<D3DXPLANE>& planes) {
        const auto* indices = reinterpret_cast<const uint16_t*>(mesh->GetIndexBuffer()->Lock(false));
        const BYTE* vertices = mesh->GetVertexBuffer()->Lock(false);
        for (const D3DXPLANE& p : planes) {
            bool all = true;
            for (int c = 0; c < 3; ++c) {
                D3DXVECTOR3 v;
                std::memcpy(&v, vertices + size_t(indices[triangle * 3 + c]) * mesh->GetStride(), 12);
                all = all && D3DXPlaneDotCoord(&p, &v) < 0;
            }
            if (all)
                return true;
        }
        return false;
    };
    using Volumes = std::vector<std::vector<D3DXPLANE>>;
    // The triangles of the list that were not drawn though no plane has them
    // wholly behind it and some volume does not either.
    auto lost = [&](const std::vector<uint32_t>& got, const std::vector<D3DXPLANE>& planes,
                    const Volumes& volumes = {}) {
        std::vector<bool> taken(faces, false);
        for (uint32_t t : got)
            taken[t] = true;
        int count = 0;
        for (uint32_t t = 0; t < faces; ++t) {
            const bool outsideVolumes = !volumes.empty() && std::all_of(volumes.begin(), volumes.end(),
                                                                        [&](const auto& v) { return behind(t, v); });
            count += !taken[t] && !behind(t, planes) && !outsideVolumes;
        }
        return count;
    };
    struct Case {
        const char* what;
        std::vector<D3DXPLANE> planes;
        Volumes volumes;
        bool clipPlane;  // the device clips with x <= 10 as well
        bool fewer;      // some triangles are left out
    };
    const Case cases[] = {
        {"x >= 36", {D3DXPLANE(1, 0, 0, -36)}, {}, false, true},
        {"a corner, x and y >= 30", {D3DXPLANE(1, 0, 0, -30), D3DXPLANE(0, 1, 0, -30)}, {}, false, true},
        {"only the edge x = 0, on the plane", {D3DXPLANE(-1, 0, 0, 0)}, {}, false, true},
        {"everything behind", {D3DXPLANE(1, 0, 0, -100)}, {}, false, true},
        {"nothing behind", {D3DXPLANE(1, 0, 0, 100)}, {}, false, false},
        {"the device's clip plane alone", {}, {}, true, true},
        {"two volumes, x <= 8 or x >= 40", {}, {{D3DXPLANE(-1, 0, 0, 8)}, {D3DXPLANE(1, 0, 0, -40)}}, false, true},
        {"a volume holding all", {}, {{D3DXPLANE(-1, 0, 0, 8)}, {D3DXPLANE(1, 0, 0, 100)}}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<D3DXPLANE> all = c.planes;
        if (c.clipPlane) {
            rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
            rsm->SetClipPlane(D3DXPLANE(-1, 0, 0, 10));
            all.push_back(D3DXPLANE(-1, 0, 0, 10));
        }
        Mesh::SetDrawCullPlanes(&c.planes);
        Mesh::SetDrawCullVolumes(&c.volumes);
        Mesh::ResetDrawnTriangleCount();
        StartLog();
        mesh->Render(device);
        const std::vector<std::string> log = TakeLog();
        Mesh::SetDrawCullPlanes(nullptr);
        Mesh::SetDrawCullVolumes(nullptr);
        rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
        bool ordered = false;
        const std::vector<uint32_t> got = drawn(log, &ordered);
        EXPECT_TRUE(ordered) << c.what;
        EXPECT_EQ(lost(got, all, c.volumes), 0) << c.what << ": triangles that could give pixels were left out";
        EXPECT_EQ(got.size() < faces, c.fewer) << c.what << ": " << got.size() << " of " << faces;
        EXPECT_EQ(Mesh::GetDrawnTriangleCount(), uint32_t(got.size())) << c.what;
    }

    // The list turned round: the runs follow it.
    const std::vector<D3DXPLANE> right{D3DXPLANE(1, 0, 0, -36)};
    auto* indices = reinterpret_cast<uint16_t*>(mesh->GetIndexBuffer()->Lock(true));
    for (uint32_t t = 0; t < faces / 2; ++t)
        for (int c = 0; c < 3; ++c)
            std::swap(indices[t * 3 + c], indices[(faces - 1 - t) * 3 + c]);
    Mesh::SetDrawCullPlanes(&right);
    StartLog();
    mesh->Render(device);
    Mesh::SetDrawCullPlanes(nullptr);
    bool ordered = false;
    EXPECT_EQ(lost(drawn(TakeLog(), &ordered), right), 0) << "a rewritten list was culled by its old runs";

    // A small mesh draws whole whatever the planes.
    Mesh* small = Node("Patch", {Grid(8)})->GetMesh(0);
    const std::vector<D3DXPLANE> away{D3DXPLANE(1, 0, 0, -100)};
    Mesh::SetDrawCullPlanes(&away);
    StartLog();
    small->Render(device);
    Mesh::SetDrawCullPlanes(nullptr);
    EXPECT_EQ(PrimitiveCounts(TakeLog()), std::vector<int>{int(small->GetFaceCount())});
}
