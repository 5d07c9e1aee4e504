// The product's sound work over the framework's sound objects and music
// player: what a host does unless it records the calls instead.
#include "ProductHost.h"

#include "Sound/DirectSoundSetup.h"
#include "Sound/MusicPlayer.h"
#include "Sound/SoundObject.h"

// Carries sound and music requests to the sound object or music player they concern. A null sound,
// or a null from GetMusicPlayer, turns such a request into a silent no-op, so callers need no
// check of their own. The player is fetched again on each call and never kept here, so a host may
// gain or lose it between calls.
bool ProductHost::HasMusicPlayer()
{
    return GetMusicPlayer() != nullptr;
}

void ProductHost::AttachSound(SoundObject* sound, Object* object)
{
    if (!sound)
        return;
    sound->AttachToObject(object);
    sound->Update();
}

void ProductHost::PlaySound(SoundObject* sound, bool loop)
{
    if (sound)
        sound->PlayBuffer(loop);
}

void ProductHost::SetSoundMaxVolume(SoundObject* sound, int percent)
{
    if (sound)
        sound->SetMaxVolume(percent);
}

void ProductHost::SetSoundDistances(SoundObject* sound, float minDistance, float maxDistance)
{
    if (sound)
        sound->SetObjectProperties(minDistance, maxDistance);
}

// The leading :: picks the global function; without it the call would name this method again and
// recurse without end.
void ProductHost::SetRolloffFactor(float factor)
{
    ::SetRolloffFactor(factor);
}

void ProductHost::AddMusicTrack(const std::string& name, int type, int volumeMin, int volumeMax)
{
    CMusicPlayer* player = GetMusicPlayer();
    if (!player)
        return;
    MusicTrackDesc desc;
    desc.name = name;
    desc.type = type;
    desc.volumeMin = volumeMin;
    desc.volumeMax = volumeMax;
    player->AddTrack(desc);
}

void ProductHost::SetFirstTrackVolumeRange(int volumeMin, int volumeMax)
{
    if (CMusicPlayer* player = GetMusicPlayer())
        if (MusicTrack* first = player->GetTrack(0))
            first->SetVolumeRange(volumeMin, volumeMax);
}

void ProductHost::SetMusicVolume(int volume)
{
    CMusicPlayer* player = GetMusicPlayer();
    if (!player)
        return;
    // The maximum is stored before the track lookup, so it is kept even when there is no current
    // track to change.
    player->m_nVolumeMax = volume;
    if (MusicTrack* current = player->GetTrack(player->GetCurrentTrack()))
        current->SetVolume(volume);
}

void ProductHost::PlayMusic(bool loop)
{
    if (CMusicPlayer* player = GetMusicPlayer())
        player->Play(loop, false);
}

void ProductHost::UpdateMusic()
{
    if (CMusicPlayer* player = GetMusicPlayer())
        player->Update();
}
