// D3DX 9 mesh helpers: vertex sizes of flexible vertex formats and the
// post-transform-cache face and vertex orderings.
#pragma once
#include "d3d9.h"

// Bytes of one vertex of the FVF: position (XYZ 12, XYZRHW/XYZW 16, XYZBn
// 12 + 4n), normal 12, point size 4, diffuse 4, specular 4, and each of the
// TEXCOUNT texture sets by its TEXCOORDSIZE code (1, 2, 3 or 4 floats).
UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF);

// Reorders triangles for the vertex cache. pFaceRemap (cFaces entries)
// receives, for each new triangle i, the original triangle it is.
// D3DERR_INVALIDCALL for NULL pointers or an index not below cVertices.
HRESULT WINAPI D3DXOptimizeFaces(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                 DWORD* pFaceRemap);

// Orders vertices by first use in the index list. pVertexRemap (cVertices
// entries) receives, for each original vertex, its new position; vertices no
// triangle uses go to the end in their original order, so the remap is always
// a permutation.
HRESULT WINAPI D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                    DWORD* pVertexRemap);
