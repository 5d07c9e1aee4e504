// Scene-pack builders, the text description reader, the writer and the dump.
#include "ScenePackWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>

#include "Scene/ScenePackFormat.h"

namespace scenepack {

// Matrices are row-major and act on row vectors: element i * 4 + j is row i, column j, and a
// translation sits in elements 12 to 14. The builders, the keys and the dump below all rely on
// this layout.
Matrix16 Identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// With row vectors the left factor acts first. Multiply(Scaling(2, 2, 2), Translation(5, 0, 0))
// takes x = 1 to 2 and then to 7; with the factors swapped it would give 12.
Matrix16 Multiply(const Matrix16& a, const Matrix16& b)
{
    Matrix16 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    return r;
}

Matrix16 Translation(float x, float y, float z)
{
    Matrix16 m = Identity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

Matrix16 Scaling(float x, float y, float z)
{
    Matrix16 m = Identity();
    m[0] = x;
    m[5] = y;
    m[10] = z;
    return m;
}

// The angle is in radians, and a positive one turns +Y toward +Z: at 90 degrees row 1 becomes (0,
// 0, 1, 0).
Matrix16 RotationX(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}

// A positive angle turns +Z toward +X, which is why the minus sign sits in the first row here and
// not in the third.
Matrix16 RotationY(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}

// A positive angle turns +X toward +Y.
Matrix16 RotationZ(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Left-handed projection: view depth grows along +Z and ends up in w. fovY is the full vertical
// angle in radians. Depth runs from 0 at zNear to 1 at zFar: with 1 and 1000, q is 1000/999, so z
// = 1 gives (q - q) / 1 = 0 and z = 1000 gives 999q / 1000 = 1. The two distances must differ, and
// aspect must not be zero.
Matrix16 PerspectiveFov(float fovY, float aspect, float zNear, float zFar)
{
    const float y = 1.0f / std::tan(fovY * 0.5f);
    const float x = y / aspect;
    const float q = zFar / (zFar - zNear);
    return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, q, 1, 0, 0, -zNear * q, 0};
}

// Depth is (z - zNear) / (zFar - zNear), again 0 to 1, but w stays 1. The last element is
// therefore 1 here and 0 in a perspective matrix, which is how Dump tells the two apart.
Matrix16 Orthographic(float width, float height, float zNear, float zFar)
{
    const float q = 1.0f / (zFar - zNear);
    return {2 / width, 0, 0, 0, 0, 2 / height, 0, 0, 0, 0, q, 0, 0, 0, -zNear * q, 1};
}

// The values are a repeated field, so they are cleared first; setting a matrix twice would
// otherwise leave 32 numbers instead of 16.
void SetMatrix(ScenePack::Matrix* out, const Matrix16& m)
{
    out->clear_values();
    for (float v : m)
        out->add_values(v);
}

void SetColor(ScenePack::Color* out, float r, float g, float b, float a)
{
    out->set_r(r);
    out->set_g(g);
    out->set_b(b);
    out->set_a(a);
}

// The scene owns the new image, and the returned pointer is only for filling it in further. Names
// are not checked for duplicates.
ScenePack::TextureImage* AddImage(ScenePack::Scene* scene, const std::string& name, const std::string& data)
{
    ScenePack::TextureImage* image = scene->add_textureimage();
    image->set_name(name);
    image->set_data(data);
    return image;
}

// Starts from white diffuse and ambient with black specular and emissive, so a caller sets only
// what differs. The description reader counts on this, as it leaves a colour alone when its key is
// absent.
ScenePack::Material* AddMaterial(ScenePack::Scene* scene, const std::string& name)
{
    ScenePack::Material* m = scene->add_material();
    m->set_name(name);
    SetColor(m->mutable_diffuse(), 1, 1, 1, 1);
    SetColor(m->mutable_ambient(), 1, 1, 1, 1);
    SetColor(m->mutable_specular(), 0, 0, 0, 1);
    SetColor(m->mutable_emissive(), 0, 0, 0, 1);
    m->set_power(0);
    m->set_twosided(false);
    return m;
}

// Textures keep the order of the list. An empty list is allowed and gives a map without textures.
ScenePack::TextureMap* AddMap(ScenePack::Material* material, const std::string& typeName,
                              const std::vector<std::string>& textures, int addressModes, int channel)
{
    ScenePack::TextureMap* map = material->add_texturemap();
    map->set_typename_(typeName);
    map->set_addressmodes(addressModes);
    map->set_texcoordchannel(channel);
    for (const std::string& t : textures)
        map->add_texture(t);
    return map;
}

namespace {

// Both ends of the animation range start at 0, and AddKey moves the end later. An object that gets
// no keys keeps the range 0..0.
void InitObject(ScenePack::ObjectProperties* object, const std::string& name, const std::string& parent)
{
    object->set_name(name);
    object->set_parentname(parent);
    object->set_animtimestart(0);
    object->set_animtimeend(0);
}

}  // namespace

ScenePack::GeomObject* AddNode(ScenePack::Scene* scene, const std::string& name, const std::string& parent)
{
    ScenePack::GeomObject* node = scene->add_geomobject();
    InitObject(node->mutable_object(), name, parent);
    return node;
}

// The defaults are a white light without ambient. Range, attenuation and cone angles are left for
// the caller to set.
ScenePack::Light* AddLight(ScenePack::Scene* scene, const std::string& name, ScenePack::Light::Type type,
                           const std::string& parent)
{
    ScenePack::Light* light = scene->add_light();
    InitObject(light->mutable_object(), name, parent);
    light->set_type(type);
    SetColor(light->mutable_diffuse(), 1, 1, 1, 1);
    SetColor(light->mutable_specular(), 1, 1, 1, 1);
    SetColor(light->mutable_ambient(), 0, 0, 0, 1);
    return light;
}

ScenePack::Camera* AddCamera(ScenePack::Scene* scene, const std::string& name, const Matrix16& projection,
                             const std::string& parent)
{
    ScenePack::Camera* camera = scene->add_camera();
    InitObject(camera->mutable_object(), name, parent);
    SetMatrix(camera->mutable_projectionmatrix(), projection);
    return camera;
}

// Keys are appended unsorted and the end time is simply that of the latest call, so add them in
// ascending time: keys at 0, 500 and then 200 would leave the range ending at 200.
void AddKey(ScenePack::ObjectProperties* object, int timeMs, const Matrix16& m)
{
    ScenePack::MatrixFrame* frame = object->add_matrixframe();
    frame->set_time(timeMs);
    SetMatrix(frame->mutable_matrix(), m);
    object->set_animtimeend(timeMs);
}

namespace {

// Byte offsets inside one vertex of a flexible vertex format.
struct VertexLayout {
    int blend = -1;     // blend weights (and the four bone bytes of the last beta); -1: none
    int blendCount = 0; // weights, the bone bytes included
    int normal = -1;    // -1: none
    int diffuse = -1;   // -1: none
    int texCoord = -1;  // first set; -1: none
    int sets = 0;
    // Byte offset and float count of each texture coordinate set; only the first `sets` entries
    // mean anything.
    int setOffset[8] = {};
    int setFloats[8] = {};
    int stride = 0;
};

// Walks the format bits in the order in which Direct3D 9 lays the fields out, so the running
// stride is the offset of the next field. For 0x112 the position takes 12 bytes, the normal starts
// at 12 and the one texture set at 24, which makes a stride of 32. The order of the tests must not
// change.
VertexLayout LayoutOf(int fvf)
{
    static const int kPositionBytes[8] = {0, 12, 16, 16, 20, 24, 28, 32};  // by (fvf & 0xE) / 2
    // Indexed by the two-bit size code of a texture set; code 0 means the usual two floats.
    static const int kSetFloats[4] = {2, 3, 4, 1};
    VertexLayout l;
    const int position = (fvf & 0xE) >> 1;
    // XYZW shares the position bits of plain XYZ and differs only by 0x4000, so the table alone
    // would give it 12 bytes instead of 16.
    l.stride = (fvf & 0x400E) == 0x4002 ? 16 : kPositionBytes[position];
    if (position >= 3) {  // XYZB1 .. XYZB5
        // Blend weights follow the three position floats. XYZB2 (0x8) gives position 4, so two
        // weights at offset 12 and 20 bytes in all, which the table has already counted.
        l.blend = 12;
        l.blendCount = position - 2;
    }
    if (fvf & 0x10) {
        l.normal = l.stride;
        l.stride += 12;
    }
    // Point size and specular only move the later fields along. Their offsets aren't kept because
    // no mesh builder here writes them, and their bytes stay zero.
    if (fvf & 0x20)  // point size
        l.stride += 4;
    if (fvf & 0x40) {
        l.diffuse = l.stride;
        l.stride += 4;
    }
    if (fvf & 0x80)  // specular
        l.stride += 4;
    // The count field can hold up to 15, while the offset and size arrays have eight entries.
    l.sets = std::min((fvf >> 8) & 0xF, 8);
    if (l.sets > 0)
        l.texCoord = l.stride;
    for (int i = 0; i < l.sets; ++i) {
        l.setOffset[i] = l.stride;
        // Each set has its own two bits, starting at bit 16: set 0 uses bits 16 and 17, set 1 uses
        // bits 18 and 19.
        l.setFloats[i] = kSetFloats[(fvf >> (16 + 2 * i)) & 3];
        l.stride += 4 * l.setFloats[i];
    }
    return l;
}

}  // namespace

int VertexStride(int fvf)
{
    return LayoutOf(fvf).stride;
}

// Adds one frame for each time, each with its own full copy of the four vertices, and no frame at
// all for an empty list. Size is half the edge length. Only position, normal and the first texture
// set are written.
void AddQuadMesh(ScenePack::GeomObject* node, const std::string& material, float size, int vertexFormat,
                 const std::vector<int>& frameTimes)
{
    const VertexLayout layout = LayoutOf(vertexFormat);
    // Each row holds x, y, u, v. The v coordinate is 0 at the upper edge, since texture rows run
    // downward.
    const float corners[4][4] = {{-1, -1, 0, 1}, {1, -1, 1, 1}, {1, 1, 1, 0}, {-1, 1, 0, 0}};
    for (size_t f = 0; f < frameTimes.size(); ++f) {
        ScenePack::MeshFrame* frame = node->add_meshframe();
        frame->set_time(frameTimes[f]);
        ScenePack::Mesh* mesh = frame->add_mesh();
        if (!material.empty())
            mesh->set_materialname(material);
        mesh->set_vertexformat(vertexFormat);
        mesh->set_numvertices(4);
        // Zero filling gives a defined value to the fields of the format that the loop below
        // doesn't write, such as colours or blend weights.
        std::string bytes(static_cast<size_t>(layout.stride) * 4, '\0');
        // Later frames rise along Z so that vertex animation has something to do.
        const float z = static_cast<float>(f);
        for (int v = 0; v < 4; ++v) {
            char* p = bytes.data() + v * layout.stride;
            const float pos[3] = {corners[v][0] * size, corners[v][1] * size, z};
            std::memcpy(p, pos, sizeof pos);
            const float normal[3] = {0, 0, 1};
            if (layout.normal >= 0)
                std::memcpy(p + layout.normal, normal, sizeof normal);
            // Copies u and v together, as they lie side by side in the corner's row.
            if (layout.texCoord >= 0)
                std::memcpy(p + layout.texCoord, &corners[v][2], 8);
        }
        mesh->set_vertices(bytes);
        // Two triangles share the diagonal from corner 0 to corner 2.
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        mesh->set_numindices(6);
        mesh->set_indices(std::string(reinterpret_cast<const char*>(indices), sizeof indices));
    }
}

namespace {

struct Vec3 {
    float x, y, z;
};

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A vector of zero length yields +Z instead of a division by zero.
Vec3 Normalize(const Vec3& v)
{
    const float l = std::sqrt(Dot(v, v));
    return l > 0 ? Vec3{v.x / l, v.y / l, v.z / l} : Vec3{0, 0, 1};
}

struct ShapeVertex {
    Vec3 position;
    Vec3 normal;
    float u, v;  // 0..1 over the shape
};

// Triangles refer to vertices by index, so a shape's vertices, with their normals, must be in
// place before Triangle is called on them.
struct Shape {
    std::vector<ShapeVertex> vertices;
    std::vector<uint16_t> indices;

    // Front faces wind clockwise seen from outside, as the device culls
    // counter-clockwise ones; each triangle is turned to match its normals.
    void Triangle(uint16_t a, uint16_t b, uint16_t c)
    {
        const Vec3 face = Cross(Sub(vertices[b].position, vertices[a].position),
                                Sub(vertices[c].position, vertices[a].position));
        // The plain sum of the three normals is enough, because only the sign of the dot product
        // is used.
        const Vec3 n = {vertices[a].normal.x + vertices[b].normal.x + vertices[c].normal.x,
                        vertices[a].normal.y + vertices[b].normal.y + vertices[c].normal.y,
                        vertices[a].normal.z + vertices[b].normal.z + vertices[c].normal.z};
        // With a = (0,0,0), b = (1,0,0), c = (0,1,0) and normals along +Z, the cross product is
        // (0,0,1) and the dot product 3, so b and c change places. Callers may therefore pass
        // corners in either direction. A triangle without area gives 0 and keeps its order.
        if (Dot(face, n) > 0)
            std::swap(b, c);
        indices.insert(indices.end(), {a, b, c});
    }
};

// Relief of the terrain: a few soft hills and a ring of higher ground, from
// -1 to 1 in both axes; flat enough in the middle for objects to stand on.
float TerrainHeight(float x, float y, uint32_t seed)
{
    // The seed only shifts the phase of the waves, and only its remainder by 97 counts: seeds 1
    // and 98 give the same ground.
    const float s = static_cast<float>(seed % 97) * 0.37f;
    const float hills = 0.5f * std::sin(2.1f * x + s) * std::cos(1.7f * y - s) + 0.25f * std::sin(5.3f * x + 3.1f * y + s);
    // The rim starts 0.55 from the centre and climbs in a straight line: 0.45 * 2.2 = 0.99 at the
    // middle of an edge and about 1.9 in a corner, where the distance is 1.414. The caller's
    // height scales all of this.
    const float rim = std::max(0.0f, std::sqrt(x * x + y * y) - 0.55f) * 2.2f;
    // Fades the hills in from nothing at the origin to full strength at a distance of 0.45, so the
    // height at the origin is exactly 0.
    const float centre = std::min(1.0f, std::sqrt(x * x + y * y) / 0.45f);
    return hills * 0.35f * centre + rim;
}

// Builds a grid of cells by cells squares, 2 * size wide and centred on the origin, with (cells +
// 1) squared vertices. The caller limits cells to 250, which gives 251 * 251 = 63001 vertices and
// still fits 16-bit indices.
Shape MakeTerrain(const MeshShape& request)
{
    Shape shape;
    const int n = request.cells;
    // Computes a point from its grid position instead of looking it up, so it also works one step
    // outside the grid. The normals on the border need that and get no special case.
    auto at = [&](int i, int j) {
        const float fx = 2.0f * static_cast<float>(i) / static_cast<float>(n) - 1.0f;
        const float fy = 2.0f * static_cast<float>(j) / static_cast<float>(n) - 1.0f;
        return Vec3{fx * request.size, fy * request.size, request.height * TerrainHeight(fx, fy, request.seed)};
    };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            ShapeVertex v;
            v.position = at(i, j);
            // Normal from the neighbours' heights.
            const Vec3 dx = Sub(at(i + 1, j), at(i - 1, j)), dy = Sub(at(i, j + 1), at(i, j - 1));
            // The steps run along +X and +Y, so their cross product points upward. Their length
            // doesn't matter after normalizing.
            v.normal = Normalize(Cross(dx, dy));
            // Texture rows run from the far (+Y) edge to the near one.
            v.u = static_cast<float>(i) / static_cast<float>(n);
            v.v = 1.0f - static_cast<float>(j) / static_cast<float>(n);
            // Vertices are stored row by row, which puts (i, j) at index j * (n + 1) + i; the
            // triangle loop below counts on it.
            shape.vertices.push_back(v);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (request.hasHole) {
                // A cell whose centre lies in the hole is left out.
                const Vec3 p = at(i, j), q = at(i + 1, j + 1);
                const float cx = 0.5f * (p.x + q.x), cy = 0.5f * (p.y + q.y);
                // The hole is given in the mesh's own units, after scaling by size. With size 10
                // and 10 cells, the cells are 2 wide with centres at odd positions, so a hole from
                // -2 to 2 both ways drops the four cells centred on -1 and 1. A centre exactly on
                // the border keeps its cell. The vertices stay in the list either way, so the
                // indices don't shift.
                if (cx > request.hole[0] && cx < request.hole[2] && cy > request.hole[1] && cy < request.hole[3])
                    continue;
            }
            // Corners in order around the cell: a and b on row j, c and d on the next. With n = 2
            // the first cell uses 0, 1, 4 and 3.
            const auto a = static_cast<uint16_t>(j * (n + 1) + i), b = static_cast<uint16_t>(a + 1),
                       d = static_cast<uint16_t>(a + n + 1), c = static_cast<uint16_t>(d + 1);
            shape.Triangle(a, b, c);
            shape.Triangle(a, c, d);
        }
    return shape;
}

// Each face has its own vertices, even along shared edges, so that normals and texture coordinates
// can differ from face to face and the edges stay sharp.
Shape MakeBox(const MeshShape& request)
{
    Shape shape;
    const Vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const Vec3& n : normals) {
        // Top and bottom need another up direction, because +Z would be parallel to their normal
        // and the cross product below would vanish.
        const Vec3 up = n.z != 0 ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
        const Vec3 right = Cross(Vec3{-n.x, -n.y, -n.z}, up);  // as seen from outside
        // Side faces are cut into rows along the height; top and bottom stay whole.
        const int rows = n.z != 0 ? 1 : std::max(request.segments, 1);
        // Index of the face's first vertex; all six faces share one vertex list.
        const auto base = static_cast<uint16_t>(shape.vertices.size());
        for (int row = 0; row <= rows; ++row)
            for (int column = 0; column < 2; ++column) {
                // Position on the face from -1 to 1, across and then up. Two rows give the heights
                // -1, 0 and 1.
                const float c[2] = {column == 0 ? -1.0f : 1.0f,
                                    -1.0f + 2.0f * static_cast<float>(row) / static_cast<float>(rows)};
                ShapeVertex v;
                // A cube of half-edge size, or a box of that half-width and
                // the given height; resting on z = 0 either way.
                const float halfHeight = request.boxHeight > 0 ? request.boxHeight / 2 : request.size;
                // Adding halfHeight puts the lower end at zero. Size 1 with boxHeight 3 spans z
                // from 0 to 3 and x and y from -1 to 1; without a boxHeight the same size gives a
                // cube with z from 0 to 2.
                v.position = {request.size * (n.x + right.x * c[0] + up.x * c[1]),
                              request.size * (n.y + right.y * c[0] + up.y * c[1]),
                              halfHeight * (n.z + right.z * c[0] + up.z * c[1]) + halfHeight};
                v.normal = n;
                v.u = (c[0] + 1) * 0.5f;
                v.v = (1 - c[1]) * 0.5f;
                shape.vertices.push_back(v);
            }
        for (int row = 0; row < rows; ++row) {
            // A row holds two vertices, so a and b are the lower pair and d and c the pair above
            // them.
            const auto a = static_cast<uint16_t>(base + row * 2), b = static_cast<uint16_t>(a + 1),
                       c = static_cast<uint16_t>(a + 3), d = static_cast<uint16_t>(a + 2);
            shape.Triangle(a, b, c);
            shape.Triangle(a, c, d);
        }
    }
    return shape;
}

// A globe of rings from pole to pole with twice as many segments around it, resting on z = 0. The
// upper limit of 100 rings gives 101 * 201 = 20301 vertices.
Shape MakeSphere(const MeshShape& request)
{
    Shape shape;
    const int rings = request.cells, segments = rings * 2;
    const float pi = 3.14159265358979f;
    // Both loops include their last value. The final column lies on the first one but has u = 1
    // instead of 0; sharing those vertices would squeeze the whole texture backwards into the last
    // segment.
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s) {
            const float theta = pi * static_cast<float>(r) / static_cast<float>(rings);
            const float phi = 2 * pi * static_cast<float>(s) / static_cast<float>(segments);
            ShapeVertex v;
            // On a unit sphere the normal is also the point itself, so the position is this vector
            // scaled and lifted.
            v.normal = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            v.position = {request.size * v.normal.x, request.size * v.normal.y, request.size * (v.normal.z + 1)};
            v.u = static_cast<float>(s) / static_cast<float>(segments);
            v.v = static_cast<float>(r) / static_cast<float>(rings);
            shape.vertices.push_back(v);
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const auto a = static_cast<uint16_t>(r * (segments + 1) + s), b = static_cast<uint16_t>(a + 1),
                       d = static_cast<uint16_t>(a + segments + 1), c = static_cast<uint16_t>(d + 1);
            // In the first ring a and b both lie on the pole, and in the last one c and d do. One
            // triangle of the cell has no area there and is left out; rings between them get both.
            if (r > 0)
                shape.Triangle(a, b, c);
            if (r < rings - 1)
                shape.Triangle(a, c, d);
        }
    return shape;
}

