// What the program says of itself: its title as string 1 and the version
// record's numbers and texts, read from the compiled resources in the
// system's layouts.
#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// The helpers decode raw resource bytes: Word joins two bytes, low one first, at any alignment,
// Narrow turns a run of such words into a string, and CollectTexts walks the nested blocks of a
// version record. The first test unpacks a string block by hand; the second checks the fixed
// numbers through VerQueryValueA and the texts through the walk.
uint16_t Word(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Only the low byte of each unit is kept, which is enough for the ASCII texts expected here.
std::string Narrow(const uint8_t* p, size_t units)
{
    std::string out;
    for (size_t i = 0; i < units; ++i)
        out += static_cast<char>(Word(p + 2 * i));
    return out;
}

// The texts of every string table of the record, by "table\\key".
void CollectTexts(const uint8_t* base, size_t offset, size_t end, const std::string& path,
                  std::map<std::string, std::string>& out)
{
    while (offset + 6 <= end) {
        const size_t length = Word(base + offset), valueLength = Word(base + offset + 2);
        const bool text = Word(base + offset + 4) == 1;
        // A length below the six header bytes would keep the loop from moving on properly, and one
        // past the end would read outside the parent block.
        if (length < 6 || offset + length > end)
            return;
        size_t p = offset + 6, units = 0;
        while (Word(base + p + 2 * units) != 0)
            ++units;
        const std::string key = Narrow(base + p, units);
        // Skips the key and its closing zero, then rounds up to a multiple of four: the 15 letters
        // of VS_VERSION_INFO at offset 6 end at 38, so the value starts at 40.
        const size_t value = (p + 2 * units + 2 + 3) & ~size_t(3);
        // A text value's length counts 16-bit units, a binary one's counts bytes.
        const size_t valueBytes = text ? valueLength * 2 : valueLength;
        // The length includes the closing zero, which is left out. Blocks without a text value
        // only add their key to the path.
        if (text && valueLength > 0)
            out[path + key] = Narrow(base + value, valueLength - 1);
        CollectTexts(base, (value + valueBytes + 3) & ~size_t(3), offset + length, path + key + "\\", out);
        offset = (offset + length + 3) & ~size_t(3);
    }
}

TEST(ShellIdentity, TitleIsStringOneOfItsTable)
{
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(6));  // the block of strings 0-15
    ASSERT_NE(found, nullptr);
    const auto* block = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, found)));
    const size_t size = SizeofResource(nullptr, found);
    std::string strings[16];
    size_t at = 0;
    // Each entry is a unit count followed by that many units with no closing zero, so an empty
    // string still takes two bytes.
    for (std::string& s : strings) {
        ASSERT_LE(at + 2, size);
        const size_t units = Word(block + at);
        ASSERT_LE(at + 2 + 2 * units, size);
        s = Narrow(block + at + 2, units);
        at += 2 + 2 * units;
    }
    EXPECT_EQ(at, size);
    EXPECT_EQ(strings[1], "Tarnhollow 3D Screensaver");
    for (int i : {0, 2, 15})
        EXPECT_EQ(strings[i], "") << i;
}

TEST(ShellIdentity, VersionRecordNamesTheMakerAndTheProduct)
{
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16));
    ASSERT_NE(found, nullptr);
    const auto* record = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, found)));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(record, "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000009u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000009u);

    std::map<std::string, std::string> texts;
    CollectTexts(record, 0, Word(record), "", texts);
    const std::string table = "VS_VERSION_INFO\\StringFileInfo\\040904B0\\";
    const std::map<std::string, std::string> expected = {
        {table + "CompanyName", "Fernwold"},
        {table + "FileDescription", "Tarnhollow 3D Screensaver"},
        {table + "FileVersion", "1.0.0.9"},
        {table + "InternalName", "Tarnhollow 3D Screensaver"},
        {table + "ProductName", "Tarnhollow 3D Screensaver"},
        {table + "ProductVersion", "1.0.0.9"},
    };
    // Comparing whole maps also catches a text that should not be there.
    EXPECT_EQ(texts, expected);
    // The translation stays readable after the texts.
    DWORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(record, "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // The language 0x0409 is the low word and the code page 0x04B0 the high one, the reverse of
    // their order in the table's name.
    EXPECT_EQ(*translation, 0x04B00409u);
}

}  // namespace
