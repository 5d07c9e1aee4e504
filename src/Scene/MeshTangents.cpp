// Mesh tangent frames: the generator run, the rebuild of both buffers in the
// split vertex order, the tangent stream, and the "Tangents" file cache.
// Cache files are outside data: their counts and remap values are checked
// against the mesh, and any mismatch is a cache miss.
#include "Scene/Mesh.h"

#include "Graphics/Material.h"
#include "Scene/GeomObject.h"
#include "Scene/TangentGenerator.h"
#include "Storage/Storage.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// D3DFVF_TEX2 is 0x200, and the size code for four floats is 2, placed at bit 16 for the first set
// and at bit 18 for the second: 0x200 + 0x20000 + 0x80000.
constexpr DWORD kTangentFvf = 0xA0200;  // two sets of four floats
constexpr UINT kTangentStride = 32;
// Floats per generator vertex: position in 0-2, normal in 3-5, texture coordinates in 6-7,
// generated values in 8-14. BuildTangentFrame copies whole arrays between this layout and
// tangents::Vertex with memcpy, so the two must agree in size and order.
constexpr size_t kMenderFloats = 15;

void ReadAll(Storage::IStorageFile* file, void* out, uint32_t bytes)
{
    // Zero bytes skip the call, because the data pointer of an empty vector may be null.
    if (bytes)
        file->Read(out, bytes);
}

}  // namespace

// Owner name followed by the mesh index, so mesh 2 of "crate" gives "crate2". An empty result
// means the name cannot be used for a file, and both loading and saving then do without the cache.
std::string Mesh::TangentCacheStem() const
{
    const std::string& name = OwnerName();
    if (!CanNameFile(name))
        return std::string();
    return name + FormatString("%u", m_nMeshIndex);
}

void Mesh::EnsureTangentFrame(bool materialNeedsTangents)
{
    if (!m_pTangentStream && !m_pSmoothedTangentStream && materialNeedsTangents)
        GenerateTangentFrame();
}

// The texture coordinate index has to be set before BuildTangentFrame, because FillMenderVertices
// picks its source offset from it. A cache hit has already replaced the remap, the indices, the
// vertex count and the tangent stream, and BuildTangentFrame then brings the other buffers into
// line.
void Mesh::GenerateTangentFrame()
{
    // The generator reads the texture coordinates the material's Bump map uses.
    if (m_pMaterial)
        m_nBumpTexCoordIndex = m_pMaterial->GetBumpMap()->GetType();
    const bool fromCache = s_bUseTangentCache ? LoadTangentCache(m_bSmoothNormals) : false;
    BuildTangentFrame(m_bSmoothNormals, fromCache);
}

// The size of out decides how many vertices are filled. With an empty remap vertex j comes from
// source vertex j; otherwise it comes from m_TangentRemap[j], so the source must still be in the
// order from before the split. Slots 8-14 are left as the caller set them.
void Mesh::FillMenderVertices(bool useSmoothed, std::vector<float>& out) const
{
    const std::vector<BYTE>& source = useSmoothed ? m_SmoothedVertexData : *m_pVertexData;
    const size_t count = out.size() / kMenderFloats;
    // Position and normal take 24 bytes, and one texture coordinate set takes 8, so the second set
    // starts at 32. With a stride of 32 and a nonzero index, 32 + 8 exceeds the stride and the
    // coordinates keep the caller's zeros.
    const size_t texOffset = m_nBumpTexCoordIndex != 0 ? 32 : 24;
    for (size_t j = 0; j < count; ++j) {
        const size_t from = m_TangentRemap.empty() ? j : m_TangentRemap[j];
        float* v = &out[j * kMenderFloats];
        const size_t at = from * m_nStride;
        if (at + m_nStride > source.size())
            continue;  // remap values were checked; this is a guard only
        const BYTE* src = source.data() + at;
        std::memcpy(v, src, 12);
        // A vertex without a normal, or with one of nearly zero length, gets +z instead, so the
        // generator is given a usable direction.
        float n[3] = {0, 0, 1};
        if (m_nStride >= 24) {
            float given[3];
            std::memcpy(given, src + 12, 12);
            if (std::sqrt(given[0] * given[0] + given[1] * given[1] + given[2] * given[2]) > 1.1920929e-7f)
                std::memcpy(n, given, 12);
        }
        std::memcpy(v + 3, n, 12);
        if (texOffset + 8 <= m_nStride)
            std::memcpy(v + 6, src + texOffset, 8);
    }
}

