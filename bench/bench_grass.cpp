// Grass and leaves on the gl backend at 1024x768: the frame cost of two
// 4,800-instance grass areas drawn with the fog shader, the frame cost of a
// stand of wind-driven crowns, and the generation time of one area. Run
// with LP_NUM_THREADS=2 to see the rasteriser on two threads.
#include <d3d9.h>
#include <d3d9_test.h>
#include <d3dx9tex.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "Graphics/RenderStateManager.h"
#include "Nature/GrassController.h"
#include "Nature/Leaves.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "ScenePackWriter.h"
#include "Storage/Storage.h"
#include "Utils/DXUtil.h"
#include "Utils/Timer.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

using bench_world::kHeight;
using bench_world::kWidth;

// A one-colour 4x4 TGA.
std::string Tga(uint32_t argb)
{
    // An uncompressed true-colour TGA: an 18-byte header, then the pixels. Bytes 12 and 14 are the
    // low bytes of width and height, byte 16 is the bits per pixel, and 0x28 in byte 17 means rows
    // from the top with 8 alpha bits.
    std::string data(18, '\0');
    data[2] = 2;
    data[12] = 4;
    data[14] = 4;
    data[16] = 32;
    data[17] = 0x28;
    // Sixteen pixels, copied in memory order. On a little-endian machine 0xFF40A040 goes out as 40
    // A0 40 FF, which is the blue, green, red, alpha order TGA expects.
    for (int i = 0; i < 16; ++i)
        data.append(reinterpret_cast<const char*>(&argb), 4);
    return data;
}

// A strip of columns x 2 vertices standing in the XZ plane.
void Blade(ScenePack::GeomObject* node, const std::string& material, int columns, float width, float height,
           int format)
{
    // Only one mesh frame, at time 0, so the strip has no mesh animation.
    ScenePack::MeshFrame* frame = node->add_meshframe();
    frame->set_time(0);
    ScenePack::Mesh* mesh = frame->add_mesh();
    mesh->set_materialname(material);
    mesh->set_vertexformat(format);
    // Format 0x212 is position, normal and two texture coordinate pairs: 12 + 12 + 16 = 40 bytes.
    // The other format used here, 0x112, has one pair and takes 32.
    const int stride = format == 0x212 ? 40 : 32;
    std::string bytes;
    for (int c = 0; c < columns; ++c)
        for (int row = 0; row < 2; ++row) {
            // Runs from 0 at the first column to 1 at the last, so columns must be at least 2;
            // with 1 this would divide by zero.
            const float u = float(c) / float(columns - 1);
            // Position, normal, then the same uv pair twice. The append below takes the first 8
            // floats or all 10, depending on the stride. Row 0 is the foot at height 0 with v 1,
            // row 1 the tip with v 0.
            const float v[10] = {(u - 0.5f) * width, 0, row * height, 0, -1, 0, u, 1.0f - row, u, 1.0f - row};
            bytes.append(reinterpret_cast<const char*>(v), size_t(stride));
        }
    mesh->set_numvertices(columns * 2);
    mesh->set_vertices(bytes);
    std::vector<uint16_t> indices;
    // Vertices go foot, tip, foot, tip, so column c starts at 2c. Two columns give the triangles 0
    // 3 2 and 0 1 3; the 40 columns of a crown give 39 quads, or 234 indices.
    for (int c = 0; c + 1 < columns; ++c) {
        const uint16_t a = uint16_t(2 * c);
        indices.insert(indices.end(), {a, uint16_t(a + 3), uint16_t(a + 2), a, uint16_t(a + 1), uint16_t(a + 3)});
    }
    mesh->set_numindices(int(indices.size()));
    mesh->set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
}

