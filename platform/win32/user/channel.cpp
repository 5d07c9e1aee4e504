// The per-user message channel: an abstract Unix socket per process that
// carries posts to its windows from other processes, with the sender's user
// checked by the kernel's credentials. One listening thread per process,
// started with the X connection (only then can others find our windows).
#include "win32/user/user.h"
#include "w32_channel.h"

#include <platform_diagnostics.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace w32u {
namespace {

// A sender gets this long to hand over its one record after connecting.
constexpr int kRecordWaitMs = 200;

struct Channel {
    int listener = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
};

Channel* g_channel = nullptr;
std::atomic<long> g_acceptedUid{-1};
std::mutex g_refusedMutex;
bool g_refused = false;
DWORD g_refusedPid = 0;
DWORD g_refusedUid = 0;
std::atomic<bool> g_refusedLogged{false};
std::atomic<bool> g_strangerLogged{false};

socklen_t Address(DWORD pid, sockaddr_un& a)
{
    a = sockaddr_un{};
    a.sun_family = AF_UNIX;
    W32ChannelName(pid, a.sun_path + 1, sizeof a.sun_path - 1);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + strlen(a.sun_path + 1));
}

uid_t AcceptedUid()
{
    const long uid = g_acceptedUid.load();
    return uid < 0 ? geteuid() : static_cast<uid_t>(uid);
}

void Refuse(const ucred& cred)
{
    {
        std::lock_guard<std::mutex> lock(g_refusedMutex);
        g_refused = true;
        g_refusedPid = static_cast<DWORD>(cred.pid);
        g_refusedUid = static_cast<DWORD>(cred.uid);
    }
    // Through the diagnostics, so that the program's own log has it too.
    if (!g_refusedLogged.exchange(true))
        platform_diagnostics::Report(
            "win32: dropped a message from process %d of user %u: only processes of user %u may post to our "
            "windows\n",
            static_cast<int>(cred.pid), static_cast<unsigned>(cred.uid), static_cast<unsigned>(AcceptedUid()));
}

void Serve(int fd)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return;
    if (cred.uid != AcceptedUid()) {
        Refuse(cred);
        return;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kRecordWaitMs) <= 0)
        return;
    // One byte more than a record: a longer one is cut and so refused.
    unsigned char buffer[sizeof(W32ChannelRecord) + 1];
    if (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof(W32ChannelRecord)))
        return;
    W32ChannelRecord r;
    memcpy(&r, buffer, sizeof r);
    if (r.reserved != 0)
        return;
    auto w = FindByXid(static_cast<unsigned long>(r.xid));
    if (!w || w->foreign || w->destroying || !w->queue)
        return;
    Post(w->queue, MSG{w->handle, r.message, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam),
                       GetTickCount(), {0, 0}, 0});
}

void Listen(Channel* c)
{
    for (;;) {
        pollfd p[2] = {{c->listener, POLLIN, 0}, {c->wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents)
            return;
        if (p[0].revents & POLLIN) {
            const int fd = accept4(c->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                Serve(fd);
                close(fd);
            }
        }
    }
}

void StopMessageChannel()
{
    Channel* c = g_channel;
    if (!c || !c->thread.joinable())
        return;
    if (write(c->wake[1], "x", 1) == 1 && c->thread.get_id() != std::this_thread::get_id())
        c->thread.join();
    else
        c->thread.detach();
}

}  // namespace

void StartMessageChannel()
{
    auto* c = new Channel;  // lives as long as the process
    c->listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a;
    const socklen_t length = Address(static_cast<DWORD>(getpid()), a);
    if (c->listener < 0 || bind(c->listener, reinterpret_cast<sockaddr*>(&a), length) != 0 ||
        listen(c->listener, 64) != 0 || pipe2(c->wake, O_CLOEXEC) != 0) {
        Log("cannot take messages from other processes (channel \"%s\"): %s", a.sun_path + 1, strerror(errno));
        if (c->listener >= 0)
            close(c->listener);
        delete c;
        return;
    }
    g_channel = c;
    c->thread = std::thread(Listen, c);
    atexit(StopMessageChannel);  // before the window table goes away
}

bool ChannelPost(DWORD pid, unsigned long xid, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!pid)
        return false;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_un a;
    const socklen_t length = Address(pid, a);
    bool sent = false;
    ucred cred{};
    socklen_t credLength = sizeof cred;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), length) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLength) == 0) {
        // Anyone may bind any abstract name: the listener must be the
        // window's process and ours.
        if (static_cast<DWORD>(cred.pid) == pid && cred.uid == geteuid()) {
            const W32ChannelRecord r{xid, message, 0, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
            sent = send(fd, &r, sizeof r, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof r);
        } else if (!g_strangerLogged.exchange(true)) {
            Log("channel \"%s\" is held by process %d of user %u, not by the window's process: nothing sent",
                a.sun_path + 1, static_cast<int>(cred.pid), static_cast<unsigned>(cred.uid));
        }
    }
    close(fd);
    return sent;
}

}  // namespace w32u

void W32ChannelName(DWORD pid, char* name, size_t size)
{
    if (name && size)
        snprintf(name, size, "w32-messages-%u", static_cast<unsigned>(pid));
}

void W32SetChannelAcceptedUid(long uid) { w32u::g_acceptedUid = uid < 0 ? -1 : uid; }

BOOL W32LastRefusedSender(DWORD* pid, DWORD* uid)
{
    std::lock_guard<std::mutex> lock(w32u::g_refusedMutex);
    if (!w32u::g_refused)
        return FALSE;
    if (pid)
        *pid = w32u::g_refusedPid;
    if (uid)
        *uid = w32u::g_refusedUid;
    return TRUE;
}
