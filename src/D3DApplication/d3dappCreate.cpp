// Creation of the application base: the adapter and monitor lists, the
// windows (one for the main monitor, top-most ones for the others), the
// device with its fallbacks, and the error box of fatal failures.
#include "D3DApplication/d3dapp.h"
#include <dwmapi.h>

#include "D3DApplication/GoogleAnalytics4.h"
#include "D3DApplication/SystemReport.h"
#include "D3DApplication/d3dappState.h"
#include "Graphics/RenderStateManager.h"
#include "Utils/DXUtil.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

#include <dwmapi.h>
#include <dxerr.h>
#include <mmsystem.h>
#include <winnt.h>

#include <algorithm>
#include <cstring>
#include <string>

// Takes the application from its start to a working Direct3D device. Create lists adapters and
// monitors, opens the main window, runs Configure and Initialize3D and ends with usage reports and
// power set-up. Initialize3D fills m_d3dpp from the chosen mode, opens the other monitors' windows
// and tries simpler devices in turn when the wanted one fails, then prepares surfaces and device
// objects. The steps depend on each other through m_Monitors, m_Adapters, m_d3dpp and the window
// rectangles, and a fallback may change m_bMultihead and m_bWindowed for the code after it.
// DisplayError shows the fatal messages and asks the window to close.
const char* const g_szNoHardwareDeviceText =
    "No hardware-accelerated Direct3D devices were found.\nPlease refer to https://www.example.com/help";
const char* const g_szNoWallpaperHostText =
    "Could not initialize wallpaper mode. Please write us at support@example.com";

namespace {

// Create registers the class under this name, and the windows made later in Initialize3D rely on
// that registration too.
const char* const kClassName = "Direct3D Window";

void LogError(const char* file, unsigned line)
{
    LogPrint(&g_MainLog, "Error in %s, line %u\n", file, line);
}

// The hook is optional. Both callers write the place of the failure to the log first, so that
// entry exists before the hook runs.
void CallCrashHook()
{
    if (g_pfnCrashHook)
        g_pfnCrashHook();
}

// Every window message waiting for this thread, dispatched.
void DispatchWaitingMessages()
{
    MSG msg;
    // PeekMessageA returns zero on an empty queue, so the loop ends instead of waiting as
    // GetMessageA would. The null window handle takes in messages for all windows of this thread.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

}  // namespace

HRESULT CD3DApplication::Create(HINSTANCE instance)
{
    g_hD3DAppInstance = instance;

    // Idle time is measured before the lengthy set-up and handed to SetUpPower at the end. The
    // unsigned subtraction survives the wrap of the tick counter: a count of 5 with a last input
    // at 4294967291 gives 10 ticks, or 0.01 seconds. If the call fails, the value stays 0.
    double idleSeconds = 0;
    LASTINPUTINFO lastInput{};
    lastInput.cbSize = sizeof lastInput;
    if (GetLastInputInfo(&lastInput))
        idleSeconds = (GetTickCount() - lastInput.dwTime) * 0.001;
    else
        LogPrint(&g_MainLog, "PM: GetLastInputInfo call failed! Error code: %u\n", GetLastError());

    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR) {
        // The smallest supported period is the finest resolution the timer offers; 0 stands for a
        // failed query.
        m_uTimerResolution = caps.wPeriodMin;
        LogPrint(&g_MainLog, "Multimedia timer resolution: %u\n", m_uTimerResolution);
    } else {
        m_uTimerResolution = 0;
    }

    LogSystemReport();

    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (!m_pD3D) {
        DisplayError(D3DAPPERR_NODIRECT3D);
        return E_FAIL;
    }

    if (BuildDeviceList() == D3DAPPERR_NOCOMPATIBLEDEVICES) {
        LogPrint(&g_MainLog, "\nNo hardware-accelerated Direct3D devices");
        // The log gets the description of each adapter even though none was usable. This needs
        // m_pD3D, which is why it is released only after the loop.
        const UINT adapters = m_pD3D->GetAdapterCount();
        for (UINT a = 0; a < adapters; ++a) {
            LogPrint(&g_MainLog, "\n");
            LogPrint(&g_MainLog, "\nDevice %u:", a);
            LogPrint(&g_MainLog, "\n");
            D3DADAPTER_IDENTIFIER9 id{};
            m_pD3D->GetAdapterIdentifier(a, 0, &id);
            LogAdapterIdentifier(id);
        }
        m_pD3D->Release();
        m_pD3D = nullptr;
        DisplayError(D3DAPPERR_NOHARDWAREDEVICE);
        EndProcess(0);
    }