// A standing quad facing +Y, which a billboard node turns toward the camera.
Shape MakeBillboard(const MeshShape& request)
{
    Shape shape;
    // Size is half the width but height is the full height, so the quad stands on z = 0.
    const float corners[4][2] = {{-1, 0}, {1, 0}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
        ShapeVertex v;
        v.position = {c[0] * request.size, 0, c[1] * request.height};
        v.normal = {0, 1, 0};
        v.u = (c[0] + 1) * 0.5f;
        v.v = 1 - c[1];
        shape.vertices.push_back(v);
    }
    shape.Triangle(0, 1, 2);
    shape.Triangle(0, 2, 3);
    return shape;
}

// Packs r, g, b, a into the A8R8G8B8 order of a Direct3D vertex colour. {1, 0.5, 0, 1} becomes
// 0xFFFF8000, as 0.5 * 255 + 0.5 is 128.
uint32_t PackColor(const float c[4])
{
    // Clamping comes first: a channel above 1 would spill into its neighbour's bits, and
    // converting a negative float to an unsigned integer is undefined.
    auto byte = [](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

}  // namespace

// Builds the shape once and then writes it into one frame for each requested time. Every check
// comes before the first change to the node, so on failure the node is as it was and error says
// why.
bool AddShapeMesh(ScenePack::GeomObject* node, const MeshShape& request, std::string* error)
{
    struct Range {
        const char* shape;
        int low, high;
    };
    // Within 16-bit indices.
    if (request.shape == "box" && (request.segments < 1 || request.segments > 64)) {
        *error = "segments out of range for box (1..64)";
        return false;
    }
    // Only these two shapes depend on cells, so the setting isn't checked for the others.
    for (const Range& r : {Range{"terrain", 1, 250}, Range{"sphere", 3, 100}})
        if (request.shape == r.shape && (request.cells < r.low || request.cells > r.high)) {
            *error = "cells out of range for " + request.shape + " (" + std::to_string(r.low) + ".." +
                     std::to_string(r.high) + ")";
            return false;
        }
    Shape shape;
    if (request.shape == "terrain")
        shape = MakeTerrain(request);
    else if (request.shape == "box")
        shape = MakeBox(request);
    else if (request.shape == "sphere")
        shape = MakeSphere(request);
    else if (request.shape == "billboard")
        shape = MakeBillboard(request);
    else {
        *error = "unknown shape \"" + request.shape + "\" (quad, terrain, box, sphere or billboard)";
        return false;
    }
    if (shape.vertices.size() > 65535) {
        *error = "shape has more than 65535 vertices";
        return false;
    }
    const VertexLayout layout = LayoutOf(request.vertexFormat);
    // Accepts plain XYZ positions and those with blend weights; already transformed XYZRHW
    // positions are refused.
    if ((request.vertexFormat & 0xE) != 0x2 && layout.blend < 0) {
        *error = "shapes need XYZ or blended positions";
        return false;
    }
    // With this flag the last blend value isn't a float but four bytes of bone numbers.
    const bool lastBetaBytes = (request.vertexFormat & 0x1000) != 0;
    // The height range comes from the rest shape. Blend weights and gradient colours are therefore
    // the same in every frame, however far it swells.
    float zMin = shape.vertices[0].position.z, zMax = zMin;
    for (const ShapeVertex& v : shape.vertices) {
        zMin = std::min(zMin, v.position.z);
        zMax = std::max(zMax, v.position.z);
    }
    const size_t frames = request.frameTimes.size();
    for (size_t f = 0; f < frames; ++f) {
        ScenePack::MeshFrame* frame = nullptr;
        // Joining puts this mesh beside those already in the frame of the same time, so one node
        // can carry several materials. A time that has no frame yet gets a new one, as does every
        // time when join is off.
        if (request.join)
            for (ScenePack::MeshFrame& existing : *node->mutable_meshframe())
                if (existing.time() == request.frameTimes[f]) {
                    frame = &existing;
                    break;
                }
        if (!frame) {
            frame = node->add_meshframe();
            frame->set_time(request.frameTimes[f]);
        }
        ScenePack::Mesh* mesh = frame->add_mesh();
        if (!request.material.empty())
            mesh->set_materialname(request.material);
        mesh->set_vertexformat(request.vertexFormat);
        mesh->set_numvertices(static_cast<int>(shape.vertices.size()));
        // Frames swell along the normals and back: the last frame equals the
        // first, so the animation loops without a jump.
        const bool end = f == 0 || f + 1 == frames;  // exactly the rest shape, not sin(pi)
        // With five frames, frame 1 has about 0.71 of the morph, frame 2 all of it and frame 4
        // none again. A single frame counts as an end, so the division by frames - 1 is not
        // reached with zero; two frames are both at rest.
        const float swell =
            end ? 0.0f : request.morph * std::sin(3.14159265f * static_cast<float>(f) / static_cast<float>(frames - 1));
        std::string bytes(static_cast<size_t>(layout.stride) * shape.vertices.size(), '\0');
        for (size_t i = 0; i < shape.vertices.size(); ++i) {
            const ShapeVertex& v = shape.vertices[i];
            char* p = bytes.data() + i * static_cast<size_t>(layout.stride);
            const float pos[3] = {v.position.x + v.normal.x * swell, v.position.y + v.normal.y * swell,
                                  v.position.z + v.normal.z * swell};
            std::memcpy(p, pos, sizeof pos);
            // Relative height, 0 at the lowest vertex and 1 at the highest. A flat shape gets 0
            // throughout, which avoids dividing by zero.
            const float t = zMax > zMin ? (v.position.z - zMin) / (zMax - zMin) : 0.0f;
            if (layout.blend >= 0) {
                // Two bones along the height: the lower one holds the base,
                // the upper one the top.
                float weights[5] = {1 - t, t, 0, 0, 0};
                // The bone bytes take up one of the counted blend values. XYZB2 with bone bytes
                // stores one float, 1 - t, then the bytes; without them it stores both 1 - t and
                // t.
                const int floats = layout.blendCount - (lastBetaBytes ? 1 : 0);
                std::memcpy(p + layout.blend, weights, static_cast<size_t>(floats) * 4);
                if (lastBetaBytes) {
                    // The first two numbers select the entries with index 0 and 1 in the mesh's
                    // bone list, filled further down in the order of request.bones.
                    const uint8_t bones[4] = {0, 1, 255, 255};
                    std::memcpy(p + layout.blend + floats * 4, bones, 4);
                }
            }
            if (layout.normal >= 0) {
                const float normal[3] = {v.normal.x, v.normal.y, v.normal.z};
                std::memcpy(p + layout.normal, normal, sizeof normal);
            }
            if (layout.diffuse >= 0) {
                // The colour runs from `color` at the base to `color2` at the top; a vertex a
                // quarter of the way up takes three quarters of the first.
                float c[4];
                for (int k = 0; k < 4; ++k)
                    c[k] = request.color[k] + (request.color2[k] - request.color[k]) * t;
                const uint32_t packed = PackColor(c);
                std::memcpy(p + layout.diffuse, &packed, 4);
            }
            for (int set = 0; set < layout.sets; ++set) {
                // Set 0 repeats `tile` times over the shape; later sets span
                // it once (light maps).
                const float scale = set == 0 ? request.tile : 1.0f;
                // Four values are ready so that a set of any size can be copied: one float takes u
                // alone, three take u, v, 0 and four take u, v, 0, 1.
                const float uv[4] = {v.u * scale, v.v * scale, 0, 1};
                std::memcpy(p + layout.setOffset[set], uv, static_cast<size_t>(layout.setFloats[set]) * 4);
            }
        }
        mesh->set_vertices(bytes);
        mesh->set_numindices(static_cast<int>(shape.indices.size()));
        mesh->set_indices(std::string(reinterpret_cast<const char*>(shape.indices.data()), shape.indices.size() * 2));
        // The bone list is stored with each mesh, so every frame repeats it.
        for (size_t b = 0; b < request.bones.size(); ++b) {
            ScenePack::Bone* bone = mesh->add_bone();
            bone->set_name(request.bones[b]);
            bone->set_index(static_cast<int>(b));
        }
    }
    return true;
}

// Gives each object without keys a single identity key at time 0, so that every object has at
// least one. Call it after all keys are in: an identity key added too early would stay in front of
// the real ones. A second call changes nothing.
void Finish(ScenePack::Scene* scene)
{
    auto fill = [](ScenePack::ObjectProperties* o) {
        if (o->matrixframe_size() == 0)
            AddKey(o, 0, Identity());
    };
    for (auto& n : *scene->mutable_geomobject())
        fill(n.mutable_object());
    for (auto& l : *scene->mutable_light())
        fill(l.mutable_object());
    for (auto& c : *scene->mutable_camera())
        fill(c.mutable_object());
}

// ---------------------------------------------------------------------------
// Text description

namespace {

constexpr float kPi = 3.14159265358979f;

// Splits a line on blanks; a run in "double" or 'single' quotes keeps its
// blanks (the quotes themselves are dropped). '#' outside quotes ends the line.
bool Tokenize(const std::string& line, std::vector<std::string>* tokens, std::string* error)
{
    std::string current;
    // Tells an empty quoted token from no token at all: "" yields an empty string, while a run of
    // blanks yields nothing.
    bool inToken = false;
    char quote = 0;
    for (char c : line) {
        // Inside quotes a blank, a '#' and the other kind of quote are plain characters.
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                current += c;
            continue;
        }
        // A quote may open in the middle of a token, so parent="Scene Root" is one token,
        // parent=Scene Root.
        if (c == '"' || c == '\'') {
            quote = c;
            inToken = true;
        } else if (c == '#') {
            // A token in progress is still stored after the loop, so a#b gives a.
            break;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            // Counting '\r' as a blank lets files with Windows line ends read the same.
            if (inToken)
                tokens->push_back(current);
            current.clear();
            inToken = false;
        } else {
            current += c;
            inToken = true;
        }
    }
    if (quote) {
        *error = "unterminated quote";
        return false;
    }
    if (inToken)
        tokens->push_back(current);
    return true;
}

// Empty parts in the middle are kept but one after a final comma is not: "a,,b" gives three parts
// and "a," one. Empty text gives none.
std::vector<std::string> SplitComma(const std::string& text)
{
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(text);
    while (std::getline(in, cur, ','))
        parts.push_back(cur);
    return parts;
}

// The whole string must be a number, so "1.5x" fails. The output is written even then, here with
// 1.5, so a caller must not use it after a failure.
bool ToFloat(const std::string& s, float* out)
{
    char* end = nullptr;
    *out = std::strtof(s.c_str(), &end);
    return !s.empty() && end && *end == '\0';
}

// Decimal, or hexadecimal with 0x (vertex formats); a leading 0 is not octal.
bool ToInt(const std::string& s, int* out)
{
    char* end = nullptr;
    // "010" is 10 and "0x10" is 16. A bare "0x" is read as decimal and fails at the x.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const long v = std::strtol(s.c_str(), &end, hex ? 16 : 10);
    *out = static_cast<int>(v);
    return !s.empty() && end && *end == '\0';
}

// The number of parts must match exactly. If a later part is bad, the earlier ones have already
// been written.
bool ToFloats(const std::string& s, size_t count, float* out)
{
    const std::vector<std::string> parts = SplitComma(s);
    if (parts.size() != count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (!ToFloat(parts[i], &out[i]))
            return false;
    return true;
}

// One line of the description. A key given twice keeps its last value, and the readers remove each
// value as they use it.
struct Item {
    std::string kind;
    std::string name;
    std::map<std::string, std::string> values;  // key=value pairs; a bare word maps to ""
};

// Reads a description one line at a time into a scene it doesn't own. Between lines it remembers
// the current material, node and object, because map, mesh and key lines belong to the item before
// them. Handlers take the settings they know out of the item, and whatever is left over is
// reported as an error.
class DescriptionReader {
public:
    DescriptionReader(const std::string& baseDir, ScenePack::Scene* scene) : m_BaseDir(baseDir), m_pScene(scene) {}

    // Needs at least one token. An item that fails part way can already have been added to the
    // scene, so after an error the scene is incomplete.
    bool Line(const std::vector<std::string>& tokens, std::string* error)
    {
        Item item;
        item.kind = tokens[0];
        size_t first = 1;
        // For these kinds the second token is taken whole, even if it contains '='. For a key it
        // is the time, for metadata the text itself.
        static const char* const kNamed[] = {"image", "material", "map", "node", "light", "camera", "key", "metadata"};
        for (const char* k : kNamed)
            if (item.kind == k) {
                if (tokens.size() < 2) {
                    *error = item.kind + " needs a name";
                    return false;
                }
                item.name = tokens[1];
                first = 2;
            }
        for (size_t i = first; i < tokens.size(); ++i) {
            // Splits at the first '=', so a value may contain further ones: a=b=c sets a to b=c.
            const size_t eq = tokens[i].find('=');
            if (eq == std::string::npos)
                item.values[tokens[i]] = "";
            else
                item.values[tokens[i].substr(0, eq)] = tokens[i].substr(eq + 1);
        }
        // These point into this call's local item and the caller's string, so the helpers below
        // may run only while Line is running.
        m_pItem = &item;
        m_pError = error;
        bool ok = false;
        if (item.kind == "image")
            ok = Image();
        else if (item.kind == "material")
            ok = Material();
        else if (item.kind == "map")
            ok = Map();
        else if (item.kind == "node")
            ok = Node();
        else if (item.kind == "light")
            ok = Light();
        else if (item.kind == "camera")
            ok = Camera();
        else if (item.kind == "key")
            ok = Key();
        else if (item.kind == "mesh")
            ok = Mesh();
        else if (item.kind == "environment")
            ok = Environment();
        else if (item.kind == "metadata") {
            m_pScene->set_metadata(item.name);
            ok = true;
        } else
            return Fail("unknown item \"" + item.kind + "\"");
        // Leftover settings are looked at only after success; otherwise their message would
        // replace the handler's own.
        return ok && Unused();
    }

private:
    // Returns false so that a handler can report and leave in one statement.
    bool Fail(const std::string& why)
    {
        *m_pError = why;
        return false;
    }

    bool Has(const char* key) { return m_pItem->values.count(key) != 0; }

    // Removes the setting it returns, so a second Take of the same key gives the fallback. A
    // handler that needs to know later whether a key was there must ask Has first.
    std::string Take(const char* key, const std::string& fallback = "")
    {
        auto it = m_pItem->values.find(key);
        if (it == m_pItem->values.end())
            return fallback;
        std::string v = it->second;
        m_pItem->values.erase(it);
        return v;
    }

    // Only the presence counts, not the value: twosided=0 switches the flag on just like twosided.
    bool Flag(const char* key)
    {
        if (!Has(key))
            return false;
        Take(key);
        return true;
    }

    // An absent key is a success and leaves the output alone, so callers put their default there
    // first. Int and Color work the same way.
    bool Float(const char* key, float* out)
    {
        if (!Has(key))
            return true;
        if (!ToFloat(Take(key), out))
            return Fail(std::string("bad number for ") + key);
        return true;
    }

    bool Int(const char* key, int* out)
    {
        if (!Has(key))
            return true;
        if (!ToInt(Take(key), out))
            return Fail(std::string("bad integer for ") + key);
        return true;
    }

    bool Color(const char* key, ScenePack::Color* out)
    {
        if (!Has(key))
            return true;
        // Parsed into a local array so that a bad list leaves the colour as it was.
        float c[4];
        if (!ToFloats(Take(key), 4, c))
            return Fail(std::string(key) + " needs r,g,b,a");
        SetColor(out, c[0], c[1], c[2], c[3]);
        return true;
    }

    // Turns a misspelt setting into an error instead of ignoring it. With several left over, the
    // first in alphabetical order is named.
    bool Unused()
    {
        if (m_pItem->values.empty())
            return true;
        return Fail("unknown setting \"" + m_pItem->values.begin()->first + "\" for " + m_pItem->kind);
    }

    bool Image()
    {
        std::string data;
        if (Has("file")) {
            std::string path = Take("file");
            // A relative path is taken from the base directory, while one starting with '/' is
            // used as it is.
            if (!path.empty() && path[0] != '/' && !m_BaseDir.empty())
                path = m_BaseDir + "/" + path;
            std::ifstream in(path, std::ios::binary);
            if (!in)
                return Fail("cannot read " + path);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            data = bytes.str();
        } else {
            // Without a file the image is made of one repeated byte: bytes=16 fill=255 gives
            // sixteen bytes of 0xFF, and with neither setting the data is empty. If a file is
            // given too, these keys stay unread and are reported as unknown.
            int count = 0, fill = 0;
            if (!Int("bytes", &count) || !Int("fill", &fill))
                return false;
            if (count < 0)
                return Fail("negative byte count");
            data.assign(static_cast<size_t>(count), static_cast<char>(fill));
        }
        AddImage(m_pScene, m_pItem->name, data);
        return true;
    }

    bool Material()
    {
        ScenePack::Material* m = AddMaterial(m_pScene, m_pItem->name);
        float power = 0;
        int alphaRef = 0;
        if (!Color("diffuse", m->mutable_diffuse()) || !Color("ambient", m->mutable_ambient()) ||
            !Color("specular", m->mutable_specular()) || !Color("emissive", m->mutable_emissive()) ||
            !Float("power", &power))
            return false;
        m->set_power(power);
        m->set_twosided(Flag("twosided"));
        // Set only when given, because the pack records whether the field is present and the dump
        // shows it only then.
        if (Has("alpharef")) {
            if (!Int("alpharef", &alphaRef))
                return false;
            m->set_alpharef(alphaRef);
        }
        if (Has("metadata"))
            m->set_metadata(Take("metadata"));
        // Map lines that follow attach to this material until the next one.
        m_pMaterial = m;
        return true;
    }

    bool Map()
    {
        if (!m_pMaterial)
            return Fail("map before any material");
        // Width and height start at -1, meaning not given; the fields then stay unset.
        int address = 0, channel = 0, width = -1, height = -1;
        if (!Int("address", &address) || !Int("channel", &channel) || !Int("width", &width) ||
            !Int("height", &height))
            return false;
        std::vector<std::string> textures;
        if (Has("textures"))
            textures = SplitComma(Take("textures"));
        ScenePack::TextureMap* map = AddMap(m_pMaterial, m_pItem->name, textures, address, channel);
        if (width >= 0)
            map->set_width(width);
        if (height >= 0)
            map->set_height(height);
        if (Has("metadata"))
            map->set_metadata(Take("metadata"));
        return true;
    }

    // Shared by nodes, lights and cameras. It makes the object current, so following key lines go
    // to it.
    bool ObjectSettings(ScenePack::ObjectProperties* o)
    {
        o->set_parentname(Take("parent", "Scene Root"));
        int start = 0, end = -1;
        if (!Int("start", &start) || !Int("end", &end))
            return false;
        o->set_animtimestart(start);
        // Kept aside because AddKey sets the end time on every call; Key puts this value back
        // afterwards. -1 lets the end follow the keys.
        m_nExplicitEnd = end;
        if (Has("metadata"))
            o->set_metadata(Take("metadata"));
        m_pObject = o;
        return true;
    }

    bool Node()
    {
        m_pNode = AddNode(m_pScene, m_pItem->name);
        return ObjectSettings(m_pNode->mutable_object());
    }

    bool Light()
    {
        static const std::map<std::string, ScenePack::Light::Type> kTypes = {
            {"point", ScenePack::Light::POINT},
            {"spot", ScenePack::Light::SPOT},
            {"directional", ScenePack::Light::DIRECTIONAL}};
        const auto type = kTypes.find(Take("type", "point"));
        if (type == kTypes.end())
            return Fail("light type is point, spot or directional");
        ScenePack::Light* light = AddLight(m_pScene, m_pItem->name, type->second);
        // Clears the current node, so a mesh line after a light is an error and doesn't land on an
        // earlier node.
        m_pNode = nullptr;
        if (!ObjectSettings(light->mutable_object()) || !Color("diffuse", light->mutable_diffuse()) ||
            !Color("specular", light->mutable_specular()) || !Color("ambient", light->mutable_ambient()))
            return false;
        struct Field {
            const char* key;
            void (ScenePack::Light::*set)(float);
        };
        // Pairs each key with its setter. A setter runs only when the key is present, so fields
        // that aren't mentioned stay unset.
        const Field fields[] = {{"range", &ScenePack::Light::set_range},
                                {"falloff", &ScenePack::Light::set_falloff},
                                {"theta", &ScenePack::Light::set_theta},
                                {"phi", &ScenePack::Light::set_phi}};
        for (const Field& f : fields)
            if (Has(f.key)) {
                float v = 0;
                if (!Float(f.key, &v))
                    return false;
                (light->*f.set)(v);
            }
        if (Has("atten")) {
            float a[3];
            if (!ToFloats(Take("atten"), 3, a))
                return Fail("atten needs constant,linear,quadratic");
            light->set_attenconst(a[0]);
            light->set_attenlinear(a[1]);
            light->set_attenquad(a[2]);
        }
        if (Has("exclude"))
            for (const std::string& n : SplitComma(Take("exclude")))
                light->add_excludedobject(n);
        return true;
    }

    bool Camera()
    {
        // The field of view is vertical and in degrees here; it is turned into radians for the
        // matrix.
        float fov = 60, aspect = 4.0f / 3.0f, zNear = 1, zFar = 1000;
        if (!Float("fov", &fov) || !Float("aspect", &aspect) || !Float("near", &zNear) || !Float("far", &zFar))
            return false;
        Matrix16 projection = PerspectiveFov(fov * kPi / 180, aspect, zNear, zFar);
        // An orthographic size replaces the perspective matrix but keeps the same near and far.
        // Field of view and aspect are still accepted then, without effect.
        if (Has("ortho")) {
            float wh[2];
            if (!ToFloats(Take("ortho"), 2, wh))
                return Fail("ortho needs width,height");
            projection = Orthographic(wh[0], wh[1], zNear, zFar);
        }
        ScenePack::Camera* camera = AddCamera(m_pScene, m_pItem->name, projection);
        m_pNode = nullptr;
        return ObjectSettings(camera->mutable_object());
    }

    // Adds one key to the latest node, light or camera. Its time stands where other items have
    // their name.
    bool Key()
    {
        if (!m_pObject)
            return Fail("key before any node, light or camera");
        int time = 0;
        if (!ToInt(m_pItem->name, &time))
            return Fail("key needs a time in ms");
        Matrix16 m = Identity();
        // A full matrix excludes the separate parts: scale, rotate or translate on the same line
        // stay unread and are reported as unknown.
        if (Has("matrix")) {
            if (!ToFloats(Take("matrix"), 16, m.data()))
                return Fail("matrix needs 16 numbers");
        } else {
            float s = 1, r[3] = {0, 0, 0}, t[3] = {0, 0, 0};
            if (!Float("scale", &s))
                return false;
            if (Has("rotate") && !ToFloats(Take("rotate"), 3, r))
                return Fail("rotate needs x,y,z in degrees");
            if (Has("translate") && !ToFloats(Take("translate"), 3, t))
                return Fail("translate needs x,y,z");
            const float k = kPi / 180;
            // Scales, turns about X, Y and Z, then moves, so the translation itself is neither
            // scaled nor turned. With scale=2 rotate=0,0,90 translate=5,0,0 the point (1,0,0) goes
            // to (2,0,0), then (0,2,0), then (5,2,0).
            m = Multiply(Multiply(Multiply(Multiply(Scaling(s, s, s), RotationX(r[0] * k)), RotationY(r[1] * k)),
                                  RotationZ(r[2] * k)),
                         Translation(t[0], t[1], t[2]));
        }
        AddKey(m_pObject, time, m);
        // Must follow AddKey, which has just set the end to this key's time. With end=2000 and
        // keys at 0 and 1000 the range still ends at 2000.
        if (m_nExplicitEnd >= 0)
            m_pObject->set_animtimeend(m_nExplicitEnd);
        return true;
    }

    bool Mesh()
    {
        if (!m_pNode)
            return Fail("mesh must follow a node");
        MeshShape request;
        request.shape = Take("shape", "quad");
        request.material = Take("material");
        int seed = 1;
        // For a box, height means the full height of the box and is taken here, so the general
        // height setting below finds nothing left to read.
        if (request.shape == "box" && Has("height")) {
            if (!Float("height", &request.boxHeight))
                return false;
            // Written as a negated comparison so that a value that is not a number fails as well.
            if (!(request.boxHeight > 0))
                return Fail("height of a box must be above 0");
        }
        if (!Float("size", &request.size) || !Int("fvf", &request.vertexFormat) || !Float("height", &request.height) ||
            !Int("cells", &request.cells) || !Float("tile", &request.tile) || !Float("morph", &request.morph) ||
            !Int("seed", &seed) || !Int("segments", &request.segments))
            return false;
        request.seed = static_cast<uint32_t>(seed);
        if (Has("frames")) {
            // Given times replace the request's defaults instead of adding to them.
            request.frameTimes.clear();
            for (const std::string& t : SplitComma(Take("frames"))) {
                int v = 0;
                if (!ToInt(t, &v))
                    return Fail("frames needs times in ms");
                request.frameTimes.push_back(v);
            }
        }
        // Must be asked before the loop below, which removes color2 from the item.
        const bool gradient = Has("color2");
        for (const auto& [key, out] : {std::pair<const char*, float*>{"color", request.color}, {"color2", request.color2}})
            if (Has(key) && !ToFloats(Take(key), 4, out))
                return Fail(std::string(key) + " needs r,g,b,a");
        // Without a second colour both ends are equal, so the mesh gets one even colour.
        if (!gradient)
            std::copy(request.color, request.color + 4, request.color2);
        if (Has("bones"))
            request.bones = SplitComma(Take("bones"));
        request.join = Flag("join");
        if (Has("hole")) {
            if (request.shape != "terrain" || !ToFloats(Take("hole"), 4, request.hole))
                return Fail("hole needs x0,y0,x1,y1 on a terrain");
            request.hasHole = true;
        }
        // A quad uses only material, size, format and frame times. Other mesh settings are read
        // and checked but change nothing.
        if (request.shape == "quad") {
            AddQuadMesh(m_pNode, request.material, request.size, request.vertexFormat, request.frameTimes);
            return true;
        }
        std::string why;
        if (!AddShapeMesh(m_pNode, request, &why))
            return Fail(why);
        return true;
    }

    bool Environment()
    {
        // The scene has a single environment, so a second line overwrites the ambient colour, if
        // it gives one, and adds to the excluded names.
        ScenePack::Environment* env = m_pScene->mutable_environment();
        if (!Color("ambient", env->mutable_ambient()))
            return false;
        if (Has("exclude"))
            for (const std::string& n : SplitComma(Take("exclude")))
                env->add_ambientexcludedobject(n);
        return true;
    }

    std::string m_BaseDir;
    ScenePack::Scene* m_pScene;
    ScenePack::Material* m_pMaterial = nullptr;
    // Target of mesh lines; null until the first node and again after a light or camera.
    ScenePack::GeomObject* m_pNode = nullptr;
    // Target of key lines: the latest node, light or camera.
    ScenePack::ObjectProperties* m_pObject = nullptr;
    int m_nExplicitEnd = -1;
    Item* m_pItem = nullptr;
    std::string* m_pError = nullptr;
};

}  // namespace

// Reads line by line and stops at the first error, reported with its line number. The scene then
// keeps what was added up to that point and hasn't been through Finish.
bool ParseDescription(const std::string& text, const std::string& baseDir, ScenePack::Scene* scene,
                      std::string* error)
{
    DescriptionReader reader(baseDir, scene);
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank lines and comments are counted too, so the number matches what an editor shows.
        ++number;
        std::vector<std::string> tokens;
        std::string why;
        if (!Tokenize(line, &tokens, &why) || (!tokens.empty() && !reader.Line(tokens, &why))) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    // Only at the end of the text is it known which objects got no key, since key lines come after
    // their object.
    Finish(scene);
    return true;
}

// Replaces an existing file. Flushing before the result is formed lets a write error held back by
// buffering still count as a failure.
bool WritePack(const ScenePack::Scene& scene, const std::string& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return out && scene.SerializeToOstream(&out) && out.flush();
}

// ---------------------------------------------------------------------------
// Dump

namespace {

const char* AddressName(D3DTEXTUREADDRESS mode)
{
    // The order follows the Direct3D address modes, which count from 1; anything outside 1 to 4
    // prints as "?".
    static const char* const kNames[] = {"?", "wrap", "mirror", "clamp", "border"};
    return mode >= 1 && mode <= 4 ? kNames[mode] : "?";
}

void PrintColor(std::ostream& out, const char* label, const ScenePack::Color& c)
{
    out << ' ' << label << '=' << c.r() << ',' << c.g() << ',' << c.b() << ',' << c.a();
}

// Children are positions in the node list, not pointers, since that list moves in memory as it
// grows.
struct TreeNode {
    std::string kind;
    std::string name;
    std::string detail;
    std::vector<size_t> children;
};

}  // namespace

void Dump(const ScenePack::Scene& scene, std::ostream& out)
{
    out << "images " << scene.textureimage_size() << ", materials " << scene.material_size() << ", nodes "
        << scene.geomobject_size() << ", lights " << scene.light_size() << ", cameras " << scene.camera_size()
        << ", items "
        << scene.textureimage_size() + scene.material_size() + scene.geomobject_size() + scene.light_size() +
               scene.camera_size()
        << "\n";
    for (const auto& image : scene.textureimage())
        out << "image " << image.name() << " (" << image.data().size() << " bytes)\n";

    for (const auto& m : scene.material()) {
        out << "material " << m.name();
        PrintColor(out, "diffuse", m.diffuse());
        out << " power=" << m.power() << (m.twosided() ? " twosided" : "");
        if (m.has_alpharef())
            out << " alpharef=" << m.alpharef();
        out << "\n";
        for (const auto& map : m.texturemap()) {
            const int a = map.addressmodes();
            const TextureAddressModes modes = DecodeTextureAddressModes(a);
            out << "  map " << map.typename_() << " channel=" << map.texcoordchannel() << " address=" << a << " ("
                << AddressName(modes.u) << '/' << AddressName(modes.v) << ")";
            if (TextureMapKind(map.typename_()) >= 9)
                out << " (not read by materials)";
            if (map.texture_size() == 0)
                out << " textures: (none)";
            else {
                out << " textures:";
                for (const auto& t : map.texture())
                    out << ' ' << t;
            }
            out << "\n";
        }
    }

    // Hierarchy: every node under its parent, unknown parents under SceneRoot.
    std::vector<TreeNode> nodes(1);
    nodes[0].kind = "root";
    nodes[0].name = "SceneRoot";
    // The first object with a name keeps it, so children of a duplicated name all go under the
    // first.
    std::map<std::string, size_t> byName;
    // Parent names are collected first and looked up once everything is listed, as a parent may
    // come later in the scene than its child.
    std::vector<std::pair<size_t, std::string>> parents;
    auto add = [&](const char* kind, const ScenePack::ObjectProperties& o, const std::string& detail) {
        nodes.push_back({kind, o.name(), detail, {}});
        byName.emplace(o.name(), nodes.size() - 1);
        parents.emplace_back(nodes.size() - 1, o.parentname());
    };
    for (const auto& g : scene.geomobject()) {
        std::string detail;
        if (g.meshframe_size() > 0)
            detail = std::to_string(g.meshframe(0).mesh_size()) + " meshes, " + std::to_string(g.meshframe_size()) +
                     " frames";
        add("node", g.object(), detail);
    }
    for (const auto& l : scene.light())
        add("light", l.object(), "");
    for (const auto& c : scene.camera())
        add("camera", c.object(), "");
    for (const auto& [index, parent] : parents) {
        auto it = byName.find(parent);
        // Position 0 is the root; it takes objects with an unknown parent and those that name
        // themselves.
        const size_t p = (it == byName.end() || it->second == index) ? 0 : it->second;
        nodes[p].children.push_back(index);
    }
    out << "hierarchy:\n";
    std::vector<bool> seen(nodes.size(), false);
    // A std::function because the lambda calls itself, which one held in an auto variable can't do
    // by name.
    std::function<void(size_t, int)> print = [&](size_t i, int depth) {
        if (seen[i])
            return;  // a parent cycle: print each node once
        seen[i] = true;
        out << std::string(static_cast<size_t>(depth) * 2 + 2, ' ') << nodes[i].name;
        if (i != 0)
            out << " [" << nodes[i].kind << (nodes[i].detail.empty() ? "" : ", " + nodes[i].detail) << "]";
        out << "\n";
        for (size_t c : nodes[i].children)
            print(c, depth + 1);
    };
    print(0, 0);
    // If A names B as parent and B names A, neither can be reached from the root. They are listed
    // here so that no object is missing from the dump.
    for (size_t i = 1; i < nodes.size(); ++i)
        if (!seen[i])
            out << "  (in a parent cycle) " << nodes[i].name << "\n";

    // Indexed by the enum's value, so the order must match Light::Type.
    static const char* const kLightTypes[] = {"point", "spot", "directional"};
    for (const auto& l : scene.light()) {
        out << "light " << l.object().name() << " type=" << kLightTypes[l.type()];
        PrintColor(out, "diffuse", l.diffuse());
        if (l.type() != ScenePack::Light::DIRECTIONAL)
            out << " range=" << l.range() << " atten=" << l.attenconst() << ',' << l.attenlinear() << ','
                << l.attenquad();
        if (l.type() == ScenePack::Light::SPOT)
            out << " theta=" << l.theta() << " phi=" << l.phi() << " falloff=" << l.falloff();
        if (l.excludedobject_size() > 0) {
            out << " excludes:";
            for (const auto& n : l.excludedobject())
                out << ' ' << n;
        }
        out << "\n";
    }
    for (const auto& c : scene.camera()) {
        out << "camera " << c.object().name();
        const auto& p = c.projectionmatrix();
        // Checked before the elements are read by position.
        if (p.values_size() != 16) {
            out << " (projection has " << p.values_size() << " values)\n";
            continue;
        }
        // Undoes PerspectiveFov, with rows and columns counted from 1. There m33 is q and m43 is
        // -near * q, so m43 / (1 - m33) is far, and (1 - 1 / m33) of that is near. For 1 and 1000,
        // q is about 1.001, giving 1000 and 0.001 * 1000 = 1. An m22 of 1.732 is a half angle of
        // 30 degrees, so 60 in all.
        const float m11 = p.values(0), m22 = p.values(5), m33 = p.values(10), m43 = p.values(14), m44 = p.values(15);
        if (m44 > 0)
            out << " ortho " << 2 / m11 << 'x' << 2 / m22;
        else
            out << " fov=" << std::setprecision(4) << 2 * std::atan(1 / m22) * 180 / kPi << " deg aspect=" << m22 / m11
                << " near=" << (1 - 1 / m33) * (m43 / (1 - m33)) << " far=" << m43 / (1 - m33);
        // Precision stays set on a stream, so it goes back to the default of 6 for the numbers
        // that follow.
        out << std::setprecision(6) << "\n";
    }
    out << "animations:\n";
    // A single key is only a fixed pose, so the list starts at two.
    auto anim = [&](const ScenePack::ObjectProperties& o) {
        if (o.matrixframe_size() < 2)
            return;
        out << "  " << o.name() << ": " << o.matrixframe_size() << " keys, " << o.animtimestart() << ".."
            << o.animtimeend() << " ms\n";
    };
    for (const auto& g : scene.geomobject())
        anim(g.object());
    for (const auto& l : scene.light())
        anim(l.object());
    for (const auto& c : scene.camera())
        anim(c.object());
    if (scene.has_metadata())
        out << "metadata: " << scene.metadata() << "\n";
}

}  // namespace scenepack
