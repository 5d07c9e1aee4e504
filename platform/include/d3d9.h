// Direct3D 9: the factory, the device and its resources as abstract COM-style
// C++ interfaces with the documented methods. The implementation lives in
// platform/d3d9 (a device core over a drawing backend).
#pragma once
#include "d3d9caps.h"
#include "d3d9types.h"
#include "dxresult.h"
#include "unknwn.h"

// Declares the contract between code that draws and the object that carries the drawing out.
// Direct3DCreate9 gives the factory, whose CreateDevice gives the device; the device then creates
// textures, buffers, shaders, queries and state blocks and holds the current bindings and states
// that its draw calls use. Calls report through an HRESULT and hand objects back through a last or
// near-last pointer argument, while the few declared with STDMETHOD_ return a plain value.
// Lifetime follows COM reference counting, so an interface obtained from a getter must be released
// by the caller.
#define D3D_SDK_VERSION 32
#define D3DADAPTER_DEFAULT 0
#define D3DENUM_WHQL_LEVEL 0x00000002L
// Passed to SetPrivatedata's Flags when the data is an interface pointer: the resource then holds
// a reference to that object until the entry is freed or replaced, rather than keeping raw bytes.
#define D3DSPD_IUNKNOWN 0x00000001L

// On Windows, leaving this out lets the device switch the calling thread's x87 unit to single
// precision, which changes the results of double arithmetic elsewhere in the program.
#define D3DCREATE_FPU_PRESERVE 0x00000002L
#define D3DCREATE_MULTITHREADED 0x00000004L
// A pure device needs hardware vertex processing as well, and the API lets it refuse Get calls for
// state it does not track, so callers should keep their own copy of such state.
#define D3DCREATE_PUREDEVICE 0x00000010L
// Software, hardware and mixed vertex processing exclude one another: CreateDevice expects exactly
// one of the three bits, combined freely with the other flags.
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020L
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040L
#define D3DCREATE_MIXED_VERTEXPROCESSING 0x00000080L
#define D3DCREATE_DISABLE_DRIVER_MANAGEMENT 0x00000100L
#define D3DCREATE_ADAPTERGROUP_DEVICE 0x00000200L
#define D3DCREATE_DISABLE_DRIVER_MANAGEMENT_EX 0x00000400L
#define D3DCREATE_NOWINDOWCHANGES 0x00000800L

// GDI structures some methods take; the GDI header may complete them.
struct _RGNDATA;
struct tagPALETTEENTRY;

// Each line ties an interface to the identifier that QueryInterface compares, split into one
// 32-bit, two 16-bit and eight 8-bit parts. A mistyped digit still compiles and shows up only as a
// failed query at run time.
MIDL_INTERFACE_GUID(IDirect3D9, 0x81bdcbca, 0x64d4, 0x426d, 0xae, 0x8d, 0xad, 0x01, 0x47, 0xf4, 0x27, 0x5c);
MIDL_INTERFACE_GUID(IDirect3DDevice9, 0xd0223b96, 0xbf7a, 0x43fd, 0x92, 0xbd, 0xa4, 0x3b, 0x0d, 0x82, 0xb9, 0xeb);
MIDL_INTERFACE_GUID(IDirect3DResource9, 0x05eec05d, 0x8f7d, 0x4362, 0xb9, 0x99, 0xd1, 0xba, 0xf3, 0x57, 0xc7, 0x04);
MIDL_INTERFACE_GUID(IDirect3DBaseTexture9, 0x580ca87e, 0x1d3c, 0x4d54, 0x99, 0x1d, 0xb7, 0xd3, 0xe3, 0xc2, 0x98, 0xce);
MIDL_INTERFACE_GUID(IDirect3DTexture9, 0x85c31227, 0x3de5, 0x4f00, 0x9b, 0x3a, 0xf1, 0x1a, 0xc3, 0x8c, 0x18, 0xb5);
MIDL_INTERFACE_GUID(IDirect3DCubeTexture9, 0xfff32f81, 0xd953, 0x473a, 0x92, 0x23, 0x93, 0xd6, 0x52, 0xab, 0xa9, 0x3f);
MIDL_INTERFACE_GUID(IDirect3DVolumeTexture9, 0x2518526c, 0xe789, 0x4111, 0xa7, 0xb9, 0x47, 0xef, 0x32, 0x8d, 0x13, 0xe6);
MIDL_INTERFACE_GUID(IDirect3DSurface9, 0x0cfbaf3a, 0x9ff6, 0x429a, 0x99, 0xb3, 0xa2, 0x79, 0x6a, 0xf8, 0xb8, 0x9b);
MIDL_INTERFACE_GUID(IDirect3DVertexBuffer9, 0xb64bb1b5, 0xfd70, 0x4df6, 0xbf, 0x91, 0x19, 0xd0, 0xa1, 0x24, 0x55, 0xe3);
MIDL_INTERFACE_GUID(IDirect3DIndexBuffer9, 0x7c9dd65e, 0xd3f7, 0x4529, 0xac, 0xee, 0x78, 0x58, 0x30, 0xac, 0xde, 0x35);
MIDL_INTERFACE_GUID(IDirect3DVertexDeclaration9, 0xdd13c59c, 0x36fa, 0x4098, 0xa8, 0xfb, 0xc7, 0xed, 0x39, 0xdc, 0x85, 0x46);
MIDL_INTERFACE_GUID(IDirect3DVertexShader9, 0xefc5557e, 0x6265, 0x4613, 0x8a, 0x94, 0x43, 0x85, 0x78, 0x89, 0xeb, 0x36);
MIDL_INTERFACE_GUID(IDirect3DPixelShader9, 0x6d3bdbdc, 0x5b02, 0x4415, 0xb8, 0x52, 0xce, 0x5e, 0x8b, 0xcc, 0xb2, 0x89);
MIDL_INTERFACE_GUID(IDirect3DSwapChain9, 0x794950f2, 0xadfc, 0x458a, 0x90, 0x5e, 0x10, 0xa1, 0x0b, 0x0b, 0x50, 0x3b);
MIDL_INTERFACE_GUID(IDirect3DQuery9, 0xd9771460, 0xa695, 0x4f26, 0xbb, 0xd3, 0x27, 0xb8, 0x40, 0xb5, 0x41, 0xcc);
MIDL_INTERFACE_GUID(IDirect3DStateBlock9, 0xb07c4fe5, 0x310d, 0x4ba8, 0xa2, 0x3c, 0x4f, 0x0f, 0x20, 0x6f, 0x21, 0x8b);

