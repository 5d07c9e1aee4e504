// The music player: its command queue, the sequences of Play, Stop and Next
// worked off by Update on a fixed-step frame clock, fades, and the tracks'
// volume ranges. Tracks are real backends on the loopback device.
#include "SoundFixture.h"
#include "Sound/MusicPlayer.h"

using namespace soundtest;

namespace {

// Tests the command queue alone with plain integer codes, then whole players: a test adds tracks,
// calls Play or Stop, steps frames, and reads state and volume in between. Commands lists the
// waiting codes without removing them, so a queue can be compared with a literal list. The fixture
// owns the player, which has to be built after DirectSound is up. The last test builds a second
// player of its own, because it needs the log lines written by the constructor.
std::vector<int> Commands(const MusicCommandQueue& q)
{
    std::vector<int> out;
    for (const auto& c : q.Commands())
        out.push_back(c.first);
    return out;
}

TEST(MusicCommandQueue, UrgentPushCutsTheWaitingSequence)
{
    struct Case {
        std::vector<std::pair<int, int>> before;
        std::vector<int> after;
    };
    // Normally an urgent push drops what is waiting: 6, 4, 0, 8 become just 11. In the second case
    // the head is already urgent, and the waiting 4 and 1 survive with the new 11 behind them.
    const Case cases[] = {
        {{{6, 0}, {4, 0}, {0, 0}, {8, 0}}, {11}},
        {{{11, 1}, {4, 0}, {1, 0}}, {11, 4, 1, 11}},
        {{}, {11}},
    };
    for (const Case& c : cases) {
        MusicCommandQueue q;
        for (const auto& p : c.before)
            q.Push(p.first, p.second);
        q.Push(11, 1);
        EXPECT_EQ(Commands(q), c.after);
        EXPECT_TRUE(q.HeadIsUrgent());
    }
    // Urgency belongs to the entry and not to the queue: once the urgent 11 is popped, the 4
    // pushed without the second argument makes the head ordinary again.
    MusicCommandQueue q;
    q.Push(11, 1);
    q.Push(4);
    EXPECT_EQ(q.Pop(), 11);
    EXPECT_FALSE(q.HeadIsUrgent());
    EXPECT_EQ(q.Pop(), 4);
    EXPECT_EQ(q.Pop(), 0);  // empty
}

class MusicPlayer : public LoopbackSound {
protected:
    void SetUp() override
    {
        LoopbackSound::SetUp();
        EnableDebugTimer();
        // Sixteen such steps make exactly one second, so the fade tests can compare volumes for
        // equality.
        GetGlobalTimer()->SetSpeed(0.0625f);  // exact in binary
        m_player = std::make_unique<CMusicPlayer>();
    }
    void TearDown() override
    {
        // The tracks play through DirectSound, so the player has to go before the base class
        // releases it.
        m_player.reset();
        LoopbackSound::TearDown();
    }
    // One frame: 1/16 s of frame time and of sound.
    void Frame()
    {
        // Both clocks move before Update, so the commands it works off see the frame time and the
        // sound at the same moment.
        GetGlobalTimer()->Update();
        Advance(0.0625);
        m_player->Update();
    }
    bool AddWave(const char* resource)
    {
        MusicTrackDesc d;
        d.name = resource;
        // Type 0 gives a track backed by a static sound (m_pSound), type 1 one backed by an Ogg
        // stream (m_pOggStream).
        d.type = 0;
        return m_player->AddTrack(d);
    }
    bool AddOgg(const char* resource)
    {
        MusicTrackDesc d;
        d.name = resource;
        d.type = 1;
        return m_player->AddTrack(d);
    }
    std::unique_ptr<CMusicPlayer> m_player;
};

TEST_F(MusicPlayer, NothingHappensBeforeTheFirstPlay)
{
    ASSERT_TRUE(AddWave("tone16_stereo.wav"));
    // Goes straight into the queue, past Play: Update must leave a waiting command alone until
    // Play has been called.
    m_player->m_Queue.Push(CMusicPlayer::CmdPlayLooped);
    m_player->Update();
    EXPECT_EQ(m_player->GetActiveTrack(), -1);
    EXPECT_EQ(m_player->GetState(), 0);
    EXPECT_FALSE(m_player->GetTrack(0)->IsPlaying());
    EXPECT_FALSE(m_player->IsBassUsable());
}

TEST_F(MusicPlayer, TracksPlayInTurnAtFullVolume)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(AddWave("tone16_stereo.wav"));  // 0.25 s each
    EXPECT_EQ(m_player->GetTrack(0)->GetVolume(), 0);  // a new track starts at its minimum
    m_player->Play(false, false);
    std::vector<int> order;
    // 40 frames are 2.5 s, while one round of three tracks needs 0.75 s, which leaves ample time
    // for the wrap back to track 0.
    for (int frame = 0; frame < 40; ++frame) {
        const int active = m_player->GetActiveTrack();
        // Looks before the frame is stepped, so the track started by Play itself is recorded too.
        // Frames with no active track are passed over, and a track is noted once per change.
        if (active >= 0 && (order.empty() || order.back() != active)) {
            order.push_back(active);
            EXPECT_EQ(m_player->GetActive()->GetVolume(), 100) << "track " << active;
            EXPECT_TRUE(m_player->GetActive()->IsPlaying());
        }
        Frame();
    }
    // Must be fatal: begin() + 4 below is invalid on a shorter list.
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4), (std::vector<int>{0, 1, 2, 0}));
}

