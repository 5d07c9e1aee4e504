// The application's usage reports: the start report with the installation's
// description, and the keep-alive of the idle loop.
#include "D3DApplication/d3dapp.h"

#include "D3DApplication/GoogleAnalytics4.h"
#include "Utils/Timer.h"

#include <windows.h>
#include <winnls.h>
#include <winnt.h>

#include <algorithm>
#include <cstdio>
#include <string>

// Builds the usage reporter once, describes the installation to it and sends a first timing and
// screen view; the idle loop's method then sends through the same object. Both share m_pAnalytics,
// m_strScreenName and m_fLastAnalyticsTime. Unusable settings or an empty client id end the start
// before a reporter is made, and the second method does nothing without one. The start has to
// follow the creation of the device, because it reports the size held in m_d3dsdBackBuffer.
void CD3DApplication::StartAnalytics()
{
    const UsageReportSettings settings = ReadUsageReportSettings();
    if (!settings.Usable())
        return;
    std::string name = GetAppName();
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string version = GetVersionString();
    const std::string buildHash = GetBuildHash();

    bool created = false;
    const std::string id = GetClientGuid(created);
    if (id.empty())
        return;
    m_pAnalytics = std::make_shared<GoogleAnalytics4>(IncrementSessionCount(), created, id, settings);
    GoogleAnalytics4& reporter = *m_pAnalytics;
    reporter.SetAppName(name);
    // Only the part behind the last underscore joins the version: "1.2" with the hash "main_ab12"
    // gives "1.2.ab12". A hash without an underscore is appended whole.
    const size_t underscore = buildHash.rfind('_');
    reporter.SetAppVersion(version + "." +
                           (underscore == std::string::npos ? buildHash : buildHash.substr(underscore + 1)));
    char text[64];
    std::snprintf(text, sizeof text, "%ux%u", m_d3dsdBackBuffer.Width, m_d3dsdBackBuffer.Height);
    reporter.SetScreenResolution(text);
    reporter.SetUserLanguage(GetLanguage());
    reporter.SetUserProperty("language", GetLanguage());

    using RtlGetVersionFunction = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);
    // ntdll.dll is mapped into every Windows process, so its handle needs neither loading nor
    // freeing. If the function can't be found or fails, the os_version property is left out.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto getVersion = ntdll ? reinterpret_cast<RtlGetVersionFunction>(
                                  reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                            : nullptr;
    if (getVersion) {
        RTL_OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof info;
        if (getVersion(&info) == STATUS_SUCCESS) {
            std::snprintf(text, sizeof text, "%i.%i.%i", static_cast<int>(info.dwMajorVersion),
                          static_cast<int>(info.dwMinorVersion), static_cast<int>(info.dwBuildNumber));
            reporter.SetUserProperty("os_version", text);
        }
    }
    reporter.SetUserProperty("is_wallpaper", m_bWallpaperMode ? "True" : "False");
    std::snprintf(text, sizeof text, "%i", static_cast<int>(m_dwNumMonitors));
    reporter.SetUserProperty("screen_count", text);
    for (DWORD i = 0; i < m_dwNumMonitors && i < kMaxMonitors; ++i) {
        const RECT& r = m_Monitors[i].rcMonitor;
        std::snprintf(text, sizeof text, "%ix%i", static_cast<int>(r.right - r.left),
                      static_cast<int>(r.bottom - r.top));
        char property[32];
        // The first monitor has no number in its property name; the second one becomes
        // "screen_size2".
        if (i == 0)
            std::snprintf(property, sizeof property, "screen_size");
        else
            std::snprintf(property, sizeof property, "screen_size%i", static_cast<int>(i + 1));
        reporter.SetUserProperty(property, text);
    }
    const GEOID nation = GetUserGeoID(GEOCLASS_NATION);
    char iso[16] = {};
    if (nation != GEOID_NOT_AVAILABLE && GetGeoInfoA(nation, GEO_ISO2, iso, sizeof iso, 0) > 0)
        reporter.SetUserProperty("country", iso);
    const LANGID language = GetUserDefaultUILanguage();
    if (language != LOCALE_CUSTOM_UI_DEFAULT && GetLocaleInfoA(language, LOCALE_SISO639LANGNAME, iso, sizeof iso) > 0)
        reporter.SetUserProperty("os_language", iso);

    m_strScreenName = name + "/" + (m_bWallpaperMode ? "Wallpaper" : "Screensaver");
    reporter.Timing(static_cast<unsigned>(m_pApplicationTimer->GetTime() * 1000.0));
    reporter.ScreenView(m_strScreenName);
    m_fLastAnalyticsTime = static_cast<float>(m_pApplicationTimer->GetTime());
}

void CD3DApplication::KeepUsageReportsAlive()
{
    if (!m_pAnalytics)
        return;
    const float now = static_cast<float>(m_pApplicationTimer->GetTime());
    // Up to 300 seconds after the last report nothing is sent. A gap of 400 seconds sends the
    // event, one of 2000 seconds sends the screen view again. Either one restarts the interval.
    if (now - m_fLastAnalyticsTime <= 300)
        return;
    if (now - m_fLastAnalyticsTime > 1800)
        m_pAnalytics->ScreenView(m_strScreenName);
    else
        m_pAnalytics->SendEvent("supportSession");
    m_fLastAnalyticsTime = static_cast<float>(m_pApplicationTimer->GetTime());
}