// The names come first because the interfaces refer to one another in circles, such as device to
// texture and back. Until its full definition is seen, a pointer to a derived interface does not
// convert to its base.
struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DResource9;
struct IDirect3DBaseTexture9;
struct IDirect3DTexture9;
struct IDirect3DCubeTexture9;
struct IDirect3DVolumeTexture9;
struct IDirect3DSurface9;
struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;
struct IDirect3DVertexDeclaration9;
struct IDirect3DVertexShader9;
struct IDirect3DPixelShader9;
struct IDirect3DSwapChain9;
struct IDirect3DQuery9;
struct IDirect3DStateBlock9;

// Answers questions about adapters before any device exists. The usual order is to read the
// display mode, check the formats wanted against it and only then call CreateDevice. The order of
// the pure virtual methods sets the virtual table here and in the interfaces below, so callers and
// implementers must be built from the same order.
struct IDirect3D9 : IUnknown {
    STDMETHOD(RegisterSoftwareDevice)(void* pInitializeFunction) PURE;
    STDMETHOD_(UINT, GetAdapterCount)() PURE;
    STDMETHOD(GetAdapterIdentifier)(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) PURE;
    // The count holds for one Format only; it bounds the Mode index of EnumAdapterModes when that
    // is called with the same Adapter and Format. With a count of 3, the modes are 0, 1 and 2.
    STDMETHOD_(UINT, GetAdapterModeCount)(UINT Adapter, D3DFORMAT Format) PURE;
    STDMETHOD(EnumAdapterModes)(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) PURE;
    STDMETHOD(GetAdapterDisplayMode)(UINT Adapter, D3DDISPLAYMODE* pMode) PURE;
    STDMETHOD(CheckDeviceType)(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                               D3DFORMAT BackBufferFormat, BOOL bWindowed) PURE;
    // Usage and RType are part of the question: a format that can be sampled as a texture may
    // still be refused as a render target or depth buffer, so ask once for each use.
    STDMETHOD(CheckDeviceFormat)(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                 D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) PURE;
    // Quality levels are a count, so the highest value to pass on as MultisampleQuality is that
    // count less one.
    STDMETHOD(CheckDeviceMultiSampleType)(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                          BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                          DWORD* pQualityLevels) PURE;
    // Depth and colour formats that each pass CheckDeviceFormat may still not work together; this
    // call tests the pair.
    STDMETHOD(CheckDepthStencilMatch)(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                      D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) PURE;
    STDMETHOD(CheckDeviceFormatConversion)(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                           D3DFORMAT TargetFormat) PURE;
    STDMETHOD(GetDeviceCaps)(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) PURE;
    STDMETHOD_(HMONITOR, GetAdapterMonitor)(UINT Adapter) PURE;
    // The presentation parameters are read and written: a windowed back buffer given as 0 by 0
    // takes the size of the window's client area, and the values used are written back. Do not
    // share one block between devices or pass a constant one.
    STDMETHOD(CreateDevice)(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                            D3DPRESENT_PARAMETERS* pPresentationParameters,
                            IDirect3DDevice9** ppReturnedDeviceInterface) PURE;
};
typedef IDirect3D9* LPDIRECT3D9;

