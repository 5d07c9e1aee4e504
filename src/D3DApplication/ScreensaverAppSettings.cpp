// The application's settings: defaults, the registry, the start-up display
// choices, the fixed texture filtering and render states, and the search
// for installed files.
#include "D3DApplication/ScreensaverAppInclude.h"

#include "D3DApplication/SystemReport.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/RenderToTexture.h"
#include "Graphics/TexMap.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"
#include "Utils/SysUtils.h"

#include <shlobj.h>

#include <algorithm>
#include <map>

namespace {

// The folder has no trailing separator. GetModuleFileNameA returns the buffer size when the path
// was cut short and 0 when it failed; both give an empty string here rather than a partial path.
std::string ProgramFolder()
{
    char path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string program(path, n < sizeof path ? n : 0);
    const size_t slash = program.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

}  // namespace

// Overwrites the listed settings even if they already have values, so it has to run before the
// registry is loaded and not after.
void CScreensaverApp::SetDefaultSettings()
{
    const struct {
        const char* name;
        int value;
    } defaults[] = {
        {"EnableMultiMonitorMode", 1},  {"ShowBlackScreens", 1},     {"ShowFPS", 0},
        {"GammaControl", 50},           {"DisableOnMouseActivate", 1}, {"SoundsVolumePercentage", 100},
        {"MusicVolumePercentage", 100}, {"DisableSound", 0},         {"DisableMusic", 0},
        {"MonitorAspectRatio", 4},      {"WidescreenMode", 0},       {"HighQualityTextures", 1},
    };
    for (const auto& d : defaults)
        m_Settings.Get(d.name) = Node::Value(d.value);
}

// Used at start-up and again when the reload message arrives. Starting from the defaults each time
// means that a listed setting no longer stored in the registry returns to its default instead of
// keeping the previous value.
void CScreensaverApp::ReadSettings()
{
    LogPrint(&g_MainLog, "Reading m_Settings\n");
    SetDefaultSettings();
    // Looked at before the registry is loaded, as the stored value may replace it; Configure logs
    // the one that holds afterwards.
    if (m_Settings.Exists("GraphicsQuality", Node::TYPE_INT))
        LogPrint(&g_MainLog, "Autodetected graphics quality: %i\n", m_Settings.Get("GraphicsQuality").GetInt());
    // A failed load is only logged, and the saver runs on the defaults.
    if (!m_Settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, ScreensaverSettingsKey(m_strTitle)))
        LogPrint(&g_MainLog, "Warning: Can't load m_Settings!\n");
    // A volume out of range would fail at the sound device on every frame:
    // it is taken at the nearest bound, and said once per stored value.
    static std::map<std::string, int> reported;
    for (const char* name : {"SoundsVolumePercentage", "MusicVolumePercentage"}) {
        const int stored = m_Settings.Get(name).GetInt();
        const int volume = std::clamp(stored, 0, 100);
        if (volume == stored)
            continue;
        // Written back into the settings, so that later readers such as OnMonitorPowerMessage get
        // the bounded value without checking it themselves.
        m_Settings.Get(name) = Node::Value(volume);
        auto [it, first] = reported.try_emplace(name, stored);
        if (first || it->second != stored)
            LogPrint(&g_MainLog, "Warning: %s %i is out of range 0..100; taken as %i\n", name, stored, volume);
        it->second = stored;
    }
}

// The settings must be read first, because SelectDisplayMode takes the resolution from them. The
// result is always 0, which is S_OK.
HRESULT CScreensaverApp::Configure()
{
    ReadSettings();
    if (m_Settings.Exists("GraphicsQuality", Node::TYPE_INT))
        LogPrint(&g_MainLog, "Setting graphics quality: %i\n", m_Settings.Get("GraphicsQuality").GetInt());
    // The conversion drops the fraction, so a tuning value below 1 leaves the saver in full
    // screen. Wallpaper mode overrides the value either way.
    m_bWindowed = static_cast<int>(*m_TuningControl.GetValuePtr("Windowed", 0.0f));
    if (m_bWallpaperMode) {
        LogPrint(&g_MainLog, "Switching to windowed mode\n");
        m_bWindowed = 1;
    }
    SelectDisplayMode(m_dwMainAdapter);
    return 0;
}

