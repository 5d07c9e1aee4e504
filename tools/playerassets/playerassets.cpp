// playerassets: the player's small built-in assets, made at build time.
//
//   playerassets logo OUT.jpg TTF NAME SUBTITLE
//       the loading-screen logo: the product name over a night landscape
//       with a moon, on black (the loading screen clears to black)
//   playerassets icon OUTDIR TTF NAME
//       the program icon drawn from the product name's initial: icon16.png,
//       icon32.png, icon48.png and icon.grp (the icon group that names them
//       as icon resources 1, 2 and 3)
//   playerassets version OUT MAJOR MINOR PATCH BUILD [KEY=VALUE ...]
//       a version record (VS_VERSIONINFO with the fixed file information,
//       the KEY=VALUE texts as the English, Unicode string table when given,
//       and the translation English, Unicode)
//   playerassets strings OUT ID TEXT
//       the string-table block that holds string ID (resource id ID / 16 + 1):
//       sixteen UTF-16 strings, each after its length, TEXT at ID % 16
//   playerassets text OUT TEXT
//       the text with its terminating zero
//   playerassets preview OUT.jpg IN.png WIDTH HEIGHT
//       a picture (a render of the scene) scaled to WIDTH x HEIGHT by area
//       averaging and written as a baseline JPEG (the settings program's
//       preview)
//
// Everything is drawn from fixed numbers, so two builds give the same bytes.
#include <ft2build.h>
#include FT_FREETYPE_H

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The canvas on which the logo, the icons and the preview are composed before a writer turns it
// into bytes. Colours are not multiplied by alpha, so each writer decides what to do with
// transparency.
struct Image {
    int width = 0, height = 0;
    std::vector<float> rgba;  // 0..1, straight alpha, top row first

    // Every pixel starts as transparent black, so whatever is never painted stays transparent in a
    // PNG and black in a JPEG.
    Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0.0f) {}
    // No bounds check is made: callers must keep x and y inside the image. Blend tests them first,
    // and the other users loop over the image's own size.
    float* At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    // Blends a colour over the pixel with coverage a.
    void Blend(int x, int y, float r, float g, float b, float a)
    {
        // Pixels outside the image are dropped silently, so glyphs and hills may run over an edge
        // without clipping of their own.
        if (x < 0 || y < 0 || x >= width || y >= height || a <= 0)
            return;
        float* p = At(x, y);
        // The "over" rule for straight alpha. White at a = 0.5 over opaque black gives outA = 1
        // and grey 0.5; over an empty pixel it gives outA = 0.5 and the colour stays full white,
        // because the sum is divided by outA.
        const float outA = a + p[3] * (1 - a);
        if (outA <= 0)
            return;
        p[0] = (r * a + p[0] * p[3] * (1 - a)) / outA;
        p[1] = (g * a + p[1] * p[3] * (1 - a)) / outA;
        p[2] = (b * a + p[2] * p[3] * (1 - a)) / outA;
        p[3] = outA;
    }
};