// Gathers by new index: output vertex i is old vertex remap[i]. With a stride of 32, the remap {0,
// 1, 1} gives 96 bytes, with old vertex 1 at offsets 32 and 64. A separate output is needed
// because an old vertex may be read more than once; an entry outside the input leaves zeros.
void Mesh::RemapVertexBytes(std::vector<BYTE>& bytes, const std::vector<uint32_t>& remap) const
{
    std::vector<BYTE> out(remap.size() * m_nStride);
    for (size_t i = 0; i < remap.size(); ++i)
        if ((static_cast<size_t>(remap[i]) + 1) * m_nStride <= bytes.size())
            std::memcpy(out.data() + i * m_nStride, bytes.data() + static_cast<size_t>(remap[i]) * m_nStride,
                        m_nStride);
    bytes = std::move(out);
}

// Reads the CPU copy in its old order, so it must run before BuildTangentFrame remaps that copy;
// otherwise the remap would be applied twice. The blend records are moved by the same remap, which
// keeps record i belonging to vertex i.
bool Mesh::RebuildVertexBuffer(bool useSmoothed, size_t newCount, const std::vector<uint32_t>& remap)
{
    if (!m_BlendData.empty()) {
        std::vector<BlendRecord> blend(remap.size());
        for (size_t i = 0; i < remap.size(); ++i)
            blend[i] = remap[i] < m_BlendData.size() ? m_BlendData[remap[i]] : BlendRecord{{0, 0, 0}, {255, 255, 255, 255}};
        m_BlendData = std::move(blend);
    }
    m_pVertexBuffer = NewVertexBuffer(static_cast<UINT>(m_nStride * newCount), m_dwFvf, DefaultVertexUsage());
    BYTE* out = m_pVertexBuffer->Lock(true);
    const std::vector<BYTE>& source = useSmoothed ? m_SmoothedVertexData : *m_pVertexData;
    for (size_t i = 0; i < newCount && i < remap.size(); ++i)
        if ((static_cast<size_t>(remap[i]) + 1) * m_nStride <= source.size())
            std::memcpy(out + i * m_nStride, source.data() + static_cast<size_t>(remap[i]) * m_nStride, m_nStride);
    // The hardware-skinning stream is rebuilt with skinning, from m_BlendData.
    return true;
}

// Stores two bytes per index, so index values have to stay below 65536. ReadRemapFile holds cached
// meshes to that limit.
bool Mesh::RebuildIndexBuffer(const std::vector<uint32_t>& indices)
{
    const std::string name = BufferName();
    m_pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(static_cast<UINT>(indices.size() * 2),
                                                                   D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                                   D3DPOOL_DEFAULT, false, name.c_str());
    uint16_t* out = reinterpret_cast<uint16_t*>(m_pIndexBuffer->Lock(true));
    for (size_t k = 0; k < indices.size(); ++k)
        out[k] = static_cast<uint16_t>(indices[k]);
    return true;
}

// Relies on m_nVertexCount already being the count after the split, which is why BuildTangentFrame
// calls it last.
bool Mesh::BuildTangentStream(bool useSmoothed, const std::vector<float>& vertices)
{
    auto stream = NewVertexBuffer(m_nVertexCount * kTangentStride, kTangentFvf, DefaultVertexUsage());
    float* out = reinterpret_cast<float*>(stream->Lock(true));
    for (uint32_t i = 0; i < m_nVertexCount && (i + 1) * kMenderFloats <= vertices.size(); ++i) {
        const float* v = &vertices[i * kMenderFloats];
        float* r = out + i * 8;
        // Slots 8-10 make the first set, padded with 1 to four floats; slots 11-14 make the
        // second.
        r[0] = v[8], r[1] = v[9], r[2] = v[10], r[3] = 1.0f;
        r[4] = v[11], r[5] = v[12], r[6] = v[13], r[7] = v[14];
    }
    (useSmoothed ? m_pSmoothedTangentStream : m_pTangentStream) = stream;
    return true;
}

void Mesh::BuildTangentFrame(bool useSmoothed, bool fromCache)
{
    // A failed run is remembered, so later calls do not repeat the work.
    if (m_bTangentGenerationFailed)
        return;
    // FillMenderVertices and RebuildVertexBuffer both read m_SmoothedVertexData in this mode, so
    // it has to be filled first.
    if (useSmoothed && !m_bSmoothedReady)
        ComputeSmoothedNormals();
    std::vector<float> vertices;
    if (!fromCache) {
        std::vector<tangents::Vertex> mended(m_nVertexCount);
        std::memset(mended.data(), 0, mended.size() * sizeof(tangents::Vertex));
        // Must be empty before FillMenderVertices runs: a remap left from an earlier run would
        // pick the wrong source vertices.
        m_TangentRemap.clear();
        std::vector<float> input(m_nVertexCount * kMenderFloats, 0.0f);
        FillMenderVertices(useSmoothed, input);
        std::memcpy(mended.data(), input.data(), input.size() * sizeof(float));
        const std::vector<uint16_t>& indices = *m_pIndexData;
        // The index copy may be longer than the faces in use, so just the first three per face are
        // taken. They are widened to 32 bits for the generator.
        m_TangentIndices.assign(indices.begin(), indices.begin() + static_cast<ptrdiff_t>(m_nFaceCount) * 3);
        if (!tangents::Generate(mended, m_TangentIndices, m_TangentRemap)) {
            m_bTangentGenerationFailed = true;
            return;
        }
        vertices.resize(mended.size() * kMenderFloats);
        std::memcpy(vertices.data(), mended.data(), vertices.size() * sizeof(float));
    } else {
        // LoadTangentCache has already set m_nVertexCount to the split count and loaded the remap.
        // Slots 8-14 stay zero here, because the tangent stream itself came from the file.
        vertices.assign(static_cast<size_t>(m_nVertexCount) * kMenderFloats, 0.0f);
        FillMenderVertices(useSmoothed, vertices);
    }
    const size_t newCount = vertices.size() / kMenderFloats;

    // Kept so that a failed rebuild can put the previous buffers back before the counts change.
    auto oldVertexBuffer = m_pVertexBuffer;
    auto oldIndexBuffer = m_pIndexBuffer;
    if (!RebuildVertexBuffer(useSmoothed, newCount, m_TangentRemap)) {
        m_pVertexBuffer = oldVertexBuffer;
        m_bTangentGenerationFailed = true;
        return;
    }
    if (!RebuildIndexBuffer(m_TangentIndices)) {
        m_pVertexBuffer = oldVertexBuffer;
        m_pIndexBuffer = oldIndexBuffer;
        m_bTangentGenerationFailed = true;
        return;
    }
    m_nVertexCount = static_cast<uint32_t>(newCount);
    m_nFaceCount = static_cast<uint32_t>(m_TangentIndices.size() / 3);
    // The CPU copies follow the buffers; the index copy as well, so that
    // smoothing, bounds and skinning see the new order.
    auto vertexData = std::make_shared<std::vector<BYTE>>(*m_pVertexData);
    RemapVertexBytes(*vertexData, m_TangentRemap);
    m_pVertexData = vertexData;
    if (!m_SmoothedVertexData.empty())
        RemapVertexBytes(m_SmoothedVertexData, m_TangentRemap);
    // Fresh vectors are filled and then swapped in, so another holder of the old shared pointers
    // keeps data in the old order.
    auto indexData = std::make_shared<std::vector<uint16_t>>(m_TangentIndices.size());
    for (size_t k = 0; k < m_TangentIndices.size(); ++k)
        (*indexData)[k] = static_cast<uint16_t>(m_TangentIndices[k]);
    m_pIndexData = indexData;
    m_bSmoothedInBuffer = useSmoothed;
    // After a cache hit the stream is already in place, and building it from these zeros would
    // overwrite it.
    if (!fromCache)
        BuildTangentStream(useSmoothed, vertices);
}

// The layout is a count n, n remap values, a count m, then m indices, all 32-bit: n = 4 and m = 6
// need 16 + 24 + 8 = 48 bytes. The members are assigned after all checks pass, so a rejected file
// leaves them untouched.
bool Mesh::ReadRemapFile(const std::string& name)
{
    Storage::IStorageFile* file = Storage::CMainStorage::Instance()->OpenFile(name.c_str());
    if (!file)
        return false;
    const uint32_t size = file->GetSize();
    bool ok = false;
    std::vector<uint32_t> remap, indices;
    uint32_t n = 0, m = 0;
    if (size >= 4) {
        ReadAll(file, &n, 4);
        // Counts must fit the file exactly before anything is sized by them.
        if (static_cast<uint64_t>(n) * 4 + 8 <= size) {
            remap.resize(n);
            ReadAll(file, remap.data(), n * 4);
            ReadAll(file, &m, 4);
            if (static_cast<uint64_t>(n) * 4 + 8 + static_cast<uint64_t>(m) * 4 == size && m % 3 == 0) {
                indices.resize(m);
                ReadAll(file, indices.data(), m * 4);
                // Splitting can add vertices but not drop them, and the result must be addressable
                // with 16-bit indices. Remap values point into the mesh before the split, indices
                // into the one after it.
                ok = n <= 65536 && n >= m_nVertexCount;
                for (uint32_t r : remap)
                    ok = ok && r < m_nVertexCount;
                for (uint32_t k : indices)
                    ok = ok && k < n;
            }
        }
    }
    Storage::CMainStorage::Instance()->CloseFile(file);
    if (!ok) {
        LogPrint(&g_MainLog, "Tangent cache file %s does not fit its mesh, ignored.\n", name.c_str());
        return false;
    }
    m_TangentRemap = std::move(remap);
    m_TangentIndices = std::move(indices);
    return true;
}

