// The tuning values service: look-ups that create, listeners of one to five
// names, notification, on-screen changes through the change handler, and the
// re-routing rules.
#include "Utils/TuningControl/TuningControl.h"

#include "TuningTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TC = TuningControl;
using Calls = std::vector<std::vector<float>>;

// Five values V.a .. V.e = 1 .. 5 and a link over the first n of them.
class LinkOfN : public ::testing::TestWithParam<int> {
protected:
    // The link is made here, so by the time the test body runs its first call is already in calls.
    // Three names have a method of their own, AddParameterLink3; five fall to the default.
    void SetUp() override
    {
        const std::string text = "V.a 1\nV.b 2\nV.c 3\nV.d 4\nV.e 5\n";
        ASSERT_TRUE(tc.LoadFromText(text.data(), text.size(), 2));
        const int n = GetParam();
        const std::string a = "V.a", b = "V.b", c = "V.c", d = "V.d", e = "V.e";
        switch (n) {
        case 1:
            tc.AddParameterLink(a, [this](float x) { calls.push_back({x}); });
            break;
        case 2:
            tc.AddParameterLink(a, b, [this](float x, float y) { calls.push_back({x, y}); });
            break;
        case 3:
            tc.AddParameterLink3(a, b, c, [this](float x, float y, float z) { calls.push_back({x, y, z}); });
            break;
        case 4:
            tc.AddParameterLink(a, b, c, d,
                                [this](float x, float y, float z, float w) { calls.push_back({x, y, z, w}); });
            break;
        default:
            tc.AddParameterLink(a, b, c, d, e, [this](float x, float y, float z, float w, float v) {
                calls.push_back({x, y, z, w, v});
            });
        }
    }
    // Reads the stored values of the first n names at the time of the call, so the result follows
    // earlier writes.
    std::vector<float> Current(int n)
    {
        std::vector<float> v;
        for (const char* name : {"V.a", "V.b", "V.c", "V.d", "V.e"})
            if (static_cast<int>(v.size()) < n)
                v.push_back(*tc.GetValuePtr(name));
        return v;
    }
    TuningControl tc;
    Calls calls;
};

TEST_P(LinkOfN, CalledAtOnceAndOnEveryChange)
{
    const int n = GetParam();
    // Adding a link calls it once straight away with the values as they stand, for n = 3 with {1,
    // 2, 3}.
    ASSERT_EQ(calls, (Calls{Current(n)}));

    // A change made on screen of the last name of the link.
    const std::string last = std::string("V.") + static_cast<char>('a' + n - 1);
    *tc.GetValuePtr(last) = 40;
    // SetValue tells the listeners but does not store. The one-name link gets the 40 passed here,
    // the wider ones read the stored values, so the line above must write 40 first.
    tc.SetValue(last, 40);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], Current(n));
    EXPECT_EQ(calls[1].back(), 40.0f);

    // V.a is the first name of the link for each n, so this reaches all five forms.
    tc.Notify("V.a");
    EXPECT_EQ(calls.size(), 3u);
    tc.Notify("Unrelated");
    EXPECT_EQ(calls.size(), 3u);

    // NotifyAll calls a link once per name it is stored under.
    calls.clear();
    tc.NotifyAll();
    // For n = 3 that is three equal calls, one each for V.a, V.b and V.c.
    EXPECT_EQ(calls, Calls(static_cast<size_t>(n), Current(n)));
}

INSTANTIATE_TEST_SUITE_P(OneToFiveNames, LinkOfN, ::testing::Values(1, 2, 3, 4, 5));

TEST(TuningService, TwoNameLinkNotifiedOnceAndTwiceByNotifyAll)
{
    TuningControl tc;
    *tc.GetValuePtr("A.r") = 0.25f;
    *tc.GetValuePtr("A.g") = 0.5f;
    Calls calls;
    tc.AddParameterLink("A.r", "A.g", [&](float r, float g) { calls.push_back({r, g}); });
    calls.clear();
    // One of the names is enough to call the link, and it still gets both values in the order they
    // were bound.
    tc.Notify("A.g");
    EXPECT_EQ(calls, (Calls{{0.25f, 0.5f}}));
    calls.clear();
    tc.NotifyAll();
    EXPECT_EQ(calls, (Calls{{0.25f, 0.5f}, {0.25f, 0.5f}}));
}

