// Mesh: build from pack records, buffers, smoothed normals, clones, vertex
// keys, the draw loop and the visibility tests.
#include "Scene/Mesh.h"

#include "Graphics/DeviceStateDump.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/OcclusionCuller.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Utils/Geometry.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

#include <d3dx9mesh.h>
#include <dxresult.h>
#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

bool Mesh::s_bOptimizeMeshes = true;
bool Mesh::s_bUseTangentCache = false;
uint32_t Mesh::s_nDrawnTriangles = 0;
// Goes up by one for a drawn pass, however many spans it is split into; the single triangle sent
// for the clip plane is not counted in either total.
uint32_t Mesh::s_nDrawCalls = 0;
const std::vector<D3DXPLANE>* Mesh::s_pDrawCullPlanes = nullptr;
const std::vector<std::vector<D3DXPLANE>>* Mesh::s_pDrawCullVolumes = nullptr;
// VisibleTriangleSpans keeps its normalised planes and cached spans under this number, so it must
// change whenever the planes or volumes do. A first set numbered 0 would match the cache's
// starting value and be drawn without culling.
uint64_t Mesh::s_nDrawCullSerial = 0;

namespace {

const std::string kNoOwner;

// Skinned records carry XYZB4 positions with the last beta as four bone
// bytes; no other blend form is understood.
constexpr DWORD kBlendBits = D3DFVF_LASTBETA_UBYTE4 | 0x8 | 0x4;
constexpr DWORD kBlendForm = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4;

bool IsBlendForm(DWORD fvf) { return (fvf & (D3DFVF_POSITION_MASK | D3DFVF_LASTBETA_UBYTE4)) == kBlendForm; }

constexpr UINT kTangentStride = 32;

// Counts in ten-thousandths, cut toward zero: 1.00006 becomes 10000 and 1.00014 becomes 10001.
// Positions with the same three numbers are treated as one point when normals are smoothed.
int32_t Quantise(float v)
{
    const double scaled = static_cast<double>(v) * 10000.0;
    // The test is written as a negation because NaN fails both comparisons; converting such a
    // value, or one beyond int32, to an integer is undefined.
    if (!(scaled > -2147483648.0 && scaled < 2147483648.0))
        return scaled > 0 ? INT32_MAX : INT32_MIN;  // NaN and huge values land at the ends
    return static_cast<int32_t>(scaled);
}

}  // namespace

SmoothingKey::SmoothingKey(const D3DXVECTOR3& p) : x(Quantise(p.x)), y(Quantise(p.y)), z(Quantise(p.z)), scale(10000)
{
}

bool SmoothingKey::operator<(const SmoothingKey& o) const
{
    if (x != o.x)
        return x < o.x;
    if (y != o.y)
        return y < o.y;
    return z < o.z;
}

D3DXVECTOR3 SmoothingKey::ToPoint() const
{
    return D3DXVECTOR3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

// Keeps the leading bytes of the record's vertices as keys. The keys are zeroed first, so a record
// that ends early leaves zero keys at the end, and a negative count gives none.
SoftwareMesh::SoftwareMesh(const ScenePack::Mesh& record)
{
    const int count = std::max(record.numvertices(), 0);
    const UINT stride = D3DXGetFVFVertexSize(static_cast<DWORD>(record.vertexformat()));
    m_Keys.resize(static_cast<size_t>(count));
    if (!m_Keys.empty())  // an empty vector may have no storage to clear
        std::memset(m_Keys.data(), 0, m_Keys.size() * sizeof(MeshVertexKey));
    const std::string& bytes = record.vertices();
    // Only whole keys that lie in the record are read.
    const size_t take = std::min<size_t>(stride, sizeof(MeshVertexKey));
    for (size_t i = 0; i < m_Keys.size(); ++i) {
        const size_t at = i * stride;
        if (stride == 0 || at + take > bytes.size())
            break;
        std::memcpy(&m_Keys[i], bytes.data() + at, take);
    }
}

// Returns null for a record that passes the tests, else a fixed text with the reason. The order
// matters: the signs are checked before the counts are multiplied, and the sizes before the index
// bytes are read.
const char* Mesh::CheckRecord(const ScenePack::Mesh& record)
{
    const DWORD fvf = static_cast<DWORD>(record.vertexformat());
    const UINT stride = D3DXGetFVFVertexSize(fvf);
    if (record.numvertices() < 0 || record.numindices() < 0)
        return "negative count";
    if ((fvf & kBlendBits) != 0 && !IsBlendForm(fvf))
        return "unsupported blend format";
    if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ && !IsBlendForm(fvf))
        return "unsupported position format";
    // A position takes 12 bytes; the blend data adds 16, so a skinned vertex needs at least 28.
    if (stride < 12 + (IsBlendForm(fvf) ? 16u : 0u))
        return "vertex too small";
    if (static_cast<uint64_t>(record.numvertices()) * stride != record.vertices().size())
        return "vertex bytes do not match the vertex count";
    if (static_cast<uint64_t>(record.numindices()) * 2 != record.indices().size())
        return "index bytes do not match the index count";
    if (record.numindices() % 3 != 0)
        return "index count is not whole triangles";
    const uint8_t* p = reinterpret_cast<const uint8_t*>(record.indices().data());
    for (int i = 0; i < record.numindices(); ++i) {
        // Low byte first: bytes 0x34 0x12 give 0x1234, or 4660. An index equal to the vertex count
        // is already out of range.
        const uint32_t index = static_cast<uint32_t>(p[i * 2]) | (static_cast<uint32_t>(p[i * 2 + 1]) << 8);
        if (index >= static_cast<uint32_t>(record.numvertices()))
            return "index out of range";
    }
    return nullptr;
}

Mesh::Mesh(const ScenePack::Mesh& record, Scene* scene, GeomObject* owner, uint32_t meshIndex, bool allowOptimize)
    : m_pOwner(owner), m_pVertexData(std::make_shared<std::vector<BYTE>>()),
      m_pIndexData(std::make_shared<std::vector<uint16_t>>()), m_nMeshIndex(meshIndex), m_pScene(scene)
{
    // Has to be known before Build, which picks the normals for the vertex buffer by it.
    m_bSmoothNormals = scene && scene->MatchesNameList(OwnerName());
    Build(record, allowOptimize);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Identity keeps the bounds in mesh space; the frustum and occlusion tests bring the corners
    // into the world later. Build must have filled m_pVertexData by now.
    ComputeMinCorner(&m_BoundsMin, identity);
    ComputeMaxCorner(&m_BoundsMax, identity);
    const D3DXVECTOR3& a = m_BoundsMin;
    const D3DXVECTOR3& b = m_BoundsMax;
    m_BoxCorners = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {a.x, a.y, b.z}, {a.x, b.y, b.z},
                    {b.x, a.y, b.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}};
}