void CScreensaverApp::SelectDisplayMode(DWORD adapter)
{
    // Guards the m_Adapters index; an adapter number out of range changes nothing.
    if (adapter >= kMaxAdapters)
        return;
    AdapterInfo& info = m_Adapters[adapter];
    info.dwCurrentDevice = 0;
    auto setting = [&](const char* name) {
        // A monitor can have its own value under a numbered name: for adapter 1 "ModeWidth1" is
        // looked up, with the plain "ModeWidth" as the fallback.
        return m_Settings.GetOr(FormatString("%s%i", name, static_cast<int>(adapter)), name).GetInt();
    };
    const int useDesktop = setting("UseDesktopRes");
    D3DDISPLAYMODE mode{};
    mode.Width = static_cast<UINT>(setting("ModeWidth"));
    mode.Height = static_cast<UINT>(setting("ModeHeight"));
    mode.Format = static_cast<D3DFORMAT>(setting("ModeFormat"));
    mode.RefreshRate = 0;
    // The desktop's mode replaces the stored size, format and the zero refresh rate together. A
    // wallpaper takes it regardless of the setting, since it shares the screen with the desktop.
    if ((useDesktop || m_bWallpaperMode) && m_pD3D)
        m_pD3D->GetAdapterDisplayMode(adapter, &mode);
    // Stored for device 0, the same one that dwCurrentDevice was set to above.
    info.devices[0].dwCurrentMode = FindDisplayModeIndex(adapter, mode);

    LogPrint(&g_MainLog, "Monitor %s:\n", info.d3dAdapterIdentifier.DeviceName);
    LogPrint(&g_MainLog, useDesktop ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n",
             mode.Width, mode.Height, FormatName(mode.Format));
    LogPrint(&g_MainLog, "Supported texture formats for %s:\n", FormatName(mode.Format));
    LogTextureFormats(0, mode.Format);
    LogPrint(&g_MainLog, "Supported depth/stencil buffer formats for %s:\n", FormatName(mode.Format));
    LogDepthFormats(mode.Format);
    LogPrint(&g_MainLog, "Supported render target texture formats for %s:\n", FormatName(mode.Format));
    LogTextureFormats(D3DUSAGE_RENDERTARGET, mode.Format);
    LogPrint(&g_MainLog, "\n");
}

void CScreensaverApp::ApplyTextureFiltering()
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    const DWORD filterCaps = m_d3dCaps.TextureFilterCaps;
    const bool anisotropic = m_Settings.Get("DisableAnisotropicFiltering").GetInt() == 0;
    // Takes the best filter that the adapter offers, from anisotropic through linear to point. If
    // it offers none, the result is false and the sampler keeps its current filter. Magnification
    // and minification are asked separately, since an adapter may support different filters for
    // each.
    auto choose = [&](DWORD anisotropicCap, DWORD linearCap, DWORD pointCap, DWORD& out) {
        if (anisotropic && (filterCaps & anisotropicCap))
            out = D3DTEXF_ANISOTROPIC;
        else if (filterCaps & linearCap)
            out = D3DTEXF_LINEAR;
        else if (filterCaps & pointCap)
            out = D3DTEXF_POINT;
        else
            return false;
        return true;
    };
    for (DWORD sampler = 0; sampler < 8; ++sampler) {
        DWORD filter = 0;
        if (choose(D3DPTFILTERCAPS_MAGFANISOTROPIC, D3DPTFILTERCAPS_MAGFLINEAR, D3DPTFILTERCAPS_MAGFPOINT, filter))
            rsm->SetSamplerState(sampler, D3DSAMP_MAGFILTER, filter);
        if (choose(D3DPTFILTERCAPS_MINFANISOTROPIC, D3DPTFILTERCAPS_MINFLINEAR, D3DPTFILTERCAPS_MINFPOINT, filter))
            rsm->SetSamplerState(sampler, D3DSAMP_MINFILTER, filter);
    }
    if (m_d3dCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) {
        // Adapters whose linear mip filtering is known to be broken.
        const DWORD deviceId = m_Adapters[0].d3dAdapterIdentifier.DeviceId;
        const bool brokenLinearMip = deviceId == 0x0020 || deviceId == 0x0028 || deviceId == 0x0029 ||
                                     deviceId == 0x002C || deviceId == 0x002D || deviceId == 0x00A0;
        DWORD mip = 0;
        // An adapter on the list falls back to point filtering between mip levels even if it
        // reports linear support: device 0x0028 with both caps gets D3DTEXF_POINT.
        if ((filterCaps & D3DPTFILTERCAPS_MIPFLINEAR) && !brokenLinearMip)
            mip = D3DTEXF_LINEAR;
        else if (filterCaps & D3DPTFILTERCAPS_MIPFPOINT)
            mip = D3DTEXF_POINT;
        // Zero is D3DTEXF_NONE and means that nothing usable was found; the samplers are then left
        // as they are.
        if (mip)
            for (DWORD sampler = 0; sampler < 8; ++sampler)
                rsm->SetSamplerState(sampler, D3DSAMP_MIPFILTER, mip);
    }
    // The base states for drawing with ordinary alpha blending. The alpha test with GREATER and 0
    // discards fully transparent pixels, which would otherwise still write depth and hide what is
    // drawn behind them later.
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } states[] = {
        {D3DRS_NORMALIZENORMALS, TRUE},
        {D3DRS_DITHERENABLE, FALSE},
        {D3DRS_SPECULARENABLE, FALSE},
        {D3DRS_ZENABLE, D3DZB_TRUE},
        {D3DRS_LIGHTING, TRUE},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_ALPHABLENDENABLE, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_FOGENABLE, FALSE},
        {D3DRS_CLIPPING, TRUE},
        {D3DRS_RANGEFOGENABLE, TRUE},
        {D3DRS_ALPHATESTENABLE, TRUE},
        {D3DRS_ALPHAFUNC, D3DCMP_GREATER},
        {D3DRS_ALPHAREF, 0},
    };
    for (const auto& s : states)
        rsm->SetRenderState(s.state, s.value);

    // Goes through int because converting a negative float straight to an unsigned type is
    // undefined. One number then serves all four kinds of texture.
    const UINT levels = static_cast<UINT>(static_cast<int>(*m_TuningControl.GetValuePtr("MipMapNumber", 0.0f)));
    g_TextureLoadSettings.diffuseMipLevels = levels;
    g_TextureLoadSettings.diffuseAlphaMipLevels = levels;
    g_TextureLoadSettings.lightMipLevels = levels;
    g_TextureLoadSettings.alphaMipLevels = levels;
}

