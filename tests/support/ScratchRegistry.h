// A test fixture whose registry is an empty directory of its own, removed
// afterwards, so that tests never touch the user's registry or each other's.
#pragma once
#include <gtest/gtest.h>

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

    std::filesystem::path m_registryDir;
};
