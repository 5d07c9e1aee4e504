// Meshes and their materials: the material looked up in the scene's table
// (a default one when the name is missing, the light map moved to the only
// texture-coordinate set), transparency from the alpha maps, the smoothing
// name list, and node clones with their suffixed materials.
#include "MeshRenderFixture.h"

using namespace mesh_test;

namespace {

// Vertices with two texture-coordinate sets (FVF 0x212, 40 bytes).
struct Vertex40 {
    // Copied into records as raw bytes, so the fields follow the order of the format: 12 + 12 + 8
    // + 8 = 40 bytes without padding.
    float p[3];
    float n[3];
    float uv[2];
    float uv2[2];
};

// One triangle whose second texture set repeats the first. It is the counterpart to Grid, whose
// vertices have a single set.
ScenePack::Mesh TwoSetRecord(const std::string& material)
{
    const std::vector<Vertex40> v = {{{0, 0, 0}, {0, 0, 1}, {0, 0}, {0, 0}},
                                     {{1, 0, 0}, {0, 0, 1}, {1, 0}, {1, 0}},
                                     {{0, 1, 0}, {0, 0, 1}, {0, 1}, {0, 1}}};
    const std::vector<uint16_t> idx = {0, 1, 2};
    ScenePack::Mesh m;
    m.set_materialname(material);
    m.set_vertexformat(0x212);
    m.set_numvertices(3);
    m.set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(Vertex40)));
    m.set_numindices(3);
    m.set_indices(std::string(reinterpret_cast<const char*>(idx.data()), idx.size() * 2));
    return m;
}

// Takes the record by value, so the caller's copy keeps its name. It replaces the "Stone" that
// Record() puts into each mesh.
ScenePack::Mesh Named(ScenePack::Mesh record, const std::string& material)
{
    record.set_materialname(material);
    return record;
}

class MeshMaterialTest : public MeshRenderTest {
protected:
    // A material handed to the scene's table.
    Material* SceneMaterial(const std::string& name, std::initializer_list<int> present = {MapDiffuse})
    {
        Material* m = MakeMaterial(name, present);
        // MakeMaterial() leaves the material in the fixture's list. Ownership is given up before
        // the entry is popped; popping first would delete the material that the table is about to
        // receive.
        materials.back().release();
        materials.pop_back();
        TheScene().SetMaterial(name, m);
        return m;
    }
    // Serves as a count of living materials: the tests expect it to rise by one when a default
    // material is made and to fall back when that material goes.
    size_t Observers()
    {
        return EffectManager::Instance(Storage::CMainStorage::Instance())->GetObserverCount();
    }
};

TEST_F(MeshMaterialTest, MissingNameGivesTheMeshADefaultMaterialOfItsOwn)
{
    Material* stone = SceneMaterial("Stone");
    // Taken after "Stone" is made, so that only the default material for "Moss" can change the
    // count.
    const size_t observers = Observers();
    GeomObject* node = SceneNode("Wall", {Named(Grid(1), "Stone"), Named(Grid(1), "Moss")});
    EXPECT_EQ(node->GetMesh(0)->GetMaterial(), stone);
    EXPECT_FALSE(node->GetMesh(0)->HasDefaultMaterial());
    Material* moss = node->GetMesh(1)->GetMaterial();
    ASSERT_NE(moss, nullptr);
    EXPECT_EQ(moss->GetName(), "Moss");
    EXPECT_TRUE(node->GetMesh(1)->HasDefaultMaterial());
    EXPECT_EQ(TheScene().FindMaterial("Moss"), nullptr) << "not entered in the scene's table";
    EXPECT_EQ(TheScene().GetMaterialCount(), 1u);
    EXPECT_EQ(Observers(), observers + 1) << "one material made";

    // A copy that shares the buffers shares the material too, and keeps it
    // when the node it was copied from goes first.
    GeomObject* copy = new GeomObject(*node, "WallCopy", false);
    EXPECT_EQ(copy->GetMesh(1)->GetMaterial(), moss);
    // The node leaves the fixture's list before it is deleted, or the cleanup would delete it
    // again. The copy was never listed, so the test deletes it by hand further down.
    nodes.erase(nodes.begin());
    delete node;
    // Reading the name after the source is gone shows that the copy's mesh keeps the shared
    // material alive.
    EXPECT_EQ(copy->GetMesh(1)->GetMaterial()->GetName(), "Moss");
    StartLog();
    copy->RenderMesh(device, 1);  // no "Mesh.*" effect without maps: nothing drawn, nothing fails
    EXPECT_TRUE(PrimitiveCounts(TakeLog()).empty());
    delete copy;
    EXPECT_EQ(Observers(), observers) << "the default material goes with its last mesh";

    // Without a scene there is no table: the mesh has no material and draws
    // one pass of its own.
    GeomObject* loose = Node("Loose", {Named(Grid(1), "Stone")});
    EXPECT_EQ(loose->GetMesh(0)->GetMaterial(), nullptr);
}

