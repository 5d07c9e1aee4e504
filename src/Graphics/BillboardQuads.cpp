// Billboard quads: colour and corner vertices of one sprite.
#include "Graphics/BillboardQuads.h"

#include <cmath>
#include <cstdint>

namespace {

// The low 8 bits of the truncated value; out-of-range floats give 0 rather
// than an undefined conversion.
uint32_t LowByte(float value)
{
    const float t = std::trunc(value);
    if (!(std::fabs(t) < 9.0e18f))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(t)) & 0xFF;
}

}  // namespace

D3DCOLOR BillboardColor(float alpha, float brightness)
{
    const uint32_t a = LowByte(alpha * 255.0f);
    const uint32_t g = LowByte(brightness * 255.0f);
    return a << 24 | g << 16 | g << 8 | g;
}

void WriteBillboardQuad(const BillboardSprite& sprite, BillboardVertex* out)
{
    static const float kUV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const D3DCOLOR color = BillboardColor(sprite.alpha, sprite.brightness);
    for (int k = 0; k < 4; ++k) {
        const float a = sprite.angle + static_cast<float>(k) * 1.5707964f;
        BillboardVertex& v = out[k];
        v.x = sprite.x;
        v.y = sprite.y;
        v.z = sprite.z;
        v.color = color;
        v.offsetX = sprite.size * std::cos(a);
        v.offsetY = sprite.size * std::sin(a);
        v.u = kUV[k][0];
        v.v = kUV[k][1];
    }
}
