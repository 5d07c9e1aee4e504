// The scene-pack writer: the text description, and the dump.
#include "ScenePackWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "Scene/ScenePackReader.h"

namespace {

// Tests both directions of the text tooling for scene packs: ParseDescription turns a line-based
// description into a ScenePack::Scene, and Dump prints such a scene as readable text. Describe
// parses text that is expected to be valid, reports the parser's message if it is not, and hands
// back the scene for inspection. The error tests call ParseDescription directly, because there a
// false result is what they want. Relative image paths are resolved against the directory passed
// in, which is the current one for Describe.
ScenePack::Scene Describe(const std::string& text)
{
    ScenePack::Scene scene;
    std::string error;
    EXPECT_TRUE(scenepack::ParseDescription(text, ".", &scene, &error)) << error;
    return scene;
}

TEST(ScenePackDescription, ItemsAndSettings)
{
    // Order matters in the text: a map belongs to the material above it, and keys and meshes
    // belong to the node above them. The parent, by contrast, is given by name.
    const ScenePack::Scene s = Describe(R"(
# comment line
image a.dds bytes=10 fill=65
material Stone diffuse=0.5,0.25,1,1 power=8 twosided alpharef=128 metadata='{"k": "a b"}'
map Diffuse textures=a.dds,b.dds address=40 channel=1 width=64 height=32
node Top
key 0 translate=1,2,3
key 0100 rotate=0,0,90 scale=2
node Kid parent=Top end=500 # trailing comment
mesh material=Stone size=2 fvf=0x212 frames=0,40
light Spot type=spot range=9 atten=1,2,3 theta=0.5 phi=1 exclude=Top,Kid parent=Top
camera Cam fov=90 aspect=2 near=1 far=100
environment ambient=1,1,1,1 exclude=Kid
metadata "free text"
)");
    ASSERT_EQ(s.textureimage_size(), 1);
    // fill is a byte value, and 65 is 'A'.
    EXPECT_EQ(s.textureimage(0).data(), std::string(10, 'A'));
    const ScenePack::Material& m = s.material(0);
    EXPECT_EQ(m.diffuse().g(), 0.25f);
    EXPECT_TRUE(m.twosided());
    EXPECT_EQ(m.alpharef(), 128);
    // The single quotes keep the spaces and the inner double quotes together as one value.
    EXPECT_EQ(m.metadata(), R"({"k": "a b"})");
    ASSERT_EQ(m.texturemap_size(), 1);
    EXPECT_EQ(m.texturemap(0).addressmodes(), 40);
    EXPECT_EQ(m.texturemap(0).texture_size(), 2);
    EXPECT_EQ(m.texturemap(0).height(), 32);

    const ScenePack::ObjectProperties& top = s.geomobject(0).object();
    // A node without a parent setting gets this default name.
    EXPECT_EQ(top.parentname(), "Scene Root");
    ASSERT_EQ(top.matrixframe_size(), 2);
    // The end time comes from the last key. It was written as 0100 and must be read as decimal
    // 100, not as octal 64.
    EXPECT_EQ(top.animtimeend(), 100);
    EXPECT_EQ(top.matrixframe(0).matrix().values(12), 1);  // translation row
    EXPECT_EQ(top.matrixframe(0).matrix().values(14), 3);
    // Scale 2 then a quarter turn about Z: X goes to 2Y.
    EXPECT_NEAR(top.matrixframe(1).matrix().values(1), 2, 1e-5);

    const ScenePack::GeomObject& kid = s.geomobject(1);
    EXPECT_EQ(kid.object().parentname(), "Top");
    // Kid has no key line, yet it needs one matrix to have a position.
    EXPECT_EQ(kid.object().matrixframe_size(), 1);  // identity key added
    ASSERT_EQ(kid.meshframe_size(), 2);
    EXPECT_EQ(kid.meshframe(1).time(), 40);
    // Four corners of 40 bytes each: format 0x212 holds a position (12), a normal (12) and two
    // texture coordinate pairs (16).
    EXPECT_EQ(kid.meshframe(0).mesh(0).vertices().size(), 4u * 40);

    const ScenePack::Light& l = s.light(0);
    EXPECT_EQ(l.type(), ScenePack::Light::SPOT);
    EXPECT_EQ(l.attenquad(), 3);
    EXPECT_EQ(l.excludedobject_size(), 2);
    EXPECT_EQ(l.object().parentname(), "Top");

    const auto& p = s.camera(0).projectionmatrix();
    // Element 5 is the cotangent of half the vertical angle. For 90 degrees it is 1, and 2 *
    // atan(1) gives pi / 2.
    EXPECT_NEAR(2 * std::atan(1 / p.values(5)), 3.14159265f / 2, 1e-5);
    EXPECT_EQ(s.environment().ambientexcludedobject(0), "Kid");
    EXPECT_EQ(s.metadata(), "free text");
    // Required fields that the text leaves out must have been filled in, or the reader would
    // reject the pack.
    EXPECT_TRUE(s.IsInitialized());
}

TEST(ScenePackDescription, ErrorsNameTheLine)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"wobble x", "line 1: unknown item \"wobble\""},
        {"\nmap Diffuse", "line 2: map before any material"},
        {"key 0", "line 1: key before any node"},
        {"node A\nkey x", "line 2: key needs a time"},
        {"node A\nkey 0 matrix=1,2,3", "line 2: matrix needs 16 numbers"},
        {"material M diffuse=1,1", "line 1: diffuse needs r,g,b,a"},
        {"material M shiny=1", "line 1: unknown setting \"shiny\""},
        {"light L type=laser", "line 1: light type"},
        {"node \"open", "line 1: unterminated quote"},
        {"image x file=/nonexistent/file", "line 1: cannot read"},
        {"mesh", "line 1: mesh must follow a node"},
        {"node", "line 1: node needs a name"},
    };
    for (const Case& c : cases) {
        ScenePack::Scene scene;
        std::string error;
        EXPECT_FALSE(scenepack::ParseDescription(c.text, ".", &scene, &error)) << c.text;
        // Searches for a part of the message, so the parser may add detail after it.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
    }
}

