// The generated mesh shapes of the scene-pack writer: records the mesh
// build accepts, front faces that survive counter-clockwise culling, the
// vertex formats the test scene uses (two texture sets, vertex colours, the
// blended form with bone bytes), vertex-animation frames that loop, and the
// test scene's description as a whole.
#include <gtest/gtest.h>

#include <d3d9_test.h>
#include <d3dx9.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "Scene/Mesh.h"
#include "Scene/Scene.pb.h"
#include "ScenePackWriter.h"

namespace {

// Three packed floats, 12 bytes in all, so a vertex position or normal can be copied straight into
// it.
struct V3 {
    float x, y, z;
};

// The bytes sit at whatever offset the vertex format gives, so they are copied rather than read
// through a float pointer. The offset is not checked: at + 12 must not pass the end of the string.
V3 ReadV3(const std::string& bytes, size_t at)
{
    V3 v;
    std::memcpy(&v, bytes.data() + at, 12);
    return v;
}

// Indices are 16-bit values stored in a byte string. The argument counts indices, not bytes, so
// index 5 is read from bytes 10 and 11.
uint16_t Index(const ScenePack::Mesh& m, int i)
{
    uint16_t v;
    std::memcpy(&v, m.indices().data() + i * 2, 2);
    return v;
}

// Returns a reference into the scene, so the scene must outlive it. That is why the tests keep the
// parsed scene in a named local before taking the mesh.
const ScenePack::Mesh& FirstMesh(const ScenePack::Scene& scene, int node, int frame = 0)
{
    return scene.geomobject(node).meshframe(frame).mesh(0);
}

// A parse error is recorded as a test failure but does not stop the caller, which still gets
// whatever was filled in. The "." is the folder for images, and the short descriptions passed here
// name none.
ScenePack::Scene Parse(const std::string& description)
{
    ScenePack::Scene scene;
    std::string error;
    EXPECT_TRUE(scenepack::ParseDescription(description, ".", &scene, &error)) << error;
    return scene;
}

// Counts triangles that the device would cull (counter-clockwise seen from
// the side their vertex normals point to) and degenerate ones.
struct Winding {
    int front = 0, back = 0, degenerate = 0;
};

// Judges each triangle by the sign of its face normal against the sum of its three vertex normals.
// The sum is not normalised because only the sign counts. normalOffset is the byte offset of the
// normal in a vertex: 12 right after the position, 28 when blend data lies between them.
Winding CountWinding(const ScenePack::Mesh& m, int normalOffset)
{
    const int stride = scenepack::VertexStride(m.vertexformat());
    Winding w;
    for (int t = 0; t < m.numindices(); t += 3) {
        V3 p[3], n{0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const size_t at = static_cast<size_t>(Index(m, t + k)) * stride;
            p[k] = ReadV3(m.vertices(), at);
            const V3 vn = ReadV3(m.vertices(), at + normalOffset);
            n = {n.x + vn.x, n.y + vn.y, n.z + vn.z};
        }
        // Cross product of two edges, then its dot with the summed normals. For (0,0,0), (1,0,0),
        // (0,1,0) with normals (0,0,1), c is (0,0,1) and n is (0,0,3), so d is 3:
        // counter-clockwise, a back face. Swapping the last two corners gives -3, a front face.
        const V3 a{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
        const V3 b{p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
        const V3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        const float d = c.x * n.x + c.y * n.y + c.z * n.z;
        // Tested before the sign, so that rounding noise on a triangle without area is not taken
        // for a facing. A face standing at right angles to its summed normals lands here too.
        if (std::fabs(d) < 1e-9f)
            ++w.degenerate;
        else if (d < 0)
            ++w.front;  // clockwise seen from outside in a right-handed frame
        else
            ++w.back;
    }
    return w;
}

TEST(ShapeMeshes, EveryShapeBuildsAcceptedRecordsWithFrontFacesOutward)
{
    struct Case {
        const char* line;
        int vertices;
        int triangles;
        int normalOffset;
    };
    // Terrain with 4 cells has 5 x 5 vertices and 4 x 4 x 2 triangles. A box has four vertices for
    // each of six faces, so that edges stay hard. The sphere has 5 rings of 9 columns, and its
    // quads at the two poles shrink to single triangles, which takes off 2 x 8. The segmented box
    // has 4 x 4 x 2 side triangles and 2 x 2 on the ends, 36 in all.
    const Case cases[] = {
        {"mesh shape=terrain size=10 cells=4 height=2 fvf=0x212", 25, 32, 12},
        {"mesh shape=box size=1.5 fvf=0x112", 24, 12, 12},
        {"mesh shape=sphere size=1 cells=4 fvf=0x112", 5 * 9, 4 * 8 * 2 - 2 * 8, 12},
        {"mesh shape=billboard size=2 height=5 fvf=0x112", 4, 2, 12},
        {"mesh shape=box size=1 fvf=0x152 color=1,0,0,1", 24, 12, 12},
        {"mesh shape=box size=1 fvf=0x111C bones=A,B", 24, 12, 28},
        // Four rows on each side face: 4 x (5 x 2) + 2 x 4 vertices.
        {"mesh shape=box size=1 segments=4 fvf=0x111C bones=A,B", 48, 36, 28},
    };
    for (const Case& c : cases) {
        const ScenePack::Scene scene = Parse(std::string("node N\n") + c.line + "\n");
        ASSERT_EQ(scene.geomobject_size(), 1) << c.line;
        const ScenePack::Mesh& m = FirstMesh(scene, 0);
        // A null result means the record is accepted; the same check is applied to the full test
        // scene further down.
        EXPECT_EQ(Mesh::CheckRecord(m), nullptr) << c.line;
        EXPECT_EQ(m.numvertices(), c.vertices) << c.line;
        EXPECT_EQ(m.numindices(), c.triangles * 3) << c.line;
        const Winding w = CountWinding(m, c.normalOffset);
        EXPECT_EQ(w.back, 0) << c.line << ": faces wound for culling";
        EXPECT_EQ(w.degenerate, 0) << c.line;
        // With no back and no degenerate faces this should follow, but it also fails if the index
        // count is wrong, so an empty mesh cannot pass.
        EXPECT_EQ(w.front, c.triangles) << c.line;
    }
}

TEST(ShapeMeshes, TerrainCarriesUnitNormalsAndTwoTextureSets)
{
    const ScenePack::Scene scene = Parse("node T\nmesh shape=terrain size=40 cells=8 height=3 tile=10 fvf=0x212\n");
    const ScenePack::Mesh& m = FirstMesh(scene, 0);
    // Position 12, normal 12 and two texture sets of 8 bytes each make 40. The offsets written out
    // in the loop depend on this layout, so the test stops here if it changes.
    ASSERT_EQ(scenepack::VertexStride(0x212), 40);
    // Minima start far above and maxima far below any expected value, so the first vertex replaces
    // them all.
    float minU0 = 1e9f, maxU0 = -1e9f, minU1 = 1e9f, maxU1 = -1e9f, minZ = 1e9f, maxZ = -1e9f;
    for (int i = 0; i < m.numvertices(); ++i) {
        const size_t at = static_cast<size_t>(i) * 40;
        const V3 p = ReadV3(m.vertices(), at), n = ReadV3(m.vertices(), at + 12);
        // The squared length is compared, which needs no root because 1 squared is still 1.
        EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-4f);
        EXPECT_GT(n.z, 0.3f) << "terrain normals point up";
        EXPECT_LE(std::fabs(p.x), 40.0f);
        EXPECT_LE(std::fabs(p.y), 40.0f);
        minZ = std::min(minZ, p.z);
        maxZ = std::max(maxZ, p.z);
        float uv[4];
        // Both texture sets follow the normal at offset 24 as u0, v0, u1, v1, so uv[0] belongs to
        // the diffuse set and uv[2] to the light-map set.
        std::memcpy(uv, m.vertices().data() + at + 24, 16);
        minU0 = std::min(minU0, uv[0]);
        maxU0 = std::max(maxU0, uv[0]);
        minU1 = std::min(minU1, uv[2]);
        maxU1 = std::max(maxU1, uv[2]);
    }
    EXPECT_FLOAT_EQ(minU0, 0);
    EXPECT_FLOAT_EQ(maxU0, 10) << "the diffuse set repeats tile times";
    EXPECT_FLOAT_EQ(minU1, 0);
    EXPECT_FLOAT_EQ(maxU1, 1) << "the light-map set spans the terrain once";
    EXPECT_GT(maxZ - minZ, 1.0f) << "a height field, not a plane";
}

TEST(ShapeMeshes, VertexColoursBlendFromFootToTop)
{
    const ScenePack::Scene scene =
        Parse("node C\nmesh shape=box size=1 fvf=0x152 color=1,0,0,1 color2=0,0,1,0.5\n");
    const ScenePack::Mesh& m = FirstMesh(scene, 0);
    const int stride = scenepack::VertexStride(0x152);
    // Position 12, normal 12, colour 4 and one texture set 8 make 36, which puts the colour at
    // offset 24.
    ASSERT_EQ(stride, 36);
    std::set<uint32_t> seen;
    for (int i = 0; i < m.numvertices(); ++i) {
        const size_t at = static_cast<size_t>(i) * stride;
        const V3 p = ReadV3(m.vertices(), at);
        uint32_t colour;
        std::memcpy(&colour, m.vertices().data() + at + 24, 4);
        // The box stands on z = 0 and has no rows between foot and top, so each vertex must carry
        // one of the two pure colours. The description gives r,g,b,a while the vertex holds ARGB:
        // an alpha of 0.5 is 127.5 of 255, rounded up to 0x80.
        if (p.z < 0.01f)
            EXPECT_EQ(colour, 0xFFFF0000u) << "foot: the first colour, as ARGB";
        else
            EXPECT_EQ(colour, 0x800000FFu) << "top: the second colour";
        seen.insert(colour);
    }
    // Proves that both ends were met. The checks in the loop alone would also pass if every vertex
    // lay at the foot.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(ShapeMeshes, BlendedFormCarriesWeightsAndBoneBytes)
{
    // A pillar: half a unit to each side, three tall, in four rows.
    const ScenePack::Scene scene =
        Parse("node S\nmesh shape=box size=0.5 height=3 segments=4 fvf=0x111C bones=Base,Tip\n");
    const ScenePack::Mesh& m = FirstMesh(scene, 0);
    std::set<float> rows;
    // Position 12, three weights 12, four bone bytes 4, normal 12 and texture set 8 make 48.
    // Weights therefore start at 12, bone bytes at 24 and the normal at 28.
    ASSERT_EQ(scenepack::VertexStride(0x111C), 48);
    ASSERT_EQ(m.bone_size(), 2);
    EXPECT_EQ(m.bone(0).name(), "Base");
    EXPECT_EQ(m.bone(1).index(), 1);
    for (int i = 0; i < m.numvertices(); ++i) {
        const char* v = m.vertices().data() + static_cast<size_t>(i) * 48;
        float p[3], w[3];
        uint8_t bones[4];
        std::memcpy(p, v, 12);
        std::memcpy(w, v + 12, 12);
        std::memcpy(bones, v + 24, 4);
        EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-6f);
        // The weight is the height divided by the box's 3 units: the row at 0.75 gives the upper
        // bone 0.25 and leaves 0.75 for the rest, the foot gives it 0 and the top 1.
        EXPECT_NEAR(w[1], p[2] / 3.0f, 1e-6f) << "the upper bone weighs with the height";
        EXPECT_LE(std::fabs(p[0]), 0.5f);
        EXPECT_LE(std::fabs(p[1]), 0.5f);
        rows.insert(p[2]);
        EXPECT_EQ(bones[0], 0);
        EXPECT_EQ(bones[1], 1);
        // Only two bones are named, so the last two of the four slots hold 255 instead of a bone
        // index.
        EXPECT_EQ(bones[2], 255);
        EXPECT_EQ(bones[3], 255);
        float n[3];
        std::memcpy(n, v + 28, 12);
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f) << "the normal follows the blend data";
    }
    // Exact float comparison works here because multiples of 0.75 have exact binary forms. A
    // missing, extra or slightly shifted row changes the set.
    EXPECT_EQ(rows, (std::set<float>{0, 0.75f, 1.5f, 2.25f, 3}));
}

TEST(ShapeMeshes, MorphFramesSwellAlongNormalsAndComeBack)
{
    const ScenePack::Scene scene = Parse("node B\nmesh shape=sphere size=1 cells=4 frames=0,500,1000 morph=0.5\n");
    const auto& node = scene.geomobject(0);
    ASSERT_EQ(node.meshframe_size(), 3);
    EXPECT_EQ(node.meshframe(1).time(), 500);
    const ScenePack::Mesh &first = node.meshframe(0).mesh(0), &middle = node.meshframe(1).mesh(0),
                          &last = node.meshframe(2).mesh(0);
    // Compared byte for byte, so that playback can jump from the last frame to the first without a
    // visible step. EXPECT_TRUE keeps the raw bytes out of the failure message.
    EXPECT_TRUE(first.vertices() == last.vertices()) << "the loop closes";
    for (int i = 0; i < first.numvertices(); ++i) {
        // The description names no fvf, so this 32 relies on the default format: position 12,
        // normal 12, one texture set 8.
        const size_t at = static_cast<size_t>(i) * 32;
        const V3 a = ReadV3(first.vertices(), at), b = ReadV3(middle.vertices(), at), n = ReadV3(first.vertices(), at + 12);
        // Each vertex moves by morph times its own normal. At the pole, where the normal is
        // (0,0,1), only z changes, by 0.5.
        EXPECT_NEAR(b.x - a.x, 0.5f * n.x, 1e-5f);
        EXPECT_NEAR(b.y - a.y, 0.5f * n.y, 1e-5f);
        EXPECT_NEAR(b.z - a.z, 0.5f * n.z, 1e-5f);
    }
}

TEST(ShapeMeshes, BadShapeSettingsNameTheLine)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"node N\nmesh shape=cone\n", "line 2: unknown shape \"cone\""},
        {"node N\nmesh shape=box fvf=0x104\n", "line 2: shapes need XYZ or blended positions"},
        {"node N\nmesh shape=box color=1,0\n", "line 2: color needs r,g,b,a"},
        {"node N\nmesh shape=terrain cells=x\n", "line 2: bad integer for cells"},
        {"node N\nmesh shape=terrain cells=300\n", "line 2: cells out of range for terrain"},
        {"node N\nmesh shape=box wobble=3\n", "line 2: unknown setting \"wobble\" for mesh"},
        {"node N\nmesh shape=box segments=0\n", "line 2: segments out of range for box"},
        {"node N\nmesh shape=box height=0\n", "line 2: height of a box must be above 0"},
    };
    for (const Case& c : cases) {
        ScenePack::Scene scene;
        std::string error;
        EXPECT_FALSE(scenepack::ParseDescription(c.text, ".", &scene, &error)) << c.text;
        // rfind with position 0 can match only at the start, which makes this a prefix test: the
        // message may go on after the expected text. The name checks further down use the same
        // form.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave: " << error;
    }
}

