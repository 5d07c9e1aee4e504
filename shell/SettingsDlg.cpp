// The settings dialog's frame: message map, initialisation order, the
// settings store, OK and Cancel, and the controls that are not about the
// display (check boxes, sliders, playlist, start with the session, web site).
#include "SettingsDlg.h"

#include "PlaylistDlg.h"
#include "ShellAnalytics.h"
#include "ShellHardware.h"
#include "ShellSettings.h"
#include "Utils/Languages.h"
#include "Utils/Numeric.h"
#include "Utils/SysUtils.h"

#include <commctrl.h>
#include <shellapi.h>
#include <w32_user.h>

#include <cstring>

namespace {

// Holds the commands that Windows starts at logon; the per-user copy under HKEY_CURRENT_USER is
// read and written here, so the choice applies to one account.
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunValue[] = "FernwoldAnimatedWallpaper";
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kVersionText[] = "1.0";

// Indexed by GraphicsQuality, 0 to 4. The slider maximum in InitOtherControls and the clamp in
// UpdateLabel both rely on exactly five names; change all three together.
const char* const kQualityNames[] = {"Minimal", "Low", "Middle", "High", "Maximal"};

// A failed read and an empty value both come back as an empty string, so callers need only one
// test for "nothing there".
std::string ReadText(HKEY root, const std::string& key, const char* name)
{
    std::string value;
    if (FAILED(ReadRegistryString(root, key, name, value, true)))
        return std::string();
    return value;
}

}  // namespace

std::string ExpectedRunCommand()
{
    std::string dir = ReadText(HKEY_LOCAL_MACHINE, kSettingsKey, "AppPath");
    // Without a usable AppPath, the folder comes from the installer's uninstall entry, whose key
    // is the product title plus "_is1".
    if (dir.empty())
        dir = ReadText(HKEY_LOCAL_MACHINE, kUninstallKey + std::string(kProductTitle) + "_is1", "InstallLocation");
    if (dir.empty())
        return std::string();
    // Installer folders are file-system paths here, so the separator is "/".
    return "\"" + dir + "/" + kProductTitle + ".exe\" /w";
}

std::string WebsiteAddress(const std::string& tag)
{
    // Used for each tag that matches none of the tests below. The match is exact, so "de" gets the
    // German site but "de-AT" stays here.
    const char* site = "https://www.example.com/";
    if (tag == "de")
        site = "https://de.example.com/";
    else if (tag == "fr")
        site = "https://fr.example.com/";
    else if (tag == "ru")
        site = "https://ru.example.com/";
    return std::string(site) + "?source=tarnhollow&url=settings_more";
}

CSettingsDlg::CSettingsDlg()
{
    // LoadSettings fills the first adapter and the caps only if Direct3D 9 can be created, yet
    // SetDefaultSettings and OnInitDialog read them in either case. Zeroing makes that defined:
    // with zero caps, for example, the gamma slider is disabled.
    std::memset(m_Adapters, 0, sizeof m_Adapters);
    std::memset(m_Monitors, 0, sizeof m_Monitors);
    std::memset(&m_d3dCaps, 0, sizeof m_d3dCaps);
}

CSettingsDlg::~CSettingsDlg() = default;

// Connects the window to its object. WM_INITDIALOG brings the pointer that DoModal passed, and
// DWLP_USER keeps it for later messages. Messages that arrive earlier, such as WM_SETFONT, find a
// null pointer and get the default handling.
INT_PTR CSettingsDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        // Must be set before the message is dispatched, because OnInitDialog looks up all its
        // controls through m_hWnd.
        reinterpret_cast<CSettingsDlg*>(lParam)->m_hWnd = hwnd;
    }
    auto* self = reinterpret_cast<CSettingsDlg*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    if (!self)
        return FALSE;
    LRESULT result = 0;
    if (!self->ProcessWindowMessage(hwnd, message, wParam, lParam, result, 0))
        return FALSE;
    // WM_INITDIALOG is an exception in the dialog protocol: its return value itself tells Windows
    // whether to set the default focus. Other handled messages pass their result through
    // DWLP_MSGRESULT and return TRUE.
    if (message == WM_INITDIALOG)
        return result;
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
}

