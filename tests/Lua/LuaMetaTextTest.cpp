// Text with Lua blocks: splitting, evaluation, the variable table, require
// from a storage, print and PrintToLog, and the functions removed from the
// state.
#include "Lua/LuaMetaText.h"
#include "Storage/Storage.h"
#include "Utils/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The fixture gives each test its own directory, storage, Lua state and text object. SetUp
// connects them, partly through global setters, and Run sends a source through the whole chain
// from SetSource to GetOutput.
class LuaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name make the path differ between tests and between
        // processes running side by side.
        dir = std::filesystem::temp_directory_path() /
              ("lua-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        storage.SetRootDirectory(dir.c_str());
        SetLuaMainStorage(&storage);
        // The pattern list is global, so it is emptied before the two patterns go in. The bare "?"
        // lets a module be found under its exact file name, as with 'a.b' below.
        ClearLuaSearchPatterns();
        AddLuaSearchPattern("?.lua");
        AddLuaSearchPattern("?");
        state.SetVariableTableName("Variable");
        state.RegisterFunction(LuaPrintToLog, "PrintToLog");
        state.RegisterFunction(LoadLuaLibraries, "require");
        state.RegisterFunction(LuaPrintToBuffer, "print");
        text.SetLuaState(&state);
    }
    void TearDown() override
    {
        // The global setter was given the address of a fixture member, so it is reset before that
        // member is destroyed.
        SetLuaMainStorage(nullptr);
        std::filesystem::remove_all(dir);
    }
    void Write(const std::string& name, const std::string& content)
    {
        // The temporary stream closes at the end of this statement, so the content is on disk when
        // Write returns.
        std::ofstream(dir / name) << content;
    }
    // Variables may be null. The set of missing names that Update returns is dropped here; a test
    // that needs it calls the three steps itself.
    std::string Run(const std::string& source, const LuaVariableMap* variables = nullptr)
    {
        text.SetSource(source.data(), source.size());
        text.Parse();
        text.Update(variables);
        return text.GetOutput();
    }
    // A mark is the length of the log text so far, and LogSince cuts from there. The log must not
    // shrink in between, since substr throws when the mark lies past the end.
    static size_t LogMark() { return g_MainLog.GetText().size(); }
    static std::string LogSince(size_t mark) { return g_MainLog.GetText().substr(mark); }

    std::filesystem::path dir;
    Storage::CDiskStorage storage;
    CLuaState state;
    CLuaMetaText text;
};

TEST_F(LuaTest, BlocksAreReplacedByWhatTheyPrint)
{
    struct Case {
        const char* source;
        const char* output;
    };
    // Printed line ends become \r\n, and a \r\n already there is not doubled, while newlines in
    // the plain text stay as they are. Tags match in lower case only, and an unclosed block
    // remains text. A failing block keeps what it printed before the error, and later blocks still
    // run.
    const Case cases[] = {
        {"A<lua>print(1)</lua>B", "A1B"},
        {"<lua>print('x\\ny')</lua>", "x\r\ny"},
        {"<lua>print('x\\r\\ny', '\\n')</lua>", "x\r\ny\r\n"},
        {"a\nb<lua></lua>c\n", "a\nbc\n"},
        {"<lua>print('a', 'b')</lua><lua>print('c')</lua>", "abc"},
        {"<LUA>print(1)</LUA>", "<LUA>print(1)</LUA>"},
        {"<lua><lua>print('x')</lua></lua>", "</lua>"},  // the inner open tag is code: a syntax error
        {"<lua>print(1)", "<lua>print(1)"},
        {"", ""},
        {"<lua>print(true)</lua>|<lua>print('after')</lua>", "|after"},
        {"<lua>print('before') error('boom')</lua>", "before"},
    };
    // One text object serves all the cases, so each Parse must replace the blocks of the case
    // before.
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.source), c.output) << c.source;
}

TEST_F(LuaTest, SplitsLongBlocksWithoutRecursion)
{
    // Each of the 4000 added lines is 40 characters long, which makes a block of about 160,000
    // characters. Each line appends one x, so the script prints 4000.
    std::string code = "local s = ''\n";
    for (int i = 0; i < 4000; ++i)
        code += "s = s .. 'x' -- padding padding padding\n";
    code += "print(#s)\n";
    EXPECT_EQ(Run("[<lua>" + code + "</lua>]"), "[4000]");
    ASSERT_EQ(text.GetBlocks().size(), 1u);
    EXPECT_EQ(text.GetBlocks()[0].code, code);
    EXPECT_EQ(text.GetTextPieces(), (std::vector<std::string>{"[", "]"}));
}

