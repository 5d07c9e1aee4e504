// Render-state cache over the Direct3D 9 device.
// Mirrors render, texture-stage and sampler states so that a set with an
// unchanged value costs no device call; nested save levels undo changes.
// Also caches transforms, the eight fixed-function lights and user clip
// plane 0, keeps the device objects told before a reset, and counts the
// video memory the engine creates. The device is borrowed, never released.
// Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>
#include <d3dx9tex.h>

#include <cstdint>
#include <vector>

class CDeviceObject;

class CRenderStateManager {
public:
    static constexpr unsigned kRenderStateCount = 210;
    static constexpr unsigned kStageCount = 8;
    static constexpr unsigned kStageStateCount = 33;
    static constexpr unsigned kSamplerStateCount = 14;
    static constexpr unsigned kLevelCount = 11;  // level 0 and 10 nested levels
    static constexpr unsigned kLightCount = 8;

    static CRenderStateManager* Instance()
    {
        return s_pInstance ? s_pInstance : CreateInstance();
    }

    CRenderStateManager();
    CRenderStateManager(const CRenderStateManager&) = delete;
    CRenderStateManager& operator=(const CRenderStateManager&) = delete;
    ~CRenderStateManager();

    void Init(IDirect3DDevice9* device);
    IDirect3DDevice9* GetDevice() const { return m_pDevice; }
    const D3DCAPS9* GetDeviceCaps();

    // Sets of an unchanged value are most sets a frame makes: they return
    // here without a call.
    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
    {
        if (static_cast<DWORD>(state) < kRenderStateCount && m_RenderStates[state] == value)
            return;
        ChangeRenderState(state, value);
    }
    void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
    {
        if (stage < kStageCount && static_cast<DWORD>(type) < kStageStateCount &&
            m_TextureStages[stage * kStageStateCount + type] == value)
            return;
        ChangeTextureStageState(stage, type, value);
    }
    void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
    {
        if (sampler < kStageCount && static_cast<DWORD>(type) < kSamplerStateCount &&
            m_Samplers[sampler * kSamplerStateCount + type] == value)
            return;
        ChangeSamplerState(sampler, type, value);
    }
    DWORD GetRenderState(D3DRENDERSTATETYPE state) const
    {
        return static_cast<DWORD>(state) < kRenderStateCount ? m_RenderStates[state] : 0;
    }
    DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const
    {
        if (stage >= kStageCount || static_cast<DWORD>(type) >= kStageStateCount)
            return 0;
        return m_TextureStages[stage * kStageStateCount + type];
    }
    DWORD GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const
    {
        if (sampler >= kStageCount || static_cast<DWORD>(type) >= kSamplerStateCount)
            return 0;
        return m_Samplers[sampler * kSamplerStateCount + type];
    }
    void PushStates();
    void PopStates();
    // Open save levels above level 0 (those beyond the limit included).
    unsigned GetSaveLevel() const { return m_nLevel + m_nIgnoredPushes; }

    D3DMATRIX* GetTransformPtr(D3DTRANSFORMSTATETYPE type) { return &m_Transforms[TransformSlot(type)]; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix);
    void SetNearPlaneScale(float scale);

    HRESULT SetClipPlane(const D3DXPLANE& plane);
    bool UpdateClipPlane();
    bool ComputeClipSpacePlane();
    void UseClipSpacePlane();
    void UseWorldSpacePlane();
    bool IsClipPlaneEnabled() const;
    void SetWorldSpacePlaneFlag() { m_bWorldPlane = true; }
    bool IsWorldSpacePlaneSet() const { return m_bWorldPlane; }
    const D3DXPLANE& GetClipSpacePlane() const { return m_ClipSpacePlane; }
    // After UpdateClipPlane: the world-space plane the device clips the next
    // draw with under the present view and projection. False when clipping
    // is off or the device's plane was made for another view.
    bool GetDeviceClipPlaneInWorld(D3DXPLANE* plane);

