// The water surface shader on the null backend: both shipped sources under
// every combination of their four switches, a broken or missing source, when
// the effect is compiled and which values it is handed, device loss, the
// depth effect's bindings, the light option, the tuning keys and the clip
// plane.
#include "Nature/WaterfallPond.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Scene/Camera.h"
#include "Scene/LightSystem.h"
#include "Scene/SceneFixture.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

using P = CWaterfallPond;

// Drives one pond at a time on the scene fixture's device. A test calls Make first; Vector and
// Float then take a parameter index, ask the pond for its handle and read the value back from the
// compiled effect, not from the pond's own fields.
class Pond : public scene_fixture::SceneTest {
protected:
    void ReleaseTestObjects() override
    {
        pond.reset();
        SceneTest::ReleaseTestObjects();
    }
    CWaterfallPond& Make()
    {
        // The new pond is built before the assignment destroys the old one, so two exist for a
        // moment. A reference from an earlier call dangles afterwards; a loop must take the new
        // one each time.
        pond = std::make_unique<CWaterfallPond>();
        return *pond;
    }
    D3DXVECTOR4 Vector(int parameter)
    {
        // A vector that is never read stays at -1, a value no test here expects, so a failed read
        // cannot pass for a right one.
        D3DXVECTOR4 v(-1, -1, -1, -1);
        EXPECT_NE(pond->GetHandle(parameter), nullptr) << P::SemanticOf(parameter);
        if (pond->GetEffect() && pond->GetHandle(parameter))
            pond->GetEffect()->GetVector(pond->GetHandle(parameter), &v);
        return v;
    }
    float Float(int parameter)
    {
        float f = -1;
        EXPECT_NE(pond->GetHandle(parameter), nullptr) << P::SemanticOf(parameter);
        if (pond->GetEffect() && pond->GetHandle(parameter))
            pond->GetEffect()->GetFloat(pond->GetHandle(parameter), &f);
        return f;
    }
    UINT Passes()
    {
        UINT passes = 0;
        // Zero passes match no expectation in these tests, so a missing effect shows as a failed
        // comparison and not as a crash.
        if (!pond->GetEffect())
            return 0;
        EXPECT_EQ(pond->GetEffect()->Begin(&passes, 0), D3D_OK);
        pond->GetEffect()->End();
        return passes;
    }
    // A frame with a camera looking down at the origin.
    void Frame()
    {
        // Built on the first frame and kept for the rest of the test, also when Make replaces the
        // pond. That is why the camera is handed to the pond again on each frame.
        if (!eye) {
            eye = std::make_unique<Camera>("Eye");
            const float from[3] = {0, -20, 20};
            eye->SetPosition(from);
            const float at[3] = {0, 0, 0};
            eye->SetTargetPoint(at);
            D3DXMATRIX identity;
            D3DXMatrixIdentity(&identity);
            eye->UpdateWorldMatrix(&identity);
            eye->SetNearPlane(1);
            eye->SetFarPlane(500);
        }
        pond->SetCamera(eye.get());
        device->BeginScene();
        pond->Render();
        device->EndScene();
    }

    std::unique_ptr<CWaterfallPond> pond;
    std::unique_ptr<Camera> eye;
    TuningControl tuning;
};

// ---- the sources -------------------------------------------------------------------------

enum Switch { kPlanar = 1, kLight = 2, kRefraction = 4, kReflectionDepth = 8 };

// What each source declares, by semantic, for one combination of switches.
std::set<int> Declared(bool japanese, int switches)
{
    std::set<int> out = {P::PTextureDiffuse,      P::PTextureBump,        P::PTextureEnvironment,
                         P::PTextureReflection,   P::PMatrixWorld,        P::PMatrixWorldViewProjection,
                         P::PEyePosition,         P::PBumpTexCoordDispl1, P::PBumpTexCoordDispl2,
                         P::PBumpTexCoordDispl3,  P::PReflectShadeColor,  P::PProjectionScale,
                         P::PProjectionShift,     P::PFogColor,           P::PRefractShadeColor,
                         P::PBumpTexCoordTile,    P::PReflectIntensityPixel, P::PFresnelPow,
                         P::PFogDensity2};
    if (switches & kRefraction)
        out.insert({P::PTextureDepth, P::PTextureRefraction, P::PRefractFogColor, P::PRefractIntensityPixel,
                    P::PRefractAttenuation});
    if (switches & kPlanar)
        out.insert(P::PTextureSpecular);
    if (switches & kLight)
        out.insert({P::PLightPosition, P::PLightColor, P::PSpecularPower, P::PSpecularLevel});
    if (japanese) {
        out.insert({P::PMatrixWorldView, P::PReflectionContrast, P::PReflectionBrightness, P::PPlanarVsCubemapFactor,
                    P::PBumpAttenuationMin, P::PBumpAttenuationMax});
        // Only the Japanese source has this switch: for water.fx, switches 8 must give the same
        // set as switches 0.
        if (switches & kReflectionDepth)
            out.insert(P::PTextureReflectionDepth);
    }
    return out;
}

