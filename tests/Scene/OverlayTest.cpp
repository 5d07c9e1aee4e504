// The object-information overlay: clicks cycle through the nodes under a
// pixel from near to far and back to no selection, the selection carries the
// debug drawing, toggles visibility and is dropped when its node goes, and
// the description names the vertex format and material.
#include <gtest/gtest.h>

#include <memory>

#include "Graphics/DebugInfo.h"
#include "Graphics/Material.h"
#include "MeshFixture.h"
#include "Scene/ObjectInfoOverlay.h"

namespace {

using namespace mesh_test;

// A node that covers the pixels left of x = 100 at a fixed distance.
class PickedAt : public GeomObject {
public:
    // A node built with hit set to false is never hit at any pixel, but still reports its
    // distance.
    PickedAt(const std::string& name, float distance, bool hit = true)
        : GeomObject(name), m_fDistance(distance), m_bHit(hit)
    {
    }
    // The distance is written on a miss too. The node "Missed" therefore offers 1, nearer than all
    // the real hits, and would be chosen by a caller that ignored the return value.
    bool PickScreenPoint(unsigned x, unsigned, float* distance) override
    {
        *distance = m_fDistance;
        return m_bHit && x < 100;
    }

private:
    float m_fDistance;
    bool m_bHit;
};

class OverlayTest : public MeshTest {
protected:
    // The overlay is a single shared instance. Destroying it first keeps the selection and the
    // last clicked pixel of an earlier test out of this one.
    void SetUp() override
    {
        MeshTest::SetUp();
        ObjectInfoOverlay::Destroy();
    }
    void ReleaseTestObjects() override
    {
        // The nodes go while the overlay still exists, because a departing node is dropped from
        // its list and selection. The overlay itself is destroyed last.
        picked.clear();
        MeshTest::ReleaseTestObjects();
        DeleteDebugInfo();
        ObjectInfoOverlay::Destroy();
    }
    // The fixture owns the nodes. The vector holds pointers, so the returned address stays valid
    // when later calls make it grow.
    PickedAt* Add(const std::string& name, float distance, bool hit = true)
    {
        picked.push_back(std::make_unique<PickedAt>(name, distance, hit));
        return picked.back().get();
    }
    static ObjectInfoOverlay* Overlay() { return ObjectInfoOverlay::Instance(); }
    std::vector<std::unique_ptr<PickedAt>> picked;
};

// The nodes are added as 12, 5, 9, so the order 5, 9, 12 can only come from sorting by distance.
// The one at -3 and the missed one are never offered. The fourth click wraps from the farthest
// straight to the nearest, and on each click the debug flags move along with the selection.
TEST_F(OverlayTest, ClicksWalkFromNearToFarAndBack)
{
    PickedAt* twelve = Add("Twelve", 12);
    PickedAt* five = Add("Five", 5);
    Add("Behind", -3);
    Add("Missed", 1, false);
    PickedAt* nine = Add("Nine", 9);
    const GeomObject* expected[] = {five, nine, twelve, five, nine};
    for (const GeomObject* e : expected) {
        Overlay()->HandleInput(0, 10, 10);
        ASSERT_EQ(Overlay()->GetSelected(), e);
        for (const auto& p : picked)
            EXPECT_EQ(p->GetDebugFlags(), p.get() == e ? 0x3fu : 0u) << p->GetName();
    }
    // Another pixel starts again at the nearest.
    Overlay()->HandleInput(0, 11, 10);
    // Nine was selected before, so continuing the old walk would have given Twelve. Moving by a
    // single pixel is enough to start over.
    EXPECT_EQ(Overlay()->GetSelected(), five);
    // A pixel where nothing is hit changes nothing.
    Overlay()->HandleInput(0, 300, 300);
    EXPECT_EQ(Overlay()->GetSelected(), five);
    EXPECT_EQ(Overlay()->GetLastPickIndex(), -1);
}

// With one candidate the wrap does not select it again: the second click on the same pixel clears
// the selection and its debug flags.
TEST_F(OverlayTest, OneObjectIsSelectedThenDeselected)
{
    PickedAt* only = Add("Only", 4);
    Overlay()->HandleInput(0, 3, 3);
    EXPECT_EQ(Overlay()->GetSelected(), only);
    EXPECT_EQ(only->GetDebugFlags(), 0x3fu);
    Overlay()->HandleInput(0, 3, 3);
    EXPECT_EQ(Overlay()->GetSelected(), nullptr);
    EXPECT_EQ(only->GetDebugFlags(), 0u);
}

// Action 1 toggles the selected node instead of picking, and the change carries down to its
// children. The child was never selected, yet it is hidden and shown with its parent.
TEST_F(OverlayTest, ToggleAndDeparture)
{
    PickedAt* parent = Add("Parent", 4);
    PickedAt* child = Add("Child", 7);
    parent->AddChild(child);
    Overlay()->Select(parent);
    Overlay()->HandleInput(1, 0, 0);
    EXPECT_FALSE(parent->IsVisible());
    EXPECT_FALSE(child->IsVisible());
    Overlay()->HandleInput(1, 0, 0);
    EXPECT_TRUE(child->IsVisible());

    // The selected node goes: the overlay lets go of it.
    const size_t before = Overlay()->GetObjects().size();
    parent->RemoveChild(child);
    // Index 0 is Parent, the first one added, so this deletes the selected node and leaves the
    // local pointer dangling; only the child is used from here on. It was unlinked beforehand and
    // has to survive.
    picked.erase(picked.begin());
    EXPECT_EQ(Overlay()->GetSelected(), nullptr);
    EXPECT_EQ(Overlay()->GetObjects().size(), before - 1);
    Overlay()->HandleInput(1, 0, 0);  // nothing selected: nothing to toggle
    EXPECT_TRUE(child->IsVisible());
}

TEST_F(OverlayTest, VertexFormatsAndTheDescription)
{
    struct Case {
        int fvf;
        bool hardware;
        const char* text;
    };
    // The first two formats differ only in bit 0x40, and their texts only in COLOR0. The last case
    // turns on hardware skinning, which adds a second section starting with "S:" for the bone
    // data.
    const Case cases[] = {
        {0x152, false, "S: POSITION NORMAL COLOR0 TEXCOORD0(2) "},
        {0x112, false, "S: POSITION NORMAL TEXCOORD0(2) "},
        {0x10212, false, "S: POSITION NORMAL TEXCOORD0(3) TEXCOORD1(2) "},
        {0x111C, true, "S: POSITION NORMAL TEXCOORD0(2)  S: TEXCOORD0(3) BLENDINDICES "},
    };
    for (const Case& c : cases) {
        ScenePack::Mesh record = Grid(1);
        const int stride = static_cast<int>(D3DXGetFVFVertexSize(static_cast<DWORD>(c.fvf)));
        record.set_vertexformat(c.fvf);
        std::string bytes(static_cast<size_t>(stride) * 4, '\0');
        for (int i = 0; i < 4; ++i) {
            // The low bit of i gives x and the next one y, so the four vertices are (0,0), (1,0),
            // (0,1) and (1,1). The bytes that follow each position stay zero unless the format
            // carries bones.
            const float p[3] = {float(i & 1), float(i >> 1), 0};
            std::memcpy(&bytes[static_cast<size_t>(i * stride)], p, 12);
            if (c.fvf == 0x111C) {
                const uint8_t bones[4] = {0, 255, 255, 255};
                std::memcpy(&bytes[static_cast<size_t>(i * stride) + 24], bones, 4);
            }
        }
        record.set_vertices(bytes);
        GeomObject* node = Node("F", {record});
        if (c.hardware)
            node->SetEnableHardwareSkinning(true);
        EXPECT_EQ(ObjectInfoOverlay::FormatVertexFormat(*node->GetMesh(0)), c.text) << std::hex << c.fvf;
    }
    // 0.125 is exact in binary and lies halfway between 0.12 and 0.13; the expected text has it
    // rounded to the even digit.
    EXPECT_EQ(ObjectInfoOverlay::FormatColor(1, 0.5f, 0.25f, 0.125f), "1.00 0.50 0.25 0.12");

    // The description: a node under a parent, its material's colours in the
    // console's order (ambient after "D", diffuse after "A").
    GeomObject* parent = Node("Holder", {});
    GeomObject* node = Node("Described", {Grid(1)});
    parent->AddChild(node);
    Material material;
    material.SetName("Stone");
    material.GetColours().Ambient = {0.1f, 0.2f, 0.3f, 1};
    material.GetColours().Diffuse = {0.5f, 0.5f, 0.5f, 1};
    node->GetMesh(0)->SetMaterial(&material);
    D3DXMatrixTranslation(&node->GetWorldMatrix(), 1, 2, 3);
    Overlay()->Select(node);
    // The whole log is compared below, so it has to hold nothing but the lines that Draw writes.
    CDebugInfo::Instance()->Clear();
    Overlay()->Draw();
    const std::vector<std::string>& lines = CDebugInfo::Instance()->GetConsoleLog();
    const std::vector<std::string> expected = {
        "Object: Described",
        "Position: 1.000000, 2.000000, 3.000000",
        "Animation time: 0.000000",
        "Parent: Holder",
        "Visible: true",
        "Mesh 0: [faces: 2   vertices: 4   material: Stone   maps: ",
        "   effect: ",
        "   format: S: POSITION NORMAL TEXCOORD0(2) \n",
        "   material props: (D 0.10 0.20 0.30 1.00, A 0.50 0.50 0.50 1.00, S 0.00 0.00 0.00 0.00)",
        "]",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
