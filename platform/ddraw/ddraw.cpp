// DirectDraw 7 stand-in: one display with one overlay engine. Surfaces are
// plain memory; the overlay's pitch is wider than its row, as drivers' are,
// so that callers that ignore the pitch show it. A flip swaps the overlay's
// two buffers and decodes the one now shown, which the desktop composes
// where it paints the destination key. The device list and the video memory
// come from the window layer's monitors and the Direct3D adapter model.
#include "ddraw.h"
#include "ddraw_test.h"
#include "w32_display.h"
#include "winuser.h"
#include "ddraw/shown.h"
#include "win32/user/user.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Guards the three globals below and the contents of every Chain. It is not recursive, and
// composing the desktop takes it too, so repaints are requested only after it is released.
std::mutex g_mutex;
// What the pretended hardware can do. GetCaps reports it, and CreateSurface and PlaceOverlay
// refuse what it lacks.
ddraw_test::Offer g_offer;
// The overlay as last shown. Show fills in the decoded frame, PlaceOverlay the position and key,
// and ComposeShownOverlay paints from it.
ddraw_test::Shown g_shown;
// Bumped by LoseSurfaces: a surface made before the current generation is lost.
unsigned g_lossGeneration = 0;

int Clamp8(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Video-range YUV to opaque RGB: y 16 with u and v at 128 gives black, y 235 gives 1.164 * 219 =
// 254.9, rounded to 255, white. An all-zero buffer is not black: green comes to -18.6 + 104.1 +
// 50.0, so it decodes to 0xFF008700.
uint32_t YuvToRgb(int y, int u, int v)
{
    const double c = 1.164 * (y - 16), d = u - 128.0, e = v - 128.0;
    const int r = Clamp8(int(c + 1.596 * e + 0.5));
    const int g = Clamp8(int(c - 0.813 * e - 0.391 * d + 0.5));
    const int b = Clamp8(int(c + 2.018 * d + 0.5));
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Both formats pack two pixels into four bytes. The two bytes per pixel assumed by Blt,
// FillFormat, the pitch and Decode hold only for such formats.
bool IsYuvFourCC(DWORD fourCC)
{
    return fourCC == MAKEFOURCC('U', 'Y', 'V', 'Y') || fourCC == MAKEFOURCC('Y', 'U', 'Y', '2');
}

// The memory of one flipping chain: two buffers, the front shown.
struct Chain {
    // Shared by the front and back surfaces. Neither surface is tied to a buffer: front names the
    // one shown, and Surface::Index works out whose is whose. The lock flags follow the buffer
    // number, not the surface.
    int width = 0, height = 0;
    long pitch = 0;
    DWORD fourCC = 0;
    std::vector<uint8_t> buffers[2];
    int front = 0;
    bool locked[2] = {false, false};
};

class Surface;

// The factory object. Surfaces keep no pointer to it and work on the globals and their Chain, so
// they may outlive it.
class DirectDraw final : public IDirectDraw7 {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (std::memcmp(&iid, &IID_IDirectDraw7, sizeof(GUID)) == 0 ||
            std::memcmp(&iid, &IID_IUnknown, sizeof(GUID)) == 0) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the member is gone after the delete.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface,
                                            IUnknown* outer) override;
    HRESULT STDMETHODCALLTYPE GetCaps(LPDDCAPS driverCaps, LPDDCAPS helCaps) override
    {
        if (!driverCaps && !helCaps)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::mutex> lock(g_mutex);
        if (driverCaps) {
            if (driverCaps->dwSize != sizeof(DDCAPS))
                return DDERR_INVALIDPARAMS;
            // Clearing first means a feature that is not offered reads as zero; dwSize has to be
            // put back afterwards.
            std::memset(driverCaps, 0, sizeof(DDCAPS));
            driverCaps->dwSize = sizeof(DDCAPS);
            driverCaps->dwCaps = DDCAPS_COLORKEY;
            if (g_offer.overlay) {
                driverCaps->dwCaps |= DDCAPS_OVERLAY | DDCAPS_OVERLAYFOURCC;
                driverCaps->dwMaxVisibleOverlays = 1;
                driverCaps->dwCurrVisibleOverlays = g_shown.visible ? 1 : 0;
                driverCaps->dwNumFourCCCodes = DWORD(g_offer.fourCCs.size());
            }
            if (g_offer.stretch) {
                driverCaps->dwCaps |= DDCAPS_OVERLAYSTRETCH;
                // From 0.001 to 100 times the source size.
                driverCaps->dwMinOverlayStretch = 1;       // thousandths
                driverCaps->dwMaxOverlayStretch = 100000;
            }
            if (g_offer.destColorKey)
                driverCaps->dwCKeyCaps |= DDCKEYCAPS_DESTOVERLAY;
        }
        if (helCaps) {
            if (helCaps->dwSize != sizeof(DDCAPS))
                return DDERR_INVALIDPARAMS;
            // Nothing is emulated in software, so these capabilities stay zero apart from the
            // size.
            std::memset(helCaps, 0, sizeof(DDCAPS));
            helCaps->dwSize = sizeof(DDCAPS);
        }
        return DD_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD flags) override
    {
        // The window is ignored. One of these two bits must be present, so an accepted level is
        // never zero and CreateSurface can use zero for "not set yet".
        if ((flags & (DDSCL_NORMAL | DDSCL_EXCLUSIVE)) == 0)
            return DDERR_INVALIDPARAMS;
        m_level = flags;
        return DD_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override
    {
        if (!caps || (!total && !free))
            return DDERR_INVALIDPARAMS;
        const DWORD known = DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
        // Video memory must be asked for, with the local flag as the one permitted addition; other
        // kinds of memory are refused.
        if (!(caps->dwCaps & DDSCAPS_VIDEOMEMORY) || (caps->dwCaps & ~known))
            return DDERR_INVALIDPARAMS;
        const DWORD bytes = W32DefaultAdapterVideoMemory();
        if (total)
            *total = bytes;
        if (free)
            *free = bytes;  // the overlay's few buffers are plain memory, not counted
        return DD_OK;
    }

    DWORD m_level = 0;

private:
    std::atomic<ULONG> m_refs{1};
};

// One class for the three roles. A primary surface has no Chain, so each method must deal with
// Kind::Primary before it touches Buffer() or Index().
class Surface final : public IDirectDrawSurface7 {
public:
    enum class Kind { Primary, OverlayFront, OverlayBack };

    // Called with g_mutex held, since it reads the loss generation. Taking the current one makes a
    // new surface start out as not lost.
    Surface(Kind kind, std::shared_ptr<Chain> chain, Surface* owner)
        : m_kind(kind), m_chain(std::move(chain)), m_owner(owner), m_generation(g_lossGeneration)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (std::memcmp(&iid, &IID_IDirectDrawSurface7, sizeof(GUID)) == 0 ||
            std::memcmp(&iid, &IID_IUnknown, sizeof(GUID)) == 0) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The back buffer of a chain lives as long as its front: its references
    // count on the front, as with an attached surface.
    ULONG STDMETHODCALLTYPE AddRef() override { return m_owner ? m_owner->AddRef() : ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // A back buffer never counts for itself, so releasing it may end the whole chain, this
        // object included.
        if (m_owner)
            return m_owner->Release();
        const ULONG left = --m_refs;
        if (left == 0) {
            // The overlay disappears with its front surface. The inner block lets go of the mutex
            // before the deletes.
            if (m_kind == Kind::OverlayFront) {
                std::lock_guard<std::mutex> lock(g_mutex);
                g_shown.visible = false;
            }
            // Deleted directly, because the back buffer's Release would come back to this object.
            // The Chain goes once both surfaces have dropped their share.
            delete m_back;
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE Blt(LPRECT destRect, LPDIRECTDRAWSURFACE7 source, LPRECT, DWORD flags,
                                  LPDDBLTFX fx) override
    {
        // The loss check comes first, so even a primary surface, where a fill does nothing,
        // reports that it must be restored.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (Lost())
            return DDERR_SURFACELOST;
        if (!(flags & DDBLT_COLORFILL) || source || !fx)
            return DDERR_UNSUPPORTED;  // colour fills are all the output needs
        if (m_kind == Kind::Primary)
            return DD_OK;              // the desktop is not ours to paint
        std::vector<uint8_t>& bits = Buffer();
        RECT r{0, 0, m_chain->width, m_chain->height};
        // The rectangle must be non-empty and lie wholly inside the surface. It is refused, not
        // clipped, because the loop below writes without further checks.
        if (destRect) {
            if (destRect->left < 0 || destRect->top < 0 || destRect->right > m_chain->width ||
                destRect->bottom > m_chain->height || destRect->left >= destRect->right ||
                destRect->top >= destRect->bottom)
                return DDERR_INVALIDRECT;
            r = *destRect;
        }
        // A packed pair is two pixels: the fill value is the group's 16 bits per pixel.
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) {
                // Rows are a pitch apart, not a width. At width 320 the pitch is 704, so pixel (3,
                // 2) starts at 2 * 704 + 3 * 2 = 1414.
                uint8_t* p = &bits[size_t(y) * m_chain->pitch + size_t(x) * 2];
                // Low byte first: in YUY2 a fill of 0x8010 writes 10 80 10 80, which is y 16 with
                // u and v 128, black. UYVY needs 0x1080 for the same colour.
                p[0] = uint8_t(fx->dwFillColor);
                p[1] = uint8_t(fx->dwFillColor >> 8);
            }
        return DD_OK;
    }

    HRESULT STDMETHODCALLTYPE Flip(LPDIRECTDRAWSURFACE7 target, DWORD flags) override
    {
        // FlipChain has released g_mutex by the time it returns. Repainting inside it would
        // deadlock as soon as the desktop composed the overlay on this thread.
        const HRESULT hr = FlipChain(target, flags);
        if (hr == DD_OK)
            w32u::RepaintDesktop(false);  // the desktop shows the new frame where it paints the key
        return hr;
    }

    HRESULT FlipChain(LPDIRECTDRAWSURFACE7 target, DWORD)
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (m_kind != Kind::OverlayFront || target)
            return DDERR_NOTFLIPPABLE;
        // Both surfaces must be restored after a loss before the chain flips again.
        if (Lost() || (m_back && m_back->Lost()))
            return DDERR_SURFACELOST;
        // A caller holding a locked pointer writes without g_mutex. Refusing the flip keeps that
        // buffer from changing roles under it.
        if (m_chain->locked[0] || m_chain->locked[1])
            return DDERR_SURFACEBUSY;
        // Only the index changes; no pixels move. With front going from 0 to 1, the back surface
        // now stands for buffer 0.
        m_chain->front ^= 1;
        ++g_shown.flips;
        Show();
        return DD_OK;
    }

    HRESULT STDMETHODCALLTYPE GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* surface) override
    {
        if (!caps || !surface)
            return DDERR_INVALIDPARAMS;
        *surface = nullptr;
        if (m_kind != Kind::OverlayFront || !(caps->dwCaps & DDSCAPS_BACKBUFFER))
            return DDERR_NOTFOUND;
        m_back->AddRef();
        *surface = m_back;
        return DD_OK;
    }

    HRESULT STDMETHODCALLTYPE GetPixelFormat(LPDDPIXELFORMAT format) override
    {
        if (!format)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::mutex> lock(g_mutex);
        if (Lost())
            return DDERR_SURFACELOST;
        FillFormat(*format);
        return DD_OK;
    }

    // Works on a lost surface too, unlike GetPixelFormat, as size and format survive a loss.
    HRESULT STDMETHODCALLTYPE GetSurfaceDesc(LPDDSURFACEDESC2 desc) override
    {
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::mutex> lock(g_mutex);
        Describe(*desc);
        return DD_OK;
    }

    HRESULT STDMETHODCALLTYPE IsLost() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        return Lost() ? DDERR_SURFACELOST : DD_OK;
    }

    HRESULT STDMETHODCALLTYPE Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD, HANDLE) override
    {
        // Only the whole surface can be locked. The flags and the event handle are ignored.
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2) || rect)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::mutex> lock(g_mutex);
        if (Lost())
            return DDERR_SURFACELOST;
        if (m_kind == Kind::Primary)
            return DDERR_UNSUPPORTED;  // the desktop's pixels are not ours to read
        // A reference into the Chain, so setting it below marks the buffer itself as locked.
        bool& locked = m_chain->locked[Index()];
        if (locked)
            return DDERR_SURFACEBUSY;
        locked = true;
        // Describe clears the structure, so the pointer and its flag can only be filled in after
        // it.
        Describe(*desc);
        desc->dwFlags |= DDSD_LPSURFACE | DDSD_PITCH;
        // Stays valid while the chain lives, since the buffers are sized once at creation and
        // never resized. The caller must step by lPitch.
        desc->lpSurface = Buffer().data();
        return DD_OK;
    }

    HRESULT STDMETHODCALLTYPE Restore() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // A surface that is not lost keeps its contents; only a real restore clears them.
        if (!Lost())
            return DD_OK;
        // Restores this surface alone: the front and back of a chain each need their own call.
        // Several losses in a row are made good by one call, since it takes over the latest
        // generation.
        m_generation = g_lossGeneration;
        if (m_kind != Kind::Primary)
            std::fill(Buffer().begin(), Buffer().end(), uint8_t(0));
        return DD_OK;
    }

    HRESULT STDMETHODCALLTYPE Unlock(LPRECT) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (m_kind == Kind::Primary)
            return DDERR_NOTLOCKED;
        // No loss check here: a buffer locked before a loss can still be unlocked, and must be
        // before the chain can flip.
        bool& locked = m_chain->locked[Index()];
        if (!locked)
            return DDERR_NOTLOCKED;
        locked = false;
        return DD_OK;
    }

    HRESULT STDMETHODCALLTYPE UpdateOverlay(LPRECT sourceRect, LPDIRECTDRAWSURFACE7 dest, LPRECT destRect,
                                            DWORD flags, LPDDOVERLAYFX fx) override
    {
        // As in Flip, the repaint waits until PlaceOverlay has released the mutex.
        const HRESULT hr = PlaceOverlay(sourceRect, dest, destRect, flags, fx);
        if (hr == DD_OK)
            w32u::RepaintDesktop(false);
        return hr;
    }

    HRESULT PlaceOverlay(LPRECT sourceRect, LPDIRECTDRAWSURFACE7 dest, LPRECT destRect, DWORD flags,
                         LPDDOVERLAYFX fx)
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (m_kind != Kind::OverlayFront || !dest)
            return DDERR_INVALIDPARAMS;
        // Relies on dest being a surface made by this file; the cast checks nothing.
        auto* target = static_cast<Surface*>(dest);
        if (target->m_kind != Kind::Primary)
            return DDERR_INVALIDPARAMS;
        if (Lost() || target->Lost())
            return DDERR_SURFACELOST;
        // Hiding is looked at first, so it wins over DDOVER_SHOW and needs no valid rectangles or
        // effects.
        if (flags & DDOVER_HIDE) {
            g_shown.visible = false;
            return DD_OK;
        }
        if (!(flags & DDOVER_SHOW))
            return DDERR_INVALIDPARAMS;
        // The key is read from fx further down, so fx must be there and have the expected size.
        if ((flags & DDOVER_KEYDESTOVERRIDE) && (!fx || fx->dwSize != sizeof(DDOVERLAYFX)))
            return DDERR_INVALIDPARAMS;
        if ((flags & DDOVER_KEYDESTOVERRIDE) && !g_offer.destColorKey)
            return DDERR_UNSUPPORTED;
        RECT src{0, 0, m_chain->width, m_chain->height};
        // The source must be a non-empty part of the surface, because ComposeShownOverlay indexes
        // the decoded pixels with it unchecked.
        if (sourceRect) {
            if (sourceRect->left < 0 || sourceRect->top < 0 || sourceRect->right > m_chain->width ||
                sourceRect->bottom > m_chain->height || sourceRect->left >= sourceRect->right ||
                sourceRect->top >= sourceRect->bottom)
                return DDERR_INVALIDRECT;
            src = *sourceRect;
        }
        // Without a rectangle the overlay covers the primary screen. A given one is not checked
        // here: ComposeShownOverlay clips it and paints nothing for an empty one.
        RECT dst{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (destRect)
            dst = *destRect;
        // Any difference in size counts, shrinking included: 320x240 shown at 640x480 needs the
        // stretch offer, at 320x240 it does not.
        const bool stretched = (dst.right - dst.left) != (src.right - src.left) ||
                               (dst.bottom - dst.top) != (src.bottom - src.top);
        if (stretched && !g_offer.stretch)
            return DDERR_UNSUPPORTED;
        // All checks are done before the first write, so a refused call leaves the previous
        // placement as it was.
        g_shown.visible = true;
        g_shown.fourCC = m_chain->fourCC;
        g_shown.key = (flags & DDOVER_KEYDESTOVERRIDE) ? fx->dckDestColorkey.dwColorSpaceLowValue : 0;
        g_shown.source = src;
        g_shown.dest = dst;
        g_shown.width = m_chain->width;
        g_shown.height = m_chain->height;
        Show();
        return DD_OK;
    }

    // Set by CreateSurface for flipping chains and null otherwise. It holds no reference of its
    // own.
    Surface* m_back = nullptr;  // the front's attached back buffer (owned)

    // What the display shows now: the front buffer (the lock is held).
    void Show()
    {
        // The frame is taken at this moment. Later writes to the front buffer reach the screen
        // only with the next successful Flip or showing UpdateOverlay.
        g_shown.bytes = m_chain->buffers[m_chain->front];
        g_shown.pitch = m_chain->pitch;
        // The whole buffer is decoded, not just the source rectangle, so the pixels are indexed by
        // the surface width with no pitch.
        g_shown.pixels = ddraw_test::Decode(g_shown.bytes.data(), m_chain->width, m_chain->height, m_chain->pitch,
                                            m_chain->fourCC);
    }

