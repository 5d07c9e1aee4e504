// Billboard sprite lists: one quad per sprite written into a vertex buffer's
// CPU copy, each vertex carrying the sprite's centre, its colour, the
// corner's offset from the centre already turned by the sprite's rotation,
// and the corner's texture coordinates; a vertex shader places the corners.
// Drawing the buffer is the owner's business. The buffer is anything with
// the managed-buffer calls `void* Lock(bool write)` (null: no CPU copy; a
// write lock marks it for upload) and `GetSize()` in bytes. Main thread only.
#pragma once
#include <d3d9types.h>

#include <algorithm>
#include <cstddef>
#include <vector>

struct BillboardSprite {
    float x, y, z;
    float size;        // centre to each corner
    float alpha;       // 0 to 1
    float angle;       // radians
    float brightness;  // 0 to 1
};

struct BillboardVertex {
    float x, y, z;
    D3DCOLOR color;
    float offsetX, offsetY;
    float u, v;
};
static_assert(sizeof(BillboardVertex) == 32, "billboard vertex layout");

// alpha << 24 | grey << 16 | grey << 8 | grey from the low 8 bits of the
// truncated products (no clamping, no rounding).
D3DCOLOR BillboardColor(float alpha, float brightness);
void WriteBillboardQuad(const BillboardSprite& sprite, BillboardVertex* out);

class BillboardSpriteList {
public:
    std::vector<const BillboardSprite*>& Sprites() { return m_Sprites; }

    // Writes the quads in ascending order of the sprites' addresses. Sprites
    // whose four vertices do not fit the buffer are left out. Returns the
    // number of sprites written, -1 when the buffer has no CPU copy.
    template <class Buffer>
    int Fill(Buffer& buffer)
    {
        void* memory = buffer.Lock(true);
        if (!memory)
            return -1;
        std::sort(m_Sprites.begin(), m_Sprites.end());
        const size_t fits = static_cast<size_t>(buffer.GetSize()) / (4 * sizeof(BillboardVertex));
        const size_t count = std::min(fits, m_Sprites.size());
        auto* vertices = static_cast<BillboardVertex*>(memory);
        for (size_t i = 0; i < count; ++i)
            WriteBillboardQuad(*m_Sprites[i], vertices + 4 * i);
        return static_cast<int>(count);
    }

private:
    std::vector<const BillboardSprite*> m_Sprites;
};
