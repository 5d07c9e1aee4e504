// The product application.
#include "TarnhollowApp.h"

#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"

#include <cmath>

CTarnhollowApp::CTarnhollowApp(std::string commandLine) : CScreensaverApp(std::move(commandLine))
{
    m_strName = "Tarnhollow";
    m_strTitle = m_strName + " 3D Screensaver";
    m_strWallpaperTitle = m_strName + " 3D Animated Wallpaper";
    m_strKey = "tarnhollow";
    m_strVersion = "1.0";
}

CTarnhollowApp::~CTarnhollowApp() = default;

void CTarnhollowApp::SetDefaultSettings()
{
    CScreensaverApp::SetDefaultSettings();
    // The quality level and video mode from the adapter in use.
    const AdapterInfo& adapter = m_Adapters[m_dwMainAdapter < kMaxAdapters ? m_dwMainAdapter : 0];
    const DWORD vendor = adapter.d3dAdapterIdentifier.VendorId;
    const DWORD ps = m_d3dCaps.PixelShaderVersion;
    const unsigned pixelShader = D3DSHADER_VERSION_MAJOR(ps) * 10 + D3DSHADER_VERSION_MINOR(ps);
    const DWORD memory = m_dwAdapterVideoMemory == 0xFFFFFFFF ? 0 : m_dwAdapterVideoMemory >> 20;
    int quality = 0;
    auto set = [&](const char* name, int value) { m_Settings.Get(name) = Node::Value(value); };
    if ((vendor == 0x10DE || vendor == 0x1002) && pixelShader >= 20) {
        set("UseDesktopRes", 0);
        if (memory > 256 && m_d3dCaps.MaxTextureWidth >= 8192) {
            quality = 4;
            set("UseDesktopRes", 1);
        } else if (memory > 128) {
            quality = 3;
            set("UseDesktopRes", 1);
        } else {
            quality = memory > 64 ? 2 : 1;
        }
        set("ModeWidth", 1024);
        set("ModeHeight", 768);
    } else {
        quality = pixelShader >= 14 && memory > 64 ? 1 : 0;
        set("ModeWidth", 800);
        set("ModeHeight", 600);
        set("UseDesktopRes", 0);
    }
    set("GraphicsQuality", quality);
    set("ModeFormat", memory < 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8);
    set("MusicVolumePercentage", 60);
    set("SoundsVolumePercentage", 80);
    set("CameraRockingPercentage", 100);
    set("ShowPeople", 1);
}

void CTarnhollowApp::LoadScene()
{
    m_pMainScene = new Scene(m_pd3dDevice);
    LogPrint(&g_MainLog, "Loading scene...\n");
    m_nLoadingTotal = m_pMainScene->PreloadSceneFile(kScenePack);
    m_pMainScene->Load(kScenePack, this);

    // Materials name their effects in the pack's metadata; keyed and
    // vertex-animated nodes play in a loop.
    m_pMainScene->ForEachMaterial(".*", [](Material* material) {
        const nlohmann::json& metadata = material->GetMetadata();
        if (metadata.is_object() && metadata.contains("effect") && metadata["effect"].is_string())
            material->SetEffectNameTemplate(metadata["effect"].get<std::string>());
    });
    for (const auto& [name, object] : m_pMainScene->GetRegistry()) {
        if (object->HasMatrixAnimation() && object->GetAnimationEnd() > 0)
            object->StartMatrixAnimation(0, object->GetAnimationEnd(), 0, 1, -1, false, false);
        if (object->GetType() == 0) {
            GeomObject* node = static_cast<GeomObject*>(object);
            MeshAnimationTrack& track = node->GetMeshAnimation();
            const size_t frames = track.GetFrameTimeCount();
            if (frames >= 2) {
                const auto ms = [](float s) { return static_cast<unsigned>(s * 1000.0f + 0.5f); };
                node->StartMeshAnimation(ms(track.GetFrameTime(0)), ms(track.GetFrameTime(frames - 1)), 0, 1, -1,
                                         false);
            }
        }
        SetCameraAspectCallback(object, m_fAspect);
    }
    m_pSceneCamera = m_pMainScene->GetCamera("MainCamera01");
    if (!m_pSceneCamera)
        for (const auto& [name, object] : m_pMainScene->GetRegistry())
            if ((m_pSceneCamera = m_pMainScene->GetCamera(name)))
                break;
    if (!m_pSceneCamera)
        LogPrint(&g_MainLog, "Warning: %s has no camera\n", kScenePack);
    m_pMainScene->SetCurrentCamera(m_pSceneCamera);

    m_TuningControl.AddParameterLink3("BackgroundColor.r", "BackgroundColor.g", "BackgroundColor.b",
                                      [this](float r, float g, float b) {
                                          m_dwClearColor = D3DCOLOR_ARGB(255, static_cast<int>(r * 255) & 0xFF,
                                                                         static_cast<int>(g * 255) & 0xFF,
                                                                         static_cast<int>(b * 255) & 0xFF);
                                      });
}

void CTarnhollowApp::ReleaseSceneResources()
{
    m_pSceneCamera = nullptr;
}

void CTarnhollowApp::RenderScene()
{
    if (m_pMainScene)
        m_pMainScene->Update();
}

HRESULT CTarnhollowApp::UpdateFrame()
{
    // The scene fades in from the splash over its first three seconds.
    const double t = m_pFrameTimer->GetTime();
    m_fFade = t < 3.0 ? static_cast<float>(std::sin(t / 3.0 * M_PI / 2.0)) : 1.0f;
    return S_OK;
}
