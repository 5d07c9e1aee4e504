// A looping DirectSound buffer of three seconds fed piece by piece by a
// producer, with a watch thread that stops it as soon as the wall clock says
// that everything fed since Play has been played. State, start time, queued
// bytes and write offset live under one mutex, which the watch thread holds
// while it stops the buffer. The watch thread stops cooperatively (flag,
// wake event, join) when the object is destroyed.
#pragma once
#include "Sound/DirectSoundSetup.h"
#include "Utils/Thread.h"

#include <atomic>
#include <mutex>

class DirectSoundStream : public CThreadImpl<DirectSoundStream> {
public:
    DirectSoundStream();
    ~DirectSoundStream() override;

    bool Create(IDirectSound8* device, const WAVEFORMATEX& format);
    // Bytes that may be written now: the ring less what is fed and not yet
    // played (a full ring has none).
    DWORD GetAvailableSize();
    DWORD GetBufferSize() const { return m_Caps.dwBufferBytes; }
    bool AddSoundData(const BYTE* data, DWORD size);
    // A tenth of a second of silence; AddSoundData's answer.
    bool AddSilence();
    WAVEFORMATEX GetFormat();
    bool Play();
    bool Stop();
    bool IsPlaying();
    bool IsFinished();
    bool SetVolume(int percent);
    int GetVolume();
    bool ToggleMute();
    bool IsMuted() const { return m_bMuted; }
    DWORD GetQueuedBytes();

    int Run();

private:
    bool StopLocked();
    DWORD PlayedLocked();

    IDirectSoundBuffer* m_pSoundBuffer = nullptr;
    DSBCAPS m_Caps{};
    DSBUFFERDESC m_Desc{};
    WAVEFORMATEX m_Format{};
    DWORD m_dwWriteOffset = 0;
    int m_nSavedVolume = 0;
    bool m_bMuted = false;
    std::atomic<bool> m_bEndReached{false};
    DWORD m_dwQueuedBytes = 0;
    DWORD m_dwStartTime = 0;
    int m_nState = 0;  // 0 not created, 1 stopped, 2 playing

    std::mutex m_Lock;
    std::atomic<bool> m_bQuit{false};
    HANDLE m_hWake = nullptr;
    bool m_bThreadStarted = false;
};
