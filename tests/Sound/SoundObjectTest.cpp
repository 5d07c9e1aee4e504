// Static sounds: volumes and their ranges, muting, 3D placement heard in the
// loopback render, replay rules, buffer loss, and the silent objects of a
// machine without a sound device.
#include "SoundFixture.h"
#include "Sound/SoundObject.h"

#include <Engine/Object.h>

#include <cfloat>
#include <memory>

using namespace soundtest;

namespace {

// Puts static sounds through their calls and checks the outcome mostly on the DirectSound buffer
// or in the captured render, beyond what the calls answer. A test makes a sound with Make, changes
// it, moves the clock with Advance, and then reads volume, cursor or loudness. Following an
// attached object and starting a repeated sound again are done by Update, which the tests call
// themselves. Sounds are also reachable through global functions that mute them all, list them, or
// find one by its object. The last test runs without a device, where the calls have to fail
// quietly.
class StaticSound : public LoopbackSound {
protected:
    std::unique_ptr<SoundObject> Make(const char* name, int reader, bool is3D, bool frequency = false)
    {
        auto s = std::make_unique<SoundObject>();
        // A fatal ASSERT is not allowed in a function that returns a value, so after a failed
        // Create the test still goes on with the object.
        EXPECT_EQ(s->Create(0, name, reader, is3D, frequency), S_OK) << name;
        return s;
    }
    static LONG BufferVolume(SoundObject& s)
    {
        // 1 lies above DirectSound's highest volume, 0, so a failed GetVolume cannot pass for a
        // real reading.
        LONG v = 1;
        s.m_pDSBuffer->GetVolume(&v);
        return v;
    }
};

TEST_F(StaticSound, VolumeRangeMapsWithTrunc)
{
    auto s = Make("tone16_stereo.wav", 0, false);
    s->SetVolumeRange(20, 80);
    struct Case {
        int percent;
        LONG volume;
    };
    // Over 20..80, 50 percent is 20 + 60 * 50 / 100 = 50, which converts to -1505, and 0 percent
    // is 20, which converts to -3495.
    for (const Case c : {Case{50, -1505}, Case{0, -3495}, Case{100, PercentToDsVolume(80)}}) {
        EXPECT_EQ(s->SetVolume(c.percent), S_OK);
        EXPECT_EQ(BufferVolume(*s), c.volume) << c.percent;
    }
    s->SetMaxVolume(40);  // range 0..40, the last volume (100) again
    EXPECT_EQ(BufferVolume(*s), PercentToDsVolume(40));
}

TEST_F(StaticSound, MutedSoundRemembersItsVolume)
{
    auto s = Make("tone16_stereo.wav", 0, false);
    s->SetVolume(100);
    s->ToggleMute();
    EXPECT_EQ(BufferVolume(*s), DSBVOLUME_MIN);
    // The call reports failure because the sound is muted, yet it stores the 30 for later.
    EXPECT_EQ(s->SetVolume(30), E_FAIL);
    EXPECT_EQ(BufferVolume(*s), DSBVOLUME_MIN);
    // The global toggle flips this muted sound back on, and it comes back with the 30 asked for
    // while muted, not the earlier 100.
    ToggleMuteAllSounds();
    EXPECT_EQ(BufferVolume(*s), PercentToDsVolume(30));
}

TEST_F(StaticSound, NamesAndCreationDetails)
{
    SoundObject byId;
    // With no name given, the resource id serves both to find the sound and to make up its name.
    ASSERT_EQ(byId.Create(112, nullptr, 0, true, true), S_OK);
    EXPECT_EQ(byId.GetName(), "Sound id 112");
    EXPECT_NEAR(byId.GetDuration(), 0.25f, 1e-4f);
    EXPECT_EQ(byId.GetCreationFrequency(), 44100u);
    EXPECT_TRUE(byId.Is3D());
    EXPECT_TRUE(byId.IsInSoftware());
    DSBCAPS caps{};
    ASSERT_EQ(byId.GetCaps(&caps), DS_OK);
    // The mask limits the comparison to the low 16 flag bits.
    EXPECT_EQ(caps.dwFlags & 0xFFFF, DWORD(0x8090 | DSBCAPS_CTRLFREQUENCY | DSBCAPS_LOCSOFTWARE));
    ASSERT_EQ(byId.SetFrequency(1), DS_OK);
    EXPECT_EQ(byId.GetFrequency(), 100u);  // the device's lowest rate
    // A minimum distance of 0 is not kept: it comes back as FLT_EPSILON, while the maximum is
    // stored as given.
    ASSERT_EQ(byId.SetObjectProperties(0, 100), DS_OK);
    float lo = 0, hi = 0;
    byId.GetDistances(&lo, &hi);
    EXPECT_EQ(lo, FLT_EPSILON);
    EXPECT_EQ(hi, 100);

    SoundObject wrongReader;
    // The file exists and readers 0 and 1 are known, so the failure comes from the reader number 2
    // alone.
    EXPECT_EQ(wrongReader.Create(0, "tone16_stereo.wav", 2, false, false), E_FAIL);
    LogMark mark;
    SoundObject missing;
    EXPECT_EQ(missing.Create(0, "no such sound.ogg", 1, false, false), E_FAIL);
    EXPECT_NE(mark.Text().find("  CCOggSoundRead::Open error: fopen call failed\n"), std::string::npos);
}

TEST_F(StaticSound, ReplayRewindsA3DSoundAndLeavesA2DSound)
{
    struct Case {
        bool is3D;
        DWORD expectedCursor;
    };
    // The cursor counts bytes, two per mono frame. A 3D sound starts over at the second play, so
    // only the last 0.1 s shows: 4410 * 2 = 8820. A 2D sound plays on through 0.3 s: 13230 * 2 =
    // 26460.
    for (const Case c : {Case{true, 4410u * 2}, Case{false, 8820u * 2 + 4410u * 2}}) {
        auto s = Make("tone_mono.ogg", 1, c.is3D);
        ASSERT_EQ(s->PlayBuffer(false), S_OK);
        Advance(0.2);
        ASSERT_EQ(s->PlayBuffer(false), S_OK);
        Advance(0.1);
        DWORD play = 0;
        ASSERT_EQ(s->m_pDSBuffer->GetCurrentPosition(&play, nullptr), DS_OK);
        EXPECT_EQ(play, c.expectedCursor) << (c.is3D ? "3D" : "2D");
        EXPECT_TRUE(s->IsPlaying());
        s->Stop();
    }
}

TEST_F(StaticSound, WorldLeftIsHeardOnTheLeft)
{
    // The camera at the origin looks along world +Y with Z up: world -X is the
    // left of the picture.
    g_vListenerPosition = D3DXVECTOR3(0, 0, 0);
    ASSERT_EQ(SetListener3D(D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 0, 1), 0), DS_OK);
    struct Case {
        float x;
        bool left;
    };
    for (const Case c : {Case{-10, true}, Case{10, false}}) {
        auto s = Make("tone_mono.ogg", 1, true);
        ASSERT_EQ(s->SetPosition(D3DXVECTOR3(c.x, 10, 0)), DS_OK);
        ASSERT_EQ(s->PlayBuffer(false), S_OK);
        const Levels l = Rms(Advance(0.3));
        s->Stop();
        // The factor of 2 makes a centred sound fail: with equal channels both comparisons are
        // false, though one is expected to be true.
        EXPECT_EQ(l.left > 2 * l.right, c.left) << c.x << ": " << l.left << " / " << l.right;
        EXPECT_EQ(l.right > 2 * l.left, !c.left) << c.x;
    }
}

