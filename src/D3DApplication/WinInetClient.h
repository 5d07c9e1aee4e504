// Fire-and-forget HTTP requests through WinINet in asynchronous mode: a
// request is issued and the caller goes on at once; its completion closes it
// on WinINet's thread. No response is read. The usage reports are its only
// user. Session and connection are made by the first request and kept.
// Requests are issued from the main thread; the status callback touches only
// the finished request's handle and context, never the client's fields.
#pragma once
#include <windows.h>
#include <wininet.h>

#include <string>

class WinInetClient {
public:
    // The agent name goes to the session; the host is "localhost" until set.
    explicit WinInetClient(const char* agent);
    ~WinInetClient();
    WinInetClient(const WinInetClient&) = delete;
    WinInetClient& operator=(const WinInetClient&) = delete;

    // False when the request failed or is still pending (asynchronous mode
    // always answers pending when the send went out).
    bool Request(const char* verb, const char* path, const char* body, const char* referrer);
    bool Post(const char* path);
    bool Get(const char* path, const char* referrer);
    bool Head(const char* path, const char* referrer);

    bool Open(const char* agent);
    bool Connect();
    void Close();
    // Replaces the extra request headers (nullptr: none).
    void SetHeaders(const char* headers);
    // The server name, optionally "name:port"; nullptr or empty: "localhost".
    void SetHost(const char* host);
    void SetSecure(bool secure) { m_bSecure = secure; }
    // A PEM file of the authorities to trust instead of the system's (tests).
    void SetCAFile(const std::string& path) { m_strCAFile = path; }

    DWORD GetLastErrorCode() const { return m_dwLastError; }
    const std::string& GetHeaders() const { return m_strHeaders; }

    static void CALLBACK InternetStatusCallback(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                                LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);

private:
    HINTERNET m_hSession = nullptr;
    HINTERNET m_hConnection = nullptr;
    HINTERNET m_hRequest = nullptr;  // the last one opened; its completion closes it
    DWORD m_dwLastError = 0;
    bool m_bSecure = true;
    std::string m_strHost;           // empty: "localhost"
    std::string m_strHeaders;
    bool m_bHasHeaders = true;
    std::string m_strAgent;
    std::string m_strCAFile;
};
