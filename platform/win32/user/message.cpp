// Message queues, one per thread, created on the thread's first call. The
// order of retrieval is Windows' own: sent messages are run first, then
// posted and input messages in arrival order, then WM_QUIT, then WM_PAINT for
// a window with an update region, then WM_TIMER. X events reach a queue
// through the X event thread (x11.cpp), which posts them like any other thread.
#include "win32/kernel/objects.h"
#include "win32/user/user.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

namespace w32u {
namespace {

// Never destroyed: a thread that ends while the process exits (a detached
// one, or one whose result was already taken) still drops its queue here.
std::mutex& g_queuesMutex = *new std::mutex;
// Maps a thread id to its queue without owning it. The thread's own holder and its windows keep
// the queue alive, so an entry can outlive its queue and lookups must lock the weak pointer.
std::unordered_map<DWORD, std::weak_ptr<Queue>>& g_queues = *new std::unordered_map<DWORD, std::weak_ptr<Queue>>;

// Owns the calling thread's queue and shuts it down. Release can run twice, from the thread exit
// hook and from the destructor; the second run finds the pointer empty and returns.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder() { Release(); }
    void Release()
    {
        if (!queue)
            return;
        std::deque<std::shared_ptr<SentMessage>> unanswered;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            // Cleared under the same mutex that Send holds to test it and to add its message. A
            // sender therefore either sees the queue dead or has its message in the list swapped
            // out here; none can slip in between and wait for good.
            queue->alive = false;
            queue->timers.clear();
            unanswered.swap(queue->sent);
        }
        // Senders waiting on this thread get 0 rather than waiting forever.
        for (const auto& s : unanswered) {
            {
                // The result field still holds the 0 it was created with, so setting done is
                // enough to answer. The sender's mutex is needed because the sender tests done
                // under it.
                std::lock_guard<std::mutex> lock(s->replyTo->mutex);
                s->done = true;
            }
            s->replyTo->wake.notify_all();
        }
        DropWindowsOf(queue);
        {
            std::lock_guard<std::mutex> lock(g_queuesMutex);
            g_queues.erase(queue->threadId);
        }
        queue.reset();
    }
};
thread_local QueueHolder t_queue;

void ReleaseThreadQueue() { t_queue.Release(); }

std::atomic<DWORD> g_lastInput{0};
// One byte per virtual key, with 0x80 meaning down. It is shared by the whole process, unlike the
// keys array in each queue, which follows the messages that thread has taken.
std::atomic<BYTE> g_asyncKeys[256];

std::mutex g_registeredMutex;
std::map<std::string, UINT> g_registered;  // upper-case name -> number

