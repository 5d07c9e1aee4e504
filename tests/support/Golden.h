// Golden-image comparison for rendering tests: an RGBA8 image type with PNG
// reading and writing, and a comparison with a per-channel tolerance and a
// budget of differing pixels. A failed comparison writes the actual image and
// a difference image into the build tree (golden-out/) for inspection;
// TARN_UPDATE_GOLDEN=1 writes the actual image as the new reference instead.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace golden {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // top row first, 4 bytes per pixel

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
    uint8_t* At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool ReadPng(const std::string& path, Image& image);
bool WritePng(const std::string& path, const Image& image);

struct Result {
    bool ok = false;
    int differing = 0;     // pixels with a channel beyond the tolerance
    int maxDelta = 0;      // largest channel difference seen
    std::string message;   // why it failed, with the paths written
};

// Compares two images of the same size.
Result Compare(const Image& actual, const Image& expected, int tolerance, int budget);

// Compares `actual` with the reference tests/fixtures/golden/<name>.png.
Result CompareWithReference(const std::string& name, const Image& actual, int tolerance, int budget);

}  // namespace golden
