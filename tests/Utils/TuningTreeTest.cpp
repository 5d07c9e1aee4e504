// The tuning value tree: names, value texts, stepping and clamping, typed
// text, array elements, the line model and pointer stability.
#include "Utils/TuningControl/TuningControl.h"

#include "TuningTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TC = TuningControl;

// Parses one line into tc and returns the leaf it made. The leaf's name is the text before the
// first space or "[": "V 0 (int)" gives "V" and "Arr[] 1;2;3" gives "Arr". A failed parse is
// reported with the line's text but does not stop the test, and the pointer from FindLeaf is
// dereferenced at once, so the line must be one that creates a leaf. The reference points into
// tc's tree and is used only while tc lives.
TC::CLeaf& LoadLeaf(TuningControl& tc, const std::string& line)
{
    EXPECT_TRUE(tc.ParseLine(line, 1)) << line;
    return *tc.GetPath().FindLeaf(line.substr(0, line.find_first_of(" [")));
}

// GetValuePtr creates the missing parts of a path. "A.B" makes a leaf B under A, and "A.B.C" then
// needs a branch B in the same place, so the two kinds of node must be looked up separately.
TEST(TuningTree, LeafAndBranchMayShareAName)
{
    TuningControl tc;
    tc.GetValuePtr("A.B");
    tc.GetValuePtr("A.B.C");
    TC::CBranch* a = tc.GetPath().FindBranch("A");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->FindLeaf("B"), nullptr);
    EXPECT_NE(a->FindBranch("B"), nullptr);
    tc.GetRoot().SetExpanded(true);  // as after a load
    tc.ExpandAll(true);
    // root, A, branch B, C, leaf B
    EXPECT_EQ(tc.GetRoot().CountLines(), 5);
    EXPECT_EQ(tc.GetRoot().GetLine(3, "").name, "A.B.C");
    // Lines count from 0 and a branch lists its child branches before its own leaves: 0 root, 1 A,
    // 2 branch B, 3 A.B.C, 4 leaf A.B. That order is why the leaf comes last although it was
    // created first.
    TC::CLine leafLine = tc.GetRoot().GetLine(4, "");
    EXPECT_EQ(leafLine.name, "A.B");
    EXPECT_TRUE(leafLine.node->IsLeaf());
}

TEST(TuningTree, ValueTexts)
{
    struct Case {
        const char* line;
        float set;
        const char* text;
    };
    // An int is cut toward zero, so -2.9 gives -2 and not -3. A float is written with ten
    // decimals, which exposes the rounding of the type: 2.9f is really 2.9000000954. A bool is
    // true for values clearly away from zero, negative ones included, while 1e-11 counts as zero.
    const Case cases[] = {
        {"V 0 (int)", 2.9f, "2"},
        {"V 0 (int)", -2.9f, "-2"},
        {"V 0", 2.9f, "2.9000000954"},
        {"V 0 (bool)", 0.3f, "true"},
        {"V 0 (bool)", 1e-11f, "false"},
        {"V 0 (bool)", -4.0f, "true"},
    };
    for (const Case& c : cases) {
        TuningControl tc;
        TC::CLeaf& leaf = LoadLeaf(tc, c.line);
        leaf.SetValue(0, c.set);
        EXPECT_EQ(leaf.GetValueText(0), c.text) << c.line << " set " << c.set;
    }
    // The stored number of a bool is normalised too, not just its text: 0.3 becomes exactly 1 and
    // 1e-11 exactly 0, so code reading the value through a pointer sees one of the two.
    TuningControl tc;
    TC::CLeaf& b = LoadLeaf(tc, "V 0 (bool)");
    b.SetValue(0, 0.3f);
    EXPECT_EQ(b.GetValue(0).value, 1.0f);
    b.SetValue(0, 1e-11f);
    EXPECT_EQ(b.GetValue(0).value, 0.0f);
}

TEST(TuningTree, UnknownTypeLogsTheSourceLine)
{
    TuningControl tc;
    TC::CLeaf& leaf = LoadLeaf(tc, "V 1");
    // Written straight into the attribute, past the parser, to reach a type for which GetValueText
    // has no text. The result is then an empty string plus one log entry.
    leaf.attributes.type = 7;
    LogTail log;
    EXPECT_EQ(leaf.GetValueText(0), "");
    // The log is compared whole, so a different line number in the message fails here as well.
    EXPECT_EQ(log.Text(), "Error in src/Utils/TuningControl, line 501\n");
}

