// The OpenAL device shared by the DirectSound objects and the DirectShow
// stand-in: the default device with a pump thread that keeps every voice
// fed, or the loopback device whose render follows the platform clock.
#include "dsound/device.h"

#include "dsound_test.h"
#include "platform_diagnostics.h"
#include "win32/kernel/objects.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace dsound_internal {
namespace {

// Guards g_device and writes to g_mode. It is separate from a device's own m_mutex, and no code
// here holds both at once.
std::mutex g_deviceMutex;
// Weak, so the users own the device: it closes when the last shared_ptr goes, and a later Acquire
// opens a new one.
std::weak_ptr<Device> g_device;
dsound_test::DeviceMode g_mode = dsound_test::DeviceMode::FromEnvironment;

constexpr uint32_t kRenderSlice = 256;  // frames rendered between two services
// Size of one queued OpenAL buffer, about 23 ms at 44100 Hz. The queued byte count falls by a
// whole buffer at a time, so a larger value makes it coarser.
constexpr uint32_t kPcmChunkFrames = 1024;

// A machine without a sound device is no error of the program's: it runs
// silent, and the program's own log says so. The sound libraries would print
// every failed probe of their backends on stderr, so their messages are
// turned off before the first probe: OpenAL's through its log level (unless
// the user set one), ALSA's through its error handler, which lives in the
// one copy of the library that OpenAL loads as well.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);

void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa()
{
    // A device may be opened more than once in a process, but the handler needs installing once.
    // If the library or the symbol is not there, nothing is installed and opening goes on.
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept loaded: the handler must outlive every later use.
        if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL)) {
            using SetHandler = int (*)(AlsaErrorHandler);
            if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
                set(&DropAlsaMessage);
        }
    });
}

// At load, before the program has other threads: setenv is not safe beside them.
[[maybe_unused]] const bool g_quietOpenAl = setenv("ALSOFT_LOGLEVEL", "0", 0) == 0;

}  // namespace

// Takes no lock itself: Acquire calls it with g_deviceMutex held, and a std::mutex cannot be
// locked twice by one thread. An unset or empty variable means the default device, while an
// unknown word is reported and treated as "none".
dsound_test::DeviceMode DeviceModeSetting()
{
    if (g_mode != dsound_test::DeviceMode::FromEnvironment)
        return g_mode;
    const char* env = std::getenv("W32_SOUND_DEVICE");
    if (!env || !*env || std::strcmp(env, "default") == 0)
        return dsound_test::DeviceMode::Default;
    if (std::strcmp(env, "loopback") == 0)
        return dsound_test::DeviceMode::Loopback;
    if (std::strcmp(env, "none") != 0)
        platform_diagnostics::Report("DirectSound: W32_SOUND_DEVICE=\"%s\" is not default, loopback or none; no sound device\n", env);
    return dsound_test::DeviceMode::None;
}

ALenum AlFormat(const WAVEFORMATEX& f)
{
    // The tag must be plain PCM. An extensible header gets 0 even when its samples are ordinary 8
    // or 16 bit PCM.
    if (f.wFormatTag != WAVE_FORMAT_PCM)
        return 0;
    if (f.nChannels == 1 && f.wBitsPerSample == 8)
        return AL_FORMAT_MONO8;
    if (f.nChannels == 1 && f.wBitsPerSample == 16)
        return AL_FORMAT_MONO16;
    if (f.nChannels == 2 && f.wBitsPerSample == 8)
        return AL_FORMAT_STEREO8;
    if (f.nChannels == 2 && f.wBitsPerSample == 16)
        return AL_FORMAT_STEREO16;
    return 0;
}

// Turns hundredths of a decibel into a linear factor, 10^(v/2000): -2000 (-20 dB) gives 0.1 and
// -600 gives about 0.5. The lowest volume becomes true silence instead of a tiny gain, and
// positive values are held at 1, so the result stays within 0 to 1.
float GainOf(LONG v)
{
    if (v <= DSBVOLUME_MIN)
        return 0.0f;
    if (v >= 0)
        return 1.0f;
    return static_cast<float>(std::pow(10.0, v / 2000.0));
}

// Never opens a device, so a caller can ask about the sound state without causing one to appear.
std::shared_ptr<Device> Device::Current()
{
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    return g_device.lock();
}

