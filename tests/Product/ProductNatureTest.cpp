// The product's nature set-ups on the null device over the small village:
// which objects the glow takes from its lists, the steam's rate and warm-up,
// and the bat flock's take-over on its first draw.
#include <cmath>
#include <string>
#include <vector>

#include "Graphics/DebugInfo.h"
#include "Graphics/Material.h"
#include "ProductSceneFixture.h"
#include "Scene/Mesh.h"
#include "Units/BoidArea.h"
#include "Utils/Numeric.h"

namespace {

using namespace product_test;

// Keeps the order and the repeats of its input, unlike a sorted list, because the tests below
// check both.
std::vector<std::string> Names(const std::vector<GeomObject*>& objects)
{
    std::vector<std::string> names;
    for (GeomObject* object : objects)
        names.push_back(object->GetName());
    return names;
}

class ProductNatureTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        // After C++ unescaping the first line is the pattern House_Lamp0\d, which takes both
        // House_Lamp01 and House_Lamp02.
        memory.files["glow_objects.txt"] = "House_Lamp0\\d\nStar01\n";
        // A bad line is skipped, the lines after it still count.
        memory.files["glow_occluders.txt"] = "Fence01\r\n[bad\r\nHouse_Lamp01\r\n";
    }
};

TEST_F(ProductNatureTest, GlowTakesItsListsFromLevelThree)
{
    for (int quality : {0, 2, 3, 4}) {
        product.reset();
        host = std::make_unique<FakeHost>(device);
        // The open counts are cleared for each level, so the zero expected below level 3 speaks of
        // this load alone.
        memory.opens.clear();
        *host->tuning.GetValuePtr("Glow.Width") = 1024.9f;
        *host->tuning.GetValuePtr("Glow.Height") = 512;
        *host->tuning.GetValuePtr("Glow.BlurSize") = 256;
        *host->tuning.GetValuePtr("Glow.UseTextureSpaceOptimization") = 1;
        const size_t mark = LogMark();
        Load(quality);
        Glow& glow = product->GetGlow();
        if (quality < 3) {
            EXPECT_EQ(memory.opens.count("glow_objects.txt") + memory.opens.count("glow_occluders.txt"), 0u)
                << "level " << quality;
            EXPECT_FALSE(glow.IsInitialized());
            continue;
        }
        ASSERT_TRUE(glow.IsInitialized()) << "level " << quality;
        // The value 1024.9 is cut to 1024, not rounded up to 1025.
        EXPECT_EQ(glow.GetTarget().GetWidth(), 1024u);
        EXPECT_EQ(glow.GetTarget().GetHeight(), 512u);
        EXPECT_EQ(Names(glow.GetObjects()), (std::vector<std::string>{"House_Lamp01", "House_Lamp02", "Star01"}));
        // House_Lamp01 is in both lists: being a glow object does not keep it from being an
        // occluder too.
        EXPECT_EQ(Names(glow.GetOccluders()), (std::vector<std::string>{"Fence01", "House_Lamp01"}));
        EXPECT_FALSE(glow.GetUseTextureSpaceOptimization()) << "off after loading, whatever its value";
        EXPECT_NE(LogSince(mark).find("\"[bad\" in \"glow_occluders.txt\""), std::string::npos) << LogSince(mark);
    }
}

TEST_F(ProductNatureTest, ListReaderKeepsFileOrderAndRepeats)
{
    // The list reader is called directly with the scene, so the lowest level is enough here.
    Load(0);
    struct Case {
        const char* list;
        std::vector<std::string> expected;
    };
    // One pattern can add several objects, and a repeated line adds its object again: the first
    // list has three lines but gives four entries.
    const Case cases[] = {
        {"Star01\nHouse_Lamp0[12]\nStar01\n", {"Star01", "House_Lamp01", "House_Lamp02", "Star01"}},
        {"House_Lamp0\n\nHouse_Lamp01x\n", {}},   // whole names only; an empty line matches nothing
        {"(a\nFence01", {"Fence01"}},            // no line end at the end of the file
        {"Sun\nMainCamera01\nFence01\n", {"Fence01"}},  // geometry only
        {"(x)\\1\nFence01\n", {"Fence01"}},       // a back-reference cannot be matched fast: refused
    };
    for (const Case& c : cases) {
        memory.files["list.txt"] = c.list;
        EXPECT_EQ(Names(CollectGeomObjectsFromList("list.txt", scene())), c.expected) << c.list;
    }
    const size_t mark = LogMark();
    // A missing list is no failure for the caller: it gets an empty result, and the file's name
    // goes to the log.
    EXPECT_TRUE(CollectGeomObjectsFromList("missing.txt", scene()).empty());
    EXPECT_NE(LogSince(mark).find("missing.txt"), std::string::npos);
}

