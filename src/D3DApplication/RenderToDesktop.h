// The desktop output of the wallpaper mode: the renderer that shows frames
// behind the desktop icons (a DirectDraw overlay shown through a destination
// colour key) and the desktop state it saves, replaces and restores (the
// wallpaper, its style and the background colour). Main thread only.
#pragma once
#include <windows.h>
#include <ddraw.h>

#include <string>

// The key colour: red 16, green 0, blue 16, the same value read as an
// X8R8G8B8 pixel or as a colour value.
constexpr DWORD kWallpaperColorKey = 0x100010;

// Base of the desktop renderers. No virtual destructor: owners delete the
// concrete kind.
class DesktopRenderer {
public:
    // The frame's pixels: width x height X8R8G8B8, rows tightly packed.
    virtual HRESULT Render(const void* bits) = 0;
    virtual HRESULT SetColorKey(DWORD key) { (void)key; return S_OK; }
    virtual bool IsInitialized() { return m_bInitialized; }
    virtual void SetInputIsYuv(bool yuv) { m_bInputIsYuv = yuv; }

protected:
    ~DesktopRenderer() = default;
    bool m_bInitialized = false;
    bool m_bInputIsYuv = false;
};

// Converts frames to packed YUV 4:2:2 into a flipping overlay surface that
// covers the primary display.
class OverlayRenderer final : public DesktopRenderer {
public:
    OverlayRenderer() = default;
    ~OverlayRenderer();
    OverlayRenderer(const OverlayRenderer&) = delete;
    OverlayRenderer& operator=(const OverlayRenderer&) = delete;

    HRESULT Init(int width, int height);
    HRESULT Render(const void* bits) override;
    HRESULT SetColorKey(DWORD key) override;
    // Releases the DirectDraw objects (the destructor does it too).
    void Release();

    DWORD GetFourCC() const { return m_dwFourCC; }

private:
    HRESULT CreateOverlay();

    int m_nWidth = 0;
    int m_nHeight = 0;
    DWORD m_dwFourCC = 0;
    IDirectDraw7* m_pDirectDraw = nullptr;
    IDirectDrawSurface7* m_pPrimary = nullptr;
    IDirectDrawSurface7* m_pOverlay = nullptr;
    IDirectDrawSurface7* m_pBackBuffer = nullptr;
    DWORD m_dwColorKey = 0;
};

// The packed 4:2:2 conversion of one frame (exposed for tests and the
// benchmark): width x height pixels of 32 bits (blue lowest) into groups of
// four bytes in the byte order of fourCC, `pitch` bytes per destination row.
// YUV input carries Y in red, V in green and U in blue.
void ConvertFrameToPackedYuv(const uint32_t* bits, int width, int height, uint8_t* dest, long pitch, DWORD fourCC,
                             bool inputIsYuv);

class RenderToDesktop {
public:
    RenderToDesktop();
    ~RenderToDesktop();
    RenderToDesktop(const RenderToDesktop&) = delete;
    RenderToDesktop& operator=(const RenderToDesktop&) = delete;

    bool IsInitialized() const { return m_bInitialized; }
    DesktopRenderer* GetActiveRenderer() const { return m_pActiveRenderer; }
    bool IsOverlayMode() const { return m_bOverlayMode; }
    const std::string& GetOwnWallpaper() const { return m_strOwnWallpaper; }

    void SaveDesktopState();
    HRESULT InitOverlay(int width, int height);
    HRESULT ApplyOwnWallpaper();
    HRESULT ApplyColorKey();
    HRESULT RestoreDesktopState();
    // False when "WallpaperStyle" reads exactly "2" (what ApplyOwnWallpaper wrote).
    bool IsWallpaperStyleChanged();
    // Releases the overlay's DirectDraw objects and empties the renderer slot.
    void ReleaseRenderers();

    // Where the saved state is also kept from apply to restore, so that a
    // start after a kill can put the user's desktop back (a registry key;
    // unset: nowhere).
    void SetRecoveryKey(HKEY root, const std::string& key);
    // Puts back a desktop state left in the recovery key by a run that never
    // restored it, and removes it. True when there was one.
    static bool RestoreLeftoverState(HKEY root, const std::string& key);

private:
    void KeepRecoveryState();
    void DropRecoveryState();

    bool m_bInitialized = false;
    DesktopRenderer* m_pActiveRenderer = nullptr;
    OverlayRenderer* m_pOverlayRenderer = nullptr;
    bool m_bDesktopStateSaved = false;
    DWORD m_dwSavedBackgroundColor = 0;
    std::string m_strSavedWallpaper;
    std::string m_strOwnWallpaper;
    std::string m_strSavedWallpaperStyle;
    bool m_bSavedStyleExisted = false;  // an absent style comes back absent
    DWORD m_dwColorKey = 0;
    bool m_bOverlayMode = false;
    HKEY m_hRecoveryRoot = nullptr;
    std::string m_strRecoveryKey;
};
