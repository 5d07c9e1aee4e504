// DirectSound 8 over OpenAL Soft: the device object, the primary buffer with
// the 3D listener, and secondary buffers. A secondary buffer is a ring in
// memory played by an OpenAL streaming source: the device keeps a few
// 1024-frame pieces of the ring queued ahead of the play cursor, so that
// data written while the buffer plays is heard once the cursor gets there
// (the queued pieces are the "write cursor" distance). The play cursor is
// what the device consumed. Mono buffers are placed in space; OpenAL plays
// buffers of more channels as they are.
#include "dsound/device.h"

#include "dsound_test.h"
#include "winbase.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>

using namespace dsound_internal;

namespace {

// Largest piece copied to OpenAL in one step. The piece that reaches the end of the ring may be
// shorter.
constexpr uint32_t kChunkFrames = 1024;
// Four full pieces make 4096 frames, about 93 ms at 44100 Hz. A deeper queue survives longer gaps
// between Service calls but pushes the write cursor further ahead, so newly written data is heard
// later.
constexpr size_t kQueueDepth = 4;
constexpr DWORD kMaxBufferBytes = 0x0FFFFFFF;  // DSBSIZE_MAX
constexpr DWORD kMinBufferBytes = 4;           // DSBSIZE_MIN

// Test knob, read when a primary buffer is created with DSBCAPS_CTRLVOLUME. Primary buffers that
// already exist keep their volume control.
std::atomic<bool> g_refusePrimaryVolume{false};
std::atomic<unsigned> g_sinkFlushHoldMs{0};

// IDirectSoundBuffer::GetFormat: the size alone, or as much as fits.
HRESULT CopyFormat(const WAVEFORMATEX& from, LPWAVEFORMATEX format, DWORD allocated, LPDWORD written)
{
    // At least one of the two pointers is needed: without a format the call is a size query, and
    // without written it is a plain copy.
    if (!format && !written)
        return DSERR_INVALIDPARAM;
    if (!format) {
        *written = sizeof(WAVEFORMATEX);
        return DS_OK;
    }
    // A smaller caller buffer gets a truncated copy instead of an error. With allocated = 16 the
    // first 16 bytes are copied, which leaves out cbSize, and written reports 16.
    const DWORD n = allocated < sizeof(WAVEFORMATEX) ? allocated : static_cast<DWORD>(sizeof(WAVEFORMATEX));
    std::memcpy(format, &from, n);
    if (written)
        *written = n;
    return DS_OK;
}

// Keeps NaN and infinity out of the stored 3D state and so out of the OpenAL calls made from it.
bool ValidVector(const D3DVECTOR& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// ---- Secondary buffers -------------------------------------------------------

class SecondaryBuffer;
// Lock order: SetListener takes this mutex while it holds the device mutex, so code that holds
// this one must not go on to take the device mutex, or the two could deadlock.
std::mutex g_buffersMutex;
// Plain pointers that own nothing. A buffer is entered by Register and takes itself out in its
// destructor.
std::vector<SecondaryBuffer*> g_buffers;  // for the listener's rolloff

// Sample memory held through a shared_ptr so that a duplicate plays the same bytes as its
// original. The vector gets its size once, in CreateSoundBuffer, and is not resized afterwards;
// the pointers handed out by Lock and the m_size of every sharing buffer depend on that.
struct SharedData {
    std::vector<uint8_t> bytes;
};

// One ring of samples and the OpenAL source that plays it. The constructor only fills in fields;
// Init must succeed before the object is handed out. Service moves data from the ring into the
// source's queue, m_readPos marks how far that has got, and PlayCursorLocked works back from the
// queue to what is being heard. Playback and 3D state is guarded by the device mutex, and methods
// ending in Locked, like Service, expect the caller to hold it already.
class SecondaryBuffer final : public IDirectSoundBuffer,
                              public IDirectSound3DBuffer,
                              public IDirectSoundNotify,
                              public Serviced {
public:
    SecondaryBuffer(std::shared_ptr<Device> device, DWORD flags, const WAVEFORMATEX& format,
                    std::shared_ptr<SharedData> data)
        : m_device(std::move(device)), m_flags(flags), m_format(format), m_data(std::move(data))
    {
        // Only the fixed structure is kept, so cbSize must not promise extra bytes behind it.
        m_format.cbSize = 0;
        m_alFormat = AlFormat(m_format);
        // Taken from the rounded ring and not from the caller's request, so it is a nonzero
        // multiple of the frame size. The modulo operations below rely on that.
        m_size = static_cast<DWORD>(m_data->bytes.size());
        m_3d.dwSize = sizeof(DS3DBUFFER);
        m_3d.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
        m_3d.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
        m_3d.vConeOrientation = {0, 0, 1};
        m_3d.lConeOutsideVolume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
        m_3d.flMinDistance = DS3D_DEFAULTMINDISTANCE;
        m_3d.flMaxDistance = DS3D_DEFAULTMAXDISTANCE;
        m_3d.dwMode = DS3DMODE_NORMAL;
    }

    // Separate from the constructor because it can fail. On false the creator calls Release, whose
    // destructor copes with m_source still being 0.
    bool Init()
    {
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        // Clears an error left by some earlier OpenAL call; otherwise the check below could blame
        // alGenSources for it.
        alGetError();
        alGenSources(1, &m_source);
        if (alGetError() != AL_NO_ERROR)
            return false;
        if (m_flags & DSBCAPS_CTRL3D) {
            Apply3DLocked();
        } else {
            // Without 3D control the source sits on the listener and has no rolloff, so moving the
            // listener changes neither its direction nor its loudness.
            alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
            alSource3f(m_source, AL_POSITION, 0, 0, 0);
            alSourcef(m_source, AL_ROLLOFF_FACTOR, 0);
            // A plain stereo buffer keeps its channels.
            if (m_format.nChannels == 2)
                alSourcei(m_source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        }
        // Comes last, so that the device holds a pointer to this buffer only once its source
        // exists and is set up.
        m_device->Add(this);
        return true;
    }

    ~SecondaryBuffer() override
    {
        {
            // Leaves the rolloff list first, in a scope of its own. SetListener walks that list
            // under this mutex, so once the scope ends it can no longer reach this buffer, and the
            // mutex is released before the device mutex is taken.
            std::lock_guard<std::mutex> lock(g_buffersMutex);
            for (size_t i = 0; i < g_buffers.size(); ++i)
                if (g_buffers[i] == this) {
                    g_buffers.erase(g_buffers.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
        }
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        m_device->Remove(this);
        if (m_source) {
            // OpenAL refuses to delete a buffer that is still attached to a source, so the source
            // is stopped, emptied and deleted before the buffers go.
            alSourceStop(m_source);
            alSourcei(m_source, AL_BUFFER, 0);
            alDeleteSources(1, &m_source);
        }
        // Queued and idle buffer names are merged into one list so that a single call deletes them
        // all.
        for (const Piece& p : m_queued)
            m_freeBuffers.push_back(p.buffer);
        if (!m_freeBuffers.empty())
            alDeleteBuffers(static_cast<ALsizei>(m_freeBuffers.size()), m_freeBuffers.data());
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // IUnknown is answered through IDirectSoundBuffer because three bases derive from it and
        // COM expects the same IUnknown pointer on each query. The other interfaces depend on the
        // creation flags, and all of them share one reference count.
        if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer || riid == IID_IDirectSoundBuffer8)
            *out = static_cast<IDirectSoundBuffer*>(this);
        else if (riid == IID_IDirectSound3DBuffer && (m_flags & DSBCAPS_CTRL3D))
            *out = static_cast<IDirectSound3DBuffer*>(this);
        else if (riid == IID_IDirectSoundNotify && (m_flags & DSBCAPS_CTRLPOSITIONNOTIFY))
            *out = static_cast<IDirectSoundNotify*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The result of the atomic decrement is kept in a local: after delete the member is gone,
        // and another thread may change the count at any time.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // IDirectSoundBuffer
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS caps) override
    {
        if (!caps || caps->dwSize != sizeof(DSBCAPS))
            return DSERR_INVALIDPARAM;
        // Mixing is in software, so a request for a hardware buffer is reported as a software one.
        caps->dwFlags = (m_flags & ~DSBCAPS_LOCHARDWARE) | DSBCAPS_LOCSOFTWARE;
        caps->dwBufferBytes = m_size;
        caps->dwUnlockTransferRate = 0;
        caps->dwPlayCpuOverhead = 0;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override
    {
        if (!play && !write)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        // Brings the playback state up to date before the cursors are read; Lock, Play, Stop,
        // GetStatus and SetCurrentPosition start the same way.
        m_device->CatchUpLocked();
        const DWORD cursor = PlayCursorLocked();
        if (play)
            *play = cursor;
        // While playing, the write cursor is the first byte not yet copied to OpenAL. Right after
        // Play from 0 on a 65536-byte ring of 4-byte frames, four pieces are queued and the write
        // cursor is 16384. The modulo is needed because m_readPos may rest at m_size. When stopped
        // nothing is queued, so both cursors agree.
        if (write)
            *write = m_playing ? m_readPos % m_size : cursor;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD allocated, LPDWORD written) override
    {
        return CopyFormat(m_format, format, allocated, written);
    }

    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) override
    {
        if (!volume)
            return DSERR_INVALIDPARAM;
        if (!(m_flags & DSBCAPS_CTRLVOLUME))
            return DSERR_CONTROLUNAVAIL;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        *volume = m_volume;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPan(LPLONG pan) override
    {
        if (!pan)
            return DSERR_INVALIDPARAM;
        // SetPan stores no value, so a buffer created with pan control reads back as centred.
        if (!(m_flags & DSBCAPS_CTRLPAN))
            return DSERR_CONTROLUNAVAIL;
        *pan = 0;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD frequency) override
    {
        if (!frequency)
            return DSERR_INVALIDPARAM;
        // A stored 0 stands for DSBFREQUENCY_ORIGINAL and is reported as the rate of the buffer's
        // format.
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        *frequency = m_frequency ? m_frequency : m_format.nSamplesPerSec;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override
    {
        if (!status)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        m_device->CatchUpLocked();
        *status = 0;
        // A lost buffer reports that state alone, without the playing or looping bits.
        if (m_lost) {
            *status = DSBSTATUS_BUFFERLOST;
            return DS_OK;
        }
        if (m_playing)
            *status |= DSBSTATUS_PLAYING | (m_looping ? DSBSTATUS_LOOPING : 0);
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(IDirectSound*, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }

    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD bytes1, LPVOID* audio2,
                                   LPDWORD bytes2, DWORD flags) override
    {
        // Gives out pointers straight into the ring, with no copy in between. The second pair is
        // optional; a caller that leaves it out has to look at bytes1 to learn how much was really
        // granted.
        if (!audio1 || !bytes1)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        m_device->CatchUpLocked();
        if (m_lost)
            return DSERR_BUFFERLOST;
        // Both flags replace the caller's arguments, so they are handled before the range check
        // and the values they override may be anything.
        if (flags & DSBLOCK_FROMWRITECURSOR)
            offset = m_playing ? m_readPos % m_size : PlayCursorLocked();
        if (flags & DSBLOCK_ENTIREBUFFER)
            bytes = m_size;
        if (offset >= m_size || bytes == 0 || bytes > m_size)
            return DSERR_INVALIDPARAM;
        // A region running past the end is split in two. On an 8000-byte ring, offset 6000 with
        // 3000 bytes gives 2000 bytes at 6000 and then 1000 bytes at 0. If it fits, the second
        // pointer is null and its size 0.
        const DWORD first = bytes < m_size - offset ? bytes : m_size - offset;
        *audio1 = m_data->bytes.data() + offset;
        *bytes1 = first;
        if (audio2)
            *audio2 = first < bytes ? m_data->bytes.data() : nullptr;
        if (bytes2)
            *bytes2 = first < bytes ? bytes - first : 0;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD priority, DWORD flags) override
    {
        // A priority makes sense only for buffers whose location is chosen at play time.
        if (priority != 0 && !(m_flags & DSBCAPS_LOCDEFER))
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        m_device->CatchUpLocked();
        if (m_lost)
            return DSERR_BUFFERLOST;
        // Updated even when the buffer already plays, so a second Play can switch looping on or
        // off without disturbing the sound. Service looks at the flag when it reaches the end of
        // the ring.
        m_looping = (flags & DSBPLAY_LOOPING) != 0;
        if (!m_playing) {
            m_playing = true;
            // Notifications are counted from the place where playback starts, so offsets before it
            // are not signalled.
            m_lastCursor = m_readPos % m_size;
        }
        // Fills the queue and starts the source before Play returns, without waiting for the next
        // regular service.
        Service();
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override
    {
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        m_device->CatchUpLocked();
        if (position >= m_size)
            return DSERR_INVALIDPARAM;
        // Rounds down to a whole frame: with 4-byte frames, 4098 becomes 4096. A cursor in the
        // middle of a frame would mix up bytes and channels from there on.
        position -= position % m_format.nBlockAlign;
        if (m_playing) {
            // The queued pieces belong to the old position and would still be heard, so they are
            // thrown away and the queue is refilled from the new one.
            DropQueueLocked();
            m_readPos = position;
            // Moves the notification mark along with the cursor, so that the offsets jumped over
            // do not count as passed.
            m_lastCursor = position;
            Service();
        } else {
            m_readPos = position;
        }
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX*) override { return DSERR_INVALIDCALL; }

    HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override
    {
        if (!(m_flags & DSBCAPS_CTRLVOLUME))
            return DSERR_CONTROLUNAVAIL;
        // Volume is in hundredths of a decibel, with 0 as full level. Values out of range are
        // rejected, while SetFrequency clamps them.
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        m_volume = volume;
        alSourcef(m_source, AL_GAIN, GainOf(volume));
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPan(LONG) override
    {
        return (m_flags & DSBCAPS_CTRLPAN) ? DSERR_UNSUPPORTED : DSERR_CONTROLUNAVAIL;
    }
    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD frequency) override
    {
        if (!(m_flags & DSBCAPS_CTRLFREQUENCY))
            return DSERR_CONTROLUNAVAIL;
        // DSBFREQUENCY_ORIGINAL is 0 and lies below the minimum, so it has to skip the clamping to
        // keep its meaning.
        if (frequency != DSBFREQUENCY_ORIGINAL) {
            if (frequency < DSBFREQUENCY_MIN)
                frequency = DSBFREQUENCY_MIN;
            if (frequency > DSBFREQUENCY_MAX)
                frequency = DSBFREQUENCY_MAX;
        }
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        m_frequency = frequency;
        // Pieces are always uploaded at the format's own rate and pitch does the change, so data
        // already queued follows the new rate too. Playing a 22050 Hz buffer at 44100 gives a
        // pitch of 2.0.
        const double rate = frequency ? frequency : m_format.nSamplesPerSec;
        alSourcef(m_source, AL_PITCH, static_cast<float>(rate / m_format.nSamplesPerSec));
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override
    {
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        m_device->CatchUpLocked();
        // A buffer that ran to its end has had its stop signalled by Service. Returning here keeps
        // the stop events from being set a second time.
        if (!m_playing)
            return DS_OK;
        // Must be read before the queue is dropped. With an empty queue PlayCursorLocked returns
        // m_readPos, which is the write cursor, and a later Play would skip up to 4096 frames that
        // were never heard.
        const DWORD cursor = PlayCursorLocked();
        DropQueueLocked();
        m_readPos = cursor;
        m_playing = false;
        SignalStopLocked();
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Unlock(LPVOID audio1, DWORD bytes1, LPVOID audio2, DWORD bytes2) override
    {
        // The caller wrote into the ring itself, so there is nothing to copy back; the call only
        // checks that both regions lie inside the ring. No mutex is taken, as the ring's address
        // and size stay fixed.
        const uint8_t* begin = m_data->bytes.data();
        const uint8_t* end = begin + m_size;
        // A null pointer passes with any length, which covers the second region of a Lock that did
        // not wrap.
        auto inside = [&](LPVOID p, DWORD n) {
            const auto* b = static_cast<const uint8_t*>(p);
            return !p || (b >= begin && b + n <= end);
        };
        if (!inside(audio1, bytes1) || !inside(audio2, bytes2))
            return DSERR_INVALIDPARAM;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Restore() override
    {
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        if (!m_lost)
            return DS_OK;
        // Counts down the failures requested by Lose: with 2, two calls return DSERR_BUFFERLOST
        // and the third succeeds. Success only clears the flag; the ring holds silence and the
        // caller has to fill it and call Play again.
        if (m_restoreFailures > 0) {
            --m_restoreFailures;
            return DSERR_BUFFERLOST;
        }
        m_lost = false;
        return DS_OK;
    }

    // IDirectSound3DBuffer: vectors are kept in DirectSound's axes and cross
    // to OpenAL with Z negated. Deferred settings are applied at once.
    HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DBUFFER p) override
    {
        if (!p || p->dwSize != sizeof(DS3DBUFFER))
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        *p = m_3d;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConeAngles(LPDWORD inside, LPDWORD outside) override
    {
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        if (inside)
            *inside = m_3d.dwInsideConeAngle;
        if (outside)
            *outside = m_3d.dwOutsideConeAngle;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConeOrientation(D3DVECTOR* v) override { return Get(v, m_3d.vConeOrientation); }
    HRESULT STDMETHODCALLTYPE GetConeOutsideVolume(LPLONG v) override
    {
        if (!v)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        *v = m_3d.lConeOutsideVolume;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxDistance(FLOAT* d) override { return Get(d, m_3d.flMaxDistance); }
    HRESULT STDMETHODCALLTYPE GetMinDistance(FLOAT* d) override { return Get(d, m_3d.flMinDistance); }
    HRESULT STDMETHODCALLTYPE GetMode(LPDWORD mode) override { return Get(mode, m_3d.dwMode); }
    HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR* v) override { return Get(v, m_3d.vPosition); }
    HRESULT STDMETHODCALLTYPE GetVelocity(D3DVECTOR* v) override { return Get(v, m_3d.vVelocity); }

    HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DBUFFER p, DWORD) override
    {
        if (!p || p->dwSize != sizeof(DS3DBUFFER) || !Valid3D(*p))
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        m_3d = *p;
        Apply3DLocked();
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetConeAngles(DWORD inside, DWORD outside, DWORD) override
    {
        // Equal angles are allowed, as in the default, where both cover the full circle and the
        // cone has no effect.
        if (inside > 360 || outside > 360 || inside > outside)
            return DSERR_INVALIDPARAM;
        return Set3D([&](DS3DBUFFER& b) {
            b.dwInsideConeAngle = inside;
            b.dwOutsideConeAngle = outside;
        });
    }
    HRESULT STDMETHODCALLTYPE SetConeOrientation(FLOAT x, FLOAT y, FLOAT z, DWORD) override
    {
        return Set3D([&](DS3DBUFFER& b) { b.vConeOrientation = {x, y, z}; });
    }
    HRESULT STDMETHODCALLTYPE SetConeOutsideVolume(LONG v, DWORD) override
    {
        if (v < DSBVOLUME_MIN || v > DSBVOLUME_MAX)
            return DSERR_INVALIDPARAM;
        return Set3D([&](DS3DBUFFER& b) { b.lConeOutsideVolume = v; });
    }
    HRESULT STDMETHODCALLTYPE SetMaxDistance(FLOAT d, DWORD) override
    {
        return Set3D([&](DS3DBUFFER& b) { b.flMaxDistance = d; });
    }
    HRESULT STDMETHODCALLTYPE SetMinDistance(FLOAT d, DWORD) override
    {
        return Set3D([&](DS3DBUFFER& b) { b.flMinDistance = d; });
    }
    HRESULT STDMETHODCALLTYPE SetMode(DWORD mode, DWORD) override
    {
        // The mode is unsigned and DS3DMODE_DISABLE is the highest value, so one comparison is
        // enough.
        if (mode > DS3DMODE_DISABLE)
            return DSERR_INVALIDPARAM;
        return Set3D([&](DS3DBUFFER& b) { b.dwMode = mode; });
    }
    HRESULT STDMETHODCALLTYPE SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD) override
    {
        return Set3D([&](DS3DBUFFER& b) { b.vPosition = {x, y, z}; });
    }
    HRESULT STDMETHODCALLTYPE SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD) override
    {
        return Set3D([&](DS3DBUFFER& b) { b.vVelocity = {x, y, z}; });
    }

    // IDirectSoundNotify
    HRESULT STDMETHODCALLTYPE SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override
    {
        if (count && !positions)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        // The list can change only while stopped. Play then sets m_lastCursor afresh, so a new
        // list never meets a mark left from earlier playback.
        if (m_playing)
            return DSERR_INVALIDCALL;
        // All entries are checked before the list is replaced, so one bad offset leaves the old
        // list in force. DSBPN_OFFSETSTOP is no position in the ring and is exempt from the range
        // check. A count of 0 clears the list.
        for (DWORD i = 0; i < count; ++i)
            if (positions[i].dwOffset != DSBPN_OFFSETSTOP && positions[i].dwOffset >= m_size)
                return DSERR_INVALIDPARAM;
        m_notify.assign(positions, positions + count);
        return DS_OK;
    }

    // Serviced: keeps the source fed; called with the device mutex held.
    void Service() override
    {
        // One pass takes back the pieces OpenAL has finished, tops the queue up from the ring,
        // detects the end of a buffer that does not loop, keeps the source running and signals
        // passed notifications. A stopped buffer needs none of it.
        if (!m_playing)
            return;
        ALint processed = 0;
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
        // OpenAL gives buffers back in the order they were queued, so the finished one is always
        // the front of m_queued. The two queues must stay in step, because PlayCursorLocked reads
        // positions from m_queued.
        while (processed-- > 0 && !m_queued.empty()) {
            ALuint buffer = m_queued.front().buffer;
            alSourceUnqueueBuffers(m_source, 1, &buffer);
            m_freeBuffers.push_back(buffer);
            m_queued.pop_front();
        }
        const DWORD chunk = kChunkFrames * m_format.nBlockAlign;
        while (m_queued.size() < kQueueDepth) {
            // Without looping m_readPos stays at m_size while the last pieces play out. If looping
            // is switched on in that time, the next pass wraps to 0 and playback goes on without a
            // gap.
            if (m_readPos >= m_size) {
                if (!m_looping)
                    break;
                m_readPos = 0;
            }
            // A piece never crosses the end of the ring. With 2-byte frames and a 5000-byte ring
            // the pieces are 2048, 2048 and 904 bytes; a looping buffer then queues 2048 from
            // offset 0.
            const DWORD n = chunk < m_size - m_readPos ? chunk : m_size - m_readPos;
            ALuint buffer;
            // New names are generated only when no used one is free, so a buffer owns at most
            // kQueueDepth of them, however long it plays.
            if (m_freeBuffers.empty()) {
                alGenBuffers(1, &buffer);
            } else {
                buffer = m_freeBuffers.back();
                m_freeBuffers.pop_back();
            }
            // OpenAL takes its own copy here. Bytes written to this part of the ring from now on
            // are heard only if the cursor comes round to them again.
            alBufferData(buffer, m_alFormat, m_data->bytes.data() + m_readPos, static_cast<ALsizei>(n),
                         static_cast<ALsizei>(m_format.nSamplesPerSec));
            alSourceQueueBuffers(m_source, 1, &buffer);
            m_queued.push_back({buffer, m_readPos, n});
            m_readPos += n;
        }
        if (m_queued.empty()) {
            // Played to its end: a buffer that stops by itself starts over.
            alSourceStop(m_source);
            // Reached only without looping, once the whole ring was queued and every piece has
            // been played.
            m_playing = false;
            m_readPos = 0;
            // The end is passed as m_size and not as 0: for a buffer played from 0, a cursor of 0
            // would equal m_lastCursor and no notification would be signalled.
            NotifyPassedLocked(m_size);
            SignalStopLocked();
            return;
        }
        ALint state = 0;
        alGetSourcei(m_source, AL_SOURCE_STATE, &state);
        // Starts the source the first time, and again if it ran dry between two passes. The check
        // matters because alSourcePlay on a playing source starts it over from the front of its
        // queue.
        if (state != AL_PLAYING)
            alSourcePlay(m_source);
        // Skips the cursor query when nobody listens. The mark may go stale then, which does no
        // harm because the list cannot change before playback stops.
        if (!m_notify.empty())
            NotifyPassedLocked(PlayCursorLocked());
    }

    // Test hook: the buffer is lost.
    void Lose(int restoreFailures)
    {
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        // Sets everything a lost buffer shows: playback ends, the cursor returns to 0 and the
        // contents are gone. Lock and Play fail from here until Restore succeeds.
        if (m_playing) {
            DropQueueLocked();
            m_playing = false;
        }
        m_readPos = 0;
        // Silence is 0x80 for 8-bit samples, which are unsigned, and 0 for 16-bit ones. Duplicates
        // share these bytes and so lose their contents as well.
        std::memset(m_data->bytes.data(), m_format.wBitsPerSample == 8 ? 0x80 : 0, m_data->bytes.size());
        m_lost = true;
        m_restoreFailures = restoreFailures;
    }

    std::shared_ptr<SharedData> Data() const { return m_data; }
    DWORD Flags() const { return m_flags; }
    const WAVEFORMATEX& Format() const { return m_format; }

private:
    // One queued OpenAL buffer and the stretch of the ring it was copied from, which lets a
    // position in the queue be turned back into a ring offset.
    struct Piece {
        ALuint buffer;
        DWORD offset;
        DWORD bytes;
    };

    // The value comes in by reference so that it is read after the mutex is taken. Passing it by
    // value would copy it in the caller, before the lock.
    template <class T>
    HRESULT Get(T* out, const T& value)
    {
        if (!out)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        *out = value;
        return DS_OK;
    }

    // Shared path of the single 3D setters. The change is made on a copy and stored only if the
    // whole result is valid, so a rejected call leaves both m_3d and the source as they were.
    template <class F>
    HRESULT Set3D(F change)
    {
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        DS3DBUFFER next = m_3d;
        change(next);
        if (!Valid3D(next))
            return DSERR_INVALIDPARAM;
        m_3d = next;
        Apply3DLocked();
        return DS_OK;
    }

    static bool Valid3D(const DS3DBUFFER& b)
    {
        // The finite checks on the distances come on top of the sign checks because infinity is
        // greater than 0 and would pass those.
        return ValidVector(b.vPosition) && ValidVector(b.vVelocity) && ValidVector(b.vConeOrientation) &&
               std::isfinite(b.flMinDistance) && std::isfinite(b.flMaxDistance) && b.flMinDistance > 0 &&
               b.flMaxDistance > 0 && b.dwInsideConeAngle <= 360 && b.dwOutsideConeAngle <= 360 &&
               b.dwMode <= DS3DMODE_DISABLE;
    }

    void Apply3DLocked()
    {
        const DS3DBUFFER& b = m_3d;
        // Both other modes are relative to the listener: head-relative uses the stored position as
        // an offset, and disabled pins the source to the listener itself.
        const bool relative = b.dwMode != DS3DMODE_NORMAL;
        alSourcei(m_source, AL_SOURCE_RELATIVE, relative ? AL_TRUE : AL_FALSE);
        if (b.dwMode == DS3DMODE_DISABLE)
            alSource3f(m_source, AL_POSITION, 0, 0, 0);
        else
            alSource3f(m_source, AL_POSITION, b.vPosition.x, b.vPosition.y, -b.vPosition.z);
        alSource3f(m_source, AL_VELOCITY, b.vVelocity.x, b.vVelocity.y, -b.vVelocity.z);
        alSource3f(m_source, AL_DIRECTION, b.vConeOrientation.x, b.vConeOrientation.y, -b.vConeOrientation.z);
        alSourcef(m_source, AL_CONE_INNER_ANGLE, static_cast<float>(b.dwInsideConeAngle));
        alSourcef(m_source, AL_CONE_OUTER_ANGLE, static_cast<float>(b.dwOutsideConeAngle));
        alSourcef(m_source, AL_CONE_OUTER_GAIN, GainOf(b.lConeOutsideVolume));
        alSourcef(m_source, AL_REFERENCE_DISTANCE, b.flMinDistance);
        alSourcef(m_source, AL_MAX_DISTANCE, b.flMaxDistance);
        // DirectSound has one rolloff factor on the listener, while OpenAL has one per source. It
        // is copied into each source here, and ApplyRolloffLocked renews it when the listener's
        // value changes.
        alSourcef(m_source, AL_ROLLOFF_FACTOR,
                  b.dwMode == DS3DMODE_DISABLE ? 0.0f : m_device->m_listener.flRolloffFactor);
    }

public:
    void ApplyRolloffLocked()
    {
        // Buffers without 3D control and those in disabled mode keep a rolloff of 0; giving them
        // the listener's factor would undo that.
        if ((m_flags & DSBCAPS_CTRL3D) && m_3d.dwMode != DS3DMODE_DISABLE)
            alSourcef(m_source, AL_ROLLOFF_FACTOR, m_device->m_listener.flRolloffFactor);
    }

private:
    DWORD PlayCursorLocked()
    {
        // With no queue to measure, the position is m_readPos itself, taken modulo the size
        // because it may stand at the end of the ring.
        if (!m_playing || m_queued.empty())
            return m_readPos % m_size;
        ALint frames = 0;
        // The offset counts from the front of the source's queue and includes finished buffers not
        // yet unqueued, which is also what m_queued holds.
        alGetSourcei(m_source, AL_SAMPLE_OFFSET, &frames);
        DWORD remaining = static_cast<DWORD>(frames < 0 ? 0 : frames) * m_format.nBlockAlign;
        // Walks the queue until the consumed bytes run out. With 4-byte frames, pieces at 4096 and
        // 8192 of 4096 bytes each, and 1500 frames played, 6000 bytes are consumed: the first
        // piece takes 4096, and the remaining 1904 give a cursor of 10096.
        for (const Piece& p : m_queued) {
            if (remaining < p.bytes)
                return (p.offset + remaining) % m_size;
            remaining -= p.bytes;
        }
        return m_readPos % m_size;
    }

    void DropQueueLocked()
    {
        // Setting the source's buffer to 0 detaches the whole queue at once, which OpenAL permits
        // only when the source is not playing, hence the stop first. The names go back to the free
        // list. m_readPos is left alone, so callers set it themselves.
        alSourceStop(m_source);
        alSourcei(m_source, AL_BUFFER, 0);
        for (const Piece& p : m_queued)
            m_freeBuffers.push_back(p.buffer);
        m_queued.clear();
    }

    // Signals the notifications whose offsets the cursor passed since the
    // last check (moving forward around the ring).
    void NotifyPassedLocked(DWORD cursor)
    {
        // Keeps the mark current even with no list to check.
        if (m_notify.empty()) {
            m_lastCursor = cursor % m_size;
            return;
        }
        const DWORD from = m_lastCursor;
        const DWORD to = cursor;
        if (to == from)
            return;
        for (const DSBPOSITIONNOTIFY& n : m_notify) {
            if (n.dwOffset == DSBPN_OFFSETSTOP)
                continue;
            // The range includes from and excludes to, so an offset is not signalled twice by
            // adjoining checks. A cursor smaller than the mark means the ring wrapped: going from
            // 7000 to 1000 in an 8000-byte ring signals 7500 and 500, while 1000 itself waits for
            // the next move.
            const bool passed = from < to ? (n.dwOffset >= from && n.dwOffset < to)
                                          : (n.dwOffset >= from || n.dwOffset < to);
            if (passed)
                SetEvent(n.hEventNotify);
        }
        // The end of the buffer arrives as m_size and is stored as 0.
        m_lastCursor = to % m_size;
    }

    void SignalStopLocked()
    {
        // Called when Stop halts a playing buffer and when Service finds the buffer played out, so
        // the stop events fire in both cases.
        for (const DSBPOSITIONNOTIFY& n : m_notify)
            if (n.dwOffset == DSBPN_OFFSETSTOP)
                SetEvent(n.hEventNotify);
    }

    // Starts at 1: the creator holds the first reference and passes it on to the caller.
    std::atomic<ULONG> m_refs{1};
    // Each buffer keeps the device alive on its own, so it can outlive the DirectSound object that
    // made it.
    std::shared_ptr<Device> m_device;
    DWORD m_flags;
    WAVEFORMATEX m_format;
    std::shared_ptr<SharedData> m_data;
    DWORD m_size = 0;
    ALenum m_alFormat = 0;
    ALuint m_source = 0;
    std::deque<Piece> m_queued;
    std::vector<ALuint> m_freeBuffers;
    // Can equal m_size while the tail of a buffer without looping plays, so readers that need an
    // offset take it modulo m_size.
    DWORD m_readPos = 0;  // next byte to queue; the cursor when stopped
    bool m_playing = false;
    bool m_looping = false;
    LONG m_volume = 0;
    DWORD m_frequency = 0;
    DS3DBUFFER m_3d{};
    std::vector<DSBPOSITIONNOTIFY> m_notify;
    DWORD m_lastCursor = 0;
    bool m_lost = false;
    int m_restoreFailures = 0;
};

// ---- The primary buffer and its listener ---------------------------------

class PrimaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DListener {
public:
    // Holds no samples. Volume and listener settings live in the Device, so all primary buffer
    // objects of one device see the same values; the flags and the format belong to the single
    // object.
    PrimaryBuffer(std::shared_ptr<Device> device, DWORD flags) : m_device(std::move(device)), m_flags(flags) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer)
            *out = static_cast<IDirectSoundBuffer*>(this);
        else if (riid == IID_IDirectSound3DListener && (m_flags & DSBCAPS_CTRL3D))
            *out = static_cast<IDirectSound3DListener*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS caps) override
    {
        if (!caps || caps->dwSize != sizeof(DSBCAPS))
            return DSERR_INVALIDPARAM;
        caps->dwFlags = m_flags | DSBCAPS_LOCSOFTWARE;
        // A nominal size, as no memory stands behind it: 4096 frames, or 16384 bytes in the
        // initial format.
        caps->dwBufferBytes = kChunkFrames * 4 * m_format.nBlockAlign;
        caps->dwUnlockTransferRate = 0;
        caps->dwPlayCpuOverhead = 0;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override
    {
        if (play)
            *play = 0;
        if (write)
            *write = 0;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD allocated, LPDWORD written) override
    {
        return CopyFormat(m_format, format, allocated, written);
    }
    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) override
    {
        if (!volume)
            return DSERR_INVALIDPARAM;
        if (!(m_flags & DSBCAPS_CTRLVOLUME))
            return DSERR_CONTROLUNAVAIL;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        *volume = m_device->m_primaryVolume;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPan(LPLONG pan) override
    {
        if (!pan)
            return DSERR_INVALIDPARAM;
        return DSERR_CONTROLUNAVAIL;
    }
    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD frequency) override
    {
        if (!frequency)
            return DSERR_INVALIDPARAM;
        *frequency = m_format.nSamplesPerSec;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override
    {
        if (!status)
            return DSERR_INVALIDPARAM;
        *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;  // the device mixes all the time
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(IDirectSound*, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }
    HRESULT STDMETHODCALLTYPE Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override
    {
        return DSERR_PRIOLEVELNEEDED;  // writing the primary buffer needs DSSCL_WRITEPRIMARY
    }
    HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD flags) override
    {
        // Nothing is started here, since the device mixes regardless. Only a looping request is
        // accepted.
        return (flags & DSBPLAY_LOOPING) ? DS_OK : DSERR_INVALIDPARAM;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format) override
    {
        // The device mixes at 44.1 kHz stereo 16-bit; the format is kept as asked.
        if (!format || !AlFormat(*format) || format->nSamplesPerSec < DSBFREQUENCY_MIN ||
            format->nSamplesPerSec > DSBFREQUENCY_MAX ||
            format->nBlockAlign != format->nChannels * format->wBitsPerSample / 8)
            return DSERR_INVALIDPARAM;
        m_format = *format;
        m_format.cbSize = 0;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override
    {
        if (!(m_flags & DSBCAPS_CTRLVOLUME))
            return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        // Stored in the device first, because ApplyListenerLocked works from the device's fields
        // and takes no arguments.
        m_device->m_primaryVolume = volume;
        m_device->ApplyListenerLocked();
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPan(LONG) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return DS_OK; }
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE Restore() override { return DS_OK; }

    // IDirectSound3DListener
    HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DLISTENER p) override
    {
        if (!p || p->dwSize != sizeof(DS3DLISTENER))
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        *p = m_device->m_listener;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDistanceFactor(FLOAT* f) override { return Get(f, &DS3DLISTENER::flDistanceFactor); }
    HRESULT STDMETHODCALLTYPE GetDopplerFactor(FLOAT* f) override { return Get(f, &DS3DLISTENER::flDopplerFactor); }
    HRESULT STDMETHODCALLTYPE GetOrientation(D3DVECTOR* front, D3DVECTOR* top) override
    {
        if (!front || !top)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        *front = m_device->m_listener.vOrientFront;
        *top = m_device->m_listener.vOrientTop;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR* v) override { return Get(v, &DS3DLISTENER::vPosition); }
    HRESULT STDMETHODCALLTYPE GetRolloffFactor(FLOAT* f) override { return Get(f, &DS3DLISTENER::flRolloffFactor); }
    HRESULT STDMETHODCALLTYPE GetVelocity(D3DVECTOR* v) override { return Get(v, &DS3DLISTENER::vVelocity); }

    HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DLISTENER p, DWORD) override
    {
        if (!p || p->dwSize != sizeof(DS3DLISTENER))
            return DSERR_INVALIDPARAM;
        return SetListener([&](DS3DLISTENER& l) { l = *p; });
    }
    HRESULT STDMETHODCALLTYPE SetDistanceFactor(FLOAT f, DWORD) override
    {
        return SetListener([&](DS3DLISTENER& l) { l.flDistanceFactor = f; });
    }
    HRESULT STDMETHODCALLTYPE SetDopplerFactor(FLOAT f, DWORD) override
    {
        return SetListener([&](DS3DLISTENER& l) { l.flDopplerFactor = f; });
    }
    HRESULT STDMETHODCALLTYPE SetOrientation(FLOAT xf, FLOAT yf, FLOAT zf, FLOAT xt, FLOAT yt, FLOAT zt, DWORD) override
    {
        return SetListener([&](DS3DLISTENER& l) {
            l.vOrientFront = {xf, yf, zf};
            l.vOrientTop = {xt, yt, zt};
        });
    }
    HRESULT STDMETHODCALLTYPE SetPosition(FLOAT x, FLOAT y, FLOAT z, DWORD) override
    {
        return SetListener([&](DS3DLISTENER& l) { l.vPosition = {x, y, z}; });
    }
    HRESULT STDMETHODCALLTYPE SetRolloffFactor(FLOAT f, DWORD) override
    {
        return SetListener([&](DS3DLISTENER& l) { l.flRolloffFactor = f; });
    }
    HRESULT STDMETHODCALLTYPE SetVelocity(FLOAT x, FLOAT y, FLOAT z, DWORD) override
    {
        return SetListener([&](DS3DLISTENER& l) { l.vVelocity = {x, y, z}; });
    }
    // Setters apply their values at once, whatever their last argument says, so nothing is left to
    // commit.
    HRESULT STDMETHODCALLTYPE CommitDeferredSettings() override { return DS_OK; }

private:
    // Takes a pointer to the member instead of a value, so the listener is read only after the
    // mutex is held.
    template <class T>
    HRESULT Get(T* out, T DS3DLISTENER::*field)
    {
        if (!out)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        *out = m_device->m_listener.*field;
        return DS_OK;
    }

    // Ranges as DirectSound documents them: distance factor above 0, rolloff
    // 0..10, Doppler 0..10.
    template <class F>
    HRESULT SetListener(F change)
    {
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        // As with Set3D, the change goes to a copy, and a rejected value leaves the listener
        // untouched.
        DS3DLISTENER next = m_device->m_listener;
        change(next);
        // The comparisons are written negated on purpose: each comparison with NaN is false, so
        // !(x > 0) rejects NaN where x <= 0 would let it through.
        if (!ValidVector(next.vPosition) || !ValidVector(next.vVelocity) || !ValidVector(next.vOrientFront) ||
            !ValidVector(next.vOrientTop) || !(next.flDistanceFactor > 0) || !(next.flRolloffFactor >= 0) ||
            next.flRolloffFactor > 10 || !(next.flDopplerFactor >= 0) || next.flDopplerFactor > 10)
            return DSERR_INVALIDPARAM;
        // Compared before the old listener is overwritten, so that the walk over all buffers
        // happens only when it is needed.
        const bool rolloffChanged = next.flRolloffFactor != m_device->m_listener.flRolloffFactor;
        next.dwSize = sizeof(DS3DLISTENER);
        m_device->m_listener = next;
        m_device->ApplyListenerLocked();
        if (rolloffChanged) {
            // The device mutex is still held, as ApplyRolloffLocked requires. Holding the list
            // mutex for the whole walk keeps a buffer from being destroyed in the middle of it,
            // since destructors must take it to leave the list.
            std::lock_guard<std::mutex> buffers(g_buffersMutex);
            for (SecondaryBuffer* b : g_buffers)
                b->ApplyRolloffLocked();
        }
        return DS_OK;
    }

    std::atomic<ULONG> m_refs{1};
    std::shared_ptr<Device> m_device;
    DWORD m_flags;
    WAVEFORMATEX m_format{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};  // DirectSound's initial primary format
};

// Call it only after Init has succeeded, so that a listener change does not reach a buffer that
// has no source.
void Register(SecondaryBuffer* b)
{
    std::lock_guard<std::mutex> lock(g_buffersMutex);
    g_buffers.push_back(b);
}

// ---- The device object -----------------------------------------------------

class DirectSound final : public IDirectSound8 {
public:
    // A thin front for the shared Device. Every buffer it creates gets its own reference to that
    // device.
    explicit DirectSound(std::shared_ptr<Device> device) : m_device(std::move(device)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDirectSound && riid != IID_IDirectSound8)
            return E_NOINTERFACE;
        *out = static_cast<IDirectSound8*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** out, IUnknown* outer) override
    {
        if (!out)
            return DSERR_INVALIDPARAM;
        *out = nullptr;
        // The output pointer is already null here, so the failures from this point on leave the
        // caller with null instead of an old pointer.
        if (outer)
            return DSERR_NOAGGREGATION;
        if (!desc || desc->dwSize != sizeof(DSBUFFERDESC))
            return DSERR_INVALIDPARAM;
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            // The primary buffer's format is set through SetFormat and its size is not the
            // caller's choice, so a descriptor that names either is refused.
            if (desc->dwBufferBytes != 0 || desc->lpwfxFormat ||
                (desc->dwFlags & (DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLFX)))
                return DSERR_INVALIDPARAM;
            if ((desc->dwFlags & DSBCAPS_CTRLVOLUME) && g_refusePrimaryVolume)
                return DSERR_CONTROLUNAVAIL;
            *out = static_cast<IDirectSoundBuffer*>(new PrimaryBuffer(m_device, desc->dwFlags));
            return DS_OK;
        }
        const WAVEFORMATEX* f = desc->lpwfxFormat;
        if (!f || desc->dwBufferBytes < kMinBufferBytes || desc->dwBufferBytes > kMaxBufferBytes)
            return DSERR_INVALIDPARAM;
        if (!AlFormat(*f) || f->nSamplesPerSec < DSBFREQUENCY_MIN || f->nSamplesPerSec > DSBFREQUENCY_MAX ||
            f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8)
            return DSERR_BADFORMAT;
        // A position in space already decides how a sound is spread between the speakers, so 3D
        // control and pan control exclude each other.
        if ((desc->dwFlags & DSBCAPS_CTRL3D) && (desc->dwFlags & DSBCAPS_CTRLPAN))
            return DSERR_INVALIDPARAM;
        auto data = std::make_shared<SharedData>();
        // Cuts the ring down to whole frames: 1001 bytes with 4-byte frames give 1000. When a
        // frame is larger than the request the result is 0, which is refused below.
        const DWORD bytes = desc->dwBufferBytes - desc->dwBufferBytes % f->nBlockAlign;
        if (bytes == 0)
            return DSERR_INVALIDPARAM;
        try {
            // The ring starts as silence: 0x80 for unsigned 8-bit samples, 0 for 16-bit ones.
            data->bytes.assign(bytes, f->wBitsPerSample == 8 ? 0x80 : 0);
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        auto* buffer = new SecondaryBuffer(m_device, desc->dwFlags, *f, std::move(data));
        if (!buffer->Init()) {
            // Drops the only reference, which deletes the buffer along with its hold on the sample
            // memory.
            buffer->Release();
            return DSERR_OUTOFMEMORY;
        }
        Register(buffer);
        *out = static_cast<IDirectSoundBuffer*>(buffer);
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) override
    {
        if (!caps || caps->dwSize != sizeof(DSCAPS))
            return DSERR_INVALIDPARAM;
        // Wipes dwSize too, so it is set again below. The hardware buffer counts keep the zeros
        // written here.
        std::memset(caps, 0, sizeof(DSCAPS));
        caps->dwSize = sizeof(DSCAPS);
        // All mixing is in software: no hardware buffers of any kind.
        caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                        DSCAPS_CONTINUOUSRATE;
        caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
        caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
        caps->dwPrimaryBuffers = 1;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** out) override
    {
        if (!original || !out)
            return DSERR_INVALIDPARAM;
        *out = nullptr;
        // Only secondary buffers made by this code can be copied; for a primary buffer the cast
        // yields null.
        auto* source = dynamic_cast<SecondaryBuffer*>(original);
        if (!source)
            return DSERR_INVALIDCALL;
        // The copy shares the sample memory, so data written through one is heard in both, but it
        // has its own source, cursor and notification list.
        auto* copy = new SecondaryBuffer(m_device, source->Flags(), source->Format(), source->Data());
        if (!copy->Init()) {
            copy->Release();
            return DSERR_OUTOFMEMORY;
        }
        Register(copy);
        *out = static_cast<IDirectSoundBuffer*>(copy);
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD level) override
    {
        // Every buffer plays whatever window has the focus (there is no focus
        // to lose here), so the level is only checked.
        if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY)
            return DSERR_INVALIDPARAM;
        // Only Compact reads the level. It starts at 0, below DSSCL_PRIORITY, so Compact fails
        // until a sufficient level has been set.
        m_level = level;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Compact() override { return m_level >= DSSCL_PRIORITY ? DS_OK : DSERR_PRIOLEVELNEEDED; }
    HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) override
    {
        if (!config)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        *config = m_device->m_speakerConfig;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD config) override
    {
        // Only the configuration part is checked; the value is stored whole, with any speaker
        // geometry, so GetSpeakerConfig returns just what was set.
        if (DSSPEAKER_CONFIG(config) > DSSPEAKER_7POINT1)
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> lock(m_device->m_mutex);
        m_device->m_speakerConfig = config;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(const GUID*) override { return DSERR_ALREADYINITIALIZED; }
    HRESULT STDMETHODCALLTYPE VerifyCertification(LPDWORD certified) override
    {
        if (!certified)
            return DSERR_INVALIDPARAM;
        *certified = 1;  // DS_UNCERTIFIED: there is no certified driver here
        return DS_OK;
    }

private:
    std::atomic<ULONG> m_refs{1};
    std::shared_ptr<Device> m_device;
    DWORD m_level = 0;
};

}  // namespace

HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context)
{
    if (!callback)
        return DSERR_INVALIDPARAM;
    auto open = Device::Current();
    const dsound_test::DeviceMode mode = DeviceModeSetting();
    // A device already open decides what is listed; the mode setting counts only when there is
    // none.
    const bool loopback = open ? open->IsLoopback() : mode == dsound_test::DeviceMode::Loopback;
    // With no device at all the list is empty, but the call still succeeds.
    if (!open && mode == dsound_test::DeviceMode::None)
        return DS_OK;
    // The default device is listed first and has no GUID. As with the entries below, a FALSE from
    // the callback ends the enumeration.
    if (!callback(nullptr, "Primary Sound Driver", "", context))
        return DS_OK;
    if (loopback) {
        GUID guid{0x4C4F4F50, 0x4241, 0x434B, {'O', 'p', 'e', 'n', 'A', 'L', 0, 1}};
        callback(&guid, "Loopback", "OpenAL Soft loopback device", context);
        return DS_OK;
    }
    // A null device asks OpenAL for the whole list of names. The extension gives the full list of
    // outputs, and without it the basic list has to do.
    const ALCchar* names = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT")
                               ? alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER)
                               : alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
    uint8_t index = 0;
    while (names && *names) {
        // The last byte numbers the devices from 1 in list order. The GUID is a local, so a
        // callback that wants to keep it must copy it.
        GUID guid{0x4C414F53, 0x4F46, 0x5453, {'O', 'p', 'e', 'n', 'A', 'L', 0, ++index}};
        if (!callback(&guid, names, "OpenAL Soft", context))
            break;
        // The names follow one another, each ended by a zero byte, and an empty name closes the
        // list. For "A" and "B" two steps of 2 bytes reach that empty name and the loop ends.
        names += std::strlen(names) + 1;
    }
    return DS_OK;
}

HRESULT WINAPI DirectSoundCreate8(const GUID* device, LPDIRECTSOUND8* ds, IUnknown* outer)
{
    if (!ds)
        return DSERR_INVALIDPARAM;
    *ds = nullptr;
    if (outer)
        return DSERR_NOAGGREGATION;
    (void)device;  // every device GUID names the one device the setting picks
    // Null means that no device could be had, which the caller sees as a missing driver.
    auto shared = Device::Acquire();
    if (!shared)
        return DSERR_NODRIVER;
    *ds = new DirectSound(std::move(shared));
    return DS_OK;
}

// The value is set by HoldSinkFlush and sits in this file's unnamed namespace, so other code has
// to read it through this function.
unsigned dsound_internal::SinkFlushHoldMs() { return g_sinkFlushHoldMs; }

namespace dsound_test {

void LoseBuffer(IDirectSoundBuffer* buffer, int restoreFailures)
{
    // A null pointer or a primary buffer fails the cast and is ignored.
    if (auto* b = dynamic_cast<SecondaryBuffer*>(buffer))
        b->Lose(restoreFailures);
}

void RefusePrimaryVolume(bool refuse) { g_refusePrimaryVolume = refuse; }

void HoldSinkFlush(unsigned milliseconds) { g_sinkFlushHoldMs = milliseconds; }

void Reset()
{
    // Returns the test settings to their defaults. Buffers already lost stay lost, as that state
    // is kept in each buffer.
    SetDeviceMode(DeviceMode::FromEnvironment);
    g_refusePrimaryVolume = false;
    g_sinkFlushHoldMs = 0;
    StopCapture();
}

}  // namespace dsound_test