private:
    friend class DirectDraw;
    // LoseSurfaces taking the generation from 0 to 1 makes every surface stamped 0 lost at once,
    // without a list of them.
    bool Lost() const { return m_generation != g_lossGeneration; }
    // The back surface gets the buffer that is not shown: with front 1, the front surface uses
    // buffer 1 and the back surface buffer 0. Valid only with a Chain.
    int Index() const { return m_kind == Kind::OverlayBack ? m_chain->front ^ 1 : m_chain->front; }
    std::vector<uint8_t>& Buffer() { return m_chain->buffers[Index()]; }

    // Reads the Chain's format for overlays, so the primary, which has none, is branched off
    // first.
    void FillFormat(DDPIXELFORMAT& f) const
    {
        std::memset(&f, 0, sizeof f);
        f.dwSize = sizeof f;
        if (m_kind == Kind::Primary) {
            f.dwFlags = DDPF_RGB;
            f.dwRGBBitCount = 32;
            f.dwRBitMask = 0x00FF0000;
            f.dwGBitMask = 0x0000FF00;
            f.dwBBitMask = 0x000000FF;
        } else {
            f.dwFlags = DDPF_FOURCC;
            f.dwFourCC = m_chain->fourCC;
            f.dwRGBBitCount = 16;
        }
    }

    void Describe(DDSURFACEDESC2& d) const
    {
        // The size is the caller's and has to survive the clearing.
        const DWORD size = d.dwSize;
        std::memset(&d, 0, sizeof d);
        d.dwSize = size;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_PITCH;
        if (m_kind == Kind::Primary) {
            d.dwWidth = DWORD(GetSystemMetrics(SM_CXSCREEN));
            d.dwHeight = DWORD(GetSystemMetrics(SM_CYSCREEN));
            // Four bytes per pixel to match the 32 bits in FillFormat: a screen 1920 wide reports
            // 7680.
            d.lPitch = LONG(d.dwWidth * 4);
            d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VISIBLE | DDSCAPS_VIDEOMEMORY;
        } else {
            d.dwWidth = DWORD(m_chain->width);
            d.dwHeight = DWORD(m_chain->height);
            d.lPitch = LONG(m_chain->pitch);
            d.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY |
                               (m_kind == Kind::OverlayBack ? DDSCAPS_BACKBUFFER : DDSCAPS_FRONTBUFFER);
        }
        FillFormat(d.ddpfPixelFormat);
    }

    Kind m_kind;
    // Null for the primary surface.
    std::shared_ptr<Chain> m_chain;
    Surface* m_owner;  // set for a back buffer
    // The loss generation this surface was made or last restored in.
    unsigned m_generation;
    // Starts with the creator's reference. Unused in a back buffer, whose calls go to m_owner.
    std::atomic<ULONG> m_refs{1};
};