TEST(TuningService, MissingNamesAreCreated)
{
    TuningControl tc;
    EXPECT_FALSE(tc.Exists("New.Value"));
    EXPECT_FALSE(tc.Exists("New.Value"));  // asking does not create

    std::vector<float> seen;
    // A link to an unknown name creates it as 0 and reports that 0 straight away.
    tc.AddParameterLink("New.Value", [&](float v) { seen.push_back(v); });
    EXPECT_EQ(seen, std::vector<float>{0.0f});
    EXPECT_TRUE(tc.Exists("New.Value"));

    // The default counts at creation alone: the second request gives the same pointer, and its 7
    // is ignored.
    float* p = tc.GetValuePtr("Other", 5.0f);
    EXPECT_EQ(*p, 5.0f);
    EXPECT_EQ(tc.GetValuePtr("Other", 7.0f), p);
    EXPECT_EQ(*p, 5.0f);
    EXPECT_EQ(tc.GetValueRecord("Other").GetLoadedValue(), 0.0f);  // created values load as 0
    EXPECT_EQ(*tc["Third"], 0.0f);

    // Asked for as a list, a missing name becomes an array of one 0.
    EXPECT_EQ(tc.GetValues("List"), std::vector<float>{0.0f});
    EXPECT_TRUE(tc.GetPath().FindLeaf("List")->attributes.isArray);
}

TEST(TuningService, RequestingAValueUncommentsItAndMarksItUsed)
{
    TuningControl tc;
    const std::string text = "#A 1\n#B[] 1;2\n#C 3\n";
    ASSERT_TRUE(tc.LoadFromText(text.data(), text.size(), 2));
    tc.GetValuePtr("A");
    tc.GetValues("B");
    for (const char* name : {"A", "B"}) {
        TC::CLeaf* leaf = tc.GetPath().FindLeaf(name);
        EXPECT_FALSE(leaf->IsCommented()) << name;
        EXPECT_TRUE(leaf->GetValue(0).used) << name;
    }
    // FindLeaf is a plain look-up and changes no marks, so C still shows what the load gave it.
    EXPECT_TRUE(tc.GetPath().FindLeaf("C")->IsCommented());
    EXPECT_FALSE(tc.GetPath().FindLeaf("C")->GetValue(0).used);
}

// Changes the float it is given in place, which is how a handler can alter what the listeners
// hear.
class ClampingHandler : public TC::CChangeHandler {
public:
    void OnValueChanged(const std::string& name, float& value) override
    {
        seen.push_back(name);
        if (value > 10)
            value = 10;
    }
    std::vector<std::string> seen;
};

TEST(TuningService, SetValueAsksTheChangeHandlerFirst)
{
    TuningControl tc;
    ClampingHandler handler;
    tc.SetChangeHandler(&handler);
    *tc.GetValuePtr("X") = 30;
    *tc.GetValuePtr("Y") = 2;
    Calls single, pair;
    tc.AddParameterLink("X", [&](float v) { single.push_back({v}); });
    tc.AddParameterLink("X", "Y", [&](float x, float y) { pair.push_back({x, y}); });
    single.clear();
    pair.clear();

    // X is stored as 30 and passed as 30. The handler lowers the passed float to 10, which the
    // one-name link gets; the pair is read from the store, where X is still 30. The handler runs
    // once although two links listen.
    tc.SetValue("X", 30);
    EXPECT_EQ(handler.seen, std::vector<std::string>{"X"});
    EXPECT_EQ(single, (Calls{{10}}));    // the handler's float
    EXPECT_EQ(pair, (Calls{{30, 2}}));   // the stored values
    EXPECT_EQ(*tc.GetValuePtr("X"), 30.0f);

    // Without a handler the listeners still run.
    tc.SetChangeHandler(nullptr);
    tc.SetValue("X", 12);
    EXPECT_EQ(single.back(), std::vector<float>{12});
}

