// The Direct3D 9 application base: adapters and monitors, one window per
// monitor, the device with its fallbacks, the idle loop with frame pacing
// and device-loss handling, window messages with monitor power-off and
// system sleep, testing mode. Exactly one object lives in the process; the
// product derives from it and supplies the scene through the virtual hooks,
// which keep their declaration order (derived classes and the settings
// program rely on the slot order). Main thread only.
#pragma once
#include "D3DApplication/AdapterInfo.h"

#include <windows.h>
#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

class CTimer;
class CMultimediaTimer;
class CManagedTexture;
class CRenderToTexture;
class RenderToDesktop;
class GoogleAnalytics4;

// The error boxes' texts that name the maker's help page and support
// address (placeholders until the maker gives real ones); each whole English
// text is its own key in the language table.
extern const char* const g_szNoHardwareDeviceText;
extern const char* const g_szNoWallpaperHostText;

// Result codes of the application base (DisplayError shows their texts).
constexpr HRESULT D3DAPPERR_NODIRECT3D = static_cast<HRESULT>(0x82000001);
constexpr HRESULT D3DAPPERR_NOCOMPATIBLEDEVICES = static_cast<HRESULT>(0x82000003);
constexpr HRESULT D3DAPPERR_NOHARDWAREDEVICE = static_cast<HRESULT>(0x82000005);
constexpr HRESULT D3DAPPERR_NOWALLPAPERHOST = static_cast<HRESULT>(0x8200000D);

class CD3DApplication {
public:
    static constexpr DWORD kMaxAdapters = 10;
    static constexpr DWORD kMaxMonitors = 9;
    static constexpr DWORD kMaxSwapChains = 10;

    // Sets the defaults, stores *the application*, reads "/TESTINGMODE=n,f,i"
    // (switching the frame timer to fixed steps before it is first taken) and
    // opens the screensaver manager's events when they exist.
    explicit CD3DApplication(std::string commandLine);

    // --- virtual operations, in slot order ------------------------------
    // Hook: after the frame and the fade (Render3D).
    virtual void PostRender();
    // Hook: first thing in Initialize3D.
    virtual HRESULT PrepareDevice();
    // Hook: BuildDeviceList asks for each candidate; success accepts it.
    virtual HRESULT AcceptDevice(D3DCAPS9* caps, DWORD behavior, D3DFORMAT backBufferFormat);
    // Hook: Create, after the windows exist (settings, windowed or full screen).
    virtual HRESULT Configure();
    // Hook: Initialize3D, after the device exists (the scene is loaded here).
    virtual HRESULT InitDeviceObjects();
    // Hook: Render3D when the lost device can be reset (the derived
    // application resets it and resumes the frame timer).
    virtual HRESULT RestoreDeviceObjects();
    // Hook: Render3D while m_bUpdateFrames or m_bStepOneFrame is set.
    virtual HRESULT UpdateFrame();
    // Hook: Render3D each frame; draws the scene between begin and end of scene.
    virtual HRESULT Render();
    // Hooks: Cleanup3D, and after a failed InitDeviceObjects.
    virtual HRESULT InvalidateDeviceObjects();
    virtual HRESULT DeleteDeviceObjects();
    // Hook: Cleanup3D, last.
    virtual HRESULT FinalCleanup();
    // The frame-rate limiter: true when the next frame is due.
    virtual bool IsFrameDue();
    // False in wallpaper mode while the monitor is off or a screensaver runs.
    virtual bool CanRender();
    // Follows the monitor's power state in wallpaper mode (polled device).
    virtual void PollMonitorPower();
    // Hook: first in every idle pass.
    virtual void OnIdle();
    // Hook: Initialize3D for every further adapter of a group device.
    virtual void SelectDisplayMode(DWORD adapter);
    // Lists adapters and monitors, makes the windows and the device.
    virtual HRESULT Create(HINSTANCE instance);
    // The idle loop until WM_QUIT; returns its wParam (testing mode: its own).
    virtual INT Run();
    // Fixed 0.04 s steps and numbered screenshots; then Cleanup3D.
    virtual INT RunTestingMode();
    // The window procedure of every window the base makes.
    virtual LRESULT HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    virtual ~CD3DApplication();
    // Text hook of the error boxes; returns the text unchanged.
    virtual const char* Translate(const char* text);
    // Hook: the monitor went off (false) or came back (true).
    virtual void OnMonitorPower(bool on);
    // Hook: the system resumed from suspend.
    virtual void OnResume();
    // Text hooks: "Undefined", "Undefined", "0.0.0", "en", "".
    virtual const char* GetAppName();
    virtual const char* GetProductKey();
    virtual const char* GetVersionString();
    virtual const char* GetLanguage();
    virtual const char* GetBuildHash();

