// The virtual file system: search order of resources and disk directories,
// name matching, file lifetimes, memory-file bounds and the older pack
// format with well-formed and malformed directories.
#include "Storage/Storage.h"
#include "Utils/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Storage;

namespace {

// Sizes the string from GetSize and reads from the current position, so it returns the whole
// content when the file has just been opened. The file stays open; closing it is up to the caller.
std::string ReadAll(IStorageFile* file)
{
    std::string s(file->GetSize(), '\0');
    file->Read(s.data(), static_cast<uint32_t>(s.size()));
    return s;
}

// A fresh main storage and a scratch directory per test.
class MainStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new main storage for each test keeps disks added by one test from being searched in
        // the next.
        CMainStorage::SetInstance(new CMainStorage());
        // The process id separates test programs running at the same time. Tests of one process
        // share the path, so remove_all first clears what an aborted run may have left.
        m_dir = fs::temp_directory_path() / ("storage-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "one" / "Sub");
        fs::create_directories(m_dir / "two");
        // The same name with different text in both directories lets a test tell from the text
        // which storage served it. The resources hold a shared.txt with a third text.
        Write("one/shared.txt", "from disk one");
        Write("two/shared.txt", "from disk two");
        Write("two/only-two.txt", "two");
        Write("one/Sub/newfont.fnt", "font");
        Write("one/effect.xml", "x");
        // A search for names ending in .xml that accepted a partial match would list this file as
        // well.
        Write("one/effect.xml.bak", "x");
        m_one.SetRootDirectory((m_dir / "one").c_str());
        m_two.SetRootDirectory((m_dir / "two").c_str());
    }
    void TearDown() override
    {
        CMainStorage::SetInstance(nullptr);
        fs::remove_all(m_dir);
    }
    void Write(const std::string& name, const std::string& text)
    {
        // The temporary stream is closed at the end of the statement, so the text is written out
        // before a test opens the file. The directory has to exist already, as ofstream does not
        // create it.
        std::ofstream(m_dir / name, std::ios::binary) << text;
    }
    std::string Open(const char* name)
    {
        CMainStorage* main = CMainStorage::Instance();
        IStorageFile* file = main->OpenFile(name);
        if (!file)
            return "<none>";
        const std::string text = ReadAll(file);
        main->CloseFile(file);
        return text;
    }

    fs::path m_dir;
    // Tests hand these to the main storage by pointer. TearDown drops the main storage before the
    // fixture's members are destroyed.
    CDiskStorage m_one, m_two;
};

TEST_F(MainStorage, ResourcesComeFirstThenDisksInTheOrderAdded)
{
    CMainStorage* main = CMainStorage::Instance();
    // With false a disk is searched after the resources and after disks added earlier, here in the
    // order resources, one, two. A request for only-two.txt therefore falls through the first two
    // sources.
    main->AddStorage(&m_one, false);
    main->AddStorage(&m_two, false);
    EXPECT_EQ(Open("Shared.txt"), "from resources");
    EXPECT_EQ(Open("only-two.txt"), "two");
    main->RemoveStorage(&m_one);
    main->RemoveStorage(&m_two);

    main->AddStorage(&m_two, false);
    main->AddStorage(&m_one, true);  // in front of the resources
    EXPECT_EQ(Open("shared.txt"), "from disk one");
    main->RemoveStorage(&m_one);
    // With m_one gone the resources answer again, since m_two was added with false and stays
    // behind them.
    EXPECT_EQ(Open("shared.txt"), "from resources");
    main->RemoveStorage(&m_two);
    EXPECT_EQ(Open("only-two.txt"), "<none>");
}

