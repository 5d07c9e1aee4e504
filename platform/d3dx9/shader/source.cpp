// Diagnostics formatting, file reading and #include resolution for shaders.
#include "d3dx9/shader/source.h"

#include "crt.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <poll.h>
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
