// The product's shadows on the null device over the small village: the
// shadow target's size by level, the caster colours, the receivers' copies,
// the rope casters and the darkening volumes' keys.
#include <string>
#include <vector>

#include "Graphics/Material.h"
#include "Nature/ProjectionShadows.h"
#include "Nature/ShadowVolumes.h"
#include "ProductSceneFixture.h"
#include "Scene/Mesh.h"

namespace {

using namespace product_test;

// The factor is a pointer because null and a value differ in kind: null gives the plain colour,
// just as 1 does, while 0 gives pure grey whatever the colour is.
TEST(ProductShadowColour, CastersBlendTowardsGreyAndClamp)
{
    const D3DXCOLOR shipped(0.32f, 0.35f, 0.40f, 1.0f);
    const float none = 0, half = 0.5f, full = 1;
    struct Case {
        D3DXCOLOR shadow;
        const float* factor;
        D3DCOLOR expected;
    };
    // Each channel is 0.5 + (colour - 0.5) x factor, then x 255 + 0.5 with the fraction cut off.
    // Red at half: 0.5 - 0.18 x 0.5 = 0.41, 0.41 x 255 + 0.5 = 105.05, so 105 or 0x69. Alpha is FF
    // in each case.
    const Case cases[] = {
        {shipped, nullptr, 0xFF525966},               // 0.32 x 255 + 0.5 = 82.1 ...
        {shipped, &full, 0xFF525966},
        {shipped, &none, 0xFF808080},                 // neutral grey: 128 on the 127 target, no visible trace
        {shipped, &half, 0xFF696C73},
        {D3DXCOLOR(2.0f, -1.0f, 1.0f, 1.0f), nullptr, 0xFFFF00FF},  // above 1 gives 255, below 0 gives 0
    };
    // A null factor prints as -1, so the failure message never dereferences it.
    for (const Case& c : cases)
        EXPECT_EQ(ShadowCasterColour(c.shadow, c.factor), c.expected)
            << c.shadow.r << " factor " << (c.factor ? *c.factor : -1.0f);
}

class ProductShadowTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        // The receiver list holds one name that the scene has and one that it lacks, so a single
        // load covers both the copying and the skipping. It has to be in place before a test calls
        // Load.
        memory.files["shadowed.txt"] = "Bench01\nNoSuchObject\n";
    }
};

TEST_F(ProductShadowTest, TargetSizeFollowsTheShadowQuality)
{
    struct Case {
        int quality;
        int showPeople;
        UINT size;  // 0: no projection shadows
    };
    // With 2048 in both tuning values, level 2 halves the size to 1024 and levels 3 and 4 keep it.
    // Level 1 gets no target, and neither does level 4 when people are switched off.
    const Case cases[] = {{1, 1, 0}, {2, 1, 1024}, {3, 1, 2048}, {4, 1, 2048}, {4, 0, 0}};
    for (const Case& c : cases) {
        // The product goes first, so that it does not outlive the host it was loaded with. A new
        // host also starts each case with fresh tuning values.
        product.reset();
        host = std::make_unique<FakeHost>(device);
        *host->tuning.GetValuePtr("Shadow.Texture.Width") = 2048;
        *host->tuning.GetValuePtr("Shadow.Texture.Height") = 2048;
        Load(c.quality, c.showPeople);
        CRenderToTexture& target = product->GetShadowTarget();
        if (c.size == 0) {
            EXPECT_FALSE(target.IsCreated()) << "level " << c.quality;
            // The size checks below apply only to a target that was created.
            continue;
        }
        ASSERT_TRUE(target.IsCreated()) << "level " << c.quality;
        EXPECT_EQ(target.GetWidth(), c.size) << "level " << c.quality;
        EXPECT_EQ(target.GetHeight(), c.size) << "level " << c.quality;
    }
}

TEST_F(ProductShadowTest, ReceiversAreSetUpWithAndWithoutBlur)
{
    // The blur's first picture is drawn while loading, outside any frame.
    for (float blur : {0.0f, 7.0f}) {
        // Each blur value needs a fresh product and host, because the value is set before Load,
        // which sets the receivers up.
        product.reset();
        host = std::make_unique<FakeHost>(device);
        *host->tuning.GetValuePtr("Shadow.Blur.TotalBlur") = blur;
        Load(2);
        ProjectionShadows* shadows = product->GetProjectionShadows();
        ASSERT_NE(shadows, nullptr) << "blur " << blur;
        EXPECT_EQ(shadows->GetShadowedObjects().size(), 1u) << "blur " << blur;
    }
}

