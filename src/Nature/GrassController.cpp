// The grass controller: discovery of surfaces and samples, generation values
// per quality level, area creation, walk-surface cache, tuning links and the
// per-frame order of the areas.
#include "Nature/GrassController.h"

#include <algorithm>
#include <cmath>

#include "Graphics/DebugInfo.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Storage/Storage.h"
#include "Units/WalkSurface.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"
#include "Utils/TuningControl/TuningControl.h"

// Builds the areas first and binds the tuning links afterwards. The links look up the current
// areas whenever they fire, so they need no rebinding when the areas are replaced later.
GrassController::GrassController(Scene* scene, const D3DCAPS9* caps, TuningControl* tuning, const std::string& prefix,
                                 int quality, const std::string& ambientName)
    : m_pTuning(tuning), m_nQuality(quality), m_Prefix(prefix), m_AmbientName(ambientName), m_pScene(scene),
      m_pCaps(caps)
{
    CreateAreas(quality);
    BindSettings();
}

// Creates no areas and binds no settings; areas are then added one by one through AddArea.
GrassController::GrassController(Scene* scene, const D3DCAPS9* caps)
    : m_AmbientName("Ambient.Grass"), m_pScene(scene), m_pCaps(caps)
{
}

GrassController::~GrassController()
{
    // Areas hold bare pointers to walk surfaces owned by the cache, so the areas must go before
    // the cache does.
    m_Areas.clear();
    m_SurfaceCache.clear();
}

float GrassController::Ensure(const std::string& name, float value)
{
    // Without a tuning control the given default is the answer, and nothing is stored.
    return m_pTuning ? *m_pTuning->GetValuePtr(name, value) : value;
}

std::string GrassController::PairKey(size_t surface, size_t sample) const
{
    // Sample indices count from 0 but names count from 1, so sample index 0 on Grass_Surface01
    // gives "Grass_Surface01_01". ReadGenerationSettings builds the same key from its sample
    // number, and the two forms must stay alike or it would read other values than those created.
    return m_Surfaces[surface]->GetName() + FormatString("_%02i", static_cast<int>(sample + 1));
}

bool GrassController::PairEnabled(size_t surface, size_t sample)
{
    // A pair is off by default. Without a tuning control this compares 0 with 0.5, so every pair
    // is off and CreateAreas makes no areas.
    return Ensure(m_Prefix + ".Generation." + m_Surfaces[surface]->GetName() + "." + m_Samples[sample]->GetName(), 0) >
           0.5f;
}

void GrassController::DiscoverSurfaces()
{
    // Numbering starts at 01 and the search stops at the first gap: with 01, 02 and 04 in the
    // scene, only the first two are found.
    for (int n = 1;; ++n) {
        GeomObject* surface = m_pScene->GetGeomObject(FormatString("Grass_Surface%02i", n));
        if (!surface)
            break;
        m_Surfaces.push_back(surface);
    }
    for (GeomObject* surface : m_Surfaces) {
        // Surfaces are hidden by default. Unlike the pair switch, a value of exactly 0.5 counts as
        // on here.
        if (Ensure(m_Prefix + ".Generation." + surface->GetName() + ".ShowSurface", 0) >= 0.5f)
            continue;
        // Hidden, but still the ground its grass stands on.
        m_pScene->RemoveObject(surface);
        m_pScene->KeepUnregistered(surface);
        surface->SetVisible(false, true);
    }
}

void GrassController::DiscoverSamples()
{
    // The same numbering rule as for surfaces: the first missing number ends the search.
    for (int n = 1;; ++n) {
        GeomObject* sample = m_pScene->GetGeomObject(FormatString("Grass_Sample%02i", n));
        if (!sample)
            break;
        m_Samples.push_back(sample);
    }
    // Templates only: never drawn by the scene.
    for (GeomObject* sample : m_Samples) {
        m_pScene->RemoveObject(sample);
        m_pScene->KeepUnregistered(sample);
    }
}

