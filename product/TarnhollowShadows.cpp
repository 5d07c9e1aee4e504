// The product scene's soft shadows: casters drawn flat from the shadow
// camera into an off-screen target, blurred, and projected onto copies of
// the receiving objects; darkening volumes fade a person's shadow while they
// stand inside one.
#include "TarnhollowProduct.h"

#include "Graphics/BlurRender.h"
#include "Graphics/Material.h"
#include "Nature/ProjectionShadows.h"
#include "Nature/ShadowVolumes.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/RegexObjectIterator.h"
#include "Units/Unit.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"
#include "Utils/SysUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The shadow colour is fixed by the first shadow pass of the process.
bool g_bShadowColourRead = false;
D3DXCOLOR g_ShadowColour(0, 0, 0, 1);

// The shadow target's background: a neutral grey that the receivers' blend leaves unchanged.
const D3DCOLOR kShadowClear = D3DCOLOR_ARGB(127, 127, 127, 127);

uint8_t ShadowChannel(float value)
{
    if (value >= 1.0f)
        return 255;
    if (value <= 0.0f)
        return 0;
    return static_cast<uint8_t>(value * 255.0f + 0.5f);
}

// Widens rect by a skinned mesh: a skinned vertex is a weighted mean of its
// bones' placements of it, so it lies within the boxes of the vertices each
// bone moves, each box placed as its bone places it. False when that cannot
// be told (bones not yet found, weights outside 0..1).
bool WidenBySkinnedMesh(RECT& rect, Mesh& mesh, const D3DXMATRIX& viewProjection, const D3DVIEWPORT9& viewport)
{
    const auto& bones = mesh.GetBoneObjects();
    const auto& offsets = mesh.GetBoneOffsets();
    const std::vector<BlendRecord>& blend = mesh.GetBlendData();
    const std::vector<BYTE>& vertices = mesh.GetVertexData();
    const size_t stride = mesh.GetStride();
    if (!mesh.AreBonesResolved() || bones.empty() || offsets.size() != bones.size() || stride < 12)
        return false;
    constexpr float kBig = 3.4e38f;
    std::vector<std::pair<D3DXVECTOR3, D3DXVECTOR3>> boxes(
        bones.size(), {D3DXVECTOR3(kBig, kBig, kBig), D3DXVECTOR3(-kBig, -kBig, -kBig)});
    const size_t count = std::min(blend.size(), vertices.size() / stride);
    for (size_t v = 0; v < count; ++v) {
        D3DXVECTOR3 p;
        std::memcpy(&p, &vertices[v * stride], sizeof p);
        const BlendRecord& b = blend[v];
        float rest = 1.0f;
        for (int k = 0; k < 4; ++k) {
            // As the skinning stream carries it: an absent bone weighs
            // nothing, the fourth weight completes the sum.
            const size_t slot = b.bones[k] == 255 ? 0 : b.bones[k];
            float weight = k < 3 ? (b.bones[k] == 255 ? 0.0f : b.weights[k]) : rest;
            if (k < 3)
                rest -= weight;
            if (std::fabs(weight) <= 1e-5f)
                continue;
            if (weight < 0.0f || weight > 1.0f + 1e-5f || slot >= boxes.size())
                return false;
            auto& box = boxes[slot];
            box.first = D3DXVECTOR3(std::min(box.first.x, p.x), std::min(box.first.y, p.y), std::min(box.first.z, p.z));
            box.second =
                D3DXVECTOR3(std::max(box.second.x, p.x), std::max(box.second.y, p.y), std::max(box.second.z, p.z));
        }
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i].first.x > boxes[i].second.x)
            continue;  // moves no vertex
        D3DXMATRIX bone = offsets[i], toClip;
        if (bones[i])
            D3DXMatrixMultiply(&bone, &offsets[i], &bones[i]->GetWorldMatrix());
        else
            D3DXMatrixIdentity(&bone);
        D3DXMatrixMultiply(&toClip, &bone, &viewProjection);
        if (!WidenRectByBox(rect, boxes[i].first, boxes[i].second, toClip, viewport))
            return false;
    }
    return true;
}

// Four floats in the vector unit: a point in clip space, a matrix row.
typedef float Floats __attribute__((vector_size(16)));

