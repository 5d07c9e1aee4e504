// Files held in memory under their exact names: what tests, benchmarks and
// fuzz targets put in front of the engine in place of packs on disk. The
// bytes stay owned by the map; a file is a view of them, so an entry must
// not change while one of its files is open.
#pragma once
#include "Storage/Storage.h"

#include <map>
#include <string>
#include <vector>

namespace Storage {

class CMemoryStorage : public IStorage {
public:
    class File : public CMemoryFile {
    public:
        explicit File(const std::string& bytes)
        {
            m_pBytes = reinterpret_cast<const uint8_t*>(bytes.data());
            m_nSize = static_cast<uint32_t>(bytes.size());
        }
    };

    IStorageFile* OpenFile(const char* name) override
    {
        auto it = files.find(name);
        return it == files.end() ? nullptr : new File(it->second);
    }
    void CloseFile(IStorageFile* file) override { delete file; }
    bool FindFiles(const char*, std::vector<std::string>*) override { return false; }

    std::map<std::string, std::string> files;
};

}  // namespace Storage
