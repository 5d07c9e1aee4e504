// Streaming buffer: a three-second looping ring fed by a producer, stopped by
// its watch thread once the fed data has played out.
#include "Sound/DirectSoundStream.h"

#include "Utils/Log.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Keeps sound flowing through a ring that the device loops over endlessly, judging by the wall
// clock how much of it has been heard. A producer appends bytes at a moving write offset, Play
// stamps the start time, and the difference between bytes fed and bytes played gives both the free
// room and the moment to stop. Create has to succeed before feeding or playing does anything. The
// loop in Run makes the end check on its own thread, so state, start time, byte count and offset
// change under one mutex.
DirectSoundStream::DirectSoundStream() { m_hWake = CreateEventA(nullptr, FALSE, FALSE, nullptr); }

DirectSoundStream::~DirectSoundStream()
{
    // The flag goes up before the event, so that the woken thread sees it when it tests the loop
    // condition again.
    m_bQuit = true;
    SetEvent(m_hWake);
    if (m_hThread) {
        // A thread that was never resumed could not return from Run, and the join below would wait
        // forever.
        if (!m_bThreadStarted)
            ResumeThread(m_hThread);
        WaitForSingleObject(m_hThread, INFINITE);
    }
    // Released only after the join, because Run still calls into the buffer until it returns.
    if (m_pSoundBuffer) {
        m_pSoundBuffer->Release();
        m_pSoundBuffer = nullptr;
    }
    CloseHandle(m_hWake);
}

bool DirectSoundStream::Create(IDirectSound8* device, const WAVEFORMATEX& format)
{
    if (!device)
        return false;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Format = format;
    // Only the plain structure is copied, so no extra format bytes may be announced.
    m_Format.cbSize = 0;
    m_Desc = DSBUFFERDESC{};
    m_Desc.dwSize = sizeof(DSBUFFERDESC);
    m_Desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME | DSBCAPS_STATIC;
    // For 44100 Hz, 16 bit, stereo this is 3 * 176400 = 529200 bytes.
    m_Desc.dwBufferBytes = 3 * m_Format.nAvgBytesPerSec;
    // The descriptor points at the member, not at the caller's format, so the pointer stays good
    // for as long as the object lives.
    m_Desc.lpwfxFormat = &m_Format;
    m_Desc.guid3DAlgorithm = DS3DALG_DEFAULT;
    HRESULT hr = device->CreateSoundBuffer(&m_Desc, &m_pSoundBuffer, nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "pDirectSound->CreateSoundBuffer FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    m_Caps = DSBCAPS{};
    m_Caps.dwSize = sizeof(DSBCAPS);
    hr = m_pSoundBuffer->GetCaps(&m_Caps);
    if (FAILED(hr))
        LogPrint(&g_MainLog, "m_pSoundBuffer->GetCaps FAILED: %x\n", static_cast<unsigned>(hr));
    m_nState = 1;
    return true;
}

// The caller holds m_Lock. Bytes come from elapsed time and not from the play cursor, which wraps
// with the ring: 500 ms at 176400 bytes per second give about 88200. Data fed before Play counts
// as unplayed, since any state but 2 gives 0.
DWORD DirectSoundStream::PlayedLocked()
{
    if (m_nState != 2)
        return 0;
    // Unsigned subtraction stays right when timeGetTime wraps past zero.
    const DWORD elapsed = timeGetTime() - m_dwStartTime;
    const double played = m_Format.nAvgBytesPerSec * (elapsed * 0.001);
    return played >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(played);
}

DWORD DirectSoundStream::GetAvailableSize()
{
    if (!m_pSoundBuffer)
        return 0;
    std::lock_guard<std::mutex> lock(m_Lock);
    const DWORD played = PlayedLocked();
    // With 600000 bytes queued and 200000 played, 400000 are pending and a ring of 529200 has
    // 129200 free. If the clock has overtaken the feed, the pending amount is 0 instead of
    // wrapping around.
    const DWORD fill = m_dwQueuedBytes > played ? m_dwQueuedBytes - played : 0;
    return fill < m_Caps.dwBufferBytes ? m_Caps.dwBufferBytes - fill : 0;
}

DWORD DirectSoundStream::GetQueuedBytes()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_dwQueuedBytes;
}

