// Tangent frames: per-triangle texture-space axes, grouped per vertex into
// clusters of agreeing triangles, each cluster one output vertex.
#include "Scene/TangentGenerator.h"

#include <cmath>

namespace tangents {
namespace {

// Turns a triangle list into per-vertex tangent frames, splitting a vertex where its triangles
// disagree. Face axes are computed first, then each source vertex walks its corners, sorts them
// into clusters and sums the raw face axes of each cluster. The first cluster keeps the source
// vertex; later ones append a copy and redirect their corners to it. A vertex's frames are written
// only after its corners have been sorted, from the finished sums. The helpers work on plain
// values and keep no state.
struct V3 {
    float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(V3 a) { return std::sqrt(Dot(a, a)); }
V3 Load(const float* p) { return {p[0], p[1], p[2]}; }
void Store(float* p, V3 v)
{
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}

// Lengths at or below this count as zero, which keeps the normalising divisions away from a zero
// divisor.
constexpr float kTiny = 1.1920929e-7f;

// Any unit vector orthogonal to n.
V3 AnyPerpendicular(V3 n)
{
    // The x axis serves unless n lies close to it, where the cross product would shrink towards
    // zero; then y takes over. For n = (0,0,1) the result is (0,1,0), for n = (1,0,0) it is
    // (0,0,1).
    const V3 axis = std::fabs(n.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0};
    V3 p = Cross(n, axis);
    const float len = Length(p);
    return len > kTiny ? p * (1.0f / len) : V3{1, 0, 0};
}

// v without its part along the unit vector n, normalised; fallback when
// nothing is left.
V3 OrthoNormal(V3 v, V3 n, V3 fallback)
{
    // Removes the whole normal part only because n has length 1: v = (3,0,4) with n = (0,0,1)
    // leaves (3,0,0), normalised to (1,0,0).
    V3 p = v - n * Dot(v, n);
    const float len = Length(p);
    return len > kTiny ? p * (1.0f / len) : fallback;
}

// A zero normal is replaced by +Z, so the projections that follow still have a unit axis. The
// stored normal stays as it was.
V3 UnitNormal(const Vertex& v)
{
    V3 n = Load(v.normal);
    const float len = Length(n);
    return len > kTiny ? n * (1.0f / len) : V3{0, 0, 1};
}

struct FaceFrame {
    V3 tangent;   // d position / d s, weighted by the triangle's area
    V3 binormal;  // d position / d t
};

// Solves the two edge equations for the position change per unit of s and of t. Edges (1,0,0) and
// (0,1,0) with texture steps (1,0) and (0,1) give det 1, tangent (1,0,0) and binormal (0,1,0).
// With the first step mirrored to (-1,0), det is -1 and the tangent becomes (-1,0,0). A mapping
// with almost no texture area leaves both axes zero.
FaceFrame ComputeFaceFrame(const Vertex& a, const Vertex& b, const Vertex& c)
{
    const V3 e1 = Load(b.position) - Load(a.position);
    const V3 e2 = Load(c.position) - Load(a.position);
    const float s1 = b.s - a.s, t1 = b.t - a.t;
    const float s2 = c.s - a.s, t2 = c.t - a.t;
    const float det = s1 * t2 - s2 * t1;
    FaceFrame f{};
    if (std::fabs(det) > 1e-12f) {
        // The sign of det stays in the axes: a mirrored mapping flips them,
        // which is what makes its triangles disagree with their neighbours.
        const float area = Length(Cross(e1, e2));
        // Only the direction of t and b is kept; their length, which depends on the texture scale,
        // is replaced by the area weight below.
        const V3 t = (e1 * t2 - e2 * t1) * (1.0f / det);
        const V3 b = (e2 * s1 - e1 * s2) * (1.0f / det);
        const float lt = Length(t), lb = Length(b);
        if (lt > kTiny)
            f.tangent = t * (area / lt);
        if (lb > kTiny)
            f.binormal = b * (area / lb);
    }
    return f;
}

}  // namespace

bool Generate(std::vector<Vertex>& vertices, std::vector<uint32_t>& indices, std::vector<uint32_t>& remap,
              const Settings& settings)
{
    // Taken before copies are appended, so the main loop visits source vertices only.
    const size_t vertexCount = vertices.size();
    for (uint32_t index : indices)
        if (index >= vertexCount)
            return false;
    const size_t faceCount = indices.size() / 3;

    std::vector<FaceFrame> faces(faceCount);
    for (size_t f = 0; f < faceCount; ++f)
        faces[f] = ComputeFaceFrame(vertices[indices[f * 3]], vertices[indices[f * 3 + 1]],
                                    vertices[indices[f * 3 + 2]]);

    // Corners of every vertex: (face, corner slot).
    std::vector<std::vector<uint32_t>> corners(vertexCount);
    // The slot k is enough for both uses later: k / 3 is the face, and indices[k] is the entry to
    // redirect. One or two indices left over after the last full triangle are not visited.
    for (size_t k = 0; k < faceCount * 3; ++k)
        corners[indices[k]].push_back(static_cast<uint32_t>(k));

    remap.resize(vertexCount);
    for (size_t i = 0; i < vertexCount; ++i)
        remap[i] = static_cast<uint32_t>(i);

    struct Cluster {
        V3 tangent{0, 0, 0};
        V3 binormal{0, 0, 0};
        uint32_t vertex = 0;
    };
    for (size_t v = 0; v < vertexCount; ++v) {
        const V3 n = UnitNormal(vertices[v]);
        std::vector<Cluster> clusters;
        // Greedy: a corner joins the first cluster that accepts it, so the outcome can depend on
        // triangle order. With both limits at 0, axes at 90 degrees or more open a new cluster.
        for (uint32_t k : corners[v]) {
            const FaceFrame& face = faces[k / 3];
            // Compared in the tangent plane of this vertex.
            const V3 t = OrthoNormal(face.tangent, n, V3{0, 0, 0});
            const V3 b = OrthoNormal(face.binormal, n, V3{0, 0, 0});
            Cluster* home = nullptr;
            for (Cluster& c : clusters) {
                const V3 ct = OrthoNormal(c.tangent, n, V3{0, 0, 0});
                const V3 cb = OrthoNormal(c.binormal, n, V3{0, 0, 0});
                // A triangle without a usable mapping joins any cluster.
                const bool tOk = Length(t) == 0 || Length(ct) == 0 || Dot(t, ct) > settings.tangentCreaseCosine;
                const bool bOk = Length(b) == 0 || Length(cb) == 0 || Dot(b, cb) > settings.binormalCreaseCosine;
                if (tOk && bOk) {
                    home = &c;
                    break;
                }
            }
            if (!home) {
                clusters.push_back(Cluster{});
                home = &clusters.back();
                if (clusters.size() == 1) {
                    home->vertex = static_cast<uint32_t>(v);
                } else {
                    home->vertex = static_cast<uint32_t>(vertices.size());
                    // The copy carries the source's position, normal and texture coordinates; its
                    // frame is filled in by the loop after the corners. Appending may move the
                    // array, so no reference into vertices is held across it.
                    vertices.push_back(vertices[v]);
                    remap.push_back(static_cast<uint32_t>(v));
                }
            }
            // The sum takes the unprojected, area-weighted axes, so large triangles pull the
            // direction more than small ones.
            home->tangent = home->tangent + face.tangent;
            home->binormal = home->binormal + face.binormal;
            indices[k] = home->vertex;
        }
        // A vertex used by no triangle still gets one cluster, and with it an arbitrary frame
        // around its normal.
        if (clusters.empty())
            clusters.push_back(Cluster{{0, 0, 0}, {0, 0, 0}, static_cast<uint32_t>(v)});
        for (const Cluster& c : clusters) {
            Vertex& out = vertices[c.vertex];
            const V3 t = OrthoNormal(c.tangent, n, AnyPerpendicular(n));
            V3 b = OrthoNormal(c.binormal - t * Dot(c.binormal, t), n, Cross(n, t));
            // The second pass removes what rounding left along t. If the binormal has vanished,
            // Cross(n, t) completes the frame.
            b = OrthoNormal(b - t * Dot(b, t), t, Cross(n, t));
            Store(out.tangent, t);
            Store(out.binormal, b);
            out.handedness = Dot(Cross(n, t), b) < 0 ? -1.0f : 1.0f;
        }
    }
    return true;
}

}  // namespace tangents