// Tells whether a queued message passes the caller's filter. A range of 0 to 0 lets every number
// through; otherwise both ends are inclusive. The handle -1 selects messages without a window,
// null selects everything, and a real handle also accepts messages for its child windows.
bool MatchesFilter(const MSG& m, HWND hwnd, UINT lo, UINT hi)
{
    if (lo != 0 || hi != 0) {
        if (m.message < lo || m.message > hi)
            return false;
    }
    if (hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
        return m.hwnd == nullptr;
    if (hwnd && m.hwnd != hwnd && !IsChild(hwnd, m.hwnd))
        return false;
    return true;
}

// The same range rule for WM_PAINT and WM_TIMER, which are made up on demand and have no MSG to
// test yet.
bool InRange(UINT message, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (message >= lo && message <= hi); }

// Runs every sent message waiting for this thread.
void RunSentMessages(const std::shared_ptr<Queue>& q)
{
    for (;;) {
        std::shared_ptr<SentMessage> s;
        {
            std::lock_guard<std::mutex> lock(q->mutex);
            if (q->sent.empty())
                return;
            s = q->sent.front();
            // Removed before it runs: the window procedure may itself send and so re-enter this
            // function, which must not find the same message again. The mutex is released for the
            // call for the same reason.
            q->sent.pop_front();
        }
        // The window belongs to this thread, so this ends in a direct call of its procedure. If
        // the window has gone meanwhile, Send returns 0 and the sender is still answered.
        const LRESULT r = SendMessageA(s->hwnd, s->message, s->wParam, s->lParam);
        {
            // The result and done are written together under the sender's mutex, so a sender that
            // sees done also sees the result.
            std::lock_guard<std::mutex> lock(s->replyTo->mutex);
            s->result = r;
            s->done = true;
        }
        s->replyTo->wake.notify_all();
    }
}

// A window of this thread that wants WM_PAINT, matching the filter.
HWND PaintCandidate(const std::shared_ptr<Queue>& q, HWND filter)
{
    // The table lock is taken with no queue mutex held; TakeMessage leaves its locked block before
    // calling this.
    std::lock_guard<std::recursive_mutex> lock(TableLock());
    for (const auto& w : AllWindows()) {
        if (w->queue != q || !w->invalid || w->destroying || w->foreign)
            continue;
        if (filter && filter != w->handle && !IsChild(filter, w->handle))
            continue;
        return w->handle;
    }
    return nullptr;
}

// Brings the queue's key table up to date with a message being removed, which is why GetKeyState
// reflects messages taken rather than keys pressed now. The caller must hold the queue's mutex.
void UpdateKeyStateFrom(const std::shared_ptr<Queue>& q, const MSG& m)
{
    if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) {
        const int vk = static_cast<int>(m.wParam & 0xFF);
        const bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
        const bool up = m.message == WM_KEYUP || m.message == WM_SYSKEYUP;
        auto set = [&](int key) {
            if (down) {
                // The toggle bit flips only when the key was up. Auto-repeat therefore leaves it
                // alone, and so does a second set of the same key within one message, as happens
                // below when vk is already VK_SHIFT.
                if (!(q->keys[key] & 0x80))
                    q->keys[key] ^= 0x01;  // toggle on each press
                q->keys[key] |= 0x80;
            } else if (up) {
                q->keys[key] &= static_cast<BYTE>(~0x80);
            }
        };
        if (down || up) {
            set(vk);
            if (vk == VK_LSHIFT || vk == VK_RSHIFT || vk == VK_SHIFT)
                set(VK_SHIFT);
            if (vk == VK_LCONTROL || vk == VK_RCONTROL || vk == VK_CONTROL)
                set(VK_CONTROL);
            if (vk == VK_LMENU || vk == VK_RMENU || vk == VK_MENU)
                set(VK_MENU);
            // The generic key reports the side-specific one the X server named.
            const bool extended = (m.lParam >> 24) & 1;
            // Bits 16 to 23 of lParam hold the scan code, and 0x36 there means the right Shift.
            // Control and Alt are told apart by the extended-key bit, bit 24, instead.
            if (vk == VK_SHIFT)
                set(((m.lParam >> 16) & 0xFF) == 0x36 ? VK_RSHIFT : VK_LSHIFT);
            if (vk == VK_CONTROL)
                set(extended ? VK_RCONTROL : VK_LCONTROL);
            if (vk == VK_MENU)
                set(extended ? VK_RMENU : VK_LMENU);
        }
    } else if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST && m.message != WM_MOUSEWHEEL) {
        // Each mouse message carries the state of all three buttons, so they are overwritten
        // rather than toggled. A release this queue did not see is made good by the next mouse
        // message.
        const WPARAM mk = m.wParam;
        auto button = [&](int vk, WPARAM flag) {
            if (mk & flag)
                q->keys[vk] |= 0x80;
            else
                q->keys[vk] &= static_cast<BYTE>(~0x80);
        };
        button(VK_LBUTTON, MK_LBUTTON);
        button(VK_RBUTTON, MK_RBUTTON);
        button(VK_MBUTTON, MK_MBUTTON);
    }
}

bool IsButtonDown(UINT m)
{
    return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_LBUTTONDBLCLK ||
           m == WM_RBUTTONDBLCLK || m == WM_MBUTTONDBLCLK;
}

