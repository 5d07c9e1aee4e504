// The lake: its render targets, passes, set-up and object lists.
#include "Nature/Water.h"

#include <algorithm>
#include <cstring>

#include "Graphics/BlurRender.h"
#include "Graphics/ManagedTexture.h"
#include "Graphics/Map.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/TextureMixer.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"
#include "Utils/SysUtils.h"
#include "Utils/TuningControl/TuningControl.h"
#include "Utils/TuningPreview.h"

namespace {

// The maps the water passes cannot draw: their meshes get plain copies.
const int kClonedMaps[] = {MapBump, MapEnvironment, MapEnvAlpha, MapProjection, MapSpecular};

bool UsesClonedMaps(Material* material)
{
    if (!material)
        return false;
    for (int map : kClonedMaps)
        if (material->IsMapPresent(map))
            return true;
    return false;
}

// The first frame of the material's diffuse map, else of its diffuse-alpha
// map; the map it came from in *from.
IDirect3DTexture9* FirstDiffuseFrame(GeomObject* object, DiffuseMap** from)
{
    if (from)
        *from = nullptr;
    if (!object || object->GetNumMeshes() == 0)
        return nullptr;
    Material* material = object->GetMesh(0)->GetMaterial();
    if (!material)
        return nullptr;
    DiffuseMap* maps[] = {material->GetDiffuseMap(), material->GetDiffuseAlphaMap()};
    for (DiffuseMap* map : maps)
        if (map->GetFrameCount() > 0 && map->GetFrames()[0]) {
            if (from)
                *from = map;
            return static_cast<IDirect3DTexture9*>(map->GetFrames()[0]);
        }
    return nullptr;
}

D3DCOLOR FogChannelColour(const float c[4])
{
    auto channel = [](float v) -> DWORD {
        if (v >= 1)
            return 255;
        if (v <= 0)
            return 0;
        return DWORD(v * 255 + 0.5f);
    };
    return D3DCOLOR_ARGB(channel(c[3]), channel(c[0]), channel(c[1]), channel(c[2]));
}

// Out of line: inlined, the compiler mistakes the self-deletion through the
// texture's second base for a delete at an offset.
[[gnu::noinline]] void DropReference(RefCounter* object)
{
    object->Release();
}

void HideGeometryChildren(GeomObject* object)
{
    for (Object* child : object->GetChildren())
        if (child->GetType() == 0)
            static_cast<GeomObject*>(child)->SetVisible(false, true);
}

}  // namespace

// ---- WaterObjectMaterials ------------------------------------------------------------

WaterObjectMaterials::WaterObjectMaterials(GeomObject* object) : object(object)
{
    const unsigned count = object ? object->GetNumMeshes() : 0;
    originals.assign(count, nullptr);
    clones.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        Material* material = object->GetMesh(i)->GetMaterial();
        if (!UsesClonedMaps(material))
            continue;
        auto clone = std::make_unique<Material>(*material, material->GetName() + "_clone");
        for (int map : kClonedMaps)
            clone->SetMapPresent(map, false);
        clone->SetEffectNameTemplate("Basic.*");
        originals[i] = material;
        clones[i] = std::move(clone);
    }
}

WaterObjectMaterials::WaterObjectMaterials(WaterObjectMaterials&&) noexcept = default;
WaterObjectMaterials& WaterObjectMaterials::operator=(WaterObjectMaterials&&) noexcept = default;
WaterObjectMaterials::~WaterObjectMaterials() = default;

bool WaterObjectMaterials::HasClones() const
{
    for (const auto& clone : clones)
        if (clone)
            return true;
    return false;
}

// ---- construction and set-up ---------------------------------------------------------

Water::Water()
{
    D3DXMatrixIdentity(&m_SavedProjection);
}

Water::~Water()
{
    m_pReflectionBlur.reset();
    m_pSpecularBlur.reset();
    m_pMixer.reset();
    if (m_pMixerTexture)
        DropReference(m_pMixerTexture);
    m_pMixerTexture = nullptr;
}

void Water::SetObjects(GeomObject* waterObject, GeomObject* simpleObject)
{
    m_pWaterObject = waterObject;
    m_pSimpleObject = simpleObject;
    UpdatePlanes();
}

void Water::SetEnvironmentTexture(IDirect3DCubeTexture9* texture)
{
    m_pEnvironmentTexture = texture;
    m_Pond.SetEnvironmentTexture(texture);
}

