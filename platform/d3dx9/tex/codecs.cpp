// Image file codecs: JPEG through libjpeg, PNG through libpng's simplified
// interface, BMP and TGA through stb_image; the file type is found from its
// signature (TGA has none: a header that reads as a TGA). Also the encoders
// for saving.
#include "d3dx9/tex/dds.h"
#include "d3dx9/tex/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace d3dx9 {

namespace {

// Turns image bytes in memory into 32-bit pixels plus an info record, and packs such pixels back
// into a file. ReadImageInfo and DecodeImage both go through Decode, which sniffs the kind and
// hands the bytes to one decoder; a headerOnly flag makes that decoder stop once the info is
// filled, before it makes pixels. Except for DDS, each decoder yields a single level in B, G, R, A
// byte order, while the reported format describes what the file stored. Dimensions are checked
// before a pixel buffer is sized from them. EncodeImage is the way back and picks an encoder by
// the requested file format.
enum class Kind { Unknown, Dds, Png, Jpeg, Bmp, Tga };

// Each test checks the size before it reads, so short data falls through to Unknown. TGA comes
// last because its test is the loosest. Its 18-byte minimum is also what lets TgaFormat and
// LongEnough read header bytes without a check of their own.
Kind KindOf(const uint8_t* d, size_t size)
{
    if (IsDds(d, size))
        return Kind::Dds;
    if (size >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0)
        return Kind::Png;
    if (size >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
        return Kind::Jpeg;
    // This cannot swallow a TGA that the test below would accept: 'M' is 77 in the byte where that
    // test wants a colour map type of 0 or 1.
    if (size >= 2 && d[0] == 'B' && d[1] == 'M')
        return Kind::Bmp;
    if (size >= 18) {
        // TGA: colour map type 0/1, image type 1-3 or 9-11, a usable depth.
        uint8_t mapType = d[1], type = d[2], bpp = d[16];
        bool typeOk = (type >= 1 && type <= 3) || (type >= 9 && type <= 11);
        bool bppOk = bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
        if (mapType <= 1 && typeOk && bppOk)
            return Kind::Tga;
    }
    return Kind::Unknown;
}

// The arguments are 64-bit so that the product of two 32-bit sides cannot wrap. Zero sides are
// refused, which the later buffer arithmetic relies on.
bool SizeAcceptable(uint64_t w, uint64_t h)
{
    return w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels;
}

void FillInfo(D3DXIMAGE_INFO* info, UINT w, UINT h, D3DFORMAT f, D3DXIMAGE_FILEFORMAT ff)
{
    info->Width = w;
    info->Height = h;
    info->Depth = 1;
    info->MipLevels = 1;
    info->Format = f;
    info->ResourceType = D3DRTYPE_TEXTURE;
    info->ImageFileFormat = ff;
}

// ---------------------------------------------------------------- JPEG
struct JpegError {
    // Must stay the first member: libjpeg only knows a pointer to this base, and the callbacks
    // cast it back to the whole struct to reach the jump buffer.
    jpeg_error_mgr base;
    jmp_buf jump;
    bool truncated;
};

// libjpeg requires error_exit not to return, and its default handler ends the process. The jump
// lands in the setjmp branch of the running encode or decode, which cleans up and returns false.
void JpegFail(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void JpegMessage(j_common_ptr cinfo, int level)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    // Negative levels are warnings, the others trace messages. Only running out of data stops the
    // decode; other warnings about damaged data are ignored without output, and decoding goes on.
    if (level < 0 && err->base.msg_code == JWRN_JPEG_EOF) {
        // Out of data: stop now rather than decode the rest as grey.
        err->truncated = true;
        longjmp(err->jump, 1);
    }
}

// Plain-data only between setjmp and longjmp: the pixel buffer is caller-owned.
bool JpegDecode(const uint8_t* d, size_t size, bool headerOnly, UINT* w, UINT* h, int* components,
                std::vector<uint8_t>* pixels)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.base);
    // The overrides have to follow jpeg_std_error, which fills in the whole handler table with
    // defaults.
    err.base.error_exit = JpegFail;
    err.base.emit_message = JpegMessage;
    err.truncated = false;
    jpeg_create_decompress(&cinfo);
    // The first pass returns 0 and goes on; a later longjmp comes back here with 1. The frame
    // holds no object with a destructor, so nothing is skipped by the jump.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_mem_src(&cinfo, d, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    *w = cinfo.image_width;
    *h = cinfo.image_height;
    *components = cinfo.num_components;
    // The dimensions are already stored for the caller, so a header-only call ends here with the
    // size check as its result. An oversized picture stops before any pixel memory is made.
    if (!SizeAcceptable(*w, *h) || headerOnly) {
        jpeg_destroy_decompress(&cinfo);
        return SizeAcceptable(*w, *h);
    }
    // Four bytes per pixel in the memory order of a little-endian A8R8G8B8, with libjpeg-turbo
    // filling alpha as opaque. It has to be set between reading the header, which picks a default,
    // and starting the decompressor.
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    // The buffer below is sized from w, h and 4 bytes per pixel, so the rows libjpeg will write
    // must have exactly that shape.
    if (cinfo.output_width != *w || cinfo.output_height != *h || cinfo.output_components != 4) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    pixels->resize(size_t(*w) * *h * 4);
    // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and selects
    // the next row's place in the buffer.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels->data() + size_t(cinfo.output_scanline) * *w * 4;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1 || err.truncated)
            break;
    }
    bool ok = cinfo.output_scanline == cinfo.output_height && !err.truncated;
    // Finishing reads on to the end-of-image marker. If the data runs out there, JpegMessage jumps
    // and the picture is refused even though its rows were all delivered.
    if (ok)
        jpeg_finish_decompress(&cinfo);
    ok = ok && !err.truncated;
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

