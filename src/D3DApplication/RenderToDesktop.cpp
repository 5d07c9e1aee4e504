// The wallpaper's desktop output: the overlay renderer and the desktop state
// around it. The desktop shows the key colour where no picture covers it
// (the own wallpaper is a picture in the key colour), and the overlay shows
// the scene wherever the key is.
#include "D3DApplication/RenderToDesktop.h"

#include "Utils/Log.h"

#include <dxerr.h>

#include <cstring>

namespace {

const char kDesktopKey[] = "Control Panel\\Desktop";
const char kStyleValue[] = "WallpaperStyle";
// Also the mark by which IsWallpaperStyleChanged tells the program's own setting from a later
// choice of the user.
const char kOwnStyle[] = "2";  // stretched
// Values of the recovery key.
const char kRecoveryWallpaper[] = "WallPaper";
const char kRecoveryStyle[] = "WallpaperStyle";
const char kRecoveryColor[] = "Background";
const char kRecoveryOwn[] = "OwnWallpaper";

// A text value, or false when the value is absent or no text. The text runs
// to the first zero or the end of the data.
bool ReadText(HKEY root, const char* keyPath, const char* name, std::string& out)
{
    HKEY key;
    if (RegOpenKeyExA(root, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    // The first query only asks for type and size, so that the buffer can be made to fit; numbers
    // and binary data are turned away here.
    bool ok = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ);
    if (ok) {
        std::string data(size, '\0');
        ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
             ERROR_SUCCESS;
        // The second query sets size to what it really copied, which may be less than the first
        // one announced.
        data.resize(std::min<size_t>(size, data.size()));
        out = data.substr(0, data.find('\0'));
    }
    RegCloseKey(key);
    return ok;
}

// Writes a text value as the desktop stores it: the characters without the
// terminating zero; the key is created when needed and flushed.
bool WriteText(HKEY root, const char* keyPath, const char* name, const std::string& text)
{
    HKEY key;
    if (RegCreateKeyExA(root, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                                   DWORD(text.size())) == ERROR_SUCCESS;
    if (ok)
        RegFlushKey(key);
    RegCloseKey(key);
    return ok;
}

bool DeleteValue(HKEY root, const char* keyPath, const char* name)
{
    HKEY key;
    if (RegOpenKeyExA(root, keyPath, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const LONG r = RegDeleteValueA(key, name);
    RegCloseKey(key);
    // A value that is not there counts as deleted, but a key that cannot be opened does not.
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

// Empty when the query fails and also when no wallpaper is set; callers cannot tell the two apart.
std::string CurrentWallpaper()
{
    char path[MAX_PATH] = {};
    if (!SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0))
        return std::string();
    return path;
}

bool SetWallpaper(const std::string& path)
{
    // SPIF_SENDCHANGE tells the other windows about the change. The flag for saving it in the
    // user's profile is not passed.
    return SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(path.c_str()), SPIF_SENDCHANGE) != FALSE;
}

// Changes the colour for the running session only; SetSysColors does not store it in the registry.
bool SetBackgroundColor(DWORD color)
{
    const INT element = COLOR_BACKGROUND;
    const COLORREF value = color;
    return SetSysColors(1, &element, &value) != FALSE;
}

// Integer weights in 1/128, each product cut off on its own. Black gives 16; white gives 63 + 129
// + 25 + 16 = 233, so the result always fits the byte.
inline uint8_t Luma(uint32_t p)
{
    const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return uint8_t(((32 * r) >> 7) + ((65 * g) >> 7) + ((13 * b) >> 7) + 16);
}
// Centred on 128. Pure blue gives 111 + 128 = 239, full red and green without blue give 128 - 37 -
// 73 = 18, and white gives 129. The products are shifted before they are subtracted, so no
// negative number is shifted.
inline uint8_t ChromaU(uint32_t p)
{
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return uint8_t(((56 * b) >> 7) - ((19 * r) >> 7) - ((37 * g) >> 7) + 128);
}
// The same scheme with red as the rising part: pure red gives 239, full green and blue without red
// give 128 - 93 - 17 = 18.
inline uint8_t ChromaV(uint32_t p)
{
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return uint8_t(((56 * r) >> 7) - ((47 * g) >> 7) - ((9 * b) >> 7) + 128);
}

}  // namespace

// Packs each two pixels into four bytes: a Y for each and one U and V shared by both. The source
// rows follow each other without gaps; the target rows are pitch bytes apart, and each needs room
// for (width + 1) / 2 groups of four bytes.
void ConvertFrameToPackedYuv(const uint32_t* bits, int width, int height, uint8_t* dest, long pitch, DWORD fourCC,
                             bool inputIsYuv)
{
    const bool uyvy = fourCC == MAKEFOURCC('U', 'Y', 'V', 'Y');
    // Byte offsets of Y0, U, Y1, V inside a group.
    const int oy0 = uyvy ? 1 : 0, ou = uyvy ? 0 : 1, oy1 = uyvy ? 3 : 2, ov = uyvy ? 2 : 3;
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = bits + size_t(y) * width;
        uint8_t* out = dest + size_t(y) * pitch;
        for (int x = 0; x < width; x += 2, out += 4) {
            // With an odd width the last pixel is paired with itself, so nothing is read past the
            // row.
            const uint32_t p0 = row[x], p1 = x + 1 < width ? row[x + 1] : p0;
            // Such input already holds Y in bits 16 to 23, V in bits 8 to 15 and U in bits 0 to 7,
            // so it is only repacked. The shared U and V are averages rounded down: 100 and 103
            // give 101.
            if (inputIsYuv) {
                out[oy0] = uint8_t(p0 >> 16);
                out[oy1] = uint8_t(p1 >> 16);
                out[ou] = uint8_t(((p0 & 0xFF) + (p1 & 0xFF)) >> 1);
                out[ov] = uint8_t((((p0 >> 8) & 0xFF) + ((p1 >> 8) & 0xFF)) >> 1);
            } else {
                out[oy0] = Luma(p0);
                out[oy1] = Luma(p1);
                // The two bytes are added as ints, so the sum cannot overflow before it is halved.
                out[ou] = uint8_t((ChromaU(p0) + ChromaU(p1)) >> 1);
                out[ov] = uint8_t((ChromaV(p0) + ChromaV(p1)) >> 1);
            }
        }
    }
}

// --- OverlayRenderer ------------------------------------------------------------

OverlayRenderer::~OverlayRenderer()
{
    Release();
}

// Pointers are set to null as they are released, so a second call, such as the one from the
// destructor, does nothing more. The DirectDraw object goes after the surfaces it made.
void OverlayRenderer::Release()
{
    // The back buffer belongs to the overlay's chain: released first.
    for (IDirectDrawSurface7** s : {&m_pBackBuffer, &m_pOverlay, &m_pPrimary}) {
        if (*s)
            (*s)->Release();
        *s = nullptr;
    }
    if (m_pDirectDraw)
        m_pDirectDraw->Release();
    m_pDirectDraw = nullptr;
    m_bInitialized = false;
}

// Sets up the DirectDraw object, the primary surface and then the overlay chain, and returns at
// the first step that fails. What was made up to then stays in the members for Release, which the
// destructor calls too.
HRESULT OverlayRenderer::Init(int width, int height)
{
    LogPrint(&g_MainLog, "Initializing overlay desktop renderer.\n");
    m_nWidth = width;
    m_nHeight = height;
    m_bInitialized = false;

    // Loaded at run time, so a system without the library gets an error from Init instead of a
    // program that does not start. It must stay loaded for as long as the objects from it live.
    HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
    if (!ddraw) {
        LogPrint(&g_MainLog, "Error at COverlay::InitDirectDraw failed to load DDRAW.DLL\n");
        return E_FAIL;
    }
    auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(
        reinterpret_cast<void*>(GetProcAddress(ddraw, "DirectDrawCreateEx")));
    if (!create) {
        LogPrint(&g_MainLog, "Error failed to load function DirectDrawCreateEx from dll.\n");
        return E_FAIL;
    }
    HRESULT hr = create(nullptr, reinterpret_cast<void**>(&m_pDirectDraw), IID_IDirectDraw7, nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "Error failed to creat IID_IDirectDraw7.\n");
        return hr;
    }
    // DirectDraw makes no surface before a cooperative level is set. The normal level shares the
    // screen with other windows, which a wallpaper needs.
    hr = m_pDirectDraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "Error failed to set cooperative level to DDSCL_NORMAL.\n");
        return hr;
    }
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    hr = m_pDirectDraw->CreateSurface(&desc, &m_pPrimary, nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "Failed to creat surface.\n");
        return hr;
    }
    DDPIXELFORMAT format{};
    format.dwSize = sizeof format;
    hr = m_pPrimary->GetPixelFormat(&format);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "Failed to get pixel format from surface.\n");
        return hr;
    }
    LogPrint(&g_MainLog, "Direct draw initialized correctly.\n");

    hr = CreateOverlay();
    if (FAILED(hr))
        return hr;
    LogPrint(&g_MainLog, "Overlay initialized correctly.\n");
    m_bInitialized = true;
    return S_OK;
}

