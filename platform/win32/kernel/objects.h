// Kernel objects behind HANDLEs: a table of shared objects that can be waited
// on. Threads, events and (later) named mutexes and processes derive from
// KernelObject. Internal to the platform layer.
#pragma once
#include "winbase.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace w32 {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // True when a wait on the object is satisfied now; called under m_mutex.
    // An auto-reset object consumes its signal here.
    virtual bool TryAcquire() = 0;
    // Called when the handle that named the object is closed.
    virtual void OnClose() {}

    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// What SetEvent and ResetEvent act on: the process's own events and named
// events shared with other processes. False: the handle lacks the right.
class EventBase : public KernelObject {
public:
    virtual bool Set() = 0;
    virtual bool Reset() = 0;
};

// The directory of the session's named objects: $W32_OBJECTS_DIR, else the
// user's own under /dev/shm (gone at the next boot).
std::string ObjectsDirectory();

// Named events (named.cpp): a name of an existing object of another kind
// fails with ERROR_INVALID_HANDLE.
HANDLE CreateNamedEvent(bool manualReset, bool initialState, const char* name);

HANDLE RegisterObject(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookUp(HANDLE h);
template <class T>
std::shared_ptr<T> LookUpAs(HANDLE h)
{
    return std::dynamic_pointer_cast<T>(LookUp(h));
}

// Waits for one object, honouring the calling thread's suspend and terminate
// requests while it waits. Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitOn(const std::shared_ptr<KernelObject>& object, DWORD milliseconds);

// Functions run by every thread made with CreateThread as its routine
// returns or ends, before its handle becomes signalled: what a thread owns
// (its message queue, its windows) is gone once a wait on it succeeds.
void AddThreadExitHook(void (*hook)());

// A function told the thread id after a suspend or terminate request was
// made of another thread, so that a thread asleep outside the kernel's own
// waits (in its message queue) wakes to honour it. One per process.
void SetThreadRequestHook(void (*hook)(DWORD threadId));

// Files opened for writing (CreateFileA): their handles carry the file
// descriptor itself (low byte 0x03, which no table handle has), so that
// opening, writing and closing take no lock. -1: not such a handle.
HANDLE CreateWritableFile(const char* name, bool mustBeNew);
int FileDescriptorOf(HANDLE h);

// Monotonic nanoseconds of the platform clock (manual in tests).
uint64_t MonotonicNanoseconds();

}  // namespace w32
