// The RIFF WAVE reader over a memory block: header, format chunk, data chunk
// and the buffered reads through mmio.
#include "Sound/SoundRead.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CWaveSoundRead reader;
    if (FAILED(reader.OpenMemory(data, static_cast<DWORD>(size))))
        return 0;
    const WAVEFORMATEX format = reader.GetFormat();
    (void)format;
    std::vector<BYTE> piece(4096);
    for (int pass = 0; pass < 2; ++pass) {
        UINT got = 0;
        while (SUCCEEDED(reader.Read(static_cast<UINT>(piece.size()), piece.data(), &got)) && got > 0) {
        }
        reader.Reset();
    }
    return 0;
}