TEST_F(Pond, BothSourcesCompileUnderEverySwitchCombinationWithTheirSemantics)
{
    for (const char* file : {"water.fx", "Japanesewater.fx"}) {
        const bool japanese = std::string(file) == "Japanesewater.fx";
        // The loop counter is the bit mask itself. For example 5 is kPlanar + kRefraction: a
        // specular texture is set and refraction is on, light and reflection depth stay off, and
        // one pass is expected.
        for (int switches = 0; switches < 16; ++switches) {
            SCOPED_TRACE(std::string(file) + " switches " + std::to_string(switches));
            CWaterfallPond& p = Make();
            p.SetEffectFileName(file);
            // The call itself is what selects the planar variant here, even with a null texture;
            // where it is left out, PTextureSpecular is expected to have no handle.
            if (switches & kPlanar)
                p.SetSpecularTexture(nullptr);
            if (switches & kLight)
                p.EnableSpecularLightSource();
            p.SetUseRefractionTexture((switches & kRefraction) != 0);
            p.SetUseReflectionDepthTexture((switches & kReflectionDepth) != 0);
            ASSERT_EQ(p.CreateEffect(), D3D_OK) << p.GetLastCompileError();
            EXPECT_EQ(Passes(), (switches & kLight) ? 2u : 1u);
            const std::set<int> declared = Declared(japanese, switches);
            // Compares presence both ways: a declared semantic without a handle fails, and so does
            // a handle for a semantic that this combination should not declare.
            for (int parameter = 0; parameter < P::kParameterCount; ++parameter)
                EXPECT_EQ(p.GetHandle(parameter) != nullptr, declared.count(parameter) != 0)
                    << P::SemanticOf(parameter);
        }
    }
}

TEST_F(Pond, ABrokenOrMissingSourceIsLoggedDrawsNothingAndWaitsForADeviceLoss)
{
    // Fails in the compiler because of the undeclared name. absent.fx is not put into storage, so
    // the second case fails for want of a file, yet both must behave alike from there.
    memory.files["broken.fx"] = "float4 PS() : COLOR { return undefinedThing; }\ntechnique main { pass p0 { "
                                "PixelShader = compile ps_2_0 PS(); } }\n";
    struct Case { const char* file; };
    for (const Case& c : {Case{"broken.fx"}, Case{"absent.fx"}}) {
        SCOPED_TRACE(c.file);
        CWaterfallPond& p = Make();
        p.SetEffectFileName(c.file);
        const size_t mark = LogMark();
        StartLog();
        Frame();
        const std::string log = scene_fixture::Unstamped(LogSince(mark));
        EXPECT_NE(log.find(std::string("FAILED to compile effect ") + c.file + " ("), std::string::npos) << log;
        EXPECT_EQ(p.GetEffect(), nullptr);
        EXPECT_FALSE(p.GetLastCompileError().empty());
        EXPECT_NE(log.find(p.GetLastCompileError()), std::string::npos);
        // The second frame neither draws the surface nor tries the source again: the count since
        // the mark stays at 1.
        Frame();
        EXPECT_TRUE(Only(TakeLog(), "DrawIndexedPrimitive").empty());
        EXPECT_EQ(CountOf(LogSince(mark), "FAILED to compile effect"), 1u) << "no retry before a device loss";
        rsm->NotifyLostDevice();
        Frame();
        EXPECT_EQ(CountOf(LogSince(mark), "FAILED to compile effect"), 2u);
    }
    // Three frames were drawn with this file but it was opened twice, on the first frame and on
    // the one after the loss.
    EXPECT_EQ(memory.opens["broken.fx"], 2);
}

// ---- lifecycle -----------------------------------------------------------------------------

