// WinINet over libcurl. A session owns one curl multi handle and one worker
// thread (started with its first asynchronous send); requests of all its
// connections run there and their completions are reported there through the
// session's status callback. Closing a handle that is still in flight
// cancels it without a completion; closing it inside its own completion is
// allowed (the transfer is freed after the callback returns).
// Handles are numbers that are never reused, so a stale handle is refused
// instead of reaching another object.
#include "wininet.h"
#include "urlmon.h"
#include "wininet_test.h"
#include "winbase.h"
#include "winerror.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Takes the place of RTTI: Find compares it before its static cast, and the close functions branch
// on it.
enum class Kind { Session, Connect, Request };

struct Worker;

// What a handle number stands for. The registry drops its reference when the handle is closed, so
// an object can outlive its handle for as long as a running send, the worker or a child object
// still holds it.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
    HINTERNET handle = nullptr;
    // Set once, by the exchange in CloseObject. The worker's loop reads it without the registry's
    // lock, hence the atomic; it is how a close reaches a transfer in flight.
    std::atomic<bool> closed{false};
};

// References between objects point upwards, from request to connection to session, so a parent
// cannot go away under its children. Session and worker do hold each other; closing the session
// breaks that cycle.
struct Session : Object {
    Session() : Object(Kind::Session) {}
    std::string agent;
    DWORD flags = 0;
    std::string caFile;
    // Atomic because the application may replace it while the worker loads it for a completion.
    std::atomic<INTERNET_STATUS_CALLBACK> callback{nullptr};
    std::shared_ptr<Worker> worker;  // made with the first asynchronous send
};

struct Connect : Object {
    Connect() : Object(Kind::Connect) {}
    std::shared_ptr<Session> session;
    std::string host;
    int port = 0;
    DWORD_PTR context = 0;
};

// Good for a single send: SetUp fills in easy, headers and body at that time, and they stay until
// the last reference is gone.
struct Request : Object {
    Request() : Object(Kind::Request) {}
    ~Request() override
    {
        // The easy handle goes before the header list because it still refers to that list. It
        // must already be out of the multi handle, which is why Loop removes it there before
        // dropping its own reference.
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
    std::shared_ptr<Connect> connect;
    std::string verb, path, referrer;
    DWORD flags = 0;
    DWORD_PTR context = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    // libcurl gets a pointer into this string, not a copy, so it must not change between SetUp and
    // the end of the transfer.
    std::string body;
    bool sent = false;
};

// ---- process-wide state ----------------------------------------------------

struct Registry {
    // Guards the map, the counter, the worker list and each Session's worker pointer. WaitIdle
    // takes a worker's mutex while holding this one, so code that holds a worker's mutex must not
    // take this one, or the two can deadlock.
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<Object>> objects;
    // Starts above zero, so a null handle matches no object.
    uintptr_t next = 0x10;
    // Keeps a worker alive until its thread has been joined, since that thread runs on a raw
    // pointer to it.
    std::vector<std::shared_ptr<Worker>> workers;
    std::condition_variable idle;  // a worker ran out of requests
};

Registry& Objects()
{
    // Never destroyed: workers may still look objects up while the process ends.
    static Registry* registry = new Registry;
    return *registry;
}

// These three are atomics because OpenSocket reads them on whichever thread runs the transfer, the
// worker's or the caller's.
std::atomic<bool> g_loopbackOnly{false};
std::atomic<void (*)(const std::string&)> g_refused{nullptr};
std::atomic<int> g_refusedCount{0};

void StopAllWorkers();

void GlobalInit()
{
    static std::once_flag once;
    // Later calls do nothing, so the environment is read once and the exit handler is registered
    // once.
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        const char* net = std::getenv("W32_NET");
        if (net && std::strcmp(net, "loopback") == 0)
            g_loopbackOnly = true;
        // Registered after the TLS library's own exit handler, so it runs
        // first: workers stop before that library tears down under them.
        std::atexit(StopAllWorkers);
    });
}