// What Windows asks a window as pointer input reaches it: where the pointer
// is (WM_NCHITTEST), whether a click activates it (WM_MOUSEACTIVATE) and
// which cursor to show (WM_SETCURSOR). A transparent window or an eaten
// click drops the message; X has no way to pass it to the window below.
bool PointerInputAccepted(const MSG& m)
{
    if (m.message < WM_MOUSEFIRST || m.message > WM_MOUSELAST || m.message == WM_MOUSEWHEEL || !m.hwnd)
        return true;
    auto w = Find(m.hwnd);
    if (!w || w->foreign)
        return true;
    // These sends run window procedures, which may post messages or set timers and so lock the
    // queue. The caller must not hold the queue's mutex here.
    const LRESULT hit = SendMessageA(m.hwnd, WM_NCHITTEST, 0, MAKELPARAM(m.pt.x, m.pt.y));
    if (hit == HTTRANSPARENT || hit == HTNOWHERE)
        return false;
    if (IsButtonDown(m.message)) {
        // Activation concerns the top-level window, so the parents are followed upwards. If one of
        // them has gone, top becomes null and the activation step is skipped.
        auto top = w;
        while (top && top->parent)
            top = Find(top->parent);
        if (top && !top->foreign && top->handle != GetForegroundWindow()) {
            const LRESULT ma = SendMessageA(m.hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top->handle),
                                            MAKELPARAM(hit, m.message));
            if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT)
                SetForegroundWindow(top->handle);
            if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT)
                return false;
        }
    }
    // Reached only when the message is going to be delivered, so a transparent window or an eaten
    // click leaves the cursor alone.
    SendMessageA(m.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(m.hwnd), MAKELPARAM(hit, m.message));
    return true;
}

// One attempt at taking a message; false when nothing matches now.
bool TakeMessage(const std::shared_ptr<Queue>& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove,
                 Clock::time_point* nextTimer)
{
    // Sent messages run even if the filter matches nothing or the caller only peeks. They are
    // answered here and not returned to the caller.
    RunSentMessages(q);
    for (;;) {
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(q->mutex);
            for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
                if (!MatchesFilter(*it, hwnd, lo, hi))
                    continue;
                *out = *it;
                if (remove) {
                    // The iterator is invalid after the erase, so the message was copied out first
                    // and the loop is left at once.
                    q->posted.erase(it);
                    q->lastMessageTime = out->time;
                    UpdateKeyStateFrom(q, *out);
                }
                found = true;
                break;
            }
            // Quit is a flag and not a queued message, so it waits until no posted message
            // matches. It is reported whatever the window or range filter says, and a peek without
            // removal leaves it set.
            if (!found && q->quit) {
                *out = MSG{};
                out->message = WM_QUIT;
                out->wParam = static_cast<WPARAM>(q->quitCode);
                out->time = GetTickCount();
                if (remove)
                    q->quit = false;
                return true;
            }
        }
        if (!found)
            break;
        // A peek without removal asks the window nothing, so hit tests and activation happen once,
        // when the message is really taken. An eaten message has already left the queue, so the
        // loop moves on.
        if (remove && !PointerInputAccepted(*out))
            continue;  // eaten: look for the next one
        return true;
    }
    // WM_PAINT is built from the window's invalid state each time. While such a window matches,
    // this returns before the timers are looked at.
    if (InRange(WM_PAINT, lo, hi)) {
        if (HWND h = PaintCandidate(q, hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) ? nullptr : hwnd)) {
            if (hwnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
                *out = MSG{};
                out->hwnd = h;
                out->message = WM_PAINT;
                out->time = GetTickCount();
                return true;  // stays due until the window is validated
            }
        }
    }
    std::lock_guard<std::mutex> lock(q->mutex);
    const Clock::time_point now = Clock::now();
    Timer* due = nullptr;
    for (Timer& t : q->timers) {
        if (!InRange(WM_TIMER, lo, hi))
            break;
        if (hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) ? t.hwnd != nullptr
                                                                      : (hwnd && t.hwnd != hwnd))
            continue;
        // Among the timers that are due, the one waiting longest wins. Keeping a pointer into the
        // list is sound because the mutex is held until the function returns.
        if (t.due <= now && (!due || t.due < due->due))
            due = &t;
        // Collects the earliest due time of the matching timers, so that GetMessageA knows how
        // long it may sleep. Timers the filter excludes do not shorten that sleep.
        if (nextTimer && t.due < *nextTimer)
            *nextTimer = t.due;
    }
    if (!due)
        return false;
    *out = MSG{};
    out->hwnd = due->hwnd;
    out->message = WM_TIMER;
    out->wParam = due->id;
    // The procedure travels in lParam, where DispatchMessageA finds it and compares it with the
    // live timers.
    out->lParam = reinterpret_cast<LPARAM>(due->proc);
    out->time = GetTickCount();
    if (remove) {
        // One WM_TIMER however late the pump is: the next one is a period on.
        due->due += std::chrono::milliseconds(due->period);
        // With a period of 10 ms, a timer due at 100 and taken at 104 is next due at 110, keeping
        // its rhythm. Taken at 135, 110 has already passed, so it restarts from now and is due at
        // 145; the missed ticks are dropped.
        if (due->due <= now)
            due->due = now + std::chrono::milliseconds(due->period);
    }
    return true;
}

}  // namespace