void Water::SetBumpTexture(IDirect3DTexture9* texture)
{
    m_pBumpTexture = texture;
    m_Pond.SetBumpTexture(0, texture);
}

void Water::SetLightSystem(LightSystem* lights)
{
    m_Pond.EnableSpecularLightSource();
    m_Pond.SetLightSystem(lights);
}

void Water::SetUseReflectionDepth(bool use)
{
    m_Pond.SetUseReflectionDepthTexture(use);
    m_bUseReflectionDepth = use;
}

void Water::SetReflectionFogColor(float r, float g, float b)
{
    m_ReflectionFogColor[0] = r;
    m_ReflectionFogColor[1] = g;
    m_ReflectionFogColor[2] = b;
}

void Water::SetClipPlaneShift(float shift)
{
    m_fClipPlaneShift = shift;
    UpdatePlanes();
}

void Water::SetUseTextureSpaceOptimization(bool use)
{
    m_bUseTextureSpaceOptimization = use;
    if (!use) {
        m_Pond.SetTextureSpaceScale(1, 1, 1, 1);
        m_Pond.SetTextureSpaceOffset(0, 0);
    }
}

void Water::UpdatePlanes()
{
    if (!m_pWaterObject)
        return;
    const D3DXVECTOR3* position = m_pWaterObject->GetWorldPosition();
    if (!position)
        return;
    const D3DXVECTOR3 P = *position, up(0, 0, 1), down(0, 0, -1);
    const float s = m_fClipPlaneShift;
    D3DXPlaneFromPointNormal(&m_WaterPlane, &P, &up);
    const D3DXVECTOR3 below(P.x, P.y, P.z - s), above(P.x, P.y, P.z + s);
    D3DXPlaneFromPointNormal(&m_ReflectionClipPlane, &below, &up);
    D3DXPlaneFromPointNormal(&m_RefractionClipPlane, &above, &down);
}

void Water::ReadTextureSizes(TuningControl& control, const std::string& prefix)
{
    const std::string word = m_nQuality == 1 ? "Low" : "Hi";
    auto read = [&](const char* kind, int& width, int& height) {
        width = int(*control.GetValuePtr(prefix + kind + word + ".Width", 512));
        height = int(*control.GetValuePtr(prefix + kind + word + ".Height", 512));
    };
    if (m_bUseRefraction)
        read(".RefractionTexture.", m_nRefractionWidth, m_nRefractionHeight);
    read(".ReflectionTexture.", m_nReflectionWidth, m_nReflectionHeight);
    if (m_bUseRefraction)
        read(".DepthTexture.", m_nDepthWidth, m_nDepthHeight);
    read(".SpecularTexture.", m_nSpecularWidth, m_nSpecularHeight);
}

HRESULT Water::CreateRenderTargets()
{
    m_Pond.SetDepthTextureSize(UINT(std::max(m_nDepthWidth, 0)), UINT(std::max(m_nDepthHeight, 0)));
    HRESULT hr = S_OK;
    if (m_bUseRefraction) {
        hr = m_RefractionTarget.Create(m_pDevice, true, UINT(std::max(m_nRefractionWidth, 1)),
                                       UINT(std::max(m_nRefractionHeight, 1)));
        if (FAILED(hr))
            return hr;
    }
    hr = m_ReflectionTarget.Create(m_pDevice, true, UINT(std::max(m_nReflectionWidth, 1)),
                                   UINT(std::max(m_nReflectionHeight, 1)));
    if (FAILED(hr)) {
        m_RefractionTarget.ReleaseSurfaces();
        return hr;
    }
    if (m_pSpecularSource) {
        hr = m_SpecularTarget.Create(m_pDevice, true, UINT(std::max(m_nSpecularWidth, 1)),
                                     UINT(std::max(m_nSpecularHeight, 1)), D3DFMT_UNKNOWN,
                                     m_ReflectionTarget.GetDepthBuffer());
        if (FAILED(hr)) {
            m_ReflectionTarget.ReleaseSurfaces();
            m_RefractionTarget.ReleaseSurfaces();
            return hr;
        }
    }
    if (m_bUseRefraction) {
        hr = m_Pond.CreateDepthTarget();
        if (FAILED(hr)) {
            m_RefractionTarget.ReleaseSurfaces();
            m_ReflectionTarget.ReleaseSurfaces();
            m_SpecularTarget.ReleaseSurfaces();
            return hr;
        }
    }
    return hr;
}

