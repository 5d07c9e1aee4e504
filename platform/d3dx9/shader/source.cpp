// Diagnostics formatting, file reading and #include resolution for shaders.
#include "d3dx9/shader/source.h"

#include "crt.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace d3dx9 {

std::string DiagnosticLine(const std::string& file, int line, int col, const char* severity, int code,
                           const std::string& text)
{
    char head[64];
    std::snprintf(head, sizeof head, "(%d,%d): %s X%04d: ", line < 1 ? 1 : line, col < 1 ? 1 : col, severity, code);
    return file + head + text + "\n";
}

std::string SourceText(const char* data, size_t size)
{
    const void* nul = std::memchr(data, 0, size);
    return std::string(data, nul ? static_cast<const char*>(nul) : data + size);
}

bool ReadWholeFile(const char* path, std::string* out, size_t maxBytes)
{
    if (!path || !*path)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> f(w32_fopen(path, "rb"), &std::fclose);
    if (!f)
        return false;
    std::string data;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        if (data.size() + n > maxBytes)
            return false;
        data.append(chunk, n);
    }
    if (std::ferror(f.get()))
        return false;
    *out = std::move(data);
    return true;
}

std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void PutBlock(std::string& out, const void* data, uint32_t size)
{
    out.append(reinterpret_cast<const char*>(&size), 4);
    if (size)
        out.append(static_cast<const char*>(data), size);
}

bool GetBlock(const std::string& in, size_t* at, std::string* block)
{
    uint32_t size;
    if (*at > in.size() || in.size() - *at < 4)
        return false;
    std::memcpy(&size, in.data() + *at, 4);
    *at += 4;
    if (in.size() - *at < size)
        return false;
    block->assign(in.data() + *at, size);
    *at += size;
    return true;
}

// In a long-lived helper: only the standard streams and its own end stay
// open. The program's X connections, lock files and logs are none of its
// business, and a helper holding a lock file's descriptor would hold the
// lock for as long as it lives. (A contained run keeps them: the program's
// include handler runs there, and it ends with its work.)
void KeepOnly(int fd)
{
    if (fd > 3)
        close_range(3, unsigned(fd) - 1, 0);
    close_range(unsigned(fd) + 1, ~0U, 0);
}

bool RunContained(const std::function<std::string()>& work, std::string* out, int timeoutMs)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        std::string result = work();
        const char* p = result.data();
        size_t left = result.size();
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                _exit(2);
            p += n;
            left -= size_t(n);
        }
        _exit(0);  // no atexit handlers or static destructors of the parent's state
    }
    close(fds[1]);
    std::string data;
    bool timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (wait <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd = {fds[0], POLLIN, 0};
        int ready = poll(&pfd, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char chunk[65536];
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // end of file: the child is done
        data.append(chunk, size_t(n));
    }
    close(fds[0]);
    if (timedOut)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    *out = std::move(data);
    return true;
}

namespace {

using Deadline = std::chrono::steady_clock::time_point;

// Milliseconds left for poll(): -1 (for ever) without a time limit, 0 once
// the deadline has passed.
int Left(bool limited, Deadline deadline)
{
    if (!limited)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Waits until fd is ready for `events`; false on the deadline or an error.
bool WaitReady(int fd, short events, bool limited, Deadline deadline)
{
    for (;;) {
        const int wait = Left(limited, deadline);
        if (wait == 0)
            return false;
        pollfd pfd = {fd, events, 0};
        const int ready = poll(&pfd, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

// Sends a framed message by the deadline. A helper that reads nothing
// (stopped, or stuck before its loop) fills the socket, and a send that
// waits for it must not hold the program.
bool SendMessage(int fd, const std::string& body, bool limited, Deadline deadline)
{
    std::string framed;
    PutBlock(framed, body.data(), uint32_t(body.size()));
    const char* p = framed.data();
    size_t left = framed.size();
    while (left > 0) {
        if (!WaitReady(fd, POLLOUT, limited, deadline))
            return false;
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

// Reads exactly n bytes by the deadline.
bool ReadExact(int fd, size_t n, std::string* out, bool limited, Deadline deadline)
{
    out->clear();
    while (out->size() < n) {
        if (!WaitReady(fd, POLLIN, limited, deadline))
            return false;
        char chunk[65536];
        ssize_t got = read(fd, chunk, std::min(sizeof chunk, n - out->size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out->append(chunk, size_t(got));
    }
    return true;
}

bool ReceiveMessage(int fd, std::string* body, bool limited, Deadline deadline)
{
    std::string head;
    if (!ReadExact(fd, 4, &head, limited, deadline))
        return false;
    uint32_t size;
    std::memcpy(&size, head.data(), 4);
    return ReadExact(fd, size, body, limited, deadline);
}

}  // namespace

bool HelperProcess::Call(const std::string& request, std::string* answer, int timeoutMs)
{
    if (m_pid <= 0 && !Start())
        return false;
    // One time limit for the whole exchange.
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (SendMessage(m_fd, request, true, deadline) && ReceiveMessage(m_fd, answer, true, deadline))
        return true;
    Stop();
    return false;
}

bool HelperProcess::Start()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        KeepOnly(fds[1]);
        for (;;) {
            std::string body;
            // Waiting for the next request is the helper's idle state; it ends
            // when the program closes its end or dies.
            if (!ReceiveMessage(fds[1], &body, false, Deadline()))
                _exit(0);  // the program is gone: nothing left to serve
            if (!SendMessage(fds[1], m_handler(body), false, Deadline()))
                _exit(0);
        }
    }
    close(fds[1]);
    m_pid = pid;
    m_fd = fds[0];
    return true;
}

void HelperProcess::Stop()
{
    if (m_fd >= 0)
        close(m_fd);  // a healthy helper ends on this
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_fd = -1;
    m_pid = -1;
}

bool IncludeSource::Open(bool system, const char* name, std::string* text) const
{
    if (!name)
        return false;
    if (m_include) {
        LPCVOID data = nullptr;
        UINT bytes = 0;
        if (FAILED(m_include->Open(system ? D3DXINC_SYSTEM : D3DXINC_LOCAL, name, nullptr, &data, &bytes)))
            return false;
        if (data)
            text->assign(static_cast<const char*>(data), bytes);
        else
            text->clear();
        m_include->Close(data);
        return true;
    }
    if (m_baseDir.empty())
        return false;
    return ReadWholeFile((m_baseDir + name).c_str(), text, 16u << 20);
}

}  // namespace d3dx9
