// The on-screen tuning list: scripts of keys (filter, stepping, typing,
// arrays, hiding, saving on Escape), the drawing settings and the rows it
// adds to a text batch.
#include "Graphics/BitmapFont.h"
#include "TuningTestUtil.h"
#include "Utils/TuningControl/TuningControl.h"
#include "support/FontData.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

using TC = TuningControl;

// Lines after F5: 0 root, 1 Tuning, 2 EnableDraw, 3 Water, 4 Level, 5 Speed,
// 6 Arr, 7..9 its elements, 10 Sky, 11 WaterTint, 12 Fog, 13 Mode.
const char kText[] = "Tuning.EnableDraw 1 (bool)\n"
                     "Water.Level 4 (int)\n"
                     "Water.Speed 1.5 0.1 <0, 10>\n"
                     "Water.Arr[] 1;2;3\n"
                     "Sky.WaterTint 0.5\n"
                     "Sky.Fog 2\n"
                     "Mode 1.33 {AR_4_3 = 1.33} {AR_16_9 = 1.78}\n";

// Copies each name and value and leaves the float alone, so the listeners hear exactly what the
// control passed in.
struct Recorder : TC::CChangeHandler {
    void OnValueChanged(const std::string& name, float& value) override { changes.emplace_back(name, value); }
    std::vector<std::pair<std::string, float>> changes;
};

// A key of the script: a character names its own virtual key; '^' before a
// key holds Ctrl, '+' holds Shift.
struct Key {
    int code;
    bool ctrl = false;
    bool shift = false;
};

class TuningList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // sizeof counts the terminating zero, so one is taken off to hand over just the text.
        ASSERT_TRUE(tc.LoadFromText(kText, sizeof kText - 1, 2));
        tc.SetChangeHandler(&recorder);
        Press({{VK_F5}});
        // The tests name rows by number. If kText grows or shrinks, this count and those numbers
        // must change together.
        ASSERT_EQ(tc.GetRoot().CountLines(), 14);
    }
    void Press(const std::vector<Key>& keys)
    {
        for (const Key& k : keys)
            tc.OnKeyDown(k.code, k.ctrl, k.shift);
    }
    // Plain letters and digits, '.' for the period key; '^x' is Ctrl+x.
    void Type(const std::string& script)
    {
        // Letters must be capitals: the virtual key code of a letter equals its upper-case
        // character, while 'a' is 0x61, the code of VK_NUMPAD1.
        for (size_t i = 0; i < script.size(); ++i) {
            const bool ctrl = script[i] == '^';
            if (ctrl)
                ++i;
            const int code = script[i] == '.' ? VK_OEM_PERIOD : script[i];
            tc.OnKeyDown(code, ctrl, false);
        }
    }
    void MoveTo(int line)
    {
        // SelectLine takes a distance, not a line number: from 4 to 13 it is given 9, and a
        // negative distance goes up.
        tc.SelectLine(line - tc.GetCursorLineNumber());
        ASSERT_EQ(tc.GetCursorLineNumber(), line);
    }
    // The name must exist, as the pointer from FindLeaf is used at once. i picks the element of an
    // array; a plain value has element 0.
    float Value(const char* name, int i = 0) { return tc.GetPath().FindLeaf(name)->GetValue(i).value; }

    TC tc;
    Recorder recorder;
};

// Q goes up and A goes down, one line a key, without wrapping round at either end.
TEST_F(TuningList, CursorWalksTheLinesAndStopsAtTheEnds)
{
    Type("QQ");
    EXPECT_EQ(tc.GetCursorLineNumber(), 0);
    Type("AAAAA");
    EXPECT_EQ(tc.GetCursorLine().name, "Water.Speed");
    EXPECT_TRUE(tc.GetPath().FindLeaf("Water.Speed")->selected);
    Type(std::string(30, 'A'));
    EXPECT_EQ(tc.GetCursorLineNumber(), 13);
    EXPECT_EQ(tc.GetCursorLine().name, "Mode");
    // F6 closes the branches but leaves the root open, and puts the cursor back on the root
    // instead of keeping it on Mode.
    Press({{VK_F6}});
    EXPECT_EQ(tc.GetCursorLineNumber(), 0);
    EXPECT_EQ(tc.GetRoot().CountLines(), 5);  // root, three branches, Mode
}

