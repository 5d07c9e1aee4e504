// The streaming buffer and the Ogg music stream on the loopback device. The
// manual clock drives both timeGetTime (the watch thread's judge) and the
// render; the workers run on their own threads, so the tests wait for them.
#include "SoundFixture.h"
#include "Sound/DirectSoundStream.h"
#include "Sound/OggStream.h"

#include <memory>

using namespace soundtest;

namespace {

WAVEFORMATEX Stereo16()
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 176400;
    f.wBitsPerSample = 16;
    return f;
}

std::vector<BYTE> ToneBytes(size_t frames)
{
    std::vector<BYTE> out(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        const int16_t v = static_cast<int16_t>(std::lround(std::sin(2 * 3.14159265358979 * 440 * i / 44100) * 12000));
        for (int c = 0; c < 2; ++c) {
            out[i * 4 + c * 2] = static_cast<BYTE>(v & 0xFF);
            out[i * 4 + c * 2 + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
        }
    }
    return out;
}

class SoundStream : public LoopbackSound {};

TEST_F(SoundStream, RingOfThreeSecondsAndItsFreeSpace)
{
    DirectSoundStream s;
    ASSERT_TRUE(s.Create(g_pDS, Stereo16()));
    EXPECT_EQ(s.GetBufferSize(), 529200u);
    EXPECT_EQ(s.GetAvailableSize(), 529200u);
    const std::vector<BYTE> second = ToneBytes(44100);
    ASSERT_TRUE(s.AddSoundData(second.data(), 176400));
    EXPECT_EQ(s.GetAvailableSize(), 529200u - 176400);
    ASSERT_TRUE(s.AddSoundData(second.data(), 176400));
    ASSERT_TRUE(s.AddSoundData(second.data(), 176400));
    EXPECT_EQ(s.GetAvailableSize(), 0u);  // a full ring has no free space

    LogMark mark;
    EXPECT_FALSE(s.AddSoundData(second.data(), 4));
    EXPECT_NE(mark.Text().find("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n"), std::string::npos);
    EXPECT_EQ(s.GetQueuedBytes(), 529200u);
    EXPECT_FALSE(s.AddSoundData(nullptr, 4));
    EXPECT_FALSE(s.AddSoundData(second.data(), 0));
}

TEST_F(SoundStream, StopsOnceEverythingFedHasPlayed)
{
    DirectSoundStream s;
    ASSERT_TRUE(s.Create(g_pDS, Stereo16()));
    const std::vector<BYTE> second = ToneBytes(44100);
    ASSERT_TRUE(s.AddSoundData(second.data(), static_cast<DWORD>(second.size())));
    ASSERT_TRUE(s.Play());
    const std::vector<int16_t> heard = Advance(0.95);
    // The watch thread looks every 50 ms: give it two looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(s.IsPlaying());
    EXPECT_GT(Rms(heard).left, 5000);
    Advance(0.05);
    EXPECT_TRUE(WaitFor([&] { return !s.IsPlaying(); }));
    EXPECT_TRUE(s.IsFinished());
    EXPECT_EQ(s.GetAvailableSize(), 529200u);  // stopped: the ring is rewound and empty
}

TEST_F(SoundStream, VolumeSetWhileMutedIsAppliedAtUnmute)
{
    DirectSoundStream s;
    ASSERT_TRUE(s.Create(g_pDS, Stereo16()));
    ASSERT_TRUE(s.SetVolume(80));
    ASSERT_TRUE(s.ToggleMute());
    s.AddSilence();
    ASSERT_TRUE(s.SetVolume(30));
    EXPECT_EQ(s.GetVolume(), 0);
    ASSERT_TRUE(s.ToggleMute());
    EXPECT_EQ(s.GetVolume(), DsVolumeToPercent(PercentToDsVolume(30)));
}

TEST_F(SoundStream, AddSilenceAnswersWhatAddSoundDataAnswered)
{
    DirectSoundStream s;
    ASSERT_TRUE(s.Create(g_pDS, Stereo16()));
    const std::vector<BYTE> fill = ToneBytes(132300 - 4410);  // all but 0.1 s
    ASSERT_TRUE(s.AddSoundData(fill.data(), static_cast<DWORD>(fill.size())));
    EXPECT_TRUE(s.AddSilence());
    EXPECT_FALSE(s.AddSilence());  // the ring is full now
}

// ---- The Ogg stream ----------------------------------------------------------

// The whole piece as 16-bit samples, as the reader decodes it.
std::vector<int16_t> Decode(const char* name)
{
    COggSoundRead r;
    EXPECT_EQ(r.Open(0, name), S_OK);
    std::vector<int16_t> out(r.GetSize() / 2);
    UINT got = 0;
    EXPECT_EQ(r.Read(r.GetSize(), reinterpret_cast<BYTE*>(out.data()), &got), S_OK);
    out.resize(got / 2);
    return out;
}

// Samples of `heard` that differ from the piece (looped) by more than the
// device's dither, from piece sample `start` on.
size_t Mismatches(const std::vector<int16_t>& heard, const std::vector<int16_t>& piece, size_t start = 0)
{
    size_t bad = 0;
    for (size_t i = 0; i < heard.size(); ++i)
        if (std::abs(heard[i] - piece[(start + i) % piece.size()]) > 3)
            ++bad;
    return bad;
}

class OggMusic : public LoopbackSound {
protected:
    std::unique_ptr<COggStream> Open(const char* name)
    {
        auto o = std::make_unique<COggStream>();
        EXPECT_TRUE(o->Init());
        EXPECT_TRUE(o->Open(0, name));
        return o;
    }
};

TEST_F(OggMusic, ShortPieceGoesThroughItsStates)
{
    auto o = Open("piece_short.ogg");  // 0.2 s: under one piece
    std::vector<int> states;
    ASSERT_TRUE(o->Play(false));
    // Play leaves state 2; the worker may already have found the end again.
    states.push_back(COggStream::StatePlayingOnce);
    EXPECT_TRUE(o->GetState() == COggStream::StatePlayingOnce || o->GetState() == COggStream::StateDraining);
    ASSERT_TRUE(WaitFor([&] { return o->GetState() == COggStream::StateDraining; }));
    states.push_back(o->GetState());
    // The piece and two tenths of silence: 0.4 s.
    EXPECT_EQ(o->GetStream()->GetQueuedBytes(), 8820u * 4 + 2 * 17640);
    const std::vector<int16_t> heard = Advance(0.45);
    ASSERT_TRUE(WaitFor([&] { return o->GetState() == COggStream::StateStopped; }));
    states.push_back(o->GetState());
    EXPECT_EQ(states, (std::vector<int>{2, 3, 1}));
    EXPECT_FALSE(o->IsPlaying());
    EXPECT_GT(Rms(heard, 0, 8000).left, 3000);
    EXPECT_LT(Rms(heard, 8900).left, 5);
}

TEST_F(OggMusic, LoopCrossesTheWrapWithoutAGap)
{
    auto o = Open("Music01.ogg");  // 16 s
    ASSERT_TRUE(o->Play(true));
    EXPECT_EQ(o->GetState(), COggStream::StatePlayingLooped);
    // Play 17 s in steps, letting the worker keep the ring ahead.
    std::vector<int16_t> heard;
    for (int step = 0; step < 170; ++step) {
        ASSERT_TRUE(WaitFor([&] { return o->GetStream()->GetAvailableSize() <= COggStream::kAheadBytes; }))
            << "step " << step;
        const std::vector<int16_t> part = Advance(0.1);
        heard.insert(heard.end(), part.begin(), part.end());
    }
    EXPECT_EQ(o->GetState(), COggStream::StatePlayingLooped);
    EXPECT_TRUE(o->GetStream()->IsPlaying());
    // What was heard is the piece and its start again, sample for sample.
    const std::vector<int16_t> piece = Decode("Music01.ogg");
    ASSERT_EQ(heard.size(), size_t(17 * 44100 * 2));
    EXPECT_LT(Mismatches(heard, piece), heard.size() / 1000);
}

TEST_F(OggMusic, PlayWhilePlayingStartsOver)
{
    auto o = Open("Music01.ogg");
    const std::vector<int16_t> piece = Decode("Music01.ogg");
    ASSERT_TRUE(o->Play(false));
    ASSERT_TRUE(WaitFor([&] { return o->GetStream()->GetAvailableSize() <= COggStream::kAheadBytes; }));
    EXPECT_GT(o->GetPosition(), 2.0f);  // the reader is ahead of what is heard
    const std::vector<int16_t> first = Advance(1.0);
    EXPECT_LT(Mismatches(first, piece), first.size() / 1000);
    ASSERT_TRUE(o->Play(false));
    EXPECT_TRUE(o->IsPlaying());
    const std::vector<int16_t> again = Advance(0.2);
    ASSERT_EQ(again.size(), size_t(8820 * 2));
    EXPECT_LT(Mismatches(again, piece), again.size() / 1000);  // from the start, not from 1 s on
    EXPECT_GT(Mismatches(again, piece, 44100 * 2), again.size() / 2);
}

TEST_F(OggMusic, PauseAndResumeKeepTheLoop)
{
    auto o = Open("Music01.ogg");
    ASSERT_TRUE(o->Play(true));
    ASSERT_TRUE(o->Pause());
    EXPECT_EQ(o->GetState(), COggStream::StatePausedLooped);
    EXPECT_FALSE(o->IsPlaying());
    EXPECT_FALSE(o->GetStream()->IsPlaying());
    ASSERT_TRUE(o->Resume());
    EXPECT_EQ(o->GetState(), COggStream::StatePlayingLooped);
    ASSERT_TRUE(o->Stop());
    EXPECT_EQ(o->GetState(), COggStream::StateStopped);
}

class FailingRead : public COggSoundRead {
public:
    HRESULT Read(UINT, BYTE*, UINT* read) override
    {
        *read = 0;
        return E_FAIL;
    }
};

class FailingStream : public COggStream {
protected:
    COggSoundRead* CreateReader() override { return new FailingRead; }
};

TEST_F(OggMusic, ReaderThatAlwaysFailsEndsTheWorker)
{
    LogMark mark;
    FailingStream o;
    ASSERT_TRUE(o.Init());
    ASSERT_TRUE(o.Open(0, "Music01.ogg"));
    ASSERT_TRUE(o.Play(true));
    ASSERT_TRUE(WaitFor([&] { return mark.Text().find("OggStream::Run NumFails >= 10\n") != std::string::npos; }));
    ASSERT_TRUE(WaitFor([&] { return o.GetState() == COggStream::StateStopped; }));
    const std::string log = mark.Text();
    // Play's own two pieces, then the worker's ten.
    EXPECT_EQ(Count(log, "m_pOggStream->Read FAILED: 80004005\n"), 12u);
    EXPECT_GT(log.find("OggStream::Run NumFails >= 10\n"), log.rfind("m_pOggStream->Read FAILED"));
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(WaitFor([&] { return GetExitCodeThread(o.GetHandle(), &code) && code != STILL_ACTIVE; }));
}

TEST_F(NoSoundDevice, OggStreamWithoutDeviceCannotOpen)
{
    COggStream o;
    ASSERT_TRUE(o.Init());
    LogMark mark;
    EXPECT_FALSE(o.Open(0, "Music01.ogg"));
    o.Play(true);
    EXPECT_NE(mark.Text().find("DirectSoundStream == Can't play!\n"), std::string::npos);
    EXPECT_FALSE(o.GetStream()->IsPlaying());
}

}  // namespace