HINTERNET AddObject(const std::shared_ptr<Object>& object)
{
    Registry& r = Objects();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Handles come out as 0x10, 0x14, 0x18 and so on; the counter does not go back when an object
    // is closed.
    const uintptr_t id = r.next;
    r.next += 4;
    object->handle = reinterpret_cast<HINTERNET>(id);
    r.objects[id] = object;
    return object->handle;
}

// Looks a handle up and returns a reference of the caller's own, so the object survives a close on
// another thread during the call. An unknown, closed or null handle gives null, and so does one of
// another kind; that check is what makes the static cast valid.
template <typename T>
std::shared_ptr<T> Find(HINTERNET handle, Kind kind)
{
    Registry& r = Objects();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == r.objects.end() || it->second->kind != kind)
        return nullptr;
    return std::static_pointer_cast<T>(it->second);
}

bool IsLoopback(const sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            return in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::string AddressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// libcurl calls this for each socket it wants to open, with the resolved address, so the loopback
// rule judges where the connection really goes and not the host name.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address)
{
    if (g_loopbackOnly && !IsLoopback(&address->addr)) {
        // Counts addresses, not requests: a host with several addresses can be refused once for
        // each one tried.
        ++g_refusedCount;
        const std::string text = AddressText(&address->addr);
        if (auto refused = g_refused.load()) {
            refused(text);
        } else {
            std::fprintf(stderr, "WinINet: a connection to %s outside loopback was refused in a test run\n",
                         text.c_str());
            std::abort();
        }
        // libcurl takes this as a failed connection, so with a handler installed the request ends
        // with an ordinary connect error instead of ending the process.
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
}

// Has to report the full size as consumed; any other number makes libcurl abort the transfer.
// Without a write callback, libcurl would print the body to stdout.
size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Turns the transfer's result into the WinINet code that the caller sees, through SetLastError
// after a synchronous send or in the completion's result after an asynchronous one. Codes not
// named here become the internal error.
DWORD ErrorOf(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION: return ERROR_INTERNET_SEC_CERT_ERRORS;
    case CURLE_SSL_CONNECT_ERROR: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_WEIRD_SERVER_REPLY: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

// ---- the worker --------------------------------------------------------------

struct Worker {
    // Keeps the session alive while the loop reads its callback.
    std::shared_ptr<Session> session;
    // Belongs to the worker's thread while that runs. Other threads may only call
    // curl_multi_wakeup on it, the one multi function that libcurl allows from elsewhere.
    CURLM* multi = nullptr;
    // Guards queued, running and stop. It is not held during a status callback, so a callback can
    // send or close requests itself.
    std::mutex mutex;
    std::vector<std::shared_ptr<Request>> queued;
    // Keyed by the easy handle because that is how libcurl names a finished transfer. The
    // reference held here keeps the request alive after its handle is closed.
    std::map<CURL*, std::shared_ptr<Request>> running;
    bool stop = false;
    std::thread thread;
    std::thread::id id;

    bool Busy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !queued.empty() || !running.empty();
    }

    // Only queues the request; the loop attaches it to the multi handle on its own thread. The
    // wakeup ends a poll in progress, so the transfer does not wait out the poll's time-out.
    void Submit(const std::shared_ptr<Request>& request)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queued.push_back(request);
        }
        curl_multi_wakeup(multi);
    }

    // Ends the loop; true when the thread has ended (false when called from
    // inside one of its own callbacks, where the loop ends after it returns).
    bool Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        curl_multi_wakeup(multi);
        if (!thread.joinable())
            return true;
        // Joining from the worker's own thread would wait for itself. Detaching lets the
        // std::thread be destroyed later without ending the process; the caller must then leave
        // the multi handle alone, because the loop is still using it.
        if (std::this_thread::get_id() == id) {
            thread.detach();
            return false;
        }
        thread.join();
        return true;
    }

    // Each round takes in new requests, drops closed ones, lets libcurl work, reports what has
    // finished and then sleeps until there is activity, a wakeup or the time-out.
    void Loop()
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stop)
                    break;
                for (auto& request : queued) {
                    // Closed before it ever started: it is dropped unsent and without a
                    // completion.
                    if (request->closed)
                        continue;
                    curl_multi_add_handle(multi, request->easy);
                    running[request->easy] = request;
                }
                queued.clear();
                // Handles closed while in flight are cancelled without a completion.
                for (auto it = running.begin(); it != running.end();) {
                    if (it->second->closed) {
                        // Removal comes before the erase, which may release the last reference and
                        // clean up the easy handle.
                        curl_multi_remove_handle(multi, it->first);
                        it = running.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            int active = 0;
            curl_multi_perform(multi, &active);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                // A reference of the loop's own, so the request outlives a callback that closes
                // its handle.
                std::shared_ptr<Request> request;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    auto it = running.find(message->easy_handle);
                    if (it == running.end())
                        continue;
                    request = it->second;
                }
                // Copied first, because removing the easy handle invalidates the message it came
                // in.
                const CURLcode code = message->data.result;
                curl_multi_remove_handle(multi, request->easy);
                INTERNET_STATUS_CALLBACK callback = session->callback.load();
                // The second value is what InternetSetStatusCallback returns on failure; a caller
                // that hands it back as a callback must not have it called.
                if (!request->closed && callback && callback != INTERNET_INVALID_STATUS_CALLBACK) {
                    // Success means that the transfer completed. A reply such as 404 also counts,
                    // since libcurl is not told to fail on HTTP errors. The result lives on this
                    // stack frame, so the callback must copy what it wants to keep.
                    INTERNET_ASYNC_RESULT result{code == CURLE_OK ? 1u : 0u, ErrorOf(code)};
                    callback(request->handle, request->context, INTERNET_STATUS_REQUEST_COMPLETE, &result,
                             sizeof result);
                }
                // Only now is it out of flight: waiting for idle includes the callback.
                std::lock_guard<std::mutex> lock(mutex);
                running.erase(request->easy);
            }
            // Sent without the registry's mutex, so WaitIdle can miss it; that is why it waits in
            // short slices.
            if (!Busy())
                Objects().idle.notify_all();
            // The 250 ms are an upper bound on the sleep; Submit, Stop and a closed request cut it
            // short through curl_multi_wakeup.
            curl_multi_poll(multi, nullptr, 0, 250, nullptr);
        }
        // The session is going away: what still runs is detached without a completion, and before
        // clear() can destroy the requests. Afterwards the multi handle is empty and can be
        // cleaned up.
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& entry : running)
            curl_multi_remove_handle(multi, entry.first);
        running.clear();
        queued.clear();
        Objects().idle.notify_all();
    }
};

