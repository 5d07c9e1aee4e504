// The Ogg Vorbis reader over a memory block: the decoder's memory source
// (reads, seeks), stream information, decoding and rewinding.
#include "Sound/SoundRead.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    COggSoundRead reader;
    if (FAILED(reader.OpenMemory(data, static_cast<DWORD>(size))))
        return 0;
    reader.GetDuration();
    std::vector<BYTE> piece(4096);
    // Bounded: a small stream may still declare hours of samples.
    for (int pass = 0; pass < 2; ++pass) {
        UINT got = 0;
        for (int n = 0; n < 256 && SUCCEEDED(reader.Read(static_cast<UINT>(piece.size()), piece.data(), &got)) && got > 0;
             ++n)
            reader.GetRemaining();
        reader.GetPosition();
        reader.Reset();
    }
    return 0;
}
