// Scene-pack field codes.
#include "Scene/ScenePackFormat.h"

#include <cstdint>

// Turns the coded numbers and type names of a scene pack into Direct3D address modes, kind indices
// and packed colours, with no state shared between the functions.
TextureAddressModes DecodeTextureAddressModes(int addressModes)
{
    const auto u = static_cast<D3DTEXTUREADDRESS>(((addressModes >> 2) & 3) + 1);
    const auto v = static_cast<D3DTEXTUREADDRESS>(((addressModes >> 4) & 3) + 1);
    return {u, v};
}

int TextureMapKind(const std::string& typeName)
{
    static const char* const kNames[] = {"Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha",
                                         "Light", "DiffuseAlpha", "EnvAlpha", "Projection", "Specular"};
    for (int i = 0; i < 11; ++i)
        if (typeName == kNames[i])
            return i;
    return 11;
}

namespace {

uint32_t Channel(float c)
{
    if (c >= 1)
        return 255;
    // The negated test also sends a value that is not a number to 0, so the cast below gets just
    // values between 0 and 1.
    if (!(c > 0))
        return 0;
    return static_cast<uint32_t>(c * 255.0f + 0.5f);
}

}  // namespace

D3DCOLOR ColorToARGB(float r, float g, float b, float a)
{
    return Channel(a) << 24 | Channel(r) << 16 | Channel(g) << 8 | Channel(b);
}