// Holds the whole drawing state: what is set stays in force for later draws until it is replaced
// or the device is reset. A frame normally runs Clear, BeginScene, state changes and draws,
// EndScene and then Present. Objects made by one device belong to it and are not to be bound to
// another.
struct IDirect3DDevice9 : IUnknown {
    // Used to recover a lost device: D3DERR_DEVICELOST means wait and ask again,
    // D3DERR_DEVICENOTRESET means Reset may now be called.
    STDMETHOD(TestCooperativeLevel)() PURE;
    // A rough estimate, meant for coarse choices such as texture detail and not for exact
    // bookkeeping of allocations.
    STDMETHOD_(UINT, GetAvailableTextureMem)() PURE;
    STDMETHOD(EvictManagedResources)() PURE;
    STDMETHOD(GetDirect3D)(IDirect3D9** ppD3D9) PURE;
    STDMETHOD(GetDeviceCaps)(D3DCAPS9* pCaps) PURE;
    STDMETHOD(GetDisplayMode)(UINT iSwapChain, D3DDISPLAYMODE* pMode) PURE;
    STDMETHOD(GetCreationParameters)(D3DDEVICE_CREATION_PARAMETERS* pParameters) PURE;
    STDMETHOD(SetCursorProperties)(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) PURE;
    STDMETHOD_(void, SetCursorPosition)(int X, int Y, DWORD Flags) PURE;
    STDMETHOD_(BOOL, ShowCursor)(BOOL bShow) PURE;
    STDMETHOD(CreateAdditionalSwapChain)(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                         IDirect3DSwapChain9** pSwapChain) PURE;
    STDMETHOD(GetSwapChain)(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) PURE;
    STDMETHOD_(UINT, GetNumberOfSwapChains)() PURE;
    // Resources in the default pool, extra swap chains and state blocks must be released first, or
    // the reset fails. Managed resources survive it, but render states, bindings and transforms
    // return to their defaults and must be set again.
    STDMETHOD(Reset)(D3DPRESENT_PARAMETERS* pPresentationParameters) PURE;
    // Null rectangles mean the whole source and the whole client area, and a null window means the
    // one chosen at creation. With the discard swap effect the back buffer's contents are
    // undefined afterwards, so the next frame must redraw all of it.
    STDMETHOD(Present)(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                       const struct _RGNDATA* pDirtyRegion) PURE;
    // Adds a reference to the surface. Keeping it across Reset makes the reset fail, so release it
    // as soon as it has been used.
    STDMETHOD(GetBackBuffer)(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                             IDirect3DSurface9** ppBackBuffer) PURE;
    STDMETHOD(GetRasterStatus)(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) PURE;
    STDMETHOD(SetDialogBoxMode)(BOOL bEnableDialogs) PURE;
    STDMETHOD_(void, SetGammaRamp)(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) PURE;
    STDMETHOD_(void, GetGammaRamp)(UINT iSwapChain, D3DGAMMARAMP* pRamp) PURE;
    // Levels of 0 asks for the full mip chain down to 1 by 1: a 256 by 128 texture gets 9 levels,
    // since 256 halves eight times before it reaches 1. Usage and Pool are fixed for the texture's
    // life and decide whether it can be locked.
    STDMETHOD(CreateTexture)(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                             IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) PURE;
    // Depth shrinks along with width and height from level to level, unlike the face count of a
    // cube texture.
    STDMETHOD(CreateVolumeTexture)(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                   D3DFORMAT Format, D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture,
                                   HANDLE* pSharedHandle) PURE;
    // One edge length serves for width and height because the six faces are square.
    STDMETHOD(CreateCubeTexture)(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                 IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) PURE;
    // Length is in bytes, not vertices: 100 vertices of 32 bytes need 3200. An FVF of 0 is valid
    // and leaves the layout to a vertex declaration.
    STDMETHOD(CreateVertexBuffer)(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                  IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) PURE;
    // Format sets the index width, so Length for 300 indices is 600 bytes with D3DFMT_INDEX16 and
    // 1200 with D3DFMT_INDEX32.
    STDMETHOD(CreateIndexBuffer)(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                 IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) PURE;
    STDMETHOD(CreateRenderTarget)(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                  DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                  HANDLE* pSharedHandle) PURE;
    STDMETHOD(CreateDepthStencilSurface)(UINT Width, UINT Height, D3DFORMAT Format,
                                         D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                         BOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) PURE;
    // Uploads from a system-memory surface to a default-pool one of the same format. It neither
    // stretches nor converts; StretchRect is the call for copies between default-pool surfaces.
    STDMETHOD(UpdateSurface)(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                             IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) PURE;
    // Copies only the regions marked dirty in the source, so changes written under a lock that
    // suppressed dirty marking need AddDirtyRect or AddDirtyBox first.
    STDMETHOD(UpdateTexture)(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) PURE;
    // The way back from video memory: the destination must be a system-memory surface of the same
    // size and format. It makes the CPU wait for drawing to finish, so it is costly within a
    // frame.
    STDMETHOD(GetRenderTargetData)(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) PURE;
    STDMETHOD(GetFrontBufferData)(UINT iSwapChain, IDirect3DSurface9* pDestSurface) PURE;
    STDMETHOD(StretchRect)(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                           IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                           D3DTEXTUREFILTERTYPE Filter) PURE;
    STDMETHOD(ColorFill)(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) PURE;
    STDMETHOD(CreateOffscreenPlainSurface)(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                           IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) PURE;
    // Binding target 0 also resets the viewport to the full size of the new target, so a custom
    // viewport must be set after this call. Target 0 cannot be null; higher indices accept null to
    // unbind.
    STDMETHOD(SetRenderTarget)(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) PURE;
    STDMETHOD(GetRenderTarget)(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) PURE;
    // Null turns depth buffering off. The depth surface must be at least as large as the render
    // target and match its multisampling, so switch both together.
    STDMETHOD(SetDepthStencilSurface)(IDirect3DSurface9* pNewZStencil) PURE;
    STDMETHOD(GetDepthStencilSurface)(IDirect3DSurface9** ppZStencilSurface) PURE;
    STDMETHOD(BeginScene)() PURE;
    STDMETHOD(EndScene)() PURE;
    // A Count of 0 with null pRects clears the viewport, not necessarily the whole target. Flags
    // picks colour, depth and stencil separately; asking for depth or stencil without a surface
    // that has it makes the call fail.
    STDMETHOD(Clear)(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) PURE;
    STDMETHOD(SetTransform)(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) PURE;
    STDMETHOD(GetTransform)(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) PURE;
    // Puts the new matrix in front of the current one, new = pMatrix * current. With row vectors,
    // pMatrix therefore acts on a vertex first.
    STDMETHOD(MultiplyTransform)(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) PURE;
    STDMETHOD(SetViewport)(const D3DVIEWPORT9* pViewport) PURE;
    STDMETHOD(GetViewport)(D3DVIEWPORT9* pViewport) PURE;
    STDMETHOD(SetMaterial)(const D3DMATERIAL9* pMaterial) PURE;
    STDMETHOD(GetMaterial)(D3DMATERIAL9* pMaterial) PURE;
    STDMETHOD(SetLight)(DWORD Index, const D3DLIGHT9* pLight) PURE;
    STDMETHOD(GetLight)(DWORD Index, D3DLIGHT9* pLight) PURE;
    STDMETHOD(LightEnable)(DWORD Index, BOOL Enable) PURE;
    STDMETHOD(GetLightEnable)(DWORD Index, BOOL* pEnable) PURE;
    // Reads four floats A, B, C, D and keeps points where Ax + By + Cz + Dw is at least 0. For 0,
    // 1, 0, -2 with w = 1, a point at y = 3 gives 1 and stays, while y = 1 gives -1 and is cut. A
    // plane has effect only once its bit is set in D3DRS_CLIPPLANEENABLE.
    STDMETHOD(SetClipPlane)(DWORD Index, const float* pPlane) PURE;
    STDMETHOD(GetClipPlane)(DWORD Index, float* pPlane) PURE;
    // Value is always a DWORD, so float states such as fog start are passed as the float's bit
    // pattern: 1.0f goes in as 0x3F800000, not as 1.
    STDMETHOD(SetRenderState)(D3DRENDERSTATETYPE State, DWORD Value) PURE;
    STDMETHOD(GetRenderState)(D3DRENDERSTATETYPE State, DWORD* pValue) PURE;
    STDMETHOD(CreateStateBlock)(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) PURE;
    // From here to EndStateBlock, Set calls are recorded into the block instead of changing the
    // device. Recording cannot be nested, and a forgotten EndStateBlock leaves later state changes
    // without effect.
    STDMETHOD(BeginStateBlock)() PURE;
    STDMETHOD(EndStateBlock)(IDirect3DStateBlock9** ppSB) PURE;
    STDMETHOD(SetClipStatus)(const D3DCLIPSTATUS9* pClipStatus) PURE;
    STDMETHOD(GetClipStatus)(D3DCLIPSTATUS9* pClipStatus) PURE;
    // Adds a reference to the texture it returns and gives null for an empty stage. Callers that
    // save and restore a binding must release the pointer after setting it back.
    STDMETHOD(GetTexture)(DWORD Stage, IDirect3DBaseTexture9** ppTexture) PURE;
    STDMETHOD(SetTexture)(DWORD Stage, IDirect3DBaseTexture9* pTexture) PURE;
    STDMETHOD(GetTextureStageState)(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) PURE;
    STDMETHOD(SetTextureStageState)(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) PURE;
    STDMETHOD(GetSamplerState)(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) PURE;
    STDMETHOD(SetSamplerState)(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) PURE;
    STDMETHOD(ValidateDevice)(DWORD* pNumPasses) PURE;
    // Expects 256 entries, whatever number of them the texture uses.
    STDMETHOD(SetPaletteEntries)(UINT PaletteNumber, const struct tagPALETTEENTRY* pEntries) PURE;
    STDMETHOD(GetPaletteEntries)(UINT PaletteNumber, struct tagPALETTEENTRY* pEntries) PURE;
    STDMETHOD(SetCurrentTexturePalette)(UINT PaletteNumber) PURE;
    STDMETHOD(GetCurrentTexturePalette)(UINT* PaletteNumber) PURE;
    // The rectangle clips nothing until D3DRS_SCISSORTESTENABLE is on.
    STDMETHOD(SetScissorRect)(const RECT* pRect) PURE;
    STDMETHOD(GetScissorRect)(RECT* pRect) PURE;
    STDMETHOD(SetSoftwareVertexProcessing)(BOOL bSoftware) PURE;
    STDMETHOD_(BOOL, GetSoftwareVertexProcessing)() PURE;
    STDMETHOD(SetNPatchMode)(float nSegments) PURE;
    STDMETHOD_(float, GetNPatchMode)() PURE;
    // Counts primitives, not vertices: 2 triangles consume 6 vertices as a list but 4 as a strip.
    STDMETHOD(DrawPrimitive)(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) PURE;
    // BaseVertexIndex is added to each index read: an index of 5 with a base of 100 fetches vertex
    // 105. MinVertexIndex and NumVertices describe the range of index values before that addition,
    // while startIndex counts indices from the start of the buffer, not bytes.
    STDMETHOD(DrawIndexedPrimitive)(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                    UINT NumVertices, UINT startIndex, UINT primCount) PURE;
    // Draws from caller memory, which may be reused once the call returns. It leaves stream 0
    // unbound, so SetStreamSource is needed before the next draw from a buffer.
    STDMETHOD(DrawPrimitiveUP)(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                               const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) PURE;
    // Besides stream 0, this also clears the index buffer set by SetIndices.
    STDMETHOD(DrawIndexedPrimitiveUP)(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                      UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                      const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) PURE;
    STDMETHOD(ProcessVertices)(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                               IDirect3DVertexBuffer9* pDestBuffer, IDirect3DVertexDeclaration9* pVertexDecl,
                               DWORD Flags) PURE;
    // The element array carries no length; it is read up to the D3DDECL_END entry, and leaving
    // that out makes the call read past the array.
    STDMETHOD(CreateVertexDeclaration)(const D3DVERTEXELEMENT9* pVertexElements,
                                       IDirect3DVertexDeclaration9** ppDecl) PURE;
    STDMETHOD(SetVertexDeclaration)(IDirect3DVertexDeclaration9* pDecl) PURE;
    STDMETHOD(GetVertexDeclaration)(IDirect3DVertexDeclaration9** ppDecl) PURE;
    // An FVF code and a vertex declaration are two ways to set the same thing, so the later of
    // SetFVF and SetVertexDeclaration wins.
    STDMETHOD(SetFVF)(DWORD FVF) PURE;
    STDMETHOD(GetFVF)(DWORD* pFVF) PURE;
    // The bytecode also comes without a length, since its end token marks where it stops.
    STDMETHOD(CreateVertexShader)(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) PURE;
    STDMETHOD(SetVertexShader)(IDirect3DVertexShader9* pShader) PURE;
    STDMETHOD(GetVertexShader)(IDirect3DVertexShader9** ppShader) PURE;
    // Register and count are in four-float vectors: StartRegister 4 with a count of 4 reads 16
    // floats and fills c4 to c7, enough for one matrix.
    STDMETHOD(SetVertexShaderConstantF)(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) PURE;
    STDMETHOD(GetVertexShaderConstantF)(UINT StartRegister, float* pConstantData, UINT Vector4fCount) PURE;
    STDMETHOD(SetVertexShaderConstantI)(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) PURE;
    STDMETHOD(GetVertexShaderConstantI)(UINT StartRegister, int* pConstantData, UINT Vector4iCount) PURE;
    // Boolean registers hold one value each, so a count of 4 reads 4 BOOLs, unlike the float and
    // integer calls, which read 16 values.
    STDMETHOD(SetVertexShaderConstantB)(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) PURE;
    STDMETHOD(GetVertexShaderConstantB)(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) PURE;
    // Stride is the distance in bytes between vertices and must cover what the declaration reads
    // from this stream. The buffer's size does not depend on it, so one buffer can serve different
    // layouts.
    STDMETHOD(SetStreamSource)(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                               UINT Stride) PURE;
    STDMETHOD(GetStreamSource)(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                               UINT* pStride) PURE;
    // Used for instancing: stream 0 carries the instance count with D3DSTREAMSOURCE_INDEXEDDATA, a
    // per-instance stream carries its step with D3DSTREAMSOURCE_INSTANCEDATA. The setting
    // persists, so put it back to 1 before ordinary draws.
    STDMETHOD(SetStreamSourceFreq)(UINT StreamNumber, UINT Setting) PURE;
    STDMETHOD(GetStreamSourceFreq)(UINT StreamNumber, UINT* pSetting) PURE;
    STDMETHOD(SetIndices)(IDirect3DIndexBuffer9* pIndexData) PURE;
    STDMETHOD(GetIndices)(IDirect3DIndexBuffer9** ppIndexData) PURE;
    STDMETHOD(CreatePixelShader)(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) PURE;
    STDMETHOD(SetPixelShader)(IDirect3DPixelShader9* pShader) PURE;
    STDMETHOD(GetPixelShader)(IDirect3DPixelShader9** ppShader) PURE;
    STDMETHOD(SetPixelShaderConstantF)(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) PURE;
    STDMETHOD(GetPixelShaderConstantF)(UINT StartRegister, float* pConstantData, UINT Vector4fCount) PURE;
    STDMETHOD(SetPixelShaderConstantI)(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) PURE;
    STDMETHOD(GetPixelShaderConstantI)(UINT StartRegister, int* pConstantData, UINT Vector4iCount) PURE;
    STDMETHOD(SetPixelShaderConstantB)(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) PURE;
    STDMETHOD(GetPixelShaderConstantB)(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) PURE;
    STDMETHOD(DrawRectPatch)(UINT Handle, const float* pNumSegs, const D3DRECTPATCH_INFO* pRectPatchInfo) PURE;
    STDMETHOD(DrawTriPatch)(UINT Handle, const float* pNumSegs, const D3DTRIPATCH_INFO* pTriPatchInfo) PURE;
    STDMETHOD(DeletePatch)(UINT Handle) PURE;
    STDMETHOD(CreateQuery)(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) PURE;
};
typedef IDirect3DDevice9* LPDIRECT3DDEVICE9;

