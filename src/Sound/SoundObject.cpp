// Static sounds: decoded whole into one DirectSound buffer at creation.
// After a buffer loss the sound's data is read again through a reader
// reopened on what Create was given; a reader that ends early ends the fill
// and the rest of the buffer stays silent.
#include "Sound/SoundObject.h"

#include "Utils/Log.h"

#include <Engine/Object.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

// Plays sounds from static DirectSound buffers. Create opens a reader, sizes a buffer from it and
// fills it; both play calls go through StartPlaying, which first restores a lost buffer and
// refills it by the same FillBuffer. Update has to be called regularly, since it moves a 3D sound
// along with its attached object and starts the next repeat. World vectors reach DirectSound with
// y and z swapped. The progress handler is optional, so it is tested for null before use.
SoundObject::CLoadingProgressHandler* SoundObject::s_pLoadingProgressHandler = nullptr;

namespace {
// Bytes per read, and so the spacing of the progress calls: a sound of 250000 bytes is read as
// 100000, 100000 and 50000.
constexpr UINT kFillPiece = 100000;
constexpr DWORD kRestoreSleepMs = 10;
constexpr DWORD kRestoreLimitMs = 1000;
}  // namespace

// The list is built on the first call, so a sound constructed during static initialization already
// finds it. It holds plain pointers and owns nothing.
std::vector<SoundObject*>& GetSoundList()
{
    static std::vector<SoundObject*> list;
    return list;
}

// Each sound flips its own flag, so a sound that was muted alone becomes audible when the others
// fall silent.
void ToggleMuteAllSounds()
{
    for (SoundObject* sound : GetSoundList())
        sound->ToggleMute();
}

// The earliest created match wins. A null object matches the first sound that has no attachment.
SoundObject* FindSoundByObject(Object* object)
{
    for (SoundObject* sound : GetSoundList())
        if (sound->GetAttachedObject() == object)
            return sound;
    return nullptr;
}

SoundObject::SoundObject()
{
    // DirectSound checks dwSize in its structures and rejects a call when it is not filled in.
    m_dsBufferParams.dwSize = sizeof(DS3DBUFFER);
    GetSoundList().push_back(this);
}

SoundObject::~SoundObject()
{
    m_pSoundRead.reset();
    ReleaseBuffers();
    auto& list = GetSoundList();
    // Without this the list walkers would use a dead pointer. It also shifts the list, so no sound
    // may be deleted inside a loop over it.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// The pointers are nulled because other methods, Is3D among them, take a non-null pointer as proof
// of a usable buffer. This also makes a second call do nothing.
void SoundObject::ReleaseBuffers()
{
    if (m_pDS3DBuffer) {
        m_pDS3DBuffer->Release();
        m_pDS3DBuffer = nullptr;
    }
    if (m_pDSBuffer) {
        m_pDSBuffer->Release();
        m_pDSBuffer = nullptr;
    }
}

// Type and device are checked before anything changes, so a refused call leaves an existing sound
// as it was.
HRESULT SoundObject::Create(int resourceId, const char* name, int readerType, bool is3D, bool frequencyControl)
{
    if (readerType != 0 && readerType != 1)
        return E_FAIL;
    if (!g_pDS) {
        LogPrint(&g_MainLog, "  SoundObject error: No DirectSound interface\n");
        return E_FAIL;
    }
    // Kept because FillBuffer reopens the reader with these values after a buffer loss, when the
    // caller's arguments are long gone.
    m_nResourceId = resourceId;
    m_SourceName = name ? name : "";
    m_nReaderType = readerType;
    HRESULT hr = CreateStaticBuffer(resourceId, name, readerType, is3D, frequencyControl);
    if (FAILED(hr))
        return hr;
    FillBuffer();
    DSBCAPS caps{};
    caps.dwSize = sizeof(DSBCAPS);
    m_pDSBuffer->GetCaps(&caps);
    // An idle sound holds no open file or resource. The cleared flag tells FillBuffer that it must
    // open the reader itself next time.
    m_pSoundRead->Close();
    m_bReaderOpen = false;
    if (name && *name) {
        m_Name = name;
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "Sound id %u", static_cast<unsigned>(resourceId));
        m_Name = text;
    }
    return S_OK;
}