    EnumerateMonitors();
    // These are the capabilities of the first adapter's first device, whichever adapter is the
    // main one. They decide on the adapter group below, and Initialize3D replaces them with those
    // of the device it creates.
    m_d3dCaps = m_Adapters[0].devices[0].d3dCaps;

    if (m_bWallpaperMode) {
        // The embedded window needs NT 6.1 or later and a compositing desktop;
        // otherwise the overlay output shows the frames.
        RTL_OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        BOOL composition = FALSE;
        // Major and minor version become one number: 6.1 gives 601 and passes, 6.0 gives 600 and
        // doesn't, 10.0 gives 1000. The tests run from left to right, so composition is read only
        // after the call that fills it has succeeded.
        m_bEmbeddedWindow = RtlGetVersion(&version) == STATUS_SUCCESS && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                            version.dwMajorVersion * 100 + version.dwMinorVersion >= 601 &&
                            SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition;
        if (!m_bEmbeddedWindow)
            m_dwMainAdapter = 0;
        // With both flags off, Initialize3D opens no windows on further monitors and asks for a
        // single device.
        m_bMultiMonitorMode = FALSE;
        m_bMultihead = FALSE;
    }
    // A group device needs at least two heads on one card. The count is 1 for a card with a single
    // head and 0 for an adapter that isn't the master of its group.
    if (m_d3dCaps.NumberOfAdaptersInGroup < 2)
        m_bMultihead = FALSE;
    // An index beyond the monitors present falls back to the first adapter: 2 with two monitors
    // becomes 0.
    if (m_dwMainAdapter >= m_dwNumMonitors)
        m_dwMainAdapter = 0;