Floats Row(const D3DXMATRIX& m, int i)
{
    Floats r;
    std::memcpy(&r, m.m[i], sizeof r);
    return r;
}

// p through m, as D3DXVec3Transform gives it (the same sums in the same
// order, all four at once), without the call.
[[gnu::always_inline]] inline Floats Place(const D3DXVECTOR3& p, const D3DXMATRIX& m)
{
    return p.x * Row(m, 0) + p.y * Row(m, 1) + p.z * Row(m, 2) + Row(m, 3);
}

D3DXVECTOR4 ToVector(const Floats& f)
{
    D3DXVECTOR4 r;
    std::memcpy(&r, &f, sizeof r);
    return r;
}

// Each bone's placement of a skinned mesh's rest pose, on to clip space.
std::vector<D3DXMATRIX> BonesToClip(const Mesh& mesh, const D3DXMATRIX& viewProjection)
{
    const auto& bones = mesh.GetBoneObjects();
    const auto& offsets = mesh.GetBoneOffsets();
    std::vector<D3DXMATRIX> boneToClip(bones.size());
    for (size_t i = 0; i < bones.size(); ++i) {
        D3DXMATRIX bone = offsets[i];
        if (bones[i])
            D3DXMatrixMultiply(&bone, &offsets[i], &bones[i]->GetWorldMatrix());
        else
            D3DXMatrixIdentity(&bone);
        D3DXMatrixMultiply(&boneToClip[i], &bone, &viewProjection);
    }
    return boneToClip;
}

// The clip-space corners of a mesh's vertices as the caster pass draws
// them: through toClip, or, skinned on the device, through each vertex's
// bones as the skinning stream weighs them. False when that cannot be told.
bool ClipCorners(Mesh& mesh, const D3DXMATRIX& toClip, const D3DXMATRIX& viewProjection,
                 std::vector<D3DXVECTOR4>& corners)
{
    const std::vector<BYTE>& vertices = mesh.GetVertexData();
    const size_t stride = mesh.GetStride();
    if (stride < 12)
        return false;
    const size_t count = vertices.size() / stride;
    corners.resize(count);
    if (!mesh.GetHardwareSkinning()) {
        for (size_t v = 0; v < count; ++v) {
            D3DXVECTOR3 p;
            std::memcpy(&p, &vertices[v * stride], sizeof p);
            corners[v] = ToVector(Place(p, toClip));
        }
        return true;
    }
    const auto& bones = mesh.GetBoneObjects();
    const auto& offsets = mesh.GetBoneOffsets();
    const std::vector<BlendRecord>& blend = mesh.GetBlendData();
    if (!mesh.AreBonesResolved() || bones.empty() || offsets.size() != bones.size() || blend.size() < count)
        return false;
    const std::vector<D3DXMATRIX> boneToClip = BonesToClip(mesh, viewProjection);
    for (size_t v = 0; v < count; ++v) {
        D3DXVECTOR3 p;
        std::memcpy(&p, &vertices[v * stride], sizeof p);
        const BlendRecord& b = blend[v];
        Floats sum = {0, 0, 0, 0};
        float rest = 1.0f;
        for (int k = 0; k < 4; ++k) {
            // As the skinning stream carries it: an absent bone weighs
            // nothing, the fourth weight completes the sum.
            const size_t slot = b.bones[k] == 255 ? 0 : b.bones[k];
            const float weight = k < 3 ? (b.bones[k] == 255 ? 0.0f : b.weights[k]) : rest;
            if (k < 3)
                rest -= weight;
            if (weight == 0.0f)
                continue;
            if (slot >= boneToClip.size())
                return false;
            sum += Place(p, boneToClip[slot]) * weight;
        }
        corners[v] = ToVector(sum);
    }
    return true;
}

