// Frame costs of the lake on the gl backend at 1024x768 with the shipped
// water values: each pass alone (reflection, refraction, the depth pass, the
// reflection blur, the surface), and a frame of the pond with and without the
// water. Run with LP_NUM_THREADS=2 to see the rasteriser on two threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "BenchWorld.h"
#include "Graphics/BlurRender.h"
#include "Nature/Water.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/LightSystem.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

using bench_world::World;

// The pond: a basin of terrain below the water, the water, a few boxes above
// and below it, a light.
ScenePack::Scene Pond()
{
    // Lake finds these nodes by name, so Water01, Light01, Basin and the Box0 names must stay in
    // step with its look-ups and patterns.
    ScenePack::Scene pack;
    scenepack::AddMaterial(&pack, "Stone");
    scenepack::AddMaterial(&pack, "WaterMat");
    ScenePack::GeomObject* basin = scenepack::AddNode(&pack, "Basin");
    // The basin is placed 6 below the water, which lies at height 0.
    scenepack::AddKey(basin->mutable_object(), 0, scenepack::Translation(0, 0, -6));
    scenepack::MeshShape terrain;
    terrain.shape = "terrain";
    terrain.size = 100;
    terrain.cells = 64;
    terrain.height = 4;
    terrain.material = "Stone";
    std::string error;
    scenepack::AddShapeMesh(basin, terrain, &error);
    ScenePack::GeomObject* water = scenepack::AddNode(&pack, "Water01");
    scenepack::AddKey(water->mutable_object(), 0, scenepack::Translation(0, 0, 0));
    scenepack::AddQuadMesh(water, "WaterMat", 80);
    // Boxes alternate: even ones sit at height -5 under the water, odd ones at 1 above it. Box 0
    // is at (-30, 10, -5) and box 5 at (30, 35, 1). Lake sorts them by the same even and odd
    // digits.
    for (int i = 0; i < 6; ++i) {
        ScenePack::GeomObject* box = scenepack::AddNode(&pack, "Box0" + std::to_string(i));
        scenepack::AddKey(box->mutable_object(), 0,
                          scenepack::Translation(float(i * 12 - 30), float(10 + i * 5), i % 2 ? 1.0f : -5.0f));
        scenepack::MeshShape shape;
        shape.shape = "box";
        shape.size = 3;
        shape.material = "Stone";
        scenepack::AddShapeMesh(box, shape, &error);
    }
    ScenePack::Light* light = scenepack::AddLight(&pack, "Light01", ScenePack::Light::POINT);
    light->set_range(1000);
    light->set_attenconst(1);
    scenepack::AddKey(light->mutable_object(), 0, scenepack::Translation(40, 120, 60));
    return pack;
}

// The values the player ships for the water (the reflection's advanced blur
// included) and the product's fog.
void ShippedValues(TuningControl& t)
{
    // Names are plain text and must be spelled as the water code asks for them. Sizes and switches
    // are given as floats too, since the table holds one type.
    const std::pair<const char*, float> values[] = {
        {"Water.RefractionTexture.Hi.Width", 1024}, {"Water.RefractionTexture.Hi.Height", 1024},
        {"Water.ReflectionTexture.Hi.Width", 1024}, {"Water.ReflectionTexture.Hi.Height", 1024},
        {"Water.DepthTexture.Hi.Width", 512},       {"Water.DepthTexture.Hi.Height", 512},
        {"Water.ReflectionTexture.Smooth.UseAdvancedSettings", 1},
        {"Water.ReflectionTexture.Smooth.IterNum", 2}, {"Water.ReflectionTexture.Smooth.StepNum", 8},
        {"Water.ReflectionTexture.Smooth.Disp", 0.004f}, {"Water.ReflectionTexture.Smooth.Size", 1024},
        {"Water.ReflectionTexture.BackgroundColor.r", 0.42f},
        {"Water.ReflectionTexture.BackgroundColor.g", 0.564f},
        {"Water.ReflectionTexture.BackgroundColor.b", 0.59f},
        {"Water.ClipPlaneShift", 0.71f},            {"Water.UseTextureSpaceOptimization", 0},
        {"Water.Bump.TexCoord.Tile", 1.4f},         {"Water.Refraction.Intensity", 0.2f},
        {"Water.Refraction.DepthFactor", 0.0502f},  {"Water.Refraction.Attenuation", 4},
        {"Water.Refraction.ShadeColor.R", 0.609f},  {"Water.Refraction.ShadeColor.G", 0.559f},
        {"Water.Refraction.ShadeColor.B", 0.308f},  {"Water.Reflection.Intensity", 0.05f},
        {"Water.Reflection.FresnelPow", 7},         {"Water.Reflection.Color.R", 0.92f},
        {"Water.Reflection.Color.G", 0.91f},        {"Water.Reflection.Color.B", 0.93f},
        {"Water.ProjectionScale.X", 0.9f},          {"Water.ProjectionScale.Y", 0.9f},
        {"Water.Specular.Power", 50},               {"Water.Specular.Level", 0.51f},
        {"Fog.WaterDensity", 0.0001f},              {"Fog.ColorR", 0.691f},
        {"Fog.ColorG", 0.822f},                     {"Fog.ColorB", 0.93f},
    };
    // The write through the pointer sets the value whether or not the name was there before.
    for (const auto& [name, value] : values)
        *t.GetValuePtr(name, value) = value;
}