    // --- device and windows ---------------------------------------------
    HRESULT Initialize3D();
    // Shows the code's text in an error box and closes the main window;
    // returns the code.
    HRESULT DisplayError(HRESULT code);
    // Releases the device objects, the device and Direct3D (WM_CLOSE, end of
    // testing mode).
    HRESULT Cleanup3D();
    // The exit teardown after Run: optional reset, hide, desktop refresh for
    // the embedded window, release, destroy the main window.
    void ReleaseWindowAndDevice();

    // --- frames ------------------------------------------------------------
    HRESULT Render3D();
    HRESULT Present3D();
    // Stretches the main back buffer onto the other monitors' back buffers.
    HRESULT CopyToSecondaryMonitors();

    // --- adapters, modes and monitors ---------------------------------------
    HRESULT BuildDeviceList();
    bool ChooseDepthStencilFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT* depthFormat);
    void EnumerateMonitors();
    // Index of the first mode of equal width, height and format (the rate is
    // not compared) in the first device of the adapter that has one; 0 else.
    DWORD FindDisplayModeIndex(DWORD adapterIndex, const D3DDISPLAYMODE& mode);

    // --- usage reports ----------------------------------------------------------
    // Makes the usage reporter and sends the start report (Create, unless
    // reports are off). Nothing happens while the collection host or the
    // measurement identifier is not set.
    void StartAnalytics();
    // The idle loop's keep-alive: after 300 s of the application timer an
    // event, after 1,800 s a screen view.
    void KeepUsageReportsAlive();

    // --- wallpaper output -----------------------------------------------------
    void FindDesktopHostWindow();
    HRESULT InitWallpaperOutput();
    HRESULT RenderWallpaperOutput();
    // Sends 0x52C (13, 1) to the desktop's "Progman" window.
    void RefreshDesktop();
    // The desktop window manager's composition switch (recorded by the layer).
    static void SwitchComposition(bool on);
    // End of the run: restores the desktop, releases the overlay's objects
    // and switches composition on again if it is off.
    void ReleaseDesktopOutput();

    // --- power (steps of Create and of the idle loop) -----------------------
    // The time-outs and countdowns from the system, or in wallpaper mode the
    // monitor-state notifications; `idleSeconds` since the last input.
    void SetUpPower(double idleSeconds);
    // While active and ready with a monitor time-out: counts down (or asks
    // the manager's event) and switches the monitor off when due.
    void MonitorCountdownStep();
    // With a sleep time-out: counts down and asks the system to suspend.
    void SleepCountdownStep();
    // Key, button or a mouse move to a new place: restarts the countdowns
    // and wakes the monitor.
    void OnUserInput();
    // Releases the additional swap chains and empties their slots.
    void ReleaseAdditionalSwapChains();
    // The overlay colour over the whole back buffer (the fade without a splash).
    void DrawFadeOverlay();

    // --- members, in declaration order --------------------------------------
    // Wallpaper output.
    bool m_bRenderErrorReported = false;
    bool m_bWallpaperMode = false;       // set by the derived application before Create
    bool m_bOutputActive = false;
    bool m_bEmbeddedWindow = false;      // decided by Create in wallpaper mode
    bool m_bNewerDesktopLayout = false;
    CManagedTexture* m_pWallpaperRenderTexture = nullptr;  // one reference held
    IDirect3DTexture9* m_pLockableTexture = nullptr;
    bool m_bColorKeyApplied = false;
    std::unique_ptr<RenderToDesktop> m_pDesktopOutput;
    // HKLM key that holds the saved desktop from apply to restore (none: not kept).
    std::string m_strDesktopRecoveryKey;
    CManagedTexture* m_pOverlayTargetTexture = nullptr;    // one reference held
    IDirect3DPixelShader9* m_pOverlayPixelShader = nullptr;
    HWND m_hDesktopHostWindow = nullptr;
    std::vector<uint32_t> m_WallpaperFrame;  // a frame repacked when the read-back pitch is wider

    // Frames and pacing.
    DWORD m_dwFramesRendered = 0;     // one more for every completed Render3D
    float m_fRefreshRate = 30;        // Hz of the main monitor (Create)
    float m_fFrameLimit = 100000;     // frames per second (Create; the derived application may replace it)
    bool m_bVSync = true;             // present with interval one
    DWORD m_dwMinPixelShaderVersion = 0;  // major * 10 + minor
    bool m_bAntialiasing = false;
    DWORD m_dwAntialiasingQuality = 1;
    CTimer* m_pFrameTimer = nullptr;  // the process-wide frame timer (GetGlobalTimer)
    std::unique_ptr<CMultimediaTimer> m_pApplicationTimer;

    // Adapters and monitors.
    AdapterInfo m_Adapters[kMaxAdapters] = {};
    DWORD m_dwNumAdapters = 0;
    BOOL m_bActive = FALSE;           // frames are rendered and presented
    BOOL m_bReady = FALSE;            // Create completed
    BOOL m_bWindowed = FALSE;
    MonitorInfo m_Monitors[kMaxMonitors] = {};
    DWORD m_dwNumMonitors = 0;
    DWORD m_dwMainAdapter = 0;        // Direct3D ordinal of the main display; indexes m_Adapters
    BOOL m_bMultiMonitorMode = TRUE;  // windows on the other monitors too
    BOOL m_bMultihead = FALSE;        // one device for the whole adapter group
    DWORD m_dwAdapterVideoMemory = 0xFFFFFFFF;  // bytes; all bits set: not queried
    BOOL m_bUpdateFrames = TRUE;
    BOOL m_bStepOneFrame = FALSE;

    // Power.
    INT m_nMonitorPowerOffTimeout = 0;    // seconds; 0 never
    float m_fMonitorPowerOffCountdown = 0;  // seconds; below 0 due
    BOOL m_bMonitorOff = FALSE;             // switched off by the player itself
    HANDLE m_hMonitorPowerTimerStopEvent = nullptr;
    HANDLE m_hMonitorPowerTimerStartEvent = nullptr;
    HANDLE m_hMonitorPowerTimerRestartEvent = nullptr;
    HANDLE m_hMonitorPowerOffEvent = nullptr;
    HPOWERNOTIFY m_hPowerNotify = nullptr;
    HANDLE m_hMonitorDevice = nullptr;      // "\\.\LCD"
    bool m_bMonitorOn = true;               // as last reported (wallpaper mode)
    INT m_nSystemSleepTimeout = 0;        // seconds; 0 never
    float m_fSystemSleepCountdown = 0;

    bool m_bResetDeviceOnExit = false;
    UINT m_uTimerResolution = 0;            // ms; raised around every sleep and presentation

    // Testing mode ("/TESTINGMODE=shots,first,interval").
    bool m_bTestingMode = false;
    INT m_nTestShotCount = 0;
    INT m_nTestFirstDelay = 0;
    INT m_nTestInterval = 0;

    // Device and windows.
    D3DPRESENT_PARAMETERS m_d3dpp = {};
    D3DPRESENT_PARAMETERS* m_pPresentParameterList = nullptr;  // &m_d3dpp or a heap array per group adapter
    HWND m_hWnd = nullptr;            // the main monitor's window
    HWND m_hWndFocus = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pd3dDevice = nullptr;
    D3DCAPS9 m_d3dCaps = {};
    D3DSURFACE_DESC m_d3dsdBackBuffer = {};
    DWORD m_dwCreateFlags = 0;        // vertex processing of the chosen mode
    DWORD m_dwWindowStyle = 0;
    RECT m_rcWindowBounds = {};
    RECT m_rcWindowClient = {};
    WORD m_wNumAdditionalSwapChains = 0;
    IDirect3DSwapChain9* m_pAdditionalSwapChains[kMaxSwapChains] = {};
    float m_fFPS = 0;                 // measured once a second
    char m_strDeviceStats[90] = {};   // device type and vertex processing, then the adapter
    float m_fScaleX = 0;              // back-buffer width / 1024
    float m_fScaleY = 0;              // back-buffer height / 768
    DWORD m_dwCreationWidth = 400;    // client size of a windowed main window
    DWORD m_dwCreationHeight = 300;
    const char* m_strWindowTitle = "D3D9 Application";  // borrowed from the derived application
    BOOL m_bUseDepthBuffer = TRUE;
    DWORD m_dwMinDepthBits = 16;
    DWORD m_dwMinStencilBits = 0;
    BOOL m_bShowCursorWhenFullscreen = FALSE;
    BOOL m_bRequireVertexShaders = TRUE;  // hardware vertex processing only with vertex shaders
    BOOL m_bDisableMonitorSleep = FALSE;

    // Fade-in.
    std::unique_ptr<CRenderToTexture> m_pSplash;  // the last loading picture, faded out
    D3DXCOLOR m_OverlayColor = D3DXCOLOR(0.0f, 0.0f, 0.0f, 0.0f);  // its alpha is 1 - m_fFade
    float m_fFade = 1;                // scene visibility, 0..1

    // Usage reports.
    std::shared_ptr<GoogleAnalytics4> m_pAnalytics;
    float m_fLastAnalyticsTime = 0;   // seconds of the application timer
    std::string m_strScreenName;

};

