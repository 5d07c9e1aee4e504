// Sound: CPU per second of audio for decoding the music, for mixing the
// product's load (the looping birds, the barking dog in 3D, the streamed
// music) and 32 3D sources on the loopback device, and for a user's music
// file through the DirectShow graph. Each iteration is one second of audio;
// the time per iteration is the CPU share of one core that real time needs.
// bench_sound --levels prints the peak and RMS level of ten seconds of the
// product's sound as the loopback device renders it.
#include "Sound/MusicPlayer.h"
#include "Sound/SoundObject.h"

#include <dsound_test.h>
#include <platform_test.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kSounds = TARN_SOUND_DIR;

struct LoopbackSound {
    LoopbackSound()
    {
        dsound_test::SetDeviceMode(dsound_test::DeviceMode::Loopback);
        InitDirectSound(nullptr);
    }
    ~LoopbackSound()
    {
        ReleaseDirectSound();
        dsound_test::Reset();
    }
};

void RenderSecond()
{
    static std::vector<int16_t> out(44100 * 2);
    dsound_test::Render(44100, out.data());
    benchmark::DoNotOptimize(out.data());
}

void BM_DecodeMusic(benchmark::State& state)
{
    COggSoundRead reader;
    if (FAILED(reader.Open(0, (kSounds + "/Music01.ogg").c_str()))) {
        state.SkipWithError("Music01.ogg");
        return;
    }
    std::vector<BYTE> second(176400);
    for (auto _ : state) {
        UINT got = 0;
        reader.Read(static_cast<UINT>(second.size()), second.data(), &got);
        if (got < second.size())
            reader.Reset();
    }
}
BENCHMARK(BM_DecodeMusic)->Unit(benchmark::kMillisecond);

// The product's load: birds looping at 40 %, the dog barking in 3D, the
// music streamed by its worker.
struct ProductSound {
    LoopbackSound device;
    std::unique_ptr<SoundObject> birds = std::make_unique<SoundObject>();
    std::unique_ptr<SoundObject> dog = std::make_unique<SoundObject>();
    std::unique_ptr<CMusicPlayer> music = std::make_unique<CMusicPlayer>();

    ProductSound()
    {
        birds->Create(0, (kSounds + "/birds01.ogg").c_str(), 1, false, false);
        dog->Create(0, (kSounds + "/Dog_Barking_mono.ogg").c_str(), 1, true, false);
        birds->SetMaxVolume(40);
        birds->SetVolume(100);
        dog->SetObjectProperties(D3DXVECTOR3(-30, 60, 0), D3DXVECTOR3(0, 0, 0), 50, 500);
        SetRolloffFactor(1.6f);
        g_vListenerPosition = D3DXVECTOR3(0, 0, 0);
        SetListener3D(D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 0, 1), 0);
        MusicTrackDesc desc{(kSounds + "/Music01.ogg"), 0, 1, 0, 100};
        music->AddTrack(desc);
        if (MusicTrack* t = music->GetTrack(0))
            t->SetVolumeRange(0, 70);
        music->Play(true, false);
        birds->PlayBuffer(true);
    }
    ~ProductSound()
    {
        music.reset();
        birds.reset();
        dog.reset();
    }
    // One second of audio; the dog barks once a second. The music's worker
    // keeps its ring ahead in real time, so each second waits for it a little.
    void Second()
    {
        dog->PlayBuffer(false);
        for (int slice = 0; slice < 10; ++slice) {
            std::vector<int16_t> out(4410 * 2);
            dsound_test::Render(4410, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
};

void BM_MixProductLoad(benchmark::State& state)
{
    ProductSound product;
    for (auto _ : state)
        product.Second();
}
BENCHMARK(BM_MixProductLoad)->Unit(benchmark::kMillisecond);

void BM_Mix3DSources(benchmark::State& state)
{
    LoopbackSound device;
    std::vector<std::unique_ptr<SoundObject>> sources;
    for (int i = 0; i < state.range(0); ++i) {
        auto s = std::make_unique<SoundObject>();
        s->Create(0, (kSounds + "/fixtures/tone_mono.ogg").c_str(), 1, true, false);
        const float a = i * 6.2831853f / state.range(0);
        s->SetObjectProperties(D3DXVECTOR3(std::cos(a) * 80, std::sin(a) * 80, 0), D3DXVECTOR3(0, 0, 0), 50, 500);
        s->PlayBuffer(true);
        sources.push_back(std::move(s));
    }
    for (auto _ : state)
        RenderSecond();
}
BENCHMARK(BM_Mix3DSources)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_UserMusicFile(benchmark::State& state)
{
    LoopbackSound device;
    DirectShowObject file;
    if (!file.CreateGraph() || !file.RenderFile((kSounds + "/fixtures/playlist_tone.wav").c_str())) {
        state.SkipWithError("no graph");
        return;
    }
    file.Play(true);
    for (auto _ : state) {
        // The decoder keeps half a second ahead; render in tenths so it can.
        for (int slice = 0; slice < 10; ++slice) {
            std::vector<int16_t> out(4410 * 2);
            dsound_test::Render(4410, out.data());
            Sleep(1);
        }
    }
}
BENCHMARK(BM_UserMusicFile)->Unit(benchmark::kMillisecond);

// Peak and RMS (dBFS) of ten seconds of the product's sound.
int PrintLevels()
{
    ProductSound product;
    std::vector<int16_t> all;
    for (int second = 0; second < 10; ++second) {
        product.dog->PlayBuffer(false);
        for (int slice = 0; slice < 10; ++slice) {
            std::vector<int16_t> out(4410 * 2);
            Sleep(20);  // lets the music's worker keep ahead
            dsound_test::Render(4410, out.data());
            all.insert(all.end(), out.begin(), out.end());
        }
    }
    double sum = 0;
    int peak = 0;
    for (int16_t s : all) {
        sum += double(s) * s;
        peak = std::max(peak, std::abs(int(s)));
    }
    const double rms = std::sqrt(sum / all.size());
    std::printf("ten seconds of the product's sound on loopback: peak %d (%.1f dBFS), RMS %.0f (%.1f dBFS)\n", peak,
                20 * std::log10(peak / 32767.0), rms, 20 * std::log10(rms / 32767.0));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--levels") == 0)
        return PrintLevels();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
