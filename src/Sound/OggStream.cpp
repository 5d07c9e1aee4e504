// Ogg music stream: a worker decodes the piece into a streaming buffer.
#include "Sound/OggStream.h"

#include "Utils/Log.h"

#include <cstdlib>
#include <cstring>

// Streams Ogg music through a worker that decodes ahead of the sound. Init creates the lock that
// Open and the transport calls test for, so it comes first, then Open, then Play. Play puts the
// first chunks into the ring itself and then wakes Run, which tops it up through FillChunk. The
// two sides talk through m_nState: callers write what they want, and the worker reads it to choose
// between resting, filling and draining, and writes it back when the piece ends.
COggStream::COggStream() { m_hWake = CreateEventA(nullptr, FALSE, FALSE, nullptr); }

COggStream::~COggStream()
{
    // Set before the lock is taken, so a worker between chunks goes to rest instead of decoding
    // more.
    m_nState = StateDestroying;
    if (m_bLockReady) {
        EnterCriticalSection(&m_Lock);
        if (m_pStream)
            m_pStream->Stop();
        if (m_pReader) {
            const HRESULT hr = m_pReader->Reset();
            if (FAILED(hr))
                LogPrint(&g_MainLog, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(hr));
        }
        m_nState = StateStopped;
        LeaveCriticalSection(&m_Lock);
    }
    // The worker ends before what it uses goes away.
    m_bQuit = true;
    // The quit flag has to be set before the event. A worker woken with the flag still clear would
    // find a resting state, wait again with the event used up, and the join below would never
    // return.
    SetEvent(m_hWake);
    if (m_hThread) {
        // A thread that was never woken is resumed here, because a suspended thread cannot end and
        // the wait has no timeout. Run then returns at once.
        if (!m_bThreadStarted.exchange(true))
            ResumeThread(m_hThread);
        WaitForSingleObject(m_hThread, INFINITE);
    }
    if (m_pReader) {
        m_pReader->Close();
        delete m_pReader;
        m_pReader = nullptr;
    }
    delete m_pStream;
    m_pStream = nullptr;
    if (m_hChunk) {
        LocalUnlock(m_hChunk);
        LocalFree(m_hChunk);
    }
    // Deleting a critical section that was never initialized is undefined, so this depends on how
    // far Init came.
    if (m_bLockReady)
        DeleteCriticalSection(&m_Lock);
    CloseHandle(m_hWake);
}

// m_bLockReady is set only after the chunk memory exists. If a step fails, the flag stays false,
// Open and Play refuse to work, and the destructor frees what was allocated.
bool COggStream::Init()
{
    m_hChunk = LocalAlloc(LMEM_FIXED, kChunkBytes);
    if (!m_hChunk) {
        LogPrint(&g_MainLog, "m_pOggStream->Init FAILED, LocalAlloc returned NULL\n");
        return false;
    }
    m_pChunk = static_cast<BYTE*>(LocalLock(m_hChunk));
    if (!m_pChunk) {
        LogPrint(&g_MainLog, "m_pOggStream->Init FAILED, LocalLock returned NULL\n");
        return false;
    }
    InitializeCriticalSection(&m_Lock);
    m_bLockReady = true;
    m_nState = StateStopped;
    return true;
}

bool COggStream::Open(int resourceId, const char* name)
{
    if (!m_bLockReady)
        return false;
    EnterCriticalSection(&m_Lock);
    delete m_pReader;
    m_pReader = CreateReader();
    const HRESULT hr = m_pReader->Open(resourceId, name);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pOggStream->Open %u %s FAILED: %x\n", static_cast<unsigned>(resourceId),
                 name ? name : "", static_cast<unsigned>(hr));
        LeaveCriticalSection(&m_Lock);
        return false;
    }
    delete m_pStream;
    m_pStream = new DirectSoundStream;
    // The ring takes its format from the opened piece, so the reader has to be opened first.
    const bool created = m_pStream->Create(g_pDS, m_pReader->GetFormat());
    LeaveCriticalSection(&m_Lock);
    return created;
}

