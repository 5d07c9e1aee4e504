// Primitive meshes and their pack records.
#include "Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace scenegen {

namespace {
constexpr float kPi = 3.14159265358979f;
}

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }
// A vector of length zero has no direction, so +Z comes back instead of a division by zero.
// Callers can rely on a unit vector: AddTube with two equal ends, for one, still gets a usable
// axis.
Vec3 Normalize(const Vec3& v)
{
    const float l = Length(v);
    return l > 0 ? Vec3{v.x / l, v.y / l, v.z / l} : Vec3{0, 0, 1};
}

// Returns the new vertex's index for use in Triangle. Indices are 16 bits wide, so a mesh can
// address 65536 vertices at most; past that the cast wraps round to earlier vertices.
uint16_t Mesh::Add(const Vertex& v)
{
    vertices.push_back(v);
    return static_cast<uint16_t>(vertices.size() - 1);
}

// Corners may come in any order: the winding is settled here from the vertex normals, so those
// must be set first. Each stored triangle has its edge cross product pointing against the normals,
// which is clockwise seen from the side they face. For (0,0,0), (1,0,0), (0,1,0) with normals +Z
// the cross product is +Z, so b and c are swapped. A product of zero, as for a triangle of no
// area, keeps the given order.
void Mesh::Triangle(uint16_t a, uint16_t b, uint16_t c)
{
    const Vec3 face = Cross(vertices[b].p - vertices[a].p, vertices[c].p - vertices[a].p);
    const Vec3 n = vertices[a].n + vertices[b].n + vertices[c].n;
    if (Dot(face, n) > 0)
        std::swap(b, c);
    indices.insert(indices.end(), {a, b, c});
}

// The corners must run around the outline, because the quad is split along the a-c diagonal. The
// edge a-b takes v1 and c-d takes v0, so with a-b at the bottom the picture stands upright when v0
// is less than v1. The four vertices are new for each quad, which keeps its flat normal apart from
// its neighbours'.
void Mesh::Quad(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const Vec3& normal, float u0, float v0,
                float u1, float v1)
{
    const uint16_t ia = Add({a, normal, u0, v1}), ib = Add({b, normal, u1, v1}), ic = Add({c, normal, u1, v0}),
                   id = Add({d, normal, u0, v0});
    Triangle(ia, ib, ic);
    Triangle(ia, ic, id);
}

void Mesh::Append(const Mesh& other)
{
    // Taken before the insert, since the other mesh's indices count from its own start: with 4
    // vertices already here, its index 2 becomes 6. The two counts together must still fit 16
    // bits.
    const auto base = static_cast<uint16_t>(vertices.size());
    vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
    for (uint16_t i : other.indices)
        indices.push_back(static_cast<uint16_t>(base + i));
}

