// The settings page's usage report: one page view each time the settings
// dialog opens, with the display set-up and languages as user properties.
// The reporter stays for the rest of the process so that the dialog can send
// further events (the web-site button).
#pragma once
#include <memory>
#include <string>

class CSettingsDlg;

// What the shell asks of a usage reporter (the application framework's
// reporter by default; tests put a recorder in its place).
class ShellUsageReporter {
public:
    virtual ~ShellUsageReporter() = default;
    virtual void SetAppName(const std::string& text) = 0;
    virtual void SetAppVersion(const std::string& text) = 0;
    virtual void SetScreenResolution(const std::string& text) = 0;
    virtual void SetUserLanguage(const std::string& text) = 0;
    virtual void SetUserProperty(const std::string& name, const std::string& value) = 0;
    virtual void ScreenView(const std::string& page) = 0;
    virtual void SendEvent(const std::string& name) = 0;
};

// Empty until the settings page is first reported; released at exit.
extern std::shared_ptr<ShellUsageReporter> ShellAnalytics;

using ShellReporterFactory = std::shared_ptr<ShellUsageReporter> (*)(const std::string& clientId, int session,
                                                                     bool newClient);
// nullptr: the framework's reporter with the registry's report settings.
void SetShellReporterFactory(ShellReporterFactory factory);

// Reports the opened settings page (nothing when reporting is disabled or no
// client identifier can be had).
void ReportSettingsOpened(const CSettingsDlg& dialog);
