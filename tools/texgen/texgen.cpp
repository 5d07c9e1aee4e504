// texgen: writes the procedural textures of the test scene into a folder.
//   texgen OUTDIR
// Every texture is computed from a seeded noise, so each build writes the
// same bytes. Compressed DDS files are made by our D3DX on the null device
// (a texture created from the pixels in DXT form with a full mip chain,
// whose levels are then written in the DDS container); JPEG through
// D3DXSaveSurfaceToFile; TGA is written here, since D3DX does not save it.
// The noise and the encoders are TexGen.h's, shared with scenegen.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TexGen.h"

using namespace texgen;

namespace {

// --- the textures ------------------------------------------------------------

// Grass: green with darker patches and fine blade streaks.
Pixels Grass(int size)
{
    Pixels p(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            const float patches = Fbm(u, v, 4, 4, 11);
            const float blades = Fbm(u, v, 64, 2, 23, 4);
            const float t = 0.55f * patches + 0.45f * blades;
            p.At(x, y) = Argb(1, 0.18f + 0.25f * t, 0.35f + 0.4f * t, 0.08f + 0.12f * t);
        }
    return p;
}

// Light map: mostly lit, with soft round shadows where the objects stand.
// Blob centres are in 0..1 texture space (the terrain's second set).
Pixels Shadows(int size)
{
    struct Blob { float u, v, radius, depth; };
    // Beside each object of the scene (u = (x + 40) / 80, v = (40 - y) / 80),
    // cast away from the sun (towards -x, +y), and two broad patches of
    // cloud shade.
    const float du = -0.012f, dv = -0.022f;
    const Blob blobs[] = {{0.420f + du, 0.550f + dv, 0.050f, 0.6f}, {0.538f + du, 0.413f + dv, 0.045f, 0.6f},
                          {0.444f + du, 0.600f + dv, 0.035f, 0.55f}, {0.500f + du, 0.660f + dv, 0.055f, 0.6f},
                          {0.413f + du, 0.450f + dv, 0.040f, 0.55f}, {0.625f + du, 0.525f + dv, 0.055f, 0.5f},
                          {0.595f + du, 0.445f + dv, 0.035f, 0.5f},  {0.538f + du, 0.538f + dv, 0.025f, 0.5f},
                          {0.300f, 0.350f, 0.120f, 0.35f},           {0.720f, 0.700f, 0.100f, 0.35f}};
    Pixels p(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            float light = 1.0f;
            for (const Blob& b : blobs) {
                const float d = std::hypot(u - b.u, v - b.v) / b.radius;
                const float shade = d >= 1 ? 0 : (1 - d * d) * (1 - d * d);  // soft edge
                light -= b.depth * shade;
            }
            light = std::max(light, 0.25f) * (0.9f + 0.1f * Fbm(u, v, 8, 2, 31));
            p.At(x, y) = Argb(1, light, light, light * 0.95f);
        }
    return p;
}

// Bricks: offset courses of reddish bricks in light mortar.
Pixels Bricks(int size)
{
    Pixels p(size, size);
    const int rows = 8, columns = 4;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            const int row = static_cast<int>(v * rows);
            const float fu = u * columns + (row % 2 ? 0.5f : 0.0f);
            const float cu = fu - std::floor(fu), cv = v * rows - static_cast<float>(row);
            const bool mortar = cu < 0.05f || cu > 0.95f || cv < 0.08f || cv > 0.92f;
            const int brick = static_cast<int>(std::floor(fu)) + row * 17;
            const float tone = Lattice(brick, row, 5) * 0.25f;
            const float grain = Fbm(u, v, 16, 3, 41) * 0.2f;
            if (mortar)
                p.At(x, y) = Argb(1, 0.75f + grain, 0.72f + grain, 0.66f + grain);
            else
                p.At(x, y) = Argb(1, 0.55f + tone + grain, 0.22f + tone * 0.5f + grain, 0.15f + grain);
        }
    return p;
}

