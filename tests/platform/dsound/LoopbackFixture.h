// A DirectSound device on the loopback device with the manual clock: tests
// advance the clock and read what the device rendered meanwhile.
#pragma once
#include <dsound.h>
#include <dsound_test.h>
#include <platform_test.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

namespace loopback {

// Plays generated samples through a DirectSound device in loopback mode and hands back what it
// rendered, so that a test can measure the sound by number. A test makes samples with Tone and a
// matching description with Format, puts both into a secondary buffer, plays it, then moves the
// clock with Advance and feeds the result to Rms. The clock, the device mode and the capture are
// switched through free functions, so SetUp and TearDown bracket them around each test.
constexpr double kPi = 3.14159265358979323846;

struct Levels {
    double left = 0;
    double right = 0;
};

// RMS of each channel of interleaved stereo samples, over [from, to) frames.
inline Levels Rms(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX)
{
    Levels l;
    const size_t frames = s.size() / 2;
    // The default end, SIZE_MAX, is cut down to the frame count. A range left empty by the cut
    // answers 0 for both channels and never reaches the division below.
    if (to > frames)
        to = frames;
    if (from >= to)
        return l;
    for (size_t i = from; i < to; ++i) {
        l.left += double(s[2 * i]) * s[2 * i];
        l.right += double(s[2 * i + 1]) * s[2 * i + 1];
    }
    l.left = std::sqrt(l.left / double(to - from));
    l.right = std::sqrt(l.right / double(to - from));
    return l;
}

// 16-bit PCM sine tones; channels get their own amplitude (0..1).
inline std::vector<int16_t> Tone(double hz, size_t frames, std::vector<double> amplitudes, int rate = 44100)
{
    std::vector<int16_t> out(frames * amplitudes.size());
    // One sine value is shared by the channels of a frame and scaled for each: amplitude 1 peaks
    // at 32767, and anything above 1 would no longer fit 16 bits.
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < amplitudes.size(); ++c)
            out[i * amplitudes.size() + c] =
                static_cast<int16_t>(std::lround(std::sin(2 * kPi * hz * i / rate) * amplitudes[c] * 32767));
    return out;
}

inline WAVEFORMATEX Format(WORD channels, DWORD rate = 44100, WORD bits = 16)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // Must be set before the byte rate, which is derived from it: 16-bit stereo gives 2 * 16 / 8 =
    // 4 bytes a frame, and at 44100 Hz 176400 bytes a second.
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clock and mode come before the device is created. A failed ASSERT here skips the test
        // body, but TearDown still runs.
        platform_test::UseManualClock(true);
        dsound_test::SetDeviceMode(dsound_test::DeviceMode::Loopback);
        ASSERT_EQ(DirectSoundCreate8(nullptr, &m_ds, nullptr), DS_OK);
        ASSERT_EQ(m_ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
        ASSERT_EQ(m_ds->CreateSoundBuffer(&desc, &m_primary, nullptr), DS_OK);
        ASSERT_EQ(m_primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&m_listener)), S_OK);
        dsound_test::StartCapture();
    }

    void TearDown() override
    {
        // Buffers go first and the device last; the null checks cover a SetUp that stopped
        // halfway.
        for (IUnknown* u : m_owned)
            u->Release();
        if (m_listener)
            m_listener->Release();
        if (m_primary)
            m_primary->Release();
        if (m_ds)
            m_ds->Release();
        dsound_test::Reset();
        platform_test::UseManualClock(false);
    }

    // A secondary buffer holding the samples; released by the fixture.
    IDirectSoundBuffer* Buffer(DWORD flags, const WAVEFORMATEX& format, const std::vector<int16_t>& samples)
    {
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = flags;
        desc.dwBufferBytes = static_cast<DWORD>(samples.size() * sizeof(int16_t));
        // The description takes a non-const pointer, hence a copy, which outlives the call below.
        WAVEFORMATEX f = format;
        desc.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
        if (!b)
            return nullptr;
        Write(b, 0, samples);
        m_owned.push_back(b);
        return b;
    }

    static void Write(IDirectSoundBuffer* b, DWORD offset, const std::vector<int16_t>& samples)
    {
        // Lock answers two pieces when the range runs past the buffer's end: 8 bytes at offset 12
        // of a 16-byte buffer come as 4 at the end and 4 at the start. The second copy therefore
        // resumes n1 bytes into the samples.
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        const DWORD bytes = static_cast<DWORD>(samples.size() * sizeof(int16_t));
        ASSERT_EQ(b->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
        std::memcpy(p1, samples.data(), n1);
        if (p2)
            std::memcpy(p2, reinterpret_cast<const char*>(samples.data()) + n1, n2);
        ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    }

    // Moves the clock on and answers what the device rendered meanwhile.
    static std::vector<int16_t> Advance(double seconds)
    {
        platform_test::AdvanceClock(seconds);
        return dsound_test::TakeCapture();
    }

    IDirectSound8* m_ds = nullptr;
    IDirectSoundBuffer* m_primary = nullptr;
    IDirectSound3DListener* m_listener = nullptr;
    // Each entry stands for one reference that TearDown gives back, so a test must not release it
    // as well.
    std::vector<IUnknown*> m_owned;
};

}  // namespace loopback
