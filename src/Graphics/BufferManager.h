// Pooled vertex and index buffers. A client asks a manager for a managed
// buffer, writes into its CPU copy and, before drawing, asks for the device
// buffer and the position of its data in it. Clients of equal format, usage
// and pool share device buffers that grow in whole steps; after a device loss
// every device buffer is rebuilt from the CPU copies on next use. Without
// stream offsets every client gets a buffer of its own.
// Ownership: the manager owns its buffer infos; an info owns its device
// buffer and holds its clients weakly; the client's owner holds the client.
// Main thread only.
#pragma once
#include "Graphics/DeviceObject.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/Singleton.h"
#include "Utils/Log.h"

#include <d3d9.h>
#include <d3dx9mesh.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// What differs between the index and the vertex buffers.
template <class TBuffer, class TFormat>
struct BufferTraits;

template <>
struct BufferTraits<IDirect3DIndexBuffer9*, D3DFORMAT> {
    static UINT ElementSize(D3DFORMAT format) { return format == D3DFMT_INDEX16 ? 2 : 4; }
    static HRESULT Create(UINT bytes, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** out)
    {
        return CRenderStateManager::Instance()->CreateIndexBuffer(bytes, usage, format, pool, out);
    }
    static void Subtract(DWORD bytes) { CRenderStateManager::Instance()->SubtractIndexBufferBytes(bytes); }
    static const char* UpdateName()
    {
        return "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
               "UpdateManagedBuffers";
    }
};

template <>
struct BufferTraits<IDirect3DVertexBuffer9*, DWORD> {
    static UINT ElementSize(DWORD fvf) { return D3DXGetFVFVertexSize(fvf); }
    static HRESULT Create(UINT bytes, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out)
    {
        return CRenderStateManager::Instance()->CreateVertexBuffer(bytes, usage, fvf, pool, out);
    }
    static void Subtract(DWORD bytes) { CRenderStateManager::Instance()->SubtractVertexBufferBytes(bytes); }
    static const char* UpdateName()
    {
        return "CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>::TBufferInfo::"
               "UpdateManagedBuffers";
    }
};

template <class TBuffer, class TFormat, DWORD MaxElements, DWORD Step>
class CBufferManager;

template <class TBuffer, class TFormat, DWORD MaxElements, DWORD Step>
class CManagedBuffer {
public:
    using Manager = CBufferManager<TBuffer, TFormat, MaxElements, Step>;
    using Info = typename Manager::TBufferInfo;

    CManagedBuffer(UINT bytes, TFormat format, DWORD usage, D3DPOOL pool, bool own, const char* name,
                   Manager* manager)
        : m_Data(bytes, 0), m_pManager(manager), m_bOwn(own), m_Format(format), m_dwUsage(usage),
          m_Pool(pool), m_nElementSize(BufferTraits<TBuffer, TFormat>::ElementSize(format)),
          m_nElementCount(m_nElementSize ? bytes / m_nElementSize : 0), m_Name(name ? name : "")
    {
    }

    // The CPU copy; writing marks it for upload at the next Update.
    BYTE* Lock(bool write, bool = false)
    {
        if (write) {
            ++m_nWrites;
            m_bUploaded = false;
            if (auto info = m_Info.lock())
                info->updated = false;
        }
        return m_Data.data();
    }
    void Update()
    {
        if (m_bUploaded)
            return;
        if (auto info = m_Info.lock())
            info->UpdateManagedBuffers();
    }
    TBuffer GetBuffer()
    {
        Update();
        return m_pBuffer;
    }
    UINT GetStartIndex()
    {
        Update();
        return m_nElementSize ? m_nByteOffset / m_nElementSize : 0;
    }

    UINT GetSize() const { return static_cast<UINT>(m_Data.size()); }
    UINT GetCount() const { return m_nElementCount; }
    UINT GetElementSize() const { return m_nElementSize; }
    TFormat GetFormat() const { return m_Format; }
    DWORD GetUsage() const { return m_dwUsage; }
    D3DPOOL GetPool() const { return m_Pool; }
    bool IsOwnBuffer() const { return m_bOwn; }
    bool IsUploaded() const { return m_bUploaded; }
    UINT GetByteOffset() const { return m_nByteOffset; }
    // How often the CPU copy was locked for writing: what was derived from
    // the contents is stale when this moved.
    uint64_t GetWriteCount() const { return m_nWrites; }
    TBuffer GetCurrentBuffer() const { return m_pBuffer; }
    const std::string& GetName() const { return m_Name; }
    Manager* GetManager() const { return m_pManager; }
    // False once the manager that made the client is gone.
    bool IsAttached() const { return !m_Info.expired(); }

private:
    friend Manager;
    friend Info;