HRESULT DirectDraw::CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface, IUnknown* outer)
{
    if (!desc || !surface || desc->dwSize != sizeof(DDSURFACEDESC2) || !(desc->dwFlags & DDSD_CAPS))
        return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (!m_level)
        return DDERR_NOCOOPERATIVELEVELSET;
    const DWORD caps = desc->ddsCaps.dwCaps;
    // Done before g_mutex is taken, as composing the desktop needs that mutex itself.
    if (caps & DDSCAPS_PRIMARYSURFACE)
        w32u::EnsureDesktopWindows();  // the desktop that shows the overlay
    std::lock_guard<std::mutex> lock(g_mutex);
    if (caps & DDSCAPS_PRIMARYSURFACE) {
        if (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT))
            return DDERR_INVALIDPARAMS;  // the primary is the display as it is
        *surface = new Surface(Surface::Kind::Primary, nullptr, nullptr);
        return DD_OK;
    }
    if (!(caps & DDSCAPS_OVERLAY))
        return DDERR_UNSUPPORTED;
    if (!g_offer.overlay)
        return DDERR_NOOVERLAYHW;
    const DWORD needed = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    // The limit also bounds memory: 16384 wide gives a pitch of 32832, so at full height one
    // buffer takes 537,919,488 bytes.
    if ((desc->dwFlags & needed) != needed || desc->dwWidth == 0 || desc->dwHeight == 0 ||
        desc->dwWidth > 16384 || desc->dwHeight > 16384)
        return DDERR_INVALIDPARAMS;
    const bool flipping = (caps & DDSCAPS_FLIP) != 0;
    if (flipping && (!(caps & DDSCAPS_COMPLEX) || !(desc->dwFlags & DDSD_BACKBUFFERCOUNT) ||
                     desc->dwBackBufferCount != 1))
        return DDERR_INVALIDPARAMS;  // one back buffer is what this engine flips
    const DDPIXELFORMAT& f = desc->ddpfPixelFormat;
    // The format has to be on offer and also be one that Decode can read, whatever the offer
    // lists.
    if (!(f.dwFlags & DDPF_FOURCC) || !IsYuvFourCC(f.dwFourCC) ||
        std::find(g_offer.fourCCs.begin(), g_offer.fourCCs.end(), f.dwFourCC) == g_offer.fourCCs.end())
        return DDERR_INVALIDPIXELFORMAT;
    auto chain = std::make_shared<Chain>();
    chain->width = int(desc->dwWidth);
    chain->height = int(desc->dwHeight);
    // The row is rounded up to 64 bytes and a further 64 are added, so the pitch always exceeds
    // the row: width 320 gives 640 + 64 = 704, width 321 gives 704 + 64 = 768.
    chain->pitch = long((desc->dwWidth * 2 + 63) / 64 * 64 + 64);
    chain->fourCC = f.dwFourCC;
    // Both buffers are allocated and zeroed, for a surface without a back buffer too.
    for (auto& b : chain->buffers)
        b.assign(size_t(chain->pitch) * chain->height, 0);
    auto* front = new Surface(Surface::Kind::OverlayFront, chain, nullptr);
    // The back surface shares the Chain and names the front as its owner; the front's single
    // reference is the one the caller gets.
    if (flipping)
        front->m_back = new Surface(Surface::Kind::OverlayBack, chain, front);
    *surface = front;
    return DD_OK;
}

}  // namespace