// Shares the vertex data, index data and device buffers with the other mesh, so a write through
// one shows in the other until Clone replaces the vertex side. The reference-count base starts
// afresh, and the blend memo, triangle runs and world corners are not taken over, so the copy
// works them out itself.
Mesh::Mesh(const Mesh& other)
    : RefCounter(), m_pMaterial(other.m_pMaterial), m_pCachedTechnique(other.m_pCachedTechnique),
      m_pVertexBuffer(other.m_pVertexBuffer), m_pIndexBuffer(other.m_pIndexBuffer), m_pOwner(other.m_pOwner),
      m_pOcclusionCuller(other.m_pOcclusionCuller), m_nVertexCount(other.m_nVertexCount),
      m_nFaceCount(other.m_nFaceCount), m_nStride(other.m_nStride), m_dwFvf(other.m_dwFvf),
      m_dwCullModeOverride(other.m_dwCullModeOverride), m_bUseMaterial(other.m_bUseMaterial),
      m_bUseFvf(other.m_bUseFvf), m_bCullByBounds(other.m_bCullByBounds), m_bOmniPass(other.m_bOmniPass),
      m_bSmoothNormals(other.m_bSmoothNormals), m_bSmoothedInBuffer(other.m_bSmoothedInBuffer),
      m_bHardwareSkinning(other.m_bHardwareSkinning), m_bDumpPasses(other.m_bDumpPasses),
      m_bVisible(other.m_bVisible), m_bOccluded(other.m_bOccluded), m_CachedWorld(other.m_CachedWorld),
      m_pVertexData(other.m_pVertexData), m_SmoothedVertexData(other.m_SmoothedVertexData),
      m_IndexTranslation(other.m_IndexTranslation), m_bSmoothedReady(other.m_bSmoothedReady),
      m_pIndexData(other.m_pIndexData), m_pDefaultMaterial(other.m_pDefaultMaterial),
      m_MaterialName(other.m_MaterialName), m_BlendData(other.m_BlendData), m_bTransparent(other.m_bTransparent),
      m_bReserved(other.m_bReserved), m_BoundsMin(other.m_BoundsMin), m_BoundsMax(other.m_BoundsMax),
      m_BoxCorners(other.m_BoxCorners), m_Bones(other.m_Bones), m_nMeshIndex(other.m_nMeshIndex),
      m_bTangentGenerationFailed(other.m_bTangentGenerationFailed), m_pTangentStream(other.m_pTangentStream),
      m_pSmoothedTangentStream(other.m_pSmoothedTangentStream), m_TangentRemap(other.m_TangentRemap),
      m_TangentIndices(other.m_TangentIndices), m_bVertexBufferUsageSet(other.m_bVertexBufferUsageSet),
      m_dwVertexBufferUsage(other.m_dwVertexBufferUsage), m_pScene(other.m_pScene),
      m_pBoneInfoBuffer(other.m_pBoneInfoBuffer), m_nBumpTexCoordIndex(other.m_nBumpTexCoordIndex)
{
    std::memcpy(m_Factors, other.m_Factors, sizeof(m_Factors));
    std::memcpy(m_CachedPlanes, other.m_CachedPlanes, sizeof(m_CachedPlanes));
}

Mesh::~Mesh() = default;

const std::string& Mesh::OwnerName() const
{
    return m_pOwner ? m_pOwner->GetName() : kNoOwner;
}

std::string Mesh::BufferName(bool clone) const
{
    return OwnerName() + FormatString(clone ? "_mesh%02u_clone" : "_mesh%02u", m_nMeshIndex);
}

// Copies the record into CPU arrays, splits off skinning data, then creates the buffers and binds
// the material. The steps depend on each other: the buffers need the final stride and face count,
// and the normals need an existing buffer.
void Mesh::Build(const ScenePack::Mesh& record, bool allowOptimize)
{
    m_MaterialName = record.materialname();
    m_dwFvf = static_cast<DWORD>(record.vertexformat());
    if (m_dwFvf & D3DFVF_DIFFUSE)
        LogPrint(&g_MainLog, "Object %s[%u] have vertex color.\n", OwnerName().c_str(), m_nMeshIndex);
    m_nStride = D3DXGetFVFVertexSize(m_dwFvf);
    if (record.numvertices() > 65535)
        LogPrint(&g_MainLog, "ERROR: Object %s contain more than 65535 vertices\n", OwnerName().c_str());
    m_nVertexCount = static_cast<uint32_t>(std::max(record.numvertices(), 0));
    const std::string& bytes = record.vertices();
    // Only what the count says, and never more than the record holds.
    const size_t take = std::min<size_t>(bytes.size(), static_cast<size_t>(m_nVertexCount) * m_nStride);
    m_pVertexData->assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(take));
    // Fills up a short record with zeros, so the offset i * m_nStride is valid for each counted
    // vertex.
    m_pVertexData->resize(static_cast<size_t>(m_nVertexCount) * m_nStride, 0);

    // A skinned vertex is position (12 bytes), blend data (16), then the rest. The blend data
    // moves to m_BlendData and the vertex closes up: with a normal and one 2D texture set, 48
    // bytes become 32, and the 20 bytes from offset 28 land at offset 12.
    if (IsBlendForm(m_dwFvf) && m_nStride >= 28) {
        const DWORD newFvf = (m_dwFvf & ~kBlendBits) | D3DFVF_XYZ;
        const UINT newStride = D3DXGetFVFVertexSize(newFvf);
        const UINT rest = m_nStride - 28;
        std::vector<BYTE> split(static_cast<size_t>(m_nVertexCount) * newStride);
        m_BlendData.resize(m_nVertexCount);
        for (uint32_t i = 0; i < m_nVertexCount; ++i) {
            const BYTE* src = m_pVertexData->data() + static_cast<size_t>(i) * m_nStride;
            BYTE* dst = split.data() + static_cast<size_t>(i) * newStride;
            std::memcpy(dst, src, 12);
            std::memcpy(&m_BlendData[i], src + 12, 16);
            std::memcpy(dst + 12, src + 28, std::min<UINT>(rest, newStride - 12));
        }
        // Format, stride and bytes change together; later code takes the position at offset 0 and
        // the normal at 12.
        m_dwFvf = newFvf;
        m_nStride = newStride;
        *m_pVertexData = std::move(split);
    }

    const int numIndices = std::max(record.numindices(), 0);
    m_nFaceCount = static_cast<uint32_t>(numIndices / 3);
    const std::string& ib = record.indices();
    m_pIndexData->assign(ib.size() / 2, 0);
    if (!m_pIndexData->empty())
        std::memcpy(m_pIndexData->data(), ib.data(), m_pIndexData->size() * 2);
    // Faces beyond the index data would be drawn from nothing.
    m_nFaceCount = std::min<uint32_t>(m_nFaceCount, static_cast<uint32_t>(m_pIndexData->size() / 3));

    // Skinned meshes are not optimised: m_BlendData is indexed by vertex number, and the
    // reordering in OptimizeAndCreateBuffers moves vertices without moving it.
    OptimizeAndCreateBuffers(m_BlendData.empty() && allowOptimize && s_bOptimizeMeshes);
    SelectNormalSource(m_bSmoothNormals);
    BindMaterialFromScene();

    if (!m_BlendData.empty()) {
        m_Bones.reserve(static_cast<size_t>(record.bone_size()));
        for (const auto& bone : record.bone())
            m_Bones.push_back({bone.name(), static_cast<uint8_t>(bone.index())});
    }
}

