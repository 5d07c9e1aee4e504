// Grass area generation: the parameters and their placement map, sub-areas,
// placement of the instances and the pooled buffers they are written into.
#include "Nature/GrassArea.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <d3dx9tex.h>

#include "Graphics/Map.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/TexelFormats.h"
#include "Nature/GrassController.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Storage/Storage.h"
#include "Units/WalkSurface.h"
#include "Utils/Log.h"

namespace {

// The starting lowest height of a sub-area, so that the first instance added replaces it.
constexpr float kLargest = 3.402823466e+38f;
constexpr float kSmallestNormal = 1.17549435e-38f;

// Whether the map has a texture to show.
bool HasFrame(Map* map) { return map && map->GetFrameCount() > 0 && map->GetFrames()[0]; }

// The eight corners of a box: bottom four counter-clockwise from the
// minimum, then the same four at the top.
std::vector<D3DXVECTOR3> BoxCorners(float minX, float minY, float bottom, float maxX, float maxY, float top)
{
    return {{minX, minY, bottom}, {maxX, minY, bottom}, {maxX, maxY, bottom}, {minX, maxY, bottom},
            {minX, minY, top},    {maxX, minY, top},    {maxX, maxY, top},    {minX, maxY, top}};
}

// A texture coordinate folded into 0..1 as a mirror would.
float Fold(float t)
{
    // Each side is folded once: -0.3 becomes 0.3 and 1.2 becomes 0.8. That suffices for -2 to 2; a
    // value farther out ends below 0 and is limited by SampleHeightMap.
    if (t < 0)
        t = -t;
    if (t > 1)
        t = 2 - t;
    return t;
}

// 32767 is the RAND_MAX of the Microsoft runtime, so both 0 and 1 can come out. With a larger
// RAND_MAX the result would exceed 1.
float Rand01() { return static_cast<float>(rand()) / 32767.0f; }

}  // namespace

// ---- Parameters -------------------------------------------------------------

GrassGenerationParams::GrassGenerationParams(GeomObject* sample_, GeomObject* surface_, WalkSurface* walkSurface_,
                                             int heightCells_, int widthCells_, float grassPerCell_,
                                             int heightSubAreas_, int widthSubAreas_, int minHeight_,
                                             float totalScale_, float maxScaleDelta_, const std::string& mapName_)
    : sample(sample_), surface(surface_), walkSurface(walkSurface_), heightCells(heightCells_),
      widthCells(widthCells_), grassPerCell(grassPerCell_), heightSubAreas(std::max(1, heightSubAreas_)),
      widthSubAreas(std::max(1, widthSubAreas_)), minHeight(std::clamp(minHeight_, 0, 255)),
      totalScale(std::max(0.0f, totalScale_)), maxScaleDelta(std::clamp(maxScaleDelta_, 0.0f, 1.0f)),
      mapName(mapName_)
{
    // A failure here is not reported to the caller: mapTexture stays null and Validate tries the
    // load again. The cell counts and the grass per cell are stored unlimited and are also left to
    // Validate.
    LoadHeightMap();
}

GrassGenerationParams::~GrassGenerationParams() { ReleaseHeightMap(); }

GrassGenerationParams::GrassGenerationParams(const GrassGenerationParams& other) { CopyValues(other); }

GrassGenerationParams& GrassGenerationParams::operator=(const GrassGenerationParams& other)
{
    // Without this test, assigning an object to itself would release its texture and then copy the
    // null pointer.
    if (this != &other) {
        ReleaseHeightMap();
        CopyValues(other);
    }
    return *this;
}

// Overwrites mapTexture without releasing it, so the object must not hold a texture when this is
// called. The copy constructor starts fresh and the assignment releases first.
void GrassGenerationParams::CopyValues(const GrassGenerationParams& o)
{
    sample = o.sample;
    surface = o.surface;
    walkSurface = o.walkSurface;
    heightCells = o.heightCells;
    widthCells = o.widthCells;
    grassPerCell = o.grassPerCell;
    heightSubAreas = o.heightSubAreas;
    widthSubAreas = o.widthSubAreas;
    minHeight = o.minHeight;
    totalScale = o.totalScale;
    maxScaleDelta = o.maxScaleDelta;
    mapName = o.mapName;
    mapTexture = o.mapTexture;
    // Both objects point to one texture and each holds a reference of its own, which its own
    // ReleaseHeightMap gives back.
    if (mapTexture)
        mapTexture->AddRef();
    // A lock stays with the object that took it. If the copy took over the flag and the surface,
    // both would unlock and release the same surface.
    locked = false;
    lockedRect = {};
    levelDesc = {};
    levelSurface = nullptr;
}