TEST(TuningTree, LabelsShowAndStepAround)
{
    // Stepping follows the order in which the labels are written, not their values: AR_5_4 (1.25)
    // comes after AR_4_3 (1.33). The order is a ring, so one step back from the first label
    // reaches the last. From a value without a label, a step forward goes to the first.
    const std::string four = "AR 1.33 {AR_4_3 = 1.33} {AR_5_4 = 1.25} {AR_16_9 = 1.78} {AR_16_10 = 1.6}";
    struct Case {
        float start;
        int direction;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {1.5f, +1, "--Undefined--", "AR_4_3"},
        {1.33f, -1, "AR_4_3", "AR_16_10"},
        {1.6f, +1, "AR_16_10", "AR_4_3"},
        {1.25f, +1, "AR_5_4", "AR_16_9"},
        {1.330004f, +1, "AR_4_3", "AR_5_4"},   // within half of 10^-5
        {1.33002f, +1, "--Undefined--", "AR_4_3"},
    };
    for (const Case& c : cases) {
        TuningControl tc;
        TC::CLeaf& leaf = LoadLeaf(tc, four);
        leaf.SetLabelMode(0, true);
        // SetValue leaves label mode on even when no label matches, which is how 1.5 comes to show
        // "--Undefined--" instead of a number.
        leaf.SetValue(0, c.start);
        EXPECT_EQ(leaf.GetValueText(0), c.before) << c.start;
        leaf.Step(0, c.direction);
        EXPECT_EQ(leaf.GetValueText(0), c.after) << c.start;
    }
    // A leaf without labels cannot enter label mode; leaving it always works.
    TuningControl tc;
    TC::CLeaf& plain = LoadLeaf(tc, "P 1");
    plain.SetLabelMode(0, true);
    EXPECT_FALSE(plain.IsLabelMode(0));
    TC::CLeaf& labelled = LoadLeaf(tc, four);
    EXPECT_TRUE(labelled.IsLabelMode(0));  // 1.33 matches a label when loaded
    labelled.SetLabelMode(0, false);
    EXPECT_EQ(labelled.GetValueText(0), "1.3300000429");
}

// The step is ten to the power of stepExponent, so "0.01" loads as -2 and 1 becomes 1.01. The
// result is clamped to the range afterwards: 0.005 - 0.01 would be -0.005 and ends at 0. For the
// int, exponent +1 means a step of 10, giving 11.
TEST(TuningTree, StepsClampAndKeepTheTypeInvariants)
{
    struct Case {
        const char* line;
        int direction;
        int exponentDelta;
        float expected;
        int expectedExponent;
    };
    const Case cases[] = {
        {"V 1 0.01", +1, 0, 1.01f, -2},
        {"V 1 0.01 <0, 1>", +1, 0, 1.0f, -2},
        {"V 0.005 0.01 <0, 1>", -1, 0, 0.0f, -2},
        {"V 1 (int)", +1, -1, 2.0f, 0},       // an int step never goes below 1
        {"V 1 (int)", +1, +1, 11.0f, 1},
        {"V 0 (bool)", +1, +3, 1.0f, 0},      // bool steps by 1 and clamps to 0/1
        {"V 1 (bool)", -1, 0, 0.0f, 0},
    };
    for (const Case& c : cases) {
        TuningControl tc;
        TC::CLeaf& leaf = LoadLeaf(tc, c.line);
        // The exponent is changed before the step so that the step already uses it. Types with a
        // fixed lower limit or a fixed step correct the exponent here: the int stays at 0 for -1,
        // the bool stays at 0 even for +3.
        leaf.ChangeStepExponent(c.exponentDelta);
        leaf.Step(0, c.direction);
        EXPECT_FLOAT_EQ(leaf.GetValue(0).value, c.expected) << c.line;
        EXPECT_EQ(leaf.attributes.stepExponent, c.expectedExponent) << c.line;
    }
}

