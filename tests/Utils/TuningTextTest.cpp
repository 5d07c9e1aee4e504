// The values text: every kind of line in its order of alternatives, the
// reader's messages, the loaders' stopping rules, and the writer's exact
// output with its rotating backups.
#include "Utils/TuningControl/TuningControl.h"

#include "Storage/Storage.h"
#include "TuningTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using TC = TuningControl;

// Logged once for each value after the first when the name lacks []. Each further value overwrites
// the one before, so "1;2;3" logs it twice and leaves 3.
const char kNonVector[] = "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n";

TEST(ValuesTextLine, ParameterLinesInAllTheirForms)
{
    struct Case {
        const char* line;
        std::vector<float> values;
        // Power of ten of the step: 0.01 is -2 and 10 is 1.
        int step;
        int precision;
        int type;
        std::string log;
    };
    // A step of 0.5, of 0 or too large to hold counts as exponent 0, while 0.0099999998 is close
    // enough to 0.01 to give -2. An int turns a step of 0.1 into exponent 0, a bool does so even
    // with 10, and both set the precision to 0.
    const Case cases[] = {
        {"A.b 1.5", {1.5f}, 0, -5, TC::TYPE_FLOAT, ""},
        {"  A . b\t-2.5e1 \r", {-25.0f}, 0, -5, TC::TYPE_FLOAT, ""},
        {"A.b .5", {0.5f}, 0, -5, TC::TYPE_FLOAT, ""},
        {"A.b 5.", {5.0f}, 0, -5, TC::TYPE_FLOAT, ""},
        {"A.b inf", {0.0f}, 0, -5, TC::TYPE_FLOAT, ""},
        {"A.b 1 0.01", {1.0f}, -2, -5, TC::TYPE_FLOAT, ""},
        {"A.b 1 0.0099999998", {1.0f}, -2, -5, TC::TYPE_FLOAT, ""},
        {"A.b 1 0.001", {1.0f}, -3, -5, TC::TYPE_FLOAT, ""},
        {"A.b 1 10", {1.0f}, 1, -5, TC::TYPE_FLOAT, ""},
        {"A.b 1 0.5", {1.0f}, 0, -5, TC::TYPE_FLOAT, ""},
        {"A.b 1 0", {1.0f}, 0, -5, TC::TYPE_FLOAT, ""},
        {"A.b 1 1e999", {1.0f}, 0, -5, TC::TYPE_FLOAT, ""},
        {"A.b 1;2", {2.0f}, 0, -5, TC::TYPE_FLOAT, kNonVector},
        {"A.b 1;2;3", {3.0f}, 0, -5, TC::TYPE_FLOAT, std::string(kNonVector) + kNonVector},
        {"A.b 1 (-3)", {1.0f}, 0, -3, TC::TYPE_FLOAT, ""},
        {"A.b 2.5 0.1 (int)", {2.5f}, 0, 0, TC::TYPE_INT, ""},
        {"A.b 2.5 10 (bool)", {2.5f}, 0, 0, TC::TYPE_BOOL, ""},
        {"A.b 1 (float)", {1.0f}, 0, -5, TC::TYPE_FLOAT, ""},
        {"A.b 1 (short)", {1.0f}, 0, -5, TC::TYPE_FLOAT,
         "Ошибка файла настроек: неизвестный тип параметра: short \n"},
        // Precision before range: the range is trailing text and is dropped.
        {"A.b 1 (-3) <0, 1>", {1.0f}, 0, -3, TC::TYPE_FLOAT,
         "Get : Error: Expected command or object tag [Line: 1; Column: 12]\n"},
        {"A.b 1 junk", {1.0f}, 0, -5, TC::TYPE_FLOAT,
         "Get : Error: Expected command or object tag [Line: 1; Column: 7]\n"},
    };
    // A new control for each line, since a second A.b in one tree would log a repeated name.
    for (const Case& c : cases) {
        TuningControl tc;
        LogTail log;
        // Unknown types, surplus values and trailing text are logged, but the line still counts as
        // read, so the result alone does not show them.
        EXPECT_TRUE(tc.ParseLine(c.line, 2)) << c.line;
        TC::CLeaf* leaf = tc.GetPath().FindLeaf("A.b");
        ASSERT_NE(leaf, nullptr) << c.line;
        ASSERT_EQ(leaf->GetCount(), static_cast<int>(c.values.size())) << c.line;
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_FLOAT_EQ(leaf->GetValue(static_cast<int>(i)).value, c.values[i]) << c.line;
        EXPECT_EQ(leaf->attributes.stepExponent, c.step) << c.line;
        EXPECT_EQ(leaf->attributes.precisionExponent, c.precision) << c.line;
        EXPECT_EQ(leaf->attributes.type, c.type) << c.line;
        EXPECT_FALSE(leaf->attributes.hasMin || leaf->attributes.hasMax) << c.line;
        // The column in the messages counts from 1: in "A.b 1 junk" the j is the seventh
        // character.
        EXPECT_EQ(log.Text(), c.log) << c.line;
    }
}