// More than a check: if the map texture is absent it is loaded here. The tests run in order and
// the first failure is the one logged, so the file is opened only once the sample, the surface and
// the counts are in order. The grass per cell is tested so that a NaN fails too.
bool GrassGenerationParams::Validate()
{
    const char* error = nullptr;
    if (!sample)
        error = "Error while generating grass. Grass instance is NULL.\n";
    else if (!surface)
        error = "Error while generating grass. Grass surface is NULL.\n";
    else if (heightCells <= 0)
        error = "Error while generating grass. Surface height cells must be > 0. \n";
    else if (widthCells <= 0)
        error = "Error while generating grass. Surface width cells must be > 0. \n";
    else if (!(grassPerCell > 0))
        error = "Error while generating grass. Grasses per cell must be > 0. \n";
    else if (!mapTexture && !LoadHeightMap())
        error = "Error while generating grass. Failed to load height map. \n";
    else if (widthSubAreas <= 0)
        error = "Error while generating grass. Width sub areas must be greater than 0. \n";
    else if (heightSubAreas <= 0)
        error = "Error while generating grass. Height sub areas must be greater than 0. \n";
    else if (minHeight < 0 || minHeight > 255)
        error = "Error while generating grass. Grass min height must be in range [0..255].\n";
    if (error) {
        LogPrint(&g_MainLog, "%s", error);
        return false;
    }
    return true;
}

// Replaces the current texture only after the new one exists, so a failed load leaves the old map
// in place.
bool GrassGenerationParams::LoadHeightMap()
{
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(mapName.c_str());
    if (!file) {
        LogPrint(&g_MainLog, "Error while generating grass. Failed to open file for height map \"%s\"\n",
                 mapName.c_str());
        return false;
    }
    std::vector<BYTE> bytes(file->GetSize());
    if (!bytes.empty())
        file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Closed before the checks below, so that none of the early returns leaves the file open.
    storage->CloseFile(file);
    IDirect3DDevice9* device = CRenderStateManager::Instance()->GetDevice();
    if (!device || bytes.empty())
        return false;
    IDirect3DTexture9* texture = nullptr;
    // System memory and a fixed 32-bit format, with a single level, because the texture is read by
    // the processor in SampleHeightMap and is not drawn with here.
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
        device, bytes.data(), static_cast<UINT>(bytes.size()), D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DUSAGE_DYNAMIC,
        D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0, nullptr, nullptr, &texture);
    if (FAILED(hr) || !texture)
        return false;
    ReleaseHeightMap();
    mapTexture = texture;
    return true;
}

bool GrassGenerationParams::LockHeightMap()
{
    // Locks do not nest: a second call answers false and leaves the first lock standing. Validate
    // also makes sure that there is a texture to lock.
    if (locked || !Validate())
        return false;
    if (FAILED(mapTexture->GetSurfaceLevel(0, &levelSurface)) || !levelSurface ||
        FAILED(levelSurface->GetDesc(&levelDesc)) || FAILED(levelSurface->LockRect(&lockedRect, nullptr, 0))) {
        // The chain can fail with the surface already obtained; that reference must be given back,
        // or it would keep the texture alive.
        if (levelSurface)
            levelSurface->Release();
        levelSurface = nullptr;
        return false;
    }
    locked = true;
    return true;
}

bool GrassGenerationParams::UnlockHeightMap()
{
    // Answering false when nothing is locked lets ReleaseHeightMap call this without asking first.
    if (!locked)
        return false;
    levelSurface->UnlockRect();
    levelSurface->Release();
    levelSurface = nullptr;
    locked = false;
    return true;
}