// On success the reader is left open, with m_bReaderOpen set, for the FillBuffer call that follows
// in Create. The listener is required for 2D sounds too.
HRESULT SoundObject::CreateStaticBuffer(int resourceId, const char* name, int readerType, bool is3D,
                                        bool frequencyControl)
{
    if (!g_pDS || !g_pDSListener) {
        LogPrint(&g_MainLog, "  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
        return E_FAIL;
    }
    m_pSoundRead.reset();
    ReleaseBuffers();
    if (readerType == 0)
        m_pSoundRead = std::make_unique<CWaveSoundRead>();
    else
        m_pSoundRead = std::make_unique<COggSoundRead>();
    HRESULT hr = m_pSoundRead->Open(resourceId, name);
    if (FAILED(hr))
        return hr;
    m_bReaderOpen = true;

    // A local copy, because the description holds a pointer to it that must stay valid until
    // CreateSoundBuffer returns.
    WAVEFORMATEX format = m_pSoundRead->GetFormat();
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(DSBUFFERDESC);
    // Global focus keeps the sound audible when the window is not in front. SetVolume works only
    // on a buffer created with the volume flag.
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
    // Needed for the 3D interface queried below. DirectSound takes only mono data for such
    // buffers, so a stereo source fails at CreateSoundBuffer.
    if (is3D)
        desc.dwFlags |= DSBCAPS_CTRL3D;
    // Without this flag DirectSound refuses SetFrequency on the buffer, so the choice is fixed at
    // creation.
    if (frequencyControl)
        desc.dwFlags |= DSBCAPS_CTRLFREQUENCY;
    desc.dwBufferBytes = m_pSoundRead->GetSize();
    desc.lpwfxFormat = &format;
    desc.guid3DAlgorithm = DS3DALG_DEFAULT;
    hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorStringA(hr));
        return hr;
    }
    m_dwLength = desc.dwBufferBytes;
    // For example 352800 bytes at 176400 bytes per second give 2 seconds. A format without a byte
    // rate gives 0, which makes SetPlayPosition refuse every position.
    m_fDuration = format.nAvgBytesPerSec ? static_cast<float>(m_dwLength) / format.nAvgBytesPerSec : 0.0f;
    m_pDSBuffer->GetFrequency(&m_dwFrequency);

    if (is3D) {
        // DS_NO_VIRTUALIZATION is a success code, so it passes the FAILED test above and has to be
        // looked for separately.
        if (hr == DS_NO_VIRTUALIZATION)
            LogPrint(&g_MainLog, "  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n");
        // The query adds a reference of its own, which ReleaseBuffers gives back.
        hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_pDS3DBuffer));
        if (FAILED(hr)) {
            LogPrint(&g_MainLog, "  SoundObject::CreateStaticBuffer error: QueryInterface for %s returned %s\n",
                     m_Name.c_str(), DXGetErrorStringA(hr));
            return hr;
        }
        m_dsBufferParams.dwSize = sizeof(DS3DBUFFER);
        // The driver's defaults are read first, so that writing the block back changes only the
        // mode and m_dsBufferParams holds valid cone and volume values for later calls.
        hr = m_pDS3DBuffer->GetAllParameters(&m_dsBufferParams);
        if (FAILED(hr))
            LogPrint(&g_MainLog, "  SoundObject::CreateStaticBuffer error: GetAllParameters for %s returned %s\n",
                     m_Name.c_str(), DXGetErrorStringA(hr));
        // In normal mode positions are world coordinates, not offsets from the listener.
        m_dsBufferParams.dwMode = DS3DMODE_NORMAL;
        hr = m_pDS3DBuffer->SetAllParameters(&m_dsBufferParams, DS3D_IMMEDIATE);
        if (FAILED(hr))
            LogPrint(&g_MainLog, "  SoundObject::CreateStaticBuffer error: SetAllParameters for %s returned %s\n",
                     m_Name.c_str(), DXGetErrorStringA(hr));
    }
    return S_OK;
}

