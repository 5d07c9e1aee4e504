// "SteamParticle.tga": four soft puffs of steam in a 2x2 atlas, white with
// the density in alpha. Each puff fades to nothing inside its cell, so that
// filtering of the larger mip levels never reaches into a neighbour.
#include <algorithm>
#include <cmath>

#include "SceneGen.h"

namespace scenegen {

std::string SteamParticleTexture()
{
    const int size = 128, cell = size / 2;
    texgen::Pixels p(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int column = x / cell, row = y / cell;
            const uint32_t seed = 701 + static_cast<uint32_t>(row * 2 + column) * 17;
            // Position inside the cell, -1..1.
            const float cx = (static_cast<float>(x % cell) + 0.5f) / cell * 2 - 1;
            const float cy = (static_cast<float>(y % cell) + 0.5f) / cell * 2 - 1;
            const float u = (static_cast<float>(x) + 0.5f) / size, v = (static_cast<float>(y) + 0.5f) / size;
            // A dense round core with a billowing rim: the noise pushes the
            // edge in and out. Each particle is nearly transparent, so a puff
            // must be dense over most of its cell for the overlapping layers
            // of the plume to add up on an 8-bit target, at the smaller mip
            // levels too.
            const float billow = texgen::Fbm(u, v, 8, 3, seed);
            const float d = std::hypot(cx, cy) / (0.8f + 0.18f * billow);
            const float falloff = std::clamp((1.0f - d) / 0.6f, 0.0f, 1.0f);
            const float density = falloff * falloff * (3 - 2 * falloff) * (0.85f + 0.15f * texgen::Fbm(u, v, 16, 2, seed + 5));
            const float shade = 0.88f + 0.12f * billow;
            p.At(x, y) = texgen::Argb(std::min(1.0f, density), shade, shade, shade);
        }
    return texgen::EncodeTga(p, true);
}

}  // namespace scenegen
