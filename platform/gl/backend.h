// The `gl` backend of the Direct3D 9 device core: one OpenGL context per
// device, GL objects made lazily from the core's resources, draws translated
// with Direct3D's conventions (depth 0..1, pixel centres at integers, rows
// top-down, clockwise front faces).
//
// GL objects are found by the core object's address and checked against its
// serial, so that an object the core freed without telling is never
// mistaken for a new one at the same address. Render targets live on the GL
// side; ReadBack copies them into the core's memory when the core reads.
// Main thread only, like the device.
#pragma once
#include "d3d9/backend.h"
#include "gl/context.h"
#include "gl/ffshader.h"
#include "gl/formats.h"
#include "gl/glstate.h"

#include <epoxy/gl.h>
#include <w32_glsurface.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace d3d9gl {

class ShaderCache;
struct FFVertexKey;
struct FFPixelKey;

// One vertex element as the draw reads it.
struct VertexElement {
    UINT stream;
    UINT offset;
    BYTE type;   // D3DDECLTYPE
    BYTE usage;  // D3DDECLUSAGE
    BYTE index;
};
// The elements a fixed-function vertex format describes, in stream 0.
std::vector<VertexElement> ElementsFromFvf(DWORD fvf);
// Byte size of an element type.
UINT ElementSize(BYTE type);

// Half-pixel shifts from Direct3D's pixel centres to GL's (see draw.cpp).
extern const float kPixelShiftX, kPixelShiftY;

// FNV-1a over plain bytes, for keys that compare bytewise.
size_t HashBytes(const void* data, size_t size);

// The fixed-function keys of the current state.
void BuildFixedKeys(const d3d9::DeviceState& state, const std::vector<VertexElement>& elements, bool points,
                    FFVertexKey* vk, FFPixelKey* pk);

class GlBackend final : public d3d9::Backend {
public:
    GlBackend();
    ~GlBackend() override;
    const char* Name() const override { return "gl"; }

    HRESULT Open(d3d9::Device& device) override;
    void Close() override;

    void ResourceDestroyed(d3d9::DeviceChild& child) override;
    void SurfaceUpdated(d3d9::Surface& surface, const RECT& rect) override;
    void BufferUpdated(d3d9::BufferBase& buffer, UINT offset, UINT size) override;
    void ReadBack(d3d9::Surface& surface) override;
    void ReadBack(d3d9::BufferBase& buffer) override;
    void StateChanged(d3d9::StateGroup group, DWORD index) override;

    bool Clear(const d3d9::DeviceState& state, DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color,
               float z, DWORD stencil) override;
    bool StretchRect(d3d9::Surface& src, const RECT& sr, d3d9::Surface& dst, const RECT& dr,
                     D3DTEXTUREFILTERTYPE filter) override;
    bool ColorFill(d3d9::Surface& surface, const RECT& rect, D3DCOLOR color) override;

    void Draw(const d3d9::DeviceState& state, const d3d9::DrawCall& call) override;
    void Present(d3d9::SwapChain& chain, const RECT* src, const RECT* dst, HWND window) override;
    bool KeepsPixels() const override { return true; }
    void ReadFront(d3d9::SwapChain& chain, d3d9::Surface& front) override;
    void GammaRampChanged(const D3DGAMMARAMP& ramp) override;

    Context& GetContext() { return m_context; }

private:
    friend class ShaderCache;
    // Ends the draw's measurement and hands it to the draw-cost observer.
    void ReportDrawCost(const d3d9::DeviceState& state, const d3d9::DrawCall& call, GLuint program,
                        std::chrono::steady_clock::time_point start);
    struct TextureObject {
        unsigned serial = 0;
        GLuint id = 0;
        GLenum target = 0;
        GlFormat format;
        std::vector<bool> gpuNewer;  // per level surface: rendered to since the last readback
        DWORD baseLevel = 0;         // the texture's LOD as GL's base level
        bool sole = false;           // the core gave its memory up: this is the only copy
    };
    struct SurfaceObject {
        unsigned serial = 0;
        GLuint id = 0;        // own texture (stand-alone surfaces)
        GlFormat format;
        bool gpuNewer = false;
    };
    struct BufferObject {
        unsigned serial = 0;
        GLuint id = 0;
        UINT size = 0;
        bool dirty = true;
        bool sole = false;  // the core gave its memory up: this is the only copy
    };
    bool Current();
    TextureObject* EnsureTexture(d3d9::TextureBase& texture);
    void UploadLevel(TextureObject& object, d3d9::Surface& level, const RECT* rect);
    // The GL image of a surface, created on first use; false when the
    // surface has no GL form (scratch memory, formats GL cannot hold).
    bool ImageOf(d3d9::Surface& surface, GLuint* texture, GLint* level, GLint* layer, const GlFormat** format);
    void MarkGpuNewer(d3d9::Surface& surface, bool newer);
    bool GpuNewer(d3d9::Surface& surface);
    GLuint EnsureBuffer(d3d9::BufferBase& buffer, GLenum target);
    // Attaches the surfaces to the draw framebuffer; false when incomplete.
    bool BindTargets(const std::array<d3d9::Surface*, d3d9::kMaxRenderTargets>& targets, d3d9::Surface* depth);
    bool AttachSingle(GLuint fbo, GLenum framebufferTarget, d3d9::Surface& surface);
    // A texture is going away: drop it from the attachment and sampler caches.
    void Forget(GLuint texture);
    // GL's draw state is unknown (a new context, or a path that set it
    // itself): the next draw sets all of it.
    void ForgetDrawState();
    // A buffer is going away: drop it from the vertex array's cache.
    void ForgetBuffer(GLuint buffer);

