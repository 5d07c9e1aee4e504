// Device children: reference counting, surfaces and their lock rules,
// textures, buffers, declarations, shaders, swap chains and queries.
#include "d3d9/device.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace d3d9 {
namespace {

// Implements the objects a device hands out, from their reference counts to the pixels and bytes
// they lock. Each child has a public count for the application and a bind count for use inside the
// core, and a non-implicit child is deleted only when both are zero. Textures and swap chains own
// their surfaces: references to such a surface go to the owner, whose destructor destroys it.
// Locks give out system memory, read back from the backend where needed, and unlocks report the
// change. Presenting goes from the first back buffer to the backend, and front buffer reads
// rebuild the display's picture in a caller's surface.
std::atomic<long> g_live{0};
std::atomic<unsigned> g_serial{0};

// Returns either a literal or buf itself, so the text lasts only as long as the caller's buffer.
// Four 32-bit numbers of up to 11 characters, three commas, two braces and the terminator need 50
// bytes, which fits the 64 that the callers pass.
const char* RectText(const RECT* r, char* buf, size_t n)
{
    if (!r)
        return "null";
    snprintf(buf, n, "{%d,%d,%d,%d}", r->left, r->top, r->right, r->bottom);
    return buf;
}

// Callers cast to the exact interface first, because the pointer loses its type on the way into
// void** and the receiver will use it as that interface. The reference taken here belongs to the
// receiver.
template <class T>
HRESULT Hand(T* object, void** out)
{
    object->AddRef();
    *out = object;
    return S_OK;
}

// Shared body of the GetDevice methods. The caller owns the new device reference and must release
// it, or the device stays alive after its other users are gone.
HRESULT HandDevice(Device* device, IDirect3DDevice9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    device->AddRef();
    *out = device;
    return D3D_OK;
}

}  // namespace

// The increment comes before the value is used, so the first serial is 1 and 0 stays free for
// SerialOf to mean "no object". Both counters are atomic, so objects may be counted from several
// threads.
Counted::Counted() : m_serial(++g_serial) { ++g_live; }
Counted::~Counted() { --g_live; }
long LiveObjects() { return g_live.load(); }

// Cross-casts from a COM interface to the Counted base, which works only on a live object with
// run-time type information. Null and objects that are not Counted both answer 0, so a log line
// can always print a number.
unsigned SerialOf(IUnknown* object)
{
    if (!object)
        return 0;
    auto* counted = dynamic_cast<Counted*>(object);
    return counted ? counted->Serial() : 0;
}

// Folds two sampler ranges into one array index: numbers below kMaxSamplers keep their value, and
// the range at kVertexSamplerBase continues right behind, so kVertexSamplerBase + 1 gives
// kMaxSamplers + 1. Unknown samplers give -1, to be tested before indexing.
int SamplerSlot(DWORD sampler)
{
    if (sampler < kMaxSamplers)
        return int(sampler);
    if (sampler >= kVertexSamplerBase && sampler <= kVertexSamplerBase + 4)
        return int(kMaxSamplers + sampler - kVertexSamplerBase);
    return -1;
}

// --- DeviceChild -----------------------------------------------------------

DeviceChild::DeviceChild(Device* device, bool implicit) : m_device(device), m_ref(implicit ? 0 : 1), m_implicit(implicit)
{
    // An implicit child starts with no public reference and holds none on the device. If it did,
    // the device and the children it owns would keep each other alive. PublicAddRef takes the
    // device reference once the application holds the child.
    if (!implicit)
        device->AddRef();
    // Implicit or not, the child is registered, and the destructor undoes it.
    device->Register(this);
}

// A child holds one device reference for as long as its public count is above zero, not one per
// AddRef. Going from 0 to 1 takes it, and this can happen repeatedly to an implicit child or to
// one that is still bound.
ULONG DeviceChild::PublicAddRef()
{
    if (m_ref++ == 0)
        m_device->AddRef();
    return m_ref;
}

// Mirror of PublicAddRef: the step from 1 to 0 gives the device reference back. The object itself
// survives if it is implicit or still bound; in the second case the last Unbind deletes it.
ULONG DeviceChild::PublicRelease()
{
    if (m_ref == 0)
        return 0;  // over-release: nothing left to drop
    const ULONG left = --m_ref;
    if (left == 0) {
        // Copied to a local because m_device is gone after the delete. The device is released
        // last, since ~DeviceChild still calls Unregister on it and this release may be the one
        // that ends it.
        Device* device = m_device;
        if (!m_implicit && m_bind == 0)
            delete this;
        device->Release();
    }
    return left;
}

// Deletes an object the application has already let go of once the core stops using it. The device
// is not released here, because PublicRelease did so when the public count reached zero. An Unbind
// without a Bind is ignored.
void DeviceChild::Unbind()
{
    if (m_bind > 0 && --m_bind == 0 && m_ref == 0 && !m_implicit)
        delete this;
}

