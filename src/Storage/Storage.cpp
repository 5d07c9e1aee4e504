// Disk, resource and meta storages and the main storage.
#include "Storage/Storage.h"

#include "Utils/Log.h"

#include <cstring>
#include <regex>
#include <sys/stat.h>

namespace Storage {

namespace {

// Owning pointer: set by Instance on first use or by SetInstance, and deleted when replaced or at
// exit.
CMainStorage* g_pMainStorage = nullptr;

// Deletes the main storage at process exit.
struct MainStorageReaper {
    ~MainStorageReaper()
    {
        delete g_pMainStorage;
        // Cleared so that PeekInstance reports null, not a dangling pointer, to destructors that
        // run later.
        g_pMainStorage = nullptr;
    }
} g_MainStorageReaper;

// A case-insensitive ECMAScript expression; false (logged) when it does not compile.
bool CompilePattern(const char* pattern, std::regex& out)
{
    try {
        out = std::regex(pattern ? pattern : "", std::regex::ECMAScript | std::regex::icase);
        return true;
    } catch (const std::regex_error&) {
        LogPrint(&g_MainLog, "Error: Bad file name pattern \"%s\".\n", pattern ? pattern : "");
        return false;
    }
}

// Walks names in order: true at the first match when out is null, else
// appends every match and tells whether there was one.
bool MatchNames(const std::vector<std::string>& names, const std::regex& re, std::vector<std::string>* out)
{
    bool any = false;
    for (const std::string& name : names) {
        if (!std::regex_match(name, re))
            continue;
        if (!out)
            return true;
        out->push_back(name);
        any = true;
    }
    return any;
}

}  // namespace

// ---- disk -------------------------------------------------------------------

CDiskFile::~CDiskFile()
{
    if (m_pFile)
        fclose(m_pFile);
    delete[] m_pData;
}

// Measures by seeking to the end, then restores the position, so a call between two reads does not
// disturb them.
uint32_t CDiskFile::GetSize()
{
    const long position = ftell(m_pFile);
    fseek(m_pFile, 0, SEEK_END);
    const long size = ftell(m_pFile);
    fseek(m_pFile, position, SEEK_SET);
    return size < 0 ? 0 : static_cast<uint32_t>(size);
}

void CDiskFile::Read(void* buffer, uint32_t count)
{
    // Asking for one element of count bytes makes the result 1 only when all of them arrived. A
    // count of 0 is left out because fread would return 0 for it.
    if (count && fread(buffer, count, 1, m_pFile) != 1) {
        // Short read at the end of the file: the rest of the buffer stays as it was.
    }
}

uint32_t CDiskFile::Tell()
{
    const long position = ftell(m_pFile);
    return position < 0 ? 0 : static_cast<uint32_t>(position);
}

void CDiskFile::Seek(uint32_t position)
{
    fseek(m_pFile, static_cast<long>(position), SEEK_SET);
}

const void* CDiskFile::GetData(uint32_t count)
{
    // The new buffer is allocated before the old one is freed, so m_pData stays valid if the
    // allocation throws. It starts zeroed, and a count of 0 still gets one byte and thus a
    // non-null pointer.
    uint8_t* data = new uint8_t[count ? count : 1]();
    delete[] m_pData;
    m_pData = data;
    const uint32_t position = Tell();
    Read(m_pData, count);
    // Read moved the position; GetData promises to leave it where it was.
    Seek(position);
    return m_pData;
}

void CDiskFile::ReleaseData()
{
    delete[] m_pData;
    m_pData = nullptr;
}

void CDiskStorage::SetRootDirectory(const char* directory)
{
    m_Root = directory ? directory : "";
    // An empty root stays empty: names are then relative to the current directory.
    if (!m_Root.empty() && m_Root.back() != '\\')
        m_Root += '\\';
}

IStorageFile* CDiskStorage::OpenFile(const char* name)
{
    if (!name)
        return nullptr;
    // A directory opens for reading on Linux but is no file (as on Windows).
    const std::string path = w32_map_path((m_Root + name).c_str());
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return nullptr;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return nullptr;
    return new CDiskFile(file);
}

bool CDiskStorage::FindFiles(const char* pattern, std::vector<std::string>* out)
{
    std::regex re;
    if (!CompilePattern(pattern, re))
        return false;
    WIN32_FIND_DATAA data;
    // Lists the one root directory without descending into subdirectories, and leaves the
    // filtering to the expression. The names appended do not include the root.
    HANDLE find = FindFirstFileA((m_Root + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    if (out) {
        // FindFirstFileA has already delivered the first entry, so the body runs before the first
        // FindNextFileA.
        do {
            if (std::regex_match(data.cFileName, re))
                out->push_back(data.cFileName);
        } while (FindNextFileA(find, &data));
    }
    FindClose(find);
    return true;
}

// A result of 0 also means that there is no such file, which is how CMetaStorage::GetFileTime
// knows to ask its next child.
int64_t CDiskStorage::GetFileTime(const char* name)
{
    if (!name)
        return 0;
    const std::string path = w32_map_path((m_Root + name).c_str());
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<int64_t>(static_cast<int32_t>(st.st_mtime));
}

// ---- memory files and resources ---------------------------------------------

void CMemoryFile::Read(void* buffer, uint32_t count)
{
    // Cannot wrap, because Seek and Read both keep the position at or below the size. With size 10
    // and position 8, a read of 5 copies 2 bytes and ends at position 10.
    const uint32_t left = m_nSize - m_nPosition;
    const uint32_t n = count < left ? count : left;
    // An empty file may have a null m_pBytes, which must not reach memcpy.
    if (n)
        std::memcpy(buffer, m_pBytes + m_nPosition, n);
    m_nPosition += n;
}

const void* CMemoryFile::GetData(uint32_t count)
{
    // Written as a subtraction because position + count could overflow for a large count.
    if (count > m_nSize - m_nPosition)
        return nullptr;  // never hand out bytes past the end
    return m_pBytes + m_nPosition;
}

CResourceFile::CResourceFile(HGLOBAL loaded, const void* bytes, uint32_t size) : m_hLoaded(loaded)
{
    m_pBytes = static_cast<const uint8_t*>(bytes);
    // Without bytes the size is forced to 0, so reads copy nothing.
    m_nSize = bytes ? size : 0;
}

CResourceFile::~CResourceFile()
{
    if (m_hLoaded)
        FreeResource(m_hLoaded);
}

IStorageFile* CResourceStorage::OpenFile(const char* name)
{
    if (!name)
        return nullptr;
    HRSRC found = FindResourceA(m_hModule, name, RT_RCDATA);
    if (!found)
        return nullptr;
    HGLOBAL loaded = LoadResource(m_hModule, found);
    if (!loaded)
        return nullptr;
    return new CResourceFile(loaded, LockResource(loaded), SizeofResource(m_hModule, found));
}

bool CResourceStorage::FindFiles(const char* pattern, std::vector<std::string>* out)
{
    std::regex re;
    if (!CompilePattern(pattern, re))
        return false;
    // The walk runs once and later searches use the collected names. If it found none, the next
    // call walks again.
    if (m_Names.empty()) {
        struct Walk {
            // The enumeration takes plain function pointers, so the callbacks are static and the
            // address of m_Names travels through param. Returning TRUE keeps the enumeration
            // going.
            static BOOL CALLBACK Type(HMODULE module, LPSTR type, LONG_PTR param)
            {
                EnumResourceNamesA(module, type, &Walk::Name, param);
                return TRUE;
            }
            static BOOL CALLBACK Name(HMODULE, LPCSTR, LPSTR name, LONG_PTR param)
            {
                auto* names = reinterpret_cast<std::vector<std::string>*>(param);
                // An integer id is carried in the pointer value itself and must not be read as a
                // string; id 101 is stored as "101".
                if (IS_INTRESOURCE(name))
                    names->push_back(std::to_string(reinterpret_cast<uintptr_t>(name)));
                else
                    names->push_back(name);
                return TRUE;
            }
        };
        EnumResourceTypesA(m_hModule, &Walk::Type, reinterpret_cast<LONG_PTR>(&m_Names));
    }
    return MatchNames(m_Names, re, out);
}

// ---- meta and main ------------------------------------------------------------

IStorageFile* CMetaStorage::OpenFile(const char* name)
{
    for (IStorage* child : m_Children) {
        if (IStorageFile* file = child->OpenFile(name)) {
            m_OpenFiles[file] = child;
            return file;
        }
    }
    return nullptr;
}

// A file without a record, such as null or one that RemoveStorage has already closed, is ignored.
void CMetaStorage::CloseFile(IStorageFile* file)
{
    auto it = m_OpenFiles.find(file);
    if (it == m_OpenFiles.end())
        return;
    IStorage* child = it->second;
    // The child is fetched before the erase, which invalidates the iterator.
    m_OpenFiles.erase(it);
    child->CloseFile(file);
}

bool CMetaStorage::FindFiles(const char* pattern, std::vector<std::string>* out)
{
    bool any = false;
    // The call stands to the left of || so that every child is searched even after a match. A name
    // held by two children is appended twice.
    for (IStorage* child : m_Children)
        any = child->FindFiles(pattern, out) || any;
    return any;
}

int64_t CMetaStorage::GetFileTime(const char* name)
{
    for (IStorage* child : m_Children)
        if (const int64_t t = child->GetFileTime(name))
            return t;
    return 0;
}

CMainStorage::CMainStorage()
{
    m_Children.push_back(&m_Resources);
}

CMainStorage* CMainStorage::Instance()
{
    if (!g_pMainStorage)
        g_pMainStorage = new CMainStorage();
    return g_pMainStorage;
}

// Unlike Instance, never creates the storage, so the result may be null.
CMainStorage* CMainStorage::PeekInstance()
{
    return g_pMainStorage;
}

void CMainStorage::SetInstance(CMainStorage* storage)
{
    // Without this test, setting the current storage again would delete the object and keep a
    // pointer to it.
    if (storage == g_pMainStorage)
        return;
    delete g_pMainStorage;
    // The storage is now owned here and must come from new. After a null, the next Instance call
    // creates a fresh one.
    g_pMainStorage = storage;
}

// A child added at the front is asked before the resources and hides their files of the same name;
// one at the back only supplies names that the others lack.
void CMainStorage::AddStorage(IStorage* storage, bool atFront)
{
    if (atFront)
        m_Children.insert(m_Children.begin(), storage);
    else
        m_Children.push_back(storage);
}

// Storage must still be alive here, since its open files are closed through it. Pointers to those
// files are invalid afterwards.
void CMainStorage::RemoveStorage(IStorage* storage)
{
    for (auto it = m_OpenFiles.begin(); it != m_OpenFiles.end();) {
        if (it->second == storage) {
            storage->CloseFile(it->first);
            // Erasing invalidates the iterator, so the loop goes on from the one that erase
            // returns.
            it = m_OpenFiles.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_Children.begin(); it != m_Children.end(); ++it) {
        if (*it == storage) {
            m_Children.erase(it);
            break;
        }
    }
}

}  // namespace Storage