// Returns the session's worker, starting it on first use. The registry's lock is held throughout,
// so two first sends at the same time cannot start two threads.
std::shared_ptr<Worker> WorkerOf(const std::shared_ptr<Session>& session)
{
    Registry& r = Objects();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!session->worker) {
        auto worker = std::make_shared<Worker>();
        worker->session = session;
        worker->multi = curl_multi_init();
        // A raw pointer is enough, since the registry's list holds the worker until the thread has
        // ended.
        worker->thread = std::thread([w = worker.get()] {
            // A peer that closes while TLS writes would raise SIGPIPE; blocked in
            // this thread, the write fails with EPIPE instead of ending the process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            W32PrepareThreadForCrashes();
            w->Loop();
        });
        // Filled in before any request can be submitted, so a callback that closes its session
        // finds it set when Stop compares it.
        worker->id = worker->thread.get_id();
        session->worker = worker;
        r.workers.push_back(worker);
    }
    return session->worker;
}

std::shared_ptr<Worker> ExistingWorker(const Session& session)
{
    Registry& r = Objects();
    std::lock_guard<std::mutex> lock(r.mutex);
    return session.worker;
}

void StopAllWorkers()
{
    // Give requests already sent (the last report of a run) a moment to go out.
    wininet_test::WaitIdle(1000);
    // Works on a copy of the list: Stop joins the thread, and a callback still running there may
    // need the registry's lock.
    std::vector<std::shared_ptr<Worker>> workers;
    {
        Registry& r = Objects();
        std::lock_guard<std::mutex> lock(r.mutex);
        workers = r.workers;
    }
    for (auto& worker : workers)
        worker->Stop();
}