// Returns the calling thread's queue, making and registering it on first use. The hooks are
// installed once per process, by whichever thread gets here first.
std::shared_ptr<Queue> CurrentQueue()
{
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        w32::AddThreadExitHook(ReleaseThreadQueue);
        // A suspend or terminate request wakes a thread asleep in GetMessageA.
        w32::SetThreadRequestHook([](DWORD threadId) { WakeQueue(QueueOfThread(threadId)); });
    });
    if (!t_queue.queue) {
        auto q = std::make_shared<Queue>();
        q->threadId = GetCurrentThreadId();
        std::lock_guard<std::mutex> lock(g_queuesMutex);
        g_queues[q->threadId] = q;
        t_queue.queue = q;
    }
    return t_queue.queue;
}

// Gives null for a thread that has not made a queue yet or has already released it, so callers
// must test the result.
std::shared_ptr<Queue> QueueOfThread(DWORD threadId)
{
    std::lock_guard<std::mutex> lock(g_queuesMutex);
    auto it = g_queues.find(threadId);
    return it == g_queues.end() ? nullptr : it->second.lock();
}

void Post(const std::shared_ptr<Queue>& queue, const MSG& msg)
{
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->posted.push_back(msg);
        // The counter is what ends a sleep in GetMessageA; the notification alone would not
        // satisfy its condition. The queue must not be null here, unlike in WakeQueue.
        ++queue->wakeups;
    }
    queue->wake.notify_all();
}

void WakeQueue(const std::shared_ptr<Queue>& queue)
{
    if (!queue)
        return;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        ++queue->wakeups;
    }
    queue->wake.notify_all();
}

