// The lake's own maps, stored beside the packs: "Bump.dds", the tiling
// ripples the water's surface effect scrolls in two layers.
#include "SceneGen.h"

namespace scenegen {

std::string WaterBumpMap(texgen::Device& device)
{
    // Eight ripples across the tile at the base octave: the surface effect
    // repeats the tile a few times over the lake, so finer octaves carry
    // the close-up detail.
    return texgen::EncodeDds(device, texgen::RippleNormals(256, 8, 4, 613, 1.5f), D3DFMT_DXT1);
}

}  // namespace scenegen