// *The application*: the one object, stored by its constructor.
extern CD3DApplication* g_pD3DApp;
// The module instance handle given to Create.
extern HINSTANCE g_hD3DAppInstance;

// The window procedure of class "Direct3D Window": forwards to
// g_pD3DApp->HandleMessage.
LRESULT CALLBACK StaticWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Sleeps with the multimedia timer period raised to the application's
// timer resolution. Every sleep of the base goes through it.
void SleepPrecise(DWORD milliseconds);
// Tests: when set, SleepPrecise calls this instead of sleeping (a test on the
// manual clock advances the clock by the time asked). Cleared by
// ResetD3DApplicationProcessState.
extern void (*g_pfnD3DAppSleep)(DWORD milliseconds);

// True when the text is not empty and every character is a decimal digit.
bool IsAllDigits(const char* text);

// The part of a width x height picture that a targetWidth x targetHeight
// monitor shows: the middle, cut to the monitor's aspect.
RECT AspectCropRect(UINT width, UINT height, UINT targetWidth, UINT targetHeight);
// A fade colour channel as a byte: 255 from 1 up, 0 from 0 down, else rounded.
DWORD FadeChannel(float value);

// Process-wide hooks without arguments, either of which may be empty: the
// crash hook (after a crash dump; also after failures of the application
// base that have no message of their own) and the report-accepted hook.
extern void (*g_pfnCrashHook)();
extern void (*g_pfnCrashReportAcceptedHook)();

// Tests: puts the process-wide state of the base (pacing and counter clocks,
// first-frame and first-output flags, the last mouse position, the power
// countdown stamps) back to its state at process start.
void ResetD3DApplicationProcessState();