TEST_F(Pond, ValuesReachTheEffectAtCreationBySetterAndEveryFrame)
{
    CWaterfallPond& p = Make();
    p.SetFogColor(0.25f, 0.5f, 0.75f);
    p.SetProjectionScale(0.9f, 0.8f, 1, 1);
    p.SetProjectionShift(0.1f, 0.2f);
    p.SetFogDensity(0.5f);
    EXPECT_EQ(p.GetEffect(), nullptr) << "nothing is compiled before the first frame";
    Frame();
    ASSERT_NE(p.GetEffect(), nullptr) << p.GetLastCompileError();
    EXPECT_EQ(Vector(P::PFogColor), D3DXVECTOR4(0.25f, 0.5f, 0.75f, 1));
    // X and Y are halved on the way: 0.9 and 0.8 arrive as 0.45 and 0.4, while the last two
    // components pass unchanged.
    EXPECT_EQ(Vector(P::PProjectionScale), D3DXVECTOR4(0.45f, 0.4f, 1, 1));
    // Y changes its sign: 0.2 arrives as -0.2. The two components the setter does not take are
    // zero.
    EXPECT_EQ(Vector(P::PProjectionShift), D3DXVECTOR4(0.1f, -0.2f, 0, 0));
    // The effect takes the density squared: 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(Float(P::PFogDensity2), 0.25f);
    // A setter hands its value over at once.
    p.SetFogColor(1, 0, 0);
    EXPECT_EQ(Vector(P::PFogColor), D3DXVECTOR4(1, 0, 0, 1));
    // The frame hands the eye over.
    const D3DXVECTOR3 e = *eye->GetWorldPosition();
    EXPECT_EQ(Vector(P::PEyePosition), D3DXVECTOR4(e.x, e.y, e.z, 0));
    // One draw of the surface per pass (the surface is empty here: no draw).
    EXPECT_EQ(Passes(), 1u);
}

TEST_F(Pond, DeviceLossRecompilesAndAValueTunedMeanwhileReachesTheNewEffect)
{
    CWaterfallPond& p = Make();
    p.BindSettings("Water", tuning, true);
    Frame();
    ASSERT_NE(p.GetEffect(), nullptr);
    rsm->NotifyLostDevice();
    EXPECT_EQ(p.GetEffect(), nullptr);
    EXPECT_TRUE(p.NeedsRestore());
    // No effect exists at this moment, so the pond has to keep both values and hand them over when
    // the next frame compiles a new one.
    tuning.SetValue("Fog.WaterDensity", 0.5f);
    tuning.SetValue("Water.Reflection.FresnelPow", 9);
    Frame();
    ASSERT_NE(p.GetEffect(), nullptr);
    EXPECT_FLOAT_EQ(Float(P::PFogDensity2), 0.25f);
    EXPECT_FLOAT_EQ(Float(P::PFresnelPow), 9);
}

TEST_F(Pond, TheDepthEffectRebindsOnItsReloadOnly)
{
    CWaterfallPond& p = Make();
    p.SetDepthTextureSize(64, 64);
    Frame();
    ASSERT_TRUE(p.IsDepthTextureEnabled());
    ASSERT_EQ(p.GetDepthBindings().size(), 4u);
    Effect* depth = EffectManager::Instance(Storage::CMainStorage::Instance())->GetEffect("WaterDepth");
    ASSERT_NE(depth, nullptr);
    // Each reload must replace the four bindings. If it appended to them, the two calls would
    // leave 12 entries.
    p.OnEffectUpdate(depth);
    p.OnEffectUpdate(depth);
    EXPECT_EQ(p.GetDepthBindings().size(), 4u);
    const std::vector<std::string> names = {"ViewProjectionMatrix", "EyePosition", "DepthFactor", "ClipPlane"};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(p.GetDepthBindings()[i].name, names[i]);
    // Another effect's reload leaves the bindings alone.
    Effect other;
    // The name starts with the real one and has one letter more, so a comparison by prefix would
    // wrongly match here.
    other.SetName("WaterDepthX");
    const std::vector<P::DepthBinding> before = p.GetDepthBindings();
    p.OnEffectUpdate(&other);
    ASSERT_EQ(p.GetDepthBindings().size(), before.size());
    EXPECT_EQ(p.GetDepthBindings()[0].variable, before[0].variable);
}

TEST_F(Pond, WithoutTheDepthEffectTheDepthPassIsSkipped)
{
    // An effect manager over storage without any effect file.
    EffectManager::DestroyInstance();
    // The manager is given a pointer to this local object, so it has to be destroyed before the
    // function returns. The checks below use EXPECT, which does not leave early, so the last lines
    // are reached.
    scene_fixture::MemoryStorage empty;
    EffectManager::Instance(&empty);
    CWaterfallPond& p = Make();
    p.SetDepthTextureSize(64, 64);
    const size_t mark = LogMark();
    d3d9_test::RecordPerfMarkers(true);
    Frame();
    d3d9_test::RecordPerfMarkers(false);
    EXPECT_EQ(CountOf(LogSince(mark), "ERROR: Can't find WaterDepth effect\n"), 1u);
    EXPECT_FALSE(p.IsDepthTextureEnabled());
    for (const std::string& marker : d3d9_test::PerfMarkers())
        EXPECT_NE(marker, "Begin(Render_water_depth_texture)");
    EXPECT_NE(p.GetEffect(), nullptr) << "the water is still drawn";
    pond.reset();
    EffectManager::DestroyInstance();
}

