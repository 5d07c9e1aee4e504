// The settings tree: paths, types, its registry form (typed text values) and
// its text-file form.
#include "Utils/Log.h"
#include "Utils/Settings.h"
#include "Utils/SysUtils.h"

#include "support/ScratchRegistry.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Checks that a settings tree keeps its values and types in memory and through its two stored
// forms, registry and text file. The in-memory cases work on a local Node tree alone. The registry
// cases run on a scratch registry under this one key of HKEY_LOCAL_MACHINE: either the tree saves
// itself and Raw reads the stored text, or SetRaw plants exact bytes and LoadFromRegistry must
// take or refuse them. The file case saves to the temporary directory, compares the whole text and
// loads it back.
const char* const kKey = "Software\\Fernwold\\Tests";

// Get makes each missing step of the path: "a" and "a/b" become nodes and the last step an
// undefined entry. Exists matches the exact type, so the undefined "a/b/c" is not found as an int.
TEST(SettingsPaths, GetCreatesWhatIsMissing)
{
    Node tree;
    EXPECT_EQ(tree.Get("a/b/c").GetType(), Node::TYPE_UNDEFINED);
    EXPECT_TRUE(tree.Exists("a/b/c", Node::TYPE_UNDEFINED));
    EXPECT_TRUE(tree.Exists("a/b", Node::TYPE_NODE));
    EXPECT_TRUE(tree.Exists("a", Node::TYPE_NODE));
    EXPECT_FALSE(tree.Exists("a/b/c", Node::TYPE_INT));
    EXPECT_FALSE(tree.Exists("a/x", Node::TYPE_UNDEFINED));
    EXPECT_FALSE(tree.Exists("a/x", Node::TYPE_UNDEFINED));  // Exists created nothing
}

TEST(SettingsPaths, PathThroughALeafThrows)
{
    Node tree;
    tree.Get("a") = Node::Value(1.5f);
    // A float cannot hold children, so Get throws instead of turning "a" into a node. Exists
    // answers false for the same path without throwing, and the value 1.5 survives both calls.
    EXPECT_THROW(tree.Get("a/b"), Node::KeyNotFound);
    EXPECT_FALSE(tree.Exists("a/b", Node::TYPE_FLOAT));
    EXPECT_FLOAT_EQ(tree.Get("a").GetFloat(), 1.5f);
}

// The second path is read when the first is undefined. The lookup itself goes through creation, so
// asking for "x" leaves an undefined "x" in the tree; once "x" holds 3, the 7 in "y" no longer
// matters.
TEST(SettingsPaths, GetOrFallsBackOnlyForUndefined)
{
    Node tree;
    tree.Get("y") = Node::Value(7);
    EXPECT_EQ(tree.GetOr("x", "y").GetInt(), 7);
    EXPECT_TRUE(tree.Exists("x", Node::TYPE_UNDEFINED));  // left behind
    tree.Get("x") = Node::Value(3);
    EXPECT_EQ(tree.GetOr("x", "y").GetInt(), 3);
}

// Accessors do not convert between types: 2.5f read as an int gives 0, not 2, and its GetBool is
// false. Of these cases only the non-zero int is true.
TEST(SettingsValues, AccessorsGiveZeroForOtherTypes)
{
    struct Case {
        Node::Value value;
        int type, i;
        float f;
        const char* s;
        bool b;
    };
    const Case cases[] = {
        {Node::Value(), Node::TYPE_UNDEFINED, 0, 0.0f, "", false},
        {Node::Value(5), Node::TYPE_INT, 5, 0.0f, "", true},
        {Node::Value(0), Node::TYPE_INT, 0, 0.0f, "", false},
        {Node::Value(2.5f), Node::TYPE_FLOAT, 0, 2.5f, "", false},
        {Node::Value("abc"), Node::TYPE_STRING, 0, 0.0f, "abc", false},
        {Node::Value(std::string()), Node::TYPE_STRING, 0, 0.0f, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.GetType(), c.type);
        EXPECT_EQ(c.value.GetInt(), c.i);
        EXPECT_EQ(c.value.GetUInt(), static_cast<unsigned>(c.i));
        EXPECT_FLOAT_EQ(c.value.GetFloat(), c.f);
        EXPECT_EQ(c.value.GetString(), c.s);
        EXPECT_EQ(c.value.GetBool(), c.b);
        EXPECT_EQ(c.value.GetChild(), nullptr);
    }
}