TEST_F(ProductNatureTest, SteamRateFollowsTheLevelAndWarmsUpFiftySeconds)
{
    for (int quality : {0, 1, 2, 4}) {
        product.reset();
        host = std::make_unique<FakeHost>(device);
        // The step accumulator is static and outlives a product. A remainder of 0.02 s from the
        // previous level would make the first count 34 instead of 33, so the process state is
        // reset for each level.
        TarnhollowProduct::ResetProcessState();
        *host->tuning.GetValuePtr("Steam.ParticleAppearTimeFrom") = 0.001f;
        *host->tuning.GetValuePtr("Steam.ParticleAppearTimeTo") = 0.0015f;
        Load(quality);
        const SteamParticleSettings* settings = product->GetSteam().GetSettings();
        if (quality == 0) {
            EXPECT_TRUE(product->GetSteamWarmUpSteps().empty()) << "no steam at the lowest level";
            continue;
        }
        // Both appear times are multiplied by 5 minus the level: 0.001 becomes 0.004 at level 1
        // and stays 0.001 at level 4, so higher levels emit particles more often.
        EXPECT_FLOAT_EQ(settings->appearTimeFrom, 0.001f * float(5 - quality)) << "level " << quality;
        EXPECT_FLOAT_EQ(settings->appearTimeTo, 0.0015f * float(5 - quality)) << "level " << quality;
        EXPECT_EQ(product->GetSteam().GetEmitter()->GetPositionObject(), scene()->GetObject("Smoke_Dummy01", 3));
        EXPECT_EQ(product->GetSteam().GetEmitter()->GetDirection(), D3DXVECTOR3(0, 0, 1));
        EXPECT_FALSE(host->tuning.Exists("Steam.Enable")) << "never read";
        const std::vector<int>& steps = product->GetSteamWarmUpSteps();
        ASSERT_EQ(steps.size(), 50u);
        // The counts fit updates of one second in steps of 0.03 s: 33 steps leave 0.01 s, the next
        // 33 leave 0.02 s, and the third second then has room for 34. Fifty seconds make 16 such
        // rounds of 100 steps plus 33 + 33, which is 1666 steps or 49.98 s, leaving 0.02 s in the
        // accumulator.
        EXPECT_EQ(std::vector<int>(steps.begin(), steps.begin() + 6), (std::vector<int>{33, 33, 34, 33, 33, 34}));
        int total = 0;
        for (int n : steps)
            total += n;
        EXPECT_EQ(total, 1666);
        // The tolerance allows for the float error that builds up over the many small steps.
        EXPECT_NEAR(SteamParticleSystem::GetStepAccumulator(), 0.02f, 1e-4f);
        EXPECT_GT(product->GetSteam().GetParticleCount(), 0) << "the plume exists before the first frame";
    }
}

TEST_F(ProductNatureTest, BatsAreTakenOverOnTheFirstDraw)
{
    for (int quality : {0, 2}) {
        product.reset();
        host = std::make_unique<FakeHost>(device);
        TarnhollowProduct::ResetProcessState();
        // The five keys get 0, 5, 10, 15 and 20, so the flock's size shows which key was read:
        // level 0 uses the first (0 bats) and level 2 the third (10 bats).
        for (int i = 1; i <= 5; ++i)
            *host->tuning.GetValuePtr("Boids.NumBoids_" + std::to_string(i)) = float(5 * (i - 1));
        Load(quality);
        BoidArea* flock = product->GetFlock();
        ASSERT_NE(flock, nullptr) << "the flock exists at every level";
        const size_t bats = flock->GetBoids().size();
        EXPECT_EQ(bats, quality == 0 ? 0u : 10u);
        if (bats) {
            EXPECT_NE(scene()->GetGeomObject("Bird01_clone01"), nullptr) << "before the first draw";
            EXPECT_NE(flock->GetBoids()[0]->GetGeometry()->GetMesh(0)->GetMaterial(),
                      flock->GetBoids()[1]->GetGeometry()->GetMesh(0)->GetMaterial())
                << "each clone has a material of its own";
        }
        // Drawn twice on purpose: the take-over belongs to the first draw, and the second must
        // neither add the bats again nor lose them.
        product->RenderScene();
        product->RenderScene();
        ASSERT_EQ(product->GetBatObjects().size(), bats);
        for (size_t i = 0; i < bats; ++i) {
            GeomObject* bat = product->GetBatObjects()[i];
            EXPECT_EQ(scene()->GetGeomObject(bat->GetName()), nullptr) << "no name lookup finds " << bat->GetName();
            // The separate materials seen before the first draw have now been replaced by one that
            // the whole flock shares.
            EXPECT_EQ(bat->GetMesh(0)->GetMaterial(), product->GetBatMaterial()) << bat->GetName();
        }
    }
}

