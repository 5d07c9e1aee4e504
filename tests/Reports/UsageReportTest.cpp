// Usage reports against a loopback HTTPS server: what each hit carries, in
// which order and encoding, over runs of one installation; the registry
// values behind them; and that nothing goes out without trust in the server.
#include "D3DApplication/GoogleAnalytics4.h"
#include "D3DApplication/WinInetClient.h"

#include "support/Loopback.h"
#include "support/ScratchRegistry.h"

#include <platform_test.h>
#include <windows.h>
#include <wininet_test.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=2" -> {{"a","1"},{"b","2"}}, values left encoded.
Pairs SplitQuery(const std::string& query)
{
    // Cuts at each '&' and then at the first '=' of the item, so a value that itself holds '='
    // stays whole. An item without '=' becomes a key with an empty value, an empty query gives no
    // pairs, and a '&' at the very end adds nothing.
    Pairs pairs;
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string item = query.substr(start, end - start);
        const size_t equals = item.find('=');
        pairs.emplace_back(item.substr(0, equals), equals == std::string::npos ? "" : item.substr(equals + 1));
        // For the last item, end is the query's size, so start moves one past it and the loop
        // stops.
        start = end + 1;
    }
    return pairs;
}

// One hit's target, taken apart by Parse. The split between base and params goes by position, not
// by key, so a test must know how many leading pairs to expect: six where screen resolution and
// language were set, four where they were not.
struct ParsedHit {
    std::string path;
    Pairs base;    // the first six or eight pairs: v, tid, cid, seg (sr, ul)
    Pairs params;  // the hit's own, in the order sent
    std::string Value(const std::string& key) const
    {
        // The first pair with the key wins. "(absent)" tells a key that was not sent from one sent
        // with an empty value, which comes back as "".
        for (const auto& p : params)
            if (p.first == key)
                return p.second;
        return "(absent)";
    }
    std::vector<std::string> Keys() const
    {
        // Keeps the order sent and any duplicates, so comparing the result with a list checks
        // order and completeness at once.
        std::vector<std::string> keys;
        for (const auto& p : params)
            keys.push_back(p.first);
        return keys;
    }
};

ParsedHit Parse(const loopback::Hit& hit, size_t baseCount)
{
    ParsedHit parsed;
    const size_t question = hit.target.find('?');
    parsed.path = hit.target.substr(0, question);
    // For a target without '?', question is npos and question + 1 wraps to 0: the whole target is
    // then both path and query, and the comparisons fail instead of substr throwing.
    const Pairs all = SplitQuery(hit.target.substr(question + 1));
    // The min keeps both ranges inside the vector when a hit has fewer pairs than baseCount;
    // params is then empty.
    parsed.base.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(baseCount, all.size())));
    parsed.params.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(baseCount, all.size())), all.end());
    return parsed;
}

