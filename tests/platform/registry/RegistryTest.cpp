// The file-backed registry: typed values, names without case, enumeration,
// the hive text form, writers in two processes, corrupt hives and change
// notification across processes.
#include "win32/registry/hive.h"

#include "support/OtherUser.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own, empty registry directory.
class Registry : public ::testing::Test {
protected:
    // Builds the directory name from the process id and the test name, so test binaries running
    // side by side don't share hives. The steps must come before the test's first registry call,
    // since the variable decides where hives are read and written.
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("reg-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed earlier run with the same process id may have left hives here; clearing them
        // keeps old values out of this test.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // The last argument replaces the value a previous test set. Children forked by Spawn
        // inherit the variable, so they work on the same hives as the parent.
        setenv("W32_REGISTRY_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Reads the hive straight from disk, past the API, so a test can check what was really stored.
    // A file that can't be opened gives an empty string rather than a failure.
    std::string HiveText(const char* file = "HKEY_CURRENT_USER.reg")
    {
        std::ifstream in(m_dir / file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Creates the key, or opens it if it is already there; the caller closes the handle. EXPECT is
    // used because ASSERT needs a function returning void, so after a failure the test runs on
    // with whatever handle came back.
    static HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        return key;
    }

    // Runs `body` in a child process and returns its exit status.
    template <class F>
    static pid_t Spawn(F body)
    {
        // The parent gets the child's pid at once and passes it to Join for the exit status.
        // Starting and waiting are separate so that two children can overlap.
        const pid_t pid = fork();
        if (pid == 0) {
            // Stays 1 if the body throws, so an exception ends as a failure code and never unwinds
            // into the test runner's copy inside the child.
            int code = 1;
            try {
                code = body();
            } catch (...) {
            }
            // Unlike exit, _exit runs no atexit handlers and flushes no stdio buffers inherited
            // from the parent, so buffered test output isn't printed twice.
            _exit(code);
        }
        return pid;
    }
    // Waits for the child and returns its exit code. A child killed by a signal gives -1, so a
    // crash can't pass for the 0 that the tests expect.
    static int Join(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path m_dir;
};

TEST_F(Registry, ValuesComeBackWithTheirTypeAndBytes)
{
    // The data is a std::string because it carries its own length and may hold zero bytes, which a
    // plain C string would cut short.
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    };
    const DWORD sixteen = 16;
    // The explicit lengths keep the final zero as part of the data: "hello\0" with 6 is five
    // letters and a terminator. "abc" is three bytes with none, and must come back as three. The
    // quote, backslash, newline and "]" would break the line format if written unescaped. The
    // empty name is the key's default value.
    const Case cases[] = {
        {"Text", REG_SZ, std::string("hello\0", 6)},
        {"Unterminated", REG_SZ, "abc"},
        {"EmptyNoZero", REG_SZ, ""},
        {"Count", REG_DWORD, std::string(reinterpret_cast<const char*>(&sixteen), 4)},
        {"Blob", REG_BINARY, std::string("\x00\xff\x10\n", 4)},
        {"Quote\"Back\\slash\tTab", REG_SZ, std::string("a\"b\\c\nd]\0", 9)},
        {"", REG_SZ, std::string("default\0", 8)},
    };
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Maker\\Product");
    for (const Case& c : cases)
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                                 static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS)
            << c.name;
    RegCloseKey(key);

    // Read back through the API and through a fresh parse of the file.
    w32reg::Key parsed;
    std::string error;
    ASSERT_TRUE(w32reg::Parse(HiveText(), parsed, error)) << error;
    const w32reg::Key* product = parsed.FindSubkey("software")->FindSubkey("MAKER")->FindSubkey("Product");
    ASSERT_NE(product, nullptr);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\maker\\PRODUCT", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const Case& c : cases) {
        // The size goes in as the buffer's capacity and comes out as the number of bytes stored,
        // so it has to be reset for each value. After a 3-byte result, a stale size would make the
        // next longer value fail.
        DWORD type = 0, size = 64;
        BYTE buf[64];
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, buf, &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        // Compares exactly the reported number of bytes, so a terminator added to "abc" or dropped
        // from "hello" shows up as a difference.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), c.data) << c.name;
        const w32reg::Value* v = const_cast<w32reg::Key*>(product)->FindValue(c.name);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(v->type, c.type) << c.name;
        EXPECT_EQ(v->data, c.data) << c.name;
    }
    RegCloseKey(key);
}

TEST_F(Registry, KeyAndValueNamesIgnoreCase)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Maker");
    const char one[] = "1";
    // The size of 2 covers the digit and its terminating zero.
    ASSERT_EQ(RegSetValueExA(key, "DisableLogging", 0, REG_SZ, reinterpret_cast<const BYTE*>(one), 2),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "DISABLELOGGING", 0, REG_SZ, reinterpret_cast<const BYTE*>(one), 2),
              ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Two writes whose names differ just in case have to land on one value; a count of 2 would
    // mean the second made a new entry.
    EXPECT_EQ(values, 1u);
    RegCloseKey(key);

    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\MAKER", 0, nullptr, 0, KEY_READ, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    // The path is spelled in another case than at creation, so "opened existing" shows that no
    // second key was made beside the first.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    char name[32];
    DWORD nameLength = sizeof name;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "DisableLogging");  // the spelling first written is kept
    RegCloseKey(key);
}

