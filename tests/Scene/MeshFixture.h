// Mesh tests: a null-backend device with the buffer managers, and pack mesh
// records made from plain vertex lists.
#pragma once
#include "Graphics/GraphicsFixture.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.pb.h"

#include <cstring>
#include <string>
#include <vector>

namespace mesh_test {

// Vertices of FVF 0x112 (position, normal, one texture set).
struct Vertex32 {
    float p[3];
    float n[3];
    float uv[2];
};

inline ScenePack::Mesh Record(const std::vector<Vertex32>& vertices, const std::vector<uint16_t>& indices,
                              int fvf = 0x112)
{
    ScenePack::Mesh m;
    m.set_materialname("Stone");
    m.set_vertexformat(fvf);
    m.set_numvertices(static_cast<int>(vertices.size()));
    m.set_vertices(std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Vertex32)));
    m.set_numindices(static_cast<int>(indices.size()));
    m.set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
    return m;
}

// An n x n grid of quads in the XY plane, u and v running with x and y.
inline ScenePack::Mesh Grid(int n)
{
    std::vector<Vertex32> v;
    std::vector<uint16_t> idx;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            v.push_back({{float(x), float(y), 0}, {0, 0, 1}, {float(x) / n, float(y) / n}});
    // Triangles in a scattered order, so that the optimiser has work to do.
    for (int q = 0; q < n * n; ++q) {
        const int k = (q * 7) % (n * n);
        const int x = k % n, y = k / n;
        const uint16_t a = uint16_t(y * (n + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + n + 2),
                       d = uint16_t(a + n + 1);
        idx.insert(idx.end(), {a, b, c, a, c, d});
    }
    return Record(v, idx);
}

class MeshTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        Mesh::SetOptimizeMeshes(true);
        // Meshes are culled against the current camera's frustum: until a
        // test says otherwise, everything lies inside.
        SetFrustum(std::vector<D3DXPLANE>(6, D3DXPLANE(0, 0, 0, 1)));
    }
    void ReleaseTestObjects() override
    {
        for (GeomObject* node : nodes)
            delete node;
        nodes.clear();
        SetFrustum(std::vector<D3DXPLANE>(6, D3DXPLANE(0, 0, 0, 0)));
    }
    static void SetFrustum(const std::vector<D3DXPLANE>& planes)
    {
        for (size_t i = 0; i < 6; ++i)
            Camera::CurrentFrustumPlanes[i] = planes[i];
    }
    GeomObject* Node(const std::string& name, const std::vector<ScenePack::Mesh>& records,
                     const std::vector<int>& frameTimes = {0})
    {
        ScenePack::GeomObject message;
        message.mutable_object()->set_name(name);
        for (int t : frameTimes) {
            ScenePack::MeshFrame* frame = message.add_meshframe();
            frame->set_time(t);
            for (const auto& r : records)
                *frame->add_mesh() = r;
        }
        nodes.push_back(new GeomObject(message));
        return nodes.back();
    }
    // One list of records per frame.
    GeomObject* NodeFrames(const std::string& name, const std::vector<std::vector<ScenePack::Mesh>>& frames,
                           const std::vector<int>& frameTimes)
    {
        ScenePack::GeomObject message;
        message.mutable_object()->set_name(name);
        for (size_t f = 0; f < frameTimes.size(); ++f) {
            ScenePack::MeshFrame* frame = message.add_meshframe();
            frame->set_time(frameTimes[f]);
            for (const auto& r : frames[f])
                *frame->add_mesh() = r;
        }
        nodes.push_back(new GeomObject(message));
        return nodes.back();
    }
    std::vector<GeomObject*> nodes;
};

inline D3DXVECTOR3 PositionOf(const std::vector<BYTE>& bytes, uint32_t stride, uint32_t i)
{
    D3DXVECTOR3 p;
    std::memcpy(&p, bytes.data() + size_t(i) * stride, 12);
    return p;
}

}  // namespace mesh_test
