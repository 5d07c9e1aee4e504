// Unit script error reports and script files run from storage.
#include "Units/UnitController.h"

#include <gtest/gtest.h>

#include "Lua/LuaTypeBinding.h"
#include "Storage/Storage.h"
#include "UnitsTestSupport.h"

#include <fstream>


namespace {

TEST(UnitErrorReport, FindsTheLineNumberAMessageNames)
{
    struct Case {
        std::string message;
        long long line;
    };
    // A line number counts only as digits enclosed by two colons, so "12b" does not match. If
    // several match, the rightmost wins, since a chunk name may hold such a pattern itself.
    // Numbers above 2147483647 give -1, the same answer as no number.
    const Case cases[] = {
        {"[string \"x = 1...\"]:12: attempt to call a nil value", 12},
        {"a:1:b:7:c", 7},                      // the rightmost
        {"no number here", -1},
        {"ends with :5:", 5},
        {":3:", 3},
        {"a:12b:", -1},
        {"a:99999999999: too big", -1},        // beyond int
        {"a:2147483647: the largest", 2147483647},
        {"first line\nsecond:4: x", -1},       // '.' crosses no line break
        {"a::b", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnitController::FindErrorLine(c.message), c.line) << c.message;
}

TEST(UnitErrorReport, LogsTheLinesAroundTheFailingOne)
{
    // The line ends are CR LF, while the expected logs hold a bare LF, so the report has to strip
    // the CR.
    const std::string script = "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6";
    struct Case {
        const char* what;
        std::string message;
        std::string log;
    };
    const Case cases[] = {
        {"middle", "[string \"l1...\"]:4: boom", "[Units.lua] [string \"l1...\"]:4: boom\n2: l2\n3: l3\n4: l4 <<<--- boom\n5: l5\n6: l6\n"},
        {"first line", "c:1: bad", "[Units.lua] c:1: bad\n1: l1 <<<--- bad\n2: l2\n3: l3\n"},
        {"second line", "c:2: bad", "[Units.lua] c:2: bad\n1: l1\n2: l2 <<<--- bad\n3: l3\n4: l4\n"},
        {"last line: the following lines are empty", "c:6: end", "[Units.lua] c:6: end\n4: l4\n5: l5\n6: l6 <<<--- end\n7: \n8: \n"},
        {"no number: the first line only", "plain failure", "[Units.lua] plain failure\n"},
    };
    for (const Case& c : cases) {
        const size_t mark = units_test::LogMark();
        UnitController::ReportLuaError("Units.lua", script, c.message);
        EXPECT_EQ(units_test::LogSince(mark), c.log) << c.what;
    }
    // A huge message and a huge line number neither crash nor print lines.
    const size_t mark = units_test::LogMark();
    // The digits far exceed an int, so this counts as a message without a line number and prints
    // no script lines.
    UnitController::ReportLuaError("Units.lua", script, "c:" + std::string(100000, '7') + ": x");
    UnitController::ReportLuaError("Units.lua", script, std::string(100 * 1024, 'm'));
    EXPECT_EQ(units_test::CountOf(units_test::LogSince(mark), "<<<---"), 0u);
}

TEST(UnitErrorReport, RunsScriptFilesFromStorage)
{
    units_test::ScratchDir dir;
    // Binary mode keeps the CR LF as written, so the text handed back can be compared byte for
    // byte.
    std::ofstream(dir.File("good.lua"), std::ios::binary) << "answer = 6 * 7\r\n";
    std::ofstream(dir.File("bad.lua"), std::ios::binary) << "x = 1\r\ny = (\r\nz = 3\r\n";
    Storage::CDiskStorage disk;
    disk.SetRootDirectory(dir.Path().string().c_str());
    Storage::CMainStorage::Instance()->AddStorage(&disk, true);
    lua_State* L = InitLuaState();
    ASSERT_NE(L, nullptr);
    std::vector<char> text;
    const size_t mark = units_test::LogMark();
    const bool good = UnitController::RunLuaFiles(L, "good.lua", &text);
    // The height is taken after the good run. The failed run then leaves its message and the
    // missing file leaves nothing, so the final height is exactly one more.
    const int top = lua_gettop(L);
    const bool bad = UnitController::RunLuaFiles(L, "bad.lua", nullptr);
    const bool missing = UnitController::RunLuaFiles(L, "missing.lua", nullptr);
    const std::string log = units_test::LogSince(mark);
    // The storage is a local object registered with a global list by address, so it has to be
    // removed before it goes out of scope.
    Storage::CMainStorage::Instance()->RemoveStorage(&disk);
    EXPECT_TRUE(good);
    lua_getglobal(L, "answer");
    EXPECT_EQ(lua_tonumber(L, -1), 42);
    lua_pop(L, 1);
    // The buffer ends with a zero that is not part of the file, which is what allows it to be read
    // as a C string here.
    EXPECT_EQ(std::string(text.data()), "answer = 6 * 7\r\n");
    EXPECT_EQ(text.back(), '\0');
    EXPECT_FALSE(bad);
    EXPECT_EQ(lua_gettop(L), top + 1) << "the message stays on the stack";
    EXPECT_NE(log.find("[bad.lua] [string \"x = 1...\"]:3:"), std::string::npos) << log;
    EXPECT_NE(log.find("3: z = 3 <<<---"), std::string::npos) << log;
    EXPECT_FALSE(missing);
    EXPECT_NE(log.find("Error at UnitController::RunLuaFiles failed to open file 'missing.lua'\n"), std::string::npos);
    lua_close(L);
}

}  // namespace