// For owners of implicit children, which neither PublicRelease nor Unbind deletes. It ignores both
// counts, so pointers to the object are invalid afterwards.
void DeviceChild::Destroy() { delete this; }

DeviceChild::~DeviceChild() { m_device->Unregister(this); }

// --- Surface ---------------------------------------------------------------

Surface::Surface(Device* device, bool implicit, UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                 D3DMULTISAMPLE_TYPE ms, DWORD msQuality, bool lockable, IUnknown* container, TextureBase* texture,
                 UINT level, UINT face)
    : DeviceChild(device, implicit),
      m_width(width),
      m_height(height),
      m_info{D3DRTYPE_SURFACE, pool, usage, format},
      m_format(LookupFormat(format)),
      m_ms(ms),
      m_msQuality(msQuality),
      m_lockable(lockable),
      m_container(container),
      m_texture(texture),
      m_level(level),
      m_face(face)
{
    // The lookup result is used without a test, so the format must be one that LookupFormat knows.
    // Pitch and size are set before the backend is told, so it can already read them from the
    // surface.
    m_pitch = FormatPitch(*m_format, width);
    m_bytes = FormatSurfaceBytes(*m_format, width, height);
    device->GetBackend().ResourceCreated(*this);
}

// The backend lets go first, while the surface's members are still intact, and then the video
// memory recorded in videoBytes is given back.
Surface::~Surface()
{
    m_device->GetBackend().ResourceDestroyed(*this);
    m_device->RefundVideoMemory(m_info.videoBytes);
}

HRESULT Surface::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DSurface9)
        return Hand(static_cast<IDirect3DSurface9*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// A texture level passes its binding on to the texture, because the texture owns the level and
// would take it along when destroyed. Swap chain and standalone surfaces have no texture and count
// for themselves.
void Surface::Bind()
{
    if (m_texture)
        m_texture->Bind();
    else
        DeviceChild::Bind();
}

void Surface::Unbind()
{
    if (m_texture)
        m_texture->Unbind();
    else
        DeviceChild::Unbind();
}

// A contained surface has no public count of its own in use: holding a level holds its texture,
// and holding a back buffer holds its swap chain. The number returned is therefore the container's
// count.
ULONG Surface::AddRef() { return m_container ? m_container->AddRef() : PublicAddRef(); }
ULONG Surface::Release() { return m_container ? m_container->Release() : PublicRelease(); }
HRESULT Surface::GetDevice(IDirect3DDevice9** ppDevice) { return HandDevice(m_device, ppDevice); }
HRESULT Surface::SetPrivateData(REFGUID, const void*, DWORD, DWORD) { return D3DERR_NOTFOUND; }
HRESULT Surface::GetPrivateData(REFGUID, void*, DWORD*) { return D3DERR_NOTFOUND; }
HRESULT Surface::FreePrivateData(REFGUID) { return D3DERR_NOTFOUND; }

// Priority is stored only for managed resources; in other pools the call changes nothing and still
// returns the current value.
DWORD Surface::SetPriority(DWORD p)
{
    const DWORD old = m_info.priority;
    if (m_info.pool == D3DPOOL_MANAGED)
        m_info.priority = p;
    return old;
}
DWORD Surface::GetPriority() { return m_info.priority; }

// A surface without a container asks the device instead, so a standalone render target answers for
// the device's interfaces.
HRESULT Surface::GetContainer(REFIID riid, void** ppContainer)
{
    if (!ppContainer)
        return D3DERR_INVALIDCALL;
    if (m_container)
        return m_container->QueryInterface(riid, ppContainer);
    return m_device->QueryInterface(riid, ppContainer);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* pDesc)
{
    if (!pDesc)
        return D3DERR_INVALIDCALL;
    *pDesc = {m_info.format, D3DRTYPE_SURFACE, m_info.usage, m_info.pool, m_ms, m_msQuality, m_width, m_height};
    return D3D_OK;
}

// The one place where surface locks are checked, shared by Surface::LockRect and the texture
// versions. A surface takes one lock at a time, and the failing paths leave its lock state and the
// caller's structure untouched.
HRESULT Surface::Lock(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    if (!locked || m_locked || !m_lockable)
        return D3DERR_INVALIDCALL;
    if ((flags & D3DLOCK_DISCARD) && (flags & D3DLOCK_READONLY))
        return D3DERR_INVALIDCALL;
    RECT r{0, 0, LONG(m_width), LONG(m_height)};
    if (rect) {
        // Empty and reversed rectangles are refused along with those outside the surface.
        // Comparing as LONG keeps negative coordinates from turning into large unsigned ones.
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
            rect->right > LONG(m_width) || rect->bottom > LONG(m_height))
            return D3DERR_INVALIDCALL;
        const LONG b = LONG(m_format->blockSize);
        if (b > 1) {
            // Block formats lock whole blocks (the edge of the level may end a block).
            auto aligned = [b](LONG v, UINT limit) { return v % b == 0 || v == LONG(limit); };
            // Pairs (block size 2) restrict only left and right, while 4x4 blocks also restrict
            // top and bottom. On a block-compressed level 10 pixels wide, right = 10 passes as the
            // level's edge but right = 6 fails, as 6 % 4 is 2.
            if (!aligned(rect->left, m_width) || !aligned(rect->right, m_width) ||
                (b == 4 && (!aligned(rect->top, m_height) || !aligned(rect->bottom, m_height))))
                return D3DERR_INVALIDCALL;
        }
        r = *rect;
    }
    // Without DISCARD the caller may read or keep old pixels, so the backend's copy has to reach
    // system memory before the pointer is given out.
    if (!(flags & D3DLOCK_DISCARD))
        m_device->GetBackend().ReadBack(*this);
    // The pitch counts rows of blocks for 4x4 formats, so top must be turned into a block row
    // first: top = 8 is block row 2, two pitches down. Formats in horizontal pairs still have one
    // row per pixel line, hence 1.
    const UINT rowBlock = m_format->blockSize == 4 ? 4 : 1;
    const size_t offset = size_t(r.top / rowBlock) * m_pitch + FormatPitch(*m_format, UINT(r.left));
    locked->Pitch = INT(m_pitch);
    locked->pBits = Bits() + offset;
    m_locked = true;
    // Flags and rectangle are kept for Unlock, which gets no arguments and must know whether, and
    // where, pixels may have changed.
    m_lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
    m_lockRect = r;
    return D3D_OK;
}