// The test scene's description holds what the scene must show.
TEST(TestSceneDescription, HoldsEveryKindOfItemTheSceneNeeds)
{
    std::ifstream in(TARN_TEST_SCENE_DESCRIPTION);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    // Images are read from texgen's folder of the build.
    const std::string pack = TARN_TEST_SCENE;
    // Cuts the pack's path at its last slash and puts the sibling folder in place of the file
    // name: "out/scene.bin" would give "out/texgen".
    const std::string textures = pack.substr(0, pack.rfind('/')) + "/texgen";
    ScenePack::Scene scene;
    std::string error;
    ASSERT_TRUE(scenepack::ParseDescription(text.str(), textures, &scene, &error)) << error;

    EXPECT_EQ(scene.light_size(), 2);
    // Two views, and the director's: four pair cameras, an animated one and the main one.
    EXPECT_EQ(scene.camera_size(), 8);
    int pairs = 0, animated = 0, dummies = 0, bendingBones = 0;
    for (const auto& camera : scene.camera()) {
        pairs += camera.object().name().rfind("Camera_d", 0) == 0;
        // One matrix frame is only a fixed pose, so at least two are needed to count as animated.
        // The comparisons add 0 or 1 to the counters.
        animated += camera.object().name().rfind("Camera_t01_4_", 0) == 0 && camera.object().matrixframe_size() >= 2;
    }
    for (const auto& node : scene.geomobject()) {
        dummies += node.object().name().rfind("Camera_dummy", 0) == 0;
        bendingBones += node.object().name() == "PillarTop" && node.object().matrixframe_size() >= 3;
    }
    EXPECT_EQ(pairs, 4);
    EXPECT_EQ(dummies, 4);
    EXPECT_EQ(animated, 1);
    EXPECT_EQ(bendingBones, 1);
    // Each flag is raised by the first item that shows its feature and stays up, so the features
    // may be spread over different nodes in any order.
    bool billboard = false, occluder = false, morph = false, skinned = false, colours = false, lightMapped = false;
    for (const auto& node : scene.geomobject()) {
        const std::string& name = node.object().name();
        billboard |= name.rfind("bb_", 0) == 0;
        occluder |= name.find("Occluder") != std::string::npos;
        morph |= node.meshframe_size() >= 2;
        for (const auto& frame : node.meshframe())
            for (const auto& m : frame.mesh()) {
                EXPECT_EQ(Mesh::CheckRecord(m), nullptr) << name;
                skinned |= m.vertexformat() == 0x111C;
                // 0x40 is the flag for a diffuse colour in the vertex format, so it is tested as a
                // bit and not as a whole value.
                colours |= (m.vertexformat() & 0x40) != 0;
            }
    }
    for (const auto& m : scene.material())
        for (const auto& map : m.texturemap())
            lightMapped |= map.typename_() == "Light" && map.texcoordchannel() == 1;
    EXPECT_TRUE(billboard && occluder && morph && skinned && colours && lightMapped);
    // Images stored in the pack are the generated files, not filler.
    ASSERT_EQ(scene.textureimage_size(), 2);
    EXPECT_EQ(scene.textureimage(0).data().compare(0, 4, "DDS "), 0);
    // The cast matters: where char is signed, the byte 0xFF would read as -1 and never equal 255.
    // The checks on TGA and JPEG bytes cast for the same reason.
    EXPECT_EQ(static_cast<uint8_t>(scene.textureimage(1).data()[0]), 0xFF) << "a JPEG stream";
}