// A usage set through SetVertexBufferUsage wins; otherwise skinned meshes get a dynamic buffer.
// Write-only is added in both cases.
DWORD Mesh::DefaultVertexUsage() const
{
    DWORD usage = m_bVertexBufferUsageSet ? m_dwVertexBufferUsage
                                          : (m_BlendData.empty() ? 0u : static_cast<DWORD>(D3DUSAGE_DYNAMIC));
    return usage | D3DUSAGE_WRITEONLY;
}

std::shared_ptr<CManagedVertexBuffer> Mesh::NewVertexBuffer(UINT bytes, DWORD fvf, DWORD usage, bool clone)
{
    const std::string name = BufferName(clone);
    return CVertexBufferManager::Instance()->CreateBuffer(bytes, fvf, usage, D3DPOOL_DEFAULT, false, name.c_str());
}

// Creates both buffers and, when asked, reorders first the faces and then the vertices for the
// vertex cache. On return the CPU arrays and the buffers hold the same order, which later uploads
// from m_pVertexData rely on.
void Mesh::OptimizeAndCreateBuffers(bool optimize)
{
    const std::string name = BufferName();
    std::vector<uint16_t>& indices = *m_pIndexData;
    m_pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(
        static_cast<UINT>(indices.size() * 2), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
        name.c_str());
    uint16_t* ib = reinterpret_cast<uint16_t*>(m_pIndexBuffer->Lock(true));
    const size_t faceIndexCount = static_cast<size_t>(m_nFaceCount) * 3;

    if (optimize) {
        std::vector<DWORD> faceRemap(m_nFaceCount);
        HRESULT hr = D3DXOptimizeFaces(indices.data(), m_nFaceCount, m_nVertexCount, FALSE, faceRemap.data());
        if (SUCCEEDED(hr)) {
            // The whole array goes in first, so indices past the last counted face are in the
            // buffer too. Then slot f receives old face faceRemap[f]: a remap of 5 at f = 0 copies
            // indices 15 to 17 into 0 to 2.
            std::copy(indices.begin(), indices.end(), ib);
            for (uint32_t f = 0; f < m_nFaceCount; ++f)
                for (int c = 0; c < 3; ++c)
                    ib[f * 3 + c] = indices[faceRemap[f] * 3 + c];
            std::copy(ib, ib + indices.size(), indices.begin());
        } else {
            LogPrint(&g_MainLog, "FAILED to optimize mesh (parent object %s) index buffer: %s\n",
                     OwnerName().c_str(), DXGetErrorStringA(hr));
            optimize = false;
        }
    }
    if (!optimize)
        std::copy(indices.begin(), indices.end(), ib);

    m_pVertexBuffer = NewVertexBuffer(m_nStride * m_nVertexCount, m_dwFvf, DefaultVertexUsage());
    BYTE* vb = m_pVertexBuffer->Lock(true);
    std::vector<BYTE>& vertices = *m_pVertexData;
    bool vertexDone = false;
    if (optimize) {
        std::vector<DWORD> remap(m_nVertexCount);
        HRESULT hr = D3DXOptimizeVertices(indices.data(), m_nFaceCount, m_nVertexCount, FALSE, remap.data());
        if (SUCCEEDED(hr)) {
            // Vertex i moves to slot remap[i], and the same table rewrites the indices: with
            // remap[7] = 2, vertex 7 lands in slot 2 and an index of 7 becomes 2. Changing one
            // without the other would tear the triangles apart.
            for (uint32_t i = 0; i < m_nVertexCount; ++i)
                std::memcpy(vb + static_cast<size_t>(remap[i]) * m_nStride,
                            vertices.data() + static_cast<size_t>(i) * m_nStride, m_nStride);
            for (size_t k = 0; k < faceIndexCount; ++k)
                ib[k] = static_cast<uint16_t>(remap[indices[k]]);
            vertices.assign(vb, vb + vertices.size());
            std::copy(ib, ib + indices.size(), indices.begin());
            vertexDone = true;
        } else {
            LogPrint(&g_MainLog, "FAILED to optimize mesh (parent object %s) vertex buffer: %s\n",
                     OwnerName().c_str(), DXGetErrorStringA(hr));
        }
    }
    if (!vertexDone && !vertices.empty())
        std::memcpy(vb, vertices.data(), std::min<size_t>(vertices.size(), m_pVertexBuffer->GetSize()));
}

void Mesh::SetSmoothNormals(bool smooth)
{
    m_bSmoothNormals = smooth;
    SelectNormalSource(smooth);
}