// Ends the lock before the backend is told, and reports only the locked rectangle. A read-only
// lock reports nothing, so the backend's copy stays as it is.
HRESULT Surface::Unlock()
{
    if (!m_locked)
        return D3DERR_INVALIDCALL;
    m_locked = false;
    if (!m_lockReadOnly)
        m_device->GetBackend().SurfaceUpdated(*this, m_lockRect);
    return D3D_OK;
}

// Logs and then calls Lock. The texture methods call Lock directly, so a lock made through a
// texture is logged once, under the texture's serial. Both ways share the same state, and a level
// locked through one can be unlocked through the other.
HRESULT Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags)
{
    if (m_device->Logging()) {
        char buf[64];
        m_device->LogCall("LockRect", "#%u, %s, %u", Serial(), RectText(pRect, buf, sizeof buf), Flags);
    }
    return m_device->LogResult(Lock(pLockedRect, pRect, Flags));
}

HRESULT Surface::UnlockRect()
{
    if (m_device->Logging())
        m_device->LogCall("UnlockRect", "#%u", Serial());
    return m_device->LogResult(Unlock());
}

// GDI device contexts do not exist on this platform.
HRESULT Surface::GetDC(HDC* phdc)
{
    if (phdc)
        *phdc = nullptr;
    return D3DERR_INVALIDCALL;
}
HRESULT Surface::ReleaseDC(HDC) { return D3DERR_INVALIDCALL; }

// --- textures --------------------------------------------------------------

TextureBase::TextureBase(Device* device, D3DRESOURCETYPE type, UINT width, UINT height, UINT levels, UINT faces,
                         DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : DeviceChild(device, false),
      m_info{type, pool, usage, format},
      m_width(width),
      m_height(height),
      m_levels(levels),
      m_faces(faces)
{
}

// Runs from the derived constructors, because the container pointer has to be the derived class's
// own interface. Despite its name, face is that container and not a cube face.
void TextureBase::CreateSurfaces(IUnknown* face)
{
    // DEFAULT-pool levels can be locked only if the texture is dynamic; the other pools always
    // allow it.
    const bool lockable = m_info.pool != D3DPOOL_DEFAULT || (m_info.usage & D3DUSAGE_DYNAMIC);
    // Levels of one face lie together: with 3 levels, level 2 of face 1 is entry 1 * 3 + 2 = 5.
    // Each side halves per level but stops at 1, so 8x2 gives 8x2, 4x1, 2x1, 1x1.
    for (UINT f = 0; f < m_faces; ++f)
        for (UINT l = 0; l < m_levels; ++l)
            m_surfaces.push_back(new Surface(m_device, true, std::max(1u, m_width >> l), std::max(1u, m_height >> l),
                                             m_info.format, m_info.usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC),
                                             m_info.pool, D3DMULTISAMPLE_NONE, 0, lockable, face, this, l, f));
    // Announced only now, when the levels exist and the backend can look at them.
    m_device->GetBackend().ResourceCreated(*this);
}