TEST_F(LuaTest, MissingVariableIsReportedThenResolved)
{
    LuaVariableRecord seven{7};
    LuaVariableMap variables = {{"Known", &seven}};
    // A missing variable reads as 0, so the sum is 0 at first and 2 + 2 = 4 once the record
    // exists. The name is read twice but reported once, because Update returns a set.
    const std::string source = "<lua>print(Variable.Known, ' ', Variable.UVSet + Variable.UVSet)</lua>";
    text.SetSource(source.data(), source.size());
    text.Parse();
    EXPECT_EQ(text.Update(&variables), (std::set<std::string>{"UVSet"}));
    EXPECT_EQ(text.GetOutput(), "7 0");
    LuaVariableRecord two{2};
    variables["UVSet"] = &two;
    // There is no new Parse here: the blocks already split are evaluated again with the larger
    // map.
    EXPECT_TRUE(text.Update(&variables).empty());
    EXPECT_EQ(text.GetOutput(), "7 4");
    EXPECT_TRUE(text.IsUpdated());
}

TEST_F(LuaTest, RequireRunsAModuleOncePerEvaluation)
{
    // The files are Counter.lua and Helper.LUA but are required in lower case, so the lookup must
    // ignore case.
    Write("Counter.lua", "print('m')\n");
    Write("Helper.LUA", "function Twice(x) return x * 2 end\n");
    const std::string source = "<lua>require('counter') require('counter')</lua>|"
                               "<lua>require('helper') print(Twice(21))</lua>|<lua>require('counter')</lua>";
    EXPECT_EQ(Run(source), "m|42|");
    // The second run prints "m" again, so the record of loaded modules lasts for one evaluation,
    // across its blocks, and no longer.
    EXPECT_EQ(Run(source), "m|42|");
}

TEST_F(LuaTest, ModuleNamesCannotWidenTheSearch)
{
    // As a regular expression 'a.b' would also match axb.lua through the "?.lua" pattern. The dot
    // must be taken literally for the file a.b to win.
    Write("axb.lua", "print('wrong')\n");
    Write("a.b", "print('exact')\n");
    EXPECT_EQ(Run("<lua>require('a.b')</lua>"), "exact");
    EXPECT_EQ(Run("<lua>require('.*')</lua>"), "");
    EXPECT_EQ(EscapeLuaModuleName("a.b(c)*"), "a\\.b\\(c\\)\\*");
}

TEST_F(LuaTest, ProcessFileAndEnvironmentFunctionsAreGone)
{
    // The loop gives six nils and dofile, loadfile and io give three more. The four functions at
    // the end show that the rest of the libraries still works.
    EXPECT_EQ(Run("<lua>"
                  "for _, n in ipairs({'execute', 'exit', 'remove', 'rename', 'tmpname', 'getenv'}) do "
                  "print(type(os[n]), ' ') end "
                  "print(type(dofile), ' ', type(loadfile), ' ', type(io), ' ', type(os.time), ' ', "
                  "type(string.format), ' ', type(table.concat), ' ', type(math.floor))</lua>"),
              "nil nil nil nil nil nil nil nil nil function function function function");
}

TEST_F(LuaTest, EveryEvaluationStartsFromAFreshState)
{
    EXPECT_EQ(Run("<lua>leftover = 1 Variable.Shadow = 5 print(Variable.Shadow)</lua>"), "5");
    // The global is gone and the variable set by the earlier script is back to the 0 of a missing
    // one.
    EXPECT_EQ(Run("<lua>print(tostring(leftover), ' ', Variable.Shadow)</lua>"), "nil 0");
}

TEST_F(LuaTest, PrintToLogNamesFileAndBlock)
{
    SetLuaCurrentFileName("water.xml");
    const size_t mark = LogMark();
    // Blocks count from 0 and the empty one counts too, so the message from the second block
    // carries (1).
    Run("<lua></lua><lua>PrintToLog('hello')</lua>");
    EXPECT_NE(LogSince(mark).find("water.xml(1) "), std::string::npos);
    EXPECT_NE(LogSince(mark).find("- hello \n"), std::string::npos);
    const size_t errors = LogMark();
    // A table is no valid argument, so the call raises an error, which Update writes to the log
    // instead of passing it on.
    Run("<lua>PrintToLog({})</lua>");
    EXPECT_NE(LogSince(errors).find("Error CLuaMetaText::Update in block:\n"), std::string::npos);
    EXPECT_NE(LogSince(errors).find("incorrect argument"), std::string::npos);
}

TEST_F(LuaTest, TextWithoutBlocksLeavesTheStateAlone)
{
    // The state pointer is kept to show that Update does not replace the state when there is no
    // block to run.
    lua_State* before = state.GetState();
    EXPECT_EQ(Run("plain\ntext"), "plain\ntext");
    EXPECT_EQ(state.GetState(), before);
    EXPECT_FALSE(text.HasBlocks());
}

}  // namespace