void Mesh::SelectNormalSource(bool flag)
{
    if (flag == m_bSmoothedInBuffer || !m_pVertexBuffer)
        return;
    // Smoothed data is worked out on first need and kept, as it costs a pass over the vertices and
    // faces.
    if (m_bSmoothNormals && !m_bSmoothedReady)
        ComputeSmoothedNormals();
    const std::vector<BYTE>& source = m_bSmoothNormals ? m_SmoothedVertexData : *m_pVertexData;
    BYTE* out = m_pVertexBuffer->Lock(true);
    // Leaves m_bSmoothedInBuffer as it was, so the next call tries the upload again.
    if (!out)
        return;
    std::memcpy(out, source.data(), std::min<size_t>(source.size(), m_pVertexBuffer->GetSize()));
    m_bSmoothedInBuffer = flag;
}

// Gives vertices at the same quantised position one shared normal: the normalised sum of the face
// normals that meet there. Vertices split for different texture coordinates thus shade without a
// seam. The result goes into a second copy, and m_pVertexData keeps its own normals.
void Mesh::ComputeSmoothedNormals()
{
    m_SmoothedVertexData = *m_pVertexData;
    // Set before the stride test, so a mesh without room for a normal is not tried again.
    m_bSmoothedReady = true;
    if (m_nStride < 24)
        return;  // no normal to write
    auto position = [&](uint32_t i) {
        D3DXVECTOR3 p;
        std::memcpy(&p, m_pVertexData->data() + static_cast<size_t>(i) * m_nStride, 12);
        return p;
    };
    std::map<SmoothingKey, std::vector<uint32_t>> vertexGroups;
    for (uint32_t i = 0; i < m_nVertexCount; ++i)
        vertexGroups[SmoothingKey(position(i))].push_back(i);
    std::map<SmoothingKey, std::vector<D3DXVECTOR3>> normals;
    const std::vector<uint16_t>& indices = *m_pIndexData;
    for (uint32_t f = 0; f < m_nFaceCount; ++f) {
        const D3DXVECTOR3 p[3] = {position(indices[f * 3]), position(indices[f * 3 + 1]),
                                  position(indices[f * 3 + 2])};
        D3DXVECTOR3 e1 = p[1] - p[0], e2 = p[2] - p[0], n;
        D3DXVec3Cross(&n, &e1, &e2);
        // Unit length makes large and small faces count alike. Faces facing (0, 0, 1) and (1, 0,
        // 0) sum to (1, 0, 1), about (0.707, 0, 0.707) after the final normalise.
        D3DXVec3Normalize(&n, &n);
        for (const D3DXVECTOR3& corner : p)
            normals[SmoothingKey(corner)].push_back(n);
    }
    // Runs over positions used by a face, so a vertex at a position no face touches keeps its
    // original normal.
    for (auto& [key, list] : normals) {
        D3DXVECTOR3 sum(0, 0, 0);
        for (const D3DXVECTOR3& n : list)
            sum += n;
        D3DXVec3Normalize(&sum, &sum);
        for (uint32_t i : vertexGroups[key])
            std::memcpy(m_SmoothedVertexData.data() + static_cast<size_t>(i) * m_nStride + 12, &sum, 12);
    }
}

// Transforms the vertices one by one, which gives a tighter box than transforming a finished one.
// It reads the CPU copy, so a pose written by BlendVertexKeys is not seen; a mesh without vertices
// leaves FLT_MAX.
void Mesh::ComputeMinCorner(D3DXVECTOR3* out, const D3DXMATRIX& matrix) const
{
    *out = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (uint32_t i = 0; i < m_nVertexCount; ++i) {
        D3DXVECTOR3 p, w;
        std::memcpy(&p, m_pVertexData->data() + static_cast<size_t>(i) * m_nStride, 12);
        D3DXVec3TransformCoord(&w, &p, &matrix);
        D3DXVec3Minimize(out, out, &w);
    }
}

void Mesh::ComputeMaxCorner(D3DXVECTOR3* out, const D3DXMATRIX& matrix) const
{
    *out = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (uint32_t i = 0; i < m_nVertexCount; ++i) {
        D3DXVECTOR3 p, w;
        std::memcpy(&p, m_pVertexData->data() + static_cast<size_t>(i) * m_nStride, 12);
        D3DXVec3TransformCoord(&w, &p, &matrix);
        D3DXVec3Maximize(out, out, &w);
    }
}

// The copy gets its own vertex data and vertex buffer but goes on sharing the index buffer, so it
// can be deformed alone. The buffer is filled from the source buffer, not from m_pVertexData, and
// so takes over a blended pose as it stands.
Mesh* Mesh::Clone()
{
    Mesh* clone = new Mesh(*this);
    clone->m_pVertexData = std::make_shared<std::vector<BYTE>>(*m_pVertexData);
    const UINT bytes = m_nStride * m_nVertexCount;
    clone->m_pVertexBuffer = clone->NewVertexBuffer(bytes, m_dwFvf, DefaultVertexUsage(), true);
    if (m_pVertexBuffer) {
        BYTE* out = clone->m_pVertexBuffer->Lock(true);
        const BYTE* in = m_pVertexBuffer->Lock(false);
        std::memcpy(out, in, std::min(clone->m_pVertexBuffer->GetSize(), m_pVertexBuffer->GetSize()));
    }
    return clone;
}

// A buffer's usage is fixed at creation, so a new one is made and the contents are copied across.
// The usage is remembered for buffers made later through DefaultVertexUsage, such as a clone's.
void Mesh::SetVertexBufferUsage(DWORD usage)
{
    auto replace = [&](std::shared_ptr<CManagedVertexBuffer>& buffer) {
        if (!buffer || buffer->GetUsage() == usage)
            return;
        const std::string name = BufferName();
        auto fresh = CVertexBufferManager::Instance()->CreateBuffer(buffer->GetSize(), buffer->GetFormat(), usage,
                                                                    buffer->GetPool(), buffer->IsOwnBuffer(),
                                                                    name.c_str());
        std::memcpy(fresh->Lock(true), buffer->Lock(false), buffer->GetSize());
        buffer = fresh;
    };
    replace(m_pVertexBuffer);
    replace(m_bSmoothNormals ? m_pSmoothedTangentStream : m_pTangentStream);
    m_bVertexBufferUsageSet = true;
    m_dwVertexBufferUsage = usage;
}

