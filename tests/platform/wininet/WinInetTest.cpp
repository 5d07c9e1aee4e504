// WinINet over libcurl against a loopback server: what goes on the wire,
// certificate checks, completions on the worker thread, closing in flight,
// and the test harness's refusal of addresses outside loopback.
#include <wininet.h>
#include <wininet_test.h>

#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One call of the status callback, copied so that the test thread can examine it after the worker
// has moved on.
struct Completion {
    HINTERNET handle = nullptr;
    DWORD_PTR context = 0;
    DWORD status = 0;
    INTERNET_ASYNC_RESULT result{};
    std::thread::id thread;
    bool closedInside = false;
};

// Guards the list of completions that the worker fills while a test waits; Refused uses it for its
// list as well.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Completion> g_completions;
// Makes RecordStatus close the handle it is called for. It is set before the request is sent,
// because the callback reads it on the worker.
bool g_closeInside = false;

// Adds a record for every call, whatever its status, and WaitForCompletions counts them all. If
// the layer reported further kinds of status, the counts and indexes in the tests would shift.
void CALLBACK RecordStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length)
{
    Completion c;
    c.handle = handle;
    c.context = context;
    c.status = status;
    // `info` is read as a result only when status and length both say so; otherwise the result
    // stays zero.
    if (status == INTERNET_STATUS_REQUEST_COMPLETE && length == sizeof(INTERNET_ASYNC_RESULT))
        c.result = *static_cast<INTERNET_ASYNC_RESULT*>(info);
    c.thread = std::this_thread::get_id();
    // Closes before the record is added, so once a test sees the completion the handle is already
    // closed. The lock is not held during the close.
    if (g_closeInside)
        c.closedInside = InternetCloseHandle(handle) == TRUE;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_completions.push_back(c);
    g_changed.notify_all();
}

// Each test gets an empty completion list and can open a session through Session, closed again in
// TearDown. Closing a session closes its children, so tests may leave connections and requests
// open.
class WinInet : public ::testing::Test {
protected:
    // The certificates are made once and shared by the tests: "local" is issued for localhost,
    // "other" for a name that no test connects to.
    static void SetUpTestSuite()
    {
        s_dir = fs::temp_directory_path() / ("wininet-" + std::to_string(getpid()));
        fs::create_directories(s_dir);
        ASSERT_TRUE(loopback::MakeCertificate(s_dir, "local", "localhost"));
        ASSERT_TRUE(loopback::MakeCertificate(s_dir, "other", "elsewhere.invalid", false));
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    void SetUp() override { ClearCompletions(); }
    static void ClearCompletions()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_completions.clear();
        g_closeInside = false;
    }
    void TearDown() override
    {
        if (m_session)
            InternetCloseHandle(m_session);
    }

    static std::string File(const std::string& name) { return (s_dir / name).string(); }

    // Opens the session with RecordStatus as callback and the "local" certificate as its
    // authority. It overwrites `m_session`, so call it once per test; a second call would lose the
    // first handle.
    HINTERNET Session(bool async = true)
    {
        m_session = InternetOpenA("TestAgent/1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                  async ? INTERNET_FLAG_ASYNC : 0);
        EXPECT_NE(m_session, nullptr);
        EXPECT_EQ(InternetSetStatusCallback(m_session, RecordStatus), nullptr);
        W32InternetSetCAFile(m_session, File("local.crt").c_str());
        return m_session;
    }

    static bool WaitForCompletions(size_t count)
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        // The condition is tested before waiting, so completions that arrived earlier count too.
        // False means that 20 seconds passed with fewer than `count` records.
        return g_changed.wait_for(lock, std::chrono::seconds(20), [&] { return g_completions.size() >= count; });
    }

    static fs::path s_dir;
    HINTERNET m_session = nullptr;
};

fs::path WinInet::s_dir;

