/*
 * Builds usage hits as query texts and posts them through one WinInetClient per reporter. The free
 * functions supply what the constructor takes: the settings, the client id with its "new" flag and
 * the run count, kept in the registry. The constructor starts a base query, which the screen and
 * language setters extend, while the name and version setters store user properties and rebuild
 * the headers. SendEvent, ScreenView and Timing all end in SendHit, which adds the counters, the
 * time since the last hit and the last page to that base. The destructor sends a closing hit and
 * keeps the client alive, because posts may still be under way.
 */
#include "GoogleAnalytics4.h"

#include "D3DApplication/WinInetClient.h"
#include "D3DApplication/d3dapp.h"
#include "Utils/SysUtils.h"

#include <combaseapi.h>
#include <mmsystem.h>
#include <urlmon.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const char kKey[] = "Software\\Fernwold";

// These values are stored as their characters without a terminating zero.
bool WriteText(const char* name, const std::string& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                                       static_cast<DWORD>(value.size()));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// Clients kept until the process ends: a reporter's last hits may still be in flight.
std::vector<WinInetClient*>& KeptClients()
{
    // The vector is allocated and never deleted, so no static destructor takes it down at exit
    // while a post is still running.
    static auto* kept = new std::vector<WinInetClient*>;
    return *kept;
}

}  // namespace

UsageReportSettings ReadUsageReportSettings()
{
    UsageReportSettings settings;
    settings.host = ReadMakerSetting("AnalyticsHost");
    settings.measurementId = ReadMakerSetting("AnalyticsMeasurementId");
    settings.origin = ReadMakerSetting("AnalyticsOrigin");
    settings.caFile = ReadMakerSetting("ReportCAFile");
    return settings;
}

bool IsAnalyticsDisabled()
{
    std::string value;
    return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, "DisableAnalytics", value, true));
}

// A stored id is returned as it is; otherwise a new one is made, and created is set only once it
// has been stored. Callers have to treat an empty result as "do not report".
std::string GetClientGuid(bool& created)
{
    created = false;
    std::string id;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, "ClientGuid", id, true)))
        return id;  // an empty stored id switches reporting off for the run
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid)))
        return "";
    // The text has 32 hex digits and 4 hyphens, so with its zero it takes 37 of the 40 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    // An id that cannot be stored is not used, since the next run would make another and count as
    // a new client again.
    if (!WriteText("ClientGuid", text))
        return "";
    created = true;
    return text;
}

int NextSessionCount(const std::string& stored)
{
    int count = 1;
    // Ten digits are the length of the largest int and fit a long long, so the conversion cannot
    // overflow. The search for a zero byte is needed because c_str() would hide what follows it.
    // "41" gives 42, "2147483647" gives 1, and so does an empty text.
    if (stored.size() <= 10 && stored.find('\0') == std::string::npos && IsAllDigits(stored.c_str())) {
        const long long value = std::strtoll(stored.c_str(), nullptr, 10);
        // At the largest count the next one would not fit: start again at 1.
        if (value < INT_MAX)
            count = static_cast<int>(value) + 1;
    }
    return count;
}

// The new count is returned even when it cannot be stored; the next run then starts from the old
// value again.
int IncrementSessionCount()
{
    const int count = NextSessionCount(ReadMakerSetting("SessionCount"));
    WriteText("SessionCount", std::to_string(count));
    return count;
}

std::string PercentEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned: a negative char would give a negative index into kHex. A space
    // (0x20) becomes "%20", and a UTF-8 letter becomes one "%XX" for each of its bytes.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

GoogleAnalytics4::GoogleAnalytics4(int sessionCount, bool newClient, const std::string& clientId,
                                   const UsageReportSettings& settings)
    : m_strClientId(clientId),
      m_uLastHitTime(timeGetTime()),
      m_nSessionCount(sessionCount),
      m_nSessionId(rand() % 1000000001),
      m_bNewClient(newClient),
      m_strOrigin(settings.origin)
{
    // The client's own agent name: name and version are not known yet.
    m_pClient = new WinInetClient(UserAgent("", "").c_str());
    m_pClient->SetHost(settings.host.c_str());
    m_pClient->SetSecure(true);
    m_pClient->SetCAFile(settings.caFile);
    // The part that all hits share. It is already encoded, so SendHit puts it in front unchanged.
    m_strBaseQuery = "v=2&tid=" + PercentEncode(settings.measurementId) + "&cid=" + PercentEncode(clientId) +
                     "&seg=1";
}

GoogleAnalytics4::~GoogleAnalytics4()
{
    // Must come before the client is handed over; the client is not deleted, as its last post may
    // still be running.
    SendEvent("end");
    KeptClients().push_back(m_pClient);
}

std::string GoogleAnalytics4::UserAgent(const std::string& name, const std::string& version)
{
    char agent[1024] = {};
    DWORD size = sizeof agent;
    if (SUCCEEDED(ObtainUserAgentString(0, agent, &size)))
        return agent;
    return name + "/" + version;
}

