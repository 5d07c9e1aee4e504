// The scene viewer: device, engine services, scene, animations and frames.
#include "SceneViewer.h"

#include <d3d9_test.h>
#include <d3dx9.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "Effects/EffectManager.h"
#include "Graphics/BufferManager.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/TexMap.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Scene/Skinning.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

namespace sceneview {

// Owns a Direct3D 9 device and one scene at a time, and draws that scene in fixed time steps.
// CreateDevice has to succeed before Load, because the scene is built on the device; Load then
// applies material effects, starts the animations and sets up skinning, in that order.
// RenderFrames advances the global timer, runs the hooks around the scene's update and lays the
// fade on top; ReadPixels and SavePng work from a system-memory copy of the back buffer. The
// timer, storages and render-state manager are process-wide, which is why the destructor undoes
// their setup.
std::string DefaultEffectsDir()
{
    return TARN_SHIPPED_EFFECTS_DIR;
}

Viewer::Viewer(const Options& options) : m_Options(options)
{
    if (m_Options.effectsDir.empty())
        m_Options.effectsDir = DefaultEffectsDir();
    // Before any node exists: the nodes' animation timers follow the global
    // timer they see when they are made.
    EnableDebugTimer();
    GetGlobalTimer()->SetSpeed(m_Options.frameStep);
}

// Tears down from the users to what they use: the scene goes first, while the managers and the
// device still exist, and the device goes before the Direct3D object that made it. Also handles a
// viewer whose CreateDevice failed or was never called, when the pointers are still null.
Viewer::~Viewer()
{
    ReleaseScene();
    EffectManager::DestroyInstance();
    // The main storage was given the addresses of two members of this viewer, so they have to be
    // taken out before those members are destroyed.
    if (m_bStoragesAdded) {
        Storage::CMainStorage::Instance()->RemoveStorage(&m_PackStorage);
        Storage::CMainStorage::Instance()->RemoveStorage(&m_EffectStorage);
    }
    CVertexBufferManager::Set(nullptr);
    CIndexBufferManager::Set(nullptr);
    ResetTextureFormatSupport();
    CResourceManager::SetInstance(nullptr);
    if (CRenderStateManager* rsm = CRenderStateManager::Instance(); rsm && m_pDevice)
        DeleteRenderStateManager(rsm);
    if (m_pDevice)
        m_pDevice->Release();
    if (m_pD3d)
        m_pD3d->Release();
}

bool Viewer::CreateDevice()
{
    // The backend is chosen before Direct3DCreate9, so that the objects made below come from it.
    if (!d3d9_test::SetBackend("gl")) {
        m_Error = "the gl backend is not available";
        return false;
    }
    m_pD3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!m_pD3d) {
        m_Error = "Direct3DCreate9 failed";
        return false;
    }
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = static_cast<UINT>(m_Options.width);
    pp.BackBufferHeight = static_cast<UINT>(m_Options.height);
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // Headless devices still want a window handle; the backend draws into
    // its own target when the handle names no window.
    pp.hDeviceWindow = m_Options.window ? m_Options.window : reinterpret_cast<HWND>(uintptr_t(0x5CE0));
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    // Present does not wait for the vertical blank, so frames run as fast as they can be drawn;
    // engine time comes from the fixed step, not from the display.
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    const HRESULT hr = m_pD3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                            D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_pDevice);
    if (FAILED(hr)) {
        m_Error = std::string("CreateDevice failed: ") + DXGetErrorStringA(hr);
        return false;
    }
    // DrawFade and the destructor reach the device's cached states through this singleton, so it
    // is tied to the device as soon as there is one.
    CRenderStateManager::Instance()->Init(m_pDevice);
    return true;
}

bool Viewer::Load(const std::string& packPath)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Made absolute while the caller's working directory is still in force; after the chdir below
    // a relative path would point elsewhere.
    const fs::path pack = fs::absolute(packPath, ec);
    if (ec || !fs::is_regular_file(pack, ec)) {
        m_Error = "no such pack: " + packPath;
        return false;
    }
    if (chdir(pack.parent_path().c_str()) != 0) {
        m_Error = "cannot enter the folder of " + packPath;
        return false;
    }
    // Done once per viewer, however many packs it loads. The flag also tells the destructor that
    // there is something to remove.
    if (!m_bStoragesAdded) {
        m_PackStorage.SetRootDirectory("");
        m_EffectStorage.SetRootDirectory(m_Options.effectsDir.c_str());
        Storage::CMainStorage::Instance()->AddStorage(&m_PackStorage, false);
        Storage::CMainStorage::Instance()->AddStorage(&m_EffectStorage, false);
        m_bStoragesAdded = true;
    }
    // The old scene is gone before the clock returns to zero and the new one is made, so every
    // pack starts at time 0 and its nodes never see the previous pack's time.
    ReleaseScene();
    GetGlobalTimer()->SetTime(0);
    m_pScene = std::make_unique<Scene>(m_pDevice);
    const std::string name = pack.filename().string();
    // The log keeps growing across loads, so only text added from here on is searched. With 500
    // characters logged so far, the search starts at offset 500 and a parse failure of an earlier
    // pack is not taken for one of this pack.
    const size_t logMark = g_MainLog.GetText().size();
    if (m_pScene->PreloadSceneFile(name) == 0) {
        m_Error = "the pack holds nothing: " + packPath;
        return false;
    }
    if (g_MainLog.GetText().find("FAILED to parse scene file", logMark) != std::string::npos) {
        m_Error = "the pack does not parse: " + packPath;
        return false;
    }
    m_pScene->Load(name);
    m_pScene->SetOcclusionEnabled(true);
    // Comes before ApplySkinning, which puts its own "Skinned.*" pattern on material copies; run
    // afterwards, the ".*" walk would visit those copies too and could replace that pattern.
    ApplyMaterialEffects();
    StartAnimations();
    ApplySkinning();
    return true;
}

