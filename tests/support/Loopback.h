// Loopback servers for tests, with certificates the test makes (the openssl
// tool): a web server (HTTPS or plain HTTP) that records each request (line,
// headers in order, body) and answers 204, and a mail server that speaks
// SMTP with STARTTLS and records each mail (envelope, data, whether TLS was
// on). One thread accepts on 127.0.0.1 at a spare port and serves each
// connection on a thread of its own. Header-only; the folders that use it
// link OpenSSL::SSL.
#pragma once
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace loopback {

// One request to the web server.
struct Hit {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    std::string Header(const std::string& name) const
    {
        for (const auto& h : headers) {
            if (h.first.size() == name.size() &&
                std::equal(h.first.begin(), h.first.end(), name.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return h.second;
        }
        return {};
    }
    // The value of a query key after the first ("&key=value"), as sent;
    // "(absent)" when the target has none.
    std::string Param(const std::string& key) const
    {
        const std::string needle = "&" + key + "=";
        const size_t at = target.find(needle);
        if (at == std::string::npos)
            return "(absent)";
        const size_t start = at + needle.size();
        return target.substr(start, target.find('&', start) - start);
    }
};

// The usage hits' events ("en") in the order the hits were made ("_s"),
// whatever order they arrived in.
inline std::vector<std::string> EventsInOrder(const std::vector<Hit>& hits)
{
    std::vector<std::pair<int, std::string>> made;
    for (const Hit& h : hits)
        made.emplace_back(std::stoi(h.Param("_s")), h.Param("en"));
    std::sort(made.begin(), made.end());
    std::vector<std::string> events;
    for (auto& m : made)
        events.push_back(m.second);
    return events;
}

// A self-signed certificate for `name` (and 127.0.0.1 when withLoopbackIp),
// written as <dir>/<stem>.crt and <dir>/<stem>.key. False when the tool failed.
inline bool MakeCertificate(const std::filesystem::path& dir, const std::string& stem, const std::string& name,
                            bool withLoopbackIp = true)
{
    const std::string cert = (dir / (stem + ".crt")).string();
    const std::string key = (dir / (stem + ".key")).string();
    const std::string subject = "/CN=" + name;
    const std::string san = "subjectAltName=DNS:" + name + (withLoopbackIp ? ",IP:127.0.0.1" : "");
    std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                                     "-days", "2", "-subj", subject, "-addext", san};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(cert);
}

// One connection, plain or TLS; reads wait at most 2 s or until the server stops.
class Connection {
public:
    Connection(int fd, SSL_CTX* ctx, int wake) : m_fd(fd), m_ctx(ctx), m_wake(wake) {}
    ~Connection()
    {
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        close(m_fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool StartTls()
    {
        timeval timeout{2, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        if (SSL_accept(m_ssl) == 1)
            return true;
        SSL_free(m_ssl);
        m_ssl = nullptr;
        return false;
    }
    bool Tls() const { return m_ssl != nullptr; }

    // Appends what arrives to `data`; false at the end of the connection.
    bool ReadMore(std::string& data)
    {
        if (!m_ssl || SSL_pending(m_ssl) == 0) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (poll(fds, 2, 2000) <= 0 || (fds[1].revents & POLLIN) || !(fds[0].revents & (POLLIN | POLLHUP)))
                return false;
        }
        char buffer[4096];
        const ssize_t n = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer) : read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // One line without its CR LF, from `data` and what arrives.
    bool ReadLine(std::string& data, std::string& line)
    {
        size_t end;
        while ((end = data.find("\r\n")) == std::string::npos) {
            if (!ReadMore(data))
                return false;
        }
        line = data.substr(0, end);
        data.erase(0, end + 2);
        return true;
    }
    void Write(const std::string& text)
    {
        if (m_ssl)
            SSL_write(m_ssl, text.data(), static_cast<int>(text.size()));
        else
            [[maybe_unused]] ssize_t n = write(m_fd, text.data(), text.size());
    }

private:
    int m_fd;
    SSL_CTX* m_ctx;
    int m_wake;
    SSL* m_ssl = nullptr;
};

// Accepts connections and hands each to the derived server on a thread of its own.
class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    virtual ~Server() = default;  // derived servers call Stop() in their destructors

    // With a certificate and key the server can speak TLS; both empty: plain only.
    bool Start(const std::string& certFile = {}, const std::string& keyFile = {})
    {
        if (!certFile.empty()) {
            m_ctx = SSL_CTX_new(TLS_server_method());
            if (!m_ctx || SSL_CTX_use_certificate_chain_file(m_ctx, certFile.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(m_ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
                return false;
        }
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        if (pipe2(m_wake, O_CLOEXEC) != 0)
            return false;
        m_thread = std::thread([this] { Accept(); });
        return true;
    }

    void Stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            [[maybe_unused]] ssize_t n = write(m_wake[1], "x", 1);
            m_thread.join();
        }
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                close(fd);
        m_listen = m_wake[0] = m_wake[1] = -1;
        if (m_ctx)
            SSL_CTX_free(m_ctx);
        m_ctx = nullptr;
    }

    int Port() const { return m_port; }
    std::string HostAndPort(const std::string& host = "127.0.0.1") const
    {
        return host + ":" + std::to_string(m_port);
    }
    int Connections() const { return m_connections; }
    int FailedHandshakes() const { return m_failedHandshakes; }

protected:
    virtual void Serve(Connection& connection) = 0;
    bool HasTls() const { return m_ctx != nullptr; }
    bool Stopping() const { return m_stop; }
    void HandshakeFailed() { ++m_failedHandshakes; }

    // Waits until pred() holds (checked under the server's lock) or the time is up.
    template <typename Pred>
    bool WaitFor(int milliseconds, Pred pred)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), pred);
    }
    // Runs f under the server's lock and wakes the waiters.
    template <typename F>
    void Record(F f)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            f();
        }
        m_changed.notify_all();
    }
    std::mutex m_mutex;