// On success the vertex count is already the new one while the vertex buffer and the CPU copies
// are still in the old order, so BuildTangentFrame must follow with fromCache set.
bool Mesh::LoadTangentCache(bool smoothed)
{
    // Static, because CMainStorage is given a bare pointer; the storage is registered on the first
    // call.
    static std::unique_ptr<Storage::CDiskStorage> s_pTangentStorage;
    if (!s_pTangentStorage) {
        s_pTangentStorage = std::make_unique<Storage::CDiskStorage>();
        s_pTangentStorage->SetRootDirectory("Tangents");
        Storage::CMainStorage::Instance()->AddStorage(s_pTangentStorage.get(), true);
    }
    const std::string stem = TangentCacheStem();
    if (stem.empty())
        return false;
    const std::vector<uint32_t> oldRemap = m_TangentRemap, oldIndices = m_TangentIndices;
    if (!ReadRemapFile(stem + (smoothed ? ".mends" : ".mend")))
        return false;
    const uint32_t count = static_cast<uint32_t>(m_TangentRemap.size());
    Storage::IStorageFile* file = Storage::CMainStorage::Instance()->OpenFile(
        (stem + (smoothed ? ".tbns" : ".tbn")).c_str());
    // The stream must hold exactly one 32-byte entry per remap value: 100 vertices need 3200
    // bytes.
    if (!file || file->GetSize() != static_cast<uint64_t>(count) * kTangentStride) {
        if (file) {
            LogPrint(&g_MainLog, "Tangent cache file %s%s does not fit its mesh, ignored.\n", stem.c_str(),
                     smoothed ? ".tbns" : ".tbn");
            Storage::CMainStorage::Instance()->CloseFile(file);
        }
        // A miss leaves the mesh as it was, so that generation starts clean.
        m_TangentRemap = oldRemap;
        m_TangentIndices = oldIndices;
        return false;
    }
    auto stream = NewVertexBuffer(count * kTangentStride, kTangentFvf, DefaultVertexUsage());
    ReadAll(file, stream->Lock(true), count * kTangentStride);
    Storage::CMainStorage::Instance()->CloseFile(file);
    (smoothed ? m_pSmoothedTangentStream : m_pTangentStream) = stream;
    m_nVertexCount = count;
    return true;
}

// Writes the layout that ReadRemapFile expects; a change to one needs the same change in the
// other.
bool Mesh::WriteRemapFile(const std::string& path) const
{
    FILE* f = w32_fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const uint32_t n = static_cast<uint32_t>(m_TangentRemap.size());
    const uint32_t m = static_cast<uint32_t>(m_TangentIndices.size());
    fwrite(&n, 4, 1, f);
    fwrite(m_TangentRemap.data(), 4, n, f);
    fwrite(&m, 4, 1, f);
    fwrite(m_TangentIndices.data(), 4, m, f);
    fclose(f);
    return true;
}

void Mesh::SaveTangentCache(bool smoothed)
{
    if (m_TangentIndices.empty() || m_TangentRemap.empty())
        return;
    const std::string stem = TangentCacheStem();
    if (stem.empty())
        return;
    // The result is not needed: the call also fails when the folder exists already, and the files
    // open in that case.
    CreateDirectoryA("Tangents", nullptr);
    WriteRemapFile("Tangents\\" + stem + (smoothed ? ".mends" : ".mend"));
    const auto& stream = smoothed ? m_pSmoothedTangentStream : m_pTangentStream;
    FILE* f = w32_fopen(("Tangents\\" + stem + (smoothed ? ".tbns" : ".tbn")).c_str(), "wb");
    if (!f)
        return;
    // Without a stream the file stays empty. The remap is not empty at this point, so
    // LoadTangentCache later rejects that file by its size and treats it as a miss.
    if (stream)
        fwrite(stream->Lock(false), 1, std::min<size_t>(stream->GetSize(), m_nVertexCount * kTangentStride), f);
    fclose(f);
}