// The backend drops the texture while its levels still exist. The levels are implicit and must be
// destroyed by hand, whatever their counts say.
TextureBase::~TextureBase()
{
    m_device->GetBackend().ResourceDestroyed(*this);
    for (Surface* s : m_surfaces)
        s->Destroy();
    m_device->RefundVideoMemory(m_info.videoBytes);
}

HRESULT TextureBase::LevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    if (level >= m_levels || !desc)
        return D3DERR_INVALIDCALL;
    return Level(0, level)->GetDesc(desc);
}

Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TextureBase(device, D3DRTYPE_TEXTURE, width, height, levels, 1, usage, format, pool)
{
    CreateSurfaces(static_cast<IDirect3DTexture9*>(this));
}

HRESULT Texture::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
        riid == IID_IDirect3DTexture9)
        return Hand(static_cast<IDirect3DTexture9*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT Texture::GetDevice(IDirect3DDevice9** ppDevice) { return HandDevice(m_device, ppDevice); }

DWORD Texture::SetPriority(DWORD p)
{
    const DWORD old = m_info.priority;
    if (m_info.pool == D3DPOOL_MANAGED)
        m_info.priority = p;
    return old;
}

// Clamps to the last level, so 9 on a texture with 5 levels is stored as 4. Outside the managed
// pool the value stays as it was. The texture must have at least one level, or m_levels - 1 would
// wrap.
DWORD Texture::SetLOD(DWORD lod)
{
    const DWORD old = m_lod;
    if (m_info.pool == D3DPOOL_MANAGED)
        m_lod = std::min(lod, m_levels - 1);
    return old;
}

// Accepts point, linear and anisotropic; NONE and the filter types numbered above anisotropic are
// refused and leave the old choice in place.
HRESULT Texture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE type)
{
    if (type == D3DTEXF_NONE || type > D3DTEXF_ANISOTROPIC)
        return D3DERR_INVALIDCALL;
    m_autoGenFilter = type;
    return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** ppSurfaceLevel)
{
    if (!ppSurfaceLevel || level >= m_levels)
        return D3DERR_INVALIDCALL;
    Surface* s = Level(0, level);
    // This reference lands on the texture, the surface's container, so the texture lives at least
    // as long as the caller keeps the level.
    s->AddRef();
    *ppSurfaceLevel = s;
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags)
{
    if (m_device->Logging()) {
        char buf[64];
        m_device->LogCall("LockRect", "#%u, %u, %s, %u", Serial(), level, RectText(pRect, buf, sizeof buf), Flags);
    }
    // Checked after logging, so that a refused call appears in the log too, and before Level is
    // asked for a surface that does not exist.
    if (level >= m_levels)
        return m_device->LogResult(D3DERR_INVALIDCALL);
    return m_device->LogResult(Level(0, level)->Lock(pLockedRect, pRect, Flags));
}

HRESULT Texture::UnlockRect(UINT level)
{
    if (m_device->Logging())
        m_device->LogCall("UnlockRect", "#%u, %u", Serial(), level);
    if (level >= m_levels)
        return m_device->LogResult(D3DERR_INVALIDCALL);
    return m_device->LogResult(Level(0, level)->Unlock());
}

// Only checks its argument; no dirty region is recorded, as Unlock already reports what changed.
// Null is accepted, and so are empty rectangles, which Lock refuses.
HRESULT Texture::AddDirtyRect(const RECT* r)
{
    if (r && (r->left < 0 || r->top < 0 || r->left > r->right || r->top > r->bottom || r->right > LONG(m_width) ||
              r->bottom > LONG(m_height)))
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

CubeTexture::CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TextureBase(device, D3DRTYPE_CUBETEXTURE, edge, edge, levels, 6, usage, format, pool)
{
    CreateSurfaces(static_cast<IDirect3DCubeTexture9*>(this));
}

HRESULT CubeTexture::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
        riid == IID_IDirect3DCubeTexture9)
        return Hand(static_cast<IDirect3DCubeTexture9*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT CubeTexture::GetDevice(IDirect3DDevice9** ppDevice) { return HandDevice(m_device, ppDevice); }

DWORD CubeTexture::SetPriority(DWORD p)
{
    const DWORD old = m_info.priority;
    if (m_info.pool == D3DPOOL_MANAGED)
        m_info.priority = p;
    return old;
}

DWORD CubeTexture::SetLOD(DWORD lod)
{
    const DWORD old = m_lod;
    if (m_info.pool == D3DPOOL_MANAGED)
        m_lod = std::min(lod, m_levels - 1);
    return old;
}

HRESULT CubeTexture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE type)
{
    if (type == D3DTEXF_NONE || type > D3DTEXF_ANISOTROPIC)
        return D3DERR_INVALIDCALL;
    m_autoGenFilter = type;
    return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** ppSurface)
{
    // The cast to UINT turns a negative face into a huge number, so one comparison catches both
    // ends of the range.
    if (!ppSurface || UINT(face) >= 6 || level >= m_levels)
        return D3DERR_INVALIDCALL;
    Surface* s = Level(UINT(face), level);
    s->AddRef();
    *ppSurface = s;
    return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                              DWORD Flags)
{
    if (m_device->Logging()) {
        char buf[64];
        m_device->LogCall("LockRect", "#%u, %d, %u, %s, %u", Serial(), int(face), level,
                          RectText(pRect, buf, sizeof buf), Flags);
    }
    if (UINT(face) >= 6 || level >= m_levels)
        return m_device->LogResult(D3DERR_INVALIDCALL);
    return m_device->LogResult(Level(UINT(face), level)->Lock(pLockedRect, pRect, Flags));
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    if (m_device->Logging())
        m_device->LogCall("UnlockRect", "#%u, %d, %u", Serial(), int(face), level);
    if (UINT(face) >= 6 || level >= m_levels)
        return m_device->LogResult(D3DERR_INVALIDCALL);
    return m_device->LogResult(Level(UINT(face), level)->Unlock());
}

