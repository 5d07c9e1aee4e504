// The WAVE and Ogg Vorbis readers, from resources and from files.
#include "SoundFixture.h"
#include "Sound/SoundRead.h"

#include <cstring>
#include <memory>

using namespace soundtest;

namespace {

// Opens the two readers on resources and on files, then compares format, sizes and decoded bytes,
// or the logged reason when opening fails. Open fills in the format, Read consumes the data, and
// Reset rewinds to the start. ReadAll drains a reader through the common base: it sizes the buffer
// by GetSize and then cuts it to the count Read reported. A WAVE reader's GetSize shrinks as data
// is read, so it must be asked before reading or after Reset. The last test calls the Ogg reader's
// memory callbacks directly.
std::vector<BYTE> ReadAll(CSoundRead& r)
{
    std::vector<BYTE> out(r.GetSize());
    UINT got = 0;
    EXPECT_EQ(r.Read(static_cast<UINT>(out.size()), out.data(), &got), S_OK);
    out.resize(got);
    return out;
}

TEST(WaveSoundRead, ResourceAndFileOfTheSameBytesAgree)
{
    CWaveSoundRead fromResource, fromFile;
    ASSERT_EQ(fromResource.Open(0, "tone16_stereo.wav"), S_OK);
    ASSERT_EQ(fromFile.Open(0, Fixture("tone16_stereo.wav").c_str()), S_OK);
    const WAVEFORMATEX a = fromResource.GetFormat(), b = fromFile.GetFormat();
    // WAVEFORMATEX is packed to 18 bytes without padding, so comparing it bytewise is sound.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.nChannels, 2);
    EXPECT_EQ(a.wBitsPerSample, 16);
    // 11025 frames of 4 bytes each (two channels of 16 bits), a quarter of a second at 44100 Hz.
    EXPECT_EQ(fromResource.GetSize(), 11025u * 4);
    EXPECT_EQ(ReadAll(fromResource), ReadAll(fromFile));
    EXPECT_EQ(fromFile.GetSize(), 0u);  // counted down as it was read
    ASSERT_EQ(fromFile.Reset(), S_OK);
    EXPECT_EQ(fromFile.GetSize(), 11025u * 4);
}

TEST(WaveSoundRead, FormatsOfTheFixtures)
{
    struct Case {
        const char* file;
        WORD channels;
        WORD bits;
        DWORD bytes;
    };
    // The tones all have 11025 frames, so the byte counts differ just by channels and sample
    // width: 11025 * 2 * 1 = 22050 for 8-bit stereo, 11025 * 2 * 2 = 44100 for 16-bit stereo.
    const Case cases[] = {
        {"tone8_mono.wav", 1, 8, 11025},
        {"tone8_stereo.wav", 2, 8, 22050},
        {"tone16_mono.wav", 1, 16, 22050},
        {"tone16_stereo.wav", 2, 16, 44100},
        // The data chunk claims a million bytes: only what is there counts.
        {"data_past_end.wav", 1, 16, 22050},
    };
    for (const Case& c : cases) {
        CWaveSoundRead r;
        ASSERT_EQ(r.Open(0, Fixture(c.file).c_str()), S_OK) << c.file;
        EXPECT_EQ(r.GetFormat().nChannels, c.channels) << c.file;
        EXPECT_EQ(r.GetFormat().wBitsPerSample, c.bits) << c.file;
        EXPECT_EQ(r.GetSize(), c.bytes) << c.file;
        EXPECT_EQ(ReadAll(r).size(), c.bytes) << c.file;
        EXPECT_EQ(r.GetRemaining(), 0u);
    }
}

TEST(WaveSoundRead, ExtraFormatBytesAreKept)
{
    CWaveSoundRead r;
    ASSERT_EQ(r.Open(0, Fixture("tag2_extra32.wav").c_str()), S_OK);
    const WAVEFORMATEX* block = r.GetFormatBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->wFormatTag, 2);
    // Fatal on purpose: the loop below reads 32 bytes behind the structure, which are there only
    // if cbSize says so.
    ASSERT_EQ(block->cbSize, 32);
    // The extra bytes follow the packed 18-byte structure directly and run from 0xA0 to 0xBF.
    const BYTE* extra = reinterpret_cast<const BYTE*>(block) + sizeof(WAVEFORMATEX);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(extra[i], 0xA0 + i) << i;
    EXPECT_EQ(r.GetFormat().cbSize, 32);  // only the 18 bytes are handed out
}

TEST(WaveSoundRead, FailuresSayWhy)
{
    // A file that exists and can be opened, so the failure comes from the missing RIFF header and
    // not from the file access.
    const std::string notWave = std::string(TARN_SOUND_DIR) + "/Music01.ogg";
    struct Case {
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        {Fixture("short_fmt.wav"), "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n"},
        {notWave, "  ReadMMIO error: not RIFF/WAVE format\n"},
        {Fixture("no_such_file.wav"), "  WaveOpenFile error: mmioOpen returned NULL\n"},
    };
    for (const Case& c : cases) {
        // A fresh mark for each case, so a message logged by an earlier one cannot satisfy the
        // search.
        LogMark mark;
        CWaveSoundRead r;
        EXPECT_EQ(r.Open(0, c.file.c_str()), E_FAIL) << c.file;
        EXPECT_NE(mark.Text().find(c.message), std::string::npos) << c.file << "\n" << mark.Text();
        // After a failed Open the format reads as zeros, not as a half-read header.
        EXPECT_EQ(r.GetFormat().nChannels, 0);
    }
}

