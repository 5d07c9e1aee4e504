// Helpers of the tuning value tests: the main log's new text without stamps,
// and a scratch directory removed at the end of a test.
#pragma once
#include "Utils/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

// What the main log received since construction, stamps removed.
class LogTail {
public:
    LogTail() : m_Start(g_MainLog.GetText().size()) {}
    std::string Text() const
    {
        static const std::regex stamp("(^|\n)\\d\\d:\\d\\d:\\d\\d:\\d{4} - ");
        return std::regex_replace(g_MainLog.GetText().substr(m_Start), stamp, "$1");
    }

private:
    size_t m_Start;
};

class ScratchDir {
public:
    ScratchDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Path = std::filesystem::temp_directory_path() /
                 (std::string("tuning_") + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(m_Path);
        std::filesystem::create_directories(m_Path);
    }
    ~ScratchDir() { std::filesystem::remove_all(m_Path); }
    std::string operator/(const std::string& name) const { return (m_Path / name).string(); }

private:
    std::filesystem::path m_Path;
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}
