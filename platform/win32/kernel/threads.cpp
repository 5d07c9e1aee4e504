// Handles, threads, events, critical sections and Sleep on POSIX threads.
// Suspension and termination of another thread are requests that the target
// honours at its next Sleep, wait or CheckThreadRequests (POSIX cannot stop a
// thread from outside); a thread that suspends or ends itself does so at once.
#include "win32/kernel/objects.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace w32 {
namespace {

// Implements Win32 handles, waits, threads, events and critical sections with shared objects that
// each carry a mutex and a condition variable. RegisterObject puts an object in the handle table,
// LookUp hands out a shared reference, and CloseHandle removes the entry, so an object outlives
// its handle while someone still uses it. CreateThread starts ThreadMain, which runs the routine,
// then the exit hooks, and finally marks the thread finished for WaitOn to see. Suspend and
// terminate requests are stored in the ThreadObject under its mutex and acted on by HonourRequests
// in the target thread.
std::mutex g_tableMutex;
std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> g_table;
uintptr_t g_nextHandle = 0x100;

// Kept per thread, so one thread's failure does not overwrite the error another is about to read.
thread_local DWORD t_lastError = 0;

// Thrown through the worker's stack to end it cooperatively; caught by the
// thread's entry routine only.
struct ThreadTerminated {
    DWORD exitCode;
};

class ThreadObject : public KernelObject {
public:
    // Does not clear the flag, so once a thread has finished, every later wait on it succeeds.
    // Call it with m_mutex held, as WaitOn does.
    bool TryAcquire() override { return m_finished; }

    // Blocks while suspended; throws ThreadTerminated when asked to end.
    // Called by the thread itself with m_mutex held through `lock`.
    void HonourRequests(std::unique_lock<std::mutex>& lock)
    {
        // The wait releases the mutex, so ResumeThread and TerminateThread can get in. A terminate
        // request also ends the wait, so a suspended thread can be ended without being resumed
        // first.
        m_changed.wait(lock, [&] { return m_suspendCount == 0 || m_terminate; });
        if (m_terminate) {
            // The code is copied while the mutex is still held, since m_terminateCode is guarded
            // by it.
            const DWORD code = m_terminateCode;
            lock.unlock();
            throw ThreadTerminated{code};
        }
    }

    DWORD m_id = 0;
    // Suspensions nest: two SuspendThread calls need two ResumeThread calls before the thread runs
    // on.
    DWORD m_suspendCount = 0;
    bool m_terminate = false;
    DWORD m_terminateCode = 0;
    bool m_finished = false;
    // Reads as STILL_ACTIVE until ThreadMain stores the real code together with m_finished.
    DWORD m_exitCode = STILL_ACTIVE;
    bool m_ours = false;  // created by CreateThread (foreign threads cannot be ended)
};

std::atomic<DWORD> g_nextThreadId{1000};
thread_local std::shared_ptr<ThreadObject> t_self;
// On the main thread the thread-local objects end before the process's exit
// handlers run, and those may still ask who they are. These two are trivially
// destructible, so they stay readable after t_self has ended.
thread_local bool t_selfEnded = false;
thread_local DWORD t_selfId = 0;
struct SelfEnd {
    ~SelfEnd() { t_selfEnded = true; }
};
// Declared after t_self: it ends first, before t_self is gone.
thread_local SelfEnd t_selfEnd;

std::shared_ptr<ThreadObject> Self()
{
    if (t_selfEnded) {
        // Same id, nothing kept: the thread is ending.
        auto late = std::make_shared<ThreadObject>();
        // Uses the id saved in t_selfId, because t_self may already be destroyed here.
        late->m_id = t_selfId;
        return late;
    }
    (void)&t_selfEnd;
    // A thread not started by CreateThread gets its object the first time it asks. m_ours stays
    // false, so TerminateThread refuses it. The id is copied to t_selfId for calls made after
    // t_self has ended.
    if (!t_self) {
        t_self = std::make_shared<ThreadObject>();
        t_self->m_id = g_nextThreadId++;
        t_selfId = t_self->m_id;
    }
    return t_self;
}

// The calling thread's own object while it lives, else null.
ThreadObject* Own()
{
    // Unlike Self, this creates nothing, so a thread that never asked for its identity gets null
    // and has no requests to honour.
    return t_selfEnded ? nullptr : t_self.get();
}

// The pseudo handles are negative values that are not in the table. ThreadFromHandle and
// WaitForSingleObject must test for the thread one before looking it up.
const HANDLE kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
const HANDLE kCurrentProcessPseudo = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

std::shared_ptr<ThreadObject> ThreadFromHandle(HANDLE h)
{
    if (h == kCurrentThreadPseudo)
        return Self();
    return LookUpAs<ThreadObject>(h);
}

class EventObject : public EventBase {
public:
    // Called with m_mutex held, which makes the test and the reset one step. For an auto-reset
    // event the first waiter to get the mutex consumes the signal; the others find it false and go
    // on waiting.
    bool TryAcquire() override
    {
        if (!m_signalled)
            return false;
        if (!m_manualReset)
            m_signalled = false;
        return true;
    }
    bool Set() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_signalled = true;
        }
        // Wakes all waiters even for an auto-reset event; TryAcquire then lets just one through.
        // Notifying after the mutex is released spares them from waking only to block on it.
        m_changed.notify_all();
        return true;
    }
    bool Reset() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = false;
        return true;
    }
    bool m_manualReset = false;
    bool m_signalled = false;
};