void COggStream::Wake()
{
    // exchange returns the old value, so of several callers just one resumes the thread. Run
    // checks reader and ring on entry, which is why Play calls this after both exist.
    if (!m_bThreadStarted.exchange(true))
        ResumeThread(m_hThread);
    // The event is auto-reset and stays set until a wait takes it, so a wake sent before the
    // worker waits is not lost.
    SetEvent(m_hWake);
}

// Moves at most one chunk from the reader to the ring. False means no reader or ring, too little
// room, a failed read or a refused add; Run counts each false as a failure.
bool COggStream::FillChunk()
{
    EnterCriticalSection(&m_Lock);
    bool result = false;
    if (m_pReader && m_pStream && m_pStream->GetAvailableSize() >= kChunkBytes) {
        bool feed = true;
        // At the end a once-through piece gets silence and goes to StateDraining, which stops the
        // filling. A looped one rewinds and reads on in the same call, so no gap arises.
        if (m_pReader->GetRemaining() == 0) {
            if (m_nState != StatePlayingLooped) {
                m_pStream->AddSilence();
                m_nState = StateDraining;
                result = true;
                feed = false;
            } else {
                m_pReader->Reset();
            }
        }
        if (feed) {
            UINT read = 0;
            const HRESULT hr = m_pReader->Read(kChunkBytes, m_pChunk, &read);
            if (FAILED(hr))
                LogPrint(&g_MainLog, "m_pOggStream->Read FAILED: %x\n", static_cast<unsigned>(hr));
            else
                result = m_pStream->AddSoundData(m_pChunk, read);
        }
    }
    LeaveCriticalSection(&m_Lock);
    return result;
}

bool COggStream::Play(bool loop)
{
    if (!m_bLockReady)
        return false;
    EnterCriticalSection(&m_Lock);
    if (!m_pReader || !m_pStream) {
        LeaveCriticalSection(&m_Lock);
        return false;
    }
    if (IsPlaying()) {
        m_pStream->Stop();
        const HRESULT hr = m_pReader->Reset();
        if (FAILED(hr))
            LogPrint(&g_MainLog, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(hr));
        m_nState = StateStopped;
    }
    m_pReader->Reset();
    // The state decides what the end of the piece means for these pieces.
    m_nState = loop ? StatePlayingLooped : StatePlayingOnce;
    // Both calls run on the caller's thread with the lock held, which a critical section allows
    // its owner. They queue up to 2 x 40960 = 81920 bytes before the sound starts.
    FillChunk();
    FillChunk();
    // A piece of 30000 bytes is used up by the first fill, so the second one sets StateDraining.
    // The playing state is put back here, and the worker finds the end again by itself.
    m_nState = loop ? StatePlayingLooped : StatePlayingOnce;
    m_pStream->Play();
    LeaveCriticalSection(&m_Lock);
    Wake();
    return true;
}

bool COggStream::Stop()
{
    if (!m_bLockReady)
        return false;
    EnterCriticalSection(&m_Lock);
    if (m_pStream)
        m_pStream->Stop();
    if (m_pReader) {
        const HRESULT hr = m_pReader->Reset();
        if (FAILED(hr))
            LogPrint(&g_MainLog, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(hr));
    }
    m_nState = StateStopped;
    LeaveCriticalSection(&m_Lock);
    return true;
}

bool COggStream::Pause()
{
    if (!m_bLockReady)
        return false;
    EnterCriticalSection(&m_Lock);
    if (m_pStream)
        m_pStream->Stop();
    // The reader keeps its position. A draining piece becomes StatePausedOnce, resumes as
    // StatePlayingOnce, and drains again at the next fill.
    m_nState = m_nState == StatePlayingLooped ? StatePausedLooped : StatePausedOnce;
    LeaveCriticalSection(&m_Lock);
    return true;
}

bool COggStream::Resume()
{
    if (!m_bLockReady)
        return false;
    EnterCriticalSection(&m_Lock);
    if (m_pStream)
        m_pStream->Play();
    m_nState = m_nState == StatePausedLooped ? StatePlayingLooped : StatePlayingOnce;
    LeaveCriticalSection(&m_Lock);
    Wake();
    return true;
}