    std::vector<BYTE> m_Data;
    Manager* m_pManager;
    std::weak_ptr<Info> m_Info;
    TBuffer m_pBuffer = nullptr;
    UINT m_nByteOffset = 0;
    bool m_bUploaded = false;
    uint64_t m_nWrites = 0;
    bool m_bOwn;
    TFormat m_Format;
    DWORD m_dwUsage;
    D3DPOOL m_Pool;
    UINT m_nElementSize;
    UINT m_nElementCount;
    std::string m_Name;
};

template <class TBuffer, class TFormat, DWORD MaxElements, DWORD Step>
class CBufferManager : public singleton<CBufferManager<TBuffer, TFormat, MaxElements, Step>>, public CDeviceObject {
public:
    using Client = CManagedBuffer<TBuffer, TFormat, MaxElements, Step>;
    using Traits = BufferTraits<TBuffer, TFormat>;

    // One shared device buffer and the clients packed into it.
    struct TBufferInfo {
        UINT dataBytes = 0;
        UINT allocatedBytes = 0;
        DWORD usage = 0;
        D3DPOOL pool = D3DPOOL_DEFAULT;
        TFormat format{};
        bool own = false;
        TBuffer buffer = nullptr;
        UINT elementSize = 0;
        UINT elementCount = 0;
        bool updated = false;
        std::vector<std::weak_ptr<Client>> clients;

        TBufferInfo() = default;
        TBufferInfo(const TBufferInfo&) = delete;
        TBufferInfo& operator=(const TBufferInfo&) = delete;
        ~TBufferInfo()
        {
            // The counters are left alone here: the manager is going away.
            for (auto& weak : clients)
                if (auto c = weak.lock()) {
                    c->m_pBuffer = nullptr;
                    c->m_bUploaded = false;
                }
            if (buffer)
                buffer->Release();
        }

        void ReleaseBuffer()
        {
            if (allocatedBytes)
                Traits::Subtract(allocatedBytes);
            allocatedBytes = 0;
            if (buffer)
                buffer->Release();
            buffer = nullptr;
        }

        void UpdateManagedBuffers();
    };

    std::shared_ptr<Client> CreateBuffer(UINT bytes, TFormat format, DWORD usage, D3DPOOL pool, bool own,
                                         const char* name)
    {
        const D3DCAPS9* caps = CRenderStateManager::Instance()->GetDeviceCaps();
        if (!(caps->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET))
            own = true;
        auto client = std::make_shared<Client>(bytes, format, usage, pool, own, name, this);
        AddBuffer(client);
        return client;
    }

    void AddBuffer(const std::shared_ptr<Client>& client)
    {
        if (!client->m_bOwn) {
            for (auto& info : m_Buffers) {
                if (info->format != client->m_Format || info->usage != client->m_dwUsage ||
                    info->pool != client->m_Pool)
                    continue;
                if (MaxElements != 0xFFFFFFFFu &&
                    static_cast<uint64_t>(info->elementCount) + client->m_nElementCount > MaxElements)
                    continue;
                info->dataBytes += client->GetSize();
                info->elementCount += client->m_nElementCount;
                info->clients.push_back(client);
                info->updated = false;
                client->m_Info = info;
                return;
            }
        }
        auto info = std::make_shared<TBufferInfo>();
        info->usage = client->m_dwUsage;
        info->pool = client->m_Pool;
        info->format = client->m_Format;
        info->own = client->m_bOwn;
        info->elementSize = client->m_nElementSize;
        info->dataBytes = client->GetSize();
        info->elementCount = client->m_nElementCount;
        info->clients.push_back(client);
        m_Buffers.push_back(info);
        client->m_Info = info;
    }

    void OnLostDevice() override
    {
        for (auto& info : m_Buffers) {
            info->ReleaseBuffer();
            info->updated = false;
            for (auto& weak : info->clients)
                if (auto c = weak.lock()) {
                    c->m_bUploaded = false;
                    c->m_pBuffer = nullptr;
                }
        }
    }

    const std::vector<std::shared_ptr<TBufferInfo>>& GetBufferInfos() const { return m_Buffers; }

private:
    std::vector<std::shared_ptr<TBufferInfo>> m_Buffers;
};

