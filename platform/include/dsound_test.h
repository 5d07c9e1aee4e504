// Test hooks of the DirectSound layer: which device it opens, the loopback
// device's rendered output, and faults that only a test can cause (a lost
// buffer, a primary buffer refused with volume control). Not for the
// programs themselves.
//
// The loopback device renders 44.1 kHz stereo 16-bit. Its render follows the
// platform clock (platform_test.h's manual clock in tests): whenever the layer
// is called, it renders the frames that the clock says have passed since the
// last render, so timeGetTime and the play cursors agree.
#pragma once
#include "dsound.h"

#include <cstdint>
#include <vector>

namespace dsound_test {

enum class DeviceMode { FromEnvironment, Default, Loopback, None };
// Applies to devices opened afterwards; FromEnvironment reads W32_SOUND_DEVICE
// ("default", "loopback" or "none"; unset means default).
void SetDeviceMode(DeviceMode mode);
// True while a device (of any kind) is open in the process.
bool IsDeviceOpen();
bool IsLoopback();

// Renders up to the clock now (loopback only).
void CatchUp();
// Bytes written to the layer's PCM outputs (DirectShow's audio) and not yet
// played: lets a test wait until a decoder has caught up.
uint32_t PcmQueuedBytes();
// Renders frames more, ahead of the clock, into out (2 samples a frame; may be
// null). Loopback only; false without a loopback device.
bool Render(uint32_t frames, int16_t* out);
// While capturing, everything rendered is kept (at most maxSeconds, the
// oldest dropped first).
void StartCapture(double maxSeconds = 120);
// Catches up with the clock, then hands out what was captured and empties it.
std::vector<int16_t> TakeCapture();
void StopCapture();

// The buffer reports DSBSTATUS_BUFFERLOST, refuses Play and Lock with
// DSERR_BUFFERLOST, and its contents become silence; Restore then fails
// restoreFailures times with DSERR_BUFFERLOST before it succeeds.
void LoseBuffer(IDirectSoundBuffer* buffer, int restoreFailures);
// A primary buffer asked with DSBCAPS_CTRLVOLUME is refused (DSERR_CONTROLUNAVAIL).
void RefusePrimaryVolume(bool refuse);
// A flush reaching a DirectShow graph's audio sink is held this long after
// the graph has seen it and before the sink itself handles it: widens the
// moment in which the sink still reports the end of the stream it flushed.
void HoldSinkFlush(unsigned milliseconds);

// Restores every setting above to its default.
void Reset();

}  // namespace dsound_test
