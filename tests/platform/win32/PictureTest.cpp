// Global memory, the stream over it and OLE pictures: what a picture loaded
// from a stream renders into a window, stretched and upright or mirrored as
// the source rectangle asks.
#include <olectl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A bottom-up 24-bit BMP whose pixel (x, y) (y from the top) is colour(x, y).
std::vector<uint8_t> Bmp(int width, int height, uint32_t (*colour)(int, int))
{
    // Rows are padded to a multiple of four bytes: a width of 4 gives 12 bytes and no padding, a
    // width of 1 gives (3 + 3) & ~3 = 4.
    const int stride = (width * 3 + 3) & ~3;
    const uint32_t pixels = static_cast<uint32_t>(stride * height);
    // The 54 bytes are the 14-byte file header and the 40-byte info header. Fields not set below,
    // the compression among them, and the row padding keep their zeros.
    std::vector<uint8_t> out(54 + pixels, 0);
    // The offsets are not all multiples of four, hence the memcpy. It writes in host byte order,
    // which gives a valid BMP on a little-endian machine.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<uint32_t>(out.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    // A positive height marks the rows as stored bottom-up; the row index in the loop below
    // depends on it.
    put32(22, static_cast<uint32_t>(height));
    out[26] = 1;
    out[28] = 24;
    put32(34, pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            // For a 4 by 2 picture, y = 0 goes to stored row 1 at offset 54 + 12 = 66 and y = 1 to
            // offset 54. The bytes of a pixel are blue, green, red.
            uint8_t* p = &out[54 + static_cast<size_t>(height - 1 - y) * stride + x * 3];
            p[0] = c & 0xFF;
            p[1] = (c >> 8) & 0xFF;
            p[2] = (c >> 16) & 0xFF;
        }
    return out;
}

// Four columns, two rows: every pixel its own colour.
uint32_t Quad(int x, int y)
{
    // Quad(0, 0) is 0x100010 and Quad(3, 1) is 0x400020. From x = 15 on the value no longer fits
    // 24 bits and Bmp drops the rest, so colours are distinct only in small pictures.
    return static_cast<uint32_t>(0x100000 * (x + 1) + 0x000010 * (y + 1));
}

// Returns an unlocked block that the caller owns: either a stream created with TRUE frees it on
// its last release, or the caller passes it to GlobalFree.
HGLOBAL BlockWith(const std::vector<uint8_t>& bytes)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    void* p = GlobalLock(block);
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

// Puts the bytes into a stream that owns its block and loads a picture from it. The caller must
// release the picture; after a failed load the result is expected to be null and `hr` tells why.
IPicture* Load(const std::vector<uint8_t>& bytes, HRESULT* hr = nullptr)
{
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(BlockWith(bytes), TRUE, &stream), S_OK);
    IPicture* picture = nullptr;
    const HRESULT r = OleLoadPicture(stream, static_cast<LONG>(bytes.size()), FALSE, IID_IPicture,
                                     reinterpret_cast<void**>(&picture));
    if (hr)
        *hr = r;
    // This drops the test's own reference, so a picture must not count on the test to keep the
    // source bytes alive while it renders.
    stream->Release();
    return picture;
}

// What the render hook last reported. A default one has no window and no pixels, which is how a
// test can tell that the hook did not run.
struct Rendered {
    HWND window = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<DWORD> pixels;
};

void Record(HWND window, int x, int y, int width, int height, const DWORD* pixels, void* context)
{
    // The pixels are copied so that the test can compare them after Render has returned. They are
    // read as width * height values without gaps between rows.
    auto* r = static_cast<Rendered*>(context);
    *r = Rendered{window, x, y, width, height, std::vector<DWORD>(pixels, pixels + width * height)};
}

// Gives each test a window to render into and a hook that catches the result in `m_rendered`, so
// nothing has to be read back from a screen.
class PictureRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSA cls{};
        cls.lpfnWndProc = DefWindowProcA;
        cls.lpszClassName = "PictureTestHost";
        RegisterClassA(&cls);
        m_window = CreateWindowExA(0, "PictureTestHost", "", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                                   nullptr);
        ASSERT_NE(m_window, nullptr);
        W32SetPictureRenderHook(Record, &m_rendered);
    }
    void TearDown() override
    {
        // The hook holds a pointer into this fixture, so it has to go before the fixture does.
        W32SetPictureRenderHook(nullptr, nullptr);
        DestroyWindow(m_window);
    }
    HWND m_window = nullptr;
    Rendered m_rendered;
};

