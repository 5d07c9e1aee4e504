// The village drawn by the product on the gl backend: the real packs and the
// shipped effects, shaders and values, the director run on from a fixed
// seed, and a frame taken while it holds each of three different cameras,
// compared with references. The last view through a wider lens must not pass.
#include "Graphics/GraphicsFixture.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Effects/EffectManager.h"
#include "Graphics/BlurRender.h"
#include "Nature/SteamParticleList.h"
#include "ProductFixture.h"
#include "Scene/Camera.h"
#include "Scene/Light.h"
#include "Scene/Scene.h"
#include "Storage/Storage.h"
#include "TarnhollowProduct.h"
#include "Units/UnitManager.h"
#include "Utils/Timer.h"
#include "support/DeviceImage.h"

namespace {

using namespace product_test;

class ProductFrameGolden : public GraphicsTest {
protected:
    const char* Backend() override { return "gl"; }
    D3DPRESENT_PARAMETERS Params() override { return WindowedParams(256, 192); }
    void SetUp() override
    {
        // Program binaries go to the build tree, not the user's cache.
        setenv("XDG_CACHE_HOME", (std::string(TARN_BINARY_DIR) + "/gl-test-cache").c_str(), 1);
        GraphicsTest::SetUp();
        EnableDebugTimer();
        packs.SetRootDirectory(TARN_PRODUCT_SCENE_DIR);
        effects.SetRootDirectory(TARN_RESOURCE_DIR "/effects");
        lists.SetRootDirectory(TARN_RESOURCE_DIR "/lists");
        scripts.SetRootDirectory(TARN_RESOURCE_DIR "/scripts");
        shaders.SetRootDirectory(TARN_RESOURCE_DIR "/shaders");
        Storage::CMainStorage::Instance()->AddStorage(&packs, true);
        Storage::CMainStorage::Instance()->AddStorage(&scripts, true);
        Storage::CMainStorage::Instance()->AddStorage(&effects, true);
        Storage::CMainStorage::Instance()->AddStorage(&lists, true);
        Storage::CMainStorage::Instance()->AddStorage(&shaders, true);
        MakeProduct();
    }
    // The product loaded afresh, as at the start of a run.
    void MakeProduct()
    {
        product.reset();
        host.reset();
        EffectManager::DestroyInstance();
        GetGlobalTimer()->SetTime(0);
        UnitManager::ResetAddUnitCounter();
        TarnhollowProduct::ResetProcessState();
        CSteamParticleSimpleList::ResetAtlasTable();
        host = std::make_unique<FakeHost>(device);
        host->aspect = 256.0f / 192.0f;
        ASSERT_TRUE(host->tuning.LoadFile(TARN_RESOURCE_DIR "/values.txt", 2));
        host->settings.Get("GraphicsQuality") = Node::Value(2);
        host->settings.Get("ShowPeople") = Node::Value(1);
        host->settings.Get("CameraRockingPercentage") = Node::Value(100);
        host->settings.Get("DisableSound") = Node::Value(1);
        std::srand(11);
        product = std::make_unique<TarnhollowProduct>(*host);
        product->LoadScene();
    }
    void ReleaseTestObjects() override
    {
        product.reset();
        host.reset();
        EffectManager::DestroyInstance();
        Storage::CMainStorage::Instance()->RemoveStorage(&packs);
        Storage::CMainStorage::Instance()->RemoveStorage(&effects);
        Storage::CMainStorage::Instance()->RemoveStorage(&lists);
        Storage::CMainStorage::Instance()->RemoveStorage(&scripts);
        Storage::CMainStorage::Instance()->RemoveStorage(&shaders);
    }
    void TearDown() override
    {
        GraphicsTest::TearDown();
        d3d9_test::SetBackend("null");
    }

    // Moves the clock and the director on without drawing.
    void Advance(double seconds)
    {
        host->elapsed = static_cast<float>(seconds);
        host->time += seconds;
        GetGlobalTimer()->SetTime(host->time);
        product->UpdateCameraDirector();
    }

    golden::Image Frame()
    {
        host->elapsed = 0;
        product->UpdateFrame();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, host->clearColor, 1, 0);
        device->BeginScene();
        product->RenderScene();
        device->EndScene();
        return golden::ReadBackBuffer(device);
    }

    Storage::CDiskStorage packs, effects, lists, scripts, shaders;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<TarnhollowProduct> product;
};

}  // namespace