// Object names are the link to the rest of the benchmark: the surfaces and the sample are named
// again in the tuning keys and in the generation parameters, and the crowns are matched by the
// pattern in Leaves.txt. A rename here has to be repeated there.
ScenePack::Scene GrassPack()
{
    ScenePack::Scene pack;
    scenepack::AddImage(&pack, "lm.tga", Tga(0xFFB0A080));
    scenepack::AddImage(&pack, "blade.tga", Tga(0xFF40A040));
    scenepack::AddMap(scenepack::AddMaterial(&pack, "Ground"), "Light", {"lm.tga"});
    scenepack::AddMap(scenepack::AddMaterial(&pack, "Tuft"), "DiffuseAlpha", {"blade.tga"});
    // The centres at x -50 and 50 make the two squares meet along x = 0.
    for (int s = 1; s <= 2; ++s) {
        ScenePack::GeomObject* ground = scenepack::AddNode(&pack, s == 1 ? "Grass_Surface01" : "Grass_Surface02");
        scenepack::AddKey(ground->mutable_object(), 0, scenepack::Translation(s == 1 ? -50.0f : 50.0f, 0, 0));
        scenepack::AddQuadMesh(ground, "Ground", 50);
    }
    Blade(scenepack::AddNode(&pack, "Grass_Sample01"), "Tuft", 2, 0.6f, 1.5f, 0x112);
    // Tree10_leaves01 to Tree21_leaves01, ten units apart from x -60 to 50 at height 30. Each
    // crown carries the second uv pair, which the grass sample does without.
    for (int i = 0; i < 12; ++i) {
        ScenePack::GeomObject* crown = scenepack::AddNode(&pack, "Tree" + std::to_string(10 + i) + "_leaves01");
        scenepack::AddKey(crown->mutable_object(), 0, scenepack::Translation(-60.0f + 10.0f * i, 30, 0));
        Blade(crown, "Tuft", 40, 8, 12, 0x212);
    }
    return pack;
}

// Two grass surfaces of 100 x 100 side by side, a blade sample, twelve
// crowns, on a gl device at 1024x768 with the camera over the fields.
struct World : bench_world::World {
    // Filled by Enable and passed to the managers by address. As a member of the world it outlives
    // them, since each benchmark declares its world first.
    TuningControl tuning;

    World() : bench_world::World(GrassPack())
    {
        // Without a device there is nothing to encode the JPEG with, so the set-up stops here;
        // each benchmark tests the device again and skips itself.
        if (!device)
            return;
        // The name is the surface's plus "_01", the same pair that Enable puts in its GrassPerCell
        // key. Both surfaces share one encoded image.
        storage.files["Grass_Surface01_01.jpg"] = WhiteJpeg();
        storage.files["Grass_Surface02_01.jpg"] = storage.files["Grass_Surface01_01.jpg"];
        storage.files["Leaves.txt"] = "[Tree]\nTree.*_leaves01\n";
        Look(D3DXVECTOR3(0, -70, 25), D3DXVECTOR3(0, 0, 0));
        scene->SetCurrentCamera(&eye);
        DXUtil::FogParams fog{};
        fog.color = D3DCOLOR_XRGB(150, 170, 200);
        fog.mode = D3DFOG_LINEAR;
        fog.start = 50;
        fog.end = 300;
        DXUtil::ApplyFog(fog);
    }
    std::string WhiteJpeg()
    {
        // Fills a small texture in system memory, where it can be locked, and lets D3DX encode it,
        // so the benchmark needs no image file on disk.
        IDirect3DTexture9* texture = nullptr;
        device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, nullptr);
        D3DLOCKED_RECT rect{};
        texture->LockRect(0, &rect, nullptr, 0);
        // Row by row, because the pitch may be larger than the 64 bytes that 16 four-byte pixels
        // take.
        for (int y = 0; y < 16; ++y)
            std::memset(static_cast<BYTE*>(rect.pBits) + y * rect.Pitch, 0xFF, 64);
        texture->UnlockRect(0);
        IDirect3DSurface9* surface = nullptr;
        texture->GetSurfaceLevel(0, &surface);
        ID3DXBuffer* buffer = nullptr;
        D3DXSaveSurfaceToFileInMemory(&buffer, D3DXIFF_JPG, surface, nullptr, nullptr);
        surface->Release();
        texture->Release();
        // The length is passed explicitly because JPEG data contains zero bytes, at which a plain
        // C string would end.
        std::string out(static_cast<const char*>(buffer->GetBufferPointer()), buffer->GetBufferSize());
        buffer->Release();
        return out;
    }
    void Enable(const char* surface)
    {
        // For Grass_Surface01 the pair is Grass_Surface01_01. The values give 40 x 40 cells with 3
        // instances each, or 4,800 per surface.
        const std::string pair = std::string(surface) + "_01";
        *tuning.GetValuePtr(std::string("Grass.Generation.") + surface + ".Grass_Sample01") = 1;
        *tuning.GetValuePtr(std::string("Grass.Generation.") + surface + ".Subdivisions.WidthCells", 40) = 40;
        *tuning.GetValuePtr(std::string("Grass.Generation.") + surface + ".Subdivisions.HeightCells", 40) = 40;
        *tuning.GetValuePtr("Grass.Generation.Quality0." + pair + ".GrassPerCell", 3) = 3;
    }
    template <class Draw>
    void Frame(Draw draw)
    {
        // The base class is named because this Frame hides the one it inherits. The camera is
        // applied inside the frame, just before the caller's draw.
        bench_world::World::Frame(
            [&] {
                eye.Apply(device);
                draw();
            },
            D3DCOLOR_XRGB(90, 110, 140));
    }
};