    HRESULT LightEnable(DWORD index, BOOL enable);
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light);
    HRESULT GetLight(DWORD index, D3DLIGHT9* out) const;
    bool IsLightEnabled(DWORD index) const { return index < kLightCount && ((m_nEnabledMask >> index) & 1u) != 0; }
    int GetEnabledLightCount() const { return m_nEnabledLights; }

    void AddDeviceObject(CDeviceObject* object);
    void RemoveDeviceObject(CDeviceObject* object);
    void NotifyLostDevice();
    bool Reset(D3DPRESENT_PARAMETERS* presentParameters);

    // The light system applied last stores itself here; pointer-sized so that
    // the pointer survives on every platform.
    uintptr_t GetUserValue() const { return m_UserValue; }
    void SetUserValue(uintptr_t value) { m_UserValue = value; }

    DWORD GetTotalBytes() const { return m_dwTotalBytes; }
    DWORD GetVertexBufferBytes() const { return m_dwVertexBufferBytes; }
    DWORD GetIndexBufferBytes() const { return m_dwIndexBufferBytes; }
    DWORD GetLoadedTextureBytes() const { return m_dwLoadedTextureBytes; }
    DWORD GetCreatedTextureBytes() const { return m_dwCreatedTextureBytes; }
    void AddLoadedTextureBytes(DWORD bytes);
    void AddCreatedTextureBytes(DWORD bytes);
    void SubtractVertexBufferBytes(DWORD bytes);
    void SubtractIndexBufferBytes(DWORD bytes);
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out);
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** out);

    static DWORD GetTextureBytes(IDirect3DTexture9* texture);
    static DWORD GetCubeTextureBytes(IDirect3DCubeTexture9* cubeTexture);
    static DWORD GetSurfaceBytes(IDirect3DSurface9* surface);
    static DWORD GetBytesPerPixel(D3DFORMAT format);

    // Creation wrappers: each counts the bytes of what it made (loaded for
    // textures read from data, created for textures made empty).
    HRESULT CreateTextureFromFileEx(const char* fileName, D3DXIMAGE_INFO* imageInfo, IDirect3DTexture9** out);
    HRESULT CreateTextureFromFile(const char* fileName, IDirect3DTexture9** out);
    // From an RT_RCDATA resource of the program, by its numeric id.
    HRESULT CreateTextureFromResourceEx(UINT resourceId, D3DXIMAGE_INFO* imageInfo, IDirect3DTexture9** out);
    HRESULT CreateTextureFromResource(UINT resourceId, IDirect3DTexture9** out);
    HRESULT CreateTextureFromFileInMemory(const void* data, UINT bytes, IDirect3DTexture9** out);
    HRESULT CreateTextureFromFileInMemoryEx(const void* data, UINT bytes, UINT width, UINT height, UINT levels,
                                            D3DFORMAT format, DWORD filter, DWORD mipFilter,
                                            D3DXIMAGE_INFO* imageInfo, IDirect3DTexture9** out);
    HRESULT CreateCubeTextureFromFileInMemory(const void* data, UINT bytes, IDirect3DCubeTexture9** out);
    HRESULT CreateRenderTargetTextureD3DX(UINT width, UINT height, D3DFORMAT format, IDirect3DTexture9** out);
    HRESULT CreateCubeTexture(UINT size, D3DFORMAT format, IDirect3DCubeTexture9** out);
    HRESULT CreateRenderTargetTexture(UINT width, UINT height, D3DFORMAT format, IDirect3DTexture9** out);
    HRESULT CreateDefaultCubeTexture(IDirect3DCubeTexture9** out);
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** out);

    // Random state changes checked against the device; a development aid.
    void SelfTest(unsigned passes = 1000, unsigned changesPerPass = 5000);

    // How Reset waits after a failure (Sleep by default); tests count instead.
    using WaitFunction = void (*)(DWORD milliseconds);
    static void SetResetWaitFunction(WaitFunction wait);