IDirect3DTexture9* Water::TargetTexture(CRenderToTexture& target)
{
    if (!target.IsCreated())
        return nullptr;
    if (!target.GetTexture())
        target.CreateRenderTarget();
    return target.GetTexture();
}

int Water::Init(TuningControl& control)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    m_pDevice = rsm->GetDevice();
    if (m_nQuality != 0) {
        // The surface needs the water object's first mesh; without one the
        // lake can only be the simple water.
        if (!m_pWaterObject || FAILED(m_Pond.SetSurfaceObject(*m_pWaterObject))) {
            LogPrint(&g_MainLog, "Error: Water has no water object with a mesh; using simple water.\n");
            m_nQuality = 0;
        }
    }
    if (m_nQuality != 0) {
        ReadTextureSizes(control, "Water");
        if (m_pBumpTexture)
            m_Pond.SetBumpTexture(0, m_pBumpTexture);
        HRESULT hr = CreateRenderTargets();
        if (FAILED(hr) && m_nQuality == 2)
            hr = CreateRenderTargets();
        if (FAILED(hr))
            m_nQuality = 0;
    }
    if (m_nQuality == 0) {
        if (m_pWaterObject && m_pSimpleObject != m_pWaterObject)
            m_pWaterObject->SetVisible(false, true);
        InitTextureMixer(control, "Water");
        return 0;
    }

    const std::string quality = m_nQuality == 1 ? ".Low." : ".";
    if (m_ReflectionTarget.IsCreated())
        SetupBlur(control, ".ReflectionTexture.", quality, true);
    if (m_SpecularTarget.IsCreated())
        SetupBlur(control, ".SpecularTexture.", quality, false);

    if (m_pSimpleObject && m_pSimpleObject != m_pWaterObject)
        m_pSimpleObject->SetVisible(false, true);
    IDirect3DTexture9* specular = nullptr;
    if (m_pDevice && SUCCEEDED(m_pDevice->BeginScene())) {
        m_pReflectionTexture = m_pReflectionBlur ? m_pReflectionBlur->Render() : TargetTexture(m_ReflectionTarget);
        if (m_SpecularTarget.IsCreated())
            specular = m_pSpecularBlur ? m_pSpecularBlur->Render() : TargetTexture(m_SpecularTarget);
        m_pDevice->EndScene();
    }

    m_Pond.SetSpecularTexture(specular);
    if (!m_pWaterObject)
        LogPrint(&g_MainLog, "Failed to setup diffuse texture to water: Can't find water object!\n");
    else
        m_Pond.SetDiffuseTexture(FirstDiffuseFrame(m_pWaterObject, nullptr));
    if (m_bUseRefraction)
        m_Pond.SetRefractionTexture(TargetTexture(m_RefractionTarget));
    m_Pond.SetEnvironmentTexture(m_pEnvironmentTexture);
    m_Pond.SetReflectionTexture(m_pReflectionTexture);

    control.AddParameterLink("Water.ClipPlaneShift", [this](float v) { SetClipPlaneShift(v); });
    control.GetValuePtr("Water.UseTextureSpaceOptimization", 0);
    control.AddParameterLink("Water.UseTextureSpaceOptimization",
                             [this](float v) { SetUseTextureSpaceOptimization(v != 0); });
    const bool simpleDiffuse = *control.GetValuePtr("Water.UseSimpleDiffuseWater", 0) > 0.5f;

    m_Pond.SetDepthTextureEnabled(m_bUseRefraction);
    m_Pond.SetUseRefractionTexture(m_bUseRefraction);
    m_Pond.SetSimpleDiffuseWater(simpleDiffuse);
    m_Pond.SetLowQuality(m_nQuality == 1 ? 1 : 0);
    m_Pond.BindSettings("Water", control, true);
    return 0;
}

