// A loopback web server for tests: HTTPS with a certificate the test makes
// (the openssl tool), or plain HTTP. One thread accepts on 127.0.0.1 at a
// spare port and serves each connection on a thread of its own; it records
// each request (line, headers in order, body) and answers 204. Header-only; the folders that use it link OpenSSL::SSL.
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

// Gives a test a real socket to point a client at, then lets it inspect what arrived.
// MakeCertificate writes the two files that Start can load; Start binds and launches Serve, which
// passes each accepted descriptor to ServeConnection, which calls ServeOne until the connection
// ends. Finished requests cross from the connection threads to the test through m_hits under
// m_mutex, with m_changed waking WaitForHits. Stop writes one byte into the m_wake pipe that no
// thread reads, so the pipe stays readable and wakes every thread that polls it.
extern char** environ;

namespace loopback {

struct Hit {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    // Ignores case and returns the first match; a missing header and an empty one both give "".
    // The size test must come first, because std::equal reads as many characters from `name` as
    // the header name has.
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
};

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
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn
    // has returned.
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
    // The exit status counts as well as the file, since a certificate from an earlier call could
    // still lie there.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(cert);
}

// Not copyable, because the running threads hold `this` and the object owns the descriptors and
// the TLS context.
class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() { Stop(); }

    // TLS with the given certificate and key; both empty: plain HTTP.
    bool Start(const std::string& certFile = {}, const std::string& keyFile = {})
    {
        // m_ctx doubles as the switch between the modes: ServeConnection does a handshake only
        // when it is set.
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
        // The port in `address` is still zero, so bind lets the kernel choose a free one, and
        // getsockname writes the choice back.
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        if (pipe2(m_wake, O_CLOEXEC) != 0)
            return false;
        // Started last, so that Serve finds the context, socket and pipe ready. After an earlier
        // failure no thread exists, and Stop releases whatever was opened.
        m_thread = std::thread([this] { Serve(); });
        return true;
    }

    void Stop()
    {
        if (m_thread.joinable()) {
            // Set before the byte is written, so a thread woken by the pipe already sees the flag
            // and leaves its loop.
            m_stop = true;
            [[maybe_unused]] ssize_t n = write(m_wake[1], "x", 1);
            m_thread.join();
        }
        // Closed only after the join: Serve joins its workers before it returns, so no thread
        // still uses these. The resets below make a second Stop, such as the destructor's, do
        // nothing.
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

    std::vector<Hit> Hits()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hits;
    }
    // Waits until at least `count` requests arrived.
    bool WaitForHits(size_t count, int milliseconds = 10000)
    {
        // Counts from the server's start, not from this call: after two earlier hits, waiting for
        // one more takes a count of 3. On timeout the result is the condition's final state.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [&] { return m_hits.size() >= count; });
    }
    // Counted at accept, before any handshake, so failed handshakes are included here too.
    int Connections() const { return m_connections; }
    int FailedHandshakes() const { return m_failedHandshakes; }

private:
    struct Stream {
        int fd;
        SSL* ssl;
        int wake;
        // Waits at most 2 s for data (or the server's stop), then reads.
        ssize_t Read(char* buffer, size_t size)
        {
            // OpenSSL may hold decrypted bytes from a record already taken off the socket; poll
            // would not see them and could time out with data at hand.
            if (!ssl || SSL_pending(ssl) == 0) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
                if (poll(fds, 2, 2000) <= 0 || (fds[1].revents & POLLIN) || !(fds[0].revents & (POLLIN | POLLHUP)))
                    return -1;
            }
            return ssl ? SSL_read(ssl, buffer, static_cast<int>(size)) : read(fd, buffer, size);
        }
        void Write(const std::string& text)
        {
            if (ssl)
                SSL_write(ssl, text.data(), static_cast<int>(text.size()));
            else
                [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
        }
    };

    void Serve()
    {
        // Threads inherit the signal mask of their creator, so blocking here, before any worker
        // starts, covers them all; a write to a closed connection then just fails.
        sigset_t pipe;  // a client that hangs up must not end the test
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!m_stop) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
                continue;
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            // A connection of its own thread: a client that keeps one open
            // must not hold up the next.
            m_workers.emplace_back([this, fd] { ServeConnection(fd); });
        }
        for (std::thread& t : m_workers)
            t.join();
        m_workers.clear();
    }

    void ServeConnection(int fd)
    {
        // SSL_accept reads the socket without the poll in Stream::Read, so this limit is what ends
        // a read from a silent client.
        timeval timeout{2, 0};  // the handshake
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL* ssl = nullptr;
        if (m_ctx) {
            ssl = SSL_new(m_ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                ++m_failedHandshakes;
                SSL_free(ssl);
                close(fd);
                return;
            }
        }
        Stream stream{fd, ssl, m_wake[0]};
        std::string pending;  // bytes read past the request before
        while (!m_stop && ServeOne(stream, pending)) {
        }
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        close(fd);
    }

    // One request on the connection; false when the connection ends.
    bool ServeOne(Stream& stream, std::string& data)
    {
        char buffer[4096];
        size_t headEnd;
        // Searches all the data gathered so far, as the blank line may be split between two reads.
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = stream.Read(buffer, sizeof buffer);
            if (n <= 0)
                return false;
            data.append(buffer, static_cast<size_t>(n));
        }
        Hit hit;
        size_t lineEnd = data.find("\r\n");
        const std::string requestLine = data.substr(0, lineEnd);
        // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
        // from 4.
        const size_t s1 = requestLine.find(' '), s2 = requestLine.rfind(' ');
        hit.method = requestLine.substr(0, s1);
        hit.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
        hit.version = requestLine.substr(s2 + 1);
        size_t pos = lineEnd + 2;
        // The last header's line end sits at headEnd itself, so `pos` then becomes headEnd + 2 and
        // the loop stops; without headers it never starts.
        while (pos < headEnd) {
            lineEnd = data.find("\r\n", pos);
            const std::string line = data.substr(pos, lineEnd - pos);
            const size_t colon = line.find(':');
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            // For a value of spaces alone the search gives npos, and the erase empties it.
            value.erase(0, value.find_first_not_of(' '));
            hit.headers.emplace_back(line.substr(0, colon), value);
            pos = lineEnd + 2;
        }
        const std::string lengthText = hit.Header("Content-Length");
        const size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
        data.erase(0, headEnd + 4);
        // Part of the body may have come with the head: with a length of 10 and 4 bytes here, this
        // reads until 6 more arrive. Bytes beyond the length stay in `data` for the next request.
        while (data.size() < length) {
            const ssize_t n = stream.Read(buffer, sizeof buffer);
            if (n <= 0)
                return false;
            data.append(buffer, static_cast<size_t>(n));
        }
        hit.body = data.substr(0, length);
        data.erase(0, length);
        std::string connection = hit.Header("Connection");
        std::transform(connection.begin(), connection.end(), connection.begin(), ::tolower);
        const bool keep = connection != "close";
        {
            // Recorded before the answer is written, so a client that has its 204 can rely on
            // Hits() showing the request.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hits.push_back(std::move(hit));
        }
        m_changed.notify_all();
        stream.Write(std::string("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n") +
                     (keep ? "" : "Connection: close\r\n") + "\r\n");
        return keep;
    }

    SSL_CTX* m_ctx = nullptr;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_failedHandshakes{0};
    std::thread m_thread;
    std::vector<std::thread> m_workers;  // one per connection, joined by the accept thread
    // Guards m_hits; the flag and counters above are atomic and are read without it.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Hit> m_hits;
};

}  // namespace loopback