// Decodes into ordinary memory first and locks the sound buffer only for the final copy. Create
// calls it with the reader open, RestoreBuffers with it closed.
HRESULT SoundObject::FillBuffer()
{
    if (!m_pDSBuffer || !m_pSoundRead)
        return E_FAIL;
    // After Create the reader is closed; a refill opens it again.
    const bool reopened = !m_bReaderOpen;
    if (reopened) {
        const HRESULT hr = m_pSoundRead->Open(m_nResourceId, m_SourceName.c_str());
        if (FAILED(hr))
            return hr;
    }
    // The buffer's length is the limit, so a source that has grown since creation cannot run past
    // its end.
    const DWORD size = std::min(m_pSoundRead->GetSize(), m_dwLength);
    std::vector<BYTE> data;
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    DWORD filled = 0;
    while (filled < size) {
        const UINT want = std::min<UINT>(kFillPiece, size - filled);
        UINT got = 0;
        const HRESULT hr = m_pSoundRead->Read(want, data.data() + filled, &got);
        if (FAILED(hr)) {
            if (reopened)
                m_pSoundRead->Close();
            return hr;
        }
        filled += got;
        // Both numbers are zero: the call only says that loading goes on, not how far it is.
        if (s_pLoadingProgressHandler)
            s_pLoadingProgressHandler->OnProgress(0, 0);
        if (got == 0)
            break;  // the data ended before its declared size
    }
    m_pSoundRead->Reset();
    if (reopened)
        m_pSoundRead->Close();

    void* audio = nullptr;
    DWORD bytes = 0;
    // Locking from offset 0 over the full length cannot wrap around, so one pointer is enough and
    // the second pair is null.
    const HRESULT hr = m_pDSBuffer->Lock(0, m_dwLength, &audio, &bytes, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  SoundObject::FillBuffer error: m_pDSBuffer->Lock for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorStringA(hr));
        return hr;
    }
    const DWORD copied = std::min(filled, bytes);
    std::memcpy(audio, data.data(), copied);
    WAVEFORMATEX format{};
    m_pDSBuffer->GetFormat(&format, sizeof format, nullptr);
    // Silence is 0x80 in unsigned 8-bit samples and 0 in signed 16-bit ones. If 9000 of 10000
    // bytes were read, the last 1000 are set here; otherwise whatever the memory held would be
    // heard.
    std::memset(static_cast<BYTE*>(audio) + copied, format.wBitsPerSample == 8 ? 0x80 : 0, bytes - copied);
    m_pDSBuffer->Unlock(audio, bytes, nullptr, 0);
    return S_OK;
}

