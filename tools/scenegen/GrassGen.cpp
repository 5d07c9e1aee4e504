// grassgen: the grass assets that follow from the village pack.
//   grassgen PACK VALUES OUTDIR
// For every grass patch "Grass_SurfaceNN" of the pack: its placement picture
// "Grass_SurfaceNN_01.jpg" (grey clumps that fade out towards the patch's
// edges; brighter grows taller) and its walk surface "Grass_SurfaceNN.bin",
// the grid the grass stands on, cast onto the patch with the cell counts of
// the values text (VALUES), so that the player reads it instead of casting
// it at every start. Same pack and values, same bytes.
#include <d3d9.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Graphics/RenderStateManager.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Storage/Storage.h"
#include "TexGen.h"
#include "Units/WalkSurface.h"
#include "Utils/Numeric.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// Grass in clumps with bare snow between them, none at the rim so that the
// field does not end in a straight line.
texgen::Pixels PlacementPicture(int size, uint32_t seed)
{
    texgen::Pixels p(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            const float clumps = texgen::Fbm(u, v, 4, 3, seed);
            const float edge = std::min(std::min(u, 1 - u), std::min(v, 1 - v));
            const float fade = std::clamp(edge / 0.18f, 0.0f, 1.0f);
            const float level = std::clamp((clumps - 0.35f) / 0.35f, 0.0f, 1.0f) * fade;
            p.At(x, y) = texgen::Argb(1, level, level, level);
        }
    }
    return p;
}

int Cells(TuningControl& values, const std::string& surface, const char* which)
{
    // The grass reads the same values with the same default.
    return static_cast<int>(*values.GetValuePtr("Grass.Generation." + surface + ".Subdivisions." + which, 10));
}

}  // namespace

int main(int argc, char** argv)
{
    static const char kUsage[] =
        "usage: grassgen PACK VALUES OUTDIR\n"
        "Writes Grass_SurfaceNN_01.jpg and Grass_SurfaceNN.bin into OUTDIR for every grass patch of PACK,\n"
        "with the cell counts of the values text VALUES.\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path pack = fs::absolute(argv[1]);
    const std::string values = argv[2], dir = argv[3];

    texgen::Device device;
    if (!device.Get()) {
        std::fprintf(stderr, "grassgen: no device on the null backend\n");
        return 1;
    }
    CRenderStateManager::Instance()->Init(device.Get());
    TuningControl tuning;
    if (!tuning.LoadFile(values.c_str(), 2)) {
        std::fprintf(stderr, "grassgen: cannot read %s\n", values.c_str());
        return 1;
    }
    Storage::CDiskStorage packs;
    packs.SetRootDirectory((pack.parent_path().string() + "/").c_str());
    Storage::CMainStorage::Instance()->AddStorage(&packs, false);

    int written = 0;
    bool ok = true;
    {
        Scene scene(device.Get());
        scene.Load(pack.filename().string());
        scene.GetRoot()->Update();
        for (int n = 1;; ++n) {
            const std::string name = FormatString("Grass_Surface%02i", n);
            GeomObject* surface = scene.GetGeomObject(name);
            if (!surface)
                break;
            WalkSurface walk;
            const int cellsX = Cells(tuning, name, "WidthCells"), cellsY = Cells(tuning, name, "HeightCells");
            const std::string bin = dir + "/" + name + ".bin";
            const std::string picture = dir + "/" + name + "_01.jpg";
            if (!walk.Generate(surface, cellsX, cellsY) || !walk.Save(bin.c_str()) ||
                !texgen::WriteJpeg(device, picture, PlacementPicture(64, 700 + static_cast<uint32_t>(n)))) {
                std::fprintf(stderr, "grassgen: cannot write the assets of %s into %s\n", name.c_str(), dir.c_str());
                ok = false;
                break;
            }
            ++written;
        }
    }
    Storage::CMainStorage::Instance()->RemoveStorage(&packs);
    if (ok && written == 0) {
        std::fprintf(stderr, "grassgen: %s has no grass patch\n", argv[1]);
        ok = false;
    }
    return ok ? 0 : 1;
}