// Gathers the nodes with bone weights first and changes them in a second loop, so the registry is
// not being walked while modifiers and materials are added. The count covers these nodes in every
// mode, including Off, where nothing else happens.
void Viewer::ApplySkinning()
{
    m_nSkinnedNodes = 0;
    std::vector<GeomObject*> skinned;
    for (const auto& [name, object] : m_pScene->GetRegistry()) {
        // Type 0 marks a GeomObject; the static_cast below relies on this test.
        if (object->GetType() != 0)
            continue;
        GeomObject* node = static_cast<GeomObject*>(object);
        for (unsigned i = 0; i < node->GetNumMeshes(); ++i)
            if (!node->GetMesh(i)->GetBlendData().empty()) {
                // One weighted mesh is enough; the break keeps a node with several from being
                // listed twice.
                skinned.push_back(node);
                break;
            }
    }
    m_nSkinnedNodes = skinned.size();
    for (GeomObject* node : skinned) {
        if (m_Options.skinning == Skinning::Cpu) {
            // Bound to the bones as the load left them: their first keys.
            m_SkinModifiers.push_back(std::make_unique<SkeletalAnimationModifierSSE>(m_pScene.get()));
            node->AddModifier(m_SkinModifiers.back().get());
        } else if (m_Options.skinning == Skinning::Gpu) {
            for (unsigned i = 0; i < node->GetNumMeshes(); ++i) {
                Mesh* mesh = node->GetMesh(i);
                Material* source = mesh->GetMaterial();
                if (!source || mesh->GetBlendData().empty())
                    continue;
                // A copy of its own, so that unskinned meshes keep theirs.
                const std::string name = source->GetName() + ".skinned";
                // Meshes that share a material also share its skinned copy: the first one creates
                // "body.skinned" from "body", later ones find it by name. This expects one pass
                // per scene, since a second would start from the copy and make
                // "body.skinned.skinned".
                Material* copy = m_pScene->FindMaterial(name);
                if (!copy) {
                    copy = new Material(*source, name);
                    copy->SetEffectNameTemplate("Skinned.*");
                    m_pScene->SetMaterial(name, copy);
                }
                mesh->SetMaterial(copy);
            }
            node->SetEnableHardwareSkinning(true);
        }
    }
}

// A material chooses its effect by a name pattern that the scene's script
// normally sets; packs made for this viewer carry it in the material's
// metadata as "effect".
void Viewer::ApplyMaterialEffects()
{
    m_pScene->ForEachMaterial(".*", [](Material* material) {
        const nlohmann::json& metadata = material->GetMetadata();
        // The type checks come first because metadata is free-form JSON: a material without an
        // object there, or with an "effect" that is not a string, keeps the pattern it has.
        if (metadata.is_object() && metadata.contains("effect") && metadata["effect"].is_string())
            material->SetEffectNameTemplate(metadata["effect"].get<std::string>());
    });
}

// Every keyed node and every node with mesh frames plays its animation in a
// loop, as the product's scripts start them.
void Viewer::StartAnimations()
{
    for (const auto& [name, object] : m_pScene->GetRegistry()) {
        if (object->HasMatrixAnimation() && object->GetAnimationEnd() > 0)
            object->StartMatrixAnimation(0, object->GetAnimationEnd(), 0, 1, -1, false, false);
        if (object->GetType() != 0)
            continue;
        GeomObject* node = static_cast<GeomObject*>(object);
        MeshAnimationTrack& track = node->GetMeshAnimation();
        const size_t frames = track.GetFrameTimeCount();
        // A single frame spans no time, so there is nothing to play.
        if (frames >= 2) {
            // Track times are in seconds, the call takes whole milliseconds; adding 0.5 rounds to
            // the nearest, so 0.0667 s gives 67 rather than 66.
            const auto ms = [](float seconds) { return static_cast<unsigned>(seconds * 1000.0f + 0.5f); };
            node->StartMeshAnimation(ms(track.GetFrameTime(0)), ms(track.GetFrameTime(frames - 1)), 0, 1, -1, false);
        }
    }
}

