// Resources compiled into this test program from a manifest: look-up by
// text name (any case), "#n" and MAKEINTRESOURCE, sizes and bytes, and
// enumeration in the Windows order.
#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace
