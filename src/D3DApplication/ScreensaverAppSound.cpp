// The application's sounds: DirectSound and the music player set up once,
// the product's sounds in one owned list scaled by the user's volume, the
// 3D listener following the camera, the wallpaper menu's sound and music
// switches, and the release at exit.
#include "D3DApplication/ScreensaverAppInclude.h"
#include "Scene/Camera.h"
#include "Sound/DirectSoundSetup.h"
#include "Sound/MusicPlayer.h"
#include "Sound/SoundObject.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"
#include "Utils/SysUtils.h"

#include <cmath>

namespace {

constexpr const char* kSourceName = "src/D3DApplication/ScreensaverAppSound.cpp";

void LogSoundError(unsigned line)
{
    LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, line);
}

// DirectSound for sound or music; a start that failed half way leaves
// nothing behind, so a later attempt starts clean.
bool StartDirectSound(HWND window)
{
    if (SUCCEEDED(InitDirectSound(window)))
        return true;
    if (g_pDS)
        ReleaseDirectSound();
    LogPrint(&g_MainLog, "Warning: DirectSound init failed!\n");
    return false;
}

// Where a node stands as the scene's next update places it: sound set-up
// runs after loading, before the first update has composed the world
// matrices of moving nodes (static ones keep theirs).
D3DXMATRIX WorldOf(const Object* object)
{
    if (object->IsStatic())
        return object->GetWorldMatrix();
    D3DXMATRIX world = object->GetLocalMatrix();
    if (const Object* parent = object->GetParent()) {
        const D3DXMATRIX parentWorld = WorldOf(parent);
        D3DXMatrixMultiply(&world, &world, &parentWorld);
    }
    return world;
}

}  // namespace

HRESULT CScreensaverApp::InitSound()
{
    // A machine without a sound device: found out (and logged) once, not
    // again for the music.
    bool noDevice = false;
    if (m_bSoundInitPending) {
        m_bSoundInitPending = false;
        const bool disabled = m_Settings.Get("DisableSound").GetInt() != 0;
        if (!disabled && StartDirectSound(m_hWnd)) {
            m_bSoundReady = true;
            ApplySoundDistanceScale();
        } else if (!disabled) {
            m_Settings.Get("DisableSound") = Node::Value(1);  // for this run only
            noDevice = true;
        }
    }
    if (m_bMusicInitPending) {
        m_bMusicInitPending = false;
        m_pMusicPlayer = new CMusicPlayer;
        if (m_Settings.Get("DisableMusic").GetInt() != 0)
            return S_OK;
        if (noDevice) {
            m_Settings.Get("DisableMusic") = Node::Value(1);
            return S_OK;
        }
        if (!m_bSoundReady && !StartDirectSound(m_hWnd)) {
            m_Settings.Get("DisableMusic") = Node::Value(1);
            return S_OK;
        }
        m_bMusicReady = true;
    }
    return S_OK;
}

void CScreensaverApp::ApplySoundDistanceScale()
{
    // Two markers one metre apart give DirectSound its metre.
    if (!m_pMainScene)
        return;
    Object* first = m_pMainScene->GetObject("Dummy_meter01", 3);
    Object* second = m_pMainScene->GetObject("Dummy_meter02", 3);
    if (!first || !second)
        return;
    const D3DXMATRIX a = WorldOf(first);
    const D3DXMATRIX b = WorldOf(second);
    const D3DXVECTOR3 d(b._41 - a._41, b._42 - a._42, b._43 - a._43);
    const float distance = D3DXVec3Length(&d);
    if (!(distance > 0) || !std::isfinite(1.0f / distance))
        return;  // markers on one spot give no scale; the default stays
    const float factor = 1.0f / distance;
    if (SUCCEEDED(SetDistanceFactor(factor)))
        LogPrint(&g_MainLog, " SetDistanceFactor: %f\n", factor);
    else
        LogSoundError(__LINE__);
}