// Linear blend written straight into the vertex buffer: at t = 0.25 a coordinate going from 4 to 8
// becomes 5. Normals are blended the same way and not brought back to unit length. Vertex data
// after the key's bytes, such as texture coordinates, is not written here.
void Mesh::BlendVertexKeys(float t, const MeshVertexKey* keyA, uint32_t countA, const MeshVertexKey* keyB,
                           uint32_t countB)
{
    if (!m_pVertexBuffer || !keyA || !keyB)
        return;
    const BlendMemo& memo = m_BlendMemo;
    // Compares ownership, not addresses, so a new buffer placed where a freed one stood is not
    // taken for it. Keys are compared by address, so the memo holds as long as their contents stay
    // unchanged.
    const bool sameBuffer = !memo.buffer.owner_before(m_pVertexBuffer) && !m_pVertexBuffer.owner_before(memo.buffer);
    if (sameBuffer && memo.writes == m_pVertexBuffer->GetWriteCount() &&
        memo.keyA == keyA && memo.keyB == keyB && memo.countA == countA && memo.countB == countB && memo.t == t)
        return;  // the buffer holds this blend already: no second write, no second upload
    BYTE* out = m_pVertexBuffer->Lock(true);
    if (!out)
        return;
    // Over the vertices that the buffer and both key sets have.
    const uint32_t count = std::min({m_nVertexCount, countA, countB,
                                     m_nStride ? m_pVertexBuffer->GetSize() / m_nStride : 0u});
    const size_t stride = m_nStride;  // a local: for all the compiler knows, the writes may alias the mesh
    const size_t take = std::min<size_t>(stride, sizeof(MeshVertexKey));
    for (uint32_t i = 0; i < count; ++i) {
        MeshVertexKey k;
        k.position = keyA[i].position * (1 - t) + keyB[i].position * t;
        k.normal = keyA[i].normal * (1 - t) + keyB[i].normal * t;
        // The common layout gets a copy of known size, without size tests.
        if (take == sizeof k)
            std::memcpy(out + i * stride, &k, sizeof k);
        else
            std::memcpy(out + i * stride, &k, take);
    }
    // The count is read after the write, so a later write by other code makes the memo stale.
    m_BlendMemo = {keyA, keyB, countA, countB, t, m_pVertexBuffer, m_pVertexBuffer->GetWriteCount()};
}

bool Mesh::CanNameFile(const std::string& name)
{
    // Node names come from packs: none may lead out of the working folder.
    return !name.empty() && name.find_first_of("/\\:") == std::string::npos && name.find("..") == std::string::npos;
}

void Mesh::BindMaterialFromScene()
{
    if (!m_pScene)
        return;
    Material* material = m_pScene->FindMaterial(m_MaterialName);
    if (!material) {
        // Not entered in the scene's table: the mesh (and its copies) own it.
        m_pDefaultMaterial = std::make_shared<Material>();
        m_pDefaultMaterial->SetName(m_MaterialName);
        material = m_pDefaultMaterial.get();
    } else if (material->GetLightMap()->GetFrameCount() > 0) {
        VertexLayout layout;
        VertexLayoutFromFVF(&layout, m_dwFvf);
        // A light map authored on a second set that this mesh lacks reads the
        // only set there is.
        if (layout.texCoordCount == 1)
            material->GetLightMap()->SetTexCoordChannel(0);
    }
    SetMaterial(material);
}

bool Mesh::MaterialCarriesAlpha(Material* material)
{
    return material->GetDiffuseAlphaMap()->GetFrameCount() > 0 || material->GetAlphaMap()->GetFrameCount() > 0;
}

// Also settles transparency, from whether an alpha map has frames. Null detaches the material and
// leaves the transparency flag alone.
void Mesh::SetMaterial(Material* material)
{
    m_pMaterial = material;
    if (!material)
        return;
    m_bTransparent = MaterialCarriesAlpha(material);
    m_bReserved = false;
}

void Mesh::SetOwner(GeomObject* owner, uint32_t meshIndex)
{
    m_pOwner = owner;
    m_nMeshIndex = meshIndex;
}

IDirect3DVertexBuffer9* Mesh::GetDeviceVertexBuffer()
{
    return m_pVertexBuffer ? m_pVertexBuffer->GetBuffer() : nullptr;
}

// Lets go of this mesh's references; a copy that shares the buffers still holds them. The CPU data
// stays, and Render skips drawing without buffers.
void Mesh::ReleaseBuffers()
{
    m_pVertexBuffer.reset();
    m_pIndexBuffer.reset();
}

bool Mesh::CompareByVertexBuffer(Mesh* a, Mesh* b)
{
    return a->GetDeviceVertexBuffer() < b->GetDeviceVertexBuffer();
}

void Mesh::BindTangentStream(IDirect3DDevice9* device)
{
    std::shared_ptr<CManagedVertexBuffer>& stream = m_bSmoothNormals ? m_pSmoothedTangentStream : m_pTangentStream;
    if (!stream)
        GenerateTangentFrame();
    if (!stream) {
        device->SetStreamSource(1, nullptr, 0, 0);  // generation failed: nothing to read
        return;
    }
    stream->Update();
    device->SetStreamSource(1, stream->GetBuffer(), stream->GetByteOffset(), kTangentStride);
}

void Mesh::DumpPass(unsigned pass)
{
    const std::string& owner = OwnerName();
    LogPrint(&g_MainLog, "Out render information %u mesh of %s object\n", m_nMeshIndex, owner.c_str());
    if (!CanNameFile(owner)) {
        LogPrint(&g_MainLog, "Object name \"%s\" cannot name a folder, pass not written.\n", owner.c_str());
        return;
    }
    const std::string folder = FormatString("%s_Mesh%02u_Pass%02u", owner.c_str(), m_nMeshIndex, pass);
    DumpDeviceState(folder);
    WriteMeshInfo(folder);
}