    // Draw helpers (draw.cpp).
    void ApplyRenderStates(const d3d9::DeviceState& state);
    // Bit per render target whose format blends after the pixel shader, by
    // the rule CheckDeviceFormat answers D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING
    // with; the others take the pixel unblended.
    unsigned BlendingTargets(const std::array<d3d9::Surface*, d3d9::kMaxRenderTargets>& targets);
    // Bit per render target whose store holds alpha at one (GlFormat::heldAlpha).
    unsigned HeldAlphaTargets(const std::array<d3d9::Surface*, d3d9::kMaxRenderTargets>& targets);
    void LearnTargetKinds(const std::array<d3d9::Surface*, d3d9::kMaxRenderTargets>& targets);
    void ApplySamplers(const d3d9::DeviceState& state, const std::vector<int>& units);
    // The elements of the bound declaration (or FVF), made again only when it changes.
    const std::vector<VertexElement>& ElementsOf(const d3d9::DeviceState& state);
    bool SetUpVertexInput(const d3d9::DeviceState& state, const d3d9::DrawCall& call,
                          const std::vector<VertexElement>& elements);
    // Where an attribute location reads from; what the vertex array has.
    struct AttributeSource {
        bool enabled = false;
        GLuint buffer = 0;
        GLintptr offset = 0;
        GLsizei stride = 0;
        GLint size = 0;
        GLenum type = 0;
        GLboolean normalized = GL_FALSE;
        GLuint divisor = 0;
        bool operator==(const AttributeSource&) const = default;
    };
    void SetAttribute(GLuint location, const AttributeSource& source);
    // The uniforms of the fixed-function stages and of our wrappers around
    // shaders, in the order FixedProgram names their locations.
    enum FixedUniform {
        kUWorld, kUWorldView, kUProj, kUNormalMatrix, kUScreen, kUPixelFix, kUMaterial, kUPower, kUAmbient, kULight,
        kUTexMatrix, kUFogParams, kUClipPlane, kUPointSize, kUPointScale, kUDepthBias, kUTFactor, kUStageConstant,
        kUBumpMat, kUBumpLum, kUFogColor, kUAlphaRef, kUAlphaOne, kFixedUniformCount
    };
    struct FixedProgram {
        GLuint program = 0;
        GLint world, worldView, proj, normalMatrix, screen, pixelFix, material, power, ambient, light, texMatrix,
            fogParams, clipPlane, pointSize, pointScale, depthBias;
        GLint tfactor, stageConstant, bumpMat, bumpLum, fogColor, alphaRef, alphaOne;
        // What each uniform last received, so that a draw uploads only what changed.
        std::array<std::vector<float>, kFixedUniformCount> uploaded;
        ~FixedProgram();
    };
    // Fixed-function programs by the bytes of both keys (plain bytes, no padding).
    struct FixedKey {
        FFVertexKey vertex;
        FFPixelKey pixel;
        bool operator==(const FixedKey& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
    };
    struct FixedKeyHash {
        size_t operator()(const FixedKey& key) const { return HashBytes(&key, sizeof key); }
    };
    FixedProgram* FixedFunctionProgram(const d3d9::DeviceState& state, const std::vector<VertexElement>& elements,
                                       bool points);
    void UploadFixedUniforms(const d3d9::DeviceState& state, FixedProgram& program);
    static void ResolveFixedLocations(FixedProgram& program);