TEST_F(WinInet, PostGoesOutWithItsHeadersAndCompletesOnTheWorker)
{
    loopback::HttpServer server;
    ASSERT_TRUE(server.Start(File("local.crt"), File("local.key")));
    // The server's real port is part of the host string and takes precedence over the port
    // argument.
    HINTERNET connect = InternetConnectA(Session(), server.HostAndPort("localhost").c_str(),
                                         INTERNET_DEFAULT_HTTPS_PORT, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 7);
    ASSERT_NE(connect, nullptr);
    // The connection has context 7 and the request 1234; the completion must carry that of the
    // request. "Application" is the referrer and has to arrive unchanged in the Referer header.
    HINTERNET request = HttpOpenRequestA(connect, "POST", "/g/collect?v=2&x=%20", nullptr, "Application", nullptr,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION |
                                             INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_SECURE |
                                             INTERNET_FLAG_IGNORE_CERT_CN_INVALID,
                                         1234);
    ASSERT_NE(request, nullptr);
    // The lines end in a bare newline, not CR LF, and must still arrive as separate headers. The
    // User-Agent given here replaces the session's TestAgent/1.0.
    const char* headers = "User-Agent: Reporter/2.0\nContent-Length: 0\nContent-Type: text/plain; charset=utf-8\n"
                          "Origin: https://origin.test\nConnection: close\n";
    char body[] = "";
    SetLastError(0);
    // A length of -1 means that the headers are zero-terminated. On an asynchronous session FALSE
    // with ERROR_IO_PENDING is the normal start of a request; the outcome comes with the
    // completion.
    EXPECT_FALSE(HttpSendRequestA(request, headers, static_cast<DWORD>(-1), body, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    ASSERT_TRUE(WaitForCompletions(1));
    const Completion c = g_completions[0];
    EXPECT_EQ(c.handle, request);
    EXPECT_EQ(c.context, 1234u);
    EXPECT_EQ(c.status, static_cast<DWORD>(INTERNET_STATUS_REQUEST_COMPLETE));
    EXPECT_EQ(c.result.dwResult, 1u);
    EXPECT_EQ(c.result.dwError, 0u);
    EXPECT_NE(c.thread, std::this_thread::get_id());

    ASSERT_TRUE(server.WaitForHits(1));
    const loopback::Hit hit = server.Hits()[0];
    EXPECT_EQ(hit.method, "POST");
    // The target goes out as given: %20 is neither decoded nor escaped again to %2520.
    EXPECT_EQ(hit.target, "/g/collect?v=2&x=%20");
    EXPECT_EQ(hit.Header("User-Agent"), "Reporter/2.0");
    EXPECT_EQ(hit.Header("Content-Length"), "0");
    EXPECT_EQ(hit.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(hit.Header("Origin"), "https://origin.test");
    EXPECT_EQ(hit.Header("Referer"), "Application");
    EXPECT_EQ(hit.Header("Cookie"), "");
    EXPECT_EQ(hit.body, "");
    EXPECT_TRUE(InternetCloseHandle(request));
}

TEST_F(WinInet, VerbsAndBodies)
{
    struct Case {
        const char* verb;
        const char* body;
        const char* expectedBody;
    };
    const Case cases[] = {
        {"GET", nullptr, ""},
        {"HEAD", nullptr, ""},
        {"POST", "a=1&b=2", "a=1&b=2"},
        {"PUT", "payload", "payload"},
    };
    loopback::HttpServer server;
    ASSERT_TRUE(server.Start());  // plain HTTP
    HINTERNET connect = InternetConnectA(Session(), server.HostAndPort().c_str(), INTERNET_DEFAULT_HTTP_PORT,
                                         nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    size_t n = 0;
    for (const Case& c : cases) {
        HINTERNET request = HttpOpenRequestA(connect, c.verb, "/v", nullptr, nullptr, nullptr, 0, 0);
        // The send is asynchronous and gets a pointer into this string. The string lives until the
        // end of the iteration, after the server has received the request.
        std::string body = c.body ? c.body : "";
        HttpSendRequestA(request, nullptr, 0, c.body ? body.data() : nullptr, static_cast<DWORD>(body.size()));
        // Waits for the server rather than the completion, and `n` counts up because the server
        // keeps the hits of earlier verbs.
        ASSERT_TRUE(server.WaitForHits(++n)) << c.verb;
        const loopback::Hit hit = server.Hits().back();
        EXPECT_EQ(hit.method, c.verb);
        EXPECT_EQ(hit.body, c.expectedBody) << c.verb;
        // A Content-Length is required only for the verbs that carry a body here; for GET and HEAD
        // it is left open.
        if (std::string(c.verb) != "GET" && std::string(c.verb) != "HEAD") {
            EXPECT_EQ(hit.Header("Content-Length"), std::to_string(body.size())) << c.verb;
        }
    }
}

TEST_F(WinInet, CertificatesAreVerified)
{
    struct Case {
        const char* cert;     // the server's
        const char* host;     // what the client connects to
        bool trustTestAuthority;
        bool reaches;
    };
    const Case cases[] = {
        {"local", "localhost", true, true},
        {"local", "127.0.0.1", true, true},
        {"other", "localhost", true, false},   // a certificate for another name
        {"local", "localhost", false, false},  // not signed by anyone the system trusts
    };
    for (const Case& c : cases) {
        // The checks below read record 0, which has to belong to this case.
        ClearCompletions();
        loopback::HttpServer server;
        const std::string cert = std::string(c.cert);
        ASSERT_TRUE(server.Start(File(cert + ".crt"), File(cert + ".key")));
        // Each case needs a session of its own because the trusted authority is set per session.
        // It is closed at the end of the case, not by TearDown.
        HINTERNET session = InternetOpenA("A", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
        InternetSetStatusCallback(session, RecordStatus);
        // The server's own certificate serves as the authority, "other" included, so that case can
        // fail only because of the name. The last case names a file that does not exist, which
        // leaves nothing to trust.
        W32InternetSetCAFile(session, c.trustTestAuthority ? File(cert + ".crt").c_str() : "/nonexistent/ca.pem");
        HINTERNET connect = InternetConnectA(session, server.HostAndPort(c.host).c_str(), 443, nullptr, nullptr,
                                             INTERNET_SERVICE_HTTP, 0, 0);
        // The flag asks to ignore a wrong name, yet the third case expects failure: the flag must
        // not switch off the name check.
        HINTERNET request = HttpOpenRequestA(connect, "POST", "/", nullptr, nullptr, nullptr,
                                             INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_CN_INVALID, 0);
        HttpSendRequestA(request, nullptr, 0, nullptr, 0);
        ASSERT_TRUE(WaitForCompletions(1));
        EXPECT_EQ(g_completions[0].result.dwResult, c.reaches ? 1u : 0u) << c.cert << " " << c.host;
        if (!c.reaches) {
            EXPECT_NE(g_completions[0].result.dwError, 0u);
        }
        // A failed check ends the connection before any request is sent, so the server must have
        // seen nothing.
        EXPECT_EQ(server.Hits().size(), c.reaches ? 1u : 0u) << c.cert << " " << c.host;
        InternetCloseHandle(session);
    }
}

TEST_F(WinInet, ClosingInsideTheCompletionAndInFlight)
{
    loopback::HttpServer server;
    ASSERT_TRUE(server.Start());
    HINTERNET connect = InternetConnectA(Session(), server.HostAndPort().c_str(), 80, nullptr, nullptr,
                                         INTERNET_SERVICE_HTTP, 0, 0);
    g_closeInside = true;
    HINTERNET first = HttpOpenRequestA(connect, "POST", "/1", nullptr, nullptr, nullptr, 0, 1);
    HttpSendRequestA(first, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(WaitForCompletions(1));
    EXPECT_TRUE(g_completions[0].closedInside);
    // The handle is gone: a second close and a send are refused.
    SetLastError(0);
    // The callback already closed this handle, so it must be unknown now, not merely closed twice
    // without complaint.
    EXPECT_FALSE(InternetCloseHandle(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(HttpSendRequestA(first, nullptr, 0, nullptr, 0));

    // Closed while in flight (a listener that never answers): no completion
    // is reported for it, and the worker drops it.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing ever calls accept. The system still completes the connection from the backlog, so
    // the client sends its request and then waits for an answer that does not come.
    ASSERT_EQ(listen(silent, 4), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string silentHost = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    HINTERNET quiet = InternetConnectA(m_session, silentHost.c_str(), 80, nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                       0, 0);
    HINTERNET second = HttpOpenRequestA(quiet, "POST", "/2", nullptr, nullptr, nullptr, 0, 2);
    HttpSendRequestA(second, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(wininet_test::WaitIdle(200));  // still waiting for an answer
    EXPECT_TRUE(InternetCloseHandle(second));
    // Closing the handle must end the transfer, although the listener is still open and silent.
    EXPECT_TRUE(wininet_test::WaitIdle(5000));
    // Shows that the worker still serves requests after the dropped one. `g_closeInside` is still
    // set, so this request too is closed in its callback.
    HINTERNET third = HttpOpenRequestA(connect, "POST", "/3", nullptr, nullptr, nullptr, 0, 3);
    HttpSendRequestA(third, nullptr, 0, nullptr, 0);
    // The first completion is still in the list, so two means the first and the third request.
    ASSERT_TRUE(WaitForCompletions(2));
    // Lets the worker finish before counting, so that a late report for the second request would
    // show up as a third record.
    EXPECT_TRUE(wininet_test::WaitIdle(5000));
    close(silent);
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(g_completions.size(), 2u);
    EXPECT_EQ(g_completions[1].context, 3u);
}

TEST_F(WinInet, HandlesOfTheWrongKindAreRefused)
{
    HINTERNET session = Session();
    HINTERNET connect = InternetConnectA(session, "localhost", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    SetLastError(0);
    EXPECT_EQ(HttpOpenRequestA(session, "GET", "/", nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A connection is not accepted where a session is needed, nor, in the next check, where a
    // request is needed.
    EXPECT_EQ(InternetConnectA(connect, "localhost", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
    EXPECT_FALSE(HttpSendRequestA(connect, nullptr, 0, nullptr, 0));
    // The special value is needed because null is a valid answer: it means that no callback was
    // set before.
    EXPECT_EQ(InternetSetStatusCallback(reinterpret_cast<HINTERNET>(0x3), RecordStatus),
              INTERNET_INVALID_STATUS_CALLBACK);
    // Closing the session closes its children.
    EXPECT_TRUE(InternetCloseHandle(session));
    // Keeps TearDown from closing the session a second time.
    m_session = nullptr;
    EXPECT_FALSE(InternetCloseHandle(connect));
}

std::vector<std::string> g_refused;
// Takes `g_mutex`, so a test must not hold that lock while a connection may still be refused.
void Refused(const std::string& address)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_refused.push_back(address);
}

TEST_F(WinInet, AddressesOutsideLoopbackAreRefusedInTests)
{
    // Only the difference is checked, so refusals counted earlier in the process do no harm.
    const int before = wininet_test::RefusedConnections();
    wininet_test::RestrictToLoopback(true, Refused);
    // A documentation address: the connection must never be opened.
    HINTERNET connect = InternetConnectA(Session(), "192.0.2.1:9", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                         0, 0);
    HINTERNET request = HttpOpenRequestA(connect, "GET", "/", nullptr, nullptr, nullptr, 0, 0);
    HttpSendRequestA(request, nullptr, 0, nullptr, 0);
    // A refused connection still ends in a completion, with a result of 0, rather than leaving the
    // caller waiting.
    ASSERT_TRUE(WaitForCompletions(1));
    // Removes only the hook; the restriction itself stays on for the tests that follow.
    wininet_test::RestrictToLoopback(true, nullptr);
    EXPECT_EQ(g_completions[0].result.dwResult, 0u);
    EXPECT_EQ(wininet_test::RefusedConnections(), before + 1);
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(g_refused.size(), 1u);
    // The hook gets the bare address, without the port 9 from the host string.
    EXPECT_EQ(g_refused[0], "192.0.2.1");
}

}  // namespace
