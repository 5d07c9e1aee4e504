// Tangent-frame generator for bump-mapped meshes. Takes vertices (position,
// normal, texture coordinates) and a triangle list; gives every vertex a
// tangent and a binormal orthogonal to its normal. A vertex whose triangles
// disagree about the direction of the texture mapping (a mirrored seam, a
// wrap) is split: the copies are appended after the original vertices and
// the remap tells which source vertex each output vertex came from.
// Positions, normals and texture coordinates are never changed, and vertices
// of different indices are never merged, so seams and smoothing groups that
// the mesh already splits stay split.
#pragma once
#include <cstdint>
#include <vector>

namespace tangents {

// One vertex as the generator sees it: the first eight floats are input,
// tangent, binormal and handedness are output.
struct Vertex {
    float position[3];
    float normal[3];
    float s, t;
    float tangent[3];
    float binormal[3];
    float handedness;  // +1 or -1: sign of (normal x tangent) . binormal
};
static_assert(sizeof(Vertex) == 15 * sizeof(float), "15 floats per vertex");

struct Settings {
    // Two triangles share a tangent frame at a vertex only when the cosine
    // between their tangents (and between their binormals) is above these.
    float tangentCreaseCosine = 0.0f;
    float binormalCreaseCosine = 0.0f;
};

// Rewrites vertices (appending split copies), fills remap (output vertex ->
// input vertex) and rewrites indices in place to refer to the output
// vertices, triangle order kept. Indices not below the vertex count make the
// call fail with nothing changed. Returns false only for that.
bool Generate(std::vector<Vertex>& vertices, std::vector<uint32_t>& indices, std::vector<uint32_t>& remap,
              const Settings& settings = Settings());

}  // namespace tangents
