// The application's sounds while the player has none: sound and music never
// get ready, the lists stay empty, and the mute switch keeps its state.
#include "D3DApplication/ScreensaverAppInclude.h"
#include "D3DApplication/ScreensaverSounds.h"

namespace {
bool g_bAllSoundsMuted = false;
}  // namespace

void ToggleMuteAllSounds()
{
    g_bAllSoundsMuted = !g_bAllSoundsMuted;
}

bool AreAllSoundsMuted()
{
    return g_bAllSoundsMuted;
}

HRESULT CScreensaverApp::InitSound()
{
    m_bSoundInitPending = false;
    m_bMusicInitPending = false;
    return S_OK;
}

void CScreensaverApp::SetSoundsVolume(int, bool) {}

void CScreensaverApp::ReleaseSounds()
{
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