TEST_F(StaticSound, AttachedSoundFollowsItsObject)
{
    // Declared before the sound, so that on an early exit the sound is destroyed while its object
    // still exists.
    Object dog("Dummy_Dog");
    dog.GetWorldMatrix()._41 = 5;
    dog.GetWorldMatrix()._42 = 6;
    dog.GetWorldMatrix()._43 = 7;
    auto s = Make("tone_mono.ogg", 1, true);
    // Attaching takes over the object's position at once: the translation row is read back below
    // before any Update.
    s->AttachToObject(&dog);
    D3DXVECTOR3 p;
    ASSERT_EQ(s->GetPosition(&p), DS_OK);
    EXPECT_EQ(p, D3DXVECTOR3(5, 6, 7));
    EXPECT_EQ(FindSoundByObject(&dog), s.get());
    dog.GetWorldMatrix()._41 = -1;
    // A later move of the object reaches the sound only through Update. Going through the global
    // list also shows that the sound is in it.
    for (SoundObject* each : GetSoundList())
        each->Update();
    ASSERT_EQ(s->GetPosition(&p), DS_OK);
    EXPECT_EQ(p.x, -1);
    s->DetachObject();
    EXPECT_EQ(FindSoundByObject(&dog), nullptr);
}

TEST_F(StaticSound, RepeatedPlayStartsAgainFromUpdate)
{
    auto s = Make(Fixture("tone16_mono.wav").c_str(), 0, false);  // 0.25 s
    ASSERT_EQ(s->PlayRepeated(3), S_OK);
    // PlayRepeated makes the first start itself. After that, a count that drops but stays above
    // zero marks a new start, and the drop to 0 marks the end: 3 to 2 and 2 to 1 add two starts,
    // which makes 3.
    int starts = 1;
    for (int frame = 0; frame < 40; ++frame) {
        Advance(0.05);
        const int before = s->m_nRepeatCount;
        s->Update();
        if (s->m_nRepeatCount < before && s->m_nRepeatCount > 0)
            ++starts;
    }
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(s->m_nRepeatCount, 0);
    EXPECT_FALSE(s->IsPlaying());
}

