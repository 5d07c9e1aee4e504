// The product scene's generated content through the scene loader: every
// node, material and map that the product's set-ups look up by name is
// there in the form they need (cameras in unbroken groups, the dog's
// animation long enough for both barks, water at its level in the water's
// vertex format, maps on the objects that animate or fade them, every line
// of the built-in lists matching), the sky pack and cube maps load, and the
// generator writes the same bytes on every run.
#include <gtest/gtest.h>

#include <d3d9_test.h>
#include <d3dx9.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Storage/Storage.h"
#include "Units/WalkSurface.h"
#include "Utils/Numeric.h"
#include "Utils/TuningControl/TuningControl.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

namespace {

// Returns the file's bytes unchanged, since binary mode leaves line ends alone. A file that can't
// be opened gives an empty string and no error, so callers have to check for emptiness or let the
// next step fail on it.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits a list from the resource directory into lines, with LF or CRLF ends: "Fir.*\r\nStone\n"
// gives "Fir.*" and "Stone". Blank lines are kept as empty strings for the caller to skip, and a
// list that can't be read gives no lines at all.
std::vector<std::string> ListLines(const std::string& name)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(std::string(TARN_RESOURCE_DIR) + "/lists/" + name));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.back() == '\r')
            line.pop_back(), lines.push_back(line);
        else
            lines.push_back(line);
    return lines;
}

// Loads the generated village and sky pack once for the whole suite on the null device, and the
// tests query them by name. Since the scenes are shared, whatever a test changes on a node stays
// changed for the tests that run after it.
class ProductScene : public ::testing::Test {
protected:
    // The steps depend on each other: the device comes first because the state manager and both
    // scenes take it, and the storage is registered before any scene is loaded because the scene
    // files are named without a directory. A failed ASSERT leaves this function at once, with the
    // later pointers still null.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(d3d9_test::SetBackend("null"));
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 48;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        // No window is opened for the test; the handle is just a nonzero number to fill the
        // parameter.
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
        pp.Windowed = TRUE;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
        CRenderStateManager::Instance()->Init(device);
        storage.SetRootDirectory(TARN_PRODUCT_SCENE_DIR);
        Storage::CMainStorage::Instance()->AddStorage(&storage, true);
        GetGlobalTimer()->SetTime(0);
        scene = new Scene(device);
        scene->PreloadSceneFile("Tarnhollow.SSS");
        scene->Load("Tarnhollow.SSS");
        // Only the village is updated, because the tests read world positions, bounds and matrices
        // from it. From the sky pack they read just the mesh count and a map.
        scene->GetRoot()->Update();
        sky = new Scene(device);
        sky->PreloadSceneFile("Skybox2048.sss");
        sky->Load("Skybox2048.sss");
    }
    // Undoes the set-up from the users down: the scenes go while the storage, state manager and
    // device still exist, and the device goes before the Direct3D object that created it. Deleting
    // null scenes is harmless and the two checks cover the interfaces, so a set-up that stopped
    // early can still be cleaned up.
    static void TearDownTestSuite()
    {
        delete scene;
        delete sky;
        scene = sky = nullptr;
        Storage::CMainStorage::Instance()->RemoveStorage(&storage);
        DeleteRenderStateManager(CRenderStateManager::Instance());
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
        device = nullptr;
        d3d = nullptr;
    }

    // Looks up geometry and records a failure that names the missing object. The test carries on
    // after that, because ASSERT can't be used in a function that returns a value, so a caller
    // must check for null before it uses the result.
    static GeomObject* Geom(const std::string& name)
    {
        GeomObject* g = scene->GetGeomObject(name);
        EXPECT_NE(g, nullptr) << name;
        return g;
    }
    // Accepts null, so the result of Geom can be passed straight in. Null comes back for a missing
    // object as well as for one without meshes; materials of later meshes are not looked at.
    static Material* FirstMaterial(GeomObject* g)
    {
        return g && g->GetNumMeshes() > 0 ? g->GetMesh(0)->GetMaterial() : nullptr;
    }
    // Counts the nodes whose names match the pattern and whose type equals kind; 0 is geometry. In
    // this helper 3 means any type, so it does not narrow the count.
    static int CountMatches(const std::string& pattern, int kind)
    {
        int n = 0;
        for (Object* o : scene->FindObjects(pattern))
            n += kind == 3 || o->GetType() == kind;
        return n;
    }

    static IDirect3D9* d3d;
    static IDirect3DDevice9* device;
    // Registered with the main storage by address, so it has to outlive that registration. As a
    // static member it exists for the whole run, and the tear-down takes it out of the main
    // storage again.
    static Storage::CDiskStorage storage;
    static Scene* scene;
    static Scene* sky;
};