std::string UrlOf(const Connect& connect, const Request& request)
{
    std::string host = connect.host;
    // Without brackets the colons of the address would run into the one before the port.
    // InternetConnectA refuses an empty host, so front() is valid here.
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";  // an IPv6 literal
    std::string path = request.path.empty() ? "/" : request.path;
    if (path.front() != '/')
        path.insert(path.begin(), '/');
    const bool secure = (request.flags & INTERNET_FLAG_SECURE) != 0;
    return std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(connect.port) + path;
}

// Splits the header text into one list entry per line: "A: 1\r\nB: 2\r\n" gives "A: 1" and "B: 2".
// Null or empty text gives a null list. The caller owns the list; libcurl copies the strings into
// it.
curl_slist* HeaderList(LPCSTR headers, DWORD length)
{
    if (!headers)
        return nullptr;
    // A length of -1 means that the text is null-terminated; any other length is taken as it is.
    const std::string text = length == static_cast<DWORD>(-1) ? std::string(headers) : std::string(headers, length);
    curl_slist* list = nullptr;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Skips blank lines, including the empty rest after a final line break.
        if (!line.empty())
            list = curl_slist_append(list, line.c_str());
        start = end + 1;
    }
    return list;
}

// Builds the easy handle for one request and copies the caller's headers and body, so those
// buffers may be freed once the send call returns. False means that libcurl gave no handle, and
// the request is then unchanged.
bool SetUp(Request& request, LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength)
{
    const Connect& connect = *request.connect;
    const Session& session = *connect.session;
    CURL* easy = curl_easy_init();
    if (!easy)
        return false;
    request.easy = easy;
    request.headers = HeaderList(headers, headersLength);
    if (optional && optionalLength)
        request.body.assign(static_cast<const char*>(optional), optionalLength);
    const std::string url = UrlOf(connect, request);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which does not work reliably with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, session.agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!session.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, session.caFile.c_str());
    // Loopback never goes through a proxy; anything else follows the
    // system's proxy variables (the preconfigured access type).
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
    if (!request.referrer.empty())
        curl_easy_setopt(easy, CURLOPT_REFERER, request.referrer.c_str());
    if (request.verb == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.verb == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.verb == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The size is set explicitly, so a body with zero bytes in it goes out whole. An empty
        // body is sent as a POST of length 0.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        // Replaces only the verb on the request line. With a body, POSTFIELDS makes libcurl send
        // it as it would a POST, under this verb.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    return true;
}

void CloseObject(const std::shared_ptr<Object>& object);

void CloseChildren(const Object& parent)
{
    // Collected under the lock and closed after it is released, because CloseObject takes the same
    // mutex, which is not recursive. Only direct children match; closing a connection finds its
    // requests in turn.
    std::vector<std::shared_ptr<Object>> children;
    {
        Registry& r = Objects();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (auto& entry : r.objects) {
            const Object& o = *entry.second;
            if ((o.kind == Kind::Connect && static_cast<const Connect&>(o).session.get() == &parent) ||
                (o.kind == Kind::Request && static_cast<const Request&>(o).connect.get() == &parent))
                children.push_back(entry.second);
        }
    }
    for (auto& child : children)
        CloseObject(child);
}