class UsageReports : public ScratchRegistry {
protected:
    static void SetUpTestSuite()
    {
        // The process id in the directory name keeps test processes that run at the same time from
        // deleting each other's certificates.
        s_dir = fs::temp_directory_path() / ("usage-" + std::to_string(getpid()));
        fs::create_directories(s_dir);
        // "local" names the host the tests connect to; "other" is made for a name no test connects
        // to. Both are made once and shared by the suite's tests through s_dir.
        ASSERT_TRUE(loopback::MakeCertificate(s_dir, "local", "localhost"));
        ASSERT_TRUE(loopback::MakeCertificate(s_dir, "other", "elsewhere.invalid", false));
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    void SetUp() override
    {
        ScratchRegistry::SetUp();
        // With the manual clock, time moves by AdvanceClock alone, which is what lets a test
        // demand exact "_et" values.
        platform_test::UseManualClock(true);
    }
    void TearDown() override
    {
        // Requests can outlive the reporter that made them. Waiting here lets them finish before
        // the clock is switched back and the scratch registry goes away.
        wininet_test::WaitIdle(5000);
        platform_test::UseManualClock(false);
        ScratchRegistry::TearDown();
    }

    bool StartServer(const char* cert = "local")
    {
        return m_server.Start((s_dir / (std::string(cert) + ".crt")).string(),
                              (s_dir / (std::string(cert) + ".key")).string());
    }
    UsageReportSettings Settings() const
    {
        // Call after StartServer, since the host is taken from m_server. The name "localhost" has
        // to match the "local" certificate, which caFile names as the one to trust.
        UsageReportSettings settings;
        settings.host = m_server.HostAndPort("localhost");
        settings.measurementId = "G-TEST42";
        settings.origin = "https://origin.test";
        settings.caFile = (s_dir / "local.crt").string();
        return settings;
    }
    // The hits in the order they were made ("_s"), whatever order they arrived in.
    std::vector<ParsedHit> HitsInOrder(size_t baseCount)
    {
        std::vector<ParsedHit> hits;
        for (const loopback::Hit& h : m_server.Hits())
            hits.push_back(Parse(h, baseCount));
        // Compares as numbers, so that 10 would follow 9. std::stoi throws on "(absent)", so a hit
        // without "_s" fails the test. Runs each count from 1, so hits of two runs come out
        // interleaved and the caller must separate them.
        std::sort(hits.begin(), hits.end(), [](const ParsedHit& a, const ParsedHit& b) {
            return std::stoi(a.Value("_s")) < std::stoi(b.Value("_s"));
        });
        return hits;
    }

    static fs::path s_dir;
    loopback::HttpServer m_server;
};

fs::path UsageReports::s_dir;

// Six hits come from four calls and the destructor: Timing gives one, ScreenView two (a page_view,
// then ScreenView), each SendEvent one, and the end of the scope one.
TEST_F(UsageReports, OneRunsHitsCarryTheirKeysInByteOrder)
{
    ASSERT_TRUE(StartServer());
    bool created = false;
    const std::string id = GetClientGuid(created);
    ASSERT_TRUE(created);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << id;
    {
        // The reporter lives in its own block because its destruction sends the last hit; without
        // the block, WaitForHits(6) would wait in vain.
        GoogleAnalytics4 reporter(IncrementSessionCount(), created, id, Settings());
        reporter.SetAppName("Tarn_App");
        reporter.SetAppVersion("1.2.tarnhollow_3");
        reporter.SetScreenResolution("256x192");
        reporter.SetUserLanguage("en");
        reporter.SetUserProperty("screen_count", "2");
        reporter.SetUserProperty("screen_size", "1920x1080");
        reporter.SetUserProperty("city", "a b/c");
        platform_test::AdvanceClock(1.5);
        reporter.Timing(1234);
        platform_test::AdvanceClock(0.25);
        reporter.ScreenView("Tarn_App/Screensaver");
        reporter.SendEvent("supportSession");
        platform_test::AdvanceClock(0.75);
        reporter.SendEvent("custom");
    }  // "end"
    ASSERT_TRUE(m_server.WaitForHits(6));
    ASSERT_TRUE(wininet_test::WaitIdle(5000));
    const std::vector<ParsedHit> hits = HitsInOrder(6);
    ASSERT_EQ(hits.size(), 6u);

    const Pairs base = {{"v", "2"}, {"tid", "G-TEST42"}, {"cid", id}, {"seg", "1"}, {"sr", "256x192"}, {"ul", "en"}};
    // Byte order: "up.screen_size" comes before "upn.screen_count".
    const std::vector<std::string> properties = {"up.app_name", "up.app_version", "up.city", "up.screen_size",
                                                 "upn.screen_count"};
    struct Expected {
        std::string event;
        std::vector<std::string> keys;  // without the user properties, which end every hit
    };
    // In byte order '_' comes before the lowercase letters, so the underscore keys lead. "_fv" and
    // "_ss" belong to the first hit alone. "dl" and "dt" appear once a screen has been viewed,
    // hence not in the timing hit. The event "supportSession" is expected to arrive as a
    // page_view.
    const Expected expected[] = {
        {"timing", {"_et", "_fv", "_p", "_s", "_ss", "en", "epn.value", "sct", "sid"}},
        {"page_view", {"_p", "_s", "dl", "dt", "en", "sct"}},
        {"ScreenView", {"_et", "_p", "_s", "dl", "dt", "en", "ep.page_location", "ep.page_title", "sct", "sid"}},
        {"page_view", {"_p", "_s", "dl", "dt", "en", "sct"}},
        {"custom", {"_et", "_p", "_s", "dl", "dt", "en", "sct", "sid"}},
        {"end", {"_et", "_p", "_s", "dl", "dt", "en", "sct", "sid"}},
    };
    for (size_t i = 0; i < hits.size(); ++i) {
        const ParsedHit& hit = hits[i];
        SCOPED_TRACE("hit " + std::to_string(i + 1) + " " + expected[i].event);
        EXPECT_EQ(hit.path, "/g/collect");
        EXPECT_EQ(hit.base, base);
        std::vector<std::string> keys = expected[i].keys;
        // The properties can simply be appended: "up" sorts after "sid", the last of the event's
        // own keys.
        keys.insert(keys.end(), properties.begin(), properties.end());
        EXPECT_EQ(hit.Keys(), keys);
        EXPECT_EQ(hit.Value("en"), expected[i].event);
        EXPECT_EQ(hit.Value("_s"), std::to_string(i + 1));
        EXPECT_EQ(hit.Value("sct"), "1");
        EXPECT_LE(std::stol(hit.Value("_p")), 32767);
        // SplitQuery leaves values encoded, so this compares the form on the wire: space as %20,
        // slash as %2F.
        EXPECT_EQ(hit.Value("up.city"), "a%20b%2Fc");
        EXPECT_EQ(hit.Value("up.app_version"), "1.2.tarnhollow_3");
    }
    // "_et" is in milliseconds since the hit before: the clock moved 1.5 s ahead of the timing
    // hit, giving 1500, and 0.75 s ahead of "custom", giving 750. The 0.25 s between them shows up
    // nowhere, as page_view hits carry no "_et".
    EXPECT_EQ(hits[0].Value("_et"), "1500");
    EXPECT_EQ(hits[0].Value("epn.value"), "1234");
    EXPECT_EQ(hits[2].Value("_et"), "0");  // the page view just before it took the time
    EXPECT_EQ(hits[4].Value("_et"), "750");
    EXPECT_EQ(hits[1].Value("dl"), "Tarn_App%2FScreensaver");
    EXPECT_EQ(hits[2].Value("ep.page_title"), "Tarn_App%2FScreensaver");
    // The screen set by ScreenView stays in force for later hits, down to the one sent on
    // destruction.
    EXPECT_EQ(hits[5].Value("dt"), "Tarn_App%2FScreensaver");
    // One session id for the run.
    EXPECT_EQ(hits[0].Value("sid"), hits[5].Value("sid"));

    // This is the first hit to arrive, not necessarily the first made, so the checks below keep to
    // things that do not depend on the event.
    const loopback::Hit raw = m_server.Hits()[0];
    EXPECT_EQ(raw.method, "POST");
    // The data travels in the query string; the POST itself is empty, with a Content-Length of 0.
    EXPECT_EQ(raw.body, "");
    EXPECT_EQ(raw.Header("User-Agent"), "Tarn_App/1.2.tarnhollow_3");
    EXPECT_EQ(raw.Header("Content-Length"), "0");
    EXPECT_EQ(raw.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(raw.Header("Origin"), "https://origin.test");
    EXPECT_EQ(raw.Header("sec-fetch-site"), "cross-site");
    EXPECT_EQ(raw.Header("sec-fetch-mode"), "no-cors");
    EXPECT_EQ(raw.Header("sec-fetch-dest"), "empty");
    EXPECT_EQ(raw.Header("Connection"), "close");
}

TEST_F(UsageReports, LaterRunsAreNeitherNewClientsNorNewSessionsAfterTheirFirstHit)
{
    ASSERT_TRUE(StartServer());
    bool created = false;
    const std::string id = GetClientGuid(created);
    // Each pass stands for one run of the program and makes three hits: "first", "second" and the
    // one from the destructor. The second GetClientGuid call sets created to false, and that is
    // what the second reporter is given.
    for (int run = 1; run <= 2; ++run) {
        if (run == 2) {
            EXPECT_EQ(GetClientGuid(created), id);
            EXPECT_FALSE(created);
        }
        GoogleAnalytics4 reporter(IncrementSessionCount(), created, id, Settings());
        reporter.SendEvent("first");
        reporter.SendEvent("second");
    }
    ASSERT_TRUE(m_server.WaitForHits(6)) << m_server.Hits().size() << " hits, " << m_server.Connections()
                                         << " connections, " << m_server.FailedHandshakes() << " failed handshakes";
    ASSERT_TRUE(wininet_test::WaitIdle(5000));
    // Four leading pairs here, since neither screen resolution nor language was set.
    std::vector<ParsedHit> hits = HitsInOrder(4);
    ASSERT_EQ(hits.size(), 6u);
    // Sorted by "_s", the two runs interleave: order by run (sct) first.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const ParsedHit& a, const ParsedHit& b) { return a.Value("sct") < b.Value("sct"); });
    // "_fv" marks the very first hit of the installation, "_ss" the first hit of each run. After
    // the sort, indexes 0 to 2 are run 1 and 3 to 5 are run 2, so "_ss" is due at 0 and 3.
    const char* fv[] = {"1", "(absent)", "(absent)", "(absent)", "(absent)", "(absent)"};
    const char* ss[] = {"1", "(absent)", "(absent)", "1", "(absent)", "(absent)"};
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].Value("_fv"), fv[i]) << i;
        EXPECT_EQ(hits[i].Value("_ss"), ss[i]) << i;
        EXPECT_EQ(hits[i].Value("sct"), i < 3 ? "1" : "2") << i;
    }
}

