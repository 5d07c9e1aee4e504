// The test scene drawn on the gl backend from its two cameras and compared
// with committed references; a render without the scene's lights must be
// rejected; the hidden ball behind the wall is culled by the occluder from
// the low camera only, without changing the picture; no picture is mostly
// sky or black; and the scene's nodes come out as their assets intend
// (effects found by maps, the billboard turned to each camera, the blended
// mesh split, the vertex animation playing).
#include <gtest/gtest.h>

#include <d3d9_test.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "SceneViewer.h"
#include "support/Golden.h"

namespace {

constexpr int kSceneWidth = 256, kSceneHeight = 192, kFrames = 45;
constexpr int kSceneTolerance = 4, kSceneBudget = 250;

class SceneGolden : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Program binaries go to the build tree, not the user's cache.
        setenv("XDG_CACHE_HOME", (std::string(TARN_BINARY_DIR) + "/gl-test-cache").c_str(), 1);
        sceneview::Options options;
        options.width = kSceneWidth;
        options.height = kSceneHeight;
        viewer = std::make_unique<sceneview::Viewer>(options);
        ASSERT_TRUE(viewer->CreateDevice()) << viewer->Error();
        ASSERT_TRUE(viewer->Load(TARN_TEST_SCENE)) << viewer->Error();
    }
    void TearDown() override
    {
        viewer.reset();
        EXPECT_EQ(d3d9_test::LiveObjectCount(), 0) << "leaked Direct3D objects";
        d3d9_test::SetBackend("null");
    }

    Camera* CameraNamed(const std::string& name)
    {
        Camera* camera = viewer->GetScene()->GetCamera(name);
        EXPECT_NE(camera, nullptr) << name;
        return camera;
    }

    golden::Image Render(const std::string& cameraName, int frames = kFrames)
    {
        golden::Image image(kSceneWidth, kSceneHeight);
        if (Camera* camera = CameraNamed(cameraName)) {
            viewer->RenderFrames(camera, frames);
            EXPECT_TRUE(viewer->ReadPixels(&image.rgba));
        }
        return image;
    }

    std::unique_ptr<sceneview::Viewer> viewer;
};

// Share of pixels that are the clear colour, and of pixels near black.
void Coverage(const golden::Image& image, double* sky, double* black)
{
    int skyCount = 0, blackCount = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.At(x, y);
            skyCount += p[0] == 120 && p[1] == 160 && p[2] == 210;
            blackCount += p[0] < 12 && p[1] < 12 && p[2] < 12;
        }
    const double n = static_cast<double>(image.width) * image.height;
    *sky = skyCount / n;
    *black = blackCount / n;
}