TEST_F(ProductShadowTest, ReceiversAreCopiesWithTheirDiffuseMapOnly)
{
    Load(2);
    ProjectionShadows* shadows = product->GetProjectionShadows();
    ASSERT_NE(shadows, nullptr);
    EXPECT_EQ(shadows->GetProjectionCamera(), scene()->GetCamera("Cam_shadow01"));
    ASSERT_EQ(shadows->GetShadowedObjects().size(), 1u) << "a name without object is skipped";
    GeomObject* copy = shadows->GetShadowedObjects()[0];
    EXPECT_EQ(copy->GetName(), "Bench01ShadowedObject");
    // The scene's lookup by name must miss the copy, otherwise the bench would be there twice.
    EXPECT_EQ(scene()->GetGeomObject("Bench01ShadowedObject"), nullptr) << "the copy is not in the scene";
    Material* receiving = copy->GetMesh(0)->GetMaterial();
    EXPECT_TRUE(receiving->IsMapPresent(MapDiffuse));
    for (int slot : {MapLight, MapBump, MapEnvironment})
        EXPECT_FALSE(receiving->IsMapPresent(slot)) << "slot " << slot;
    // Comparing with the original shows that the maps were dropped from a material of the copy's
    // own. Clearing them in a shared material would also strip the bench in the scene.
    Material* original = scene()->GetGeomObject("Bench01")->GetMesh(0)->GetMaterial();
    EXPECT_NE(original, receiving);
    EXPECT_TRUE(original->IsMapPresent(MapLight)) << "the scene's own object keeps its maps";

    // The swing's ropes cast for nobody.
    ASSERT_FALSE(product->GetShadowCasters().empty());
    // The ropes' entry comes before those of the people, so back() finds it only as long as no
    // unit has been loaded.
    const UnitShadowEntry& rope = product->GetShadowCasters().back();
    EXPECT_EQ(rope.unit, nullptr);
    ASSERT_EQ(rope.objects.size(), 2u);
    EXPECT_EQ(rope.objects[0]->GetName(), "Rope01");
    EXPECT_EQ(rope.objects[1]->GetName(), "Rope02");
}

// The channels cover clamping, rounding and zero: 2.0 clamps to FF, 0.5 x 255 + 0.5 = 128 gives
// 80, and 0 gives 00.
TEST_F(ProductShadowTest, ShadowColourIsFixedByTheFirstPass)
{
    *host->tuning.GetValuePtr("Shadow.Color.R") = 2.0f;
    *host->tuning.GetValuePtr("Shadow.Color.G") = 0.5f;
    *host->tuning.GetValuePtr("Shadow.Color.B") = 0.0f;
    Load(2);
    GeomObject* rope = scene()->GetGeomObject("Rope01");
    product->RenderScene();
    EXPECT_EQ(rope->GetAmbientColor(), 0xFFFF8000u);
    EXPECT_FALSE(rope->IsAmbientEnabled()) << "the override is off again after the caster's draw";
    *host->tuning.GetValuePtr("Shadow.Color.G") = 1.0f;
    // Had the second pass read the tuning again, green at 1.0 would turn the colour into
    // 0xFFFFFF00.
    product->RenderScene();
    EXPECT_EQ(rope->GetAmbientColor(), 0xFFFF8000u) << "read once";
}

TEST_F(ProductShadowTest, VolumeKeysFollowTheRegistryOrder)
{
    *host->tuning.GetValuePtr("ShadowVolumes.MinFactor_01") = 0.25f;
    *host->tuning.GetValuePtr("ShadowVolumes.MinFactor_02") = 0.75f;
    *host->tuning.GetValuePtr("ShadowVolumes.FadeTime_01") = 0.3f;
    *host->tuning.GetValuePtr("ShadowVolumes.FadeTime_02") = 0.6f;
    Load(2);
    ShadowVolumes* volumes = product->GetShadowVolumes();
    ASSERT_NE(volumes, nullptr);
    std::vector<std::pair<std::string, float>> seen;
    // The groups are flattened in their stored order, so the comparison below checks the order of
    // the volumes as well as their factors.
    for (const auto& group : volumes->GetGroups())
        for (const auto& volume : group)
            seen.emplace_back(volume->GetObject()->GetName(), volume->GetFactor());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, float>>{{"Shadow_Box01", 0.25f}, {"Shadow_box02", 0.75f}}));
    EXPECT_EQ(volumes->GetFadeTimes(), (std::vector<float>{0.3f, 0.6f}));
    // Two volumes use up the keys _01 and _02, so there must be no key for a third.
    EXPECT_FALSE(host->tuning.Exists("ShadowVolumes.MinFactor_03"));

    // A change on screen reaches its volume.
    host->tuning.SetValue("ShadowVolumes.MinFactor_02", 0.5f);
    // This is the second volume, which started at 0.75. SetValue alone carries the change here,
    // with no separate notification.
    EXPECT_FLOAT_EQ(volumes->GetGroups()[0][1]->GetFactor(), 0.5f);
}

}  // namespace