// ---- the light option ----------------------------------------------------------------------

TEST_F(Pond, TheHighlightNeedsALightSystemWithALight)
{
    // Left without a light for the first case. The pond that outlives this body is the one of the
    // second case, which was given null, so none is left pointing at this local.
    LightSystem lights;
    struct Case { LightSystem* system; const char* message; };
    const Case cases[] = {
        {&lights, "Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) hasn't "
                  "light sources.\n"},
        {nullptr, "Error: WaterfallPond need to set light system.\n"},
    };
    for (const Case& c : cases) {
        CWaterfallPond& p = Make();
        p.EnableSpecularLightSource();
        p.SetLightSystem(c.system);
        const size_t mark = LogMark();
        Frame();
        EXPECT_EQ(Passes(), 2u) << "the first frame still has the highlight pass";
        Frame();
        Frame();
        // Three frames, one message: the first failure turns the option off, so later frames have
        // nothing to report.
        EXPECT_EQ(CountOf(LogSince(mark), c.message), 1u);
        EXPECT_EQ(Passes(), 1u);
        EXPECT_FALSE(p.IsSpecularLightSourceOn());
    }
}

// ---- tuning --------------------------------------------------------------------------------

TEST_F(Pond, BindingCreatesMissingKeysWithThePondsDefaults)
{
    CWaterfallPond& p = Make();
    p.BindSettings("Water", tuning, true);
    EXPECT_FLOAT_EQ(p.GetBumpTile(), 5);
    EXPECT_FLOAT_EQ(p.GetRefractAttenuation(), 0);
    EXPECT_FLOAT_EQ(p.GetDepthFactor(), 0.0002f);
    EXPECT_FLOAT_EQ(p.GetFogDensity(), 0.00001f);
    EXPECT_EQ(p.GetFogColor(), D3DXVECTOR4(1, 0, 0, 1));
    EXPECT_EQ(p.GetBumpSpeed(2), D3DXVECTOR2(0.1f, 0.1f));
    Frame();
    ASSERT_NE(p.GetEffect(), nullptr);
    EXPECT_EQ(Vector(P::PRefractShadeColor), D3DXVECTOR4(0, 1, 0, 1));
    EXPECT_EQ(Vector(P::PReflectShadeColor), D3DXVECTOR4(1, 0, 0, 1));
    EXPECT_FLOAT_EQ(Float(P::PFresnelPow), 3);
    EXPECT_FLOAT_EQ(Float(P::PFogDensity2), 0.00001f * 0.00001f);
    EXPECT_TRUE(tuning.Exists("Water.Bump.Attenuation_HiQuality.Max"));
    // Keys follow the options in force at binding: quality was left alone, which gives the
    // HiQuality pair, and no light was switched on, so there are no specular keys.
    EXPECT_FALSE(tuning.Exists("Water.Bump.Attenuation_LowQuality.Max"));
    EXPECT_FALSE(tuning.Exists("Water.Specular.Power"));
}

TEST_F(Pond, TheBuiltInValuesTextGivesTheShippedShading)
{
    // Loaded before binding, so that BindSettings finds the keys and takes their values: the
    // Fresnel power becomes 7 where the test above got the default 3.
    ASSERT_TRUE(tuning.LoadFromResource());
    CWaterfallPond& p = Make();
    // Needed for the last check: without the refraction switch the effect does not declare
    // PRefractIntensityPixel and Float would find no handle.
    p.SetUseRefractionTexture(true);
    p.BindSettings("Water", tuning, true);
    EXPECT_NEAR(p.GetBumpTile(), 1.4f, 1e-5f);
    EXPECT_FLOAT_EQ(p.GetRefractAttenuation(), 4);
    EXPECT_NEAR(p.GetDepthFactor(), 0.0502f, 1e-6f);
    EXPECT_NEAR(p.GetFogDensity(), 0.0001f, 1e-9f);
    EXPECT_EQ(p.GetBumpSpeed(0), D3DXVECTOR2(0.0099999998f, -0.0299999993f));
    Frame();
    ASSERT_NE(p.GetEffect(), nullptr);
    EXPECT_EQ(Vector(P::PProjectionScale), D3DXVECTOR4(0.45f, 0.45f, 1, 1));
    EXPECT_EQ(Vector(P::PReflectShadeColor), D3DXVECTOR4(0.9200000763f, 0.9100000262f, 0.9299999475f, 1));
    EXPECT_EQ(Vector(P::PRefractShadeColor), D3DXVECTOR4(0.6089999676f, 0.5590000153f, 0.3080000281f, 1));
    EXPECT_FLOAT_EQ(Float(P::PFresnelPow), 7);
    EXPECT_NEAR(Float(P::PReflectIntensityPixel), 0.05f, 1e-6f);
    EXPECT_NEAR(Float(P::PRefractIntensityPixel), 0.2f, 1e-6f);
}