    Context m_context;
    d3d9::Device* m_device = nullptr;
    bool m_open = false;
    std::unordered_map<const void*, TextureObject> m_textures;
    std::unordered_map<const void*, SurfaceObject> m_surfaces;
    std::unordered_map<const void*, BufferObject> m_buffers;
    GLuint m_drawFbo = 0, m_readFbo = 0, m_blitFbo = 0;
    GLuint m_vao = 0;
    GLuint m_costQuery = 0;  // fragment shader runs of one draw, while a draw-cost observer is set
    // Draws set GL state only through this cache; other paths that set
    // state themselves call m_gl.Forget().
    GlStateCache m_gl;
    // Count changes to the vertex [0] and pixel [1] shader constants, so
    // that a program gathers its constants only after some changed.
    std::array<uint64_t, 2> m_constantsVersion{};
    // The vertex array as the last draw left it; bit per location whose
    // current value is Direct3D's default for a missing input.
    std::array<AttributeSource, 16> m_attributes{};
    unsigned m_attributeDefaults = 0;
    GLuint m_elementBuffer = 0;
    std::vector<VertexElement> m_elements;
    bool m_elementsKnown = false;
    const void* m_elementsDeclaration = nullptr;
    unsigned m_elementsSerial = 0;
    DWORD m_elementsFvf = 0;
    // User-pointer draws write into a persistently mapped ring in quarters;
    // a fence per quarter keeps the CPU from overwriting what GL still reads.
    static constexpr size_t kRingBytes = size_t(8) << 20;
    GLuint m_ring = 0;
    BYTE* m_ringMemory = nullptr;
    size_t m_ringHead = 0;
    std::array<GLsync, 4> m_ringFences{};
    GLuint m_streamFallback = 0;  // data larger than a quarter
    GLintptr m_userIndexOffset = 0;
    // BlendingTargets' and HeldAlphaTargets' last answers and the target
    // formats and kinds they were for.
    std::array<std::pair<D3DFORMAT, D3DRESOURCETYPE>, d3d9::kMaxRenderTargets> m_blendKinds{};
    unsigned m_blendTargets = 0, m_heldAlphaTargets = 0;
    GLint m_userFirstVertex = 0;
    // Returns the buffer and offset (a multiple of `align`) the data now lies at.
    GLuint Stream(const void* data, size_t bytes, size_t align, GLintptr* offset);
    // What the draw framebuffer has attached (texture, level, layer per slot).
    struct Attachment {
        GLuint texture = 0;
        GLint level = 0, layer = -1;
        bool operator==(const Attachment&) const = default;
    };
    std::array<Attachment, d3d9::kMaxRenderTargets + 1> m_attached{};
    bool m_attachedComplete = false;
    // What each sampler unit was last set to.
    struct SamplerCache {
        GLuint texture = ~0u;
        std::array<DWORD, d3d9::kSamplerStateCount> states{};
        DWORD levels = 0, lod = 0;
    };
    std::array<SamplerCache, 20> m_samplerCache{};
    std::array<GLuint, 16> m_samplers{};
    std::unordered_map<FixedKey, std::shared_ptr<FixedProgram>, FixedKeyHash> m_fixedPrograms;
    // The same programs by their two sources (a few kilobytes each, some
    // fifty programs): a hash alone could hand a draw another's program.
    std::unordered_map<std::string, std::shared_ptr<FixedProgram>> m_fixedBySource;
    FixedKey m_lastFixedKey{};
    FixedProgram* m_lastFixed = nullptr;
    std::unique_ptr<ShaderCache> m_shaders;
    // Presentation: the picture is read from the back buffer into the
    // window's shared memory and shown from there (see Present).
    // Scaled or through the gamma ramp (when it is not the identity, as
    // full-screen gamma applies it to what is shown), it is drawn first into
    // a picture-sized target.
    void DrawThroughGammaRamp(GLuint frame, int width, int height);
    std::array<WORD, 256 * 3> m_gamma{};
    bool m_gammaActive = false, m_gammaDirty = true;
    GLuint m_gammaProgram = 0, m_gammaRamp = 0;
    GLuint m_pictureTexture = 0, m_pictureFbo = 0;
    int m_pictureWidth = 0, m_pictureHeight = 0;
    std::map<HWND, W32WindowPicture*> m_pictures;
    // Front buffers whose last presented image is a window's picture as it
    // stands (unscaled, no ramp); the others keep theirs as a GL copy.
    std::map<d3d9::Surface*, W32WindowPicture*> m_frontInPicture;
    W32WindowPicture* PictureOf(HWND window);
    // The back buffer's region `s`, scaled to w x h, into memory of `pitch`
    // bytes a row, rows top-down.
    void ReadPicture(d3d9::Surface& back, const RECT& s, int w, int h, void* bits, int pitch);
    void ClosePictures();
    bool m_clipControl = false;
    // Core memory given up since the heap last gave free pages back.
    size_t m_releasedBytes = 0;
};

}  // namespace d3d9gl
