// IDirect3D9 over the adapter model, and IDirect3DDevice9: validation, state,
// resources, scenes, presentation, device loss and the call log.
#pragma once
#include <d3d9_test.h>

#include "d3d9/backend.h"
#include "d3d9/core.h"

#include <cstdarg>
#include <map>
#include <set>

namespace d3d9 {

// A forward declaration is enough here because this header holds StateBlock only through a pointer
// member. Code that creates, deletes or looks inside one needs the full class.
class StateBlock;

// The adapter list given to the constructor stands in for the machine's display hardware, and an
// adapter ordinal is simply an index into it. The STDMETHOD part is the interface applications
// see; the plain methods below it serve the core and skip the COM conventions.
class Direct3D final : public IDirect3D9, public Counted {
public:
    // Takes the list by value, so the object has its own vector whatever the caller does with the
    // one it passed.
    explicit Direct3D(std::vector<d3d9_test::Adapter> adapters);
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return ++m_ref; }
    STDMETHOD_(ULONG, Release)() override;
    // Refuses every request without looking at the pointer, so no software rasterizer can be
    // plugged in and D3DDEVTYPE_SW gains nothing from this call.
    STDMETHOD(RegisterSoftwareDevice)(void*) override { return D3DERR_NOTAVAILABLE; }
    STDMETHOD_(UINT, GetAdapterCount)() override { return UINT(m_adapters.size()); }
    STDMETHOD(GetAdapterIdentifier)(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override;
    STDMETHOD_(UINT, GetAdapterModeCount)(UINT Adapter, D3DFORMAT Format) override;
    STDMETHOD(EnumAdapterModes)(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) override;
    STDMETHOD(GetAdapterDisplayMode)(UINT Adapter, D3DDISPLAYMODE* pMode) override;
    STDMETHOD(CheckDeviceType)(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                               BOOL bWindowed) override;
    STDMETHOD(CheckDeviceFormat)(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                 D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
    STDMETHOD(CheckDeviceMultiSampleType)(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                          BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                          DWORD* pQualityLevels) override;
    STDMETHOD(CheckDepthStencilMatch)(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                      D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) override;
    STDMETHOD(CheckDeviceFormatConversion)(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                           D3DFORMAT TargetFormat) override;
    STDMETHOD(GetDeviceCaps)(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
    STDMETHOD_(HMONITOR, GetAdapterMonitor)(UINT Adapter) override;
    // For D3DCREATE_ADAPTERGROUP_DEVICE, D3D9 has pPresentationParameters point to an array with
    // one entry for each head of the group, not to a single structure. Code on this path must
    // therefore not assume that only the first entry matters.
    STDMETHOD(CreateDevice)(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                            D3DPRESENT_PARAMETERS* pPresentationParameters,
                            IDirect3DDevice9** ppReturnedDeviceInterface) override;

    // The ordinal is not checked, so it must be below AdapterCount(); an ordinal straight from an
    // application has to be tested first. The result refers into m_adapters and is valid only as
    // long as this object lives.
    const d3d9_test::Adapter& AdapterModel(UINT adapter) const { return m_adapters[adapter]; }
    HRESULT MakeDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                       IDirect3DDevice9** ppDevice);
    // Same value as GetAdapterCount, but const, so it can be asked through a const Direct3D.
    UINT AdapterCount() const { return UINT(m_adapters.size()); }
    // The adapter whose monitor shows most of the window; `fallback` when none.
    UINT AdapterOfWindow(HWND window, UINT fallback) const;
    // The ordinals of an adapter's group, its master first, then in ordinal order.
    std::vector<UINT> GroupOf(UINT adapter) const;
    // Whether `format` is supported as `type` with every bit of `usage`.
    bool Supports(UINT adapter, D3DFORMAT format, D3DRESOURCETYPE type, DWORD usage) const;

private:
    // Starts at 1, the reference that belongs to whoever creates the object. Handing a new object
    // out must not add another, or its count could never fall to zero.
    ULONG m_ref = 1;
    std::vector<d3d9_test::Adapter> m_adapters;
};

// A device comes to life in two steps: the constructor takes the adapter, creation parameters and
// backend, then Init builds the swap chains and default state. After that, setters change m_state,
// draws and clears work from it, and the core reads it through State(). Swap chains, surfaces and
// other children are tracked by bare pointer, so their lifetime depends on binding, registration
// and reference counts being kept in step.
class Device final : public IDirect3DDevice9, public Counted {
public:
    // Takes over the backend through the unique_ptr. The device is not usable yet:
    // ImplicitSwapChain() returns nullptr and the chain count is 0 until Init has succeeded. Init
    // is also the step that can report failure, as a constructor has no HRESULT to return.
    Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, std::unique_ptr<Backend> backend);
    ~Device() override;
    // Checks presentation parameters and fills in their defaults (size,
    // format, back-buffer count) as CreateDevice and Reset do, against the
    // device's adapter or one adapter of its group.
    HRESULT ValidatePresentParams(D3DPRESENT_PARAMETERS& pp) const;
    // Const applies to the device only: pp is written to, so a caller that needs the application's
    // original values must keep a copy. The adapter argument lets each head of a group be checked
    // against its own modes and formats.
    HRESULT ValidatePresentParams(D3DPRESENT_PARAMETERS& pp, UINT adapter) const;
    // Second step of creation: swap chains (one per adapter of the group for
    // an adapter-group device), depth buffer, default state.
    HRESULT Init(const D3DPRESENT_PARAMETERS& pp);
    // The form for several heads: pp is the start of an array and goes with the ordinals in
    // adapters, the master first as GroupOf returns them.
    HRESULT Init(const D3DPRESENT_PARAMETERS* pp, const std::vector<UINT>& adapters);

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return ++m_ref; }
    STDMETHOD_(ULONG, Release)() override;
    // IDirect3DDevice9
    STDMETHOD(TestCooperativeLevel)() override;
    STDMETHOD_(UINT, GetAvailableTextureMem)() override;
    STDMETHOD(EvictManagedResources)() override;
    // By COM rules the caller gets a counted reference and must release it, unlike Factory(),
    // which lends the bare pointer to core code.
    STDMETHOD(GetDirect3D)(IDirect3D9** ppD3D9) override;
    STDMETHOD(GetDeviceCaps)(D3DCAPS9* pCaps) override;
    STDMETHOD(GetDisplayMode)(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
    STDMETHOD(GetCreationParameters)(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
    STDMETHOD(SetCursorProperties)(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override;
    STDMETHOD_(void, SetCursorPosition)(int X, int Y, DWORD Flags) override;
    STDMETHOD_(BOOL, ShowCursor)(BOOL bShow) override;
    STDMETHOD(CreateAdditionalSwapChain)(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** pSwapChain) override;
    STDMETHOD(GetSwapChain)(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
    // In D3D9 only implicit chains are counted here: 1 for an ordinary device, one per head for an
    // adapter-group device. Chains from CreateAdditionalSwapChain do not raise the number and
    // cannot be reached by index through GetSwapChain.
    STDMETHOD_(UINT, GetNumberOfSwapChains)() override;
    // D3D9 requires the application to release its D3DPOOL_DEFAULT resources, additional swap
    // chains included, before this call. For an adapter-group device pp is an array, as it is in
    // CreateDevice.
    STDMETHOD(Reset)(D3DPRESENT_PARAMETERS* pp) override;
    STDMETHOD(Present)(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                       const struct _RGNDATA* pDirtyRegion) override;
    STDMETHOD(GetBackBuffer)(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                             IDirect3DSurface9** ppBackBuffer) override;
    STDMETHOD(GetRasterStatus)(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
    STDMETHOD(SetDialogBoxMode)(BOOL bEnableDialogs) override;
    STDMETHOD_(void, SetGammaRamp)(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
    STDMETHOD_(void, GetGammaRamp)(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
    STDMETHOD(CreateTexture)(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                             IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
    STDMETHOD(CreateVolumeTexture)(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9**,
                                   HANDLE*) override;
    STDMETHOD(CreateCubeTexture)(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                 IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
    STDMETHOD(CreateVertexBuffer)(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                  IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
    STDMETHOD(CreateIndexBuffer)(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                 IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    STDMETHOD(CreateRenderTarget)(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                  DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                  HANDLE* pSharedHandle) override;
    STDMETHOD(CreateDepthStencilSurface)(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                         DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                         HANDLE* pSharedHandle) override;
    // Carries data from a D3DPOOL_SYSTEMMEM surface up to a D3DPOOL_DEFAULT one;
    // GetRenderTargetData goes the other way. There is only a destination point and no destination
    // rectangle, so this call cannot scale.
    STDMETHOD(UpdateSurface)(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                             IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override;
    STDMETHOD(UpdateTexture)(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) override;
    STDMETHOD(GetRenderTargetData)(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;
    STDMETHOD(GetFrontBufferData)(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override;
    STDMETHOD(StretchRect)(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                           const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override;
    STDMETHOD(ColorFill)(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
    STDMETHOD(CreateOffscreenPlainSurface)(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                           IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
    STDMETHOD(SetRenderTarget)(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
    STDMETHOD(GetRenderTarget)(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
    STDMETHOD(SetDepthStencilSurface)(IDirect3DSurface9* pNewZStencil) override;
    STDMETHOD(GetDepthStencilSurface)(IDirect3DSurface9** ppZStencilSurface) override;
    STDMETHOD(BeginScene)() override;
    STDMETHOD(EndScene)() override;
    // Count and pRects go together: 0 with a null pointer means the whole viewport, while a
    // nonzero Count needs an array of that many rectangles.
    STDMETHOD(Clear)(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
    STDMETHOD(SetTransform)(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    STDMETHOD(GetTransform)(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    STDMETHOD(MultiplyTransform)(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    STDMETHOD(SetViewport)(const D3DVIEWPORT9* pViewport) override;
    STDMETHOD(GetViewport)(D3DVIEWPORT9* pViewport) override;
    STDMETHOD(SetMaterial)(const D3DMATERIAL9* pMaterial) override;
    STDMETHOD(GetMaterial)(D3DMATERIAL9* pMaterial) override;
    STDMETHOD(SetLight)(DWORD Index, const D3DLIGHT9* pLight) override;
    STDMETHOD(GetLight)(DWORD Index, D3DLIGHT9* pLight) override;
    STDMETHOD(LightEnable)(DWORD Index, BOOL Enable) override;
    STDMETHOD(GetLightEnable)(DWORD Index, BOOL* pEnable) override;
    STDMETHOD(SetClipPlane)(DWORD Index, const float* pPlane) override;
    STDMETHOD(GetClipPlane)(DWORD Index, float* pPlane) override;
    STDMETHOD(SetRenderState)(D3DRENDERSTATETYPE State, DWORD Value) override;
    STDMETHOD(GetRenderState)(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    STDMETHOD(CreateStateBlock)(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override;
    STDMETHOD(BeginStateBlock)() override;
    STDMETHOD(EndStateBlock)(IDirect3DStateBlock9** ppSB) override;
    STDMETHOD(SetClipStatus)(const D3DCLIPSTATUS9* pClipStatus) override;
    STDMETHOD(GetClipStatus)(D3DCLIPSTATUS9* pClipStatus) override;
    STDMETHOD(GetTexture)(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    STDMETHOD(SetTexture)(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    STDMETHOD(GetTextureStageState)(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    STDMETHOD(SetTextureStageState)(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    STDMETHOD(GetSamplerState)(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
    STDMETHOD(SetSamplerState)(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    STDMETHOD(ValidateDevice)(DWORD* pNumPasses) override;
    STDMETHOD(SetPaletteEntries)(UINT, const struct tagPALETTEENTRY*) override;
    STDMETHOD(GetPaletteEntries)(UINT, struct tagPALETTEENTRY*) override;
    STDMETHOD(SetCurrentTexturePalette)(UINT) override;
    STDMETHOD(GetCurrentTexturePalette)(UINT*) override;
    STDMETHOD(SetScissorRect)(const RECT* pRect) override;
    STDMETHOD(GetScissorRect)(RECT* pRect) override;
    STDMETHOD(SetSoftwareVertexProcessing)(BOOL bSoftware) override;
    STDMETHOD_(BOOL, GetSoftwareVertexProcessing)() override;
    STDMETHOD(SetNPatchMode)(float nSegments) override;
    STDMETHOD_(float, GetNPatchMode)() override;
    // The count is in primitives, not vertices. Four primitives use 12 vertices as a triangle list
    // (4 * 3) but only 6 as a triangle strip (4 + 2), so any range check has to depend on
    // PrimitiveType.
    STDMETHOD(DrawPrimitive)(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
    // BaseVertexIndex is signed and is added to every index, and MinVertexIndex is relative to it.
    // With a base of 100, a minimum of 4 and 20 vertices, the draw may touch vertices 104 to 123
    // of the stream.
    STDMETHOD(DrawIndexedPrimitive)(D3DPRIMITIVETYPE, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices,
                                    UINT startIndex, UINT primCount) override;
    STDMETHOD(DrawPrimitiveUP)(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                               UINT VertexStreamZeroStride) override;
    STDMETHOD(DrawIndexedPrimitiveUP)(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                      UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                      const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
    STDMETHOD(ProcessVertices)(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*,
                               DWORD) override;
    STDMETHOD(CreateVertexDeclaration)(const D3DVERTEXELEMENT9* pVertexElements,
                                       IDirect3DVertexDeclaration9** ppDecl) override;
    STDMETHOD(SetVertexDeclaration)(IDirect3DVertexDeclaration9* pDecl) override;
    STDMETHOD(GetVertexDeclaration)(IDirect3DVertexDeclaration9** ppDecl) override;
    // An FVF ends up as a vertex declaration: it is built the first time a code is seen and kept
    // in m_fvfDeclarations for the next call with the same code.
    STDMETHOD(SetFVF)(DWORD FVF) override;
    STDMETHOD(GetFVF)(DWORD* pFVF) override;
    STDMETHOD(CreateVertexShader)(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
    STDMETHOD(SetVertexShader)(IDirect3DVertexShader9* pShader) override;
    STDMETHOD(GetVertexShader)(IDirect3DVertexShader9** ppShader) override;
    // Counts are in registers of four components. StartRegister 10 with Vector4fCount 2 covers
    // registers 10 and 11 and reads 8 floats, so buffer sizes need the factor of 4. The integer
    // variants count in the same way.
    STDMETHOD(SetVertexShaderConstantF)(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    STDMETHOD(GetVertexShaderConstantF)(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    STDMETHOD(SetVertexShaderConstantI)(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
    STDMETHOD(GetVertexShaderConstantI)(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
    // Boolean registers hold one value each, so BoolCount 4 reads 4 BOOLs, without the factor of 4
    // that the float and integer calls need.
    STDMETHOD(SetVertexShaderConstantB)(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
    STDMETHOD(GetVertexShaderConstantB)(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
    STDMETHOD(SetStreamSource)(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                               UINT Stride) override;
    STDMETHOD(GetStreamSource)(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                               UINT* pStride) override;
    // Setting combines flag bits with a count. For instancing, D3DSTREAMSOURCE_INDEXEDDATA | 50 on
    // stream 0 asks for 50 instances, and D3DSTREAMSOURCE_INSTANCEDATA | 1 on another stream
    // advances it once per instance.
    STDMETHOD(SetStreamSourceFreq)(UINT StreamNumber, UINT Setting) override;
    STDMETHOD(GetStreamSourceFreq)(UINT StreamNumber, UINT* pSetting) override;
    STDMETHOD(SetIndices)(IDirect3DIndexBuffer9* pIndexData) override;
    STDMETHOD(GetIndices)(IDirect3DIndexBuffer9** ppIndexData) override;
    STDMETHOD(CreatePixelShader)(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
    STDMETHOD(SetPixelShader)(IDirect3DPixelShader9* pShader) override;
    STDMETHOD(GetPixelShader)(IDirect3DPixelShader9** ppShader) override;
    STDMETHOD(SetPixelShaderConstantF)(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    STDMETHOD(GetPixelShaderConstantF)(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    STDMETHOD(SetPixelShaderConstantI)(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
    STDMETHOD(GetPixelShaderConstantI)(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
    STDMETHOD(SetPixelShaderConstantB)(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
    STDMETHOD(GetPixelShaderConstantB)(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
    STDMETHOD(DrawRectPatch)(UINT, const float*, const D3DRECTPATCH_INFO*) override;
    STDMETHOD(DrawTriPatch)(UINT, const float*, const D3DTRIPATCH_INFO*) override;
    STDMETHOD(DeletePatch)(UINT) override;
    STDMETHOD(CreateQuery)(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

    // --- core side -------------------------------------------------------
    Backend& GetBackend() { return *m_backend; }
    // A const view of the live state, not a snapshot: a reference kept across a setter call shows
    // the new values.
    const DeviceState& State() const { return m_state; }
    SwapChain* ImplicitSwapChain() const { return m_implicitChain; }
    // An index past the end gives nullptr rather than undefined behaviour, so a chain number from
    // an application can be passed straight in and the result tested. With one chain, 0 returns it
    // and 1 returns nullptr.
    SwapChain* ImplicitSwapChain(UINT i) const { return i < m_implicitChains.size() ? m_implicitChains[i] : nullptr; }
    UINT ImplicitSwapChainCount() const { return UINT(m_implicitChains.size()); }
    const D3DCAPS9& Caps() const { return m_caps; }
    const d3d9_test::Adapter& AdapterModel() const;
    // Lends the pointer without adding a reference, so the caller must not release it.
    Direct3D* Factory() const { return m_d3d; }
    UINT AdapterOrdinal() const { return m_adapter; }
    HWND FocusWindow() const { return m_creation.hFocusWindow; }
    UINT64 DrawCount() const { return m_draws; }

    // Children register so that Reset can find DEFAULT-pool objects and the
    // device can drop its bindings when it dies.
    void Register(DeviceChild* child);
    // m_children holds bare pointers, so a child has to be taken out before its memory goes;
    // otherwise the next walk over the set would follow a dangling pointer.
    void Unregister(DeviceChild* child);
    // Video memory for DEFAULT-pool resources.
    bool ChargeVideoMemory(size_t bytes);
    // Must match an earlier successful charge byte for byte. The running total is unsigned, so
    // giving back more than was charged would wrap it to a huge value.
    void RefundVideoMemory(size_t bytes);

    // The call log.
    bool Logging() const { return m_logOn; }
    // The attribute lets the compiler check arguments against the format string. Its positions are
    // 3 and 4, not 2 and 3, because the hidden this parameter counts as the first.
    void LogCall(const char* method, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // For calls without arguments: "BeginScene" is stored as "BeginScene()". It appends without
    // testing m_logOn, so the caller has to ask Logging() first.
    void LogCall(const char* method) { m_log.push_back(std::string(method) + "()"); }
    HRESULT LogResult(HRESULT hr);
    // For calls that only read state. With read logging off, hr is returned as it came and nothing
    // is recorded. One test is enough, because SetLogging never leaves m_logReads set while
    // m_logOn is clear.
    HRESULT LogReadResult(HRESULT hr) { return m_logReads ? LogResult(hr) : hr; }
    void SetLogging(bool on, bool reads = false)
    {
        m_logOn = on;
        // Reads are logged only on top of ordinary logging: SetLogging(false, true) turns both
        // off. As reads defaults to false, SetLogging(true) also ends read logging that an earlier
        // call had switched on.
        m_logReads = on && reads;
    }
    bool LoggingReads() const { return m_logReads; }
    // Refers to the live vector, so a later LogCall may move its elements and ClearLog empties it.
    // Copy whatever must outlast the next logged call.
    const std::vector<std::string>& Log() const { return m_log; }
    // Drops the entries but leaves both logging switches as they are, so recording goes on with an
    // empty log.
    void ClearLog() { m_log.clear(); }

    // Device loss.
    void MakeLost();
    void AllowReset();
    // Anything other than D3D_OK counts, so this is true both while the device cannot be reset yet
    // and once it is waiting for Reset. Code that must tell the two apart has to look at the
    // cooperative level itself.
    bool Lost() const { return m_coop != D3D_OK; }

    // CPU copies shared by StretchRect, UpdateSurface, GetRenderTargetData.
    void CopyRect(Surface& src, const RECT& sr, Surface& dst, const RECT& dr, D3DTEXTUREFILTERTYPE filter);
    // Works on references, so null has to be dealt with before the call. The null rectangle that
    // ColorFill accepts for a whole surface must already have been turned into real bounds.
    void FillRect(Surface& dst, const RECT& r, D3DCOLOR color);

private:
    HRESULT CreateImplicit(const D3DPRESENT_PARAMETERS* pp);
    HRESULT MakeAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** ppChain);
    void DestroyImplicit();
    void SetDefaultState();
    void ReleaseBindings();
    bool ValidDrawState(UINT* stride0) const;
    HRESULT DrawCommon(DrawCall& call);
    void ResetViewportToTarget();
    // Moves a binding: the new object is bound before the old one is let go.
    template <class T>
    void Rebind(T*& slot, T* object)
    {
        // Binding the same object again changes no counts. This also covers clearing an empty
        // slot, where both pointers are null.
        if (slot == object)
            return;
        // A null object is allowed and means that the slot is being cleared. Binding comes first
        // so that, if the old object holds the last tie to the new one, letting go of the old one
        // cannot destroy what is about to be stored.
        if (object)
            object->Bind();
        // The slot is a reference to the member itself, so the old pointer must be saved before it
        // is overwritten. Going from A to B runs B->Bind(), stores B, then runs A->Unbind().
        T* old = slot;
        slot = object;
        // Done last, when the slot no longer names the old object. Whatever Unbind sets off, even
        // the object's destruction, finds the new binding in place and not a pointer to something
        // on its way out.
        if (old)
            old->Unbind();
    }

    ULONG m_ref = 1;
    // A bare pointer keeps nothing alive by itself, so the factory must outlive the device;
    // Factory() hands this out unchecked.
    Direct3D* m_d3d;
    UINT m_adapter;
    D3DDEVICE_CREATION_PARAMETERS m_creation;
    D3DCAPS9 m_caps;
    // Owned by the device alone. GetBackend() dereferences it without a test, so it must not be
    // null. As it is declared before m_state, it is destroyed after it.
    std::unique_ptr<Backend> m_backend;
    DeviceState m_state;
    // Duplicates element 0 of the vector for quick access, so the two must change together.
    // Otherwise ImplicitSwapChain() and ImplicitSwapChain(0) would give different answers.
    SwapChain* m_implicitChain = nullptr;  // the first of m_implicitChains
    std::vector<SwapChain*> m_implicitChains;
    // Runs parallel to m_implicitChains: with a group of adapters 2 and 3, entries 0 and 1 are 2
    // and 3 and belong to chains 0 and 1. Adding, removing or reordering in one vector needs the
    // same in the other.
    std::vector<UINT> m_groupAdapters;     // the adapter of each implicit chain
    // Null as long as the device has made no depth buffer of its own, so users must test it. It is
    // separate from the depth surface currently bound, which the application can replace.
    Surface* m_autoDepth = nullptr;
    // Being a set, it holds a child at most once. Iterating while children are released needs
    // care, since a child that unregisters itself erases its own element and invalidates an
    // iterator standing on it.
    std::set<DeviceChild*> m_children;
    size_t m_videoUsed = 0;
    // A flag and not a depth counter, because D3D9 scenes do not nest: a second BeginScene before
    // EndScene is an invalid call.
    bool m_inScene = false;
    // Follows D3D9's loss cycle: D3D_OK, then D3DERR_DEVICELOST while nothing can be done, then
    // D3DERR_DEVICENOTRESET once Reset may be tried, and D3D_OK again after a successful Reset.
    HRESULT m_coop = D3D_OK;
    UINT64 m_draws = 0;
    // A plain structure without an initializer, like m_creation and m_caps, so its contents are
    // indeterminate until something fills it in.
    D3DGAMMARAMP m_gamma;
    Surface* m_cursor = nullptr;
    UINT m_cursorHotX = 0, m_cursorHotY = 0;
    // The device cursor starts hidden: setting its image and showing it are separate calls,
    // SetCursorProperties and ShowCursor.
    bool m_cursorVisible = false;
    bool m_logOn = false;
    bool m_logReads = false;  // Get calls too
    // Entries stay until ClearLog, so a long run with logging on keeps using more memory.
    std::vector<std::string> m_log;
    StateBlock* m_recordBase = nullptr;
    // Keyed by the FVF code, so setting the same code many times needs only one declaration. The
    // values are bare pointers: erasing an entry or destroying the map does not release the
    // declaration behind it.
    std::map<DWORD, VertexDeclaration*> m_fvfDeclarations;  // made by SetFVF, kept for reuse  // the state at BeginStateBlock, while recording
};

// Creation attempts (the test hooks of d3d9_test.h): the next queued result,
// D3D_OK when none is queued; and the creation log.
HRESULT TakeQueuedDeviceResult();
HRESULT TakeQueuedSwapChainResult();
// Takes a pointer and a count so that an adapter group's array can be described in one string; a
// single structure is passed with a count of 1.
std::string DescribePresentParams(const D3DPRESENT_PARAMETERS* list, UINT count);
// Kept apart from the log inside Device, because a failed creation leaves no device that could
// hold the entry.
void RecordCreation(const std::string& call, HRESULT result);

// The vertex elements an FVF stands for, in FVF order.
std::vector<D3DVERTEXELEMENT9> FvfElements(DWORD fvf);

// The device behind an interface pointer of ours, or nullptr.
Device* ToDevice(IDirect3DDevice9* device);
Surface* ToSurface(IDirect3DSurface9* surface);
TextureBase* ToTexture(IDirect3DBaseTexture9* texture);

}  // namespace d3d9