IDirect3D9* ProductScene::d3d = nullptr;
IDirect3DDevice9* ProductScene::device = nullptr;
Storage::CDiskStorage ProductScene::storage;
Scene* ProductScene::scene = nullptr;
Scene* ProductScene::sky = nullptr;

TEST_F(ProductScene, CameraGroupsOneToSixWithoutGaps)
{
    ASSERT_NE(scene->GetCamera("MainCamera01"), nullptr);
    ASSERT_NE(scene->GetCamera("Cam_shadow01"), nullptr);
    char name[64];
    // Runs one past the last group to prove that the sequence stops. Group 3, for example, looks
    // for "Camera_d03_01" and its target "Camera_dummy03_01"; for group 7 only the camera is
    // required to be absent.
    for (int group = 1; group <= 7; ++group) {
        std::snprintf(name, sizeof name, "Camera_d%02i_01", group);
        Camera* pair = scene->GetCamera(name);
        std::snprintf(name, sizeof name, "Camera_dummy%02i_01", group);
        Object* target = scene->GetObject(name, 3);
        if (group == 7) {
            EXPECT_EQ(pair, nullptr) << "groups end after six";
            continue;
        }
        EXPECT_NE(pair, nullptr) << group;
        EXPECT_NE(target, nullptr) << group;
        // The two checks above don't stop the test, so a missing node must be kept away from the
        // dereferences here. The other groups are still examined.
        if (pair && target) {
            const D3DXVECTOR3 d = *pair->GetWorldPosition() - *target->GetWorldPosition();
            // At ten units to the metre, 50 units are five metres.
            EXPECT_GT(D3DXVec3Length(&d), 50.0f) << "a pair camera stands back from its target, group " << group;
        }
    }
    // Animated cameras name their shown seconds and carry a keyed path that
    // lasts at least that long.
    int animated = 0;
    for (Object* o : scene->FindObjects("Camera_t0[1-6]_([0-9]+)_[0-9]+")) {
        ASSERT_EQ(o->GetType(), 2) << o->GetName();
        // The prefix "Camera_t03_" is 11 characters long, so for "Camera_t03_12_01" the rest is
        // "12_01", and atoi stops at the underscore and gives 12. The animation end is in
        // milliseconds and must then be at least 11999, the one millisecond being slack for
        // rounding.
        const int seconds = std::atoi(o->GetName().substr(11).c_str());
        EXPECT_GE(static_cast<float>(o->GetAnimationEnd()), seconds * 1000.0f - 1) << o->GetName();
        EXPECT_TRUE(o->HasMatrixAnimation()) << o->GetName();
        ++animated;
    }
    // This is a total over all matches, not one camera for each number from 1 to 6.
    EXPECT_GE(animated, 6);
}

TEST_F(ProductScene, MarkersOneMetreApartAndTheDogsAnimation)
{
    Object* a = scene->GetObject("Dummy_meter01", 3);
    Object* b = scene->GetObject("Dummy_meter02", 3);
    ASSERT_TRUE(a && b);
    const D3DXVECTOR3 d = *a->GetWorldPosition() - *b->GetWorldPosition();
    EXPECT_NEAR(D3DXVec3Length(&d), 10.0f, 1e-3f) << "ten units are one metre";

    ASSERT_NE(scene->GetObject("Dummy_Dog_barbeque01", 3), nullptr);
    ASSERT_NE(scene->GetObject("Smoke_Dummy01", 3), nullptr);
    GeomObject* dog = Geom("Dog_barbeque");
    ASSERT_NE(dog, nullptr);
    EXPECT_GT(dog->GetNumMeshes(), 0u);
    Object* root = scene->GetObject("Dog_barbeque_root", 3);
    ASSERT_NE(root, nullptr);
    EXPECT_NEAR(root->GetFrameDuration(), 1.0f / 30.0f, 1e-6f);
    // Both barks (frames 200 and 226) fall inside one cycle.
    EXPECT_GE(root->GetMatrixKeyCount(), 227u);
    // Keys count from frame 0, which is why frame 226 needs 227 of them. At 30 frames a second
    // that frame is due at about 7.53 s, and the cycle has to end later than that; the end is
    // divided by 1000 because it is in milliseconds.
    EXPECT_GT(root->GetAnimationEnd() / 1000.0f, 226 * root->GetFrameDuration());
    // The keys are on the root node, so the dog's geometry must hang below it to be moved by them.
    EXPECT_EQ(dog->GetParent(), root);
}

