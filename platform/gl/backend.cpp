// The `gl` backend: contexts, resources, clears, copies and readback.
#include "gl/backend.h"

#include "d3d9/device.h"
#include "d3dx9/tex/image.h"
#include "gl/adapters.h"
#include "gl/programcache.h"
#include "gl/shaders.h"

#include <w32_glsurface.h>
#include <w32_user.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace d3d9gl {

namespace {

struct Registrar {
    Registrar()
    {
        d3d9::RegisterBackend(
            "gl", []() -> std::unique_ptr<d3d9::Backend> { return std::make_unique<GlBackend>(); }, DisplayAdapters);
    }
} g_registrar;

}  // namespace
}  // namespace d3d9gl

// Named by the static build's link so that the registrar above comes along.
extern "C" {
extern const int tarn_gl_backend_linked;
const int tarn_gl_backend_linked = 1;
}

namespace d3d9gl {
namespace {

bool Intersect(RECT& a, const RECT& b)
{
    a.left = std::max(a.left, b.left);
    a.top = std::max(a.top, b.top);
    a.right = std::min(a.right, b.right);
    a.bottom = std::min(a.bottom, b.bottom);
    return a.left < a.right && a.top < a.bottom;
}

// Pixel rows of the surface's memory as GL reads them: row length in pixels.
GLint RowLength(const d3d9::Surface& s) { return GLint(s.Pitch() / std::max(1u, s.Info().blockBytes)); }

bool HasGpuForm(const d3d9::Surface& s)
{
    // Scratch and system-memory surfaces never reach the GPU in Direct3D.
    return s.Pool() == D3DPOOL_DEFAULT || s.Pool() == D3DPOOL_MANAGED;
}

// The software rasteriser stores a copy of its fragment state (tens of
// kilobytes) in a frame's command memory for each draw that changes blend,
// depth, texture, shader or constant state, and frees that memory once the
// frame is drawn. Under the C library's default limits the freed memory
// goes back to the kernel every frame, and the next frame faults it in
// again page by page: that was most of a state-changing draw's time. So
// freed memory stays in the heap (up to a bound), and blocks up to the
// allocator's own largest dynamic bound come from the heap rather than from
// fresh mappings (setting the first limit freezes the second at its start).
void KeepFreedMemoryInTheHeap()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
    });
#endif
}

// The device's GL objects have just gone (a Reset, or the device's end).
// What they and the program's released resources held is free but stays in
// the heap under the limits above; a program makes its device objects again
// after a Reset, in another order, so a long run with many restores would
// keep more and more freed pages resident. They go back to the system here.
// Released core memory worth giving back at the next Present.
constexpr size_t kTrimBytes = size_t(4) << 20;

void GiveFreedMemoryBack()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

GlBackend::GlBackend() = default;

GlBackend::~GlBackend()
{
    Close();
}

bool GlBackend::Current() { return m_context.Valid() && m_context.MakeCurrent(); }

HRESULT GlBackend::Open(d3d9::Device& device)
{
    KeepFreedMemoryInTheHeap();
    m_device = &device;
    // Headless always: a window is shown from memory (see Present), which
    // on a software rasteriser costs less than a window surface's copies.
    if (!m_context.Valid() && !m_context.CreateHeadless()) {
        fprintf(stderr, "gl backend: %s\n", m_context.Error().c_str());
        return D3DERR_NOTAVAILABLE;
    }
    if (!Current())
        return D3DERR_NOTAVAILABLE;
    // Depth 0..1 as in Direct3D. The vertex stages turn the picture upside
    // down (see draw.cpp), so that GL's window rows, which run up from
    // row 0, run down Direct3D's image from its top row.
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    // Turned over, Direct3D's clockwise triangles wind counter-clockwise for GL.
    glFrontFace(GL_CCW);
    glEnable(GL_PROGRAM_POINT_SIZE);
    // Sprite coordinates start at the lowest window row: Direct3D's top.
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glCreateFramebuffers(1, &m_drawFbo);
    glCreateFramebuffers(1, &m_readFbo);
    glCreateFramebuffers(1, &m_blitFbo);
    glCreateVertexArrays(1, &m_vao);
    glBindVertexArray(m_vao);
    // Each attribute location reads through the binding of its own number.
    for (GLuint l = 0; l < GLuint(m_attributes.size()); ++l)
        glVertexArrayAttribBinding(m_vao, l, l);
    glCreateBuffers(1, &m_ring);
    glNamedBufferStorage(m_ring, GLsizeiptr(kRingBytes), nullptr,
                         GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT);
    m_ringMemory = static_cast<BYTE*>(glMapNamedBufferRange(
        m_ring, 0, GLsizeiptr(kRingBytes), GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT));
    m_ringHead = 0;
    m_ringFences.fill(nullptr);
    glCreateBuffers(1, &m_streamFallback);
    glCreateSamplers(GLsizei(m_samplers.size()), m_samplers.data());
    m_attached.fill({});
    m_samplerCache.fill({});
    ForgetDrawState();
    if (!m_shaders)
        m_shaders = std::make_unique<ShaderCache>();
    m_open = true;
    return D3D_OK;
}

