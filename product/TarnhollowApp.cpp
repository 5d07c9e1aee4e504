// The product application: identity, and the framework's side of the
// product's hooks.
#include "TarnhollowApp.h"

#include "Sound/SoundObject.h"

// Stands between the screensaver framework and the product. The framework's virtual calls go on to
// m_Product, and the product's requests come back through ProductHost to be answered from the
// framework's fields. InitSound and SetDefaultSettings therefore have two ends: the override leads
// into the product, while InitFrameworkSound and SetFrameworkDefaults lead to the base class's own
// version. The name has to be set before the two titles, which are built from it.
CTarnhollowApp::CTarnhollowApp(std::string commandLine) : CScreensaverApp(std::move(commandLine))
{
    m_strName = "Tarnhollow";
    m_strTitle = m_strName + " 3D Screensaver";
    m_strWallpaperTitle = m_strName + " 3D Animated Wallpaper";
    m_strKey = "tarnhollow";
    m_strVersion = "1.0";
}

CTarnhollowApp::~CTarnhollowApp() = default;

// ---- The framework's hooks -------------------------------------------------

HRESULT CTarnhollowApp::UpdateFrame()
{
    m_Product.UpdateFrame();
    // The product's update returns nothing, so the framework is told of success on every frame.
    return S_OK;
}

void CTarnhollowApp::StartAmbientSounds()
{
    m_Product.StartAmbientSounds();
}

void CTarnhollowApp::LoadScene()
{
    m_Product.LoadScene();
}

HRESULT CTarnhollowApp::InitSound()
{
    m_Product.InitSound();
    // S_OK says nothing about the sound itself; the outcome is read through IsSoundReady and
    // IsMusicReady.
    return S_OK;
}

void CTarnhollowApp::SetDefaultSettings()
{
    m_Product.SetDefaultSettings();
}

void CTarnhollowApp::ReleaseSceneResources()
{
    m_Product.ReleaseSceneResources();
}

void CTarnhollowApp::RenderScene()
{
    m_Product.RenderScene();
}

void CTarnhollowApp::OnValueChanged(const std::string& name, float& value)
{
    m_Product.OnValueChanged(name, value);
}

// ---- The host ---------------------------------------------------------------

IDirect3DDevice9* CTarnhollowApp::GetDevice()
{
    return m_pd3dDevice;
}

const D3DCAPS9& CTarnhollowApp::GetDeviceCaps()
{
    return m_d3dCaps;
}

Node& CTarnhollowApp::GetSettings()
{
    return m_Settings;
}

TuningControl& CTarnhollowApp::GetTuning()
{
    return m_TuningControl;
}

void CTarnhollowApp::SetCurrentScene(Scene* scene)
{
    // Only the pointer is stored; a scene held before is not freed here.
    m_pMainScene = scene;
}

void CTarnhollowApp::SetClearColor(D3DCOLOR color)
{
    m_dwClearColor = color;
}

void CTarnhollowApp::SetFullSizeTextures(bool fullSize)
{
    m_bHighQualityTextures = fullSize ? 1 : 0;
}

void CTarnhollowApp::SetLoadingTotal(uint32_t total)
{
    m_nLoadingTotal = total;
}

Scene::CLoadingProgressHandler* CTarnhollowApp::GetLoadingProgressHandler()
{
    // The application is itself the handler through its framework base, so the pointer is valid
    // only as long as the application.
    return this;
}

Map::CTextureSizeModifier* CTarnhollowApp::GetTextureSizeModifier()
{
    return this;
}

float CTarnhollowApp::GetPictureAspect()
{
    return m_fAspect;
}

double CTarnhollowApp::GetSceneTime()
{
    // Before a frame timer exists the clock stands at 0, and so does the step below.
    return m_pFrameTimer ? m_pFrameTimer->GetTime() : 0.0;
}

float CTarnhollowApp::GetSceneElapsed()
{
    return m_pFrameTimer ? static_cast<float>(m_pFrameTimer->GetElapsedTime()) : 0.0f;
}

void CTarnhollowApp::SetFade(float factor)
{
    m_fFade = factor;
}

void CTarnhollowApp::InitFrameworkSound()
{
    // The base class is named because a plain InitSound would be the override above, which leads
    // back into the product.
    CScreensaverApp::InitSound();
}

bool CTarnhollowApp::IsSoundReady()
{
    return m_bSoundReady;
}

bool CTarnhollowApp::IsMusicReady()
{
    return m_bMusicReady;
}

CMusicPlayer* CTarnhollowApp::GetMusicPlayer()
{
    return m_pMusicPlayer;
}

SoundObject* CTarnhollowApp::LoadSound(const char* name, bool is3D, bool frequencyControl)
{
    // Unqualified, this call would be the method calling itself.
    return CScreensaverApp::LoadSound(name, is3D, frequencyControl);
}

void CTarnhollowApp::SetSoundsVolume(int percent)
{
    CScreensaverApp::SetSoundsVolume(percent, false);
}

void CTarnhollowApp::SetFrameworkDefaults()
{
    CScreensaverApp::SetDefaultSettings();
}

uint32_t CTarnhollowApp::GetAdapterVendorId()
{
    // An adapter number outside the table falls back to entry 0, so the index below stays within
    // bounds.
    const DWORD adapter = m_dwMainAdapter < kMaxAdapters ? m_dwMainAdapter : 0;
    return m_Adapters[adapter].d3dAdapterIdentifier.VendorId;
}

uint64_t CTarnhollowApp::GetVideoMemoryBytes()
{
    // Not known before the adapters are listed.
    return m_dwAdapterVideoMemory == 0xFFFFFFFF ? 0 : m_dwAdapterVideoMemory;
}