TEST_F(ProductScene, WaterAtItsLevelInTheWatersFormat)
{
    GeomObject* water = Geom("Water01");
    ASSERT_NE(water, nullptr);
    ASSERT_GT(water->GetNumMeshes(), 0u);
    // The format is compared for equality, so an extra element such as a vertex colour fails just
    // as a missing normal does. Every mesh of the surface is checked, not only the first.
    for (unsigned i = 0; i < water->GetNumMeshes(); ++i)
        EXPECT_EQ(water->GetMesh(i)->GetFvf(), static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    // Lowest and highest point are both at world height 0, which also proves that the surface is
    // flat and level.
    EXPECT_FLOAT_EQ(water->GetWorldBoundsMin().z, 0.0f);
    EXPECT_FLOAT_EQ(water->GetWorldBoundsMax().z, 0.0f);
    EXPECT_GE(CountMatches("Boat\\d+", 0), 2);
}

TEST_F(ProductScene, ObjectsCarryTheMapsTheirFeaturesAnimate)
{
    struct Case {
        const char* pattern;
        int count;       // at least
        int map;         // of the first mesh's material
    };
    const Case cases[] = {
        {"SnowBack0[12]", 2, MapAlpha},
        {"bb_Smoke[123]_[12]", 6, MapDiffuse},
        {"bb_Halo.*", 3, MapDiffuse},
        {"Grass_Surface0[12]", 2, MapLight},
        {"Grass_Sample0[12]", 2, MapDiffuseAlpha},
        {"Landscape01", 1, MapLight},
    };
    // The count is a lower limit, so more matching objects may be added to the scene, but each
    // match has to be geometry with a material and at least one frame in the named map. One match
    // without them ends the test.
    for (const Case& c : cases) {
        int n = 0;
        for (Object* o : scene->FindObjects(c.pattern)) {
            ASSERT_EQ(o->GetType(), 0) << o->GetName();
            Material* m = FirstMaterial(static_cast<GeomObject*>(o));
            ASSERT_NE(m, nullptr) << o->GetName();
            EXPECT_GT(m->GetMap(c.map)->GetFrameCount(), 0u) << o->GetName() << " map " << c.map;
            ++n;
        }
        EXPECT_GE(n, c.count) << c.pattern;
    }
    // Each smoke name yields the texture key suffix its set-up expects.
    for (const char* name : {"bb_Smoke1_1", "bb_Smoke1_2", "bb_Smoke2_1", "bb_Smoke2_2", "bb_Smoke3_1", "bb_Smoke3_2"})
        EXPECT_NE(scene->GetGeomObject(name), nullptr) << name;
    // The two snow curtains animate maps of their own.
    EXPECT_NE(FirstMaterial(Geom("SnowBack01")), FirstMaterial(Geom("SnowBack02")));
}

TEST_F(ProductScene, SwingsBatsAndShadowNodes)
{
    for (const char* name : {"Rope01", "Rope02", "Landscape_shadow01", "Landscape02"})
        EXPECT_NE(Geom(name), nullptr) << name;
    GeomObject* bat = Geom("Bird01");
    ASSERT_NE(bat, nullptr);
    EXPECT_GT(bat->GetMeshFrameKeyCount(), 2u) << "wings beat by vertex frames";
    EXPECT_GE(CountMatches("Shadow_[bB]ox\\d+", 0), 1);
    EXPECT_GE(CountMatches("Panorama.*", 0), 1);
    // Kind 3 makes cameras and other nodes count as well as geometry. The pattern covers names
    // that end in "mirror", the kind of node the lake takes out of the scene's registry.
    EXPECT_EQ(CountMatches(".*mirror", 3), 0) << "nothing exists only for the mirror image";
}

// The projected shadow picture is the projector's view of the casters, so a
// caster's shadow falls where the projector's rays through it meet the
// ground: it must fall clear of the caster's feet (a projector overhead
// hides it under the body), away from the sun, and inside the picture.
TEST_F(ProductScene, PeoplesShadowsFallBesideThemAwayFromTheSun)
{
    Camera* projector = scene->GetCamera("Cam_shadow01");
    Light* sun = scene->GetLight("VRaySun001");
    ASSERT_NE(projector, nullptr);
    ASSERT_NE(sun, nullptr);
    // This changes the projector in the shared scene, and the setting stays after the test. The
    // view and projection matrices are read only after all three calls, so that they belong to the
    // same lens.
    projector->SetFov(0.098f);  // the shipped "Shadow.CameraFov" and "Shadow.AspectRatio"
    projector->SetAspect(1.0f);
    projector->UpdateViewMatrix();
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &projector->GetViewMatrix(), &projector->GetProjectionMatrix());
    // Projects a world point and tests it against the picture, whose edges are at -1 and 1 after
    // the division by w. Points behind the projector have a w of zero or less and are refused
    // first, since dividing by a negative w could bring them back inside. The limit of 0.95 keeps
    // a small border free.
    const auto inPicture = [&](const D3DXVECTOR3& p) {
        D3DXVECTOR4 c;
        D3DXVec3Transform(&c, &p, &viewProjection);
        return c.w > 0 && std::fabs(c.x / c.w) < 0.95f && std::fabs(c.y / c.w) < 0.95f;
    };
    const D3DXVECTOR3 eye = *projector->GetWorldPosition();
    const D3DXVECTOR3 light = sun->GetDirection();
    struct Case { const char* where; float x, y; };
    const Case cases[] = {{"the grill", -168, 240}, {"the bench", -255, 170}, {"the doghouse", -90, 140},
                          {"the swing", -338, 250}};
    for (const Case& c : cases) {
        const D3DXVECTOR3 feet(c.x, c.y, 10), head(c.x, c.y, 27);
        // Extends the ray from the projector through the head until it reaches the height of the
        // feet. With an eye at height 110, for example, the factor is (110 - 10) / (110 - 27),
        // about 1.2, so the shadow lies 1.2 times as far from the eye as the head does. The
        // projector has to be above the head for this to hold.
        const D3DXVECTOR3 shadow = eye + (head - eye) * ((eye.z - feet.z) / (eye.z - head.z));
        const D3DXVECTOR3 offset(shadow.x - feet.x, shadow.y - feet.y, 0);
        EXPECT_GT(D3DXVec3Length(&offset), 5.0f) << c.where << ": the head's shadow lies under the feet";
        // The light vector is the way the sunlight travels, so a shadow on the far side from the
        // sun has a positive dot product with it. The offset has no height, so only the ground
        // directions count.
        EXPECT_GT(offset.x * light.x + offset.y * light.y, 0.0f) << c.where << ": the shadow points at the sun";
        EXPECT_TRUE(inPicture(feet) && inPicture(shadow)) << c.where << ": outside the projected picture";
    }
}