TEST_F(MainStorage, NamesMatchWithoutRegardToCaseAndSeparator)
{
    CMainStorage* main = CMainStorage::Instance();
    main->AddStorage(&m_one, false);
    struct Case {
        const char* name;
        const char* text;
    };
    // The four bytes of resource 108 contain no zero, so comparing them with a C string covers
    // them all.
    const Case cases[] = {
        {"Tarnhollow.SSS", "SSS pack bytes"},
        {"tarnhollow.sss", "SSS pack bytes"},
        {"#108", "\x01\x02\x03\x04"},
        {"Sub\\NewFont.fnt", "font"},
        {"SUB\\newfont.FNT", "font"},
        {"Names.lst", "<none>"},  // not RT_RCDATA, and not on disk
        {"Sub", "<none>"},        // a directory is no file
        {"missing.txt", "<none>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Open(c.name), c.text) << c.name;
    main->RemoveStorage(&m_one);
}

TEST_F(MainStorage, FindFilesMatchesWholeNamesWithoutRegardToCase)
{
    CMainStorage* main = CMainStorage::Instance();
    main->AddStorage(&m_one, false);
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    };
    // Resource matches come before disk matches, hence DIFFUSE.XML ahead of effect.xml, and the
    // vectors are compared in order. A numbered resource is listed without the # that OpenFile
    // takes. Directories are listed too, though OpenFile refuses them.
    const Case cases[] = {
        {".*\\.sss", {"TARNHOLLOW.SSS"}},
        {".*\\.xml", {"DIFFUSE.XML", "effect.xml"}},
        {"\\d+", {"108"}},
        {"names\\.LST", {"NAMES.LST"}},  // listed, though OpenFile serves only RT_RCDATA
        {"sub", {"Sub"}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found;
        // True even without a match: the disk directory could be listed.
        EXPECT_TRUE(main->FindFiles(c.pattern, &found)) << c.pattern;
        EXPECT_EQ(found, c.names) << c.pattern;
    }
    // A bad expression is refused, not thrown.
    std::vector<std::string> found;
    EXPECT_FALSE(main->FindFiles("([", &found));
    main->RemoveStorage(&m_one);
}

TEST_F(MainStorage, FindFilesWithoutOutputTellsWhetherTheSourceAnswers)
{
    CResourceStorage resources;
    // Resources report whether something matched, while a disk storage reports whether its
    // directory could be listed. Both have to accept a null output.
    EXPECT_TRUE(resources.FindFiles(".*\\.sss", nullptr));
    EXPECT_FALSE(resources.FindFiles("nothing", nullptr));
    EXPECT_TRUE(m_one.FindFiles("nothing", nullptr));  // the directory exists
    CDiskStorage missing;
    missing.SetRootDirectory((m_dir / "missing").c_str());
    std::vector<std::string> out;
    EXPECT_FALSE(missing.FindFiles(".*", &out));
    EXPECT_TRUE(out.empty());
    std::vector<std::string> dots;
    EXPECT_TRUE(m_two.FindFiles("\\.+", &dots));
    EXPECT_EQ(dots, (std::vector<std::string>{".", ".."}));
}

// Counts the files its disk storage closes.
class CountingDisk : public CDiskStorage {
public:
    // Counts first and then lets the base class do the real closing, so the override leaves the
    // file's lifetime unchanged.
    void CloseFile(IStorageFile* file) override
    {
        ++closed;
        CDiskStorage::CloseFile(file);
    }
    int closed = 0;
};

TEST_F(MainStorage, FilesAreClosedByTheChildThatOpenedThem)
{
    CountingDisk disk;
    disk.SetRootDirectory((m_dir / "one").c_str());
    CMainStorage* main = CMainStorage::Instance();
    // The disk goes in front because the resources also hold shared.txt; from behind them, that
    // file would not come from this disk and its closing would not be counted.
    main->AddStorage(&disk, true);
    IStorageFile* a = main->OpenFile("shared.txt");
    IStorageFile* b = main->OpenFile("effect.xml");
    ASSERT_TRUE(a && b);
    main->CloseFile(a);
    EXPECT_EQ(disk.closed, 1);
    main->CloseFile(a);  // no longer known: left alone
    main->CloseFile(nullptr);
    EXPECT_EQ(disk.closed, 1);
    main->RemoveStorage(&disk);  // closes b
    EXPECT_EQ(disk.closed, 2);
    // Adding and removing the disk once more shows that the record of b went away with the first
    // removal: a leftover would raise the count to 3.
    main->AddStorage(&disk, false);
    main->RemoveStorage(&disk);
    EXPECT_EQ(disk.closed, 2);
}

TEST_F(MainStorage, DiskFileTimesAndRoots)
{
    const fs::path file = m_dir / "one" / "shared.txt";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(m_one.GetFileTime("shared.txt"), static_cast<int64_t>(st.st_mtime));
    EXPECT_EQ(m_one.GetFileTime("nope.txt"), 0);
    CMainStorage::Instance()->AddStorage(&m_one, false);
    // The resources hold this name as well and are searched first when opening, yet the time
    // reported is that of the disk file.
    EXPECT_EQ(CMainStorage::Instance()->GetFileTime("shared.txt"), static_cast<int64_t>(st.st_mtime));
    CMainStorage::Instance()->RemoveStorage(&m_one);

    struct Case {
        const char* given;
        const char* stored;
    };
    // A backslash is appended unless the path is empty or already ends in one. A forward slash
    // does not count as an ending, so "dir/" becomes "dir/\".
    const Case cases[] = {{"dir", "dir\\"}, {"dir\\", "dir\\"}, {"dir/", "dir/\\"}, {"", ""}};
    for (const Case& c : cases) {
        CDiskStorage d;
        d.SetRootDirectory(c.given);
        EXPECT_EQ(d.GetRootDirectory(), c.stored) << c.given;
    }
}

TEST_F(MainStorage, DiskFileDataAndShortReads)
{
    // Opened at the disk storage itself, because the main storage would serve the resource of that
    // name; it is closed through the same storage.
    IStorageFile* file = m_one.OpenFile("shared.txt");  // "from disk one"
    ASSERT_NE(file, nullptr);
    // Skips "from ". GetData then lends the next four bytes without moving the position, so the
    // Read below starts at 5 too.
    file->Seek(5);
    EXPECT_EQ(std::string(static_cast<const char*>(file->GetData(4)), 4), "disk");
    EXPECT_EQ(file->Tell(), 5u);
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    // The file has 13 bytes and the position is 5. The two # after "disk one" show that a short
    // read leaves the rest of the buffer untouched.
    file->Read(buf, 20);  // only 8 bytes are left
    EXPECT_EQ(std::string(buf, 10), "disk one##");
    file->ReleaseData();
    m_one.CloseFile(file);
}

TEST(MemoryFiles, NeverReadPastTheirEnd)
{
    CMainStorage::SetInstance(new CMainStorage());
    IStorageFile* file = CMainStorage::Instance()->OpenFile("#108");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->GetSize(), 4u);
    // A request is served if position plus length does not exceed the size: 0 + 4 fits the four
    // bytes, 0 + 5 does not.
    EXPECT_NE(file->GetData(4), nullptr);
    EXPECT_EQ(file->GetData(5), nullptr);
    file->Seek(2);
    uint8_t buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    file->Read(buf, 8);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[1], 4);
    EXPECT_EQ(buf[2], 0xEE);
    EXPECT_EQ(file->Tell(), 4u);
    // Seeking beyond the end stops at the size, 4. There one more byte is refused, while a request
    // for zero bytes still gets a pointer.
    file->Seek(1000);
    EXPECT_EQ(file->Tell(), 4u);
    EXPECT_EQ(file->GetData(1), nullptr);
    EXPECT_NE(file->GetData(0), nullptr);
    CMainStorage::Instance()->CloseFile(file);
    CMainStorage::SetInstance(nullptr);
}

