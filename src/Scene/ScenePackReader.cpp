// Reading scene packs through one chunk buffer.
#include "Scene/ScenePackReader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>

#include "Storage/Storage.h"
#include "Utils/Log.h"

namespace {

// The runtime reports missing required fields and limit overruns through its
// own log; send those lines to the main log instead of stderr.
void ForwardProtobufLog(google::protobuf::LogLevel level, const char*, int, const std::string& message)
{
    const char* prefix = level >= google::protobuf::LOGLEVEL_ERROR ? "ERROR: " : "";
    LogPrint(&g_MainLog, "%s%s\n", prefix, message.c_str());
}

void InstallProtobufLogHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { google::protobuf::SetLogHandler(&ForwardProtobufLog); });
}

}  // namespace

ScenePackFileSource::~ScenePackFileSource()
{
    if (m_pFile)
        std::fclose(m_pFile);
}

bool ScenePackFileSource::Open(const char* path)
{
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = std::fopen(path, "rb");
    m_nSize = 0;
    if (!m_pFile)
        return false;
    if (fseeko(m_pFile, 0, SEEK_END) == 0) {
        const off_t end = ftello(m_pFile);
        m_nSize = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    fseeko(m_pFile, 0, SEEK_SET);
    return true;
}

size_t ScenePackFileSource::Read(void* buffer, size_t n)
{
    return m_pFile ? std::fread(buffer, 1, n, m_pFile) : 0;
}

bool ScenePackFileSource::Seek(int64_t delta)
{
    return m_pFile && fseeko(m_pFile, static_cast<off_t>(delta), SEEK_CUR) == 0;
}

size_t ScenePackMemorySource::Read(void* buffer, size_t n)
{
    const size_t count = std::min(n, m_nSize - m_nPos);
    std::memcpy(buffer, m_pData + m_nPos, count);
    m_nPos += count;
    return count;
}

bool ScenePackMemorySource::Seek(int64_t delta)
{
    const int64_t pos = static_cast<int64_t>(m_nPos) + delta;
    if (pos < 0 || pos > static_cast<int64_t>(m_nSize))
        return false;
    m_nPos = static_cast<size_t>(pos);
    return true;
}

uint64_t ScenePackStorageSource::GetSize()
{
    return m_pFile->GetSize();
}

size_t ScenePackStorageSource::Read(void* buffer, size_t n)
{
    // A storage read leaves the buffer alone past the end of the data, so
    // count what is there first.
    const uint32_t position = m_pFile->Tell();
    const uint32_t size = m_pFile->GetSize();
    const size_t count = position < size ? std::min<size_t>(n, size - position) : 0;
    if (count)
        m_pFile->Read(buffer, static_cast<uint32_t>(count));
    return count;
}

bool ScenePackStorageSource::Seek(int64_t delta)
{
    const int64_t position = static_cast<int64_t>(m_pFile->Tell()) + delta;
    if (position < 0 || position > static_cast<int64_t>(m_pFile->GetSize()))
        return false;
    m_pFile->Seek(static_cast<uint32_t>(position));
    return true;
}

ScenePackInputStream::ScenePackInputStream(IScenePackSource* source, size_t bufferSize)
    : m_pSource(source),
      // A pack smaller than the buffer needs no more than its own size.
      m_nBufferSize(static_cast<size_t>(std::clamp<uint64_t>(source->GetSize(), 1, bufferSize))),
      m_nRemaining(source->GetSize())
{
    m_pBuffer = static_cast<uint8_t*>(::operator new[](m_nBufferSize, std::align_val_t(32)));
    std::memset(m_pBuffer, 0, m_nBufferSize);
}

ScenePackInputStream::~ScenePackInputStream()
{
    ::operator delete[](m_pBuffer, std::align_val_t(32));
}

bool ScenePackInputStream::Next(const void** data, int* size)
{
    if (m_nRemaining == 0)
        return false;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(m_nBufferSize, m_nRemaining));
    const size_t got = m_pSource->Read(m_pBuffer, wanted);
    if (got == 0) {
        // The source ended early (a file cut while we read): nothing more.
        m_nRemaining = 0;
        return false;
    }
    *data = m_pBuffer;
    *size = static_cast<int>(got);
    m_nByteCount += static_cast<int64_t>(got);
    m_nRemaining -= got;
    return true;
}

void ScenePackInputStream::BackUp(int count)
{
    if (count <= 0 || count > m_nByteCount)
        return;
    if (!m_pSource->Seek(-static_cast<int64_t>(count)))
        return;
    m_nByteCount -= count;
    m_nRemaining += static_cast<uint64_t>(count);
}

bool ScenePackInputStream::Skip(int count)
{
    if (count < 0)
        return false;
    // A skip that reaches the end fails and leaves the stream at the end.
    if (static_cast<uint64_t>(count) >= m_nRemaining) {
        if (m_pSource->Seek(static_cast<int64_t>(m_nRemaining))) {
            m_nByteCount += static_cast<int64_t>(m_nRemaining);
            m_nRemaining = 0;
        }
        return false;
    }
    if (!m_pSource->Seek(count))
        return false;
    m_nByteCount += count;
    m_nRemaining -= static_cast<uint64_t>(count);
    return true;
}

bool ParseScenePack(IScenePackSource* source, ScenePack::Scene* scene, int totalBytesLimit)
{
    InstallProtobufLogHandler();
    scene->Clear();
    ScenePackInputStream stream(source);
    google::protobuf::io::CodedInputStream coded(&stream);
    coded.SetTotalBytesLimit(totalBytesLimit);
    coded.SetRecursionLimit(kScenePackRecursionLimit);
    // MergePartial keeps what was read when the bytes break off; the
    // required-field check follows separately so its failure keeps it too.
    if (!scene->MergePartialFromCodedStream(&coded) || !coded.ConsumedEntireMessage())
        return false;
    if (!scene->IsInitialized()) {
        LogPrint(&g_MainLog, "ERROR: scene pack is missing required fields: %s\n",
                 scene->InitializationErrorString().c_str());
        return false;
    }
    return true;
}

bool ParseScenePackFile(const char* path, ScenePack::Scene* scene)
{
    ScenePackFileSource file;
    if (!file.Open(path)) {
        scene->Clear();
        return false;
    }
    return ParseScenePack(&file, scene);
}

uint32_t CountScenePackItems(const ScenePack::Scene& scene)
{
    return static_cast<uint32_t>(scene.textureimage_size() + scene.material_size() + scene.geomobject_size() +
                                 scene.camera_size() + scene.light_size());
}