TEST_F(ProductFrameGolden, ThreeCamerasOfTheDirector)
{
    ASSERT_NE(product->GetMainCamera(), nullptr);
    std::set<std::string> shown;
    std::vector<golden::Image> shots;
    // Half-second steps; a shot once a newly held camera is fully visible.
    for (int step = 0; step < 400 && shots.size() < 3; ++step) {
        Advance(0.5);
        const CameraDirector& director = product->GetCameraDirector();
        const Camera* held = director.GetFromPair().camera;
        if (!held || director.GetBrightness() < 1.0f || host->time < 4 || shown.count(held->GetName()))
            continue;
        shown.insert(held->GetName());
        shots.push_back(Frame());
    }
    ASSERT_EQ(shots.size(), 3u) << "the director held fewer than three cameras";
    for (size_t i = 0; i < shots.size(); ++i) {
        const golden::Result r =
            golden::CompareWithReference("product_camera_" + std::to_string(i + 1), shots[i], 10, 400);
        EXPECT_TRUE(r.ok) << r.message;
    }

    // The same view through a wrong lens is another picture.
    Camera* camera = product->GetScene()->GetCurrentCamera();
    ASSERT_NE(camera, nullptr);
    camera->SetFov(camera->GetFov() * 1.5f);
    EXPECT_FALSE(golden::Compare(Frame(), shots.back(), 10, 400).ok) << "a frame with a wider view passed";
}

// The shadow blur redraws only what the product says the casters cover:
// every pixel the casters drew into the shadow target (the people skinned on
// the device, the swing's ropes) must lie inside that coverage, frame after
// frame while they move. The caster pass clears only what the pass before it
// drew, so a pixel left from an earlier frame shows here too.
TEST_F(ProductFrameGolden, ShadowCoverageHoldsEveryCasterPixel)
{
    CRandomBlur* blur = product->GetShadowBlur();
    ASSERT_NE(blur, nullptr);
    ASSERT_NE(product->GetShadowTarget().GetTexture(), nullptr);
    int casterPixels = 0;
    for (int frame = 0; frame < 6; ++frame) {
        Advance(0.7);
        Frame();
        const golden::Image target = golden::ReadTexture(device, product->GetShadowTarget().GetTexture());
        const std::vector<RECT>& coverage = blur->GetSourceCoverage();
        int outside = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < target.height; ++y)
            for (int x = 0; x < target.width; ++x) {
                const uint8_t* p = target.At(x, y);
                if (p[0] == 127 && p[1] == 127 && p[2] == 127)
                    continue;
                ++casterPixels;
                bool inside = false;
                for (const RECT& r : coverage)
                    inside = inside || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
                if (!inside && outside++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        EXPECT_EQ(outside, 0) << "frame " << frame << ": caster pixels outside the coverage, first at (" << firstX
                              << "," << firstY << ")";
        if (frame > 0) {
            long drawn = 0;
            for (const RECT& r : blur->GetDrawnRegions().front())
                drawn += long(r.right - r.left) * long(r.bottom - r.top);
            EXPECT_LT(drawn, long(target.width) * target.height) << "frame " << frame << ": the blur drew whole";
        }
    }
    EXPECT_GT(casterPixels, 1000) << "no casters in the shadow target: nothing was checked";
}

// The shadow blur drawn only where the receivers in view can sample it: the
// frames of a run through the director's cameras (some without a receiver
// in view, and back) are those of the same run with the blur drawn wherever
// the casters reach, byte for byte.
TEST_F(ProductFrameGolden, AShadowBlurForTheReceiversInViewGivesTheFramesOfAWholeOne)
{
    struct Run {
        std::vector<golden::Image> frames;
        double blurred = 0;  // pixels the shadow blur drew
    };
    auto run = [&](bool limit) {
        Run r;
        product->SetLimitShadowBlur(limit);
        for (int frame = 0; frame < 12; ++frame) {
            Advance(23.0);
            r.frames.push_back(Frame());
            if (CRandomBlur* blur = product->GetShadowBlur())
                for (const auto& pass : blur->GetDrawnRegions())
                    for (const RECT& rect : pass)
                        r.blurred += double(rect.right - rect.left) * double(rect.bottom - rect.top);
        }
        return r;
    };
    // Both runs after a product has drawn on this device.
    Frame();
    MakeProduct();
    const Run limited = run(true);
    MakeProduct();
    const Run whole = run(false);
    ASSERT_EQ(limited.frames.size(), whole.frames.size());
    for (size_t i = 0; i < whole.frames.size(); ++i)
        EXPECT_TRUE(limited.frames[i].rgba == whole.frames[i].rgba) << "frame " << i << " changed";
    EXPECT_LT(limited.blurred, whole.blurred) << "the receivers in view limited nothing";
}
