// A geometry node's draw: lights excluded or out of reach are off for the
// draw only, and the node's render-state overrides hold inside it.
#include "MeshFixture.h"
#include "Scene/Light.h"
#include "Scene/LightSystem.h"
#include "ScenePackWriter.h"

#include <memory>

#include "Utils/Numeric.h"

using namespace mesh_test;

namespace {

// Checks draws through the log of device calls. The fixture owns the lights, so the raw pointers
// that the tests pass around stay valid to the end of the test.
class NodeDrawTest : public MeshTest {
protected:
    // Makes an enabled point light at (x, 0, 0) for the given device slot. Its name comes from the
    // number of lights so far, L0, L1 and so on, so no two share one.
    Light* MakeLight(float x, float range, int slot)
    {
        ScenePack::Scene pack;
        ScenePack::Light* l = scenepack::AddLight(&pack, "L" + std::to_string(lights.size()), ScenePack::Light::POINT);
        l->set_range(range);
        l->set_attenconst(1);
        scenepack::Finish(&pack);
        lights.push_back(std::make_unique<Light>(pack.light(0)));
        Light* light = lights.back().get();
        light->Enable();
        light->SetSlot(slot);
        light->GetWorldMatrix()._41 = x;
        return light;
    }
    void ReleaseTestObjects() override
    {
        // Applying a LightSystem leaves it in the manager, and that system is a local of the test.
        // The value is cleared before the base class releases its objects.
        rsm->SetUserValue(0);
        MeshTest::ReleaseTestObjects();
    }
    // Positions of calls in the log.
    static size_t Find(const std::vector<std::string>& log, const std::string& prefix, size_t from = 0)
    {
        // rfind from position 0 can match only at the start of the string, so "LightEnable(2"
        // finds a call for that slot with either value.
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].rfind(prefix, 0) == 0)
                return i;
        // npos is larger than any index. A check for "before the draw" therefore also fails on a
        // missing call, while "after the draw" would pass and needs its own test for npos.
        return std::string::npos;
    }
    std::vector<std::unique_ptr<Light>> lights;
};

TEST_F(NodeDrawTest, LightsSwitchedOffForOneDrawComeBackOn)
{
    GeomObject* node = Node("Hut", {Grid(1)});  // box [0, 1] x [0, 1] at the origin
    // Each light is a case of its own: slot 0 reaches the hut but is excluded, slot 1 stands 49
    // from the box with a range of 2, slot 2 lies within the box's span, and slot 3 is excluded
    // too but never switched on.
    Light* excluded = MakeLight(0, 100, 0);
    Light* far = MakeLight(50, 2, 1);
    Light* near = MakeLight(0.5f, 2, 2);
    Light* alreadyOff = MakeLight(0, 100, 3);
    LightSystem system;
    for (Light* l : {excluded, far, near})
        system.AddLight(l, false);
    system.Apply();  // leaves itself in the render-state manager, as the scene's light step does
    for (DWORD slot : {0u, 1u, 2u})
        rsm->LightEnable(slot, TRUE);
    node->AddExcludedLight(excluded);
    node->AddExcludedLight(alreadyOff);

    // Logging starts after the slots were switched on, so a LightEnable(0, 1) found below can only
    // come from the draw.
    StartLog();
    node->RenderMesh(device, 0);
    const std::vector<std::string> log = TakeLog();
    const size_t draw = Find(log, "DrawIndexedPrimitive(");
    ASSERT_NE(draw, std::string::npos);
    for (const char* off : {"LightEnable(0, 0)", "LightEnable(1, 0)"}) {
        EXPECT_LT(Find(log, off), draw) << off;
    }
    for (const char* on : {"LightEnable(0, 1)", "LightEnable(1, 1)"}) {
        const size_t at = Find(log, on);
        EXPECT_NE(at, std::string::npos) << on;
        EXPECT_GT(at, draw) << on;
    }
    EXPECT_EQ(Find(log, "LightEnable(2"), std::string::npos) << "a light that reaches the node stays on";
    EXPECT_EQ(Find(log, "LightEnable(3"), std::string::npos) << "a light that was off stays off";
    // The manager's own record has to agree with the logged calls.
    for (DWORD slot : {0u, 1u, 2u})
        EXPECT_TRUE(rsm->IsLightEnabled(slot)) << slot;
    EXPECT_FALSE(rsm->IsLightEnabled(3));

    // Without light culling only the exclusion list counts.
    node->SetLightCulling(false);
    node->RenderMesh(device, 0);
    // The first draw logged LightEnable(1, 0) as well, so the last check holds only because
    // TakeLog empties the log.
    const std::vector<std::string> again = TakeLog();
    EXPECT_NE(Find(again, "LightEnable(0, 0)"), std::string::npos);
    EXPECT_EQ(Find(again, "LightEnable(1, 0)"), std::string::npos);
}