// Checker of two colours, 8 x 8 squares.
Pixels Checker(int size)
{
    Pixels p(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            p.At(x, y) = ((x * 8 / size + y * 8 / size) % 2) ? Argb(1, 0.9f, 0.85f, 0.2f) : Argb(1, 0.15f, 0.3f, 0.75f);
    return p;
}

// Plaster: nearly white with a faint grain, for vertex-coloured objects whose
// colours should show through.
Pixels Plaster(int size)
{
    Pixels p(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            const float g = 0.88f + 0.12f * Fbm(u, v, 8, 3, 61);
            p.At(x, y) = Argb(1, g, g, g);
        }
    return p;
}

// A tree for the billboard: a trunk under a leafy crown; transparent around
// it. Row 0 is the top of the tree.
Pixels Tree(int size)
{
    Pixels p(size, size);
    const float s = static_cast<float>(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / s, v = (static_cast<float>(y) + 0.5f) / s;
            const float leafy = Fbm(u, v, 16, 3, 53);
            // Crown: a ragged disc over the upper two thirds.
            const float crown = std::hypot((u - 0.5f) / 0.42f, (v - 0.40f) / 0.38f) + (leafy - 0.5f) * 0.35f;
            const bool trunk = std::fabs(u - 0.5f) < 0.05f + 0.03f * v && v > 0.6f && v < 0.98f;
            if (crown < 1.0f)
                p.At(x, y) = Argb(1, 0.10f + 0.25f * leafy, 0.30f + 0.45f * leafy, 0.06f + 0.1f * leafy);
            else if (trunk)
                p.At(x, y) = Argb(1, 0.35f, 0.22f, 0.12f);
            else
                p.At(x, y) = Argb(0, 0.2f, 0.3f, 0.1f);  // colour kept near the leaves for filtering
        }
    return p;
}

// Fence: weathered pickets on two rails, see-through (alpha 0) between the
// pickets, for occluders with alpha-cut holes.
Pixels Fence(int size)
{
    Pixels p(size, size);
    const int picket = size / 4;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            const bool wood = x % picket < picket * 5 / 8 || (y >= size * 3 / 16 && y < size * 5 / 16) ||
                              (y >= size * 11 / 16 && y < size * 13 / 16);
            const float grain = 0.2f * Fbm(u, v, 4, 3, 83, 16);
            p.At(x, y) = Argb(wood ? 1.0f : 0.0f, 0.42f + grain, 0.3f + grain, 0.2f + grain * 0.5f);
        }
    return p;
}

// Grass tuft: a few upright blades, opaque, clear between them; row 0 is the
// tips, the last row the root.
Pixels GrassTuft(int size)
{
    Pixels p(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            // Five blades narrowing towards their tips.
            const float blade = std::fabs(u * 5 - std::floor(u * 5) - 0.5f);
            const bool on = blade < 0.3f * v + 0.05f;
            p.At(x, y) = Argb(on ? 1.0f : 0.0f, 0.2f + 0.2f * v, 0.55f + 0.2f * (1 - v), 0.15f);
        }
    return p;
}

// Grass placement pictures: grey levels where grass may grow (white grows
// everywhere, black nowhere).
Pixels PlacementRadial(int width, int height)
{
    Pixels p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width) - 0.5f;
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height) - 0.5f;
            const float g = std::clamp(1.2f - 2 * std::hypot(u, v), 0.0f, 1.0f);
            p.At(x, y) = Argb(1, g, g, g);
        }
    return p;
}
Pixels PlacementNoise(int width, int height)
{
    Pixels p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float g = Fbm((static_cast<float>(x) + 0.5f) / static_cast<float>(width),
                                (static_cast<float>(y) + 0.5f) / static_cast<float>(height), 4, 3, 97);
            p.At(x, y) = Argb(1, g, g, g);
        }
    return p;
}
Pixels Black(int width, int height)
{
    Pixels p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.At(x, y) = Argb(1, 0, 0, 0);
    return p;
}

