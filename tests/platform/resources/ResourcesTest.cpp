// Resources compiled into this test program from a manifest: look-up by
// text name (any case), "#n" and MAKEINTRESOURCE, sizes and bytes,
// enumeration in the Windows order, and the resident pages of a large
// resource once it is freed.
#include "platform_resources.h"

#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Bytes(HRSRC r)
{
    HGLOBAL loaded = LoadResource(nullptr, r);
    const char* p = static_cast<const char*>(LockResource(loaded));
    return std::string(p, SizeofResource(nullptr, r));
}

TEST(Resources, FoundByNameIdAndTypeInAnyForm)
{
    struct Case {
        LPCSTR name;
        LPCSTR type;
        std::string bytes;
    };
    const std::string alpha = "first resource\n";
    const std::string blob("\x00\x01\x02" "binary\xff", 10);
    const Case cases[] = {
        {"Alpha.txt", RT_RCDATA, alpha},
        {"ALPHA.TXT", RT_RCDATA, alpha},
        {"alpha.TXT", "#10", alpha},
        {"#108", RT_RCDATA, blob},
        {MAKEINTRESOURCE(108), RT_RCDATA, blob},
        {"#7", RT_RCDATA, ""},
        {"script", "controlfile", alpha},
        {"#3", "CONTROLFILE", "spaced"},
        {"NAMED", MAKEINTRESOURCE(300), blob},
    };
    for (const Case& c : cases) {
        HRSRC r = FindResourceA(GetModuleHandleA(nullptr), c.name, c.type);
        ASSERT_NE(r, nullptr) << (IS_INTRESOURCE(c.name) ? "id" : c.name);
        EXPECT_EQ(Bytes(r), c.bytes);
        EXPECT_FALSE(FreeResource(LoadResource(nullptr, r)));
    }
}

TEST(Resources, MissingNamesAndTypesFailWithTheirCodes)
{
    struct Case {
        LPCSTR name;
        LPCSTR type;
        DWORD error;
    };
    const Case cases[] = {
        {"nothing", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"Alpha.txt", RT_BITMAP, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"#108x", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"#70000", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"108", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},  // text "108" is not the id 108
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindResourceA(nullptr, c.name, c.type), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    EXPECT_EQ(FindResourceA(reinterpret_cast<HMODULE>(0x1234), "Alpha.txt", RT_RCDATA), nullptr);
}

std::string Describe(LPCSTR value)
{
    return IS_INTRESOURCE(value) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(value)) : std::string(value);
}

TEST(Resources, EnumerationListsTextNamesFirstThenIdsInOrder)
{
    std::vector<std::string> types;
    ASSERT_TRUE(EnumResourceTypesA(
        nullptr,
        [](HMODULE, LPSTR type, LONG_PTR param) -> BOOL {
            reinterpret_cast<std::vector<std::string>*>(param)->push_back(Describe(type));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&types)));
    EXPECT_EQ(types, (std::vector<std::string>{"CONTROLFILE", "#10", "#300"}));

    std::vector<std::string> names;
    ASSERT_TRUE(EnumResourceNamesA(
        nullptr, RT_RCDATA,
        [](HMODULE, LPCSTR, LPSTR name, LONG_PTR param) -> BOOL {
            reinterpret_cast<std::vector<std::string>*>(param)->push_back(Describe(name));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ(names, (std::vector<std::string>{"ALPHA.TXT", "#7", "#108"}));

    // A callback returning FALSE stops the walk.
    int calls = 0;
    EnumResourceNamesA(
        nullptr, "controlfile",
        [](HMODULE, LPCSTR, LPSTR, LONG_PTR param) -> BOOL {
            ++*reinterpret_cast<int*>(param);
            return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&calls));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(EnumResourceNamesA(nullptr, RT_BITMAP, [](HMODULE, LPCSTR, LPSTR, LONG_PTR) -> BOOL { return TRUE; },
                                    0));
}

// Half a megabyte of the program file's read-only data, as the resource
// compiler places a scene pack.
constexpr size_t kLargeWords = 64 << 10;
constexpr std::array<uint64_t, kLargeWords> LargePattern()
{
    std::array<uint64_t, kLargeWords> words{};
    for (size_t i = 0; i < kLargeWords; ++i)
        words[i] = i * 0x9E3779B97F4A7C15ull + 1;
    return words;
}
alignas(4096) constexpr std::array<uint64_t, kLargeWords> kLarge = LargePattern();

// Whether each page of [data, data + bytes) is in this process's memory.
std::vector<bool> Resident(const void* data, size_t bytes)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE)), first = uintptr_t(data) / page;
    std::vector<uint64_t> entries((uintptr_t(data) + bytes + page - 1) / page - first);
    const int map = open("/proc/self/pagemap", O_RDONLY);
    const ssize_t read = pread(map, entries.data(), entries.size() * 8, off_t(first * 8));
    close(map);
    std::vector<bool> resident;
    if (read == ssize_t(entries.size() * 8))
        for (uint64_t e : entries)
            resident.push_back((e >> 63) != 0);
    return resident;
}

uint64_t Sum(const uint64_t* words)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < kLargeWords; ++i)
        sum += words[i] * (i | 1);
    return sum;
}

std::vector<uint64_t> g_heapCopy(kLarge.begin(), kLarge.end());

// What differs from a large resource's expected life, empty when nothing.
std::string LargeResourceFaults()
{
    static const platform_resources::Resource table[] = {
        {nullptr, 10, "LARGE", 0, kLarge.data(), uint32_t(sizeof kLarge)},
        {nullptr, 10, "HEAP", 0, g_heapCopy.data(), uint32_t(sizeof kLarge)},
    };
    platform_resources::RegisterResources(table, 2);
    const uint64_t expected = Sum(kLarge.data());
    const auto count = [](const std::vector<bool>& pages) { return std::count(pages.begin(), pages.end(), true); };
    std::string fault;
    for (const std::string name : {"LARGE", "HEAP"}) {
        HRSRC r = FindResourceA(nullptr, name.c_str(), RT_RCDATA);
        const auto* words = static_cast<const uint64_t*>(LockResource(LoadResource(nullptr, r)));
        LoadResource(nullptr, r);
        if (Sum(words) != expected)
            fault += name + ": wrong bytes; ";
        const long pages = long(Resident(words, sizeof kLarge).size());
        FreeResource(const_cast<uint64_t*>(words));
        if (count(Resident(words, sizeof kLarge)) != pages)
            fault += name + ": pages left while loaded once more; ";
        FreeResource(const_cast<uint64_t*>(words));
        const long left = count(Resident(words, sizeof kLarge));
        if (name == "LARGE" && left != 0)
            fault += name + ": " + std::to_string(left) + " pages kept after the last free; ";
        if (name == "HEAP" && left != pages)
            fault += name + ": heap pages given up; ";
        if (Sum(words) != expected)
            fault += name + ": bytes changed after the free; ";
    }
    return fault;
}

// A large resource's pages leave the process when its last load is freed,
// and read again they hold the same bytes; one still loaded keeps them, and
// so do bytes registered from the heap (a private copy would be lost).
// Registering adds to every resource list of the process: run in a child.
TEST(ResourcesDeathTest, AFreedLargeResourceLeavesItsPagesToTheFile)
{
    EXPECT_EXIT(
        {
            const std::string fault = LargeResourceFaults();
            fprintf(stderr, "%s", fault.c_str());
            exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
