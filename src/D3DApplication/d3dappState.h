// State the application base keeps for the whole process (not per object),
// shared by its source files, and the way it ends the process.
#pragma once
#include <windows.h>

#include <memory>

class CMultimediaTimer;

struct D3DAppProcessState {
    D3DAppProcessState();
    ~D3DAppProcessState();
    D3DAppProcessState& operator=(D3DAppProcessState&&);

    // Frame pacing: made on first use by IsFrameDue.
    std::unique_ptr<CMultimediaTimer> pacingClock;
    bool renderedLastPass = true;
    // Frame counter: made on first use by Render3D.
    std::unique_ptr<CMultimediaTimer> counterClock;
    DWORD framesSinceLastCount = 0;
    float lastCountTime = 0;
    bool firstFramePending = true;
    bool firstOutputFramePending = true;
    // Power: the first mouse move and the first countdown steps only record.
    bool haveMousePosition = false;
    POINT lastMousePosition = {};
    bool haveCountdownTime = false;
    float lastCountdownTime = 0;
    bool haveSleepTick = false;
    DWORD lastSleepTick = 0;
};

D3DAppProcessState& AppProcessState();

// Ends the process with the code, running the exit teardowns.
[[noreturn]] void EndProcess(UINT code);