TEST_F(Registry, ErrorsAreTheDocumentedCodes)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Missing\\Key", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // A failed open leaves no handle behind for the caller to close.
    EXPECT_EQ(key, nullptr);

    key = Create(HKEY_CURRENT_USER, "Software\\Maker");
    const char text[] = "longer text";
    ASSERT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    BYTE small[4];
    // The text is 12 bytes with its terminator and the buffer holds 4. The call must refuse, yet
    // still set the size to 12 so that the caller can allocate and retry.
    DWORD size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    // With no buffer the call is a pure size query, so it succeeds even though the size passed in
    // is 0.
    size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(RegQueryValueExA(key, "Nope", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(key, "Nope"), ERROR_FILE_NOT_FOUND);
    // Deletes "V" through its lower-case name; the query after it proves that the value is gone.
    EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    // Rights belong to the handle, not to the key: the same key was writable above, but a handle
    // opened with KEY_READ can't set values.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Maker", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_ACCESS_DENIED);
    // The one value was deleted above and the refused write added none, so index 0 is already past
    // the end.
    EXPECT_EQ(RegEnumValueA(key, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    // Keys nest at most 512 deep.
    std::string deep = "k";
    // The string starts with one name, so the loop adds kMaxKeyDepth - 1 more and the path has
    // exactly the permitted depth. One further "\k" then has to be refused, which pins the limit
    // from both sides.
    for (size_t i = 1; i < w32reg::kMaxKeyDepth; ++i)
        deep += "\\k";
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, deep.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (deep + "\\k").c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key,
                              nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, SubkeysEnumerateInNameOrderAndEmptyKeysPersist)
{
    // Created out of order on purpose. "gamma" is never named alone; it comes into being as the
    // parent of "deep".
    for (const char* path : {"Root\\beta", "Root\\Alpha", "Root\\gamma\\deep"})
        RegCloseKey(Create(HKEY_CURRENT_USER, path));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Root", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<std::string> names;
    char name[64];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    // "Alpha" needs 6 characters with its terminator, so 3 are too few. The code is
    // ERROR_MORE_DATA, which a loop can tell apart from the end of the list.
    char tiny[3];
    EXPECT_EQ(RegEnumKeyA(key, 0, tiny, sizeof tiny), ERROR_MORE_DATA);
    RegCloseKey(key);

    w32reg::Key parsed;
    std::string error;
    ASSERT_TRUE(w32reg::Parse(HiveText(), parsed, error)) << error;
    // "deep" has no values, so it survives only if the file records a key for its own sake.
    EXPECT_NE(parsed.FindSubkey("Root")->FindSubkey("gamma")->FindSubkey("deep"), nullptr);
}

TEST(HiveText, MalformedFilesAreRejected)
{
    // Each text breaks one rule. The less obvious ones: a dword with too few digits, a hex list
    // ending in a comma, two backslashes in a row that leave an empty key name between them, "V"
    // and "v" as duplicates in one key, and a percent sign not followed by hex digits.
    const char* bad[] = {
        "\"V\"=sz:\"value before any key\"\n",
        "[Key]\n\"V\"=sz:\"unterminated\n",
        "[Key]\n\"V\"=dword:12\n",
        "[Key]\n\"V\"=hex(3):0g\n",
        "[Key]\n\"V\"=hex(3):01,\n",
        "[Key]\nnot a value line\n",
        "[Key\n",
        "[a\\\\b]\n",
        "[Key]\n\"V\"=sz:\"a\"\n\"v\"=sz:\"b\"\n",
        "[Key]\n\"V\"=sz:\"bad \\q escape\"\n",
        "[Key%zz]\n",
    };
    for (const char* text : bad) {
        w32reg::Key root;
        std::string error;
        EXPECT_FALSE(w32reg::Parse(text, root, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    // Nesting is bounded.
    std::string deep = "[k";
    for (size_t i = 1; i < w32reg::kMaxKeyDepth; ++i)
        deep += "\\k";
    w32reg::Key nested;
    std::string why;
    EXPECT_TRUE(w32reg::Parse(deep + "]\n", nested, why)) << why;
    EXPECT_FALSE(w32reg::Parse(deep + "\\k]\n", nested, why));

    w32reg::Key root;
    std::string error;
    // The accepted forms in one text: a comment, a blank line, "[]" for the root key, "@" for its
    // default value, "%5c" for a backslash inside a name, and a CRLF line end.
    EXPECT_TRUE(w32reg::Parse("; comment\n\n[]\n@=sz:\"root default\"\n[A%5cB]\r\n", root, error)) << error;
    // "A\B" is the name of a single subkey here, not a path of two keys, because the backslash was
    // written escaped.
    ASSERT_NE(root.FindSubkey("A\\B"), nullptr);
    // Writing normalises the text: the reader's comment and blank line are gone, a fixed header
    // comes first, and CRLF has become LF.
    EXPECT_EQ(w32reg::Serialise(root), "; win32 registry hive\n[]\n@=sz:\"root default\"\n[A%5cB]\n");
}

TEST_F(Registry, TwoProcessesWritingOneHiveLoseNothing)
{
    const int kWrites = 300;
    // The outer lambda returns the body for Spawn. The inner one captures by copy because the
    // parameter `who` no longer exists once the outer call has returned.
    auto writer = [&](const char* who) {
        return [=]() {
            HKEY key = nullptr;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &key, nullptr) != ERROR_SUCCESS)
                return 2;
            // Each round overwrites one counter value and adds one new name. A process that wrote
            // back a stale copy of the hive would erase names the other had just added.
            for (DWORD i = 0; i < kWrites; ++i) {
                const std::string own = std::string(who) + std::to_string(i);
                if (RegSetValueExA(key, who, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4) != ERROR_SUCCESS ||
                    RegSetValueExA(key, own.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(own.c_str()),
                                   static_cast<DWORD>(own.size() + 1)) != ERROR_SUCCESS)
                    return 3;
            }
            RegCloseKey(key);
            return 0;
        };
    };
    // Both children are started before either is waited for, so that their writes can overlap.
    const pid_t a = Spawn(writer("Player"));
    const pid_t b = Spawn(writer("Shell"));
    ASSERT_EQ(Join(a), 0);
    ASSERT_EQ(Join(b), 0);

    w32reg::Key parsed;
    std::string error;
    ASSERT_TRUE(w32reg::Parse(HiveText(), parsed, error)) << error;
    w32reg::Key* shared = parsed.FindSubkey("Software")->FindSubkey("Shared");
    ASSERT_NE(shared, nullptr);
    for (const char* who : {"Player", "Shell"}) {
        const w32reg::Value* last = shared->FindValue(who);
        ASSERT_NE(last, nullptr) << who;
        DWORD n = 0;
        std::memcpy(&n, last->data.data(), 4);
        // The counter runs from 0 to 299, so the last write must have left 299.
        EXPECT_EQ(n, static_cast<DWORD>(kWrites - 1)) << who;
        for (int i = 0; i < kWrites; ++i)
            ASSERT_NE(shared->FindValue(who + std::to_string(i)), nullptr) << who << i;
    }
    // Two writers with 300 numbered values and one counter each make 602. A higher count would
    // mean stray entries, a lower one lost writes.
    EXPECT_EQ(shared->values.size(), static_cast<size_t>(2 * kWrites + 2));
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST_F(Registry, CorruptHiveIsSetAsideAndTheStoreStartsEmpty)
{
    const std::string garbage = "[Software\\Maker]\n\"Lost\"=sz:\"value\n\x01\x02 binary noise\n";
    {
        // The inner block closes the stream, so the bytes are in the file before the registry
        // first reads it.
        std::ofstream out(m_dir / "HKEY_LOCAL_MACHINE.reg", std::ios::binary);
        out << garbage;
    }
    ::testing::internal::CaptureStderr();
    HKEY key = nullptr;
    // The damaged text does contain this key, but nothing of it is salvaged: the store counts as
    // empty, so the key is simply not found.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Maker", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("cannot be parsed"), std::string::npos) << message;
    EXPECT_NE(message.find("kept as"), std::string::npos) << message;
    EXPECT_NE(message.find("line 2"), std::string::npos) << message;

    // The bad file is kept byte for byte under the name the message gives.
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("HKEY_LOCAL_MACHINE.reg.corrupt-", 0) == 0) {
            ++aside;
            EXPECT_NE(message.find(name), std::string::npos);
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            EXPECT_EQ(s.str(), garbage);
        }
    }
    // Exactly one copy: the hive must be neither lost nor set aside more than once.
    EXPECT_EQ(aside, 1);

    // The store works on from empty and writes a good file of its own.
    key = Create(HKEY_LOCAL_MACHINE, "Software\\Maker");
    const char v[] = "new";
    EXPECT_EQ(RegSetValueExA(key, "Fresh", 0, REG_SZ, reinterpret_cast<const BYTE*>(v), sizeof v), ERROR_SUCCESS);
    RegCloseKey(key);
    w32reg::Key parsed;
    std::string error;
    EXPECT_TRUE(w32reg::Parse(HiveText("HKEY_LOCAL_MACHINE.reg"), parsed, error)) << error;
}

TEST(HiveText, AParseErrorQuotesTheLineWithItsControlBytesEscaped)
{
    struct Case {
        std::string text;
        std::string error;
    };
    // Raw escape bytes printed to a terminal could clear the screen or change its title, so they
    // appear as \x1b and the like. Bytes above ASCII are escaped too, and the 100 letters are cut
    // to 80.
    const Case cases[] = {
        {"[K]\n\x1b[2J\x1b]0;title\x07\n", "line 2: \\x1b[2J\\x1b]0;title\\x07"},
        {"[K]\n\"V\"=sz:\"a\rb\"x\r\n", "line 2: \"V\"=sz:\"a\\x0db\"x"},  // the CR before the LF ends the line
        {"[K]\nplain \xc3\xa9 text\n", "line 2: plain \\xc3\\xa9 text"},
        {"[K]\n" + std::string(100, 'z') + "\n", "line 2: " + std::string(80, 'z')},
    };
    for (const Case& c : cases) {
        w32reg::Key root;
        std::string error;
        EXPECT_FALSE(w32reg::Parse(c.text, root, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(HiveText, DuplicateValueNamesAreFoundAcrossARepeatedKey)
{
    w32reg::Key root;
    std::string error;
    EXPECT_FALSE(w32reg::Parse("[K]\n\"A\"=sz:\"1\"\n[Other]\n[k]\n\"a\"=sz:\"2\"\n", root, error));
    EXPECT_EQ(error.rfind("line 5", 0), 0u) << error;
    // The same root object has already been through the failed parse; nothing left over from it
    // may count as a duplicate now.
    EXPECT_TRUE(w32reg::Parse("[K]\n\"A\"=sz:\"1\"\n[Other]\n\"A\"=sz:\"2\"\n", root, error)) << error;
}

TEST_F(Registry, AnUnreadableHiveIsReportedAndNeverReplaced)
{
    // Root reads any file: the user's own file of mode 000 and another
    // user's file are tried by a child that runs as "nobody", in a folder
    // that user can reach.
    const bool root = otheruser::Possible();
    const uid_t nobody = otheruser::kNobody;
    const fs::path base = otheruser::ReachableFolder("reg-unreadable");
    ASSERT_FALSE(base.empty());
    struct Case {
        const char* what;
        bool directory;    // a directory in the hive's place
        mode_t mode;       // else a file of this mode
        bool othersFile;   // owned by root while the reader is nobody
        const char* reason;
    };
    const Case cases[] = {
        {"a directory in its place", true, 0, false, "a directory, not a file"},
        {"the user's own file of mode 000", false, 0000, false, "Permission denied"},
        {"another user's file", false, 0600, true, "Permission denied"},
    };
    const std::string hiveText = "; win32 registry hive\n[]\n[Software]\n[Software\\Maker]\n\"Kept\"=sz:\"yes\"\n";
    for (const Case& c : cases) {
        if (c.othersFile && !root)
            continue;  // no other user's file can be made
        // `c` is a reference into the array, so the pointer difference is its index: the folders
        // are case-0, case-1 and case-2.
        const fs::path dir = base / (std::string("case-") + std::to_string(&c - cases));
        fs::create_directories(dir);
        setenv("W32_REGISTRY_DIR", dir.c_str(), 1);
        const fs::path hive = dir / "HKEY_CURRENT_USER.reg";
        if (c.directory) {
            fs::create_directories(hive);
            std::ofstream(hive / "inside") << hiveText;
        } else {
            std::ofstream(hive, std::ios::binary) << hiveText;
        }
        // Root ignores mode bits, so the child has to give up its rights for the file cases. A
        // directory can't be read as a hive by anyone, so that case needs no switch.
        const bool asNobody = root && !c.directory;
        if (asNobody) {
            // The reader owns the folder and may create, rename and delete in it. The refusal
            // therefore has to come from the hive itself, and the store would be able to replace
            // the file if it tried.
            ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
            if (!c.othersFile) {
                ASSERT_EQ(chown(hive.c_str(), nobody, nobody), 0);
            }
        }
        // The mode is set after the text is written, since an ordinary owner couldn't open a file
        // of mode 000 to fill it.
        if (!c.directory)
            fs::permissions(hive, fs::perms(c.mode), fs::perm_options::replace);

        ::testing::internal::CaptureStderr();
        // Each step's number is the exit code when it answers otherwise.
        const int failed = Join(Spawn([&] {
            // The group goes first: once setuid has dropped root, setgid would no longer be
            // allowed.
            if (asNobody && (setgid(nobody) != 0 || setuid(nobody) != 0))
                return 99;
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Maker", 0, KEY_READ, &key) != ERROR_ACCESS_DENIED)
                return 1;
            DWORD size = 0;
            // "Kept" doesn't exist in the root key, so "not found" would be the answer of a store
            // that took the hive for empty. Access denied shows that it didn't.
            if (RegQueryValueExA(HKEY_CURRENT_USER, "Kept", nullptr, nullptr, nullptr, &size) != ERROR_ACCESS_DENIED)
                return 2;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                nullptr) != ERROR_ACCESS_DENIED)
                return 3;
            const char text[] = "lost";
            if (RegSetValueExA(HKEY_CURRENT_USER, "New", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                               sizeof text) != ERROR_ACCESS_DENIED)
                return 4;
            if (RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Maker") != ERROR_ACCESS_DENIED)
                return 5;
            return 0;
        }));
        // The capture redirects the stderr descriptor, which the forked child inherits, so this
        // holds the child's messages.
        const std::string message = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed, 0) << c.what << "\n" << message;

        // Said once, with the file and the reason.
        const std::string said = "registry hive file " + hive.string() + " cannot be read (" + c.reason + ")";
        EXPECT_NE(message.find(said), std::string::npos) << c.what << ": " << message;
        // Searches again from one character past the first match. The child made five failing
        // calls, but the report may appear once.
        EXPECT_EQ(message.find(said, message.find(said) + 1), std::string::npos) << c.what << ": " << message;

        // Left as it was: no file in its place, nothing set aside, nothing half-written.
        if (c.directory) {
            EXPECT_TRUE(fs::is_directory(hive)) << c.what;
            std::ifstream in(hive / "inside", std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), hiveText) << c.what;
        } else {
            EXPECT_EQ(fs::status(hive).permissions(), fs::perms(c.mode)) << c.what;
            // The mode has been checked by now, so it can be opened up to let the test read the
            // content back.
            fs::permissions(hive, fs::perms(0600), fs::perm_options::replace);
            std::ifstream in(hive, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), hiveText) << c.what;
        }
        // A lock file beside the hive is acceptable; a ".corrupt-" or ".tmp." file would mean that
        // the store had tried to move or rewrite the hive.
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "HKEY_CURRENT_USER.reg" || name == "HKEY_CURRENT_USER.reg.lock")
                << c.what << ": " << name;
        }
    }
    // Points the store back at the fixture's directory before the folder it was using is deleted.
    setenv("W32_REGISTRY_DIR", m_dir.c_str(), 1);
    fs::remove_all(base);
}