// Drops the window's posted messages and timers. Messages sent from other threads stay: when they
// run, the window is no longer found and the sender gets 0.
void ForgetWindow(HWND hwnd, const std::shared_ptr<Queue>& queue)
{
    if (!queue)
        return;
    std::lock_guard<std::mutex> lock(queue->mutex);
    std::erase_if(queue->posted, [&](const MSG& m) { return m.hwnd == hwnd; });
    std::erase_if(queue->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
}

void NoteInput() { g_lastInput = GetTickCount(); }
// Stays 0 until the first input is noted. GetLastInputInfo falls back on it when neither an
// override nor the X idle time is available.
DWORD LastInputTick() { return g_lastInput; }
void SetAsyncKey(int vk, bool down)
{
    if (vk <= 0 || vk > 255)
        return;
    if (down)
        g_asyncKeys[vk] = static_cast<BYTE>(g_asyncKeys[vk] | 0x80);
    else
        g_asyncKeys[vk] = static_cast<BYTE>(g_asyncKeys[vk] & ~0x80);
}
BYTE AsyncKey(int vk) { return vk > 0 && vk < 256 ? g_asyncKeys[vk].load() : 0; }

void Log(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fprintf(stderr, "win32: %s\n", line);
}

void Trace(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, which can exceed the buffer. A text of 5000
    // characters is cut to 1022, putting the newline at 1022 and the terminator at 1023; a format
    // error gives just the newline.
    const size_t end = n < 0 ? 0 : std::min(size_t(n), sizeof line - 2);
    line[end] = '\n';
    line[end + 1] = '\0';
    OutputDebugStringA(line);
}

// Delivers a message and waits for its result. A window of this thread has its procedure called
// directly; one of another thread gets the message in its sent list, and the reply comes back
// through this thread's mutex and condition variable. When ok is false, the 0 returned is not an
// answer.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, bool* ok)
{
    *ok = true;
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        *ok = false;
        return 0;
    }
    if (w->foreign) {
        // No reply travels back over the X connection: the message is posted.
        XPostToForeign(w->xid, message, wParam, lParam);
        return 0;
    }
    const auto self = CurrentQueue();
    if (w->queue == self) {
        WNDPROC proc;
        {
            // The lock covers only reading the pointer. Holding it during the call would block
            // other threads from the window table for as long as the procedure runs.
            std::lock_guard<std::recursive_mutex> lock(TableLock());
            proc = w->proc;
        }
        return proc ? proc(hwnd, message, wParam, lParam) : 0;
    }
    auto target = w->queue;
    // Shared by both sides, so after a timeout the receiver can still write its result into the
    // object even though the sender has left.
    auto s = std::make_shared<SentMessage>(SentMessage{hwnd, message, wParam, lParam, 0, false, self});
    {
        std::lock_guard<std::mutex> lock(target->mutex);
        if (!target->alive) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            *ok = false;
            return 0;
        }
        target->sent.push_back(s);
    }
    target->wake.notify_all();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        // Messages sent to us while we wait are run, so that two threads
        // sending to each other do not lock up.
        RunSentMessages(self);
        std::unique_lock<std::mutex> lock(self->mutex);  // s->done is written under it
        if (s->done)
            return s->result;
        if (timeout != INFINITE && Clock::now() >= deadline) {
            // Our own mutex is released before the target's is taken. Two threads timing out on
            // each other would otherwise each hold one and wait for the other.
            lock.unlock();
            std::lock_guard<std::mutex> tlock(target->mutex);
            // Takes back a message that has not been started. If the target has already removed
            // it, nothing is erased and the procedure still runs, though the caller is told of a
            // timeout.
            std::erase(target->sent, s);
            SetLastError(ERROR_TIMEOUT);
            *ok = false;
            return 0;
        }
        auto until = Clock::now() + std::chrono::milliseconds(50);
        if (timeout != INFINITE && until > deadline)
            until = deadline;
        // Wakes for the reply, for a message sent to this thread, or after at most 50 ms. The lock
        // ends with each pass of the loop, so RunSentMessages starts without it.
        self->wake.wait_until(lock, until, [&] { return s->done || !self->sent.empty(); });
        if (s->done)
            return s->result;
    }
}

}  // namespace w32u