void GlBackend::Close()
{
    if (!m_open)
        return;
    m_open = false;
    if (!Current())
        return;
    ClosePictures();
    // Every GL object goes but those that hold the only copy of a resource
    // (which then outlives a Reset as MANAGED resources do); the others come
    // back from the core's memory on their next use.
    std::erase_if(m_textures, [](auto& entry) {
        if (entry.second.sole)
            return false;
        glDeleteTextures(1, &entry.second.id);
        return true;
    });
    for (auto& [key, s] : m_surfaces)
        glDeleteTextures(1, &s.id);
    std::erase_if(m_buffers, [](auto& entry) {
        if (entry.second.sole)
            return false;
        glDeleteBuffers(1, &entry.second.id);
        return true;
    });
    m_surfaces.clear();
    GLuint fbos[] = {m_drawFbo, m_readFbo, m_blitFbo};
    glDeleteFramebuffers(3, fbos);
    glDeleteVertexArrays(1, &m_vao);
    glDeleteQueries(1, &m_costQuery);
    m_costQuery = 0;
    for (GLsync& fence : m_ringFences)
        if (fence) {
            glDeleteSync(fence);
            fence = nullptr;
        }
    glUnmapNamedBuffer(m_ring);
    glDeleteBuffers(1, &m_ring);
    glDeleteBuffers(1, &m_streamFallback);
    m_ringMemory = nullptr;
    glDeleteSamplers(GLsizei(m_samplers.size()), m_samplers.data());
    m_fixedPrograms.clear();
    m_fixedBySource.clear();
    m_lastFixed = nullptr;
    if (m_shaders)
        m_shaders->Clear();
    if (m_gammaProgram)
        glDeleteProgram(m_gammaProgram);
    glDeleteTextures(1, &m_gammaRamp);
    m_gammaProgram = m_gammaRamp = 0;
    m_drawFbo = m_readFbo = m_blitFbo = m_vao = m_ring = m_streamFallback = 0;
    m_attached.fill({});
    m_samplerCache.fill({});
    ForgetDrawState();
    GiveFreedMemoryBack();
}

void GlBackend::ForgetBuffer(GLuint buffer)
{
    // GL unbinds a deleted buffer from the bound vertex array; a new buffer
    // may get its name.
    for (AttributeSource& a : m_attributes)
        if (a.buffer == buffer)
            a.buffer = 0;
    if (m_elementBuffer == buffer)
        m_elementBuffer = 0;
}

void GlBackend::ForgetDrawState()
{
    m_gl.Forget();
    m_attributes.fill({});
    m_attributeDefaults = 0;
    m_elementBuffer = 0;
}

void GlBackend::ResourceDestroyed(d3d9::DeviceChild& child)
{
    // Also between Close and Open: what holds a resource's only copy stays open.
    if (!Current())
        return;
    if (auto* s = dynamic_cast<d3d9::Surface*>(&child)) {
        m_frontInPicture.erase(s);
        auto it = m_surfaces.find(s);
        if (it != m_surfaces.end()) {
            Forget(it->second.id);
            glDeleteTextures(1, &it->second.id);
            m_surfaces.erase(it);
        }
    } else if (auto* t = dynamic_cast<d3d9::TextureBase*>(&child)) {
        auto it = m_textures.find(t);
        if (it != m_textures.end()) {
            Forget(it->second.id);
            glDeleteTextures(1, &it->second.id);
            m_textures.erase(it);
        }
    } else if (auto* b = dynamic_cast<d3d9::BufferBase*>(&child)) {
        auto it = m_buffers.find(b);
        if (it != m_buffers.end()) {
            ForgetBuffer(it->second.id);
            glDeleteBuffers(1, &it->second.id);
            m_buffers.erase(it);
        }
    }
}

// --- textures and surfaces ---------------------------------------------------