std::shared_ptr<Device> Device::Acquire()
{
    // Held through the whole opening, so two threads that ask at once get the same device instead
    // of opening two.
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    if (auto open = g_device.lock())
        return open;
    const dsound_test::DeviceMode mode = DeviceModeSetting();
    if (mode == dsound_test::DeviceMode::None)
        return nullptr;
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<Device> device(new Device);
    if (!device->Open(mode == dsound_test::DeviceMode::Loopback))
        return nullptr;
    // Published after a successful Open. A failure leaves g_device as it was, so the next Acquire
    // tries again.
    g_device = device;
    return device;
}

bool Device::Open(bool loopback)
{
    // Set before the pump thread starts and not changed afterwards, which is why IsLoopback can
    // read it without the mutex.
    m_loopback = loopback;
    // No effect slots are used: without auxiliary sends each of the context's
    // voices is smaller (0.8 MB less in all).
    if (loopback) {
        m_device = alcLoopbackOpenDeviceSOFT(nullptr);
        if (!m_device)
            return false;
        // A loopback context must be told its render format. Stereo 16 bit here has to match the
        // int16_t slice with two samples per frame in RenderLocked. HRTF and the limiter are off
        // so that neither alters the rendered samples. The last 0 ends the list; the one before it
        // is the number of sends.
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                     ALC_FREQUENCY, static_cast<ALCint>(kOutputRate), ALC_HRTF_SOFT, ALC_FALSE,
                                     ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, ALC_MAX_AUXILIARY_SENDS, 0, 0};
        m_context = alcCreateContext(m_device, attributes);
    } else {
        QuietAlsa();
        m_device = alcOpenDevice(nullptr);
        if (!m_device)
            return false;
        const ALCint attributes[] = {ALC_FREQUENCY, static_cast<ALCint>(kOutputRate), ALC_HRTF_SOFT, ALC_FALSE,
                                     ALC_MAX_AUXILIARY_SENDS, 0, 0};
        m_context = alcCreateContext(m_device, attributes);
    }
    if (!m_context || !alcMakeContextCurrent(m_context)) {
        if (m_context)
            alcDestroyContext(m_context);
        alcCloseDevice(m_device);
        // Cleared because Acquire drops the failed object and its destructor would otherwise
        // destroy the context and close the device a second time.
        m_context = nullptr;
        m_device = nullptr;
        return false;
    }
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    m_listener.dwSize = sizeof(DS3DLISTENER);
    m_listener.vOrientFront = {0, 0, 1};
    m_listener.vOrientTop = {0, 1, 0};
    m_listener.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
    m_listener.flRolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
    m_listener.flDopplerFactor = DS3D_DEFAULTDOPPLERFACTOR;
    // Called without m_mutex: the device is not published yet and the pump has not started, so no
    // other thread can reach it.
    ApplyListenerLocked();
    // Loopback time counts from here, so the first catch-up renders what has passed since opening
    // and not since the clock's zero.
    m_lastClock = w32::MonotonicNanoseconds();
    if (!loopback)
        m_pump = std::thread(&Device::PumpLoop, this);
    return true;
}

Device::~Device()
{
    // The pump must be joined before the context goes, since its Service calls use OpenAL. Whoever
    // drops the last reference must not hold m_mutex: the pump could be waiting for it and the
    // join would never return.
    m_quit = true;
    if (m_pump.joinable())
        m_pump.join();
    alcMakeContextCurrent(nullptr);
    if (m_context)
        alcDestroyContext(m_context);
    if (m_device)
        alcCloseDevice(m_device);
}

// Runs a service pass about every 10 ms. The mutex is held for the pass and released for the
// sleep, so other threads get their turn. A Service method must neither lock m_mutex again nor
// change m_serviced, which is being iterated.
void Device::PumpLoop()
{
    W32PrepareThreadForCrashes();
    while (!m_quit) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Serviced* s : m_serviced)
                s->Service();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Call with m_mutex held. The list holds plain pointers and owns nothing, so an object must call
// Remove before it dies.
void Device::Add(Serviced* s) { m_serviced.push_back(s); }