bool JpegEncode(const uint32_t* argb, UINT w, UINT h, std::vector<uint8_t>* out)
{
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = JpegFail;
    // Starting with a null buffer and size 0 makes jpeg_mem_dest allocate the output itself with
    // malloc. The caller then owns it, hence the copy into the vector and the free() at the end.
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    jpeg_create_compress(&cinfo);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(mem);
        return false;
    }
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 4;
    // The fourth byte is treated as padding, so alpha is dropped. The colour space must be set
    // before jpeg_set_defaults, which derives the file's own colour space from it.
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation tables to 8-bit values, so the file stays readable for baseline
    // decoders.
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < h) {
        // The cast only satisfies libjpeg's non-const row type; the compressor reads the row. Rows
        // are w pixels apart with no padding.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(argb + size_t(cinfo.next_scanline) * w));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out->assign(mem, mem + memSize);
    free(mem);
    return true;
}

// ---------------------------------------------------------------- PNG
D3DFORMAT PngFormat(png_uint_32 format)
{
    bool alpha = format & PNG_FORMAT_FLAG_ALPHA;
    if (format & PNG_FORMAT_FLAG_COLOR)
        return alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    return alpha ? D3DFMT_A8L8 : D3DFMT_L8;
}

HRESULT PngDecode(const uint8_t* d, size_t size, bool headerOnly, Image* img)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, d, size))
        return D3DXERR_INVALIDDATA;
    // Deflate packs at most 1032:1, and a row holds at least a filter byte
    // and one bit per pixel: a picture that cannot fit in the file is refused
    // before its buffer is made.
    uint64_t leastRaw = uint64_t(image.height) * (1 + (uint64_t(image.width) + 7) / 8);
    // With numbers: a 1024-byte file allows 1024 * 1032 + 1024 = 1057792 raw bytes, while 4096 x
    // 4096 needs at least 4096 * (1 + 512) = 2101248, so that header is refused.
    if (!SizeAcceptable(image.width, image.height) || leastRaw > uint64_t(size) * 1032 + 1024) {
        png_image_free(&image);
        return D3DXERR_INVALIDDATA;
    }
    FillInfo(&img->info, image.width, image.height, PngFormat(image.format), D3DXIFF_PNG);
    if (headerOnly) {
        // Beginning the read allocates decoder state that a completed read would release. Paths
        // that leave before finishing must free it themselves.
        png_image_free(&image);
        return S_OK;
    }
    // Changing the format between begin and finish is how the simplified interface is told to
    // convert; palette, grey and 16-bit files all come out as 8-bit BGRA.
    image.format = PNG_FORMAT_BGRA;  // the byte order of A8R8G8B8
    ImageLevel level;
    level.width = image.width;
    level.height = image.height;
    level.bytes.resize(size_t(image.width) * image.height * 4);
    // A row stride of 0 means tightly packed rows, which matches the width * height * 4 buffer.
    if (!png_image_finish_read(&image, nullptr, level.bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return D3DXERR_INVALIDDATA;
    }
    img->data.push_back(std::move(level));
    return S_OK;
}