    // The window class and the main monitor's window.
    WNDCLASSA wc{};
    wc.style = 0;
    wc.lpfnWndProc = StaticWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(100));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);

    DWORD style = WS_POPUP | WS_VISIBLE;
    // The overlay shows the frames in this case, so the window is created without WS_VISIBLE and
    // stays hidden.
    if (m_bWallpaperMode && !m_bEmbeddedWindow)
        style = WS_POPUP;
    RECT outer{0, 0, LONG(m_dwCreationWidth), LONG(m_dwCreationHeight)};
    // Turns the wanted client size into the outer size for this style. The left and top edges may
    // become negative, which is why only the differences between the edges are used below.
    AdjustWindowRect(&outer, style, FALSE);

    // Monitor rectangles count from the primary monitor's corner, child windows from their
    // parent's. With a second monitor to the left at -1920, originX becomes -1920; that monitor's
    // window then starts at 0 and the primary one's at 1920. Starting from 0, the origin can't
    // become positive.
    LONG originX = 0, originY = 0;
    if (m_bEmbeddedWindow) {
        for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
            if (!m_Monitors[i].hMonitor)
                continue;
            originX = std::min(originX, m_Monitors[i].rcMonitor.left);
            originY = std::min(originY, m_Monitors[i].rcMonitor.top);
        }
    }
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
        MonitorInfo& monitor = m_Monitors[i];
        // Only monitors of the main adapter get a window here. If several match, m_hWnd ends up
        // with the window of the last one.
        if (!monitor.hMonitor || monitor.nAdapterIndex != int(m_dwMainAdapter))
            continue;
        RECT r = monitor.rcMonitor;
        // The requested creation size counts only for a windowed program on adapter 0; in the
        // other cases the window covers the whole monitor.
        if (monitor.nAdapterIndex == 0 && m_bWindowed && !m_bWallpaperMode)
            r = RECT{r.left, r.top, r.left + (outer.right - outer.left), r.top + (outer.bottom - outer.top)};
        // Rates divisible by 25, such as 50, 75 or 100 Hz, get a limit of 25 frames; others, such
        // as 60 or 144 Hz, get 30.
        m_fFrameLimit = monitor.dwRefreshRate % 25 == 0 ? 25.0f : 30.0f;
        m_fRefreshRate = float(monitor.dwRefreshRate);
        DWORD windowStyle = style, exStyle = 0;
        HWND parent = nullptr;
        if (m_bEmbeddedWindow) {
            // The search has to come before CreateWindowExA, because the host becomes the parent
            // of the window. m_bNewerDesktopLayout is also read only after it.
            FindDesktopHostWindow();
            if (!m_hDesktopHostWindow) {
                DisplayError(D3DAPPERR_NOWALLPAPERHOST);
                return E_FAIL;
            }
            windowStyle = WS_CHILD | WS_VISIBLE;
            parent = m_hDesktopHostWindow;
            if (m_bNewerDesktopLayout)
                exStyle = WS_EX_LAYERED;
            // A child window is placed in its parent's coordinates, so the virtual desktop's
            // corner is subtracted from all four edges and the size stays the same.
            r = RECT{r.left - originX, r.top - originY, r.right - originX, r.bottom - originY};
        }
        HWND window = CreateWindowExA(exStyle, kClassName, m_strWindowTitle, windowStyle, r.left, r.top,
                                      r.right - r.left, r.bottom - r.top, parent, nullptr, instance, nullptr);
        monitor.hWnd = window;
        m_hWnd = window;
        if (window && m_bNewerDesktopLayout) {
            // A window with WS_EX_LAYERED isn't displayed until its attributes are set; 255 makes
            // it fully opaque.
            SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
            // Inserting the window after the view with the desktop icons places it directly
            // beneath them, so the icons stay visible. The flags keep its position and size and
            // leave the focus alone.
            SetWindowPos(window, FindWindowExA(m_hDesktopHostWindow, nullptr, "SHELLDLL_DefView", nullptr), 0, 0, 0,
                         0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            RedrawWindow(nullptr, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        }
        if (window)
            SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(wc.hIcon));
        QueryVideoMemoryWmi(monitor.hMonitor, &m_dwAdapterVideoMemory);
    }

    if (m_pD3D) {
        LogPrint(&g_MainLog, "\n");
        LogAdapterIdentifier(m_Adapters[0].d3dAdapterIdentifier);
        LogPrint(&g_MainLog, "\n");
        LogDeviceCaps(m_d3dCaps);
        LogPrint(&g_MainLog, "\n");
    }
    if (!m_hWndFocus)
        m_hWndFocus = m_hWnd;
    if (!m_hWnd) {
        LogPrint(&g_MainLog, "Failed to create window.\n");
        EndProcess(0);
    }
    // Initialize3D depends on these values: the style is reused for the other monitors' windows,
    // and the client rectangle sets the back buffer size in windowed mode.
    m_dwWindowStyle = static_cast<DWORD>(GetWindowLongA(m_hWnd, GWL_STYLE));
    GetWindowRect(m_hWnd, &m_rcWindowBounds);
    GetClientRect(m_hWnd, &m_rcWindowClient);

    // No device exists at this point, so the Direct3D object is the only one of the two to
    // release.
    if (FAILED(Configure())) {
        m_pD3D->Release();
        m_pD3D = nullptr;
        LogError(__FILE__, __LINE__);
        CallCrashHook();
        return E_FAIL;
    }

    const HRESULT hr = Initialize3D();
    if (FAILED(hr)) {
        // The device set-up failed for good: leave full screen, tell the
        // user where there is something to tell, and end.
        m_d3dpp.Windowed = TRUE;
        // Initialize3D clears the device pointer when InitDeviceObjects fails, and a failed
        // creation gives no device either, so Reset depends on this test.
        if (m_pd3dDevice)
            m_pd3dDevice->Reset(&m_d3dpp);
        ShowWindow(m_hWnd, SW_MINIMIZE);
        // Lack of memory is something the user can act on and gets a message box. A lost device
        // ends without one, and other errors go to the log and the hook.
        if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) {
            DisplayError(hr);
        } else if (hr != D3DERR_DEVICELOST) {
            LogError(__FILE__, __LINE__);
            CallCrashHook();
        }
        EndProcess(0);
    }

    if (!IsAnalyticsDisabled())
        StartAnalytics();
    SetUpPower(idleSeconds);
    DXUtil::Timer(1);
    m_bReady = TRUE;
    return S_OK;
}

