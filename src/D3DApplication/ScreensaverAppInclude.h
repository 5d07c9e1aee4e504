// The screensaver and animated-wallpaper application: settings from the
// registry, one instance per mode, the loading screen, hot keys, on-screen
// help and notices, the frame drawing around the product's scene, and the
// texts the player shows. It fills the hooks of CD3DApplication; the
// product derives from it and supplies the scene (LoadScene, RenderScene,
// UpdateFrame, ReleaseSceneResources). Its virtual operations keep their
// declaration order. Main thread only, apart from what the wallpaper's menu
// thread reads.
#pragma once
#include "D3DApplication/d3dapp.h"
#include "Graphics/BitmapFont.h"
#include "Graphics/Map.h"
#include "Scene/Scene.h"
#include "Sound/SoundObject.h"
#include "Utils/Settings.h"
#include "Utils/Timer.h"
#include "Utils/TuningControl/TuningControl.h"

#include <d3dx9math.h>
#include <w32_tray.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class CMusicPlayer;

// One registered hot key.
struct HotKey {
    int key = 0;    // virtual-key code
    int flags = 0;  // the message that triggers it (WM_KEYDOWN)
    std::function<bool(int)> handler;
    std::string keyText;   // "F1"
    std::string helpText;  // "- Help", translated
    int id = 0;            // handed to the handler
};

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public Scene::CLoadingProgressHandler,
                        public SoundObject::CLoadingProgressHandler,
                        public Map::CTextureSizeModifier {
public:
    // The settings key below HKLM "Software\Fernwold" and the maker's key.
    static constexpr const char* kMakerKey = "Software\\Fernwold";
    static constexpr int kTrayIconId = 15;

    explicit CScreensaverApp(std::string commandLine);
    ~CScreensaverApp() override;

    // --- hooks of CD3DApplication, in its slot order -----------------------
    HRESULT AcceptDevice(D3DCAPS9* caps, DWORD behavior, D3DFORMAT backBufferFormat) override;
    HRESULT Configure() override;
    HRESULT InitDeviceObjects() override;
    HRESULT RestoreDeviceObjects() override;
    HRESULT Render() override;
    HRESULT InvalidateDeviceObjects() override;
    HRESULT DeleteDeviceObjects() override;
    HRESULT FinalCleanup() override;
    void OnIdle() override;
    void SelectDisplayMode(DWORD adapter) override;
    HRESULT Create(HINSTANCE instance) override;
    INT Run() override;
    LRESULT HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    const char* Translate(const char* text) override;
    void OnMonitorPower(bool on) override;
    void OnResume() override;
    const char* GetAppName() override;
    const char* GetProductKey() override;
    const char* GetVersionString() override;
    const char* GetLanguage() override;
    const char* GetBuildHash() override;

    // --- operations of this class, in slot order -------------------------
    virtual void StartAmbientSounds();
    virtual void DrawLoadingScreen(int step);
    virtual void DrawHelp(D3DCOLOR color, unsigned x, unsigned y, unsigned lineStep);
    virtual void DrawLoadingExtras();
    virtual int GetActiveNotice();
    virtual void DrawNotices();
    virtual std::string FindInstallFile(const std::string& fileName);
    virtual std::string OpenExternalScenePack();
    virtual bool OnKeyOrButtonDown(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    virtual bool OnMouseMove(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    virtual bool OnMonitorPowerMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    virtual bool HandleCameraKeys(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    virtual bool HandleTuningKeys(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void LoadScene() = 0;
    virtual HRESULT InitSound();
    virtual void ReadSettings();
    virtual void SetDefaultSettings();
    virtual void SetSoundsVolume(int percent, bool only3D);
    virtual void ReleaseSounds();
    virtual void ReleaseSceneResources() = 0;
    virtual void UpdateSounds3D();
    virtual void RenderScene() = 0;
    virtual void ApplyTextureFiltering();
    virtual bool OnHotKey(int key);
    virtual void AddHotKey(int key, int unused, int flags, const std::string& keyText, const std::string& helpText,
                           std::function<bool(int)> handler, int id);

    // --- the interfaces it implements -------------------------------------
    // Tuning values changed on screen; the product reacts.
    void OnValueChanged(const std::string& name, float& value) override;
    // A loaded item: one step of the loading screen, then the window's
    // pending messages (a WM_CLOSE among them ends the process at once).
    void OnLoadingProgress(int current, int total) override;
    // A sound buffer being filled: the same step as a loaded scene item.
    void OnProgress(int done, int total) override;
    // Halves texture sizes unless full-size textures are on.
    void ModifyTextureSize(const char* textureName, uint32_t* width, uint32_t* height) override;

    // --- other operations -------------------------------------------------
    // Clears the active flag and posts WM_CLOSE to the main window.
    void CloseWindow();
    // The translation as a string (Translate's result without its cache).
    std::string TranslateText(const std::string& text);
    float GetMonitorAspect();
    void ResizeToClient();
    // Text scale for a back-buffer width: 1.5, 1.35, 1.2, 1.1, then 1.0.
    float GetTextScaleForWidth(unsigned width) const;
    // The parent of this process is "explorer.exe" (the desktop's shell).
    bool IsStartedByExplorer();
    // Ends every other running copy of this program's own file (exit code 9).
    void TerminateOtherInstances();
    bool IsPaused() const { return !m_bActive; }
    // The sound and music switches of the wallpaper.
    bool SoundsInWallpaperEnabled();
    bool MusicInWallpaperEnabled();
    // The wallpaper menu's commands 1008 and 1009: switch the setting, mute
    // or unmute at once (or on the resume when paused) and store it.
    void ToggleSoundsInWallpaper();
    void ToggleMusicInWallpaper();
    // A sound of the product, created, joined to m_Sounds (also when it has
    // no buffer: no DirectSound, or a file that did not load) and returned.
    SoundObject* LoadSound(const char* name, bool is3D, bool frequencyControl);
    SoundObject* LoadSound(const std::string& name, bool is3D, bool frequencyControl);
    // The music player's volume and its current track's.
    void SetMusicPlayerVolume(int percent);
    // Runs when the loading screen gives up on a WM_CLOSE and after the
    // wallpaper's loop: the wallpaper output puts the desktop back here.
    virtual void RestoreDesktopForExit();
    // The start-with-the-session entry of the wallpaper: the program in
    // quotes and "/w"; written only after a change.
    std::string GetAutorunCommand();
    void WriteAutorun();
    // Starts the settings program (the product title with ".scr" in the
    // system directory) and waits up to a minute for it; its page when
    // it cannot start.
    void OpenSettingsProgram();

    // A key the user-controlled camera takes (none before it exists).
    virtual bool OfferKeyToCamera(UINT msg, WPARAM key);

    // Cameras of every node of the scene take the aspect.
    static void SetCameraAspectCallback(Object* node, float aspect);

    // --- members that carry the life of the application --------------------
    std::string m_strName = "Simple";
    std::string m_strTitle;
    std::string m_strWallpaperTitle;
    std::string m_strKey = "simple";
    std::string m_strVersion;
    std::string m_strBuildHash;
    std::string m_strWindowTitleText;  // m_strWindowTitle points here

    Node m_Settings;
    Scene* m_pMainScene = nullptr;  // owned
    std::vector<SoundObject*> m_Sounds;
    CMusicPlayer* m_pMusicPlayer = nullptr;
    bool m_bMusicInitPending = true;
    bool m_bMusicReady = false;
    bool m_bSoundInitPending = true;
    bool m_bSoundReady = false;
    bool m_bSoundsMutedByPause = false;
    bool m_bMusicMutedByPause = false;
    bool m_bSoundsMenuItem = true;
    bool m_bMusicMenuItem = true;

    TuningControl m_TuningControl;
    std::vector<HotKey> m_HotKeys;

    CLocalTimer m_AppTimer;
    uint32_t m_nFramesRendered = 0;
    float m_fMinFPS = 0;
    float m_fMaxFPS = 0;
    float m_fFirstFrameTime = 0;

    HANDLE m_hInstanceMutex = nullptr;
    HANDLE m_hInstanceEvent = nullptr;
    HANDLE m_hPauseEvent = nullptr;
    UINT m_uReloadMessage = 0;

    bool m_bOpenSettingsOnExit = false;
    bool m_bShowFPSChanged = false;
    bool m_bWidescreenChanged = false;
    bool m_bAutorunRequested = false;  // "/a": the wallpaper starts with the session
    int m_nMouseX = -1;
    int m_nMouseY = -1;
    bool m_bFirstFrameDone = false;

    // Frame drawing.
    D3DVIEWPORT9 m_FullViewport = {};
    D3DVIEWPORT9 m_WidescreenViewport = {};
    float m_fAspect = 4.0f / 3.0f;
    bool m_bWidescreen = false;
    float m_fWidescreenAspect = 1.6f;
    bool m_bUltraWide = false;
    bool m_bWideMonitor = false;
    bool m_bFpsDisabled = true;
    bool m_bMuteDisabled = false;
    int m_nShowFPS = 0;
    float m_fGamma = 1.0f;
    int m_bHighQualityTextures = 1;
    class CRenderStateManager* m_pRenderStateManager = nullptr;
    BitmapFont m_TextFont;
    CachedText m_Text;
    D3DXVECTOR4 m_TextColor = D3DXVECTOR4(0.431f, 0.431f, 0.431f, 1.0f);
    float m_fTextScale = 1.0f;
    float m_fNoticeScales[4] = {1.5f, 1.35f, 1.2f, 1.1f};
    D3DCOLOR m_dwClearColor = 0xFF000000;
    bool m_bShowTuning = true;
    bool m_bWantSplash = true;  // a splash target is made for the last loading frame

    // Loading screen.
    uint32_t m_nLoadingProgress = 0;
    uint32_t m_nLoadingTotal = 0;

    // Wallpaper services (made only in wallpaper mode with its output).
    bool m_bAutorun = false;
    bool m_bAutorunChanged = false;
    std::string m_strWallpaperPath;
    HANDLE m_hWallpaperNotifyEvent = nullptr;
    HKEY m_hDesktopKey = nullptr;
    int m_bPausedForScreensaver = 0;
    NOTIFYICONDATAA m_TrayIcon = {};
    UINT m_uTaskbarCreatedMsg = 0;
    HWND m_hTrayWindow = nullptr;
    bool m_bPausePollStarted = false;  // the screensaver poll's first call seen
    DWORD m_dwLastPausePoll = 0;

    // The icon: added at set-up, added again when a new tray comes, removed at the end.
    void AddTrayIcon();
    void ReAddTrayIcon();
    void RemoveTrayIcon();
    void ShowTrayBalloon(const std::string& text, float seconds);
    // 0 when handled; -1 when the caller goes on with its own handling.
    LRESULT HandleTrayMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // A menu command (WM_COMMAND with a zero high word); always handled.
    bool HandleWallpaperCommand(WPARAM wParam);
    void StopWallpaper();
    void StartWallpaper();
    // The once-a-second look at a screensaver instance of the product: pause
    // when one started, resume when its mutex is gone.
    void PollScreensaverPause();
    void RestartProcess();
    // The user's desktop picture changed since the last look.
    bool WallpaperRegistryChanged();
    void StartWallpaperWatch();
    void UpdateAutorun();
    void OpenSettingsShell();
    // Set-up step of the wallpaper: own picture, autorun state, icon, watch.
    void StartWallpaperServices();
    bool IsAutorunEnabled() const { return m_bAutorun; }
    void SetAutorunEnabled(bool on) { m_bAutorun = on; }
    void MarkAutorunChanged() { m_bAutorunChanged = true; }
    HWND GetTrayWindow() const { return m_hTrayWindow; }
    // The frame timer goes on from where it stopped; frames are drawn again.
    void ResumeFrames();
    // Sounds and music switched on for the wallpaper go quiet for a stop or pause.
    void MuteForPause();
    // Sounds and music that a stop or pause muted play again.
    void UnmuteAfterPause();
    // While the wallpaper does not draw (stopped, or paused for a
    // screensaver) the user's own desktop shows; then the scene again.
    void ShowUsersDesktop();
    void ShowWallpaperAgain(bool compositionOn);

private:
    // DirectSound's distance factor from the scene's two metre markers.
    void ApplySoundDistanceScale();
    // "/SHOWEXCEPTION": the crash report's own run.
    [[noreturn]] void ShowException();

    std::map<std::string, std::string> m_Translations;  // Translate's answers, kept for their pointers
};

// Tests: the process-wide state of the application (the prepared language,
// the first-frame and first-use values of the drawing, the loading screen
// and the help) back to its state at process start.
void ResetScreensaverAppProcessState();
void ResetScreensaverDrawingState();
void ResetLoadingScreenState();
void ResetHelpState();

// Where a loading frame puts its parts, in back-buffer pixels: the centre
// of the text, the progress line (its whole length and the part filled)
// and the logo of the given size, for a window of the given size.
struct LoadingLayout {
    float textX = 0, textY = 0;
    float lineLeft = 0, lineRight = 0, lineFilled = 0, lineTop = 0, lineBottom = 0;
    RECT logo = {};
};
LoadingLayout ComputeLoadingLayout(float windowWidth, float windowHeight, UINT backWidth, UINT backHeight,
                                   float aspect, UINT logoWidth, UINT logoHeight, int percent);

// The application's settings key below HKLM for a product title.
std::string ScreensaverSettingsKey(const std::string& title);