struct ThreadStart {
    // This reference keeps the object alive for the running thread even if its handle is closed at
    // once.
    std::shared_ptr<ThreadObject> self;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
};

std::mutex g_hooksMutex;
std::vector<void (*)()> g_exitHooks;

void RunExitHooks()
{
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        // The list is copied so that the hooks run without the mutex; a hook that calls
        // AddThreadExitHook would otherwise deadlock.
        hooks = g_exitHooks;
    }
    for (auto hook : hooks)
        hook();
}

void ThreadMain(ThreadStart start)
{
    W32PrepareThreadForCrashes();
    (void)&t_selfEnd;
    // Installs the object made by CreateThread before any caller code runs, so Self and Own find
    // it and do not create a second one with another id.
    t_self = start.self;
    t_selfId = start.self->m_id;
    ThreadObject& me = *start.self;
    DWORD code = 0;
    try {
        {
            std::unique_lock<std::mutex> lock(me.m_mutex);
            // A thread created suspended stops here until it is resumed. If it is terminated
            // first, the exception skips the routine altogether.
            me.HonourRequests(lock);
        }
        code = start.routine(start.parameter);
    } catch (const ThreadTerminated& t) {
        code = t.exitCode;
    }
    // Hooks run on the ending thread before m_finished is set, so whoever sees the thread finished
    // knows its hooks have completed.
    RunExitHooks();
    {
        std::lock_guard<std::mutex> lock(me.m_mutex);
        // Code and flag change under one lock, so a waiter woken by m_finished also reads the
        // final exit code.
        me.m_exitCode = code;
        me.m_finished = true;
    }
    me.m_changed.notify_all();
}

std::atomic<void (*)(DWORD)> g_requestHook{nullptr};

// Wakes the target wherever it sleeps: a kernel wait sees its condition,
// a message queue hears of it through the hook.
void RequestMade(ThreadObject& object)
{
    object.m_changed.notify_all();
    // Loaded once into a local, so the pointer tested is the pointer called even if the hook is
    // replaced meanwhile. Callers release the object's mutex first, so the hook may take it.
    if (auto hook = g_requestHook.load())
        hook(object.m_id);
}

}  // namespace

void SetThreadRequestHook(void (*hook)(DWORD threadId)) { g_requestHook = hook; }

void AddThreadExitHook(void (*hook)())
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_exitHooks.push_back(hook);
}

HANDLE RegisterObject(std::shared_ptr<KernelObject> object)
{
    std::lock_guard<std::mutex> lock(g_tableMutex);
    // Values go up in steps of 4 (0x100, 0x104, 0x108) and are not handed out again after a close,
    // so a stale handle does not find a newer object.
    const uintptr_t value = g_nextHandle;
    g_nextHandle += 4;
    g_table[value] = std::move(object);
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookUp(HANDLE h)
{
    std::lock_guard<std::mutex> lock(g_tableMutex);
    auto it = g_table.find(reinterpret_cast<uintptr_t>(h));
    // Returns a counted reference, so the object survives if another thread closes the handle
    // right after the lookup.
    return it == g_table.end() ? nullptr : it->second;
}

// Returns WAIT_OBJECT_0 once TryAcquire succeeds. A timeout of 0 tries once, and INFINITE ignores
// the computed deadline.
DWORD WaitOn(const std::shared_ptr<KernelObject>& object, DWORD milliseconds)
{
    if (!object)
        return WAIT_FAILED;
    // Honour our own pending requests first, then wait in slices so that a
    // terminate request aimed at the waiting thread is seen.
    CheckThreadRequests();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(object->m_mutex);
            if (object->TryAcquire())
                return WAIT_OBJECT_0;
            if (milliseconds == 0)
                return WAIT_TIMEOUT;
            auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            // The last slice is cut to the deadline: a 50 ms wait sleeps for about 20, 20 and 10
            // ms unless a notification ends a slice early.
            if (milliseconds != INFINITE && slice > deadline)
                slice = deadline;
            object->m_changed.wait_until(lock, slice);
            // Tried again whatever ended the wait, so a signal that arrives just at the deadline
            // still counts.
            if (object->TryAcquire())
                return WAIT_OBJECT_0;
        }
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline)
            return WAIT_TIMEOUT;
        // Runs after the object's mutex is released. It may block while this thread is suspended,
        // and holding the mutex would stall the object's other users; if the object is this very
        // thread, it would lock the same mutex twice.
        CheckThreadRequests();
    }
}

}  // namespace w32

