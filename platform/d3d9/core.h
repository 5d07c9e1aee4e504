// The Direct3D 9 device core: the factory over the adapter model, the device
// with every piece of state Direct3D 9 keeps, and its resources. Pixels are
// the backend's business (backend.h); the core keeps every surface's memory,
// so that locks, copies and readbacks work the same over any backend.
//
// Lifetime follows Direct3D 9: an object with public references holds one
// reference on its device; the device holds one on its factory; a texture's
// level surfaces forward AddRef/Release to the texture. What the device binds
// (textures, buffers, shaders, targets) stays alive while bound even when the
// program released it, without showing in the public count. Main thread only.
#pragma once
#include <d3d9.h>

#include "d3d9/formats.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace d3d9_test {
struct Adapter;
}

namespace d3d9 {

class Backend;
class Device;
class Direct3D;

constexpr UINT kMaxTextureStages = 8;
constexpr UINT kMaxSamplers = 16;
constexpr UINT kVertexSamplerBase = D3DDMAPSAMPLER;  // 256: displacement map, then 4 vertex samplers
constexpr UINT kSamplerSlots = kMaxSamplers + 5;
constexpr UINT kMaxStreams = 16;
constexpr UINT kMaxRenderTargets = 4;
constexpr UINT kRenderStateCount = 210;
constexpr UINT kStageStateCount = 33;
constexpr UINT kSamplerStateCount = 14;
constexpr UINT kTransformCount = 512;
constexpr UINT kVertexConstantsF = 256;
constexpr UINT kPixelConstantsF = 224;
constexpr UINT kConstantsIB = 16;
constexpr UINT kMaxClipPlanes = 6;

// Slot of a sampler number (0-15, D3DDMAPSAMPLER, D3DVERTEXTEXTURESAMPLER0-3) or -1.
int SamplerSlot(DWORD sampler);

// Every Direct3D object counts itself here; d3d9_test::LiveObjectCount reads it.
class Counted {
public:
    Counted();
    virtual ~Counted();
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    unsigned Serial() const { return m_serial; }

private:
    unsigned m_serial;
};
long LiveObjects();
unsigned SerialOf(IUnknown* object);  // 0 for nullptr or foreign objects

// Reference counting of a device child (see the top of the file).
class DeviceChild : public Counted {
public:
    DeviceChild(Device* device, bool implicit);
    ~DeviceChild() override;
    Device* GetDeviceCore() const { return m_device; }
    ULONG PublicAddRef();
    ULONG PublicRelease();
    ULONG PublicRefs() const { return m_ref; }
    virtual void Bind() { ++m_bind; }
    virtual void Unbind();
    // Implicit objects (back buffers, the automatic depth buffer) belong to
    // the device or a swap chain, which destroys them with Destroy().
    bool Implicit() const { return m_implicit; }
    void Destroy();
    // Whether Reset must wait for the program to release this object.
    virtual bool BlocksReset() const { return false; }
    // The COM face, for the call log and QueryInterface helpers.
    virtual IUnknown* Face() = 0;

protected:
    Device* m_device;
    ULONG m_ref;
    ULONG m_bind = 0;
    bool m_implicit;
};

// Fields shared by every IDirect3DResource9.
struct ResourceInfo {
    D3DRESOURCETYPE type;
    D3DPOOL pool;
    DWORD usage;
    D3DFORMAT format;
    DWORD priority = 0;
    size_t videoBytes = 0;  // charged against the adapter's memory (DEFAULT pool)
};

class Surface;
class TextureBase;

// IDirect3DSurface9: stand-alone (render target, depth-stencil, off-screen
// plain, back buffer) or a level of a texture.
class Surface final : public IDirect3DSurface9, public DeviceChild {
public:
    Surface(Device* device, bool implicit, UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool,
            D3DMULTISAMPLE_TYPE ms, DWORD msQuality, bool lockable, IUnknown* container,
            TextureBase* texture, UINT level, UINT face);
    ~Surface() override;

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    // IDirect3DResource9
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) override;
    STDMETHOD(SetPrivateData)(REFGUID, const void*, DWORD, DWORD) override;
    STDMETHOD(GetPrivateData)(REFGUID, void*, DWORD*) override;
    STDMETHOD(FreePrivateData)(REFGUID) override;
    STDMETHOD_(DWORD, SetPriority)(DWORD p) override;
    STDMETHOD_(DWORD, GetPriority)() override;
    STDMETHOD_(void, PreLoad)() override {}
    STDMETHOD_(D3DRESOURCETYPE, GetType)() override { return D3DRTYPE_SURFACE; }
    // IDirect3DSurface9
    STDMETHOD(GetContainer)(REFIID riid, void** ppContainer) override;
    STDMETHOD(GetDesc)(D3DSURFACE_DESC* pDesc) override;
    STDMETHOD(LockRect)(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    STDMETHOD(UnlockRect)() override;
    STDMETHOD(GetDC)(HDC* phdc) override;
    STDMETHOD(ReleaseDC)(HDC hdc) override;

    IUnknown* Face() override { return this; }
    bool BlocksReset() const override { return m_info.pool == D3DPOOL_DEFAULT; }
    // A texture's level lives as long as its texture: binding it (as a
    // render target, say) keeps the texture.
    void Bind() override;
    void Unbind() override;

    // Core access (also for backends).
    UINT Width() const { return m_width; }
    UINT Height() const { return m_height; }
    D3DFORMAT Format() const { return m_info.format; }
    DWORD Usage() const { return m_info.usage; }
    D3DPOOL Pool() const { return m_info.pool; }
    D3DMULTISAMPLE_TYPE MultiSample() const { return m_ms; }
    const FormatInfo& Info() const { return *m_format; }
    UINT Pitch() const { return m_pitch; }
    // The surface's memory, made (zeroed) on first use: render targets and
    // depth buffers whose pixels live on the backend's side and are never
    // locked or read take none.
    BYTE* Bits() const
    {
        if (m_bits.empty())
            m_bits.assign(m_bytes, 0);
        return m_bits.data();
    }
    bool HasMemory() const { return !m_bits.empty(); }
    // A backend that holds the pixels itself gives the memory up; it fills
    // it again in ReadBack before the core next reads it.
    void ReleaseMemory() { std::vector<BYTE>().swap(m_bits); }
    bool Locked() const { return m_locked; }
    TextureBase* Texture() const { return m_texture; }  // nullptr when stand-alone
    UINT Level() const { return m_level; }
    UINT CubeFace() const { return m_face; }
    ResourceInfo& Resource() { return m_info; }
    // Core-internal lock used by texture LockRect (no log entry of its own).
    HRESULT Lock(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT Unlock();
    void SetContainer(IUnknown* container) { m_container = container; }

private:
    UINT m_width, m_height;
    ResourceInfo m_info;
    const FormatInfo* m_format;
    D3DMULTISAMPLE_TYPE m_ms;
    DWORD m_msQuality;
    bool m_lockable;
    IUnknown* m_container;  // AddRef/Release go there when set
    TextureBase* m_texture;
    UINT m_level, m_face;
    UINT m_pitch;
    size_t m_bytes;
    mutable std::vector<BYTE> m_bits;
    bool m_locked = false;
    bool m_lockReadOnly = false;
    RECT m_lockRect{};
};

// What IDirect3DTexture9 and IDirect3DCubeTexture9 share: levels of
// surfaces (face-major for cubes).
class TextureBase : public DeviceChild {
public:
    TextureBase(Device* device, D3DRESOURCETYPE type, UINT width, UINT height, UINT levels, UINT faces,
                DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~TextureBase() override;
    void CreateSurfaces(IUnknown* face);

    const ResourceInfo& Resource() const { return m_info; }
    ResourceInfo& Resource() { return m_info; }
    UINT Levels() const { return m_levels; }
    UINT Faces() const { return m_faces; }
    UINT Width() const { return m_width; }
    UINT Height() const { return m_height; }
    Surface* Level(UINT face, UINT level) const { return m_surfaces[face * m_levels + level]; }
    // The most detailed level sampled (SetLOD; 0 outside the managed pool).
    DWORD Lod() const { return m_lod; }
    bool BlocksReset() const override { return m_info.pool == D3DPOOL_DEFAULT; }
    // The interface as the device sees it in SetTexture.
    virtual IDirect3DBaseTexture9* BaseFace() = 0;

protected:
    HRESULT LevelDesc(UINT level, D3DSURFACE_DESC* desc);
    ResourceInfo m_info;
    UINT m_width, m_height, m_levels, m_faces;
    std::vector<Surface*> m_surfaces;
    DWORD m_lod = 0;
    D3DTEXTUREFILTERTYPE m_autoGenFilter = D3DTEXF_LINEAR;
};

class Texture final : public IDirect3DTexture9, public TextureBase {
public:
    Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return PublicAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return PublicRelease(); }
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) override;
    STDMETHOD(SetPrivateData)(REFGUID, const void*, DWORD, DWORD) override { return D3DERR_NOTFOUND; }
    STDMETHOD(GetPrivateData)(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
    STDMETHOD(FreePrivateData)(REFGUID) override { return D3DERR_NOTFOUND; }
    STDMETHOD_(DWORD, SetPriority)(DWORD p) override;
    STDMETHOD_(DWORD, GetPriority)() override { return m_info.priority; }
    STDMETHOD_(void, PreLoad)() override {}
    STDMETHOD_(D3DRESOURCETYPE, GetType)() override { return D3DRTYPE_TEXTURE; }
    STDMETHOD_(DWORD, SetLOD)(DWORD LODNew) override;
    STDMETHOD_(DWORD, GetLOD)() override { return m_lod; }
    STDMETHOD_(DWORD, GetLevelCount)() override { return m_levels; }
    STDMETHOD(SetAutoGenFilterType)(D3DTEXTUREFILTERTYPE FilterType) override;
    STDMETHOD_(D3DTEXTUREFILTERTYPE, GetAutoGenFilterType)() override { return m_autoGenFilter; }
    STDMETHOD_(void, GenerateMipSubLevels)() override {}
    STDMETHOD(GetLevelDesc)(UINT Level, D3DSURFACE_DESC* pDesc) override { return LevelDesc(Level, pDesc); }
    STDMETHOD(GetSurfaceLevel)(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    STDMETHOD(LockRect)(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    STDMETHOD(UnlockRect)(UINT Level) override;
    STDMETHOD(AddDirtyRect)(const RECT* pDirtyRect) override;
    IUnknown* Face() override { return static_cast<IDirect3DTexture9*>(this); }
    IDirect3DBaseTexture9* BaseFace() override { return this; }
};

class CubeTexture final : public IDirect3DCubeTexture9, public TextureBase {
public:
    CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return PublicAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return PublicRelease(); }
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) override;
    STDMETHOD(SetPrivateData)(REFGUID, const void*, DWORD, DWORD) override { return D3DERR_NOTFOUND; }
    STDMETHOD(GetPrivateData)(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
    STDMETHOD(FreePrivateData)(REFGUID) override { return D3DERR_NOTFOUND; }
    STDMETHOD_(DWORD, SetPriority)(DWORD p) override;
    STDMETHOD_(DWORD, GetPriority)() override { return m_info.priority; }
    STDMETHOD_(void, PreLoad)() override {}
    STDMETHOD_(D3DRESOURCETYPE, GetType)() override { return D3DRTYPE_CUBETEXTURE; }
    STDMETHOD_(DWORD, SetLOD)(DWORD LODNew) override;
    STDMETHOD_(DWORD, GetLOD)() override { return m_lod; }
    STDMETHOD_(DWORD, GetLevelCount)() override { return m_levels; }
    STDMETHOD(SetAutoGenFilterType)(D3DTEXTUREFILTERTYPE FilterType) override;
    STDMETHOD_(D3DTEXTUREFILTERTYPE, GetAutoGenFilterType)() override { return m_autoGenFilter; }
    STDMETHOD_(void, GenerateMipSubLevels)() override {}
    STDMETHOD(GetLevelDesc)(UINT Level, D3DSURFACE_DESC* pDesc) override { return LevelDesc(Level, pDesc); }
    STDMETHOD(GetCubeMapSurface)(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppSurface) override;
    STDMETHOD(LockRect)(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                        DWORD Flags) override;
    STDMETHOD(UnlockRect)(D3DCUBEMAP_FACES FaceType, UINT Level) override;
    STDMETHOD(AddDirtyRect)(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) override;
    IUnknown* Face() override { return static_cast<IDirect3DCubeTexture9*>(this); }
    IDirect3DBaseTexture9* BaseFace() override { return this; }
};

// Vertex and index buffers share their memory and lock rules.
class BufferBase : public DeviceChild {
public:
    BufferBase(Device* device, D3DRESOURCETYPE type, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~BufferBase() override;
    const ResourceInfo& Resource() const { return m_info; }
    ResourceInfo& Resource() { return m_info; }
    UINT Length() const { return m_length; }
    // The buffer's memory, made (zeroed) when it has none. A backend that
    // holds the contents itself may give it up (ReleaseMemory); the core
    // then asks it to fill the memory again (ReadBack) before a lock.
    BYTE* Data()
    {
        if (m_data.empty())
            m_data.assign(m_length, 0);
        return m_data.data();
    }
    bool HasMemory() const { return !m_data.empty(); }
    void ReleaseMemory() { std::vector<BYTE>().swap(m_data); }
    UINT LockCount() const { return m_locks; }
    bool BlocksReset() const override { return m_info.pool == D3DPOOL_DEFAULT; }

protected:
    HRESULT DoLock(const char* what, UINT offset, UINT size, void** data, DWORD flags);
    HRESULT DoUnlock(const char* what);
    ResourceInfo m_info;
    UINT m_length;
    std::vector<BYTE> m_data;
    UINT m_locks = 0;
};

class VertexBuffer final : public IDirect3DVertexBuffer9, public BufferBase {
public:
    VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return PublicAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return PublicRelease(); }
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) override;
    STDMETHOD(SetPrivateData)(REFGUID, const void*, DWORD, DWORD) override { return D3DERR_NOTFOUND; }
    STDMETHOD(GetPrivateData)(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
    STDMETHOD(FreePrivateData)(REFGUID) override { return D3DERR_NOTFOUND; }
    STDMETHOD_(DWORD, SetPriority)(DWORD p) override;
    STDMETHOD_(DWORD, GetPriority)() override { return m_info.priority; }
    STDMETHOD_(void, PreLoad)() override {}
    STDMETHOD_(D3DRESOURCETYPE, GetType)() override { return D3DRTYPE_VERTEXBUFFER; }
    STDMETHOD(Lock)(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    STDMETHOD(Unlock)() override;
    STDMETHOD(GetDesc)(D3DVERTEXBUFFER_DESC* pDesc) override;
    IUnknown* Face() override { return this; }
    DWORD Fvf() const { return m_fvf; }

private:
    DWORD m_fvf;
};

class IndexBuffer final : public IDirect3DIndexBuffer9, public BufferBase {
public:
    IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return PublicAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return PublicRelease(); }
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) override;
    STDMETHOD(SetPrivateData)(REFGUID, const void*, DWORD, DWORD) override { return D3DERR_NOTFOUND; }
    STDMETHOD(GetPrivateData)(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
    STDMETHOD(FreePrivateData)(REFGUID) override { return D3DERR_NOTFOUND; }
    STDMETHOD_(DWORD, SetPriority)(DWORD p) override;
    STDMETHOD_(DWORD, GetPriority)() override { return m_info.priority; }
    STDMETHOD_(void, PreLoad)() override {}
    STDMETHOD_(D3DRESOURCETYPE, GetType)() override { return D3DRTYPE_INDEXBUFFER; }
    STDMETHOD(Lock)(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    STDMETHOD(Unlock)() override;
    STDMETHOD(GetDesc)(D3DINDEXBUFFER_DESC* pDesc) override;
    IUnknown* Face() override { return this; }
    D3DFORMAT Format() const { return m_info.format; }
};

class VertexDeclaration final : public IDirect3DVertexDeclaration9, public DeviceChild {
public:
    // Declarations made from an FVF by SetFVF are implicit: the device keeps them.
    VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements, DWORD fvf, bool implicit = false);
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return PublicAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return PublicRelease(); }
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) override;
    STDMETHOD(GetDeclaration)(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;
    IUnknown* Face() override { return this; }
    // Without the end marker.
    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return m_elements; }
    DWORD Fvf() const { return m_fvf; }  // the FVF it was made from, or 0

private:
    std::vector<D3DVERTEXELEMENT9> m_elements;
    DWORD m_fvf;
};

// Shaders keep the token stream they were created from; a backend
// translates it when it first draws with it.
template <class Iface>
class Shader final : public Iface, public DeviceChild {
public:
    Shader(Device* device, std::vector<DWORD> code);
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return PublicAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return PublicRelease(); }
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) override;
    STDMETHOD(GetFunction)(void* pData, UINT* pSizeOfData) override;
    IUnknown* Face() override { return this; }
    const std::vector<DWORD>& Code() const { return m_code; }
    DWORD Version() const { return m_code[0]; }
    // Slot for the backend's translated program.
    std::shared_ptr<void> backendData;