namespace {

// The images of a texture's levels (and faces), uninitialised.
void AllocateImages(GLuint id, GLenum target, GLsizei levels, const GlFormat& format, GLsizei width, GLsizei height)
{
    if (!format.bgra) {
        glTextureStorage2D(id, levels, format.internal, width, height);
        return;
    }
    // Only the unsized form takes the data's order as the store's; there is
    // no named form of it, so the texture is bound for a moment. The level
    // count goes first: without it the first level's store is made with
    // room for a whole chain of levels.
    glTextureParameteri(id, GL_TEXTURE_MAX_LEVEL, levels - 1);
    const bool cube = target == GL_TEXTURE_CUBE_MAP;
    GLint bound = 0;
    glGetIntegerv(cube ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(target, id);
    for (GLsizei l = 0; l < levels; ++l)
        for (GLenum face = 0; face < (cube ? 6u : 1u); ++face)
            glTexImage2D(cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D, l, GL_RGBA,
                         std::max(1, width >> l), std::max(1, height >> l), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(target, GLuint(bound));
}

}  // namespace

GlBackend::TextureObject* GlBackend::EnsureTexture(d3d9::TextureBase& texture)
{
    auto it = m_textures.find(&texture);
    if (it != m_textures.end()) {
        if (it->second.serial == texture.Serial())
            return &it->second;
        Forget(it->second.id);
        glDeleteTextures(1, &it->second.id);
        m_textures.erase(it);
    }
    const d3d9::ResourceInfo& info = texture.Resource();
    GlFormat format;
    if (info.pool == D3DPOOL_SYSTEMMEM || info.pool == D3DPOOL_SCRATCH || !LookupGlFormat(info.format, &format))
        return nullptr;
    TextureObject object;
    object.serial = texture.Serial();
    object.format = format;
    object.target = info.type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    glCreateTextures(object.target, 1, &object.id);
    AllocateImages(object.id, object.target, GLsizei(texture.Levels()), format, GLsizei(texture.Width()),
                   GLsizei(texture.Height()));
    glTextureParameteri(object.id, GL_TEXTURE_MAX_LEVEL, GLint(texture.Levels()) - 1);
    if (!format.depth) {
        glTextureParameteri(object.id, GL_TEXTURE_SWIZZLE_R, format.swizzle[0]);
        glTextureParameteri(object.id, GL_TEXTURE_SWIZZLE_G, format.swizzle[1]);
        glTextureParameteri(object.id, GL_TEXTURE_SWIZZLE_B, format.swizzle[2]);
        glTextureParameteri(object.id, GL_TEXTURE_SWIZZLE_A, format.swizzle[3]);
    }
    object.gpuNewer.assign(size_t(texture.Levels()) * texture.Faces(), false);
    TextureObject& stored = m_textures[&texture] = std::move(object);
    for (UINT f = 0; f < texture.Faces(); ++f)
        for (UINT l = 0; l < texture.Levels(); ++l)
            UploadLevel(stored, *texture.Level(f, l), nullptr);
    // A MANAGED texture's pixels are kept once, here; a lock reads them back
    // (and the memory it then makes stays: the program changes the texture).
    // Decoded or converted texels could not be read back as they were.
    if (info.pool == D3DPOOL_MANAGED && !format.decodedBlocks && !format.converted) {
        for (UINT f = 0; f < texture.Faces(); ++f)
            for (UINT l = 0; l < texture.Levels(); ++l) {
                d3d9::Surface& level = *texture.Level(f, l);
                if (level.HasMemory())
                    m_releasedBytes += size_t(level.Pitch()) * level.Height();
                level.ReleaseMemory();
            }
        stored.gpuNewer.assign(stored.gpuNewer.size(), true);
        stored.sole = true;
    }
    return &stored;
}

namespace {

// Uploads a rectangle of a surface's memory into a GL image (2D when
// `layer` < 0, else a cube face).
void Upload(GLuint id, GLint level, GLint layer, const GlFormat& format, const d3d9::Surface& s, const RECT* rect)
{
    RECT r{0, 0, LONG(s.Width()), LONG(s.Height())};
    if (rect && !Intersect(r, *rect))
        return;
    std::vector<uint32_t> decoded;
    if (format.decodedBlocks) {
        // Whole blocks: the rectangle grows to block edges (clipped to the
        // level, whose last blocks may reach past it).
        r.left &= ~3, r.top &= ~3;
        r.right = std::min(LONG(s.Width()), (r.right + 3) & ~3);
        r.bottom = std::min(LONG(s.Height()), (r.bottom + 3) & ~3);
    }
    const GLsizei w = r.right - r.left, h = r.bottom - r.top;
    if (!s.HasMemory() && !format.decodedBlocks && !format.converted) {
        // Never written on the core's side (a render target, a depth
        // buffer): zeros, without making the core's memory for them.
        const uint32_t zero = format.heldAlpha;
        glClearTexSubImage(id, level, r.left, r.top, std::max(layer, 0), w, h, 1, format.format, format.type,
                           format.heldAlpha ? &zero : nullptr);
        return;
    }
    std::vector<float> converted;
    std::vector<BYTE> held;
    const void* pixels;
    if (format.decodedBlocks) {
        decoded.resize(size_t(w) * h);
        uint32_t block[16];
        for (LONG by = r.top; by < r.bottom; by += 4)
            for (LONG bx = r.left; bx < r.right; bx += 4) {
                const BYTE* at = s.Bits() + size_t(by / 4) * s.Pitch() + size_t(bx / 4) * s.Info().blockBytes;
                d3dx9::DecodeDxtBlock(s.Format(), at, block);
                for (LONG y = 0; y < 4 && by + y < r.bottom; ++y)
                    for (LONG x = 0; x < 4 && bx + x < r.right; ++x)
                        decoded[size_t(by + y - r.top) * w + size_t(bx + x - r.left)] = block[y * 4 + x];
            }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        pixels = decoded.data();
    } else if (format.converted) {
        // Formats without a GL layout go through the core's RGBA conversion.
        converted.resize(size_t(w) * h * 4);
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                float* rgba = &converted[(size_t(y) * w + x) * 4];
                rgba[0] = rgba[1] = rgba[2] = 0.0f, rgba[3] = 1.0f;
                d3d9::DecodePixel(s.Format(), s.Bits() + size_t(r.top + y) * s.Pitch() +
                                                  size_t(r.left + x) * s.Info().blockBytes,
                                  rgba);
            }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        pixels = converted.data();
    } else if (format.heldAlpha) {
        // Whatever the core's memory holds in the unused bits, alpha is 1.
        const UINT bytes = s.Info().blockBytes;
        held.resize(size_t(w) * h * bytes);
        for (LONG y = 0; y < h; ++y) {
            const BYTE* from = s.Bits() + size_t(r.top + y) * s.Pitch() + size_t(r.left) * bytes;
            BYTE* to = &held[size_t(y) * w * bytes];
            for (LONG x = 0; x < w; ++x, from += bytes, to += bytes) {
                uint32_t pixel = 0;
                std::memcpy(&pixel, from, bytes);
                pixel |= format.heldAlpha;
                std::memcpy(to, &pixel, bytes);
            }
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        pixels = held.data();
    } else {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, RowLength(s));
        pixels = s.Bits() + size_t(r.top) * s.Pitch() + size_t(r.left) * s.Info().blockBytes;
    }
    if (layer < 0)
        glTextureSubImage2D(id, level, r.left, r.top, w, h, format.format, format.type, pixels);
    else
        glTextureSubImage3D(id, level, r.left, r.top, layer, w, h, 1, format.format, format.type, pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

}  // namespace

void GlBackend::UploadLevel(TextureObject& object, d3d9::Surface& level, const RECT* rect)
{
    const GLint layer = object.target == GL_TEXTURE_CUBE_MAP ? GLint(level.CubeFace()) : -1;
    Upload(object.id, GLint(level.Level()), layer, object.format, level, rect);
}

bool GlBackend::ImageOf(d3d9::Surface& surface, GLuint* texture, GLint* level, GLint* layer,
                        const GlFormat** format)
{
    if (!HasGpuForm(surface))
        return false;
    if (d3d9::TextureBase* parent = surface.Texture()) {
        TextureObject* t = EnsureTexture(*parent);
        if (!t)
            return false;
        *texture = t->id;
        *level = GLint(surface.Level());
        *layer = t->target == GL_TEXTURE_CUBE_MAP ? GLint(surface.CubeFace()) : -1;
        *format = &t->format;
        return true;
    }
    auto it = m_surfaces.find(&surface);
    if (it != m_surfaces.end() && it->second.serial != surface.Serial()) {
        Forget(it->second.id);
        glDeleteTextures(1, &it->second.id);
        m_surfaces.erase(it);
        it = m_surfaces.end();
    }
    if (it == m_surfaces.end()) {
        SurfaceObject object;
        if (!LookupGlFormat(surface.Format(), &object.format))
            return false;
        object.serial = surface.Serial();
        glCreateTextures(GL_TEXTURE_2D, 1, &object.id);
        AllocateImages(object.id, GL_TEXTURE_2D, 1, object.format, GLsizei(surface.Width()),
                       GLsizei(surface.Height()));
        glTextureParameteri(object.id, GL_TEXTURE_MAX_LEVEL, 0);
        it = m_surfaces.emplace(&surface, object).first;
        Upload(object.id, 0, -1, object.format, surface, nullptr);
    }
    *texture = it->second.id;
    *level = 0;
    *layer = -1;
    *format = &it->second.format;
    return true;
}

void GlBackend::MarkGpuNewer(d3d9::Surface& surface, bool newer)
{
    if (d3d9::TextureBase* parent = surface.Texture()) {
        auto it = m_textures.find(parent);
        if (it != m_textures.end())
            it->second.gpuNewer[surface.CubeFace() * parent->Levels() + surface.Level()] = newer;
        return;
    }
    auto it = m_surfaces.find(&surface);
    if (it != m_surfaces.end())
        it->second.gpuNewer = newer;
}

bool GlBackend::GpuNewer(d3d9::Surface& surface)
{
    if (d3d9::TextureBase* parent = surface.Texture()) {
        auto it = m_textures.find(parent);
        return it != m_textures.end() && it->second.serial == parent->Serial() &&
               it->second.gpuNewer[surface.CubeFace() * parent->Levels() + surface.Level()];
    }
    auto it = m_surfaces.find(&surface);
    return it != m_surfaces.end() && it->second.serial == surface.Serial() && it->second.gpuNewer;
}

void GlBackend::SurfaceUpdated(d3d9::Surface& surface, const RECT& rect)
{
    // Without memory nothing changed there (a texture whose pixels are kept here only).
    if (!m_open || !HasGpuForm(surface) || !surface.HasMemory() || !Current())
        return;
    // Only images that exist are refreshed; others are made from memory on
    // first use.
    if (d3d9::TextureBase* parent = surface.Texture()) {
        auto it = m_textures.find(parent);
        if (it != m_textures.end() && it->second.serial == parent->Serial())
            UploadLevel(it->second, surface, &rect);
        return;
    }
    auto it = m_surfaces.find(&surface);
    if (it != m_surfaces.end() && it->second.serial == surface.Serial())
        Upload(it->second.id, 0, -1, it->second.format, surface, &rect);
}

void GlBackend::ReadBack(d3d9::Surface& surface)
{
    if (!m_open || !GpuNewer(surface) || !Current())
        return;
    GLuint texture;
    GLint level, layer;
    const GlFormat* format;
    if (!ImageOf(surface, &texture, &level, &layer, &format) || format->decodedBlocks)
        return;
    if (surface.Texture() && !(surface.Usage() & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) &&
        !format->converted) {
        // A texture's level whose pixels are kept here only: read from the
        // image itself, which need not be a format a framebuffer can hold.
        glPixelStorei(GL_PACK_ROW_LENGTH, RowLength(surface));
        glGetTextureSubImage(texture, level, 0, 0, std::max(layer, 0), GLsizei(surface.Width()),
                             GLsizei(surface.Height()), 1, format->format, format->type,
                             GLsizei(size_t(surface.Pitch()) * surface.Height()), surface.Bits());
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        MarkGpuNewer(surface, false);
        return;
    }
    if (!AttachSingle(m_readFbo, GL_READ_FRAMEBUFFER, surface))
        return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
    if (format->converted) {
        std::vector<float> rgba(size_t(surface.Width()) * surface.Height() * 4);
        glReadPixels(0, 0, GLsizei(surface.Width()), GLsizei(surface.Height()), GL_RGBA, GL_FLOAT, rgba.data());
        for (UINT y = 0; y < surface.Height(); ++y)
            for (UINT x = 0; x < surface.Width(); ++x)
                d3d9::EncodePixel(surface.Format(), &rgba[(size_t(y) * surface.Width() + x) * 4],
                                  surface.Bits() + size_t(y) * surface.Pitch() + size_t(x) * surface.Info().blockBytes);
    } else {
        glPixelStorei(GL_PACK_ROW_LENGTH, RowLength(surface));
        glReadPixels(0, 0, GLsizei(surface.Width()), GLsizei(surface.Height()), format->format, format->type,
                     surface.Bits());
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    MarkGpuNewer(surface, false);
}

// --- framebuffers ------------------------------------------------------------

bool GlBackend::AttachSingle(GLuint fbo, GLenum, d3d9::Surface& surface)
{
    GLuint texture;
    GLint level, layer;
    const GlFormat* format;
    if (!ImageOf(surface, &texture, &level, &layer, &format))
        return false;
    const GLenum colour = GL_COLOR_ATTACHMENT0;
    glNamedFramebufferTexture(fbo, colour, 0, 0);
    glNamedFramebufferTexture(fbo, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, 0, 0);
    GLenum attachment = colour;
    if (format->depth)
        attachment = format->stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
    if (layer < 0)
        glNamedFramebufferTexture(fbo, attachment, texture, level);
    else
        glNamedFramebufferTextureLayer(fbo, attachment, texture, level, layer);
    if (!format->depth) {
        glNamedFramebufferReadBuffer(fbo, colour);
        glNamedFramebufferDrawBuffer(fbo, colour);
    } else {
        glNamedFramebufferReadBuffer(fbo, GL_NONE);
        glNamedFramebufferDrawBuffer(fbo, GL_NONE);
    }
    return glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

bool GlBackend::BindTargets(const std::array<d3d9::Surface*, d3d9::kMaxRenderTargets>& targets, d3d9::Surface* depth)
{
    // Reattaching makes the driver revalidate (and may flush) the
    // framebuffer, so attachments change only when the targets do.
    std::array<Attachment, d3d9::kMaxRenderTargets + 1> wanted{};
    std::array<const GlFormat*, d3d9::kMaxRenderTargets + 1> formats{};
    for (UINT i = 0; i < d3d9::kMaxRenderTargets; ++i) {
        Attachment& a = wanted[i];
        if (!targets[i] || !ImageOf(*targets[i], &a.texture, &a.level, &a.layer, &formats[i]) || formats[i]->depth)
            a = Attachment{};
    }
    Attachment& d = wanted[d3d9::kMaxRenderTargets];
    if (!depth || !ImageOf(*depth, &d.texture, &d.level, &d.layer, &formats[d3d9::kMaxRenderTargets]) ||
        !formats[d3d9::kMaxRenderTargets]->depth)
        d = Attachment{};
    if (wanted != m_attached) {
        GLenum buffers[d3d9::kMaxRenderTargets];
        for (UINT i = 0; i < d3d9::kMaxRenderTargets; ++i) {
            const Attachment& a = wanted[i];
            if (a == m_attached[i]) {
                buffers[i] = a.texture ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
                continue;
            }
            if (a.texture && a.layer >= 0)
                glNamedFramebufferTextureLayer(m_drawFbo, GL_COLOR_ATTACHMENT0 + i, a.texture, a.level, a.layer);
            else
                glNamedFramebufferTexture(m_drawFbo, GL_COLOR_ATTACHMENT0 + i, a.texture, a.level);
            buffers[i] = a.texture ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        }
        glNamedFramebufferDrawBuffers(m_drawFbo, d3d9::kMaxRenderTargets, buffers);
        if (d != m_attached[d3d9::kMaxRenderTargets]) {
            glNamedFramebufferTexture(m_drawFbo, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
            if (d.texture) {
                const GLenum attachment =
                    formats[d3d9::kMaxRenderTargets]->stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
                glNamedFramebufferTexture(m_drawFbo, attachment, d.texture, d.level);
            }
        }
        m_attached = wanted;
        m_attachedComplete =
            glCheckNamedFramebufferStatus(m_drawFbo, GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    m_gl.DrawFramebuffer(m_drawFbo);
    return m_attachedComplete;
}

void GlBackend::Forget(GLuint texture)
{
    for (Attachment& a : m_attached)
        if (a.texture == texture) {
            // Detach now: a new texture may get the same name.
            a = Attachment{};
            m_attached.fill(Attachment{});
            glNamedFramebufferTexture(m_drawFbo, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
            for (UINT i = 0; i < d3d9::kMaxRenderTargets; ++i)
                glNamedFramebufferTexture(m_drawFbo, GL_COLOR_ATTACHMENT0 + i, 0, 0);
            break;
        }
    for (SamplerCache& c : m_samplerCache)
        if (c.texture == texture)
            c = SamplerCache{};
}

GLuint GlBackend::Stream(const void* data, size_t bytes, size_t align, GLintptr* offset)
{
    const size_t quarter = kRingBytes / 4;
    if (!m_ringMemory || bytes + align > quarter) {
        glNamedBufferData(m_streamFallback, GLsizeiptr(bytes), data, GL_STREAM_DRAW);
        *offset = 0;
        return m_streamFallback;
    }
    auto aligned = [align](size_t at) { return (at + align - 1) / align * align; };
    size_t start = aligned(m_ringHead);
    // The quarter holding the last byte written: data that ends on a
    // boundary has not entered the next quarter, whose fence is still due.
    const size_t q = m_ringHead ? (m_ringHead - 1) / quarter : 0;
    if (start + bytes > (q + 1) * quarter) {
        // Leaving this quarter: fence it, and wait for the next one's fence.
        if (m_ringFences[q])
            glDeleteSync(m_ringFences[q]);
        m_ringFences[q] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        const size_t next = (q + 1) % 4;
        if (m_ringFences[next]) {
            glClientWaitSync(m_ringFences[next], GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(10) * 1000 * 1000 * 1000);
            glDeleteSync(m_ringFences[next]);
            m_ringFences[next] = nullptr;
        }
        start = aligned(next * quarter);
    }
    std::memcpy(m_ringMemory + start, data, bytes);
    m_ringHead = start + bytes;
    *offset = GLintptr(start);
    return m_ring;
}

// --- clears and copies -------------------------------------------------------

bool GlBackend::Clear(const d3d9::DeviceState& state, DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color,
                      float z, DWORD stencil)
{
    if (!m_open || !Current() || !BindTargets(state.renderTargets, state.depthStencil))
        return false;
    m_gl.Forget();  // masks and scissor change below
    const D3DVIEWPORT9& vp = state.viewport;
    RECT area{LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
    if (state.render[D3DRS_SCISSORTESTENABLE] && !Intersect(area, state.scissor))
        return true;
    std::vector<RECT> regions;
    if (count == 0)
        regions.push_back(area);
    for (DWORD i = 0; i < count; ++i) {
        RECT r{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2};
        if (Intersect(r, area))
            regions.push_back(r);
    }
    GLbitfield mask = 0;
    // Each target's own clear value: alpha held at one stays one.
    std::array<std::array<float, 4>, d3d9::kMaxRenderTargets> colours{};
    unsigned colourTargets = 0;
    if (flags & D3DCLEAR_TARGET) {
        float rgba[4];
        d3d9::ColorToFloats(color, rgba);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        for (UINT i = 0; i < d3d9::kMaxRenderTargets; ++i)
            if (m_attached[i].texture) {
                colourTargets |= 1u << i;
                colours[i] = {rgba[0], rgba[1], rgba[2],
                              HoldsAlphaAtOne(state.renderTargets[i]->Format()) ? 1.0f : rgba[3]};
            }
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        glClearDepth(z);
        glDepthMask(GL_TRUE);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_STENCIL) {
        glClearStencil(GLint(stencil & 0xFF));
        glStencilMask(0xFF);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    glEnable(GL_SCISSOR_TEST);
    for (const RECT& r : regions) {
        glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (mask)
            glClear(mask);
        for (UINT i = 0; i < d3d9::kMaxRenderTargets; ++i)
            if ((colourTargets >> i) & 1)
                glClearBufferfv(GL_COLOR, GLint(i), colours[i].data());
    }
    if (flags & D3DCLEAR_TARGET)
        for (d3d9::Surface* rt : state.renderTargets)
            if (rt)
                MarkGpuNewer(*rt, true);
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && state.depthStencil)
        MarkGpuNewer(*state.depthStencil, true);
    return true;
}

bool GlBackend::StretchRect(d3d9::Surface& src, const RECT& sr, d3d9::Surface& dst, const RECT& dr,
                            D3DTEXTUREFILTERTYPE filter)
{
    if (!m_open || !Current())
        return false;
    if (!AttachSingle(m_readFbo, GL_READ_FRAMEBUFFER, src) || !AttachSingle(m_blitFbo, GL_DRAW_FRAMEBUFFER, dst))
        return false;
    m_gl.Forget();
    GLuint t;
    GLint l, layer;
    const GlFormat* format;
    ImageOf(dst, &t, &l, &layer, &format);
    const GLbitfield mask = format->depth ? (GL_DEPTH_BUFFER_BIT | (format->stencil ? GL_STENCIL_BUFFER_BIT : 0))
                                          : GL_COLOR_BUFFER_BIT;
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlitNamedFramebuffer(m_readFbo, m_blitFbo, sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right,
                           dr.bottom, mask,
                           filter == D3DTEXF_LINEAR && !format->depth ? GL_LINEAR : GL_NEAREST);
    // The blit reads colour channels the source lacks as 0; Direct3D reads
    // them as 1, as the source's swizzle gives them when sampled.
    // A destination that holds its alpha at one takes the source's alpha
    // as 1 too (a source without alpha already holds 1 in its store).
    const bool heldAlpha = format->heldAlpha != 0;
    const GlFormat* from;
    if (!format->depth && ImageOf(src, &t, &l, &layer, &from)) {
        const bool one[4] = {from->swizzle[0] == GL_ONE, from->swizzle[1] == GL_ONE, from->swizzle[2] == GL_ONE,
                             heldAlpha && from->swizzle[3] != GL_ONE};
        if (one[0] || one[1] || one[2] || one[3]) {
            const GLfloat ones[4] = {1, 1, 1, 1};
            glEnable(GL_SCISSOR_TEST);
            glScissor(dr.left, dr.top, dr.right - dr.left, dr.bottom - dr.top);
            glColorMask(one[0], one[1], one[2], one[3]);
            glClearNamedFramebufferfv(m_blitFbo, GL_COLOR, 0, ones);
        }
    }
    MarkGpuNewer(dst, true);
    return true;
}

bool GlBackend::ColorFill(d3d9::Surface& surface, const RECT& rect, D3DCOLOR color)
{
    if (!m_open || !Current() || !AttachSingle(m_blitFbo, GL_DRAW_FRAMEBUFFER, surface))
        return false;
    m_gl.Forget();
    float rgba[4];
    d3d9::ColorToFloats(color, rgba);
    if (HoldsAlphaAtOne(surface.Format()))
        rgba[3] = 1.0f;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_blitFbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    MarkGpuNewer(surface, true);
    return true;
}

void GlBackend::Present(d3d9::SwapChain& chain, const RECT* src, const RECT* dst, HWND window)
{
    if (!m_open || !Current())
        return;
    d3d9::Surface* back = chain.BackBuffer(0);
    d3d9::Surface* front = chain.FrontBuffer();
    if (!back || !front)
        return;
    // The core memory of resources drawn for the first time (after loading,
    // most of it) was given up: its pages go back to the system.
    if (m_releasedBytes >= kTrimBytes) {
        GiveFreedMemoryBack();
        m_releasedBytes = 0;
    }
    const RECT s = src ? *src : RECT{0, 0, LONG(back->Width()), LONG(back->Height())};
    W32WindowPicture* picture = PictureOf(window);
    RECT client{};
    if (picture && GetClientRect(window, &client) && client.right > 0 && client.bottom > 0) {
        const RECT d = dst ? *dst : client;
        const int w = d.right - d.left, h = d.bottom - d.top;
        int pitch = 0;
        void* bits = w > 0 && h > 0 ? W32PictureBuffer(picture, w, h, &pitch) : nullptr;
        if (bits) {
            ReadPicture(*back, s, w, h, bits, pitch);
            W32PicturePut(picture, d.left, d.top);
            // The picture is the front buffer as it stands when nothing
            // changed it on the way: no copy is kept beside it.
            if (!m_gammaActive && s.left == 0 && s.top == 0 && UINT(w) == front->Width() &&
                UINT(h) == front->Height() && UINT(s.right) == back->Width() && UINT(s.bottom) == back->Height() &&
                (front->Format() == D3DFMT_X8R8G8B8 || front->Format() == D3DFMT_A8R8G8B8)) {
                m_frontInPicture[front] = picture;
                return;
            }
        }
    }
    // Headless, or a picture that is not the front buffer's: the front
    // buffer keeps a copy on the GL side, read only when asked for.
    m_frontInPicture.erase(front);
    GLuint from, to;
    GLint fromLevel, toLevel, fromLayer, toLayer;
    const GlFormat *fromFormat, *toFormat;
    if (ImageOf(*back, &from, &fromLevel, &fromLayer, &fromFormat) &&
        ImageOf(*front, &to, &toLevel, &toLayer, &toFormat) && fromFormat->internal == toFormat->internal &&
        back->Width() == front->Width() && back->Height() == front->Height()) {
        glCopyImageSubData(from, GL_TEXTURE_2D, fromLevel, 0, 0, 0, to, GL_TEXTURE_2D, toLevel, 0, 0, 0,
                           GLsizei(back->Width()), GLsizei(back->Height()), 1);
        MarkGpuNewer(*front, true);
    }
    glFlush();
}

W32WindowPicture* GlBackend::PictureOf(HWND window)
{
    if (!window || !W32XidFromWindow(window))
        return nullptr;
    auto it = m_pictures.find(window);
    if (it == m_pictures.end())
        it = m_pictures.emplace(window, W32PictureCreate(window)).first;
    return it->second;
}

void GlBackend::ReadPicture(d3d9::Surface& back, const RECT& s, int w, int h, void* bits, int pitch)
{
    GLuint texture;
    GLint level, layer;
    const GlFormat* format;
    if (!ImageOf(back, &texture, &level, &layer, &format) || !AttachSingle(m_readFbo, GL_READ_FRAMEBUFFER, back))
        return;
    m_gl.Forget();
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    GLuint readFrom = m_readFbo;
    RECT r = s;
    const bool scaled = s.right - s.left != w || s.bottom - s.top != h;
    if (scaled || m_gammaActive) {
        // Drawn at the picture's size first; rows stay in the image's order.
        if (m_pictureWidth != w || m_pictureHeight != h) {
            if (m_pictureTexture)
                Forget(m_pictureTexture);
            glDeleteTextures(1, &m_pictureTexture);
            glCreateTextures(GL_TEXTURE_2D, 1, &m_pictureTexture);
            GlFormat bgra;
            LookupGlFormat(D3DFMT_A8R8G8B8, &bgra);
            AllocateImages(m_pictureTexture, GL_TEXTURE_2D, 1, bgra, w, h);
            if (!m_pictureFbo)
                glCreateFramebuffers(1, &m_pictureFbo);
            glNamedFramebufferTexture(m_pictureFbo, GL_COLOR_ATTACHMENT0, m_pictureTexture, 0);
            m_pictureWidth = w;
            m_pictureHeight = h;
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_pictureFbo);
        if (m_gammaActive)
            DrawThroughGammaRamp(texture, w, h);
        else
            glBlitNamedFramebuffer(m_readFbo, m_pictureFbo, s.left, s.top, s.right, s.bottom, 0, 0, w, h,
                                   GL_COLOR_BUFFER_BIT, GL_LINEAR);
        readFrom = m_pictureFbo;
        r = RECT{0, 0, w, h};
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFrom);
    glPixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
    glReadPixels(r.left, r.top, w, h, GL_BGRA, GL_UNSIGNED_BYTE, bits);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
}

void GlBackend::ReadFront(d3d9::SwapChain&, d3d9::Surface& front)
{
    auto it = m_frontInPicture.find(&front);
    if (it == m_frontInPicture.end()) {
        ReadBack(front);
        return;
    }
    int w = 0, h = 0, pitch = 0;
    const BYTE* from = static_cast<const BYTE*>(W32PictureShown(it->second, &w, &h, &pitch));
    if (!from || UINT(w) != front.Width() || UINT(h) != front.Height())
        return;
    for (int y = 0; y < h; ++y)
        std::memcpy(front.Bits() + size_t(y) * front.Pitch(), from + size_t(y) * size_t(pitch), size_t(w) * 4);
}

void GlBackend::ClosePictures()
{
    for (auto& [window, picture] : m_pictures)
        W32PictureDestroy(picture);
    m_pictures.clear();
    m_frontInPicture.clear();
    if (m_pictureTexture)
        Forget(m_pictureTexture);
    glDeleteTextures(1, &m_pictureTexture);
    glDeleteFramebuffers(1, &m_pictureFbo);
    m_pictureTexture = m_pictureFbo = 0;
    m_pictureWidth = m_pictureHeight = 0;
}

void GlBackend::GammaRampChanged(const D3DGAMMARAMP& ramp)
{
    m_gammaActive = false;
    for (int i = 0; i < 256; ++i) {
        const WORD identity = WORD(i * 257);
        m_gamma[i * 3 + 0] = ramp.red[i];
        m_gamma[i * 3 + 1] = ramp.green[i];
        m_gamma[i * 3 + 2] = ramp.blue[i];
        m_gammaActive |= ramp.red[i] != identity || ramp.green[i] != identity || ramp.blue[i] != identity;
    }
    m_gammaDirty = true;
}

void GlBackend::DrawThroughGammaRamp(GLuint frame, int width, int height)
{
    if (!m_gammaProgram) {
        // A full-target triangle; the target's row 0 shows the image's row 0.
        const char* vs =
            "#version 450\n"
            "out vec2 uv;\n"
            "void main() {\n"
            "    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));\n"
            "    uv = vec2(p.x * 0.5 + 0.5, p.y * 0.5 + 0.5);\n"
            "    gl_Position = vec4(p, 0.0, 1.0);\n"
            "}\n";
        const char* fs =
            "#version 450\n"
            "layout(binding = 0) uniform sampler2D uFrame;\n"
            "layout(binding = 1) uniform sampler2D uRamp;\n"
            "in vec2 uv;\n"
            "out vec4 colour;\n"
            "void main() {\n"
            "    vec3 c = texture(uFrame, uv).rgb;\n"
            "    vec3 i = (floor(c * 255.0 + 0.5) + 0.5) / 256.0;\n"
            "    colour = vec4(texture(uRamp, vec2(i.r, 0.5)).r, texture(uRamp, vec2(i.g, 0.5)).g,\n"
            "                  texture(uRamp, vec2(i.b, 0.5)).b, 1.0);\n"
            "}\n";
        m_gammaProgram = LinkCachedProgram(vs, fs, {});
        glCreateTextures(GL_TEXTURE_2D, 1, &m_gammaRamp);
        glTextureStorage2D(m_gammaRamp, 1, GL_RGB16, 256, 1);
        glTextureParameteri(m_gammaRamp, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(m_gammaRamp, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        m_gammaDirty = true;
    }
    if (!m_gammaProgram)
        return;
    if (m_gammaDirty) {
        glTextureSubImage2D(m_gammaRamp, 0, 0, 0, 256, 1, GL_RGB, GL_UNSIGNED_SHORT, m_gamma.data());
        m_gammaDirty = false;
    }
    glViewport(0, 0, width, height);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    for (GLuint i = 0; i < 6; ++i)
        glDisable(GL_CLIP_DISTANCE0 + i);
    glUseProgram(m_gammaProgram);
    glBindTextureUnit(0, frame);
    glBindTextureUnit(1, m_gammaRamp);
    glBindSampler(0, 0);
    glBindSampler(1, 0);
    glTextureParameteri(frame, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(frame, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    m_samplerCache[0] = SamplerCache{};
    m_samplerCache[1] = SamplerCache{};
}

// --- buffers -----------------------------------------------------------------

void GlBackend::BufferUpdated(d3d9::BufferBase& buffer, UINT, UINT)
{
    auto it = m_buffers.find(&buffer);
    if (it != m_buffers.end())
        it->second.dirty = true;
}

void GlBackend::ReadBack(d3d9::BufferBase& buffer)
{
    auto it = m_buffers.find(&buffer);
    if (it == m_buffers.end() || it->second.serial != buffer.Serial() || !Current())
        return;
    glGetNamedBufferSubData(it->second.id, 0, GLsizeiptr(buffer.Length()), buffer.Data());
    // The program changes the buffer: its memory stays from now on.
    it->second.sole = false;
}

GLuint GlBackend::EnsureBuffer(d3d9::BufferBase& buffer, GLenum)
{
    auto it = m_buffers.find(&buffer);
    if (it != m_buffers.end() && it->second.serial != buffer.Serial()) {
        ForgetBuffer(it->second.id);
        glDeleteBuffers(1, &it->second.id);
        m_buffers.erase(it);
        it = m_buffers.end();
    }
    const bool made = it == m_buffers.end();
    if (made) {
        BufferObject object;
        object.serial = buffer.Serial();
        glCreateBuffers(1, &object.id);
        it = m_buffers.emplace(&buffer, object).first;
    }
    BufferObject& b = it->second;
    const bool dynamic = (buffer.Resource().usage & D3DUSAGE_DYNAMIC) != 0;
    if (b.dirty) {
        // A whole new store each time: draws already queued keep the old
        // contents, as Direct3D's DISCARD promises.
        glNamedBufferData(b.id, GLsizeiptr(buffer.Length()), buffer.Data(),
                          dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
        b.size = buffer.Length();
        b.dirty = false;
    }
    // A static buffer's contents are kept once, here, from its first draw;
    // a lock reads them back.
    if (made && !dynamic && buffer.HasMemory()) {
        m_releasedBytes += buffer.Length();
        buffer.ReleaseMemory();
        b.sole = true;
    }
    return b.id;
}

}  // namespace d3d9gl