TEST(OggSoundRead, RemainingAroundReset)
{
    COggSoundRead r;
    ASSERT_EQ(r.Open(0, "piece_short.ogg"), S_OK);
    const WAVEFORMATEX f = r.GetFormat();
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    // GetSize counts bytes and GetRemaining counts sample frames: 8820 frames of 4 bytes are 35280
    // bytes, or 0.2 s.
    EXPECT_EQ(r.GetSize(), 8820u * 4);
    EXPECT_EQ(r.GetRemaining(), 8820u);
    // Asks for 1000 bytes more than the piece has: Read still answers S_OK and reports the true
    // count.
    std::vector<BYTE> all(r.GetSize() + 1000);
    UINT got = 0;
    ASSERT_EQ(r.Read(static_cast<UINT>(all.size()), all.data(), &got), S_OK);
    // Unlike the WAVE reader, the Ogg reader keeps GetSize at the whole length after reading;
    // GetRemaining is what runs down.
    EXPECT_EQ(got, r.GetSize());
    EXPECT_EQ(r.GetRemaining(), 0u);
    ASSERT_EQ(r.Reset(), S_OK);
    EXPECT_EQ(r.GetRemaining(), 8820u);
    EXPECT_NEAR(r.GetDuration(), 0.2f, 0.001f);
}

TEST(OggSoundRead, ReadsWholeCountsInDecoderPieces)
{
    COggSoundRead r;
    ASSERT_EQ(r.Open(0, (std::string(TARN_SOUND_DIR) + "/Music01.ogg").c_str()), S_OK);
    std::vector<BYTE> buffer(100000);
    UINT got = 0;
    ASSERT_EQ(r.Read(100000, buffer.data(), &got), S_OK);
    // The Vorbis decoder hands out far smaller pieces per call, so a full count shows that Read
    // keeps asking until the request is filled.
    EXPECT_EQ(got, 100000u);
    // The position is in seconds: 100000 bytes at 176400 bytes per second are about 0.567 s.
    EXPECT_NEAR(r.GetPosition(), 100000.0f / 176400, 0.001f);
    // The same bytes come back after a rewind.
    std::vector<BYTE> again(100000);
    ASSERT_EQ(r.Reset(), S_OK);
    ASSERT_EQ(r.Read(100000, again.data(), &got), S_OK);
    EXPECT_EQ(buffer, again);
}

TEST(OggSoundRead, OpenFailures)
{
    struct Case {
        std::string name;
        const char* message;
    };
    // The WAVE file can be opened as a file but holds no Vorbis stream, so its error comes one
    // step later, from ov_open.
    const Case cases[] = {
        {"", "  CCOggSoundRead::Open error: fopen call failed\n"},
        {Fixture("tone16_mono.wav"), "  CCOggSoundRead::Open error: ov_open returned -132\n"},
    };
    for (const Case& c : cases) {
        LogMark mark;
        COggSoundRead r;
        EXPECT_EQ(r.Open(0, c.name.c_str()), E_FAIL) << c.name;
        EXPECT_NE(mark.Text().find(c.message), std::string::npos) << mark.Text();
        EXPECT_EQ(r.GetRemaining(), 0u);
    }
}

TEST(OggSoundRead, MemorySourceStaysInsideItsData)
{
    const BYTE data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    COggSoundRead::MemorySource s{data, 10, 0};
    struct Seek {
        ogg_int64_t offset;
        int whence;
        int result;
        DWORD at;
    };
    // The rows build on each other, since they share one source: 4, then 4 + 3 = 7, then 10 - 2 =
    // 8, then the end at 10. Standing at the end is allowed. The last four would land at -1, 11
    // and -1, or use an unknown origin; they return -1 and leave the offset at 10.
    const Seek seeks[] = {
        {4, SEEK_SET, 0, 4},   {3, SEEK_CUR, 0, 7},  {-2, SEEK_END, 0, 8}, {0, SEEK_END, 0, 10},
        {-11, SEEK_END, -1, 10}, {1, SEEK_CUR, -1, 10}, {-1, SEEK_SET, -1, 10}, {0, 99, -1, 10},
    };
    for (const Seek& k : seeks) {
        EXPECT_EQ(COggSoundRead::MemorySeek(&s, k.offset, k.whence), k.result) << k.offset << " " << k.whence;
        EXPECT_EQ(s.offset, k.at) << k.offset << " " << k.whence;
        EXPECT_EQ(COggSoundRead::MemoryTell(&s), static_cast<long>(k.at));
    }
    BYTE out[8] = {};
    // Only bytes 6 to 9 are left, so a request for 8 gets 4, and the next one gets 0, which means
    // end of data.
    s.offset = 6;
    EXPECT_EQ(COggSoundRead::MemoryRead(out, 1, 8, &s), 4u);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[3], 9);
    EXPECT_EQ(COggSoundRead::MemoryRead(out, 1, 8, &s), 0u);
    BYTE all[16] = {};
    s.offset = 0;
    // The returned count is in bytes even though the item size here is not 1.
    EXPECT_EQ(COggSoundRead::MemoryRead(all, SIZE_MAX / 2, 4, &s), 10u);  // an overflowing size asks for all
}

}  // namespace