SoundObject* CScreensaverApp::LoadSound(const char* name, bool is3D, bool frequencyControl)
{
    auto* sound = new SoundObject;
    if (m_bSoundReady) {
        const std::string n = name ? name : "";
        LogPrint(&g_MainLog, "Loading sound %s\n", n.c_str());
        const bool wave = n.size() > 4 && (n.compare(n.size() - 4, 4, ".wav") == 0 ||
                                           n.compare(n.size() - 4, 4, ".WAV") == 0);
        if (FAILED(sound->Create(0, n.c_str(), wave ? 0 : 1, is3D, frequencyControl)))
            LogSoundError(__LINE__);
        else if (FAILED(sound->SetVolume(m_Settings.Get("SoundsVolumePercentage").GetInt())))
            LogSoundError(__LINE__);
    }
    if (m_Sounds.empty()) {
        // The first sound plays once unheard, so that the device has made
        // its first buffer ready before a sound is meant to be heard.
        const int before = sound->GetVolume();
        sound->SetVolume(0);
        sound->PlayBuffer(false);
        sound->Stop();
        sound->SetVolume(before);
    }
    m_Sounds.push_back(sound);
    return sound;
}

SoundObject* CScreensaverApp::LoadSound(const std::string& name, bool is3D, bool frequencyControl)
{
    return LoadSound(name.c_str(), is3D, frequencyControl);
}

void CScreensaverApp::SetSoundsVolume(int percent, bool only3D)
{
    const int setting = m_Settings.Get("SoundsVolumePercentage").GetInt();
    const int volume = static_cast<int>(static_cast<float>(percent) / 100.0f * static_cast<float>(setting));
    for (SoundObject* sound : m_Sounds) {
        if (!sound || (only3D && !sound->m_pDS3DBuffer))
            continue;
        sound->SetVolume(volume);
    }
}

void CScreensaverApp::SetMusicPlayerVolume(int percent)
{
    if (!m_pMusicPlayer)
        return;
    m_pMusicPlayer->m_nVolumeMax = percent;
    if (MusicTrack* track = m_pMusicPlayer->GetTrack(m_pMusicPlayer->GetCurrentTrack()))
        track->SetVolume(percent);
}

void CScreensaverApp::ReleaseSounds()
{
    for (SoundObject*& sound : m_Sounds) {
        if (!sound)
            continue;
        if (sound->m_pDSBuffer)
            sound->Stop();
        delete sound;
        sound = nullptr;
    }
    if (m_pMusicPlayer) {
        m_pMusicPlayer->Stop(false);
        delete m_pMusicPlayer;  // its tracks and the music library go with it
        m_pMusicPlayer = nullptr;
    }
}

void CScreensaverApp::UpdateSounds3D()
{
    for (SoundObject* sound : GetSoundList())
        sound->Update();
    Camera* camera = m_pMainScene ? m_pMainScene->GetCurrentCamera() : nullptr;
    if (!camera)
        return;
    if (const D3DXVECTOR3* position = camera->GetWorldPosition())
        g_vListenerPosition = *position;
    g_vListenerVelocity = D3DXVECTOR3(0, 0, 0);
    const D3DXVECTOR3 front = camera->GetViewDirection();
    const D3DXVECTOR3 top = camera->GetUpVector();
    SetListener3D(front, top, 0.0f);
}

bool CScreensaverApp::SoundsInWallpaperEnabled()
{
    return m_Settings.Get("SoundsInWallpaper").GetInt() > 0;
}

bool CScreensaverApp::MusicInWallpaperEnabled()
{
    return m_Settings.Get("MusicInWallpaper").GetInt() > 0;
}

void CScreensaverApp::ToggleSoundsInWallpaper()
{
    const unsigned on = SoundsInWallpaperEnabled() ? 0 : 1;
    m_Settings.Get("SoundsInWallpaper") = Node::Value(static_cast<int>(on));
    if (m_bActive)
        ToggleMuteAllSounds();
    else
        m_bSoundsMutedByPause = on != 0;  // the resume unmutes only what is switched on
    WriteRegistryString(HKEY_LOCAL_MACHINE, ScreensaverSettingsKey(m_strTitle), "SoundsInWallpaper",
                        FormatString("2: %u", on), true);
}

void CScreensaverApp::ToggleMusicInWallpaper()
{
    if (!m_pMusicPlayer)
        return;
    const unsigned on = MusicInWallpaperEnabled() ? 0 : 1;
    m_Settings.Get("MusicInWallpaper") = Node::Value(static_cast<int>(on));
    if (m_bActive)
        m_pMusicPlayer->ToggleMute();
    else
        m_bMusicMutedByPause = on != 0;
    WriteRegistryString(HKEY_LOCAL_MACHINE, ScreensaverSettingsKey(m_strTitle), "MusicInWallpaper",
                        FormatString("2: %u", on), true);
}

void CScreensaverApp::OnProgress(int done, int total)
{
    OnLoadingProgress(done, total);
}
