// Golden-image comparison.
#include "support/Golden.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace golden {

// The caller's image is replaced only after the whole file has decoded, so a false return leaves
// it as it was.
bool ReadPng(const std::string& path, Image& image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return false;
    // Set after the header is read, because that call fills in the file's own format. Asking for
    // RGBA makes libpng convert grey, palette or RGB files to the 4 bytes per pixel that the
    // buffer is sized for.
    png.format = PNG_FORMAT_RGBA;
    Image result(static_cast<int>(png.width), static_cast<int>(png.height));
    if (!png_image_finish_read(&png, nullptr, result.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    image = std::move(result);
    return true;
}

bool WritePng(const std::string& path, const Image& image)
{
    // A folder that cannot be created throws here; only a failed PNG write returns false.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr) != 0;
}

Result Compare(const Image& actual, const Image& expected, int tolerance, int budget)
{
    Result r;
    if (actual.width != expected.width || actual.height != expected.height) {
        r.message = "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
                    " differs from the reference's " + std::to_string(expected.width) + "x" +
                    std::to_string(expected.height);
        return r;
    }
    // A pixel counts once, by its worst channel: with tolerance 2, channel differences 1, 3, 0, 5
    // give worst 5 and add one to differing. maxDelta also takes in differences within the
    // tolerance.
    for (size_t i = 0; i < actual.rgba.size(); i += 4) {
        int worst = 0;
        for (size_t c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(int(actual.rgba[i + c]) - int(expected.rgba[i + c])));
        r.maxDelta = std::max(r.maxDelta, worst);
        if (worst > tolerance)
            ++r.differing;
    }
    // The budget is inclusive: with budget 10, 10 differing pixels pass and 11 fail.
    r.ok = r.differing <= budget;
    if (!r.ok)
        r.message = std::to_string(r.differing) + " pixels differ by more than " + std::to_string(tolerance) +
                    " (budget " + std::to_string(budget) + ", largest difference " + std::to_string(r.maxDelta) + ")";
    return r;
}

namespace {

// Both images must have the same size, since b is read at a's coordinates.
Image Difference(const Image& a, const Image& b)
{
    Image d(a.width, a.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            int worst = 0;
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(int(a.At(x, y)[c]) - int(b.At(x, y)[c])));
            uint8_t* p = d.At(x, y);
            // Red is the difference times four, capped so that it cannot wrap: 10 gives 40, while
            // 64 would give 256 and is held at 255.
            p[0] = static_cast<uint8_t>(std::min(255, worst * 4));
            // Equal pixels keep a dim trace of the actual green channel (200 becomes 50) to show
            // where the red ones lie. Any difference, even within tolerance, clears it.
            p[1] = p[2] = static_cast<uint8_t>(worst ? 0 : a.At(x, y)[1] / 4);
            p[3] = 255;
        }
    return d;
}

}  // namespace

Result CompareWithReference(const std::string& name, const Image& actual, int tolerance, int budget)
{
    const std::string reference = std::string(TARN_TEST_FIXTURES) + "/golden/" + name + ".png";
    const std::string outDir = std::string(TARN_BINARY_DIR) + "/golden-out/";
    const char* update = std::getenv("TARN_UPDATE_GOLDEN");
    // Nothing is compared in this mode; ok tells only whether the write worked.
    if (update && *update == '1') {
        Result r;
        r.ok = WritePng(reference, actual);
        r.message = r.ok ? "reference written: " + reference : "cannot write " + reference;
        return r;
    }
    Image expected;
    // An absent or undecodable reference fails, as r.ok stays false.
    if (!ReadPng(reference, expected)) {
        WritePng(outDir + name + ".actual.png", actual);
        Result r;
        r.message = "no reference " + reference + " (actual written to " + outDir + name + ".actual.png)";
        return r;
    }
    Result r = Compare(actual, expected, tolerance, budget);
    if (!r.ok) {
        WritePng(outDir + name + ".actual.png", actual);
        // Images of unequal size get no difference picture.
        if (actual.width == expected.width && actual.height == expected.height)
            WritePng(outDir + name + ".diff.png", Difference(actual, expected));
        r.message += "; see " + outDir + name + ".actual.png";
    }
    return r;
}

}  // namespace golden
