// The pond scene built at build time (tools/scenepack/pond) with its two list
// files: the water finds its surface, lies level at the surface's height
// although the surface is turned, takes the objects the list files name and
// draws them in its passes; the pond's camera sees the water.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Nature/Water.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/SceneFixture.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// Opening in binary mode keeps the bytes exactly as stored. A file that cannot be opened is a
// non-fatal failure naming the path, so an empty string is returned and the caller carries on.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PondScene : public scene_fixture::SceneTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because memory and scene, used below, are not
        // declared in this class.
        SceneTest::SetUp();
        const std::filesystem::path pack = TARN_POND_SCENE;
        // Files are registered under bare names before Load asks for "Pond.sss". The test later
        // passes the same bare list names to the water.
        memory.files["Pond.sss"] = ReadFile(pack);
        for (const char* list : {"UnderwaterObjects.txt", "AbovewaterObjects.txt"})
            memory.files[list] = ReadFile(pack.parent_path() / "Pond" / list);
        scene->Load("Pond.sss");
        scene->Update();
        // The two loops build six keys, such as "Water.ReflectionTexture.Hi.Width", and set each
        // to 64. This happens in set-up so that the values are in place before a test hands tuning
        // to Init.
        for (const char* side : {".Width", ".Height"})
            for (const char* target : {"Reflection", "Refraction", "Depth"})
                *tuning.GetValuePtr(std::string("Water.") + target + "Texture.Hi" + side) = 64;
    }
    void ReleaseTestObjects() override
    {
        // The water goes before the base releases its objects: it was given pointers to scene
        // objects, and those objects' queue lists hold the address of its reflection queue.
        water.reset();
        SceneTest::ReleaseTestObjects();
    }
    static std::vector<std::string> Names(const std::vector<GeomObject*>& objects)
    {
        std::vector<std::string> names;
        for (const GeomObject* o : objects)
            names.push_back(o->GetName());
        return names;
    }

    // Declared before water, so it is destroyed after it; Init is handed this object.
    TuningControl tuning;
    std::unique_ptr<Water> water;
};

TEST_F(PondScene, TheWaterTakesItsSurfaceAndTheListedObjects)
{
    GeomObject* surface = scene->GetGeomObject("Water01");
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->GetNumMeshes(), 1u);
    EXPECT_EQ(surface->GetMesh(0)->GetFvf(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    water = std::make_unique<Water>();
    water->SetQuality(2);
    water->SetObjects(surface, surface);
    EXPECT_EQ(water->Init(tuning), 0);
    EXPECT_EQ(water->GetQuality(), 2) << "the surface is usable";
    // Level at z = 0.5 whatever the turn about the vertical.
    const D3DXPLANE& plane = water->GetWaterPlane();
    EXPECT_NEAR(std::fabs(plane.c), 1, 1e-5f);
    EXPECT_NEAR(plane.a, 0, 1e-5f);
    EXPECT_NEAR(plane.b, 0, 1e-5f);
    // The plane is c*z + d = 0 once a and b are zero, so the height is -d/c. Dividing by -c makes
    // the check independent of which way the normal points: c = 1, d = -0.5 and c = -1, d = 0.5
    // both give 0.5.
    EXPECT_NEAR(plane.d / -plane.c, 0.5f, 1e-4f);

    water->AddUnderwaterObjectsFromFile(*scene, "UnderwaterObjects.txt");
    water->AddAboveWaterObjectsFromFile(*scene, "AbovewaterObjects.txt");
    std::vector<GeomObject*> under;
    for (const WaterObjectMaterials& record : water->GetUnderwaterRecords())
        under.push_back(record.object);
    // Comparing vectors checks the order as well as the names. "Straddle" is expected both here
    // and among the reflected objects below.
    EXPECT_EQ(Names(under), (std::vector<std::string>{"Basin", "BoxBelow", "Straddle"}));
    EXPECT_EQ(Names(water->GetPond().GetDepthObjects()), Names(under)) << "the depth pass draws what lies below";
    for (const char* name : {"BoxAbove", "Straddle"}) {
        const auto& queues = scene->GetGeomObject(name)->GetQueues();
        // The queue is matched by address, so it must be this water's own reflection queue that
        // the object is in.
        EXPECT_NE(std::find(queues.begin(), queues.end(), &water->GetReflectionQueue()), queues.end())
            << name << " is reflected";
    }
    for (const char* name : {"Basin", "BoxBelow"}) {
        const auto& queues = scene->GetGeomObject(name)->GetQueues();
        EXPECT_EQ(std::find(queues.begin(), queues.end(), &water->GetReflectionQueue()), queues.end())
            << name << " lies below and is not reflected";
    }
}

TEST_F(PondScene, ThePondsCameraSeesTheWaterAndTheBoxes)
{
    Camera* eye = scene->GetCamera("PondEye");
    ASSERT_NE(eye, nullptr);
    D3DXMATRIX viewProjection;
    // View comes first and projection second, as D3DX transforms row vectors.
    D3DXMatrixMultiply(&viewProjection, &eye->GetViewMatrix(), &eye->GetProjectionMatrix());
    for (const char* name : {"Water01", "BoxAbove", "BoxBelow", "Straddle"}) {
        // Only the object's position is tested, not its extent.
        const D3DXVECTOR3 p = *scene->GetGeomObject(name)->GetWorldPosition();
        D3DXVECTOR4 clip;
        D3DXVec3Transform(&clip, &p, &viewProjection);
        // This must stop the test before the divisions by w below. Visible points have x/w and y/w
        // between -1 and 1, so the 0.9 limit keeps a margin from the picture's edge.
        ASSERT_GT(clip.w, 0) << name << " lies in front";
        EXPECT_LT(std::fabs(clip.x / clip.w), 0.9f) << name;
        EXPECT_LT(std::fabs(clip.y / clip.w), 0.9f) << name;
    }
}

}  // namespace