TEST_F(TuningList, FilterKeepsMatchingNamesAndDeleteBringsAllBack)
{
    MoveTo(11);  // Sky.WaterTint
    // With Ctrl a letter goes into the filter; W and A without Ctrl would step the value and move
    // the cursor. The text is kept in capitals yet matches Water, so case does not count.
    Type("^W^A^T");
    EXPECT_EQ(tc.GetFilterText(), "WAT");
    const auto visible = [&](const char* name) { return tc.GetPath().FindLeaf(name)->IsVisible(); };
    struct Case {
        const char* name;
        bool shown;
    };
    // The whole dotted name is searched: Water.Arr stays because of its branch, Sky.WaterTint
    // because of its last part.
    const Case filtered[] = {{"Water.Level", true},   {"Water.Arr", true}, {"Sky.WaterTint", true},
                             {"Sky.Fog", false},      {"Mode", false},     {"Tuning.EnableDraw", false}};
    for (const Case& c : filtered)
        EXPECT_EQ(visible(c.name), c.shown) << c.name;
    EXPECT_FALSE(tc.GetPath().FindBranch("Tuning")->IsVisible());
    EXPECT_EQ(tc.GetCursorLine().name, "Sky.WaterTint");

    // Keys still reach the list while it is filtered (EnableDraw is hidden,
    // not gone); a dot starts a second word.
    Type("^.^L");
    EXPECT_EQ(tc.GetFilterText(), "WAT.L");
    EXPECT_TRUE(visible("Water.Level"));
    EXPECT_FALSE(visible("Water.Speed"));
    Press({{VK_BACK}, {VK_BACK}});
    EXPECT_EQ(tc.GetFilterText(), "WAT");

    // The filter WAT.L may have moved the cursor off a line it hid, so the name is read here and
    // not assumed.
    const std::string cursor = tc.GetCursorLine().name;
    // Plain Delete clears the filter; with Shift it hides a value or removes an array element
    // instead.
    Press({{VK_DELETE}});
    EXPECT_EQ(tc.GetFilterText(), "");
    for (const Case& c : filtered)
        EXPECT_TRUE(visible(c.name)) << c.name;
    EXPECT_EQ(tc.GetCursorLine().name, cursor);
    EXPECT_EQ(tc.GetRoot().CountLines(), 14);
}

// W and S add and take away ten to the power of the step exponent; E raises that exponent by one
// and D lowers it.
TEST_F(TuningList, SteppingFollowsTheStepExponent)
{
    MoveTo(4);  // Water.Level, int, step exponent 0
    Type("W");
    EXPECT_FLOAT_EQ(Value("Water.Level"), 5);
    // D would make the step 0.1, but here the int's exponent stays at 0, so S takes off a whole 1:
    // 5 becomes 4.
    Type("DS");
    EXPECT_EQ(tc.GetPath().FindLeaf("Water.Level")->attributes.stepExponent, 0);
    EXPECT_FLOAT_EQ(Value("Water.Level"), 4);

    MoveTo(5);  // Water.Speed, step 0.1, range 0..10
    Type("W");
    EXPECT_NEAR(Value("Water.Speed"), 1.6f, 1e-5);
    // Two E take the exponent from -1 to 1, so W adds 10: 1.6 + 10 = 11.6, which the range cuts to
    // 10.
    Type("EEW");
    EXPECT_FLOAT_EQ(Value("Water.Speed"), 10);  // +10, clamped
    ASSERT_FALSE(recorder.changes.empty());
    EXPECT_EQ(recorder.changes.back().first, "Water.Speed");
    EXPECT_FLOAT_EQ(recorder.changes.back().second, 10);

    // From 1.33 one step goes to the next label's 1.78, where a plain step of 1 would have given
    // 2.33. N switches label mode off and on again.
    MoveTo(13);  // Mode, in label mode: steps walk the labels
    Type("W");
    EXPECT_FLOAT_EQ(Value("Mode"), 1.78f);
    Type("N");
    EXPECT_FALSE(tc.GetPath().FindLeaf("Mode")->IsLabelMode(0));
    Type("N");
    EXPECT_TRUE(tc.GetPath().FindLeaf("Mode")->IsLabelMode(0));

    // A step on a branch does nothing.
    const size_t changes = recorder.changes.size();
    MoveTo(3);
    Type("WS");
    EXPECT_EQ(recorder.changes.size(), changes);
}

