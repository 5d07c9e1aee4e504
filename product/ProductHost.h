// What the product scene needs of the application framework that hosts it:
// the device and its capabilities, the settings tree and tuning values, the
// framework's fields the loading sequence and the frame write (current
// scene, clear colour, texture size, loading total, fade), the scene clock,
// and the framework's sound, music and default-settings hooks. The player's
// application class implements it over its framework; tests implement it
// with recording fakes. Borrowed pointers stay owned by the host.
#pragma once
#include <d3d9.h>

#include <cstdint>
#include <string>

#include "Graphics/Map.h"
#include "Scene/Scene.h"

class Node;
class Object;
class SoundObject;
class TuningControl;

class ProductHost {
public:
    virtual IDirect3DDevice9* GetDevice() = 0;
    virtual const D3DCAPS9& GetDeviceCaps() = 0;
    virtual Node& GetSettings() = 0;
    virtual TuningControl& GetTuning() = 0;

    // The framework's current scene: the product creates it; the framework
    // deletes it after ReleaseSceneResources.
    virtual void SetCurrentScene(Scene* scene) = 0;
    virtual void SetClearColor(D3DCOLOR color) = 0;
    virtual void SetFullSizeTextures(bool fullSize) = 0;
    virtual void SetLoadingTotal(uint32_t total) = 0;
    virtual Scene::CLoadingProgressHandler* GetLoadingProgressHandler() = 0;
    virtual Map::CTextureSizeModifier* GetTextureSizeModifier() = 0;
    // Width over height of the picture the scene is drawn into.
    virtual float GetPictureAspect() = 0;

    // The scene clock (seconds) and its step of this frame.
    virtual double GetSceneTime() = 0;
    virtual float GetSceneElapsed() = 0;
    // 1 leaves the frame as drawn, smaller darkens it towards black.
    virtual void SetFade(float factor) = 0;

    // Sound: the framework's own set-up (DirectSound and the music player,
    // each unless the settings disable it) and what it set up.
    virtual void InitFrameworkSound() = 0;
    virtual bool IsSoundReady() = 0;
    // The music player was set up / exists at all.
    virtual bool IsMusicReady() = 0;
    virtual bool HasMusicPlayer() = 0;
    // A sound from the resources, kept in the framework's sound list (which
    // frees it); null when it cannot be loaded.
    virtual SoundObject* LoadSound(const char* name, bool is3D, bool frequencyControl) = 0;
    // The sound follows the node's position (and takes it at once).
    virtual void AttachSound(SoundObject* sound, Object* object) = 0;
    virtual void PlaySound(SoundObject* sound, bool loop) = 0;
    // The sound's volume range becomes 0..percent; its volume is applied again.
    virtual void SetSoundMaxVolume(SoundObject* sound, int percent) = 0;
    virtual void SetSoundDistances(SoundObject* sound, float minDistance, float maxDistance) = 0;
    virtual void SetRolloffFactor(float factor) = 0;
    // Every sound's volume, in percent of its range.
    virtual void SetSoundsVolume(int percent) = 0;
    // Music: a track (type 1 Ogg stream, 2 system playback) and its volume
    // range; the first track's range; the player's and its current track's
    // volume; playing from the current track; the per-frame update.
    virtual void AddMusicTrack(const std::string& name, int type, int volumeMin, int volumeMax) = 0;
    virtual void SetFirstTrackVolumeRange(int volumeMin, int volumeMax) = 0;
    virtual void SetMusicVolume(int volume) = 0;
    virtual void PlayMusic(bool loop) = 0;
    virtual void UpdateMusic() = 0;

    // Defaults: the framework's own, and what they are chosen from.
    virtual void SetFrameworkDefaults() = 0;
    virtual uint32_t GetAdapterVendorId() = 0;
    virtual uint64_t GetVideoMemoryBytes() = 0;

protected:
    ~ProductHost() = default;
};