// Where one caster object can have drawn in the shadow target: for meshes
// whose vertices a vertex animation moves, their boxes (rect); for meshes
// skinned on the device, the rectangles of their boxes where boxesFor has
// them (rects); else their triangles. False when that cannot be told.
template <class BoxesFor>
bool AddCaster(GeomObject& object, const D3DXMATRIX& viewProjection, const D3DVIEWPORT9& viewport,
               CTriangleCoverage& triangles, RECT& rect, std::vector<RECT>& rects, std::vector<D3DXVECTOR4>& corners,
               BoxesFor&& boxesFor)
{
    D3DXMATRIX toClip;
    D3DXMatrixMultiply(&toClip, &object.GetWorldMatrix(), &viewProjection);
    for (unsigned i = 0; i < object.GetNumMeshes(); ++i) {
        Mesh* mesh = object.GetMesh(i);
        if (object.GetMeshFrameKeyCount() != 0) {
            if (!WidenRectByBox(rect, mesh->GetBoundsMin(), mesh->GetBoundsMax(), toClip, viewport))
                return false;
            if (mesh->GetHardwareSkinning() && !WidenBySkinnedMesh(rect, *mesh, viewProjection, viewport))
                return false;
            continue;
        }
        if (mesh->GetHardwareSkinning())
            if (const SkinnedCasterBoxes* boxes = boxesFor(*mesh))
                if (AppendSkinnedCasterRects(*boxes, *mesh, viewProjection, viewport, rects))
                    continue;
        if (!ClipCorners(*mesh, toClip, viewProjection, corners))
            return false;
        const std::vector<uint16_t>& indices = mesh->GetIndexData();
        const size_t count = std::min<size_t>(indices.size(), size_t(mesh->GetFaceCount()) * 3);
        const float* points = reinterpret_cast<const float*>(corners.data());
        if (!triangles.AddTriangles(points, corners.size(), indices.data(), count))
            return false;
    }
    return true;
}

// A bone's box is cut across its longest side into this many slabs: a limb
// is rarely straight along a side of the box, and the slabs follow its
// outline. Eight made the blur draw no more than the triangles' own
// coverage did, in fewer rectangles; fewer slabs make it draw more.
constexpr int kSlabsPerBone = 8;

// The bones (slots) that move a skinned vertex, weighed as the skinning
// stream carries them: an absent bone weighs nothing, the fourth weight
// completes the sum. A weight too small to move the vertex by a fraction of
// a pixel does not count. False at a weight outside 0..1.
bool VertexBones(const BlendRecord& b, size_t boneCount, size_t (&slots)[4], int& count)
{
    float rest = 1.0f;
    count = 0;
    for (int k = 0; k < 4; ++k) {
        const size_t slot = b.bones[k] == 255 ? 0 : b.bones[k];
        const float weight = k < 3 ? (b.bones[k] == 255 ? 0.0f : b.weights[k]) : rest;
        if (k < 3)
            rest -= weight;
        if (std::fabs(weight) <= 1e-5f)
            continue;
        if (weight < 0.0f || weight > 1.0f + 1e-5f || slot >= boneCount)
            return false;
        slots[count++] = slot;
    }
    return true;
}

}  // namespace