// Appends to m_Areas without emptying it, so a caller that wants to replace the areas must clear
// them first, as Regenerate does.
void GrassController::CreateAreas(int quality)
{
    m_nQuality = quality;
    // The lists are filled once and then kept, so a later call neither repeats entries nor removes
    // the same objects from the scene again. A list that came out empty is searched for again.
    if (m_Surfaces.empty())
        DiscoverSurfaces();
    if (m_Samples.empty())
        DiscoverSamples();
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    for (size_t i = 0; i < m_Surfaces.size(); ++i) {
        for (size_t j = 0; j < m_Samples.size(); ++j) {
            if (!PairEnabled(i, j))
                continue;
            // Creates the values for all five quality levels, not just the current one, so the
            // other levels can be edited before they are used.
            CreateGenerationValues(PairKey(i, j));
            std::string mapName = FormatString("Grass_Surface%02i_%02i.jpg", static_cast<int>(i + 1),
                                               static_cast<int>(j + 1));
            // The file is opened only to learn whether it exists. For the second surface and third
            // sample the name is Grass_Surface02_03.jpg; if that is missing, the map of the first
            // sample, Grass_Surface02_01.jpg, is used instead.
            if (Storage::IStorageFile* file = storage->OpenFile(mapName.c_str()))
                storage->CloseFile(file);
            else
                mapName = FormatString("Grass_Surface%02i_01.jpg", static_cast<int>(i + 1));
            ReadGenerationSettings(m_Surfaces[i], m_Samples[j], static_cast<int>(j + 1), mapName, quality);
        }
    }
}

void GrassController::CreateGenerationValues(const std::string& pairKey)
{
    for (int q = 0; q <= 4; ++q) {
        const std::string base = m_Prefix + FormatString(".Generation.Quality%i.", q) + pairKey;
        Ensure(base + ".GrassPerCell", 1);
        Ensure(base + ".MinHeight", 10);
        Ensure(base + ".TotalScale", 100);
        Ensure(base + ".MaxScaleDelta", 10);
        Ensure(base + ".UseSoftGrass", 0);
    }
}

// Fills quality levels 1 to 3 from the two ends for each enabled pair. It changes tuning values
// only; existing areas keep their grass until they are generated again.
void GrassController::InterpolateGenerationValues()
{
    if (!m_pTuning)
        return;
    for (size_t i = 0; i < m_Surfaces.size(); ++i) {
        for (size_t j = 0; j < m_Samples.size(); ++j) {
            if (!PairEnabled(i, j))
                continue;
            const std::string key = PairKey(i, j);
            auto q = [&](int n) { return m_Prefix + FormatString(".Generation.Quality%i.", n) + key; };
            const float low = Ensure(q(0) + ".GrassPerCell", 1);
            const float high = Ensure(q(4) + ".GrassPerCell", 1);
            // The density moves in quarters of the range: with 1 at level 0 and 5 at level 4,
            // levels 1, 2 and 3 get 2, 3 and 4.
            for (int n = 1; n <= 3; ++n) {
                *m_pTuning->GetValuePtr(q(n) + ".GrassPerCell") = low + n * (high - low) * 0.25f;
                // The remaining values are not blended but copied from level 0, which overwrites
                // whatever levels 1 to 3 held. Level 4 keeps its own.
                for (const char* name : {".MinHeight", ".TotalScale", ".MaxScaleDelta", ".UseSoftGrass"})
                    *m_pTuning->GetValuePtr(q(n) + name) = *m_pTuning->GetValuePtr(q(0) + name);
            }
        }
    }
}

