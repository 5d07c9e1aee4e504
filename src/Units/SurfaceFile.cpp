// The surface file of walk surfaces and grass: a 52-byte little-endian
// header (format 0, version 1, the mesh hash, the grid's extents and cell
// counts) and one 20-byte record {row, column, x, y, z} per node, written
// column by column. Stored x, y and cell sizes are not read back: the grid
// gives node positions.
#include "Units/RegularNet.h"

#include "Storage/Storage.h"
#include "Utils/Log.h"

#include <crt.h>

#include <cstring>
#include <vector>

namespace {

const char* const kBadFormat = "Error while loading surface, bad surface format. \n";
const char* const kBadVersion = "Error while loading surface, bad surface file header version. \n";
const char* const kOtherObject =
    "Warning trying to load surface, while object (to generate surface from) is different from hashed. \n";

// The file is little-endian, as is every machine we build for.
template <class T>
T ReadAt(const uint8_t* data, size_t offset)
{
    T value;
    std::memcpy(&value, data + offset, sizeof(T));
    return value;
}

template <class T>
void Append(std::vector<uint8_t>& out, T value)
{
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

}  // namespace

bool RegularNet::Load(const char* fileName, const MeshHash& hash, int expectedLastColumn, int expectedLastRow)
{
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(fileName);
    if (!file)
        return false;
    std::vector<uint8_t> data(file->GetSize());
    if (!data.empty())
        file->Read(data.data(), static_cast<uint32_t>(data.size()));
    storage->CloseFile(file);
    return LoadFromMemory(data.data(), data.size(), hash, expectedLastColumn, expectedLastRow);
}

bool RegularNet::LoadFromMemory(const uint8_t* data, size_t size, const MeshHash& hash, int expectedLastColumn,
                                int expectedLastRow)
{
    // A short header, or cell counts that are negative or would size a grid
    // beyond any surface, are refused before anything is allocated.
    if (size < kSurfaceHeaderSize || ReadAt<int32_t>(data, 0) != 0) {
        LogPrint(&g_MainLog, "%s", kBadFormat);
        return false;
    }
    const int32_t lastColumn = ReadAt<int32_t>(data, 44);
    const int32_t lastRow = ReadAt<int32_t>(data, 48);
    if (lastColumn < 0 || lastRow < 0 || lastColumn > kMaxSurfaceLast || lastRow > kMaxSurfaceLast) {
        LogPrint(&g_MainLog, "%s", kBadFormat);
        return false;
    }
    if (ReadAt<int32_t>(data, 4) != 1) {
        LogPrint(&g_MainLog, "%s", kBadVersion);
        return false;
    }
    MeshHash stored;
    for (int i = 0; i < 3; ++i)
        stored.words[i] = ReadAt<uint32_t>(data, 8 + 4 * i);
    if (!(stored == hash) || (expectedLastColumn != 0 && expectedLastColumn != lastColumn) ||
        (expectedLastRow != 0 && expectedLastRow != lastRow)) {
        LogPrint(&g_MainLog, "%s", kOtherObject);
        return false;
    }
    Resize(ReadAt<float>(data, 36), ReadAt<float>(data, 40), ReadAt<float>(data, 20), ReadAt<float>(data, 24),
           lastColumn + 1, lastRow + 1);
    // A trailing partial record is ignored.
    for (size_t at = kSurfaceHeaderSize; at + kSurfaceRecordSize <= size; at += kSurfaceRecordSize)
        AddNode(ReadAt<int32_t>(data, at), ReadAt<int32_t>(data, at + 4), ReadAt<float>(data, at + 16));
    return true;
}

bool RegularNet::Save(const char* fileName, const MeshHash& hash) const
{
    std::vector<uint8_t> out;
    Append<int32_t>(out, 0);
    Append<int32_t>(out, 1);
    for (uint32_t word : hash.words)
        Append<uint32_t>(out, word);
    Append<float>(out, m_fWidth);
    Append<float>(out, m_fHeight);
    Append<float>(out, m_fCellWidth);
    Append<float>(out, m_fCellHeight);
    Append<float>(out, m_fOriginX);
    Append<float>(out, m_fOriginY);
    Append<int32_t>(out, m_nLastColumn);
    Append<int32_t>(out, m_nLastRow);
    for (int32_t j = 0; j <= m_nLastColumn; ++j) {
        for (int32_t i = 0; i <= m_nLastRow; ++i) {
            const Node* node = GetNode(i, j);
            if (!node)
                continue;
            Append<int32_t>(out, i);
            Append<int32_t>(out, j);
            Append<float>(out, node->position.x);
            Append<float>(out, node->position.y);
            Append<float>(out, node->position.z);
        }
    }
    FILE* file = w32_fopen(fileName, "wb");
    if (!file)
        return false;
    // A full disk shows only in the write or in the close.
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}