TEST_F(UsageReports, NothingReachesAServerWithACertificateForAnotherName)
{
    ASSERT_TRUE(StartServer("other"));
    {
        UsageReportSettings settings = Settings();
        // The client is told to trust the server's own certificate file, which leaves the name as
        // the mismatch under test: the certificate says "elsewhere.invalid", the client asks for
        // "localhost".
        settings.caFile = (s_dir / "other.crt").string();
        GoogleAnalytics4 reporter(1, true, "ID", settings);
        reporter.SendEvent("custom");
    }
    // Wait before looking: an empty list while the request is still under way would prove nothing.
    ASSERT_TRUE(wininet_test::WaitIdle(5000));
    EXPECT_TRUE(m_server.Hits().empty());
}

TEST_F(UsageReports, APendingPostAnswersFalseAndItsCompletionClosesIt)
{
    ASSERT_TRUE(StartServer());
    WinInetClient client("Agent");
    client.SetHost(m_server.HostAndPort("localhost").c_str());
    client.SetCAFile((s_dir / "local.crt").string());
    // The completion is told to the debugger's output (stderr where the user
    // asks for it), never to standard output.
    setenv("W32_DEBUG_OUTPUT", "1", 1);
    // Both captures must start before Post, as the completion may be reported at any moment after
    // it.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // False with ERROR_IO_PENDING means the request was started and goes on in the background; it
    // is not a failure, as the hit arriving below shows.
    EXPECT_FALSE(client.Post("/g/collect?x=1"));
    EXPECT_EQ(client.GetLastErrorCode(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_TRUE(m_server.WaitForHits(1));
    // The server has the hit before the client has handled the answer. Reading stderr without this
    // wait could miss the completion line.
    ASSERT_TRUE(wininet_test::WaitIdle(5000));
    const std::string debugged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The variable belongs to the whole process and would otherwise change the output of later
    // tests.
    unsetenv("W32_DEBUG_OUTPUT");
    EXPECT_EQ(debugged, "Status: Request complete: \n");
    const loopback::Hit hit = m_server.Hits()[0];
    EXPECT_EQ(hit.Header("Referer"), "Application");
    EXPECT_EQ(hit.Header("Content-Type"), "text/plain; charset=UTF-8");  // the client's own headers
}

// ---- the registry values ------------------------------------------------------

std::string RawValue(const char* name, DWORD* size)
{
    // Reads the stored bytes directly, not through the functions under test. The string is built
    // from the returned size, so a stored terminating zero would show as an extra character. On
    // "(no key)" *size is left untouched, which is why callers start it at 0.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fernwold", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return "(no key)";
    char data[256] = {};
    DWORD type = 0;
    *size = sizeof data;
    // size goes in as the buffer's capacity and comes back as the number of bytes stored.
    const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? std::string(data, *size) : "(absent)";
}

using UsageRegistry = ScratchRegistry;

TEST_F(UsageRegistry, SessionCountGrowsFromWhatIsStored)
{
    struct Case {
        const char* stored;  // nullptr: absent
        int count;
    };
    // Text that is not a plain number, a negative one and one too large for an int all start again
    // at 1. 2147483646 still grows to the largest int; from 2147483647 the count restarts at 1
    // instead of overflowing.
    const Case cases[] = {
        {nullptr, 1}, {"", 1}, {"12a", 1}, {"41", 42}, {"0", 1}, {"-3", 1},
        {"2147483646", 2147483647}, {"2147483647", 1}, {"99999999999", 1},
    };
    for (const Case& c : cases) {
        // Runs the fixture again for each case, so that no count is carried over from the one
        // before. The last SetUp is paired with the TearDown that the test framework calls.
        TearDown();
        SetUp();
        if (c.stored)
            StoreMakerText("SessionCount", c.stored);
        EXPECT_EQ(IncrementSessionCount(), c.count) << (c.stored ? c.stored : "(absent)");
        DWORD size = 0;
        const std::string text = std::to_string(c.count);
        EXPECT_EQ(RawValue("SessionCount", &size), text);
        EXPECT_EQ(size, text.size());  // without a terminating zero
    }
}

TEST_F(UsageRegistry, ClientGuidIsMadeOnceAndAnEmptyOneSwitchesReportsOff)
{
    bool created = false;
    const std::string made = GetClientGuid(created);
    EXPECT_TRUE(created);
    DWORD size = 0;
    EXPECT_EQ(RawValue("ClientGuid", &size), made);
    // 32 hex digits and 4 hyphens, with no terminating zero stored.
    EXPECT_EQ(size, 36u);
    EXPECT_EQ(GetClientGuid(created), made);
    EXPECT_FALSE(created);

    // An empty value counts as present: no new id is made and created stays false, unlike for a
    // missing value.
    StoreMakerText("ClientGuid", "");
    EXPECT_EQ(GetClientGuid(created), "");
    EXPECT_FALSE(created);
    EXPECT_EQ(RawValue("ClientGuid", &size), "");  // not written again
}

TEST_F(UsageRegistry, AnyDisableAnalyticsTextSwitchesReportsOff)
{
    EXPECT_FALSE(IsAnalyticsDisabled());
    // The value's presence decides, not its text, so "0", "no" and the empty string disable
    // reports just as "1" does.
    for (const char* value : {"0", "", "1", "no"}) {
        StoreMakerText("DisableAnalytics", value);
        EXPECT_TRUE(IsAnalyticsDisabled()) << value;
    }
}

TEST(UsageEncoding, OnlyUnreservedBytesStay)
{
    EXPECT_EQ(PercentEncode("AZaz09-_.~"), "AZaz09-_.~");
    // '%' is encoded too, so text that already looks encoded would be encoded a second time.
    EXPECT_EQ(PercentEncode("a b/c&d=e?f%"), "a%20b%2Fc%26d%3De%3Ff%25");
    // Works byte by byte: the two bytes of a UTF-8 character become two escapes, in uppercase hex,
    // and 0x01 keeps its leading zero.
    EXPECT_EQ(PercentEncode("\xC3\xA9\x01"), "%C3%A9%01");
}

}  // namespace