HRESULT CubeTexture::AddDirtyRect(D3DCUBEMAP_FACES face, const RECT*)
{
    return UINT(face) < 6 ? D3D_OK : D3DERR_INVALIDCALL;
}

// --- buffers ---------------------------------------------------------------

BufferBase::BufferBase(Device* device, D3DRESOURCETYPE type, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : DeviceChild(device, false), m_info{type, pool, usage, format}, m_length(length), m_data(length, 0)
{
}

// A DEFAULT-pool buffer released before a Reset and made again afterwards
// must not be charged twice, nor its backend copy (which a static buffer's
// first draw makes the only one, kept across Resets) outlive it.
BufferBase::~BufferBase()
{
    m_device->GetBackend().ResourceDestroyed(*this);
    m_device->RefundVideoMemory(m_info.videoBytes);
}

// Common body of vertex and index buffer locks; what is only the name for the log. The caller's
// pointer is cleared before the remaining checks, so a refused lock leaves null in it.
HRESULT BufferBase::DoLock(const char* what, UINT offset, UINT size, void** data, DWORD flags)
{
    if (m_device->Logging())
        m_device->LogCall(what, "#%u, %u, %u, %u", Serial(), offset, size, flags);
    if (!data)
        return m_device->LogResult(D3DERR_INVALIDCALL);
    *data = nullptr;
    if ((flags & D3DLOCK_DISCARD) && (flags & D3DLOCK_READONLY))
        return m_device->LogResult(D3DERR_INVALIDCALL);
    const UINT length = m_length;
    // Comparing size with length - offset avoids an offset + size that could wrap around. For a
    // length of 100, offset 90 with size 20 fails as 20 > 10. Size 0 skips this test, and offset
    // may then equal the length.
    if (offset > length || (size && size > length - offset))
        return m_device->LogResult(D3DERR_INVALIDCALL);
    // Data() runs before the read-back, and both before the caller gets its pointer, so a buffer
    // that held no memory of its own shows its contents again.
    if (!HasMemory()) {
        Data();
        m_device->GetBackend().ReadBack(*this);
    }
    // Buffers may be locked again while locked; each lock needs its unlock.
    ++m_locks;
    *data = Data() + offset;
    return m_device->LogResult(D3D_OK);
}

HRESULT BufferBase::DoUnlock(const char* what)
{
    if (m_device->Logging())
        m_device->LogCall(what, "#%u", Serial());
    if (m_locks == 0)
        return m_device->LogResult(D3DERR_INVALIDCALL);
    // Only the last of several nested locks reports. The ranges and flags of the locks are not
    // kept, so the whole buffer is reported.
    if (--m_locks == 0)
        m_device->GetBackend().BufferUpdated(*this, 0, m_length);
    return m_device->LogResult(D3D_OK);
}

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : BufferBase(device, D3DRTYPE_VERTEXBUFFER, length, usage, D3DFMT_VERTEXDATA, pool), m_fvf(fvf)
{
    // Done here and not in BufferBase, where the object is not yet a VertexBuffer. The zero-filled
    // data is already in place.
    device->GetBackend().ResourceCreated(*this);
}

HRESULT VertexBuffer::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DVertexBuffer9)
        return Hand(static_cast<IDirect3DVertexBuffer9*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}
HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** ppDevice) { return HandDevice(m_device, ppDevice); }
DWORD VertexBuffer::SetPriority(DWORD p)
{
    const DWORD old = m_info.priority;
    if (m_info.pool == D3DPOOL_MANAGED)
        m_info.priority = p;
    return old;
}
HRESULT VertexBuffer::Lock(UINT o, UINT s, void** d, DWORD f) { return DoLock("VB::Lock", o, s, d, f); }
HRESULT VertexBuffer::Unlock() { return DoUnlock("VB::Unlock"); }
HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* pDesc)
{
    if (!pDesc)
        return D3DERR_INVALIDCALL;
    *pDesc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, m_info.usage, m_info.pool, Length(), m_fvf};
    return D3D_OK;
}

IndexBuffer::IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : BufferBase(device, D3DRTYPE_INDEXBUFFER, length, usage, format, pool)
{
    device->GetBackend().ResourceCreated(*this);
}

HRESULT IndexBuffer::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DIndexBuffer9)
        return Hand(static_cast<IDirect3DIndexBuffer9*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}
HRESULT IndexBuffer::GetDevice(IDirect3DDevice9** ppDevice) { return HandDevice(m_device, ppDevice); }
DWORD IndexBuffer::SetPriority(DWORD p)
{
    const DWORD old = m_info.priority;
    if (m_info.pool == D3DPOOL_MANAGED)
        m_info.priority = p;
    return old;
}
HRESULT IndexBuffer::Lock(UINT o, UINT s, void** d, DWORD f) { return DoLock("IB::Lock", o, s, d, f); }
HRESULT IndexBuffer::Unlock() { return DoUnlock("IB::Unlock"); }
HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* pDesc)
{
    if (!pDesc)
        return D3DERR_INVALIDCALL;
    *pDesc = {m_info.format, D3DRTYPE_INDEXBUFFER, m_info.usage, m_info.pool, Length()};
    return D3D_OK;
}

// --- declarations and shaders ----------------------------------------------

VertexDeclaration::VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements, DWORD fvf,
                                     bool implicit)
    : DeviceChild(device, implicit), m_elements(std::move(elements)), m_fvf(fvf)
{
}

HRESULT VertexDeclaration::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DVertexDeclaration9)
        return Hand(static_cast<IDirect3DVertexDeclaration9*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}
HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** ppDevice) { return HandDevice(m_device, ppDevice); }

// With a null pElement it only reports the count. The caller's array needs room for the end marker
// as well: a declaration of 3 elements writes 4 entries.
HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements)
{
    if (!pNumElements)
        return D3DERR_INVALIDCALL;
    *pNumElements = UINT(m_elements.size() + 1);  // with the end marker
    if (pElement) {
        std::copy(m_elements.begin(), m_elements.end(), pElement);
        pElement[m_elements.size()] = D3DVERTEXELEMENT9 D3DDECL_END();
    }
    return D3D_OK;
}

template <class Iface>
Shader<Iface>::Shader(Device* device, std::vector<DWORD> code) : DeviceChild(device, false), m_code(std::move(code))
{
}