using namespace w32u;

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove)
{
    if (!msg)
        return FALSE;
    const auto q = CurrentQueue();
    // Passes no timer deadline because a peek does not sleep. WM_QUIT counts as a message here and
    // gives TRUE, unlike in GetMessageA.
    return TakeMessage(q, msg, hwnd, filterMin, filterMax, (remove & PM_REMOVE) != 0, nullptr) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // The handle -1 is a filter value and not a window, so it must bypass the check.
    if (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    const auto q = CurrentQueue();
    for (;;) {
        // Counted before looking, so that whatever comes after the look
        // (a post, an invalidation, a timer, a thread request) ends the sleep.
        unsigned wakeups;
        {
            std::lock_guard<std::mutex> lock(q->mutex);
            // If the counter reads 7 here and a post arrives during the look, it becomes 8, and
            // the wait below returns at once instead of missing the post. Only inequality is
            // tested, so wrapping round does no harm.
            wakeups = q->wakeups;
        }
        CheckThreadRequests();  // a suspended thread takes nothing
        auto nextTimer = Clock::time_point::max();
        if (TakeMessage(q, msg, hwnd, filterMin, filterMax, true, &nextTimer))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        std::unique_lock<std::mutex> lock(q->mutex);
        // Sent messages do not raise the counter and are tested directly, as is quit. After a sent
        // message has run, the loop finds nothing to return and sleeps again.
        const auto woken = [&] { return q->wakeups != wakeups || !q->sent.empty() || q->quit; };
        if (nextTimer == Clock::time_point::max())
            q->wake.wait(lock, woken);
        else
            q->wake.wait_until(lock, nextTimer, woken);
    }
}

BOOL WINAPI WaitMessage(void)
{
    const auto q = CurrentQueue();
    std::unique_lock<std::mutex> lock(q->mutex);
    // Returns TRUE after 50 ms even if nothing came. Timers and repaints are not part of the
    // condition, so the caller notices them by peeking again after the return.
    q->wake.wait_for(lock, std::chrono::milliseconds(50),
                     [&] { return !q->posted.empty() || !q->sent.empty() || q->quit; });
    return TRUE;
}

DWORD WINAPI GetQueueStatus(UINT)
{
    const auto q = CurrentQueue();
    std::lock_guard<std::mutex> lock(q->mutex);
    return q->posted.empty() ? 0 : 0x00080008;  // QS_POSTMESSAGE, current and new
}

// Changes only when a posted message is removed; generated WM_PAINT, WM_TIMER and WM_QUIT leave it
// as it was.
DWORD WINAPI GetMessageTime(void) { return CurrentQueue()->lastMessageTime; }

void WINAPI PostQuitMessage(int exitCode)
{
    const auto q = CurrentQueue();
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->quit = true;
        // A second call before WM_QUIT is taken replaces the exit code and does not queue another
        // quit.
        q->quitCode = exitCode;
    }
    q->wake.notify_all();
}

BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The calling thread gets a queue made if it has none. Another thread must already have one,
    // or the post fails with ERROR_INVALID_THREAD_ID.
    const auto q = threadId == GetCurrentThreadId() ? CurrentQueue() : QueueOfThread(threadId);
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    MSG m{};
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    GetCursorPos(&m.pt);
    Post(q, m);
    return TRUE;
}

BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!hwnd) {
        // Without a window the message goes to the calling thread's own queue, and
        // DispatchMessageA later ignores it, so the program's loop has to handle it.
        const auto q = CurrentQueue();
        MSG m{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}, 0};
        Post(q, m);
        return TRUE;
    }
    if (hwnd == HWND_BROADCAST) {
        // Windows uses the low four bits of a WM_SYSCOMMAND wParam itself, so they are masked off
        // before comparing.
        if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_MONITORPOWER)
            MonitorPowerBroadcast(lParam);
        // Targets are gathered under the table lock and posted to after it is released, so that
        // lock is not held while queue mutexes are taken. The shared pointers keep the windows
        // valid meanwhile.
        std::vector<std::shared_ptr<Window>> targets;
        {
            std::lock_guard<std::recursive_mutex> lock(TableLock());
            for (const auto& w : AllWindows())
                if (!w->parent && !w->foreign && !w->destroying)
                    targets.push_back(w);
        }
        for (const auto& w : targets)
            Post(w->queue, MSG{w->handle, message, wParam, lParam, GetTickCount(), {0, 0}, 0});
        for (unsigned long xid : XForeignTopLevels())
            XPostToForeign(xid, message, wParam, lParam);
        return TRUE;
    }
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->foreign)
        return XPostToForeign(w->xid, message, wParam, lParam) ? TRUE : FALSE;
    MSG m{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}, 0};
    GetCursorPos(&m.pt);
    Post(w->queue, m);
    return TRUE;
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == HWND_BROADCAST) {
        DWORD_PTR ignored;
        SendMessageTimeoutA(hwnd, message, wParam, lParam, SMTO_NORMAL, INFINITE, &ignored);
        return 0;
    }
    bool ok;
    return Send(hwnd, message, wParam, lParam, INFINITE, &ok);
}

