// The product's sounds and music on the loopback sound device: the host
// stands for the framework (DirectSound, its sound list, the music player)
// and leaves the product's own sound work to the host's defaults over the
// real sound objects.
#include <dsound_test.h>
#include <platform_test.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ProductSceneFixture.h"
#include "Sound/DirectSoundSetup.h"
#include "Sound/MusicPlayer.h"
#include "Sound/SoundObject.h"

namespace {

using namespace product_test;

// Owns the real sound objects and the music player, and hands out plain pointers to them. The
// overrides that only forward to ProductHost name it explicitly, which bypasses FakeHost's own
// versions.
class LoopbackHost : public FakeHost {
public:
    using FakeHost::FakeHost;
    // Releases the music first and then the sounds, while the base host still exists. Both must be
    // gone before the fixture calls ReleaseDirectSound.
    ~LoopbackHost() override
    {
        music.reset();
        sounds.clear();
    }

    void InitFrameworkSound() override
    {
        // If the device fails to open, neither ready flag is touched and no music player is
        // created.
        if (InitDirectSound(nullptr) != S_OK)
            return;
        // Disabling the sounds does not stop the device from opening, so music can play without
        // them. The settings are read here, so a test has to change them before Load.
        soundReady = settings.Get("DisableSound").GetInt() == 0;
        if (settings.Get("DisableMusic").GetInt() == 0) {
            music = std::make_unique<CMusicPlayer>();
            musicReady = true;
        }
    }
    CMusicPlayer* GetMusicPlayer() override { return music.get(); }
    bool HasMusicPlayer() override { return music != nullptr; }
    SoundObject* LoadSound(const char* name, bool is3D, bool frequencyControl) override
    {
        auto sound = std::make_unique<SoundObject>();
        const std::string n = name;
        // The length test comes first because n.size() - 4 would wrap around for a shorter name.
        // For "bark.wav", the four characters from index 4 are compared.
        const bool wave = n.size() >= 4 && n.compare(n.size() - 4, 4, ".wav") == 0;
        // On failure the unique_ptr destroys the half-made object and the list stays unchanged.
        if (FAILED(sound->Create(0, name, wave ? 0 : 1, is3D, frequencyControl)))
            return nullptr;
        sounds.push_back(std::move(sound));
        // The pointer stays valid when the vector grows, since only the unique_ptr moves and not
        // the object. It has to be read from the list, because the move has emptied the local one.
        return sounds.back().get();
    }
    void SetSoundsVolume(int percent) override
    {
        soundsVolume = percent;
        for (auto& sound : sounds)
            sound->SetVolume(percent);
    }

    // The product's own sound work: the host's defaults.
    void AttachSound(SoundObject* s, Object* o) override { ProductHost::AttachSound(s, o); }
    void PlaySound(SoundObject* s, bool loop) override { ProductHost::PlaySound(s, loop); }
    void SetSoundMaxVolume(SoundObject* s, int percent) override { ProductHost::SetSoundMaxVolume(s, percent); }
    void SetSoundDistances(SoundObject* s, float a, float b) override { ProductHost::SetSoundDistances(s, a, b); }
    void SetRolloffFactor(float f) override { ProductHost::SetRolloffFactor(f); }
    void AddMusicTrack(const std::string& n, int type, int lo, int hi) override
    {
        ProductHost::AddMusicTrack(n, type, lo, hi);
    }
    void SetFirstTrackVolumeRange(int lo, int hi) override { ProductHost::SetFirstTrackVolumeRange(lo, hi); }
    void SetMusicVolume(int v) override
    {
        // Every volume is recorded before it is passed on, so that a test can follow the fade from
        // frame to frame.
        musicVolumes.push_back(v);
        ProductHost::SetMusicVolume(v);
    }
    void PlayMusic(bool loop) override { ProductHost::PlayMusic(loop); }
    void UpdateMusic() override { ProductHost::UpdateMusic(); }