void Water::SetupBlur(TuningControl& control, const std::string& kind, const std::string& quality, bool reflection)
{
    const std::string Q = "Water" + kind + "Smooth";
    const bool advanced = *control.GetValuePtr(Q + ".UseAdvancedSettings", 0) > 0.5f;
    const float strength = *control.GetValuePtr(Q + quality + (advanced ? "IterNum" : "TotalBlur"), 0);
    CRenderToTexture& target = reflection ? m_ReflectionTarget : m_SpecularTarget;
    std::unique_ptr<CRandomBlur>& blur = reflection ? m_pReflectionBlur : m_pSpecularBlur;
    if (strength > 0) {
        const int size = int(*control.GetValuePtr(Q + quality + "Size", 512));
        blur = std::make_unique<CRandomBlur>(m_pDevice, TargetTexture(target), size, size, reflection);
        CRandomBlur* b = blur.get();
        if (reflection) {
            control.GetValuePtr(Q + ".ModulateFactor", 1);
            control.AddParameterLink(Q + ".ModulateFactor", [b](float v) { b->SetModulateFactor(v); });
        }
        if (advanced)
            control.AddParameterLink(Q + quality + "IterNum", Q + quality + "StepNum", Q + quality + "Disp",
                                     [b](float iterNum, float stepNum, float disp) {
                                         // The blur counts passes as steps and copies per pass as iterations.
                                         b->SetAdvancedParams(int(iterNum), int(stepNum), disp);
                                     });
        else
            control.AddParameterLink(Q + quality + "TotalBlur", [b](float v) { b->SetTotalBlur(int(v)); });
    }
    if (reflection)
        control.AddParameterLink("Water.ReflectionTexture.BackgroundColor.r",
                                 "Water.ReflectionTexture.BackgroundColor.g",
                                 "Water.ReflectionTexture.BackgroundColor.b", [this](float r, float g, float b) {
                                     m_ReflectionTarget.SetClearColor(D3DXCOLOR(r, g, b, 1));
                                 });
}

void Water::InitTextureMixer(TuningControl& control, const std::string& prefix)
{
    if (!m_pSimpleObject) {
        LogPrint(&g_MainLog, "Failed to setup diffuse texture to water: Can't find water object!\n");
        return;
    }
    DiffuseMap* map = nullptr;
    IDirect3DTexture9* source = FirstDiffuseFrame(m_pSimpleObject, &map);
    if (!source)
        return;
    m_pMixerMap = map;
    D3DSURFACE_DESC desc{};
    if (FAILED(source->GetLevelDesc(0, &desc)))
        return;
    if (m_pMixerTexture)
        DropReference(m_pMixerTexture);
    m_pMixerTexture = new CManagedTexture(desc.Width, desc.Height, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                          D3DPOOL_DEFAULT);
    m_pMixerTexture->AddRef();
    IDirect3DTexture9* target = m_pMixerTexture->GetTexture();
    if (!target)
        return;
    m_pMixer = std::make_unique<TextureMixer>(source, source, target);
    TextureMixer* mixer = m_pMixer.get();
    const std::string k = prefix + ".TextureMixer.";
    control.GetValuePtr(k + "MixMode", 0);
    control.GetValuePtr(k + "MoveSpeed1.X", 0.003f);
    control.GetValuePtr(k + "MoveSpeed1.Y", -0.04f);
    control.GetValuePtr(k + "MoveSpeed2.X", -0.02f);
    control.GetValuePtr(k + "MoveSpeed2.Y", -0.03f);
    control.AddParameterLink(k + "MixMode", [mixer](float v) { mixer->SetMixMode(unsigned(v)); });
    control.AddParameterLink(k + "MoveSpeed1.X", k + "MoveSpeed1.Y",
                             [mixer](float x, float y) { mixer->SetMoveSpeed1(D3DXVECTOR2(x, y)); });
    control.AddParameterLink(k + "MoveSpeed2.X", k + "MoveSpeed2.Y",
                             [mixer](float x, float y) { mixer->SetMoveSpeed2(D3DXVECTOR2(x, y)); });
    ReplaceMixerFrames();
    control.GetValuePtr(k + "Alpha", 1);
    DiffuseMap* alphaMap = m_pMixerMap;
    control.AddParameterLink(k + "Alpha", [alphaMap](float v) { alphaMap->SetAlpha(uint8_t(v * 255)); });
}

void Water::ReplaceMixerFrames()
{
    if (!m_pMixerMap || !m_pMixerTexture)
        return;
    m_pMixerMap->ClearFrames();
    if (IDirect3DTexture9* texture = m_pMixerTexture->GetTexture())
        m_pMixerMap->AddFrame(texture);
}

// ---- object lists --------------------------------------------------------------------