void GoogleAnalytics4::SetScreenResolution(const std::string& text)
{
    m_strScreenResolution = text;
    // Appends and does not replace, so a second call would put "sr" into the query twice.
    // SetUserLanguage works the same way with "ul".
    m_strBaseQuery += "&sr=" + PercentEncode(text);
}

void GoogleAnalytics4::SetUserLanguage(const std::string& text)
{
    m_strUserLanguage = text;
    m_strBaseQuery += "&ul=" + PercentEncode(text);
}

void GoogleAnalytics4::SetAppName(const std::string& text)
{
    m_strAppName = text;
    SetUserProperty("app_name", text);
    // The agent line falls back to name and version, so a change of either has to rebuild the
    // headers.
    BuildHeaders();
}

void GoogleAnalytics4::SetAppVersion(const std::string& text)
{
    m_strAppVersion = text;
    SetUserProperty("app_version", text);
    BuildHeaders();
}

void GoogleAnalytics4::SetUserProperty(const std::string& name, const std::string& value)
{
    m_UserProperties[name] = value;
}

// Replaces the whole header block, one line per header. The length is 0 because a hit carries its
// data in the query and has no body.
void GoogleAnalytics4::BuildHeaders()
{
    const std::string headers = "User-Agent: " + UserAgent(m_strAppName, m_strAppVersion) + "\n" +
                                "Content-Length: 0\n"
                                "Content-Type: text/plain; charset=utf-8\n"
                                "Origin: " +
                                m_strOrigin + "\n" +
                                "sec-fetch-site: cross-site\n"
                                "sec-fetch-mode: no-cors\n"
                                "sec-fetch-dest: empty\n"
                                "Connection: close\n";
    m_pClient->SetHeaders(headers.c_str());
}

void GoogleAnalytics4::SendEvent(const std::string& name)
{
    SendHit(name == "supportSession" ? "page_view" : name, {});
}

void GoogleAnalytics4::ScreenView(const std::string& text)
{
    // Goes first because a page_view sets m_strLastPageLocation, which the second hit and later
    // ones then repeat.
    SendHit("page_view", {{"page_location", text}, {"page_title", text}});
    SendHit("ScreenView", {{"page_location", text}, {"page_title", text}});
}

void GoogleAnalytics4::Timing(unsigned milliseconds)
{
    SendHit("timing", {{"value", std::to_string(milliseconds)}});
}

void GoogleAnalytics4::SendHit(const std::string& eventName, std::map<std::string, std::string> parameters)
{
    const unsigned now = timeGetTime();
    parameters["session_id"] = std::to_string(m_nSessionId);
    // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to 0x10
    // gives 32.
    parameters["engagement_time_msec"] = std::to_string(now - m_uLastHitTime);
    m_uLastHitTime = now;

    std::map<std::string, std::string> hit;  // byte-wise key order
    if (m_bNewClient)
        hit["_fv"] = "1";
    // Cleared after the first hit, so only that one marks the client as new. "_ss" follows the
    // same idea through the hit number, which is 0 only before the first hit.
    m_bNewClient = false;
    if (m_nHitNumber == 0) {
        hit["_ss"] = "1";
        m_nHitNumber = 1;
    } else {
        ++m_nHitNumber;
    }
    hit["sct"] = std::to_string(m_nSessionCount);
    hit["_s"] = std::to_string(m_nHitNumber);
    hit["_p"] = std::to_string(static_cast<long long>(rand()) % 2147483648LL);
    hit["en"] = eventName;
    // A page_view with a location changes the remembered page; one without, as SendEvent makes it,
    // repeats the last one.
    if (eventName == "page_view") {
        auto location = parameters.find("page_location");
        if (location != parameters.end())
            m_strLastPageLocation = location->second;
    } else {
        for (const auto& [name, value] : parameters) {
            if (name == "engagement_time_msec")
                hit["_et"] = value;
            else if (name == "session_id")
                hit["sid"] = value;
            else if (name == "debug_mode")
                hit["_dbg"] = "1";
            else
                hit[(IsAllDigits(value.c_str()) ? "epn." : "ep.") + name] = value;
        }
    }
    if (!m_strLastPageLocation.empty()) {
        hit["dl"] = m_strLastPageLocation;
        hit["dt"] = m_strLastPageLocation;
    }
    for (const auto& [name, value] : m_UserProperties)
        hit[(IsAllDigits(value.c_str()) ? "upn." : "up.") + name] = value;

    std::string query = m_strBaseQuery;
    // Only the values are encoded. Event parameter and user property names go in as they are, so
    // they must not contain characters such as "&" or "=".
    for (const auto& [key, value] : hit)
        query += "&" + key + "=" + PercentEncode(value);
    m_pClient->Post(("/g/collect?" + query).c_str());
}
