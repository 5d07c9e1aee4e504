// The older pack format: a u32 directory size, the directory (u16 count;
// per entry u16 name length, name, u16 code length, code, u32 offset, u32
// spare), and data blocks of a u32 size and the bytes. Little-endian. Every
// length and offset is checked against the directory and the file before it
// is used: a pack that does not fit is refused as a whole.
#include "Storage/Storage.h"

#include "Utils/Log.h"

#include <cstring>
#include <regex>

namespace Storage {

namespace {

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// the bytes 10 01 00 00 (hex) give 0x110, or 272. The caller must have made sure that four bytes
// are readable.
uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Codes are compared exactly, case included. Null for an unknown code makes Open file the entry
// under its bare name.
const char* KindWord(const std::string& code)
{
    if (code == "GO")
        return "object";
    if (code == "C")
        return "camera";
    if (code == "L")
        return "light";
    if (code == "M")
        return "material";
    if (code == "Env")
        return "environment";
    return nullptr;
}

// Reads from a bounded buffer; every take fails once the buffer is exhausted.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : m_p(data), m_left(size) {}
    bool U16(uint16_t& v)
    {
        // The length test comes before the access, so a failed take leaves both v and the cursor
        // untouched.
        if (m_left < 2)
            return false;
        // The qualifier is needed because the member U16 hides the free function of the same name.
        v = Storage::U16(m_p);
        Skip(2);
        return true;
    }
    bool U32(uint32_t& v)
    {
        if (m_left < 4)
            return false;
        v = Storage::U32(m_p);
        Skip(4);
        return true;
    }
    bool Text(size_t n, std::string& s)
    {
        if (m_left < n)
            return false;
        s.assign(reinterpret_cast<const char*>(m_p), n);
        Skip(n);
        return true;
    }

private:
    void Skip(size_t n)
    {
        m_p += n;
        m_left -= n;
    }
    const uint8_t* m_p;
    size_t m_left;
};

}  // namespace

// Copies the block into m_Data, so entries opened from one pack each keep their own position and
// no longer need the pack once constructed.
CSSSFile::CSSSFile(IStorageFile* pack, uint32_t offset)
{
    const uint32_t packSize = pack->GetSize();
    // Testing packSize first keeps the subtraction from wrapping. In a pack of 100 bytes, 96 is
    // the last offset that leaves room for the size field.
    if (packSize < 4 || offset > packSize - 4)
        return;
    uint8_t header[4];
    pack->Seek(offset);
    pack->Read(header, 4);
    const uint32_t size = U32(header);
    // Compared by subtraction because offset + 4 + size could overflow. With 100 bytes and offset
    // 90, at most 6 data bytes fit. A size of 0 passes and gives a valid, empty file.
    if (size > packSize - 4 - offset)
        return;
    m_Data.resize(size);
    if (size)
        pack->Read(m_Data.data(), size);
    m_pBytes = m_Data.data();
    m_nSize = size;
    m_bValid = true;
}

CSSSFileStorage::~CSSSFileStorage()
{
    if (m_pFile && m_pSource)
        m_pSource->CloseFile(m_pFile);
}

// Drops the previous pack first, so a failed call leaves the storage empty. The new directory is
// built in a local map and moved into the members only once all of it has been accepted.
bool CSSSFileStorage::Open(IStorage* source, const char* name)
{
    if (m_pFile && m_pSource)
        m_pSource->CloseFile(m_pFile);
    m_pFile = nullptr;
    m_pSource = nullptr;
    m_Directory.clear();
    if (!source || !name)
        return false;
    IStorageFile* file = source->OpenFile(name);
    if (!file)
        return false;

    const uint32_t fileSize = file->GetSize();
    std::map<std::string, Entry> directory;
    bool ok = fileSize >= 4;
    std::vector<uint8_t> bytes;
    if (ok) {
        uint8_t header[4];
        file->Seek(0);
        file->Read(header, 4);
        const uint32_t size = U32(header);
        // The directory needs at least the two bytes of its entry count.
        ok = size >= 2 && size <= fileSize - 4;
        if (ok) {
            bytes.resize(size);
            file->Read(bytes.data(), size);
        }
    }
    if (ok) {
        Cursor cursor(bytes.data(), bytes.size());
        uint16_t count = 0;
        ok = cursor.U16(count);
        for (uint16_t i = 0; ok && i < count; ++i) {
            Entry entry;
            uint16_t length = 0;
            // The order of the && chain is the order of the fields on disk, and length serves
            // first the name, then the code. The first failed take stops the rest.
            ok = cursor.U16(length) && cursor.Text(length, entry.name) && cursor.U16(length) &&
                 cursor.Text(length, entry.code) && cursor.U32(entry.offset) && cursor.U32(entry.extra) &&
                 entry.offset <= fileSize - 4;  // the block's size field must lie in the file
            if (!ok)
                break;
            const char* kind = KindWord(entry.code);
            // Name "lamp" with code "L" gets the key "lamp+light". When two entries yield the same
            // key, the later one replaces the earlier.
            const std::string key = kind ? entry.name + "+" + kind : entry.name;
            directory[key] = entry;
        }
    }
    if (!ok) {
        LogPrint(&g_MainLog, "Error: Malformed directory in pack file \"%s\".\n", name);
        source->CloseFile(file);
        return false;
    }
    m_pFile = file;
    m_pSource = source;
    m_Directory = std::move(directory);
    return true;
}

IStorageFile* CSSSFileStorage::OpenFile(const char* name)
{
    if (!name || !m_pFile)
        return nullptr;
    auto it = m_Directory.find(name);
    if (it == m_Directory.end())
        return nullptr;
    CSSSFile* file = new CSSSFile(m_pFile, it->second.offset);
    if (!file->IsValid()) {
        LogPrint(&g_MainLog, "Error: Pack entry \"%s\" runs past the end of its pack file.\n", name);
        delete file;
        return nullptr;
    }
    return file;
}

bool CSSSFileStorage::FindFiles(const char* pattern, std::vector<std::string>* out)
{
    std::regex re;
    try {
        re = std::regex(pattern ? pattern : "", std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
        LogPrint(&g_MainLog, "Error: Bad file name pattern \"%s\".\n", pattern ? pattern : "");
        return false;
    }
    bool any = false;
    // Keys come out in the map's sorted order. The whole key must match, so "lamp" does not find
    // "lamp+light", and a literal plus sign has to be escaped in the pattern.
    for (const auto& [key, entry] : m_Directory) {
        if (!std::regex_match(key, re))
            continue;
        if (!out)
            return true;
        out->push_back(key);
        any = true;
    }
    return any;
}

}  // namespace Storage
