// Global memory blocks, the stream over them and OLE pictures (olectl.h).
// Pictures decode through the image readers of the texture functions
// (JPEG and BMP, as the system's picture loader reads them) and render by
// nearest-pixel stretching into the X window behind a device context.
#include <olectl.h>

#include "d3dx9/tex/image.h"
#include "win32/com/counted.h"
#include "win32/user/user.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Every block is a handle, fixed ones too: the memory is reached by locking.
struct Block {
    // GlobalLock hands out a pointer into this storage, so it must not be resized while locks is
    // above 0.
    std::vector<uint8_t> bytes;
    int locks = 0;
};

// Guards g_blocks and the contents and lock counts of its blocks. It is not recursive: code that
// holds it must not call the Global functions, which take it themselves.
std::mutex g_blocksMutex;
// The live handles. A handle is looked up here before it is followed, so a freed or foreign one is
// refused instead of read.
std::set<Block*> g_blocks;

// Call with g_blocksMutex held, and keep it while the result is in use, since GlobalFree on
// another thread may delete the block as soon as it is let go.
Block* FindBlock(HGLOBAL memory)
{
    auto* block = static_cast<Block*>(memory);
    return g_blocks.count(block) ? block : nullptr;
}

W32PictureRenderHook g_renderHook = nullptr;
void* g_renderHookContext = nullptr;

// A stream that keeps only the handle and looks the block up on each call, so a block freed
// meanwhile gives E_INVALIDARG and not a stale pointer. The bytes belong to the block and the
// position to the stream: two streams over one block share data but move apart.
class GlobalStream final : public w32com::Counted<IStream> {
public:
    GlobalStream(HGLOBAL memory, bool deleteOnRelease) : m_memory(memory), m_delete(deleteOnRelease) {}

    const GUID& InterfaceId() const override { return IID_IStream; }
    bool IsBaseInterface(REFIID riid) const override { return riid == IID_ISequentialStream; }

    // Running short is S_FALSE, which FAILED does not catch, so a caller that needs all the bytes
    // must compare the count. With 10 bytes in the block and the position at 6, asking for 8
    // copies 4.
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG bytes, ULONG* read) override
    {
        if (!buffer && bytes)
            return STG_E_INVALIDFUNCTION;
        std::lock_guard<std::mutex> lock(g_blocksMutex);
        Block* block = FindBlock(m_memory);
        if (!block)
            return E_INVALIDARG;
        const uint64_t size = block->bytes.size();
        // The position may lie past the end after a Seek or SetSize; the first test keeps size -
        // m_position from wrapping.
        const ULONG n = m_position >= size ? 0 : static_cast<ULONG>(std::min<uint64_t>(bytes, size - m_position));
        if (n)
            std::memcpy(buffer, block->bytes.data() + m_position, n);
        m_position += n;
        if (read)
            *read = n;
        return n == bytes ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG bytes, ULONG* written) override
    {
        if (!buffer && bytes)
            return STG_E_INVALIDFUNCTION;
        std::lock_guard<std::mutex> lock(g_blocksMutex);
        Block* block = FindBlock(m_memory);
        if (!block)
            return E_INVALIDARG;
        // Only growth is refused for a locked block; a write inside the present size goes through.
        if (m_position + bytes > block->bytes.size()) {
            if (block->locks)
                return STG_E_MEDIUMFULL;  // a locked block cannot move
            // The new bytes are zero, so a gap left by seeking past the end reads as zeros: 4
            // bytes written at 12 into a 10-byte block make it 16 bytes long, with bytes 10 and 11
            // zero.
            block->bytes.resize(m_position + bytes);
        }
        // buffer may be null when bytes is 0, and memcpy must not be given a null pointer.
        if (bytes)
            std::memcpy(block->bytes.data() + m_position, buffer, bytes);
        m_position += bytes;
        if (written)
            *written = bytes;
        return S_OK;
    }

    // A target past the end is accepted and does not grow the block; a later Write does. A target
    // before the start is refused and the position stays.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        std::lock_guard<std::mutex> lock(g_blocksMutex);
        Block* block = FindBlock(m_memory);
        if (!block)
            return E_INVALIDARG;
        int64_t base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<int64_t>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<int64_t>(block->bytes.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        const int64_t to = base + move.QuadPart;
        if (to < 0)
            return STG_E_INVALIDFUNCTION;
        m_position = static_cast<uint64_t>(to);
        if (position)
            position->QuadPart = m_position;
        return S_OK;
    }

    // Cuts the block or extends it with zeros. The position is left alone, even if it now lies
    // past the end.
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override
    {
        std::lock_guard<std::mutex> lock(g_blocksMutex);
        Block* block = FindBlock(m_memory);
        if (!block)
            return E_INVALIDARG;
        if (block->locks)
            return STG_E_MEDIUMFULL;
        block->bytes.resize(size.QuadPart);
        return S_OK;
    }

