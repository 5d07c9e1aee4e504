// The process-wide OpenAL device behind every DirectSound object and the
// DirectShow stand-in's audio: opened on first use (default device or the
// loopback device), closed when the last user lets go. One mutex guards the
// device, every voice and every OpenAL call. Internal to the platform layer.
#pragma once
#include "dsound.h"
#include "dsound_test.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dsound_internal {

constexpr uint32_t kOutputRate = 44100;

// Something the device keeps fed between render slices (a buffer's voice, a
// PCM output); called with the device mutex held.
class Serviced {
public:
    virtual ~Serviced() = default;
    virtual void Service() = 0;
};

class Device {
public:
    // The open device, or a new one by the layer setting; null when the
    // setting is "none" or the device cannot be opened.
    static std::shared_ptr<Device> Acquire();
    static std::shared_ptr<Device> Current();
    ~Device();

    std::mutex m_mutex;

    bool IsLoopback() const { return m_loopback; }
    // With the mutex held: brings every voice up to date (loopback: renders
    // the frames the clock says have passed).
    void CatchUpLocked();
    void RenderLocked(uint32_t frames, int16_t* out);
    void Add(Serviced* s);
    void Remove(Serviced* s);
    const std::vector<Serviced*>& ServicedLocked() const { return m_serviced; }

    // Listener and primary-buffer state (device-wide, as the primary buffer is).
    DS3DLISTENER m_listener{};
    LONG m_primaryVolume = 0;
    DWORD m_speakerConfig = DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE);
    void ApplyListenerLocked();

    // Capture of the loopback render.
    bool m_capturing = false;
    size_t m_captureLimit = 0;
    std::deque<int16_t> m_capture;

private:
    Device() = default;
    bool Open(bool loopback);
    void PumpLoop();

    ALCdevice* m_device = nullptr;
    ALCcontext* m_context = nullptr;
    bool m_loopback = false;
    std::vector<Serviced*> m_serviced;
    uint64_t m_lastClock = 0;
    uint64_t m_clockRemainder = 0;  // nanoseconds x rate not yet rendered
    std::thread m_pump;
    std::atomic<bool> m_quit{false};
};

// A plain PCM stream for the layer's own use (DirectShow's audio): written
// in order, played in order, counted as it is played.
class PcmOutput : public Serviced {
public:
    // Null without a device. format: PCM, 8 or 16 bits, 1 or 2 channels.
    static std::unique_ptr<PcmOutput> Open(const WAVEFORMATEX& format, uint32_t maxQueuedBytes);
    ~PcmOutput() override;

    // Takes as many whole frames as fit (0 when full); plays them when running.
    uint32_t Write(const void* data, uint32_t bytes);
    void Run();
    void Pause();
    // Drops everything written and not played; the played count starts at 0.
    void Flush();
    uint64_t PlayedBytes();
    uint32_t QueuedBytes();
    uint32_t QueuedBytesLocked() const { return m_queuedBytes; }
    void SetVolume(LONG hundredthsOfDecibel);
    // Lets the loopback render follow the clock.
    void CatchUp();

    void Service() override;

private:
    PcmOutput() = default;
    uint64_t PlayedLocked();

    std::shared_ptr<Device> m_device;
    WAVEFORMATEX m_format{};
    ALenum m_alFormat = 0;
    ALuint m_source = 0;
    std::deque<std::pair<ALuint, uint32_t>> m_queued;
    std::vector<ALuint> m_free;
    uint32_t m_maxQueued = 0;
    uint32_t m_queuedBytes = 0;
    uint64_t m_played = 0;
    bool m_running = false;
};

// The layer setting: the test override, else W32_SOUND_DEVICE.
dsound_test::DeviceMode DeviceModeSetting();

// The OpenAL format of a PCM wave format, 0 when it has none.
ALenum AlFormat(const WAVEFORMATEX& format);
float GainOf(LONG hundredthsOfDecibel);
// How long a DirectShow graph holds a flush at its sink (a test's setting).
unsigned SinkFlushHoldMs();

}  // namespace dsound_internal