void Water::AddUnderwaterObject(GeomObject* object)
{
    if (!object)
        return;
    m_UnderwaterRecords.emplace_back(object);
    m_Pond.AddDepthObject(object);
}

void Water::RemoveUnderwaterObject(GeomObject* object)
{
    for (auto it = m_UnderwaterRecords.begin(); it != m_UnderwaterRecords.end(); ++it)
        if (it->object == object) {
            m_UnderwaterRecords.erase(it);
            break;
        }
    m_Pond.RemoveDepthObject(object);
}

void Water::AddAboveWaterObject(GeomObject* object)
{
    if (!object)
        return;
    m_ReflectionQueue.AddObject(object);
    WaterObjectMaterials record(object);
    if (record.HasClones())
        m_ReflectionRecords.push_back(std::move(record));
    if (m_bUseReflectionDepth)
        m_Pond.AddReflectionDepthObject(object);
}

void Water::RemoveReflectedObject(GeomObject* object)
{
    m_ReflectionQueue.RemoveObject(object);
}

void Water::AddUnderwaterObjects(Scene& scene, const std::string& pattern)
{
    // An invalid pattern matches nothing (the scene logs it).
    for (Object* object : scene.FindObjects(pattern))
        if (object && object->GetType() == 0)
            AddUnderwaterObject(static_cast<GeomObject*>(object));
}

void Water::AddAboveWaterObjects(Scene& scene, const std::string& pattern)
{
    for (Object* object : scene.FindObjects(pattern))
        if (object && object->GetType() == 0)
            AddAboveWaterObject(static_cast<GeomObject*>(object));
}

void Water::AddUnderwaterObjectsFromFile(Scene& scene, const char* fileName)
{
    std::vector<std::string> lines;
    LoadStringsFile(fileName, lines);
    for (const std::string& line : lines)
        AddUnderwaterObjects(scene, line);
}

void Water::AddAboveWaterObjectsFromFile(Scene& scene, const char* fileName)
{
    std::vector<std::string> lines;
    LoadStringsFile(fileName, lines);
    for (const std::string& line : lines)
        AddAboveWaterObjects(scene, line);
}

// ---- the passes ----------------------------------------------------------------------

int Water::RenderTextures(Camera* camera)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    if (m_nQuality != 0 && camera && m_pDevice) {
        m_Pond.SetCamera(camera);
        D3DVIEWPORT9 viewport{};
        m_pDevice->GetViewport(&viewport);
        if (m_bUseTextureSpaceOptimization && m_pWaterObject && viewport.Width && viewport.Height) {
            float minX, minY, maxX, maxY;
            m_pWaterObject->GetScreenRect(*camera, minX, minY, maxX, maxY);
            const float W = float(viewport.Width), H = float(viewport.Height);
            const float uMin = minX / W - 0.04f, uMax = maxX / W + 0.04f;
            const float vMin = minY / H - 0.04f, vMax = maxY / H + 0.04f;
            m_Pond.SetTextureSpaceScale(1 / (uMax - uMin), 1 / (vMax - vMin), 1, 1);
            m_Pond.SetTextureSpaceOffset(1 - uMin - uMax, 1 - vMin - vMax);
        }
        rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        rsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        if (m_ReflectionTarget.IsCreated()) {
            D3DPERF_BeginEvent(0, L"Render_water_reflection_texture");
            RenderReflection(camera);
            D3DPERF_EndEvent();
        }
        if (m_SpecularTarget.IsCreated()) {
            D3DPERF_BeginEvent(0, L"Render_water_specular_texture");
            RenderSpecular(camera);
            D3DPERF_EndEvent();
        }
        if (m_RefractionTarget.IsCreated()) {
            D3DPERF_BeginEvent(0, L"Render_water_refraction_texture");
            RenderRefraction(camera);
            D3DPERF_EndEvent();
        }
    }
    if (m_pMixer && m_pDevice) {
        m_pMixer->Render(m_pDevice);
        IDirect3DTexture9* current = m_pMixerTexture ? m_pMixerTexture->GetTexture() : nullptr;
        if (current && m_pMixerMap &&
            (m_pMixerMap->GetFrameCount() == 0 || m_pMixerMap->GetFrames()[0] != current)) {
            m_pMixer->SetTarget(current);
            ReplaceMixerFrames();
        }
    }
    if (m_nQuality != 0 && m_pWaterObject) {
        m_pWaterObject->SetVisible(false);
        HideGeometryChildren(m_pWaterObject);
    }
    return 0;
}