// Clamping comes before the cast, so values beyond 0..1 saturate instead of wrapping; 0.5 becomes
// 127.5 and rounds to 128.
uint8_t Byte(float v)
{
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Holds one FreeType library and one face for measuring and drawing. Both methods set the pixel
// size on the shared face, so neither relies on the size the other left. The handles are raw and
// freed by the destructor, so keep a single owner.
class Typeface {
public:
    explicit Typeface(const char* ttf)
    {
        // The face is opened only if the library started. A failure ends the program with status
        // 1, so code that has a Typeface can count on a loaded face.
        if (FT_Init_FreeType(&m_library) || FT_New_Face(m_library, ttf, 0, &m_face)) {
            std::fprintf(stderr, "playerassets: cannot read the font %s\n", ttf);
            std::exit(1);
        }
    }
    ~Typeface()
    {
        // The face belongs to the library and must be released before it.
        FT_Done_Face(m_face);
        FT_Done_FreeType(m_library);
    }
    // Width in pixels of the text at the size, with extra spacing per letter.
    int Measure(const std::string& text, int pixels, int spacing)
    {
        FT_Set_Pixel_Sizes(m_face, 0, static_cast<FT_UInt>(pixels));
        int width = 0;
        // Each byte is one character code. The unsigned type matters: a signed char would turn
        // codes from 128 up into negative numbers.
        for (unsigned char c : text) {
            // A character that fails to load adds neither advance nor spacing; Draw skips it in
            // the same way, so the measured and drawn widths agree.
            if (FT_Load_Char(m_face, c, FT_LOAD_DEFAULT))
                continue;
            // Advances are in 1/64 pixel, so the shift drops the fraction: 650 becomes 10 pixels.
            width += static_cast<int>(m_face->glyph->advance.x >> 6) + spacing;
        }
        // Spacing belongs between letters only, so the one after the last is taken off: three
        // letters of 10 with spacing 9 give 57 - 9 = 48. Empty text gives minus the spacing.
        return width - spacing;
    }
    // Draws the text with its baseline at y, filled by colour(x, y).
    template <class Colour>
    void Draw(Image& image, const std::string& text, int x, int baseline, int pixels, int spacing, Colour colour)
    {
        FT_Set_Pixel_Sizes(m_face, 0, static_cast<FT_UInt>(pixels));
        for (unsigned char c : text) {
            if (FT_Load_Char(m_face, c, FT_LOAD_RENDER))
                continue;
            const FT_GlyphSlot g = m_face->glyph;
            for (unsigned row = 0; row < g->bitmap.rows; ++row)
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    // The rendered bitmap holds 8-bit coverage; pitch, not width, is the distance
                    // between its rows.
                    const float a = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col] / 255.0f;
                    const int px = x + g->bitmap_left + static_cast<int>(col);
                    // bitmap_top counts upwards from the baseline while y grows downwards: with
                    // the baseline at 100 and a top of 20, the first row lands on 80.
                    const int py = baseline - g->bitmap_top + static_cast<int>(row);
                    float r, gr, b;
                    // The callback gets image coordinates, so a gradient runs across the whole
                    // text and does not restart at each glyph.
                    colour(px, py, r, gr, b);
                    image.Blend(px, py, r, gr, b, a);
                }
            // This must stay the same step as in Measure, or centred text would drift.
            x += static_cast<int>(g->advance.x >> 6) + spacing;
        }
    }

private:
    FT_Library m_library{};
    FT_Face m_face{};
};

// Writes the image as RGB without alpha. False comes from opening or closing the file; an error
// inside the encoder ends the program through the library's standard handler.
bool WriteJpeg(const char* path, const Image& image)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error handler must be in place before the compressor is created, since creation already
    // reports through it.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    // Size and colour space must be set before jpeg_set_defaults, which derives its settings from
    // the input colour space; the quality comes after, or the defaults would overwrite it.
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 92, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * 3);
    // At has no const form, so the cast is needed; the pixels are only read here.
    Image& im = const_cast<Image&>(image);
    // The library advances next_scanline with every row written, so it serves as the loop counter.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < image.width; ++x) {
            const float* p = im.At(x, y);
            // Over black: the loading screen's background.
            for (int c = 0; c < 3; ++c)
                row[static_cast<size_t>(x) * 3 + c] = Byte(p[c] * p[3]);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Closing flushes buffered bytes, so a full disk may show only here; that is why the result
    // counts.
    return std::fclose(f) == 0;
}

bool WritePng(const std::string& path, Image& image)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns nonzero: the
    // structures are freed, the file is closed and the caller gets false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * 4);
    for (int y = 0; y < image.height; ++y) {
        // Colour and alpha are stored separately, as PNG expects; nothing is multiplied in as it
        // is for the JPEG.
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 4; ++c)
                row[static_cast<size_t>(x) * 4 + c] = Byte(image.At(x, y)[c]);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// An S-curve from 0 at edge0 to 1 at edge1. The edges may be given in falling order, which the