SkinnedCasterBoxes MakeSkinnedCasterBoxes(const Mesh& mesh)
{
    SkinnedCasterBoxes out;
    const std::vector<BYTE>& vertices = mesh.GetVertexData();
    const std::vector<BlendRecord>& blend = mesh.GetBlendData();
    const std::vector<uint16_t>& indices = mesh.GetIndexData();
    out.mesh = &mesh;
    out.vertices = vertices.data();
    out.vertexBytes = vertices.size();
    out.blend = blend.data();
    out.blendCount = blend.size();
    out.boneCount = mesh.GetBoneObjects().size();
    const size_t stride = mesh.GetStride();
    if (!mesh.AreBonesResolved() || out.boneCount == 0 || mesh.GetBoneOffsets().size() != out.boneCount ||
        stride < 12 || out.boneCount * kSlabsPerBone > 65535)
        return out;
    const size_t count = vertices.size() / stride;
    if (blend.size() < count)
        return out;
    const auto position = [&](size_t v) {
        D3DXVECTOR3 p;
        std::memcpy(&p, &vertices[v * stride], sizeof p);
        return p;
    };
    // Each bone's box over the vertices it moves, then each vertex into the
    // slab of each of its bones' boxes that holds it.
    constexpr float kBig = 3.4e38f;
    std::vector<D3DXVECTOR3> lo(out.boneCount, D3DXVECTOR3(kBig, kBig, kBig));
    std::vector<D3DXVECTOR3> hi(out.boneCount, D3DXVECTOR3(-kBig, -kBig, -kBig));
    size_t slots[4];
    int n = 0;
    for (size_t v = 0; v < count; ++v) {
        if (!VertexBones(blend[v], out.boneCount, slots, n))
            return out;
        const D3DXVECTOR3 p = position(v);
        for (int k = 0; k < n; ++k) {
            D3DXVec3Minimize(&lo[slots[k]], &lo[slots[k]], &p);
            D3DXVec3Maximize(&hi[slots[k]], &hi[slots[k]], &p);
        }
    }
    const size_t cells = out.boneCount * kSlabsPerBone;
    std::vector<D3DXVECTOR3> cellLo(cells, D3DXVECTOR3(kBig, kBig, kBig));
    std::vector<D3DXVECTOR3> cellHi(cells, D3DXVECTOR3(-kBig, -kBig, -kBig));
    std::vector<uint16_t> vertexCells(count * 4);  // up to four per vertex
    std::vector<uint8_t> vertexCellCount(count);
    for (size_t v = 0; v < count; ++v) {
        VertexBones(blend[v], out.boneCount, slots, n);
        const D3DXVECTOR3 p = position(v);
        for (int k = 0; k < n; ++k) {
            const D3DXVECTOR3 size = hi[slots[k]] - lo[slots[k]];
            const int axis = size.x >= size.y && size.x >= size.z ? 0 : size.y >= size.z ? 1 : 2;
            const float from = (&lo[slots[k]].x)[axis], length = (&size.x)[axis];
            const int slab = length > 0.0f
                                 ? std::clamp(int(((&p.x)[axis] - from) / length * float(kSlabsPerBone)), 0,
                                              kSlabsPerBone - 1)
                                 : 0;
            const size_t cell = slots[k] * kSlabsPerBone + size_t(slab);
            D3DXVec3Minimize(&cellLo[cell], &cellLo[cell], &p);
            D3DXVec3Maximize(&cellHi[cell], &cellHi[cell], &p);
            vertexCells[v * 4 + vertexCellCount[v]++] = uint16_t(cell);
        }
    }
    // A triangle lies within the boxes of its corners' cells taken
    // together, wherever the bones place them: its group. Groups held in
    // another group add nothing to where the mesh can draw.
    std::vector<std::vector<uint16_t>> groups;
    const size_t indexCount = std::min<size_t>(indices.size(), size_t(mesh.GetFaceCount()) * 3);
    for (size_t t = 0; t + 3 <= indexCount; t += 3) {
        std::vector<uint16_t> group;
        for (size_t c = 0; c < 3; ++c) {
            const size_t v = indices[t + c];
            if (v >= count)
                return out;
            group.insert(group.end(), &vertexCells[v * 4], &vertexCells[v * 4] + vertexCellCount[v]);
        }
        std::sort(group.begin(), group.end());
        group.erase(std::unique(group.begin(), group.end()), group.end());
        if (!group.empty())
            groups.push_back(std::move(group));
    }
    std::sort(groups.begin(), groups.end(),
              [](const auto& a, const auto& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    std::vector<size_t> kept;  // larger groups come first: a group can be held only in one kept before it
    for (size_t g = 0; g < groups.size(); ++g) {
        bool held = false;
        for (size_t k = 0; k < kept.size() && !held; ++k)
            held = std::includes(groups[kept[k]].begin(), groups[kept[k]].end(), groups[g].begin(), groups[g].end());
        if (!held)
            kept.push_back(g);
    }
    // Only the cells some group uses, numbered anew.
    std::vector<int> box(cells, -1);
    out.groupStart.push_back(0);
    for (size_t g : kept) {
        for (uint16_t cell : groups[g]) {
            if (box[cell] < 0) {
                box[cell] = int(out.boxBone.size());
                out.boxBone.push_back(uint16_t(cell / kSlabsPerBone));
                out.boxCorners.insert(out.boxCorners.end(), {cellLo[cell].x, cellLo[cell].y, cellLo[cell].z,
                                                             cellHi[cell].x, cellHi[cell].y, cellHi[cell].z});
            }
            out.groupBoxes.push_back(uint16_t(box[cell]));
        }
        out.groupStart.push_back(uint32_t(out.groupBoxes.size()));
    }
    out.usable = true;
    return out;
}

bool AppendSkinnedCasterRects(const SkinnedCasterBoxes& boxes, const Mesh& mesh, const D3DXMATRIX& viewProjection,
                              const D3DVIEWPORT9& viewport, std::vector<RECT>& rects)
{
    const auto& bones = mesh.GetBoneObjects();
    const auto& offsets = mesh.GetBoneOffsets();
    if (!boxes.usable || bones.size() != boxes.boneCount || offsets.size() != boxes.boneCount)
        return false;
    const std::vector<D3DXMATRIX> boneToClip = BonesToClip(mesh, viewProjection);
    // Each box's extent on the target (x low, y low, x high, y high), its
    // corners as the bone places them.
    const size_t count = boxes.boxBone.size();
    std::vector<Floats> extent(count);
    const Floats scale = {0.5f * float(viewport.Width), -0.5f * float(viewport.Height), 0, 0};
    const Floats origin = {float(viewport.X) + 0.5f * float(viewport.Width),
                           float(viewport.Y) + 0.5f * float(viewport.Height), 0, 0};
    for (size_t b = 0; b < count; ++b) {
        const D3DXMATRIX& m = boneToClip[boxes.boxBone[b]];
        const float* lo = &boxes.boxCorners[b * 6];
        const float* hi = lo + 3;
        const Floats base = Place(D3DXVECTOR3(lo[0], lo[1], lo[2]), m);
        const Floats dx = (hi[0] - lo[0]) * Row(m, 0), dy = (hi[1] - lo[1]) * Row(m, 1),
                     dz = (hi[2] - lo[2]) * Row(m, 2);
        Floats least = {3.4e38f, 3.4e38f, 0, 0}, most = {-3.4e38f, -3.4e38f, 0, 0};
        for (int i = 0; i < 8; ++i) {
            Floats c = base;
            if (i & 1)
                c += dx;
            if (i & 2)
                c += dy;
            if (i & 4)
                c += dz;
            if (!(c[3] > 1e-4f))
                return false;
            const Floats at = c / c[3] * scale + origin;
            least = at < least ? at : least;
            most = at > most ? at : most;
        }
        extent[b] = Floats{least[0], least[1], most[0], most[1]};
    }
    const float limit = WidenLimit(viewport);
    const LONG left = LONG(viewport.X), top = LONG(viewport.Y), right = LONG(viewport.X + viewport.Width),
               bottom = LONG(viewport.Y + viewport.Height);
    for (size_t g = 0; g + 1 < boxes.groupStart.size(); ++g) {
        Floats e = extent[boxes.groupBoxes[boxes.groupStart[g]]];
        for (uint32_t k = boxes.groupStart[g] + 1; k < boxes.groupStart[g + 1]; ++k) {
            const Floats f = extent[boxes.groupBoxes[k]];
            e = Floats{std::min(e[0], f[0]), std::min(e[1], f[1]), std::max(e[2], f[2]), std::max(e[3], f[3])};
        }
        // A pixel to spare for rasterising, as for any box, then within the target.
        RECT r = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        WidenRectByPoint(r, e[0], e[1], limit);
        WidenRectByPoint(r, e[2], e[3], limit);
        r = {std::max(left, r.left), std::max(top, r.top), std::min(right, r.right), std::min(bottom, r.bottom)};
        if (r.left < r.right && r.top < r.bottom)
            rects.push_back(r);
    }
    return true;
}

D3DCOLOR ShadowCasterColour(const D3DXCOLOR& shadow, const float* volumeFactor)
{
    D3DXCOLOR c = shadow;
    if (volumeFactor) {
        const float f = *volumeFactor;
        c = D3DXCOLOR(0.5f, 0.5f, 0.5f, 1.0f) * (1.0f - f) + shadow * f;
    }
    return (DWORD(ShadowChannel(c.a)) << 24) | (DWORD(ShadowChannel(c.r)) << 16) | (DWORD(ShadowChannel(c.g)) << 8) |
           DWORD(ShadowChannel(c.b));
}

void ResetShadowColour()
{
    g_bShadowColourRead = false;
}

void TarnhollowProduct::InitProjectionShadows()
{
    LogPrint(&g_MainLog, "InitProjectionShadows\n");
    TuningControl& tuning = m_Host.GetTuning();
    IDirect3DDevice9* device = m_Host.GetDevice();
    int w = static_cast<int>(*tuning.GetValuePtr("Shadow.Texture.Width", 1024.0f));
    int h = static_cast<int>(*tuning.GetValuePtr("Shadow.Texture.Height", 1024.0f));
    if (m_nShadowQuality != 1) {
        w /= 2;
        h /= 2;
    }
    HRESULT hr = m_ShadowTarget.Create(device, false, UINT(w), UINT(h), D3DFMT_UNKNOWN, nullptr);
    if (FAILED(hr) && m_nShadowQuality == 1)
        hr = m_ShadowTarget.Create(device, false, UINT(w / 2), UINT(h / 2), D3DFMT_UNKNOWN, nullptr);
    if (!m_ShadowTarget.IsCreated()) {
        m_bProjectionShadowsEnabled = false;
        return;
    }

    m_pShadowCamera = m_pScene->GetCamera("Cam_shadow01");
    if (m_pShadowCamera) {
        Camera* camera = m_pShadowCamera;
        tuning.AddParameterLink("Shadow.CameraFov", [camera](float fov) { camera->SetFov(fov); });
        tuning.AddParameterLink("Shadow.AspectRatio", [camera](float aspect) { camera->SetAspect(aspect); });
    }

    m_pShadowMaterial = std::make_unique<Material>();
    m_pShadowMaterial->SetName("ShadowMaterial");
    D3DMATERIAL9& colours = m_pShadowMaterial->GetColours();
    colours = D3DMATERIAL9{};
    colours.Diffuse = {0, 0, 0, 1};
    colours.Ambient = {1, 1, 1, 1};
    m_pShadowMaterial->SetMapPresent(MapDiffuse, true);

    const int blurSize = static_cast<int>(ReadLeafValue("Shadow.Blur.ResultTextureSize"));
    if (!m_ShadowTarget.GetTexture())
        m_ShadowTarget.CreateRenderTarget();
    m_SkinnedCasterBoxes.clear();  // meshes of an earlier scene
    m_pShadowBlur = std::make_unique<CRandomBlur>(device, m_ShadowTarget.GetTexture(), blurSize, blurSize, false);
    CRandomBlur* blur = m_pShadowBlur.get();
    tuning.AddParameterLink("Shadow.Blur.TotalBlur", [blur](float v) { blur->SetTotalBlur(static_cast<int>(v)); });

    m_pProjectionShadows = std::make_unique<ProjectionShadows>(m_pScene);
    m_pProjectionShadows->AddCamera(m_pScene->GetCurrentCamera());
    m_pProjectionShadows->AddProjectionCamera(m_pShadowCamera);

    // The blur draws, and drawing needs a scene open on the device.
    IDirect3DTexture9* texture = nullptr;
    if (SUCCEEDED(device->BeginScene())) {
        texture = m_pShadowBlur->Render();
        device->EndScene();
    }
    if (!texture)
        return;
    m_pProjectionShadows->SetTexture(texture);
    m_pProjectionShadows->ValidateDevice();

    std::vector<std::string> receivers;
    LoadStringsFile("shadowed.txt", receivers);
    for (const std::string& name : receivers) {
        GeomObject* source = m_pScene->GetGeomObject(name);
        if (!source)
            continue;
        GeomObject* clone = source->Clone("ShadowedObject", m_pScene, nullptr, false, false, true);
        m_ShadowReceivers.emplace_back(clone);
        // The receiver takes the projection over its diffuse map alone.
        for (unsigned i = 0; i < clone->GetNumMeshes(); ++i)
            if (Material* material = clone->GetMesh(i)->GetMaterial())
                for (int slot : {MapLight, MapAlpha, MapEnvAlpha, MapEnvironment, MapBump})
                    material->SetMapPresent(slot, false);
        m_pProjectionShadows->AddShadowedObject(clone);
    }

    UnitShadowEntry rope;
    for (const char* name : {"Rope01", "Rope02"})
        if (GeomObject* object = m_pScene->GetGeomObject(name))
            rope.objects.push_back(object);
    m_ShadowCasters.push_back(rope);
}

void TarnhollowProduct::RenderProjectionShadows()
{
    if (!m_ShadowTarget.IsCreated())
        return;
    IDirect3DDevice9* device = m_Host.GetDevice();
    D3DPERF_BeginEvent(0, L"Render_shadow_casters");
    if (SUCCEEDED(m_ShadowTarget.Begin(false))) {
        if (!g_bShadowColourRead) {
            g_ShadowColour = D3DXCOLOR(ReadLeafValue("Shadow.Color.R"), ReadLeafValue("Shadow.Color.G"),
                                       ReadLeafValue("Shadow.Color.B"), 1.0f);
            g_bShadowColourRead = true;
        }
        if (m_pShadowCamera)
            m_pShadowCamera->Apply(device);
        // Only what the last pass drew is not grey any more, unless the
        // texture is new or that pass's extent is unknown.
        if (!m_ShadowDrawn || m_nShadowTargetCreation != m_ShadowTarget.GetCreationCount()) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET, kShadowClear, 1.0f, 0);
        } else if (!m_ShadowDrawn->empty()) {
            std::vector<D3DRECT> drawn;
            for (const RECT& r : *m_ShadowDrawn)
                drawn.push_back({r.left, r.top, r.right, r.bottom});
            device->Clear(DWORD(drawn.size()), drawn.data(), D3DCLEAR_TARGET, kShadowClear, 1.0f, 0);
        }
        m_nShadowTargetCreation = m_ShadowTarget.GetCreationCount();
        m_ShadowDrawn.reset();
        for (const UnitShadowEntry& entry : m_ShadowCasters) {
            for (GeomObject* object : entry.objects) {
                for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
                    const float* factor = entry.volumeRecord ? &entry.volumeRecord->ambientFactor : nullptr;
                    object->SetAmbientColor(ShadowCasterColour(g_ShadowColour, factor));
                    Mesh* mesh = object->GetMesh(i);
                    Material* own = mesh->GetMaterial();
                    Material* flat = mesh->GetHardwareSkinning() && m_pSkinShadowMaterial ? m_pSkinShadowMaterial
                                                                                          : m_pShadowMaterial.get();
                    mesh->SetMaterial(flat);
                    device->SetPixelShader(nullptr);
                    object->RenderMesh(device, i);
                    mesh->SetMaterial(own);
                    object->EnableAmbient(false, true);
                }
            }
        }
        m_ShadowTarget.End();
        // Outside the casters the target stays the cleared grey: the blur
        // need redraw only what they reach.
        if (m_pShadowBlur && m_pShadowCamera) {
            D3DXMATRIX viewProjection;
            D3DXMatrixMultiply(&viewProjection, &m_pShadowCamera->GetViewMatrix(),
                               &m_pShadowCamera->GetProjectionMatrix());
            const D3DVIEWPORT9& viewport = *m_ShadowTarget.GetViewport();
            CTriangleCoverage triangles(viewport);
            std::vector<RECT> coverage, rects;
            std::vector<D3DXVECTOR4> corners;
            // A skinned mesh's boxes, made again when what they were made from changed.
            const auto boxesFor = [this](const Mesh& mesh) -> const SkinnedCasterBoxes* {
                const BlendRecord* blend = mesh.GetBlendData().data();
                for (SkinnedCasterBoxes& boxes : m_SkinnedCasterBoxes)
                    if (boxes.mesh == &mesh) {
                        if (boxes.vertices != mesh.GetVertexData().data() ||
                            boxes.vertexBytes != mesh.GetVertexData().size() || boxes.blend != blend ||
                            boxes.blendCount != mesh.GetBlendData().size() ||
                            boxes.boneCount != mesh.GetBoneObjects().size() ||
                            (!boxes.usable && mesh.AreBonesResolved()))
                            boxes = MakeSkinnedCasterBoxes(mesh);
                        return &boxes;
                    }
                m_SkinnedCasterBoxes.push_back(MakeSkinnedCasterBoxes(mesh));
                return &m_SkinnedCasterBoxes.back();
            };
            bool known = true;
            for (const UnitShadowEntry& entry : m_ShadowCasters)
                for (GeomObject* object : entry.objects) {
                    // A person out of the day's scene draws nothing above.
                    if (!object->IsVisible())
                        continue;
                    RECT rect = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
                    rects.clear();
                    known = known &&
                            AddCaster(*object, viewProjection, viewport, triangles, rect, rects, corners, boxesFor);
                    if (known && rect.left < rect.right && rect.top < rect.bottom)
                        coverage.push_back(rect);
                    // One caster's boxes overlap: fewer rectangles for the blur's own merges.
                    if (known && !rects.empty()) {
                        MergeCoverageRects(rects);
                        coverage.insert(coverage.end(), rects.begin(), rects.end());
                    }
                }
            if (known) {
                triangles.AppendRects(coverage);
                m_ShadowDrawn = coverage;
                m_pShadowBlur->SetSourceCoverage(std::move(coverage));
            }
        }
    }
    D3DPERF_EndEvent();
    Camera* camera = m_pScene->GetCurrentCamera();
    if (camera)
        camera->Apply(device);
    if (!m_ShadowTarget.GetTexture())
        m_ShadowTarget.CreateRenderTarget();
    if (m_pShadowBlur) {
        m_pShadowBlur->SetSourceTexture(m_ShadowTarget.GetTexture());
        // Only what the receivers in view can sample need be blurred now.
        if (m_bLimitShadowBlur && m_pProjectionShadows && m_pProjectionShadows->IsEnabled())
            if (auto region = m_pProjectionShadows->GetSampledRegion(camera, UINT(m_pShadowBlur->GetWidth()),
                                                                     UINT(m_pShadowBlur->GetHeight())))
                m_pShadowBlur->SetResultRegion(std::move(*region));
        D3DPERF_BeginEvent(0, L"Blur_shadow");
        IDirect3DTexture9* blurred = m_pShadowBlur->Render();
        D3DPERF_EndEvent();
        if (m_pProjectionShadows)
            m_pProjectionShadows->SetTexture(blurred);
    }
    if (!m_pProjectionShadows)
        return;
    m_pProjectionShadows->AddCamera(camera);
    if (m_pProjectionShadows->IsEnabled() && camera && m_pShadowCamera)
        m_pProjectionShadows->UpdateTextureMatrix();
    D3DPERF_BeginEvent(0, L"Render_shadow_receivers");
    m_pProjectionShadows->Render(camera);
    D3DPERF_EndEvent();
}

