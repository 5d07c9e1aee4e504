// Input: which window messages end the screensaver, the grace before the
// first frame, the hot keys, the mouse rule, monitor power, the reload
// message of the settings program.
#include "D3DApplication/ScreensaverAppInclude.h"

#include "D3DApplication/NoticeList.h"
#include "Sound/MusicPlayer.h"
#include "Sound/SoundObject.h"
#include "D3DApplication/Screenshot.h"
#include "Scene/Camera.h"
#include "Scene/ControlledCamera.h"
#include "Utils/Log.h"

#include <windows.h>

// Routes window messages by run mode: an active wallpaper answers its menu and tray, an embedded
// window closes when it is destroyed, and the ordinary saver treats focus loss, keys, clicks and
// mouse movement as reasons to end. A key press is offered to the hot keys, then to the controlled
// camera, and only an unclaimed one can reach CloseWindow. OnKeyOrButtonDown and OnMouseMove do
// not call CloseWindow until m_bFirstFrameDone is set. Before the Direct3D device exists,
// everything goes to DefWindowProcA. Messages without an early return continue to
// CD3DApplication::HandleMessage.
LRESULT CScreensaverApp::HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!m_pd3dDevice)
        return DefWindowProcA(hWnd, msg, wParam, lParam);
    if (m_bWallpaperMode && m_bOutputActive) {
        // The wallpaper's own messages: composition, the menu, the icon.
        if (msg == WM_DWMCOMPOSITIONCHANGED) {
            // The window is hidden, not closed, and the message still goes on to HandleTrayMessage
            // below.
            LogPrint(&g_MainLog, "WM_DWMCOMPOSITIONCHANGED\n");
            ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
            m_bActive = FALSE;
            ShowWindow(m_hWnd, SW_HIDE);
            RefreshDesktop();
        } else if (msg == WM_COMMAND && HIWORD(wParam) == 0) {
            // A zero high word marks a menu choice; accelerators and control notifications carry
            // other values there and are not taken as wallpaper commands.
            HandleWallpaperCommand(wParam);
            return 0;
        }
        if (HandleTrayMessage(hWnd, msg, wParam, lParam) == 0)
            return 0;
    } else if (m_bEmbeddedWindow) {
        if (msg == WM_DESTROY)
            CloseWindow();
    } else {
        switch (msg) {
        case WM_DESTROY:
            CloseWindow();
            break;
        case WM_ACTIVATEAPP:
            if (wParam == 0 && (!m_bWallpaperMode || !m_bOutputActive)) {
                // Only the window's class: a title may say what the user is doing.
                if (HWND foreground = GetForegroundWindow()) {
                    char className[256] = {};
                    if (GetClassNameA(foreground, className, sizeof className) > 0)
                        LogPrint(&g_MainLog, "WM_ACTIVATE received. New foreground window: %s\n", className);
                }
                CloseWindow();
            }
            break;
        case WM_SETCURSOR:
            // Returning TRUE stops DefWindowProc from putting the class cursor back, which would
            // undo SetCursor(nullptr) at the next mouse move.
            if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen && !m_bWindowed)
                SetCursor(nullptr);
            return TRUE;
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            if (!m_bWallpaperMode)
                OnKeyOrButtonDown(hWnd, msg, wParam, lParam);
            break;
        case WM_MOUSEMOVE:
            if (!m_bWallpaperMode)
                OnMouseMove(hWnd, msg, wParam, lParam);
            break;
        case WM_SYSCOMMAND:
            // Swallowed here, so that neither the system menu's close nor a second screensaver
            // start reaches the default handling.
            if (wParam == SC_CLOSE || wParam == SC_SCREENSAVE)
                return 0;
            break;
        case WM_USER:
            OnMonitorPowerMessage(hWnd, msg, wParam, lParam);
            break;
        default:
            break;
        }
    }
    // The id is tested for zero first because 0 is WM_NULL, which would otherwise match while no
    // reload message is set.
    if (m_uReloadMessage && msg == m_uReloadMessage) {
        ReadSettings();
        UpdateAutorun();
    }
    return CD3DApplication::HandleMessage(hWnd, msg, wParam, lParam);
}