// moon uses: Smooth(31, 29, d) is 1 at 29, 0.5 at 30 and 0 at 31. They must differ, as their
// difference is the divisor.
float Smooth(float edge0, float edge1, float x)
{
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Hills as a sum of waves, fixed per layer.
float Ridge(float x, float base, float amplitude, float phase)
{
    // The weights add up to 1, so the line stays within amplitude of base. Multiplying the phase
    // by 1, 2 and 3 shifts the waves against each other, giving each layer its own outline.
    return base + amplitude * (0.55f * std::sin(x * 0.0041f + phase) + 0.3f * std::sin(x * 0.0113f + 2 * phase) +
                               0.15f * std::sin(x * 0.0291f + 3 * phase));
}

// Paints from back to front: sky, moon, hills, title shadow, title, subtitle. The order matters
// because each Blend covers what is already there.
int Logo(const char* out, const char* ttf, const std::string& name, const std::string& subtitle)
{
    const int w = 1024, h = 400;
    Image image(w, h);
    // A night sky that fades into the black around it, a moon and three
    // ranges of hills, the nearest darkest.
    const float cx = w * 0.5f, cy = h * 0.62f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Distances are scaled so that the left and right borders lie at about 1 and the top
            // at -1. The centre sits below the middle, so the bottom border reaches only about
            // 0.61.
            const float dx = (x - cx) / (w * 0.5f), dy = (y - cy) / (h * 0.62f);
            // Fully opaque up to 0.55 from the centre and gone at 1, so the picture has no visible
            // frame when shown on black.
            const float vignette = 1.0f - Smooth(0.55f, 1.0f, std::sqrt(dx * dx + dy * dy));
            image.Blend(x, y, 0.05f, 0.09f + 0.06f * y / h, 0.17f + 0.08f * y / h, vignette);
        }
    const float moonX = w * 0.9f, moonY = h * 0.2f, moonR = 30.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float d = std::hypot(x - moonX, y - moonY);
            // The glow is 0.25 over the disc and fades outside it by a factor of e every 40
            // pixels: 40 pixels from the rim it is about 0.09.
            const float glow = std::exp(-std::max(0.0f, d - moonR) / 40.0f) * 0.25f;
            image.Blend(x, y, 0.85f, 0.88f, 0.8f, glow);
            // A crescent: the disc less a shifted disc.
            const float inside = Smooth(moonR + 1, moonR - 1, d);
            // The cutting disc sits 12 pixels right and 6 up from the moon, so the lit crescent
            // remains at the lower left.
            const float cut = Smooth(moonR + 1, moonR - 1, std::hypot(x - moonX - 12, y - moonY + 6));
            image.Blend(x, y, 0.96f, 0.95f, 0.86f, inside * (1 - cut));
        }
    // Ordered from far to near: later ranges are painted over earlier ones, and each is lower and
    // darker.
    const struct {
        float base, amplitude, phase, r, g, b;
    } ranges[] = {{h * 0.70f, 40, 0.4f, 0.10f, 0.15f, 0.24f},
                  {h * 0.80f, 30, 1.9f, 0.06f, 0.10f, 0.16f},
                  {h * 0.90f, 22, 3.1f, 0.03f, 0.05f, 0.08f}};
    for (const auto& r : ranges)
        for (int x = 0; x < w; ++x) {
            const float top = Ridge(static_cast<float>(x), r.base, r.amplitude, r.phase);
            // The hills keep full strength up to 0.35 of the width from the centre and vanish at
            // the side borders, in line with the sky's fade.
            const float fade = 1.0f - Smooth(0.35f, 0.5f, std::fabs((x - cx) / w));
            // The fractional height softens the ridge line: with top = 300.25, row 299 gets 0, row
            // 300 gets 0.75 and the rows below get 1. Starting one row early costs nothing, as
            // Blend ignores zero coverage.
            for (int y = static_cast<int>(top) - 1; y < h; ++y)
                image.Blend(x, y, r.r, r.g, r.b, std::clamp(y + 1 - top, 0.0f, 1.0f) * fade);
        }
    // The name in warm gold that lightens upwards, the subtitle spaced out.
    Typeface face(ttf);
    const int titleSize = 118, subSize = 30, subSpacing = 9;
    const int titleWidth = face.Measure(name, titleSize, 0);
    const int titleBase = static_cast<int>(h * 0.47f);
    // The same text in black, 3 pixels right and 4 down, is the shadow; it must be drawn before
    // the gold title to lie beneath it.
    face.Draw(image, name, (w - titleWidth) / 2 + 3, titleBase + 4, titleSize, 0,
              [](int, int, float& r, float& g, float& b) { r = g = b = 0; });
    face.Draw(image, name, (w - titleWidth) / 2, titleBase, titleSize, 0, [&](int, int y, float& r, float& g, float& b) {
        // t is 0 at the baseline and reaches 1 about 98 pixels above it (118 / 1.2), taking red
        // from 0.78 to 0.98.
        const float t = std::clamp((titleBase - y) / static_cast<float>(titleSize) * 1.2f, 0.0f, 1.0f);
        r = 0.78f + 0.2f * t;
        g = 0.62f + 0.25f * t;
        b = 0.36f + 0.3f * t;
    });
    // Measure and Draw must get the same size and spacing, or the subtitle would sit off centre.
    const int subWidth = face.Measure(subtitle, subSize, subSpacing);
    face.Draw(image, subtitle, (w - subWidth) / 2, titleBase + 58, subSize, subSpacing,
              [](int, int, float& r, float& g, float& b) {
                  r = 0.80;
                  g = 0.82f;
                  b = 0.86f;
              });
    return WriteJpeg(out, image) ? 0 : 1;
}

