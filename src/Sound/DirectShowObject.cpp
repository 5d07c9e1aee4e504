// DirectShow playback of a user's music file.
#include "Sound/DirectShowObject.h"

#include "Utils/Log.h"

#include <objbase.h>

// Plays one music file through a filter graph, with a worker thread handling the end of the piece.
// Calls go in the order CreateGraph, RenderFile, Play; the control methods then act directly on
// the graph's interfaces. Owner and worker share the atomic state, loop and quit flags, and an
// auto-reset event wakes the worker when it rests after a finished piece. The worker uses the
// interface pointers too, so it is joined before they are released.
DirectShowObject::DirectShowObject() { m_hWake = CreateEventA(nullptr, FALSE, FALSE, nullptr); }

DirectShowObject::~DirectShowObject()
{
    if (m_nState == 2)
        Stop();
    EndWorker();
    ReleaseInterfaces();
    m_nState = 0;
    CloseHandle(m_hWake);
}

// Ends the worker and waits for it; a second call returns at once. Must run while the graph still
// exists, because the notification goes through it.
void DirectShowObject::EndWorker()
{
    if (!m_hThread || m_bWorkerEnded)
        return;
    // Set before either wake-up below, so that a worker returning from its wait already sees it.
    m_bQuit = true;
    // A worker waiting for the end of the piece hears of the stop as an event.
    if (m_pGraphBuilder) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
            sink->Notify(EC_USERABORT, 0, 0);
            sink->Release();
        }
    }
    // Reaches a worker resting between pieces. The event stays signalled if nobody is waiting yet,
    // so the wake-up is not lost.
    SetEvent(m_hWake);
    // A worker that Play never started is resumed here, since the join below could not finish
    // otherwise. It finds m_bQuit set and leaves Run without waiting.
    if (!m_bThreadStarted) {
        m_bThreadStarted = true;
        ResumeThread(m_hThread);
    }
    WaitForSingleObject(m_hThread, INFINITE);
    m_bWorkerEnded = true;
}

// Each pointer holds its own reference and is cleared after its release, so a repeated call does
// nothing and the control methods return early.
void DirectShowObject::ReleaseInterfaces()
{
    if (m_pBasicAudio) {
        m_pBasicAudio->Release();
        m_pBasicAudio = nullptr;
    }
    if (m_pMediaPosition) {
        m_pMediaPosition->Release();
        m_pMediaPosition = nullptr;
    }
    if (m_pMediaEvent) {
        m_pMediaEvent->Release();
        m_pMediaEvent = nullptr;
    }
    if (m_pMediaControl) {
        m_pMediaControl->Release();
        m_pMediaControl = nullptr;
    }
    if (m_pGraphBuilder) {
        m_pGraphBuilder->Release();
        m_pGraphBuilder = nullptr;
    }
}

// The state returns to 0 so that a later CreateGraph builds a new graph instead of taking the
// early exit.
void DirectShowObject::ReleaseGraph()
{
    EndWorker();
    ReleaseInterfaces();
    m_nState = 0;
}

// Needs COM initialised on the calling thread. Only the graph itself is required: any other
// interface that can't be obtained is logged and left null, and the methods that depend on it
// report failure or return 0. With a graph already present this succeeds without touching it.
bool DirectShowObject::CreateGraph()
{
    if (m_nState != 0)
        return true;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&m_pGraphBuilder));
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pMediaControl));
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pGraphBuilder->QueryInterface(IID_IMediaControl) FAILED: %x\n", static_cast<unsigned>(hr));
        m_pMediaControl = nullptr;
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent));
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pGraphBuilder->QueryInterface(IID_IMediaEvent) FAILED: %x\n", static_cast<unsigned>(hr));
        m_pMediaEvent = nullptr;
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_pMediaPosition));
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pGraphBuilder->QueryInterface(IID_IMediaPosition) FAILED: %x\n",
                 static_cast<unsigned>(hr));
        m_pMediaPosition = nullptr;
    }
    hr = m_pGraphBuilder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&m_pBasicAudio));
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pGraphBuilder->QueryInterface(IID_IBasicAudio) FAILED: %x\n", static_cast<unsigned>(hr));
        m_pBasicAudio = nullptr;
    }
    m_nState = 1;
    return true;
}

bool DirectShowObject::RenderFile(const char* fileName)
{
    if (!m_pGraphBuilder)
        return false;
    // Room for 260 characters and the terminator. The name is read in the system's ANSI code page,
    // and the last element is forced to zero so the string ends inside the array whatever the
    // conversion did.
    WCHAR wide[261] = {};
    MultiByteToWideChar(CP_ACP, 0, fileName ? fileName : "", -1, wide, 261);
    wide[260] = 0;
    const HRESULT hr = m_pGraphBuilder->RenderFile(wide, nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pGraphBuilder->RenderFile FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    // Keeps a file that also holds video from opening a window when the graph runs. Failure here
    // is ignored because the sound doesn't depend on it.
    IVideoWindow* video = nullptr;
    if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video)))) {
        video->put_AutoShow(OAFALSE);
        video->Release();
    }
    return true;
}

// A piece already playing starts over, because Stop rewinds it. A paused one continues from where
// it was, with the new loop setting.
bool DirectShowObject::Play(bool loop)
{
    if (!m_pMediaControl)
        return false;
    if (m_nState == 2)
        Stop();
    const HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pMediaControl->Run FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    // Loop flag and state are stored before the worker is started or woken, because it decides by
    // them. After waking, it goes back to sleep unless the state is 2.
    m_bLoop = loop;
    m_nState = 2;
    if (!m_bThreadStarted) {
        m_bThreadStarted = true;
        ResumeThread(m_hThread);
    }
    // If the worker isn't resting, the signal remains and ends a later rest early; the loop around
    // that wait checks the state again and absorbs it.
    SetEvent(m_hWake);
    return true;
}

