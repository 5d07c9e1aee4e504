// The product scene's procedural textures: a winter village at dusk (snow,
// plaster, planks, bricks, lit and dark windows, fir needles under snow,
// bark, bare twigs with frost, dry grass, smoke, halos, falling snow, a
// mountain panorama, water) and the sky with its cube maps. Every picture
// comes from seeded noise, so the same source gives the same pixels.
#pragma once
#include <cstdint>
#include <vector>

#include "TexGen.h"

namespace scenegen {

using texgen::Pixels;

Pixels SnowTexture(int size);
Pixels PlasterTexture(int size, float r, float g, float b, uint32_t seed);
Pixels PlanksTexture(int size, bool vertical);
Pixels BricksTexture(int size);
Pixels RoofSnowTexture(int size);
Pixels WindowTexture(int size, bool lit);
Pixels DoorTexture(int size);
Pixels FirTexture(int size, bool decorated);
Pixels BarkTexture(int size, bool birch);
Pixels TwigsTexture(int size, uint32_t seed);
Pixels DryGrassTexture(int size);
Pixels MetalTexture(int size);
Pixels GlassTexture(int size);
Pixels BumpTexture(int size);
Pixels HaloTexture(int size);
Pixels SmokeNoiseTexture(int size);
Pixels SmokeMaskTexture(int width, int height);
Pixels SnowflakesTexture(int size, uint32_t seed);
Pixels PanoramaTexture(int width, int height);
Pixels WaterTexture(int size);
Pixels FurTexture(int size, float r, float g, float b);
Pixels StoneTexture(int size);
Pixels RopeTexture(int size);
Pixels PlainTexture(int size, float r, float g, float b);

// A soft patch of the landscape light map, in world units: shade darkens,
// a glow adds the warm lamp light.
struct LightBlob {
    float x, y, radius, amount;
    bool glow;
};
// The light map over the world rectangle (x0, y0)-(x1, y1): dusk light with
// cloud mottling, the blobs applied.
Pixels LandscapeLightTexture(int size, const float rect[4], const std::vector<LightBlob>& blobs);

// The dusk sky seen along a direction (Z up), linear colour 0..1.
void SkyColour(float dx, float dy, float dz, float rgb[3]);
// The sky dome's picture: u around (azimuth 0 at +X, counter-clockwise), v
// from the zenith (0) down to 10 degrees below the horizon (1).
Pixels SkyDomeTexture(int width, int height);
constexpr float kSkyLowestElevationDegrees = -10.0f;
// Cube faces +X, -X, +Y, -Y, +Z, -Z of the sky in Direct3D's cube layout,
// the world's Z up mapped to the cube's +Y; blurred over a cone of `blur`
// radians for the specular map.
std::vector<Pixels> SkyCubeFaces(int size, float blur);

}  // namespace scenegen