void GrassController::ReadGenerationSettings(GeomObject* surface, GeomObject* sample, int sampleNumber,
                                             const std::string& mapName, int quality)
{
    // Values exist for levels 0 to 4 only, so a higher level creates no area.
    if (quality > 4)
        return;
    const std::string pair = surface->GetName() + FormatString("_%02i", sampleNumber);
    const std::string q = m_Prefix + FormatString(".Generation.Quality%i.", quality) + pair;
    // Subdivisions are keyed by surface alone, so all samples and quality levels on one surface
    // share the same cell and sub-area counts. This matters to GetSurface, which keeps one walk
    // grid per surface.
    const std::string s = m_Prefix + ".Generation." + surface->GetName() + ".Subdivisions";
    const float maxScaleDelta = Ensure(q + ".MaxScaleDelta", 20);
    const float totalScale = Ensure(q + ".TotalScale", 100);
    const float minHeight = Ensure(q + ".MinHeight", 30);
    const float heightSubAreas = Ensure(s + ".HeightSubAreas", 3);
    const float widthSubAreas = Ensure(s + ".WidthSubAreas", 3);
    const float grassPerCell = Ensure(q + ".GrassPerCell", 3);
    const float heightCells = Ensure(s + ".HeightCells", 10);
    const float widthCells = Ensure(s + ".WidthCells", 10);
    // Out-of-range values become integers only after clamping to what an
    // int can hold.
    auto toInt = [](float v) { return static_cast<int>(std::clamp(v, -2.0e9f, 2.0e9f)); };
    // The cast in toInt drops fractions, so 3.9 cells become 3, and a setting of 5e9 is held to
    // 2e9. The two scale settings are percentages and become factors here. No walk surface is
    // passed at this point.
    const GrassGenerationParams params(sample, surface, nullptr, toInt(heightCells), toInt(widthCells), grassPerCell,
                                       toInt(heightSubAreas), toInt(widthSubAreas), toInt(minHeight),
                                       totalScale * 0.01f, maxScaleDelta * 0.01f, mapName);
    GrassArea* area = AddArea(params);
    if (area && Ensure(q + ".UseSoftGrass", 0) > 0.5f)
        area->SetUseSoftGrass(true);
}

GrassArea* GrassController::AddArea(const GrassGenerationParams& params)
{
    auto area = std::make_unique<GrassArea>(this, m_pScene, m_pCaps);
    // An area whose generation fails is destroyed on return and never enters the list, so callers
    // must expect null.
    if (!area->Generate(params))
        return nullptr;
    m_Areas.push_back(std::move(area));
    // The list keeps ownership. The pointer survives further additions, since only the unique_ptr
    // moves when the vector grows, but it dies when Regenerate clears the list.
    return m_Areas.back().get();
}

WalkSurface* GrassController::GetSurface(GeomObject* surface, int cellsX, int cellsY)
{
    // The surface pointer alone is the key. Once a grid is cached, later calls get that grid
    // whatever cell counts they pass.
    auto it = m_SurfaceCache.find(surface);
    if (it != m_SurfaceCache.end())
        return it->second.surface.get();
    auto walk = std::make_unique<WalkSurface>();
    const std::string file = surface->GetName() + ".bin";
    // A stored grid named after the surface is tried first, and the grid is generated from the
    // object only if loading fails. When both fail nothing is cached, so the next call tries
    // again.
    if (!walk->Load(file.c_str(), surface, cellsX, cellsY)) {
        LogPrint(&g_MainLog, "Error loading grass surface %s at GrassController::GetSurface.\n", file.c_str());
        if (!walk->Generate(surface, cellsX, cellsY)) {
            LogPrint(&g_MainLog,
                     "Error while generating grass. Unable to generate surface at GrassController::GetSurface.\n");
            return nullptr;
        }
    }
    WalkSurface* result = walk.get();
    m_SurfaceCache[surface] = CachedSurface{std::move(walk), cellsX, cellsY};
    return result;
}

void GrassController::Regenerate(int quality)
{
    // Areas go before the walk surfaces they point to. The discovered surfaces and samples are
    // kept and used again by CreateAreas.
    m_Areas.clear();
    m_SurfaceCache.clear();
    CreateAreas(quality);
    if (!m_pTuning)
        return;
    // New areas start with their built-in wave, ambient and drawing values, so each linked setting
    // is notified to push its current value into them. Soft grass is not in the lists because
    // ReadGenerationSettings sets it for each area.
    const std::string p = m_Prefix;
    for (const char* group : {".WaveDistort", ".WaveDirX", ".WaveDirY", ".WaveSpeed", ".LightingWaveScale",
                              ".LightingScaleBias"}) {
        // WaveDistort has three components, and BindSettings creates no .W value for it.
        const bool three = std::string(group) == ".WaveDistort";
        for (const char* c : {".X", ".Y", ".Z", ".W"}) {
            if (three && std::string(c) == ".W")
                continue;
            m_pTuning->Notify(p + group + c);
        }
    }
    for (const char* name : {".MaxDrawDistance", ".UseFrustumCulling", ".UseProjectionShadows",
                             ".UseDoublePassRendering"})
        m_pTuning->Notify(p + name);
    for (const char* c : {".R", ".G", ".B"})
        m_pTuning->Notify(m_AmbientName + c);
}

