// A pillar bent by its upper bone, drawn on the gl backend without lights so
// that only its geometry shows: skinning on the CPU and on the device must
// both match one reference, and the unbent bind pose must be rejected.
#include <gtest/gtest.h>

#include <d3d9_test.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Scene/Skinning.h"
#include "ScenePackWriter.h"
#include "SceneViewer.h"
#include "support/Golden.h"

namespace {

// SetUp parses the description below and writes it as a pack into a new temporary folder. Each
// test then calls Open with one skinning mode, which must come before Render because it creates
// the viewer and looks up the pillar. Render returns the pixels the comparisons work on. The CPU
// and device pictures must both match the same stored image, while the unskinned one must fail
// against it under the same limits.
constexpr int kSize = 128;
// The matching tests and the rejecting one share these limits, so loosening them for a bent
// picture also loosens the check that must turn the unbent one away.
constexpr int kSkinTolerance = 6, kSkinBudget = 60;

// The bend is held still from 1.2 s on; the pack's first keys are the rest pose.
const char* const kPillar = R"(
image Checker.tga file=Checker.tga
material PillarSkin diffuse=1,1,1,1 ambient=1,1,1,1
map Diffuse textures=Checker.tga
node PillarBase
key 0 translate=0,0,0
node PillarTop parent=PillarBase
key 0 translate=0,0,1
key 200 translate=0,0,1
key 1200 rotate=-50,0,0 translate=0,0,1
key 3000 rotate=-50,0,0 translate=0,0,1
node Pillar
key 0
mesh shape=box material=PillarSkin size=0.5 segments=8 fvf=0x111C bones=PillarBase,PillarTop
camera Side fov=50 aspect=1 near=0.5 far=50
key 0 rotate=90,0,90 translate=3.4,0,1.1
environment ambient=1,1,1,1
)";

class SkinningGolden : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CACHE_HOME", (std::string(TARN_BINARY_DIR) + "/gl-test-cache").c_str(), 1);
        namespace fs = std::filesystem;
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/skinning-golden-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        ScenePack::Scene scene;
        std::string error;
        const std::string images = fs::path(TARN_TEST_SCENE).parent_path() / "texgen";
        ASSERT_TRUE(scenepack::ParseDescription(kPillar, images, &scene, &error)) << error;
        ASSERT_TRUE(scenepack::WritePack(scene, folder + "/Pillar.sss"));
    }
    // The viewer skins the pillar as asked, the way scene-view does.
    void Open(sceneview::Skinning skinning)
    {
        sceneview::Options options;
        options.width = options.height = kSize;
        options.skinning = skinning;
        viewer = std::make_unique<sceneview::Viewer>(options);
        ASSERT_TRUE(viewer->CreateDevice()) << viewer->Error();
        ASSERT_TRUE(viewer->Load(folder + "/Pillar.sss")) << viewer->Error();
        // Expected in every mode, Off included, so this count does not tell whether the bend is
        // applied.
        EXPECT_EQ(viewer->GetSkinnedNodeCount(), 1u);
        pillar = viewer->GetScene()->GetGeomObject("Pillar");
        ASSERT_NE(pillar, nullptr);
        ASSERT_EQ(pillar->GetNumMeshes(), 1u);
    }
    void TearDown() override
    {
        // The viewer goes first: objects it still held would otherwise be counted as leaks on the
        // next line.
        viewer.reset();
        EXPECT_EQ(d3d9_test::LiveObjectCount(), 0) << "leaked Direct3D objects";
        d3d9_test::SetBackend("null");
        // With an error code remove_all does not throw, so a failed cleanup does not fail the
        // test.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // The 45 frames reach 1500 ms, between the keys at 1200 and 3000 that hold the same turn of
    // -50, so one frame more or less gives the same pose.
    golden::Image Render()
    {
        golden::Image image(kSize, kSize);
        // 1.5 s into the bend, which holds from 1.2 s.
        viewer->RenderFrames(viewer->GetScene()->GetCamera("Side"), 45);
        EXPECT_TRUE(viewer->ReadPixels(&image.rgba));
        return image;
    }

    std::string folder;
    std::unique_ptr<sceneview::Viewer> viewer;
    GeomObject* pillar = nullptr;
};

TEST_F(SkinningGolden, CpuSkinningBendsThePillar)
{
    Open(sceneview::Skinning::Cpu);
    // Must stop the test on failure, since GetModifier(0) and the unchecked cast below rely on one
    // modifier being there.
    ASSERT_EQ(pillar->GetModifierCount(), 1);
    const golden::Result r = golden::CompareWithReference("skinned_pillar", Render(), kSkinTolerance, kSkinBudget);
    EXPECT_TRUE(r.ok) << r.message;
    auto* skin = static_cast<SkeletalAnimationModifierSSE*>(pillar->GetModifier(0));
    EXPECT_EQ(skin->GetTypeName(), "SkeletalAnimationModifierSSE");
    EXPECT_EQ(skin->GetBoneCount(), 2);
}

TEST_F(SkinningGolden, DeviceSkinningBendsThePillarAlike)
{
    Open(sceneview::Skinning::Gpu);
    const golden::Image image = Render();
    // Without these two checks, a fall back to CPU skinning would give a matching picture and go
    // unnoticed.
    EXPECT_TRUE(pillar->IsHardwareSkinningEnabled());
    EXPECT_EQ(pillar->GetMesh(0)->GetMaterial()->GetEffect().GetName(), "Skinned.Diffuse");
    const golden::Result r = golden::CompareWithReference("skinned_pillar", image, kSkinTolerance, kSkinBudget);
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(SkinningGolden, TheBindPoseIsRejected)
{
    Open(sceneview::Skinning::Off);
    const golden::Image unbent = Render();
    golden::Image reference;
    // An unreadable reference has to stop the test here, because a comparison with an empty image
    // could pass for the rejection expected below.
    ASSERT_TRUE(golden::ReadPng(std::string(TARN_TEST_FIXTURES) + "/golden/skinned_pillar.png", reference));
    const golden::Result r = golden::Compare(unbent, reference, kSkinTolerance, kSkinBudget);
    EXPECT_FALSE(r.ok) << "the unskinned pillar passed as bent";
    // Five times the budget of 60, so the rejection does not hang on a few edge pixels.
    EXPECT_GT(r.differing, 300);
}

}  // namespace