using namespace w32;

DWORD WINAPI GetLastError(void) { return t_lastError; }
void WINAPI SetLastError(DWORD code) { t_lastError = code; }

BOOL WINAPI CloseHandle(HANDLE h)
{
    // Handles that stand for file descriptors are not in the table and are closed directly.
    if (const int fd = FileDescriptorOf(h); fd >= 0)
        return close(fd) == 0 ? TRUE : FALSE;
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        auto it = g_table.find(reinterpret_cast<uintptr_t>(h));
        if (it == g_table.end()) {
            t_lastError = ERROR_INVALID_HANDLE;
            return FALSE;
        }
        // The object is moved out under the lock, but OnClose and a possible destructor run after
        // it is released, so they may use the handle table themselves.
        object = std::move(it->second);
        g_table.erase(it);
    }
    object->OnClose();
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds)
{
    std::shared_ptr<KernelObject> object =
        h == kCurrentThreadPseudo ? std::shared_ptr<KernelObject>(Self()) : LookUp(h);
    if (!object) {
        t_lastError = ERROR_INVALID_HANDLE;
        return WAIT_FAILED;
    }
    return WaitOn(object, milliseconds);
}

// Polls each handle with a zero timeout and sleeps 1 ms between rounds; Sleep also lets a worker
// honour requests. When waiting for any, the lowest ready index wins: if handles 1 and 2 are
// ready, the result is WAIT_OBJECT_0 + 1 and handle 2 is left untouched.
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (!handles || count == 0 || count > 64) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return WAIT_FAILED;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (waitAll) {
            bool all = true;
            for (DWORD i = 0; i < count && all; ++i)
                all = WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0;
            if (all)
                return WAIT_OBJECT_0;
        } else {
            for (DWORD i = 0; i < count; ++i) {
                const DWORD r = WaitForSingleObject(handles[i], 0);
                if (r == WAIT_FAILED)
                    return WAIT_FAILED;
                if (r == WAIT_OBJECT_0)
                    return WAIT_OBJECT_0 + i;
            }
        }
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline)
            return WAIT_TIMEOUT;
        Sleep(1);
    }
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, LPDWORD threadId)
{
    if (!start) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    object->m_id = g_nextThreadId++;
    object->m_ours = true;
    // A count of 1 makes ThreadMain stop before the routine until ResumeThread brings it to 0.
    object->m_suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
    try {
        // Detached because nobody joins it; completion is seen through m_finished. std::thread
        // throws system_error when no thread can be started, and then no handle is registered.
        std::thread(ThreadMain, ThreadStart{object, start, parameter}).detach();
    } catch (const std::system_error&) {
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    if (threadId)
        *threadId = object->m_id;
    return RegisterObject(object);
}

// Returns the count before the call: a thread suspended twice gives 2, then 1 and is released, and
// further calls give 0. The count never drops below zero.
DWORD WINAPI ResumeThread(HANDLE thread)
{
    auto object = ThreadFromHandle(thread);
    if (!object) {
        t_lastError = ERROR_INVALID_HANDLE;
        return static_cast<DWORD>(-1);
    }
    DWORD previous;
    {
        std::lock_guard<std::mutex> lock(object->m_mutex);
        previous = object->m_suspendCount;
        if (object->m_suspendCount > 0)
            --object->m_suspendCount;
    }
    object->m_changed.notify_all();
    return previous;
}

DWORD WINAPI SuspendThread(HANDLE thread)
{
    auto object = ThreadFromHandle(thread);
    if (!object) {
        t_lastError = ERROR_INVALID_HANDLE;
        return static_cast<DWORD>(-1);
    }
    std::unique_lock<std::mutex> lock(object->m_mutex);
    if (object->m_finished)
        return 0;
    const DWORD previous = object->m_suspendCount++;
    if (object.get() == Own()) {  // suspending oneself takes effect at once
        // Blocks in here until another thread resumes or terminates this one, so the previous
        // count is returned only after that.
        object->HonourRequests(lock);
        return previous;
    }
    lock.unlock();
    RequestMade(*object);
    return previous;
}

BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode)
{
    auto object = ThreadFromHandle(thread);
    if (!object || !object->m_ours) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    {
        std::unique_lock<std::mutex> lock(object->m_mutex);
        if (object->m_finished)
            return TRUE;
        object->m_terminate = true;
        object->m_terminateCode = exitCode;
        // A thread ending itself throws straight away, and ThreadMain catches it. For another
        // thread the stored flag and code wait until that thread checks.
        if (object.get() == Own()) {
            lock.unlock();
            throw ThreadTerminated{exitCode};
        }
    }
    RequestMade(*object);
    return TRUE;
}