    std::vector<std::unique_ptr<SoundObject>> sounds;
    std::unique_ptr<CMusicPlayer> music;
};

// Root mean square over both channels of interleaved stereo: frame f is made of samples 2f and 2f
// + 1, so frames 0 to 1764 cover 3528 samples.
double Rms(const std::vector<int16_t>& s, size_t fromFrame, size_t toFrame)
{
    double sum = 0;
    toFrame = std::min(toFrame, s.size() / 2);
    // After the clamp to the captured length the range may be empty. Returning 0 then avoids a
    // division by zero.
    if (fromFrame >= toFrame)
        return 0;
    for (size_t i = 2 * fromFrame; i < 2 * toFrame; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(2 * (toFrame - fromFrame)));
}

// Bounded real-time wait: the music decoder runs on its own thread.
bool WaitFor(const std::function<bool()>& condition)
{
    // The limit runs on real time, because the manual clock stands still while the decoder thread
    // works.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The condition is tested before the deadline, so one that already holds returns without a
    // sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class ProductSoundTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        // The manual clock and the loopback mode are set before the host is replaced and before
        // any Load can open the device. From here on, sound advances only through Advance.
        platform_test::UseManualClock(true);
        dsound_test::SetDeviceMode(dsound_test::DeviceMode::Loopback);
        host = std::make_unique<LoopbackHost>(device);
    }
    void TearDown() override
    {
        ProductTest::TearDown();
        // The check below means something only after the base has torn down and DirectSound has
        // been released. The reset and the return to the real clock come last, so that later tests
        // start from the normal state.
        ReleaseDirectSound();
        EXPECT_FALSE(dsound_test::IsDeviceOpen()) << "a sound or the music outlived the host";
        dsound_test::Reset();
        platform_test::UseManualClock(false);
    }
    // The cast holds because SetUp put a LoopbackHost there. A test that swaps in another kind of
    // host must not call this.
    LoopbackHost& loopback() { return static_cast<LoopbackHost&>(*host); }
    // Moves the clock and returns what was played since the last capture was taken, as interleaved
    // stereo samples.
    static std::vector<int16_t> Advance(double seconds)
    {
        platform_test::AdvanceClock(seconds);
        return dsound_test::TakeCapture();
    }
};

TEST_F(ProductSoundTest, BirdsPlayAtTheirMaximumAndTheDogBarksWhereItStands)
{
    // Without music, the captured loudness comes from the product's sounds alone.
    host->settings.Get("DisableMusic") = Node::Value(1);
    *host->tuning.GetValuePtr("Sounds.Birds.MaxVolume") = 40;
    *host->tuning.GetValuePtr("Sounds.BarkingDog.MinDistance") = 50;
    *host->tuning.GetValuePtr("Sounds.BarkingDog.MaxDistance") = 500;
    *host->tuning.GetValuePtr("Sounds.RolloffFactor") = 1.6f;
    Load(0);
    SoundObject* birds = product->GetAmbientSound();
    SoundObject* dog = product->GetDogSound();
    ASSERT_TRUE(birds && dog);
    EXPECT_FALSE(birds->Is3D());
    ASSERT_TRUE(dog->Is3D());
    D3DXVECTOR3 at;
    ASSERT_EQ(dog->GetPosition(&at), S_OK);
    EXPECT_NEAR(at.x, 30, 1e-3);
    EXPECT_NEAR(at.y, 40, 1e-3);
    EXPECT_NEAR(at.z, 5, 1e-3);
    float nearest = 0, farthest = 0;
    dog->GetDistances(&nearest, &farthest);
    EXPECT_FLOAT_EQ(nearest, 50);
    EXPECT_FLOAT_EQ(farthest, 500);
    EXPECT_FLOAT_EQ(GetListenerParameters().flRolloffFactor, 1.6f);
    EXPECT_FALSE(birds->IsPlaying()) << "the ambient loop waits for the first frame";

    // After the fade-in every sound is at 100 % of its range: the birds' is 0..40.
    dsound_test::StartCapture();
    // At 3.5 seconds the three-second fade-in is over, so the maximum alone decides the volume.
    host->time = 3.5;
    product->UpdateFrame();
    EXPECT_TRUE(birds->IsPlaying());
    LONG volume = 0;
    ASSERT_EQ(birds->m_pDSBuffer->GetVolume(&volume), DS_OK);
    EXPECT_EQ(volume, PercentToDsVolume(40));
    const std::vector<int16_t> at40 = Advance(4.0);
    EXPECT_GT(Rms(at40, 0, 4 * 44100), 20) << "the birds are heard";

    // Raising the maximum on screen takes effect at once; the same four
    // seconds again are louder by exactly the volume step.
    float unused = 0;
    *host->tuning.GetValuePtr("Sounds.Birds.MaxVolume") = 100;
    // The value was written through its pointer, so the test calls the handler itself with the
    // key.
    product->OnValueChanged("Sounds.Birds.MaxVolume", unused);
    ASSERT_EQ(birds->m_pDSBuffer->GetVolume(&volume), DS_OK);
    // DirectSound counts volume as attenuation in hundredths of a decibel, so 0 is full volume.
    EXPECT_EQ(volume, 0);
    ASSERT_EQ(birds->Stop(), S_OK);  // from the start again
    ASSERT_EQ(birds->PlayBuffer(true), S_OK);
    // Discards what was captured so far, so that the next capture begins with the restarted loop.
    dsound_test::TakeCapture();
    const std::vector<int16_t> at100 = Advance(4.0);
    const size_t from = 22050, to = 4 * 44100;  // past the device's ramp of the change
    // Dividing hundredths of a decibel by 2000 gives the power of ten of the amplitude ratio: a
    // volume of -2000 would mean a factor of 10.
    EXPECT_NEAR(Rms(at100, from, to) / Rms(at40, from, to), std::pow(10.0, -PercentToDsVolume(40) / 2000.0), 0.3);

    // The barbecue animation's frame 200 barks, once per cycle position.
    Object* root = scene()->GetObject("Dog_barbeque_root", 3);
    root->StartMatrixAnimation(0, 8000, 0, 1, -1, false, false);
    // Walks through the animation in steps of a sixtieth of a second and stops short of the
    // barking frame. The timer is set before each update, so that the update sees the new time.
    for (double t = 0; t <= 6.5; t += 1.0 / 60) {
        GetGlobalTimer()->SetTime(t);
        scene()->GetRoot()->Update();
    }
    EXPECT_FALSE(dog->IsPlaying());
    // These steps pass frame 200, which at 30 frames a second lies at 6.67 seconds.
    for (double t = 6.6; t <= 6.8; t += 1.0 / 60) {
        GetGlobalTimer()->SetTime(t);
        scene()->GetRoot()->Update();
    }
    EXPECT_TRUE(dog->IsPlaying());
}