private:
    std::vector<DWORD> m_code;
};
using VertexShader = Shader<IDirect3DVertexShader9>;
using PixelShader = Shader<IDirect3DPixelShader9>;

class SwapChain final : public IDirect3DSwapChain9, public DeviceChild {
public:
    SwapChain(Device* device, bool implicit, const D3DPRESENT_PARAMETERS& pp);
    ~SwapChain() override;
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return PublicAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return PublicRelease(); }
    STDMETHOD(Present)(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                       const struct _RGNDATA* pDirtyRegion, DWORD dwFlags) override;
    STDMETHOD(GetFrontBufferData)(IDirect3DSurface9* pDestSurface) override;
    STDMETHOD(GetBackBuffer)(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override;
    STDMETHOD(GetRasterStatus)(D3DRASTER_STATUS* pRasterStatus) override;
    STDMETHOD(GetDisplayMode)(D3DDISPLAYMODE* pMode) override;
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) override;
    STDMETHOD(GetPresentParameters)(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    IUnknown* Face() override { return this; }
    bool BlocksReset() const override { return true; }  // implicit ones only while the program holds them

    const D3DPRESENT_PARAMETERS& Params() const { return m_pp; }
    Surface* BackBuffer(UINT i) const { return m_backBuffers[i]; }
    UINT BackBufferCount() const { return UINT(m_backBuffers.size()); }
    Surface* FrontBuffer() const { return m_front; }
    UINT PresentCount() const { return m_presents; }
    HRESULT DoPresent(const RECT* src, const RECT* dst, HWND window, DWORD flags);
    HRESULT DoFrontBufferData(Surface* dest);
    // The adapter whose display the chain shows on (the device's unless an
    // adapter-group device gave it another of the group).
    void SetAdapter(UINT adapter) { m_adapter = adapter; }
    UINT Adapter() const { return m_adapter; }

private:
    D3DPRESENT_PARAMETERS m_pp;
    UINT m_adapter;
    std::vector<Surface*> m_backBuffers;
    Surface* m_front;  // what the last Present showed
    UINT m_presents = 0;
};