// Empty before a scene is loaded. Objects of type 2 are looked up again by name to get a Camera
// pointer, and one that the lookup does not return is left out.
std::vector<Camera*> Viewer::Cameras() const
{
    std::vector<Camera*> cameras;
    if (!m_pScene)
        return cameras;
    for (Object* object : m_pScene->FindObjects(".*"))
        if (object->GetType() == 2)
            if (Camera* camera = m_pScene->GetCamera(object->GetName()))
                cameras.push_back(camera);
    return cameras;
}

// Does nothing without a scene. The order inside a frame matters: the clock moves first so that
// hooks and scene see the new time, the before-scene hook can still move nodes, and the fade comes
// last so that it darkens the overlays as well.
void Viewer::RenderFrames(Camera* camera, int frames)
{
    if (!m_pScene)
        return;
    m_pScene->SetCurrentCamera(camera);
    for (int i = 0; i < frames; ++i) {
        GetGlobalTimer()->Update();
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(120, 160, 210), 1.0f, 0);
        m_pDevice->BeginScene();
        if (m_BeforeSceneHook)
            m_BeforeSceneHook();
        m_pScene->Update();
        if (m_FrameHook)
            m_FrameHook();
        DrawFade();
        m_pDevice->EndScene();
        m_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
    }
}

// Returns a surface the caller must Release, or null on failure. GetRenderTargetData needs a
// system-memory target of the same size and format, hence the values taken from the back buffer's
// description.
IDirect3DSurface9* Viewer::CopyBackBuffer()
{
    IDirect3DSurface9* back = nullptr;
    if (FAILED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)))
        return nullptr;
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    if (SUCCEEDED(m_pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                         &copy, nullptr)) &&
        FAILED(m_pDevice->GetRenderTargetData(back, copy))) {
        // Reached only when the surface was made but the transfer failed; if creation failed, copy
        // is still null and is returned as it is.
        copy->Release();
        copy = nullptr;
    }
    back->Release();
    return copy;
}

bool Viewer::ReadPixels(std::vector<uint8_t>* rgba)
{
    IDirect3DSurface9* copy = CopyBackBuffer();
    if (!copy)
        return false;
    D3DSURFACE_DESC desc;
    copy->GetDesc(&desc);
    D3DLOCKED_RECT lr;
    const bool ok = SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY));
    if (ok) {
        rgba->resize(static_cast<size_t>(desc.Width) * desc.Height * 4);
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x) {
                // Rows are Pitch bytes apart, which may be more than Width * 4, while the output
                // is packed tightly. The 4 bytes per pixel hold for the X8R8G8B8 back buffer that
                // CreateDevice asks for.
                const BYTE* p = static_cast<const BYTE*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch + x * 4;
                uint8_t* o = rgba->data() + (static_cast<size_t>(y) * desc.Width + x) * 4;
                // X8R8G8B8 lies in memory as blue, green, red, unused, so red and blue trade
                // places and alpha is set to opaque.
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
                o[3] = 255;
            }
        copy->UnlockRect();
    }
    copy->Release();
    return ok;
}

bool Viewer::SavePng(const std::string& path)
{
    IDirect3DSurface9* copy = CopyBackBuffer();
    if (!copy)
        return false;
    const HRESULT hr = D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, copy, nullptr, nullptr);
    copy->Release();
    return SUCCEEDED(hr);
}

// Blends a black rectangle over the whole picture; at brightness 1 or more it draws nothing.
void Viewer::DrawFade()
{
    if (m_fBrightness >= 1.0f)
        return;
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR colour;
    };
    const float w = static_cast<float>(m_Options.width), h = static_cast<float>(m_Options.height);
    // The clamp keeps a negative brightness at full black instead of overflowing the byte.
    // Brightness 0.25 gives 0.75 * 255 + 0.5 = 191.75, stored as 191, which leaves about a quarter
    // of the picture's light.
    const BYTE alpha = static_cast<BYTE>(std::clamp(1.0f - m_fBrightness, 0.0f, 1.0f) * 255.0f + 0.5f);
    const D3DCOLOR black = D3DCOLOR_ARGB(alpha, 0, 0, 0);
    const Vertex quad[4] = {{0, 0, 0, 1, black}, {w, 0, 0, 1, black}, {0, h, 0, 1, black}, {w, h, 0, 1, black}};
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    // Paired with PopStates below, so the states set in between do not leak into the next frame's
    // scene.
    rsm->PushStates();
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_LIGHTING, FALSE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Colour and alpha are taken from the vertices alone, so a texture still bound from the scene
    // has no effect; disabling stage 1 ends the blending chain there.
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetPixelShader(nullptr);
    // Pre-transformed vertices: positions are in back-buffer pixels, and no camera or world matrix
    // applies.
    m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    rsm->PopStates();
}

void Viewer::ReleaseScene()
{
    // The scene goes before the modifiers, so no node is left holding a pointer to a destroyed
    // modifier.
    m_pScene.reset();
    // The nodes held them by pointer; both are gone now.
    m_SkinModifiers.clear();
}

}  // namespace sceneview