// Does nothing for a buffer that is intact. The waiting happens on the calling thread, which can
// stand still for about a second.
HRESULT SoundObject::RestoreBuffers()
{
    if (!m_pDSBuffer)
        return S_OK;
    DWORD status = 0;
    HRESULT hr = m_pDSBuffer->GetStatus(&status);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorStringA(hr));
        return hr;
    }
    if (status & DSBSTATUS_BUFFERLOST) {
        // The device may refuse while another program holds it; give it a second.
        DWORD waited = 0;
        for (;;) {
            hr = m_pDSBuffer->Restore();
            // Only a buffer that is still lost is worth another try; success and other errors
            // leave the loop at once.
            if (hr != DSERR_BUFFERLOST)
                break;
            // Counts requested sleep, not clock time: after 100 sleeps of 10 ms the 101st refusal
            // gives up.
            if (waited >= kRestoreLimitMs)
                return DSERR_BUFFERLOST;
            Sleep(kRestoreSleepMs);
            waited += kRestoreSleepMs;
        }
        if (FAILED(hr))
            return hr;
        // Restore brings back the memory but not its contents, so the samples have to be written
        // again.
        hr = FillBuffer();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT SoundObject::StartPlaying(DWORD playFlags)
{
    if (!m_pDSBuffer)
        return E_FAIL;
    HRESULT hr = RestoreBuffers();
    if (FAILED(hr))
        return hr;
    // Starts at 0 so that a failed GetStatus counts as not playing and Play is still tried.
    DWORD status = 0;
    hr = m_pDSBuffer->GetStatus(&status);
    if (FAILED(hr))
        LogPrint(&g_MainLog, "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorStringA(hr));
    if (status & DSBSTATUS_PLAYING) {
        SetPlayPosition(0);  // a 3D sound starts over; a 2D one plays on
        return S_OK;
    }
    return m_pDSBuffer->Play(0, 0, playFlags);
}

HRESULT SoundObject::PlayBuffer(bool loop)
{
    const HRESULT hr = StartPlaying(loop ? DSBPLAY_LOOPING : 0);
    if (FAILED(hr))
        return hr;
    // One play in total: when the sound ends, Update lowers this to 0 and starts nothing. A
    // looping buffer keeps reporting that it plays, so its count stays at 1.
    m_nRepeatCount = 1;
    m_bLooping = loop;
    m_bPlaying = TRUE;
    return S_OK;
}

// count includes the play started here. With 3, Update starts the sound again with 2 and then with
// 1 left. A count of 0 also plays once, since Update then has nothing to do.
HRESULT SoundObject::PlayRepeated(int count)
{
    const HRESULT hr = StartPlaying(0);
    if (FAILED(hr))
        return hr;
    m_nRepeatCount = count;
    m_bLooping = false;
    m_bPlaying = TRUE;
    return S_OK;
}

HRESULT SoundObject::Stop()
{
    if (!m_pDSBuffer)
        return E_FAIL;
    const HRESULT hr = m_pDSBuffer->Stop();
    if (FAILED(hr))
        return hr;
    m_bPlaying = FALSE;
    // Stopping a DirectSound buffer keeps its position, so without this the next play would go on
    // from the middle.
    return m_pDSBuffer->SetCurrentPosition(0);
}

void SoundObject::Update()
{
    if (m_pAttachedObject) {
        // If the object has no position to give, the last known one stays in use.
        if (const D3DXVECTOR3* p = m_pAttachedObject->GetWorldPosition())
            m_vPosition = *p;
        // World (1, 2, 3) is passed as (1, 3, 2).
        if (m_pDS3DBuffer)
            m_pDS3DBuffer->SetPosition(m_vPosition.x, m_vPosition.z, m_vPosition.y, DS3D_IMMEDIATE);
    }
    if (m_nRepeatCount != 0) {
        DWORD status = 0;
        if (m_pDSBuffer)
            m_pDSBuffer->GetStatus(&status);
        // status stays 0 without a buffer or after a failed query, and this is treated like a
        // sound that has ended.
        if (!(status & DSBSTATUS_PLAYING)) {
            const int left = m_nRepeatCount - 1;
            // Stored before the restart, so a start that fails still uses up one repeat and the
            // attempts come to an end.
            m_nRepeatCount = left;
            if (left != 0)
                PlayRepeated(left);
        }
    }
}

HRESULT SoundObject::SetVolume(int percent)
{
    // Remembered before any check, so a value set while muted or without a buffer is applied later
    // by ToggleMute or SetMaxVolume.
    m_nVolume = percent;
    if (!m_pDSBuffer)
        return E_FAIL;
    int value = percent;
    // Maps 0 to 100 onto the allowed range: with a range of 20 to 60, 50 becomes 50 * 0.01 * 40 +
    // 20 = 40.
    if (m_nVolumeMin != 0 || m_nVolumeMax != 100)
        value = static_cast<int>(percent * 0.01 * (m_nVolumeMax - m_nVolumeMin) + m_nVolumeMin);
    if (m_bMuted)
        return E_FAIL;
    const HRESULT hr = m_pDSBuffer->SetVolume(PercentToDsVolume(value));
    if (FAILED(hr))
        LogPrint(&g_MainLog, "  SoundObject::SetVolume error: SetVolume for %s returned %s\n", m_Name.c_str(),
                 DXGetErrorStringA(hr));
    return hr;
}

// Reads the buffer, not m_nVolume, so the result includes the range mapping, and the muted level
// while the sound is muted.
int SoundObject::GetVolume()
{
    if (!m_pDSBuffer)
        return 0;
    LONG volume = 0;
    const HRESULT hr = m_pDSBuffer->GetVolume(&volume);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "  SoundObject::GetVolume error: GetVolume for %s returned %s\n", m_Name.c_str(),
                 DXGetErrorStringA(hr));
        return 0;
    }
    return DsVolumeToPercent(volume);
}