TEST(TuningTree, TypedTextIsReadAsOneNumber)
{
    struct Case {
        const char* line;
        const char* typed;
        bool whole;
        float expected;
    };
    // The flag tells whether the whole text was a number, and the value takes whatever could be
    // read from the front: "1..5" is read as "1." and gives 1 with false. "x" yields no number, so
    // the 7 stays. Range and type rules still apply: 25 is clamped to 10 and 0.2 becomes 1 for a
    // bool, both with true.
    const Case cases[] = {
        {"V 7", "1.5", true, 1.5f},
        {"V 7", "1..5", false, 1.0f},
        {"V 7", "-2e1", true, -20.0f},
        {"V 7", "x", false, 7.0f},
        {"V 7 <0, 10>", "25", true, 10.0f},
        {"V 7 (bool)", "0.2", true, 1.0f},
    };
    for (const Case& c : cases) {
        TuningControl tc;
        TC::CLeaf& leaf = LoadLeaf(tc, c.line);
        for (const char* p = c.typed; *p; ++p)
            leaf.GetValue(0).AppendEditChar(*p);
        // While text is being typed, GetValueText returns it unchanged, even if it is no number.
        EXPECT_EQ(leaf.GetValueText(0), c.typed);
        EXPECT_EQ(leaf.ParseEditText(0), c.whole) << c.typed;
        EXPECT_FLOAT_EQ(leaf.GetValue(0).value, c.expected) << c.typed;
        // Parsing ends the edit in every case of the table, also where the text was rejected.
        EXPECT_TRUE(leaf.GetValue(0).editText.empty());
        EXPECT_FALSE(leaf.IsLabelMode(0));
    }
    TuningControl tc;
    EXPECT_FALSE(LoadLeaf(tc, "V 7").ParseEditText(0));  // nothing typed
}

TEST(TuningTree, ArrayElementsAndTheirPointers)
{
    TuningControl tc;
    TC::CLeaf& leaf = LoadLeaf(tc, "Arr[] 1;2;3 {zero = 0}");
    // Taken before any change, so they belong to the elements 1, 2 and 3 and not to the positions
    // 0, 1 and 2.
    std::vector<float*> handed;
    for (int i = 0; i < leaf.GetCount(); ++i)
        handed.push_back(leaf.GetValue(i).GetPtr());

    // New elements hold 0. The list goes from 1;2;3 to 0;1;2;3 and then, after index 1, to
    // 0;1;0;2;3.
    leaf.InsertElementAfter(-1);  // before the first
    leaf.InsertElementAfter(1);
    EXPECT_TRUE(leaf.GetValue(0).labelMode);  // 0 matches the label "zero"
    EXPECT_FALSE(leaf.GetValue(0).used);
    EXPECT_EQ(leaf.GetValues(), (std::vector<float>{0, 1, 0, 2, 3}));

    // Going from the back keeps the second index valid: index 4 holds the 3, and removing it does
    // not move the 1 at index 1.
    leaf.RemoveElement(4);
    leaf.RemoveElement(1);
    EXPECT_EQ(leaf.GetValues(), (std::vector<float>{0, 0, 2}));
    // Every pointer handed out still points at live memory with its value.
    EXPECT_EQ(*handed[0], 1.0f);
    // This element is still in the list, now at index 2, so the write below through the old
    // pointer shows up in GetValues.
    EXPECT_EQ(*handed[1], 2.0f);
    EXPECT_EQ(*handed[2], 3.0f);
    *handed[1] = 5.0f;
    EXPECT_EQ(leaf.GetValues(), (std::vector<float>{0, 0, 5}));

    // The last remaining element of an array cannot be removed; the call leaves the 4 in place.
    TC::CLeaf& single = LoadLeaf(tc, "One[] 4");
    single.RemoveElement(0);
    EXPECT_EQ(single.GetValues(), (std::vector<float>{4}));
}

// Callers keep the float pointers, so nodes must not move when their siblings multiply. The loops
// grow both kinds of child: 2000 leaves in one branch, then 200 branches below the root. Asking
// again for an existing name returns the same pointer and leaves its 1.5 untouched.
TEST(TuningTree, PointersSurviveGrowthOfTheTree)
{
    TuningControl tc;
    float* first = tc.GetValuePtr("Group.First", 1.5f);
    for (int i = 0; i < 2000; ++i)
        tc.GetValuePtr("Group.Item" + std::to_string(i));
    for (int i = 0; i < 200; ++i)
        tc.GetValuePtr("Branch" + std::to_string(i) + ".x");
    EXPECT_EQ(first, tc.GetValuePtr("Group.First"));
    EXPECT_EQ(*first, 1.5f);
}