// texgen's files in the containers and formats the scene reads: DXT DDS
// with a full mip chain, true-colour TGA, baseline JPEG.
TEST(TestSceneTextures, GeneratedFilesHaveTheirFormats)
{
    const std::string pack = TARN_TEST_SCENE;
    const std::string dir = pack.substr(0, pack.rfind('/')) + "/texgen/";
    // A file that cannot be opened gives an empty string, which the size assertions after each
    // call turn into a failure before any byte is indexed.
    auto read = [&](const char* name) {
        std::ifstream in(dir + name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    // Reads past the end give 0 instead of touching foreign memory. The value is taken in the
    // machine's byte order, which has to be little-endian to match the DDS header.
    auto u32 = [](const std::string& s, size_t at) {
        uint32_t v = 0;
        if (at + 4 <= s.size())
            std::memcpy(&v, s.data() + at, 4);
        return v;
    };
    struct Dds {
        const char* name;
        const char* fourCC;
        uint32_t size, levels, blockBytes;
    };
    for (const Dds& d : {Dds{"Grass.dds", "DXT1", 256, 9, 8}, Dds{"TreeLeaves.dds", "DXT5", 128, 8, 16}}) {
        const std::string s = read(d.name);
        ASSERT_GE(s.size(), 128u) << d.name;
        EXPECT_EQ(s.compare(0, 4, "DDS "), 0) << d.name;
        // File offsets count the 4-byte magic: height at 12, width at 16, mip count at 28 and the
        // compression code at 84.
        EXPECT_EQ(u32(s, 12), d.size);
        EXPECT_EQ(u32(s, 16), d.size);
        EXPECT_EQ(u32(s, 28), d.levels) << d.name << ": a full chain";
        EXPECT_EQ(s.compare(84, 4, d.fourCC), 0) << d.name;
        // Starts from the 4-byte magic plus the 124-byte header. Each level adds its 4 x 4 blocks,
        // at least one even for the 2 and 1 texel levels. For the grass the levels hold 5463
        // blocks of 8 bytes, so the file is 43832 bytes long.
        size_t expected = 128;
        for (uint32_t w = d.size; w >= 1; w /= 2)
            expected += std::max(1u, w / 4) * std::max(1u, w / 4) * d.blockBytes;
        EXPECT_EQ(s.size(), expected) << d.name;
    }
    struct Tga {
        const char* name;
        int size, bits;
    };
    for (const Tga& t : {Tga{"Shadows.tga", 128, 24}, Tga{"Checker.tga", 64, 32}, Tga{"Plaster.tga", 64, 24}}) {
        const std::string s = read(t.name);
        ASSERT_GE(s.size(), 18u) << t.name;
        EXPECT_EQ(s[2], 2) << t.name << ": uncompressed true colour";
        EXPECT_EQ(static_cast<uint8_t>(s[12]) | static_cast<uint8_t>(s[13]) << 8, t.size);
        EXPECT_EQ(s[16], t.bits) << t.name;
        // Only the width is read from the header; the height is covered by the total size.
        // Shadows.tga needs 18 + 128 x 128 x 3 = 49170 bytes, which leaves no room for an ID field
        // or a footer.
        EXPECT_EQ(s.size(), 18u + static_cast<size_t>(t.size) * t.size * t.bits / 8) << t.name;
    }
    const std::string jpeg = read("Bricks.jpg");
    ASSERT_GE(jpeg.size(), 4u);
    // The start marker FF D8 and the end marker FF D9 together show that the stream was written to
    // its end.
    EXPECT_EQ(static_cast<uint8_t>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(jpeg[1]), 0xD8);
    EXPECT_EQ(static_cast<uint8_t>(jpeg[jpeg.size() - 2]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(jpeg[jpeg.size() - 1]), 0xD9);
}

// A device on the null backend for reading generated textures.
class GeneratedTextures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Chosen before the Direct3D object is created, so that the object and its device use this
        // backend.
        d3d9_test::SetBackend("null");
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));  // the null backend draws nowhere
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
    }
    void TearDown() override
    {
        // Runs even when an assertion in SetUp ended it early, so either pointer may still be
        // null. The device goes before the object that created it.
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }
    static std::string PathOf(const char* name)
    {
        const std::string pack = TARN_TEST_SCENE;
        return pack.substr(0, pack.rfind('/')) + "/texgen/" + name;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

// The grass repeats ten times over the terrain and the water's bump map over
// the lake: across each edge of the image its colour changes no more than
// between neighbouring rows and columns inside it, or every repeat shows as
// a line. The bump map holds unit normals that lean only a little.
TEST_F(GeneratedTextures, TiledTexturesWrapWithoutASeam)
{
  for (const char* name : {"Grass.dds", "Bump.dds"}) {
    SCOPED_TRACE(name);
    const std::string path = PathOf(name);
    IDirect3DTexture9* texture = nullptr;
    // Loads just the top level, converted to 32-bit texels and without filtering, so the test
    // compares what the decoder yields and not a resampled image. System memory keeps the texture
    // lockable.
    ASSERT_EQ(D3DXCreateTextureFromFileExA(device, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
                                           D3DPOOL_SYSTEMMEM, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr,
                                           &texture),
              D3D_OK);
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    const int w = static_cast<int>(desc.Width), h = static_cast<int>(desc.Height);
    // Pitch is in bytes and may exceed the width times 4, so the row is found by byte address
    // before the cast to texels. The pointer holds only until UnlockRect.
    auto at = [&](int x, int y) {
        return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x];
    };
    // Sums the absolute differences of the three colour channels, from 0 to 765. The loop stops
    // before bit 24, so alpha has no say.
    auto distance = [](uint32_t a, uint32_t b) {
        int d = 0;
        for (int shift = 0; shift < 24; shift += 8)
            d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        return d;
    };
    // Mean change from row y to the next (down) and from column x to the
    // next (across); the last step wraps to the first row or column.
    auto rowStep = [&](int y) {
        double sum = 0;
        for (int x = 0; x < w; ++x)
            sum += distance(at(x, y), at(x, (y + 1) % h));
        return sum / w;
    };
    auto columnStep = [&](int x) {
        double sum = 0;
        for (int y = 0; y < h; ++y)
            sum += distance(at(x, y), at((x + 1) % w, y));
        return sum / h;
    };
    // The wrap crosses the edge of a 4 x 4 compression block, so it is
    // weighed against the steps across the other block edges.
    double rows = 0, columns = 0;
    // Takes the last row of each block except the bottom one, whose step is the wrap itself. With
    // 256 rows that is y = 3 to 251, 63 steps, matching the divisor h / 4 - 1. The image must be
    // more than one block high, or that divisor is 0.
    for (int y = 3; y + 1 < h; y += 4)
        rows += rowStep(y);
    for (int x = 3; x + 1 < w; x += 4)
        columns += columnStep(x);
    rows /= h / 4 - 1;
    columns /= w / 4 - 1;
    // Twice the mean inner step is allowed, since single edges scatter around the mean. A flat
    // image would pass with 0 against 0, which is why the bump map is also checked for flatness.
    EXPECT_LE(rowStep(h - 1), 2 * rows) << "bottom to top; inside " << rows;
    EXPECT_LE(columnStep(w - 1), 2 * columns) << "right to left; inside " << columns;
    if (std::string(name) == "Bump.dds") {
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t c = at(x, y);
                // Maps a channel from 0..255 to -1..1, with red as x, green as y and blue as z.
                // The texel (128, 128, 255) becomes about (0.004, 0.004, 1), a normal standing
                // straight up.
                const double nx = ((c >> 16) & 0xFF) / 127.5 - 1, ny = ((c >> 8) & 0xFF) / 127.5 - 1,
                             nz = (c & 0xFF) / 127.5 - 1;
                const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
                // The length may be off by a tenth because 8-bit channels and compression round
                // the vector. For a unit normal, nz of 0.8 is a lean of about 37 degrees.
                bad += length < 0.9 || length > 1.1 || nz < 0.8;
            }
        EXPECT_EQ(bad, 0) << "texels that are no gently leaning unit normal";
        EXPECT_GT(rows + columns, 1.0) << "a flat map";
    }
    texture->UnlockRect(0);
    texture->Release();
  }
}

