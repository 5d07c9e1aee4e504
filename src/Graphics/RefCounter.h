// The intrusive reference count of meshes and managed textures: 0 at
// construction; a holder calls AddRef when it takes a reference and Release
// when it drops it; the object deletes itself when the count reaches 0.
#pragma once
#include <cstdint>

class RefCounter {
public:
    RefCounter() = default;
    RefCounter(const RefCounter&) = delete;
    RefCounter& operator=(const RefCounter&) = delete;
    virtual ~RefCounter() = default;

    int32_t AddRef() { return ++m_nRefCount; }
    int32_t Release()
    {
        const int32_t left = --m_nRefCount;
        if (left <= 0)
            delete this;
        return left;
    }
    int32_t GetRefCount() const { return m_nRefCount; }

private:
    int32_t m_nRefCount = 0;
};
