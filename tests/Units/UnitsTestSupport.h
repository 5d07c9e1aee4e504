// Shared helpers of the unit tests: nets drawn as text, log tails and a
// scratch directory of one's own.
#pragma once
#include "Storage/Storage.h"
#include "Units/RegularNet.h"
#include "Units/WalkSurface.h"
#include "Utils/Log.h"

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace units_test {

inline constexpr float kPi = static_cast<float>(D3DX_PI);

// Rows as strings, row 0 first: '.' a node at height 0, a digit a node at
// that height, '#' no node. Spacing 1, origin (0, 0); linked and listed.
inline void MakeNet(RegularNet& net, const std::vector<std::string>& rows)
{
    const int r = static_cast<int>(rows.size()), c = static_cast<int>(rows[0].size());
    net.Resize(0, 0, static_cast<float>(c - 1), static_cast<float>(r - 1), c, r);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) {
            const char ch = rows[i][j];
            if (ch == '.')
                net.AddNode(i, j, 0);
            else if (ch >= '0' && ch <= '9')
                net.AddNode(i, j, static_cast<float>(ch - '0'));
        }
    net.LinkNodes();
    net.BuildNodeList();
}

inline size_t LogMark() { return g_MainLog.GetText().size(); }

// The log written since the mark, without the time stamps.
inline std::string LogSince(size_t mark)
{
    const std::string text = g_MainLog.GetText();
    if (mark >= text.size())
        return std::string();
    static const std::regex stamp("(^|\n)\\d\\d:\\d\\d:\\d\\d:\\d{4} - ");
    return std::regex_replace(text.substr(mark), stamp, "$1");
}

inline size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// A directory of the test's own, removed with the object.
class ScratchDir {
public:
    ScratchDir()
    {
        std::random_device seed;
        m_Path = std::filesystem::temp_directory_path() /
                 ("units-" + std::to_string(getpid()) + "-" + std::to_string(seed()));
        std::filesystem::create_directories(m_Path);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    const std::filesystem::path& Path() const { return m_Path; }
    std::string File(const std::string& name) const { return (m_Path / name).string(); }

private:
    std::filesystem::path m_Path;
};

// Loads a net drawn as text into a surface through a surface file.
class SurfaceFromText {
public:
    explicit SurfaceFromText(const std::vector<std::string>& rows)
    {
        RegularNet net;
        MakeNet(net, rows);
        net.Save(m_Dir.File("net.bin").c_str(), MeshHash());
        m_Disk.SetRootDirectory(m_Dir.Path().string().c_str());
        Storage::CMainStorage::Instance()->AddStorage(&m_Disk, true);
        loaded = surface.Load("net.bin", nullptr, 0, 0);
    }
    ~SurfaceFromText() { Storage::CMainStorage::Instance()->RemoveStorage(&m_Disk); }

    WalkSurface surface;
    bool loaded = false;

private:
    ScratchDir m_Dir;
    Storage::CDiskStorage m_Disk;
};

}  // namespace units_test