HRESULT OverlayRenderer::CreateOverlay()
{
    DDCAPS caps{};
    caps.dwSize = sizeof caps;
    HRESULT hr = m_pDirectDraw->GetCaps(&caps, nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "Failed to get overlay caps.\n");
        return hr;
    }
    // All three are required: the overlay itself, stretching, because the picture may differ in
    // size from the screen, and the destination key, which lets the scene show only where the
    // primary surface has the key colour.
    const bool enabled = (caps.dwCaps & DDCAPS_OVERLAY) != 0;
    const bool stretch = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) != 0;
    const bool destKey = (caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) != 0;
    if (!enabled || !stretch || !destKey) {
        LogPrint(&g_MainLog, "Bad overlay caps.\n");
        LogPrint(&g_MainLog, "Overlay.Enabled (%s).\n", enabled ? "true" : "false");
        LogPrint(&g_MainLog, "Overlay.Stretch(%s).\n", stretch ? "true" : "false");
        LogPrint(&g_MainLog, "Overlay.DestCKey(%s).\n", destKey ? "true" : "false");
        return E_FAIL;
    }

    // Tried in this order, and the first format that the driver accepts is kept in m_dwFourCC.
    // These are the two layouts that ConvertFrameToPackedYuv can write.
    const DWORD formats[] = {MAKEFOURCC('U', 'Y', 'V', 'Y'), MAKEFOURCC('Y', 'U', 'Y', '2')};
    for (DWORD fourCC : formats) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT;
        desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
        // One back buffer: Render fills it while the front one is shown and then flips the two.
        desc.dwBackBufferCount = 1;
        desc.dwWidth = DWORD(m_nWidth);
        desc.dwHeight = DWORD(m_nHeight);
        desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
        desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        desc.ddpfPixelFormat.dwFourCC = fourCC;
        hr = m_pDirectDraw->CreateSurface(&desc, &m_pOverlay, nullptr);
        if (!FAILED(hr)) {
            DDBLTFX fx{};
            fx.dwSize = sizeof fx;
            fx.dwFillColor = 0;
            m_pOverlay->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
        }
        if (hr == DD_OK) {
            m_dwFourCC = fourCC;
            break;
        }
        if (m_pOverlay) {
            m_pOverlay->Release();
            m_pOverlay = nullptr;
        }
    }
    if (!m_dwFourCC) {
        LogPrint(&g_MainLog, "Error while creating overlay no overlay formats support.\n");
        LogPrint(&g_MainLog, "Failed to create overaly.\n");
        return E_FAIL;
    }
    DDSCAPS2 back{};
    back.dwCaps = DDSCAPS_BACKBUFFER;
    // The back buffer was created together with the overlay as part of its chain, so it is fetched
    // here and not made.
    return m_pOverlay->GetAttachedSurface(&back, &m_pBackBuffer);
}