template <class Iface>
HRESULT Shader<Iface>::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // One template serves both shader kinds, so the interface ID it answers to is picked from the
    // template argument.
    const IID& own = std::is_same_v<Iface, IDirect3DVertexShader9> ? IID_IDirect3DVertexShader9 : IID_IDirect3DPixelShader9;
    if (riid == IID_IUnknown || riid == own)
        return Hand(static_cast<Iface*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

template <class Iface>
HRESULT Shader<Iface>::GetDevice(IDirect3DDevice9** ppDevice)
{
    return HandDevice(m_device, ppDevice);
}

// Meant to be called twice: a null pData yields the size, then the second call copies. The size is
// in bytes, so 10 tokens need 40, and a buffer of 36 is refused without a partial copy.
template <class Iface>
HRESULT Shader<Iface>::GetFunction(void* pData, UINT* pSizeOfData)
{
    if (!pSizeOfData)
        return D3DERR_INVALIDCALL;
    const UINT bytes = UINT(m_code.size() * sizeof(DWORD));
    if (!pData) {
        *pSizeOfData = bytes;
        return D3D_OK;
    }
    if (*pSizeOfData < bytes)
        return D3DERR_INVALIDCALL;
    std::memcpy(pData, m_code.data(), bytes);
    return D3D_OK;
}

// The member templates are defined in this source file, so both kinds are instantiated here for
// other files to link against.
template class Shader<IDirect3DVertexShader9>;
template class Shader<IDirect3DPixelShader9>;

// --- swap chains -----------------------------------------------------------

SwapChain::SwapChain(Device* device, bool implicit, const D3DPRESENT_PARAMETERS& pp)
    : DeviceChild(device, implicit), m_pp(pp), m_adapter(device->AdapterOrdinal())
{
    // The application has to ask for lockable back buffers, and a multisampled one stays
    // unlockable even then.
    const bool lockable = (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) && pp.MultiSampleType == D3DMULTISAMPLE_NONE;
    // A count of 0 still makes one buffer, which DoPresent relies on when it takes entry 0. The
    // buffers are implicit and name the chain as container, so their references count on the
    // chain.
    for (UINT i = 0; i < std::max(1u, pp.BackBufferCount); ++i)
        m_backBuffers.push_back(new Surface(device, true, pp.BackBufferWidth, pp.BackBufferHeight, pp.BackBufferFormat,
                                            D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, pp.MultiSampleType,
                                            pp.MultiSampleQuality, lockable, static_cast<IDirect3DSwapChain9*>(this),
                                            nullptr, 0, 0));
    // Same size and format as the back buffers, which lets DoPresent copy the memory in one go. It
    // is not multisampled and cannot be locked.
    m_front = new Surface(device, true, pp.BackBufferWidth, pp.BackBufferHeight, pp.BackBufferFormat, 0,
                          D3DPOOL_DEFAULT, D3DMULTISAMPLE_NONE, 0, false, static_cast<IDirect3DSwapChain9*>(this),
                          nullptr, 0, 0);
}

SwapChain::~SwapChain()
{
    for (Surface* s : m_backBuffers)
        s->Destroy();
    m_front->Destroy();
}

HRESULT SwapChain::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DSwapChain9)
        return Hand(static_cast<IDirect3DSwapChain9*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Does the work behind Present, without logging. A lost device is refused before anything is
// copied or counted.
HRESULT SwapChain::DoPresent(const RECT* src, const RECT* dst, HWND window, DWORD)
{
    if (m_device->Lost())
        return D3DERR_DEVICELOST;
    Backend& backend = m_device->GetBackend();
    // A backend that does not keep pixels could not supply the front picture later, so the whole
    // back buffer is saved in m_front now, whatever src and dst say. With the other kind,
    // DoFrontBufferData fetches it through ReadFront.
    if (!backend.KeepsPixels()) {
        Surface* back = m_backBuffers[0];
        backend.ReadBack(*back);
        std::memcpy(m_front->Bits(), back->Bits(), size_t(back->Pitch()) * FormatRows(back->Info(), back->Height()));
    }
    backend.Present(*this, src, dst, window ? window : m_pp.hDeviceWindow);
    ++m_presents;
    return D3D_OK;
}

HRESULT SwapChain::Present(const RECT* src, const RECT* dst, HWND window, const struct _RGNDATA*, DWORD flags)
{
    if (m_device->Logging())
        m_device->LogCall("SwapChain::Present", "#%u, %u", Serial(), flags);
    return m_device->LogResult(DoPresent(src, dst, window, flags));
}

namespace {

// Where a windowed chain's picture lies on its adapter's display: the
// window's client area relative to the monitor, or the display's top-left
// corner at the back buffer's size when the window is not one of ours.
RECT PictureOnDisplay(const d3d9_test::Adapter& adapter, HWND window, UINT width, UINT height)
{
    RECT client;
    POINT origin{0, 0};
    // The calls run in order and stop at the first failure, so client and origin are used only
    // when both were filled in.
    if (!window || !GetClientRect(window, &client) || !ClientToScreen(window, &origin))
        return RECT{0, 0, LONG(width), LONG(height)};
    // GetMonitorInfoA requires cbSize to be set beforehand. With the monitor's left edge at 1920,
    // a client area at screen x 2000 lies at 80 on that display. If the call fails, the screen
    // coordinates are used as they are.
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoA(adapter.monitor, &info)) {
        origin.x -= info.rcMonitor.left;
        origin.y -= info.rcMonitor.top;
    }
    return RECT{origin.x, origin.y, origin.x + client.right - client.left, origin.y + client.bottom - client.top};
}

}  // namespace