TEST_F(SceneGolden, OverviewMatchesItsReference)
{
    const golden::Image image = Render("CamOverview");
    double sky, black;
    Coverage(image, &sky, &black);
    EXPECT_LT(sky, 0.5) << "the landscape fills most of the view";
    EXPECT_LT(black, 0.01) << "nothing is drawn black";
    const golden::Result r = golden::CompareWithReference("scene_CamOverview", image, kSceneTolerance, kSceneBudget);
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(SceneGolden, GroundViewMatchesItsReference)
{
    const golden::Image image = Render("CamGround");
    double sky, black;
    Coverage(image, &sky, &black);
    EXPECT_LT(sky, 0.6);
    EXPECT_LT(black, 0.01);
    const golden::Result r = golden::CompareWithReference("scene_CamGround", image, kSceneTolerance, kSceneBudget);
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(SceneGolden, RenderWithoutLightsIsRejected)
{
    // Lights that never reach the device: a fault the comparison must catch.
    viewer->GetScene()->DisableAllLights();
    const golden::Image broken = Render("CamOverview");
    golden::Image reference;
    ASSERT_TRUE(golden::ReadPng(std::string(TARN_TEST_FIXTURES) + "/golden/scene_CamOverview.png", reference));
    const golden::Result r = golden::Compare(broken, reference, kSceneTolerance, kSceneBudget);
    EXPECT_FALSE(r.ok) << "the unlit render passed the comparison";
    EXPECT_GT(r.differing, 5000);
}

TEST_F(SceneGolden, OccluderHidesTheBallBehindTheWallFromTheLowCameraOnly)
{
    GeomObject* ball = viewer->GetScene()->GetGeomObject("HiddenBall");
    ASSERT_NE(ball, nullptr);
    ASSERT_GT(ball->GetNumMeshes(), 0u);
    // The only moving thing in view holds still, so that two renders compare.
    GeomObject* breather = viewer->GetScene()->GetGeomObject("Breather");
    ASSERT_NE(breather, nullptr);
    breather->SetMeshAnimationSpeed(0);
    const golden::Image culled = Render("CamGround", 2);
    EXPECT_TRUE(ball->GetMesh(0)->IsOccludedResult()) << "behind the wall seen from the ground";

    viewer->GetScene()->SetOcclusionEnabled(false);
    const golden::Image drawn = Render("CamGround", 2);
    EXPECT_FALSE(ball->GetMesh(0)->IsOccludedResult());
    const golden::Result same = golden::Compare(culled, drawn, kSceneTolerance, 0);
    EXPECT_TRUE(same.ok) << "culling the ball changed the picture: " << same.message;

    viewer->GetScene()->SetOcclusionEnabled(true);
    Render("CamOverview", 2);
    EXPECT_FALSE(ball->GetMesh(0)->IsOccludedResult()) << "seen over the wall from above";
}

TEST_F(SceneGolden, MaterialsFindTheShippedEffectsByTheirMaps)
{
    struct Case {
        const char* material;
        const char* effect;
    };
    const Case cases[] = {{"Ground", "Basic.DiffuseLight"},   {"TreeLeaves", "Basic.DiffuseAlpha"},
                          {"Bricks", "Basic.Diffuse"},        {"BrickWall", "Basic.Diffuse"},
                          {"Checker", "Basic.Diffuse"},       {"Painted", "Basic.Diffuse"},
                          {"PillarBricks", "Basic.Diffuse"}};
    Render("CamOverview", 1);
    for (const Case& c : cases) {
        Material* m = viewer->GetScene()->FindMaterial(c.material);
        ASSERT_NE(m, nullptr) << c.material;
        EXPECT_TRUE(m->IsEffectFound()) << c.material;
        EXPECT_EQ(m->GetEffect().GetName(), c.effect) << c.material;
    }
}

TEST_F(SceneGolden, BillboardTurnsToEachCamera)
{
    GeomObject* tree = viewer->GetScene()->GetGeomObject("bb_Tree");
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->IsBillboard());
    ASSERT_GT(tree->GetNumMeshes(), 0u);
    EXPECT_TRUE(tree->GetMesh(0)->IsTransparent()) << "the alpha map makes the tree a transparent part";
    for (const char* name : {"CamOverview", "CamGround"}) {
        Render(name, 1);
        const D3DXMATRIX& w = tree->GetWorldMatrix();
        const D3DXMATRIX& c = CameraNamed(name)->GetWorldMatrix();
        // The quad faces its local +Y: that axis points at the camera, seen from above.
        D3DXVECTOR2 facing(w._21, w._22), toCamera(c._41 - w._41, c._42 - w._42);
        D3DXVec2Normalize(&facing, &facing);
        D3DXVec2Normalize(&toCamera, &toCamera);
        EXPECT_GT(D3DXVec2Dot(&facing, &toCamera), 0.999f) << name;
    }
}

TEST_F(SceneGolden, SkinnedMeshIsSplitAndTheBreatherPlays)
{
    GeomObject* pillar = viewer->GetScene()->GetGeomObject("SkinnedPillar");
    ASSERT_NE(pillar, nullptr);
    ASSERT_GT(pillar->GetNumMeshes(), 0u);
    const Mesh* mesh = pillar->GetMesh(0);
    EXPECT_EQ(mesh->GetFvf(), DWORD(0x112)) << "blend data split off the vertices";
    // Eight rows on each side face and the two ends: 4 x 18 + 2 x 4 vertices.
    ASSERT_EQ(mesh->GetBlendData().size(), 80u);
    for (const BlendRecord& b : mesh->GetBlendData()) {
        EXPECT_NEAR(b.weights[0] + b.weights[1], 1.0f, 1e-6f);
        EXPECT_EQ(b.bones[0], 0);
        EXPECT_EQ(b.bones[1], 1);
        EXPECT_EQ(b.bones[2], 255);
    }
    // Skinned on the CPU by the viewer: at 1.5 s the upper bone is bent by
    // 35 degrees, and the pillar's top has left its place above the foot.
    ASSERT_EQ(pillar->GetModifierCount(), 1);
    Render("CamOverview", 45);
    const std::vector<BYTE>& rest = mesh->GetVertexData();
    const BYTE* skinned = mesh->GetVertexBuffer()->Lock(false);
    float most = 0;
    for (uint32_t i = 0; i < mesh->GetFullVertexCount(); ++i) {
        D3DXVECTOR3 a, b;
        std::memcpy(&a, rest.data() + i * mesh->GetStride(), 12);
        std::memcpy(&b, skinned + i * mesh->GetStride(), 12);
        if (a.z > 2.3f)  // the top ring, 2.4 above the foot
            most = std::max(most, std::fabs(b.y - (a.y - 3.0f)));
    }
    EXPECT_GT(most, 0.5f) << "the top leans over";

    GeomObject* breather = viewer->GetScene()->GetGeomObject("Breather");
    ASSERT_NE(breather, nullptr);
    EXPECT_TRUE(breather->IsMeshAnimationPlaying());
    Render("CamOverview", 3);
    const float early = breather->GetMeshAnimationProgress();
    Render("CamOverview", 5);
    EXPECT_NE(breather->GetMeshAnimationProgress(), early);
}

}  // namespace