void TarnhollowProduct::InitShadowVolumes()
{
    LogPrint(&g_MainLog, "InitShadowVolumes\n");
    m_pScene->GetRoot()->Update();
    m_pShadowVolumes = std::make_unique<ShadowVolumes>(m_pScene);
    std::vector<std::string> names;
    for (GeomObjectIterator it(m_pScene->FindObjects("Shadow_[bB]ox\\d+")); it.NotAtEnd(); it.Advance())
        names.push_back(it.Current()->GetName());
    for (const std::string& name : names)
        m_pShadowVolumes->AddVolume(name);
    // People darken inside the volumes; their shadows fade with them.
    for (UnitShadowEntry& entry : m_ShadowCasters) {
        CUnit* unit = entry.unit;
        if (!unit || !unit->m_pGeometry || !unit->m_pRootObject)
            continue;
        m_pShadowVolumes->AddShadowedObject(unit->m_pGeometry->GetName(), unit->m_pRootObject->GetName());
        entry.volumeRecord = m_pShadowVolumes->FindShadowedObject(unit->m_pGeometry->GetName());
    }
    // Volume k of the keys counts in the order the volumes were added.
    std::vector<ShadowVolume*> numbered;
    for (const auto& group : m_pShadowVolumes->GetGroups())
        for (const auto& volume : group)
            numbered.push_back(volume.get());
    TuningControl& tuning = m_Host.GetTuning();
    ShadowVolumes* volumes = m_pShadowVolumes.get();
    for (int k = 1; k <= static_cast<int>(numbered.size()); ++k) {
        ShadowVolume* volume = numbered[size_t(k - 1)];
        tuning.AddParameterLink(FormatString("ShadowVolumes.MinFactor_%02i", k),
                                [volume](float factor) { volume->SetFactor(factor); });
        tuning.AddParameterLink(FormatString("ShadowVolumes.FadeTime_%02i", k),
                                [volumes, k](float seconds) { volumes->SetFadeTime(k - 1, seconds); });
    }
}
