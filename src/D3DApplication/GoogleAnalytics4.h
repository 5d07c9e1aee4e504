// Anonymous usage reports in the collection service's measurement form: one
// HTTPS POST with an empty body per hit, all of it in the query text, sent
// without waiting through WinInetClient. Reporting is off when the registry
// says so, when no client identifier can be had, and when the collection
// host or the measurement identifier is not set (both ship empty).
// Main thread only.
#pragma once
#include <map>
#include <memory>
#include <string>

class WinInetClient;

// Settings under HKLM "Software\Fernwold" (64-bit view).
struct UsageReportSettings {
    std::string host;           // "AnalyticsHost": name, or name:port
    std::string measurementId;  // "AnalyticsMeasurementId"
    std::string origin;         // "AnalyticsOrigin": the maker's web-site origin for the "Origin" header
    std::string caFile;         // "ReportCAFile": authorities to trust instead of the system's (tests)
    bool Usable() const { return !host.empty() && !measurementId.empty(); }
};
UsageReportSettings ReadUsageReportSettings();

// "DisableAnalytics" exists as a text value, whatever it holds.
bool IsAnalyticsDisabled();
// The installation's client identifier, made and stored on first use
// (created = true then). An empty id when it cannot be had.
std::string GetClientGuid(bool& created);
// The stored run count plus one (1 for a missing or unreadable count), stored back.
int IncrementSessionCount();
// The count after a stored "SessionCount" text: 1 unless it is a count below
// the largest int.
int NextSessionCount(const std::string& stored);

class GoogleAnalytics4 {
public:
    GoogleAnalytics4(int sessionCount, bool newClient, const std::string& clientId,
                     const UsageReportSettings& settings);
    virtual ~GoogleAnalytics4();  // sends "end"
    GoogleAnalytics4(const GoogleAnalytics4&) = delete;
    GoogleAnalytics4& operator=(const GoogleAnalytics4&) = delete;

    void SetScreenResolution(const std::string& text);
    void SetUserLanguage(const std::string& text);
    void SetAppName(const std::string& text);
    void SetAppVersion(const std::string& text);
    void SetUserProperty(const std::string& name, const std::string& value);

    void SendEvent(const std::string& name);
    // Two hits: "page_view" and "ScreenView", each with page_location and page_title.
    void ScreenView(const std::string& text);
    void Timing(unsigned milliseconds);
    void SendHit(const std::string& eventName, std::map<std::string, std::string> parameters);

    const std::string& GetBaseQuery() const { return m_strBaseQuery; }

private:
    void BuildHeaders();
    // The system's browser agent string, else "name/version".
    static std::string UserAgent(const std::string& name, const std::string& version);

    WinInetClient* m_pClient;  // kept until the process ends, so that the last hits go out
    std::string m_strClientId;
    std::string m_strBaseQuery;
    std::string m_strScreenResolution;
    std::string m_strUserLanguage;
    std::string m_strAppVersion;
    std::string m_strAppName = "undefined";
    unsigned m_uLastHitTime;  // ms of the system clock
    std::string m_strLastPageLocation;
    int m_nSessionCount;
    int m_nSessionId;
    int m_nHitNumber = 0;
    bool m_bNewClient;
    std::map<std::string, std::string> m_UserProperties;
    std::string m_strOrigin;
};

// Letters, digits and "-_.~" stay; every other byte becomes "%XX".
std::string PercentEncode(const std::string& text);