// Builds packs of the older format byte by byte.
struct PackBuilder {
    std::string directory;
    std::string blocks;
    uint16_t count = 0;

    // Low byte first: 0x0102 becomes 02 01. The braces build the string from single characters, so
    // zero bytes are kept.
    static std::string U16(uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; }
    static std::string U32(uint32_t v)
    {
        return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    }
    // The data offset is filled in by Build (blocks follow the directory).
    void Add(const std::string& name, const std::string& code, const std::string& data)
    {
        // Entries keep the order in which they were added and may repeat a name and code, which
        // the test for duplicates relies on.
        entries.push_back({name, code, data});
        ++count;
    }
    // Writes the directory size, the directory and then the blocks. The directory is the entry
    // count followed by each entry's length-prefixed name and code, its offset and a zero; a block
    // is a length and its data.
    std::string Build() const
    {
        std::string dir = U16(count);
        // The offsets are stored inside the directory, so its size must be known before the first
        // entry is written. For Rock with code GO it is 2 + (2 + 4) + (2 + 2) + 8 = 20.
        size_t dirSize = 2;
        for (const auto& e : entries)
            dirSize += 2 + e.name.size() + 2 + e.code.size() + 8;
        // Offsets count from the start of the pack, including the four bytes of the size field.
        // After a directory of 20 bytes the first block lies at 24.
        uint32_t offset = static_cast<uint32_t>(4 + dirSize);
        std::string data;
        for (const auto& e : entries) {
            dir += U16(uint16_t(e.name.size())) + e.name + U16(uint16_t(e.code.size())) + e.code + U32(offset) + U32(0);
            data += U32(uint32_t(e.data.size())) + e.data;
            offset += static_cast<uint32_t>(4 + e.data.size());
        }
        return U32(static_cast<uint32_t>(dir.size())) + dir + data;
    }
    struct E {
        std::string name, code, data;
    };
    std::vector<E> entries;
};

class Pack : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("pack-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
        m_disk.SetRootDirectory(m_dir.c_str());
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // Opening the stream truncates the file, so a loop can write one pack after another under the
    // same name.
    void WritePack(const std::string& bytes) { std::ofstream(m_dir / "test.pak", std::ios::binary) << bytes; }

    fs::path m_dir;
    CDiskStorage m_disk;
};

