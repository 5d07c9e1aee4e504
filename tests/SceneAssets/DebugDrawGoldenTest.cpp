// Debug drawing on the gl backend: a node of the test scene with its axes,
// box, name and normals, and a spline through the scene, compared with a
// reference; the same frame without the node's debug flags must be rejected.
#include <gtest/gtest.h>

#include <d3d9_test.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "Graphics/DebugInfo.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Scene/Spline.h"
#include "SceneViewer.h"
#include "support/Golden.h"

namespace {

// Draws a scene node's debug marks and a spline into a small frame and compares the pixels with a
// stored reference. The fixture loads the scene, sets the debug lengths and installs a frame hook
// that draws the spline and the debug console. One test turns the node's marks on and expects a
// match; the other leaves them off and expects a mismatch, which shows that the tolerances are
// tight enough to notice them.
constexpr int kWidth = 256, kHeight = 192;
constexpr int kTolerance = 6, kBudget = 120;

class DebugDrawGolden : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CACHE_HOME", (std::string(TARN_BINARY_DIR) + "/gl-test-cache").c_str(), 1);
        sceneview::Options options;
        options.width = kWidth;
        options.height = kHeight;
        viewer = std::make_unique<sceneview::Viewer>(options);
        ASSERT_TRUE(viewer->CreateDevice()) << viewer->Error();
        ASSERT_TRUE(viewer->Load(TARN_TEST_SCENE)) << viewer->Error();
        // The debug console's font comes from the generated fonts.
        char here[4096];
        ASSERT_TRUE(getcwd(here, sizeof here));
        // The console is created by the first Instance() call and finds its font relative to the
        // working directory, so the directory is changed around that call and then restored.
        ASSERT_EQ(chdir(TARN_FONT_DIR), 0);
        CDebugInfo::Instance();
        ASSERT_EQ(chdir(here), 0);
        GeomObject::SetDebugAxisLength(4.5f);
        g_debugVectorsLength = 1.2f;
        for (const D3DXVECTOR3& p : {D3DXVECTOR3(-10, -6, 1), D3DXVECTOR3(-2, 2, 3), D3DXVECTOR3(6, -4, 2),
                                     D3DXVECTOR3(12, 4, 1)})
            spline.AddPoint(p);
        viewer->SetFrameHook([this] {
            spline.DebugDraw(D3DXVECTOR4(1, 1, 0, 1));
            CDebugInfo::Instance()->Render();
        });
        box = viewer->GetScene()->GetGeomObject("BrickBox");
        ASSERT_NE(box, nullptr);
    }
    void TearDown() override
    {
        // The hook captures the fixture, so it is removed before anything it draws goes away. The
        // console and the viewer must both be gone before live objects are counted.
        if (viewer)
            viewer->SetFrameHook(nullptr);
        DeleteDebugInfo();
        // These lengths are shared by the whole process, so they are put back for later tests.
        GeomObject::SetDebugAxisLength(30.0f);
        g_debugVectorsLength = 0.01f;
        viewer.reset();
        EXPECT_EQ(d3d9_test::LiveObjectCount(), 0) << "leaked Direct3D objects";
        d3d9_test::SetBackend("null");
    }
    golden::Image Render()
    {
        golden::Image image(kWidth, kHeight);
        // The one moving thing in view holds still.
        viewer->GetScene()->GetGeomObject("Breather")->SetMeshAnimationSpeed(0);
        viewer->RenderFrames(viewer->GetScene()->GetCamera("Camera_d02_02"), 2);
        EXPECT_TRUE(viewer->ReadPixels(&image.rgba));
        return image;
    }

    std::unique_ptr<sceneview::Viewer> viewer;
    CSpline spline;
    GeomObject* box = nullptr;
};

TEST_F(DebugDrawGolden, AxesBoxNameNormalsAndASpline)
{
    // Must come before Render(), which draws the frame to be compared.
    box->EnableDebugDraw();
    const golden::Result r = golden::CompareWithReference("debug_drawing", Render(), kTolerance, kBudget);
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(DebugDrawGolden, WithoutTheNodesMarksItIsRejected)
{
    // The hook still draws the spline, so the missing node marks alone must exceed the budget.
    const golden::Image plain = Render();
    golden::Image reference;
    ASSERT_TRUE(golden::ReadPng(std::string(TARN_TEST_FIXTURES) + "/golden/debug_drawing.png", reference));
    const golden::Result r = golden::Compare(plain, reference, kTolerance, kBudget);
    EXPECT_FALSE(r.ok) << "a frame without the node's debug drawing passed";
}

}  // namespace