class SettingsRegistry : public ScratchRegistry {
protected:
    // The marker stays in place when the read fails, which tells an absent value from a stored
    // one. A value stored with zero bytes also leaves it in place, because such a read succeeds
    // without touching the output.
    static std::string Raw(const std::string& key, const char* name)
    {
        std::string out = "<missing>";
        ReadRegistryString(HKEY_LOCAL_MACHINE, key, name, out, true);
        return out;
    }
    // Stores exactly the bytes given, so a terminating zero is present only if the caller counted
    // it into the string. A failed ASSERT leaves this helper but not the calling test, which goes
    // on to its own checks.
    static void SetRaw(const char* name, const std::string& bytes, DWORD type = REG_SZ)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

// Each value is stored as its type number, a colon, a space and the text: 1 for float with six
// decimals, 2 for int, 3 for string. A child node becomes a subkey, so "A/N" is value N under key
// A. Empty strings and undefined entries are not written.
TEST_F(SettingsRegistry, SavedAsTypedTextAndLoadedBack)
{
    Node tree;
    tree.Get("V") = Node::Value(0.5f);
    tree.Get("A/N") = Node::Value("abc");
    tree.Get("I") = Node::Value(-42);
    tree.Get("Empty") = Node::Value(std::string());
    tree.Get("Undefined");
    ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, kKey));

    EXPECT_EQ(Raw(kKey, "V"), "1: 0.500000");
    EXPECT_EQ(Raw(kKey, "I"), "2: -42");
    EXPECT_EQ(Raw(std::string(kKey) + "\\A", "N"), "3: abc");
    EXPECT_EQ(Raw(kKey, "Empty"), "<missing>");
    EXPECT_EQ(Raw(kKey, "Undefined"), "<missing>");

    Node loaded;
    // Since the empty string was not saved, loading finds nothing for this name and the default
    // set beforehand stays.
    loaded.Get("Empty") = Node::Value("default kept");
    ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, kKey));
    EXPECT_TRUE(loaded.Exists("V", Node::TYPE_FLOAT));
    EXPECT_FLOAT_EQ(loaded.Get("V").GetFloat(), 0.5f);
    EXPECT_TRUE(loaded.Exists("A", Node::TYPE_NODE));
    EXPECT_EQ(loaded.Get("A/N").GetString(), "abc");
    EXPECT_EQ(loaded.Get("I").GetInt(), -42);
    EXPECT_EQ(loaded.Get("Empty").GetString(), "default kept");
    EXPECT_FALSE(loaded.Exists("Undefined", Node::TYPE_UNDEFINED));
}

// The data must be a type from 1 to 3, a colon and a space, then the text. Ints honour the 0x and
// 0 prefixes, so 010 is 8. Text ends at a tab or a zero, and a missing terminator is accepted. The
// size limit is 2048 bytes with prefix and terminator: 3 + 2044 + 1 = 2048 loads, 3 + 2046 = 2049
// does not.
TEST_F(SettingsRegistry, LoadingParsesTheTypedTextForm)
{
    struct Case {
        const char* name;
        std::string data;  // stored as REG_SZ, bytes as given
        int type;          // expected entry type; TYPE_UNDEFINED: not loaded
        std::string value;
    };
    const Case cases[] = {
        {"Hex", std::string("2: 0x10\0", 8), Node::TYPE_INT, "16"},
        {"Octal", std::string("2: 010\0", 7), Node::TYPE_INT, "8"},
        {"Negative", std::string("2: -5\0", 6), Node::TYPE_INT, "-5"},
        {"Float", std::string("1: 2.250000\0", 12), Node::TYPE_FLOAT, "2.25"},
        {"Text", std::string("3: hello world\0", 15), Node::TYPE_STRING, "hello world"},
        {"Tab", std::string("3: before\tafter\0", 16), Node::TYPE_STRING, "before"},
        {"NoZero", "3: unterminated", Node::TYPE_STRING, "unterminated"},
        {"EmptyText", std::string("3: \0", 4), Node::TYPE_STRING, ""},
        {"Four", std::string("4: x\0", 5), Node::TYPE_UNDEFINED, ""},
        {"NoType", std::string("hello\0", 6), Node::TYPE_UNDEFINED, ""},
        {"NoSpace", std::string("2:5\0", 4), Node::TYPE_UNDEFINED, ""},
        {"Long", "3: " + std::string(3000, 'x') + std::string(1, '\0'), Node::TYPE_UNDEFINED, ""},
        {"JustFits", "3: " + std::string(2044, 'y') + std::string(1, '\0'), Node::TYPE_STRING, std::string(2044, 'y')},
        {"JustTooLong", "3: " + std::string(2046, 'z'), Node::TYPE_UNDEFINED, ""},
    };
    // Everything is stored before a single load, so this also shows that a refused value does not
    // stop the others from loading.
    for (const Case& c : cases)
        SetRaw(c.name, c.data);

    Node tree;
    ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, kKey));
    for (const Case& c : cases) {
        if (c.type == Node::TYPE_UNDEFINED) {
            EXPECT_FALSE(tree.Exists(c.name, Node::TYPE_STRING)) << c.name;
            EXPECT_FALSE(tree.Exists(c.name, Node::TYPE_INT)) << c.name;
            continue;
        }
        // Exists has to come before Get here, because Get would create a missing entry and hide
        // that it was not loaded.
        ASSERT_TRUE(tree.Exists(c.name, c.type)) << c.name;
        const Node::Value& v = tree.Get(c.name);
        if (c.type == Node::TYPE_INT)
            EXPECT_EQ(std::to_string(v.GetInt()), c.value) << c.name;
        else if (c.type == Node::TYPE_FLOAT)
            EXPECT_FLOAT_EQ(v.GetFloat(), std::stof(c.value)) << c.name;
        else
            EXPECT_EQ(v.GetString(), c.value) << c.name;
    }
}