private:
    // GlobalFree takes g_blocksMutex, so the last reference must not be released while that is
    // held.
    ~GlobalStream()
    {
        if (m_delete)
            GlobalFree(m_memory);
    }

    HGLOBAL m_memory;
    bool m_delete;
    uint64_t m_position = 0;
};

// HIMETRIC counts hundredths of a millimetre, 2540 to the inch, here with 96 pixels to the inch.
// Adding 48, half the divisor, rounds to the nearest: 100 pixels give 254048 / 96, so 2646.
LONG PixelsToHimetric(UINT pixels)
{
    return static_cast<LONG>((static_cast<int64_t>(pixels) * 2540 + 48) / 96);
}

class Picture final : public w32com::Counted<IPicture> {
public:
    // Render divides by the sizes and indexes argb by them, so both must be above 0 and argb must
    // hold width times height pixels. OleLoadPicture checks this first.
    Picture(UINT width, UINT height, std::vector<uint32_t> argb)
        : m_width(width), m_height(height), m_argb(std::move(argb))
    {
    }

    const GUID& InterfaceId() const override { return IID_IPicture; }

    HRESULT STDMETHODCALLTYPE get_Type(SHORT* type) override
    {
        if (!type)
            return E_POINTER;
        *type = PICTYPE_BITMAP;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* width) override
    {
        if (!width)
            return E_POINTER;
        *width = PixelsToHimetric(m_width);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* height) override
    {
        if (!height)
            return E_POINTER;
        *height = PixelsToHimetric(m_height);
        return S_OK;
    }

    // Picks for each target pixel the source pixel under its centre, builds the whole result in
    // memory, then passes it to the window and the hook. The source rectangle is in HIMETRIC, and
    // a negative cxSrc or cySrc walks it backwards.
    HRESULT STDMETHODCALLTYPE Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                                     OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc,
                                     LPCRECT) override
    {
        const HWND window = w32u::WindowOfDc(dc);
        if (!window || cx <= 0 || cy <= 0 || cxSrc == 0 || cySrc == 0)
            return E_INVALIDARG;
        // Bound what one call may allocate: a window larger than any screen is
        // a caller's mistake, not a picture to make.
        if (static_cast<int64_t>(cx) * cy > (int64_t(1) << 26))
            return E_INVALIDARG;
        // Rounded as get_Width and get_Height round, so a caller that passes their values back
        // covers exactly the whole picture.
        const double hmWidth = PixelsToHimetric(m_width), hmHeight = PixelsToHimetric(m_height);
        std::vector<int> columns(static_cast<size_t>(cx));
        // The source column depends on c alone, so it is worked out once and used for each row. A
        // picture 4 pixels wide measures 106; drawn 8 wide, column 3 has its centre at 46.375,
        // which is 1.75 pixels, so source column 1.
        for (LONG c = 0; c < cx; ++c) {
            const double sx = xSrc + (c + 0.5) * cxSrc / cx;
            columns[c] = std::clamp(static_cast<int>(std::floor(sx * m_width / hmWidth)), 0,
                                    static_cast<int>(m_width) - 1);
        }
        std::vector<uint32_t> out(static_cast<size_t>(cx) * cy);
        for (LONG r = 0; r < cy; ++r) {
            // HIMETRIC y counts up from the bottom edge; rows count down.
            const double sy = ySrc + (r + 0.5) * cySrc / cy;
            // With ySrc the full height and cySrc its negative, the first target row reads the top
            // of the picture. The clamp repeats the edge pixels where the source rectangle reaches
            // outside.
            const int row = std::clamp(static_cast<int>(std::floor((hmHeight - sy) * m_height / hmHeight)), 0,
                                       static_cast<int>(m_height) - 1);
            const uint32_t* from = &m_argb[static_cast<size_t>(row) * m_width];
            uint32_t* to = &out[static_cast<size_t>(r) * cx];
            for (LONG c = 0; c < cx; ++c)
                to[c] = from[columns[c]] | 0xFF000000u;
        }
        // Without an X window the drawing is skipped, but the hook still runs and the call
        // succeeds.
        if (const unsigned long xid = W32XidFromWindow(window))
            w32u::XPutPixels(xid, out.data(), cx, cy, x, y);
        // The pixels are a local buffer, so the hook must copy what it wants to keep.
        if (g_renderHook)
            g_renderHook(window, x, y, cx, cy, reinterpret_cast<const DWORD*>(out.data()), g_renderHookContext);
        return S_OK;
    }