// Holds a set of states chosen when the block was made. Capture refreshes the values of those
// states from the device without adding new ones; Apply writes them back.
struct IDirect3DStateBlock9 : IUnknown {
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
    STDMETHOD(Capture)() PURE;
    STDMETHOD(Apply)() PURE;
};

// One set of back buffers with its window. Present takes an extra dwFlags here that the device's
// own Present lacks.
struct IDirect3DSwapChain9 : IUnknown {
    STDMETHOD(Present)(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                       const struct _RGNDATA* pDirtyRegion, DWORD dwFlags) PURE;
    STDMETHOD(GetFrontBufferData)(IDirect3DSurface9* pDestSurface) PURE;
    STDMETHOD(GetBackBuffer)(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) PURE;
    STDMETHOD(GetRasterStatus)(D3DRASTER_STATUS* pRasterStatus) PURE;
    STDMETHOD(GetDisplayMode)(D3DDISPLAYMODE* pMode) PURE;
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
    STDMETHOD(GetPresentParameters)(D3DPRESENT_PARAMETERS* pPresentationParameters) PURE;
};
typedef IDirect3DSwapChain9* LPDIRECT3DSWAPCHAIN9;

struct IDirect3DResource9 : IUnknown {
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
    // Entries are keyed by GUID, and setting an existing key replaces its data. For an interface
    // pointer, SizeOfData is the size of the pointer and not of the object.
    STDMETHOD(SetPrivateData)(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) PURE;
    STDMETHOD(GetPrivateData)(REFGUID refguid, void* pData, DWORD* pSizeOfData) PURE;
    STDMETHOD(FreePrivateData)(REFGUID refguid) PURE;
    STDMETHOD_(DWORD, SetPriority)(DWORD PriorityNew) PURE;
    STDMETHOD_(DWORD, GetPriority)() PURE;
    STDMETHOD_(void, PreLoad)() PURE;
    STDMETHOD_(D3DRESOURCETYPE, GetType)() PURE;
};
typedef IDirect3DResource9* LPDIRECT3DRESOURCE9;