// Writes the low byte first whatever the host's byte order, as the resource formats require:
// 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// The low half goes first, so the four bytes are little-endian as well.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

int Icon(const std::string& dir, const char* ttf, const std::string& name)
{
    // The hue follows the name, so another product gets another colour.
    uint32_t hash = 2166136261u;
    // FNV-1a over the bytes of the name. The multiplication is meant to wrap at 32 bits, which
    // unsigned arithmetic guarantees.
    for (unsigned char c : name)
        hash = (hash ^ c) * 16777619u;
    // The hash picks one of 360 degrees, turned into radians for the cosines below.
    const float hue = (hash % 360) / 360.0f * 6.28318f;
    // The three cosines are a third of a circle apart and each channel stays within 0.1 and 0.5. A
    // hue of 0 gives red 0.5 and green and blue about 0.2.
    const float br = 0.30f + 0.2f * std::cos(hue), bg = 0.30f + 0.2f * std::cos(hue - 2.094f),
                bb = 0.30f + 0.2f * std::cos(hue + 2.094f);
    const std::string initial = name.empty() ? "?" : name.substr(0, 1);
    Typeface face(ttf);
    std::vector<uint8_t> group;
    // The group header is a reserved zero, the type and the number of entries, 6 bytes in all;
    // each size then adds 14 bytes.
    Put16(group, 0);
    Put16(group, 1);  // icons
    const int sizes[] = {16, 32, 48};
    Put16(group, static_cast<uint16_t>(std::size(sizes)));
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const int s = sizes[i];
        Image image(s, s);
        const float radius = s * 0.2f;
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                // A rounded square, lighter at the top.
                const float qx = std::max(std::fabs(x + 0.5f - s * 0.5f) - (s * 0.5f - radius), 0.0f);
                // qx and qy say how far the pixel centre lies beyond the inner square where the
                // corner arcs are centred; both are 0 inside it.
                const float qy = std::max(std::fabs(y + 0.5f - s * 0.5f) - (s * 0.5f - radius), 0.0f);
                // Coverage fades over one pixel at the rim. For s = 16 the radius is 3.2: the
                // corner pixel has qx = qy = 2.7, a distance of 3.82, and so coverage 0, while a
                // pixel in the middle of an edge gets 1.
                const float a = std::clamp(radius - std::hypot(qx, qy) + 0.5f, 0.0f, 1.0f);
                // Runs from 1.25 at the top to about 0.75 at the bottom; the strongest channel
                // reaches 0.5 * 1.25 = 0.625, so nothing clips.
                const float light = 1.25f - 0.5f * y / s;
                image.Blend(x, y, br * light, bg * light, bb * light, a);
            }
        const int letter = static_cast<int>(s * 0.78f);
        const int width = face.Measure(initial, letter, 0);
        face.Draw(image, initial, (s - width) / 2, static_cast<int>(s * 0.79f), letter, 0,
                  [](int, int, float& r, float& g, float& b) { r = g = b = 0.97f; });
        const std::string file = dir + "/icon" + std::to_string(s) + ".png";
        if (!WritePng(file, image))
            return 1;
        // The group entry needs the PNG's size in bytes, known only once the file is complete and
        // closed, so it is opened again and measured.
        FILE* f = std::fopen(file.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long bytes = std::ftell(f);
        std::fclose(f);
        // Width and height have one byte each, enough for the sizes listed here.
        group.push_back(static_cast<uint8_t>(s));
        group.push_back(static_cast<uint8_t>(s));
        group.push_back(0);  // colours
        group.push_back(0);
        Put16(group, 1);   // planes
        Put16(group, 32);  // bits
        Put32(group, static_cast<uint32_t>(bytes));
        // Ids follow the order of sizes, so 16, 32 and 48 are 1, 2 and 3; the resource script must
        // give the PNG files the same numbers.
        Put16(group, static_cast<uint16_t>(i + 1));  // icon resource id
    }
    FILE* f = std::fopen((dir + "/icon.grp").c_str(), "wb");
    if (!f || std::fwrite(group.data(), 1, group.size(), f) != group.size())
        return 1;
    return std::fclose(f) == 0 ? 0 : 1;
}