TEST_F(MusicPlayer, FadeInThenFadeOutAndStop)
{
    ASSERT_TRUE(AddOgg("Music01.ogg"));
    m_player->Play(true, true);
    EXPECT_EQ(m_player->GetState(), CMusicPlayer::CmdFadeIn);
    MusicTrack* track = m_player->GetTrack(0);
    for (int frame = 0; frame < 8; ++frame)
        Frame();
    EXPECT_EQ(track->GetVolume(), 50);  // half a second of the one-second fade-in

    // A stop asked during the fade-in does nothing.
    m_player->Stop(true);
    EXPECT_EQ(m_player->GetState(), CMusicPlayer::CmdFadeIn);
    EXPECT_EQ(Commands(m_player->m_Queue), (std::vector<int>{5, 10}));

    // 8 + 12 frames are 1.25 s, a quarter of a second past the end of the fade-in.
    for (int frame = 0; frame < 12; ++frame)
        Frame();
    EXPECT_EQ(m_player->GetState(), CMusicPlayer::CmdWaitFadeOutPoint);
    EXPECT_EQ(track->GetVolume(), 100);
    EXPECT_TRUE(track->IsPlaying());

    // The same call that was ignored during the fade-in now takes effect, and at once: the state
    // changes without a frame in between.
    m_player->Stop(true);
    EXPECT_EQ(m_player->GetState(), CMusicPlayer::CmdFadeOut);
    for (int frame = 0; frame < 16; ++frame)
        Frame();
    EXPECT_EQ(track->GetVolume(), 50);  // one second of the two-second fade-out
    // 16 + 18 frames are 2.125 s, two frames more than the fade-out takes, so the stop behind it
    // has been worked off. The active track is then -1, while the current track keeps its index.
    for (int frame = 0; frame < 18; ++frame)
        Frame();
    EXPECT_EQ(m_player->GetActiveTrack(), -1);
    EXPECT_FALSE(track->IsPlaying());
    EXPECT_EQ(m_player->GetCurrentTrack(), 0);  // no next track
}

TEST_F(MusicPlayer, MaxVolumeZeroSilencesAtOnce)
{
    ASSERT_TRUE(AddOgg("Music01.ogg"));
    m_player->Play(true, false);
    MusicTrack* track = m_player->GetTrack(0);
    EXPECT_EQ(track->GetVolume(), 100);
    // Advance moves the sound without updating the player, so the silence below has to come from
    // SetMaxVolume itself.
    const std::vector<int16_t> loud = Advance(0.2);
    m_player->SetMaxVolume(0);
    EXPECT_EQ(track->GetVolume(), 0);
    EXPECT_EQ(track->m_pOggStream->GetVolume(), 0);
    const std::vector<int16_t> quiet = Advance(0.2);
    EXPECT_GT(Rms(loud).left, 1000);
    EXPECT_LT(Rms(quiet, 512).left, 2);  // the device ramps a change over its first mix
}

TEST_F(MusicPlayer, TrackVolumeRangeMapsWithTrunc)
{
    ASSERT_TRUE(AddOgg("Music01.ogg"));
    MusicTrack* track = m_player->GetTrack(0);
    track->SetVolumeRange(20, 60);
    struct Case {
        int percent;
        int volume;
    };
    // The percent is spread over the range: 50 gives 20 + 40 * 50 / 100 = 40.
    for (const Case c : {Case{100, 60}, Case{0, 20}, Case{50, 40}}) {
        track->SetVolume(c.percent);
        EXPECT_EQ(track->GetVolume(), c.volume) << c.percent;
        // The stream's volume has been through hundredths of a decibel and back, which can shift
        // it by one, so the expected value takes the same round trip.
        EXPECT_EQ(track->m_pOggStream->GetVolume(), DsVolumeToPercent(PercentToDsVolume(c.volume)));
    }
}

TEST_F(MusicPlayer, WithoutTheOutsideLibraryOwnBackendsPlay)
{
    LogMark mark;
    CMusicPlayer player;
    EXPECT_NE(mark.Text().find("Loading bass library FAILED!\n"), std::string::npos);
    MusicTrackDesc ogg{"Music01.ogg", 0, 1, 0, 100};
    MusicTrackDesc wave{"tone16_stereo.wav", 0, 0, 0, 100};
    // The type picks the backend and the file name does not: Ogg data under type 0 is refused, and
    // the track count stays at 2.
    MusicTrackDesc oggAsWave{"Music01.ogg", 0, 0, 0, 100};
    ASSERT_TRUE(player.AddTrack(ogg));
    ASSERT_TRUE(player.AddTrack(wave));
    EXPECT_FALSE(player.AddTrack(oggAsWave));
    ASSERT_EQ(player.GetTrackCount(), 2u);
    EXPECT_NE(player.GetTrack(0)->m_pOggStream, nullptr);
    EXPECT_NE(player.GetTrack(1)->m_pSound, nullptr);
}

}  // namespace