struct IDirect3DVertexDeclaration9 : IUnknown {
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
    // Call it with a null pElement to learn the count, then again with an array of that size. The
    // count is in elements and includes the closing D3DDECL_END.
    STDMETHOD(GetDeclaration)(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) PURE;
};
typedef IDirect3DVertexDeclaration9* LPDIRECT3DVERTEXDECLARATION9;

struct IDirect3DVertexShader9 : IUnknown {
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
    // Takes two calls like GetDeclaration, but the size is in bytes, not DWORDs.
    STDMETHOD(GetFunction)(void* pData, UINT* pSizeOfData) PURE;
};
typedef IDirect3DVertexShader9* LPDIRECT3DVERTEXSHADER9;

struct IDirect3DPixelShader9 : IUnknown {
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
    STDMETHOD(GetFunction)(void* pData, UINT* pSizeOfData) PURE;
};
typedef IDirect3DPixelShader9* LPDIRECT3DPIXELSHADER9;

// What the three texture kinds share, and the type SetTexture accepts. SetLOD limits only managed
// textures to smaller levels and returns the previous limit.
struct IDirect3DBaseTexture9 : IDirect3DResource9 {
    STDMETHOD_(DWORD, SetLOD)(DWORD LODNew) PURE;
    STDMETHOD_(DWORD, GetLOD)() PURE;
    STDMETHOD_(DWORD, GetLevelCount)() PURE;
    STDMETHOD(SetAutoGenFilterType)(D3DTEXTUREFILTERTYPE FilterType) PURE;
    STDMETHOD_(D3DTEXTUREFILTERTYPE, GetAutoGenFilterType)() PURE;
    STDMETHOD_(void, GenerateMipSubLevels)() PURE;
};
typedef IDirect3DBaseTexture9* LPDIRECT3DBASETEXTURE9;

struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
    STDMETHOD(GetLevelDesc)(UINT Level, D3DSURFACE_DESC* pDesc) PURE;
    // The surface is a view of the texture's own level, not a copy: drawing to it changes the
    // texture. It comes with a reference that must be released.
    STDMETHOD(GetSurfaceLevel)(UINT Level, IDirect3DSurface9** ppSurfaceLevel) PURE;
    // Step from row to row by the returned Pitch, which may exceed width times pixel size: texel
    // (x, y) at 4 bytes each lies at y * Pitch + x * 4. With a pRect, pBits already points at its
    // top left corner. The pointer dies at UnlockRect.
    STDMETHOD(LockRect)(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) PURE;
    STDMETHOD(UnlockRect)(UINT Level) PURE;
    STDMETHOD(AddDirtyRect)(const RECT* pDirtyRect) PURE;
};
typedef IDirect3DTexture9* LPDIRECT3DTEXTURE9;

// Each face has its own mip chain, so locks, dirty rectangles and surfaces are addressed by face
// and level together.
struct IDirect3DCubeTexture9 : IDirect3DBaseTexture9 {
    STDMETHOD(GetLevelDesc)(UINT Level, D3DSURFACE_DESC* pDesc) PURE;
    STDMETHOD(GetCubeMapSurface)(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) PURE;
    STDMETHOD(LockRect)(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                        DWORD Flags) PURE;
    STDMETHOD(UnlockRect)(D3DCUBEMAP_FACES FaceType, UINT Level) PURE;
    STDMETHOD(AddDirtyRect)(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) PURE;
};
typedef IDirect3DCubeTexture9* LPDIRECT3DCUBETEXTURE9;

