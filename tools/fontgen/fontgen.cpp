// Bakes a bitmap font from a TrueType font into the "fnt0" container: a
// 32-byte header, 32-byte glyph records, 8-byte kerning records and a
// 32-bit TGA image holding the glyphs (white, coverage in alpha).
//
//   fontgen TTF OUT.fnt CODEPAGE LINEHEIGHT IMAGESIZE
//
// CODEPAGE 1252 bakes the Western letters, 1251 the Cyrillic ones, into the
// 8-bit codes 0x20-0x7E and 0xC0-0xFF. Every glyph cell is LINEHEIGHT pixels
// high with zero offsets and an advance equal to its width.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Unicode of an 8-bit code in the code page (only the codes we bake).
uint32_t ToUnicode(int codePage, int code)
{
    if (code < 0x80)
        return static_cast<uint32_t>(code);
    if (codePage == 1251)
        return 0x0410u + static_cast<uint32_t>(code - 0xC0);  // А..я
    return static_cast<uint32_t>(code);                      // 1252: À..ÿ
}

void Put32(std::vector<uint8_t>& out, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

struct Glyph {
    int code, x, y, width;
};

}  // namespace

int main(int argc, char** argv)
{
    static const char kUsage[] = "usage: fontgen TTF OUT.fnt CODEPAGE LINEHEIGHT IMAGESIZE\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 6) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* ttf = argv[1];
    const char* outPath = argv[2];
    const int codePage = std::atoi(argv[3]);
    const int lineHeight = std::atoi(argv[4]);
    const int imageSize = std::atoi(argv[5]);
    if ((codePage != 1251 && codePage != 1252) || lineHeight < 4 || imageSize < 64 || imageSize > 4096) {
        std::fprintf(stderr, "fontgen: bad arguments\n");
        return 2;
    }

    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, ttf, 0, &face)) {
        std::fprintf(stderr, "fontgen: cannot open %s\n", ttf);
        return 1;
    }
    // Scale so that ascender to descender fills the cell.
    const double unitsHigh = static_cast<double>(face->ascender - face->descender);
    const int pixelSize = static_cast<int>(lineHeight * face->units_per_EM / unitsHigh);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
    const int baseline = static_cast<int>(face->size->metrics.ascender >> 6);

    std::vector<int> codes;
    for (int c = 0x20; c <= 0x7E; ++c)
        codes.push_back(c);
    for (int c = 0xC0; c <= 0xFF; ++c)
        codes.push_back(c);

    std::vector<uint8_t> alpha(static_cast<size_t>(imageSize) * imageSize, 0);
    std::vector<Glyph> glyphs;
    int penX = 1, penY = 1;
    for (int code : codes) {
        const FT_UInt index = FT_Get_Char_Index(face, ToUnicode(codePage, code));
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL))
            continue;
        const FT_GlyphSlot slot = face->glyph;
        const int width = std::max(1, static_cast<int>((slot->advance.x + 32) >> 6));
        if (penX + width + 1 > imageSize) {
            penX = 1;
            penY += lineHeight + 1;
        }
        if (penY + lineHeight + 1 > imageSize) {
            std::fprintf(stderr, "fontgen: image %d too small\n", imageSize);
            return 1;
        }
        const FT_Bitmap& bm = slot->bitmap;
        for (unsigned row = 0; row < bm.rows; ++row) {
            const int y = penY + baseline - slot->bitmap_top + static_cast<int>(row);
            if (y < penY || y >= penY + lineHeight)
                continue;
            for (unsigned col = 0; col < bm.width; ++col) {
                const int x = penX + slot->bitmap_left + static_cast<int>(col);
                if (x < penX || x >= penX + width)
                    continue;
                alpha[static_cast<size_t>(y) * imageSize + x] = bm.buffer[row * bm.pitch + col];
            }
        }
        glyphs.push_back({code, penX, penY, width});
        penX += width + 1;
    }

    struct Pair {
        int first, second, amount;
    };
    std::vector<Pair> kerning;
    if (FT_HAS_KERNING(face)) {
        for (const Glyph& a : glyphs)
            for (const Glyph& b : glyphs) {
                FT_Vector k;
                if (FT_Get_Kerning(face, FT_Get_Char_Index(face, ToUnicode(codePage, a.code)),
                                   FT_Get_Char_Index(face, ToUnicode(codePage, b.code)), FT_KERNING_DEFAULT, &k))
                    continue;
                const int amount = static_cast<int>((k.x + 32) >> 6);
                if (amount != 0)
                    kerning.push_back({a.code, b.code, amount});
            }
    }

    // The image: an uncompressed 32-bit TGA, top row first.
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 2;
    tga[12] = static_cast<uint8_t>(imageSize);
    tga[13] = static_cast<uint8_t>(imageSize >> 8);
    tga[14] = static_cast<uint8_t>(imageSize);
    tga[15] = static_cast<uint8_t>(imageSize >> 8);
    tga[16] = 32;
    tga[17] = 0x28;  // 8 alpha bits, origin at the top left
    tga.reserve(tga.size() + alpha.size() * 4);
    for (uint8_t a : alpha) {
        tga.push_back(255);
        tga.push_back(255);
        tga.push_back(255);
        tga.push_back(a);
    }

    std::vector<uint8_t> out;
    out.insert(out.end(), {'f', 'n', 't', '0', '0', 0, 0, 0});
    Put32(out, lineHeight);
    Put32(out, imageSize);
    Put32(out, imageSize);
    Put32(out, static_cast<int32_t>(tga.size()));
    Put32(out, static_cast<int32_t>(glyphs.size()));
    Put32(out, static_cast<int32_t>(kerning.size()));
    for (const Glyph& g : glyphs) {
        // The code is the first byte of its field; the rest is filler.
        out.push_back(static_cast<uint8_t>(g.code));
        out.insert(out.end(), {0, 0, 0});
        Put32(out, 0);
        Put32(out, 0);
        Put32(out, g.x);
        Put32(out, g.y);
        Put32(out, g.width);
        Put32(out, lineHeight);
        Put32(out, g.width);
    }
    for (const Pair& p : kerning) {
        Put16(out, static_cast<uint16_t>(p.first));
        Put16(out, static_cast<uint16_t>(p.second));
        Put32(out, p.amount);
    }
    out.insert(out.end(), tga.begin(), tga.end());

    FILE* f = std::fopen(outPath, "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
        std::fprintf(stderr, "fontgen: cannot write %s\n", outPath);
        return 1;
    }
    std::fclose(f);
    std::printf("fontgen: %s: %zu glyphs, %zu kerning pairs, %zu bytes\n", outPath, glyphs.size(), kerning.size(),
                out.size());
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