TEST(TuningTree, LineModel)
{
    const std::string text =
        "A.x 1\n"
        "A.Arr[] 1;2\n"
        "#A.Hidden 1\n"
        "C.Hidden 1\n"
        "Top 1\n";
    TuningControl tc;
    ASSERT_TRUE(tc.LoadFromText(text.data(), text.size(), 2));
    tc.GetPath().FindLeaf("C.Hidden")->Comment();
    TC::CBranch& root = tc.GetRoot();
    TC::CBranch& a = *tc.GetPath().FindBranch("A");
    TC::CBranch& c = *tc.GetPath().FindBranch("C");

    // A branch whose leaves are all commented is commented and takes no line.
    EXPECT_TRUE(c.IsCommented());
    EXPECT_FALSE(c.IsVisible());
    EXPECT_FALSE(a.IsCommented());
    EXPECT_EQ(root.CountLines(), 3);  // root, A, Top

    a.SetExpanded(true);
    // A.Hidden was loaded as a commented line and adds no line here, so opening A adds two and not
    // three.
    EXPECT_EQ(root.CountLines(), 5);  // + x, Arr
    tc.GetPath().FindLeaf("A.Arr")->SetExpanded(true);
    EXPECT_EQ(root.CountLines(), 7);

    struct Case {
        int line;
        const char* name;
        int element;
    };
    const Case cases[] = {
        {0, "", -1}, {1, "A", -1}, {2, "A.x", 0}, {3, "A.Arr", -1},
        {4, "A.Arr", 0}, {5, "A.Arr", 1}, {6, "Top", 0}, {7, "", 0},
    };
    for (const Case& k : cases) {
        TC::CLine line = root.GetLine(k.line, "");
        EXPECT_EQ(line.name, k.name) << k.line;
        EXPECT_EQ(line.element, k.element) << k.line;
        EXPECT_EQ(line.node == nullptr, k.line == 7) << k.line;
    }

    // Collapse all closes arrays too; the root stays open.
    tc.ExpandAll(false);
    EXPECT_EQ(root.CountLines(), 3);
    tc.ExpandAll(true);
    EXPECT_EQ(root.CountLines(), 7);
    EXPECT_TRUE(root.IsExpanded());
}

TEST(TuningTree, FilterMarksOpenTheirBranches)
{
    TuningControl tc;
    tc.GetValuePtr("A.B.x");
    TC::CBranch& a = *tc.GetPath().FindBranch("A");
    TC::CBranch& b = *tc.GetPath().FindBranch("A.B");
    // A is never expanded by hand in this test; it reports itself open purely because of the mark
    // on its child branch. If the marks below survived SetExpanded(false), A would stay open.
    b.openedByFilter = true;
    EXPECT_TRUE(a.IsExpanded());  // a filter match below opens A
    a.SetExpanded(false);         // an explicit change clears the marks below
    EXPECT_FALSE(b.openedByFilter);
    EXPECT_FALSE(a.IsExpanded());
}

TEST(TuningTree, HasChangesLooksAtVisibleLeavesOnly)
{
    TuningControl tc;
    const std::string text = "A.x 1\n#A.y 2\n";
    ASSERT_TRUE(tc.LoadFromText(text.data(), text.size(), 2));
    EXPECT_FALSE(tc.HasChanges());
    *tc.GetPath().FindLeaf("A.y")->GetValue(0).GetPtr() = 3;  // commented, still visible
    EXPECT_TRUE(tc.HasChanges());
    // Hiding A.y takes its changed value out of the comparison. Without this the 3 would keep
    // HasChanges true in the checks on A.x below.
    tc.GetPath().FindLeaf("A.y")->SetVisible(false);
    EXPECT_FALSE(tc.HasChanges());
    *tc.GetValuePtr("A.x") = 1.0000001f;  // within FLT_EPSILON
    // The float nearest to 1.0000001 is 1 + FLT_EPSILON, so a difference of exactly that size
    // still counts as unchanged.
    EXPECT_FALSE(tc.HasChanges());
    *tc.GetValuePtr("A.x") = 1.5f;
    EXPECT_TRUE(tc.HasChanges());
}

}  // namespace
