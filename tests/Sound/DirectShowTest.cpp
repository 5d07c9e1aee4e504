// Users' music files through the DirectShow graph (GStreamer), heard on the
// loopback device, and the playlist that picks each file's backend.
#include "SoundFixture.h"
#include "Sound/MusicPlayer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace soundtest;

namespace {

class UserMusic : public LoopbackSound {
protected:
    void SetUp() override
    {
        LoopbackSound::SetUp();
        char pattern[] = "/tmp/sound-dshow-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        LoopbackSound::TearDown();
    }
    // Plays on in steps of 50 ms. Before each step the decoder is given time
    // (bounded: at an end nothing more comes) to have the step queued, so a
    // busy machine does not turn into gaps.
    std::vector<int16_t> Listen(double seconds)
    {
        constexpr uint32_t kStepBytes = 44100 * 4 / 20;
        std::vector<int16_t> heard;
        for (int i = 0; i < static_cast<int>(seconds / 0.05 + 0.5); ++i) {
            WaitFor([] { return dsound_test::PcmQueuedBytes() >= kStepBytes; }, 200);
            const std::vector<int16_t> part = Advance(0.05);
            heard.insert(heard.end(), part.begin(), part.end());
        }
        return heard;
    }
    std::string m_dir;
};

TEST_F(UserMusic, OnceThroughFileIsHeardAndEndsAtTheStart)
{
    DirectShowObject music;
    ASSERT_TRUE(music.CreateGraph());
    ASSERT_TRUE(music.RenderFile(Fixture("playlist_tone.wav").c_str()));  // 1 s
    EXPECT_NEAR(music.GetDuration(), 1.0f, 0.01f);
    ASSERT_TRUE(music.Play(false));
    EXPECT_TRUE(music.IsPlaying());
    const std::vector<int16_t> heard = Listen(0.5);
    EXPECT_GT(Rms(heard, 4410).left, 5000);
    EXPECT_NEAR(music.GetPosition(), 0.5f, 0.06f);
    Listen(0.7);
    ASSERT_TRUE(WaitFor([&] { return !music.IsPlaying(); }));
    EXPECT_EQ(music.GetState(), 1);
    EXPECT_EQ(music.GetPosition(), 0.0f);
    // A later play starts it again from the start.
    ASSERT_TRUE(music.Play(false));
    EXPECT_GT(Rms(Listen(0.3), 4410).left, 5000);
}

TEST_F(UserMusic, LoopingFileKeepsPlaying)
{
    DirectShowObject music;
    ASSERT_TRUE(music.CreateGraph());
    ASSERT_TRUE(music.RenderFile(Fixture("playlist_piece.OGG").c_str()));  // 0.2 s
    ASSERT_TRUE(music.Play(true));
    const std::vector<int16_t> heard = Listen(1.0);
    EXPECT_TRUE(music.IsPlaying());
    EXPECT_GT(Rms(heard, 44100 * 3 / 4).left, 3000);  // still heard after four rounds
}

TEST_F(UserMusic, VolumeSetWhileMutedIsAppliedAtUnmute)
{
    DirectShowObject music;
    ASSERT_TRUE(music.CreateGraph());
    ASSERT_TRUE(music.RenderFile(Fixture("playlist_tone.wav").c_str()));
    ASSERT_TRUE(music.ToggleMute());
    ASSERT_TRUE(music.SetVolume(40));
    LONG v = 0;
    ASSERT_EQ(music.m_pBasicAudio->get_Volume(&v), S_OK);
    EXPECT_EQ(v, DSBVOLUME_MIN);
    ASSERT_TRUE(music.ToggleMute());
    ASSERT_EQ(music.m_pBasicAudio->get_Volume(&v), S_OK);
    EXPECT_EQ(v, PercentToDsVolume(40));
}

TEST_F(UserMusic, PlaylistPicksTheBackendByTheNamesEnding)
{
    const std::string broken = m_dir + "/broken.mp3";
    std::ofstream(broken) << "not music at all";
    const std::string list = m_dir + "/list.txt";
    std::ofstream(list) << "# my music\n"
                        << "\n"
                        << Fixture("playlist_tone.wav") << "\n"
                        << m_dir << "/missing.ogg\n"
                        << Fixture("playlist_piece.OGG") << "\n"
                        << Fixture("playlist_piece.ogg") << "\n"
                        << broken << "\n";
    LogMark mark;
    CMusicPlayer player;
    ASSERT_TRUE(player.AddPlaylist(list, 0, 100));
    ASSERT_EQ(player.GetTrackCount(), 3u);
    EXPECT_NE(player.GetTrack(0)->m_pDirectShow, nullptr);
    EXPECT_NE(player.GetTrack(1)->m_pDirectShow, nullptr);
    EXPECT_NE(player.GetTrack(2)->m_pOggStream, nullptr);
    // The file that does not play is dropped with the graph's message.
    EXPECT_NE(mark.Text().find("m_pGraphBuilder->RenderFile FAILED: 8004022f\n"), std::string::npos) << mark.Text();
    EXPECT_FALSE(player.AddPlaylist(m_dir + "/no-such-list.txt", 0, 100));

    // Both GStreamer tracks are heard.
    for (int i = 0; i < 2; ++i) {
        MusicTrack* track = player.GetTrack(i);
        track->SetVolume(100);
        track->Play(false);
        EXPECT_GT(Rms(Listen(0.15), 1024).left, 3000) << "track " << i;
        track->Stop();
    }
}

TEST_F(NoSoundDevice, UserMusicNeedsADevice)
{
    CoInitialize(nullptr);
    LogMark mark;
    DirectShowObject music;
    ASSERT_TRUE(music.CreateGraph());
    EXPECT_FALSE(music.RenderFile(Fixture("playlist_tone.wav").c_str()));
    EXPECT_NE(mark.Text().find("m_pGraphBuilder->RenderFile FAILED: 80040256\n"), std::string::npos);
    CoUninitialize();
}

// The sink goes on saying "end of stream" for a moment after a seek's flush
// has passed the graph; the hold widens that moment. An end taken from it
// would end the new round as soon as the graph is free to say so.
TEST_F(UserMusic, ASeekBackFromTheEndIsNotEndedByTheOldEnd)
{
    DirectShowObject music;  // not played through the object: its worker would take the events
    ASSERT_TRUE(music.CreateGraph());
    ASSERT_TRUE(music.RenderFile(Fixture("playlist_piece.OGG").c_str()));  // 0.2 s
    IMediaEvent* events = music.m_pMediaEvent;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    ASSERT_EQ(music.m_pMediaControl->Run(), S_OK);
    Listen(0.3);
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 2000), S_OK);
    ASSERT_EQ(code, EC_COMPLETE);

    dsound_test::HoldSinkFlush(150);
    ASSERT_EQ(music.m_pMediaPosition->put_CurrentPosition(0), S_OK);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 200), E_ABORT) << "event " << code << " before anything was heard";
    EXPECT_GT(Rms(Listen(0.1)).left, 3000);
    // The real end still comes.
    Listen(0.2);
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 2000), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
}

}  // namespace