// The water's sky cube: six square faces, bright above the horizon and dark
// below it, the top (+Y) brighter than the bottom (-Y).
TEST_F(GeneratedTextures, TheEnvironmentCubeHasSkyAboveAndGroundBelow)
{
    IDirect3DCubeTexture9* cube = nullptr;
    std::ifstream in(PathOf("Environment.dds"), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(device, bytes.data(), UINT(bytes.size()), D3DX_DEFAULT, 1, 0,
                                                      D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3DX_FILTER_NONE,
                                                      D3DX_DEFAULT, 0, nullptr, nullptr, &cube),
              D3D_OK);
    // Mean of all three channels over one face, scaled to 0..1: a white face gives 1, and a texel
    // of 128, 192, 255 counts as 575 / 765, about 0.75. Each face is unlocked before the next is
    // locked.
    auto brightness = [&](D3DCUBEMAP_FACES face) {
        D3DLOCKED_RECT lr;
        EXPECT_EQ(cube->LockRect(face, 0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        D3DSURFACE_DESC desc;
        cube->GetLevelDesc(0, &desc);
        double sum = 0;
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x) {
                const uint32_t c = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) +
                                                                     y * lr.Pitch)[x];
                sum += ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF);
            }
        cube->UnlockRect(face, 0);
        return sum / (desc.Width * desc.Height * 3 * 255);
    };
    const double top = brightness(D3DCUBEMAP_FACE_POSITIVE_Y), bottom = brightness(D3DCUBEMAP_FACE_NEGATIVE_Y);
    const double side = brightness(D3DCUBEMAP_FACE_POSITIVE_X);
    EXPECT_GT(top, 0.45);
    EXPECT_LT(bottom, 0.3);
    // The side face takes in both sky and ground, so it is only required to be brighter than the
    // all-ground bottom.
    EXPECT_GT(side, bottom);
    cube->Release();
}

}  // namespace
