// Making scene packs: building ScenePack::Scene messages from code or from the
// compact text description (format in README.md next to this file), writing
// them to disk, and dumping a pack as readable text. Used by the scenepack
// tool, by the tests for their fixtures and by the benchmarks.
#pragma once
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Scene/Scene.pb.h"

namespace scenepack {

// A 4 x 4 matrix in row order, row vectors (translation in the fourth row).
using Matrix16 = std::array<float, 16>;

Matrix16 Identity();
Matrix16 Multiply(const Matrix16& a, const Matrix16& b);
Matrix16 Translation(float x, float y, float z);
Matrix16 Scaling(float x, float y, float z);
Matrix16 RotationX(float radians);
Matrix16 RotationY(float radians);
Matrix16 RotationZ(float radians);
// Left-handed projections, depth 0..1.
Matrix16 PerspectiveFov(float fovY, float aspect, float zNear, float zFar);
Matrix16 Orthographic(float width, float height, float zNear, float zFar);

void SetMatrix(ScenePack::Matrix* out, const Matrix16& m);
void SetColor(ScenePack::Color* out, float r, float g, float b, float a);

// Builders: each appends one item and returns it for further filling. Node
// properties get no keys here; AddKey appends them and keeps animTimeEnd at
// the last key's time.
ScenePack::TextureImage* AddImage(ScenePack::Scene* scene, const std::string& name, const std::string& data);
ScenePack::Material* AddMaterial(ScenePack::Scene* scene, const std::string& name);
ScenePack::TextureMap* AddMap(ScenePack::Material* material, const std::string& typeName,
                              const std::vector<std::string>& textures, int addressModes = 0, int channel = 0);
ScenePack::GeomObject* AddNode(ScenePack::Scene* scene, const std::string& name,
                               const std::string& parent = "Scene Root");
ScenePack::Light* AddLight(ScenePack::Scene* scene, const std::string& name, ScenePack::Light::Type type,
                           const std::string& parent = "Scene Root");
ScenePack::Camera* AddCamera(ScenePack::Scene* scene, const std::string& name, const Matrix16& projection,
                             const std::string& parent = "Scene Root");
void AddKey(ScenePack::ObjectProperties* object, int timeMs, const Matrix16& m);
// A quad of two triangles in the XY plane, size units from the centre to each
// edge, in the given vertex format; one mesh frame per time.
void AddQuadMesh(ScenePack::GeomObject* node, const std::string& material, float size, int vertexFormat = 0x112,
                 const std::vector<int>& frameTimes = {0});
// A generated mesh: "terrain" (a height field of cells x cells squares over
// -size..size, relief up to height), "box" (half-edge size), "sphere"
// (radius size, cells rings), "billboard" (a quad standing on z = 0, size to
// each side, height tall, facing +Y). Boxes and spheres rest on z = 0.
// Texture-coordinate set 0 repeats tile times over the shape, later sets span
// it once. A vertex format with diffuse colours blends from color (lowest
// vertex) to color2 (highest); blended positions get two bones along the
// height (bytes 0, 1, 255, 255 when the last beta holds bone bytes). With
// several frames, the frames swell along the normals by up to morph and back.
struct MeshShape {
    std::string shape;
    std::string material;
    float size = 1;
    float height = 1;
    int cells = 16;
    int segments = 1;     // rows of the box's side faces, for meshes that bend
    float boxHeight = 0;  // a box this tall instead of a cube; 0: a cube
    float tile = 1;
    int vertexFormat = 0x112;
    std::vector<int> frameTimes = {0};
    float morph = 0;
    float color[4] = {1, 1, 1, 1};
    float color2[4] = {1, 1, 1, 1};
    std::vector<std::string> bones;
    uint32_t seed = 1;
    // Added to the node's frames of the same times (a node of several
    // meshes) instead of as frames of their own.
    bool join = false;
    // A terrain leaves out the cells whose centres lie in x0, y0 .. x1, y1.
    bool hasHole = false;
    float hole[4] = {0, 0, 0, 0};
};
bool AddShapeMesh(ScenePack::GeomObject* node, const MeshShape& shape, std::string* error);
// Byte size of one vertex of a flexible vertex format.
int VertexStride(int vertexFormat);

// Gives every node without keys one identity key at 0, as readers expect.
void Finish(ScenePack::Scene* scene);

// Reads the text description into scene. File references are resolved
// against baseDir. On failure returns false with "line N: reason" in error.
bool ParseDescription(const std::string& text, const std::string& baseDir, ScenePack::Scene* scene,
                      std::string* error);

bool WritePack(const ScenePack::Scene& scene, const std::string& path);

// Item counts, node hierarchy, materials with maps, lights, cameras and
// animations.
void Dump(const ScenePack::Scene& scene, std::ostream& out);

}  // namespace scenepack