// The shutters of all houses share one world-space object: each must sit on
// the walls of a house, and every house has its own.
TEST_F(ProductScene, EveryShutterSitsOnAHouse)
{
    const char* houses[] = {"House01", "House_Woodplanks01", "House_Brick07",
                            "House_Woodplanks02", "House02", "House03"};
    GeomObject* shutters = Geom("House_decor01");
    ASSERT_NE(shutters, nullptr);
    std::map<std::string, int> perHouse;
    int vertices = 0;
    for (unsigned m = 0; m < shutters->GetNumMeshes(); ++m) {
        const Mesh* mesh = shutters->GetMesh(m);
        const std::vector<BYTE>& data = mesh->GetVertexData();
        // Steps through the raw vertex bytes by the mesh's stride and reads the three floats of
        // the position, 12 bytes, at the start of each vertex. The copy avoids reading floats
        // through a byte pointer.
        for (size_t at = 0; at + 12 <= data.size(); at += mesh->GetStride()) {
            D3DXVECTOR3 local, p;
            std::memcpy(&local, data.data() + at, sizeof local);
            D3DXVec3TransformCoord(&p, &local, &shutters->GetWorldMatrix());
            ++vertices;
            // The loop over the houses doesn't stop at a match, so a corner within two boxes is
            // counted once, for the house that comes later in the list.
            const char* on = nullptr;
            for (const char* name : houses) {
                GeomObject* house = Geom(name);
                if (!house)
                    continue;
                const D3DXVECTOR3 lo = house->GetWorldBoundsMin(), hi = house->GetWorldBoundsMax();
                const float margin = 2;  // the shutters stand a little off the wall
                // The margin widens the box sideways only; in height a corner must lie strictly
                // between the house's bottom and top or on them. The test uses the house's
                // bounding box, not its wall faces.
                if (p.x >= lo.x - margin && p.x <= hi.x + margin && p.y >= lo.y - margin && p.y <= hi.y + margin &&
                    p.z >= lo.z && p.z <= hi.z)
                    on = name;
            }
            // Ends the test at the first stray corner, so a misplaced shutter gives one message
            // rather than one for each vertex.
            if (!on) {
                ADD_FAILURE() << "a shutter corner at (" << p.x << ", " << p.y << ", " << p.z << ") is on no house";
                return;
            }
            ++perHouse[on];
        }
    }
    EXPECT_GT(vertices, 0);
    // Indexing the map adds a zero for a house that got no corner, so such a house fails the
    // comparison with its name.
    for (const char* name : houses)
        EXPECT_GT(perHouse[name], 0) << name << " has no shutters";
}

