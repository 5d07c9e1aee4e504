/*
 * Creates the usage reporter for the settings dialog, describes the program and the machine to it,
 * and then reports one screen view. ReportSettingsOpened gets the reporter from a replaceable
 * factory; the default one wraps GoogleAnalytics4 behind the ShellUsageReporter interface. The
 * reporter stays in the global ShellAnalytics for later events, and that pointer remains null if
 * reporting never started. The dialog's display list must be built before the call, because the
 * screen properties come from it.
 */
#include "ShellAnalytics.h"

#include "D3DApplication/GoogleAnalytics4.h"
#include "SettingsDlg.h"
#include "ShellSettings.h"
#include "Utils/Numeric.h"

#include <windows.h>
#include <winnt.h>

#include <vector>

std::shared_ptr<ShellUsageReporter> ShellAnalytics;

namespace {

class FrameworkReporter : public ShellUsageReporter {
public:
    // The wrapped reporter takes its arguments in another order than the factory: session and
    // new-client flag first, then the id.
    FrameworkReporter(const std::string& clientId, int session, bool newClient)
        : m_reporter(session, newClient, clientId, ReadUsageReportSettings())
    {
    }
    void SetAppName(const std::string& text) override { m_reporter.SetAppName(text); }
    void SetAppVersion(const std::string& text) override { m_reporter.SetAppVersion(text); }
    void SetScreenResolution(const std::string& text) override { m_reporter.SetScreenResolution(text); }
    void SetUserLanguage(const std::string& text) override { m_reporter.SetUserLanguage(text); }
    void SetUserProperty(const std::string& name, const std::string& value) override
    {
        m_reporter.SetUserProperty(name, value);
    }
    void ScreenView(const std::string& page) override { m_reporter.ScreenView(page); }
    void SendEvent(const std::string& name) override { m_reporter.SendEvent(name); }

private:
    GoogleAnalytics4 m_reporter;
};

std::shared_ptr<ShellUsageReporter> MakeFrameworkReporter(const std::string& clientId, int session, bool newClient)
{
    return std::make_shared<FrameworkReporter>(clientId, session, newClient);
}

ShellReporterFactory g_factory = MakeFrameworkReporter;

// The extended version record (284 bytes with two-byte characters), which
// RtlGetVersion fills when its size field says so.
struct VersionRecordEx {
    // Must stay the first member: RtlGetVersion gets a pointer to it and, because of the larger
    // size, also fills the fields behind it. The sizes add up as 276 + 8 = 284 bytes.
    OSVERSIONINFOW base;
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};

}  // namespace

void SetShellReporterFactory(ShellReporterFactory factory)
{
    // Null restores the default, so g_factory can be called without a test. A change affects only
    // the next ReportSettingsOpened, not a reporter that already exists.
    g_factory = factory ? factory : MakeFrameworkReporter;
}

void ReportSettingsOpened(const CSettingsDlg& dialog)
{
    // Tested before the client id and session count are touched, so a disabled report does not
    // count as a session.
    if (IsAnalyticsDisabled())
        return;
    std::string appName = "Tarnhollow";
    // Keeps spaces out of the screen path built at the end; a two-word name would be joined by an
    // underscore.
    for (char& c : appName)
        if (c == ' ')
            c = '_';
    const std::string appVersion = "1.0.9";
    bool created = false;
    const std::string clientId = GetClientGuid(created);
    if (clientId.empty())
        return;
    // Runs only once there is a client id, so the session count does not rise without one.
    ShellAnalytics = g_factory(clientId, IncrementSessionCount(), created);
    ShellUsageReporter& r = *ShellAnalytics;
    r.SetAppName(appName);
    r.SetAppVersion(appVersion);
    r.SetScreenResolution(
        FormatString("%ux%u", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
    const std::string language = GetUiLanguage();
    r.SetUserLanguage(language);
    r.SetUserProperty("language", language);

    // RtlGetVersion gives the real Windows version, whereas GetVersionEx may report an older one
    // to programs whose manifest does not name the current system.
    if (HMODULE ntdll = LoadLibraryA("ntdll.dll")) {
        using RtlGetVersionProc = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);
        if (auto get = reinterpret_cast<RtlGetVersionProc>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))) {
            VersionRecordEx version{};
            // The size field selects the extended layout, so it must cover the whole record and
            // not just the base.
            version.base.dwOSVersionInfoSize = sizeof version;
            get(&version.base);
            FreeLibrary(ntdll);
            r.SetUserProperty("os_version", FormatString("%i.%i.%i", version.base.dwMajorVersion,
                                                         version.base.dwMinorVersion, version.base.dwBuildNumber));
        } else {
            FreeLibrary(ntdll);
        }
    }

    r.SetUserProperty("screen_count", FormatString("%i", static_cast<int>(dialog.GetMonitorCount())));
    for (DWORD i = 0; i < dialog.GetMonitorCount(); ++i) {
        // Monitors lie side by side on the desktop, so the size is a difference: left 1920 and
        // right 3840 give a width of 1920.
        const RECT& rc = dialog.GetMonitor(i).rcMonitor;
        // The first monitor has no number and the second is "screen_size2", because the index is
        // raised by one.
        const std::string name = i == 0 ? std::string("screen_size") : FormatString("screen_size%i", i + 1);
        r.SetUserProperty(name, FormatString("%ix%i", rc.right - rc.left, rc.bottom - rc.top));
    }

    const GEOID nation = GetUserGeoID(GEOCLASS_NATION);
    // The first call returns the needed length including the terminator; 0 means no country is
    // known, and the property is left out.
    if (const int size = GetGeoInfoA(nation, GEO_ISO2, nullptr, 0, 0)) {
        std::vector<char> text(static_cast<size_t>(size));
        if (GetGeoInfoA(nation, GEO_ISO2, text.data(), size, 0))
            r.SetUserProperty("country", std::string(text.data()));
    }
    const LANGID ui = GetUserDefaultUILanguage();
    // This value stands for a display language without an identifier of its own, so no language
    // name can be looked up from it.
    if (ui != LOCALE_CUSTOM_UI_DEFAULT) {
        if (const int size = GetLocaleInfoA(ui, LOCALE_SISO639LANGNAME, nullptr, 0)) {
            std::vector<char> text(static_cast<size_t>(size));
            if (GetLocaleInfoA(ui, LOCALE_SISO639LANGNAME, text.data(), size))
                r.SetUserProperty("os_language", std::string(text.data()));
        }
    }
    // Comes last, after all properties are set, and names the page "Tarnhollow/Settings".
    r.ScreenView(FormatString("%s/%s", appName.c_str(), "Settings"));
}