// True means the input was used up or ignored, false that it was let through or has closed the
// saver. The order matters: a hot key or camera key must be claimed before the code that ends the
// saver.
bool CScreensaverApp::OnKeyOrButtonDown(HWND, UINT msg, WPARAM wParam, LPARAM)
{
    // GetKeyState reports a held key in its high bit, which this mask includes. While Ctrl is down
    // the hot keys are skipped, but the camera and closing checks still run.
    const bool control = (GetKeyState(VK_LCONTROL) & 0xF000) || (GetKeyState(VK_RCONTROL) & 0xF000);
    if (!control) {
        // The flags field holds the message id, so a hot key can be bound to WM_KEYDOWN or to a
        // mouse button. A handler that returns false does not end the search: a later entry with
        // the same key may still claim the press.
        for (const HotKey& hotKey : m_HotKeys)
            if (hotKey.key == static_cast<int>(wParam) && hotKey.flags == static_cast<int>(msg) && hotKey.handler &&
                hotKey.handler(hotKey.id))
                return true;
    }
    if (OfferKeyToCamera(msg, wParam))
        return true;
    if (!m_bFirstFrameDone)
        return true;
    // Print Screen must not end the saver, or the picture the user wants would be gone.
    if (msg == WM_KEYDOWN && wParam == VK_SNAPSHOT)
        return false;
    if (m_bWallpaperMode && m_bOutputActive)
        return false;
    CloseWindow();
    return false;
}

bool CScreensaverApp::OfferKeyToCamera(UINT, WPARAM key)
{
    // Only while the user-controlled camera is the one looking.
    Camera* current = m_pMainScene ? m_pMainScene->GetCurrentCamera() : nullptr;
    // The name check is what makes the cast below valid; a different camera class under this name
    // would break it.
    if (!current || current->GetName() != "ControlledCamera")
        return false;
    return static_cast<CControlledCamera*>(current)->IsControlKey(static_cast<int>(key));
}

bool CScreensaverApp::OnMouseMove(HWND, UINT, WPARAM, LPARAM lParam)
{
    if (!m_bFirstFrameDone)
        return true;
    if (m_Settings.Get("DisableOnMouseActivate").GetInt() != 0 || (m_bWallpaperMode && m_bOutputActive))
        return false;
    const int x = static_cast<int16_t>(lParam & 0xFFFF);
    const int y = static_cast<int>(lParam >> 16);
    // The first position seen is only recorded, because a move message can arrive without real
    // movement. With (400, 300) recorded, another (400, 300) is ignored and (401, 300) closes the
    // saver.
    if (m_nMouseX == -1)
        m_nMouseX = x;
    if (m_nMouseY == -1)
        m_nMouseY = y;
    if (x != m_nMouseX || y != m_nMouseY)
        CloseWindow();
    return false;
}

bool CScreensaverApp::OnMonitorPowerMessage(HWND, UINT, WPARAM wParam, LPARAM)
{
    // Silent while the monitor is off, the user's volumes when it is back.
    SetSoundsVolume(wParam ? 0 : 100, false);
    // The stored volume can be passed on as it is because ReadSettings has already brought it into
    // 0..100.
    SetMusicPlayerVolume(wParam ? 0 : m_Settings.Get("MusicVolumePercentage").GetInt());
    return false;
}