// Blocks until EndDialog, so the object must outlive the call. The second parameter is ignored,
// and the return value does not tell OK from Cancel.
INT_PTR CSettingsDlg::DoModal(HWND parent, LPARAM)
{
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD), parent, DialogProc,
                    reinterpret_cast<LPARAM>(this));
    // The window is gone by now; clearing the handle keeps GetHwnd from returning a dead one.
    m_hWnd = nullptr;
    return 0;
}

BOOL CSettingsDlg::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                        DWORD mapId)
{
    if (mapId != 0)
        return FALSE;
    result = 0;
    switch (message) {
    case WM_INITDIALOG:
        result = OnInitDialog();
        return TRUE;
    case WM_CLOSE:
        // Closes as Cancel does, without SaveSettings, so changes held only in the tree are
        // dropped with the object.
        EndDialog(m_hWnd, 0);
        return TRUE;
    case WM_DESTROY:
        OnDestroy();
        return TRUE;
    case WM_HSCROLL:
        // For a trackbar, lParam is the control's handle, which is what tells the sliders apart; a
        // window's own scroll bar sends null.
        OnHScroll(reinterpret_cast<HWND>(lParam));
        return TRUE;
    // Leaves the switch for the id and notification tests below. Other messages must return FALSE
    // so that the dialog manager handles them.
    case WM_COMMAND:
        break;
    default:
        return FALSE;
    }
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (code == BN_CLICKED) {
        switch (id) {
        case IDOK: OnOK(); return TRUE;
        case IDCANCEL: EndDialog(m_hWnd, 0); return TRUE;
        case 1012: OnUseDesktopSettings(); return TRUE;
        case 1013: OnShowBlankScreens(); return TRUE;
        case 1059: OnWidescreenEmulation(); return TRUE;
        case 1022: OnEnableSounds(); return TRUE;
        case 1032: OnEnableMusic(); return TRUE;
        case 1023: OnExitOnMouseMove(); return TRUE;
        case 1024: OnShowCharacters(); return TRUE;
        case 1069: OnPlayMyMusic(); return TRUE;
        case 4: OnEditPlaylist(); return TRUE;
        case 1072: OnRunAtStartup(); return TRUE;
        case 6: OnVisitWebsite(); return TRUE;
        default: return FALSE;
        }
    }
    // This notification arrives when the user accepts an entry, so the handlers do not run for
    // each entry passed in an open list.
    if (code == CBN_SELENDOK) {
        switch (id) {
        case 1001: OnVideoModeSelected(); return TRUE;
        case 1002: OnMonitorSelected(); return TRUE;
        case 1058: OnAspectRatioSelected(); return TRUE;
        default: return FALSE;
        }
    }
    // The aspect ratio list is the one combo box that also reacts while the selection is still
    // moving.
    if (code == CBN_SELCHANGE && id == 1058) {
        OnAspectRatioChanging();
        return TRUE;
    }
    return FALSE;
}

HRESULT CSettingsDlg::ConfirmDevice(const D3DCAPS9&, DWORD, D3DFORMAT)
{
    return S_OK;
}