// Whole-number values show truncated toward zero; beyond int's range they
// show the whole float instead of an undefined conversion.
TEST(ValuesTextLine, IntValuesShowAsWholeNumbers)
{
    // 5.005e13 has no exact float; the nearest is 50050000486400 and is shown in full. -3e9 is
    // below the least 32-bit int, -2147483648.
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"A.b 7.9 (int)", "7"},
        {"A.b -7.9 (int)", "-7"},
        {"A.b 5.005e13 (int)", "50050000486400"},
        {"A.b -3e9 (int)", "-3000000000"},
    };
    for (const auto& c : cases) {
        TuningControl tc;
        ASSERT_TRUE(tc.ParseLine(c.line, 2)) << c.line;
        TC::CLeaf* leaf = tc.GetPath().FindLeaf("A.b");
        ASSERT_NE(leaf, nullptr) << c.line;
        EXPECT_EQ(leaf->GetValueText(0), c.text) << c.line;
    }
}

TEST(ValuesTextLine, ArraysRangesAndLabels)
{
    TuningControl tc;
    LogTail log;
    ASSERT_TRUE(tc.ParseLine("Arr[] 1;2 ; 3", 2));
    // The order is value, step, range, precision. Parts after the value may be left out, as the
    // next lines do.
    ASSERT_TRUE(tc.ParseLine("Ranged 0.79 0.01 <0.0000000000, 1.0000000000> (-3)", 2));
    ASSERT_TRUE(tc.ParseLine("Low 5 <0, >", 2));
    ASSERT_TRUE(tc.ParseLine("High 5 <, 7>", 2));
    ASSERT_TRUE(tc.ParseLine(
        "AspectRatio 1.7799999714 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000} {AR_16_9 = 1.780000} "
        "{AR_16_10 = 1.600000}",
        2));
    EXPECT_EQ(log.Text(), "");

    TC::CLeaf* arr = tc.GetPath().FindLeaf("Arr");
    EXPECT_TRUE(arr->attributes.isArray);
    EXPECT_EQ(arr->GetValues(), (std::vector<float>{1, 2, 3}));

    const TC::CAttributes& r = tc.GetPath().FindLeaf("Ranged")->attributes;
    EXPECT_TRUE(r.hasMin && r.hasMax);
    EXPECT_EQ(r.min, 0.0f);
    EXPECT_EQ(r.max, 1.0f);
    EXPECT_EQ(r.stepExponent, -2);
    EXPECT_EQ(r.precisionExponent, -3);

    // Whether a bound was given is told by its flag; the number cannot tell, since 0 is a proper
    // bound, as here.
    const TC::CAttributes& low = tc.GetPath().FindLeaf("Low")->attributes;
    EXPECT_TRUE(low.hasMin);
    EXPECT_FALSE(low.hasMax);
    const TC::CAttributes& high = tc.GetPath().FindLeaf("High")->attributes;
    EXPECT_FALSE(high.hasMin);
    EXPECT_TRUE(high.hasMax);
    EXPECT_EQ(high.max, 7.0f);

    TC::CLeaf* ar = tc.GetPath().FindLeaf("AspectRatio");
    ASSERT_EQ(ar->attributes.labels.size(), 4u);
    EXPECT_EQ(ar->attributes.labels[2].name, "AR_16_9");
    EXPECT_FLOAT_EQ(ar->attributes.labels[2].value, 1.78f);
    // 1.7799999714 and 1.78 read as the same float, so on load the value matches the third label,
    // starts in label mode and shows by the label's name.
    EXPECT_TRUE(ar->GetValue(0).labelMode);
    EXPECT_EQ(ar->GetValueText(0), "AR_16_9");
}

