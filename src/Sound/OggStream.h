// One Ogg Vorbis piece played without decoding it whole: a worker thread
// decodes it in 40960-byte pieces into a DirectSoundStream and keeps the ring
// more than 81920 bytes ahead, once through or looping. One critical section
// guards the reader and the ring for Play, Resume, Stop, Pause, Rewind, the
// destructor and the worker's pieces. The worker rests on an event while the
// stream is stopped or paused and ends cooperatively (flag, event, join).
#pragma once
#include "Sound/DirectSoundStream.h"
#include "Sound/SoundRead.h"

#include <atomic>

class COggStream : public CThreadImpl<COggStream> {
public:
    enum State {
        StateDestroying = 0,
        StateStopped = 1,
        StatePlayingOnce = 2,
        StateDraining = 3,
        StatePlayingLooped = 4,
        StatePausedOnce = 5,
        StatePausedLooped = 6,
    };
    static constexpr DWORD kChunkBytes = 40960;
    static constexpr DWORD kAheadBytes = 81920;

    COggStream();
    ~COggStream() override;

    bool Init();
    bool Open(int resourceId, const char* name);
    bool Play(bool loop);
    bool Stop();
    bool Pause();
    bool Resume();
    bool Rewind();
    bool IsPlaying() const;
    int GetState() const { return m_nState; }
    float GetDuration();
    float GetPosition();
    bool SetVolume(int percent);
    int GetVolume();
    bool ToggleMute();

    COggSoundRead* GetReader() const { return m_pReader; }
    DirectSoundStream* GetStream() const { return m_pStream; }

    int Run();

protected:
    // The reader Open uses (tests substitute one).
    virtual COggSoundRead* CreateReader() { return new COggSoundRead; }

private:
    bool FillChunk();
    void Wake();

    COggSoundRead* m_pReader = nullptr;
    DirectSoundStream* m_pStream = nullptr;
    BYTE* m_pChunk = nullptr;
    HLOCAL m_hChunk = nullptr;
    CRITICAL_SECTION m_Lock{};
    bool m_bLockReady = false;
    std::atomic<int> m_nState{StateDestroying};

    std::atomic<bool> m_bQuit{false};
    HANDLE m_hWake = nullptr;
    std::atomic<bool> m_bThreadStarted{false};
};