// The new object starts with one reference, which becomes the caller's. The output pointer is
// cleared first, so it is null after every later failure.
extern "C" HRESULT WINAPI DirectDrawCreateEx(GUID* guid, LPVOID* object, REFIID iid, IUnknown* outer)
{
    if (!object)
        return DDERR_INVALIDPARAMS;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (guid)
        return DDERR_INVALIDPARAMS;  // one display: only the default one exists
    if (std::memcmp(&iid, &IID_IDirectDraw7, sizeof(GUID)) != 0)
        return DDERR_INVALIDPARAMS;
    if (w32_display_test::DirectDrawFails())
        return DDERR_GENERIC;
    *object = static_cast<IDirectDraw7*>(new DirectDraw());
    return DD_OK;
}

extern "C" HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags)
{
    if (!callback)
        return DDERR_INVALIDPARAMS;
    char description[] = "Primary Display Driver";
    char driver[] = "display";
    // The default display comes first, marked by a null GUID. A callback returning FALSE ends the
    // enumeration, which still counts as success.
    if (!callback(nullptr, description, driver, context, nullptr))
        return DD_OK;
    if (!(flags & DDENUM_ATTACHEDSECONDARYDEVICES))
        return DD_OK;
    // Carries the callback, its context and the running number through the single LPARAM. It can
    // live on the stack because EnumDisplayMonitors finishes before returning.
    struct Walk {
        LPDDENUMCALLBACKEXA callback;
        LPVOID context;
        DWORD index;
    } walk{callback, context, 0};
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM param) -> BOOL {
            auto* w = reinterpret_cast<Walk*>(param);
            MONITORINFOEXA info{};
            info.cbSize = sizeof info;
            // A monitor without information is left out and uses up no number; the walk goes on.
            if (!GetMonitorInfoA(monitor, reinterpret_cast<LPMONITORINFO>(&info)))
                return TRUE;
            // A device GUID of its own per monitor, stable within the run.
            GUID id = {0x67685559, 0x3106, 0x11d0, {0xb9, 0x71, 0x00, 0xaa, 0x00, 0x34, 0x2f, 0x00}};
            // Only the first field varies: the first monitor reported gets 0x6768555A, the second
            // 0x6768555B.
            id.Data1 += ++w->index;
            char desc[] = "Display device";
            // The callback's answer is passed on, so FALSE stops the monitor walk as well.
            return w->callback(&id, desc, info.szDevice, w->context, monitor);
        },
        reinterpret_cast<LPARAM>(&walk));
    return DD_OK;
}

