// Mesh building for the product scene generator: vertices with two
// texture-coordinate sets, primitive makers (boxes, gable roofs, cylinders,
// cones, ellipsoids, crossed quads, lofted hulls), transforms, and the
// conversion into pack mesh records of a flexible vertex format. Triangles
// are turned to the pack's winding (clockwise seen from the side the
// normals point to) as they are added. Z is up.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ScenePackWriter.h"

namespace scenegen {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(const Vec3& a, const Vec3& b);
Vec3 Cross(const Vec3& a, const Vec3& b);
float Length(const Vec3& v);
Vec3 Normalize(const Vec3& v);

struct Vertex {
    Vec3 p;
    Vec3 n{0, 0, 1};
    float u = 0, v = 0;    // set 0
    float u2 = 0, v2 = 0;  // set 1 (light maps)
};

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;

    uint16_t Add(const Vertex& v);
    // Adds the triangle turned so that its front faces the vertex normals.
    void Triangle(uint16_t a, uint16_t b, uint16_t c);
    // A quad a-b-c-d (in order around it) with one normal and corner UVs.
    void Quad(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const Vec3& normal, float u0, float v0,
              float u1, float v1);
    void Append(const Mesh& other);
    // Positions through m (row vectors), normals through its rotation part.
    void Transform(const scenepack::Matrix16& m);
    // Both sides: every triangle again, facing the other way.
    void AddBackFaces();
    // Drops the vertices no triangle uses.
    void Compact();
    bool Empty() const { return indices.empty(); }
};

// An axis-aligned box from min to max; UVs in world units / uvSize on each
// face (u across, v down from the top). Faces listed in skip are left out
// (bit 0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z, 5 -Z).
void AddBox(Mesh& m, const Vec3& min, const Vec3& max, float uvSize, unsigned skip = 0);
// A gable roof over the rectangle x0..x1, y0..y1 at eaves height z0, ridge
// along X at height z1, overhanging by `over`, slab thickness t: the upper
// surface and the slab's edges into top, the underside into under. The two
// gable triangles of the wall below are made by AddGables.
void AddGableRoof(Mesh& top, Mesh& under, float x0, float x1, float y0, float y1, float z0, float z1, float over, float t,
                  float uvSize);
void AddGables(Mesh& m, float x0, float x1, float y0, float y1, float z0, float z1, float uvSize);
// A cylinder or cone frustum standing on base, radius r0 at the foot and r1
// at the top, with `segments` sides; caps when asked. u around (uTiles
// times), v along the height (vTiles times).
void AddCylinder(Mesh& m, const Vec3& base, float r0, float r1, float height, int segments, bool bottomCap,
                 bool topCap, float uTiles = 1, float vTiles = 1);
// A cylinder between two points (ropes, rails, branches); closed at both
// ends when capped, so that a tube seen end-on is no ring.
void AddTube(Mesh& m, const Vec3& a, const Vec3& b, float r, int segments, float vTiles = 1, bool capped = false);
// An ellipsoid around centre; rings from bottom to top, optionally only the
// upper part from elevation zFrom (-1 bottom .. 1 top), then open below
// unless closed by a flat floor.
void AddEllipsoid(Mesh& m, const Vec3& centre, const Vec3& radii, int rings, int segments, float zFrom = -1,
                  bool closed = false);
// `count` vertical quads crossing at the foot point, width w, height h,
// turned by `angle` radians; both sides.
void AddCrossQuads(Mesh& m, const Vec3& foot, float w, float h, int count, float angle);
// A camera-facing billboard quad on z = 0 facing +Y, w to each side, h tall.
void AddBillboard(Mesh& m, float w, float h);
// A regular grid over x0..x1, y0..y1 with nx x ny cells, heights from height;
// set 0 repeats every uvSize units, set 1 spans lightRect (x0, y0, x1, y1).
// keep decides per cell (cell centre) whether its triangles are made.
void AddHeightField(Mesh& m, float x0, float y0, float x1, float y1, int nx, int ny,
                    const std::function<float(float, float)>& height, float uvSize, const float lightRect[4],
                    const std::function<bool(float, float)>& keep = nullptr);

// Pack mesh records: one mesh per call in the node's frame at `time`
// (frames are made as needed). Supported formats: 0x112, 0x212, 0x152.
void EmitMesh(ScenePack::GeomObject* node, const Mesh& mesh, const std::string& material, int fvf = 0x112,
              int time = 0, uint32_t color = 0xFFFFFFFF);

// Matrices.
scenepack::Matrix16 LookAt(const Vec3& eye, const Vec3& target);
scenepack::Matrix16 Place(float x, float y, float z, float rotZDegrees = 0, float scale = 1);

}  // namespace scenegen