void BM_GrassFrame(benchmark::State& state)
{
    World world;
    if (!world.device)
        return state.SkipWithError("no gl device");
    // Both surfaces are switched on before the controller is constructed, since it is handed the
    // tuning at that point and its area count is tested soon after.
    world.Enable("Grass_Surface01");
    world.Enable("Grass_Surface02");
    // A fixed seed makes anything drawn from rand() repeat from run to run, so timings compare
    // like with like.
    srand(1);
    GrassController grass(world.scene.get(), CRenderStateManager::Instance()->GetDeviceCaps(), &world.tuning,
                          "Grass", 0, "Ambient.Grass");
    // The same mode and distances as the fog the world's constructor applied to the device, given
    // to the grass separately for its shader.
    GrassFogParams fog;
    fog.mode = D3DFOG_LINEAR;
    fog.start = 50;
    fog.end = 300;
    grass.SetFog(fog);
    // Skips instead of reporting a time for missing areas or for a draw without the fog shader.
    if (grass.GetAreaCount() != 2 || !grass.GetShaders().GetFogShader())
        return state.SkipWithError("grass not made");
    // Two untimed frames keep one-off first-draw costs out of the loop.
    for (int i = 0; i < 2; ++i)
        world.Frame([&] { grass.Render(); });
    for (auto _ : state)
        world.Frame([&] { grass.Render(); });
    // Each area's vertex total divided by the vertices of one instance; 4,800 for each of the two
    // areas makes 9,600.
    int instances = 0;
    for (int i = 0; i < grass.GetAreaCount(); ++i)
        instances += grass.GetArea(i)->GetTotalVertices() / grass.GetArea(i)->GetVerticesPerInstance();
    state.counters["instances"] = instances;
}
BENCHMARK(BM_GrassFrame)->Unit(benchmark::kMillisecond);

void BM_LeavesFrame(benchmark::State& state)
{
    World world;
    if (!world.device)
        return state.SkipWithError("no gl device");
    // Init is given the name of the list file that the world's constructor put into storage; its
    // pattern picks the crowns by object name.
    LeavesManager leaves(world.scene.get());
    leaves.Init(world.scene.get(), &world.tuning, "Leaves", "Leaves.txt");
    DXUtil::FogParams fog{};
    fog.mode = D3DFOG_LINEAR;
    fog.start = 50;
    fog.end = 300;
    leaves.SetFog(fog);
    // Twelve is the number of crowns GrassPack makes. Change one and the other must follow, or the
    // benchmark skips itself.
    if (leaves.GetLeavesCount() != 12 || !leaves.GetLeaves(0)->GetVertexShader())
        return state.SkipWithError("leaves not made");
    for (int i = 0; i < 2; ++i)
        world.Frame([&] { leaves.Render(); });
    for (auto _ : state)
        world.Frame([&] { leaves.Render(); });
    state.counters["crowns"] = leaves.GetLeavesCount();
}
BENCHMARK(BM_LeavesFrame)->Unit(benchmark::kMillisecond);

void BM_GrassAreaGeneration(benchmark::State& state)
{
    World world;
    if (!world.device)
        return state.SkipWithError("no gl device");
    // No tuning is passed here: the parameters are spelled out below and the area is generated
    // directly, so Enable isn't called.
    GrassController grass(world.scene.get(), CRenderStateManager::Instance()->GetDeviceCaps());
    GeomObject* sample = world.scene->GetGeomObject("Grass_Sample01");
    GeomObject* surface = world.scene->GetGeomObject("Grass_Surface01");
    const GrassGenerationParams params(sample, surface, nullptr, 40, 40, 3, 3, 3, 30, 1, 0.2f,
                                       "Grass_Surface01_01.jpg");
    // Seeded once, outside the loop, so rounds that draw on rand() carry on the sequence instead
    // of repeating the first layout.
    srand(1);
    for (auto _ : state) {
        // Constructed and destroyed within the round, so the time includes both as well as the
        // generation.
        GrassArea area(&grass, world.scene.get(), CRenderStateManager::Instance()->GetDeviceCaps());
        if (!area.Generate(params))
            return state.SkipWithError("generation failed");
        benchmark::DoNotOptimize(area.GetTotalVertices());
    }
}
BENCHMARK(BM_GrassAreaGeneration)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