// Moves only the reader: chunks already in the ring are still heard before the start of the piece.
bool COggStream::Rewind()
{
    if (!m_bLockReady)
        return false;
    EnterCriticalSection(&m_Lock);
    if (!m_pReader) {
        LeaveCriticalSection(&m_Lock);
        return false;
    }
    const HRESULT hr = m_pReader->Reset();
    if (FAILED(hr))
        LogPrint(&g_MainLog, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(hr));
    LeaveCriticalSection(&m_Lock);
    return true;
}

bool COggStream::IsPlaying() const
{
    // Read once, because the worker may change the state between the comparisons.
    const int s = m_nState;
    return s == StatePlayingOnce || s == StateDraining || s == StatePlayingLooped;
}

float COggStream::GetDuration()
{
    if (!m_bLockReady)
        return 0;
    EnterCriticalSection(&m_Lock);
    const float d = m_pReader ? m_pReader->GetDuration() : 0.0f;
    LeaveCriticalSection(&m_Lock);
    return d;
}

// This is the decoder's position, which runs ahead of what is heard by the data waiting in the
// ring.
float COggStream::GetPosition()
{
    if (!m_bLockReady)
        return 0;
    EnterCriticalSection(&m_Lock);
    const float p = m_pReader ? m_pReader->GetPosition() : 0.0f;
    LeaveCriticalSection(&m_Lock);
    return p;
}

bool COggStream::SetVolume(int percent)
{
    if (!m_pStream)
        return false;
    m_pStream->SetVolume(percent);
    return true;
}

int COggStream::GetVolume() { return m_pStream ? m_pStream->GetVolume() : 0; }

bool COggStream::ToggleMute() { return m_pStream ? m_pStream->ToggleMute() : false; }

int COggStream::Run()
{
    if (!m_pReader || !m_pStream)
        return 1;
    int failures = 0;
    while (failures < 10 && !m_bQuit) {
        const int state = m_nState;
        if (state == StateStopped || state == StatePausedOnce || state == StatePausedLooped ||
            state == StateDestroying) {
            // Play, Resume and the destructor set this event. After the wait the loop reads state
            // and quit flag afresh, so a stale signal costs only one more pass.
            WaitForSingleObject(m_hWake, INFINITE);
            continue;
        }
        if (state == StateDraining) {
            Sleep(10);
        } else if (m_pStream->GetAvailableSize() > kAheadBytes) {
            // Fills until the ring is ahead again; the end of a once-through
            // piece (state 3) ends the filling.
            while (!m_bQuit && failures < 10 && m_pStream->GetAvailableSize() > kAheadBytes &&
                   (m_nState == StatePlayingOnce || m_nState == StatePlayingLooped)) {
                // With 200000 bytes free, three chunks go in, leaving 159040, 118080 and then
                // 77120, which is no longer above 81920.
                if (!FillChunk())
                    ++failures;
            }
            if (m_pStream->IsFinished() && m_pStream->GetBufferSize() - m_pStream->GetAvailableSize() > kAheadBytes)
                m_pStream->Play();
        } else {
            Sleep(10);
        }
        // Test and store need the lock: otherwise a Play between them could have its new state
        // overwritten with StateStopped.
        EnterCriticalSection(&m_Lock);
        const int now = m_nState;
        // A silent ring means the end, except when the reader still has data and the ring ran dry.
        // That state is kept so that the next pass can refill and restart it.
        if ((now == StatePlayingOnce || now == StateDraining || now == StatePlayingLooped) &&
            !m_pStream->IsPlaying() && !(m_pReader->GetRemaining() != 0 && m_pStream->IsFinished()))
            m_nState = StateStopped;
        LeaveCriticalSection(&m_Lock);
    }
    if (m_bQuit)
        return 0;
    LogPrint(&g_MainLog, "OggStream::Run NumFails >= 10\n");
    // After too many failures the state must become StateStopped, or IsPlaying would go on
    // reporting a piece that nobody feeds.
    EnterCriticalSection(&m_Lock);
    m_pStream->Stop();
    const HRESULT hr = m_pReader->Reset();
    if (FAILED(hr))
        LogPrint(&g_MainLog, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(hr));
    m_nState = StateStopped;
    LeaveCriticalSection(&m_Lock);
    return 0;
}
