// The product's foliage and grass: trees, firs, bushes and reeds named in
// the leaves list sway in the wind under the leaves manager, with per-group
// wave values and the scene's fog; the generated grass stands on the grass
// patches and draws in a fog of its own (its density and colour), fixed by
// the first frame that draws it for the rest of the process.
#include "TarnhollowProduct.h"

#include "Graphics/RenderStateManager.h"
#include "Nature/GrassController.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Settings.h"
#include "Utils/SysUtils.h"

namespace {

constexpr const char* kLeavesList = "Leaves.txt";

// The grass fog's values as the first grass frame read them.
struct GrassFogValues {
    bool read = false;
    int mode = 0;
    float density = 0, start = 0, end = 0;
    float r = 0, g = 0, b = 0;
};
GrassFogValues g_GrassFog;

}  // namespace

void ResetGrassFog() { g_GrassFog = GrassFogValues{}; }

// ---- Leaves ----------------------------------------------------------------

void TarnhollowProduct::InitLeaves()
{
    TuningControl& tuning = m_Host.GetTuning();
    m_pLeavesManager = std::make_unique<LeavesManager>(m_pScene);

    std::vector<std::string> lines;
    LoadStringsFile(kLeavesList, lines);
    // A line that is no pattern is reported with the list's name and
    // dropped; headers and empty lines go to the section reader as they are.
    std::vector<std::string> usable;
    for (const std::string& line : lines)
        if (line.empty() || line[0] == '[' || IsUsableListPattern(kLeavesList, line))
            usable.push_back(line);
    m_LeavesSections = LeavesManager::ReadSections(m_pScene, usable);

    for (const LeavesManager::Section& section : m_LeavesSections) {
        for (GeomObject* object : section.objects) {
            // The object stays alive: the scene keeps what the manager takes.
            if (Leaves* leaves = m_pLeavesManager->AddLeaves(object->GetName()))
                BindLeavesSettings(leaves, section.name);
            tuning.AddParameterLink("Leaves.EnableAlphaBlending",
                                    [object](float value) { object->SetAlphaBlendEnable(value > 0.5f); });
        }
    }

    LeavesManager* manager = m_pLeavesManager.get();
    tuning.AddParameterLink4("Fog.ColorR", "Fog.ColorG", "Fog.ColorB", "Fog.Mode",
                             [manager](float r, float g, float b, float mode) {
                                 DXUtil::FogParams fog = manager->GetFog();
                                 fog.color = PackColourTruncated(r, g, b, true);
                                 fog.mode = static_cast<D3DFOGMODE>(static_cast<int>(mode));
                                 manager->SetFog(fog);
                             });
    tuning.AddParameterLink3("Fog.Density", "Fog.LinearStart", "Fog.LinearEnd",
                             [manager](float density, float start, float end) {
                                 DXUtil::FogParams fog = manager->GetFog();
                                 fog.density = density;
                                 fog.start = start;
                                 fog.end = end;
                                 manager->SetFog(fog);
                             });
}

void TarnhollowProduct::BindLeavesSettings(Leaves* leaves, const std::string& section)
{
    TuningControl& tuning = m_Host.GetTuning();
    const std::string p = "Leaves." + section;
    const std::pair<const char*, void (Leaves::*)(const D3DXVECTOR4&)> vectors[] = {
        {".WaveDistortX", &Leaves::SetWaveDistortX},
        {".WaveDistortY", &Leaves::SetWaveDistortY},
        {".WaveDistortZ", &Leaves::SetWaveDistortZ},
        {".WaveDirX", &Leaves::SetWaveDirX},
        {".WaveDirY", &Leaves::SetWaveDirY},
        {".WaveSpeed", &Leaves::SetWaveSpeed},
        {".LightingWaveScale", &Leaves::SetLightingWaveScale},
        {".LightingScaleBias", &Leaves::SetLightingScaleBias},
    };
    for (const auto& [suffix, set] : vectors) {
        const std::string base = p + suffix;
        tuning.AddParameterLink4(base + ".X", base + ".Y", base + ".Z", base + ".W",
                                 [leaves, set = set](float x, float y, float z, float w) {
                                     (leaves->*set)(D3DXVECTOR4(x, y, z, w));
                                 });
    }
    tuning.AddParameterLink(p + ".WaveFrequency", [leaves](float value) { leaves->SetWaveFrequency(value); });
    tuning.AddParameterLink3(p + ".Wind.ChangeFrequency", p + ".Wind.MaxScale", p + ".Wind.MinScale",
                             [leaves](float frequency, float maxScale, float minScale) {
                                 leaves->SetWindChangeFrequency(frequency);
                                 leaves->SetWindMaxScale(maxScale);
                                 leaves->SetWindMinScale(minScale);
                             });
}

void TarnhollowProduct::RenderLeaves()
{
    if (!m_pLeavesManager)
        return;
    CRenderStateManager* states = CRenderStateManager::Instance();
    states->PushStates();
    // Farthest first: the manager sorts by minus the camera distance.
    m_pLeavesManager->Render();
    states->PopStates();
}

// ---- Grass -----------------------------------------------------------------

void TarnhollowProduct::InitGrass()
{
    const int quality = m_Host.GetSettings().Get("GraphicsQuality").GetInt();
    m_pGrassController = std::make_unique<GrassController>(m_pScene, &m_Host.GetDeviceCaps(), &m_Host.GetTuning(),
                                                           "Grass", quality, "Ambient.Grass");
}

void TarnhollowProduct::RenderGrass()
{
    if (!m_pGrassController)
        return;
    if (!g_GrassFog.read) {
        TuningControl& tuning = m_Host.GetTuning();
        auto value = [&](const char* name) { return *tuning.GetValuePtr(name, 0.0f); };
        g_GrassFog.mode = static_cast<int>(value("Fog.Mode"));
        g_GrassFog.density = value("Fog.GrassDensity");
        g_GrassFog.start = value("Fog.LinearStart");
        g_GrassFog.end = value("Fog.LinearEnd");
        value("Fog.VolLinearStart");
        value("Fog.VolLinearEnd");
        g_GrassFog.r = value("Fog.Color.r");
        g_GrassFog.g = value("Fog.Color.g");
        g_GrassFog.b = value("Fog.Color.b");
        g_GrassFog.read = true;
    }
    GrassFogParams fog;
    // Alpha is always 1, which packs as 255 like the colour channels.
    fog.color = PackColourRounded(g_GrassFog.r, g_GrassFog.g, g_GrassFog.b);
    fog.mode = g_GrassFog.mode;
    fog.reserved = 0;
    fog.density = g_GrassFog.density;
    fog.start = g_GrassFog.start;
    fog.end = g_GrassFog.end;
    m_pGrassController->SetFog(fog);
    m_pGrassController->Render();
}