LRESULT WINAPI SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeout,
                                   PDWORD_PTR result)
{
    if (hwnd == HWND_BROADCAST) {
        if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_MONITORPOWER)
            MonitorPowerBroadcast(lParam);
        // Handles are kept, not pointers: Send looks each one up again, so a window destroyed by
        // an earlier target's procedure is simply skipped.
        std::vector<HWND> targets;
        {
            std::lock_guard<std::recursive_mutex> lock(TableLock());
            for (const auto& w : AllWindows())
                if (!w->parent && !w->foreign && !w->destroying)
                    targets.push_back(w->handle);
        }
        for (HWND h : targets) {
            bool ok;
            // Each window gets the whole timeout. Three that do not answer within 1000 ms can hold
            // the caller for about three seconds, and the broadcast still returns TRUE.
            Send(h, message, wParam, lParam, timeout, &ok);
        }
        for (unsigned long xid : XForeignTopLevels())
            XPostToForeign(xid, message, wParam, lParam);
        if (result)
            *result = 0;
        return TRUE;
    }
    bool ok;
    const LRESULT r = Send(hwnd, message, wParam, lParam, timeout, &ok);
    if (result)
        *result = static_cast<DWORD_PTR>(r);
    return ok ? TRUE : FALSE;
}

BOOL WINAPI SendNotifyMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = Find(hwnd);
    // Only a window of the calling thread is run directly. Broadcasts and unknown handles go on to
    // PostMessageA, which also sets the error for the latter.
    if (hwnd != HWND_BROADCAST && w && w->queue == CurrentQueue()) {
        SendMessageA(hwnd, message, wParam, lParam);
        return TRUE;
    }
    // To another thread it does not wait: delivered ahead of the thread's pump.
    return PostMessageA(hwnd, message, wParam, lParam);
}