// Typed characters collect in the element's editText; Enter turns that text into the value, tells
// the listener once and empties it.
TEST_F(TuningList, TypedTextIsParsedOnEnter)
{
    std::vector<float> heard;
    tc.AddParameterLink("Sky.WaterTint", [&](float v) { heard.push_back(v); });
    MoveTo(11);
    struct Case {
        const char* typed;
        float value;
    };
    // Reading stops where the text no longer fits a number: in "1..5" that is the second dot,
    // which leaves "1." and so 1.
    const Case cases[] = {{"1.5", 1.5f}, {"1..5", 1.0f}, {"25", 25.0f}};
    for (const Case& c : cases) {
        // Drops the call made when the link was added, and the one of the case before, so that
        // size 1 means one call for one Enter.
        heard.clear();
        Type(c.typed);
        Press({{VK_RETURN}});
        EXPECT_FLOAT_EQ(Value("Sky.WaterTint"), c.value) << c.typed;
        ASSERT_EQ(heard.size(), 1u) << c.typed;
        EXPECT_FLOAT_EQ(heard[0], c.value) << c.typed;
        EXPECT_TRUE(tc.GetPath().FindLeaf("Sky.WaterTint")->GetValue(0).editText.empty());
    }
    // The minus is sent by its key code because Type would pass '-' as 0x2D, which is VK_INSERT.
    Press({{VK_SUBTRACT}});
    Type("2");
    Press({{VK_RETURN}});
    EXPECT_FLOAT_EQ(Value("Sky.WaterTint"), -2);
}