float GrassGenerationParams::SampleHeightMap(float u, float v) const
{
    // Without a lock every place counts as full height, so grass would grow everywhere at full
    // size. GenerateInstances therefore locks the map round its placement loop.
    if (!locked)
        return 1.0f;
    // A coordinate outside 0..1 would read outside the level: limited at
    // both ends.
    const int width = static_cast<int>(levelDesc.Width), height = static_cast<int>(levelDesc.Height);
    // u = 1 would give column 256 in a map 256 texels wide; the limit makes it 255.
    const int column = std::clamp(static_cast<int>(width * u), 0, width - 1);
    const int row = std::clamp(static_cast<int>(height * v), 0, height - 1);
    // Rows are stepped by the pitch, which can be larger than the width times the texel size.
    const BYTE* line = static_cast<const BYTE*>(lockedRect.pBits) + static_cast<ptrdiff_t>(row) * lockedRect.Pitch;
    D3DXCOLOR texel;
    ReadTexel(line, levelDesc.Format, static_cast<UINT>(column), &texel);
    // The red channel alone carries the height, from 0 to 1.
    return texel.r;
}

void GrassGenerationParams::ReleaseHeightMap()
{
    // The surface is unlocked and released before the texture it belongs to.
    UnlockHeightMap();
    if (mapTexture)
        mapTexture->Release();
    mapTexture = nullptr;
}

// ---- Sub-areas --------------------------------------------------------------

GrassSubArea::GrassSubArea(GrassArea* owner, float minX, float minY, float maxX, float maxY)
    : m_pOwner(owner), m_fMinX(minX), m_fMinY(minY), m_fMinZ(kLargest), m_fMaxX(maxX), m_fMaxY(maxY),
      m_fMaxZ(kSmallestNormal), m_Corners(8, D3DXVECTOR3(0, 0, 0))
{
}

void GrassSubArea::AddInstance(float size, const D3DXVECTOR3& position)
{
    m_Instances.push_back({position.x, position.y, position.z, size});
    // The count is kept apart from the list because SortTriangles still needs it after
    // ReleaseGenerationData has cleared the instances.
    ++m_nInstances;
    m_fMinZ = std::min(m_fMinZ, position.z);
    m_fMaxZ = std::max(m_fMaxZ, position.z);
}

bool GrassSubArea::Contains(float x, float y) const
{
    // Both ends count as inside, so a point on a shared border belongs to two sub-areas.
    // FindSubArea settles it by taking the first.
    return m_fMinX <= x && x <= m_fMaxX && m_fMinY <= y && y <= m_fMaxY;
}

const GrassInstance* GrassSubArea::GetInstance(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_Instances.size()))
        return nullptr;
    return &m_Instances[static_cast<size_t>(index)];
}

void GrassSubArea::UpdateBounds()
{
    // Only the instances' origins lie inside the sub-area, and the blades stick out. The box is
    // widened by half the sample's width on each side and raised by its height. It has to run
    // after the instances are added, since they set the height range.
    const float half = m_pOwner->SampleHalfWidth();
    m_Corners = BoxCorners(m_fMinX - half, m_fMinY - half, m_fMinZ, m_fMaxX + half, m_fMaxY + half,
                           m_fMaxZ + m_pOwner->SampleHeight());
}

// ---- Area -------------------------------------------------------------------

GrassArea::GrassArea(GrassController* controller, Scene* scene, const D3DCAPS9* caps)
    : m_pController(controller), m_pStates(CRenderStateManager::Instance()),
      m_pDevice(CRenderStateManager::Instance()->GetDevice()), m_pCaps(caps), m_pScene(scene),
      m_Timer(1.0f, 0.0f, GetGlobalTimer())
{
    D3DXMatrixIdentity(&m_ShadowMatrix);
}

GrassArea::~GrassArea()
{
    m_SubAreas.clear();
    m_pVertexBuffer.reset();
    m_pIndexBuffer.reset();
}

std::string GrassArea::GetSurfaceName() const
{
    return m_Params.surface ? m_Params.surface->GetName() : std::string();
}

// Runs the whole build: check and measure, place and write the instances, then copy them into the
// pooled buffers. The copied parameters share the height map, and each way out gives that
// reference back. On success the working arrays go too, leaving the buffers, the sub-area boxes
// and the counts.
bool GrassArea::Generate(const GrassGenerationParams& params)
{
    m_Params = params;
    if (!Prepare()) {
        m_Params.ReleaseHeightMap();
        return false;
    }
    if (!GenerateInstances()) {
        ReleaseGenerationData();
        return false;
    }
    CreateBuffers();
    ReleaseGenerationData();
    m_bGenerated = true;
    return true;
}