void GrassController::BindSettings()
{
    if (!m_pTuning)
        return;
    if (m_AmbientName.empty())
        m_AmbientName = m_Prefix + "Ambient";
    const std::string p = m_Prefix;
    TuningControl& t = *m_pTuning;
    Ensure(p + ".WaveDistort.X", 1.0f);
    Ensure(p + ".WaveDistort.Y", 1.0f);
    Ensure(p + ".WaveDistort.Z", 1.0f);
    // Each distortion value fills all four components of its own vector: an .X of 2 sets DistortX
    // to (2, 2, 2, 2).
    t.AddParameterLink3(p + ".WaveDistort.X", p + ".WaveDistort.Y", p + ".WaveDistort.Z",
                        [this](float x, float y, float z) {
                            SetWaveDistortX(D3DXVECTOR4(x, x, x, x));
                            SetWaveDistortY(D3DXVECTOR4(y, y, y, y));
                            SetWaveDistortZ(D3DXVECTOR4(z, z, z, z));
                        });
    // Four-value groups: the register's fourth component repeats .Z; the
    // .W value exists for the tuning list only.
    struct Group {
        const char* name;
        float defaults[4];
        void (GrassArea::*set)(const D3DXVECTOR4&);
    };
    const Group groups[] = {
        {".WaveDirX", {-0.004f, 0.001f, 0.005f, 0.008f}, &GrassArea::SetWaveDirX},
        {".WaveDirY", {0.004f, 0.001f, 0.005f, -0.002f}, &GrassArea::SetWaveDirY},
        {".WaveSpeed", {0.3f, 0.3f, 0.3f, 0.3f}, &GrassArea::SetWaveSpeed},
        {".LightingWaveScale", {0.1f, 0.1f, 0.1f, 0.1f}, &GrassArea::SetLightingWaveScale},
        {".LightingScaleBias", {0.5f, 0.9f, 0.4f, 0.4f}, &GrassArea::SetLightingScaleBias},
    };
    for (const Group& g : groups) {
        const std::string base = p + g.name;
        const char* components[] = {".X", ".Y", ".Z", ".W"};
        for (int c = 0; c < 4; ++c)
            Ensure(base + components[c], g.defaults[c]);
        // The member pointer is copied into the link because g and the groups array are locals
        // that are gone by the time the link fires.
        auto set = g.set;
        t.AddParameterLink4(base + ".X", base + ".Y", base + ".Z", base + ".Z",
                            [this, set](float x, float y, float z, float w) {
                                ForEachArea([&](GrassArea& a) { (a.*set)(D3DXVECTOR4(x, y, z, w)); });
                            });
    }
    const std::string& a = m_AmbientName;
    for (const char* c : {".R", ".G", ".B"})
        Ensure(a + c, 0.25f);
    // Blue is linked twice and fills the fourth component too: 0.2, 0.3 and 0.4 give (0.2, 0.3,
    // 0.4, 0.4).
    t.AddParameterLink4(a + ".R", a + ".G", a + ".B", a + ".B", [this](float r, float g, float b, float b2) {
        ForEachArea([&](GrassArea& area) { area.SetAmbient(D3DXVECTOR4(r, g, b, b2)); });
    });
    Ensure(p + ".MaxDrawDistance", 1000);
    t.AddParameterLink(p + ".MaxDrawDistance",
                       [this](float v) { ForEachArea([&](GrassArea& area) { area.SetMaxDrawDistance(v); }); });
    t.AddParameterLink(p + ".UseFrustumCulling", [this](float v) { SetUseFrustumCulling(v > 0.5f); });
    t.AddParameterLink(p + ".UseProjectionShadows", [this](float v) { SetUseProjectionShadows(v > 0.5f); });
    t.AddParameterLink(p + ".UseDoublePassRendering", [this](float v) { SetUseDoublePassRendering(v > 0.5f); });
}