TEST_F(TuningList, ArraysOpenGrowAndShrink)
{
    TC::CLeaf* arr = tc.GetPath().FindLeaf("Water.Arr");
    MoveTo(6);  // the array's own line
    Press({{VK_TAB}});
    EXPECT_FALSE(arr->IsExpanded());
    EXPECT_EQ(tc.GetRoot().CountLines(), 11);
    Press({{VK_TAB}});
    EXPECT_TRUE(arr->IsExpanded());

    Press({{VK_ADD}});  // on the own line: a new first element
    EXPECT_EQ(arr->GetValues(), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(tc.GetCursorLine().element, 0);
    // A goes from the new element 0 to element 1, and W turns its 1 into 2.
    Type("AW");  // element 1 steps up
    EXPECT_EQ(arr->GetValues(), (std::vector<float>{0, 2, 2, 3}));
    // On an element the new 0 goes in after it, at index 2, and the cursor follows it there, so
    // the next Shift+Delete removes that same 0.
    Press({{VK_ADD}});
    EXPECT_EQ(arr->GetValues(), (std::vector<float>{0, 2, 0, 2, 3}));
    EXPECT_EQ(tc.GetCursorLine().element, 2);
    Press({{VK_DELETE, false, true}});
    EXPECT_EQ(arr->GetValues(), (std::vector<float>{0, 2, 2, 3}));
    // Elements are reported under the array's name, without an index.
    EXPECT_EQ(recorder.changes.back().first, "Water.Arr");

    // Shift+Delete on an array of one element hides the whole leaf.
    MoveTo(7);
    Press({{VK_DELETE, false, true}, {VK_DELETE, false, true}, {VK_DELETE, false, true}});
    EXPECT_EQ(arr->GetValues(), (std::vector<float>{3}));
    Press({{VK_DELETE, false, true}});
    EXPECT_TRUE(arr->IsCommented());
}

TEST_F(TuningList, HiddenValuesAndChangesAreSavedOnEscape)
{
    ScratchDir dir;
    EXPECT_FALSE(tc.HasChanges());
    // A value nobody asked for is saved with '#'. Both are requested before the keys: Water.Level
    // must come out without '#', and Sky.Fog must owe its '#' to Shift+Delete. A request made
    // after the hiding would uncomment it.
    tc.GetValuePtr("Water.Level");  // values the program reads
    tc.GetValuePtr("Sky.Fog");
    MoveTo(12);  // Sky.Fog
    Press({{VK_DELETE, false, true}});
    EXPECT_FALSE(tc.GetPath().FindLeaf("Sky.Fog")->IsVisible());
    EXPECT_EQ(tc.GetRoot().CountLines(), 13);
    MoveTo(4);
    Type("WW");
    // What the application does on Escape.
    ASSERT_TRUE(tc.HasChanges());
    ASSERT_TRUE(tc.Save((dir / "values.txt").c_str()));
    const std::string saved = ReadWholeFile(dir / "values.txt");
    EXPECT_NE(saved.find("#Sky.Fog "), std::string::npos) << saved;
    // The newline before the name rules out "#Water.Level". Two steps from 4 give 6, written with
    // ten decimals even for an int.
    EXPECT_NE(saved.find("\nWater.Level 6.0000000000 (int)\n"), std::string::npos) << saved;
}

// X flips Tuning.EnableDraw between 1 and 0. At 0 the cursor and filter keys tried here have no
// effect.
TEST_F(TuningList, SwitchedOffListIgnoresEverythingButX)
{
    Type("X");
    EXPECT_FLOAT_EQ(*tc.GetValuePtr("Tuning.EnableDraw"), 0);
    ASSERT_EQ(recorder.changes.size(), 1u);
    EXPECT_EQ(recorder.changes[0].first, "Tuning.EnableDraw");
    Type("AAAA^W");
    EXPECT_EQ(tc.GetCursorLineNumber(), 0);
    EXPECT_EQ(tc.GetFilterText(), "");
    Type("X");
    EXPECT_FLOAT_EQ(*tc.GetValuePtr("Tuning.EnableDraw"), 1);
    // kText has no Tuning.EnableBackground; a missing value starts at 0, so the first Z makes it
    // 1.
    Type("Z");
    EXPECT_FLOAT_EQ(*tc.GetValuePtr("Tuning.EnableBackground"), 1);
    Type("I");
    EXPECT_FALSE(tc.GetDetails());
}

// ---- Drawing --------------------------------------------------------------

class TuningListDrawing : public TuningList {
protected:
    void SetUp() override
    {
        TuningList::SetUp();
        // Without a device the texture cannot be made, but the glyph table
        // is filled: widths and line height are all the list needs.
        const std::vector<uint8_t> data = fontdata::BlockFont();
        font.LoadFromMemory(data.data(), data.size());
        ASSERT_EQ(font.GetLineHeight(), 12);
        text.SetFont(&font);
        // On the cursor row activeAdd takes red to 1.25, over the limit of 1, and green to 0.75,
        // so both the sum and the cap can be checked.
        settings.leavesColor = {0.5f, 0.5f, 0.5f};
        settings.valuesColor = {0, 1, 0};
        settings.branchesColor = {1, 0.5f, 0};
        settings.detailsColor = {0, 0, 1};
        settings.pathColor = {1, 1, 1};
        settings.filterColor = {1, 1, 0};
        settings.activeAdd = {0.75f, 0.25f, 0.25f};
        // Each level of depth moves a row 15 to the right. The cursor row sits at y 100 whatever
        // its number, with up to two rows drawn on either side.
        settings.tabShift = 15;
        settings.pos[0] = 10;
        settings.pos[1] = 100;
        settings.showedParametersDispl = 2;
    }
    // Declared before text, which is given its address, so it is destroyed after it.
    BitmapFont font;
    CachedText text;
    TC::CDrawSettings settings;
};

TEST_F(TuningListDrawing, RowsAroundTheCursorWithTheCursorRowAtThePosition)
{
    MoveTo(5);  // Water.Speed
    tc.DrawList(text, settings);
    // Entries come in drawing order, header first. Here a branch makes one entry, a plain value
    // four, the array's own line three and an element two.
    const auto& e = text.GetEntries();
    // Header, then rows 3..7: Water, Level, Speed, Arr, [0].
    ASSERT_EQ(e.size(), 1u + 1u + 4u + 4u + 3u + 2u);
    EXPECT_EQ(e[0].text, "Water.Speed");
    // The first row is at 100 - 24 = 76 and the header two lines above it, at 52.
    EXPECT_FLOAT_EQ(e[0].y, 100 - 4 * 12 + 0.5f);
    EXPECT_EQ(e[1].text, "- Water");
    EXPECT_FLOAT_EQ(e[1].x, 10 + 15 + 0.5f);
    EXPECT_FLOAT_EQ(e[1].y, 100 - 2 * 12 + 0.5f);
    EXPECT_EQ(e[2].text, "Level = ");
    EXPECT_EQ(e[3].text, "4");
    EXPECT_EQ(e[5].text, "()");
    // The cursor row: at the position, with the active colours and the step.
    EXPECT_EQ(e[6].text, "Speed = ");
    EXPECT_FLOAT_EQ(e[6].y, 100.5f);
    EXPECT_FLOAT_EQ(e[6].x, 10 + 30 + 0.5f);
    EXPECT_FLOAT_EQ(e[6].color.x, 1);      // 0.5 + 0.75, capped
    EXPECT_FLOAT_EQ(e[6].color.y, 0.75f);  // 0.5 + 0.25
    EXPECT_EQ(e[7].text, "1.5000000000");
    EXPECT_EQ(e[9].text, "(0.1000000015 [0.0000000000 - 10.0000000000])");  // 0.1f
    EXPECT_EQ(e[10].text, "- Arr");
    EXPECT_EQ(e[12].text, "()");
    EXPECT_EQ(e[13].text, "[0] = ");
    EXPECT_FLOAT_EQ(e[13].x, 10 + 45 + 0.5f);
    EXPECT_EQ(e[14].text, "1.0000000000");
    EXPECT_FLOAT_EQ(e[14].color.y, 1);
    EXPECT_FLOAT_EQ(e[14].color.x, 0);  // not active
}

TEST_F(TuningListDrawing, HeaderShowsTheFilterAndTheWindowIsBounded)
{
    tc.SetFilterText("wat");
    tc.SelectLine(0);
    settings.showedParametersDispl = 7;
    tc.DrawList(text, settings);
    const auto& e = text.GetEntries();
    ASSERT_GE(e.size(), 2u);
    // The root gives an empty path, but its entry is still added, which keeps the filter at index
    // 1.
    EXPECT_EQ(e[0].text, "");
    EXPECT_EQ(e[1].text, " (WAT)");
    EXPECT_FLOAT_EQ(e[1].color.z, 0);
    float top = 1e9f, bottom = -1e9f;
    for (size_t i = 2; i < e.size(); ++i) {
        top = std::min(top, e[i].y);
        bottom = std::max(bottom, e[i].y);
    }
    EXPECT_FLOAT_EQ(top, 100.5f);  // the cursor is on the first row
    EXPECT_LE(bottom, 100.5f + 7 * 12);

    // With the whole list in view at most 15 rows are drawn.
    text.Clear();
    tc.ClearFilter();
    MoveTo(7);
    tc.DrawList(text, settings);
    std::vector<float> rows;
    for (size_t i = 1; i < text.GetEntries().size(); ++i)
        if (rows.empty() || rows.back() != text.GetEntries()[i].y)
            rows.push_back(text.GetEntries()[i].y);
    EXPECT_EQ(rows.size(), 14u);
    EXPECT_FLOAT_EQ(rows.front(), 100.5f - 7 * 12);
}

TEST(TuningDrawSettings, ShippedValuesGiveTheListItsLook)
{
    TC tc;
    ASSERT_TRUE(tc.LoadFromResource());
    const TC::CDrawSettings s = TC::ReadDrawSettings(tc, "Tuning");
    EXPECT_EQ(s.tabShift, 15);
    EXPECT_EQ(s.showedParametersDispl, 7);
    EXPECT_FLOAT_EQ(s.pos[0], 10);
    EXPECT_FLOAT_EQ(s.pos[1], 240);
    EXPECT_FLOAT_EQ(s.backgroundDispl[0], 3);
    EXPECT_FLOAT_EQ(s.backgroundDispl[1], 5);
    EXPECT_TRUE(s.enableBackground);
    EXPECT_FLOAT_EQ(s.fontScale, 1);
    EXPECT_NEAR(s.activeAdd.r, 0.79f, 1e-6);

    TC empty;
    // Reading the settings creates what is missing: the check at the end finds a colour under
    // "List" though nothing was loaded.
    const TC::CDrawSettings d = TC::ReadDrawSettings(empty, "List");
    EXPECT_FLOAT_EQ(d.fontScale, 1);  // missing: 1, not 0
    EXPECT_EQ(d.tabShift, 0);
    EXPECT_TRUE(empty.Exists("List.Colors.Path.b"));
}

}  // namespace