bool GrassArea::Recreate(const GrassGenerationParams& params)
{
    // The old buffers go first, before the device is fetched again. All derived numbers then
    // return to their starting values, so that nothing from the earlier grass survives a Generate
    // that fails early.
    m_pVertexBuffer.reset();
    m_pIndexBuffer.reset();
    m_pStates = CRenderStateManager::Instance();
    m_pDevice = m_pStates->GetDevice();
    m_nPrimitivesPerInstance = m_nTotalPrimitives = 0;
    m_nVerticesPerInstance = m_nTotalVertices = 0;
    m_nVertexBytesPerInstance = m_nTotalVertexBytes = 0;
    m_nIndicesPerInstance = m_nTemplateIndexBytes = m_nTotalIndexBytes = 0;
    m_IndexFormat = D3DFMT_INDEX16;
    m_nTemplateIndexSize = m_nBufferIndexSize = 2;
    m_pSampleMaterial = m_pSurfaceMaterial = nullptr;
    // Until Generate succeeds again, SortTriangles returns at once and does not touch the buffers
    // that were just dropped.
    m_bGenerated = false;
    m_fCameraDistance = 0;
    m_SubAreas.clear();
    LogPrint(&g_MainLog, "Recreating grass.\n");
    return Generate(params);
}

float GrassArea::SampleHalfWidth() const
{
    const D3DXVECTOR3 lo = m_Params.sample->GetWorldBoundsMin(), hi = m_Params.sample->GetWorldBoundsMax();
    // The wider side serves both axes because instances are turned about z: a sample of 0.4 by 0.6
    // gives 0.3.
    return 0.5f * std::max(hi.x - lo.x, hi.y - lo.y);
}

float GrassArea::SampleHeight() const
{
    return m_Params.sample->GetWorldBoundsMax().z - m_Params.sample->GetWorldBoundsMin().z;
}

bool GrassArea::Prepare()
{
    if (!m_Params.Validate()) {
        LogPrint(&g_MainLog, "Error while generating grass. Bad parameters passed.\n");
        return false;
    }
    // A walk surface passed in by the caller wins. Otherwise the controller is asked for one with
    // the given cell counts, and with no controller the preparation fails.
    m_pWalkSurface = m_Params.walkSurface;
    if (!m_pWalkSurface) {
        m_pWalkSurface = m_pController
                             ? m_pController->GetSurface(m_Params.surface, m_Params.widthCells, m_Params.heightCells)
                             : nullptr;
        if (!m_pWalkSurface) {
            LogPrint(&g_MainLog, "Error while generating grass. Unable to generate surface.\n");
            return false;
        }
        ComputeBounds();
    }
    GeomObject* sample = m_Params.sample;
    // The template vertices and indices are taken from mesh 0 alone, so further meshes would be
    // lost.
    if (sample->GetNumMeshes() != 1) {
        LogPrint(&g_MainLog,
                 "Error while generating grass. Grass sample(\"%s\") has wrong number of meshes. One mesh "
                 "required.\n",
                 sample->GetName().c_str());
        return false;
    }
    Mesh* mesh = sample->GetMesh(0);
    // Without vertices or triangles nothing can be copied, and the instance
    // limits would divide by zero.
    if (mesh->GetFullVertexCount() == 0 || mesh->GetFaceCount() == 0) {
        LogPrint(&g_MainLog, "Error while generating grass. Grass sample(\"%s\") has no vertices or triangles.\n",
                 sample->GetName().c_str());
        return false;
    }
    // The surface material comes from the surface's first mesh: without one
    // there is no light map to draw with.
    if (m_Params.surface->GetNumMeshes() == 0) {
        LogPrint(&g_MainLog, "Error while generating grass. Grass surface(\"%s\") has no meshes.\n",
                 m_Params.surface->GetName().c_str());
        return false;
    }
    m_pSampleMaterial = mesh->GetMaterial();
    // Missing textures, here and for the light map below, are only logged: the grass is still
    // generated.
    if (!m_pSampleMaterial || !HasFrame(m_pSampleMaterial->GetDiffuseAlphaMap()))
        LogPrint(&g_MainLog, "Warning. Diffuse and alpha textures must be in one map in grass instance material.\n");
    m_pSurfaceMaterial = m_Params.surface->GetMesh(0)->GetMaterial();
    const bool lightMap = m_pSurfaceMaterial && HasFrame(m_pSurfaceMaterial->GetLightMap());
    if (!lightMap)
        LogPrint(&g_MainLog, "Warning. Grass surface must have a lightmap.\n");
    // These per-instance sizes drive all later array sizes. A sample with 8 vertices and 4
    // triangles has 12 indices and 24 bytes of 16-bit template indices. The template stays 16-bit
    // even if GenerateInstances later switches the buffer to 32-bit indices.
    m_nVerticesPerInstance = static_cast<int32_t>(mesh->GetFullVertexCount());
    m_nVertexBytesPerInstance = m_nVerticesPerInstance * static_cast<int32_t>(kGrassVertexSize);
    m_nPrimitivesPerInstance = static_cast<int32_t>(mesh->GetFaceCount());
    m_nIndicesPerInstance = 3 * m_nPrimitivesPerInstance;
    m_nTemplateIndexSize = 2;
    m_nTemplateIndexBytes = m_nIndicesPerInstance * 2;
    m_nBufferIndexSize = 2;
    m_IndexFormat = D3DFMT_INDEX16;
    if (!lightMap)
        LogPrint(&g_MainLog, "Warning. No lightmap on grass surface. \"%s\"\n", m_Params.surface->GetName().c_str());
    if (m_Params.surface->GetNumMeshes() != 1)
        LogPrint(&g_MainLog, "Warning. Grass surface must contain one mesh. \"%s\"\n",
                 m_Params.surface->GetName().c_str());
    return true;
}

