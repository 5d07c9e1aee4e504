// Projected shadows.
#include "Nature/ProjectionShadows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Graphics/BlurRender.h"
#include "Graphics/Map.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/SavedBindings.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Storage/Storage.h"
#include "Utils/Log.h"

namespace {

// Lays a projector camera's shadow picture over listed scene objects by drawing their meshes again
// with multiplying fixed-function states, and works out which texels of the picture such a draw
// can sample. Both cameras must be set and ValidateDevice must succeed first, because Update and
// Render return at once while m_bEnabled is false. Update then stores the viewing camera and
// rebuilds m_TextureMatrix, which Render uses through SetShadowStates without recomputing it.
// GetSampledRegion needs none of those states: it keeps mesh triangles as the projector sees them,
// along with its last answer, and redoes only what changed.
DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Texture space from clip space: x from -1..1 to 0..1, y from 1..-1 to 0..1.
const D3DXMATRIX kBias(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);

}  // namespace

ProjectionShadows::ProjectionShadows(Scene* scene)
    : m_pStateManager(CRenderStateManager::Instance()), m_pScene(scene)
{
    D3DXMatrixIdentity(&m_TextureMatrix);
}

ProjectionShadows::~ProjectionShadows()
{
    if (m_bOwnsTexture && m_pTexture)
        m_pTexture->Release();
}

void ProjectionShadows::LoadTexture(const std::string& fileName)
{
    if (m_bOwnsTexture && m_pTexture)
        m_pTexture->Release();
    // Cleared before the file is opened, so that the early return for a missing file does not
    // leave a pointer to the texture just released.
    m_pTexture = nullptr;
    m_bOwnsTexture = true;
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(fileName.c_str());
    if (!file) {
        LogPrint(&g_MainLog, "Error: Failed to open projection texture file name \"%s\".\n", fileName.c_str());
        return;
    }
    std::vector<BYTE> bytes(file->GetSize());
    if (!bytes.empty())
        file->Read(bytes.data(), UINT(bytes.size()));
    storage->CloseFile(file);
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(m_pStateManager->CreateTextureFromFileInMemoryEx(bytes.data(), UINT(bytes.size()), D3DX_DEFAULT,
                                                               D3DX_DEFAULT, 1, D3DFMT_A8R8G8B8, D3DX_FILTER_TRIANGLE,
                                                               D3DX_FILTER_TRIANGLE, nullptr, &texture)))
        texture = nullptr;
    m_pTexture = texture;
}

void ProjectionShadows::SetTexture(IDirect3DTexture9* texture)
{
    // A loaded texture is ours to release before a borrowed one takes its place.
    if (m_bOwnsTexture && m_pTexture && m_pTexture != texture)
        m_pTexture->Release();
    // The pointer is stored without AddRef, so the caller must keep the texture alive for as long
    // as it is set here.
    m_pTexture = texture;
    m_bOwnsTexture = false;
}

void ProjectionShadows::AddCamera(Camera* camera)
{
    // A null camera is logged but still stored, which makes UpdateTextureMatrix, ValidateDevice
    // and Render return early until a real one is set.
    if (!camera)
        LogPrint(&g_MainLog, "ERROR: Trying to add NULL as camera for projection shadows\n");
    m_pCamera = camera;
}

void ProjectionShadows::AddProjectionCamera(Camera* camera)
{
    if (!camera)
        LogPrint(&g_MainLog, "ERROR: Trying to add NULL as proj camera for projection shadows\n");
    m_pProjectionCamera = camera;
}

void ProjectionShadows::AddShadowedObject(const std::string& name)
{
    GeomObject* object = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
    if (!object) {
        LogPrint(&g_MainLog, "ERROR: Trying to add NULL to shadowed objects. Object name: \"%s\"\n", name.c_str());
        return;
    }
    // Duplicates are not filtered. An object listed twice is drawn twice by Render, so a texel
    // that halves the frame would leave a quarter of it.
    m_ShadowedObjects.push_back(object);
}

void ProjectionShadows::AddAlphaShadowedObject(const std::string& name)
{
    GeomObject* object = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
    if (!object) {
        LogPrint(&g_MainLog, "ERROR: Trying to add NULL to alpha shadowed objects. Object name: \"%s\"\n",
                 name.c_str());
        return;
    }
    m_AlphaShadowedObjects.push_back(object);
}

