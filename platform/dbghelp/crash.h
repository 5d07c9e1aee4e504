// What the signal handler knows about the crash in progress, for the dump
// writer. Internal to the platform layer.
#pragma once
#include <cstdint>

namespace w32crash {

struct ThreadStack {
    uintptr_t low = 0, high = 0;  // the thread's own stack; 0 when unknown
};

// The calling thread's stack as recorded when it was prepared.
ThreadStack CurrentThreadStack();

// The signal being handled now (0 outside a crash) and its code.
int CurrentSignal();
int CurrentSignalCode();

}  // namespace w32crash