namespace ddraw_test {

// Takes effect for later calls; surfaces already made stay as they are.
void SetOffer(const Offer& offer)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_offer = offer;
}

// The loss generation is left alone, so surfaces lost before a reset remain lost until restored.
void Reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_offer = Offer();
    g_shown = Shown();
}

void LoseSurfaces()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_lossGeneration;
}

Shown Overlay()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_shown;
}

// Needs height * pitch readable bytes and takes no lock. Anything other than UYVY is read as YUY2.
std::vector<uint32_t> Decode(const uint8_t* bits, int width, int height, long pitch, DWORD fourCC)
{
    std::vector<uint32_t> out(size_t(width) * height, 0);
    const bool uyvy = fourCC == MAKEFOURCC('U', 'Y', 'V', 'Y');
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bits + size_t(y) * pitch;
        for (int x = 0; x < width; x += 2) {
            const uint8_t* g = row + size_t(x) * 2;
            // The two pixels of a group share u and v. The byte order is u y0 v y1 in UYVY and y0
            // u y1 v in YUY2.
            const int u = uyvy ? g[0] : g[1], y0 = uyvy ? g[1] : g[0];
            const int v = uyvy ? g[2] : g[3], y1 = uyvy ? g[3] : g[2];
            out[size_t(y) * width + x] = YuvToRgb(y0, u, v);
            // With an odd width the last group has one visible pixel. Its other two bytes lie
            // beyond the row, in the padding that the chain's pitch provides.
            if (x + 1 < width)
                out[size_t(y) * width + x + 1] = YuvToRgb(y1, u, v);
        }
    }
    return out;
}