TEST(ValuesTextLine, KindsOfLineAndLinesOfNoKind)
{
    struct Case {
        const char* line;
        bool read;
    };
    // An empty line may consist of a line break, but blanks alone are refused. '%' and '(' lines
    // pass though their names are unknown to this empty tree; the brackets need a name inside, and
    // "[]" allows no blank between.
    const Case cases[] = {
        {"", true},
        {"\r", true},
        {"\n", true},
        {"\r\nA 1", true},
        {"// a comment", true},
        {"  ; a comment", true},
        {"\\ a comment", true},
        {"/", true},
        {"%Some.Branch", true},
        {"%Some.Array[] anything", true},
        {"(Windowed) ", true},
        {"(A.b) tail", true},
        {"A", false},          // a name without a value
        {"   ", false},        // spaces are not an empty line
        {"\t", false},
        {"1A 1", false},       // identifiers start with a letter or "_"
        {"# just words", false},
        {"()", false},
        {"% 1", false},
        {"A.b..c 1", false},
        {"A.b[ ] 1", false},
        {"_x 1", true},
    };
    for (const Case& c : cases) {
        TuningControl tc;
        EXPECT_EQ(tc.ParseLine(c.line, 2), c.read) << "line: '" << c.line << "'";
    }
}

TEST(ValuesTextLine, CommentedLinesByMode)
{
    struct Case {
        int mode;
        bool loaded;
        bool commented;
    };
    // Mode 0 passes over '#' lines, 1 loads them as ordinary values and 2 loads them commented.
    // Skipping is no failure, so ParseLine returns true in all three.
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
    for (const Case& c : cases) {
        TuningControl tc;
        EXPECT_TRUE(tc.ParseLine("#Tuning.Colors.ActiveAdd.r 0.79 0.01 <0, 1> (-3)", c.mode));
        TC::CLeaf* leaf = tc.GetPath().FindLeaf("Tuning.Colors.ActiveAdd.r");
        ASSERT_EQ(leaf != nullptr, c.loaded) << "mode " << c.mode;
        if (leaf) {
            EXPECT_EQ(leaf->IsCommented(), c.commented) << "mode " << c.mode;
            EXPECT_FLOAT_EQ(leaf->GetValue(0).value, 0.79f);
        }
    }
    // An uncommented line loads in mode 0 too.
    TuningControl tc;
    EXPECT_TRUE(tc.ParseLine("A 3", 0));
    EXPECT_TRUE(tc.Exists("A"));
}

TEST(ValuesTextLine, RepeatedNameIsReportedAndTheLaterLineWins)
{
    TuningControl tc;
    ASSERT_TRUE(tc.ParseLine("A.b 1 (int)", 2));
    // Taken before the second line is read, so it points at the value which that line replaces.
    float* before = tc.GetValuePtr("A.b");
    LogTail log;
    ASSERT_TRUE(tc.ParseLine("A.b 2", 2));
    EXPECT_EQ(log.Text(), "ошибка файла настроек: неуникальное имя параметра ...A.b\n");
    EXPECT_EQ(*tc.GetValuePtr("A.b"), 2.0f);
    // The later line replaces the attributes too: it names no type, so the leaf is a float again
    // and nothing of (int) is left.
    EXPECT_EQ(tc.GetPath().FindLeaf("A.b")->attributes.type, TC::TYPE_FLOAT);
    // The old value is cut off from the tree: code that kept this pointer goes on reading 1 while
    // the tree says 2, so it must ask for the pointer again after such a load.
    EXPECT_EQ(*before, 1.0f);  // a pointer handed out earlier still points at live memory
}

// ---- Loaders --------------------------------------------------------------