template <class TBuffer, class TFormat, DWORD MaxElements, DWORD Step>
void CBufferManager<TBuffer, TFormat, MaxElements, Step>::TBufferInfo::UpdateManagedBuffers()
{
    bool anyLive = false;
    for (auto& weak : clients)
        anyLive = anyLive || !weak.expired();
    if (!anyLive) {
        clients.clear();
        ReleaseBuffer();
        dataBytes = 0;
        elementCount = 0;
        updated = true;
        return;
    }

    bool recreated = false;
    if (dataBytes > allocatedBytes) {
        ReleaseBuffer();
        // The smallest whole number of steps strictly greater than the data.
        const uint64_t stepBytes = static_cast<uint64_t>(elementSize ? elementSize : 1) * Step;
        const uint64_t size = (dataBytes / stepBytes + 1) * stepBytes;
        HRESULT hr = D3DERR_OUTOFVIDEOMEMORY;
        if (size <= 0xFFFFFFFFu)
            hr = Traits::Create(static_cast<UINT>(size), usage, format, pool, &buffer);
        if (FAILED(hr)) {
            buffer = nullptr;
            LogPrint(&g_MainLog, "FAILED to create buffer: %s (%s)\n", Traits::UpdateName(), DXGetErrorStringA(hr));
        } else {
            allocatedBytes = static_cast<UINT>(size);
        }
        recreated = true;
    }
    if (!buffer) {
        updated = true;
        return;
    }

    // A partial upload locks the span from the first to the last changed
    // client and writes only the changed ones: a lock without DISCARD keeps
    // what the rest of the span holds. A DISCARD lock loses everything, so a
    // dynamic buffer locked that way is written whole.
    const bool dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
    UINT rangeStart = 0;
    UINT rangeEnd = dataBytes;
    size_t first = 0;
    bool partial = false;
    if (!recreated) {
        bool found = false;
        UINT position = 0;
        for (size_t i = 0; i < clients.size(); ++i) {
            auto c = clients[i].lock();
            if (!c || (dynamic && !c->m_pBuffer)) {
                // Packing moves clients, and a dynamic buffer takes a new
                // one as when it grows: all written anew.
                found = true;
                partial = false;
                rangeStart = 0;
                rangeEnd = dataBytes;
                first = 0;
                break;
            }
            if (!c->m_pBuffer) {
                if (!found) {
                    rangeStart = position;
                    first = i;
                    found = true;
                }
                partial = false;
                rangeEnd = dataBytes;
                break;
            }
            if (!c->m_bUploaded) {
                if (!found) {
                    rangeStart = position;
                    first = i;
                    found = true;
                }
                partial = true;
                rangeEnd = position + c->GetSize();
            }
            position += c->GetSize();
        }
    }
    const DWORD lockFlags = dynamic && !partial ? D3DLOCK_DISCARD : 0;

    void* locked = nullptr;
    if (FAILED(buffer->Lock(rangeStart, rangeEnd - rangeStart, &locked, lockFlags)) || !locked) {
        updated = true;
        return;
    }
    BYTE* out = static_cast<BYTE*>(locked);
    const UINT rangeBytes = rangeEnd - rangeStart;
    UINT written = 0;
    bool removed = false;
    for (size_t i = first; i < clients.size();) {
        auto c = clients[i].lock();
        if (!c) {
            clients.erase(clients.begin() + static_cast<ptrdiff_t>(i));
            removed = true;
            continue;
        }
        const UINT size = c->GetSize();
        if (written + size > rangeBytes)
            break;  // the rest lies beyond the changed span and is current
        if (size && !(partial && c->m_bUploaded))
            std::memcpy(out + written, c->m_Data.data(), size);
        c->m_nByteOffset = rangeStart + written;
        c->m_pBuffer = buffer;
        c->m_bUploaded = true;
        written += size;
        ++i;
        if (partial && written == rangeBytes)
            break;
    }
    buffer->Unlock();
    if (removed) {
        dataBytes = 0;
        elementCount = 0;
        for (auto& weak : clients)
            if (auto c = weak.lock()) {
                dataBytes += c->GetSize();
                elementCount += c->m_nElementCount;
            }
    }
    updated = true;
}

using CIndexBufferManager = CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
using CVertexBufferManager = CBufferManager<IDirect3DVertexBuffer9*, DWORD, 0xFFFFFFFFu, 5000>;
using CManagedIndexBuffer = CIndexBufferManager::Client;
using CManagedVertexBuffer = CVertexBufferManager::Client;
