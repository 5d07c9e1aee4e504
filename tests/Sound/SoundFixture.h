// The sound tests' device: DirectSound set up on the loopback device with the
// manual clock (or on no device at all), the log read from a mark, and the
// generated test files.
#pragma once
#include "Sound/DirectSoundSetup.h"
#include "Utils/Log.h"
#include "support/Guard.h"

#include <dsound_test.h>
#include <platform_test.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace soundtest {

inline std::string Fixture(const char* name) { return std::string(TARN_SOUND_DIR) + "/fixtures/" + name; }

inline size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

struct Levels {
    double left = 0;
    double right = 0;
};

inline Levels Rms(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX)
{
    Levels l;
    const size_t frames = s.size() / 2;
    to = to < frames ? to : frames;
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

// Waits (real time, bounded; the bound grows with the sanitizer builds'
// guard scale) until the condition holds; the workers run on their own
// threads.
inline bool WaitFor(const std::function<bool()>& condition, int milliseconds = 3000)
{
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(testguard::Milliseconds(unsigned(milliseconds)));
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class LogMark {
public:
    LogMark() : m_mark(g_MainLog.GetText().size()) {}
    std::string Text() const { return g_MainLog.GetText().substr(m_mark); }

private:
    size_t m_mark;
};

// DirectSound on the loopback device, the clock manual and the render kept.
class LoopbackSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform_test::UseManualClock(true);
        dsound_test::SetDeviceMode(dsound_test::DeviceMode::Loopback);
        ASSERT_EQ(InitDirectSound(nullptr), S_OK);
        dsound_test::StartCapture();
    }
    void TearDown() override
    {
        ReleaseDirectSound();
        dsound_test::Reset();
        platform_test::UseManualClock(false);
    }
    static std::vector<int16_t> Advance(double seconds)
    {
        platform_test::AdvanceClock(seconds);
        return dsound_test::TakeCapture();
    }
};

// No sound device: DirectSound cannot start.
class NoSoundDevice : public ::testing::Test {
protected:
    void SetUp() override { dsound_test::SetDeviceMode(dsound_test::DeviceMode::None); }
    void TearDown() override
    {
        ReleaseDirectSound();
        dsound_test::Reset();
    }
};

}  // namespace soundtest
