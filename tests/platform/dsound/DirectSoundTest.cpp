// The DirectSound layer on the loopback device: what the render holds, and
// the documented answers of the interfaces.
#include "LoopbackFixture.h"

#include <windows.h>

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>

#include <cstring>
#include <string>

using namespace loopback;

namespace {

// Plays generated tones through the DirectSound interfaces and judges them by the samples that
// come out. A typical test makes a buffer with Buffer and Tone, starts it, renders a stretch of
// time with Advance and compares the channel levels from Rms. Cursor positions, notifications and
// status are checked against the same rendered time, so the expected values are exact frame counts
// and no test sleeps. The two DirectSoundDevice tests work without the fixture: they choose the
// device mode themselves and put it back with Reset.
class DirectSoundLoopback : public Fixture {};

TEST_F(DirectSoundLoopback, PlainStereoBufferKeepsItsChannels)
{
    IDirectSoundBuffer* b = Buffer(DSBCAPS_CTRLVOLUME, Format(2), Tone(440, 44100, {0.5, 0.0}));
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    const Levels l = Rms(Advance(0.5));
    // A sine at half amplitude has an RMS of about 0.707 * 16383 = 11585; the bound of about 9830
    // leaves room below that.
    EXPECT_GT(l.left, 0.5 * 32767 * 0.6);
    EXPECT_LT(l.right, 20.0);
}

TEST_F(DirectSoundLoopback, MonoSourceIsLouderOnItsSide)
{
    // DirectSound axes: x right, y up, z forward (the listener's defaults).
    struct Case {
        float x;
        bool leftLouder;
    };
    for (const Case c : {Case{-10, true}, Case{10, false}}) {
        IDirectSoundBuffer* b =
            Buffer(DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, Format(1), Tone(440, 22050, {0.5}));
        IDirectSound3DBuffer* b3 = nullptr;
        ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK);
        ASSERT_EQ(b3->SetPosition(c.x, 0, 10, DS3D_IMMEDIATE), DS_OK);
        ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
        const Levels l = Rms(Advance(0.4));
        // The tone lasts 0.5 s and only 0.4 s were rendered, so without Stop its rest would mix
        // into the next case.
        b->Stop();
        b3->Release();
        // An evenly balanced render makes both comparisons false, and one of the two checks then
        // fails in either case.
        EXPECT_EQ(l.left > 2 * l.right, c.leftLouder) << "x " << c.x << " L " << l.left << " R " << l.right;
        EXPECT_EQ(l.right > 2 * l.left, !c.leftLouder) << "x " << c.x;
    }
}

TEST_F(DirectSoundLoopback, DistanceFollowsTheClampedInverseLaw)
{
    ASSERT_EQ(m_listener->SetRolloffFactor(1.6f, DS3D_IMMEDIATE), DS_OK);
    auto levelAt = [&](float distance) {
        IDirectSoundBuffer* b = Buffer(DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, Format(1), Tone(440, 22050, {0.5}));
        IDirectSound3DBuffer* b3 = nullptr;
        EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK);
        EXPECT_EQ(b3->SetMinDistance(50, DS3D_IMMEDIATE), DS_OK);
        EXPECT_EQ(b3->SetMaxDistance(500, DS3D_IMMEDIATE), DS_OK);
        EXPECT_EQ(b3->SetPosition(0, 0, distance, DS3D_IMMEDIATE), DS_OK);
        b3->Release();
        b->Play(0, 0, 0);
        const Levels l = Rms(Advance(0.4));
        b->Stop();
        return l.left + l.right;
    };
    // Expected gain relative to the minimum distance of 50. At 100 it is 50 / (50 + 1.6 * 50) =
    // 0.385, at 500 it is 50 / 770 = 0.065, and 2000 is clamped to 500 and gives the same.
    auto law = [](double d) {
        d = d < 50 ? 50 : (d > 500 ? 500 : d);
        return 50 / (50 + 1.6 * (d - 50));
    };
    // Dividing by the level at the minimum distance, where the law gives 1, cancels the tone's own
    // loudness and the split between the channels.
    const double near = levelAt(50);
    ASSERT_GT(near, 1000);
    for (float d : {100.0f, 200.0f, 500.0f, 2000.0f})
        EXPECT_NEAR(levelAt(d) / near, law(d), 0.03 * law(d) + 0.002) << "distance " << d;
}

TEST_F(DirectSoundLoopback, ListenerCrossesToOpenAlWithZNegated)
{
    // Three different values, so that swapped axes would show as well as a wrong sign.
    // DirectSound's axes are left-handed and OpenAL's right-handed, hence the flipped z; the
    // program still reads back its own value.
    ASSERT_EQ(m_listener->SetPosition(1, 3, 2, DS3D_IMMEDIATE), DS_OK);
    float x = 0, y = 0, z = 0;
    alGetListener3f(AL_POSITION, &x, &y, &z);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(z, -2);
    D3DVECTOR back{};
    ASSERT_EQ(m_listener->GetPosition(&back), DS_OK);
    EXPECT_EQ(back.z, 2);
}