// Tries devices from the most to the least demanding. Multihead starts with a group device, then a
// windowed device with extra swap chains, then a plain device; after a plain attempt come windowed
// mode and finally 640x480 in 16 bits. D3DERR_DEVICELOST stops the sequence at once, since a
// simpler mode wouldn't cure it. A failure is returned as the HRESULT of the last step that ran.
HRESULT CD3DApplication::Initialize3D()
{
    HRESULT hr = PrepareDevice();
    if (FAILED(hr))
        return hr;
    // Has to happen before the presentation interval is chosen from this flag below.
    if (m_bMultihead)
        m_bVSync = false;

    AdapterInfo& adapter = m_Adapters[m_dwMainAdapter];
    DeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
    const ModeInfo& mode = device.modes[device.dwCurrentMode];

    m_d3dpp = D3DPRESENT_PARAMETERS{};
    m_d3dpp.BackBufferCount = 1;
    m_d3dpp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    m_d3dpp.hDeviceWindow = m_hWnd;
    m_d3dpp.Windowed = m_bWindowed;
    // With multihead, the depth surface is created by hand after the device, sized to the main
    // monitor.
    m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer && !m_bMultihead;
    m_d3dpp.AutoDepthStencilFormat = mode.DepthStencilFormat;
    m_d3dpp.Flags = 0;
    m_d3dpp.FullScreen_RefreshRateInHz = 0;
    m_d3dpp.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    if (m_bAntialiasing) {
        DWORD levels = 0;
        m_pD3D->CheckDeviceMultiSampleType(m_dwMainAdapter, device.DeviceType, adapter.d3ddmDesktop.Format,
                                           m_bWindowed, D3DMULTISAMPLE_NONMASKABLE, &levels);
        // A card without the multisampling asked for renders without it.
        if (levels > 0) {
            m_d3dpp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
            // Valid qualities run from 0 to levels - 1, so a setting of 6 with 4 levels becomes 3.
            // The test above also keeps the unsigned subtraction from wrapping at 0.
            m_d3dpp.MultiSampleQuality = std::min(m_dwAntialiasingQuality, levels - 1);
        }
    }
    // A window takes its size from the client area and its format from the desktop; full screen
    // needs a size and format from the mode list.
    if (m_bWindowed) {
        m_d3dpp.BackBufferWidth = UINT(m_rcWindowClient.right - m_rcWindowClient.left);
        m_d3dpp.BackBufferHeight = UINT(m_rcWindowClient.bottom - m_rcWindowClient.top);
        m_d3dpp.BackBufferFormat = adapter.d3ddmDesktop.Format;
    } else {
        m_d3dpp.BackBufferWidth = mode.Width;
        m_d3dpp.BackBufferHeight = mode.Height;
        m_d3dpp.BackBufferFormat = mode.Format;
    }

    UINT createAdapter = m_dwMainAdapter;
    D3DDEVTYPE type = device.DeviceType;
    DWORD behavior = mode.dwBehavior;
    const UINT ordinals = m_pD3D->GetAdapterCount();
    for (UINT a = 0; a < ordinals; ++a) {
        D3DADAPTER_IDENTIFIER9 id{};
        // An adapter with this name in its description takes over the first creation attempt,
        // together with the reference device type and hardware vertex processing. Without such an
        // adapter the selected mode's values remain.
        if (SUCCEEDED(m_pD3D->GetAdapterIdentifier(a, 0, &id)) && strstr(id.Description, "PerfHUD")) {
            createAdapter = a;
            type = D3DDEVTYPE_REF;
            behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
            break;
        }
    }

    // The main monitor: the first whose adapter is the main adapter.
    HWND mainMonitorWindow = nullptr;
    // The number of monitors, one past the last valid index, stands for "not found". Code below
    // has to test for it before using the value as an index.
    DWORD mainMonitor = m_dwNumMonitors;
    for (DWORD i = 0; i < m_dwNumMonitors; ++i)
        if (m_Monitors[i].nAdapterIndex == int(m_dwMainAdapter)) {
            mainMonitor = i;
            mainMonitorWindow = m_Monitors[i].hWnd;
            break;
        }
    // Returns the window of the first monitor on the adapter, or null. It reads m_Monitors at the
    // time of the call, so it has to be called after the loop below has created the windows.
    const auto windowOfAdapter = [&](DWORD adapterIndex) -> HWND {
        for (DWORD i = 0; i < m_dwNumMonitors; ++i)
            if (m_Monitors[i].nAdapterIndex == int(adapterIndex))
                return m_Monitors[i].hWnd;
        return nullptr;
    };

    if (m_bMultiMonitorMode || m_bMultihead) {
        for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
            MonitorInfo& monitor = m_Monitors[i];
            // The main monitor is left out because Create has already made its window.
            if (!monitor.hMonitor || i == mainMonitor)
                continue;
            const RECT& r = monitor.rcMonitor;
            monitor.hWnd = CreateWindowExA(WS_EX_TOPMOST, kClassName, m_strWindowTitle, m_dwWindowStyle, r.left, r.top,
                                           r.right - r.left, r.bottom - r.top, nullptr, nullptr, g_hD3DAppInstance,
                                           nullptr);
        }
    }

    const UINT groupSize = m_d3dCaps.NumberOfAdaptersInGroup;
    if (m_bMultihead) {
        behavior |= D3DCREATE_ADAPTERGROUP_DEVICE;
        // Direct3D expects one entry per head of the group, in the order of the adapters. Each
        // starts as a copy of m_d3dpp and so shares its multisampling and interval; other heads
        // then get their own window, size and format.
        m_pPresentParameterList = new D3DPRESENT_PARAMETERS[groupSize];
        for (UINT i = 0; i < groupSize; ++i) {
            m_pPresentParameterList[i] = m_d3dpp;
            if (i == m_dwMainAdapter)
                continue;
            // Comes before the adapter's current device and mode are read, so that the entry
            // describes the selection for this head.
            SelectDisplayMode(i);
            const AdapterInfo& other = m_Adapters[i];
            const DeviceInfo& otherDevice = other.devices[other.dwCurrentDevice];
            const ModeInfo& otherMode = otherDevice.modes[otherDevice.dwCurrentMode];
            m_pPresentParameterList[i].hDeviceWindow = windowOfAdapter(i);
            m_pPresentParameterList[i].BackBufferWidth = otherMode.Width;
            m_pPresentParameterList[i].BackBufferHeight = otherMode.Height;
            m_pPresentParameterList[i].BackBufferFormat = otherMode.Format;
        }
        // The group device takes adapter 0's window as its focus window. The fallbacks put the
        // main monitor's window back.
        m_hWndFocus = windowOfAdapter(0);
    } else {
        // Here the list is m_d3dpp itself and not an allocation, so it must not be deleted. The
        // clean-up below compares the two addresses for this reason.
        m_pPresentParameterList = &m_d3dpp;
    }

    // Without D3DCREATE_FPU_PRESERVE, Direct3D 9 switches the calling thread's floating-point unit
    // to single precision, which would degrade calculations in double elsewhere.
    hr = m_pD3D->CreateDevice(createAdapter, type, m_hWndFocus, behavior | D3DCREATE_FPU_PRESERVE,
                              m_pPresentParameterList, &m_pd3dDevice);
    // Tells whether a plain device without group or extra chains has been attempted. The last two
    // fallbacks build on that attempt and wait for it; without multihead the call above was
    // already one.
    bool plainTried = !m_bMultihead;
    if (FAILED(hr) && hr != D3DERR_DEVICELOST && m_bMultihead) {
        // A windowed device for the main window with a swap chain per further adapter.
        LogPrint(&g_MainLog, "ERROR: Failed to create multihead device %s\n", DXGetErrorStringA(hr));
        m_bWindowed = TRUE;
        // Messages left by the failed attempt reach the window procedures before the windows are
        // resized.
        DispatchWaitingMessages();
        for (UINT i = 0; i < groupSize; ++i) {
            D3DDISPLAYMODE dm{};
            m_pD3D->GetAdapterDisplayMode(i, &dm);
            D3DPRESENT_PARAMETERS& entry = m_pPresentParameterList[i];
            // SWP_NOMOVE makes the zero coordinates irrelevant. Only the size changes, to that of
            // the desktop mode, which the back buffer of the same entry receives as well.
            SetWindowPos(entry.hDeviceWindow, nullptr, 0, 0, int(dm.Width), int(dm.Height),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOOWNERZORDER |
                             SWP_NOSENDCHANGING);
            entry.Windowed = TRUE;
            entry.BackBufferWidth = dm.Width;
            entry.BackBufferHeight = dm.Height;
            entry.BackBufferFormat = dm.Format;
            entry.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        }
        m_d3dpp.Windowed = TRUE;
        m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer;
        // m_d3dpp still holds the full-screen size and format, so both are replaced by those of a
        // window.
        m_d3dpp.BackBufferWidth = UINT(m_rcWindowClient.right - m_rcWindowClient.left);
        m_d3dpp.BackBufferHeight = UINT(m_rcWindowClient.bottom - m_rcWindowClient.top);
        m_d3dpp.BackBufferFormat = adapter.d3ddmDesktop.Format;
        m_d3dpp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        m_d3dpp.MultiSampleType = D3DMULTISAMPLE_NONE;
        m_d3dpp.MultiSampleQuality = 0;
        m_hWndFocus = mainMonitorWindow;
        // The group flag is masked out for this call only; the variable itself loses it in the
        // next fallback.
        hr = m_pD3D->CreateDevice(m_dwMainAdapter, type, m_hWndFocus,
                                  (behavior & ~DWORD(D3DCREATE_ADAPTERGROUP_DEVICE)) | D3DCREATE_FPU_PRESERVE,
                                  &m_d3dpp, &m_pd3dDevice);
        if (SUCCEEDED(hr)) {
            for (UINT i = 0; i < groupSize; ++i) {
                if (i == m_dwMainAdapter)
                    continue;
                // The array has kMaxSwapChains slots; adapters beyond that get no chain.
                if (m_wNumAdditionalSwapChains >= kMaxSwapChains)
                    break;
                hr = m_pd3dDevice->CreateAdditionalSwapChain(&m_pPresentParameterList[i],
                                                             &m_pAdditionalSwapChains[m_wNumAdditionalSwapChains]);
                if (FAILED(hr)) {
                    LogPrint(&g_MainLog, "ERROR: Failed to create additional swap chain\n");
                    ReleaseAdditionalSwapChains();
                } else {
                    ++m_wNumAdditionalSwapChains;
                }
            }
            if (FAILED(hr)) {
                // The next fallback makes a device of its own.
                ReleaseAdditionalSwapChains();
                // Swap chains hold references to their device, so they have to go first for this
                // call to free it.
                m_pd3dDevice->Release();
                m_pd3dDevice = nullptr;
            }
        }
        if (FAILED(hr) && hr != D3DERR_DEVICELOST) {
            LogPrint(&g_MainLog, "ERROR: Failed to create device in multi head mode: %s\n", DXGetErrorStringA(hr));
            LogPrint(&g_MainLog, "       Trying to create device when multi head mode is disabled\n");
            behavior &= ~DWORD(D3DCREATE_ADAPTERGROUP_DEVICE);
            // Clearing the flag also steers the code further down: the parameter list is freed,
            // and neither a separate depth surface nor another main swap chain is set up.
            m_bMultihead = FALSE;
            m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer;
            m_hWndFocus = mainMonitorWindow;
            hr = m_pD3D->CreateDevice(m_dwMainAdapter, type, m_hWndFocus, behavior | D3DCREATE_FPU_PRESERVE, &m_d3dpp,
                                      &m_pd3dDevice);
            plainTried = true;
        }
    }
    // Runs only when the failed attempt was full screen; for a windowed one it would repeat the
    // same request.
    if (FAILED(hr) && hr != D3DERR_DEVICELOST && plainTried && !m_d3dpp.Windowed) {
        LogPrint(&g_MainLog, "ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
        LogPrint(&g_MainLog, "       Trying to create device in windowed mode\n");
        m_d3dpp.Windowed = TRUE;
        hr = m_pD3D->CreateDevice(m_dwMainAdapter, type, m_hWndFocus, behavior | D3DCREATE_FPU_PRESERVE, &m_d3dpp,
                                  &m_pd3dDevice);
    }
    // Windowed is TRUE whenever this step runs, either from before or through the step above.
    // D3DSWAPEFFECT_COPY permits just one back buffer, which the count of 1 set earlier satisfies.
    // Device type and behavior come from the selected mode again, without the earlier overrides.
    if (FAILED(hr) && hr != D3DERR_DEVICELOST && plainTried) {
        LogPrint(&g_MainLog, "ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
        LogPrint(&g_MainLog, "       Trying to create device in 640x480x16 mode\n");
        m_d3dpp.BackBufferWidth = 640;
        m_d3dpp.BackBufferHeight = 480;
        m_d3dpp.BackBufferFormat = D3DFMT_R5G6B5;
        m_d3dpp.SwapEffect = D3DSWAPEFFECT_COPY;
        hr = m_pD3D->CreateDevice(m_dwMainAdapter, device.DeviceType, m_hWndFocus, mode.dwBehavior, &m_d3dpp,
                                  &m_pd3dDevice);
        if (SUCCEEDED(hr))
            m_Adapters[m_dwMainAdapter].devices[0].dwCurrentMode =
                FindDisplayModeIndex(m_dwMainAdapter, D3DDISPLAYMODE{640, 480, 0, D3DFMT_R5G6B5});
    }
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "Can't CreateDevice: %s!\n", DXGetErrorStringA(hr));
        return hr;
    }
    // Only a group device reads a list of parameters; every other device
    // is reset with its own.
    if (!m_bMultihead && m_pPresentParameterList != &m_d3dpp) {
        delete[] m_pPresentParameterList;
        m_pPresentParameterList = &m_d3dpp;
    }

    for (DWORD i = 0; i < m_dwNumMonitors; ++i)
        if (m_Monitors[i].hWnd && i != mainMonitor)
            ShowWindow(m_Monitors[i].hWnd, SW_SHOWMAXIMIZED);
    CRenderStateManager::Instance()->Init(m_pd3dDevice);

    m_pd3dDevice->GetDeviceCaps(&m_d3dCaps);
    const ModeInfo& used = device.modes[device.dwCurrentMode];
    m_dwCreateFlags = used.dwBehavior;
    // Scales relate to a 1024x768 layout: a back buffer of 1280x960 gives 1.25 for both.
    m_fScaleX = float(m_d3dpp.BackBufferWidth) / 1024.0f;
    m_fScaleY = float(m_d3dpp.BackBufferHeight) / 768.0f;
    std::string description = device.strDesc ? device.strDesc : "";
    // A pure device also carries the hardware flag, so the combination has to be tested first.
    if ((m_dwCreateFlags & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (m_dwCreateFlags & D3DCREATE_PUREDEVICE))
        description += " (pure hw vp)";
    else if (m_dwCreateFlags & D3DCREATE_HARDWARE_VERTEXPROCESSING)
        description += " (hw vp)";
    else if (m_dwCreateFlags & D3DCREATE_MIXED_VERTEXPROCESSING)
        description += " (mixed vp)";
    else if (m_dwCreateFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
        description += " (sw vp)";
    description += ": ";
    description += adapter.d3dAdapterIdentifier.Description;
    snprintf(m_strDeviceStats, sizeof m_strDeviceStats, "%s", description.c_str());
    LogPrint(&g_MainLog, "Using device: %s\n", m_strDeviceStats);
    LogPrint(&g_MainLog, "Available texture memory: %.2f MB\n", m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
    LogPrint(&g_MainLog, "\n");

    // The description comes from the surface that was actually created, not from the request.
    // GetBackBuffer adds a reference, and keeping it would make a later Reset fail.
    IDirect3DSurface9* backBuffer = nullptr;
    if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer))) {
        backBuffer->GetDesc(&m_d3dsdBackBuffer);
        backBuffer->Release();
    }

    if (m_bMultihead) {
        if (m_bUseDepthBuffer) {
            const RECT& r = m_Monitors[mainMonitor < m_dwNumMonitors ? mainMonitor : 0].rcMonitor;
            IDirect3DSurface9* depth = nullptr;
            // Multisample type and quality have to match the render target's, hence the values
            // from m_d3dpp.
            hr = m_pd3dDevice->CreateDepthStencilSurface(UINT(r.right - r.left), UINT(r.bottom - r.top),
                                                         mode.DepthStencilFormat, m_d3dpp.MultiSampleType,
                                                         m_d3dpp.MultiSampleQuality, TRUE, &depth, nullptr);
            if (FAILED(hr)) {
                LogPrint(&g_MainLog, "ERROR: Failed to create depth stencil surface: %s\n", DXGetErrorStringA(hr));
                EndProcess(0);
            }
            m_pd3dDevice->SetDepthStencilSurface(depth);
            // The device holds its own reference after SetDepthStencilSurface, so the local one
            // can be given up.
            depth->Release();
        }
        if (m_dwMainAdapter != 0) {
            IDirect3DSwapChain9* chain = nullptr;
            // In a group, chains are numbered like the heads, so main adapter 1 uses chain 1. With
            // additional swap chains the device itself was made for the main window, whose chain
            // is always 0.
            const UINT chainIndex = m_wNumAdditionalSwapChains ? 0 : m_dwMainAdapter;
            hr = m_pd3dDevice->GetSwapChain(chainIndex, &chain);
            if (FAILED(hr)) {
                LogPrint(&g_MainLog, "ERROR: Failed to get main swap chain: %s\n", DXGetErrorStringA(hr));
            } else {
                IDirect3DSurface9* back = nullptr;
                hr = chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
                if (FAILED(hr)) {
                    LogPrint(&g_MainLog, "ERROR: Failed to get main swap chain back buffer: %s\n",
                             DXGetErrorStringA(hr));
                } else {
                    // A failure here or in the two calls before is only logged. Start-up continues
                    // with the render target the device already has, and hr is overwritten by
                    // InitDeviceObjects below.
                    hr = m_pd3dDevice->SetRenderTarget(0, back);
                    if (FAILED(hr))
                        LogPrint(&g_MainLog, "ERROR: Failed to set render target for main chain: %s\n",
                                 DXGetErrorStringA(hr));
                    back->Release();
                }
                chain->Release();
            }
        }
    }

    if (m_bWallpaperMode) {
        // The embedded window shows the frames itself and needs no further output; only the
        // overlay has to be initialized.
        if (m_bEmbeddedWindow) {
            m_bOutputActive = true;
        } else if (FAILED(InitWallpaperOutput())) {
            MessageBoxA(nullptr, "Failed to setup wallpaper", "Error", MB_ICONERROR);
            EndProcess(0);
        }
    }
    if (m_bShowCursorWhenFullscreen && !m_bWindowed)
        m_pd3dDevice->ShowCursor(TRUE);

    // The result is kept until the frame timer is reset and the memory logged, so both happen on
    // failure as well. Resetting after the call keeps loading time out of the frame time.
    hr = InitDeviceObjects();
    m_pFrameTimer->SetTime(0);
    m_pFrameTimer->Pause();
    LogPrint(&g_MainLog, "Available texture memory: %.2f MB\n", m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
    if (FAILED(hr)) {
        g_MainLog.Write("Error: InitDeviceObjects FAILED!\n");
        // Objects are given up before the device they belong to. The cleared pointer tells Create
        // that there is nothing left to reset.
        InvalidateDeviceObjects();
        DeleteDeviceObjects();
        m_pd3dDevice->Release();
        m_pd3dDevice = nullptr;
        return hr;
    }
    m_bActive = TRUE;
    return S_OK;
}