private:
    void Accept()
    {
        sigset_t pipe;  // a client that hangs up must not end the test
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::vector<std::thread> workers;
        while (!m_stop) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
                continue;
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            workers.emplace_back([this, fd] {
                Connection connection(fd, m_ctx, m_wake[0]);
                Serve(connection);
            });
        }
        for (std::thread& t : workers)
            t.join();
    }

    SSL_CTX* m_ctx = nullptr;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_failedHandshakes{0};
    std::thread m_thread;
    std::condition_variable m_changed;
};

// HTTPS when started with a certificate, else plain HTTP.
class HttpServer : public Server {
public:
    ~HttpServer() override { Stop(); }

    std::vector<Hit> Hits()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hits;
    }
    // Waits until at least `count` requests arrived.
    bool WaitForHits(size_t count, int milliseconds = 10000)
    {
        return WaitFor(milliseconds, [&] { return m_hits.size() >= count; });
    }

protected:
    void Serve(Connection& connection) override
    {
        if (HasTls() && !connection.StartTls()) {
            HandshakeFailed();
            return;
        }
        std::string data;  // bytes read past the request before
        while (!Stopping() && ServeOne(connection, data)) {
        }
    }

private:
    // One request on the connection; false when the connection ends.
    bool ServeOne(Connection& connection, std::string& data)
    {
        Hit hit;
        std::string line;
        if (!connection.ReadLine(data, line))
            return false;
        const size_t s1 = line.find(' '), s2 = line.rfind(' ');
        hit.method = line.substr(0, s1);
        hit.target = line.substr(s1 + 1, s2 - s1 - 1);
        hit.version = line.substr(s2 + 1);
        while (connection.ReadLine(data, line) && !line.empty()) {
            const size_t colon = line.find(':');
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            hit.headers.emplace_back(line.substr(0, colon), value);
        }
        const std::string lengthText = hit.Header("Content-Length");
        const size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
        while (data.size() < length) {
            if (!connection.ReadMore(data))
                return false;
        }
        hit.body = data.substr(0, length);
        data.erase(0, length);
        std::string connectionHeader = hit.Header("Connection");
        std::transform(connectionHeader.begin(), connectionHeader.end(), connectionHeader.begin(), ::tolower);
        const bool keep = connectionHeader != "close";
        Record([&] { m_hits.push_back(std::move(hit)); });
        connection.Write(std::string("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n") +
                         (keep ? "" : "Connection: close\r\n") + "\r\n");
        return keep;
    }

    std::vector<Hit> m_hits;
};

// One mail taken by the mail server.
struct Mail {
    std::string from;                 // MAIL FROM:<...>
    std::vector<std::string> to;      // RCPT TO:<...>
    std::string data;                 // the message, dot-stuffing undone, without the final "."
    bool tls = false;                 // STARTTLS was done before the message
};

// SMTP; STARTTLS is offered when started with a certificate.
class SmtpServer : public Server {
public:
    ~SmtpServer() override { Stop(); }

    std::vector<Mail> Mails()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mails;
    }
    bool WaitForMails(size_t count, int milliseconds = 10000)
    {
        return WaitFor(milliseconds, [&] { return m_mails.size() >= count; });
    }
    // Sessions that ended (QUIT or hang-up): a client that gave up shows here.
    bool WaitForSessions(int count, int milliseconds = 10000)
    {
        return WaitFor(milliseconds, [&] { return m_sessions >= count; });
    }

protected:
    void Serve(Connection& connection) override
    {
        Session(connection);
        Record([&] { ++m_sessions; });
    }

private:
    void Session(Connection& c)
    {
        std::string data, line;
        Mail mail;
        c.Write("220 localhost test mail server\r\n");
        while (!Stopping() && c.ReadLine(data, line)) {
            std::string verb = line.substr(0, line.find(' '));
            std::transform(verb.begin(), verb.end(), verb.begin(), ::toupper);
            if (verb == "EHLO" || verb == "HELO") {
                c.Write(HasTls() && !c.Tls() ? "250-localhost\r\n250-STARTTLS\r\n250 8BITMIME\r\n"
                                             : "250-localhost\r\n250 8BITMIME\r\n");
            } else if (verb == "STARTTLS" && HasTls() && !c.Tls()) {
                c.Write("220 ready to start TLS\r\n");
                if (!c.StartTls()) {
                    HandshakeFailed();
                    return;
                }
                data.clear();
            } else if (verb == "MAIL") {
                mail = Mail();
                mail.from = Address(line);
                c.Write("250 OK\r\n");
            } else if (verb == "RCPT") {
                mail.to.push_back(Address(line));
                c.Write("250 OK\r\n");
            } else if (verb == "DATA") {
                c.Write("354 end with a line of one dot\r\n");
                std::string text;
                while (c.ReadLine(data, line) && line != ".")
                    text += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
                mail.data = text;
                mail.tls = c.Tls();
                Record([&] { m_mails.push_back(mail); });
                c.Write("250 OK queued\r\n");
            } else if (verb == "QUIT") {
                c.Write("221 bye\r\n");
                return;
            } else if (verb == "RSET" || verb == "NOOP") {
                c.Write("250 OK\r\n");
            } else {
                c.Write("502 not here\r\n");
            }
        }
    }
    static std::string Address(const std::string& line)
    {
        const size_t open = line.find('<'), close = line.find('>');
        return open == std::string::npos || close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
    }

    std::vector<Mail> m_mails;
    int m_sessions = 0;
};

}  // namespace loopback
