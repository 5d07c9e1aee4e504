// Named animations: frames to milliseconds, the reserved frames, plain and
// blended starts, speeds, lengths, progress, stopping, the request record and
// the script-facing forms.
#include "Units/AnimationController.h"

#include "Scene/SceneFixture.h"

#include <lua.hpp>

#include "Lua/LuaTypeBinding.h"
#include "Scene/GeomObject.h"
#include "Scene/Skinning.h"

namespace {

// Gives each test a freshly loaded scene, a frame clock that it moves by hand and a controller
// without entries. The node pointers come from the scene and must not be used after it is
// released.
class ControllerTest : public scene_fixture::SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be checked here before the scene is used.
        ASSERT_FALSE(HasFatalFailure());
        ScenePack::Scene pack;
        scenepack::AddMaterial(&pack, "Stone");
        // Walker: one second of keys, x = ms / 100, whose own span starts
        // at 100 ms; Child follows it.
        for (const char* name : {"Walker", "Other"}) {
            ScenePack::GeomObject* node = scenepack::AddNode(&pack, name);
            // With x = ms / 100 a test can read the track time straight from the node's position:
            // x = 3 means 300 ms. At 30 frames per second, frame 30 is the last key, 1000 ms.
            for (int ms = 0; ms <= 1000; ms += 100)
                scenepack::AddKey(node->mutable_object(), ms, scenepack::Translation(ms / 100.0f, 0, 0));
            // Differs from the first key on purpose, so that a start at the reserved frame (100
            // ms) can be told from a start at frame 0.
            node->mutable_object()->set_animtimestart(100);
        }
        ScenePack::GeomObject* child = scenepack::AddNode(&pack, "Child", "Walker");
        scenepack::AddKey(child->mutable_object(), 0, scenepack::Translation(0, 0, 0));
        scenepack::AddKey(child->mutable_object(), 1000, scenepack::Translation(0, 0, 1));
        scenepack::AddQuadMesh(scenepack::AddNode(&pack, "Morpher"), "Stone", 1, 0x112, {0, 500, 1000});
        // A pillar skinned to two bones; the upper one bends from 0.2 s to 1.2 s.
        std::string error;
        // Adds to the same pack, so the pillars load together with the nodes above. Both pillars
        // use the same bones, which lets one be skinned by the controller's modifier and the other
        // on the device. The bend turns about x, so the top moves in y and z.
        ASSERT_TRUE(scenepack::ParseDescription(R"(
            material PillarSkin diffuse=1,1,1,1
            node PillarBase
            key 0
            node PillarTop parent=PillarBase
            key 0 translate=0,0,1
            key 200 translate=0,0,1
            key 1200 rotate=-50,0,0 translate=0,0,1
            node Pillar
            key 0
            mesh shape=box material=PillarSkin size=0.5 fvf=0x111C bones=PillarBase,PillarTop
            node Pillar2
            key 0
            mesh shape=box material=PillarSkin size=0.5 fvf=0x111C bones=PillarBase,PillarTop
        )", "", &pack, &error))
            << error;
        LoadPack("Controller.sss", pack);
        walker = scene->GetGeomObject("Walker");
        other = scene->GetGeomObject("Other");
        morpher = scene->GetGeomObject("Morpher");
        pillar = scene->GetGeomObject("Pillar");
        // Checks the look-ups once, so that the tests can use these pointers without checking them
        // again.
        ASSERT_TRUE(walker && other && morpher && pillar);
        controller = std::make_unique<AnimationController>();  // its clock starts at the reset frame clock
    }
    // The controller goes first, while the nodes still exist: destroying it takes its skinning
    // modifiers off their meshes.
    void ReleaseTestObjects() override
    {
        controller.reset();
        SceneTest::ReleaseTestObjects();
    }
    // Sets the absolute time in seconds and moves no node. A Step or a scene update has to follow
    // before matrices or vertices show the new time.
    void At(float seconds) { GetGlobalTimer()->SetTime(seconds); }
    // One frame of the node's own animation, under the identity.
    // The highest vertex of the pillar as its vertex buffer holds it.
    D3DXVECTOR3 TopVertex()
    {
        Mesh* mesh = pillar->GetMesh(0);
        const BYTE* data = mesh->GetVertexBuffer()->Lock(false);
        D3DXVECTOR3 top(0, 0, -1e9f);
        for (uint32_t i = 0; i < mesh->GetVertexCount(); ++i) {
            D3DXVECTOR3 p;
            // The position is the first 12 bytes of a vertex, and the stride leads to the next
            // one. Copying avoids reading floats through a byte pointer.
            std::memcpy(&p, data + static_cast<size_t>(i) * mesh->GetStride(), 12);
            // Heights within 1e-4 count as equal, and the larger y then decides. The upright box
            // has several vertices at its top, and rounding must not choose among them.
            if (p.z > top.z + 1e-4f || (std::fabs(p.z - top.z) <= 1e-4f && p.y > top.y))
                top = p;
        }
        return top;
    }
    // Applies the time set by At to one node without a scene update. Tests then read the x
    // translation from _41 of the local matrix.
    static void Step(Object* node)
    {
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        node->UpdateWorldMatrix(&identity);
    }