// One node of a version record: header, key, value, children.
size_t BeginNode(std::vector<uint8_t>& out, const char* key, const std::vector<uint8_t>& value)
{
    // An offset rather than a pointer, because the vector may move as children are added. EndNode
    // needs it to find this header again.
    const size_t start = out.size();
    // A placeholder for the node's length, which EndNode fills in once the children are written.
    Put16(out, 0);
    Put16(out, static_cast<uint16_t>(value.size()));
    Put16(out, 0);  // binary
    // The character is written before it is tested, so the closing zero is stored too. Keys are
    // widened byte by byte and should be plain ASCII.
    for (const char* c = key;; ++c) {
        Put16(out, static_cast<uint16_t>(static_cast<unsigned char>(*c)));
        if (!*c)
            break;
    }
    // Values and children must start on a 4-byte boundary. "Translation" takes 6 + 24 = 30 bytes,
    // so 2 are added. Padding by the vector's size works because the root node starts at offset 0.
    while (out.size() % 4)
        out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
    while (out.size() % 4)
        out.push_back(0);
    return start;
}

// Call it after all the node's children are closed: the length runs from the node's header to the
// current end, padding included. It is a 16-bit field, which limits a node to 65535 bytes.
void EndNode(std::vector<uint8_t>& out, size_t start)
{
    const uint16_t length = static_cast<uint16_t>(out.size() - start);
    out[start] = static_cast<uint8_t>(length);
    out[start + 1] = static_cast<uint8_t>(length >> 8);
}

// UTF-8 to UTF-16 code units (characters beyond the basic plane as pairs).
std::vector<uint16_t> Utf16(const std::string& text)
{
    std::vector<uint16_t> out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t code = c;
        // The lead byte tells how many bytes follow, and the mask keeps its payload bits: 0x1F,
        // 0x0F or 0x07 for one, two or three. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (more)
            code = c & (0x3F >> more);
        ++i;
        // Stops at the end of the text, so a sequence cut short yields what was read so far.
        for (; more > 0 && i < text.size(); --more, ++i)
            code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        if (code >= 0x10000) {
            // The remaining 20 bits are split in two halves of 10: U+1F600 leaves 0xF600 and
            // becomes D83D DE00.
            code -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(code));
        }
    }
    return out;
}

// A text node: the value length counts UTF-16 units with the closing zero.
void TextNode(std::vector<uint8_t>& out, const std::string& key, const std::string& value)
{
    std::vector<uint16_t> units = Utf16(value);
    units.push_back(0);
    std::vector<uint8_t> bytes;
    for (uint16_t u : units)
        Put16(bytes, u);
    const size_t start = BeginNode(out, key.c_str(), bytes);
    // BeginNode stored the length in bytes and the type as binary; both are overwritten here. The
    // value "1.0" counts 4 units though it takes 8 bytes.
    out[start + 2] = static_cast<uint8_t>(units.size());
    out[start + 3] = static_cast<uint8_t>(units.size() >> 8);
    out[start + 4] = 1;  // text
    EndNode(out, start);
}