void ProjectionShadows::UpdateTextureMatrix()
{
    if (!m_pCamera || !m_pProjectionCamera)
        return;
    // Both view matrices are brought up to date before they are read below; otherwise a camera
    // moved since its last update would contribute its old position.
    m_pCamera->UpdateViewMatrix();
    m_pProjectionCamera->UpdateViewMatrix();
    D3DXMATRIX inverseView;
    // The device supplies camera-space positions as texture coordinates, so the chain first undoes
    // the viewing camera's view to get back to world space. With row vectors the product reads
    // left to right: inverse view, projector view, projector projection, bias.
    D3DXMatrixInverse(&inverseView, nullptr, &m_pCamera->GetViewMatrix());
    D3DXMATRIX m;
    D3DXMatrixMultiply(&m, &inverseView, &m_pProjectionCamera->GetViewMatrix());
    D3DXMatrixMultiply(&m, &m, &m_pProjectionCamera->GetProjectionMatrix());
    // The bias is applied before the divide by w, which works because its offsets are multiplied
    // by w too. Clip position (2, 2, z, 4) becomes x = 1 + 2 = 3 and y = -1 + 2 = 1, and dividing
    // by 4 gives texture position (0.75, 0.25).
    D3DXMatrixMultiply(&m_TextureMatrix, &m, &kBias);
}

void ProjectionShadows::Update(Camera* camera)
{
    if (!m_bEnabled)
        return;
    // The matrix contains the inverse of this camera's view, so this has to run after the camera
    // has moved and before Render. With an older matrix the shadow would slide across the objects.
    m_pCamera = camera;
    if (m_pCamera && m_pProjectionCamera)
        UpdateTextureMatrix();
}

void ProjectionShadows::SetShadowStates()
{
    CRenderStateManager* rsm = m_pStateManager;
    // Stage 0 passes the texel through untouched, ignoring vertex colour and lighting, since the
    // blend below needs the plain shadow value.
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // Coordinates outside 0..1 take the border colour; wrapping would repeat the shadow across the
    // scene and clamping would smear its edge texels.
    rsm->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
    rsm->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
    rsm->SetSamplerState(0, D3DSAMP_BORDERCOLOR, kBorderColour);
    if (IDirect3DDevice9* device = rsm->GetDevice())
        device->SetTexture(0, m_pTexture);
    // Texture coordinates are generated from the camera-space position, so the meshes need no
    // texture coordinates of their own for this pass.
    rsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
    // All four components leave the texture matrix, and the first ones are divided by the fourth
    // for each pixel, which gives the projector its perspective.
    rsm->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
    rsm->SetTransform(D3DTS_TEXTURE0, &m_TextureMatrix);
    rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    // Source times destination plus destination times source is twice their product. A texel of
    // 0x40 is about 0.25, so the frame keeps about half its brightness there.
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
    // Render states are DWORDs, and this one expects the bit pattern of a float. A numeric cast of
    // -0.0002 would give 0 and lose the bias, which pulls the second draw slightly towards the
    // viewer so that it does not fight with the same surface already drawn.
    rsm->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(kDepthBias));
    // The pass only tints surfaces, so it leaves the depth buffer as it was.
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
}