bool PngEncode(const uint32_t* argb, UINT w, UINT h, bool keepAlpha, std::vector<uint8_t>* out)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    std::vector<uint8_t> rows;
    const void* src = argb;
    if (keepAlpha) {
        image.format = PNG_FORMAT_BGRA;
    } else {
        // Without alpha the pixels are repacked to three bytes, low byte first: 0x80102030 becomes
        // 30 20 10, which is B, G, R.
        image.format = PNG_FORMAT_BGR;
        rows.resize(size_t(w) * h * 3);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            rows[i * 3] = uint8_t(argb[i]);
            rows[i * 3 + 1] = uint8_t(argb[i] >> 8);
            rows[i * 3 + 2] = uint8_t(argb[i] >> 16);
        }
        src = rows.data();
    }
    png_alloc_size_t bytes = 0;
    // This macro takes the struct itself, not its address, and runs the writer without a buffer to
    // learn the size. The second call does the real write and sets bytes to the length used, to
    // which the vector is then trimmed.
    if (!png_image_write_get_memory_size(image, bytes, 0, src, 0, nullptr))
        return false;
    out->resize(bytes);
    if (!png_image_write_to_memory(&image, out->data(), &bytes, 0, src, 0, nullptr))
        return false;
    out->resize(bytes);
    return true;
}

// ---------------------------------------------------------------- BMP, TGA
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

D3DFORMAT BmpFormat(const uint8_t* d, size_t size)
{
    // The bit count sits in bytes 28 and 29, so 30 bytes are the least that can be read. UNKNOWN
    // makes StbDecode refuse the file.
    if (size < 30)
        return D3DFMT_UNKNOWN;
    switch (Get16(d + 28)) {
    case 32: return D3DFMT_X8R8G8B8;
    case 24: return D3DFMT_R8G8B8;
    case 16: return D3DFMT_X1R5G5B5;
    case 1: case 4: case 8: return D3DFMT_P8;
    default: return D3DFMT_UNKNOWN;
    }
}

D3DFORMAT TgaFormat(const uint8_t* d)
{
    // Masking with 7 folds the run-length types onto the plain ones: 9, 10 and 11 become 1, 2 and
    // 3. The low four bits of byte 17 give the number of alpha bits per pixel.
    uint8_t type = d[2] & 7, bpp = d[16], alphaBits = d[17] & 15;
    if (type == 1)
        return D3DFMT_P8;
    if (type == 3)
        return D3DFMT_L8;
    switch (bpp) {
    case 32: return alphaBits ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    case 24: return D3DFMT_R8G8B8;
    case 16: return alphaBits ? D3DFMT_A1R5G5B5 : D3DFMT_X1R5G5B5;
    case 15: return D3DFMT_X1R5G5B5;
    default: return D3DFMT_UNKNOWN;
    }
}

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }

// stb_image reads past the end of a short file as zeros; for the layouts
// whose size follows from the header, a short file is refused first.
bool LongEnough(const uint8_t* d, size_t size, D3DXIMAGE_FILEFORMAT ff)
{
    if (ff == D3DXIFF_BMP) {
        if (size < 34)
            return false;
        uint64_t offset = Get32(d + 10);
        // The height may be negative for a top-down bitmap. Widening to 64 bits first lets even
        // the smallest 32-bit value be negated without overflow.
        int64_t w = int32_t(Get32(d + 18)), h = int32_t(Get32(d + 22));
        uint32_t bpp = Get16(d + 28), compression = Get32(d + 30);
        if (compression != 0 && compression != 3)  // run-length: two bytes give at most 255 pixels
            return uint64_t(w < 0 ? -w : w) * uint64_t(h < 0 ? -h : h) <= uint64_t(size) * 128;
        // BMP rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4
        // = 16 bytes.
        uint64_t row = (uint64_t(w < 0 ? -w : w) * bpp + 31) / 32 * 4;
        return offset + row * uint64_t(h < 0 ? -h : h) <= size;
    }
    // TGA
    uint32_t type = d[2];
    if (type >= 9)  // run-length: a packet header and one pixel give at most 128 pixels
        return uint64_t(Get16(d + 12)) * Get16(d + 14) <= uint64_t(size) * 128;
    // A colour map counts only when byte 1 says there is one; 256 entries of 24 bits take 768
    // bytes.
    uint64_t mapBytes = d[1] ? uint64_t(Get16(d + 5)) * ((d[7] + 7) / 8) : 0;
    uint64_t pixels = uint64_t(Get16(d + 12)) * Get16(d + 14);
    // The 18-byte header, the id field, the map and the pixels follow each other. Depths round up
    // to whole bytes, so 15 bits take 2.
    return 18 + uint64_t(d[0]) + mapBytes + pixels * ((d[16] + 7) / 8) <= size;
}

HRESULT StbDecode(const uint8_t* d, size_t size, bool headerOnly, D3DFORMAT format, D3DXIMAGE_FILEFORMAT ff,
                  Image* img)
{
    // stb_image takes the length as an int, so larger inputs are refused before the casts below.
    if (format == D3DFMT_UNKNOWN || size > size_t(INT32_MAX) || !LongEnough(d, size, ff))
        return D3DXERR_INVALIDDATA;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(d, int(size), &w, &h, &comp) || !SizeAcceptable(UINT(w), UINT(h)))
        return D3DXERR_INVALIDDATA;
    FillInfo(&img->info, UINT(w), UINT(h), format, ff);
    if (headerOnly)
        return S_OK;
    int dw = 0, dh = 0;
    // The final 4 forces RGBA output whatever the file holds; comp still receives the file's own
    // channel count.
    stbi_uc* rgba = stbi_load_from_memory(d, int(size), &dw, &dh, &comp, 4);
    if (!rgba)
        return D3DXERR_INVALIDDATA;
    // The copy loop is bounded by the size from the first call, so the decoded picture must agree
    // with it.
    if (dw != w || dh != h) {
        stbi_image_free(rgba);
        return D3DXERR_INVALIDDATA;
    }
    ImageLevel level;
    level.width = UINT(w);
    level.height = UINT(h);
    level.bytes.resize(size_t(w) * h * 4);
    // Formats without alpha get 0xFF, so the unused fourth byte of an X8R8G8B8 file cannot make
    // the picture transparent. The loop also swaps red and blue to go from RGBA to BGRA.
    bool opaque = !FormatHasAlpha(format);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        level.bytes[i * 4] = rgba[i * 4 + 2];
        level.bytes[i * 4 + 1] = rgba[i * 4 + 1];
        level.bytes[i * 4 + 2] = rgba[i * 4];
        level.bytes[i * 4 + 3] = opaque ? 0xFF : rgba[i * 4 + 3];
    }
    stbi_image_free(rgba);
    img->data.push_back(std::move(level));
    return S_OK;
}

// Write callback for stb_image_write, which delivers the file in pieces; each piece is appended to
// the vector passed as context.
void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

