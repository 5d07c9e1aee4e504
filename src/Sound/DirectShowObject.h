// One music file of the user played through a DirectShow filter graph. A
// worker thread waits for the end of the piece, rewinds it and lets it play
// again (looping) or stops the graph. The worker rests on an event while the
// piece is stopped and ends cooperatively: the destructor posts EC_USERABORT
// into the graph, which ends its wait, and joins it.
#pragma once
#include "Sound/DirectSoundSetup.h"
#include "Utils/Thread.h"

#include <dshow.h>

#include <atomic>

class DirectShowObject : public CThreadImpl<DirectShowObject> {
public:
    DirectShowObject();
    ~DirectShowObject() override;

    bool CreateGraph();
    bool RenderFile(const char* fileName);
    bool Play(bool loop);
    bool Stop();
    bool Pause();
    bool Resume();
    bool Rewind();
    float GetDuration();
    float GetPosition();
    bool SetVolume(int percent);
    int GetVolume();
    bool ToggleMute();
    bool IsPlaying() const { return m_nState == 2; }
    int GetState() const { return m_nState; }
    bool HasMediaControl() const { return m_pMediaControl != nullptr; }
    void ReleaseGraph();

    int Run();

    IGraphBuilder* m_pGraphBuilder = nullptr;
    IMediaControl* m_pMediaControl = nullptr;
    IMediaPosition* m_pMediaPosition = nullptr;
    IMediaEvent* m_pMediaEvent = nullptr;
    IBasicAudio* m_pBasicAudio = nullptr;

private:
    void EndWorker();
    void ReleaseInterfaces();

    int m_nSavedVolume = 0;
    bool m_bMuted = false;
    std::atomic<bool> m_bLoop{false};
    std::atomic<int> m_nState{0};  // 0 no graph, 1 ready or stopped, 2 playing, 3 paused

    std::atomic<bool> m_bQuit{false};
    std::atomic<bool> m_bWorkerEnded{false};
    HANDLE m_hWake = nullptr;
    bool m_bThreadStarted = false;
};