TEST(ScenePackDescription, ImageFromFileRelativeToDescription)
{
    const std::string dir = std::string(TARN_BINARY_DIR);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // parser opens it.
    std::ofstream(dir + "/scenepack_image.bin", std::ios::binary) << "IMAGE";
    ScenePack::Scene scene;
    std::string error;
    ASSERT_TRUE(scenepack::ParseDescription("image i.bin file=scenepack_image.bin", dir, &scene, &error)) << error;
    EXPECT_EQ(scene.textureimage(0).data(), "IMAGE");
    std::remove((dir + "/scenepack_image.bin").c_str());
}

TEST(ScenePackDump, ShowsCountsTreeMapsLightsCamerasAnimations)
{
    // Lost names a parent that does not exist, so the dump has to show it under the root instead
    // of dropping it.
    const ScenePack::Scene s = Describe(R"(
image a.dds bytes=3
material Ground
map Light textures=a.dds address=40 channel=1
map Diffuse
node Mover
key 0
key 100 translate=1,0,0
node Rider parent=Mover
light Sun type=directional parent=Mover
camera Cam fov=60 aspect=2 near=1 far=100
node Lost parent=Nowhere
)");
    std::ostringstream out;
    scenepack::Dump(s, out);
    const std::string text = out.str();
    // The tree is matched as one string, which fixes the order of siblings and the indentation as
    // well as the names. The item total is 1 + 1 + 3 + 1 + 1 = 7.
    for (const char* expected : {
             "images 1, materials 1, nodes 3, lights 1, cameras 1, items 7",
             "image a.dds (3 bytes)",
             "  map Light channel=1 address=40 (clamp/clamp) textures: a.dds",
             "  map Diffuse channel=0 address=0 (wrap/wrap) textures: (none)",
             "  SceneRoot\n    Mover [node]\n      Rider [node]\n      Sun [light]\n    Lost [node]\n    Cam [camera]",
             "light Sun type=directional",
             "camera Cam fov=60 deg aspect=2",
             "  Mover: 2 keys, 0..100 ms",
         })
        EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n" << text;
}

}  // namespace
