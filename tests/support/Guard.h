// Time guards of tests that wait for other processes: a guard catches a hang,
// it is no speed limit. Builds that slow every program down several times
// (the sanitizer presets) set TARN_TEST_GUARD_SCALE, and every guard grows by
// that factor; normal runs leave it unset and keep the guards as written.
#pragma once
#include <cstdlib>

namespace testguard {

// The factor: a whole number from 1 to 100, otherwise (unset, empty, not a
// number, out of range) 1.
inline unsigned Scale()
{
    static const unsigned scale = [] {
        const char* text = std::getenv("TARN_TEST_GUARD_SCALE");
        if (!text || !*text)
            return 1u;
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        return *end == '\0' && value >= 1 && value <= 100 ? unsigned(value) : 1u;
    }();
    return scale;
}

inline unsigned long Milliseconds(unsigned long milliseconds) { return milliseconds * Scale(); }
inline int Seconds(int seconds) { return seconds * int(Scale()); }

}  // namespace testguard