// Takes effect at the next SetVolume; SetMaxVolume, by contrast, applies its new limit at once.
void SoundObject::SetVolumeRange(int minimum, int maximum)
{
    m_nVolumeMin = minimum;
    m_nVolumeMax = maximum;
}

void SoundObject::SetMaxVolume(int maximum)
{
    m_nVolumeMin = 0;
    m_nVolumeMax = maximum;
    SetVolume(m_nVolume);
}

void SoundObject::ToggleMute()
{
    if (m_bMuted) {
        // The flag must be cleared first, because SetVolume leaves the buffer alone while it is
        // set.
        m_bMuted = false;
        SetVolume(m_nVolume);
    } else {
        // Writes straight to the buffer, so m_nVolume keeps the level to return to.
        if (m_pDSBuffer)
            m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
        m_bMuted = true;
    }
}

HRESULT SoundObject::SetObjectProperties(float minDistance, float maxDistance)
{
    if (!m_pDS3DBuffer)
        return E_FAIL;
    // SetAllParameters writes the whole block, but SetPosition and SetVelocity do not update it.
    // Without this read-back the sound would jump to an old place.
    m_pDS3DBuffer->GetPosition(&m_dsBufferParams.vPosition);
    m_pDS3DBuffer->GetVelocity(&m_dsBufferParams.vVelocity);
    // Keeps the minimum distance above zero even when 0 or a negative number is passed.
    m_dsBufferParams.flMinDistance = std::max(minDistance, FLT_EPSILON);
    m_dsBufferParams.flMaxDistance = maxDistance;
    m_fMinDistance = m_dsBufferParams.flMinDistance;
    m_fMaxDistance = maxDistance;
    m_dsBufferParams.dwSize = sizeof(DS3DBUFFER);
    const HRESULT hr = m_pDS3DBuffer->SetAllParameters(&m_dsBufferParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogPrint(&g_MainLog, "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorStringA(hr));
    return hr;
}

HRESULT SoundObject::SetObjectProperties(const D3DXVECTOR3& position, const D3DXVECTOR3& velocity, float minDistance,
                                         float maxDistance)
{
    if (!m_pDS3DBuffer)
        return E_FAIL;
    m_vPosition = position;
    m_dsBufferParams.vPosition = ToDsVector(position);
    m_dsBufferParams.vVelocity = ToDsVector(velocity);
    m_dsBufferParams.flMinDistance = std::max(minDistance, FLT_EPSILON);
    m_dsBufferParams.flMaxDistance = maxDistance;
    m_fMinDistance = m_dsBufferParams.flMinDistance;
    m_fMaxDistance = maxDistance;
    m_dsBufferParams.dwSize = sizeof(DS3DBUFFER);
    const HRESULT hr = m_pDS3DBuffer->SetAllParameters(&m_dsBufferParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogPrint(&g_MainLog, "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorStringA(hr));
    return hr;
}

HRESULT SoundObject::SetPosition(const D3DXVECTOR3& position)
{
    // The position is remembered for a 2D sound as well, although the call then reports E_FAIL.
    m_vPosition = position;
    if (!m_pDS3DBuffer)
        return E_FAIL;
    return m_pDS3DBuffer->SetPosition(position.x, position.z, position.y, DS3D_IMMEDIATE);
}

// Taking the getter as a member pointer lets position and velocity share the checks and the axis
// conversion. The output is left untouched on failure.
HRESULT SoundObject::Get3DVector(HRESULT (STDMETHODCALLTYPE IDirectSound3DBuffer::*get)(D3DVECTOR*),
                                 D3DXVECTOR3* out)
{
    if (!m_pDS3DBuffer || !out)
        return E_FAIL;
    D3DVECTOR v{};
    const HRESULT hr = (m_pDS3DBuffer->*get)(&v);
    if (SUCCEEDED(hr))
        *out = FromDsVector(v);
    return hr;
}

HRESULT SoundObject::GetPosition(D3DXVECTOR3* position)
{
    return Get3DVector(&IDirectSound3DBuffer::GetPosition, position);
}

HRESULT SoundObject::SetVelocity(const D3DXVECTOR3& velocity)
{
    if (!m_pDS3DBuffer)
        return E_FAIL;
    return m_pDS3DBuffer->SetVelocity(velocity.x, velocity.z, velocity.y, DS3D_IMMEDIATE);
}

HRESULT SoundObject::GetVelocity(D3DXVECTOR3* velocity)
{
    return Get3DVector(&IDirectSound3DBuffer::GetVelocity, velocity);
}

HRESULT SoundObject::SetConeAngles(DWORD inside, DWORD outside)
{
    if (!m_pDS3DBuffer)
        return E_FAIL;
    return m_pDS3DBuffer->SetConeAngles(inside, outside, DS3D_IMMEDIATE);
}

void SoundObject::AttachToObject(Object* object)
{
    // Null is ignored and does not detach; DetachObject does that. The pointer is not owned, so it
    // has to be detached before the object dies, or Update would read freed memory.
    if (!object)
        return;
    m_pAttachedObject = object;
    // Moves the sound at once, so it is not heard from its old place until the next regular
    // Update.
    Update();
}

// Asks the buffer, because m_bPlaying is cleared only by Stop and stays set when a sound simply
// runs out.
bool SoundObject::IsPlaying()
{
    if (!m_pDSBuffer)
        return false;
    DWORD status = 0;
    if (FAILED(m_pDSBuffer->GetStatus(&status)))
        return false;
    return (status & DSBSTATUS_PLAYING) != 0;
}

HRESULT SoundObject::GetCaps(DSBCAPS* caps)
{
    if (!caps)
        return E_FAIL;
    caps->dwSize = sizeof(DSBCAPS);
    if (!m_pDSBuffer)
        return E_FAIL;
    return m_pDSBuffer->GetCaps(caps);
}

DWORD SoundObject::GetFrequency()
{
    DWORD frequency = 0;
    if (!m_pDSBuffer || FAILED(m_pDSBuffer->GetFrequency(&frequency)))
        return 0;
    return frequency;
}

HRESULT SoundObject::SetFrequency(DWORD hz)
{
    if (!m_pDSBuffer)
        return E_FAIL;
    const DSCAPS& caps = GetSoundDeviceCaps();
    // With limits of 100 and 200000, a request for 300000 becomes 200000. A request for 0, which
    // DirectSound reads as the original rate, is raised to the minimum, so pass
    // GetCreationFrequency to go back.
    if (caps.dwMaxSecondarySampleRate != 0)
        hz = std::clamp(hz, caps.dwMinSecondarySampleRate, caps.dwMaxSecondarySampleRate);
    return m_pDSBuffer->SetFrequency(hz);
}

HRESULT SoundObject::SetPlayPosition(float seconds)
{
    // Written as a negated comparison so that NaN is refused too. A zero duration also fails here,
    // which keeps the division below valid.
    if (!m_pDS3DBuffer || !m_pDSBuffer || !(seconds < m_fDuration) || seconds < 0)
        return E_FAIL;
    // Time becomes a share of the bytes: 0.5 of 2 seconds in a buffer of 352800 bytes is offset
    // 88200.
    return m_pDSBuffer->SetCurrentPosition(static_cast<DWORD>(seconds / m_fDuration * m_dwLength));
}

float SoundObject::GetPlayPosition()
{
    if (!m_pDS3DBuffer || !m_pDSBuffer || m_dwLength == 0)
        return -1.0f;
    DWORD play = 0;
    if (FAILED(m_pDSBuffer->GetCurrentPosition(&play, nullptr)))
        return -1.0f;
    return static_cast<float>(play) / m_dwLength * m_fDuration;
}

// False is also the answer without a buffer or after a failed query, so it does not prove that the
// sound is in hardware.
bool SoundObject::IsInSoftware()
{
    if (!m_pDSBuffer)
        return false;
    DSBCAPS caps{};
    caps.dwSize = sizeof(DSBCAPS);
    if (FAILED(m_pDSBuffer->GetCaps(&caps)))
        return false;
    return !(caps.dwFlags & DSBCAPS_LOCHARDWARE);
}

// These are the values last given to SetObjectProperties, both 0 before that. Either pointer may
// be null.
void SoundObject::GetDistances(float* minimum, float* maximum) const
{
    if (minimum)
        *minimum = m_fMinDistance;
    if (maximum)
        *maximum = m_fMaxDistance;
}