    std::unique_ptr<AnimationController> controller;
    GeomObject* walker = nullptr;
    GeomObject* other = nullptr;
    GeomObject* morpher = nullptr;
    GeomObject* pillar = nullptr;
};

TEST_F(ControllerTest, FramesBecomeMillisecondsThroughTheFrameDuration)
{
    // The milliseconds in the table hold for this duration; with another frame rate they would all
    // have to be worked out again.
    ASSERT_FLOAT_EQ(walker->GetFrameDuration(), 1.0f / 30);
    struct Case {
        int frame;
        bool substitute;
        uint32_t ms;
    };
    // Frame 1 lasts 33.3 ms and is cut to 33. With substitute set, the reserved frames give the
    // node's own 100 and 1000 ms; without it they give 0. Results outside the unsigned range are
    // clamped instead of wrapping.
    const Case cases[] = {
        {1, true, 33},
        {30, true, 1000},
        {0, true, 0},
        {-5, true, 0},  // before the track: its start
        {2147483647, true, 4294967295u},  // past the unsigned range: its end
        {AnimationController::kAnimationStartFrame, true, 100},
        {AnimationController::kAnimationEndFrame, true, 1000},
        {AnimationController::kAnimationStartFrame, false, 0},
        {AnimationController::kAnimationEndFrame, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnimationController::FrameToMs(walker, c.frame, c.substitute), c.ms) << c.frame;
}

TEST_F(ControllerTest, StartsTheFirstEntryOfTheName)
{
    // Two entries may share a name. The look-up takes the one added first, so "other" is not
    // reached through it.
    controller->AddMatrixAnimation("walk", walker, 0, 30);
    controller->AddMatrixAnimation("walk", other, 0, 30);
    EXPECT_FALSE(controller->IsAnimationStarted("walk"));
    EXPECT_TRUE(controller->Start("walk", 0, -1, false, false));
    EXPECT_TRUE(walker->IsAnimationPlaying(false));
    EXPECT_FALSE(other->IsAnimationPlaying(false));
    EXPECT_EQ(controller->GetCurrent(), controller->GetEntries()[0].get());
    controller->Stop("walk");
    // Stopping shows as speed 0, on the node and also on Child below it.
    EXPECT_FLOAT_EQ(walker->GetAnimationSpeed(), 0);
    EXPECT_FLOAT_EQ(scene->GetObject("Child", 3)->GetAnimationSpeed(), 0);

    const size_t mark = LogMark();
    EXPECT_FALSE(controller->Start("run", 0, 1, false, false));
    controller->Stop("run");
    controller->SetAnimationSpeed("run", 2);
    EXPECT_FLOAT_EQ(controller->GetAnimationLength("run"), 0);
    EXPECT_FALSE(controller->IsAnimationStarted("run"));
    // The texts are compared exactly and in call order, so a changed wording or an additional
    // message fails here. An unknown name otherwise gives false or 0, and Stop and
    // SetAnimationSpeed just log it.
    EXPECT_EQ(scene_fixture::Unstamped(LogSince(mark)),
              "Error at function AnimationController::Start no animation with given name \"run\".\n"
              "Error at function AnimationController::Stop no animation with given name \"run\".\n"
              "Error at function AnimationController::SetAnimationSpeed no animation with given name \"run\".\n"
              "Error at function AnimationController::GetAnimationLength no animation with name \"run\".\n"
              "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown animation "
              "\"run\".\n");
}

TEST_F(ControllerTest, StartedMeansStartedThroughTheController)
{
    controller->AddMatrixAnimation("walk", walker, 0, 30);
    // Starts the node directly, past the controller. The node has an entry, but the controller
    // goes by what it started itself, so status, progress and the check for any playing animation
    // stay negative.
    walker->StartMatrixAnimation(0, 1000, 0, 1, -1, false, false);
    EXPECT_FALSE(controller->IsAnimationStarted("walk")) << "nothing was started through the controller";
    EXPECT_FLOAT_EQ(controller->GetAnimationProgress("walk"), 0);
    EXPECT_FALSE(controller->IsAnyAnimationPlaying());
}

TEST_F(ControllerTest, ReservedFramesStandForTheNodesOwnSpan)
{
    controller->AddMatrixAnimation("whole", walker, AnimationController::kAnimationStartFrame,
                                   AnimationController::kAnimationEndFrame);
    // The span runs from 100 to 1000 ms, which makes 0.9 s at speed 1.
    EXPECT_FLOAT_EQ(controller->GetAnimationLength("whole"), 0.9f);
    EXPECT_TRUE(controller->Start("whole", 0, 1, false, false));
    At(0.2f);
    Step(walker);
    EXPECT_NEAR(walker->GetLocalMatrix()._41, 3, 1e-4) << "100 ms start + 200 ms";
    // Blended starts take the same span.
    EXPECT_TRUE(controller->StartBlended("whole", 1, 0, false, false, 0.001f));
    // The second start was at 0.2 s, so again 200 ms have passed and the track is at 100 + 200 =
    // 300 ms. The blend time is short enough for a plain start, so no earlier position is mixed
    // in.
    At(0.4f);
    Step(walker);
    EXPECT_NEAR(walker->GetLocalMatrix()._41, 3, 1e-4);
}

TEST_F(ControllerTest, BlendedStartsBlendFromTheCurrentTransform)
{
    controller->AddMatrixAnimation("walk", walker, 0, 30);
    for (float blend : {0.001f, 1.0f}) {
        // The second pass needs the clock back at 0, since both starts are measured at 0.1 s.
        At(0);
        // 100 lies far outside the track's range of 0 to 10, so a mixed position cannot be
        // mistaken for a track position. After 0.1 s the plain start gives x = 1, while a blend of
        // 1 s has gone a tenth of its way.
        D3DXMatrixTranslation(&walker->GetLocalMatrix(), 100, 0, 0);
        EXPECT_TRUE(controller->StartBlended("walk", -1, 0, false, false, blend));
        At(0.1f);
        Step(walker);
        const float x = walker->GetLocalMatrix()._41;
        if (blend < 0.005f)
            EXPECT_NEAR(x, 1, 1e-4) << "a blend below 0.005 s starts plainly";
        else
            EXPECT_GT(x, 50) << "still close to where the blend started";
    }
    // A mesh entry cannot blend, and yet becomes current.
    controller->AddMeshAnimation("morph", morpher, 0, 30);
    const size_t mark = LogMark();
    EXPECT_FALSE(controller->StartBlended("morph", 1, 0, false, false, 0.5f));
    EXPECT_EQ(controller->GetCurrent()->name, "morph");
    EXPECT_EQ(scene_fixture::Unstamped(LogSince(mark)),
              "Error at function AnimationController::StartBlended impossible to start mesh animation with "
              "blending.\n");
}

TEST_F(ControllerTest, RequestsChooseThePlainOrTheBlendedStart)
{
    controller->AddMatrixAnimation("walk", walker, 0, 30);
    controller->AddMeshAnimation("morph", morpher, 0, 30);
    At(3);
    AnimationRequest request;
    request.name = "morph";
    request.loops = -1;
    EXPECT_TRUE(controller->StartWithParameters(request)) << "blend time 0: the plain start, which a mesh takes";
    EXPECT_TRUE(morpher->IsMeshAnimationPlaying());
    // A successful start writes the clock's time into the caller's request.
    EXPECT_FLOAT_EQ(request.startedAt, 3);
    // A blend time of 0.2 s selects the blended start, which mesh entries refuse. The -1 set next
    // is still there afterwards, so a failed start does not touch startedAt.
    request.blendTime = 0.2f;
    request.startedAt = -1;
    EXPECT_FALSE(controller->StartWithParameters(request));
    EXPECT_FLOAT_EQ(request.startedAt, -1);
    // A request without a name is refused with a message of its own, not with the one for an
    // unknown animation.
    request.name.clear();
    const size_t mark = LogMark();
    EXPECT_FALSE(controller->StartWithParameters(request));
    EXPECT_EQ(scene_fixture::Unstamped(LogSince(mark)),
              "Error at function AnimationController::Start wrong animation parameters.\n");
}

TEST_F(ControllerTest, SpeedsLengthsAndProgress)
{
    controller->AddMatrixAnimation("walk", walker, 0, 15);  // half a second
    controller->AddMatrixAnimation("idle", other, 0, 30);
    EXPECT_FLOAT_EQ(controller->GetAnimationLength("walk"), 0.5f);
    EXPECT_TRUE(controller->Start("walk", 0, -1, false, false));
    At(1.25f);  // 2.5 durations
    // 1.25 s at 0.5 s per pass is 2.5 passes. Progress is the fraction within the current pass,
    // 0.5, and it follows the clock without a Step.
    EXPECT_NEAR(controller->GetAnimationProgress("walk"), 0.5f, 1e-4);
    EXPECT_FLOAT_EQ(controller->GetAnimationProgress("idle"), 0) << "not playing";
    EXPECT_FLOAT_EQ(controller->GetAnimationProgress("nothing"), 0);

    // Not current: only the stored speed, which the length and the next start use.
    controller->SetAnimationSpeed("idle", 2);
    // "walk" is still the current animation, so the node of "idle" keeps speed 1. The length
    // already uses the stored speed: 1 s / 2 = 0.5 s.
    EXPECT_FLOAT_EQ(other->GetAnimationSpeed(), 1);
    EXPECT_FLOAT_EQ(controller->GetAnimationLength("idle"), 0.5f);
    EXPECT_TRUE(controller->Start("idle", 0, -1, false, false));
    EXPECT_FLOAT_EQ(other->GetAnimationSpeed(), 2);
    // Current and playing: the running animation changes speed.
    controller->SetAnimationSpeed("idle", 0.5f);
    EXPECT_FLOAT_EQ(other->GetAnimationSpeed(), 0.5f);

    controller->AddMeshAnimation("morph", morpher, 0, 30);
    EXPECT_TRUE(controller->Start("morph", 0, -1, false, false));
    controller->SetAnimationSpeed("morph", 3);
    // The duration stays that of the track, 1 s; speed 3 affects how fast the track is run
    // through, not its stored length.
    EXPECT_FLOAT_EQ(morpher->GetMeshAnimation().GetDuration(), 1);
    // "morph" was started with the clock at 1.25 s. In 0.25 / 3 s at speed 3 the track advances by
    // 0.25 s, a quarter of its length.
    At(1.25f + 0.25f / 3);  // a quarter of the track at speed 3 after the start
    EXPECT_NEAR(controller->GetAnimationProgress("morph"), 0.25f, 1e-3);
    EXPECT_TRUE(controller->IsAnyAnimationPlaying());
}

TEST_F(ControllerTest, SkeletalEntriesAttachOneSkinningModifierPerMesh)
{
    // Frame 36 at 30 frames per second is 1200 ms, the time of the last bend key.
    controller->AddSkeletalAnimation("bend", 0, 36, scene.get(), "PillarBase", "Pillar");
    // A second animation on the same mesh gets its own entry but shares the skinning record and
    // modifier. A second modifier would skin the same vertices twice.
    controller->AddSkeletalAnimation("bend again", 0, 36, scene.get(), "PillarBase", "Pillar");
    ASSERT_EQ(controller->GetSkinningRecords().size(), 1u);
    EXPECT_EQ(pillar->GetModifierCount(), 1);
    EXPECT_EQ(pillar->FindModifier("SkeletalAnimationModifierSSE", 0), controller->GetSkinningRecords()[0]->modifier.get());
    EXPECT_FALSE(pillar->GetMesh(0)->IsSkinningOff());
    ASSERT_EQ(controller->GetEntries().size(), 2u);
    EXPECT_EQ(controller->GetEntries()[0]->kind, AnimationEntry::kSkeletal);
    // The entry drives the root bone, not the pillar; the pillar follows through its modifier.
    EXPECT_EQ(controller->GetEntries()[0]->object, scene->GetObject("PillarBase", 3));
    EXPECT_FLOAT_EQ(pillar->GetWorldMatrix()._11, 1) << "the node keeps its world matrix";

    // The bone's keys run through the skeleton: the pillar's top leans over.
    const D3DXVECTOR3 before = TopVertex();
    EXPECT_TRUE(controller->Start("bend", 0, 1, true, false));
    EXPECT_TRUE(controller->IsAnimationStarted("bend"));
    // Two frames: the skinning may run before the bones' own update in a frame.
    At(1.4f);
    scene->Update();
    At(1.5f);
    scene->Update();
    EXPECT_GT(std::fabs(TopVertex().y - before.y), 0.3f);
    controller->SetModifiersEnabled(false);
    EXPECT_FALSE(controller->GetSkinningRecords()[0]->modifier->IsEnabled());

    // Without the controller the mesh draws its built vertices again.
    controller.reset();
    EXPECT_EQ(pillar->GetModifierCount(), 0);
    EXPECT_TRUE(pillar->GetMesh(0)->IsSkinningOff());
    EXPECT_FLOAT_EQ(TopVertex().y, before.y);
}

TEST_F(ControllerTest, SkeletalEntriesOnDeviceSkinnedOrMissingNodes)
{
    GeomObject* onDevice = scene->GetGeomObject("Pillar2");
    // Has to be set before the animation is added, because that call decides whether a modifier is
    // attached. With device skinning there is none, but the entry for the bones is still made.
    onDevice->SetEnableHardwareSkinning(true);
    controller->AddSkeletalAnimation("bend", 0, 36, scene.get(), "PillarBase", "Pillar2");
    EXPECT_EQ(onDevice->GetModifierCount(), 0);
    EXPECT_TRUE(controller->GetSkinningRecords().empty());
    EXPECT_EQ(controller->GetEntries().size(), 1u);

    const size_t mark = LogMark();
    // "x" names no mesh node and leaves nothing behind. "y" has its skinning set up on Pillar
    // before the root look-up fails, so it leaves a record but no entry. "z" leaves an entry but
    // no record, and logs nothing.
    controller->AddSkeletalAnimation("x", 0, 36, scene.get(), "PillarBase", "Nobody");
    controller->AddSkeletalAnimation("y", 0, 36, scene.get(), "Nobody", "Pillar");
    controller->AddSkeletalAnimation("z", 0, 36, scene.get(), "PillarBase", "PillarBase");
    EXPECT_EQ(scene_fixture::Unstamped(LogSince(mark)),
              "Error while adding animation no GeomObject with name \"Nobody\"\n"
              "Error while adding animation no object with name \"Nobody\"\n");
    EXPECT_EQ(controller->GetEntries().size(), 2u) << "the node without meshes gets its entry, and no modifier";
    EXPECT_EQ(controller->GetSkinningRecords().size(), 1u) << "the set-up runs before the root is looked up";
}

TEST_F(ControllerTest, ScriptFormsTakeTheirArgumentsFromTheStack)
{
    lua_State* L = InitLuaState();
    ASSERT_NE(L, nullptr);
    // Runs one script form and sums it up as "values left below the results : top result",
    // followed by the log if there is any. "1:-" means that the arguments were consumed and
    // nothing was returned.
    auto call = [&](const char* arguments, int (*function)(lua_State*, AnimationController*, Object*)) {
        lua_settop(L, 0);
        // This value lies below the arguments and must survive. A form that pops too much would
        // bring the count down to 0.
        lua_pushstring(L, "below");
        // Lua itself evaluates the argument list, and LUA_MULTRET leaves all the values on the
        // stack in their order, whatever their number.
        luaL_loadstring(L, (std::string("return ") + arguments).c_str());
        lua_call(L, 0, LUA_MULTRET);
        const size_t mark = LogMark();
        const int results = function(L, controller.get(), walker);
        // A result has to be a number or a string: for other types lua_tostring gives a null
        // pointer, from which no std::string can be built.
        std::string out = std::to_string(lua_gettop(L) - results) + ":" +
                          (results ? std::string(lua_tostring(L, -1)) : std::string("-"));
        const std::string log = scene_fixture::Unstamped(LogSince(mark));
        return log.empty() ? out : out + " " + log;
    };
    // These lambdas capture nothing, so they convert to the plain function pointer that call
    // expects.
    auto add = [](lua_State* L, AnimationController* c, Object* o) { return c->AddAnimation(L, o); };
    auto start = [](lua_State* L, AnimationController* c, Object*) { return c->StartFromLua(L); };
    auto stop = [](lua_State* L, AnimationController* c, Object*) { return c->StopFromLua(L); };
    auto length = [](lua_State* L, AnimationController* c, Object*) { return c->GetAnimationLengthFromLua(L); };

    // Numbers may come as numeric strings, and fractions are cut off: 15.9 becomes frame 15, which
    // makes the length below 0.5 s.
    EXPECT_EQ(call("'walk', '0', 15.9", add), "1:-");
    EXPECT_EQ(controller->GetAnimation("walk")->endFrame, 15);
    EXPECT_EQ(call("'walk'", length), "1:0.5");
    // A failing argument stays, with those below it; those taken before it are gone.
    EXPECT_EQ(call("{}", length), "2:0 Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
    // Arguments are taken from the top. 3 is gone when 'x' fails to be a number, which leaves
    // "below", 'walk' and 'x'.
    EXPECT_EQ(call("'walk', 'x', 3", add), "3:- Units Error: bad parameters at function AnimationController::AddAnimation\n");
    EXPECT_EQ(call("'walk', 2.7, true, false", start), "1:-");
    EXPECT_TRUE(walker->IsAnimationPlaying(false));
    // The last argument, false, is taken. Then 1 is refused, as a number is not accepted for a
    // boolean, and four values remain: "below", 'walk', 2 and 1.
    EXPECT_EQ(call("'walk', 2, 1, false", start), "4:- Units Error: bad parameters at function AnimationController::Start\n");
    EXPECT_EQ(call("'walk', nil", stop), "3:- Units Error: bad parameters at function AnimationController::Stop\n");
    EXPECT_EQ(call("'walk', true", stop), "1:-");
    EXPECT_FLOAT_EQ(walker->GetAnimationSpeed(), 0);
    lua_close(L);
}

}  // namespace