// The pond's world with its water set up as the product sets it up.
struct Lake {
    // Members are destroyed in reverse order, so the water goes first, then the lights it points
    // at, and the world with its device last. Keep the world at the top.
    World world{Pond()};
    TuningControl tuning;
    LightSystem lights;
    Water water;

    Lake()
    {
        // Leaves the water without its setup; RunPass tests the device before it uses anything
        // else.
        if (!world.device)
            return;
        // Fixes the sequence of rand, so that code drawing from it behaves alike in every run.
        srand(1);
        lights.AddLight(world.scene->GetLight("Light01"), true);
        lights.Apply();
        GeomObject* surface = world.scene->GetGeomObject("Water01");
        // Out of the scene, the surface is not drawn by SceneOnly's render queue; the water draws
        // it instead. The pointer is used again just below.
        world.scene->RemoveObject(surface);
        water.SetQuality(2);
        water.SetObjects(surface, surface);
        water.SetEffectFileName("Japanesewater.fx");
        water.SetLightSystem(&lights);
        ShippedValues(tuning);
        // Comes after the setters and the values, so that Init finds the quality, objects, effect,
        // lights and table in place.
        water.Init(tuning);
        // The basin and the even boxes, which Pond puts below the surface; the next call takes the
        // odd ones above it.
        water.AddUnderwaterObjects(*world.scene, "Basin|Box0[024]");
        water.AddAboveWaterObjects(*world.scene, "Box0[135]");
        world.Look(D3DXVECTOR3(0, -60, 25), D3DXVECTOR3(0, 30, 0));
        // Untimed: the first frames compile the programs.
        for (int i = 0; i < 2; ++i)
            world.Frame([&] { WaterFrame(); });
    }
    // Applies the viewer's camera itself, so it can follow the texture passes in WaterFrame or run
    // alone.
    void SceneOnly()
    {
        world.eye.Apply(world.device);
        world.scene->GetRenderQueue().Render();
    }
    // Order matters: the textures are made before the surface that uses them, and the surface is
    // drawn last, over the finished scene.
    void WaterFrame()
    {
        water.RenderTextures(&world.eye);
        SceneOnly();
        // The same three numbers as the Fog.Color values in ShippedValues; change them together.
        water.SetFogColor(0.691f, 0.822f, 0.93f);
        water.Render();
    }
};

// Builds a new Lake, untimed, for each run the library makes, then times the pass inside the
// world's Frame. What Frame does around the pass is therefore in every result, and passes are best
// compared with one another.
template <class Pass>
void RunPass(benchmark::State& state, Pass pass)
{
    Lake lake;
    if (!lake.world.device)
        return state.SkipWithError("no gl device");
    // Quality 2 was asked for. After a fallback the passes would not be the ones named, so the run
    // is skipped instead of giving figures that look too good.
    if (lake.water.GetQuality() != 2)
        return state.SkipWithError("the water fell back to quality 0");
    for (auto _ : state)
        lake.world.Frame([&] { pass(lake); });
}

void BM_WaterReflectionPass(benchmark::State& state)
{
    // Draws the reflection alone; the blur has its own benchmark.
    RunPass(state, [](Lake& l) { l.water.RenderReflection(&l.world.eye); });
}
BENCHMARK(BM_WaterReflectionPass)->Unit(benchmark::kMillisecond);

void BM_WaterRefractionPass(benchmark::State& state)
{
    RunPass(state, [](Lake& l) { l.water.RenderRefraction(&l.world.eye); });
}
BENCHMARK(BM_WaterRefractionPass)->Unit(benchmark::kMillisecond);

void BM_WaterDepthPass(benchmark::State& state)
{
    // RenderDepthTexture is given no camera, so the viewer's is applied first, and that small cost
    // is in the time.
    RunPass(state, [](Lake& l) {
        l.world.eye.Apply(l.world.device);
        l.water.GetPond().RenderDepthTexture();
    });
}
BENCHMARK(BM_WaterDepthPass)->Unit(benchmark::kMillisecond);

void BM_WaterReflectionBlur(benchmark::State& state)
{
    // No new reflection is drawn here: the blur reads what the untimed frames left in the target.
    // The source is set on every iteration, so the pass does not depend on what was set before.
    RunPass(state, [](Lake& l) {
        CRandomBlur* blur = l.water.GetReflectionBlur();
        blur->SetSourceTexture(l.water.GetReflectionTarget().GetTexture());
        blur->Render();
    });
}
BENCHMARK(BM_WaterReflectionBlur)->Unit(benchmark::kMillisecond);

// The pond's own frame: its depth pass and the surface's passes.
void BM_WaterSurfaceWithDepth(benchmark::State& state)
{
    // The reflection and refraction are not redrawn, so the surface uses the textures from the
    // untimed frames.
    RunPass(state, [](Lake& l) { l.water.GetPond().Render(); });
}
BENCHMARK(BM_WaterSurfaceWithDepth)->Unit(benchmark::kMillisecond);

void BM_PondFrameWithWater(benchmark::State& state)
{
    RunPass(state, [](Lake& l) { l.WaterFrame(); });
}
BENCHMARK(BM_PondFrameWithWater)->Unit(benchmark::kMillisecond);

void BM_PondFrameWithoutWater(benchmark::State& state)
{
    // Same lake and camera as the frame with water, so the difference between the two results is
    // what the water adds.
    RunPass(state, [](Lake& l) { l.SceneOnly(); });
}
BENCHMARK(BM_PondFrameWithoutWater)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