// Bump: a tiling normal map of gentle ripples for water surfaces.
Pixels Bump(int size) { return RippleNormals(size, 4, 4, 71, 1.5f); }

// Environment: a sky cube (faces +X, -X, +Y, -Y, +Z, -Z; +Y is up as the
// water's lookups turn the scene's z-up world): pale at the horizon, deeper
// blue overhead, dark green-grey below.
std::vector<Pixels> Environment(int size)
{
    std::vector<Pixels> faces;
    for (int face = 0; face < 6; ++face) {
        Pixels p(size, size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const float a = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) * 2 - 1;
                const float b = (static_cast<float>(y) + 0.5f) / static_cast<float>(size) * 2 - 1;
                // The direction's up component for this face texel.
                const float dirs[6][3] = {{1, -b, -a}, {-1, -b, a}, {a, 1, b}, {a, -1, -b}, {a, -b, 1}, {-a, -b, -1}};
                const float* d = dirs[face];
                const float up = d[1] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                if (up >= 0)
                    p.At(x, y) = Argb(1, 0.75f - 0.45f * up, 0.85f - 0.35f * up, 0.95f - 0.1f * up);
                else
                    p.At(x, y) = Argb(1, 0.3f + 0.2f * up, 0.34f + 0.2f * up, 0.3f + 0.2f * up);
            }
        faces.push_back(std::move(p));
    }
    return faces;
}

}  // namespace

int main(int argc, char** argv)
{
    static const char kUsage[] = "usage: texgen OUTDIR\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || std::strncmp(argv[1], "--", 2) == 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string dir = argv[1];
    Device device;
    if (!device.Get()) {
        std::fprintf(stderr, "texgen: no device on the null backend\n");
        return 1;
    }
    struct Output {
        const char* name;
        std::function<bool(const std::string&)> write;
    };
    const Output outputs[] = {
        {"Grass.dds", [&](const std::string& path) { return WriteDds(device, path, Grass(256), D3DFMT_DXT1); }},
        {"TreeLeaves.dds", [&](const std::string& path) { return WriteDds(device, path, Tree(128), D3DFMT_DXT5); }},
        {"Shadows.tga", [&](const std::string& path) { return WriteTga(path, Shadows(128), false); }},
        {"Checker.tga", [&](const std::string& path) { return WriteTga(path, Checker(64), true); }},
        {"Plaster.tga", [&](const std::string& path) { return WriteTga(path, Plaster(64), false); }},
        {"Bricks.jpg", [&](const std::string& path) { return WriteJpeg(device, path, Bricks(128)); }},
        {"Fence.tga", [&](const std::string& path) { return WriteTga(path, Fence(64), true); }},
        {"GrassTuft.tga", [&](const std::string& path) { return WriteTga(path, GrassTuft(32), true); }},
        {"Grass_Surface01_01.jpg", [&](const std::string& path) { return WriteJpeg(device, path, PlacementRadial(64, 64)); }},
        {"Grass_Surface01_02.jpg", [&](const std::string& path) { return WriteJpeg(device, path, Black(32, 32)); }},
        {"Grass_Surface02_01.jpg", [&](const std::string& path) { return WriteJpeg(device, path, PlacementNoise(64, 32)); }},
        {"Bump.dds", [&](const std::string& path) { return WriteDds(device, path, Bump(128), D3DFMT_DXT1); }},
        {"Environment.dds",
         [&](const std::string& path) {
             const std::string bytes = EncodeCubeDds(Environment(32));
             return !bytes.empty() && WriteFile(path, bytes.data(), bytes.size());
         }},
    };
    int failed = 0;
    for (const Output& o : outputs) {
        const std::string path = dir + "/" + o.name;
        if (!o.write(path)) {
            std::fprintf(stderr, "texgen: cannot write %s\n", path.c_str());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