TEST_F(Registry, AWriteNeverFollowsALinkAtItsTemporaryName)
{
    // Someone who may write into the hive's directory plants a link where
    // the store would put its temporary file.
    const fs::path victim = m_dir / "victim";
    std::ofstream(victim, std::ios::binary) << "untouched";
    const fs::path link = m_dir / ("HKEY_CURRENT_USER.reg.tmp." + std::to_string(getpid()));
    fs::create_symlink(victim, link);
    // The first write meets the planted link and still has to create the hive.
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Maker"));
    const fs::path hive = m_dir / "HKEY_CURRENT_USER.reg";
    // Set between the two writes, so the second one must carry the mode over to the file it puts
    // in place.
    fs::permissions(hive, fs::perms(0640), fs::perm_options::replace);  // the user's choice of mode

    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Maker");
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(key, "Written", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(key);

    // The link must still be there and point to the same file: the store neither wrote through it
    // nor removed it.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), victim);
    std::ifstream in(victim, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "untouched");
    // Renaming the planted link onto the hive's name would have turned the hive itself into a
    // link.
    EXPECT_FALSE(fs::is_symlink(hive));
    EXPECT_NE(HiveText().find("\"Written\"=dword:0x00000001"), std::string::npos) << HiveText();
    EXPECT_EQ(fs::status(hive).permissions(), fs::perms(0640));
}

TEST_F(Registry, ChangeInAnotherProcessSignalsTheEvent)
{
    // All three keys are created before the request is made, so their creation can't set off the
    // event.
    HKEY watched = Create(HKEY_CURRENT_USER, "Software\\Watched");
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Watched\\Child"));
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Other"));
    // Auto-reset and initially unsignalled: a successful wait clears the event, so each later wait
    // needs a signal of its own.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The first flag limits the watch to this key's own values; the last makes the call return at
    // once and report through the event.
    ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);

    auto setIn = [](const char* path) {
        return [=]() {
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
                return 2;
            const DWORD one = 1;
            return RegSetValueExA(key, "Flag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) ==
                           ERROR_SUCCESS
                       ? 0
                       : 3;
        };
    };
    // Changes elsewhere, and below the key when the subtree is not watched, do not count.
    ASSERT_EQ(Join(Spawn(setIn("Software\\Other"))), 0);
    ASSERT_EQ(Join(Spawn(setIn("Software\\Watched\\Child"))), 0);
    // Both children have ended by now, so their changes are complete; the 400 ms give a wrong
    // signal time to arrive.
    EXPECT_EQ(WaitForSingleObject(event, 400), static_cast<DWORD>(WAIT_TIMEOUT));

    ASSERT_EQ(Join(Spawn(setIn("Software\\Watched"))), 0);
    // The 5 seconds are an upper bound for a slow machine; the wait returns as soon as the signal
    // comes.
    EXPECT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));

    // A request is good for one signal; a new one over the subtree sees the child.
    ASSERT_EQ(RegNotifyChangeKeyValue(watched, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
    // Writes 2 because the child key's "Flag" already holds 1 from the earlier step, so the stored
    // data really changes.
    const pid_t child = Spawn([] {
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Watched\\Child", 0, KEY_SET_VALUE, &key);
        const DWORD two = 2;
        return RegSetValueExA(key, "Flag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4) == ERROR_SUCCESS
                   ? 0
                   : 3;
    });
    ASSERT_EQ(Join(child), 0);
    EXPECT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));

    // Closing the key ends a pending request with a signal.
    ASSERT_EQ(RegNotifyChangeKeyValue(watched, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
    RegCloseKey(watched);
    // No value was changed after the last request, so this signal can come only from closing the
    // key. Without it, a thread waiting on the event would hang.
    EXPECT_EQ(WaitForSingleObject(event, 1000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(event);
}

}  // namespace