TEST_F(ProductScene, MaterialGroupsLampGlassAndTheSun)
{
    for (const char* prefix : {"Window", "Silver", "Gold", "Paint"}) {
        int n = 0;
        // With a start position of 0, rfind can match only at the beginning of the name, which
        // makes this a prefix test: "Window_old" counts and "OldWindow" does not.
        for (size_t i = 0; i < scene->GetMaterialCount(); ++i)
            n += scene->GetMaterialByIndex(i)->GetName().rfind(prefix, 0) == 0;
        EXPECT_GE(n, 1) << prefix;
    }
    for (const char* name : {"Lamp_glass 01", "Lamp_glass 02", "Lamp_glass 03"})
        EXPECT_NE(scene->FindMaterial(name), nullptr) << name;
    Light* sun = scene->GetLight("VRaySun001");
    ASSERT_NE(sun, nullptr);
    EXPECT_EQ(sun->GetLight().Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_LT(sun->GetLight().Direction.z, 0.0f) << "the sun shines down";
}

TEST_F(ProductScene, EveryLineOfTheBuiltInListsFindsGeometry)
{
    for (const char* list : {"glow_objects.txt", "glow_occluders.txt", "UnderwaterObjects.txt", "AbovewaterObjects.txt",
                             "Leaves.txt", "shadowed.txt"}) {
        const std::vector<std::string> lines = ListLines(list);
        EXPECT_FALSE(lines.empty()) << list;
        // Blank lines and lines that begin with '[' are not tried as patterns, so a pattern that
        // opens with a character class is passed over too. The rest must match geometry; a line
        // that finds only cameras or other nodes fails.
        for (const std::string& line : lines) {
            if (line.empty() || line[0] == '[')
                continue;
            EXPECT_GE(CountMatches(line, 0), 1) << list << ": " << line;
        }
    }
}

TEST_F(ProductScene, GrassPatchesCarryTheirSurfacesAndPictures)
{
    TuningControl values;
    ASSERT_TRUE(values.LoadFile((std::string(TARN_RESOURCE_DIR) + "/values.txt").c_str(), 2));
    for (int n : {1, 2}) {
        const std::string name = FormatString("Grass_Surface%02i", n);
        GeomObject* surface = Geom(name);
        ASSERT_NE(surface, nullptr);
        // A surface file made for another grid or another patch would be
        // refused at every start and cast again.
        const std::string cells = "Grass.Generation." + name + ".Subdivisions.";
        // The cell counts come from the tuning values under keys such as
        // "Grass.Generation.Grass_Surface01.Subdivisions.WidthCells". The surface file has to
        // agree with them, so a changed count needs a newly made file.
        const int x = static_cast<int>(*values.GetValuePtr(cells + "WidthCells", 10));
        const int y = static_cast<int>(*values.GetValuePtr(cells + "HeightCells", 10));
        WalkSurface walk;
        ASSERT_TRUE(walk.Load((name + ".bin").c_str(), surface, x, y)) << name;
        // Nodes sit on the corners of the cells, one more than the cells in each direction: 10 by
        // 10 cells need 121 nodes. A smaller number means that some nodes were left out.
        EXPECT_EQ(walk.GetNet().GetNodeList().size(), size_t(x + 1) * size_t(y + 1))
            << name << ": every node on the patch";
        // Only the presence of the picture is tested; it is not decoded. An opened file must be
        // handed back to the storage.
        Storage::IStorageFile* picture = Storage::CMainStorage::Instance()->OpenFile((name + "_01.jpg").c_str());
        EXPECT_NE(picture, nullptr) << name;
        if (picture)
            Storage::CMainStorage::Instance()->CloseFile(picture);
        // At least one sample grows on each patch.
        int pairs = 0;
        // The keys pair a patch with a sample, as in
        // "Grass.Generation.Grass_Surface01.Grass_Sample02". The values are numbers used as
        // switches, and one above 0.5 counts as on.
        for (int k : {1, 2})
            pairs += *values.GetValuePtr(FormatString("Grass.Generation.%s.Grass_Sample%02i", name.c_str(), k)) >
                     0.5f;
        EXPECT_GE(pairs, 1) << name;
    }
    GeomObject* sample = Geom("Grass_Sample01");
    ASSERT_NE(FirstMaterial(sample), nullptr);
    EXPECT_TRUE(FirstMaterial(sample)->IsMapPresent(MapDiffuseAlpha)) << "colour and alpha in one map";
}

TEST_F(ProductScene, SkyPackAndCubeMaps)
{
    GeomObject* dome = sky->GetGeomObject("Skybox01");
    ASSERT_NE(dome, nullptr);
    ASSERT_GT(dome->GetNumMeshes(), 0u);
    EXPECT_GT(FirstMaterial(dome)->GetMap(MapDiffuse)->GetFrameCount(), 0u);
    for (const char* name : {"Environment.dds", "Specular.dds"}) {
        const std::string bytes = ReadFile(std::string(TARN_PRODUCT_SCENE_DIR) + "/" + name);
        IDirect3DCubeTexture9* cube = nullptr;
        // The bytes were read straight from the scene directory, not through the storage. A
        // missing file arrives here as an empty buffer and shows up as a failed creation.
        ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, bytes.data(), static_cast<UINT>(bytes.size()), &cube),
                  D3D_OK)
            << name;
        D3DSURFACE_DESC desc;
        cube->GetLevelDesc(0, &desc);
        EXPECT_GE(desc.Width, 32u) << name;
        // The zenith (cube +Y) is darker than the horizon (+Z, north).
        auto average = [&](D3DCUBEMAP_FACES face) {
            // The result is the mean of red, green and blue added together, from 0 to 765, with
            // alpha left out. Both faces are measured in the same way, so the comparison needs no
            // further scaling.
            D3DLOCKED_RECT lr;
            EXPECT_EQ(cube->LockRect(face, 0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            double sum = 0;
            for (UINT y = 0; y < desc.Height; ++y)
                for (UINT x = 0; x < desc.Width; ++x) {
                    // The pitch is in bytes and may be larger than the width of a row, so the row
                    // is found with a byte pointer before the texels are read as 32-bit values.
                    const uint32_t c = static_cast<const uint32_t*>(static_cast<const void*>(
                        static_cast<const char*>(lr.pBits) + y * lr.Pitch))[x];
                    sum += ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255);
                }
            cube->UnlockRect(face, 0);
            return sum / (desc.Width * desc.Height);
        };
        EXPECT_LT(average(D3DCUBEMAP_FACE_POSITIVE_Y), average(D3DCUBEMAP_FACE_POSITIVE_Z)) << name;
        cube->Release();
    }
}