TEST_F(DirectSoundLoopback, PlayCursorFollowsTheRender)
{
    IDirectSoundBuffer* b = Buffer(DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2, Format(2),
                                   Tone(440, 44100, {0.5, 0.5}));
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    Advance(0.25);
    DWORD play = 0, write = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    // 0.25 s at 44100 Hz is 11025 frames, and a 16-bit stereo frame takes 4 bytes.
    EXPECT_EQ(play, 11025u * 4);
    EXPECT_GT(write, play);  // the pieces queued ahead
    Advance(1.0);            // wraps around the one-second ring
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    // 1.25 s are 55125 frames in all; less one ring of 44100, the cursor is back at 11025.
    EXPECT_EQ(play, 11025u * 4);
    DWORD status = 0;
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
}

TEST_F(DirectSoundLoopback, DataWrittenWhilePlayingIsHeard)
{
    // A one-second ring: silence at first, a tone written into its second half
    // while the first half plays.
    IDirectSoundBuffer* b = Buffer(DSBCAPS_CTRLVOLUME, Format(2), std::vector<int16_t>(88200, 0));
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const std::vector<int16_t> first = Advance(0.25);
    // Byte 88200 is frame 22050, or 0.5 s. The play cursor stands at 0.25 s, and the write must
    // land beyond what is already queued ahead of it to be heard on this pass.
    Write(b, 88200, Tone(440, 22050, {0.5, 0.5}));
    const std::vector<int16_t> rest = Advance(0.75);
    EXPECT_LT(Rms(first).left, 1.0);
    // Leaving 64 frames out on each side keeps the switch from silence to tone, at frame 11025 of
    // this render, out of both measurements.
    EXPECT_LT(Rms(rest, 0, 11025 - 64).left, 1.0);  // 0.25 .. 0.5 s: still silence
    EXPECT_GT(Rms(rest, 11025 + 64).left, 0.5 * 32767 * 0.6);
}

TEST_F(DirectSoundLoopback, OnceThroughBufferStopsAndStartsOver)
{
    IDirectSoundBuffer* b = Buffer(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY, Format(2),
                                   Tone(440, 4410, {0.5, 0.5}));
    IDirectSoundNotify* notify = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), S_OK);
    HANDLE half = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The buffer holds 4410 frames, 0.1 s, so the first event belongs to 0.05 s and the second to
    // the stop.
    const DSBPOSITIONNOTIFY positions[] = {{2205 * 4, half}, {DSBPN_OFFSETSTOP, stop}};
    ASSERT_EQ(notify->SetNotificationPositions(2, positions), DS_OK);
    notify->Release();
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    // 0.06 s is 2646 frames: past the halfway mark at 2205, short of the end at 4410.
    Advance(0.06);
    EXPECT_EQ(WaitForSingleObject(half, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(stop, 0), DWORD(WAIT_TIMEOUT));
    const std::vector<int16_t> tail = Advance(0.1);
    EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_OBJECT_0);
    // Starting from 1 shows that the zeros checked below were really written.
    DWORD status = 1, play = 1;
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(play, 0u);
    // The tail starts at frame 2646, so the buffer's end lies 4410 - 2646 = 1764 frames into it;
    // 64 more are skipped as a margin.
    EXPECT_LT(Rms(tail, 4410 - 2646 + 64).left, 1.0);  // nothing after its end
    CloseHandle(half);
    CloseHandle(stop);
}

TEST_F(DirectSoundLoopback, VolumeIsHundredthsOfADecibel)
{
    IDirectSoundBuffer* b = Buffer(DSBCAPS_CTRLVOLUME, Format(2), Tone(440, 44100, {0.5, 0.5}));
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const double full = Rms(Advance(0.2)).left;
    ASSERT_EQ(b->SetVolume(-2000), DS_OK);  // -20 dB
    // -20 dB is a factor of 10^(-20/20) = 0.1 in amplitude. The first 512 frames are left out so
    // that a transition right after the change does not count.
    const double lower = Rms(Advance(0.2), 512).left;
    EXPECT_NEAR(lower / full, 0.1, 0.005);
    EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
    LONG v = 0;
    // The refused values on both sides of the range -10000 to 0 must leave the last accepted
    // volume in place.
    ASSERT_EQ(b->GetVolume(&v), DS_OK);
    EXPECT_EQ(v, -2000);
}

TEST_F(DirectSoundLoopback, PrimaryBufferWithoutVolumeControl)
{
    dsound_test::RefusePrimaryVolume(true);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
    IDirectSoundBuffer* primary = nullptr;
    EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &primary, nullptr), DSERR_CONTROLUNAVAIL);
    // The same request without volume control must succeed, and still give the 3D listener, which
    // is reached through the primary buffer.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    ASSERT_EQ(m_ds->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
    EXPECT_EQ(primary->SetVolume(-100), DSERR_CONTROLUNAVAIL);
    IDirectSound3DListener* listener = nullptr;
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), S_OK);
    EXPECT_EQ(listener->SetDistanceFactor(0.5f, DS3D_IMMEDIATE), DS_OK);
    float f = 0;
    EXPECT_EQ(listener->GetDistanceFactor(&f), DS_OK);
    EXPECT_EQ(f, 0.5f);
    listener->Release();
    primary->Release();
}

