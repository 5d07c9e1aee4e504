// The product scene's nature features: the glow of lamps and windows, the
// steam plume, the bat flock, and the list files that name their objects.
#include "TarnhollowProduct.h"

#include <cmath>
#include <regex>

#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/RegexObjectIterator.h"
#include "Nature/SteamParticleList.h"
#include "Units/BoidArea.h"
#include "Units/Obstacle.h"
#include "Utils/DXUtil.h"
#include "Utils/Log.h"
#include "Utils/SysUtils.h"

namespace {

// The bats are the product's from their first draw for the rest of the
// process, whichever product draws them.
bool g_bBatsTakenOver = false;

}  // namespace

// These two are declared by hand for ResetProcessState, so they must keep matching their
// definitions; ResetGrassFog is defined in TarnhollowGrass.cpp.
void ResetShadowColour();
void ResetGrassFog();

// Tests a pattern by compiling it and throwing the result away; the constructor's exception is the
// answer. The length is checked first, so an overlong line never reaches the compiler. The
// __polynomial flag of libstdc++ rules out back-references, so a pattern using one is reported as
// invalid too.
bool IsUsableListPattern(const char* listName, const std::string& line)
{
    if (line.size() > kMaxNamePatternLength) {
        LogPrint(&g_MainLog, "ERROR: line of %zu characters in \"%s\" skipped\n", line.size(), listName);
        return false;
    }
    try {
        std::regex(line, std::regex::ECMAScript | std::regex_constants::__polynomial);
        return true;
    } catch (const std::regex_error&) {
        LogPrint(&g_MainLog, "ERROR: invalid name pattern \"%s\" in \"%s\" skipped\n", line.c_str(), listName);
        return false;
    }
}

// Results follow the order of the lines, and an object matched by two lines is returned twice. A
// bad line costs only itself, and a null scene gives an empty list.
std::vector<GeomObject*> CollectGeomObjectsFromList(const char* listName, Scene* scene)
{
    std::vector<GeomObject*> objects;
    std::vector<std::string> lines;
    LoadStringsFile(listName, lines);
    if (!scene)
        return objects;
    for (const std::string& line : lines) {
        if (!IsUsableListPattern(listName, line))
            continue;
        for (GeomObjectIterator it(scene->FindObjects(line)); it.NotAtEnd(); it.Advance())
            objects.push_back(it.Current());
    }
    return objects;
}

// Puts back state that outlives a single product. While the bat flag stays set, for instance,
// RenderBoids does not fill the bat list of a further product.
void TarnhollowProduct::ResetProcessState()
{
    g_bBatsTakenOver = false;
    SteamParticleSystem::SetStepAccumulator(0);
    ResetShadowColour();
    ResetGrassFog();
}

// ---- Glow ------------------------------------------------------------------

void TarnhollowProduct::InitGlow()
{
    TuningControl& tuning = m_Host.GetTuning();
    const int blurSize = static_cast<int>(*tuning.GetValuePtr("Glow.BlurSize", 1024.0f));
    const int height = static_cast<int>(*tuning.GetValuePtr("Glow.Height", 1024.0f));
    const int width = static_cast<int>(*tuning.GetValuePtr("Glow.Width", 1024.0f));
    // On failure no objects or settings are bound, and RenderGlow tests IsInitialized before it
    // draws.
    if (FAILED(m_Glow.Init(m_Host.GetDevice(), width, height, blurSize)))
        return;
    for (GeomObject* object : CollectGeomObjectsFromList("glow_objects.txt", m_pScene))
        m_Glow.AddObject(object);
    for (GeomObject* object : CollectGeomObjectsFromList("glow_occluders.txt", m_pScene))
        m_Glow.AddOccluder(object);
    m_Glow.BindSettings(tuning, "Glow");
    // Bound on, but off until its value is changed on screen.
    m_Glow.SetUseTextureSpaceOptimization(false);
}

void TarnhollowProduct::RenderGlow()
{
    if (m_bGlowEnabled && m_Glow.IsInitialized())
        m_Glow.Render();
}

// ---- Steam -----------------------------------------------------------------