void WINAPI ExitThread(DWORD exitCode)
{
    // Only threads begun by ThreadMain have a handler for the exception; others leave through
    // pthread_exit, and the exit code is not kept.
    if (Own() && Own()->m_ours)
        throw ThreadTerminated{exitCode};
    pthread_exit(nullptr);
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    auto object = ThreadFromHandle(thread);
    if (!object || !exitCode) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(object->m_mutex);
    *exitCode = object->m_exitCode;
    return TRUE;
}

HANDLE WINAPI GetCurrentThread(void) { return kCurrentThreadPseudo; }
DWORD WINAPI GetCurrentThreadId(void) { return Self()->m_id; }
DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }
HANDLE WINAPI GetCurrentProcess(void) { return kCurrentProcessPseudo; }
// Only checks that the handle names a thread; the priority itself is ignored.
BOOL WINAPI SetThreadPriority(HANDLE thread, int) { return ThreadFromHandle(thread) ? TRUE : FALSE; }

void CheckThreadRequests(void)
{
    ThreadObject* me = Own();
    if (!me)
        return;
    std::unique_lock<std::mutex> lock(me->m_mutex);
    me->HonourRequests(lock);
}

void WINAPI Sleep(DWORD milliseconds)
{
    // Threads not started by CreateThread sleep plainly, and a zero time only gives up the
    // processor.
    if (!Own() || !Own()->m_ours) {
        if (milliseconds == 0)
            sched_yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return;
    }
    // A worker sleeps on its own condition so that a terminate or suspend
    // request wakes it.
    ThreadObject& me = *Own();
    std::unique_lock<std::mutex> lock(me.m_mutex);
    me.HonourRequests(lock);
    if (milliseconds == 0) {
        // Released before yielding so that others can take the mutex meanwhile.
        lock.unlock();
        sched_yield();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Each early wake-up waits again for the same deadline, so a Sleep(100) woken after 30 ms
    // sleeps the remaining 70. A suspension that outlasts the deadline ends the loop at the next
    // wait.
    while (me.m_changed.wait_until(lock, deadline) != std::cv_status::timeout) {
        if (me.m_terminate || me.m_suspendCount > 0)
            me.HonourRequests(lock);
    }
    // Catches a request that arrived as the time ran out.
    me.HonourRequests(lock);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (name && *name)
        return CreateNamedEvent(manualReset != FALSE, initialState != FALSE, name);
    auto object = std::make_shared<EventObject>();
    object->m_manualReset = manualReset != FALSE;
    object->m_signalled = initialState != FALSE;
    // Win32 callers read the last error after success to learn whether the event already existed;
    // a nameless one is new, so it is cleared.
    t_lastError = 0;
    return RegisterObject(object);
}

BOOL WINAPI SetEvent(HANDLE event)
{
    auto object = LookUpAs<EventBase>(event);
    if (!object) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    // EventObject's Set always succeeds; a false result can come only from another kind of
    // EventBase.
    if (!object->Set()) {
        t_lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event)
{
    auto object = LookUpAs<EventBase>(event);
    if (!object) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (!object->Reset()) {
        t_lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    return TRUE;
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    if (cs)
        cs->impl = new std::recursive_mutex;
}

// The spin count is ignored; success depends only on cs being non-null.
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD)
{
    InitializeCriticalSection(cs);
    return cs ? TRUE : FALSE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    static_cast<std::recursive_mutex*>(cs->impl)->lock();
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    if (cs) {
        delete static_cast<std::recursive_mutex*>(cs->impl);
        // Cleared so that a second call deletes a null pointer, which does nothing.
        cs->impl = nullptr;
    }
}

// Returns the new value, not the old one: 4 becomes 5 and gives 5.
LONG WINAPI InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG WINAPI InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
    // On a mismatch the builtin writes the current value into comparand; on a match the two were
    // equal. Either way comparand ends as the old value: target 5 with comparand 3 stays 5 and
    // returns 5.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
