// The product application: Tarnhollow's identity and the framework that
// hosts the product's scene. Loading, the frame's update and drawing, the
// default settings and the scene's sounds are the product's
// (TarnhollowProduct); this class answers what the product asks of the
// framework.
#pragma once
#include "D3DApplication/ScreensaverAppInclude.h"
#include "ProductHost.h"
#include "TarnhollowProduct.h"

class CTarnhollowApp : public CScreensaverApp, public ProductHost {
public:
    explicit CTarnhollowApp(std::string commandLine);
    ~CTarnhollowApp() override;

    // --- the framework's hooks, handed to the product ---------------------
    HRESULT UpdateFrame() override;
    void StartAmbientSounds() override;
    void LoadScene() override;
    HRESULT InitSound() override;
    void SetDefaultSettings() override;
    void ReleaseSceneResources() override;
    void RenderScene() override;
    void OnValueChanged(const std::string& name, float& value) override;
    using CScreensaverApp::SetSoundsVolume;

    // --- what the product asks of its host ---------------------------------
    IDirect3DDevice9* GetDevice() override;
    const D3DCAPS9& GetDeviceCaps() override;
    Node& GetSettings() override;
    TuningControl& GetTuning() override;
    void SetCurrentScene(Scene* scene) override;
    void SetClearColor(D3DCOLOR color) override;
    void SetFullSizeTextures(bool fullSize) override;
    void SetLoadingTotal(uint32_t total) override;
    Scene::CLoadingProgressHandler* GetLoadingProgressHandler() override;
    Map::CTextureSizeModifier* GetTextureSizeModifier() override;
    float GetPictureAspect() override;
    double GetSceneTime() override;
    float GetSceneElapsed() override;
    void SetFade(float factor) override;
    void InitFrameworkSound() override;
    bool IsSoundReady() override;
    bool IsMusicReady() override;
    CMusicPlayer* GetMusicPlayer() override;
    SoundObject* LoadSound(const char* name, bool is3D, bool frequencyControl) override;
    void SetSoundsVolume(int percent) override;
    void SetFrameworkDefaults() override;
    uint32_t GetAdapterVendorId() override;
    uint64_t GetVideoMemoryBytes() override;

    TarnhollowProduct& GetProduct() { return m_Product; }

private:
    TarnhollowProduct m_Product{*this};
};