void GrassArea::ComputeBounds()
{
    const RegularNet& net = m_pWalkSurface->GetNet();
    const float half = SampleHalfWidth();
    // A surface that is not initialised has no lowest height to ask for, so 0 stands in.
    const float bottom = m_pWalkSurface->IsInitialised() ? net.GetLowestHeight() : 0.0f;
    const float top = m_pWalkSurface->GetMaxZ() + SampleHeight();
    m_Corners = BoxCorners(net.GetMinX() - half, net.GetMinY() - half, bottom, m_pWalkSurface->GetMaxX() + half,
                           m_pWalkSurface->GetMaxY() + half, top);
}

GrassSubArea* GrassArea::FindSubArea(float x, float y) const
{
    for (const auto& sub : m_SubAreas)
        if (sub->Contains(x, y))
            return sub.get();
    // A point pushed just outside the last sub-area by rounding finds none, and the caller drops
    // that attempt.
    return nullptr;
}

bool GrassArea::CanGrowAt(const D3DXVECTOR3& position, float* value)
{
    const RegularNet& net = m_pWalkSurface->GetNet();
    // Maps the world position over the net's extent. v is turned round because the map's rows run
    // downwards while y grows upwards.
    const float u = Fold((position.x - net.GetMinX()) / net.GetWidth());
    const float v = Fold(1 - (position.y - net.GetMinY()) / net.GetHeight());
    const float s = m_Params.SampleHeightMap(u, v);
    if (value)
        *value = s;
    // Zero is refused even with a minimum of 0, as the instance's size is a multiple of this value
    // and would vanish. With a minimum of 100 the threshold is about 0.39, so a texel of 50 (about
    // 0.2) grows nothing.
    return !(s == 0 || s < static_cast<float>(m_Params.minHeight) / 255.0f);
}