bool DirectSoundStream::AddSoundData(const BYTE* data, DWORD size)
{
    if (!m_pSoundBuffer || !data || size == 0)
        return false;
    // Asked before the lock below is taken, since GetAvailableSize locks the same non-recursive
    // mutex. A piece that doesn't fit is refused whole, never cut.
    if (GetAvailableSize() < size) {
        LogPrint(&g_MainLog, "DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    void* audio1 = nullptr;
    void* audio2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    // A piece that crosses the end of the ring comes back as two spans: 50000 bytes at offset
    // 500000 of 529200 split into 29200 and 20800, and the next offset becomes 20800.
    HRESULT hr = m_pSoundBuffer->Lock(m_dwWriteOffset, size, &audio1, &bytes1, &audio2, &bytes2, 0);
    if (hr == DSERR_BUFFERLOST) {
        m_pSoundBuffer->Restore();
        hr = m_pSoundBuffer->Lock(0, size, &audio1, &bytes1, &audio2, &bytes2, DSBLOCK_FROMWRITECURSOR);
    }
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pSoundBuffer->Lock FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    std::memcpy(audio1, data, bytes1);
    if (audio2 && bytes2)
        std::memcpy(audio2, data + bytes1, bytes2);
    hr = m_pSoundBuffer->Unlock(audio1, bytes1, audio2, bytes2);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pSoundBuffer->Unlock FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    // A running total since the last stop; playing doesn't lower it, as PlayedLocked is subtracted
    // where needed. Failed writes return earlier and are not counted.
    m_dwQueuedBytes += size;
    m_dwWriteOffset = (m_dwWriteOffset + size) % m_Caps.dwBufferBytes;
    return true;
}

bool DirectSoundStream::AddSilence()
{
    const DWORD size = static_cast<DWORD>(m_Format.nAvgBytesPerSec * 0.1);
    // malloc(0) may return null, which would look like a failure.
    BYTE* silence = static_cast<BYTE*>(std::malloc(size ? size : 1));
    if (!silence) {
        LogPrint(&g_MainLog, "AddSilence::malloc FAILED\n");
        return false;
    }
    // 8-bit PCM is unsigned with its middle at 0x80; wider samples are signed and rest at 0.
    std::memset(silence, m_Format.wBitsPerSample == 8 ? 0x80 : 0, size);
    const bool added = AddSoundData(silence, size);
    std::free(silence);
    return added;
}

WAVEFORMATEX DirectSoundStream::GetFormat()
{
    WAVEFORMATEX format{};
    if (!m_pSoundBuffer)
        return format;
    const HRESULT hr = m_pSoundBuffer->GetFormat(&format, sizeof(format), nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pSoundBuffer->GetFormat FAILED: %x\n", static_cast<unsigned>(hr));
        return WAVEFORMATEX{};
    }
    return format;
}

bool DirectSoundStream::Play()
{
    if (!m_pSoundBuffer) {
        LogPrint(&g_MainLog, "DirectSoundStream == Can't play!\n");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        const HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
        if (FAILED(hr))
            LogPrint(&g_MainLog, "m_pSoundBuffer->Play FAILED: %x\n", static_cast<unsigned>(hr));
        // Run skips its end check while this flag is set, so a replay would loop on without the
        // reset.
        m_bEndReached = false;
        m_dwStartTime = timeGetTime();
        m_nState = 2;
    }
    // The first Play sets the thread going; later ones reach it through the event, which stays
    // signalled until a wait consumes it.
    if (!m_bThreadStarted) {
        m_bThreadStarted = true;
        ResumeThread(m_hThread);
    }
    SetEvent(m_hWake);
    return true;
}

// The caller holds m_Lock. Play cursor and write offset both return to 0, so that the next data
// fed lies where the next Play begins. When nothing is playing it changes nothing, which keeps
// data fed ahead of Play.
bool DirectSoundStream::StopLocked()
{
    if (!m_pSoundBuffer || m_nState != 2)
        return false;
    HRESULT hr = m_pSoundBuffer->Stop();
    if (FAILED(hr))
        LogPrint(&g_MainLog, "m_pSoundBuffer->Stop FAILED: %x\n", static_cast<unsigned>(hr));
    hr = m_pSoundBuffer->SetCurrentPosition(0);
    if (FAILED(hr))
        LogPrint(&g_MainLog, "m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    m_dwWriteOffset = 0;
    m_dwQueuedBytes = 0;
    m_nState = 1;
    return true;
}

bool DirectSoundStream::Stop()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return StopLocked();
}

bool DirectSoundStream::IsPlaying()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_pSoundBuffer && m_nState == 2;
}

// Stop alone doesn't set the flag; Run sets it when the fed data has run out.
bool DirectSoundStream::IsFinished() { return m_bEndReached && !IsPlaying(); }

bool DirectSoundStream::SetVolume(int percent)
{
    if (!m_pSoundBuffer)
        return false;
    // While muted the value is just kept, and ToggleMute applies it on unmuting.
    if (m_bMuted) {
        m_nSavedVolume = percent;
        return true;
    }
    const HRESULT hr = m_pSoundBuffer->SetVolume(PercentToDsVolume(percent));
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

int DirectSoundStream::GetVolume()
{
    if (!m_pSoundBuffer)
        return 0;
    LONG volume = 0;
    const HRESULT hr = m_pSoundBuffer->GetVolume(&volume);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "m_pSoundBuffer->GetVolume FAILED: %x\n", static_cast<unsigned>(hr));
        return 0;
    }
    return DsVolumeToPercent(volume);
}

bool DirectSoundStream::ToggleMute()
{
    if (!m_pSoundBuffer)
        return false;
    if (m_bMuted) {
        m_bMuted = false;
        const HRESULT hr = m_pSoundBuffer->SetVolume(PercentToDsVolume(m_nSavedVolume));
        if (FAILED(hr))
            LogPrint(&g_MainLog, "m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
    } else {
        // Read before the buffer is silenced, or the muted level would be saved.
        m_nSavedVolume = GetVolume();
        const HRESULT hr = m_pSoundBuffer->SetVolume(DSBVOLUME_MIN);
        if (FAILED(hr))
            LogPrint(&g_MainLog, "m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
        m_bMuted = true;
    }
    return true;
}

int DirectSoundStream::Run()
{
    if (!m_pSoundBuffer)
        return 1;
    while (!m_bQuit && m_Desc.lpwfxFormat && m_pSoundBuffer) {
        bool playing;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            playing = m_nState == 2;
            // With nothing fed, 0 >= 0 holds and playback ends at the first check.
            if (playing && !m_bEndReached && PlayedLocked() >= m_dwQueuedBytes) {
                m_bEndReached = true;
                StopLocked();
            }
        }
        if (!playing) {
            // Rests until Play (or the end of the object) wakes it.
            WaitForSingleObject(m_hWake, INFINITE);
            continue;
        }
        // The timeout sets how late the end can be noticed, roughly 50 ms, during which the ring
        // goes on looping.
        WaitForSingleObject(m_hWake, 50);
    }
    return 0;
}