TEST(ValuesTextLoad, BuiltInLoadStopsAtTheFirstLineOfNoKind)
{
    struct Case {
        const char* text;
        // False once a line of no kind ends the load; what was read before it stays in the tree.
        bool result;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // In the second text B has no value, so the load ends there and C is missing; in the third a
    // line of blanks does the same. Empty lines, with either line end, and comments let it run on.
    const Case cases[] = {
        {"A 1\n\nB 2\r\n\r\nC 3\n", true, {"A", "B", "C"}, {}},
        {"A 1\nB\nC 3\n", false, {"A"}, {"B", "C"}},
        {"A 1\n   \nC 3\n", false, {"A"}, {"C"}},
        {"A 1\n// note\n%A\nC 3", true, {"A", "C"}, {}},
    };
    for (const Case& c : cases) {
        TuningControl tc;
        EXPECT_EQ(tc.LoadFromText(c.text, std::strlen(c.text), 2), c.result) << c.text;
        for (const char* name : c.present)
            EXPECT_TRUE(tc.Exists(name)) << c.text << " / " << name;
        for (const char* name : c.absent)
            EXPECT_FALSE(tc.Exists(name)) << c.text << " / " << name;
    }
}

TEST(ValuesTextLoad, ListStateAndCursorLinesRestoreTheList)
{
    // '%' opens the named branch or array, and a name in round brackets places the cursor.
    // %Nothing.Here matches nothing and is passed over without failing the load.
    const std::string text =
        "Tuning.EnableDraw 0 (bool)\n"
        "Water.Arr[] 1;2;3\n"
        "Water.Level 4\n"
        "Windowed 0 (bool)\n"
        "%Water \n"
        "%Water.Arr[] \n"
        "%Nothing.Here \n"
        "(Windowed) \n";
    TuningControl tc;
    ASSERT_TRUE(tc.LoadFromText(text.data(), text.size(), 2));
    TC::CBranch& root = tc.GetRoot();
    EXPECT_TRUE(root.IsExpanded());
    // Tuning has no '%' line, so it stays closed and its EnableDraw takes up no line in the counts
    // below.
    EXPECT_FALSE(tc.GetPath().FindBranch("Tuning")->IsExpanded());
    EXPECT_TRUE(tc.GetPath().FindBranch("Water")->IsExpanded());
    EXPECT_TRUE(tc.GetPath().FindLeaf("Water.Arr")->IsExpanded());
    // Lines: 0 root, 1 Tuning, 2 Water, 3 Arr, 4..6 elements, 7 Level, 8 Windowed.
    EXPECT_EQ(root.CountLines(), 9);
    EXPECT_EQ(tc.GetCursorLineNumber(), 8);
    EXPECT_EQ(tc.GetCursorLine().name, "Windowed");
    EXPECT_TRUE(tc.GetPath().FindLeaf("Windowed")->selected);

    // A cursor inside a closed branch opens the branches along its path.
    const std::string deep = "X.Y.Z 1\nX.W 2\n(X.Y.Z)\n";
    TuningControl tc2;
    ASSERT_TRUE(tc2.LoadFromText(deep.data(), deep.size(), 2));
    EXPECT_EQ(tc2.GetCursorLineNumber(), 3);
    EXPECT_EQ(tc2.GetCursorLine().name, "X.Y.Z");
}

TEST(ValuesTextLoad, FileLoaderReportsEveryBadLineAndGoesOn)
{
    ScratchDir dir;
    const std::string path = dir / "values.txt";
    WriteWholeFile(path, "A 1\nB\nC 3\n   \nD 4\n");
    TuningControl tc;
    LogTail log;
    EXPECT_FALSE(tc.LoadFile(path.c_str(), 2));
    EXPECT_EQ(log.Text(),
              "ошибка описания параметра в строке 2 'B\n'\n"
              "ошибка описания параметра в строке 4 '   \n'\n");
    for (const char* name : {"A", "C", "D"})
        EXPECT_TRUE(tc.Exists(name)) << name;

    LogTail missing;
    const std::string none = dir / "none.txt";
    // LoadFile fails on a missing file, while Load and LoadFromStorage treat having nothing to
    // read as success.
    EXPECT_FALSE(tc.LoadFile(none.c_str(), 2));
    EXPECT_EQ(missing.Text(), "ERROR: File '" + none + "' not found\n");
}

TEST(ValuesTextLoad, LoadPrefersTheFileAndStopsAtABadLine)
{
    ScratchDir dir;
    const std::string path = dir / "values.txt";
    WriteWholeFile(path, "A 1\nB\nC 3\n");
    TuningControl tc;
    EXPECT_FALSE(tc.Load(path.c_str(), TC::kControlResourceId, 2));
    EXPECT_TRUE(tc.Exists("A"));
    EXPECT_FALSE(tc.Exists("C"));
    // Neither the file nor the resource: nothing to read is no failure.
    const std::string none = dir / "none.txt";
    EXPECT_TRUE(tc.Load(none.c_str(), 999, 2));
}

// ---- Writer ---------------------------------------------------------------

TEST(ValuesTextSave, ExactOutput)
{
    const std::string text =
        "Tuning.Pos.x 10 10 <0, > (int)\n"
        "Tuning.EnableDraw 1 (bool)\n"
        "#Tuning.Colors.ActiveAdd.r 0.79 0.01 <0, 1> (-3)\n"
        "Camera.AspectRatio 1.78 {AR_4_3 = 1.33} {AR_16_9 = 1.78}\n"
        "Camera.Half 2 0.5 (7)\n"
        "Arr[] 1;2.5\n"
        "Unused 3 (int) (-2)\n"
        "Windowed 0\n"
        "%Tuning \n"
        "%Arr[] \n"
        "(Camera.Half)\n";
    TuningControl tc;
    ASSERT_TRUE(tc.LoadFromText(text.data(), text.size(), 2));
    // The writer puts '#' before values that were not requested. All but two of the loaded ones
    // are asked for here: ActiveAdd.r is already commented, and Unused shows the '#' being added.
    for (const char* name : {"Tuning.Pos.x", "Tuning.EnableDraw", "Camera.AspectRatio", "Camera.Half", "Arr",
                             "Windowed"})
        tc.GetValuePtr(name);
    *tc.GetValuePtr("Tuning.Pos.x") = 20;
    // Late is a new branch, so it is written after Camera but before the root's own leaves:
    // sub-branches come first, then leaves, both in order of first appearance.
    tc.GetValuePtr("Late.Value", 5);  // created on request

    ScratchDir dir;
    const std::string path = dir / "values.txt";
    // Parts equal to their default are left out: the step 0.5 of Camera.Half counts as exponent 0
    // and vanishes, while its precision 7 stays. The (-2) after the type of Unused does not come
    // back. %Camera appears because the cursor line opened that branch.
    ASSERT_TRUE(tc.Save(path.c_str()));
    EXPECT_EQ(ReadWholeFile(path),
              "Tuning.Pos.x 20.0000000000 10.0000000000 <0.0000000000, > (int)\n"
              "#Tuning.Colors.ActiveAdd.r 0.7900000215 0.0100000000 <0.0000000000, 1.0000000000> (-3)\n"
              "Tuning.EnableDraw 1.0000000000 (bool)\n"
              "Camera.AspectRatio 1.7799999714 {AR_4_3 = 1.330000} {AR_16_9 = 1.780000}\n"
              "Camera.Half 2.0000000000 (7)\n"
              "Late.Value 5.0000000000\n"
              "Arr[] 1.0000000000; 2.5000000000\n"
              "#Unused 3.0000000000 (int)\n"
              "Windowed 0.0000000000\n"
              "%Tuning \n"
              "%Camera \n"
              "%Arr[] \n"
              "(Camera.Half) \n");
    // The text goes to .tmp first and is renamed at the end, so a finished save leaves none.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(ValuesTextSave, SavedTextReadsBackToTheSameTree)
{
    const std::string text =
        "A.b 1.25 0.01 <-1, 2> (-3) {one = 1}\n"
        "A.c[] 1;2;3 (int)\n"
        "#D 4 (bool)\n"
        "%A \n"
        "(A.c) \n";
    TuningControl first;
    // Mode 1 loads #D as an ordinary value. Nobody requests it, so the save gives it its '#'
    // again, and mode 2 then reads it as commented: both files must carry the same line.
    ASSERT_TRUE(first.LoadFromText(text.data(), text.size(), 1));
    first.GetValues("A.c");
    first.GetValuePtr("A.b");
    ScratchDir dir;
    const std::string a = dir / "a.txt";
    const std::string b = dir / "b.txt";
    ASSERT_TRUE(first.Save(a.c_str()));
    TuningControl second;
    ASSERT_TRUE(second.LoadFile(a.c_str(), 2));
    // Requests are not part of the saved text; without these two the second file would have '#'
    // before A.c and A.b.
    second.GetValues("A.c");
    second.GetValuePtr("A.b");
    ASSERT_TRUE(second.Save(b.c_str()));
    EXPECT_EQ(ReadWholeFile(a), ReadWholeFile(b));
    EXPECT_EQ(second.GetCursorLine().name, "A.c");
}

TEST(ValuesTextSave, FiveRotatingBackups)
{
    ScratchDir dir;
    const std::string path = dir / "values.txt";
    TuningControl tc;
    float* v = tc.GetValuePtr("V");
    // The first save finds no old file. After the seventh, bak1 holds 6 and so on down to bak5
    // with 2, which is 7 - k; the text with 1 has dropped off the end.
    for (int i = 1; i <= 7; ++i) {
        *v = static_cast<float>(i);
        ASSERT_TRUE(tc.Save(path.c_str()));
    }
    auto valueIn = [](const std::string& file) { return ReadWholeFile(file).substr(0, 4); };
    EXPECT_EQ(valueIn(path), "V 7.");
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(valueIn(path + ".bak" + std::to_string(k)), "V " + std::to_string(7 - k) + ".") << k;
    EXPECT_FALSE(std::filesystem::exists(path + ".bak6"));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(ValuesTextSave, FailedFinalRenameIsReportedAndKeepsTheData)
{
    // Files and directories alternate so that no rename of the rotation can
    // replace its target: the old file stays, and so does the new text.
    ScratchDir dir;
    const std::string path = dir / "values.txt";
    // The file inside keeps the directory from being empty; an empty one might be removed or
    // replaced.
    auto makeDir = [](const std::string& p) {
        std::filesystem::create_directories(p);
        WriteWholeFile(p + "/keep", "x");
    };
    // So path, a directory, cannot move onto bak1, a file, nor bak1 onto bak2, a directory, and so
    // on up to bak5. Since path stays a directory, the last rename from .tmp fails as well.
    makeDir(path);
    WriteWholeFile(path + ".bak1", "old values\n");
    makeDir(path + ".bak2");
    WriteWholeFile(path + ".bak3", "older\n");
    makeDir(path + ".bak4");
    makeDir(path + ".bak5");

    TuningControl tc;
    *tc.GetValuePtr("V") = 3;
    LogTail log;
    EXPECT_FALSE(tc.Save(path.c_str()));
    EXPECT_NE(log.Text().find("ERROR: Can't rename file '" + path + ".tmp' to '" + path + "'"), std::string::npos)
        << log.Text();
    EXPECT_EQ(ReadWholeFile(path + ".tmp"), "V 3.0000000000\n");
    EXPECT_EQ(ReadWholeFile(path + ".bak1"), "old values\n");
}

TEST(ValuesTextSave, NoTemporaryFileTouchesNothing)
{
    ScratchDir dir;
    // The directory does not exist, so .tmp cannot be opened. Save ends there and does not create
    // the directory.
    const std::string path = dir / "missing_dir/values.txt";
    TuningControl tc;
    tc.GetValuePtr("V");
    EXPECT_FALSE(tc.Save(path.c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing_dir"));
}

}  // namespace

namespace {

// The shipped values text reads without a message, puts the cursor on its
// last line's leaf, and is already in the form the writer produces.
TEST(ShippedValuesText, ReadsCleanlyAndIsInSavedForm)
{
    const std::string path =
        (std::filesystem::path(TARN_TEST_FIXTURES).parent_path().parent_path() / "resources/values.txt").string();
    const std::string text = ReadWholeFile(path);
    // ReadWholeFile gives an empty string for a file it cannot open, so a wrong path is caught
    // here.
    ASSERT_FALSE(text.empty()) << path;

    TuningControl tc;
    LogTail log;
    ASSERT_TRUE(tc.LoadFromText(text.data(), text.size(), 2));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(tc.GetCursorLine().name, "Windowed");
    EXPECT_FLOAT_EQ(*tc.GetValuePtr("Debug.Console.x"), 500.0f);
    EXPECT_FLOAT_EQ(*tc.GetValuePtr("Debug.Console.y"), 10.0f);
    EXPECT_FLOAT_EQ(*tc.GetValuePtr("Debug.Console.LineHeight"), 9.0f);
    EXPECT_FLOAT_EQ(*tc.GetValuePtr("Tuning.TabShift"), 15.0f);
    EXPECT_FLOAT_EQ(*tc.GetValuePtr("Tuning.EnableDraw"), 0.0f);
    EXPECT_TRUE(tc.Exists("EnableControl"));
    EXPECT_TRUE(tc.Exists("MipMapNumber"));

    // Ask for exactly the values the text does not comment out, then save.
    TuningControl again;
    // A second tree, because the look-ups above count as requests and would uncomment values that
    // the text has commented.
    ASSERT_TRUE(again.LoadFromText(text.data(), text.size(), 2));
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        const std::string line = text.substr(start, nl - start);
        if (!line.empty() && line[0] != '#' && line[0] != '(' && line[0] != '%')
            again.GetValuePtr(line.substr(0, line.find(' ')));
        // Without the npos test nl + 1 would wrap to 0 and the loop would start over. The substr
        // above copes with npos, as an overlong count takes the rest.
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    ScratchDir dir;
    const std::string saved = dir / "values.txt";
    ASSERT_TRUE(again.Save(saved.c_str()));
    // Compared byte for byte: line ends, decimals and order must be the writer's own, so a value
    // edited by hand has to be put in that form.
    EXPECT_EQ(ReadWholeFile(saved), text);
}

}  // namespace

namespace {

TEST(ShippedValuesText, LoadsFromTheProgramsResource)
{
    TuningControl tc;
    LogTail log;
    ASSERT_TRUE(tc.LoadFromResource());
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(tc.GetCursorLine().name, "Windowed");
    EXPECT_FLOAT_EQ(*tc.GetValuePtr("Debug.Console.x"), 500.0f);
    // Commented lines load hidden until asked for.
    EXPECT_TRUE(tc.GetPath().FindLeaf("Tuning.EnableDraw")->IsCommented());

    // Load falls back on the resource of the given id when the file is missing.
    ScratchDir dir;
    const std::string none = dir / "values.txt";
    TuningControl fromLoad;
    EXPECT_TRUE(fromLoad.Load(none.c_str(), TuningControl::kControlResourceId, 2));
    EXPECT_TRUE(fromLoad.Exists("MipMapNumber"));

    std::string text;
    EXPECT_FALSE(TuningControl::ReadControlResource(109, text));
}

}  // namespace

namespace {

TEST(ValuesTextLoad, FromMainStorage)
{
    ScratchDir dir;
    // Windows line ends, and a name asked for below with a capital T: neither may matter. The '%'
    // line stands before the bad one and is still carried out.
    WriteWholeFile(dir / "tuned.txt", "A 1\r\nB[] 2;3\r\n%B[]\r\nbad line\r\nC 4\r\n");
    Storage::CDiskStorage disk;
    disk.SetRootDirectory((dir / "").c_str());
    // The main storage is shared by the whole test program and disk is a local, so it must be
    // taken out at the end. The checks up to there are EXPECTs, as a failed ASSERT would return
    // before RemoveStorage.
    Storage::CMainStorage::Instance()->AddStorage(&disk, true);

    TuningControl tc;
    EXPECT_FALSE(tc.LoadFromStorage("Tuned.txt", 2));
    EXPECT_TRUE(tc.Exists("A"));
    EXPECT_EQ(tc.GetValues("B"), (std::vector<float>{2, 3}));
    EXPECT_TRUE(tc.GetPath().FindLeaf("B")->IsExpanded());
    EXPECT_FALSE(tc.Exists("C"));  // after the bad line nothing is read

    // No lines at all is no failure.
    LogTail log;
    EXPECT_TRUE(tc.LoadFromStorage("missing.txt", 2));
    EXPECT_EQ(log.Text(), "Error: Failed to open strings file name \"missing.txt\".\n");
    Storage::CMainStorage::Instance()->RemoveStorage(&disk);
}

}  // namespace