struct IDirect3DVolumeTexture9 : IDirect3DBaseTexture9 {
    STDMETHOD(GetLevelDesc)(UINT Level, D3DVOLUME_DESC* pDesc) PURE;
    // Two strides apply: RowPitch between rows and SlicePitch between depth slices, so texel (x,
    // y, z) lies at z * SlicePitch + y * RowPitch plus x texels.
    STDMETHOD(LockBox)(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) PURE;
    STDMETHOD(UnlockBox)(UINT Level) PURE;
    STDMETHOD(AddDirtyBox)(const D3DBOX* pDirtyBox) PURE;
};
typedef IDirect3DVolumeTexture9* LPDIRECT3DVOLUMETEXTURE9;

struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
    // Offset and size are in bytes, and 0 for both locks the whole buffer. On dynamic buffers
    // D3DLOCK_NOOVERWRITE promises to leave data in use alone, while D3DLOCK_DISCARD gives up the
    // old contents; this avoids waiting for pending draws.
    STDMETHOD(Lock)(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) PURE;
    STDMETHOD(Unlock)() PURE;
    STDMETHOD(GetDesc)(D3DVERTEXBUFFER_DESC* pDesc) PURE;
};
typedef IDirect3DVertexBuffer9* LPDIRECT3DVERTEXBUFFER9;

