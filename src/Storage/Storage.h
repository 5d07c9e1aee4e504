// The virtual file system: named read-only files from the program's own
// resources and from disk directories added for a while, behind one main
// storage. A file belongs to the storage that opened it and is closed
// through it (or through the main storage, which forwards the close).
// Main thread only; nothing is locked.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Storage {

class IStorageFile {
public:
    virtual uint32_t GetSize() = 0;
    // Copies count bytes from the position and advances it; at the end of
    // the data the rest of the buffer is left as it was.
    virtual void Read(void* buffer, uint32_t count) = 0;
    virtual uint32_t Tell() = 0;
    virtual void Seek(uint32_t position) = 0;
    // count bytes from the position (which does not move); valid until
    // ReleaseData, the next GetData or the close. Null when they are not there.
    virtual const void* GetData(uint32_t count) = 0;
    virtual void ReleaseData() = 0;
    virtual ~IStorageFile() = default;
};

class IStorage {
public:
    virtual IStorageFile* OpenFile(const char* name) = 0;
    virtual void CloseFile(IStorageFile* file) = 0;
    // Appends every name that the ECMAScript expression matches as a whole,
    // without regard to case; with a null out, true at the first match.
    virtual bool FindFiles(const char* pattern, std::vector<std::string>* out) = 0;
    virtual int64_t GetFileTime(const char* name) { (void)name; return 0; }
    virtual ~IStorage() = default;
};

class CDiskFile : public IStorageFile {
public:
    explicit CDiskFile(FILE* file) : m_pFile(file) {}
    ~CDiskFile() override;
    uint32_t GetSize() override;
    void Read(void* buffer, uint32_t count) override;
    uint32_t Tell() override;
    void Seek(uint32_t position) override;
    const void* GetData(uint32_t count) override;
    void ReleaseData() override;

private:
    FILE* m_pFile;
    uint8_t* m_pData = nullptr;
};

// Files below one directory; names may use "\" and any case.
class CDiskStorage : public IStorage {
public:
    CDiskStorage() = default;
    // Stores the directory with a backslash appended unless it ends in one.
    void SetRootDirectory(const char* directory);
    const std::string& GetRootDirectory() const { return m_Root; }

    IStorageFile* OpenFile(const char* name) override;
    void CloseFile(IStorageFile* file) override { delete file; }
    bool FindFiles(const char* pattern, std::vector<std::string>* out) override;
    int64_t GetFileTime(const char* name) override;

private:
    std::string m_Root;
};

// A read-only view of bytes held elsewhere (a resource, a pack entry).
// Reads and seeks stop at the end of the data.
class CMemoryFile : public IStorageFile {
public:
    uint32_t GetSize() override { return m_nSize; }
    void Read(void* buffer, uint32_t count) override;
    uint32_t Tell() override { return m_nPosition; }
    void Seek(uint32_t position) override { m_nPosition = position < m_nSize ? position : m_nSize; }
    const void* GetData(uint32_t count) override;
    void ReleaseData() override {}

protected:
    const uint8_t* m_pBytes = nullptr;
    uint32_t m_nPosition = 0;
    uint32_t m_nSize = 0;
};

class CResourceFile : public CMemoryFile {
public:
    CResourceFile(HGLOBAL loaded, const void* bytes, uint32_t size);
    ~CResourceFile() override;

private:
    HGLOBAL m_hLoaded;
};

// RT_RCDATA resources of the program.
class CResourceStorage : public IStorage {
public:
    IStorageFile* OpenFile(const char* name) override;
    void CloseFile(IStorageFile* file) override { delete file; }
    bool FindFiles(const char* pattern, std::vector<std::string>* out) override;

private:
    HMODULE m_hModule = nullptr;
    std::vector<std::string> m_Names;  // every resource name, filled on the first FindFiles
};

// Children asked in order; remembers which child opened which file.
class CMetaStorage : public IStorage {
public:
    IStorageFile* OpenFile(const char* name) override;
    void CloseFile(IStorageFile* file) override;
    bool FindFiles(const char* pattern, std::vector<std::string>* out) override;
    int64_t GetFileTime(const char* name) override;

protected:
    std::vector<IStorage*> m_Children;  // not owned
    std::map<IStorageFile*, IStorage*> m_OpenFiles;
};

class CMainStorage : public CMetaStorage {
public:
    CMainStorage();
    ~CMainStorage() override = default;

    static CMainStorage* Instance();
    static CMainStorage* PeekInstance();
    // Makes storage the main storage and deletes the previous one.
    static void SetInstance(CMainStorage* storage);

    // The child stays owned by the caller and must be removed before it dies.
    void AddStorage(IStorage* storage, bool atFront);
    // Closes the files that child still has open, then forgets the child.
    void RemoveStorage(IStorage* storage);

private:
    CResourceStorage m_Resources;
};

class CSSSFile : public CMemoryFile {
public:
    // Reads the block at offset of pack (u32 size, then the bytes); the
    // result is empty when the block does not fit in the pack.
    CSSSFile(IStorageFile* pack, uint32_t offset);
    bool IsValid() const { return m_bValid; }

private:
    std::vector<uint8_t> m_Data;
    bool m_bValid = false;
};

// The entries of one file in the older pack format, by "name+kind" keys.
class CSSSFileStorage : public IStorage {
public:
    ~CSSSFileStorage() override;
    // Opens name through source and reads its directory. False when the
    // file is missing or its directory does not fit the file (nothing is
    // kept open then).
    bool Open(IStorage* source, const char* name);

    IStorageFile* OpenFile(const char* name) override;
    void CloseFile(IStorageFile* file) override { delete file; }
    bool FindFiles(const char* pattern, std::vector<std::string>* out) override;

    struct Entry {
        std::string name;
        std::string code;
        uint32_t offset = 0;
        uint32_t extra = 0;
    };

private:
    IStorageFile* m_pFile = nullptr;
    IStorage* m_pSource = nullptr;
    std::map<std::string, Entry> m_Directory;
};

}  // namespace Storage
