// Reading xwd dumps (TrueColor, 24 or 32 bits per pixel), reading the
// screen, and writing PNG.
#include "Support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace usertest {
namespace {

// Xwd stores its header words with the most significant byte first, so they are put together by
// shifts, whatever the byte order of the host. The bytes 00 00 00 07 give 7.
uint32_t Big32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Cuts one colour out of a pixel and scales it to 0..255 by the largest value its mask can hold.
// The mask must be one unbroken run of bits. With mask 0xF800 and pixel 0x8000 the shift is 11,
// max is 31, and 16 * 255 / 31 gives 131. An eight-bit mask leaves the value as it is.
uint8_t Channel(uint32_t pixel, uint32_t mask)
{
    // Without this the loop below would find no set bit to stop at.
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const uint32_t max = mask >> shift;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// The whole screen as the server's frame buffer holds it. xwd -root puts
// the picture together per visual when windows use another visual than the
// root (GTK's dialogs and popups do), and a window opened over another of
// that visual comes out black although the frame buffer shows it.
bool ReadScreen(Image& image)
{
    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return false;
    const ::Window root = DefaultRootWindow(x);
    XWindowAttributes a;
    XImage* shot = XGetWindowAttributes(x, root, &a)
                       ? XGetImage(x, root, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                                   AllPlanes, ZPixmap)
                       : nullptr;
    // When the attributes or the picture can't be had, shot is null and image stays as the caller
    // passed it.
    if (shot) {
        image.width = a.width;
        image.height = a.height;
        image.rgb.resize(static_cast<size_t>(a.width) * a.height * 3);
        for (int y = 0; y < a.height; ++y)
            for (int x0 = 0; x0 < a.width; ++x0) {
                // XGetPixel deals with the byte order and the depth of the picture, so only the
                // colour masks matter from here on.
                const auto pixel = static_cast<uint32_t>(XGetPixel(shot, x0, y));
                uint8_t* o = &image.rgb[(static_cast<size_t>(y) * a.width + x0) * 3];
                o[0] = Channel(pixel, static_cast<uint32_t>(shot->red_mask));
                o[1] = Channel(pixel, static_cast<uint32_t>(shot->green_mask));
                o[2] = Channel(pixel, static_cast<uint32_t>(shot->blue_mask));
            }
        XDestroyImage(shot);
    }
    XCloseDisplay(x);
    return shot != nullptr;
}

}  // namespace

// Takes the pixels straight from the dump's bytes: fixed header, then the colour table, then the
// rows. The checks that fail do so before image is changed.
bool ReadXwd(const std::string& path, Image& image)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixed header is 25 words of 4 bytes, and all of them are read below.
    if (data.size() < 100)
        return false;
    uint32_t h[25];
    for (int i = 0; i < 25; ++i)
        h[i] = Big32(&data[static_cast<size_t>(i) * 4]);
    const uint32_t headerSize = h[0], version = h[1], width = h[4], height = h[5], byteOrder = h[7],
                   bitsPerPixel = h[11], bytesPerLine = h[12], red = h[14], green = h[15], blue = h[16],
                   colours = h[19];
    if (version != 7 || (bitsPerPixel != 32 && bitsPerPixel != 24))
        return false;
    // The header size in word 0 also covers the window name that follows the fixed part. Colour
    // entries of 12 bytes each come next, even for TrueColor, and must be skipped.
    const size_t offset = headerSize + static_cast<size_t>(colours) * 12;
    // Rows count with their full stride here, so a dump that was cut short is refused.
    if (offset + static_cast<size_t>(bytesPerLine) * height > data.size())
        return false;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    const uint32_t bytes = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Rows start bytesPerLine apart, which can be more than width * bytes when they are
            // padded.
            const uint8_t* p = &data[offset + static_cast<size_t>(y) * bytesPerLine + x * bytes];
            uint32_t pixel = 0;
            // Byte order 0 puts the lowest byte first. The three bytes 11 22 33 then become
            // 0x332211, otherwise 0x112233.
            for (uint32_t b = 0; b < bytes; ++b)
                pixel |= byteOrder == 0 ? uint32_t(p[b]) << (8 * b) : uint32_t(p[b]) << (8 * (bytes - 1 - b));
            uint8_t* o = &image.rgb[(static_cast<size_t>(y) * width + x) * 3];
            o[0] = Channel(pixel, red);
            o[1] = Channel(pixel, green);
            o[2] = Channel(pixel, blue);
        }
    return true;
}

// Window 0 stands for the whole screen. The pixels of a single window come out of the xwd dump,
// those of the screen from ReadScreen, even when keepAs also asks for a dump of the root.
bool Screenshot(unsigned long xid, Image& image, const std::string& keepAs)
{
    if (!xid && keepAs.empty())
        return ReadScreen(image);
    // The process id in the name keeps test programs that run at the same time from overwriting
    // each other's dump.
    const std::string path = keepAs.empty() ? std::string(TARN_BINARY_DIR) + "/user_shot_" +
                                                  std::to_string(getpid()) + ".xwd"
                                            : keepAs;
    std::vector<std::string> args{"xwd", "-silent", "-out", path};
    if (xid) {
        args.push_back("-id");
        args.push_back(std::to_string(xid));
    } else {
        args.push_back("-root");
    }
    if (Run(args, true) != 0)
        return false;
    const bool ok = xid ? ReadXwd(path, image) : ReadScreen(image);
    if (keepAs.empty())
        std::remove(path.c_str());
    return ok;
}

// Expects image.rgb to hold width * height * 3 bytes with no padding between rows, as the readers
// above fill it.
bool WritePng(const std::string& path, const Image& image)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Libpng reports an error by jumping back to here. The file and both structures got their
    // values before this point, so they can still be released after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&image.rgb[static_cast<size_t>(y) * image.width * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return true;
}

}  // namespace usertest
