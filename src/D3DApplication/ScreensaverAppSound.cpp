// The application's sounds while the player has none: sound and music never
// get ready and the lists stay empty.
#include "D3DApplication/ScreensaverAppInclude.h"
#include "Sound/SoundObject.h"

HRESULT CScreensaverApp::InitSound()
{
    m_bSoundInitPending = false;
    m_bMusicInitPending = false;
    return S_OK;
}

void CScreensaverApp::SetSoundsVolume(int, bool) {}

void CScreensaverApp::ReleaseSounds()
{
    for (SoundObject* sound : m_Sounds)
        delete sound;
    m_Sounds.clear();
}

void CScreensaverApp::UpdateSounds3D() {}

bool CScreensaverApp::SoundsInWallpaperEnabled()
{
    return m_Settings.Get("SoundsInWallpaper").GetInt() > 0;
}

bool CScreensaverApp::MusicInWallpaperEnabled()
{
    return m_Settings.Get("MusicInWallpaper").GetInt() > 0;
}