void ComposeOverlay(std::vector<uint32_t>& desktop, int width, int height)
{
    w32ddraw::ComposeShownOverlay(desktop, width, height, 0, 0);
}

}  // namespace ddraw_test

namespace w32ddraw {

// The key is written even when nothing is visible, so the caller has to go by the return value.
bool ShownOverlayKey(uint32_t& key)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    key = g_shown.key & 0xFFFFFF;
    return g_shown.visible;
}

// The origin is the screen position of the first desktop pixel: with originX -1920, screen column
// -1920 is index 0 of a row.
void ComposeShownOverlay(std::vector<uint32_t>& desktop, int width, int height, int originX, int originY)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const ddraw_test::Shown& s = g_shown;
    // The size check keeps the writes below inside the caller's buffer.
    if (!s.visible || s.pixels.empty() || desktop.size() < size_t(width) * height)
        return;
    const LONG dw = s.dest.right - s.dest.left, dh = s.dest.bottom - s.dest.top;
    const LONG sw = s.source.right - s.source.left, sh = s.source.bottom - s.source.top;
    // Also keeps the divisions by dh and dw below from dividing by zero.
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return;
    // Screen rows and columns of the destination that the desktop covers.
    const LONG top = std::max<LONG>(s.dest.top, originY), bottom = std::min<LONG>(s.dest.bottom, originY + height);
    const LONG left = std::max<LONG>(s.dest.left, originX), right = std::min<LONG>(s.dest.right, originX + width);
    for (LONG y = top; y < bottom; ++y) {
        // Nearest row, rounded down: 240 source rows on 480 screen rows take screen row 3 to 3 *
        // 240 / 480 = 1. As y stays below dest.bottom, sy stays below source.bottom.
        const LONG sy = s.source.top + (y - s.dest.top) * sh / dh;
        for (LONG x = left; x < right; ++x) {
            uint32_t& pixel = desktop[size_t(y - originY) * width + size_t(x - originX)];
            // Only pixels painted in the key colour are replaced, so windows in front of the
            // overlay stay visible. The top byte is left out of the comparison.
            if ((pixel & 0xFFFFFF) != (s.key & 0xFFFFFF))
                continue;
            const LONG sx = s.source.left + (x - s.dest.left) * sw / dw;
            // The stride is the surface width, not that of the source rectangle, because the
            // pixels hold the whole frame.
            pixel = s.pixels[size_t(sy) * s.width + sx];
        }
    }
}

}  // namespace w32ddraw