BOOL CSettingsDlg::OnInitDialog()
{
    // The language and text block must be chosen before TranslateWindow and before the Translate
    // calls that build the labels and the caption.
    Languages::SetLanguage(GetUiLanguage());
    Languages::SetTextBlock("Screensaver Settings Dialog");
    // Translations come in the language's code page; the dialogs show them from it.
    W32SetWindowTextCodePage(Languages::GetCodepage());
    TranslateWindow(m_hWnd);

    auto item = [this](int id) { return GetDlgItem(m_hWnd, id); };
    // All handles are collected before any control is filled, because UpdateLabel and OnHScroll
    // recognise a slider by comparing its handle with these members.
    m_hMonitorList = item(1002);
    m_hBlankScreens = item(1013);
    m_hModeList = item(1001);
    m_hUseDesktop = item(1012);
    m_hGamma = item(1043);
    m_hGammaLabel = item(1042);
    m_hEnableSounds = item(1022);
    m_hSounds = item(1047);
    m_hSoundsLabel = item(1046);
    m_hEnableMusic = item(1032);
    m_hMusic = item(1044);
    m_hMusicLabel = item(1045);
    m_hExitOnMouse = item(1023);
    m_hRunAtStartup = item(1072);
    m_hAspectList = item(1058);
    m_hWidescreen = item(1059);
    m_hPlayMyMusic = item(1069);
    m_hEditPlaylist = item(4);
    m_hQualityLabel = item(1071);
    m_hQuality = item(1070);
    m_hRocking = item(1075);
    m_hRockingLabel = item(1074);
    m_hShowCharacters = item(1024);

    // Comes first because the controls below read both the tree and the device caps. The display
    // list must likewise exist before the monitor and mode lists are filled.
    LoadSettings();
    BuildDisplayList();

    // The stored setting is the negative of the box: 0 means the box is ticked. OnExitOnMouseMove
    // writes it back the same way round.
    Check(m_hExitOnMouse, m_Settings.Get("DisableOnMouseActivate").GetInt() == 0);
    // Gamma can be set only where the driver reports full-screen gamma ramps; otherwise the slider
    // still shows its value but is greyed.
    const BOOL gamma = (m_d3dCaps.Caps2 & D3DCAPS2_FULLSCREENGAMMA) ? TRUE : FALSE;
    EnableWindow(m_hGamma, gamma);
    EnableWindow(m_hGammaLabel, gamma);
    InitSlider(m_hGamma, 100, m_Settings.Get("GammaControl").GetInt());

    Check(m_hWidescreen, m_Settings.Get("WidescreenMode").GetInt() != 0);
    ApplyWidescreenRule(m_Settings.Get("MonitorAspectRatio").GetInt());
    FillAspectRatioCombo(m_hAspectList);

    InitOtherControls();
    FillMonitorCombo();
    FillVideoModeCombo();

    const std::string caption =
        FormatString(Translate("%s %s Configuration"), kProductTitle, kVersionText);
    SetWindowTextA(m_hWnd, caption.c_str());
    ShowWindow(m_hWnd, SW_SHOWNORMAL);
    m_hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100));
    SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    // TRUE lets Windows give the focus to the first control that can take it.
    return TRUE;
}

// Sets values and greyed states together, since setting a check box from code does not run its
// click handler. The enabling rules must therefore match those in OnEnableSounds, OnEnableMusic
// and OnPlayMyMusic.
void CSettingsDlg::InitOtherControls()
{
    Check(m_hShowCharacters, m_Settings.Get("ShowPeople").GetInt() != 0);

    const bool soundOff = m_Settings.Get("DisableSound").GetInt() != 0;
    Check(m_hEnableSounds, !soundOff);
    InitSlider(m_hSounds, 100, m_Settings.Get("SoundsVolumePercentage").GetInt());
    if (soundOff) {
        EnableWindow(m_hSounds, FALSE);
        EnableWindow(m_hSoundsLabel, FALSE);
    }

    InitSlider(m_hRocking, 100, m_Settings.Get("CameraRockingPercentage").GetInt());
    InitRunAtStartup();

    const bool musicOff = m_Settings.Get("DisableMusic").GetInt() != 0;
    const bool playlist = m_Settings.Get("UsePlaylist").GetInt() != 0;
    Check(m_hEnableMusic, !musicOff);
    Check(m_hPlayMyMusic, playlist);
    InitSlider(m_hMusic, 100, m_Settings.Get("MusicVolumePercentage").GetInt());
    if (!playlist)
        EnableWindow(m_hEditPlaylist, FALSE);
    // Runs after the playlist test, so music off greys the edit button whatever UsePlaylist says.
    // The playlist box keeps its tick while greyed, so the choice survives turning music off and
    // on.
    if (musicOff) {
        EnableWindow(m_hMusic, FALSE);
        EnableWindow(m_hMusicLabel, FALSE);
        EnableWindow(m_hPlayMyMusic, FALSE);
        EnableWindow(m_hEditPlaylist, FALSE);
    }

    InitSlider(m_hQuality, 4, m_Settings.Get("GraphicsQuality").GetInt());
}

// Leaves the tree alone: TBM_SETPOS sends no WM_HSCROLL. A stored volume of 150 puts the thumb at
// 100, but 150 stays in the tree, and OK saves it unless the user moves the slider.
void CSettingsDlg::InitSlider(HWND slider, int maximum, int position)
{
    SendMessageA(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, maximum));
    SendMessageA(slider, TBM_SETPOS, TRUE, position);
    UpdateLabel(slider);
}