// An object that is not in the list is ignored. The destructor of a PcmOutput whose Open failed
// before Add relies on this.
void Device::Remove(Serviced* s)
{
    for (size_t i = 0; i < m_serviced.size(); ++i)
        if (m_serviced[i] == s) {
            m_serviced.erase(m_serviced.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// Sends the whole listener state to OpenAL; needed after a change to m_listener or m_primaryVolume
// for it to be heard. The default front (0, 0, 1) becomes (0, 0, -1), which is OpenAL's own
// default.
void Device::ApplyListenerLocked()
{
    // DirectSound's axes are left-handed, OpenAL's right-handed: Z flips.
    const DS3DLISTENER& l = m_listener;
    alListener3f(AL_POSITION, l.vPosition.x, l.vPosition.y, -l.vPosition.z);
    alListener3f(AL_VELOCITY, l.vVelocity.x, l.vVelocity.y, -l.vVelocity.z);
    const ALfloat orientation[6] = {l.vOrientFront.x, l.vOrientFront.y, -l.vOrientFront.z,
                                    l.vOrientTop.x,   l.vOrientTop.y,   -l.vOrientTop.z};
    alListenerfv(AL_ORIENTATION, orientation);
    // The primary volume is applied as listener gain, so it scales the mix of all voices on top of
    // their own gains.
    alListenerf(AL_GAIN, GainOf(m_primaryVolume));
    // The distance factor (metres per unit) changes only the Doppler shift.
    alSpeedOfSound(343.3f / (l.flDistanceFactor > 0 ? l.flDistanceFactor : 1.0f));
    alDopplerFactor(l.flDopplerFactor);
}

void Device::CatchUpLocked()
{
    if (!m_loopback) {
        for (Serviced* s : m_serviced)
            s->Service();
        return;
    }
    const uint64_t now = w32::MonotonicNanoseconds();
    if (now <= m_lastClock) {
        m_lastClock = now;  // the clock was reset (a test's manual clock)
        return;
    }
    // Kept in units of nanoseconds times rate so that fractions of a frame are not lost. 1 ms
    // gives 44,100,000 x 1000 = 44,100,000,000: 44 frames, with 100,000,000 carried over. Ten such
    // steps give 441 frames, the same as one step of 10 ms.
    m_clockRemainder += (now - m_lastClock) * kOutputRate;
    m_lastClock = now;
    const uint64_t frames = m_clockRemainder / 1000000000ull;
    m_clockRemainder %= 1000000000ull;
    if (frames)
        RenderLocked(static_cast<uint32_t>(frames), nullptr);
}

// Loopback only, with m_mutex held. Renders in slices so that voices are refilled along the way:
// 441 frames become 256 and then 185. A non-null out must have room for two samples per frame;
// with null the sound is rendered and dropped, apart from a running capture.
void Device::RenderLocked(uint32_t frames, int16_t* out)
{
    int16_t slice[kRenderSlice * 2];
    while (frames > 0) {
        const uint32_t n = frames < kRenderSlice ? frames : kRenderSlice;
        for (Serviced* s : m_serviced)
            s->Service();
        alcRenderSamplesSOFT(m_device, slice, static_cast<ALCsizei>(n));
        if (out) {
            std::memcpy(out, slice, n * 2 * sizeof(int16_t));
            out += n * 2;
        }
        if (m_capturing) {
            // The limit counts samples, not frames. Past it the oldest samples go first, so the
            // capture keeps the latest stretch.
            m_capture.insert(m_capture.end(), slice, slice + n * 2);
            while (m_capture.size() > m_captureLimit)
                m_capture.pop_front();
        }
        frames -= n;
    }
    // Voices that played out report it at once.
    for (Serviced* s : m_serviced)
        s->Service();
}

// ---- PcmOutput --------------------------------------------------------------

std::unique_ptr<PcmOutput> PcmOutput::Open(const WAVEFORMATEX& format, uint32_t maxQueuedBytes)
{
    const ALenum alFormat = AlFormat(format);
    // Write divides by nBlockAlign, so a zero must be refused here.
    if (!alFormat || format.nBlockAlign == 0)
        return nullptr;
    auto device = Device::Acquire();
    if (!device)
        return nullptr;
    std::unique_ptr<PcmOutput> out(new PcmOutput);
    out->m_device = device;
    out->m_format = format;
    out->m_alFormat = alFormat;
    out->m_maxQueued = maxQueuedBytes;
    // Declared after out on purpose: on the failure return below the lock is released first, and
    // the destructor of out can then take the same mutex.
    std::lock_guard<std::mutex> lock(device->m_mutex);
    // Clears an older error, so the check below judges alGenSources alone.
    alGetError();
    alGenSources(1, &out->m_source);
    if (alGetError() != AL_NO_ERROR)
        return nullptr;
    // Fixed at the listener with no rolloff, so moving the 3D listener does not change this
    // stream's level.
    alSourcei(out->m_source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(out->m_source, AL_POSITION, 0, 0, 0);
    alSourcef(out->m_source, AL_ROLLOFF_FACTOR, 0);
    if (format.nChannels == 2)
        alSourcei(out->m_source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    // Comes last, because the pump may service the object as soon as the mutex is free.
    device->Add(out.get());
    return out;
}

PcmOutput::~PcmOutput()
{
    // Released at the end of this body, before the member m_device is dropped. If that was the
    // last reference, the device is destroyed with its mutex free.
    std::lock_guard<std::mutex> lock(m_device->m_mutex);
    m_device->Remove(this);
    alSourceStop(m_source);
    // Detaches the queue first, since OpenAL refuses to delete a buffer that is still attached to
    // a source.
    alSourcei(m_source, AL_BUFFER, 0);
    alDeleteSources(1, &m_source);
    for (auto& q : m_queued)
        m_free.push_back(q.first);
    if (!m_free.empty())
        alDeleteBuffers(static_cast<ALsizei>(m_free.size()), m_free.data());
}

// Copies the data into buffers of up to 1024 frames and returns the bytes taken; the caller offers
// the rest again later. A chunk that does not fit is refused whole: with 4-byte frames, a limit of
// 10000 and an empty queue, two chunks of 4096 go in, the third would reach 12288, and the result
// is 8192.
uint32_t PcmOutput::Write(const void* data, uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(m_device->m_mutex);
    // Time that has already passed is rendered before the new data is queued, so the data cannot
    // be heard earlier than it was written.
    m_device->CatchUpLocked();
    // A source that ran dry counts every buffer as played, new ones too:
    // account for the old ones and start it afresh before queueing.
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (state == AL_STOPPED) {
        Service();
        alSourceRewind(m_source);
    }
    const uint32_t chunk = kPcmChunkFrames * m_format.nBlockAlign;
    uint32_t taken = 0;
    const auto* p = static_cast<const uint8_t*>(data);
    while (taken < bytes) {
        uint32_t n = bytes - taken;
        if (n > chunk)
            n = chunk;
        // Cuts a trailing partial frame. When less than one frame is left, n becomes 0 and the
        // loop ends.
        n -= n % m_format.nBlockAlign;
        if (n == 0 || m_queuedBytes + n > m_maxQueued)
            break;
        ALuint buffer;
        if (m_free.empty()) {
            alGenBuffers(1, &buffer);
        } else {
            buffer = m_free.back();
            m_free.pop_back();
        }
        alBufferData(buffer, m_alFormat, p + taken, static_cast<ALsizei>(n),
                     static_cast<ALsizei>(m_format.nSamplesPerSec));
        alSourceQueueBuffers(m_source, 1, &buffer);
        m_queued.emplace_back(buffer, n);
        m_queuedBytes += n;
        taken += n;
    }
    // Starts the source if the stream is running and was idle for want of data.
    Service();
    return taken;
}

void PcmOutput::Run()
{
    std::lock_guard<std::mutex> lock(m_device->m_mutex);
    // Renders the time up to now while the stream is still stopped, so that playback begins at
    // this moment. Pause does the reverse, playing up to now before it stops.
    m_device->CatchUpLocked();
    m_running = true;
    Service();
}

void PcmOutput::Pause()
{
    std::lock_guard<std::mutex> lock(m_device->m_mutex);
    m_device->CatchUpLocked();
    m_running = false;
    alSourcePause(m_source);
}

// Leaves m_running alone, so a running stream starts again with the next Write.
void PcmOutput::Flush()
{
    std::lock_guard<std::mutex> lock(m_device->m_mutex);
    m_device->CatchUpLocked();
    // The source must be stopped before its buffer can be set to 0. That releases the whole queue,
    // including buffers not yet played, which unqueueing cannot do.
    alSourceStop(m_source);
    alSourcei(m_source, AL_BUFFER, 0);
    alSourceRewind(m_source);
    for (auto& q : m_queued)
        m_free.push_back(q.first);
    m_queued.clear();
    m_queuedBytes = 0;
    m_played = 0;
}

// Adds the position inside the front buffer to the bytes of finished ones: m_played 8192 and
// offset 1000 give 9192. The offset is capped at the front buffer's size, because the source may
// have moved on since the last Service and later buffers are counted when they are unqueued.
uint64_t PcmOutput::PlayedLocked()
{
    ALint offset = 0;
    alGetSourcei(m_source, AL_BYTE_OFFSET, &offset);
    uint64_t played = m_played;
    if (!m_queued.empty() && offset > 0)
        played += static_cast<uint64_t>(offset) < m_queued.front().second ? static_cast<uint64_t>(offset)
                                                                           : m_queued.front().second;
    return played;
}

uint64_t PcmOutput::PlayedBytes()
{
    std::lock_guard<std::mutex> lock(m_device->m_mutex);
    m_device->CatchUpLocked();
    return PlayedLocked();
}

uint32_t PcmOutput::QueuedBytes()
{
    std::lock_guard<std::mutex> lock(m_device->m_mutex);
    m_device->CatchUpLocked();
    return m_queuedBytes;
}

void PcmOutput::SetVolume(LONG v)
{
    std::lock_guard<std::mutex> lock(m_device->m_mutex);
    alSourcef(m_source, AL_GAIN, GainOf(v));
}

void PcmOutput::CatchUp()
{
    std::lock_guard<std::mutex> lock(m_device->m_mutex);
    m_device->CatchUpLocked();
}

// Moves finished buffers to the free list and counts them, then restarts the source if it should
// be sounding. Finished ones go first because playing a stopped source begins again at the head of
// its queue.
void PcmOutput::Service()
{
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0 && !m_queued.empty()) {
        ALuint buffer = m_queued.front().first;
        alSourceUnqueueBuffers(m_source, 1, &buffer);
        m_played += m_queued.front().second;
        m_queuedBytes -= m_queued.front().second;
        m_free.push_back(m_queued.front().first);
        m_queued.pop_front();
    }
    if (!m_running || m_queued.empty())
        return;
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    // A source that is already playing is left alone: another play call would restart it from the
    // beginning.
    if (state != AL_PLAYING)
        alSourcePlay(m_source);
}

}  // namespace dsound_internal

// ---- Test hooks -------------------------------------------------------------

namespace dsound_test {
using dsound_internal::Device;

// Affects the next opening; a device that is already open stays as it is.
void SetDeviceMode(DeviceMode mode)
{
    std::lock_guard<std::mutex> lock(dsound_internal::g_deviceMutex);
    dsound_internal::g_mode = mode;
}

bool IsDeviceOpen() { return Device::Current() != nullptr; }

bool IsLoopback()
{
    auto d = Device::Current();
    return d && d->IsLoopback();
}

void CatchUp()
{
    if (auto d = Device::Current()) {
        std::lock_guard<std::mutex> lock(d->m_mutex);
        d->CatchUpLocked();
    }
}

uint32_t PcmQueuedBytes()
{
    auto d = Device::Current();
    if (!d)
        return 0;
    std::lock_guard<std::mutex> lock(d->m_mutex);
    d->CatchUpLocked();
    uint32_t total = 0;
    // The list can hold other kinds of voices, which the cast skips. QueuedBytes would lock the
    // mutex already held here, hence the Locked variant.
    for (dsound_internal::Serviced* s : d->ServicedLocked())
        if (auto* pcm = dynamic_cast<dsound_internal::PcmOutput*>(s))
            total += pcm->QueuedBytesLocked();
    return total;
}

// Renders on request, beside the clock: m_lastClock is not moved, so the next catch-up still
// renders the time that has passed.
bool Render(uint32_t frames, int16_t* out)
{
    auto d = Device::Current();
    if (!d || !d->IsLoopback())
        return false;
    std::lock_guard<std::mutex> lock(d->m_mutex);
    d->RenderLocked(frames, out);
    return true;
}

void StartCapture(double maxSeconds)
{
    if (auto d = Device::Current()) {
        std::lock_guard<std::mutex> lock(d->m_mutex);
        // Sound due before this call is rendered first and then cleared, so the capture starts
        // now.
        d->CatchUpLocked();
        d->m_capture.clear();
        d->m_capturing = true;
        // Two samples per frame: 0.5 seconds give 22050 frames, a limit of 44100 samples.
        d->m_captureLimit = static_cast<size_t>(maxSeconds * dsound_internal::kOutputRate) * 2;
    }
}

// Capturing goes on afterwards, so repeated calls return consecutive stretches as long as the
// limit is not passed between them.
std::vector<int16_t> TakeCapture()
{
    std::vector<int16_t> out;
    if (auto d = Device::Current()) {
        std::lock_guard<std::mutex> lock(d->m_mutex);
        d->CatchUpLocked();
        out.assign(d->m_capture.begin(), d->m_capture.end());
        d->m_capture.clear();
    }
    return out;
}

void StopCapture()
{
    if (auto d = Device::Current()) {
        std::lock_guard<std::mutex> lock(d->m_mutex);
        d->m_capturing = false;
        d->m_capture.clear();
    }
}

}  // namespace dsound_test