BOOL WINAPI TranslateMessage(const MSG* msg)
{
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    // The X event carried the character the keyboard layout gave (lPrivate);
    // a message made by hand falls back to the plain character of the key.
    unsigned ch = msg->lPrivate;
    if (ch == 0) {
        const int vk = static_cast<int>(msg->wParam);
        // The high bit makes the SHORT negative while the key is down. This is the state as of the
        // messages taken so far, so it fits the key message being translated.
        const bool shift = GetKeyState(VK_SHIFT) < 0;
        // Virtual keys for letters equal the capital letters, so A is 65 and becomes 97 without
        // Shift. Digits, space, Return, Backspace, Tab and Escape equal their character codes as
        // well.
        if (vk >= 'A' && vk <= 'Z')
            ch = static_cast<unsigned>(shift ? vk : vk + 32);
        else if ((vk >= '0' && vk <= '9') || vk == VK_SPACE)
            ch = static_cast<unsigned>(vk);
        else if (vk == VK_RETURN || vk == VK_BACK || vk == VK_TAB || vk == VK_ESCAPE)
            ch = static_cast<unsigned>(vk);
        else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
            ch = static_cast<unsigned>('0' + vk - VK_NUMPAD0);
    }
    if (ch == 0)
        return FALSE;
    auto w = Find(msg->hwnd);
    if (!w)
        return FALSE;
    MSG c = *msg;
    c.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    c.wParam = ch;
    c.lPrivate = 0;
    // WM_CHAR goes to the front: it must come before the next key message.
    {
        std::lock_guard<std::mutex> lock(w->queue->mutex);
        w->queue->posted.push_front(c);
    }
    w->queue->wake.notify_all();
    return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg)
{
    if (!msg)
        return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        // Only a timer that still exists on this thread may run its procedure.
        const auto q = CurrentQueue();
        bool live = false;
        {
            std::lock_guard<std::mutex> lock(q->mutex);
            // The procedure is compared too, so a message left from before the timer was given
            // another procedure does not run the old one. The mutex is released before the call
            // because the procedure may set or kill timers.
            for (const Timer& t : q->timers)
                live = live || (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc);
        }
        if (live)
            proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    auto w = Find(msg->hwnd);
    if (!w || w->foreign) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    WNDPROC proc;
    {
        std::lock_guard<std::recursive_mutex> lock(TableLock());
        proc = w->proc;
    }
    if (msg->message == kXWindowGoneMessage) {
        // The screen-saver daemon takes its window away as it ends the saver:
        // the saver ends as a close ends it, whether the daemon's signal or
        // the window's end comes first (a close that came later found no
        // window and the saver ran on).
        if (w->hosted && proc)
            proc(msg->hwnd, WM_CLOSE, 0, 0);
        // Looked up again because the procedure may already have destroyed the window while
        // handling WM_CLOSE.
        if (Find(msg->hwnd))
            DestroyWindow(msg->hwnd);
        return 0;
    }
    return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

UINT WINAPI RegisterWindowMessageA(LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string key(name);
    // Names differing only in case share one number, so the upper-case form serves as the key for
    // the map, the X atom and the hash.
    for (char& c : key)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::lock_guard<std::mutex> lock(g_registeredMutex);
    auto it = g_registered.find(key);
    if (it != g_registered.end())
        return it->second;
    // On a display every process maps the name to the same X atom; without one
    // a stable hash gives every process the same number too.
    UINT number = XRegisteredMessage(key.c_str());
    if (number == 0) {
        // This is the 32-bit FNV-1a hash, relying on unsigned wrap-around. The remainder is at
        // most 0x3FFF, so the number falls between 0xC000 and 0xFFFF, the range Windows keeps for
        // registered messages.
        uint32_t h = 2166136261u;
        for (unsigned char c : key)
            h = (h ^ c) * 16777619u;
        number = 0xC000 + (h % 0x4000);
    }
    g_registered[key] = number;
    return number;
}

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    std::shared_ptr<Queue> q;
    if (hwnd) {
        auto w = Find(hwnd);
        if (!w || w->foreign) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A thread may set timers only on its own windows. The queue changed below is therefore
        // the caller's own, and nobody asleep in GetMessageA has to be woken for the new deadline.
        if (w->queue != CurrentQueue()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        q = w->queue;
    } else {
        q = CurrentQueue();
    }
    if (elapse < USER_TIMER_MINIMUM)
        elapse = USER_TIMER_MINIMUM;
    if (elapse > USER_TIMER_MAXIMUM)
        elapse = USER_TIMER_MAXIMUM;
    std::lock_guard<std::mutex> lock(q->mutex);
    const auto due = Clock::now() + std::chrono::milliseconds(elapse);
    for (Timer& t : q->timers) {
        // Setting an existing timer again replaces its period and procedure and restarts its wait,
        // rather than adding a second one. Without a window, id 0 matches nothing and leads to a
        // new timer.
        if (t.hwnd == hwnd && t.id == id && (hwnd || id != 0)) {
            t.period = elapse;
            t.proc = proc;
            t.due = due;
            return hwnd ? id : t.id;
        }
    }
    if (!hwnd) {
        // A windowless timer gets a fresh id of its own.
        static std::atomic<UINT_PTR> next{0x7FF0};
        // The id passed in is replaced, so the caller must keep the returned one for KillTimer.
        // The counter is shared by all threads; the first id given out is 0x7FF1.
        id = ++next;
    }
    q->timers.push_back(Timer{hwnd, id, elapse, proc, due});
    return hwnd ? (id ? id : 1) : id;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id)
{
    std::shared_ptr<Queue> q;
    if (hwnd) {
        auto w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = w->queue;
    } else {
        q = CurrentQueue();
    }
    if (!q)
        return FALSE;
    std::lock_guard<std::mutex> lock(q->mutex);
    const size_t before = q->timers.size();
    std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    // An unchanged size means no timer matched, which is reported as an error.
    if (q->timers.size() == before) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A WM_TIMER already taken but not dispatched must not run the procedure.
    return TRUE;
}