// Shows the overlay over the whole primary surface, but only where that has exactly the key
// colour, as both ends of the range are the same. The frame size from Init is the source area, so
// the hardware does the stretching.
HRESULT OverlayRenderer::SetColorKey(DWORD key)
{
    if (!m_pOverlay || !m_pPrimary)
        return E_FAIL;
    RECT source{0, 0, m_nWidth, m_nHeight};
    DDOVERLAYFX fx{};
    fx.dwSize = sizeof fx;
    fx.dckDestColorkey.dwColorSpaceLowValue = key;
    fx.dckDestColorkey.dwColorSpaceHighValue = key;
    const HRESULT hr =
        m_pOverlay->UpdateOverlay(&source, m_pPrimary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
    // Kept even when the update fails, because Render uses it to set the key again after a
    // restore.
    m_dwColorKey = key;
    return hr;
}

// Shows one frame of m_nWidth by m_nHeight 32-bit pixels: restore lost surfaces, convert into the
// back buffer, flip. Any failure ends the call without a flip, and the caller may try again with
// the next frame.
HRESULT OverlayRenderer::Render(const void* bits)
{
    if (!m_pPrimary || !m_pOverlay || !m_pBackBuffer || !bits)
        return E_FAIL;
    bool restored = false;
    for (IDirectDrawSurface7* s : {m_pPrimary, m_pOverlay, m_pBackBuffer}) {
        // Surfaces lose their memory on events such as a change of the display mode; locking one
        // before it is restored would fail.
        if (s->IsLost() == DDERR_SURFACELOST) {
            if (FAILED(s->Restore()))
                return E_FAIL;
            restored = true;
        }
    }
    if (restored)
        SetColorKey(m_dwColorKey);

    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    // Does not wait for a busy surface: the frame is given up and the caller's thread is not held.
    // The stride for the conversion comes from this call, since the driver may pad the rows.
    if (FAILED(m_pBackBuffer->Lock(nullptr, &desc, DDLOCK_WRITEONLY | DDLOCK_DONOTWAIT, nullptr)) ||
        !desc.lpSurface)
        return E_FAIL;
    ConvertFrameToPackedYuv(static_cast<const uint32_t*>(bits), m_nWidth, m_nHeight,
                            static_cast<uint8_t*>(desc.lpSurface), desc.lPitch, m_dwFourCC, m_bInputIsYuv);
    // Has to come before the flip, which a locked surface would refuse.
    m_pBackBuffer->Unlock(nullptr);
    return m_pOverlay->Flip(nullptr, DDFLIP_WAIT);
}

// --- RenderToDesktop -------------------------------------------------------------

RenderToDesktop::RenderToDesktop()
{
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string module(path, n <= MAX_PATH ? n : 0);
    const size_t slash = module.find_last_of("\\/");
    // The picture is expected beside the program; without a folder in the module path only the
    // bare file name is left.
    m_strOwnWallpaper = (slash == std::string::npos ? std::string() : module.substr(0, slash + 1)) + "Background.bmp";
}

RenderToDesktop::~RenderToDesktop()
{
    ReleaseRenderers();
}

// The active renderer is only a second pointer to the overlay renderer, so one delete covers both
// and both must be cleared together.
void RenderToDesktop::ReleaseRenderers()
{
    if (m_pOverlayRenderer) {
        m_pOverlayRenderer->Release();
        delete m_pOverlayRenderer;
    }
    m_pOverlayRenderer = nullptr;
    m_pActiveRenderer = nullptr;
    m_bInitialized = false;
}

// Has to run before ApplyOwnWallpaper and ApplyColorKey, otherwise the program's own picture,
// style and colour would be taken for the user's.
void RenderToDesktop::SaveDesktopState()
{
    m_bDesktopStateSaved = false;
    m_dwSavedBackgroundColor = GetSysColor(COLOR_BACKGROUND);
    m_strSavedWallpaperStyle.clear();
    // Whether the value existed is kept apart from its text, so that the restore can delete a
    // value that was not there before.
    m_bSavedStyleExisted = ReadText(HKEY_CURRENT_USER, kDesktopKey, kStyleValue, m_strSavedWallpaperStyle);
    m_strSavedWallpaper = CurrentWallpaper();
    m_bDesktopStateSaved = true;
}

// Stores a new renderer without looking at an old one, so ReleaseRenderers has to come before a
// second call. It becomes the active one only when its Init succeeded; after a failure there is
// none.
HRESULT RenderToDesktop::InitOverlay(int width, int height)
{
    m_bInitialized = false;
    m_pOverlayRenderer = new OverlayRenderer();
    const HRESULT hr = m_pOverlayRenderer->Init(width, height);
    m_bOverlayMode = true;
    if (FAILED(hr)) {
        delete m_pOverlayRenderer;
        m_pOverlayRenderer = nullptr;
        return hr;
    }
    m_pActiveRenderer = m_pOverlayRenderer;
    m_bInitialized = true;
    return S_OK;
}

HRESULT RenderToDesktop::ApplyOwnWallpaper()
{
    // Comes before the first change, so a run that ends at any later point leaves a record for
    // RestoreLeftoverState.
    KeepRecoveryState();
    // The style is written before the wallpaper is set, so that it is already in place when the
    // desktop loads the picture.
    WriteText(HKEY_CURRENT_USER, kDesktopKey, kStyleValue, kOwnStyle);
    SetWallpaper(m_strOwnWallpaper);
    InvalidateRect(nullptr, nullptr, TRUE);
    return S_OK;
}

// Gives overlay and desktop the same colour; the scene shows only where they agree. The overlay
// goes first, so a refused key leaves the user's background colour untouched.
HRESULT RenderToDesktop::ApplyColorKey()
{
    if (!m_pActiveRenderer || !m_bInitialized)
        return E_FAIL;
    m_dwColorKey = kWallpaperColorKey;
    const HRESULT hr = m_pActiveRenderer->SetColorKey(m_dwColorKey);
    if (FAILED(hr))
        return hr;
    if (m_bOverlayMode && !SetBackgroundColor(m_dwColorKey))
        return E_FAIL;
    return S_OK;
}

bool RenderToDesktop::IsWallpaperStyleChanged()
{
    std::string style;
    // A style that is missing or cannot be read counts as changed, and the restore then leaves it
    // alone.
    return !ReadText(HKEY_CURRENT_USER, kDesktopKey, kStyleValue, style) || style != kOwnStyle;
}

// Undoes only what is still the program's own: style, picture and colour are each compared with
// what was set, so a choice the user made in the meantime stays. Can only work after
// SaveDesktopState or with a state read from the recovery key.
HRESULT RenderToDesktop::RestoreDesktopState()
{
    if (!m_bDesktopStateSaved)
        return E_FAIL;
    if (!IsWallpaperStyleChanged()) {
        if (m_bSavedStyleExisted)
            WriteText(HKEY_CURRENT_USER, kDesktopKey, kStyleValue, m_strSavedWallpaperStyle);
        else
            DeleteValue(HKEY_CURRENT_USER, kDesktopKey, kStyleValue);
    }
    const std::string current = CurrentWallpaper();
    if (current == m_strOwnWallpaper)
        SetWallpaper(m_strSavedWallpaper);
    else if (!IsWallpaperStyleChanged())
        SetWallpaper(current);
    // Any other colour means that somebody has changed it since, and it is kept.
    if (m_bOverlayMode && GetSysColor(COLOR_BACKGROUND) == m_dwColorKey) {
        if (!SetBackgroundColor(m_dwSavedBackgroundColor))
            return E_FAIL;
    }
    // Reached only when the colour step did not fail; after a failure the record remains and a
    // later start can try again.
    DropRecoveryState();
    return S_OK;
}

// --- recovery after a run that never restored --------------------------------------

void RenderToDesktop::SetRecoveryKey(HKEY root, const std::string& key)
{
    m_hRecoveryRoot = root;
    m_strRecoveryKey = key;
}

// Writes the saved state and the path of the own wallpaper. That path is needed too, because a
// later run may be started from another folder and could not recognise the picture by its own
// path.
void RenderToDesktop::KeepRecoveryState()
{
    if (!m_hRecoveryRoot || !m_bDesktopStateSaved)
        return;
    const char* key = m_strRecoveryKey.c_str();
    WriteText(m_hRecoveryRoot, key, kRecoveryWallpaper, m_strSavedWallpaper);
    WriteText(m_hRecoveryRoot, key, kRecoveryOwn, m_strOwnWallpaper);
    if (m_bSavedStyleExisted)
        WriteText(m_hRecoveryRoot, key, kRecoveryStyle, m_strSavedWallpaperStyle);
    else
        DeleteValue(m_hRecoveryRoot, key, kRecoveryStyle);
    HKEY k;
    if (RegCreateKeyExA(m_hRecoveryRoot, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) == ERROR_SUCCESS) {
        const DWORD color = m_dwSavedBackgroundColor;
        RegSetValueExA(k, kRecoveryColor, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&color), sizeof color);
        RegFlushKey(k);
        RegCloseKey(k);
    }
}

