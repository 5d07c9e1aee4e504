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
    std::vector<D3DXMATRIX> boneToClip(bones.size());
    for (size_t i = 0; i < bones.size(); ++i) {
        D3DXMATRIX bone = offsets[i];
        if (bones[i])
            D3DXMatrixMultiply(&bone, &offsets[i], &bones[i]->GetWorldMatrix());
        else
            D3DXMatrixIdentity(&bone);
        D3DXMatrixMultiply(&boneToClip[i], &bone, &viewProjection);
    }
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

// Where one caster object can have drawn in the shadow target: its meshes'
// triangles, or, for meshes whose vertices a vertex animation moves, their
// boxes (rect). False when that cannot be told.
bool AddCaster(GeomObject& object, const D3DXMATRIX& viewProjection, const D3DVIEWPORT9& viewport,
               CTriangleCoverage& triangles, RECT& rect, std::vector<D3DXVECTOR4>& corners)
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

}  // namespace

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
            std::vector<RECT> coverage;
            std::vector<D3DXVECTOR4> corners;
            bool known = true;
            for (const UnitShadowEntry& entry : m_ShadowCasters)
                for (GeomObject* object : entry.objects) {
                    RECT rect = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
                    known = known && AddCaster(*object, viewProjection, viewport, triangles, rect, corners);
                    if (known && rect.left < rect.right && rect.top < rect.bottom)
                        coverage.push_back(rect);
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
