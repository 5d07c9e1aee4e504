// Process handles of the process services: one kernel object kind for our
// own children (collected with waitpid) and for other processes opened by
// id (watched through /proc, since only a parent can wait for a child).
// Internal to the platform layer.
#pragma once
#include "win32/kernel/objects.h"

#include <sys/types.h>

#include <memory>
#include <string>

namespace w32 {

class ProcessHandle : public KernelObject {
public:
    // Signalled once the process has ended.
    bool TryAcquire() override { return Ended(); }
    virtual pid_t Pid() const = 0;
    virtual bool Ended() = 0;
    // STILL_ACTIVE while it runs.
    virtual DWORD ExitCode() = 0;
    // The access rights the handle was opened with (all for our children).
    virtual DWORD Access() const = 0;
};

// A start that the test recording only pretends to run: pid 0, already
// ended with exit code 0.
std::shared_ptr<ProcessHandle> MakeRecordedStartHandle();

// The exit code of a wait status: the code of a normal exit; 9 for SIGKILL,
// the signal that TerminateProcess sends, so that every observer reads the
// code a terminated Windows process has; 0xC0000000 | signal for others.
DWORD ExitCodeFromWaitStatus(int status);

}  // namespace w32