// Flock keys missing from the values text are created with 0 by the
// bindings: bats of scale 0 that do not move, in a box of no size.
TEST_F(ProductNatureTest, TheBuiltInValuesGiveVisibleBatsFlyingInTheirBox)
{
    // Asserted, because without the shipped values the later checks would only see keys created
    // with 0.
    ASSERT_TRUE(host->tuning.LoadFile(TARN_RESOURCE_DIR "/values.txt", 2));
    Load(4);
    BoidArea* flock = product->GetFlock();
    ASSERT_NE(flock, nullptr);
    ASSERT_EQ(flock->GetBoids().size(), 20u);
    // Vectors are compared as text, so that a failure prints all three components at once.
    const auto text = [](const D3DXVECTOR3& v) { return FormatString("(%g, %g, %g)", v.x, v.y, v.z); };
    EXPECT_EQ(text(flock->GetAreaCentre()), "(0, -100, 300)");
    EXPECT_EQ(text(flock->GetAreaSize()), "(1000, 800, 100)");
    EXPECT_FLOAT_EQ(flock->GetWingSpeedMin(), 0.8f);
    EXPECT_FLOAT_EQ(flock->GetWingSpeedMax(), 1.2f);
    for (const auto& bat : flock->GetBoids()) {
        EXPECT_FLOAT_EQ(bat->GetSpeed(), 80);
        EXPECT_FLOAT_EQ(bat->GetScale(), 2);
        const D3DXVECTOR3 p = bat->GetPosition();
        // The size is a full extent, so each axis allows half of it around the centre: x from -500
        // to 500, y from -500 to 300 and z from 250 to 350. No frame has been drawn yet, so these
        // are starting positions.
        EXPECT_TRUE(std::fabs(p.x) <= 500 && std::fabs(p.y + 100) <= 400 && std::fabs(p.z - 300) <= 50)
            << "starts in its box: " << p.x << ", " << p.y << ", " << p.z;
        // The node's matrix carries the scale: a wing's reach is twice the model's.
        const D3DXMATRIX& m = bat->GetNode()->GetLocalMatrix();
        // Rotation does not change the length of a matrix row, so the first row's length is the
        // scale alone, whatever way the bat faces.
        EXPECT_NEAR(std::sqrt(m._11 * m._11 + m._12 * m._12 + m._13 * m._13), 2.0f, 1e-3f);
    }
}

TEST_F(ProductNatureTest, FlockDebugDrawingFollowsItsSwitches)
{
    *host->tuning.GetValuePtr("Boids.NumBoids_3") = 2;
    *host->tuning.GetValuePtr("Boids.RenderAreaBoundingBox") = 0.5f;
    Load(2);
    product->RenderScene();
    const size_t withBox = CDebugInfo::Instance()->GetLines().GetVertexCount();
    EXPECT_GT(withBox, 0u) << "0.5 is above 0: the area's box is drawn";
    *host->tuning.GetValuePtr("Boids.RenderAreaBoundingBox") = 0;
    // No notification follows the write, so the switch has to be read at drawing time. The check
    // below also needs the previous frame's lines to be gone, since lines that piled up could not
    // give a smaller count.
    product->RenderScene();
    EXPECT_LT(CDebugInfo::Instance()->GetLines().GetVertexCount(), withBox);
}

}  // namespace