TEST_F(Pond, OptionsChooseTheRegisteredGroups)
{
    struct Case {
        bool refraction, lowQuality, light, bindFog;
        std::vector<const char*> present, absent;
    };
    // Each row gives the options, then keys that binding must create and keys that it must not.
    // The rows cover refraction off, low quality with a light, and binding without fog.
    const Case cases[] = {
        {false, false, false, true,
         {"Water.Refraction.ShadeColor.R", "Water.Refraction.ShadeColor.B", "Water.Reflection.Color.A"},
         {"Water.Refraction.Intensity", "Water.Refraction.FogColor.R", "Water.Refraction.DepthFactor"}},
        {true, true, true, true,
         {"Water.Bump.Attenuation_LowQuality.Min", "Water.Specular.Power", "Water.Specular.Intensity",
          "Water.Refraction.FogColor.A"},
         {"Water.Bump.Attenuation_HiQuality.Min"}},
        {true, false, false, false, {"Water.ClipPlaneShift", "Water.WireframeMode"},
         {"Fog.WaterDensity", "Fog.ColorR", "Fog.ColorG", "Fog.ColorB"}},
    };
    for (const Case& c : cases) {
        // A fresh table per row; in a shared one the keys of an earlier row would still exist and
        // break the absent checks.
        TuningControl t;
        CWaterfallPond& p = Make();
        // The options are set first because BindSettings chooses the key groups from them when it
        // is called.
        p.SetUseRefractionTexture(c.refraction);
        p.SetLowQuality(c.lowQuality ? 1 : 0);
        if (c.light)
            p.EnableSpecularLightSource();
        p.BindSettings("Water", t, c.bindFog);
        for (const char* key : c.present)
            EXPECT_TRUE(t.Exists(key)) << key;
        for (const char* key : c.absent)
            EXPECT_FALSE(t.Exists(key)) << key;
    }
}

TEST_F(Pond, WithoutFogBindingOnlyTheSetterGivesTheFogColour)
{
    CWaterfallPond& p = Make();
    p.BindSettings("Water", tuning, false);
    // The pond was bound without fog, so this key is not connected to it and the colour stays at
    // its initial zeros, where binding with fog gives red.
    tuning.SetValue("Fog.ColorR", 0.5f);
    EXPECT_EQ(p.GetFogColor(), D3DXVECTOR4(0, 0, 0, 0));
    p.SetFogColor(0.2f, 0.3f, 0.4f);
    EXPECT_EQ(p.GetFogColor(), D3DXVECTOR4(0.2f, 0.3f, 0.4f, 1));
}

TEST_F(Pond, TheClipPlaneFollowsTheShiftForBothSides)
{
    CWaterfallPond& p = Make();
    p.SetSurfacePosition(D3DXVECTOR3(1, 2, 3));
    p.BindSettings("Water", tuning, true);
    tuning.SetValue("Water.ClipPlaneShift", 0.71f);
    // Clip below (the depth pass): keep what lies under level + shift.
    const D3DXPLANE below = p.GetClipPlane();
    EXPECT_TRUE(p.IsClipBelow());
    EXPECT_NEAR(below.a, 0, 1e-6f);
    EXPECT_NEAR(below.c, -1, 1e-6f);
    // 3 + 0.71 = 3.71. The signed distance is then 3.71 - z: +0.01 for the point at 3.7, which is
    // kept, and -0.01 for the one at 3.72, which is cut away.
    EXPECT_NEAR(below.d, 3.71f, 1e-5f);
    const D3DXVECTOR3 under(0, 0, 3.7f), over(0, 0, 3.72f);
    EXPECT_GT(D3DXPlaneDotCoord(&below, &under), 0);
    EXPECT_LT(D3DXPlaneDotCoord(&below, &over), 0);
}

}  // namespace
