// The product's tests: a host that records what the product asks of the
// framework (sounds as opaque tokens), and a 1x1 TGA for maps that must be
// present.
#pragma once
#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Object.h"
#include "ProductHost.h"
#include "Utils/Settings.h"
#include "Utils/TuningControl/TuningControl.h"

namespace product_test {

// Sounds are opaque to the product: tokens stand for them.
inline char g_SoundTokens[2];
// Only the two addresses count: they differ from each other and from null, and FakeHost compares
// them without reading through them. No SoundObject stands behind either, so a token must not be
// dereferenced.
inline SoundObject* const kAmbient = reinterpret_cast<SoundObject*>(&g_SoundTokens[0]);
inline SoundObject* const kDog = reinterpret_cast<SoundObject*>(&g_SoundTokens[1]);

// Calls about sounds and music are mostly written as text into one list, events, so a test can
// check their order as well as their arguments. Other setters keep just the last value, and
// getters answer from public fields that a test may change between calls. The host owns the scene
// it was handed but not the device.
class FakeHost : public ProductHost {
public:
    explicit FakeHost(IDirect3DDevice9* d) : device(d)
    {
        // The member initialiser has already zeroed caps, so every capability not set here reads
        // as 0.
        caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
        caps.MaxTextureWidth = 4096;
        caps.MaxVertexIndex = 0xFFFF;  // 16-bit indices, as the grass sizes its buffers
        caps.MaxPrimitiveCount = 0xFFFF;
    }
    // Frees the last scene handed over. ProductFrameGolden resets its product before its host, so
    // the product is gone by the time this runs.
    virtual ~FakeHost() { delete scene; }

    IDirect3DDevice9* GetDevice() override { return device; }
    const D3DCAPS9& GetDeviceCaps() override { return caps; }
    Node& GetSettings() override { return settings; }
    TuningControl& GetTuning() override { return tuning; }
    // As the framework: the scene held is deleted when a product made after
    // the one that made it hands over its own (the first product is gone).
    void SetCurrentScene(Scene* s) override
    {
        // Handing over the same scene again must not delete it, or the line below would keep a
        // dangling pointer. A null argument deletes the held scene and leaves none.
        if (s != scene)
            delete scene;
        scene = s;
    }
    void SetClearColor(D3DCOLOR c) override { clearColor = c; }
    void SetFullSizeTextures(bool f) override { fullSize = f; }
    void SetLoadingTotal(uint32_t t) override { loadingTotal = t; }
    Scene::CLoadingProgressHandler* GetLoadingProgressHandler() override { return nullptr; }
    Map::CTextureSizeModifier* GetTextureSizeModifier() override { return nullptr; }
    float GetPictureAspect() override { return aspect; }
    // Time stands still until a test moves it: ProductFrameGolden::Advance sets time and elapsed
    // together, and Frame sets elapsed to 0 before it draws.
    double GetSceneTime() override { return time; }
    float GetSceneElapsed() override { return elapsed; }
    void SetFade(float f) override { fade = f; }

    void InitFrameworkSound() override { events.push_back("init"); }
    bool IsSoundReady() override { return soundReady; }
    bool IsMusicReady() override { return musicReady; }
    bool HasMusicPlayer() override { return musicReady; }
    CMusicPlayer* GetMusicPlayer() override { return nullptr; }
    SoundObject* LoadSound(const char* name, bool is3D, bool) override
    {
        // A 3D load of "a.ogg" records "load a.ogg 3D" and returns kDog; every 2D load returns
        // kAmbient, whatever its name.
        events.push_back(std::string("load ") + name + (is3D ? " 3D" : " 2D"));
        return is3D ? kDog : kAmbient;
    }
    void AttachSound(SoundObject*, Object* o) override { events.push_back("attach " + o->GetName()); }
    void PlaySound(SoundObject* s, bool loop) override
    {
        // Any token other than kDog is recorded as birds, null included.
        events.push_back(std::string("play ") + (s == kDog ? "dog" : "birds") + (loop ? " loop" : ""));
    }
    void SetSoundMaxVolume(SoundObject*, int percent) override { events.push_back("max " + std::to_string(percent)); }
    void SetSoundDistances(SoundObject*, float a, float b) override
    {
        // The casts drop the fraction, so 12.9 is recorded as 12.
        events.push_back("distances " + std::to_string(int(a)) + " " + std::to_string(int(b)));
    }
    // std::to_string writes six decimals and the first three characters are kept: 0.5 becomes
    // "0.500000", then "0.5".
    void SetRolloffFactor(float f) override { events.push_back("rolloff " + std::to_string(f).substr(0, 3)); }
    void SetSoundsVolume(int percent) override { soundsVolume = percent; }
    void AddMusicTrack(const std::string& name, int type, int lo, int hi) override
    {
        events.push_back("track " + name + " " + std::to_string(type) + " " + std::to_string(lo) + "-" +
                         std::to_string(hi));
    }
    void SetFirstTrackVolumeRange(int lo, int hi) override
    {
        events.push_back("range " + std::to_string(lo) + "-" + std::to_string(hi));
    }
    void SetMusicVolume(int v) override { musicVolumes.push_back(v); }
    void PlayMusic(bool loop) override { events.push_back(loop ? "music loop" : "music once"); }
    void UpdateMusic() override { ++musicUpdates; }
    void SetFrameworkDefaults() override { events.push_back("framework defaults"); }
    uint32_t GetAdapterVendorId() override { return vendor; }
    uint64_t GetVideoMemoryBytes() override { return memory; }

    IDirect3DDevice9* device;
    D3DCAPS9 caps{};
    Node settings;
    TuningControl tuning;
    Scene* scene = nullptr;
    D3DCOLOR clearColor = 0;
    bool fullSize = false;
    uint32_t loadingTotal = 0;
    float aspect = 4.0f / 3.0f;
    double time = 0;
    float elapsed = 0.04f;
    // Stays at -1 until SetFade is called, as soundsVolume does until SetSoundsVolume.
    float fade = -1;
    bool soundReady = false, musicReady = false;
    std::vector<std::string> events;
    int soundsVolume = -1;
    std::vector<int> musicVolumes;
    int musicUpdates = 0;
    uint32_t vendor = 0x10DE;
    // 256 shifted left by 20 bits is 268435456 bytes, or 256 MiB.
    uint64_t memory = 256ull << 20;
};

// A 1x1 32-bit TGA, so that maps are present.
inline std::string TinyTga()
{
    // A TGA header is 18 bytes. The zeros mean no image ID and no colour map, and they fill the
    // high bytes of the little-endian width and height; with the four bytes of the single pixel
    // the file is 22 bytes long.
    std::string t(18, '\0');
    t[2] = 2;
    t[12] = 1;
    t[14] = 1;
    t[16] = 32;
    t[17] = 8;
    return t + std::string("\x40\x40\x40\xFF", 4);
}

}  // namespace product_test