void Water::BeginPass(Camera* camera, bool mirroredOffset, const D3DXPLANE* clipPlane)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->PushStates();
    m_SavedProjection = camera->GetProjectionMatrix();
    const D3DXVECTOR4& scale = m_Pond.GetProjectionScale();
    const D3DXVECTOR4& shift = m_Pond.GetProjectionShift();
    D3DXMATRIX T, S;
    D3DXMatrixTranslation(&T, shift.x, mirroredOffset ? -shift.y : shift.y, 0);
    D3DXMatrixScaling(&S, scale.x, scale.y, 1);
    camera->GetProjectionMatrix() = m_SavedProjection * T * S;
    camera->Apply(m_pDevice);
    if (clipPlane) {
        rsm->SetClipPlane(*clipPlane);
        rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    }
}

void Water::EndPass(Camera* camera)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    camera->SetMirrored(false);
    camera->GetProjectionMatrix() = m_SavedProjection;
    camera->Apply(m_pDevice);
    rsm->PopStates();
}

void Water::RenderReflection(Camera* camera)
{
    if (!camera || FAILED(m_ReflectionTarget.Begin(true)))
        return;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    camera->SetReflectionPlane(m_WaterPlane.a, m_WaterPlane.b, m_WaterPlane.c, m_WaterPlane.d);
    camera->SetMirrored(true);
    BeginPass(camera, false, &m_ReflectionClipPlane);
    if (m_bReflectionFogEnabled) {
        rsm->SetRenderState(D3DRS_FOGENABLE, TRUE);
        rsm->SetRenderState(D3DRS_FOGCOLOR, FogChannelColour(m_ReflectionFogColor));
        DWORD density;
        std::memcpy(&density, &m_fReflectionFogDensity, sizeof density);
        rsm->SetRenderState(D3DRS_FOGDENSITY, density);
    }
    for (const Callback& callback : m_BeforeReflection)
        callback();
    for (WaterObjectMaterials& record : m_ReflectionRecords) {
        if (!record.HasClones() || record.object->GetNumMeshes() == 0)
            continue;
        for (unsigned i = 0; i < record.object->GetNumMeshes() && i < record.clones.size(); ++i)
            if (record.clones[i]) {
                Mesh* mesh = record.object->GetMesh(i);
                record.originals[i] = mesh->GetMaterial();
                mesh->SetMaterial(record.clones[i].get());
            }
    }
    m_ReflectionQueue.Render(camera);
    for (WaterObjectMaterials& record : m_ReflectionRecords)
        for (unsigned i = 0; i < record.object->GetNumMeshes() && i < record.originals.size(); ++i)
            if (record.originals[i])
                record.object->GetMesh(i)->SetMaterial(record.originals[i]);
    for (const Callback& callback : m_AfterReflection)
        callback();
    m_ReflectionTarget.End();
    EndPass(camera);
}

void Water::RenderRefraction(Camera* camera)
{
    if (!camera || FAILED(m_RefractionTarget.Begin(true)))
        return;
    BeginPass(camera, true, &m_RefractionClipPlane);
    for (WaterObjectMaterials& record : m_UnderwaterRecords) {
        GeomObject* object = record.object;
        if (!object->IsVisible())
            continue;
        bool culls = false;
        for (unsigned c = 0; c < object->GetNumMeshes(); ++c)
            culls = culls || object->GetMesh(c)->GetCullByBounds();
        if (culls && !object->IsInFrustum())
            continue;
        const bool hasClones = record.HasClones();
        for (unsigned c = 0; c < object->GetNumMeshes(); ++c) {
            Mesh* mesh = object->GetMesh(c);
            const DWORD cull = mesh->GetCullModeOverride();
            mesh->SetCullModeOverride(D3DCULL_NONE);
            if (hasClones && c < record.clones.size() && record.clones[c])
                mesh->SetMaterial(record.clones[c].get());
            object->RenderMesh(m_pDevice, c);
            if (hasClones && c < record.originals.size() && record.originals[c])
                mesh->SetMaterial(record.originals[c]);
            mesh->SetCullModeOverride(cull);
        }
    }
    m_RefractionTarget.End();
    EndPass(camera);
}