void TarnhollowProduct::InitSteam()
{
    LogPrint(&g_MainLog, "InitSteam\n");
    TuningControl& tuning = m_Host.GetTuning();
    IDirect3DTexture9* texture = DXUtil::LoadTexture("SteamParticle.tga");
    // The old texture is released only after the new one has been loaded, so a repeated InitSteam
    // drops the reference it held.
    if (m_pSteamTexture)
        m_pSteamTexture->Release();
    m_pSteamTexture = texture;
    m_Steam.GetRenderer()->SetTexture(texture);
    SteamParticleEmitter* emitter = m_Steam.GetEmitter();
    emitter->SetDirection(D3DXVECTOR3(0, 0, 1));
    emitter->SetPositionObject(m_pScene ? m_pScene->GetObject("Smoke_Dummy01", 3) : nullptr);
    // Fewer new particles at lower levels; set before the appear times arrive.
    m_Steam.GetSettings()->appearTimeScale = static_cast<float>(5 - m_nGraphicsQuality);
    m_Steam.GetSettings()->Bind("Steam", tuning);
    m_Steam.GetRenderer()->BindSettings("Steam", tuning);
    emitter->BindSettings("Steam.Emitter.", tuning);
    // The plume is fully formed in the first frame: about fifty seconds run
    // ahead, in the simulation's own fixed steps.
    CSteamParticleCollection* particles = m_Steam.GetCollection();
    // Each round adds one second to the accumulator, runs the whole steps it holds and carries the
    // rest over. With a step of 0.375, say, 1.0 gives 2 steps and leaves 0.25; the next round has
    // 1.25, which gives 3 steps and leaves 0.125. No time is lost between rounds.
    for (int i = 0; i < 50; ++i) {
        const float x = SteamParticleSystem::GetStepAccumulator() + 1.0f;
        const float r = std::fmod(x, SteamParticleSystem::kStep);
        SteamParticleSystem::SetStepAccumulator(r);
        const int n = static_cast<int>((x - r) / SteamParticleSystem::kStep);
        for (int step = 0; step < n; ++step)
            if (particles)
                particles->Update(SteamParticleSystem::kStep);
        // The count is recorded even when there is no collection to update.
        m_SteamWarmUpSteps.push_back(n);
    }
}

void TarnhollowProduct::RenderSteam()
{
    Camera* camera = m_pScene->GetCurrentCamera();
    if (camera)
        camera->Apply(m_Host.GetDevice());
    // The renderer gets the camera on every draw, before UpdateAndRender, because the scene's
    // current camera may have changed; a null camera is passed on as well.
    m_Steam.GetRenderer()->SetCamera(camera);
    m_Steam.UpdateAndRender();
}

// ---- Bats ------------------------------------------------------------------

void TarnhollowProduct::InitBoids()
{
    m_pFlock = std::make_unique<BoidArea>(m_pScene, &m_Host.GetTuning(), m_nGraphicsQuality, "Bird01", "");
    m_pFlock->StartWingAnimations();
    // One update runs at once, so the flock has been stepped before the first frame.
    UpdateBoids();
}

void TarnhollowProduct::UpdateBoids()
{
    if (!m_pFlock)
        return;
    m_pFlock->Update();
    // Both debug values are read on every update, so the drawings can be switched while the
    // program runs.
    if (ReadLeafValue("Boids.RenderAreaBoundingBox") > 0)
        m_pFlock->Render();
    if (ReadLeafValue("Boids.DrawObstacles") > 0)
        for (const auto& obstacle : m_pFlock->GetObstacles())
            obstacle->DebugRender();
}

void TarnhollowProduct::RenderBoids()
{
    if (!m_pFlock)
        return;
    // Runs at the first draw only. The bats leave the scene here and are drawn from m_BatObjects
    // from then on.
    if (!g_bBatsTakenOver) {
        g_bBatsTakenOver = true;
        m_pBatMaterial = nullptr;
        for (const auto& boid : m_pFlock->GetBoids()) {
            GeomObject* bat = boid->GetGeometry();
            if (!bat)
                continue;
            m_BatObjects.push_back(bat);
            TakeOutOfScene(bat);
            // The first bat that has a mesh supplies the material; bats without geometry or meshes
            // are passed over in the choice.
            if (!m_pBatMaterial && bat->GetNumMeshes() > 0)
                m_pBatMaterial = bat->GetMesh(0)->GetMaterial();
            // Every bat is drawn in the first bat's material.
            for (unsigned i = 0; i < bat->GetNumMeshes(); ++i)
                bat->GetMesh(i)->SetMaterial(m_pBatMaterial);
        }
    }
    IDirect3DDevice9* device = m_Host.GetDevice();
    CRenderStateManager* rs = CRenderStateManager::Instance();
    // The blend states set below are undone by PopStates, so they do not reach whatever is drawn
    // next.
    rs->PushStates();
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Ordinary transparency: an alpha of 0.25 takes a quarter of the bat's colour and three
    // quarters of what is already there.
    rs->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Applied once for the whole flock, which works because the takeover gave every mesh this same
    // material.
    if (m_pBatMaterial)
        m_pBatMaterial->Apply(device, 0);
    for (GeomObject* bat : m_BatObjects)
        for (unsigned i = 0; i < bat->GetNumMeshes(); ++i)
            bat->RenderMesh(device, i);
    rs->PopStates();
}