int Version(const char* path, unsigned major, unsigned minor, unsigned patch, unsigned build,
            const std::vector<std::string>& texts)
{
    // The fixed block is 13 values of 32 bits, 52 bytes, in the order the format lays down.
    std::vector<uint8_t> fixed;
    Put32(fixed, 0xFEEF04BDu);  // signature
    Put32(fixed, 0x00010000u);  // structure version
    // Each pair shares one value with the first number in the high half, so 1.2 is 0x00010002 and
    // each number has 16 bits. The same four numbers serve as file version and then as product
    // version.
    Put32(fixed, (major << 16) | minor);
    Put32(fixed, (patch << 16) | build);
    Put32(fixed, (major << 16) | minor);
    Put32(fixed, (patch << 16) | build);
    Put32(fixed, 0x3F);         // flags mask
    Put32(fixed, 0);            // flags
    Put32(fixed, 0x00040004u);  // VOS_NT_WINDOWS32
    Put32(fixed, 1);            // VFT_APP
    Put32(fixed, 0);
    Put32(fixed, 0);
    Put32(fixed, 0);
    std::vector<uint8_t> record;
    // The root must be the first node in the vector, and it stays open until everything else is
    // written.
    const size_t root = BeginNode(record, "VS_VERSION_INFO", fixed);
    if (!texts.empty()) {
        const size_t info = BeginNode(record, "StringFileInfo", {});
        // The key spells the language 0409 and code page 04B0 (1200) in hex; it must agree with
        // the Translation value below, by which readers find the table.
        const size_t table = BeginNode(record, "040904B0", {});  // English (United States), Unicode
        for (const std::string& pair : texts) {
            // The first "=" splits the pair, so "A=b=c" gives key A and value "b=c".
            const size_t eq = pair.find('=');
            // A text without "=" or with an empty key returns 2, before any file has been opened.
            if (eq == std::string::npos || eq == 0)
                return 2;
            TextNode(record, pair.substr(0, eq), pair.substr(eq + 1));
        }
        // Nodes close from the inside out, since each length must cover finished children.
        EndNode(record, table);
        EndNode(record, info);
    }
    const size_t var = BeginNode(record, "VarFileInfo", {});
    std::vector<uint8_t> translation;
    Put16(translation, 0x0409);  // English (United States)
    Put16(translation, 1200);    // Unicode
    const size_t t = BeginNode(record, "Translation", translation);
    EndNode(record, t);
    EndNode(record, var);
    EndNode(record, root);
    FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(record.data(), 1, record.size(), f) != record.size())
        return 1;
    return std::fclose(f) == 0 ? 0 : 1;
}

// A block always holds sixteen entries, and the unused ones are a zero length with no text. For ID
// 35 the text goes to entry 3, and the resource itself must be numbered 35 / 16 + 1 = 3. Lengths
// count UTF-16 units and no closing zero is written.
int Strings(const char* path, unsigned id, const std::string& text)
{
    std::vector<uint8_t> block;
    for (unsigned i = 0; i < 16; ++i) {
        const std::vector<uint16_t> units = i == id % 16 ? Utf16(text) : std::vector<uint16_t>{};
        Put16(block, static_cast<uint16_t>(units.size()));
        for (uint16_t u : units)
            Put16(block, u);
    }
    FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(block.data(), 1, block.size(), f) != block.size())
        return 1;
    return std::fclose(f) == 0 ? 0 : 1;
}

int Text(const char* path, const char* text)
{
    FILE* f = std::fopen(path, "wb");
    // The added 1 writes the terminating zero, so empty text still gives a file of one byte.
    if (!f || std::fwrite(text, 1, std::strlen(text) + 1, f) != std::strlen(text) + 1)
        return 1;
    return std::fclose(f) == 0 ? 0 : 1;
}

// A 24-bit BMP of one colour (the wallpaper's key picture).
int Solid(const char* path, int width, int height, int r, int g, int b)
{
    // The limits keep the sizes below positive and small: 4096 by 4096 needs about 50 MB.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return 2;
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 and takes 16.
    const uint32_t row = (uint32_t(width) * 3 + 3) & ~3u;
    // The 14-byte file header and 40-byte information header come before the pixels. Zero filling
    // also sets the row padding and the fields not written below, among them the compression type,
    // where 0 means none.
    std::vector<uint8_t> file(54 + size_t(row) * uint32_t(height), 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, uint32_t(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    // A positive height means the bottom row comes first, which makes no difference to a picture
    // of one colour.
    put32(22, uint32_t(height));
    file[26] = 1;
    file[28] = 24;
    put32(34, uint32_t(file.size() - 54));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &file[54 + size_t(y) * row + size_t(x) * 3];
            // BMP stores blue first. Only the low 8 bits of each argument are kept, so 300 becomes
            // 44.
            p[0] = uint8_t(b);
            p[1] = uint8_t(g);
            p[2] = uint8_t(r);
        }
    FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size())
        return 1;
    return std::fclose(f) == 0 ? 0 : 1;
}