TEST_F(Pack, EntriesAreServedUnderNameAndKind)
{
    PackBuilder b;
    b.Add("Rock", "GO", "mesh");
    b.Add("Rock", "M", "stone");
    b.Add("Cam", "C", "c");
    b.Add("Sun", "L", "l");
    b.Add("Sky", "Env", "e");
    b.Add("Notes", "go", "lower-case code");
    b.Add("Rock", "GO", "later wins");
    WritePack(b.Build());
    CSSSFileStorage pack;
    ASSERT_TRUE(pack.Open(&m_disk, "TEST.PAK"));
    struct Case {
        const char* key;
        const char* data;
    };
    // A known code becomes a suffix of the key. Codes are case-sensitive: "go" is not "GO", so
    // Notes is served under its bare name.
    const Case cases[] = {
        {"Rock+object", "later wins"}, {"Rock+material", "stone"}, {"Cam+camera", "c"},
        {"Sun+light", "l"},            {"Sky+environment", "e"},   {"Notes", "lower-case code"},
    };
    for (const Case& c : cases) {
        IStorageFile* f = pack.OpenFile(c.key);
        ASSERT_NE(f, nullptr) << c.key;
        EXPECT_EQ(ReadAll(f), c.data) << c.key;
        pack.CloseFile(f);
    }
    EXPECT_EQ(pack.OpenFile("rock+object"), nullptr);  // keys are exact
    std::vector<std::string> keys;
    // Unlike OpenFile, the search ignores case. The keys come back sorted rather than in the order
    // added, and the repeated Rock object appears once.
    EXPECT_TRUE(pack.FindFiles("rock\\+.*", &keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"Rock+material", "Rock+object"}));
}

TEST_F(Pack, EmptyAndMissingPacks)
{
    WritePack(PackBuilder().Build());
    CSSSFileStorage pack;
    ASSERT_TRUE(pack.Open(&m_disk, "test.pak"));
    // The pack is valid with a count of zero; false here means that no key matched.
    EXPECT_FALSE(pack.FindFiles(".*", nullptr));
    EXPECT_EQ(pack.OpenFile("anything"), nullptr);
    CSSSFileStorage none;
    EXPECT_FALSE(none.Open(&m_disk, "absent.pak"));
    EXPECT_EQ(none.OpenFile("x"), nullptr);
}

TEST_F(Pack, MalformedDirectoriesAreRejectedCleanly)
{
    PackBuilder good;
    good.Add("Rock", "GO", "mesh");
    const std::string ok = good.Build();  // D = 20: count, 2+4, 2+2, 4, 4
    using B = PackBuilder;
    struct Case {
        const char* what;
        std::string bytes;
    };
    // From the fourth case on, the size field equals the real directory length, so the check named
    // in the case is the one that refuses the pack. The last directory is complete with 20 bytes,
    // and its offset alone is wrong.
    const Case cases[] = {
        {"shorter than its size field", "\x01\x00"},
        {"directory size past the end", B::U32(1000) + ok.substr(4)},
        {"directory without a count", B::U32(1) + "\x00"},
        {"count beyond the directory", B::U32(2) + B::U16(3)},
        {"name length beyond the directory", B::U32(6) + B::U16(1) + B::U16(200) + "ab"},
        {"entry cut before its offsets", B::U32(12) + B::U16(1) + B::U16(1) + "R" + B::U16(2) + "GO" + "\x01\x02\x03"},
        {"offset past the end", B::U32(20) + B::U16(1) + B::U16(4) + "Rock" + B::U16(2) + "GO" + B::U32(0xFFFFFFF0u) +
                                    B::U32(0)},
    };
    for (const Case& c : cases) {
        WritePack(c.bytes);
        CSSSFileStorage pack;
        g_MainLog.AppendText("");
        // The search for the message starts at this length, so the message of an earlier case
        // cannot satisfy the check.
        const size_t before = g_MainLog.GetText().size();
        EXPECT_FALSE(pack.Open(&m_disk, "test.pak")) << c.what;
        EXPECT_NE(g_MainLog.GetText().find("Malformed directory", before), std::string::npos) << c.what;
        EXPECT_FALSE(pack.FindFiles(".*", nullptr)) << c.what;
        EXPECT_EQ(pack.OpenFile("Rock+object"), nullptr) << c.what;
    }
}

TEST_F(Pack, BlockLongerThanThePackIsRefused)
{
    PackBuilder b;
    b.Add("Rock", "GO", "mesh");
    std::string bytes = b.Build();
    // The last eight bytes are the block's length and the four letters of "mesh". Open does not
    // look at this length and succeeds; the entry is refused when it is opened.
    bytes.replace(bytes.size() - 8, 4, PackBuilder::U32(0x7FFFFFFF));  // the block's size
    WritePack(bytes);
    CSSSFileStorage pack;
    ASSERT_TRUE(pack.Open(&m_disk, "test.pak"));
    EXPECT_EQ(pack.OpenFile("Rock+object"), nullptr);
}

}  // namespace
