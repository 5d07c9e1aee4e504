// The DirectSound set-up: volume conversions, the hardware report, the
// listener and its factors, and the no-device case.
#include "SoundFixture.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>

using namespace soundtest;

namespace {

// Checks the volume conversions first, then what InitDirectSound leaves behind: the device and
// listener globals, the capabilities, the logged report and the speaker text. The loopback fixture
// has already initialised DirectSound when a test body starts, so a test about the initialisation
// itself releases it, sets a log mark and initialises again. SetListener3D takes its directions as
// arguments but the position from a global, which has to be set before the call. The last test
// starts without a device and expects errors or fixed answers.
TEST(SoundVolume, PercentAndHundredthsOfADecibel)
{
    struct Case {
        int percent;
        int volume;
    };
    // The values fit 5000 * log10(percent / 100): 50 gives -1505 and 1 gives exactly -10000,
    // DirectSound's minimum. Zero and negative percents have no logarithm and get the same
    // minimum.
    for (const Case c : {Case{0, -10000}, Case{1, -10000}, Case{50, -1505}, Case{100, 0}, Case{-5, -10000}})
        EXPECT_EQ(PercentToDsVolume(c.percent), c.volume) << c.percent;
    EXPECT_EQ(DsVolumeToPercent(-10000), 0);
    EXPECT_EQ(DsVolumeToPercent(0), 100);
    EXPECT_EQ(DsVolumeToPercent(-1505), 50);
    // The tolerance of 1 is needed at the low end: 1 percent becomes -10000, which converts back
    // to 0.
    for (int p = 1; p <= 100; ++p)
        EXPECT_NEAR(DsVolumeToPercent(PercentToDsVolume(p)), p, 1) << p;
}

class SoundSetup : public LoopbackSound {};

TEST_F(SoundSetup, SpeakerConfigurationTexts)
{
    const std::string stereo = "The audio is played through stereo speakers.\n";
    struct Case {
        DWORD config;
        std::string text;
    };
    // A combined value carries the speaker type and the arc. The arcs 180 and 5 have a sentence of
    // their own; 33 has none, and the text then ends after the first line, newline included.
    const Case cases[] = {
        {DSSPEAKER_HEADPHONE, "The audio is played through headphones."},
        {DSSPEAKER_MONO, "The audio is played through a single speaker."},
        {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 180), stereo + "The speakers are directed over an arc of 180 degrees."},
        {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 5), stereo + "The speakers are directed over an arc of 5 degrees."},
        {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 33), stereo},
        {DSSPEAKER_7POINT1,
         "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer."},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(g_pDS->SetSpeakerConfig(c.config), DS_OK);
        EXPECT_EQ(GetSoundDeviceSpeakerConfig(), c.text) << c.config;
    }
}

TEST_F(SoundSetup, InitReportsTheDeviceAndItsRates)
{
    ReleaseDirectSound();
    // Set between release and initialisation, so the text holds the report of this second start
    // and not the fixture's.
    LogMark mark;
    ASSERT_EQ(InitDirectSound(nullptr), S_OK);
    const std::string log = mark.Text();
    EXPECT_NE(log.find(" Sound device: Primary Sound Driver\n"), std::string::npos);
    EXPECT_NE(log.find(" Sound device parameters:\n"), std::string::npos);
    EXPECT_NE(log.find("  supports primary sound buffers with 16-bit samples\n"), std::string::npos);
    EXPECT_NE(log.find("  supports sample rates from 100 Hz to 200000 Hz\n"), std::string::npos);
    EXPECT_NE(log.find("The speakers are directed over an arc of 20 degrees.\n"), std::string::npos);
    EXPECT_EQ(GetSoundDeviceCaps().dwMinSecondarySampleRate, 100u);
    ASSERT_NE(g_pDSListener, nullptr);
}

TEST_F(SoundSetup, ListenerTakesWorldAxesAndKeepsItsFactors)
{
    // Both factors are set before the listener is placed, to show that SetListener3D leaves them
    // as they are.
    ASSERT_EQ(SetDistanceFactor(0.25f), DS_OK);
    ASSERT_EQ(SetRolloffFactor(1.6f), DS_OK);
    g_vListenerPosition = D3DXVECTOR3(1, 2, 3);
    ASSERT_EQ(SetListener3D(D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 0, 1), 0), DS_OK);
    DS3DLISTENER p{};
    // DirectSound requires the size to be filled in before it writes to the structure.
    p.dwSize = sizeof p;
    ASSERT_EQ(g_pDSListener->GetAllParameters(&p), DS_OK);
    // World Z is up while DirectSound's Y is up, so Y and Z change places: (1, 2, 3) becomes (1,
    // 3, 2).
    EXPECT_EQ(p.vPosition.x, 1);
    EXPECT_EQ(p.vPosition.y, 3);
    EXPECT_EQ(p.vPosition.z, 2);
    EXPECT_EQ(p.vOrientFront.z, 1);  // world +Y is DirectSound's forward
    EXPECT_EQ(p.vOrientTop.y, 1);
    EXPECT_EQ(p.flDistanceFactor, 0.25f);
    EXPECT_EQ(p.flRolloffFactor, 1.6f);
    EXPECT_EQ(GetDistanceFactor(), 0.25f);
    float x = 0, y = 0, z = 0;
    // OpenAL is right-handed where DirectSound is left-handed, so the same position arrives there
    // with its Z negated: (1, 3, -2).
    alGetListener3f(AL_POSITION, &x, &y, &z);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(z, -2);
    // The position is a global that outlives the test, so it is put back for those that follow.
    g_vListenerPosition = D3DXVECTOR3(0, 0, 0);
}

TEST_F(SoundSetup, PrimaryBufferWithoutVolumeControlStillGivesAListener)
{
    // The fixture's primary buffer already exists; the refusal can only show when the buffer is
    // created anew.
    ReleaseDirectSound();
    dsound_test::RefusePrimaryVolume(true);
    LogMark mark;
    // The refused volume control is logged but not fatal: initialisation still succeeds and
    // provides a listener.
    ASSERT_EQ(InitDirectSound(nullptr), S_OK);
    EXPECT_NE(mark.Text().find("  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned "
                               "DSERR_CONTROLUNAVAIL\n"),
              std::string::npos);
    ASSERT_NE(g_pDSListener, nullptr);
    EXPECT_EQ(SetRolloffFactor(2.0f), DS_OK);
    ToggleMutePrimaryBuffer();  // nothing to mute with; must not disturb the listener
    EXPECT_EQ(SetListener3D(D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 0, 1), 0), DS_OK);
}

TEST_F(NoSoundDevice, InitFailsAndTheListenerCallsAnswerFail)
{
    LogMark mark;
    // Initialisation passes on DirectSound's own error code, while the listener calls below answer
    // with a plain E_FAIL and the getters with 0 or a fixed text.
    EXPECT_EQ(InitDirectSound(nullptr), DSERR_NODRIVER);
    EXPECT_NE(mark.Text().find("  InitDirectSound error: DirectSoundCreate8 returned DSERR_NODRIVER\n"),
              std::string::npos);
    EXPECT_EQ(g_pDS, nullptr);
    EXPECT_EQ(SetRolloffFactor(1.6f), E_FAIL);
    EXPECT_EQ(SetListener3D(D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 0, 1), 0), E_FAIL);
    EXPECT_EQ(GetDistanceFactor(), 0.0f);
    EXPECT_EQ(GetSoundDeviceSpeakerConfig(), "unknown speaker config");
}

}  // namespace