// Works in two passes: random places are first collected in their sub-areas, then written out one
// sub-area after another. Each sub-area's triangles thus form one unbroken run in the index
// buffer, which SortTriangles depends on.
bool GrassArea::GenerateInstances()
{
    Mesh* mesh = m_Params.sample->GetMesh(0);
    m_TemplateVertices.assign(static_cast<size_t>(m_nVertexBytesPerInstance), 0);
    mesh->CopyVertices(m_TemplateVertices.data(), static_cast<uint32_t>(m_TemplateVertices.size()), kGrassInstanceFvf);
    m_TemplateIndices.assign(static_cast<size_t>(m_nTemplateIndexBytes), 0);
    mesh->CopyIndices(m_TemplateIndices.data(), static_cast<uint32_t>(m_TemplateIndices.size()));
    m_InstanceVertices.clear();
    m_InstanceIndices.clear();

    // The wanted count is limited in floating point first, so that a huge
    // count per cell cannot overflow the integer.
    const double wanted = static_cast<double>(static_cast<float>(m_Params.widthCells) * m_Params.grassPerCell *
                                              static_cast<float>(m_Params.heightCells));
    // 10 by 20 cells with 2.5 per cell give 500. The cast drops a fraction, so a product below 1
    // asks for no grass at all.
    int64_t n = static_cast<int64_t>(std::min(wanted, 1.0e9));
    const uint32_t maxIndex = m_pCaps ? m_pCaps->MaxVertexIndex : 0xFFFF;
    const uint32_t maxPrimitives = m_pCaps ? m_pCaps->MaxPrimitiveCount : 0xFFFF;
    const int64_t vpi = m_nVerticesPerInstance, ppi = m_nPrimitivesPerInstance;
    // The number of instances that 16-bit indices can address: 65535 / 8 = 8191 for a sample of 8
    // vertices. If more are wanted, a device with a higher index limit gets 32-bit indices and its
    // own cap; any other is held to this number.
    const int64_t limit = static_cast<int64_t>(std::min<uint32_t>(maxIndex, 65535)) / vpi;
    if (n > limit) {
        if (maxIndex <= 65535) {
            n = limit;
        } else {
            m_nBufferIndexSize = 4;
            m_IndexFormat = D3DFMT_INDEX32;
            n = std::min<int64_t>(n, static_cast<int64_t>(maxIndex) / vpi);
        }
    }
    // The second limit is on triangles: with 4 per instance and a maximum of 65535, 20000
    // instances are cut to 16383.
    if (static_cast<int64_t>(maxPrimitives) < n * ppi)
        n = static_cast<int64_t>(maxPrimitives) / ppi;

    const RegularNet& net = m_pWalkSurface->GetNet();
    const float x0 = net.GetMinX(), y0 = net.GetMinY();
    const float x1 = m_pWalkSurface->GetMaxX(), y1 = m_pWalkSurface->GetMaxY();
    const float w = (x1 - x0) / static_cast<float>(m_Params.widthSubAreas);
    const float h = (y1 - y0) / static_cast<float>(m_Params.heightSubAreas);
    m_SubAreas.clear();
    for (int c = 0; c < m_Params.widthSubAreas; ++c)
        for (int r = 0; r < m_Params.heightSubAreas; ++r)
            m_SubAreas.push_back(std::make_unique<GrassSubArea>(this, x0 + c * w, y0 + r * h, x0 + (c + 1) * w,
                                                                y0 + (r + 1) * h));

    // Must come before the first CanGrowAt: on an unlocked map SampleHeightMap answers 1 and the
    // placement would ignore the map.
    m_Params.LockHeightMap();
    int64_t placed = 0;
    // Ten tries for each wanted instance keep a sparse map from looping without end. For 500
    // wanted that is 5000 tries; if a twentieth of the surface can bear grass, about 250 are
    // placed.
    for (int64_t attempt = 0; attempt < 10 * n && placed < n; ++attempt) {
        const float x = Rand01() * (x1 - x0) + x0;
        const float y = Rand01() * (y1 - y0) + y0;
        D3DXVECTOR3 ground(x, y, 0);
        if (!m_pWalkSurface->GetHeight(x, y, &ground))
            continue;
        float s = 0;
        if (!CanGrowAt(ground, &s))
            continue;
        GrassSubArea* sub = FindSubArea(x, y);
        if (!sub)
            continue;
        // The map value sets the size and maxScaleDelta the share that chance may take off. For s
        // = 0.8, a delta of 0.5 and a total scale of 2, sizes run from 0.8 to 1.6.
        const float size = (s - Rand01() * m_Params.maxScaleDelta * s) * m_Params.totalScale;
        sub->AddInstance(size, D3DXVECTOR3(x, y, ground.z));
        ++placed;
    }
    // Sized from what was really placed, so the writing pass below fills the arrays exactly.
    m_InstanceVertices.assign(static_cast<size_t>(m_nVertexBytesPerInstance * placed), 0);
    m_InstanceIndices.assign(static_cast<size_t>(m_nIndicesPerInstance * m_nBufferIndexSize * placed), 0);
    m_Params.UnlockHeightMap();

    // Empty sub-areas must go before UpdateBounds: their lowest height is still the starting value
    // and would give a meaningless box.
    m_SubAreas.erase(std::remove_if(m_SubAreas.begin(), m_SubAreas.end(),
                                    [](const std::unique_ptr<GrassSubArea>& s) { return s->GetInstanceCount() == 0; }),
                     m_SubAreas.end());
    for (auto& sub : m_SubAreas)
        sub->UpdateBounds();
    // k runs on across the sub-areas; it fixes where an instance's vertices and indices lie and
    // ends as the total count.
    int k = 0;
    for (auto& sub : m_SubAreas)
        for (const GrassInstance& i : sub->GetInstances())
            WriteInstance(i.size, D3DXVECTOR3(i.x, i.y, i.z), k++);
    if (k == 0) {
        LogPrint(&g_MainLog, "Error while generating grass. No grass were added to surface \"%s\". \n",
                 m_Params.surface->GetName().c_str());
        return false;
    }
    m_nTotalVertices = k * m_nVerticesPerInstance;
    m_nTotalVertexBytes = m_nTotalVertices * static_cast<int32_t>(kGrassVertexSize);
    m_nTotalPrimitives = k * m_nPrimitivesPerInstance;
    m_nTotalIndexBytes = k * m_nIndicesPerInstance * static_cast<int32_t>(m_nBufferIndexSize);
    return true;
}