// Treats points as row vectors, with the move in m[12] to m[14]. Normals leave the move out and
// are brought back to length one, which is right for turns and uniform scales but not for uneven
// ones. The indices are untouched, so a mirroring matrix would leave the winding facing the wrong
// way.
void Mesh::Transform(const scenepack::Matrix16& m)
{
    for (Vertex& v : vertices) {
        const Vec3 p = v.p, n = v.n;
        v.p = {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
               p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
        v.n = Normalize({n.x * m[0] + n.y * m[4] + n.z * m[8], n.x * m[1] + n.y * m[5] + n.z * m[9],
                         n.x * m[2] + n.y * m[6] + n.z * m[10]});
    }
}

void Mesh::AddBackFaces()
{
    // Both counts are fixed before the loops, because the vectors grow while the originals are
    // being copied.
    const size_t count = vertices.size();
    const size_t triangles = indices.size() / 3;
    for (size_t i = 0; i < count; ++i) {
        Vertex v = vertices[i];
        v.n = v.n * -1.0f;
        vertices.push_back(v);
    }
    // The copies lie `count` places after their originals, and swapping b and c turns the winding
    // over to suit the negated normals. With 4 vertices, triangle 0,2,1 gains the partner 4,5,6.
    for (size_t t = 0; t < triangles; ++t) {
        const auto a = static_cast<uint16_t>(indices[t * 3] + count), b = static_cast<uint16_t>(indices[t * 3 + 1] + count),
                   c = static_cast<uint16_t>(indices[t * 3 + 2] + count);
        indices.insert(indices.end(), {a, c, b});
    }
}

// Drops vertices that no triangle uses, such as those left by the cells AddHeightField skips, and
// numbers the rest in order of first use. Indices 5,2,5 become 0,1,0, with old vertex 5 now first.
// Equal vertices are not merged.
void Mesh::Compact()
{
    std::vector<int> remap(vertices.size(), -1);
    std::vector<Vertex> kept;
    for (uint16_t& i : indices) {
        if (remap[i] < 0) {
            remap[i] = static_cast<int>(kept.size());
            kept.push_back(vertices[i]);
        }
        i = static_cast<uint16_t>(remap[i]);
    }
    vertices.swap(kept);
}

// Bits of `skip` leave faces out in the order listed below, from 1 for +X to 32 for -Z, so 48
// omits top and bottom. Texture coordinates come from position, one repeat per uvSize units, so
// the texture runs on between boxes that touch. With uvSize 2, a wall from z 0 to 3 has v from 0
// at its foot to -1.5 at its top.
void AddBox(Mesh& m, const Vec3& lo, const Vec3& hi, float uvSize, unsigned skip)
{
    const float s = 1.0f / uvSize;
    // +X, -X, +Y, -Y, +Z, -Z
    if (!(skip & 1))
        m.Quad({hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}, {1, 0, 0}, lo.y * s,
               -hi.z * s, hi.y * s, -lo.z * s);
    if (!(skip & 2))
        m.Quad({lo.x, hi.y, lo.z}, {lo.x, lo.y, lo.z}, {lo.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {-1, 0, 0}, -hi.y * s,
               -hi.z * s, -lo.y * s, -lo.z * s);
    if (!(skip & 4))
        m.Quad({hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {0, 1, 0}, -hi.x * s,
               -hi.z * s, -lo.x * s, -lo.z * s);
    if (!(skip & 8))
        m.Quad({lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z}, {0, -1, 0}, lo.x * s,
               -hi.z * s, hi.x * s, -lo.z * s);
    if (!(skip & 16))
        m.Quad({lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}, {0, 0, 1}, lo.x * s,
               -hi.y * s, hi.x * s, -lo.y * s);
    if (!(skip & 32))
        m.Quad({lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, lo.y, lo.z}, {0, 0, -1}, lo.x * s,
               lo.y * s, hi.x * s, hi.y * s);
}

// The ridge runs along X, midway between y0 and y1, at height z1; y0 and y1 must differ. `t` is
// added straight up, not across the slope. The upper surface and all the slab's edges go to `top`,
// the underside to `under`. With y 0 to 4, z 3 to 5 and `over` 0.5 the slope is 1, so the eaves
// lie at y -0.5 and 4.5, z 2.5.
void AddGableRoof(Mesh& top, Mesh& under, float x0, float x1, float y0, float y1, float z0, float z1, float over, float t,
                  float uvSize)
{
    const float ym = (y0 + y1) * 0.5f;
    const float half = (y1 - y0) * 0.5f;
    const float slope = (z1 - z0) / half;
    // Eaves extend `over` beyond the walls, keeping the slope.
    const float ye0 = y0 - over, ye1 = y1 + over, ze = z0 - over * slope;
    const float xa = x0 - over, xb = x1 + over;
    const float s = 1.0f / uvSize;
    // Length from eave to ridge along the slope. Used for v, it keeps the texture from stretching
    // on steep roofs.
    const float len = std::sqrt((ym - ye0) * (ym - ye0) + (z1 - ze) * (z1 - ze));
    for (int side = 0; side < 2; ++side) {
        const float ye = side == 0 ? ye0 : ye1;
        const float dir = side == 0 ? -1.0f : 1.0f;
        // The slope's run and rise change places to give the perpendicular: a rise and run of 2.5
        // each give (0, -0.707, 0.707) on side 0. Both sides have the same run, so ye0 serves for
        // either.
        const Vec3 n = Normalize({0, dir * (z1 - ze), ym - ye0});
        // Top surface.
        top.Quad({xa, ye, ze + t}, {xb, ye, ze + t}, {xb, ym, z1 + t}, {xa, ym, z1 + t}, n, xa * s, 0, xb * s, len * s);
        // Underside.
        under.Quad({xa, ye, ze}, {xb, ye, ze}, {xb, ym, z1}, {xa, ym, z1}, n * -1.0f, xa * s, 0, xb * s, len * s);
        // Eave edge.
        top.Quad({xa, ye, ze}, {xb, ye, ze}, {xb, ye, ze + t}, {xa, ye, ze + t}, {0, dir, 0}, xa * s, 0, xb * s, t * s);
    }
    // Gable-end edges of the slab.
    for (int end = 0; end < 2; ++end) {
        const float x = end == 0 ? xa : xb;
        const Vec3 n{end == 0 ? -1.0f : 1.0f, 0, 0};
        for (int side = 0; side < 2; ++side) {
            const float ye = side == 0 ? ye0 : ye1;
            top.Quad({x, ye, ze}, {x, ym, z1}, {x, ym, z1 + t}, {x, ye, ze + t}, n, 0, 0, len * s, t * s);
        }
    }
}

// Fills the triangle between the wall tops and the ridge at both ends. v is -z / uvSize as on
// AddBox's side faces, so with the same uvSize the texture's rows carry on from the wall below.
void AddGables(Mesh& m, float x0, float x1, float y0, float y1, float z0, float z1, float uvSize)
{
    const float ym = (y0 + y1) * 0.5f;
    const float s = 1.0f / uvSize;
    for (int end = 0; end < 2; ++end) {
        const float x = end == 0 ? x0 : x1;
        const Vec3 n{end == 0 ? -1.0f : 1.0f, 0, 0};
        const uint16_t a = m.Add({{x, y0, z0}, n, y0 * s, -z0 * s});
        const uint16_t b = m.Add({{x, y1, z0}, n, y1 * s, -z0 * s});
        const uint16_t c = m.Add({{x, ym, z1}, n, ym * s, -z1 * s});
        m.Triangle(a, b, c);
    }
}

void AddCylinder(Mesh& m, const Vec3& base, float r0, float r1, float height, int segments, bool bottomCap,
                 bool topCap, float uTiles, float vTiles)
{
    // The upward part of the side normal: zero for a straight cylinder, positive when it narrows
    // upwards. With r0 2, r1 1 and height 1 it is 1, so the normal at angle 0 is (0.707, 0,
    // 0.707). The lower limit on height avoids dividing by zero.
    const float slope = (r0 - r1) / std::max(height, 1e-4f);
    const auto first = static_cast<uint16_t>(m.vertices.size());
    // One column more than there are segments: the last repeats the first one's position but has u
    // at uTiles, so the texture does not run backwards across the seam.
    for (int s = 0; s <= segments; ++s) {
        const float a = 2 * kPi * static_cast<float>(s) / static_cast<float>(segments);
        const float c = std::cos(a), sn = std::sin(a);
        const Vec3 n = Normalize({c, sn, slope});
        const float u = uTiles * static_cast<float>(s) / static_cast<float>(segments);
        m.Add({{base.x + c * r0, base.y + sn * r0, base.z}, n, u, vTiles});
        m.Add({{base.x + c * r1, base.y + sn * r1, base.z + height}, n, u, 0});
    }
    for (int s = 0; s < segments; ++s) {
        // Each column added its bottom vertex and then its top one, so a and c are at the bottom,
        // b and d at the top. Segment 3 of a mesh that was empty uses 6, 7, 8 and 9.
        const auto a = static_cast<uint16_t>(first + s * 2), b = static_cast<uint16_t>(a + 1),
                   c = static_cast<uint16_t>(a + 2), d = static_cast<uint16_t>(a + 3);
        m.Triangle(a, c, d);
        m.Triangle(a, d, b);
    }
    // Caps get vertices of their own, since their normals point along Z and not outwards. The rim
    // maps to a circle that just fits the texture.
    for (int cap = 0; cap < 2; ++cap) {
        if ((cap == 0 && !bottomCap) || (cap == 1 && !topCap))
            continue;
        const float r = cap == 0 ? r0 : r1;
        const float z = base.z + (cap == 0 ? 0 : height);
        const Vec3 n{0, 0, cap == 0 ? -1.0f : 1.0f};
        const uint16_t centre = m.Add({{base.x, base.y, z}, n, 0.5f, 0.5f});
        const auto ring = static_cast<uint16_t>(m.vertices.size());
        for (int s = 0; s <= segments; ++s) {
            const float a = 2 * kPi * static_cast<float>(s) / static_cast<float>(segments);
            m.Add({{base.x + std::cos(a) * r, base.y + std::sin(a) * r, z}, n, 0.5f + 0.5f * std::cos(a),
                   0.5f + 0.5f * std::sin(a)});
        }
        for (int s = 0; s < segments; ++s)
            m.Triangle(centre, static_cast<uint16_t>(ring + s), static_cast<uint16_t>(ring + s + 1));
    }
}

void AddTube(Mesh& m, const Vec3& a, const Vec3& b, float r, int segments, float vTiles, bool capped)
{
    const Vec3 axis = b - a;
    const float len = Length(axis);
    Mesh tube;
    AddCylinder(tube, {0, 0, 0}, r, r, len, segments, capped, capped, 1, vTiles);
    // Turn +Z onto the axis.
    const Vec3 z = Normalize(axis);
    // Any direction not parallel to the axis would do to build the other two. Near the vertical,
    // +Z crossed with the axis would shrink to nothing, so +X takes over from 0.9.
    const Vec3 helper = std::fabs(z.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    const Vec3 x = Normalize(Cross(helper, z));
    const Vec3 y = Cross(z, x);
    // The rows are the new X, Y and Z axes and then the start point, so the cylinder's foot lands
    // on `a` and its top, `len` up local Z, on `b`.
    tube.Transform({x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, a.x, a.y, a.z, 1});
    m.Append(tube);
}

// zFrom is the height of the cut on a unit sphere: -1 gives the whole ellipsoid, 0 the upper half.
// Rings climb from there to the top pole: with zFrom 0 and 4 rings the polar angles are 90, 67.5,
// 45, 22.5 and 0 degrees. `closed` adds a floor only where something was cut off.
void AddEllipsoid(Mesh& m, const Vec3& c, const Vec3& radii, int rings, int segments, float zFrom, bool closed)
{
    const auto first = static_cast<uint16_t>(m.vertices.size());
    const float t0 = std::acos(std::clamp(zFrom, -1.0f, 1.0f));  // polar angle of the lowest ring
    for (int r = 0; r <= rings; ++r) {
        const float theta = t0 * (1.0f - static_cast<float>(r) / static_cast<float>(rings));
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2 * kPi * static_cast<float>(s) / static_cast<float>(segments);
            const Vec3 unit{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            // The normal of an ellipsoid is not the direction from its centre: dividing by the
            // radii tilts it towards the flatter axis. No radius may be zero.
            const Vec3 n = Normalize({unit.x / radii.x, unit.y / radii.y, unit.z / radii.z});
            m.Add({{c.x + unit.x * radii.x, c.y + unit.y * radii.y, c.z + unit.z * radii.z}, n,
                   static_cast<float>(s) / static_cast<float>(segments), theta / kPi});
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // Rows hold segments + 1 vertices because of the doubled seam; a and b are on the
            // lower row, d and e above them. With 8 segments, row 1, segment 2 gives 11, 12, 20
            // and 21 in a mesh that was empty.
            const auto a = static_cast<uint16_t>(first + r * (segments + 1) + s), b = static_cast<uint16_t>(a + 1),
                       d = static_cast<uint16_t>(a + segments + 1), e = static_cast<uint16_t>(d + 1);
            // A whole ellipsoid's lowest ring is the bottom pole, where a and
            // b meet; the top ring is the top pole, where d and e meet. Only
            // those two rows have a triangle of no area to leave out.
            if (r > 0 || t0 < kPi)
                m.Triangle(a, b, e);
            if (r < rings - 1)
                m.Triangle(a, e, d);
        }
    if (!closed || t0 >= kPi)
        return;
    // A flat floor across the lowest ring, facing down.
    const float z = c.z + std::cos(t0) * radii.z, ring = std::sin(t0);
    const Vec3 down{0, 0, -1};
    const uint16_t centre = m.Add({{c.x, c.y, z}, down, 0.5f, 0.5f});
    const auto floor = static_cast<uint16_t>(m.vertices.size());
    for (int s = 0; s <= segments; ++s) {
        const float phi = 2 * kPi * static_cast<float>(s) / static_cast<float>(segments);
        m.Add({{c.x + ring * std::cos(phi) * radii.x, c.y + ring * std::sin(phi) * radii.y, z}, down,
               static_cast<float>(s) / static_cast<float>(segments), t0 / kPi});
    }
    for (int s = 0; s < segments; ++s)
        m.Triangle(centre, static_cast<uint16_t>(floor + s), static_cast<uint16_t>(floor + s + 1));
}

// Stands `count` upright quads through one vertical line at `foot`. They are spread over half a
// turn, as each reaches out both ways: 3 quads stand at 0, 60 and 120 degrees from `angle`. `w` is
// half the width.
void AddCrossQuads(Mesh& m, const Vec3& foot, float w, float h, int count, float angle)
{
    for (int i = 0; i < count; ++i) {
        const float a = angle + kPi * static_cast<float>(i) / static_cast<float>(count);
        const float c = std::cos(a) * w, s = std::sin(a) * w;
        const Vec3 n{-std::sin(a), std::cos(a), 0};
        Mesh q;
        q.Quad({foot.x - c, foot.y - s, foot.z}, {foot.x + c, foot.y + s, foot.z}, {foot.x + c, foot.y + s, foot.z + h},
               {foot.x - c, foot.y - s, foot.z + h}, n, 0, 0, 1, 1);
        // Works on a separate mesh because AddBackFaces doubles everything in the mesh it is
        // called on, which in `m` would include earlier shapes.
        q.AddBackFaces();
        m.Append(q);
    }
}

// A single quad at the origin, 2w wide and facing +Y, with no back face.
void AddBillboard(Mesh& m, float w, float h)
{
    m.Quad({-w, 0, 0}, {w, 0, 0}, {w, 0, h}, {-w, 0, h}, {0, 1, 0}, 0, 0, 1, 1);
}

// Makes (nx + 1) * (ny + 1) vertices, which must fit 16-bit indices: 255 by 255 cells is the
// largest square grid. `keep` is asked about each cell's centre, and an empty one keeps every
// cell. lightRect holds the low x and y, then the high x and y, of the area the second texture
// covers.
void AddHeightField(Mesh& m, float x0, float y0, float x1, float y1, int nx, int ny,
                    const std::function<float(float, float)>& height, float uvSize, const float lightRect[4],
                    const std::function<bool(float, float)>& keep)
{
    const float dx = (x1 - x0) / static_cast<float>(nx), dy = (y1 - y0) / static_cast<float>(ny);
    auto at = [&](int i, int j) {
        const float x = x0 + dx * static_cast<float>(i), y = y0 + dy * static_cast<float>(j);
        return Vec3{x, y, height(x, y)};
    };
    const auto first = static_cast<uint16_t>(m.vertices.size());
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            Vertex v;
            v.p = at(i, j);
            // Slopes are measured between the neighbours on both sides, so `height` is also called
            // one step outside the rectangle and must give sensible values there. In return,
            // patches that share an edge, a grid step and a height function get matching normals
            // along it. For height = x and steps of 1 the normal is (-0.707, 0, 0.707).
            const Vec3 ddx = at(i + 1, j) - at(i - 1, j), ddy = at(i, j + 1) - at(i, j - 1);
            v.n = Normalize(Cross(ddx, ddy));
            v.u = v.p.x / uvSize;
            v.v = -v.p.y / uvSize;
            v.u2 = (v.p.x - lightRect[0]) / (lightRect[2] - lightRect[0]);
            // v runs downwards from the high y edge: with a lightRect of 0, 0, 100, 100 the point
            // (25, 25) gets (0.25, 0.75).
            v.v2 = (lightRect[3] - v.p.y) / (lightRect[3] - lightRect[1]);
            m.vertices.push_back(v);
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if (keep && !keep(x0 + dx * (static_cast<float>(i) + 0.5f), y0 + dy * (static_cast<float>(j) + 0.5f)))
                continue;
            const auto a = static_cast<uint16_t>(first + j * (nx + 1) + i), b = static_cast<uint16_t>(a + 1),
                       d = static_cast<uint16_t>(a + nx + 1), c = static_cast<uint16_t>(d + 1);
            m.Triangle(a, b, c);
            m.Triangle(a, c, d);
        }
}

// Adds the mesh to the node's frame for `time`, making that frame if there is none, so repeated
// calls with one time gather several materials in one frame. `color` is stored only for format
// 0x152.
void EmitMesh(ScenePack::GeomObject* node, const Mesh& mesh, const std::string& material, int fvf, int time,
              uint32_t color)
{
    ScenePack::MeshFrame* frame = nullptr;
    for (int i = 0; i < node->meshframe_size(); ++i)
        if (node->meshframe(i).time() == time)
            frame = node->mutable_meshframe(i);
    if (!frame) {
        frame = node->add_meshframe();
        frame->set_time(time);
    }
    ScenePack::Mesh* out = frame->add_mesh();
    out->set_materialname(material);
    out->set_vertexformat(fvf);
    out->set_numvertices(static_cast<int>(mesh.vertices.size()));
    const bool two = fvf == 0x212, diffuse = fvf == 0x152;
    // The stride must cover what the loop writes for a vertex: 36 bytes with a colour (24 + 4 +
    // 8), 40 with two texture coordinate pairs (24 + 16), 32 otherwise.
    const int stride = scenepack::VertexStride(fvf);
    std::string bytes(static_cast<size_t>(stride) * mesh.vertices.size(), '\0');
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const Vertex& v = mesh.vertices[i];
        char* p = bytes.data() + i * static_cast<size_t>(stride);
        const float pos[6] = {v.p.x, v.p.y, v.p.z, v.n.x, v.n.y, v.n.z};
        std::memcpy(p, pos, sizeof pos);
        p += sizeof pos;
        if (diffuse) {
            std::memcpy(p, &color, 4);
            p += 4;
        }
        const float uv[4] = {v.u, v.v, v.u2, v.v2};
        std::memcpy(p, uv, two ? 16 : 8);
    }
    out->set_vertices(bytes);
    out->set_numindices(static_cast<int>(mesh.indices.size()));
    // Two bytes per index, in the machine's own byte order, like the vertex data.
    out->set_indices(std::string(reinterpret_cast<const char*>(mesh.indices.data()), mesh.indices.size() * 2));
}

// Returns the camera's placement in the world, with its axes as rows and then the eye, not the
// inverse that a renderer uses as its view matrix. If eye and target coincide, Normalize makes it
// look straight up.
scenepack::Matrix16 LookAt(const Vec3& eye, const Vec3& target)
{
    // Cameras look down their local -Z with +Y up.
    const Vec3 f = Normalize(target - eye);
    const Vec3 zAxis = f * -1.0f;
    // Straight down (the shadow camera): north is up in the picture.
    const Vec3 up = std::fabs(f.z) > 0.999f ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
    // `up` must not be parallel to the view or this product vanishes, hence the switch to +Y
    // above. Looking along +Y from the origin gives X (1,0,0) and Y (0,0,1), so the picture is
    // level.
    const Vec3 xAxis = Normalize(Cross(up, zAxis));
    const Vec3 yAxis = Cross(zAxis, xAxis);
    return {xAxis.x, xAxis.y, xAxis.z, 0, yAxis.x, yAxis.y, yAxis.z, 0, zAxis.x, zAxis.y, zAxis.z, 0,
            eye.x,   eye.y,   eye.z,   1};
}

scenepack::Matrix16 Place(float x, float y, float z, float rotZDegrees, float scale)
{
    using namespace scenepack;
    // Scaling and turning come before the move, so both happen about the model's own origin and x,
    // y, z are the final position.
    return Multiply(Multiply(Scaling(scale, scale, scale), RotationZ(rotZDegrees * kPi / 180.0f)),
                    Translation(x, y, z));
}

}  // namespace scenegen