void Water::RenderSpecular(Camera* camera)
{
    if (!camera || FAILED(m_SpecularTarget.Begin(false)))
        return;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    camera->SetReflectionPlane(m_WaterPlane.a, m_WaterPlane.b, m_WaterPlane.c, m_WaterPlane.d);
    camera->SetMirrored(true);
    BeginPass(camera, false, nullptr);
    if (m_pSpecularSource)
        for (int i = 0; i < m_pSpecularSource->GetCount(); ++i)
            if (IWaterSpecularSource* source = m_pSpecularSource->GetSource(i)) {
                source->Prepare();
                source->Render();
            }
    if (!m_pSpecularOccluderMaterial) {
        m_pSpecularOccluderMaterial = std::make_unique<Material>();
        D3DMATERIAL9& c = m_pSpecularOccluderMaterial->GetColours();
        c.Diffuse = c.Ambient = c.Specular = c.Emissive = {0, 0, 0, 0};
        c.Power = 0;
    }
    rsm->SetClipPlane(m_WaterPlane);
    rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    DrawWithMaterial(m_SpecularOccluders, m_pSpecularOccluderMaterial.get());
    m_SpecularTarget.End();
    EndPass(camera);
}

void Water::DrawWithMaterial(const std::vector<GeomObject*>& objects, Material* material)
{
    for (GeomObject* object : objects) {
        if (!object)
            continue;
        std::vector<std::pair<GeomObject*, bool>> shown{{object, object->IsVisible()}};
        for (size_t at = 0; at < shown.size(); ++at)
            for (Object* child : shown[at].first->GetChildren())
                if (child->GetType() == 0) {
                    auto* node = static_cast<GeomObject*>(child);
                    shown.emplace_back(node, node->IsVisible());
                }
        for (auto& [node, visible] : shown)
            node->SetVisible(true);
        for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
            Mesh* mesh = object->GetMesh(i);
            Material* own = mesh->GetMaterial();
            if (material)
                mesh->SetMaterial(material);
            object->RenderMesh(m_pDevice, i);
            if (material)
                mesh->SetMaterial(own);
        }
        for (auto& [node, visible] : shown)
            node->SetVisible(visible);
    }
}

int Water::Render()
{
    if (m_nQuality == 0)
        return 0;
    IDirect3DTexture9* specular = nullptr;
    if (m_SpecularTarget.IsCreated()) {
        specular = TargetTexture(m_SpecularTarget);
        if (m_pSpecularBlur) {
            m_pSpecularBlur->SetSourceTexture(specular);
            D3DPERF_BeginEvent(0, L"Blur_water_specular");
            specular = m_pSpecularBlur->Render();
            D3DPERF_EndEvent();
        }
    }
    m_Pond.SetSpecularTexture(specular);
    if (m_ReflectionTarget.IsCreated()) {
        IDirect3DTexture9* reflection = TargetTexture(m_ReflectionTarget);
        if (m_pReflectionBlur) {
            m_pReflectionBlur->SetSourceTexture(reflection);
            D3DPERF_BeginEvent(0, L"Blur_water_reflection");
            reflection = m_pReflectionBlur->Render();
            D3DPERF_EndEvent();
        }
        m_pReflectionTexture = reflection;
        m_Pond.SetReflectionTexture(reflection);
    }
    if (m_bUseRefraction)
        m_Pond.SetRefractionTexture(TargetTexture(m_RefractionTarget));
    D3DPERF_BeginEvent(0, L"Render_water");
    m_Pond.Render();
    D3DPERF_EndEvent();
    return 0;
}

void Water::BindTexturePreviews(TuningControl& control)
{
    const std::string prefix = std::string("Water.Textures.") + (m_nQuality == 1 ? "LowQuality." : "");
    ReadTuningRect(control, TargetTexture(m_RefractionTarget), prefix + "Refraction.Preview.");
    ReadTuningRect(control, m_pReflectionTexture, prefix + "ReflectionSmooth.Preview.");
    ReadTuningRect(control, TargetTexture(m_ReflectionTarget), prefix + "Reflection.Preview.");
    ReadTuningRect(control, m_Pond.GetDepthTexture(), prefix + "Depth.Preview.");
    if (m_SpecularTarget.IsCreated())
        ReadTuningRect(control, TargetTexture(m_SpecularTarget), prefix + "Specular.Preview.");
    ReadTuningRect(control, m_Pond.GetReflectionDepthTexture(), prefix + "ReflectionDepth.Preview.");
}