// What the display shows, at the display mode's size: black, with the last
// presented picture stretched over the whole display (full screen) or over
// the window's client area (windowed). No other program's pixels are read.
HRESULT SwapChain::DoFrontBufferData(Surface* dest)
{
    const d3d9_test::Adapter& adapter = m_device->Factory()->AdapterModel(m_adapter);
    const UINT width = adapter.currentMode.Width, height = adapter.currentMode.Height;
    // The destination must be an unlocked A8R8G8B8 surface of this device in system memory or
    // scratch, at least as large as the display mode. A larger one is allowed and keeps its pixels
    // outside the display area.
    if (!dest || dest->GetDeviceCore() != m_device || dest->Format() != D3DFMT_A8R8G8B8 ||
        (dest->Pool() != D3DPOOL_SYSTEMMEM && dest->Pool() != D3DPOOL_SCRATCH) || dest->Width() < width ||
        dest->Height() < height || dest->Locked())
        return D3DERR_INVALIDCALL;
    // Brings m_front up to date from the backend; otherwise DoPresent has already filled it.
    if (m_device->GetBackend().KeepsPixels())
        m_device->GetBackend().ReadFront(*this, *m_front);
    const RECT display{0, 0, LONG(width), LONG(height)};
    m_device->FillRect(*dest, display, D3DCOLOR_ARGB(255, 0, 0, 0));
    const RECT picture = m_pp.Windowed ? PictureOnDisplay(adapter, m_pp.hDeviceWindow ? m_pp.hDeviceWindow
                                                                                       : m_device->FocusWindow(),
                                                          m_front->Width(), m_front->Height())
                                       : display;
    // The part of the picture that lies on the display, and where it comes from.
    const RECT shown{std::max(picture.left, LONG(0)), std::max(picture.top, LONG(0)), std::min(picture.right, display.right),
                     std::min(picture.bottom, display.bottom)};
    // A window wholly off the display leaves just the black fill, which still counts as success.
    // An empty client area ends here too, and that keeps the divisions below from dividing by
    // zero.
    if (shown.left >= shown.right || shown.top >= shown.bottom)
        return D3D_OK;
    const double sx = double(m_front->Width()) / double(picture.right - picture.left);
    const double sy = double(m_front->Height()) / double(picture.bottom - picture.top);
    // Maps the visible part back into the front buffer. For a buffer 800 wide shown from -100 to
    // 300, sx is 2 and 0 to 300 is visible, so the source runs from 100 * 2 = 200 to 400 * 2 =
    // 800. Adding 0.5 rounds the far edges to the nearest pixel.
    const RECT source{LONG((shown.left - picture.left) * sx), LONG((shown.top - picture.top) * sy),
                      LONG((shown.right - picture.left) * sx + 0.5), LONG((shown.bottom - picture.top) * sy + 0.5)};
    m_device->CopyRect(*m_front, source, *dest, shown, D3DTEXF_POINT);
    return D3D_OK;
}

HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9* pDestSurface)
{
    if (m_device->Logging())
        m_device->LogCall("SwapChain::GetFrontBufferData", "#%u, #%u", Serial(), SerialOf(pDestSurface));
    return m_device->LogResult(DoFrontBufferData(ToSurface(pDestSurface)));
}

HRESULT SwapChain::GetBackBuffer(UINT i, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** ppBackBuffer)
{
    if (!ppBackBuffer || i >= m_backBuffers.size() || type != D3DBACKBUFFER_TYPE_MONO)
        return D3DERR_INVALIDCALL;
    // The reference goes to the swap chain, which therefore outlives the caller's use of the
    // buffer.
    m_backBuffers[i]->AddRef();
    *ppBackBuffer = m_backBuffers[i];
    return D3D_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS* status)
{
    if (!status)
        return D3DERR_INVALIDCALL;
    status->InVBlank = TRUE;  // no scan-out to watch here
    status->ScanLine = 0;
    return D3D_OK;
}

// Reports the adapter's current mode, not the back buffer's size, which may differ in a window.
HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* pMode)
{
    if (!pMode)
        return D3DERR_INVALIDCALL;
    *pMode = m_device->Factory()->AdapterModel(m_adapter).currentMode;
    return D3D_OK;
}

HRESULT SwapChain::GetDevice(IDirect3DDevice9** ppDevice) { return HandDevice(m_device, ppDevice); }

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* pp)
{
    if (!pp)
        return D3DERR_INVALIDCALL;
    *pp = m_pp;
    return D3D_OK;
}

// --- queries ---------------------------------------------------------------

Query::Query(Device* device, D3DQUERYTYPE type) : DeviceChild(device, false), m_type(type) {}

HRESULT Query::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DQuery9)
        return Hand(static_cast<IDirect3DQuery9*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT Query::GetDevice(IDirect3DDevice9** ppDevice) { return HandDevice(m_device, ppDevice); }

DWORD Query::GetDataSize() { return m_type == D3DQUERYTYPE_EVENT ? sizeof(BOOL) : sizeof(DWORD); }

// Only event queries can be issued, and only with END, as an event has no beginning to mark. Other
// types are refused, so their GetData keeps answering S_FALSE.
HRESULT Query::Issue(DWORD flags)
{
    if (m_type == D3DQUERYTYPE_EVENT) {
        if (flags != D3DISSUE_END)
            return D3DERR_INVALIDCALL;
        m_issued = true;
        return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
}

// Before the first successful Issue the answer is S_FALSE, with pData untouched. Afterwards a null
// pData just asks whether the result is ready. Only event queries get this far, so the BOOL copied
// matches GetDataSize.
HRESULT Query::GetData(void* pData, DWORD dwSize, DWORD)
{
    if (!m_issued)
        return S_FALSE;
    if (pData) {
        if (dwSize < GetDataSize())
            return D3DERR_INVALIDCALL;
        const BOOL done = TRUE;  // the core finishes every call before it returns
        std::memcpy(pData, &done, sizeof done);
    }
    return S_OK;
}

}  // namespace d3d9