// Has the same locking rules as the vertex buffer, but the caller must write indices of the width
// its GetDesc format gives.
struct IDirect3DIndexBuffer9 : IDirect3DResource9 {
    STDMETHOD(Lock)(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) PURE;
    STDMETHOD(Unlock)() PURE;
    STDMETHOD(GetDesc)(D3DINDEXBUFFER_DESC* pDesc) PURE;
};
typedef IDirect3DIndexBuffer9* LPDIRECT3DINDEXBUFFER9;

struct IDirect3DSurface9 : IDirect3DResource9 {
    // Asks for the owner by interface: a texture's level answers for the texture, while a
    // standalone surface answers for the device.
    STDMETHOD(GetContainer)(REFIID riid, void** ppContainer) PURE;
    STDMETHOD(GetDesc)(D3DSURFACE_DESC* pDesc) PURE;
    STDMETHOD(LockRect)(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) PURE;
    STDMETHOD(UnlockRect)() PURE;
    // Until ReleaseDC returns the context, the surface counts as locked and cannot be drawn with.
    STDMETHOD(GetDC)(HDC* phdc) PURE;
    STDMETHOD(ReleaseDC)(HDC hdc) PURE;
};
typedef IDirect3DSurface9* LPDIRECT3DSURFACE9;

// Results arrive later than the draws they measure: Issue marks the begin and end, and GetData is
// then polled.
struct IDirect3DQuery9 : IUnknown {
    STDMETHOD(GetDevice)(IDirect3DDevice9** ppDevice) PURE;
    STDMETHOD_(D3DQUERYTYPE, GetType)() PURE;
    STDMETHOD_(DWORD, GetDataSize)() PURE;
    STDMETHOD(Issue)(DWORD dwIssueFlags) PURE;
    // S_FALSE means the result is not ready, so test for S_OK and not with SUCCEEDED, which
    // accepts both. Polling without D3DGETDATA_FLUSH can wait forever if the commands were never
    // sent on.
    STDMETHOD(GetData)(void* pData, DWORD dwSize, DWORD dwGetDataFlags) PURE;
};
typedef IDirect3DQuery9* LPDIRECT3DQUERY9;

// The factory: nullptr when SDKVersion is not D3D_SDK_VERSION.
IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion);

// Performance markers for frame debuggers. Begin/End return the nesting
// depth; nothing here draws.
int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName);
// Closes the innermost open event, so each BeginEvent needs one on every way out of a function;
// otherwise later markers nest under the wrong parent.
int WINAPI D3DPERF_EndEvent();
void WINAPI D3DPERF_SetMarker(D3DCOLOR col, LPCWSTR wszName);
void WINAPI D3DPERF_SetRegion(D3DCOLOR col, LPCWSTR wszName);
BOOL WINAPI D3DPERF_QueryRepeatFrame();
void WINAPI D3DPERF_SetOptions(DWORD dwOptions);
DWORD WINAPI D3DPERF_GetStatus();
