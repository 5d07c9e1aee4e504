// Reading scene packs. A pack is one serialized ScenePack::Scene; it is read
// through one 10 MiB buffer (packs reach well over 100 MB, so the file is
// never held whole), under a 640 MiB total-bytes limit and a nesting limit of
// 100. A pack that fails to parse keeps whatever was read before the failure.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <google/protobuf/io/zero_copy_stream.h>

#include "Scene/Scene.pb.h"

namespace Storage {
class IStorageFile;
}

// Where a pack's bytes come from: the storage file in the player, a disk file
// or memory in the tools and tests.
class IScenePackSource {
public:
    virtual ~IScenePackSource() = default;
    virtual uint64_t GetSize() = 0;
    // Reads up to n bytes at the current position; returns the count read.
    virtual size_t Read(void* buffer, size_t n) = 0;
    // Moves the current position by delta bytes (either way).
    virtual bool Seek(int64_t delta) = 0;
};

class ScenePackFileSource : public IScenePackSource {
public:
    ScenePackFileSource() = default;
    ~ScenePackFileSource() override;
    ScenePackFileSource(const ScenePackFileSource&) = delete;
    ScenePackFileSource& operator=(const ScenePackFileSource&) = delete;

    bool Open(const char* path);
    uint64_t GetSize() override { return m_nSize; }
    size_t Read(void* buffer, size_t n) override;
    bool Seek(int64_t delta) override;

private:
    std::FILE* m_pFile = nullptr;
    uint64_t m_nSize = 0;
};

class ScenePackMemorySource : public IScenePackSource {
public:
    ScenePackMemorySource(const void* data, size_t size)
        : m_pData(static_cast<const uint8_t*>(data)), m_nSize(size) {}
    uint64_t GetSize() override { return m_nSize; }
    size_t Read(void* buffer, size_t n) override;
    bool Seek(int64_t delta) override;

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
};

// A file opened through storage; the file stays owned by its storage.
class ScenePackStorageSource : public IScenePackSource {
public:
    explicit ScenePackStorageSource(Storage::IStorageFile* file) : m_pFile(file) {}
    uint64_t GetSize() override;
    size_t Read(void* buffer, size_t n) override;
    bool Seek(int64_t delta) override;

private:
    Storage::IStorageFile* m_pFile;
};

// The zero-copy stream handed to the protobuf runtime: delivers the source in
// chunks of at most one buffer (10 MiB, 32-byte aligned, allocated once).
class ScenePackInputStream : public google::protobuf::io::ZeroCopyInputStream {
public:
    static constexpr size_t kBufferSize = 10485760;

    explicit ScenePackInputStream(IScenePackSource* source, size_t bufferSize = kBufferSize);
    ~ScenePackInputStream() override;
    ScenePackInputStream(const ScenePackInputStream&) = delete;
    ScenePackInputStream& operator=(const ScenePackInputStream&) = delete;

    bool Next(const void** data, int* size) override;
    void BackUp(int count) override;
    // Fails when count reaches or passes the end; the stream then stands at
    // the end, as the runtime's streams do.
    bool Skip(int count) override;
    int64_t ByteCount() const override { return m_nByteCount; }

private:
    IScenePackSource* m_pSource;
    uint8_t* m_pBuffer = nullptr;
    size_t m_nBufferSize;
    int64_t m_nByteCount = 0;
    uint64_t m_nRemaining;
};

constexpr int kScenePackTotalBytesLimit = 671088640;  // 640 MiB
constexpr int kScenePackRecursionLimit = 100;

// Parses a pack from the source into scene (cleared first), checking required
// fields. On failure returns false and scene keeps what was read. The limit
// is there for tests; packs are read under the default.
bool ParseScenePack(IScenePackSource* source, ScenePack::Scene* scene,
                    int totalBytesLimit = kScenePackTotalBytesLimit);
// The same from a disk file; a file that cannot be opened gives false and an
// empty scene.
bool ParseScenePackFile(const char* path, ScenePack::Scene* scene);

// Items that a loader reports progress for: images, materials, geometry
// objects, cameras and lights.
uint32_t CountScenePackItems(const ScenePack::Scene& scene);