TEST_F(NodeDrawTest, OverridesHoldInsideTheDrawAndAreUndoneAfter)
{
    GeomObject* node = Node("Fence", {Grid(1)});
    node->SetSrcBlend(D3DBLEND_DESTCOLOR);
    node->SetDepthBias(-0.5f);
    // 7 is the red, green and blue write bits without alpha; the default checked below, 0xF,
    // includes alpha.
    node->SetExtraRenderState(D3DRS_COLORWRITEENABLE, 7);
    node->SetFogEnable(true);
    StartLog();
    node->RenderMesh(device, 0);
    const std::vector<std::string> log = TakeLog();
    const size_t draw = Find(log, "DrawIndexedPrimitive(");
    ASSERT_NE(draw, std::string::npos);
    for (const std::string& set :
         {FormatString("SetRenderState(%d, %d)", D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR),
          FormatString("SetRenderState(%d, 7)", D3DRS_COLORWRITEENABLE),
          FormatString("SetRenderState(%d, 1)", D3DRS_FOGENABLE)}) {
        EXPECT_LT(Find(log, set), draw) << set;
    }
    // The states are back at their defaults, so the next node drawn does not inherit this one's
    // overrides.
    EXPECT_EQ(rsm->GetRenderState(D3DRS_SRCBLEND), DWORD(D3DBLEND_ONE));
    EXPECT_EQ(rsm->GetRenderState(D3DRS_COLORWRITEENABLE), 0xFu);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGENABLE), DWORD(FALSE)) << "fog is off by default";
}

TEST_F(NodeDrawTest, EachOverrideSetsItsOwnStateAndOnlyOnceSet)
{
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so each row can carry its
        // own setter.
        void (*set)(GeomObject&);
        D3DRENDERSTATETYPE state;
        // Direct3D takes float states as raw bits in a DWORD: -0.25f is 0xBE800000 and 0.5f is
        // 0x3F000000.
        DWORD value;
    };
    const Case cases[] = {
        {"ambient", [](GeomObject& g) { g.SetAmbientColor(0xFF102030u); }, D3DRS_AMBIENT, 0xFF102030u},
        {"src blend", [](GeomObject& g) { g.SetSrcBlend(D3DBLEND_DESTCOLOR); }, D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR},
        {"dest blend", [](GeomObject& g) { g.SetDestBlend(D3DBLEND_SRCCOLOR); }, D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR},
        {"fog colour", [](GeomObject& g) { g.SetFogColor(0x80FFFFFFu); }, D3DRS_FOGCOLOR, 0x80FFFFFFu},
        {"alpha test", [](GeomObject& g) { g.SetAlphaTestEnable(TRUE); }, D3DRS_ALPHATESTENABLE, TRUE},
        {"fog enable", [](GeomObject& g) { g.SetFogEnable(true); }, D3DRS_FOGENABLE, TRUE},
        {"depth bias", [](GeomObject& g) { g.SetDepthBias(-0.25f); }, D3DRS_DEPTHBIAS, 0xBE800000u},
        {"alpha blend", [](GeomObject& g) { g.SetAlphaBlendEnable(true); }, D3DRS_ALPHABLENDENABLE, TRUE},
        {"fog density", [](GeomObject& g) { g.SetFogDensity(0.5f); }, D3DRS_FOGDENSITY, 0x3F000000u},
    };
    for (const Case& c : cases) {
        GeomObject node("Post");
        c.set(node);
        GeomObject copy("Copy");
        // Assignment has to carry the override along, so the copy goes through the same checks as
        // its source.
        copy = node;
        for (GeomObject* g : {&node, &copy}) {
            // The push and pop around each node keep the value seen for the copy from being a
            // leftover of the original's.
            rsm->PushStates();
            StartLog();
            g->ApplyRenderStates(*rsm);
            const std::vector<std::string> log = TakeLog();
            EXPECT_EQ(rsm->GetRenderState(c.state), c.value) << c.name;
            // Besides the depth writes every draw switches on, only the
            // override's own state changes.
            for (const std::string& call : log)
                if (call.rfind("SetRenderState(", 0) == 0 &&
                    call != FormatString("SetRenderState(%d, 1)", D3DRS_ZWRITEENABLE)) {
                    // The value is printed unsigned: the fog colour 0x80FFFFFF reads 2164260863,
                    // where %d would show a negative number.
                    EXPECT_EQ(call, FormatString("SetRenderState(%d, %u)", c.state, c.value)) << c.name;
                }
            rsm->PopStates();
        }
    }
    // Switched off, the ambient override keeps its colour and sets nothing.
    GeomObject node("Post");
    node.SetAmbientColor(0xFF102030u);
    // The order counts: SetAmbientColor switches the override on by itself, as the ambient row
    // shows, so it has to be switched off afterwards.
    node.EnableAmbient(false);
    EXPECT_EQ(node.GetAmbientColor(), 0xFF102030u);
    const DWORD ambient = rsm->GetRenderState(D3DRS_AMBIENT);
    node.ApplyRenderStates(*rsm);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_AMBIENT), ambient);
}

