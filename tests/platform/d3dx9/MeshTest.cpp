// FVF vertex sizes and the face / vertex orderings.
#include <gtest/gtest.h>

#include "d3dx9mesh.h"

#include <algorithm>
#include <numeric>
#include <vector>

TEST(D3DXGetFVFVertexSize, SumsEveryComponent)
{
    struct Case { DWORD fvf; UINT size; };
    const Case cases[] = {
        {0x112, 32},    // XYZ | NORMAL | TEX1
        {0x212, 40},    // XYZ | NORMAL | TEX2
        {0x252, 44},    // XYZ | NORMAL | DIFFUSE | TEX2
        {0x12, 24},     // XYZ | NORMAL
        {0x111C, 48},   // XYZB4 | LASTBETA_UBYTE4 | NORMAL | TEX1
        {0x104, 24},    // XYZRHW | TEX1
        {0x144, 28},    // XYZRHW | DIFFUSE | TEX1
        {708, 40},      // XYZRHW | DIFFUSE | SPECULAR | TEX2
        {0x10102, 24},  // XYZ | TEX1 with a 3-float set
        {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE1(0) | D3DFVF_TEXCOORDSIZE4(1), 12 + 4 + 16},
        {D3DFVF_XYZW | D3DFVF_PSIZE, 20},
        {D3DFVF_XYZB1, 16},
        {D3DFVF_XYZB5 | D3DFVF_LASTBETA_D3DCOLOR, 32},
        {D3DFVF_XYZ | D3DFVF_TEX8, 12 + 64},
        {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size) << std::hex << c.fvf;
}

namespace {

// A 4x4 grid of quads with its triangles listed in a scattered order.
std::vector<uint16_t> ScatteredGrid(UINT* vertexCount)
{
    const UINT n = 5;
    std::vector<std::vector<uint16_t>> tris;
    for (UINT y = 0; y + 1 < n; ++y)
        for (UINT x = 0; x + 1 < n; ++x) {
            uint16_t a = uint16_t(y * n + x), b = uint16_t(a + 1), c = uint16_t(a + n), d = uint16_t(c + 1);
            tris.push_back({a, b, c});
            tris.push_back({b, d, c});
        }
    std::vector<uint16_t> out;
    for (size_t i = 0; i < tris.size(); ++i) {
        const std::vector<uint16_t>& t = tris[(i * 7) % tris.size()];
        out.insert(out.end(), t.begin(), t.end());
    }
    *vertexCount = n * n;
    return out;
}

}  // namespace

TEST(D3DXOptimizeFaces, RemapIsAPermutationOfTheOriginalTriangles)
{
    UINT vertices;
    std::vector<uint16_t> indices = ScatteredGrid(&vertices);
    UINT faces = UINT(indices.size() / 3);
    std::vector<DWORD> remap(faces, 0xDEAD);
    ASSERT_EQ(D3DXOptimizeFaces(indices.data(), faces, vertices, FALSE, remap.data()), S_OK);
    std::vector<DWORD> sorted = remap;
    std::sort(sorted.begin(), sorted.end());
    std::vector<DWORD> all(faces);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(sorted, all);
    EXPECT_NE(remap, all);  // the scattered order does get changed

    std::vector<uint32_t> wide(indices.begin(), indices.end());
    std::vector<DWORD> remap32(faces);
    ASSERT_EQ(D3DXOptimizeFaces(wide.data(), faces, vertices, TRUE, remap32.data()), S_OK);
    EXPECT_EQ(remap32, remap);
}

TEST(D3DXOptimizeVertices, RemapOrdersByFirstUseAndCoversUnusedVertices)
{
    // Vertex 3 is unused; first uses: 4, 0, 2, 1.
    const uint16_t indices[] = {4, 0, 2, 2, 0, 1};
    DWORD remap[5];
    ASSERT_EQ(D3DXOptimizeVertices(indices, 2, 5, FALSE, remap), S_OK);
    const DWORD expected[5] = {1, 3, 2, 4, 0};
    EXPECT_EQ(std::vector<DWORD>(remap, remap + 5), std::vector<DWORD>(expected, expected + 5));
}

TEST(D3DXOptimize, RejectsBadArguments)
{
    const uint16_t outOfRange[] = {0, 1, 7};
    DWORD remap[8];
    EXPECT_EQ(D3DXOptimizeFaces(outOfRange, 1, 3, FALSE, remap), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXOptimizeVertices(outOfRange, 1, 3, FALSE, remap), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXOptimizeFaces(nullptr, 1, 3, FALSE, remap), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXOptimizeVertices(outOfRange, 1, 8, FALSE, nullptr), D3DERR_INVALIDCALL);
}
