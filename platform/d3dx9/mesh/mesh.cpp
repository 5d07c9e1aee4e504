// FVF sizes and mesh orderings over meshoptimizer.
#include "d3dx9mesh.h"

#include <meshoptimizer.h>

#include <map>
#include <new>
#include <tuple>
#include <vector>

// Computes the byte size of a fixed-function vertex from its FVF code, and works out new face and
// vertex orders for an indexed triangle list with meshoptimizer. Both ordering functions first
// pass the caller's 16- or 32-bit indices through one widening, range-checking reader, then write
// only a remap table. The index buffer itself is left unchanged, so applying the table is up to
// the caller.
UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF)
{
    UINT size = 0;
    switch (FVF & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ: size = 12; break;
    case D3DFVF_XYZRHW: case D3DFVF_XYZW: size = 16; break;
    case D3DFVF_XYZB1: size = 16; break;
    case D3DFVF_XYZB2: size = 20; break;
    case D3DFVF_XYZB3: size = 24; break;
    case D3DFVF_XYZB4: size = 28; break;
    case D3DFVF_XYZB5: size = 32; break;
    default: break;
    }
    if (FVF & D3DFVF_NORMAL)
        size += 12;
    if (FVF & D3DFVF_PSIZE)
        size += 4;
    if (FVF & D3DFVF_DIFFUSE)
        size += 4;
    if (FVF & D3DFVF_SPECULAR)
        size += 4;
    UINT count = (FVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // Each set has a two-bit format field from bit 16 up. Zero means two floats, so XYZ | NORMAL |
    // TEX1 gives 12 + 12 + 8 = 32 bytes.
    for (UINT i = 0; i < count && i < 8; ++i) {
        switch ((FVF >> (16 + 2 * i)) & 3) {
        case D3DFVF_TEXTUREFORMAT1: size += 4; break;
        case D3DFVF_TEXTUREFORMAT2: size += 8; break;
        case D3DFVF_TEXTUREFORMAT3: size += 12; break;
        case D3DFVF_TEXTUREFORMAT4: size += 16; break;
        }
    }
    return size;
}

namespace {

// The index list widened to 32 bits; false when an index is out of range.
bool ReadIndices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32, std::vector<unsigned>* out)
{
    // Widened before multiplying, so a large face count cannot wrap in 32 bits.
    size_t count = size_t(cFaces) * 3;
    out->resize(count);
    for (size_t i = 0; i < count; ++i) {
        unsigned v = b32 ? static_cast<const uint32_t*>(pbIndices)[i] : static_cast<const uint16_t*>(pbIndices)[i];
        // meshoptimizer uses the indices to address per-vertex tables of cVertices entries, so a
        // larger one must not get through.
        if (v >= cVertices)
            return false;
        (*out)[i] = v;
    }
    return true;
}

}  // namespace

HRESULT WINAPI D3DXOptimizeFaces(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                 DWORD* pFaceRemap)
{
    if (!pbIndices || !pFaceRemap || cVertices == 0)
        return D3DERR_INVALIDCALL;
    try {
        std::vector<unsigned> indices;
        if (!ReadIndices(pbIndices, cFaces, cVertices, b32BitIndices, &indices))
            return D3DERR_INVALIDCALL;
        std::vector<unsigned> optimised(indices.size());
        meshopt_optimizeVertexCache(optimised.data(), indices.data(), indices.size(), cVertices);
        // The optimiser copies triangles unchanged; find each one's origin
        // (identical triangles are matched in their original order).
        std::map<std::tuple<unsigned, unsigned, unsigned>, std::vector<DWORD>> origin;
        // Walks down so that back() yields the lowest face first: if faces 2 and 5 are identical,
        // the list is {5, 2} and 2 is taken before 5.
        for (UINT f = cFaces; f-- > 0;)
            origin[{indices[f * 3], indices[f * 3 + 1], indices[f * 3 + 2]}].push_back(f);
        for (UINT f = 0; f < cFaces; ++f) {
            auto it = origin.find({optimised[f * 3], optimised[f * 3 + 1], optimised[f * 3 + 2]});
            if (it == origin.end() || it->second.empty())
                return E_FAIL;
            // Indexed by new position, holding the old face number.
            pFaceRemap[f] = it->second.back();
            it->second.pop_back();
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT WINAPI D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                    DWORD* pVertexRemap)
{
    if (!pbIndices || !pVertexRemap || cVertices == 0)
        return D3DERR_INVALIDCALL;
    try {
        std::vector<unsigned> indices;
        if (!ReadIndices(pbIndices, cFaces, cVertices, b32BitIndices, &indices))
            return D3DERR_INVALIDCALL;
        std::vector<unsigned> remap(cVertices);
        size_t used = meshopt_optimizeVertexFetchRemap(remap.data(), indices.data(), indices.size(), cVertices);
        DWORD next = DWORD(used);
        // Indexed by old vertex, holding the new position. Unreferenced vertices come back as ~0u
        // and are placed after the used ones, keeping the table a permutation: with 5 vertices and
        // 1 and 4 unused, those get 3 and 4.
        for (UINT v = 0; v < cVertices; ++v)
            pVertexRemap[v] = remap[v] == ~0u ? next++ : remap[v];
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