// Goes through the whole array instead of trusting the count, and clears each slot. A second call
// therefore finds nothing to release, which matters because the failure path above can call it
// twice.
void CD3DApplication::ReleaseAdditionalSwapChains()
{
    for (IDirect3DSwapChain9*& chain : m_pAdditionalSwapChains)
        if (chain) {
            chain->Release();
            chain = nullptr;
        }
    m_wNumAdditionalSwapChains = 0;
}

// Shows the message for a code and returns that code unchanged. The box has no owner window, so it
// also works before m_hWnd exists; in that case no close message follows.
HRESULT CD3DApplication::DisplayError(HRESULT code)
{
    std::string text;
    switch (code) {
    case D3DAPPERR_NODIRECT3D:
        text = "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is "
               "correctly installed on your\nsystem";
        break;
    case D3DAPPERR_NOHARDWAREDEVICE:
        text = Translate(g_szNoHardwareDeviceText);
        break;
    case D3DAPPERR_NOWALLPAPERHOST:
        text = Translate(g_szNoWallpaperHostText);
        break;
    case D3DERR_OUTOFVIDEOMEMORY:
        text = Translate("Not enough video memory for selected mode.");
        break;
    case E_OUTOFMEMORY:
        text = Translate("Not enough memory.");
        break;
    default:
        text = "Generic application error. Enable\ndebug output for detailed information.";
        break;
    }
    text += "\n\n";
    text += Translate("This screensaver will now exit.");
    // Limits the message to 511 characters, including the closing sentence, which is the first
    // part to be cut.
    if (text.size() > 511)
        text.resize(511);
    MessageBoxA(nullptr, text.c_str(), m_strWindowTitle, MB_ICONERROR);
    if (m_hWnd) {
        m_bActive = FALSE;
        // Posting instead of sending lets this method return first; the window handles WM_CLOSE
        // when messages are next dispatched.
        PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    }
    return code;
}