HRESULT Decode(const void* data, size_t size, bool headerOnly, Image* img)
{
    if (!data || size == 0)
        return D3DXERR_INVALIDDATA;
    const uint8_t* d = static_cast<const uint8_t*>(data);
    switch (KindOf(d, size)) {
    case Kind::Dds:
        if (headerOnly)
            return ReadDdsInfo(d, size, &img->info);
        return DecodeDds(d, size, img);
    case Kind::Png:
        return PngDecode(d, size, headerOnly, img);
    case Kind::Jpeg: {
        UINT w = 0, h = 0;
        int components = 0;
        // The pixels are decoded straight into the level, which joins the image only after success
        // and only when pixels were asked for.
        ImageLevel level;
        if (!JpegDecode(d, size, headerOnly, &w, &h, &components, &level.bytes))
            return D3DXERR_INVALIDDATA;
        FillInfo(&img->info, w, h, components == 1 ? D3DFMT_L8 : D3DFMT_X8R8G8B8, D3DXIFF_JPG);
        if (!headerOnly) {
            level.width = w;
            level.height = h;
            img->data.push_back(std::move(level));
        }
        return S_OK;
    }
    case Kind::Bmp:
        return StbDecode(d, size, headerOnly, BmpFormat(d, size), D3DXIFF_BMP, img);
    case Kind::Tga:
        return StbDecode(d, size, headerOnly, TgaFormat(d), D3DXIFF_TGA, img);
    default:
        return D3DXERR_INVALIDDATA;
    }
}

}  // namespace

HRESULT ReadImageInfo(const void* data, size_t size, D3DXIMAGE_INFO* info)
{
    Image img;
    HRESULT hr = Decode(data, size, true, &img);
    // info is written only on success, so a failed call leaves the caller's record as it was.
    if (SUCCEEDED(hr))
        *info = img.info;
    return hr;
}

HRESULT DecodeImage(const void* data, size_t size, Image* out)
{
    // Decoding goes into a local image that is moved out at the end, so a failure part way leaves
    // out untouched.
    Image img;
    HRESULT hr = Decode(data, size, false, &img);
    if (FAILED(hr))
        return hr;
    if (img.data.empty())
        return D3DXERR_INVALIDDATA;
    *out = std::move(img);
    return S_OK;
}

// argb holds w * h packed pixels with alpha in the top byte and no row padding. keepAlpha matters
// for BMP and PNG; JPEG drops alpha, and DDS stores all four channels.
HRESULT EncodeImage(D3DXIMAGE_FILEFORMAT format, const uint32_t* argb, UINT w, UINT h, bool keepAlpha,
                    std::vector<uint8_t>* out)
{
    if (!argb || w == 0 || h == 0)
        return D3DERR_INVALIDCALL;
    out->clear();
    switch (format) {
    case D3DXIFF_BMP: case D3DXIFF_DIB: {
        int comp = keepAlpha ? 4 : 3;
        // stb_image_write expects R, G, B(, A) bytes, the reverse of the packed pixel's
        // low-to-high order, so the channels are pulled out by shifts.
        std::vector<uint8_t> rgba(size_t(w) * h * comp);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            rgba[i * comp] = uint8_t(argb[i] >> 16);
            rgba[i * comp + 1] = uint8_t(argb[i] >> 8);
            rgba[i * comp + 2] = uint8_t(argb[i]);
            if (keepAlpha)
                rgba[i * comp + 3] = uint8_t(argb[i] >> 24);
        }
        if (!stbi_write_bmp_to_func(AppendBytes, out, int(w), int(h), comp, rgba.data()))
            return E_FAIL;
        return S_OK;
    }
    case D3DXIFF_JPG:
        return JpegEncode(argb, w, h, out) ? S_OK : E_FAIL;
    case D3DXIFF_PNG:
        return PngEncode(argb, w, h, keepAlpha, out) ? S_OK : E_FAIL;
    case D3DXIFF_DDS:
        *out = EncodeDds(argb, w, h);
        return S_OK;
    default:
        return D3DERR_INVALIDCALL;  // TGA, PPM, HDR, PFM are not written here
    }
}

}  // namespace d3dx9