private:
    ~Picture() = default;

    UINT m_width, m_height;
    std::vector<uint32_t> m_argb;  // top row first
};

}  // namespace

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes)
{
    if (flags & ~static_cast<UINT>(GMEM_MOVEABLE | GMEM_ZEROINIT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto block = std::make_unique<Block>();
    try {
        block->bytes.resize(bytes);  // zeroed, asked or not
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    // The unique_ptr gives the block up only after the insert, so an insert that throws leaks
    // nothing.
    g_blocks.insert(block.get());
    return block.release();
}

// The pointer holds until the matching GlobalUnlock, because the stream will not resize a locked
// block. Locks nest, each needing its own unlock.
LPVOID WINAPI GlobalLock(HGLOBAL memory)
{
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    Block* block = FindBlock(memory);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++block->locks;
    // A zero-byte block has no memory to lock.
    return block->bytes.empty() ? nullptr : block->bytes.data();
}

// FALSE means either that the last lock is gone or that the call failed; the last error, NO_ERROR
// in the first case, tells them apart.
BOOL WINAPI GlobalUnlock(HGLOBAL memory)
{
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    Block* block = FindBlock(memory);
    if (!block || block->locks == 0) {
        SetLastError(block ? ERROR_NOT_LOCKED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --block->locks;
    if (block->locks == 0)
        SetLastError(NO_ERROR);
    return block->locks ? TRUE : FALSE;
}

// 0 stands for an unknown handle as well as for an empty block.
SIZE_T WINAPI GlobalSize(HGLOBAL memory)
{
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    Block* block = FindBlock(memory);
    return block ? block->bytes.size() : 0;
}

// Returns null on success and the handle itself on failure. The lock count is not looked at, so
// pointers from GlobalLock must be out of use by now.
HGLOBAL WINAPI GlobalFree(HGLOBAL memory)
{
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    Block* block = FindBlock(memory);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    g_blocks.erase(block);
    delete block;
    return nullptr;
}

// Without a block it makes an empty one, which Write then grows. With deleteOnRelease the stream
// frees the block when it is destroyed.
HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (!memory) {
        memory = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!memory)
            return E_OUTOFMEMORY;
    } else {
        std::lock_guard<std::mutex> lock(g_blocksMutex);
        if (!FindBlock(memory))
            return E_INVALIDARG;
    }
    *stream = new GlobalStream(memory, deleteOnRelease != FALSE);
    return S_OK;
}

// Collects the encoded bytes, checks the format, decodes and hands the pixels to a new Picture. A
// size of 0 or less means the rest of the stream. On failure *out is null, provided out itself is
// not.
HRESULT WINAPI OleLoadPicture(LPSTREAM stream, LONG size, BOOL, REFIID riid, LPVOID* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_POINTER;
    if (riid != IID_IPicture && riid != IID_IUnknown)
        return E_NOINTERFACE;
    std::vector<uint8_t> data;
    if (size > 0) {
        data.resize(static_cast<size_t>(size));
    } else {
        // The rest of the stream.
        ULARGE_INTEGER here{}, end{};
        LARGE_INTEGER zero{};
        // A move by 0 only reports a position: first the current one, then the end. The second
        // leaves the stream at its end, hence the move back below.
        if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &here)) || FAILED(stream->Seek(zero, STREAM_SEEK_END, &end)))
            return CTL_E_INVALIDPICTURE;
        LARGE_INTEGER back{};
        back.QuadPart = static_cast<LONGLONG>(here.QuadPart);
        stream->Seek(back, STREAM_SEEK_SET, nullptr);
        if (end.QuadPart <= here.QuadPart || end.QuadPart - here.QuadPart > (uint64_t(1) << 30))
            return CTL_E_INVALIDPICTURE;
        data.resize(static_cast<size_t>(end.QuadPart - here.QuadPart));
    }
    ULONG read = 0;
    // A short read is S_FALSE and passes FAILED, so the count is compared too.
    if (FAILED(stream->Read(data.data(), static_cast<ULONG>(data.size()), &read)) || read != data.size())
        return CTL_E_INVALIDPICTURE;
    D3DXIMAGE_INFO info{};
    // Tested before decoding, so a picture in another format is turned away without that work.
    if (FAILED(d3dx9::ReadImageInfo(data.data(), data.size(), &info)) ||
        (info.ImageFileFormat != D3DXIFF_JPG && info.ImageFileFormat != D3DXIFF_BMP))
        return CTL_E_INVALIDPICTURE;
    d3dx9::Image image;
    if (FAILED(d3dx9::DecodeImage(data.data(), data.size(), &image)) || image.data.empty())
        return CTL_E_INVALIDPICTURE;
    const d3dx9::ImageLevel& level = image.Level(0, 0);
    std::vector<uint32_t> argb = d3dx9::LevelToArgb(level);
    if (level.width == 0 || level.height == 0 || argb.size() != static_cast<size_t>(level.width) * level.height)
        return CTL_E_INVALIDPICTURE;
    *out = static_cast<IPicture*>(new Picture(level.width, level.height, std::move(argb)));
    return S_OK;
}

// A null hook turns the calls off. The two values are set without a lock, so change them only
// while no Render is running.
void W32SetPictureRenderHook(W32PictureRenderHook hook, void* context)
{
    g_renderHook = hook;
    g_renderHookContext = context;
}
