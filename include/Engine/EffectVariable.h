// A named value that an effect's passes read: an integer, a vector, a matrix,
// a texture, or a caller-owned array of vectors or matrices. The first typed
// write fixes the kind; later writes of another scalar kind are ignored. An
// array write always takes the array kind, and is clamped to the capacity the
// effect declared for the constant. Arrays are kept by pointer: the caller
// keeps them alive and unchanged until the pass that reads them has run.
// Shared by techniques and materials through shared pointers; main thread.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <string>

enum EffectVariableKind : int32_t {
    TVUndefined = 0,
    TVDWORD = 1,
    TVVector = 2,
    TVMatrix = 3,
    TVTexture = 4,
    TVMatrixArray = 5,
    TVVectorArray = 6,
};

class EffectVariable {
public:
    EffectVariable(const std::string& name, const std::string& effectName);

    void SetDWORD(int32_t value);
    void SetVector(const float* value);
    void SetMatrix(const D3DXMATRIX* value);
    void SetTexture(IDirect3DBaseTexture9* const& texture);
    unsigned SetVectorArray(const D3DXVECTOR4* vectors, unsigned count);
    void SetMatrixArray(const D3DXMATRIX* matrices, unsigned count);
    void SetMaxArraySize(int32_t size) { m_nMaxArraySize = size; }
    void SetEffectName(const std::string& name) { m_EffectName = name; }

    EffectVariableKind GetKind() const { return m_Kind; }
    int32_t GetDWORD() const { return m_nDword; }
    int32_t GetMaxArraySize() const { return m_nMaxArraySize; }
    D3DXVECTOR4* GetVector() { return &m_Vector; }
    D3DXMATRIX* GetMatrix() { return &m_Matrix; }
    IDirect3DBaseTexture9** GetTextureSlot() { return &m_pTexture; }
    const D3DXVECTOR4* GetVectorArray() const { return m_pVectorArray; }
    int32_t GetVectorArrayCount() const { return m_nVectorArrayCount; }
    const D3DXMATRIX* GetMatrixArray() const { return m_pMatrixArray; }
    int32_t GetMatrixArrayCount() const { return m_nMatrixArrayCount; }
    std::string GetName() const { return m_Name; }
    const std::string& GetEffectName() const { return m_EffectName; }

    // Writes the value to the main log, one entry per line.
    void Print() const;

    // The typed-write rule for writers that fill a variable in place: an
    // undefined variable takes the kind; any other kind but this refuses.
    bool AcceptsKind(EffectVariableKind kind);

private:
    // The kind and the small values first: a pass reading or writing one of
    // them touches one cache line of the variable.
    EffectVariableKind m_Kind = TVUndefined;
    int32_t m_nDword = 0;
    IDirect3DBaseTexture9* m_pTexture = nullptr;
    D3DXVECTOR4 m_Vector{0, 0, 0, 0};
    D3DXMATRIX m_Matrix;
    std::string m_Name;
    std::string m_EffectName;
    const D3DXMATRIX* m_pMatrixArray = nullptr;
    int32_t m_nMatrixArrayCount = 0;
    const D3DXVECTOR4* m_pVectorArray = nullptr;
    int32_t m_nVectorArrayCount = 0;
    int32_t m_nMaxArraySize = 0;
};
