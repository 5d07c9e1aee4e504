// The settings dialog (template 2003): every user setting of the shared
// settings tree in one modal window. Each control writes its value into the
// dialog's tree at once; only OK stores the tree (and tells a running player
// to read it again). "Run at Windows startup" and the playlist dialog's OK
// write the registry at once. Owns the display list it shows: the adapters
// with their accepted full-screen modes and one monitor entry per adapter.
// Main thread only.
#pragma once
#include "D3DApplication/AdapterInfo.h"
#include "Utils/Settings.h"

#include <d3d9.h>
#include <windows.h>

class CSettingsDlg {
public:
    static constexpr int IDD = 2003;
    static constexpr DWORD kMaxAdapters = 10;
    static constexpr DWORD kMaxMonitors = 9;
    static constexpr DWORD kMaxCandidateModes = 100;
    static constexpr DWORD kMaxCandidateFormats = 20;

    // The monitor of the adapter record with the same index.
    struct MonitorEntry {
        char strAdapterDescription[128];
        char strMonitorName[128];  // what the monitor list shows
        HMONITOR hMonitor;
        RECT rcMonitor;            // desktop coordinates
    };

    CSettingsDlg();
    virtual ~CSettingsDlg();
    CSettingsDlg(const CSettingsDlg&) = delete;
    CSettingsDlg& operator=(const CSettingsDlg&) = delete;

    // Runs the dialog modally; always 0.
    INT_PTR DoModal(HWND parent, LPARAM param = 0);
    // Message map 0 only; true when handled (result set).
    virtual BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                      DWORD mapId = 0);
    // The device acceptance test of the display list: every device passes.
    virtual HRESULT ConfirmDevice(const D3DCAPS9& caps, DWORD behavior, D3DFORMAT format);

    // Settings store.
    void LoadSettings();
    void SetDefaultSettings();
    bool SaveSettings();

    // Display list.
    bool BuildDisplayList();

    // Display controls.
    void FillMonitorCombo();
    void FillVideoModeCombo();
    void FillAspectRatioCombo(HWND list);

    Node& GetSettings() { return m_Settings; }
    HWND GetHwnd() const { return m_hWnd; }
    DWORD GetAdapterCount() const { return m_dwNumAdapters; }
    const AdapterInfo& GetAdapter(DWORD i) const { return m_Adapters[i]; }
    DWORD GetMonitorCount() const { return m_dwNumMonitors; }
    const MonitorEntry& GetMonitor(DWORD i) const { return m_Monitors[i]; }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    BOOL OnInitDialog();
    void OnOK();
    void OnDestroy();
    // Display controls.
    void OnUseDesktopSettings();
    void OnVideoModeSelected();
    void OnMonitorSelected();
    void OnShowBlankScreens();
    void OnAspectRatioChanging();
    void OnAspectRatioSelected();
    void OnWidescreenEmulation();
    void ApplyWidescreenRule(int aspectRatio);
    // Other controls.
    void InitOtherControls();
    void InitRunAtStartup();
    void OnExitOnMouseMove();
    void OnShowCharacters();
    void OnEnableSounds();
    void OnEnableMusic();
    void OnPlayMyMusic();
    void OnEditPlaylist();
    void OnRunAtStartup();
    void OnVisitWebsite();
    void OnHScroll(HWND slider);
    void InitSlider(HWND slider, int maximum, int position);
    void UpdateLabel(HWND slider);

    // Per-monitor video-mode names: the plain name for monitor 0 (and below).
    Node::Value& ReadMonitorValue(const char* name, int monitor);
    Node::Value& WriteMonitorValue(const char* name, int monitor);
    bool Checked(HWND box) const;
    void Check(HWND box, bool on) const;

    AdapterInfo m_Adapters[kMaxAdapters];
    DWORD m_dwNumAdapters = 0;
    MonitorEntry m_Monitors[kMaxMonitors];
    DWORD m_dwNumMonitors = 0;
    D3DCAPS9 m_d3dCaps;
    Node m_Settings;

    HWND m_hWnd = nullptr;
    HWND m_hMonitorList = nullptr, m_hBlankScreens = nullptr, m_hModeList = nullptr, m_hUseDesktop = nullptr;
    HWND m_hGamma = nullptr, m_hGammaLabel = nullptr;
    HWND m_hEnableSounds = nullptr, m_hSounds = nullptr, m_hSoundsLabel = nullptr;
    HWND m_hEnableMusic = nullptr, m_hMusic = nullptr, m_hMusicLabel = nullptr;
    HWND m_hExitOnMouse = nullptr, m_hRunAtStartup = nullptr, m_hAspectList = nullptr, m_hWidescreen = nullptr;
    HWND m_hPlayMyMusic = nullptr, m_hEditPlaylist = nullptr;
    HWND m_hQualityLabel = nullptr, m_hQuality = nullptr, m_hRocking = nullptr, m_hRockingLabel = nullptr;
    HWND m_hShowCharacters = nullptr;
    HICON m_hIcon = nullptr;
};

// Orders candidate modes: wider first, then taller, then the smaller format.
int CompareVideoModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b);
// The first depth/stencil format that suits the adapter format.
bool FindDepthStencilFormat(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                            D3DFORMAT* depthFormat);

// The "Run at Windows startup" command that the dialog expects: the player
// in the installation folder with "/w", quoted; empty without a folder.
std::string ExpectedRunCommand();
// The maker's site for the language tag, with the settings page's source.
std::string WebsiteAddress(const std::string& languageTag);
