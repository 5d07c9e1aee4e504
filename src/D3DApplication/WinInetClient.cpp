/*
 * Sends HTTP requests through an asynchronous WinINet session. Get, Head and Post all go through
 * Request, which calls Connect, which in turn calls Open, so the session and connection are
 * created when first needed and then kept in members. Each request has its own heap context with
 * its handle and body, which the status callback frees on completion. The host, agent and security
 * choice take effect when their handle is created, so a change has no effect on a handle that is
 * already open.
 */
#include "WinInetClient.h"

#include <string>
#include <memory>

namespace {

// Handed to WinINet as the request's context and freed by its completion.
struct RequestContext {
    HINTERNET request = nullptr;
    std::unique_ptr<std::string> body;  // none stays none
};

}  // namespace

WinInetClient::WinInetClient(const char* agent)
    : m_strHeaders("Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8"),
      m_strAgent(agent ? agent : "")
{
}

WinInetClient::~WinInetClient()
{
    Close();
}

// Null both clears the text and turns the flag off, so Request then passes no headers at all.
void WinInetClient::SetHeaders(const char* headers)
{
    m_bHasHeaders = headers != nullptr;
    m_strHeaders = headers ? headers : "";
}

void WinInetClient::SetHost(const char* host)
{
    m_strHost = host ? host : "";
}

bool WinInetClient::Open(const char* agent)
{
    // The agent and certificate file matter only while the session is being created; an agent
    // given to an open session is ignored.
    if (!m_hSession) {
        if (agent)
            m_strAgent = agent;
        m_hSession = InternetOpenA(m_strAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                   INTERNET_FLAG_ASYNC);
        if (m_hSession && !m_strCAFile.empty())
            W32InternetSetCAFile(m_hSession, m_strCAFile.c_str());
    }
    if (!m_hSession) {
        m_dwLastError = GetLastError();
        return false;
    }
    // Must precede InternetConnectA, as new handles inherit the callback from their parent.
    InternetSetStatusCallback(m_hSession, InternetStatusCallback);
    return true;
}

bool WinInetClient::Connect()
{
    if (!Open(nullptr))
        return false;
    if (!m_hConnection) {
        m_hConnection = InternetConnectA(m_hSession, m_strHost.empty() ? "localhost" : m_strHost.c_str(),
                                         m_bSecure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT,
                                         nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                         reinterpret_cast<DWORD_PTR>(this));
    }
    if (!m_hConnection) {
        m_dwLastError = GetLastError();
        return false;
    }
    return true;
}

bool WinInetClient::Request(const char* verb, const char* path, const char* body, const char* referrer)
{
    if (!Connect())
        return false;
    auto context = std::make_unique<RequestContext>();
    if (body)
        context->body = std::make_unique<std::string>(body);
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
    if (m_bSecure)
        flags |= INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_CN_INVALID;
    // Holds just the terminator, so no accepted types are named.
    const char* accept[] = {nullptr};
    m_hRequest = HttpOpenRequestA(m_hConnection, verb, path, nullptr, referrer, accept, flags,
                                  reinterpret_cast<DWORD_PTR>(context.get()));
    if (!m_hRequest) {
        m_dwLastError = GetLastError();
        return false;
    }
    // The handle exists only after the context was passed along, so it is filled in before
    // sending.
    context->request = m_hRequest;
    // WinINet may read the body after the send call returns, so it gets the context's copy and not
    // the caller's text.
    std::string* bodyCopy = context->body.get();
    RequestContext* pending = context.release();  // the completion frees it from here on
    // A length of -1 tells WinINet to measure the zero-terminated headers itself.
    if (HttpSendRequestA(m_hRequest, m_bHasHeaders ? m_strHeaders.c_str() : nullptr,
                         m_bHasHeaders ? static_cast<DWORD>(-1) : 0, bodyCopy ? bodyCopy->data() : nullptr,
                         bodyCopy ? static_cast<DWORD>(bodyCopy->size()) : 0))
        return true;
    m_dwLastError = GetLastError();
    if (m_dwLastError == ERROR_IO_PENDING)
        return false;
    // Failed at once: no completion will come for it.
    InternetCloseHandle(m_hRequest);
    // Cleared so that Close does not close the handle again.
    m_hRequest = nullptr;
    delete pending;
    return false;
}

bool WinInetClient::Post(const char* path)
{
    return Request("POST", path, "", "Application");
}

bool WinInetClient::Get(const char* path, const char* referrer)
{
    return Request("GET", path, nullptr, referrer);
}

bool WinInetClient::Head(const char* path, const char* referrer)
{
    return Request("HEAD", path, nullptr, referrer);
}

void WinInetClient::Close()
{
    // Closes children before their parents: request, connection, session. Null handles are
    // skipped, so repeated calls do no harm.
    for (HINTERNET* handle : {&m_hRequest, &m_hConnection, &m_hSession}) {
        if (*handle)
            InternetCloseHandle(*handle);
        *handle = nullptr;
    }
}

void CALLBACK WinInetClient::InternetStatusCallback(HINTERNET, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                                    LPVOID lpvStatusInformation, DWORD)
{
    switch (dwInternetStatus) {
    case INTERNET_STATUS_REQUEST_COMPLETE: {
        // Takes back the ownership Request gave up, so context and body are freed on leaving this
        // case.
        std::unique_ptr<RequestContext> context(reinterpret_cast<RequestContext*>(dwContext));
        if (!context)
            return;
        InternetCloseHandle(context->request);
        // Debugger output, as a windowed program's standard output goes
        // nowhere: shown only where the user asks for it.
        const std::string line =
            std::string("Status: Request complete: ") + (context->body ? context->body->c_str() : "") + "\n";
        OutputDebugStringA(line.c_str());
        break;
    }
    case INTERNET_STATUS_COOKIE_HISTORY: {
        const auto* history = static_cast<const InternetCookieHistory*>(lpvStatusInformation);
        if (!history)
            break;
        // The flags are tested independently, so one notice can write several lines.
        if (history->fAccepted)
            OutputDebugStringA("Cookie Accepted\n");
        if (history->fLeashed)
            OutputDebugStringA("Cookie Leashed\n");
        if (history->fDowngraded)
            OutputDebugStringA("Cookie Downgraded\n");
        if (history->fRejected)
            OutputDebugStringA("Cookie Rejected\n");
        break;
    }
    default:
        break;
    }
}