int Preview(const char* out, const char* in, int width, int height)
{
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return 2;
    png_image source{};
    // The structure must be zeroed and carry the version before libpng accepts it.
    source.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&source, in))
        return 1;
    // Set after the header is read and before the size is computed, as PNG_IMAGE_SIZE depends on
    // it; the library then converts any input to three 8-bit channels.
    source.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(source));
    if (!png_image_finish_read(&source, nullptr, pixels.data(), 0, nullptr) || source.width == 0 ||
        source.height == 0)
        return 1;
    const int sw = static_cast<int>(source.width), sh = static_cast<int>(source.height);
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Every source pixel whose centre falls into the target pixel.
            const int x0 = x * sw / width, x1 = std::max(x0 + 1, (x + 1) * sw / width);
            // Neighbouring ranges meet without gap or overlap: 1000 pixels onto 300 gives 0-3,
            // 3-6, 6-10. When enlarging, a range can be empty, so max keeps one source pixel and
            // the divisor below never becomes 0.
            const int y0 = y * sh / height, y1 = std::max(y0 + 1, (y + 1) * sh / height);
            float sum[3] = {0, 0, 0};
            for (int v = y0; v < y1; ++v)
                for (int u = x0; u < x1; ++u)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += pixels[(static_cast<size_t>(v) * sw + u) * 3 + c] / 255.0f;
            const float n = static_cast<float>((x1 - x0) * (y1 - y0));
            float* p = image.At(x, y);
            p[0] = sum[0] / n;
            p[1] = sum[1] / n;
            p[2] = sum[2] / n;
            // Opaque, so that WriteJpeg's multiplication by alpha leaves the colours as they are.
            p[3] = 1.0f;
        }
    return WriteJpeg(out, image) ? 0 : 1;
}

// Hands back the given code so that main can print and return in one step: help goes to stdout
// with 0, a wrong call to stderr with 2.
int Usage(FILE* to, int code)
{
    std::fputs("usage: playerassets logo OUT.jpg TTF NAME SUBTITLE\n"
               "       playerassets icon OUTDIR TTF NAME\n"
               "       playerassets version OUT MAJOR MINOR PATCH BUILD [KEY=VALUE ...]\n"
               "       playerassets strings OUT ID TEXT\n"
               "       playerassets text OUT TEXT\n"
               "       playerassets solid OUT.bmp WIDTH HEIGHT RED GREEN BLUE\n"
               "       playerassets preview OUT.jpg IN.png WIDTH HEIGHT\n",
               to);
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    // The command word may be missing; the empty string then matches no command and ends at the
    // usage text.
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "--help")
        return Usage(stdout, 0);
    if (what == "logo" && argc == 6)
        return Logo(argv[2], argv[3], argv[4], argv[5]);
    if (what == "icon" && argc == 5)
        return Icon(argv[2], argv[3], argv[4]);
    // Arguments from the eighth on are the KEY=VALUE texts; with exactly seven the list is empty
    // and the string table is left out.
    if (what == "version" && argc >= 7)
        return Version(argv[2], static_cast<unsigned>(std::atoi(argv[3])), static_cast<unsigned>(std::atoi(argv[4])),
                       static_cast<unsigned>(std::atoi(argv[5])), static_cast<unsigned>(std::atoi(argv[6])),
                       std::vector<std::string>(argv + 7, argv + argc));
    if (what == "strings" && argc == 5)
        return Strings(argv[2], static_cast<unsigned>(std::atoi(argv[3])), argv[4]);
    if (what == "text" && argc == 4)
        return Text(argv[2], argv[3]);
    // atoi turns text that is not a number into 0, which Solid and Preview refuse as a size with
    // status 2.
    if (what == "solid" && argc == 8)
        return Solid(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                     std::atoi(argv[7]));
    if (what == "preview" && argc == 6)
        return Preview(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    // Reached for an unknown command and for a known one with the wrong number of arguments, as
    // each test above checks both before argv is read.
    return Usage(stderr, 2);
}