TEST_F(ProductSoundTest, MusicIsHeardWithinTheFirstSecond)
{
    // With the sounds off, everything captured is music.
    host->settings.Get("DisableSound") = Node::Value(1);
    host->settings.Get("MusicVolumePercentage") = Node::Value(100);
    Load(0);
    EXPECT_EQ(product->GetAmbientSound(), nullptr);
    CMusicPlayer* music = loopback().music.get();
    ASSERT_NE(music, nullptr);
    ASSERT_EQ(music->GetTrackCount(), 1u);
    EXPECT_EQ(music->GetTrack(0)->m_nVolumeMax, 70);
    ASSERT_NE(music->GetTrack(0)->m_pOggStream, nullptr) << "the built-in track is an Ogg stream";

    // 25 frames a second from the scene's start.
    dsound_test::StartCapture();
    std::vector<int16_t> heard;
    for (int frame = 0; frame < 25; ++frame) {
        host->time = frame * 0.04;
        product->UpdateFrame();
        COggStream* stream = music->GetTrack(0)->m_pOggStream;
        // The decoder runs in real time while the sound clock is manual. Without this wait the
        // clock could overtake it and the capture would contain gaps.
        ASSERT_TRUE(WaitFor([&] { return stream->GetStream()->GetAvailableSize() <= COggStream::kAheadBytes; }));
        // Each step adds 0.04 x 44100 = 1764 frames, so 25 steps make exactly one second.
        const std::vector<int16_t> part = Advance(0.04);
        heard.insert(heard.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(music->GetTrack(0)->IsPlaying());
    EXPECT_EQ(loopback().musicVolumes.at(1), 0) << "the music starts silent";
    EXPECT_EQ(loopback().musicVolumes.back(), 48);  // 100 x sin(0.96 / 3 x pi / 2)
    const double early = Rms(heard, 0, 1764);  // the first frame
    // The second half of that second, where the fade has already raised the volume.
    const double late = Rms(heard, 22050, 44100);
    EXPECT_GT(late, 20) << "the music is heard within a second";
    EXPECT_GT(late, 10 * early) << "after a silent start";
}

}  // namespace