void GrassArea::WriteInstance(float size, const D3DXVECTOR3& position, int k)
{
    // Stored relative to the surface's position, since the surface's world matrix brings the
    // vertices back to the world, as SortTriangles does.
    const D3DXVECTOR3 offset = position - *m_Params.surface->GetWorldPosition();
    const float angle = Rand01() * 6.2831855f - 3.1415927f;
    D3DXMATRIX scaling, rotation, m;
    D3DXMatrixScaling(&scaling, size, size, size);
    D3DXMatrixRotationYawPitchRoll(&rotation, 0, 0, angle);
    // Scaled and turned about the sample's own origin first. The offset is added afterwards, so it
    // is neither scaled nor turned.
    D3DXMatrixMultiply(&m, &scaling, &rotation);

    BYTE* vertices = m_InstanceVertices.data() + static_cast<size_t>(k) * m_nVertexBytesPerInstance;
    std::memcpy(vertices, m_TemplateVertices.data(), static_cast<size_t>(m_nVertexBytesPerInstance));
    for (int i = 0; i < m_nVerticesPerInstance; ++i) {
        float* v = reinterpret_cast<float*>(vertices + static_cast<size_t>(i) * kGrassVertexSize);
        // The sixth float of every vertex is overwritten with the instance's size, whatever the
        // sample had there.
        v[5] = size;
        D3DXVECTOR3 p(v[0], v[1], v[2]), out;
        D3DXVec3TransformCoord(&out, &p, &m);
        v[0] = out.x + offset.x;
        v[1] = out.y + offset.y;
        v[2] = out.z + offset.z;
    }
    const uint16_t* source = reinterpret_cast<const uint16_t*>(m_TemplateIndices.data());
    // Shifts the template's indices to this instance's own vertices: for k = 3 and 8 vertices the
    // base is 24, and template index 5 becomes 29.
    const uint32_t base = static_cast<uint32_t>(k) * static_cast<uint32_t>(m_nVerticesPerInstance);
    BYTE* indices = m_InstanceIndices.data() +
                    static_cast<size_t>(k) * static_cast<size_t>(m_nIndicesPerInstance) * m_nBufferIndexSize;
    for (int i = 0; i < m_nIndicesPerInstance; ++i) {
        if (m_nBufferIndexSize == 4) {
            const uint32_t index = source[i] + base;
            std::memcpy(indices + 4 * static_cast<size_t>(i), &index, 4);
        } else {
            // The narrowing loses nothing: 16-bit indices are kept only while the instances times
            // their vertices stay within 65535.
            const uint16_t index = static_cast<uint16_t>(source[i] + base);
            std::memcpy(indices + 2 * static_cast<size_t>(i), &index, 2);
        }
    }
}