void GrassController::SetFog(const GrassFogParams& fog)
{
    // Only a new fog mode discards the built shaders; changes of colour, density or range keep
    // them.
    if (fog.mode != m_Fog.mode)
        m_Shaders.DiscardShaders();
    m_Fog = fog;
}

void GrassController::SetUseFrustumCulling(bool on)
{
    // The switch is not remembered by the controller: it reaches only the areas that exist now.
    // The setters below work the same way.
    ForEachArea([&](GrassArea& a) { a.SetUseFrustumCulling(on); });
}

void GrassController::SetUseProjectionShadows(bool on)
{
    ForEachArea([&](GrassArea& a) { a.SetUseProjectionShadows(on); });
}

void GrassController::SetUseDoublePassRendering(bool on)
{
    ForEachArea([&](GrassArea& a) { a.SetUseDoublePassRendering(on); });
}

void GrassController::SetUseSoftGrass(bool on)
{
    ForEachArea([&](GrassArea& a) { a.SetUseSoftGrass(on); });
}

void GrassController::SetWaveDistortX(const D3DXVECTOR4& v)
{
    ForEachArea([&](GrassArea& a) { a.SetWaveDistortX(v); });
}

void GrassController::SetWaveDistortY(const D3DXVECTOR4& v)
{
    ForEachArea([&](GrassArea& a) { a.SetWaveDistortY(v); });
}

void GrassController::SetWaveDistortZ(const D3DXVECTOR4& v)
{
    ForEachArea([&](GrassArea& a) { a.SetWaveDistortZ(v); });
}

void GrassController::Render()
{
    Camera* camera = m_pScene->GetCurrentCamera();
    // With no current camera the distances are measured from the world origin.
    const D3DXVECTOR3 position = camera ? *camera->GetWorldPosition() : D3DXVECTOR3(0, 0, 0);
    for (auto& area : m_Areas)
        area->UpdateCameraDistance(position);
    // Sorts a separate list of pointers, so the order of m_Areas, and with it the indices used by
    // GetArea, stays as created.
    std::vector<GrassArea*> order;
    for (auto& area : m_Areas)
        order.push_back(area.get());
    // Farthest first, so nearer grass is drawn over what lies behind it. The stable sort keeps
    // areas at equal distance in creation order, so they do not swap places between frames.
    std::stable_sort(order.begin(), order.end(),
                     [](GrassArea* a, GrassArea* b) { return a->GetCameraDistance() > b->GetCameraDistance(); });
    for (GrassArea* area : order)
        area->Render();
}

void GrassController::DebugRender()
{
    CDebugInfo* debug = CDebugInfo::Instance();
    const D3DXVECTOR4 white(255, 255, 255, 255);
    for (size_t k = 0; k < m_Areas.size(); ++k) {
        GrassArea& area = *m_Areas[k];
        area.DebugDraw();
        // Each area gets its own text row, 20 units apart: 100, 120, 140 and so on.
        debug->DrawText(400, static_cast<unsigned>(100 + 20 * k),
                        FormatString("%s Rendered sub areas: %d", area.GetSurfaceName().c_str(),
                                     area.GetRenderedSubAreaCount())
                            .c_str(),
                        white, false);
    }
}

void GrassController::SortTriangles(const D3DXVECTOR3& point, bool descending)
{
    for (auto& area : m_Areas)
        area->SortTriangles(point, descending);
}

GrassArea* GrassController::GetArea(int index) const
{
    if (index < 0 || index >= GetAreaCount())
        return nullptr;
    return m_Areas[static_cast<size_t>(index)].get();
}

GrassArea* GrassController::FindArea(const std::string& surfaceName) const
{
    // Several areas can share one surface, one for each enabled sample. The first created is
    // returned, which after CreateAreas is the one with the lowest sample number.
    for (const auto& area : m_Areas)
        if (area->GetSurfaceName() == surfaceName)
            return area.get();
    return nullptr;
}