TEST(TuningService, GlassRuleSharesOneValuePerParameter)
{
    TuningControl tc;
    const std::string text =
        "Scene.Lamp_glass_01.Opacity 0.3\n"
        "Scene.Lamp_glass_02.Opacity 0.9\n"
        "LampGlass.Opacity 0.6\n";
    ASSERT_TRUE(tc.LoadFromText(text.data(), text.size(), 2));
    std::vector<float> one, two, later, other;
    tc.AddParameterLink("Scene.Lamp_glass_01.Opacity", [&](float v) { one.push_back(v); });
    tc.AddParameterLink("Scene.Lamp_glass_02.Opacity", [&](float v) { two.push_back(v); });
    // No Colour line is loaded, so the link itself creates the name, and the rule below finds a
    // match that has no shared value yet.
    tc.AddParameterLink("Scene.Lamp_glass_02.Colour", [&](float v) { other.push_back(v); });
    tc.AddParameterLink("Scene.Window.Opacity", [&](float v) { later.push_back(v); });
    one.clear();
    two.clear();
    other.clear();
    later.clear();

    // The rule moves the links of matching names to the rewritten name:
    // Scene.Lamp_glass_01.Opacity has Opacity as group 1 and goes to LampGlass.Opacity. Each moved
    // link is called with the shared value, and the old leaves are commented. Scene.Window.Opacity
    // does not match and keeps its link.
    tc.AddRegexLink("Scene\\..+glass_\\d+\\.(.+)", "LampGlass.\\1");
    EXPECT_EQ(one, std::vector<float>{0.6f});
    EXPECT_EQ(two, std::vector<float>{0.6f});
    EXPECT_EQ(other, std::vector<float>{0.0f});  // "LampGlass.Colour" created as 0
    EXPECT_TRUE(later.empty());
    EXPECT_TRUE(tc.GetPath().FindLeaf("Scene.Lamp_glass_01.Opacity")->IsCommented());
    EXPECT_TRUE(tc.GetPath().FindLeaf("Scene.Lamp_glass_02.Opacity")->IsCommented());
    EXPECT_FALSE(tc.GetPath().FindLeaf("LampGlass.Opacity")->IsCommented());

    // Changing the shared value reaches both; the old names reach nobody.
    tc.SetValue("LampGlass.Opacity", 0.7f);
    EXPECT_EQ(one.back(), 0.7f);
    EXPECT_EQ(two.back(), 0.7f);
    const size_t before = one.size();
    // SetValue still takes the old name, but no link is stored under it any more.
    tc.SetValue("Scene.Lamp_glass_01.Opacity", 0.1f);
    EXPECT_EQ(one.size(), before);

    // A glass bound after the rule keeps its own name.
    std::vector<float> third;
    // The rule was applied once, to the links present when it was added. This one gets 0 on being
    // added and then 0.2 under its own name.
    tc.AddParameterLink("Scene.Lamp_glass_03.Opacity", [&](float v) { third.push_back(v); });
    tc.SetValue("Scene.Lamp_glass_03.Opacity", 0.2f);
    EXPECT_EQ(third, (std::vector<float>{0.0f, 0.2f}));
}

TEST(TuningService, BumpRuleUsesTwoGroups)
{
    TuningControl tc;
    std::vector<float> a, b;
    *tc.GetValuePtr("BumpMaterials.Stone.Scale") = 3;
    tc.AddParameterLink("Scene.Materials.Bump_Stone_wall01.Scale", [&](float v) { a.push_back(v); });
    tc.AddParameterLink("Scene.Materials.bump_Stone_step.Scale", [&](float v) { b.push_back(v); });
    // The first group is lazy and ends at the next underscore, so Bump_Stone_wall01 and
    // bump_Stone_step both give Stone; with Scale as group 2 they meet at
    // BumpMaterials.Stone.Scale, which holds 3.
    tc.AddRegexLink(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
    EXPECT_EQ(a.back(), 3.0f);
    EXPECT_EQ(b.back(), 3.0f);
    EXPECT_TRUE(tc.GetPath().FindLeaf("Scene.Materials.Bump_Stone_wall01.Scale")->IsCommented());
}

TEST(TuningService, BadPatternIsLoggedAndIgnored)
{
    TuningControl tc;
    std::vector<float> seen;
    tc.AddParameterLink("A", [&](float v) { seen.push_back(v); });
    LogTail log;
    tc.AddRegexLink("(unclosed", "X");
    tc.RemoveLinks("[");
    EXPECT_EQ(log.Text(), "ERROR: Bad regular expression '(unclosed'\nERROR: Bad regular expression '['\n");
    tc.Notify("A");
    // One call on adding and one from Notify: the link outlived both bad patterns.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(TuningService, RemoveLinksMatchesAnywhereInTheName)
{
    TuningControl tc;
    int water = 0, waterLevel = 0, sky = 0;
    Calls pair;
    tc.AddParameterLink("Water.Color", [&](float) { ++water; });
    tc.AddParameterLink("Deep.Water.Level", [&](float) { ++waterLevel; });
    tc.AddParameterLink("Sky.Color", [&](float) { ++sky; });
    tc.AddParameterLink("Water.Fog", "Sky.Fog", [&](float x, float y) { pair.push_back({x, y}); });
    water = waterLevel = sky = 0;
    pair.clear();

    // The pattern is searched for inside the name, so Deep.Water.Level goes too. Links are removed
    // by the name they are stored under: the pair loses its Water.Fog entry and keeps Sky.Fog, so
    // NotifyAll calls it once instead of twice.
    tc.RemoveLinks("Water");
    tc.NotifyAll();
    EXPECT_EQ(water, 0);
    EXPECT_EQ(waterLevel, 0);
    EXPECT_EQ(sky, 1);
    EXPECT_EQ(pair.size(), 1u);  // still stored under "Sky.Fog"
    tc.Notify("Water.Fog");
    EXPECT_EQ(pair.size(), 1u);
    tc.Notify("Sky.Fog");
    EXPECT_EQ(pair.size(), 2u);
}

}  // namespace
