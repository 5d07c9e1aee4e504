// What the product scene needs of the application framework that hosts it:
// the device and its capabilities, the settings tree and tuning values, the
// framework's fields the loading sequence and the frame write (current
// scene, clear colour, texture size, loading total, fade), the scene clock,
// and the framework's sound, music and default-settings hooks (the
// product's own sound work has defaults over the sound objects). The player's
// application class implements it over its framework; tests implement it
// with recording fakes. Borrowed pointers stay owned by the host.
#pragma once
#include <d3d9.h>

#include <cstdint>
#include <string>

#include "Graphics/Map.h"
#include "Scene/Scene.h"

class CMusicPlayer;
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
    // The music player was set up.
    virtual bool IsMusicReady() = 0;
    // The framework's music player; null when it has none.
    virtual CMusicPlayer* GetMusicPlayer() = 0;
    // A sound from the resources, kept in the framework's sound list (which
    // frees it); one that cannot be loaded has no buffer and plays nothing.
    virtual SoundObject* LoadSound(const char* name, bool is3D, bool frequencyControl) = 0;
    // Every sound's volume, in percent of its range and of the user's sound
    // volume.
    virtual void SetSoundsVolume(int percent) = 0;

    // What the product does with the sounds and the music player. The
    // defaults work on the objects themselves; recording hosts override them.
    virtual bool HasMusicPlayer();
    // The sound follows the node's position (and takes it at once).
    virtual void AttachSound(SoundObject* sound, Object* object);
    virtual void PlaySound(SoundObject* sound, bool loop);
    // The sound's volume range becomes 0..percent; its volume is applied again.
    virtual void SetSoundMaxVolume(SoundObject* sound, int percent);
    virtual void SetSoundDistances(SoundObject* sound, float minDistance, float maxDistance);
    // The 3D listener's rolloff.
    virtual void SetRolloffFactor(float factor);
    // Music: a track (type 1 Ogg stream, 2 system playback) and its volume
    // range; the first track's range; the player's and its current track's
    // volume; playing from the current track, without fades; the per-frame
    // update.
    virtual void AddMusicTrack(const std::string& name, int type, int volumeMin, int volumeMax);
    virtual void SetFirstTrackVolumeRange(int volumeMin, int volumeMax);
    virtual void SetMusicVolume(int volume);
    virtual void PlayMusic(bool loop);
    virtual void UpdateMusic();

    // Defaults: the framework's own, and what they are chosen from.
    virtual void SetFrameworkDefaults() = 0;
    virtual uint32_t GetAdapterVendorId() = 0;
    virtual uint64_t GetVideoMemoryBytes() = 0;

protected:
    ~ProductHost() = default;
};