// When this runs as a hot key's handler, true ends the processing of the press and false lets
// OnKeyOrButtonDown go on towards closing the saver. A refused key, such as 'F' while
// m_bFpsDisabled is set, therefore acts like an ordinary key.
bool CScreensaverApp::OnHotKey(int key)
{
    switch (key) {
    case VK_F1:
        DrawNotices();
        return true;
    case 'W': {
        const float* enableDraw = m_TuningControl.GetValuePtr("Tuning.EnableDraw", 0.0f);
        if (m_bWideMonitor || *enableDraw >= 0.5f || m_bUltraWide)
            return false;
        m_bWidescreen = !m_bWidescreen;
        m_fAspect = m_bWidescreen ? m_fWidescreenAspect : GetMonitorAspect();
        // The new aspect has to reach the cameras already in the scene; the callback picks them
        // out of the registry.
        if (m_pMainScene)
            for (const auto& [name, node] : m_pMainScene->GetRegistry())
                SetCameraAspectCallback(node, m_fAspect);
        m_bWidescreenChanged = true;
        return true;
    }
    case 'F':
        if (m_bFpsDisabled)
            return false;
        m_nShowFPS = m_nShowFPS == 0 ? 1 : 0;
        m_bShowFPSChanged = true;
        return true;
    case 'M':
        if (m_bMuteDisabled)
            return false;
        ToggleMuteAllSounds();
        if (m_pMusicPlayer)
            m_pMusicPlayer->ToggleMute();
        return true;
    case 'P':
        // The frame timer stands still while the picture is taken, so that the time spent on it
        // does not show up as a jump in the animation.
        m_pFrameTimer->Pause();
        TakeScreenshot(m_dwMainAdapter, m_bMultihead, m_pd3dDevice, m_strName.c_str(), nullptr);
        m_pFrameTimer->Resume();
        return true;
    case 'S':
        // Only flags are set here. The false result then lets OnKeyOrButtonDown reach CloseWindow,
        // and the settings are left for the exit path.
        m_bResetDeviceOnExit = true;
        m_bOpenSettingsOnExit = true;
        return false;
    // Claimed without any action, so that a hot key bound to it does not end the saver.
    case VK_F9:
        return true;
    default:
        return false;
    }
}

// F1 returns to the scene's "Camera01"; F2 hands the current camera to CControlledCamera::Instance
// and makes the result current, after which OfferKeyToCamera starts claiming its control keys.
bool CScreensaverApp::HandleCameraKeys(HWND, UINT msg, WPARAM wParam, LPARAM)
{
    if (msg != WM_KEYDOWN || !m_pMainScene)
        return false;
    if (wParam == VK_F1) {
        m_pMainScene->SetCurrentCamera(m_pMainScene->GetCamera("Camera01"));
        return true;
    }
    if (wParam == VK_F2) {
        m_pMainScene->SetCurrentCamera(CControlledCamera::Instance(m_pMainScene->GetCurrentCamera()));
        return true;
    }
    return false;
}

// With EnableControl above 0 this reports every message as used, even those that are not key
// presses. Escape saves the tuning values only if they were changed, and then closes.
bool CScreensaverApp::HandleTuningKeys(HWND, UINT msg, WPARAM wParam, LPARAM)
{
    const float* enableControl = m_TuningControl.GetValuePtr("EnableControl", 0.0f);
    if (!(*enableControl > 0))
        return false;
    if (msg != WM_KEYDOWN)
        return true;
    if (wParam == VK_ESCAPE) {
        if (m_TuningControl.GetRoot().HasChanges())
            m_TuningControl.Save("values.txt");
        CloseWindow();
    }
    m_TuningControl.OnKeyDown(static_cast<int>(wParam));
    return true;
}

// Entries are kept in the order of the calls, which is both the order of matching and the order of
// the help rows. An entry with an empty key or help text still works but is left out of the help.
// The unnamed second number is not stored.
void CScreensaverApp::AddHotKey(int key, int, int flags, const std::string& keyText, const std::string& helpText,
                                std::function<bool(int)> handler, int id)
{
    HotKey hotKey;
    hotKey.key = key;
    hotKey.flags = flags;
    hotKey.handler = std::move(handler);
    hotKey.keyText = keyText;
    hotKey.helpText = helpText;
    hotKey.id = id;
    m_HotKeys.push_back(std::move(hotKey));
}

void CScreensaverApp::SetCameraAspectCallback(Object* node, float aspect)
{
    // Type 2 is what permits the cast to Camera; other nodes and null are passed over, so the
    // whole registry can be run through this.
    if (node && node->GetType() == 2)
        static_cast<Camera*>(node)->SetAspect(aspect);
}