// Already stopped counts as success and skips the rewind. If the graph refuses to stop, the state
// is left unchanged; a failed rewind is only logged.
bool DirectShowObject::Stop()
{
    if (!m_pMediaControl)
        return false;
    if (m_nState == 1)
        return true;
    const HRESULT hr = m_pMediaControl->Stop();
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    Rewind();
    m_nState = 1;
    return true;
}

bool DirectShowObject::Pause()
{
    if (!m_pMediaControl)
        return false;
    const HRESULT hr = m_pMediaControl->Pause();
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pMediaControl->Pause FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    m_nState = 3;
    return true;
}

// Continues from the current position under the loop setting of the last Play. Unlike Play, it
// neither starts nor wakes the worker.
bool DirectShowObject::Resume()
{
    if (!m_pMediaControl)
        return false;
    const HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pMediaControl->Run FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    m_nState = 2;
    return true;
}

bool DirectShowObject::Rewind()
{
    if (!m_pMediaPosition)
        return false;
    const HRESULT hr = m_pMediaPosition->put_CurrentPosition(0);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

// In seconds. A result of 0 also stands for a missing interface or a failed query, so callers
// can't tell these apart.
float DirectShowObject::GetDuration()
{
    if (!m_pMediaPosition)
        return 0;
    REFTIME t = 0;
    const HRESULT hr = m_pMediaPosition->get_Duration(&t);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pMediaPosition->get_Duration FAILED: %x\n", static_cast<unsigned>(hr));
        return 0;
    }
    return static_cast<float>(t);
}

float DirectShowObject::GetPosition()
{
    if (!m_pMediaPosition)
        return 0;
    REFTIME t = 0;
    const HRESULT hr = m_pMediaPosition->get_CurrentPosition(&t);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pMediaPosition->get_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
        return 0;
    }
    return static_cast<float>(t);
}

// While muted the percentage is only remembered, and ToggleMute applies it when the sound returns.
bool DirectShowObject::SetVolume(int percent)
{
    if (!m_pBasicAudio)
        return false;
    if (m_bMuted) {
        m_nSavedVolume = percent;
        return true;
    }
    const HRESULT hr = m_pBasicAudio->put_Volume(PercentToDsVolume(percent));
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

// Converts the graph's current attenuation, so it reads 0 during a mute and not the remembered
// percentage.
int DirectShowObject::GetVolume()
{
    if (!m_pBasicAudio)
        return 0;
    LONG volume = 0;
    const HRESULT hr = m_pBasicAudio->get_Volume(&volume);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pBasicAudio->get_Volume FAILED: %x\n", static_cast<unsigned>(hr));
        volume = 0;
    }
    return DsVolumeToPercent(volume);
}

// The mute flag changes even if the graph refuses the new volume; the refusal is only logged.
bool DirectShowObject::ToggleMute()
{
    if (!m_pBasicAudio)
        return false;
    if (m_bMuted) {
        m_bMuted = false;
        const HRESULT hr = m_pBasicAudio->put_Volume(PercentToDsVolume(m_nSavedVolume));
        if (FAILED(hr))
            LogPrint(&g_MainLog, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
    } else {
        // Must be read before the volume is lowered, otherwise silence would be saved and
        // restored.
        m_nSavedVolume = GetVolume();
        const HRESULT hr = m_pBasicAudio->put_Volume(DSBVOLUME_MIN);
        if (FAILED(hr))
            LogPrint(&g_MainLog, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
        m_bMuted = true;
    }
    return true;
}

// Body of the worker thread. Returns 1 if there is no event interface or the wait fails, and 0
// when told to quit or when an event other than completion ends the wait.
int DirectShowObject::Run()
{
    if (!m_pMediaEvent)
        return 1;
    LONG code = 0;
    do {
        if (m_bQuit)
            return 0;
        // The cast turns INFINITE into -1, which this call takes as waiting without limit.
        const HRESULT hr = m_pMediaEvent->WaitForCompletion(static_cast<LONG>(INFINITE), &code);
        if (FAILED(hr)) {
            LogPrint(&g_MainLog, "m_pMediaEvent->WaitForCompletion FAILED: %x\n", static_cast<unsigned>(hr));
            return 1;
        }
        // EndWorker's EC_USERABORT leaves here. The flag is tested as well because the piece may
        // complete just as the quit request arrives.
        if (code != EC_COMPLETE || m_bQuit)
            return 0;
        // The graph keeps running after EC_COMPLETE, so moving back to 0 is all that a looping
        // piece needs to play again.
        if (m_pMediaPosition) {
            const HRESULT r = m_pMediaPosition->put_CurrentPosition(0);
            if (FAILED(r))
                LogPrint(&g_MainLog, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", static_cast<unsigned>(r));
        }
        if (!m_bLoop && m_pMediaControl && m_nState != 1) {
            const HRESULT r = m_pMediaControl->Stop();
            if (FAILED(r))
                LogPrint(&g_MainLog, "m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(r));
            Rewind();
            // Must come before the rest loop, which would not wait at all while the state still
            // said playing.
            m_nState = 1;
            // Rests until the next Play.
            while (m_nState != 2 && !m_bQuit)
                WaitForSingleObject(m_hWake, INFINITE);
        }
    } while (code == EC_COMPLETE && m_nState == 2);
    return 0;
}
