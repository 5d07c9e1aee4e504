// The application's sound switches before sound objects exist: the
// process-wide mute state that the M hot key flips. The application's sound
// is never ready, so nothing plays and nothing else changes.
#pragma once

void ToggleMuteAllSounds();
bool AreAllSoundsMuted();
