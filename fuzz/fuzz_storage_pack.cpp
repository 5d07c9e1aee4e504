// Fuzz target: the pack storage of the older format over arbitrary bytes.
#include "Storage/Storage.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Serves the fuzz input as the one file "pack".
class BytesFile : public Storage::IStorageFile {
public:
    BytesFile(const uint8_t* data, size_t size) : m_data(data, data + size) {}
    uint32_t GetSize() override { return static_cast<uint32_t>(m_data.size()); }
    void Read(void* buffer, uint32_t count) override
    {
        // A read past the end copies only the bytes that remain and leaves the rest of the buffer
        // as it was: with 10 bytes, position 8 and count 4, two bytes are copied and the position
        // becomes 10.
        const size_t n = std::min<size_t>(count, m_data.size() - m_pos);
        std::memcpy(buffer, m_data.data() + m_pos, n);
        m_pos += n;
    }
    uint32_t Tell() override { return static_cast<uint32_t>(m_pos); }
    // Clamping keeps m_pos at or below the size; without it the unsigned subtractions in Read and
    // GetData would wrap round to a huge remainder.
    void Seek(uint32_t position) override { m_pos = std::min<size_t>(position, m_data.size()); }
    const void* GetData(uint32_t count) override
    {
        // Points into m_data without moving the position, so the pointer lasts as long as the file
        // object and ReleaseData has nothing to free.
        return count <= m_data.size() - m_pos ? m_data.data() + m_pos : nullptr;
    }
    void ReleaseData() override {}

private:
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
};

class BytesStorage : public Storage::IStorage {
public:
    BytesStorage(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    Storage::IStorageFile* OpenFile(const char* name) override
    {
        // Each open gives a new file with its own copy and position, which CloseFile deletes.
        return std::strcmp(name, "pack") == 0 ? new BytesFile(m_data, m_size) : nullptr;
    }
    void CloseFile(Storage::IStorageFile* file) override { delete file; }
    bool FindFiles(const char*, std::vector<std::string>*) override { return false; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Declared before the pack so that it is destroyed after it.
    BytesStorage source(data, size);
    Storage::CSSSFileStorage pack;
    if (!pack.Open(&source, "pack"))
        return 0;
    std::vector<std::string> keys;
    pack.FindFiles(".*", &keys);
    for (const std::string& key : keys) {
        if (Storage::IStorageFile* file = pack.OpenFile(key.c_str())) {
            std::vector<uint8_t> bytes(file->GetSize());
            file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
            pack.CloseFile(file);
        }
    }
    return 0;
}