void RenderToDesktop::DropRecoveryState()
{
    // Deletes the key as a whole, so it should hold nothing but the recovery values; RegDeleteKeyA
    // refuses a key that has subkeys.
    if (m_hRecoveryRoot)
        RegDeleteKeyA(m_hRecoveryRoot, m_strRecoveryKey.c_str());
}

// Fills a temporary object from the record and runs the normal restore on it, so both ways follow
// the same rules. Has to be called before SaveDesktopState of the new run, or the leftover desktop
// would be saved as the user's.
bool RenderToDesktop::RestoreLeftoverState(HKEY root, const std::string& key)
{
    RenderToDesktop leftover;
    // Without both paths there is no usable record, the normal case after a run that restored its
    // state; the desktop is not touched.
    if (!ReadText(root, key.c_str(), kRecoveryWallpaper, leftover.m_strSavedWallpaper) ||
        !ReadText(root, key.c_str(), kRecoveryOwn, leftover.m_strOwnWallpaper))
        return false;
    leftover.m_bSavedStyleExisted = ReadText(root, key.c_str(), kRecoveryStyle, leftover.m_strSavedWallpaperStyle);
    HKEY k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &k) == ERROR_SUCCESS) {
        DWORD color = 0, type = 0, size = sizeof color;
        if (RegQueryValueExA(k, kRecoveryColor, nullptr, &type, reinterpret_cast<BYTE*>(&color), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD) {
            // The colour is restored only when it was recorded: overlay mode and key make
            // RestoreDesktopState compare the present colour with the key and put this one back.
            leftover.m_dwSavedBackgroundColor = color;
            leftover.m_dwColorKey = kWallpaperColorKey;
            leftover.m_bOverlayMode = true;
        }
        RegCloseKey(k);
    }
    leftover.m_bDesktopStateSaved = true;
    // Lets the restore delete this record once it has succeeded, so the next start does not apply
    // it again.
    leftover.SetRecoveryKey(root, key);
    LogPrint(&g_MainLog, "Restoring the desktop left by an earlier run.\n");
    return SUCCEEDED(leftover.RestoreDesktopState());
}