// The order matters: mark the object closed, take its handle out of the registry, close the
// children, then deal with the worker. When a session's worker stops, its requests are already
// marked closed and report nothing.
void CloseObject(const std::shared_ptr<Object>& object)
{
    // The exchange lets exactly one caller through, so closing an object both directly and through
    // its parent does the work once.
    if (object->closed.exchange(true))
        return;
    {
        Registry& r = Objects();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.objects.erase(reinterpret_cast<uintptr_t>(object->handle));
    }
    CloseChildren(*object);
    if (object->kind == Kind::Request) {
        auto& request = static_cast<Request&>(*object);
        if (auto worker = ExistingWorker(*request.connect->session))
            curl_multi_wakeup(worker->multi);  // the loop drops it
    } else if (object->kind == Kind::Session) {
        auto& session = static_cast<Session&>(*object);
        std::shared_ptr<Worker> worker = ExistingWorker(session);
        // True means that the thread is no longer running, so nothing uses the multi handle any
        // more. Dropping both references to the worker also ends the cycle between it and the
        // session.
        if (worker && worker->Stop()) {
            curl_multi_cleanup(worker->multi);
            worker->multi = nullptr;
            Registry& r = Objects();
            std::lock_guard<std::mutex> lock(r.mutex);
            r.workers.erase(std::find(r.workers.begin(), r.workers.end(), worker));
            session.worker.reset();
        }
    }
}

}  // namespace

HINTERNET WINAPI InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR, LPCSTR, DWORD flags)
{
    GlobalInit();
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
        accessType != INTERNET_OPEN_TYPE_PROXY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->agent = agent ? agent : "";
    session->flags = flags;
    return AddObject(session);
}

INTERNET_STATUS_CALLBACK WINAPI InternetSetStatusCallback(HINTERNET internet, INTERNET_STATUS_CALLBACK callback)
{
    // The callback lives on the session; connections and requests report through it.
    std::shared_ptr<Session> session = Find<Session>(internet, Kind::Session);
    if (!session) {
        if (auto connect = Find<Connect>(internet, Kind::Connect))
            session = connect->session;
        else if (auto request = Find<Request>(internet, Kind::Request))
            session = request->connect->session;
    }
    if (!session) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INTERNET_INVALID_STATUS_CALLBACK;
    }
    // Returns the callback that was set before, as the API promises, in a single step with the
    // replacement.
    return session->callback.exchange(callback);
}