void GrassArea::CreateBuffers()
{
    m_pVertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(static_cast<UINT>(m_nTotalVertexBytes),
                                                                     kGrassInstanceFvf, D3DUSAGE_WRITEONLY,
                                                                     D3DPOOL_DEFAULT, false, "GrassArea");
    m_pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(static_cast<UINT>(m_nTotalIndexBytes),
                                                                   m_IndexFormat, D3DUSAGE_WRITEONLY,
                                                                   D3DPOOL_DEFAULT, false, "GrassArea");
    // The buffers were created from the totals that GenerateInstances derived from the same count
    // as the arrays, so each copy fits its buffer exactly.
    std::memcpy(m_pVertexBuffer->Lock(true), m_InstanceVertices.data(), m_InstanceVertices.size());
    std::memcpy(m_pIndexBuffer->Lock(true), m_InstanceIndices.data(), m_InstanceIndices.size());
}

void GrassArea::ReleaseGenerationData()
{
    m_TemplateVertices.clear();
    m_InstanceVertices.clear();
    m_TemplateIndices.clear();
    m_InstanceIndices.clear();
    // Only the instance lists go. The sub-areas stay, as their order and counts describe the index
    // buffer.
    for (auto& sub : m_SubAreas)
        sub->ClearInstances();
    m_Params.ReleaseHeightMap();
}

// Reorders triangles by distance from a point, within each sub-area's run only; the order of the
// sub-areas does not change. Descending puts the farthest first, the order that blended blades
// need.
void GrassArea::SortTriangles(const D3DXVECTOR3& point, bool descending)
{
    if (!m_bGenerated || !m_pVertexBuffer || !m_pIndexBuffer)
        return;
    const BYTE* positions = m_pVertexBuffer->Lock(false);
    BYTE* indices = m_pIndexBuffer->Lock(true);
    const D3DXMATRIX& world = m_Params.surface->GetWorldMatrix();
    size_t run = 0;
    for (auto& sub : m_SubAreas) {
        // The run's length follows from the count: 10 instances of 4 triangles with 16-bit indices
        // take 10 * 4 * 3 * 2 = 240 bytes. The walk must follow the order in which
        // GenerateInstances wrote the sub-areas.
        const uint32_t triangles = static_cast<uint32_t>(sub->GetInstanceCount() * m_nPrimitivesPerInstance);
        const size_t bytes = static_cast<size_t>(triangles) * 3 * m_nBufferIndexSize;
        if (m_nBufferIndexSize == 2) {
            SortTrianglesByDistance(point, world, descending, positions, static_cast<uint32_t>(m_nTotalVertices),
                                    kGrassVertexSize, reinterpret_cast<uint16_t*>(indices + run), triangles);
        } else {
            // 32-bit lists: sort the triangles' order by their mean distance.
            struct Triangle {
                uint32_t i[3];
                float d;
            };
            std::vector<Triangle> list(triangles);
            for (uint32_t t = 0; t < triangles; ++t) {
                D3DXVECTOR3 sum(0, 0, 0);
                for (int c = 0; c < 3; ++c) {
                    std::memcpy(&list[t].i[c], indices + run + (3 * t + c) * 4, 4);
                    D3DXVECTOR3 p, w;
                    // The indices count from the start of the whole vertex buffer, so positions
                    // are not offset by the run.
                    std::memcpy(&p, positions + static_cast<size_t>(list[t].i[c]) * kGrassVertexSize, 12);
                    D3DXVec3TransformCoord(&w, &p, &world);
                    sum += w;
                }
                // The distance is measured in world space from the mean of the three corners to
                // the point.
                const D3DXVECTOR3 d = sum / 3.0f - point;
                list[t].d = D3DXVec3Length(&d);
            }
            // Stable, so triangles at equal distance keep their order from one sort to the next.
            std::stable_sort(list.begin(), list.end(), [descending](const Triangle& a, const Triangle& b) {
                return descending ? a.d > b.d : a.d < b.d;
            });
            // The indices are written back only after the sort, when all of the run has been read
            // into the list; 12 bytes are three 32-bit indices.
            for (uint32_t t = 0; t < triangles; ++t)
                std::memcpy(indices + run + 12 * static_cast<size_t>(t), list[t].i, 12);
        }
        run += bytes;
    }
}