TEST_F(MeshMaterialTest, LightMapMovesToTheOnlyTextureSet)
{
    struct Case {
        const char* what;
        bool lightTexture;
        bool twoSets;
        unsigned channel;  // the light map's set after the build
    };
    // The map moves only when it has a texture and the vertices have a single set. Each of the
    // other two cases lacks one of these conditions and keeps channel 1.
    const Case cases[] = {
        {"light map, one set", true, false, 0},
        {"light map, two sets", true, true, 1},
        {"light map without textures", false, false, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new name for each case, so that no case finds the material an earlier one left in the
        // scene's table.
        const std::string name = "Ground" + std::to_string(n++);
        Material* m = SceneMaterial(name, {MapDiffuse, MapLight});
        // Channels count from zero: 1 is the second set, which a Grid mesh does not have.
        m->GetLightMap()->SetTexCoordChannel(1);
        if (c.lightTexture)
            m->GetLightMap()->AddFrame(Texture());
        m->GetLightMap()->HasChanged();  // clears the mark
        SceneNode(name, {c.twoSets ? TwoSetRecord(name) : Named(Grid(1), name)});
        // GetType() gives back the channel that SetTexCoordChannel() stored.
        EXPECT_EQ(m->GetLightMap()->GetType(), c.channel) << c.what;
        EXPECT_EQ(m->GetLightMap()->HasChanged(), c.channel == 0) << c.what << ": marked changed when moved";
    }
}

TEST_F(MeshMaterialTest, TransparencyFollowsTheAlphaMapsOfTheMaterial)
{
    struct Case {
        const char* what;
        int map;            // -1: none
        bool withTexture;
        bool transparent;
    };
    const Case cases[] = {
        {"no maps", -1, false, false},
        {"diffuse-alpha map with a texture", MapDiffuseAlpha, true, true},
        {"alpha map with a texture", MapAlpha, true, true},
        {"diffuse-alpha map without textures", MapDiffuseAlpha, false, false},
        {"diffuse map with a texture", MapDiffuse, true, false},
    };
    for (const Case& c : cases) {
        Material* m = MakeMaterial(c.what, {});
        if (c.map >= 0) {
            m->SetMapPresent(c.map, true);
            if (c.withTexture)
                m->GetMap(c.map)->AddFrame(Texture());
        }
        GeomObject* node = Node("Pane", {Grid(1), Grid(1)});
        Mesh* mesh = node->GetMesh(0);
        // Starts from the opposite value, so the check passes only if SetMaterial() really works
        // the flag out.
        mesh->SetTransparent(!c.transparent);
        mesh->SetMaterial(m);
        EXPECT_EQ(mesh->IsTransparent(), c.transparent) << c.what;
        EXPECT_EQ(node->IsTransparent(), c.transparent) << c.what << ": the first mesh decides";
        // Taking the material away leaves the mesh's flag as it was, yet the node no longer counts
        // as transparent. With the alpha map, the mesh still says true while the node says false.
        mesh->SetMaterial(nullptr);
        EXPECT_EQ(mesh->IsTransparent(), c.transparent) << c.what << ": no material keeps the flag";
        EXPECT_FALSE(node->IsTransparent()) << c.what;

        // Replacing a material recomputes the flag of the meshes that had it.
        node->GetMesh(1)->SetMaterial(m);
        Material* opaque = MakeMaterial("opaque", {});
        // The new material comes first and the one to be replaced second. Only mesh 1 has the old
        // one here, as mesh 0 was left without a material.
        node->ReplaceMaterial(opaque, m);
        EXPECT_EQ(node->GetMesh(1)->GetMaterial(), opaque) << c.what;
        EXPECT_FALSE(node->GetMesh(1)->IsTransparent()) << c.what;
    }
    // A material from the scene's table sets it at the build.
    Material* glass = SceneMaterial("Glass", {MapDiffuseAlpha});
    // The texture is added before the node is built, because the flag is worked out from the
    // material during the build.
    glass->GetDiffuseAlphaMap()->AddFrame(Texture());
    EXPECT_TRUE(SceneNode("Window", {Named(Grid(1), "Glass")})->GetMesh(0)->IsTransparent());
}

TEST_F(MeshMaterialTest, OwnersOnTheSmoothingListDrawWithSmoothedNormals)
{
    // A pattern must match the whole name, with case respected: "Bush" does not take in "Bushes",
    // nor "Tree[0-9]+" the name "tree01".
    TheScene().AddNamePattern("Tree[0-9]+");
    TheScene().AddNamePattern("Bush");
    struct Case {
        const char* name;
        bool smooth;
    };
    const Case cases[] = {{"Tree01", true}, {"Bush", true}, {"Bushes", false}, {"tree01", false}};
    for (const Case& c : cases) {
        Mesh* mesh = SceneNode(c.name, {Grid(1)})->GetMesh(0);
        EXPECT_EQ(mesh->GetSmoothNormals(), c.smooth) << c.name;
        EXPECT_EQ(mesh->IsSmoothedInBuffer(), c.smooth) << c.name;
        // The smoothed copy of the vertices exists only for meshes that draw with it.
        EXPECT_EQ(mesh->GetSmoothedVertexData().empty(), !c.smooth) << c.name;
    }
}

TEST_F(MeshMaterialTest, ClonesDrawWithSuffixedMaterialsMadeOncePerScene)
{
    Material* bark = SceneMaterial("Bark");
    // "Leaves" is not in the scene's table, so the second mesh gets a default material. This
    // covers cloning from both kinds.
    GeomObject* tree = SceneNode("Tree", {Named(Grid(1), "Bark"), Named(Grid(2), "Leaves")});
    Material* leaves = tree->GetMesh(1)->GetMaterial();  // the mesh's own default
    // Not attached, so not registered: the test keeps both.
    GeomObject* first = tree->Clone("_2", &TheScene(), nullptr, true, false, false);
    // The same suffix again: this clone has to find the materials made for the first one instead
    // of making another pair.
    GeomObject* second = tree->Clone("_2", &TheScene(), nullptr, true, false, false);
    nodes.push_back(first);
    nodes.push_back(second);
    EXPECT_EQ(first->GetName(), "Tree_2");
    Material* bark2 = TheScene().FindMaterial("Bark_2");
    Material* leaves2 = TheScene().FindMaterial("Leaves_2");
    ASSERT_NE(bark2, nullptr);
    ASSERT_NE(leaves2, nullptr);
    EXPECT_NE(bark2, bark);
    EXPECT_NE(leaves2, leaves);
    for (GeomObject* clone : {first, second}) {
        EXPECT_EQ(clone->GetMesh(0)->GetMaterial(), bark2);
        EXPECT_EQ(clone->GetMesh(1)->GetMaterial(), leaves2);
        EXPECT_EQ(clone->GetMesh(0)->GetOwner(), clone);
    }
    // The default "Leaves" stays outside the table, but its suffixed copy is entered, because the
    // second clone looks it up by name.
    EXPECT_EQ(TheScene().GetMaterialCount(), 3u) << "Bark, Bark_2, Leaves_2";
    EXPECT_EQ(tree->GetMesh(0)->GetMaterial(), bark) << "the source keeps its materials";
    // Own vertex buffers: a clone's buffer is not the source's.
    EXPECT_NE(first->GetMesh(0)->GetVertexBuffer(), tree->GetMesh(0)->GetVertexBuffer());
}

TEST_F(MeshMaterialTest, CloneWithoutSceneSharesMaterialsAndClonesGeometryChildren)
{
    Material* stone = MakeMaterial("Stone", {MapDiffuse});
    Object root("Root");
    GeomObject* tower = Node("Tower", {Grid(1)});
    GeomObject* roof = Node("Roof", {Grid(1)});
    // A plain Object, to show that a child without geometry is passed over when the tower is
    // cloned.
    Object lamp("Lamp");
    tower->GetMesh(0)->SetMaterial(stone);
    root.AddChild(tower);
    tower->AddChild(roof);
    tower->AddChild(&lamp);
    // Taken before cloning. The count must be the same while the clone lives and after it is
    // deleted, which shows that the clone neither holds nor releases the source's meshes.
    const int32_t references = tower->GetMesh(0)->GetRefCount();

    // Here the first flag is false, so the vertex buffers are shared; the clones in the test above
    // pass true and get their own. Without a scene there is no table for suffixed materials, so
    // the clone keeps "Stone" itself.
    GeomObject* clone = tower->Clone("_b", nullptr, nullptr, false, true, true);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetMesh(0)->GetMaterial(), stone);
    EXPECT_EQ(clone->GetMesh(0)->GetVertexBuffer(), tower->GetMesh(0)->GetVertexBuffer()) << "shared buffers";
    EXPECT_EQ(clone->GetParent(), &root) << "attached beside its source";
    ASSERT_EQ(clone->GetChildren().size(), 1u) << "only geometry children are cloned";
    EXPECT_EQ(clone->GetChildren()[0]->GetName(), "Roof_b");
    EXPECT_EQ(tower->GetChildren().size(), 2u) << "the source's children stay";
    EXPECT_EQ(tower->GetMesh(0)->GetRefCount(), references) << "a clone holds meshes of its own";

    // Fetched now, because once the children are detached the clone no longer leads to it.
    GeomObject* roofClone = static_cast<GeomObject*>(clone->GetChildren()[0]);
    // The tree is taken apart first because its parts have different owners: root and lamp are
    // locals, tower and roof are in the fixture's list, and the two clones are deleted here.
    // Removing the front child until none is left avoids iterating over a list that shrinks.
    for (Object* o : {static_cast<Object*>(&root), static_cast<Object*>(tower), static_cast<Object*>(clone)})
        while (!o->GetChildren().empty())
            o->RemoveChild(o->GetChildren().front());
    delete roofClone;
    delete clone;
    EXPECT_EQ(tower->GetMesh(0)->GetRefCount(), references);
}

}  // namespace