// The label shows the tree's value, also when the slider had to clamp it.
void CSettingsDlg::UpdateLabel(HWND slider)
{
    std::string text;
    if (slider == m_hSounds) {
        text = FormatString(Translate("Sounds volume: %.01i%%"), m_Settings.Get("SoundsVolumePercentage").GetInt());
        SetWindowTextA(m_hSoundsLabel, text.c_str());
    } else if (slider == m_hMusic) {
        text = FormatString(Translate("Music volume: %.01i%%"), m_Settings.Get("MusicVolumePercentage").GetInt());
        SetWindowTextA(m_hMusicLabel, text.c_str());
    } else if (slider == m_hGamma) {
        // Maps the slider's 0 to 100 onto 0.50 to 1.50, so the middle position, 50, shows 1.00.
        const float gamma = static_cast<float>(m_Settings.Get("GammaControl").GetInt()) / 100.0f + 0.5f;
        text = FormatString(Translate("Gamma control: %.2f"), static_cast<double>(gamma));
        SetWindowTextA(m_hGammaLabel, text.c_str());
    } else if (slider == m_hQuality) {
        const int level = m_Settings.Get("GraphicsQuality").GetInt();
        // A stored level outside the names shows the nearest end's name, as the slider does.
        const int shown = level < 0 ? 0 : level > 4 ? 4 : level;
        // The level name is translated separately and then inserted into the translated sentence,
        // so both need an entry in the text block.
        text = FormatString(Translate("Graphics quality: %s"), Translate(kQualityNames[shown]).c_str());
        SetWindowTextA(m_hQualityLabel, text.c_str());
    } else if (slider == m_hRocking) {
        text = FormatString(Translate("Camera rocking: %.01i%%"), m_Settings.Get("CameraRockingPercentage").GetInt());
        SetWindowTextA(m_hRockingLabel, text.c_str());
    }
}

void CSettingsDlg::OnHScroll(HWND slider)
{
    const char* name = nullptr;
    if (slider == m_hSounds)
        name = "SoundsVolumePercentage";
    else if (slider == m_hMusic)
        name = "MusicVolumePercentage";
    else if (slider == m_hGamma)
        name = "GammaControl";
    else if (slider == m_hQuality)
        name = "GraphicsQuality";
    else if (slider == m_hRocking)
        name = "CameraRockingPercentage";
    // The null test matters because a control absent from the template leaves its member null, and
    // a null slider would then match it.
    if (!name || !slider)
        return;
    // The position is asked from the control because wParam carries it only for thumb messages,
    // not for arrow keys or page clicks. It is stored before UpdateLabel, which reads the tree.
    m_Settings.Get(name) = static_cast<int>(SendMessageA(slider, TBM_GETPOS, 0, 0));
    UpdateLabel(slider);
}