void Mesh::WriteMeshInfo(const std::string& folder) const
{
    CreateDirectoryA(folder.c_str(), nullptr);
    FILE* f = w32_fopen((folder + "\\MeshInfo.txt").c_str(), "wb");
    if (!f)
        return;
    if (Material* material = m_pMaterial) {
        Technique* technique = material->GetTechnique();
        Technique* ambient = material->GetAmbientTechnique();
        if (material->IsOmniPass() && material->GetAmbientEffect() && ambient)
            std::fprintf(f, "Ambient effect: %s [%u]\n", material->GetAmbientEffect()->GetName().c_str(),
                         static_cast<unsigned>(ambient->GetPassCount()));
        if (technique)
            std::fprintf(f, "Effect: %s; Technique: %s [%u]\n", material->GetEffect().GetName().c_str(),
                         technique->GetName().c_str(), static_cast<unsigned>(technique->GetPassCount()));
    }
    std::fclose(f);
}

// Draws the mesh once per technique pass, or in one pass when the material is switched off and the
// caller's own effect is in force. States set through the manager lie between PushStates and
// PopStates, so a new early exit from the loop must pop first.
void Mesh::Render(IDirect3DDevice9* device)
{
    Material* material = m_bUseMaterial ? m_pMaterial : nullptr;
    int passCount = 1;
    Technique* technique = nullptr;
    if (material) {
        // Runs the material's set-up when due; no usable technique, no pass.
        passCount = material->GetNumPasses();
        technique = material->GetTechnique();
    }
    if (passCount <= 0)
        return;
    // The name is compared when the technique changes, not per draw; the flag must be current
    // before the call below reads it.
    if (technique && technique != m_pCachedTechnique) {
        m_pCachedTechnique = technique;
        m_bOmniPass = technique->GetName() == "OmniPass";
    }
    SelectNormalSource(m_bSmoothNormals && m_bOmniPass);

    CRenderStateManager* rsm = CRenderStateManager::Instance();
    // Filled and drawn from within one pass, with no draw of another mesh
    // in between: one list serves every mesh without allocating per draw.
    static std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (int pass = 0; pass < passCount; ++pass) {
        rsm->PushStates();
        // Stream 0 carries the vertices, 1 the tangents if the material needs them, and the next
        // free one the bone data. Streams not used are unbound so that nothing from an earlier
        // mesh is left on them.
        UINT nextStream = 1;
        // The material's technique decides about tangents even when the
        // material is not applied here (the caller's own effect draws).
        if (m_pMaterial && m_pMaterial->NeedsTangentFrame()) {
            BindTangentStream(device);
            nextStream = 2;
        } else {
            device->SetStreamSource(1, nullptr, 0, 0);
        }
        if (m_bHardwareSkinning && m_pBoneInfoBuffer)
            ApplyHardwareSkinning(device, nextStream);
        else
            device->SetStreamSource(nextStream, nullptr, 0, 0);
        if (m_bUseFvf) {
            device->SetFVF(m_dwFvf);
            device->SetVertexShader(nullptr);
        }
        if (material)
            material->Apply(device, pass);
        // After the material, so that the override wins; 0 means none, and PopStates takes it
        // back.
        if (m_dwCullModeOverride != 0)
            rsm->SetRenderState(D3DRS_CULLMODE, m_dwCullModeOverride);
        if (m_bDumpPasses)
            DumpPass(static_cast<unsigned>(pass));
        if (!m_pIndexBuffer || !m_pVertexBuffer) {
            rsm->PopStates();  // buffers released: nothing to draw from
            continue;
        }
        m_pIndexBuffer->Update();
        device->SetIndices(m_pIndexBuffer->GetBuffer());
        m_pVertexBuffer->Update();
        device->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), m_pVertexBuffer->GetByteOffset(), m_nStride);
        // Position of this mesh's first index in the device buffer; a span's triangle number is
        // tripled and added to it: 600 with a span from triangle 256 gives 1368.
        const UINT startIndex = m_pIndexBuffer->GetStartIndex();
        if (rsm->UpdateClipPlane()) {
            // One triangle first, so that the clip plane is in effect before
            // the whole mesh is drawn.
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertexCount, startIndex, 1);
            rsm->UpdateClipPlane();
        }
        // True with an empty list means that no run is in view, and nothing is drawn; false means
        // that no culling was possible and the mesh goes out whole.
        if (VisibleTriangleSpans(spans)) {
            for (const auto& [first, count] : spans) {
                device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertexCount, startIndex + first * 3, count);
                s_nDrawnTriangles += count;
            }
        } else {
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertexCount, startIndex, m_nFaceCount);
            s_nDrawnTriangles += m_nFaceCount;
        }
        s_nDrawCalls += 1;
        rsm->PopStates();
    }
}