TEST_F(StaticSound, LostBufferIsRestoredAndReadAgain)
{
    auto s = Make("tone16_stereo.wav", 0, false);
    // A copy of the samples from before the loss, since a restored DirectSound buffer does not
    // bring its old contents back.
    std::vector<BYTE> before(s->m_dwLength);
    void* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(s->m_pDSBuffer->Lock(0, s->m_dwLength, &p, &n, nullptr, nullptr, 0), DS_OK);
    std::memcpy(before.data(), p, n);
    s->m_pDSBuffer->Unlock(p, n, nullptr, 0);

    dsound_test::LoseBuffer(s->m_pDSBuffer, 3);
    // PlayBuffer has to do the whole recovery by itself: restore the buffer, read the sound again
    // and start it.
    ASSERT_EQ(s->PlayBuffer(false), S_OK);
    ASSERT_EQ(s->m_pDSBuffer->Lock(0, s->m_dwLength, &p, &n, nullptr, nullptr, 0), DS_OK);
    EXPECT_EQ(std::memcmp(before.data(), p, n), 0);
    s->m_pDSBuffer->Unlock(p, n, nullptr, 0);
    EXPECT_GT(Rms(Advance(0.1)).left, 1000);
}

TEST_F(StaticSound, RestoreGivesUpAfterASecond)
{
    auto s = Make("tone16_stereo.wav", 0, false);
    // Far more than the 3 of the test above, so the buffer is still lost when PlayBuffer stops
    // trying. The error is passed on and the sound is not marked as playing.
    dsound_test::LoseBuffer(s->m_pDSBuffer, 1000000);
    EXPECT_EQ(s->PlayBuffer(false), DSERR_BUFFERLOST);
    EXPECT_FALSE(s->m_bPlaying);
}

TEST_F(NoSoundDevice, SoundsAreSilentObjects)
{
    // The result is ignored because this call is bound to fail here; the set-up tests check its
    // error.
    InitDirectSound(nullptr);
    LogMark mark;
    SoundObject s;
    EXPECT_EQ(s.Create(0, "birds01.ogg", 1, false, false), E_FAIL);
    EXPECT_NE(mark.Text().find("  SoundObject error: No DirectSound interface\n"), std::string::npos);
    EXPECT_EQ(s.PlayBuffer(true), E_FAIL);
    EXPECT_EQ(s.SetVolume(50), E_FAIL);
    EXPECT_EQ(s.GetVolume(), 0);
    EXPECT_EQ(s.Stop(), E_FAIL);
    EXPECT_FALSE(s.IsPlaying());
    EXPECT_EQ(s.SetPosition(D3DXVECTOR3(1, 2, 3)), E_FAIL);
    // These two have no result to check; they just have to cope with an object that has no buffer.
    s.ToggleMute();
    s.Update();
}

}  // namespace
