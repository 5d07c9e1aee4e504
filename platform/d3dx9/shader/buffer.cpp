// ID3DXBuffer: a reference-counted heap block.
#include "d3dx9/shader/buffer.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace d3dx9 {

namespace {

// Hands out blocks of bytes as reference-counted COM objects. MakeBuffer creates a block with one
// reference, which belongs to the caller, and the last Release deletes it. ReturnText and
// D3DXCreateBuffer both go through MakeBuffer, the first with text and its terminating NUL, the
// second with a size alone.
class Buffer final : public ID3DXBuffer {
public:
    explicit Buffer(size_t size) : m_bytes(size) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (std::memcmp(&riid, &IID_IUnknown, sizeof(GUID)) == 0 || std::memcmp(&riid, &IID_ID3DXBuffer, sizeof(GUID)) == 0) {
            AddRef();
            *ppv = static_cast<ID3DXBuffer*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The new count is kept in a local because the object, and m_refs with it, may be gone by
        // the return.
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    DWORD STDMETHODCALLTYPE GetBufferSize() override { return DWORD(m_bytes.size()); }

    std::vector<unsigned char>& Bytes() { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
    std::atomic<ULONG> m_refs{1};
};

}  // namespace

ID3DXBuffer* MakeBuffer(const void* data, size_t size)
{
    // Starts with no bytes so that the resize, which can throw, happens inside the try block.
    Buffer* b = new (std::nothrow) Buffer(0);
    if (!b)
        return nullptr;
    try {
        b->Bytes().resize(size);
    } catch (const std::bad_alloc&) {
        b->Release();
        return nullptr;
    }
    // With null data the bytes keep the zeros that resize gave them, as for D3DXCreateBuffer.
    if (data && size)
        std::memcpy(b->Bytes().data(), data, size);
    return b;
}

void ReturnText(const std::string& text, LPD3DXBUFFER* ppOut)
{
    if (!ppOut || text.empty())
        return;
    *ppOut = MakeBuffer(text.c_str(), text.size() + 1);
}

}  // namespace d3dx9

HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer)
{
    if (!ppBuffer)
        return D3DERR_INVALIDCALL;
    ID3DXBuffer* b = d3dx9::MakeBuffer(nullptr, NumBytes);
    if (!b)
        return E_OUTOFMEMORY;
    *ppBuffer = b;
    return S_OK;
}