// Each steam particle is drawn with the vertex alpha byte 2, so one layer
// moves a dusk pixel (about 100) by 2/255 x texture alpha x 155: at least one
// step of an 8-bit target only where the texture's alpha is above 0.41. The
// plume adds up from many layers, so a puff must be that dense over much of
// its cell, also at the mip levels of a plume seen from afar (a cell of 8
// texels), and must fade out before the cell's edge.
TEST_F(ProductScene, SteamPuffsDenseEnoughToAddUpOnAnEightBitTarget)
{
    const std::string bytes = ReadFile(std::string(TARN_PRODUCT_SCENE_DIR) + "/SteamParticle.tga");
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device, bytes.data(), static_cast<UINT>(bytes.size()), &texture),
              D3D_OK);
    D3DSURFACE_DESC top;
    texture->GetLevelDesc(0, &top);
    ASSERT_EQ(top.Format, D3DFMT_A8R8G8B8) << "the puff is in the alpha channel";
    for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
        D3DSURFACE_DESC desc;
        texture->GetLevelDesc(level, &desc);
        // The texture holds two by two puffs, so a cell is half the level's width. A texture 64
        // texels wide is checked with cells of 32, 16 and 8, and the loop ends at the level where
        // they would be 4.
        const UINT cell = desc.Width / 2;
        if (cell < 8)
            break;
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture->LockRect(level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        // In this format the alpha is the highest byte of a little-endian 32-bit texel, hence the
        // offset of 3 after 4 bytes per texel.
        auto alpha = [&](UINT x, UINT y) {
            return static_cast<const uint8_t*>(lr.pBits)[y * static_cast<UINT>(lr.Pitch) + x * 4 + 3];
        };
        for (UINT c = 0; c < 4; ++c) {
            const UINT x0 = (c % 2) * cell, y0 = (c / 2) * cell;
            UINT dense = 0, edge = 0;
            for (UINT y = 0; y < cell; ++y)
                for (UINT x = 0; x < cell; ++x) {
                    // 105 of 255 is 0.412, just over the limit given above: 2/255 x 0.412 x 155 is
                    // about 0.5, which rounds up to one step. The edge is measured at the top
                    // level only, because smaller levels blend it with the texels inside.
                    dense += alpha(x0 + x, y0 + y) > 105;
                    if (level == 0 && (x == 0 || y == 0 || x == cell - 1 || y == cell - 1))
                        edge = std::max<UINT>(edge, alpha(x0 + x, y0 + y));
                }
            // At least a quarter of the cell must be dense: 16 of the 64 texels in a cell of 8.
            EXPECT_GE(dense * 4, cell * cell) << "level " << level << " cell " << c << ": " << dense << " of "
                                                   << cell * cell << " texels dense";
            EXPECT_EQ(edge, 0u) << "cell " << c << " reaches its edge";
        }
        texture->UnlockRect(level);
    }
    texture->Release();
}

