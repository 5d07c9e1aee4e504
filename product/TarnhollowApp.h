// The product application: Tarnhollow's identity, default settings and
// scene. It loads the product's scene pack behind the loading screen, shows
// it through "MainCamera01" (or the pack's first camera) and fades it in
// over the first three seconds.
#pragma once
#include "D3DApplication/ScreensaverAppInclude.h"

class Camera;

class CTarnhollowApp : public CScreensaverApp {
public:
    // The pack of the product's scene, found through the main storage.
    static constexpr const char* kScenePack = "Tarnhollow.SSS";

    explicit CTarnhollowApp(std::string commandLine);
    ~CTarnhollowApp() override;

    HRESULT UpdateFrame() override;
    void LoadScene() override;
    void SetDefaultSettings() override;
    void ReleaseSceneResources() override;
    void RenderScene() override;

    Camera* GetSceneCamera() const { return m_pSceneCamera; }

private:
    Camera* m_pSceneCamera = nullptr;  // owned by the main scene
};
