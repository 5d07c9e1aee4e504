// Renders a blend of two textures into a render-target texture with the
// fixed-function stages, scrolling and rotating each source's texture
// coordinates over time. The technique is chosen by ValidateDevice on the
// first render and again after SetMixMode. The textures are borrowed.
// Main thread only.
#pragma once
#include "Utils/Timer.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <vector>

// The member order is fixed by the vertex format: position, diffuse, specular, then two coordinate
// pairs. That is 16 + 4 + 4 + 16 = 40 bytes, which is also the stride passed to the draw calls.
struct MixerVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    D3DCOLOR specular;
    float tu1, tv1, tu2, tv2;
};
static_assert(sizeof(MixerVertex) == 40, "mixer vertices are 40 bytes");

// Render needs a target, which also fixes the quad's size. Setters may be called at any time
// between renders; only SetMixMode and SetPreferCurrentAlpha cause a new technique check.
class TextureMixer {
public:
    // Must describe MixerVertex exactly: 4 + 64 + 128 + 512 = 708.
    static constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;  // 708

    TextureMixer(IDirect3DTexture9* first, IDirect3DTexture9* second, IDirect3DTexture9* target);
    TextureMixer(const TextureMixer&) = delete;
    TextureMixer& operator=(const TextureMixer&) = delete;

    void SetTarget(IDirect3DTexture9* target);
    HRESULT Render(IDirect3DDevice9* device);
    void DrawPreview(IDirect3DDevice9* device);

    void SetMixMode(unsigned mode)
    {
        m_nMixMode = static_cast<int32_t>(mode);
        m_bReselect = true;
    }
    void SetMoveSpeed1(const D3DXVECTOR2& speed) { m_MoveSpeed1 = speed; }
    void SetMoveSpeed2(const D3DXVECTOR2& speed) { m_MoveSpeed2 = speed; }
    // Speed is in radians per unit of the timer, and the centre is in texture coordinates, so with
    // tiling 2 the middle of the quad is (1, 1).
    void SetRotation1(float speed, const D3DXVECTOR2& centre)
    {
        m_fRotationSpeed1 = speed;
        m_RotationCentre1 = centre;
    }
    void SetRotation2(float speed, const D3DXVECTOR2& centre)
    {
        m_fRotationSpeed2 = speed;
        m_RotationCentre2 = centre;
    }
    void SetTiling(float tiling1, float tiling2);
    void SetFactor(uint8_t factor) { m_nFactor = factor; }
    // Has an effect only while the mix mode is neither 1 nor 2, since those modes are tested
    // first.
    void SetPreferCurrentAlpha(bool prefer)
    {
        m_bPreferCurrentAlpha = prefer;
        m_bReselect = true;
    }
    void SetTexCoordOffset1(float u, float v);
    void SetTexCoordOffset2(float u, float v);

    int32_t GetTechnique() const { return m_nTechnique; }
    // The coordinates in here change with every successful move in Render, so copy them if a
    // snapshot is needed.
    const std::vector<MixerVertex>& GetVertices() const { return m_Vertices; }

private:
    void BuildQuad();
    bool SelectTechnique(IDirect3DDevice9* device);
    bool Validate(IDirect3DDevice9* device, int technique);
    void SetStage(DWORD stage, DWORD colorOp, DWORD colorArg1, DWORD colorArg2, DWORD alphaOp, DWORD alphaArg1,
                  DWORD alphaArg2);
    void DisableStage(DWORD stage);
    void Draw(IDirect3DDevice9* device);
    void DrawTwoPass(IDirect3DDevice9* device, bool inverseBlend);
    void DrawQuad(IDirect3DDevice9* device);

    CLocalTimer m_Timer;
    IDirect3DTexture9* m_pFirst;
    IDirect3DTexture9* m_pSecond;
    IDirect3DTexture9* m_pTarget = nullptr;
    // Also serves as the remembered target size, against which SetTarget decides whether to
    // rebuild the quad.
    D3DVIEWPORT9 m_Viewport = {0, 0, 0, 0, 0.0f, 1.0f};
    // Empty until the first target is set, then four corners holding the current scroll and
    // rotation.
    std::vector<MixerVertex> m_Vertices;
    uint16_t m_nVertexCount = 4;
    std::vector<uint16_t> m_Indices;
    int32_t m_nIndexCount = 6;
    D3DXVECTOR2 m_MoveSpeed1 = D3DXVECTOR2(0, 0);
    D3DXVECTOR2 m_MoveSpeed2 = D3DXVECTOR2(0, 0);
    float m_fRotationSpeed1 = 0;
    float m_fRotationSpeed2 = 0;
    D3DXVECTOR2 m_RotationCentre1 = D3DXVECTOR2(0, 0);
    D3DXVECTOR2 m_RotationCentre2 = D3DXVECTOR2(0, 0);
    float m_fTiling1 = 1;
    float m_fTiling2 = 1;
    uint8_t m_nFactor = 128;
    bool m_bPreferCurrentAlpha = false;
    bool m_bReselect = true;
    // 0 until a technique has passed, then 1 to 5.
    int32_t m_nTechnique = 0;
    int32_t m_nMixMode = 0;
};
