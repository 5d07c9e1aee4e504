// scene-view --script end to end on the gl backend: a script leans one node,
// bends a skinned pillar through its animation controller and marks a third
// node with its debug box and name; the picture is compared with a reference,
// and the same scene drawn without the script must be rejected. Scripts that
// cannot run end the tool with 1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ScenePackWriter.h"
#include "support/Golden.h"

namespace {

constexpr int kSize = 128;
constexpr int kTolerance = 6, kBudget = 60;

// Flat colours (full ambient, no lights) so that the shapes show. Turner has
// a single key: only the script turns it. Pillar's upper bone bends from
// 200 ms to 1200 ms and holds; without a skinning modifier (the tool runs
// with --skinning off) the pillar stays straight.
const char* const kScene = R"(
material Stone diffuse=0.6,0.6,0.6,1 ambient=0.6,0.6,0.6,1
material Red diffuse=0.8,0.2,0.1,1 ambient=0.8,0.2,0.1,1
node Turner
key 0 translate=0,1.2,0
mesh shape=box material=Red size=0.15 height=1.2
node PillarBase
key 0 translate=0,0,0
key 3000 translate=0,0,0
node PillarTop parent=PillarBase
key 0 translate=0,0,1
key 200 translate=0,0,1
key 1200 rotate=-50,0,0 translate=0,0,1
key 3000 rotate=-50,0,0 translate=0,0,1
node Pillar
key 0
mesh shape=box material=Stone size=0.2 height=2 segments=8 fvf=0x111C bones=PillarBase,PillarTop
node Marker
key 0 translate=0,-1.1,1.4
camera Side fov=50 aspect=1 near=0.5 far=50
key 0 rotate=90,0,90 translate=4.2,0,1.1
environment ambient=1,1,1,1
)";

const char* const kScript = R"(
function lua_Proxy:Init()
  local scene = Proxy:GetScene()
  Turner = scene:GetObject("Turner")
  Pillar = scene:GetGeomObject("Pillar")
  Pillar:AddSkeletalAnimation("bend", "PillarBase", 0, 36)
  Pillar:StartAnimation("bend", 1, true, false)
  Marker = scene:GetObject("Marker")
  Marker:OutputDebugInfo(true)
  Marker:SetBoundingBoxSize(0.4)
end
function lua_Proxy:Render()
  Turner:RotateX(1)
end
)";

class SceneViewScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CACHE_HOME", (std::string(TARN_BINARY_DIR) + "/gl-test-cache").c_str(), 1);
        char pattern[] = "/tmp/scene-view-script-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        ScenePack::Scene scene;
        std::string error;
        ASSERT_TRUE(scenepack::ParseDescription(kScene, "", &scene, &error)) << error;
        ASSERT_TRUE(scenepack::WritePack(scene, folder + "/Script.sss"));
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Runs the tool over the pack (45 frames: 1.5 s, the bend held) with the
    // given extra arguments; returns its exit code, its stderr in *errors.
    int Run(const std::string& extra, std::string* errors = nullptr)
    {
        const std::string command = std::string("'") + TARN_SCENE_VIEW + "' '" + folder +
                                    "/Script.sss' --out '" + folder + "/out' --frames 45 --size 128x128 " +
                                    "--skinning off " + extra + " >/dev/null 2>'" + folder + "/stderr.txt'";
        const int status = std::system(command.c_str());
        if (errors) {
            std::ifstream in(folder + "/stderr.txt");
            errors->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    golden::Image Picture()
    {
        golden::Image image;
        EXPECT_TRUE(golden::ReadPng(folder + "/out/Side.png", image));
        return image;
    }

    std::string folder;
};

TEST_F(SceneViewScript, TurnsBendsAndMarksNodes)
{
    ASSERT_EQ(Run("--script '" + Write("scene.lua", kScript) + "'"), 0);
    const golden::Image image = Picture();
    ASSERT_EQ(image.width, kSize);
    const golden::Result r = golden::CompareWithReference("scene_view_script", image, kTolerance, kBudget);
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(SceneViewScript, TheSceneWithoutItsScriptIsRejected)
{
    ASSERT_EQ(Run(""), 0);
    golden::Image reference;
    ASSERT_TRUE(golden::ReadPng(std::string(TARN_TEST_FIXTURES) + "/golden/scene_view_script.png", reference));
    const golden::Result r = golden::Compare(Picture(), reference, kTolerance, kBudget);
    EXPECT_FALSE(r.ok) << "the unscripted scene passed as scripted";
    EXPECT_GT(r.differing, 300);
}

TEST_F(SceneViewScript, AScriptThatCannotRunEndsTheToolWithOne)
{
    struct Case {
        const char* name;
        const char* script;  // null: the file is missing
        const char* error;   // part of the tool's message
    };
    const Case cases[] = {
        {"syntax.lua", "function lua_Proxy:Init(", "syntax.lua"},
        {"raises.lua", "error('no scene here')", "no scene here"},
        {"init.lua", "function lua_Proxy:Init() error('init fails') end", "Proxy:Init failed"},
        {"missing.lua", nullptr, "cannot read"},
    };
    for (const Case& c : cases) {
        const std::string path = c.script ? Write(c.name, c.script) : folder + "/" + c.name;
        std::string errors;
        EXPECT_EQ(Run("--script '" + path + "'", &errors), 1) << c.name;
        EXPECT_NE(errors.find(c.error), std::string::npos) << c.name << ": " << errors;
        EXPECT_FALSE(std::filesystem::exists(folder + "/out/Side.png")) << c.name;
    }
}

}  // namespace
