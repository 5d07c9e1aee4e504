// Draws one steam collection as camera-facing quads in a single indexed
// draw: a dynamic default-pool vertex buffer that the collection refills
// every frame, a shared index buffer with the fixed quad pattern, and private
// copies of the effect "SteamParticle" and its first technique, whose
// variables (texture, view and projection, the two colour-and-height pairs of
// the altitude tint, the wobble noise, the eye) it sets every frame. The
// vertex buffer goes at device loss and comes back on the next frame; a
// reloaded effect file is copied again. Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <string>

#include "Effects/EffectManager.h"
#include "Engine/Effect.h"
#include "Graphics/BufferManager.h"
#include "Graphics/DeviceObject.h"
#include "Utils/Lifetime.h"

class Camera;
class CSteamParticleCollection;
class CRenderStateManager;
class TuningControl;

class CSteamParticleRenderer : public EffectUpdateObserver, public CDeviceObject {
public:
    static constexpr int kMaxParticles = 30000;
    static constexpr DWORD kFvf = 0x252;  // XYZ | NORMAL | DIFFUSE | TEX2
    static constexpr UINT kVertexSize = 44;
    static constexpr UINT kVertexBufferBytes = kMaxParticles * 4 * kVertexSize;
    static constexpr UINT kIndexBufferBytes = kMaxParticles * 6 * 4;

    CSteamParticleRenderer();
    ~CSteamParticleRenderer() override;

    void SetCollection(CSteamParticleCollection* collection) { m_pCollection = collection; }
    void SetTexture(IDirect3DTexture9* texture) { m_pTexture = texture; }
    IDirect3DTexture9* GetTexture() const { return m_pTexture; }
    void SetCamera(Camera* camera) { m_pCamera = camera; }
    void BindSettings(const std::string& prefix, TuningControl& tuning);
    void BindEffect();
    void PrepareBuffers();
    void Render();
    void OnEffectUpdate(Effect* effect) override;
    void OnLostDevice() override;

    unsigned GetNumWidthParticles() const { return m_nWidthParticles; }
    unsigned GetNumHeightParticles() const { return m_nHeightParticles; }
    unsigned GetNumParticlesOnTexture() const { return m_nParticlesOnTexture; }
    const D3DXVECTOR4& GetColorHeight1() const { return m_ColorHeight1; }
    const D3DXVECTOR4& GetColorHeight2() const { return m_ColorHeight2; }
    const D3DXVECTOR4& GetNoiseParams() const { return m_NoiseParams; }
    IDirect3DVertexBuffer9* GetVertexBuffer() const { return m_pVertexBuffer; }
    const std::shared_ptr<CManagedIndexBuffer>& GetIndexBuffer() const { return m_pIndexBuffer; }
    bool IsEffectBound() const { return m_bEffectBound; }
    bool HaveBuffersFailed() const { return m_bBuffersFailed; }
    Technique& GetTechnique() { return m_Technique; }

private:
    CSteamParticleCollection* m_pCollection = nullptr;
    IDirect3DVertexBuffer9* m_pVertexBuffer = nullptr;
    std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
    CRenderStateManager* m_pStateManager = nullptr;
    Camera* m_pCamera = nullptr;
    bool m_bBuffersFailed = false;
    unsigned m_nWidthParticles = 1;
    unsigned m_nHeightParticles = 1;
    unsigned m_nParticlesOnTexture = 1;
    D3DXVECTOR4 m_ColorHeight1{1, 1, 1, 0};
    D3DXVECTOR4 m_ColorHeight2{1, 1, 1, 0};
    D3DXVECTOR4 m_NoiseParams{0, 0, 0, 0};
    DWORD m_dwFvf = kFvf;
    IDirect3DTexture9* m_pTexture = nullptr;
    bool m_bEffectBound = false;
    Effect m_Effect;
    Technique m_Technique;
    Lifetime m_Lifetime;
};