// Both over-long data and an over-long name cause a skip with a log line. The control byte in the
// third name must appear escaped in the log, as the four characters \x1b.
TEST_F(SettingsRegistry, ValuesTooLongToLoadAreNamedInTheLogOnce)
{
    const std::string longName = "Name" + std::string(2100, 'n');
    SetRaw("LongData", "3: " + std::string(3000, 'x'));
    SetRaw(longName.c_str(), "2: 1");
    SetRaw("Bad\x1b[2JName", "3: " + std::string(3000, 'x'));
    SetRaw("Short", "2: 7");
    const size_t before = g_MainLog.GetText().size();
    // The second reading uses a fresh tree, so the memory of what was already reported must
    // outlive the tree that reported it.
    for (int reading = 0; reading < 2; ++reading) {
        Node tree;
        ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, kKey));
        EXPECT_EQ(tree.Get("Short").GetInt(), 7);
        EXPECT_FALSE(tree.Exists("LongData", Node::TYPE_STRING));
    }
    const std::string log = g_MainLog.GetText().substr(before);
    const auto count = [&](const std::string& text) {
        size_t n = 0;
        // Moving on by one character counts overlapping matches too, so no repeated message can be
        // missed.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("setting \"LongData\" of " + std::string(kKey) + " skipped"), 1u) << log;
    EXPECT_EQ(count("setting \"" + longName + "\" of"), 1u) << log;
    EXPECT_EQ(count("setting \"Bad\\x1b[2JName\" of"), 1u) << log;
    EXPECT_EQ(count("\"Short\""), 0u) << log;
}

TEST_F(SettingsRegistry, LoadingAddsAndReplacesButKeepsOtherDefaults)
{
    SetRaw("Quality", std::string("2: 3\0", 5));
    SetRaw("WasTree", std::string("3: now text\0", 12));
    Node tree;
    tree.Get("Quality") = Node::Value(1.0f);  // another type: replaced
    tree.Get("Keep") = Node::Value(7);
    // A whole subtree stands where the registry holds a string; loading replaces the node, and the
    // text is then read at the same path.
    tree.Get("WasTree/Inner") = Node::Value(1);
    ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, kKey));
    EXPECT_TRUE(tree.Exists("Quality", Node::TYPE_INT));
    EXPECT_EQ(tree.Get("Quality").GetInt(), 3);
    EXPECT_EQ(tree.Get("Keep").GetInt(), 7);
    EXPECT_EQ(tree.Get("WasTree").GetString(), "now text");

    Node missing;
    EXPECT_FALSE(missing.LoadFromRegistry(HKEY_LOCAL_MACHINE, "Software\\Nobody"));
}

// Each entry takes a line for its full path, one for its type number and one for its value, sorted
// by path and not by insertion. An undefined entry has type 4 and no value line, and loading does
// not bring it back. Floats are short here, 0.5, unlike the six decimals in the registry.
TEST(SettingsFile, TextFormRoundTrip)
{
    // The process id in the name keeps test runs that overlap from sharing the file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("settings-" + std::to_string(getpid()) + ".txt");
    Node tree;
    tree.Get("Sound/Volume") = Node::Value(0.5f);
    tree.Get("Sound/Enabled") = Node::Value(1);
    tree.Get("Name") = Node::Value("two words");
    tree.Get("Nothing");
    tree.SaveToFile(file.string());
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Name\n3\ntwo words\nNothing\n4\nSound/Enabled\n2\n1\nSound/Volume\n1\n0.5\n");

    Node loaded;
    ASSERT_TRUE(loaded.LoadFromFile(file.string()));
    EXPECT_FLOAT_EQ(loaded.Get("Sound/Volume").GetFloat(), 0.5f);
    EXPECT_EQ(loaded.Get("Sound/Enabled").GetInt(), 1);
    EXPECT_EQ(loaded.Get("Name").GetString(), "two words");
    EXPECT_FALSE(loaded.Exists("Nothing", Node::TYPE_UNDEFINED));
    std::filesystem::remove(file);
    EXPECT_FALSE(loaded.LoadFromFile(file.string()));
}

}  // namespace