bool CSettingsDlg::Checked(HWND box) const
{
    return SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CSettingsDlg::Check(HWND box, bool on) const
{
    // BM_SETCHECK raises no BN_CLICKED, so filling the dialog cannot trigger the handlers that
    // write settings or the registry.
    SendMessageA(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CSettingsDlg::OnExitOnMouseMove()
{
    m_Settings.Get("DisableOnMouseActivate") = Checked(m_hExitOnMouse) ? 0 : 1;
}

void CSettingsDlg::OnShowCharacters()
{
    m_Settings.Get("ShowPeople") = Checked(m_hShowCharacters) ? 1 : 0;
}

void CSettingsDlg::OnEnableSounds()
{
    // The box says "enable" while the setting says "disable", so the tick is inverted: ticked
    // stores 0.
    m_Settings.Get("DisableSound") = Checked(m_hEnableSounds) ? 0 : 1;
    const BOOL on = m_Settings.Get("DisableSound").GetInt() == 0;
    EnableWindow(m_hSounds, on);
    EnableWindow(m_hSoundsLabel, on);
}

void CSettingsDlg::OnEnableMusic()
{
    m_Settings.Get("DisableMusic") = Checked(m_hEnableMusic) ? 0 : 1;
    const BOOL on = m_Settings.Get("DisableMusic").GetInt() == 0;
    EnableWindow(m_hMusic, on);
    EnableWindow(m_hMusicLabel, on);
    EnableWindow(m_hPlayMyMusic, on);
    // The edit button needs both music and the playlist option, so turning music on does not by
    // itself enable it.
    EnableWindow(m_hEditPlaylist, on && m_Settings.Get("UsePlaylist").GetInt() != 0);
}

void CSettingsDlg::OnPlayMyMusic()
{
    m_Settings.Get("UsePlaylist") = Checked(m_hPlayMyMusic) ? 1 : 0;
    // Music need not be tested here, because this box can be clicked only while music is on.
    EnableWindow(m_hEditPlaylist, m_Settings.Get("UsePlaylist").GetInt() != 0);
}

void CSettingsDlg::OnEditPlaylist()
{
    CPlaylistDlg playlist(kProductTitle);
    playlist.DoModal(GetActiveWindow());
}

void CSettingsDlg::InitRunAtStartup()
{
    const std::string expected = ExpectedRunCommand();
    const std::string stored = ReadText(HKEY_CURRENT_USER, kRunKey, kRunValue);
    // The text must match exactly: an entry that starts the player from another folder or with
    // another switch leaves the box unticked.
    Check(m_hRunAtStartup, stored == expected);
}

void CSettingsDlg::OnRunAtStartup()
{
    // Unticking sends an empty command through the same write call.
    const std::string command = Checked(m_hRunAtStartup) ? ExpectedRunCommand() : std::string();
    if (FAILED(WriteRegistryString(HKEY_CURRENT_USER, kRunKey, kRunValue, command, true)))
        ShowRegistryWriteError(m_hWnd);
}

void CSettingsDlg::OnVisitWebsite()
{
    // The pointer is null when reporting is disabled or no client id was available, so every use
    // needs this test.
    if (ShellAnalytics)
        ShellAnalytics->SendEvent("VisitWebsiteClicked");
    const std::string address = WebsiteAddress(Languages::GetLanguageTag());
    // With no verb given, Windows applies the default action for a web address, which opens the
    // user's browser.
    ShellExecuteA(nullptr, nullptr, address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CSettingsDlg::OnOK()
{
    // Saving comes before the notification, so that a running player finds the new values when it
    // reads the settings again. The dialog closes even if saving failed; SaveSettings has already
    // told the user.
    SaveSettings();
    NotifyRunningPlayer();
    EndDialog(m_hWnd, 0);
}

void CSettingsDlg::OnDestroy()
{
    if (m_hIcon)
        DestroyIcon(m_hIcon);
    m_hIcon = nullptr;
    // Leaves WM_QUIT in the thread's queue, which ends the next message loop this thread runs.
    PostQuitMessage(0);
}

// The order matters: the defaults depend on the hardware facts read first, and the registry is
// loaded last so that stored values replace defaults. Names missing from the registry keep their
// default.
void CSettingsDlg::LoadSettings()
{
    if (IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION)) {
        d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_d3dCaps);
        d3d->GetAdapterIdentifier(0, 0, &m_Adapters[0].d3dAdapterIdentifier);
        d3d->Release();
    }
    SetDefaultSettings();
    m_Settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, kSettingsKey);
}

// Relies on the caps and adapter that LoadSettings has read; called earlier, it passes zeros for
// them. The global function of the same name needs its "::" because this member hides it.
void CSettingsDlg::SetDefaultSettings()
{
    CardFacts card;
    card.pixelShaderVersion = m_d3dCaps.PixelShaderVersion;
    card.maxTextureWidth = m_d3dCaps.MaxTextureWidth;
    card.vendorId = m_Adapters[0].d3dAdapterIdentifier.VendorId;
    card.videoMemory = QueryVideoMemory();
    ::SetDefaultSettings(m_Settings, card);
}

bool CSettingsDlg::SaveSettings()
{
    // Uses the same machine-wide key that LoadSettings reads, so the settings are not kept per
    // user.
    if (m_Settings.SaveToRegistry(HKEY_LOCAL_MACHINE, kSettingsKey))
        return true;
    ShowRegistryWriteError(m_hWnd);
    return false;
}