// Collects possible paths and returns the first that exists, so the order of the candidates is
// their priority: the program's own folder, the registered install folder, Program Files, and last
// the current directory, which depends on how the program was started. An empty result means not
// found.
std::string CScreensaverApp::FindInstallFile(const std::string& fileName)
{
    std::vector<std::string> candidates;
    candidates.push_back(ProgramFolder() + "\\" + fileName);
    std::string appPath;
    ReadRegistryString(HKEY_LOCAL_MACHINE, ScreensaverSettingsKey(m_strTitle), "AppPath", appPath, true);
    if (!appPath.empty()) {
        candidates.push_back(appPath + "\\" + fileName);
    } else {
        // The uninstall entries are consulted only when no AppPath is stored. Both name endings
        // are tried, and each location found becomes a candidate.
        const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + m_strTitle;
        for (const char* suffix : {"_is1", " and Animated Wallpaper_is1"}) {
            std::string location;
            ReadRegistryString(HKEY_LOCAL_MACHINE, uninstall + suffix, "InstallLocation", location, false);
            if (!location.empty())
                candidates.push_back(location + "\\" + fileName);
        }
    }
    char programFiles[MAX_PATH] = {};
    // If the system cannot name the folder, the candidate is left out; an empty prefix would turn
    // it into a path from the drive's root.
    if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles)))
        candidates.push_back(std::string(programFiles) + "\\" + m_strKey + "\\" + fileName);
    char current[MAX_PATH] = {};
    if (GetCurrentDirectoryA(sizeof current, current))
        candidates.push_back(std::string(current) + "\\" + fileName);
    for (const std::string& path : candidates)
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return path;
    return std::string();
}

// Returns the folder of the scene pack, not the file, with the trailing backslash kept so that
// names can be appended directly. If the pack is not found, the program starts itself again with
// /SHOWNORES and this process ends; only a failed start returns the empty string.
std::string CScreensaverApp::OpenExternalScenePack()
{
    const std::string path = FindInstallFile(m_strKey + ".sss");
    if (!path.empty()) {
        const size_t slash = path.find_last_of('\\');
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    LogPrint(&g_MainLog, "ERROR: Can't find external SSS file\n");
    char program[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    // The quotes keep a path with spaces in one piece: CreateProcessA gets no separate program
    // name and takes it from the start of this line.
    std::string commandLine = "\"" + std::string(program, n < sizeof program ? n : 0) + "\" /SHOWNORES";
    g_MainLog.Close();
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        // Closing the handles does not end the new process; it only gives up this one's references
        // to it.
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        ExitProcess(1);
    }
    return std::string();
}

// The path is relative to a root key, which the caller supplies. ReadSettings and FindInstallFile
// both build it here, so the settings and the install path are looked up under the same key.
std::string ScreensaverSettingsKey(const std::string& title)
{
    return std::string(CScreensaverApp::kMakerKey) + "\\" + title;
}