TEST(GlobalMemory, LockGivesTheBytesAndFreeForgetsTheHandle)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 16u);
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    ASSERT_NE(p, nullptr);
    // The block was requested without GMEM_ZEROINIT, yet its last byte is expected to be zero.
    EXPECT_EQ(p[15], 0);
    // FALSE does not mean failure here: GlobalUnlock returns it when the lock count reaches zero
    // as well as when there was no lock.
    EXPECT_FALSE(GlobalUnlock(block));  // last lock gone
    EXPECT_FALSE(GlobalUnlock(block));  // not locked
    // GlobalFree returns null on success and the handle itself on failure.
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalFree(block), block);  // a stale handle is refused
    EXPECT_EQ(GlobalAlloc(0x8000, 4), nullptr);
}

TEST(GlobalMemory, StreamReadsSeeksWritesAndFreesOnRelease)
{
    HGLOBAL block = BlockWith({1, 2, 3, 4, 5});
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    uint8_t buffer[8] = {};
    ULONG read = 0;
    EXPECT_EQ(stream->Read(buffer, 3, &read), S_OK);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(stream->Read(buffer, 8, &read), S_FALSE);  // short read at the end
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(buffer[1], 5);
    LARGE_INTEGER to{};
    to.QuadPart = -1;
    ULARGE_INTEGER at{};
    // One before the end of five bytes is position 4.
    EXPECT_EQ(stream->Seek(to, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 4u);
    to.QuadPart = -10;
    // A seek to before the start must fail and leave the position at 4; the write below relies on
    // it, as 4 + 3 gives the size of 7.
    EXPECT_NE(stream->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
    const uint8_t more[3] = {7, 8, 9};
    EXPECT_EQ(stream->Write(more, 3, nullptr), S_OK);  // grows the block
    EXPECT_EQ(GlobalSize(block), 7u);
    stream->Release();
    EXPECT_EQ(GlobalSize(block), 0u);  // freed with the stream

    HGLOBAL kept = BlockWith({1});
    ASSERT_EQ(CreateStreamOnHGlobal(kept, FALSE, &stream), S_OK);
    stream->Release();
    EXPECT_EQ(GlobalSize(kept), 1u);
    GlobalFree(kept);
    EXPECT_EQ(CreateStreamOnHGlobal(kept, FALSE, &stream), E_INVALIDARG);
}

TEST(OlePicture, LoadsBmpWithHimetricSizeAndRefusesTheRest)
{
    HRESULT hr = E_FAIL;
    IPicture* picture = Load(Bmp(152, 112, Quad), &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(picture, nullptr);
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    picture->get_Width(&width);
    picture->get_Height(&height);
    // 152 * 2540 / 96 is 4021.67 and 112 * 2540 / 96 is 2963.33, so the sizes are rounded to the
    // nearest unit, not cut off.
    EXPECT_EQ(width, 4022);  // 152 px at 96 per inch
    EXPECT_EQ(height, 2963);
    picture->Release();

    struct Case { const char* name; std::vector<uint8_t> bytes; };
    std::vector<uint8_t> truncated = Bmp(4, 2, Quad);
    // The whole file has 54 + 2 * 12 = 78 bytes; 60 leaves the headers intact and only six bytes
    // of pixels.
    truncated.resize(60);
    const Case bad[] = {
        {"garbage", std::vector<uint8_t>(64, 0x5A)},
        {"truncated", truncated},
        {"tga header", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 8, 1, 2, 3, 4}},
    };
    for (const Case& c : bad) {
        EXPECT_EQ(Load(c.bytes, &hr), nullptr) << c.name;
        EXPECT_EQ(hr, CTL_E_INVALIDPICTURE) << c.name;
    }

    IStream* stream = nullptr;
    const std::vector<uint8_t> bmp = Bmp(4, 2, Quad);
    ASSERT_EQ(CreateStreamOnHGlobal(BlockWith(bmp), TRUE, &stream), S_OK);
    // A non-null start value shows that the failing call clears the pointer itself.
    void* out = reinterpret_cast<void*>(1);
    // The refusal must not consume the stream, because the next call loads from the same position.
    EXPECT_EQ(OleLoadPicture(stream, 0, FALSE, IID_IStream, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Size 0 reads the rest of the stream.
    EXPECT_EQ(OleLoadPicture(stream, 0, FALSE, IID_IPicture, &out), S_OK);
    static_cast<IPicture*>(out)->Release();
    stream->Release();
}

TEST_F(PictureRender, StretchesTheSourceRectangleUprightOrMirrored)
{
    IPicture* picture = Load(Bmp(4, 2, Quad));
    ASSERT_NE(picture, nullptr);
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    picture->get_Width(&w);
    picture->get_Height(&h);
    struct Case {
        const char* name;
        LONG cx, cy, xSrc, ySrc, cxSrc, cySrc;
        std::vector<uint32_t> expected;  // rows top first, X8R8G8B8 without alpha
    };
    // Source rectangles are in HIMETRIC and measured from the bottom edge, so starting at h with
    // height -h walks down from the top and gives an upright picture. Here w is 106, and the right
    // half starts at 53, which is pixel 53 * 4 / 106 = 2.
    const Case cases[] = {
        {"upright", 4, 2, 0, h, w, -h, {Quad(0, 0), Quad(1, 0), Quad(2, 0), Quad(3, 0),
                                        Quad(0, 1), Quad(1, 1), Quad(2, 1), Quad(3, 1)}},
        {"from the top edge: mirrored", 4, 2, 0, 0, w, h, {Quad(0, 1), Quad(1, 1), Quad(2, 1), Quad(3, 1),
                                                           Quad(0, 0), Quad(1, 0), Quad(2, 0), Quad(3, 0)}},
        {"twice as wide", 8, 2, 0, h, w, -h,
         {Quad(0, 0), Quad(0, 0), Quad(1, 0), Quad(1, 0), Quad(2, 0), Quad(2, 0), Quad(3, 0), Quad(3, 0),
          Quad(0, 1), Quad(0, 1), Quad(1, 1), Quad(1, 1), Quad(2, 1), Quad(2, 1), Quad(3, 1), Quad(3, 1)}},
        {"twice as tall", 4, 4, 0, h, w, -h, {Quad(0, 0), Quad(1, 0), Quad(2, 0), Quad(3, 0),
                                              Quad(0, 0), Quad(1, 0), Quad(2, 0), Quad(3, 0),
                                              Quad(0, 1), Quad(1, 1), Quad(2, 1), Quad(3, 1),
                                              Quad(0, 1), Quad(1, 1), Quad(2, 1), Quad(3, 1)}},
        {"right half", 2, 2, w / 2, h, w / 2, -h, {Quad(2, 0), Quad(3, 0), Quad(2, 1), Quad(3, 1)}},
    };
    for (const Case& c : cases) {
        // Render is given only the device context; the window the hook reports has to be found
        // through it.
        const HDC dc = GetDC(m_window);
        // Cleared for each case, so that a Render that never reaches the hook cannot pass on the
        // previous result.
        m_rendered = Rendered{};
        EXPECT_EQ(picture->Render(dc, 3, 5, c.cx, c.cy, c.xSrc, c.ySrc, c.cxSrc, c.cySrc, nullptr), S_OK) << c.name;
        ReleaseDC(m_window, dc);
        EXPECT_EQ(m_rendered.window, m_window) << c.name;
        EXPECT_EQ(m_rendered.x, 3) << c.name;
        EXPECT_EQ(m_rendered.y, 5) << c.name;
        // Stops the test on a wrong size, since the loop below indexes both lists by the expected
        // one.
        ASSERT_EQ(m_rendered.pixels.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(m_rendered.pixels[i] & 0xFFFFFF, c.expected[i]) << c.name << " pixel " << i;
    }
    const HDC dc = GetDC(m_window);
    EXPECT_EQ(picture->Render(dc, 0, 0, 0, 4, 0, h, w, -h, nullptr), E_INVALIDARG);
    EXPECT_EQ(picture->Render(dc, 0, 0, 4, 4, 0, h, 0, -h, nullptr), E_INVALIDARG);
    ReleaseDC(m_window, dc);
    // The picture is still valid; only the device context has ended, and that alone must make the
    // call fail.
    EXPECT_EQ(picture->Render(dc, 0, 0, 4, 4, 0, h, w, -h, nullptr), E_INVALIDARG);  // released
    picture->Release();
}

}  // namespace