// Runs the generator as a separate program and compares files only, so it needs neither the device
// nor the loaded scenes of the fixture.
TEST(ProductSceneGenerator, TwoRunsWriteTheSameBytes)
{
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs that happen at the same time out of each other's
    // directories.
    const fs::path base = fs::temp_directory_path() / ("scenegen-twice-" + std::to_string(::getpid()));
    fs::create_directories(base / "a");
    fs::create_directories(base / "b");
    for (const char* dir : {"a", "b"}) {
        const std::string command = std::string(TARN_SCENEGEN) + " " + (base / dir).string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    for (const char* name : {"Tarnhollow.SSS", "Skybox2048.sss", "Environment.dds", "Specular.dds", "Units.sss"}) {
        // Two missing files would both read as empty and compare as equal, so emptiness is checked
        // as well. The contents are compared inside EXPECT_TRUE, which keeps the binary data out
        // of the failure message.
        const std::string a = ReadFile((base / "a" / name).string()), b = ReadFile((base / "b" / name).string());
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_TRUE(a == b) << name << " differs between runs";
        // The build's copy is the same too.
        EXPECT_TRUE(a == ReadFile(std::string(TARN_PRODUCT_SCENE_DIR) + "/" + name)) << name;
    }
    fs::remove_all(base);
}

}  // namespace