class Query final : public IDirect3DQuery9, public DeviceChild {
public:
    Query(Device* device, D3DQUERYTYPE type);
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return PublicAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return PublicRelease(); }
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) override;
    STDMETHOD_(D3DQUERYTYPE, GetType)() override { return m_type; }
    STDMETHOD_(DWORD, GetDataSize)() override;
    STDMETHOD(Issue)(DWORD dwIssueFlags) override;
    STDMETHOD(GetData)(void* pData, DWORD dwSize, DWORD dwGetDataFlags) override;
    IUnknown* Face() override { return this; }

private:
    D3DQUERYTYPE m_type;
    bool m_issued = false;
};

struct LightSlot {
    D3DLIGHT9 light;
    bool enabled = false;
};
struct StreamSource {
    VertexBuffer* buffer = nullptr;
    UINT offset = 0;
    UINT stride = 0;
    UINT frequency = 1;
};

// Everything SetXxx keeps. Backends read it at draw time.
struct DeviceState {
    std::array<DWORD, kRenderStateCount> render{};
    std::array<std::array<DWORD, kStageStateCount>, kMaxTextureStages> stage{};
    std::array<std::array<DWORD, kSamplerStateCount>, kSamplerSlots> sampler{};
    std::vector<D3DMATRIX> transforms;  // kTransformCount, by D3DTRANSFORMSTATETYPE value
    D3DMATERIAL9 material{};
    std::vector<LightSlot> lights;      // by index; `set` when present in lightSet
    std::vector<bool> lightSet;
    std::array<std::array<float, 4>, kMaxClipPlanes> clipPlanes{};
    D3DVIEWPORT9 viewport{};
    RECT scissor{};
    std::array<TextureBase*, kSamplerSlots> textures{};
    DWORD fvf = 0;
    VertexDeclaration* declaration = nullptr;
    std::array<StreamSource, kMaxStreams> streams{};
    IndexBuffer* indices = nullptr;
    VertexShader* vertexShader = nullptr;
    PixelShader* pixelShader = nullptr;
    std::vector<std::array<float, 4>> vsConstF, psConstF;
    std::array<std::array<int, 4>, kConstantsIB> vsConstI{}, psConstI{};
    std::array<BOOL, kConstantsIB> vsConstB{}, psConstB{};
    std::array<Surface*, kMaxRenderTargets> renderTargets{};
    Surface* depthStencil = nullptr;
    float nPatchMode = 0.0f;
    bool softwareVertexProcessing = false;
    D3DCLIPSTATUS9 clipStatus{};
};

}  // namespace d3d9