private:
    struct RenderEntry {
        DWORD state;
        DWORD value;
    };
    struct StageEntry {
        DWORD stage;
        DWORD type;
        DWORD value;
    };
    // The counts and the recorded-state bits lead, packed, so that a push,
    // a first change and a pop touch few cache lines of the level.
    template <unsigned N>
    struct Bits {
        uint64_t words[(N + 63) / 64];
        bool Test(unsigned i) const { return (words[i / 64] >> (i % 64)) & 1u; }
        void Set(unsigned i) { words[i / 64] |= uint64_t{1} << (i % 64); }
        void Clear(unsigned i) { words[i / 64] &= ~(uint64_t{1} << (i % 64)); }
    };
    struct Level {
        unsigned renderCount;
        unsigned stageCount;
        unsigned samplerCount;
        Bits<kRenderStateCount> renderFlags;
        Bits<kStageCount * kStageStateCount> stageFlags;
        Bits<kStageCount * kSamplerStateCount> samplerFlags;
        RenderEntry render[kRenderStateCount + 1];
        StageEntry stage[kStageCount * kStageStateCount + 1];
        StageEntry sampler[kStageCount * kSamplerStateCount + 1];
    };
    struct LightSlot {
        BOOL enabled;
        D3DLIGHT9 light;
    };

    static CRenderStateManager* CreateInstance();
    void ChangeRenderState(D3DRENDERSTATETYPE state, DWORD value);
    void ChangeTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    void ChangeSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
    static int TransformSlot(D3DTRANSFORMSTATETYPE type)
    {
        switch (static_cast<DWORD>(type)) {
        case D3DTS_VIEW: return 0;
        case D3DTS_WORLD: return 1;
        case D3DTS_PROJECTION: return 2;
        case D3DTS_WORLD1: return 3;
        case D3DTS_WORLD2: return 4;
        case D3DTS_WORLD3: return 5;
        default:
            if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7)
                return 6 + (type - D3DTS_TEXTURE0);
            return 14;
        }
    }

    inline static CRenderStateManager* s_pInstance = nullptr;

    IDirect3DDevice9* m_pDevice = nullptr;
    DWORD m_TextureStages[kStageCount * kStageStateCount] = {};
    DWORD m_Samplers[kStageCount * kSamplerStateCount] = {};
    DWORD m_RenderStates[kRenderStateCount] = {};
    std::vector<Level> m_Levels;
    unsigned m_nLevel = 0;
    unsigned m_nIgnoredPushes = 0;
    D3DMATRIX m_Transforms[15] = {};  // whatever was set last; zero until then
    float m_fNearPlaneScale = 0;
    DWORD m_dwTotalBytes = 0;
    DWORD m_dwVertexBufferBytes = 0;
    DWORD m_dwIndexBufferBytes = 0;
    DWORD m_dwLoadedTextureBytes = 0;
    DWORD m_dwCreatedTextureBytes = 0;
    LightSlot m_Lights[kLightCount];
    int m_nEnabledLights = 0;
    uint32_t m_nEnabledMask = 0;  // bit per slot whose light is on: the slots' records lie far apart
    std::vector<CDeviceObject*> m_DeviceObjects;
    uintptr_t m_UserValue = 0;
    D3DXPLANE m_ClipSpacePlane = D3DXPLANE(0, 0, 0, 0);
    D3DXPLANE m_WorldSpacePlane = D3DXPLANE(0, 0, 0, 0);
    D3DXMATRIX m_ClipPlaneViewProjection{};  // what m_ClipSpacePlane was made with
    bool m_bClipPlaneStale = true;
    bool m_bWorldPlane = true;
};

// Destroys the manager (null allowed); the device is not touched.
void DeleteRenderStateManager(CRenderStateManager* manager);