// The shadow states for a mesh whose own texture cuts holes: the border is
// white and transparent, the grey factor is added and taken off again around
// the stage that tests the material's own alpha.
void ProjectionShadows::SetAlphaShadowStates(GeomObject* object, unsigned meshIndex)
{
    // The common states come first because the lines below override some of them: the border
    // colour, stage 1 and the alpha test.
    SetShadowStates();
    CRenderStateManager* rsm = m_pStateManager;
    rsm->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x00FFFFFF);
    rsm->SetRenderState(D3DRS_TEXTUREFACTOR, kBorderColour);
    // Adding the grey and taking it off again caps the colour at mid-grey. 0x40 becomes 0xBF and
    // then 0x40 again, while 0xFF saturates at 0xFF and comes back as 0x80, which doubled leaves
    // the frame nearly unchanged. This is how the white border ends up neutral.
    rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    rsm->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    rsm->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    rsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    rsm->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
    rsm->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
    rsm->SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    rsm->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(2, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    Material* material = object->GetMesh(meshIndex)->GetMaterial();
    IDirect3DBaseTexture9* own = nullptr;
    if (material) {
        Map* map = material->IsMapPresent(MapDiffuseAlpha) ? static_cast<Map*>(material->GetDiffuseAlphaMap())
                                                            : static_cast<Map*>(material->GetAlphaMap());
        // The first frame stands for the whole map, and a map without frames binds no texture.
        own = map->GetFrameCount() > 0 ? map->GetFrames()[0] : nullptr;
        rsm->SetRenderState(D3DRS_ALPHAREF, DWORD(material->GetAlphaRef()));
    }
    if (IDirect3DDevice9* device = rsm->GetDevice())
        device->SetTexture(3, own);
    // Stage 3 carries the colour on from stage 2 but replaces the alpha with that of the
    // material's own texture, so the alpha test cuts the shadow with the same holes as the mesh.
    rsm->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(3, D3DTSS_COLORARG1, D3DTA_CURRENT);
    rsm->SetTextureStageState(3, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(3, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    rsm->SetTextureStageState(4, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rsm->SetTextureStageState(4, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

bool ProjectionShadows::ValidateDevice()
{
    // Without both cameras the check is not made and m_bEnabled keeps its earlier value; the other
    // failure paths set it to false.
    if (!m_pCamera || !m_pProjectionCamera)
        return false;
    m_bEnabled = true;
    IDirect3DDevice9* device = m_pStateManager->GetDevice();
    if (!device)
        return m_bEnabled = false;
    CSavedBindings bindings(device, 4, {D3DTS_TEXTURE0});
    // The stages are validated as drawn: without shaders.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // Sets the states for mesh after mesh and asks the device whether it can draw with them,
    // stopping at the first refusal. Both ways out pop the states pushed for the current object,
    // so the push and pop counts stay equal.
    auto validate = [&](const std::vector<GeomObject*>& objects, bool alpha) {
        for (GeomObject* object : objects) {
            m_pStateManager->PushStates();
            for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
                if (alpha)
                    SetAlphaShadowStates(object, i);
                else
                    SetShadowStates();
                DWORD passes = 0;
                if (FAILED(device->ValidateDevice(&passes))) {
                    m_pStateManager->PopStates();
                    return false;
                }
            }
            m_pStateManager->PopStates();
        }
        return true;
    };
    if (!validate(m_ShadowedObjects, false) || !validate(m_AlphaShadowedObjects, true))
        return m_bEnabled = false;
    // Reached only when every combination was accepted. The light map flag is cleared on the
    // material itself, so other meshes sharing that material lose it as well.
    for (GeomObject* object : m_ShadowedObjects)
        for (unsigned i = 0; i < object->GetNumMeshes(); ++i)
            if (Material* material = object->GetMesh(i)->GetMaterial())
                material->SetMapPresent(MapLight, false);
    return true;
}

size_t ProjectionShadows::GetSampledMesh(const GeomObject* object, unsigned mesh, const D3DXMATRIX& toProjector,
                                         const BYTE* vertices, uint32_t stride, size_t vertexCount,
                                         const uint16_t* indices, uint32_t faces, UINT width, UINT height)
{
    // A linear search by object and mesh number. Entries are only appended, so an index stays
    // valid until GetSampledRegion clears the list; a reference may not, as emplace_back can move
    // the elements.
    size_t index = 0;
    while (index < m_SampledMeshes.size() &&
           (m_SampledMeshes[index].object != object || m_SampledMeshes[index].mesh != mesh))
        ++index;
    if (index == m_SampledMeshes.size()) {
        m_SampledMeshes.emplace_back();
        m_SampledMeshes.back().object = object;
        m_SampledMeshes.back().mesh = mesh;
    }
    SampledMesh& kept = m_SampledMeshes[index];
    // The kept picture is reused only if the matrix, vertex count, indices and positions all match
    // bit for bit. Version 0 marks an entry that has not been built yet. Width and height are not
    // compared, because the caller empties the list when they change.
    if (kept.version != 0 && std::memcmp(&kept.toProjector, &toProjector, sizeof toProjector) == 0 &&
        kept.positions.size() == vertexCount * 12 && kept.indices.size() == size_t(faces) * 3 &&
        (faces == 0 || std::memcmp(kept.indices.data(), indices, kept.indices.size() * sizeof(uint16_t)) == 0)) {
        bool same = true;
        // Only the first 12 bytes of each vertex, its position, are compared; changes to normals
        // or texture coordinates do not move the triangle in the picture.
        for (size_t v = 0; v < vertexCount && same; ++v)
            same = std::memcmp(&kept.positions[v * 12], vertices + v * stride, 12) == 0;
        if (same)
            return index;
    }
    // The new version tells GetSampledRegion that an answer built from the earlier contents of
    // this entry no longer holds.
    ++kept.version;
    kept.toProjector = toProjector;
    kept.positions.resize(vertexCount * 12);
    for (size_t v = 0; v < vertexCount; ++v)
        std::memcpy(&kept.positions[v * 12], vertices + v * stride, 12);
    kept.indices.assign(indices, indices + size_t(faces) * 3);
    kept.indicesInRange = true;
    kept.refused.assign(faces, 0);
    // The spans of triangle t run from firstSpan[t] up to firstSpan[t + 1]. If three triangles
    // yield 3, 0 and 2 spans, the array holds 0, 3, 3, 5; the extra last entry closes the final
    // triangle.
    kept.firstSpan.assign(size_t(faces) + 1, 0);
    kept.spans.clear();
    // The texture's texels as a target's pixels: a pixel centre a triangle
    // covers there is a texel it samples.
    const D3DVIEWPORT9 texels{0, 0, width, height, 0.0f, 1.0f};
    const CTriangleCoverage coverage(texels);
    std::vector<D3DXVECTOR4> inProjector(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v) {
        D3DXVECTOR3 p;
        std::memcpy(&p, vertices + v * stride, sizeof p);
        D3DXVec3Transform(&inProjector[v], &p, &toProjector);
    }
    for (uint32_t t = 0; t < faces; ++t) {
        const uint16_t* k = indices + size_t(t) * 3;
        kept.firstSpan[t] = uint32_t(kept.spans.size());
        // Indices are checked before inProjector is read with them. One bad index marks the whole
        // mesh, and the caller then gives up on an answer.
        if (k[0] >= vertexCount || k[1] >= vertexCount || k[2] >= vertexCount)
            kept.indicesInRange = false;
        else if (!coverage.GetTriangleSpans(inProjector[k[0]], inProjector[k[1]], inProjector[k[2]], kept.spans))
            kept.refused[t] = 1;
    }
    kept.firstSpan[faces] = uint32_t(kept.spans.size());
    return index;
}

std::optional<std::vector<RECT>> ProjectionShadows::GetSampledRegion(Camera* camera, UINT width, UINT height)
{
    // No value means the region is unknown, whereas an empty list means that no texel is sampled;
    // callers must keep the two apart.
    if (!camera || !m_pProjectionCamera || width == 0 || height == 0)
        return std::nullopt;
    camera->UpdateViewMatrix();
    m_pProjectionCamera->UpdateViewMatrix();
    D3DXMATRIX view, projector;
    D3DXMatrixMultiply(&view, &camera->GetViewMatrix(), &camera->GetProjectionMatrix());
    D3DXMatrixMultiply(&projector, &m_pProjectionCamera->GetViewMatrix(),
                       &m_pProjectionCamera->GetProjectionMatrix());
    // Kept spans are in texels of the old size, so a new size makes them useless. The last answer
    // goes too, because versions restart with the new entries and could match the old ones by
    // chance.
    if (width != m_nSampledWidth || height != m_nSampledHeight) {
        m_SampledMeshes.clear();
        m_bSampledKnown = false;
        m_nSampledWidth = width;
        m_nSampledHeight = height;
    }
    // Which triangles are in view, mesh by mesh: the same ones as for the
    // last answer give the same answer.
    std::vector<std::pair<size_t, unsigned>> order;
    std::vector<uint8_t> inViewFlags;
    std::vector<D3DXVECTOR4> inView;
    std::vector<uint8_t> outside;
    for (GeomObject* object : m_ShadowedObjects) {
        if (!object->IsVisible() || object->IsCulled())
            continue;  // not drawn
        D3DXMATRIX toView, toProjector;
        D3DXMatrixMultiply(&toView, &object->GetWorldMatrix(), &view);
        D3DXMatrixMultiply(&toProjector, &object->GetWorldMatrix(), &projector);
        for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
            Mesh* mesh = object->GetMesh(i);
            Mesh::DrawnGeometry drawn;
            // Vertices moved by frame keys or on the device are not where the drawn geometry says,
            // so one such mesh leaves the entire region unknown.
            if (object->GetMeshFrameKeyCount() != 0 || mesh->GetHardwareSkinning() || !mesh->GetDrawnGeometry(drawn))
                return std::nullopt;
            const size_t index = GetSampledMesh(object, i, toProjector, drawn.vertices, drawn.stride,
                                                drawn.vertexCount, drawn.indices, drawn.faces, width, height);
            const SampledMesh& kept = m_SampledMeshes[index];
            // This must come before the triangle loop, which uses the indices on the outside array
            // without checking them.
            if (!kept.indicesInRange)
                return std::nullopt;
            order.emplace_back(index, kept.version);
            inView.resize(drawn.vertexCount);
            outside.resize(drawn.vertexCount);
            for (size_t v = 0; v < drawn.vertexCount; ++v) {
                D3DXVECTOR3 p;
                std::memcpy(&p, &kept.positions[v * 12], sizeof p);
                D3DXVec3Transform(&inView[v], &p, &toView);
                // Which sides of the view volume the vertex lies beyond, by
                // more than rounding can move it.
                const D3DXVECTOR4& c = inView[v];
                // The margin grows with w: at w = 100 it is about 0.1. It errs towards calling a
                // vertex inside, which can add texels to the answer but not lose them.
                const float margin = 1e-3f * std::fabs(c.w) + 1e-5f;
                outside[v] = uint8_t((c.x < -c.w - margin) | (c.x > c.w + margin) << 1 | (c.y < -c.w - margin) << 2 |
                                     (c.y > c.w + margin) << 3 | (c.z < -margin) << 4 | (c.z > c.w + margin) << 5);
            }
            for (uint32_t t = 0; t < drawn.faces; ++t) {
                const uint16_t* k = &kept.indices[size_t(t) * 3];
                // A bit left after the AND means that all three corners lie beyond the same side.
                // Flags 1, 1 and 5 leave 1, so the triangle is out of view; 1, 2 and 0 leave 0, so
                // it counts as seen, since it may cross the view although two corners are outside.
                const bool seen = !(outside[k[0]] & outside[k[1]] & outside[k[2]]);  // else wholly beyond one side
                // A triangle that could not be placed in the picture matters only while it is in
                // view; out of view it is simply left out.
                if (seen && kept.refused[t])
                    return std::nullopt;
                inViewFlags.push_back(seen);
            }
        }
    }
    // Equal entries, versions and flags mean the same spans would be added again, so the earlier
    // rectangles are returned without rasterising.
    if (m_bSampledKnown && order == m_SampledOrder && inViewFlags == m_SampledInView)
        return m_SampledRects;
    const D3DVIEWPORT9 texels{0, 0, width, height, 0.0f, 1.0f};
    CTriangleCoverage coverage(texels);
    size_t flag = 0;
    for (const auto& [index, version] : order) {
        const SampledMesh& kept = m_SampledMeshes[index];
        // The flag counter advances for unseen triangles too, keeping it in step with the order in
        // which the first pass pushed the flags.
        for (size_t t = 0; t + 1 < kept.firstSpan.size(); ++t, ++flag)
            if (inViewFlags[flag])
                coverage.AddSpans(kept.spans.data() + kept.firstSpan[t], kept.firstSpan[t + 1] - kept.firstSpan[t]);
    }
    std::vector<RECT> rects;
    coverage.AppendRects(rects);
    // A filter wider than the two texels the rectangles hold already.
    const LONG spare = 2;
    // Clamping keeps the widened rectangles inside the texture: with a width of 256, left 1
    // becomes 0 and right 255 becomes 256.
    for (RECT& r : rects)
        r = {std::max<LONG>(r.left - spare, 0), std::max<LONG>(r.top - spare, 0),
             std::min<LONG>(r.right + spare, LONG(width)), std::min<LONG>(r.bottom + spare, LONG(height))};
    // Merging follows the widening because rectangles that were apart may now overlap.
    MergeCoverageRects(rects);
    m_SampledOrder = std::move(order);
    m_SampledInView = std::move(inViewFlags);
    m_SampledRects = rects;
    m_bSampledKnown = true;
    return rects;
}

void ProjectionShadows::Render(Camera* camera)
{
    if (!m_bEnabled)
        return;
    m_pCamera = camera;
    if (!m_pCamera || !m_pProjectionCamera)
        return;
    if (!m_pStateManager)
        m_pStateManager = CRenderStateManager::Instance();
    IDirect3DDevice9* device = m_pStateManager->GetDevice();
    if (!device)
        return;
    // Declared before the shaders are cleared, so that it sees the device's bindings as the caller
    // left them.
    CSavedBindings bindings(device, 1, {D3DTS_WORLD, D3DTS_TEXTURE0});
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    m_pStateManager->PushStates();
    for (GeomObject* object : m_ShadowedObjects) {
        for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
            Mesh* mesh = object->GetMesh(i);
            Material* material = mesh->GetMaterial();
            // The material is taken off for the draw so that its own textures and states do not
            // replace the shadow states, and is put back straight after; leaving it off would
            // strip the mesh in the normal pass.
            mesh->SetMaterial(nullptr);
            SetShadowStates();
            object->RenderMesh(device, i);
            mesh->SetMaterial(material);
        }
    }
    m_pStateManager->PopStates();
}