// Reads the managed buffers rather than the CPU copy, because blends are written there. The
// pointers belong to the buffers. A triangle takes 6 bytes of 16-bit indices, so 1536 bytes hold
// 256 triangles.
bool Mesh::GetDrawnGeometry(DrawnGeometry& out) const
{
    if (!m_pVertexBuffer || !m_pIndexBuffer || m_nStride < 12 || (m_dwFvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ)
        return false;
    out.vertices = m_pVertexBuffer->Lock(false);
    out.indices = reinterpret_cast<const uint16_t*>(m_pIndexBuffer->Lock(false));
    out.stride = m_nStride;
    out.vertexCount = std::min<size_t>(m_nVertexCount, m_pVertexBuffer->GetSize() / m_nStride);
    out.faces = m_nFaceCount;
    return out.vertices && out.indices && m_pIndexBuffer->GetSize() / 6 >= m_nFaceCount;
}

// Cuts the faces into runs of 256 with a box each, in mesh space; 1100 faces give four full runs
// and one of 76. Meshes under 1024 faces are left whole.
bool Mesh::UpdateTriangleRuns()
{
    // Big enough that the runs' own cost stays small beside the draw.
    constexpr uint32_t kRunTriangles = 256, kLeastTriangles = 4 * kRunTriangles;
    if (m_nFaceCount < kLeastTriangles || !m_pVertexBuffer || !m_pIndexBuffer)
        return false;
    // Buffer identity, write counts and face count: a change in one of them means the boxes may no
    // longer fit.
    const uint64_t key[4] = {uint64_t(reinterpret_cast<uintptr_t>(m_pVertexBuffer.get())),
                             m_pVertexBuffer->GetWriteCount(),
                             uint64_t(reinterpret_cast<uintptr_t>(m_pIndexBuffer.get())),
                             m_pIndexBuffer->GetWriteCount() << 32 | m_nFaceCount};
    // An empty list under a known key records a failed attempt, which is not repeated until the
    // key changes.
    if (std::memcmp(key, m_RunsKey, sizeof key) == 0)
        return !m_TriangleRuns.empty();
    std::memcpy(m_RunsKey, key, sizeof key);
    m_TriangleRuns.clear();
    m_RunCorners.clear();
    m_bCachedSpans = false;
    DrawnGeometry drawn;
    if (!GetDrawnGeometry(drawn))
        return false;  // leave it whole
    const BYTE* vertices = drawn.vertices;
    const uint16_t* indices = drawn.indices;
    const size_t vertexCount = drawn.vertexCount;
    const uint32_t faces = drawn.faces;
    for (uint32_t first = 0; first < faces; first += kRunTriangles) {
        TriangleRun run{first, std::min(kRunTriangles, faces - first), {FLT_MAX, FLT_MAX, FLT_MAX},
                        {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
        for (uint32_t k = first * 3; k < (run.first + run.count) * 3; ++k) {
            if (indices[k] >= vertexCount) {
                m_TriangleRuns.clear();
                return false;
            }
            D3DXVECTOR3 p;
            std::memcpy(&p, vertices + size_t(indices[k]) * m_nStride, 12);
            // A box cannot enclose NaN or infinity, and culling by it could drop visible
            // triangles; the mesh is drawn whole instead.
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
                m_TriangleRuns.clear();
                return false;
            }
            D3DXVec3Minimize(&run.lo, &run.lo, &p);
            D3DXVec3Maximize(&run.hi, &run.hi, &p);
        }
        m_TriangleRuns.push_back(run);
    }
    return true;
}

// Lists the triangle ranges that may be visible, as first triangle and count. Results are cached
// in layers: planes per cull set, corners per world matrix, spans per set, matrix and clip plane.
// Hardware skinning is excluded because the boxes come from unskinned positions.
bool Mesh::VisibleTriangleSpans(std::vector<std::pair<uint32_t, uint32_t>>& spans)
{
    spans.clear();
    if (!s_pDrawCullPlanes || m_bHardwareSkinning || !UpdateTriangleRuns())
        return false;
    const D3DXMATRIX& world = m_pOwner ? m_pOwner->GetWorldMatrix()
                                       : *reinterpret_cast<const D3DXMATRIX*>(
                                             CRenderStateManager::Instance()->GetTransformPtr(D3DTS_WORLD));
    // At unit length a plane's dot product is a distance, which the margin below needs: (0, 0, 2,
    // 6) becomes (0, 0, 1, 3). A plane without direction or with non-finite parts is refused.
    auto normalized = [](const D3DXPLANE& p, std::vector<D3DXPLANE>& to) {
        const float length = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
        if (!(length > 0) || !std::isfinite(length + p.d))
            return false;
        to.emplace_back(p.a / length, p.b / length, p.c / length, p.d / length);
        return true;
    };
    // The planes and volumes are the same for every mesh drawn under one
    // cull set: normalised once per set.
    static std::vector<D3DXPLANE> cullPlanes;
    static std::vector<std::vector<D3DXPLANE>> volumeStore;
    static uint64_t normalizedSerial = 0;
    static bool normalizedUsable = false;
    static size_t volumeCount = 0;
    if (normalizedSerial != s_nDrawCullSerial) {
        normalizedSerial = s_nDrawCullSerial;
        normalizedUsable = false;
        cullPlanes.clear();
        // The store keeps its size from larger sets to save allocations, so volumeCount, not its
        // size, says how many entries are current.
        volumeCount = s_pDrawCullVolumes ? s_pDrawCullVolumes->size() : 0;
        if (volumeStore.size() < volumeCount)
            volumeStore.resize(volumeCount);
        bool usable = true;
        // One refused plane makes the whole set unusable, and meshes are drawn uncut until the
        // serial changes.
        for (const D3DXPLANE& p : *s_pDrawCullPlanes)
            usable = usable && normalized(p, cullPlanes);
        for (size_t v = 0; v < volumeCount && usable; ++v) {
            volumeStore[v].clear();
            for (const D3DXPLANE& p : (*s_pDrawCullVolumes)[v])
                usable = usable && normalized(p, volumeStore[v]);
        }
        normalizedUsable = usable;
    }
    if (!normalizedUsable)
        return false;
    // The device's own clip plane too, where it is known in world space.
    D3DXPLANE clip;
    const bool hasClip = CRenderStateManager::Instance()->GetDeviceClipPlaneInWorld(&clip);

    if (m_RunCorners.size() != m_TriangleRuns.size() || std::memcmp(&world, &m_RunCornersWorld, sizeof world) != 0) {
        m_RunCornersWorld = world;
        m_RunCorners.resize(m_TriangleRuns.size());
        for (size_t r = 0; r < m_TriangleRuns.size(); ++r) {
            const TriangleRun& run = m_TriangleRuns[r];
            RunCorners& out = m_RunCorners[r];
            float extent = 0;
            for (int i = 0; i < 8; ++i) {
                // The bits of i pick low or high per axis: i = 5 takes high x, low y, high z.
                const D3DXVECTOR3 c(i & 1 ? run.hi.x : run.lo.x, i & 2 ? run.hi.y : run.lo.y,
                                    i & 4 ? run.hi.z : run.lo.z);
                D3DXVec3TransformCoord(&out.corner[i], &c, &world);
                extent = std::max({extent, std::fabs(out.corner[i].x), std::fabs(out.corner[i].y),
                                   std::fabs(out.corner[i].z)});
            }
            out.extent = extent;
        }
        m_bCachedSpans = false;
    }
    // Further passes of a draw, and later draws under the same set, matrix and clip plane, end
    // here.
    if (m_bCachedSpans && m_nCachedSpansSerial == s_nDrawCullSerial && m_bCachedSpansClip == hasClip &&
        (!hasClip || std::memcmp(&clip, &m_CachedSpansClip, sizeof clip) == 0)) {
        spans.assign(m_CachedSpans.begin(), m_CachedSpans.end());
        return true;
    }

    static std::vector<D3DXPLANE> planes;
    planes.assign(cullPlanes.begin(), cullPlanes.end());
    // A clip plane that cannot be normalised is left out, which culls less but drops nothing
    // visible.
    if (hasClip)
        normalized(clip, planes);
    const auto volumes = volumeStore.begin(), volumesEnd = volumes + static_cast<ptrdiff_t>(volumeCount);
    for (size_t r = 0; r < m_TriangleRuns.size(); ++r) {
        const TriangleRun& run = m_TriangleRuns[r];
        const D3DXVECTOR3* corners = m_RunCorners[r].corner;
        const float extent = m_RunCorners[r].extent;
        // Behind a plane by more than the device's rounding can move a vertex.
        auto outside = [&](const std::vector<D3DXPLANE>& set) {
            for (const D3DXPLANE& p : set) {
                // Grows with the size of the numbers involved, as float error does: extent 1000
                // and d 200 give about 0.12.
                const float margin = 1e-4f * (extent + std::fabs(p.d)) + 1e-4f;
                bool behind = true;
                for (int i = 0; i < 8; ++i)
                    if (D3DXPlaneDotCoord(&p, &corners[i]) >= -margin) {
                        behind = false;
                        break;
                    }
                if (behind)
                    return true;
            }
            return false;
        };
        // A run is dropped if it lies behind one of the main planes, or outside each of the
        // volumes; touching one volume is enough to keep it. The count test matters because all_of
        // is true for an empty range and would drop everything.
        if (outside(planes) || (volumeCount > 0 && std::all_of(volumes, volumesEnd, outside)))
            continue;
        // Joins neighbours to save draw calls: runs at 0 and 256 of 256 triangles become one span
        // of 512.
        if (!spans.empty() && spans.back().first + spans.back().second == run.first)
            spans.back().second += run.count;
        else
            spans.emplace_back(run.first, run.count);
    }
    m_CachedSpans.assign(spans.begin(), spans.end());
    m_bCachedSpans = true;
    m_nCachedSpansSerial = s_nDrawCullSerial;
    m_bCachedSpansClip = hasClip;
    if (hasClip)
        m_CachedSpansClip = clip;
    return true;
}

namespace {

// In front of every plane with at least one corner.
bool CornersInFrustum(const D3DXPLANE* planes, const D3DXVECTOR3* corners)
{
    // A box is rejected if one plane has no corner in front. A box outside near a frustum corner
    // can still pass, which costs a draw but hides nothing.
    for (int p = 0; p < 6; ++p) {
        bool inFront = false;
        for (int i = 0; i < 8; ++i)
            if (D3DXPlaneDotCoord(&planes[p], &corners[i]) > 0) {
                inFront = true;
                break;
            }
        if (!inFront)
            return false;
    }
    return true;
}

}  // namespace

bool Mesh::IsInFrustum(const D3DXPLANE* planes, const D3DXMATRIX& world) const
{
    D3DXVECTOR3 corners[8];
    for (size_t i = 0; i < 8 && i < m_BoxCorners.size(); ++i)
        D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &world);
    return CornersInFrustum(planes, corners);
}

bool Mesh::IsInFrustum(const D3DXPLANE* planes) const
{
    if (m_pOwner)
        return IsInFrustum(planes, m_pOwner->GetWorldMatrix());
    return IsInFrustum(planes, *reinterpret_cast<const D3DXMATRIX*>(
                                   CRenderStateManager::Instance()->GetTransformPtr(D3DTS_WORLD)));
}

const D3DXVECTOR3* Mesh::WorldBoxCorners(const D3DXMATRIX& world)
{
    // Shared by IsVisible and IsOccluded, so one matrix is applied once. It relies on m_BoxCorners
    // staying as the constructor set them.
    if (!m_bWorldCornersValid || std::memcmp(&world, &m_WorldCornersMatrix, sizeof world) != 0) {
        for (size_t i = 0; i < 8 && i < m_BoxCorners.size(); ++i)
            D3DXVec3TransformCoord(&m_WorldCorners[i], &m_BoxCorners[i], &world);
        m_WorldCornersMatrix = world;
        m_bWorldCornersValid = true;
    }
    return m_WorldCorners;
}

bool Mesh::IsVisible(bool update)
{
    if (!update)
        return m_bVisible;
    const D3DXPLANE* planes = Camera::CurrentFrustumPlanes;
    const D3DMATRIX* world = CRenderStateManager::Instance()->GetTransformPtr(D3DTS_WORLD);
    // Compares the manager's world matrix even though the owner's is tested below, so the two must
    // agree; GeomObject::IsInFrustum stores m_World in the manager before it calls this.
    if (std::memcmp(planes, m_CachedPlanes, sizeof(m_CachedPlanes)) == 0 &&
        std::memcmp(world, &m_CachedWorld, sizeof(m_CachedWorld)) == 0)
        return m_bVisible;
    std::memcpy(m_CachedPlanes, planes, sizeof(m_CachedPlanes));
    std::memcpy(&m_CachedWorld, world, sizeof(m_CachedWorld));
    const D3DXMATRIX& tested = m_pOwner ? m_pOwner->GetWorldMatrix() : *static_cast<const D3DXMATRIX*>(world);
    m_bVisible = CornersInFrustum(planes, WorldBoxCorners(tested));
    return m_bVisible;
}

bool Mesh::IsOccluded()
{
    const D3DMATRIX* world = CRenderStateManager::Instance()->GetTransformPtr(D3DTS_WORLD);
    return IsOccluded(*reinterpret_cast<const D3DXMATRIX*>(world));
}

bool Mesh::IsOccluded(const D3DXMATRIX& world)
{
    // Cleared first, so each early return leaves the stored flag false as well.
    m_bOccluded = false;
    if (!m_pOcclusionCuller || (m_pOwner && !m_pOwner->IsOcclusionTestEnabled()))
        return false;
    const std::vector<OccluderRecord>& active = m_pOcclusionCuller->GetActiveOccluders();
    if (active.empty())
        return false;
    const D3DXVECTOR3* corners = WorldBoxCorners(world);
    // One occluder has to hide the whole box by itself; partial cover by several is not added up.
    for (const OccluderRecord& occluder : active) {
        m_bOccluded = IsBoxBehindOccluder(occluder, corners);
        if (m_bOccluded)
            break;
    }
    return m_bOccluded;
}