TEST_F(DirectSoundLoopback, LostBufferRefusesUntilRestored)
{
    IDirectSoundBuffer* b = Buffer(DSBCAPS_CTRLVOLUME, Format(2), Tone(440, 4410, {0.5, 0.5}));
    // The 2 is the number of Restore calls that still fail; the third one below succeeds.
    dsound_test::LoseBuffer(b, 2);
    DWORD status = 0;
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DWORD(DSBSTATUS_BUFFERLOST));
    EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);
    void* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(b->Lock(0, 4, &p, &n, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(b->Restore(), DSERR_BUFFERLOST);
    EXPECT_EQ(b->Restore(), DSERR_BUFFERLOST);
    EXPECT_EQ(b->Restore(), DS_OK);
    ASSERT_EQ(b->Lock(0, 4, &p, &n, nullptr, nullptr, 0), DS_OK);
    EXPECT_EQ(*static_cast<int16_t*>(p), 0);  // the contents were lost
    b->Unlock(p, n, nullptr, 0);
    EXPECT_EQ(b->Play(0, 0, 0), DS_OK);
}

TEST_F(DirectSoundLoopback, RefusesWhatDirectSoundRefuses)
{
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        DWORD bytes;
        DWORD flags;
        HRESULT expected;
    };
    WAVEFORMATEX adpcm = Format(1);
    adpcm.wFormatTag = 2;
    WAVEFORMATEX badAlign = Format(2);
    // 16-bit stereo needs 2 * 16 / 8 = 4 bytes per frame, so 3 contradicts the other fields.
    badAlign.nBlockAlign = 3;
    // Each row has one thing wrong. The 2 bytes of "too small" are less than one 4-byte stereo
    // frame.
    const Case cases[] = {
        {"non-PCM", adpcm, 4096, 0, DSERR_BADFORMAT},
        {"block align", badAlign, 4096, 0, DSERR_BADFORMAT},
        {"24-bit", Format(2, 44100, 24), 4096, 0, DSERR_BADFORMAT},
        {"rate too low", Format(2, 50), 4096, 0, DSERR_BADFORMAT},
        {"too small", Format(2), 2, 0, DSERR_INVALIDPARAM},
        {"3D with pan", Format(1), 4096, DSBCAPS_CTRL3D | DSBCAPS_CTRLPAN, DSERR_INVALIDPARAM},
    };
    for (const Case& c : cases) {
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = c.flags;
        desc.dwBufferBytes = c.bytes;
        WAVEFORMATEX f = c.format;
        desc.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &b, nullptr), c.expected) << c.what;
        EXPECT_EQ(b, nullptr) << c.what;
    }
    // 100 frames of 4 bytes make 400 bytes, so offset 400 is the first one past the end. The flags
    // are 0, so even a volume within range is refused for lack of the control.
    IDirectSoundBuffer* b = Buffer(0, Format(2), Tone(440, 100, {0, 0}));
    void* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(b->Lock(400, 4, &p, &n, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetVolume(0), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(b->SetFrequency(22050), DSERR_CONTROLUNAVAIL);
    IDirectSound3DBuffer* b3 = nullptr;
    EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), E_NOINTERFACE);
}

TEST(DirectSoundDevice, NoDeviceIsANormalCase)
{
    dsound_test::SetDeviceMode(dsound_test::DeviceMode::None);
    IDirectSound8* ds = reinterpret_cast<IDirectSound8*>(1);
    EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(ds, nullptr);
    int devices = 0;
    // Without a device the enumeration still succeeds; it just never calls back.
    EXPECT_EQ(DirectSoundEnumerateA(
                  [](GUID*, LPCSTR, LPCSTR, LPVOID count) -> BOOL {
                      ++*static_cast<int*>(count);
                      return TRUE;
                  },
                  &devices),
              DS_OK);
    EXPECT_EQ(devices, 0);
    EXPECT_FALSE(dsound_test::IsDeviceOpen());
    dsound_test::Reset();
}

TEST(DirectSoundDevice, LoopbackEnumeratesThePrimaryDriverFirst)
{
    dsound_test::SetDeviceMode(dsound_test::DeviceMode::Loopback);
    std::vector<std::string> seen;
    DirectSoundEnumerateA(
        [](GUID* guid, LPCSTR description, LPCSTR module, LPVOID out) -> BOOL {
            // The primary driver comes with a null GUID, so the prefix tells it from a real
            // device.
            static_cast<std::vector<std::string>*>(out)->push_back(std::string(guid ? "guid " : "null ") +
                                                                   description + "|" + module);
            return TRUE;
        },
        &seen);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "null Primary Sound Driver|");
    // rfind with position 0 tests for a prefix, which leaves the module name open.
    EXPECT_EQ(seen[1].rfind("guid Loopback|", 0), 0u);
    dsound_test::Reset();
}

}  // namespace
