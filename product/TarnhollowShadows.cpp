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

namespace {

// The shadow colour is fixed by the first shadow pass of the process.
bool g_bShadowColourRead = false;
D3DXCOLOR g_ShadowColour(0, 0, 0, 1);

uint8_t ShadowChannel(float value)
{
    if (value >= 1.0f)
        return 255;
    if (value <= 0.0f)
        return 0;
    return static_cast<uint8_t>(value * 255.0f + 0.5f);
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
    if (SUCCEEDED(m_ShadowTarget.Begin(false))) {
        if (!g_bShadowColourRead) {
            g_ShadowColour = D3DXCOLOR(ReadLeafValue("Shadow.Color.R"), ReadLeafValue("Shadow.Color.G"),
                                       ReadLeafValue("Shadow.Color.B"), 1.0f);
            g_bShadowColourRead = true;
        }
        if (m_pShadowCamera)
            m_pShadowCamera->Apply(device);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(127, 127, 127, 127), 1.0f, 0);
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
    }
    Camera* camera = m_pScene->GetCurrentCamera();
    if (camera)
        camera->Apply(device);
    if (!m_ShadowTarget.GetTexture())
        m_ShadowTarget.CreateRenderTarget();
    if (m_pShadowBlur) {
        m_pShadowBlur->SetSourceTexture(m_ShadowTarget.GetTexture());
        if (m_pProjectionShadows)
            m_pProjectionShadows->SetTexture(m_pShadowBlur->Render());
    }
    if (!m_pProjectionShadows)
        return;
    m_pProjectionShadows->AddCamera(camera);
    if (m_pProjectionShadows->IsEnabled() && camera && m_pShadowCamera)
        m_pProjectionShadows->UpdateTextureMatrix();
    m_pProjectionShadows->Render(camera);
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
