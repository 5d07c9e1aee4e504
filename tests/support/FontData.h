// Builds small "fnt0" font containers in memory for tests: glyph and kerning
// records chosen by the test, followed by a 32-bit TGA image whose glyph
// cells are opaque white.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fontdata {

struct GlyphRecord {
    int32_t code, xOffset, yOffset, x, y, width, height, advance;
};
struct KerningRecord {
    uint16_t first, second;
    int32_t amount;
};

inline void PutInt(std::vector<uint8_t>& out, int32_t v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

// An uncompressed 32-bit TGA, top row first: white where `opaque` says so.
inline std::vector<uint8_t> Tga(int w, int h, const std::vector<GlyphRecord>& cells)
{
    std::vector<uint8_t> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    out.push_back(uint8_t(w));
    out.push_back(uint8_t(w >> 8));
    out.push_back(uint8_t(h));
    out.push_back(uint8_t(h >> 8));
    out.push_back(32);
    out.push_back(0x28);  // top-left origin, 8 alpha bits
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0);
    for (const GlyphRecord& g : cells)
        for (int y = g.y; y < g.y + g.height && y < h; ++y)
            for (int x = g.x; x < g.x + g.width && x < w; ++x)
                std::memset(&pixels[(size_t(y) * w + x) * 4], 0xFF, 4);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// The container: header, records, image. `wide` marks 16-bit codes.
inline std::vector<uint8_t> Container(const std::vector<GlyphRecord>& glyphs,
                                      const std::vector<KerningRecord>& kerning, int lineHeight, int texW,
                                      int texH, const std::vector<uint8_t>& image, bool wide = false)
{
    std::vector<uint8_t> out = {'f', 'n', 't', '0', uint8_t(wide ? '1' : '0'), 0, 0, 0};
    PutInt(out, lineHeight);
    PutInt(out, texW);
    PutInt(out, texH);
    PutInt(out, int32_t(image.size()));
    PutInt(out, int32_t(glyphs.size()));
    PutInt(out, int32_t(kerning.size()));
    for (const GlyphRecord& g : glyphs)
        for (int32_t v : {g.code, g.xOffset, g.yOffset, g.x, g.y, g.width, g.height, g.advance})
            PutInt(out, v);
    for (const KerningRecord& k : kerning) {
        out.push_back(uint8_t(k.first));
        out.push_back(uint8_t(k.first >> 8));
        out.push_back(uint8_t(k.second));
        out.push_back(uint8_t(k.second >> 8));
        PutInt(out, k.amount);
    }
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

// A block font of 16 x 16: letters A (8 wide), B (6 wide) and V (8 wide),
// each filling its cell, advance = width + 1; the pair AV kerns by -3.
inline std::vector<uint8_t> BlockFont()
{
    const std::vector<GlyphRecord> glyphs = {
        {'A', 0, 2, 0, 0, 8, 10, 9},
        {'B', 0, 2, 8, 0, 6, 10, 7},
        {'V', 0, 2, 0, 10, 8, 6, 9},
    };
    return Container(glyphs, {{'A', 'V', -3}}, 12, 16, 16, Tga(16, 16, glyphs));
}

}  // namespace fontdata
