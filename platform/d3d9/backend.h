// The seam under the device core: a backend is told what the core did
// (resources created, memory updated, state changed, draws, presents) and
// produces pixels, or, for `null`, nothing. The core has validated every
// call before a backend hears of it and keeps all state itself (DeviceState),
// so a backend only translates. A backend that keeps pixels of its own
// (render targets on a GPU) copies them into the surface's memory in
// ReadBack, which the core calls before it reads a surface on the CPU.
#pragma once
#include "d3d9/core.h"

#include <d3d9_test.h>
#include <d3d9_test_draws.h>

#include <memory>

namespace d3d9 {

// What changed, for backends that track dirty state. `index` is the state,
// stage, sampler, light, plane, stream or first constant register.
enum class StateGroup {
    Render,
    TextureStage,
    Sampler,
    Transform,
    Material,
    Light,
    LightEnable,
    ClipPlane,
    Viewport,
    Scissor,
    Texture,
    VertexDeclaration,
    StreamSource,
    Indices,
    VertexShader,
    PixelShader,
    VertexConstantF,
    VertexConstantI,
    VertexConstantB,
    PixelConstantF,
    PixelConstantI,
    PixelConstantB,
    RenderTarget,
    DepthStencil,
    All,  // after Reset and state-block Apply
};

struct DrawCall {
    D3DPRIMITIVETYPE type;
    UINT primitiveCount;
    UINT vertexCount;   // vertices the primitives use (indices for indexed draws)
    bool indexed;
    // Non-indexed: first vertex. Indexed: base vertex, vertex range, first index.
    UINT startVertex;
    INT baseVertex;
    UINT minIndex, numVertices, startIndex;
    // DrawPrimitiveUP / DrawIndexedPrimitiveUP: the caller's memory (stream 0
    // and the index buffer are then unset in the state).
    const void* userVertices;
    UINT userStride;
    const void* userIndices;
    D3DFORMAT userIndexFormat;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;

    // The device's swap chains exist; the backend may attach to their window.
    virtual HRESULT Open(Device& device) = 0;
    // Before Reset recreates the implicit swap chain and when the device dies.
    virtual void Close() {}

    virtual void ResourceCreated(DeviceChild&) {}
    virtual void ResourceDestroyed(DeviceChild&) {}
    // The CPU memory of a surface or buffer changed (unlock, copy, fill).
    virtual void SurfaceUpdated(Surface&, const RECT&) {}
    virtual void BufferUpdated(BufferBase&, UINT /*offset*/, UINT /*size*/) {}
    // The core is about to read a surface's memory.
    virtual void ReadBack(Surface&) {}
    // The core is about to lock a buffer whose memory the backend released.
    virtual void ReadBack(BufferBase&) {}

    virtual void StateChanged(StateGroup, DWORD /*index*/) {}

    // Return true when the backend did the work on its side; otherwise the
    // core does it on the surfaces' memory.
    virtual bool Clear(const DeviceState&, DWORD /*count*/, const D3DRECT* /*rects*/, DWORD /*flags*/,
                       D3DCOLOR, float /*z*/, DWORD /*stencil*/)
    {
        return false;
    }
    virtual bool StretchRect(Surface& /*src*/, const RECT&, Surface& /*dst*/, const RECT&, D3DTEXTUREFILTERTYPE)
    {
        return false;
    }
    virtual bool ColorFill(Surface&, const RECT&, D3DCOLOR) { return false; }

    virtual void Draw(const DeviceState& state, const DrawCall& call) = 0;
    virtual void Present(SwapChain& chain, const RECT* src, const RECT* dst, HWND window) = 0;

    // True when render targets live on the backend's side (a GPU): the core
    // then leaves the presented image to the backend instead of copying the
    // back buffer on every Present.
    virtual bool KeepsPixels() const { return false; }
    // The last presented image into the chain's front buffer's memory; only
    // asked when KeepsPixels(), when the front buffer is read.
    virtual void ReadFront(SwapChain&, Surface& /*front*/) {}

    virtual void GammaRampChanged(const D3DGAMMARAMP&) {}
    virtual void CursorChanged(Surface* /*image*/, UINT /*hotX*/, UINT /*hotY*/, bool /*visible*/) {}
    // Client size of a window for presentation parameters that leave the
    // back-buffer size 0; false when the backend knows no windows.
    virtual bool WindowClientSize(HWND, UINT* /*width*/, UINT* /*height*/) { return false; }
};

using BackendFactory = std::unique_ptr<Backend> (*)();
// A backend that can see the real adapters (the gl backend reads vendor,
// caps and formats from its context) provides the adapter model; factories
// use it unless a test configured adapters with d3d9_test::SetAdapters.
using AdapterProvider = std::vector<d3d9_test::Adapter> (*)();
// Backends register under a name ("null", "gl"); devices take the one named
// by d3d9_test::SetBackend, else $TARN_D3D9_BACKEND, else "gl" when it is
// registered, else "null".
void RegisterBackend(const char* name, BackendFactory factory, AdapterProvider adapters = nullptr);
std::unique_ptr<Backend> CreateBackend();
// The adapters of the backend CreateBackend would make, or nullptr.
AdapterProvider ChosenAdapterProvider();

// The observer d3d9_test::SetDrawCostObserver set (null: none).
struct DrawCostHook {
    void (*observer)(void* context, const d3d9_test::DrawCost& cost) = nullptr;
    void* context = nullptr;
};
const DrawCostHook& DrawCostObserver();

}  // namespace d3d9
