// A test fixture whose registry is an empty directory of its own, removed
// afterwards, so that tests never touch the user's registry or each other's.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class ScratchRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_registryDir = std::filesystem::temp_directory_path() /
                        ("registry-" + std::to_string(getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_registryDir);
        setenv("W32_REGISTRY_DIR", m_registryDir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("W32_REGISTRY_DIR");
        std::filesystem::remove_all(m_registryDir);
    }

    // Stores a text value under HKLM "Software\Fernwold" as its characters
    // without a terminating zero.
    static void StoreMakerText(const char* name, const std::string& value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fernwold", 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                       static_cast<DWORD>(value.size()));
        RegCloseKey(key);
    }

    std::filesystem::path m_registryDir;
};
