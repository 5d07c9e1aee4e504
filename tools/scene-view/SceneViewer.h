// Draws a scene pack through its cameras on the gl backend: the device
// (headless, or into a window that the caller made), the engine services a
// scene needs (render-state cache, main storage with the pack's folder and
// the shipped effect files), the scene with its animations started, and a
// fixed-step frame loop on the engine's debug timer so that the same frame
// count gives the same picture. Used by the scene-view tool, the scene's
// golden-image test and the scene benchmark. One viewer per process at a
// time; main thread only.
#pragma once
#include <d3d9.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Storage/Storage.h"

class Camera;
class Scene;
class SkeletalAnimationModifierSSE;

namespace sceneview {

// How meshes with bones are drawn: skinned on the CPU by a modifier (as the
// product's animation controller attaches it), skinned on the device (their
// materials switch to the "Skinned.*" effects), or left in the bind pose.
enum class Skinning { Cpu, Gpu, Off };

struct Options {
    int width = 640;
    int height = 480;
    // The window to present into; null draws headless into the back buffer.
    HWND window = nullptr;
    // Folder of the effect files (the shipped ones by default).
    std::string effectsDir;
    // Seconds of engine time per frame.
    float frameStep = 1.0f / 30.0f;
    Skinning skinning = Skinning::Cpu;
};

// The shipped effect files of this source tree.
std::string DefaultEffectsDir();

class Viewer {
public:
    explicit Viewer(const Options& options);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // The device on the gl backend; false (with the reason in Error) when
    // none can be made.
    bool CreateDevice();
    // Loads the pack into a fresh scene. The working directory becomes the
    // pack's folder, since the scene looks for "<pack>.textures" there.
    // False when the pack is missing, empty or does not parse.
    bool Load(const std::string& packPath);
    // The scene's cameras in name order.
    std::vector<Camera*> Cameras() const;
    // Makes camera current and draws frames frames, the engine clock one
    // step further before each.
    void RenderFrames(Camera* camera, int frames);
    // Runs inside every frame, after the scene was drawn (overlays).
    void SetFrameHook(std::function<void()> hook) { m_FrameHook = std::move(hook); }
    // Runs inside every frame, before the scene is updated and drawn (a scene
    // script that moves nodes).
    void SetBeforeSceneHook(std::function<void()> hook) { m_BeforeSceneHook = std::move(hook); }
    // Darkens the picture towards black (1 leaves it, 0 is black).
    void SetBrightness(float brightness) { m_fBrightness = brightness; }
    // The nodes whose meshes carry bones.
    size_t GetSkinnedNodeCount() const { return m_nSkinnedNodes; }
    // The back buffer as RGBA, top row first.
    bool ReadPixels(std::vector<uint8_t>* rgba);
    bool SavePng(const std::string& path);

    Scene* GetScene() const { return m_pScene.get(); }
    IDirect3DDevice9* GetDevice() const { return m_pDevice; }
    const std::string& Error() const { return m_Error; }
    const Options& GetOptions() const { return m_Options; }

private:
    void ApplyMaterialEffects();
    void StartAnimations();
    void ApplySkinning();
    void DrawFade();
    void ReleaseScene();
    IDirect3DSurface9* CopyBackBuffer();

    Options m_Options;
    IDirect3D9* m_pD3d = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    std::unique_ptr<Scene> m_pScene;
    Storage::CDiskStorage m_PackStorage;
    Storage::CDiskStorage m_EffectStorage;
    bool m_bStoragesAdded = false;
    std::string m_Error;
    std::function<void()> m_BeforeSceneHook;
    std::function<void()> m_FrameHook;
    float m_fBrightness = 1.0f;
    std::vector<std::unique_ptr<SkeletalAnimationModifierSSE>> m_SkinModifiers;
    size_t m_nSkinnedNodes = 0;
};

}  // namespace sceneview