HINTERNET WINAPI InternetConnectA(HINTERNET internet, LPCSTR serverName, INTERNET_PORT port, LPCSTR, LPCSTR,
                                  DWORD service, DWORD, DWORD_PTR context)
{
    auto session = Find<Session>(internet, Kind::Session);
    if (!session) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (service != INTERNET_SERVICE_HTTP || !serverName || !*serverName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto connect = std::make_shared<Connect>();
    connect->session = session;
    connect->host = serverName;
    connect->port = port;
    // "host:port" (one colon, digits after it) names its own port.
    const size_t colon = connect->host.rfind(':');
    if (colon != std::string::npos && connect->host.find(':') == colon && colon + 1 < connect->host.size() &&
        connect->host.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        // "localhost:8080" becomes host "localhost" and port 8080, overriding the port argument.
        // An IPv6 address such as "::1" has more than one colon and is left alone.
        const long value = std::strtol(connect->host.c_str() + colon + 1, nullptr, 10);
        if (value > 0 && value < 65536) {
            connect->port = static_cast<int>(value);
            connect->host.resize(colon);
        }
    }
    if (connect->port == INTERNET_INVALID_PORT_NUMBER)
        connect->port = INTERNET_DEFAULT_HTTP_PORT;
    connect->context = context;
    return AddObject(connect);
}

HINTERNET WINAPI HttpOpenRequestA(HINTERNET internet, LPCSTR verb, LPCSTR objectName, LPCSTR, LPCSTR referrer,
                                  LPCSTR*, DWORD flags, DWORD_PTR context)
{
    auto connect = Find<Connect>(internet, Kind::Connect);
    if (!connect) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto request = std::make_shared<Request>();
    request->connect = connect;
    request->verb = verb && *verb ? verb : "GET";
    request->path = objectName ? objectName : "/";
    request->referrer = referrer ? referrer : "";
    request->flags = flags;
    request->context = context;
    return AddObject(request);
}

BOOL WINAPI HttpSendRequestA(HINTERNET internet, LPCSTR headers, DWORD headersLength, LPVOID optional,
                             DWORD optionalLength)
{
    auto request = Find<Request>(internet, Kind::Request);
    if (!request) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A second send is refused because SetUp would overwrite the easy handle and the header list
    // of the first.
    if (request->sent || !SetUp(*request, headers, headersLength, optional, optionalLength)) {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return FALSE;
    }
    request->sent = true;
    const std::shared_ptr<Session>& session = request->connect->session;
    if (!(session->flags & INTERNET_FLAG_ASYNC)) {
        // As on the worker: SIGPIPE blocked while the transfer runs, and one it
        // raised taken off again before the caller's mask comes back.
        sigset_t pipe, old, pending;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &old);
        sigpending(&pending);
        // A SIGPIPE that was already waiting before the transfer belongs to the caller and must
        // stay pending, so only a new one is taken off.
        const bool wasPending = sigismember(&pending, SIGPIPE);
        const CURLcode code = curl_easy_perform(request->easy);
        sigpending(&pending);
        if (!wasPending && sigismember(&pending, SIGPIPE)) {
            // A zero time-out takes the pending signal without blocking.
            const timespec zero{0, 0};
            sigtimedwait(&pipe, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (code != CURLE_OK) {
            SetLastError(ErrorOf(code));
            return FALSE;
        }
        return TRUE;
    }
    // The completion may reach the callback on the worker's thread before this function has
    // returned.
    WorkerOf(session)->Submit(request);
    // FALSE with this error is the normal outcome of an asynchronous send; the real result comes
    // with the completion.
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL WINAPI InternetCloseHandle(HINTERNET internet)
{
    std::shared_ptr<Object> object;
    {
        Registry& r = Objects();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.objects.find(reinterpret_cast<uintptr_t>(internet));
        if (it != r.objects.end())
            object = it->second;
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Called after the lock is released, as CloseObject takes it again.
    CloseObject(object);
    return TRUE;
}

BOOL WINAPI W32InternetSetCAFile(HINTERNET internet, LPCSTR path)
{
    auto session = Find<Session>(internet, Kind::Session);
    if (!session) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Read when a request is sent, so it applies to later sends. Null or empty leaves libcurl's
    // default certificates in place.
    session->caFile = path ? path : "";
    return TRUE;
}

HRESULT WINAPI ObtainUserAgentString(DWORD, LPSTR buffer, DWORD* size)
{
    // No agent string is offered. The buffer is emptied so that a caller who ignores the failure
    // reads an empty string.
    if (buffer && size && *size)
        buffer[0] = 0;
    return E_FAIL;
}

namespace wininet_test {

void RestrictToLoopback(bool on, void (*refused)(const std::string& address))
{
    // Initialises first, so that the environment is not read later and cannot override the setting
    // made here.
    GlobalInit();
    g_loopbackOnly = on;
    g_refused = refused;
}

int RefusedConnections()
{
    return g_refusedCount;
}

// True once no worker has queued or running requests, false when the time runs out first. A
// request counts until its callback has returned, so calling this from a callback waits for
// itself.
bool WaitIdle(int milliseconds)
{
    Registry& r = Objects();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lock(r.mutex);
    for (;;) {
        bool busy = false;
        for (auto& worker : r.workers)
            busy = busy || worker->Busy();
        if (!busy)
            return true;
        // Sleeps at most 20 ms at a time, so a notification that falls between the check and the
        // wait costs one slice and not the whole time-out.
        if (r.idle.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                           std::chrono::milliseconds(20))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

}  // namespace wininet_test