TEST_F(NodeDrawTest, ExtraStatesAreAppliedUntilTheLastIsRemoved)
{
    GeomObject node("Gate");
    node.SetExtraRenderState(D3DRS_COLORWRITEENABLE, 7);
    node.SetExtraRenderState(D3DRS_STENCILENABLE, TRUE);
    // Removing one of two extra states must leave the other applied.
    node.RemoveExtraRenderState(D3DRS_STENCILENABLE);
    rsm->PushStates();
    node.ApplyRenderStates(*rsm);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_COLORWRITEENABLE), 7u);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_STENCILENABLE), DWORD(FALSE));
    rsm->PopStates();
    GeomObject copy("Copy");
    copy = node;
    // The copy was taken while this state was still set. The node now has no extra state left, so
    // the write mask stays at its default.
    node.RemoveExtraRenderState(D3DRS_COLORWRITEENABLE);
    rsm->PushStates();
    node.ApplyRenderStates(*rsm);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_COLORWRITEENABLE), 0xFu);
    // Applied after the node has left 0xF in place, so the 7 can only come from the copy.
    copy.ApplyRenderStates(*rsm);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_COLORWRITEENABLE), 7u) << "the copy keeps its own";
    rsm->PopStates();
}

TEST_F(NodeDrawTest, VisibilityStopsAtOtherNodeKindsAmbientDoesNot)
{
    GeomObject* top = Node("Top", {Grid(1)});
    Object lamp("Lamp");  // a plain node between geometry nodes
    GeomObject* below = Node("Below", {Grid(1)});
    GeomObject* direct = Node("Direct", {Grid(1)});
    // Top holds Lamp and Direct, and Lamp holds Below, so Below is reached only through a node
    // that is not a GeomObject.
    top->AddChild(&lamp);
    top->AddChild(direct);
    lamp.AddChild(below);

    // The second argument passes the change on to children. Direct takes it, but Lamp does not
    // hand it on, so Below stays visible.
    top->SetVisible(false, true);
    EXPECT_FALSE(top->IsVisible());
    EXPECT_FALSE(direct->IsVisible());
    EXPECT_TRUE(below->IsVisible());

    // Unlike visibility, this change goes through Lamp and reaches Below.
    top->EnableAmbient(true, true);
    EXPECT_TRUE(top->IsAmbientEnabled());
    EXPECT_TRUE(direct->IsAmbientEnabled());
    EXPECT_TRUE(below->IsAmbientEnabled());
    // Without the second flag only Top changes; Below keeps what the call before gave it.
    top->EnableAmbient(false, false);
    EXPECT_FALSE(top->IsAmbientEnabled());
    EXPECT_TRUE(below->IsAmbientEnabled());
    // Unlinks the tree before lamp, a local, is destroyed, so that no node keeps a link to it.
    // Taking the front child each time ends because RemoveChild shortens the list being tested.
    // The cast gives both entries one type, which the braced list needs.
    for (Object* o : {static_cast<Object*>(top), &lamp})
        while (!o->GetChildren().empty())
            o->RemoveChild(o->GetChildren().front());
}

}  // namespace
