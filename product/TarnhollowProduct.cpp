// The product scene: loading sequence, set-ups, frame update and render order.
#include "TarnhollowProduct.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include <nlohmann/json.hpp>

#include "Graphics/DebugInfo.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/TexMap.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/LightSystem.h"
#include "Scene/Mesh.h"
#include "Scene/RegexObjectIterator.h"
#include "Graphics/BlurRender.h"
#include "Nature/GrassController.h"
#include "Nature/ProjectionShadows.h"
#include "Nature/ShadowVolumes.h"
#include "Nature/Water.h"
#include "Units/BoidArea.h"
#include "Units/UnitController.h"
#include "Utils/Log.h"
#include "Utils/Settings.h"
#include "Utils/SysUtils.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr const char* kMainPack = "Tarnhollow.SSS";
constexpr const char* kSkyPack = "Skybox2048.sss";
// Where the settings program keeps the user's playlist.
constexpr const char* kSettingsKey = "Software\\Fernwold\\Tarnhollow 3D Screensaver";

// Settings are looked up by name on each call, so a value changed at run time is seen by the next
// caller that asks; callers that store the result keep the old one.
int SettingInt(Node& settings, const char* name) { return settings.Get(name).GetInt(); }

// 32767 is RAND_MAX in the Microsoft runtime, so the result runs from 0 to 1 with both ends
// possible. Scaled ranges therefore include their limits: RandomUnit() * 20 - 10 gives -10 to 10.
float RandomUnit() { return static_cast<float>(std::rand()) / 32767.0f; }

// Cuts the fraction off instead of rounding: 0.5 gives 127.5 and so 127. Out-of-range input
// depends on clamp: 1.5 gives 382, which becomes 255 with clamp and wraps to 126 (382 - 256)
// without it.
uint8_t ChannelTruncated(float value, bool clamp)
{
    const int v = static_cast<int>(value * 255.0f);
    if (clamp)
        return static_cast<uint8_t>(std::clamp(v, 0, 255));
    return static_cast<uint8_t>(v & 0xFF);
}

uint8_t ChannelRounded(float value)
{
    if (value >= 1.0f)
        return 255;
    if (value <= 0.0f)
        return 0;
    return static_cast<uint8_t>(static_cast<int>(value * 255.0f + 0.5f));
}

// Accepts a null object and one without meshes, and answers null for both. The result can be
// handed straight to PresentMap, which takes null as well, so callers need one test at the end of
// the chain.
Material* FirstMaterial(GeomObject* object)
{
    if (!object || object->GetNumMeshes() == 0 || !object->GetMesh(0))
        return nullptr;
    return object->GetMesh(0)->GetMaterial();
}

// Looks at the present flag in the material's map list before asking for the map. The kind is used
// as an index without a range check, so it must be one of the map constants such as MapDiffuse or
// MapAlpha.
Map* PresentMap(Material* material, int kind)
{
    if (!material || !material->GetMapList()[static_cast<size_t>(kind)].present)
        return nullptr;
    return material->GetMap(kind);
}

// The object must not be null: the loop reads its mesh count at once, so callers test the pointer
// or take it from a list that holds found objects.
void RenderAllMeshes(GeomObject* object, IDirect3DDevice9* device)
{
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i)
        object->RenderMesh(device, i);
}

// The format must consume exactly two ints. "Camera_d%02i_%02i" with 1 and 2 gives
// "Camera_d01_02"; text beyond 127 characters is cut off by snprintf.
std::string Format2(const char* format, int a, int b)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

// ---- Helpers ---------------------------------------------------------------

int PixelShaderNumber(DWORD version)
{
    // Direct3D keeps the major version in the second byte and the minor one in the lowest, and the
    // upper word is ignored here. 0xFFFF0200 becomes 2 * 10 + 0 = 20 and 0xFFFF0104 becomes 14, so
    // versions can be compared as plain numbers.
    return static_cast<int>(((version >> 8) & 0xFF) * 10 + (version & 0xFF));
}

int WaterModeFor(int q, int ps)
{
    // As unsigned, a negative quality turns into a huge number and falls through both ranges to 0,
    // like a quality above 4. Inside the ranges pixel shader 2.0 is required: quality 2 gives mode
    // 1 and quality 3 gives mode 2, but both give 0 when ps is 14.
    const unsigned level = static_cast<unsigned>(q);
    if (level <= 2)
        return ps >= 20 ? 1 : 0;
    if (level <= 4)
        return ps >= 20 ? 2 : 0;
    return 0;
}

ProductFeatures ComputeProductFeatures(int q, int ps, bool showPeople, float disableEnvBump)
{
    // The same unsigned view is used for the quality tests here, so a negative quality passes
    // every "at least" test while its water mode is 0. With q = 2 and ps = 20 the result has
    // full-size textures, water mode 1, leaves and steam, but no glow and shadow quality 0.
    const unsigned level = static_cast<unsigned>(q);
    ProductFeatures f;
    f.fullSizeTextures = level >= 2;
    f.waterMode = WaterModeFor(q, ps);
    f.bumpMaps = ps >= 20;
    f.glow = level >= 3;
    f.envBumpDisabled = level < 3 || disableEnvBump > 0.5f;
    f.lowestQuality = level == 0;
    f.leaves = level >= 2;
    f.shadowQuality = level >= 3 ? 1 : 0;
    f.showPeople = showPeople;
    f.projectionShadows = showPeople && level >= 2;
    f.steam = level >= 1;
    // Flock and grass are not decided by quality: they leave here as ProductFeatures starts them,
    // and LoadScene's feature filter can still change them.
    return f;
}

D3DCOLOR PackColourTruncated(float r, float g, float b, bool clamp)
{
    // Builds an opaque colour in A8R8G8B8 order. Each byte is widened to DWORD before the shift so
    // that it moves within 32 unsigned bits. With clamp on, (1, 0.5, 0) gives 0xFFFF7F00.
    return 0xFF000000u | (DWORD(ChannelTruncated(r, clamp)) << 16) | (DWORD(ChannelTruncated(g, clamp)) << 8) |
           DWORD(ChannelTruncated(b, clamp));
}

D3DCOLOR PackColourRounded(float r, float g, float b)
{
    // The same layout as the truncated version, but (1, 0.5, 0) gives 0xFFFF8000 here. Swapping
    // one function for the other shifts colours by up to one step per channel.
    return 0xFF000000u | (DWORD(ChannelRounded(r)) << 16) | (DWORD(ChannelRounded(g)) << 8) | DWORD(ChannelRounded(b));
}

float SmokeTextureSpeedDefault(const std::string& suffix)
{
    static const std::map<std::string, float> speeds = {{"1_1", 0.12f}, {"1_2", 0.15f}, {"2_1", 0.08f},
                                                        {"2_2", 0.09f}, {"3_1", 0.1f},  {"3_2", 0.11f}};
    // A suffix that is not in the table gets speed 0, which leaves the smoke texture standing
    // still until the tuning gives a value.
    auto it = speeds.find(suffix);
    return it == speeds.end() ? 0.0f : it->second;
}

// ---- Life ------------------------------------------------------------------

TarnhollowProduct::TarnhollowProduct(ProductHost& host) : m_Host(host) {}

TarnhollowProduct::~TarnhollowProduct() { ReleaseSceneResources(); }

// Has to run while the scene tree still exists, because the taken-out nodes are asked for their
// parents. Pointers are set to null and lists emptied on the way, so when the destructor follows
// an explicit call, the textures and nodes handled here are not released a second time.
void TarnhollowProduct::ReleaseSceneResources()
{
    ReleaseWater();
    m_pUnitController.reset();  // its units point into the scene
    m_pShadowVolumes.reset();
    m_pProjectionShadows.reset();
    m_ShadowReceivers.clear();
    m_ShadowCasters.clear();
    m_pShadowBlur.reset();
    m_pShadowCamera = nullptr;
    m_pFlock.reset();
    m_BatObjects.clear();
    m_pLeavesManager.reset();
    m_LeavesSections.clear();
    m_pGrassController.reset();
    m_pBatMaterial = nullptr;
    // m_Steam is a member and lives on after this method, so it must let go of the texture, camera
    // and position object before the texture is released and the scene goes.
    m_Steam.GetRenderer()->SetTexture(nullptr);
    m_Steam.GetRenderer()->SetCamera(nullptr);
    m_Steam.GetEmitter()->SetPositionObject(nullptr);
    if (m_pSteamTexture) {
        m_pSteamTexture->Release();
        m_pSteamTexture = nullptr;
    }
    if (m_pEnvironmentCube) {
        m_pEnvironmentCube->Release();
        m_pEnvironmentCube = nullptr;
    }
    if (m_pSpecularCube) {
        m_pSpecularCube->Release();
        m_pSpecularCube = nullptr;
    }
    // The nodes taken out of the scene are ours: they leave the tree while
    // every parent still exists, then go.
    for (Object* object : m_TakenOut)
        if (Object* parent = object->GetParent())
            parent->RemoveChild(object);
    for (Object* object : m_TakenOut)
        delete object;
    m_TakenOut.clear();
    // These lists hold plain pointers, some of them to the nodes deleted just above, so they must
    // be emptied before anything walks them again.
    m_BackgroundObjects.clear();
    m_LightHalos.clear();
    m_AnimatedTextureObjects.clear();
    m_pSkyObject = nullptr;
    m_pSkyScene.reset();
}

// Chooses a handler by the start of the name and ignores the value passed in, since the handlers
// read what they need from the tuning or the settings again. Names that match no prefix are left
// to the parameter links.
void TarnhollowProduct::OnValueChanged(const std::string& name, float&)
{
    // compare() clips the range to the length of the name, so a name shorter than the prefix
    // simply counts as different. The dot in "Light." matters: without it, changes to "LightHalo."
    // values would land in the light branch too.
    auto begins = [&](const char* prefix) { return name.compare(0, std::strlen(prefix), prefix) == 0; };
    if (begins("Camera")) {
        m_CameraDirector.ReadSettings(m_Host.GetTuning());
    } else if (begins("Light.")) {
        LinkLightSettings();
    } else if (begins("RotationObjects")) {
        UpdateRotationSpeeds();
    } else if (begins("Sounds")) {
        if (m_pAmbientSound && m_pDogSound)
            ApplySoundSettings();
    } else if (begins("AnimTextureObjects")) {
        UpdateAnimatedTextureObjects();
    } else if (begins("Grass.Generation")) {
        // The controller exists only after grass has been set up, and a change can arrive before
        // that or with grass switched off.
        if (m_pGrassController)
            m_pGrassController->Regenerate(SettingInt(m_Host.GetSettings(), "GraphicsQuality"));
    }
}

// Removing a node passes its ownership to m_TakenOut, and ReleaseSceneResources deletes it later.
// Nodes are taken out either to disappear from the picture or to be drawn by hand at a fixed point
// of the frame.
void TarnhollowProduct::TakeOutOfScene(Object* object)
{
    if (!object || !m_pScene)
        return;
    m_pScene->RemoveObject(object);
    // A node may be taken out more than once. Listing it twice would delete it twice, so it is
    // recorded the first time only.
    if (std::find(m_TakenOut.begin(), m_TakenOut.end(), object) == m_TakenOut.end())
        m_TakenOut.push_back(object);
}

// The copy belongs to m_OwnedMaterials and callers get a plain pointer. It stays valid when the
// vector grows, because only the unique_ptr moves and not the material.
Material* TarnhollowProduct::CopyMaterial(const Material& source, const std::string& name)
{
    m_OwnedMaterials.push_back(std::make_unique<Material>(source, name));
    return m_OwnedMaterials.back().get();
}

// RenderScene reports 1 to 23 through this, each number just before the stage it stands for.
// Without an observer the call does nothing.
void TarnhollowProduct::MarkStep(int step)
{
    if (m_StepObserver)
        m_StepObserver(step);
}

// Returns the first value of a leaf, or 0 when the leaf is missing or has no values. The caller
// cannot tell a missing leaf from a stored 0.
float TarnhollowProduct::ReadLeafValue(const std::string& name)
{
    TuningControl::CLeaf* leaf = m_Host.GetTuning().GetPath().GetLeaf(name);
    if (!leaf || leaf->GetCount() == 0)
        return 0.0f;
    leaf->attributes.commented = false;
    return *leaf->GetValue(0).GetPtr();
}

// ---- Loading ---------------------------------------------------------------

void TarnhollowProduct::LoadScene()
{
    // The order of this sequence matters. Quality features are settled before a pack is loaded,
    // the packs come before the set-ups that look objects up by name, and set-ups that need a node
    // in the scene run before the step that takes it out.
    TuningControl& tuning = m_Host.GetTuning();
    Node& settings = m_Host.GetSettings();

    m_pScene = new Scene(m_Host.GetDevice());
    m_Host.SetCurrentScene(m_pScene);
    m_pSkyScene = std::make_unique<Scene>(m_Host.GetDevice());
    LogPrint(&g_MainLog, "Loading scene...\n");

    m_nGraphicsQuality = SettingInt(settings, "GraphicsQuality");
    const int ps = PixelShaderNumber(m_Host.GetDeviceCaps().PixelShaderVersion);
    const bool showPeople = SettingInt(settings, "ShowPeople") > 0;
    // DisableEnvBump is looked up only from quality 3 on. Below that ComputeProductFeatures turns
    // environment bump off anyway, so the 0 passed there has no effect.
    const float disableEnvBump =
        static_cast<unsigned>(m_nGraphicsQuality) >= 3 ? *tuning.GetValuePtr("DisableEnvBump", 0.0f) : 0.0f;
    m_Features = ComputeProductFeatures(m_nGraphicsQuality, ps, showPeople, disableEnvBump);
    // The filter runs before the features are copied into members and passed to the host, so
    // whatever it changes holds for the whole load and for every later frame.
    if (m_FeatureFilter)
        m_FeatureFilter(m_Features);
    m_Host.SetFullSizeTextures(m_Features.fullSizeTextures);
    m_nWaterMode = m_Features.waterMode;
    m_bBumpMapsAvailable = m_Features.bumpMaps;
    m_bGlowEnabled = m_Features.glow;
    m_bEnvBumpDisabled = m_Features.envBumpDisabled;
    m_bLowestQuality = m_Features.lowestQuality;
    m_bLeavesEnabled = m_Features.leaves;
    m_nShadowQuality = m_Features.shadowQuality;
    m_bShowPeople = m_Features.showPeople;
    m_bProjectionShadowsEnabled = m_Features.projectionShadows;
    m_bSteamEnabled = m_Features.steam;
    m_bFlockEnabled = m_Features.flock;
    Material::SetBumpMapsEnabled(m_bBumpMapsAvailable);

    // Both packs are preloaded before either is loaded, because the loading total must be known
    // when the first progress report arrives. The two Load calls then share one progress handler.
    uint32_t total = m_pScene->PreloadSceneFile(kMainPack) + m_pSkyScene->PreloadSceneFile(kSkyPack);
    if (SettingInt(settings, "DisableSound") == 0)
        total += 388;
    m_Host.SetLoadingTotal(total);
    m_pScene->Load(kMainPack, m_Host.GetLoadingProgressHandler());
    PrepareLoadedScene(m_pScene);

    LogPrint(&g_MainLog, "Init skybox\n");
    LoadSky();

    m_pEnvironmentCube = DXUtil::LoadCubeTexture("Environment.dds");
    m_pSpecularCube = DXUtil::LoadCubeTexture("Specular.dds");

    InitTexturedSmoke();
    LogPrint(&g_MainLog, "Init water\n");
    InitWater();
    LogPrint(&g_MainLog, "InitCameras\n");
    InitCameras();
    LogPrint(&g_MainLog, "LinkLightSettings\n");
    LinkLightSettings();

    // These callbacks only store or pass on a colour or a bias. They capture this, so the product
    // must outlive the links held by the tuning control.
    tuning.AddParameterLink3("BackgroundColor.r", "BackgroundColor.g", "BackgroundColor.b",
                             [this](float r, float g, float b) { SetBackgroundColor(r, g, b); });
    tuning.AddParameterLink("MipMapLODBias", [this](float bias) { SetMipMapLODBias(bias); });
    tuning.AddParameterLink3("Ambient.r", "Ambient.g", "Ambient.b",
                             [this](float r, float g, float b) { SetAmbientColor(r, g, b); });

    UpdateRotationSpeeds();
    LogPrint(&g_MainLog, "InitAnimatedTextureObjects\n");
    // This step and the fog step below find SnowBack01 and SnowBack02 in the scene by name, so
    // both must stay ahead of InitBackgrounds, which takes these objects out.
    InitAnimatedTextureObjects();
    LogPrint(&g_MainLog, "Init fog objects\n");
    InitFogFreeObjects();
    LogPrint(&g_MainLog, "InitBackgrounds\n");
    InitBackgrounds();
    if (m_bLeavesEnabled) {
        LogPrint(&g_MainLog, "Init leaves\n");
        InitLeaves();
    }
    InitLightHalos();
    if (m_bGlowEnabled) {
        LogPrint(&g_MainLog, "Init glow\n");
        InitGlow();
    }
    LogPrint(&g_MainLog, "Init grass\n");
    if (m_Features.grass)
        InitGrass();
    InitEnvSpecMaterials();
    InitRope();
    InitBoatsAndWaterClip();
    if (m_bFlockEnabled) {
        LogPrint(&g_MainLog, "Init boids\n");
        InitBoids();
    }
    if (m_bProjectionShadowsEnabled)
        InitProjectionShadows();
    if (m_bSteamEnabled)
        InitSteam();
    // Puts the scene's values under names that begin with "Scene.". The rule that follows then
    // turns a name such as Scene.Lampglass_02.Alpha into LampGlass.Alpha.
    m_pScene->BindTuning(&tuning, "Scene.");
    // Rules move only links that exist, so the glass rule follows the
    // binding of the glass materials' values.
    tuning.AddRegexLink("Scene\\..+glass_\\d+\\.(.+)", "LampGlass.\\1");
    if (m_bShowPeople) {
        LogPrint(&g_MainLog, "Init units\n");
        InitUnits();
        InitShadowVolumes();
    } else if (GeomObject* rope = m_pScene->GetGeomObject("Rope01")) {
        // Rope01 leaves the scene only when people are switched off; in the other branch it stays
        // where it is.
        TakeOutOfScene(rope);
    }
    LogPrint(&g_MainLog, "Init sounds\n");
    InitSound();

    if (GeomObject* shadow = m_pScene->GetGeomObject("Landscape_shadow01")) {
        shadow->SetExtraRenderState(D3DRS_ZWRITEENABLE, FALSE);
        TakeOutOfScene(shadow);
    }
    // The matches are gathered first and removed in a second loop, because TakeOutOfScene changes
    // the scene that the iterator is walking through.
    std::vector<GeomObject*> boxes;
    for (GeomObjectIterator it(m_pScene->FindObjects("Shadow_[bB]ox\\d+")); it.NotAtEnd(); it.Advance())
        boxes.push_back(it.Current());
    for (GeomObject* box : boxes)
        TakeOutOfScene(box);
}

void TarnhollowProduct::PrepareLoadedScene(Scene* scene)
{
    // The packs name each material's effect in its metadata; keyed nodes
    // and nodes with mesh frames play their animations in a loop.
    scene->ForEachMaterial(".*", [](Material* material) {
        // The three tests guard the read: indexing a const json object needs an existing key, and
        // get<std::string>() throws on another type. A material without a usable "effect" entry
        // keeps the template it has.
        const nlohmann::json& metadata = material->GetMetadata();
        if (metadata.is_object() && metadata.contains("effect") && metadata["effect"].is_string())
            material->SetEffectNameTemplate(metadata["effect"].get<std::string>());
    });
    for (const auto& [name, object] : scene->GetRegistry()) {
        if (object->HasMatrixAnimation() && object->GetAnimationEnd() > 0)
            object->StartMatrixAnimation(0, object->GetAnimationEnd(), 0, 1, -1, false, false);
        // The cast below relies on type 0 meaning a GeomObject, so every other type must leave the
        // loop here. Matrix animation is started above this test because it applies to any kind of
        // object.
        if (object->GetType() != 0)
            continue;
        GeomObject* node = static_cast<GeomObject*>(object);
        MeshAnimationTrack& track = node->GetMeshAnimation();
        const size_t frames = track.GetFrameTimeCount();
        if (frames >= 2) {
            // Turns seconds into the nearest whole millisecond: 0.0667 s gives 66.7 + 0.5 and so
            // 67, where a plain cast would give 66. Nodes with fewer than two frames have nothing
            // to play between and are passed over.
            const auto ms = [](float s) { return static_cast<unsigned>(s * 1000.0f + 0.5f); };
            node->StartMeshAnimation(ms(track.GetFrameTime(0)), ms(track.GetFrameTime(frames - 1)), 0, 1, -1, false);
        }
    }
}

void TarnhollowProduct::SetBackgroundColor(float r, float g, float b)
{
    // Clamping makes a tuning value above 1 stay at full brightness instead of wrapping round to a
    // dark one.
    m_Host.SetClearColor(PackColourTruncated(r, g, b, true));
}

// Only stores the bias. RenderScene sets it on the samplers at the start of each frame, so a
// change shows up from the next frame.
void TarnhollowProduct::SetMipMapLODBias(float bias) { m_fMipMapLODBias = bias; }

void TarnhollowProduct::SetAmbientColor(float r, float g, float b)
{
    m_AmbientColor = PackColourTruncated(r, g, b, true);
}

void TarnhollowProduct::InitBoatsAndWaterClip()
{
    std::vector<GeomObject*> boats;
    for (GeomObjectIterator it(m_pScene->FindObjects("Boat\\d+")); it.NotAtEnd(); it.Advance())
        boats.push_back(it.Current());
    // The boats share the tuning names under "Boat.", yet each gets noise objects and offsets of
    // its own, so they rock with the same strength but not in step.
    for (GeomObject* boat : boats)
        AddNoiseModifiers(boat, "Boat");
    for (GeomObjectIterator it(m_pScene->FindObjects(".*_waterclip.*")); it.NotAtEnd(); it.Advance()) {
        GeomObject* clip = it.Current();
        clip->SetAlphaBlendEnable(true);
        // Zero for the source and one for the destination leave the colours on screen untouched.
        // Drawing these meshes can therefore only affect other buffers, such as depth.
        clip->SetSrcBlend(D3DBLEND_ZERO);
        clip->SetDestBlend(D3DBLEND_ONE);
    }
}

// ---- Defaults --------------------------------------------------------------

void TarnhollowProduct::SetDefaultSettings()
{
    // The framework's defaults come first so that the values set below replace them; the other way
    // round they would be overwritten.
    m_Host.SetFrameworkDefaults();
    Node& settings = m_Host.GetSettings();
    auto set = [&](const char* name, int value) { settings.Get(name) = Node::Value(value); };
    const D3DCAPS9& caps = m_Host.GetDeviceCaps();
    const int ps = PixelShaderNumber(caps.PixelShaderVersion);
    // The shift turns bytes into whole megabytes, the unit of all the memory limits below.
    const uint64_t memory = m_Host.GetVideoMemoryBytes() >> 20;
    const uint32_t vendor = m_Host.GetAdapterVendorId();

    set("GraphicsQuality", 0);
    // Only these two adapter vendors with pixel shader 2.0 are graded by memory up to quality 4.
    // Any other card gets at most quality 1, and for that it needs pixel shader 1.4 and more than
    // 64 MB.
    if ((vendor == 0x10DE || vendor == 0x1002) && ps >= 20) {
        set("UseDesktopRes", 0);
        // The limits are strict: a card with exactly 256 MB falls to the next step and gets
        // quality 3. So does one with 512 MB whose textures stop at 4096, since quality 4 also
        // asks for a width of 8192.
        if (memory > 256 && caps.MaxTextureWidth >= 8192) {
            set("GraphicsQuality", 4);
            set("UseDesktopRes", 1);
        } else if (memory > 128) {
            set("GraphicsQuality", 3);
            set("UseDesktopRes", 1);
        } else if (memory > 64) {
            set("GraphicsQuality", 2);
        } else {
            set("GraphicsQuality", 1);
        }
        set("ModeWidth", 1024);
        set("ModeHeight", 768);
        set("ModeFormat", D3DFMT_X8R8G8B8);
    } else {
        set("GraphicsQuality", ps >= 14 && memory > 64 ? 1 : 0);
        set("ModeWidth", 800);
        set("ModeHeight", 600);
        set("ModeFormat", D3DFMT_X8R8G8B8);
        set("UseDesktopRes", 0);
    }
    // Comes after both branches because each of them sets a 32-bit format, which this must replace
    // on very small cards.
    if (memory < 16)
        set("ModeFormat", D3DFMT_R5G6B5);
    set("MusicVolumePercentage", 60);
    set("SoundsVolumePercentage", 80);
    set("CameraRockingPercentage", 100);
    set("ShowPeople", 1);
}

// ---- Cameras ---------------------------------------------------------------

void TarnhollowProduct::ApplyAspectFovScale(Camera* camera)
{
    struct AspectRow {
        float aspect;
        int settingId;
        const char* label;
    };
    // Rows must stay in order of rising aspect, since the first match wins. A picture of 1.5
    // passes over 5_4 and 4_3 and takes 16_10. The setting picks a row only if no earlier one
    // fits: setting 2 on a 4:3 picture still ends at 4_3. Past 16:9 with no matching setting, the
    // field of view stays as it is.
    static const AspectRow rows[] = {
        {1.25f, 0, "5_4"}, {1.3333334f, 1, "4_3"}, {1.6f, 3, "16_10"}, {1.7777778f, 2, "16_9"}};
    if (!camera)
        return;
    // emplace keeps the entry from the first call, so scaling starts from the authored angle each
    // time. InitCameras passes the main camera twice: 60 degrees with scale 1.1 gives 66 both
    // times instead of growing to 72.6.
    auto recorded = m_AuthoredFov.emplace(camera->GetName(), camera->GetFov()).first;
    const int setting = SettingInt(m_Host.GetSettings(), "MonitorAspectRatio");
    const float a = m_Host.GetPictureAspect();
    for (const AspectRow& row : rows) {
        // The tiny addition lets a picture whose aspect equals the row's value match that row in
        // spite of the strict comparison.
        if (row.aspect + 1.1920929e-7f > a || setting == row.settingId) {
            const float scale =
                *m_Host.GetTuning().GetValuePtr(std::string("Camera.Aspect_") + row.label + ".FOVScale", 1.0f);
            camera->SetFov(recorded->second * scale);
            return;
        }
    }
}

void TarnhollowProduct::InitCameras()
{
    const float a = m_Host.GetPictureAspect();
    for (CameraObjectIterator it(m_pScene->FindObjects(".*")); it.NotAtEnd(); it.Advance()) {
        ApplyAspectFovScale(it.Current());
        it.Current()->SetAspect(a);
    }

    // Numbering must start at 1 and have no gaps. Each inner loop stops at the first missing
    // number, so with 01, 02 and 04 present the last is never found, and the outer loop ends at
    // the first group that yields no camera of either kind.
    for (int i = 1;; ++i) {
        bool added = false;
        for (int j = 1;; ++j) {
            // A "d" camera counts only together with its dummy of the same numbers, which becomes
            // its target. If either is missing, this run of the group ends.
            Camera* camera = m_pScene->GetCamera(Format2("Camera_d%02i_%02i", i, j));
            Object* target = m_pScene->GetObject(Format2("Camera_dummy%02i_%02i", i, j), 3);
            if (!camera || !target)
                break;
            m_CameraDirector.AddCamera(camera, target);
            added = true;
        }
        for (int j = 1;; ++j) {
            // The middle part of a "t" camera's name is free, so it is found by pattern; if
            // several names fit the same pair of numbers, the first one is taken. These cameras
            // are added without a target.
            CameraObjectIterator it(m_pScene->FindObjects(Format2("Camera_t%02i_(.*)_%02i", i, j)));
            if (!it.NotAtEnd())
                break;
            m_CameraDirector.AddCamera(it.Current(), nullptr);
            added = true;
        }
        if (!added)
            break;
    }

    m_pMainCamera = m_pScene->GetCamera("MainCamera01");
    if (m_pMainCamera)
        m_CameraDirector.SetMainCamera(m_pMainCamera);
    m_CameraDirector.AddCameraLink(1, 4);
    m_CameraDirector.AddCameraLink(2, 4);
    m_CameraDirector.AddCameraLink(2, 6);
    m_CameraDirector.UseDistanceInterpolation();

    // Turns the percentage into a factor, so 50 halves the strength of the camera noise while its
    // frequency stays the same. The links keep a copy, so a later change of the setting does not
    // reach them.
    const float rocking = static_cast<float>(SettingInt(m_Host.GetSettings(), "CameraRockingPercentage")) / 100.0f;
    TuningControl& tuning = m_Host.GetTuning();
    // The links outlive this function, but the captured noise refers to the product's member
    // objects and not to a local, so it remains valid as long as the product does.
    auto linkNoise = [&](const std::string& kind, CNoiseCoord& noise) {
        tuning.AddParameterLink3(kind + ".Strength.x", kind + ".Strength.y", kind + ".Strength.z",
                                 [&noise, rocking](float x, float y, float z) {
                                     noise.SetAmplitude(x * rocking, y * rocking, z * rocking);
                                 });
        tuning.AddParameterLink3(kind + ".Frequency.x", kind + ".Frequency.y", kind + ".Frequency.z",
                                 [&noise](float x, float y, float z) { noise.SetSpeed(x, y, z); });
    };
    linkNoise("Camera.Translation", m_CameraTranslationNoise.GetNoise());
    linkNoise("Camera.Rotation", m_CameraRotationNoise.GetNoise());
    for (CNoiseCoord* noise : {&m_CameraTranslationNoise.GetNoise(), &m_CameraRotationNoise.GetNoise()}) {
        // Drawing the numbers in separate statements fixes which one goes to which axis; as
        // arguments of a single call their order would be unspecified. Each offset lies between
        // -10 and 10, which keeps the two noises from starting at the same point.
        const float x = RandomUnit() * 20 - 10;
        const float y = RandomUnit() * 20 - 10;
        const float z = RandomUnit() * 20 - 10;
        noise->SetOffset(x, y, z);
    }

    if (m_pMainCamera) {
        m_pMainCamera->SetAspect(a);
        ApplyAspectFovScale(m_pMainCamera);
        m_pMainCamera->AddModifier(&m_CameraRotationNoise);
        m_pMainCamera->AddModifier(&m_CameraTranslationNoise);
    }
    m_CameraDirector.ReadSettings(tuning);
    m_CameraDirector.Start();
}

void TarnhollowProduct::UpdateCameraDirector()
{
    if (m_pMainCamera) {
        // The director's active camera: the main camera it places, or the
        // animated camera of a cut (else those shots would show a still main
        // camera); none when a cut finds no animated camera: the main one stays.
        Camera* active = m_CameraDirector.GetActiveCamera();
        if (!active)
            active = m_pMainCamera;
        m_pScene->SetCurrentCamera(active);
        // The planes are read once, on the first frame that has a main camera, and kept from then
        // on. They are still applied on each frame, because the active camera can be a different
        // one after a cut.
        if (!m_bPlanesFixed) {
            m_fNearPlane = *m_Host.GetTuning().GetValuePtr("ControlledCamera.NearPlane", 5.0f);
            m_fFarPlane = *m_Host.GetTuning().GetValuePtr("ControlledCamera.FarPlane", 50000.0f);
            m_bPlanesFixed = true;
        }
        active->SetFarPlane(m_fFarPlane);
        active->SetNearPlane(m_fNearPlane);
        // The active camera was fetched before this call, so a cut decided in here reaches the
        // scene on the next frame.
        m_CameraDirector.Update(m_Host.GetSceneElapsed());
    }
    // The scripted units are told of a camera change once they exist.
    if (m_pScene->GetCurrentCamera() != m_pLastCamera)
        m_pLastCamera = m_pScene->GetCurrentCamera();
}

// ---- Lights ----------------------------------------------------------------

void TarnhollowProduct::LinkLight(Light* light)
{
    // The light's own diffuse colour serves as the fallback for the tuning values, and the result
    // is used for diffuse and specular alike. The links hold a plain pointer to the light, so it
    // has to live as long as they do.
    TuningControl& tuning = m_Host.GetTuning();
    const std::string prefix = "Light." + light->GetName();
    const std::string r = prefix + ".Color.r", g = prefix + ".Color.g", b = prefix + ".Color.b";
    const D3DCOLORVALUE diffuse = light->GetLight().Diffuse;
    const float vr = *tuning.GetValuePtr(r, diffuse.r);
    const float vg = *tuning.GetValuePtr(g, diffuse.g);
    const float vb = *tuning.GetValuePtr(b, diffuse.b);
    light->SetDiffuse(vr, vg, vb);
    light->SetSpecular(vr, vg, vb);
    tuning.AddParameterLink3(r, g, b, [light](float x, float y, float z) { light->SetDiffuse(x, y, z); });
    tuning.AddParameterLink3(r, g, b, [light](float x, float y, float z) { light->SetSpecular(x, y, z); });
}

void TarnhollowProduct::LinkLightSettings()
{
    // A "Light." value can change before LoadScene has created the scene, and then there is
    // nothing to link.
    if (!m_pScene)
        return;
    for (Light* light : m_pScene->GetLights())
        if (light)
            LinkLight(light);
}

// ---- Sounds and music ------------------------------------------------------

void TarnhollowProduct::InitSound()
{
    // The framework asks again after loading; the requests were served.
    if (m_bSoundInitDone)
        return;
    m_bSoundInitDone = true;
    m_Host.InitFrameworkSound();
    if (m_Host.IsSoundReady()) {
        m_pAmbientSound = m_Host.LoadSound("birds01.ogg", false, false);
        m_pDogSound = m_Host.LoadSound("Dog_Barking_mono.ogg", true, false);
        if (m_pScene && m_pDogSound) {
            if (Object* anchor = m_pScene->GetObject("Dummy_Dog_barbeque01", 3))
                m_Host.AttachSound(m_pDogSound, anchor);
            if (Object* root = m_pScene->GetObject("Dog_barbeque_root", 3)) {
                auto bark = [this](void*, Object*, float) {
                    // The dog is looked up each time the callback fires, and it stays silent while
                    // it is missing or hidden.
                    GeomObject* dog = m_pScene->GetGeomObject("Dog_barbeque");
                    if (dog && dog->IsVisible())
                        m_Host.PlaySound(m_pDogSound, false);
                };
                // Callback times are frame numbers multiplied by the frame duration, so the two
                // barks are tied to frames 200 and 226 of the root's animation.
                root->AddAnimationCallback(200 * root->GetFrameDuration(), bark);
                root->AddAnimationCallback(226 * root->GetFrameDuration(), bark);
            }
        }
        ApplySoundSettings();
    }
    if (m_Host.IsMusicReady()) {
        // Without a user playlist the built-in track is used, with its volume range set to 0 to
        // 70. Otherwise the tracks come from the registry text, one for each parsed line.
        if (SettingInt(m_Host.GetSettings(), "UsePlaylist") == 0) {
            m_Host.AddMusicTrack("Music01.ogg", 1, 0, 100);
            m_Host.SetFirstTrackVolumeRange(0, 70);
        } else {
            std::string text;
            ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList", text, true);
            TextLines lines;
            lines.ParsePlaylist(text, "");
            for (size_t i = 0; i < lines.Count(); ++i) {
                const std::string line = lines.GetLine(i);
                // The length test comes first because compare() throws when size() - 3 wraps round
                // on a shorter line. The match is case-sensitive: "a.ogg" is added as type 1,
                // "a.OGG" as type 2.
                const bool ogg = line.size() >= 3 && line.compare(line.size() - 3, 3, "ogg") == 0;
                m_Host.AddMusicTrack(line, ogg ? 1 : 2, 0, 100);
            }
        }
    }
}

// Does nothing until both sounds are loaded, so it can be called at any time. The birds' volume is
// cut to a whole number: 72.9 becomes 72.
void TarnhollowProduct::ApplySoundSettings()
{
    if (!m_pAmbientSound || !m_pDogSound)
        return;
    TuningControl& tuning = m_Host.GetTuning();
    m_Host.SetSoundMaxVolume(m_pAmbientSound, static_cast<int>(*tuning.GetValuePtr("Sounds.Birds.MaxVolume", 0.0f)));
    m_Host.SetSoundDistances(m_pDogSound, *tuning.GetValuePtr("Sounds.BarkingDog.MinDistance", 0.0f),
                             *tuning.GetValuePtr("Sounds.BarkingDog.MaxDistance", 0.0f));
    m_Host.SetRolloffFactor(*tuning.GetValuePtr("Sounds.RolloffFactor", 1.0f));
}

// UpdateFrame calls this on every frame. It waits until sound is ready and the birds are loaded,
// then starts them once.
void TarnhollowProduct::StartAmbientSounds()
{
    if (m_bAmbientSoundStarted || !m_Host.IsSoundReady() || !m_pAmbientSound)
        return;
    m_bAmbientSoundStarted = true;
    m_Host.PlaySound(m_pAmbientSound, true);
}

// ---- Sky and backdrops -----------------------------------------------------

void TarnhollowProduct::LoadSky()
{
    // Texture loading is steered by global settings, so the old values are kept here, replaced for
    // the sky pack and put back afterwards. The sky gets a single mip level and no size modifier;
    // anything loaded later must find the usual settings again.
    const UINT diffuseLevels = g_TextureLoadSettings.diffuseMipLevels;
    const UINT diffuseAlphaLevels = g_TextureLoadSettings.diffuseAlphaMipLevels;
    g_TextureLoadSettings.diffuseMipLevels = 1;
    g_TextureLoadSettings.diffuseAlphaMipLevels = 1;
    Map::SetTextureSizeModifier(nullptr);
    m_pSkyScene->Load(kSkyPack, m_Host.GetLoadingProgressHandler());
    LogPrint(&g_MainLog, "Loading %s\n", kSkyPack);
    PrepareLoadedScene(m_pSkyScene.get());
    g_TextureLoadSettings.diffuseMipLevels = diffuseLevels;
    g_TextureLoadSettings.diffuseAlphaMipLevels = diffuseAlphaLevels;
    Map::SetTextureSizeModifier(m_Host.GetTextureSizeModifier());
    PrepareSkyObject();
}

void TarnhollowProduct::PrepareSkyObject()
{
    GeomObject* sky = m_pSkyScene->GetGeomObject("Skybox01");
    if (!sky) {
        LogPrint(&g_MainLog, "FAILED to find skybox object.\n");
        return;
    }
    // The sky is drawn early in the frame and must not leave depth values behind that could hide
    // what is drawn after it.
    sky->SetExtraRenderState(D3DRS_ZWRITEENABLE, FALSE);
    sky->SetFogEnable(false);
}

void TarnhollowProduct::RenderSky()
{
    if (!m_pSkyScene)
        return;
    // The sky lives in a scene of its own that the main scene's update does not reach, so its
    // nodes are brought up to date here.
    m_pSkyScene->GetRoot()->Update();
    // The name lookup is done once. If it finds nothing, the pointer stays null and DrawSkyObject
    // skips the drawing on each frame.
    if (!m_bSkyObjectTaken) {
        m_pSkyObject = m_pSkyScene->GetGeomObject("Skybox01");
        m_bSkyObjectTaken = true;
    }
    CRenderStateManager* rs = CRenderStateManager::Instance();
    rs->PushStates();
    rs->SetRenderState(D3DRS_FOGENABLE, FALSE);
    // A copy and not the pointer, since SetSkyProjection replaces the projection before this one
    // is put back for the rest of the frame.
    const D3DMATRIX saved = *rs->GetTransformPtr(D3DTS_PROJECTION);
    SetSkyProjection();
    DrawSkyObject();
    rs->SetTransform(D3DTS_PROJECTION, &saved);
    rs->PopStates();
}

void TarnhollowProduct::SetSkyProjection()
{
    CRenderStateManager* rs = CRenderStateManager::Instance();
    // Puts the current camera's matrices on the device first, so that the projection changed below
    // is the one of this frame's view.
    if (Camera* camera = m_pScene ? m_pScene->GetCurrentCamera() : nullptr)
        camera->Apply(m_Host.GetDevice());
    D3DMATRIX projection = *rs->GetTransformPtr(D3DTS_PROJECTION);
    // Depth of the sky at the far end of the range, whatever its distance.
    projection._33 = 0.0f;
    projection._43 = 0.999f;
    rs->SetTransform(D3DTS_PROJECTION, &projection);
}

void TarnhollowProduct::DrawSkyObject()
{
    if (m_pSkyObject)
        RenderAllMeshes(m_pSkyObject, m_Host.GetDevice());
}

void TarnhollowProduct::InitFogFreeObjects()
{
    for (const char* name : {"SnowBack01", "SnowBack02"})
        if (GeomObject* object = m_pScene->GetGeomObject(name))
            object->SetFogEnable(false);
}

void TarnhollowProduct::AddBackgroundObject(Scene* scene, const std::string& name)
{
    if (GeomObject* object = scene->GetGeomObject(name))
        m_BackgroundObjects.push_back(object);
}

// The order in which objects enter the list is the order in which RenderBackgrounds draws them:
// landscape, panoramas, SnowBack02, SnowBack01. They are taken out of the scene after all lookups
// are done, otherwise the scene's own pass would draw them again.
void TarnhollowProduct::InitBackgrounds()
{
    AddBackgroundObject(m_pScene, "Landscape02");
    for (GeomObjectIterator it(m_pScene->FindObjects("Panorama.*")); it.NotAtEnd(); it.Advance()) {
        m_BackgroundObjects.push_back(it.Current());
        it.Current()->SetFogEnable(false);
    }
    AddBackgroundObject(m_pScene, "SnowBack02");
    AddBackgroundObject(m_pScene, "SnowBack01");
    for (GeomObject* object : m_BackgroundObjects)
        TakeOutOfScene(object);
}

void TarnhollowProduct::RenderBackgrounds()
{
    for (GeomObject* object : m_BackgroundObjects)
        RenderAllMeshes(object, m_Host.GetDevice());
}

// ---- Rotating and animated-texture objects ---------------------------------

void TarnhollowProduct::AddRotatingObject(const std::string& name)
{
    GeomObject* object = m_pScene->GetGeomObject(name);
    if (!object)
        return;
    // The object gets a plain pointer to the modifier, while m_OwnedRotations keeps it alive for
    // as long as the product lives.
    m_OwnedRotations.push_back(std::make_unique<CRotationModifier>());
    CRotationModifier* rotation = m_OwnedRotations.back().get();
    object->AddModifier(rotation);
    rotation->SetAxisZ();
    rotation->SetSpeed(kPi);
    rotation->SetRotateInObjectFrame();
    m_RotatingObjects.emplace_back(object, rotation);
}

// The tuning holds degrees and the modifier takes radians: 90 becomes about 1.571. An object
// without a speed leaf reads 0 and stands still.
void TarnhollowProduct::UpdateRotationSpeeds()
{
    for (auto& [object, rotation] : m_RotatingObjects)
        rotation->SetSpeed(ReadLeafValue("RotationObjects." + object->GetName() + ".speed") * kPi / 180.0f);
}

void TarnhollowProduct::AddAnimatedTextureObject(const std::string& name)
{
    if (GeomObject* object = m_pScene->GetGeomObject(name))
        m_AnimatedTextureObjects.push_back(object);
}

void TarnhollowProduct::InitAnimatedTextureObjects()
{
    AddAnimatedTextureObject("SnowBack01");
    AddAnimatedTextureObject("SnowBack02");
    UpdateAnimatedTextureObjects();
}

// Builds the whole animation afresh from the tuning, so it serves both the first set-up and later
// changes. It moves only the alpha map; an object without one is logged and left alone, and the
// loop goes on.
void TarnhollowProduct::UpdateAnimatedTextureObjects()
{
    for (GeomObject* object : m_AnimatedTextureObjects) {
        const std::string prefix = "AnimTextureObjects." + object->GetName();
        TexCoordAnimation animation;
        animation.rotationSpeed = ReadLeafValue(prefix + ".RotZ");
        animation.centreU = ReadLeafValue(prefix + ".RotCenterX");
        animation.centreV = ReadLeafValue(prefix + ".RotCenterY");
        animation.translationSpeedU = ReadLeafValue(prefix + ".x");
        animation.translationSpeedV = ReadLeafValue(prefix + ".y");
        animation.scaleU = ReadLeafValue(prefix + ".ScalingX");
        animation.scaleV = ReadLeafValue(prefix + ".ScalingY");
        Map* alpha = PresentMap(FirstMaterial(object), MapAlpha);
        if (!alpha) {
            LogPrint(&g_MainLog, "Warning: animated-texture object %s has no alpha map\n", object->GetName().c_str());
            continue;
        }
        alpha->SetTexCoordAnimation(animation, 0.0f);
    }
}

// ---- Smoke -----------------------------------------------------------------

void TarnhollowProduct::InitTexturedSmoke()
{
    static const std::regex suffixPattern("bb_Smoke(\\w+_\\w+)", std::regex::ECMAScript);
    TuningControl& tuning = m_Host.GetTuning();
    // The phase starts between -100 and 100 and grows by 10 to 100 for each object, so two smoke
    // objects in a row are at least 10 apart and do not waver together.
    float phase = RandomUnit() * 200 - 100;
    int n = 0;
    std::vector<GeomObject*> smokes;
    for (GeomObjectIterator it(m_pScene->FindObjects("bb_Smoke.*")); it.NotAtEnd(); it.Advance())
        smokes.push_back(it.Current());
    for (GeomObject* object : smokes) {
        // Counts skipped objects too, so the number in a copied material's name follows the
        // object's place in the search: the third one gets "_03" even if the second had no map.
        ++n;
        Material* source = FirstMaterial(object);
        if (!source || !PresentMap(source, MapDiffuse)) {
            LogPrint(&g_MainLog, "Warning: smoke object %s has no diffuse map\n", object->GetName().c_str());
            continue;
        }
        char number[16];
        std::snprintf(number, sizeof number, "_%02i", n);
        // Each object needs its own material because the texture speed is linked per object. With
        // a shared one, setting the speed of one smoke would change the others as well.
        Material* copy = CopyMaterial(*source, source->GetName() + number);
        object->GetMesh(0)->SetMaterial(copy);
        object->SetExtraRenderState(D3DRS_ZWRITEENABLE, FALSE);
        object->SetFogColor(0x00000000);

        // The object receives only a plain pointer, and m_SmokeModifiers keeps the modifier alive
        // behind it.
        auto modifier = std::make_shared<MaxNoiseModifier>();
        m_SmokeModifiers.push_back(modifier);
        object->AddModifier(modifier.get());
        MaxNoiseModifier* raw = modifier.get();
        tuning.AddParameterLink("SmokeTextured.Noise.Scale", [raw](float v) { raw->SetScale(v); });
        tuning.AddParameterLink("SmokeTextured.Noise.Frequency", [raw](float v) { raw->SetFrequency(v); });
        tuning.AddParameterLink("SmokeTextured.Noise.Strength",
                                [modifier](float v) { modifier->SetStrength(D3DXVECTOR3(v, 0, 0)); });
        phase += RandomUnit() * 90 + 10;
        raw->SetPhase(phase);
        tuning.AddParameterLink("SmokeTextured.Noise.NoiseMove_Speed",
                                [raw](float v) { raw->SetMove(D3DXVECTOR3(0, 0, -1), v); });

        std::smatch match;
        const std::string& name = object->GetName();
        // The part after "bb_Smoke" needs an underscore in it: "bb_Smoke2_1" gives "2_1" with a
        // default speed of 0.08, while "bb_Smoke05" does not match and falls back to "1_1" with
        // 0.12.
        const std::string suffix =
            std::regex_match(name, match, suffixPattern) && match.size() == 2 ? match[1].str() : "1_1";
        const std::string key = "SmokeTextured.TextureAnim_Speed." + suffix;
        // Called for its fallback value: it offers the table's default for this key before the
        // link is made, and the returned pointer is not needed.
        tuning.GetValuePtr(key, SmokeTextureSpeedDefault(suffix));
        tuning.AddParameterLink(key, [copy](float v) {
            TexCoordAnimation animation;
            animation.translationSpeedV = v;
            copy->GetMap(MapDiffuse)->SetTexCoordAnimation(animation, 0.0f);
        });
    }
}

// ---- Halos -----------------------------------------------------------------

void TarnhollowProduct::InitLightHalos()
{
    for (GeomObjectIterator it(m_pScene->FindObjects("bb_Halo.*")); it.NotAtEnd(); it.Advance()) {
        GeomObject* halo = it.Current();
        // The halo's colour is multiplied by its alpha and added to the picture. An alpha of 0
        // therefore makes it vanish, which is what the distance fade in RenderLightHalos relies
        // on.
        halo->SetSrcBlend(D3DBLEND_SRCALPHA);
        halo->SetDestBlend(D3DBLEND_ONE);
        halo->SetExtraRenderState(D3DRS_ZWRITEENABLE, FALSE);
        halo->SetAlphaBlendEnable(true);
        m_LightHalos.push_back(halo);
        m_HaloQueue.AddObject(halo);
    }
    Material* first = m_LightHalos.empty() ? nullptr : FirstMaterial(m_LightHalos.front());
    for (size_t i = 0; i < m_LightHalos.size(); ++i) {
        GeomObject* halo = m_LightHalos[i];
        // RenderLightHalos sets an alpha for each halo, so they cannot share one material. The
        // first keeps its own and the rest get copies of it, which replace whatever material they
        // were loaded with.
        if (i > 0 && first && halo->GetNumMeshes() > 0)
            halo->GetMesh(0)->SetMaterial(CopyMaterial(*first, first->GetName()));
        // From here on the halos are drawn by the queue alone; left in the scene they would be
        // drawn a second time.
        TakeOutOfScene(halo);
    }
}

void TarnhollowProduct::RenderLightHalos()
{
    // The two distances are read on the first call and then kept, so later changes to these values
    // have no effect.
    if (!m_bHaloDistancesRead) {
        m_fHaloStart = *m_Host.GetTuning().GetValuePtr("LightHalo.StartDisappearDist", 20.0f);
        m_fHaloEnd = *m_Host.GetTuning().GetValuePtr("LightHalo.DisappearDist", 10.0f);
        m_bHaloDistancesRead = true;
    }
    Camera* camera = m_pScene ? m_pScene->GetCurrentCamera() : nullptr;
    if (!camera) {
        // The flag limits the warning to one line, as this method runs on every frame.
        if (!m_bHaloCameraLogged)
            LogPrint(&g_MainLog, "Warning: light halos skipped: the scene has no camera\n");
        m_bHaloCameraLogged = true;
        return;
    }
    const D3DXVECTOR3 eye = *camera->GetWorldPosition();
    for (GeomObject* halo : m_LightHalos) {
        Map* map = PresentMap(FirstMaterial(halo), MapDiffuse);
        if (!map)
            continue;
        const D3DXVECTOR3 d = *halo->GetWorldPosition() - eye;
        const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Halos fade out as the camera comes closer. With 20 and 10, a distance of 25 gives 1, 15
        // gives 0.5 and so alpha 127, and 8 gives 0. Testing the end distance first also means
        // that equal distances never reach the division.
        float fade = 1.0f;
        if (distance < m_fHaloEnd)
            fade = 0.0f;
        else if (distance < m_fHaloStart)
            fade = (distance - m_fHaloEnd) / (m_fHaloStart - m_fHaloEnd);
        static_cast<DiffuseMap*>(map)->SetAlpha(static_cast<uint8_t>(static_cast<int>(fade * 255.0f) & 0xFF));
    }
    CRenderStateManager* rs = CRenderStateManager::Instance();
    rs->PushStates();
    // The halos are added to the picture, so fog has to pull them towards black, which adds
    // nothing. With the scene's fog colour, distant halos would brighten the picture by that
    // colour. PopStates brings the old value back.
    rs->SetRenderState(D3DRS_FOGCOLOR, 0xFF000000);
    m_HaloQueue.Render(camera);
    rs->PopStates();
}

// ---- Rope and noise --------------------------------------------------------

void TarnhollowProduct::InitRope()
{
    if (GeomObject* rope = m_pScene->GetGeomObject("Rope02"))
        rope->AddModifier(&m_RopeNoise);
    TuningControl& tuning = m_Host.GetTuning();
    // Supplies defaults for both values before they are linked. The returned pointers are not
    // used.
    tuning.GetValuePtr("RopeRotation.Strength", 0.1f);
    tuning.GetValuePtr("RopeRotation.Speed", 1.0f);
    tuning.AddParameterLink2("RopeRotation.Strength", "RopeRotation.Speed", [this](float strength, float speed) {
        CNoiseCoord& noise = m_RopeNoise.GetNoise();
        noise.SetSpeed(speed);
        noise.SetAmplitude(D3DXVECTOR3(strength, 0, 0));
        // Any change to strength or speed also moves the noise to a new random place between -1000
        // and 1000, so the rope may jump at that moment.
        noise.SetOffset(RandomUnit() * 2000 - 1000);
    });
}

// Gives the object one rotation and one translation noise, driven by names such as
// "Boat.Noise.Rotation.Strength.x". The shared pointers stored in the members keep the noises
// alive, since both the object and the links refer to them without owning them.
void TarnhollowProduct::AddNoiseModifiers(Object* object, const std::string& prefix)
{
    if (!object)
        return;
    TuningControl& tuning = m_Host.GetTuning();
    auto link = [&](const std::string& kind, CNoiseCoord& noise) {
        const std::string s = prefix + ".Noise." + kind + ".Strength.";
        const std::string f = prefix + ".Noise." + kind + ".Frequency.";
        tuning.AddParameterLink3(s + "x", s + "y", s + "z",
                                 [&noise](float x, float y, float z) { noise.SetAmplitude(x, y, z); });
        tuning.AddParameterLink3(f + "x", f + "y", f + "z",
                                 [&noise](float x, float y, float z) { noise.SetSpeed(x, y, z); });
    };
    auto rotation = std::make_shared<CNoiseRotation>();
    m_NoiseRotations.push_back(rotation);
    link("Rotation", rotation->GetNoise());
    auto translation = std::make_shared<CNoiseTranslation>();
    m_NoiseTranslations.push_back(translation);
    link("Translation", translation->GetNoise());
    // Each object draws its offsets from a block of its own. The base grows by 10000 but at most
    // 9000 is added to it, so offsets of different objects are at least 1000 apart.
    rotation->GetNoise().SetOffset(m_fNoiseOffsetBase + RandomUnit() * 9000);
    translation->GetNoise().SetOffset(m_fNoiseOffsetBase + RandomUnit() * 9000);
    m_fNoiseOffsetBase += 10000;
    object->AddModifier(rotation.get());
    object->AddModifier(translation.get());
}

// ---- Frame -----------------------------------------------------------------

int TarnhollowProduct::UpdateFrame()
{
    Node& settings = m_Host.GetSettings();
    // The music volume is read on the first frame only, so a change made while the product runs
    // does not reach the fade or the playback.
    if (!m_bFrameUpdated) {
        m_nMusicVolume = SettingInt(settings, "MusicVolumePercentage");
        m_bFrameUpdated = true;
    }
    const double t = m_Host.GetSceneTime();
    // Picture and music rise along a quarter sine and the sounds in a straight line. At 1.5 s, x
    // is 0.5 and the fade about 0.707: sounds are at 50, and music set to 60 plays at 42. After 3
    // s the camera director's brightness takes over the picture.
    if (t < 3.0) {
        const float x = static_cast<float>(t) / 3.0f;
        const float fade = std::sin(x * kPi * 0.5f);
        m_Host.SetFade(fade);
        if (m_Host.IsSoundReady())
            m_Host.SetSoundsVolume(static_cast<int>(x * 100.0f));
        if (m_Host.IsMusicReady())
            m_Host.SetMusicVolume(static_cast<int>(static_cast<float>(m_nMusicVolume) * fade));
    } else {
        m_Host.SetFade(m_CameraDirector.GetBrightness());
        m_Host.SetSoundsVolume(100);
        if (m_Host.HasMusicPlayer())
            m_Host.SetMusicVolume(m_nMusicVolume);
    }
    // The music starts on the first frame that finds the player set up, at
    // any scene time (a slow load may end after the fade-in).
    if (m_bMusicPending && m_Host.IsMusicReady()) {
        // Playback begins silent, and the next frame sets the proper volume, so a start in the
        // middle of the fade-in is not heard at full level. The built-in track loops, a playlist
        // does not.
        m_Host.SetMusicVolume(0);
        const bool loop = SettingInt(settings, "UsePlaylist") == 0;
        m_Host.PlayMusic(loop);
        m_bMusicPending = false;
    }
    StartAmbientSounds();
    if (m_Host.HasMusicPlayer())
        m_Host.UpdateMusic();
    return 0;
}

void TarnhollowProduct::RenderScene()
{
    if (!m_pScene)
        return;
    IDirect3DDevice9* device = m_Host.GetDevice();
    CRenderStateManager* rs = CRenderStateManager::Instance();

    MarkStep(1);
    CDebugInfo::Instance()->Clear();
    MarkStep(2);
    DWORD bias;
    // Direct3D 9 expects the bits of a float in this DWORD and not its numeric value: -0.5 must
    // arrive as 0xBF000000. A cast would convert the number, so the bytes are copied.
    std::memcpy(&bias, &m_fMipMapLODBias, sizeof bias);
    for (DWORD sampler = 0; sampler < 4; ++sampler)
        rs->SetSamplerState(sampler, D3DSAMP_MIPMAPLODBIAS, bias);
    MarkStep(3);
    rs->SetRenderState(D3DRS_AMBIENT, m_AmbientColor);
    MarkStep(4);
    // Chooses the scene's current camera, which the later stages ask for, so it has to run before
    // them.
    UpdateCameraDirector();
    MarkStep(5);
    if (m_bFlockEnabled)
        UpdateBoids();
    MarkStep(6);
    if (m_pShadowVolumes)
        m_pShadowVolumes->Update();
    MarkStep(7);
    if (m_bShowPeople && m_pUnitController && m_pUnitController->IsInitialised())
        m_pUnitController->Update();
    MarkStep(8);
    // Updates the objects before the camera is applied, so that the view uses positions from this
    // frame and not from the last one.
    m_pScene->UpdateObjects();
    MarkStep(9);
    Camera* camera = m_pScene->GetCurrentCamera();
    if (camera)
        camera->Apply(device);
    MarkStep(10);
    RenderSky();
    MarkStep(11);
    // The fog values are read on the first frame and then kept. The default colour packs to
    // 0xFFB0D2ED. The default mode 2 is D3DFOG_EXP2, which uses the density; start and end count
    // only in linear mode.
    if (!m_bFogFixed) {
        TuningControl& tuning = m_Host.GetTuning();
        auto value = [&](const char* name, float fallback) { return *tuning.GetValuePtr(name, fallback); };
        m_Fog.color = PackColourRounded(value("Fog.ColorR", 0.691f), value("Fog.ColorG", 0.822f),
                                        value("Fog.ColorB", 0.93f));
        m_Fog.mode = static_cast<D3DFOGMODE>(static_cast<int>(value("Fog.Mode", 2.0f)));
        m_Fog.rangeFog = false;
        m_Fog.density = value("Fog.Density", 0.00011f);
        m_Fog.start = value("Fog.LinearStart", 200.0f);
        m_Fog.end = value("Fog.LinearEnd", 1800.0f);
        m_bFogFixed = true;
    }
    // Applied again on every frame, because the water stage and other drawing steps switch fog
    // states.
    DXUtil::ApplyFog(m_Fog);
    MarkStep(12);
    RenderBackgrounds();
    MarkStep(13);
    // The water's textures are made before the scene itself is drawn, so that they are ready when
    // Render uses the water further down.
    if (m_nWaterMode != 0 && m_pWater)
        m_pWater->RenderTextures(camera);
    MarkStep(14);
    m_pScene->Update();
    MarkStep(15);
    if (m_nWaterMode != 0) {
        if (LightSystem* lights = m_pScene->GetLightSystem())
            lights->Apply();
        // Device fog is switched off for the water, which is given the fog colour directly
        // instead.
        rs->SetRenderState(D3DRS_FOGENABLE, FALSE);
        if (m_pWater) {
            // Takes one byte out of the packed colour and brings it back to the range 0 to 1: a
            // shift of 16 picks red, and 0xB0 gives 176 / 255, about 0.69.
            const auto channel = [this](int shift) {
                return static_cast<float>((m_Fog.color >> shift) & 0xFF) / 255.0f;
            };
            m_pWater->SetFogColor(channel(16), channel(8), channel(0));
            m_pWater->Render();
        }
    }
    MarkStep(16);
    if (m_bProjectionShadowsEnabled)
        RenderProjectionShadows();
    MarkStep(17);
    RenderGrass();
    MarkStep(18);
    // Reverses the switch made in the water stage, so the leaves, lamp glass, steam and flock
    // below start out with fog on.
    rs->SetRenderState(D3DRS_FOGENABLE, TRUE);
    MarkStep(19);
    RenderLeaves();
    RenderLampGlass(m_LampGlassObjects);
    MarkStep(20);
    if (m_bSteamEnabled)
        RenderSteam();
    MarkStep(21);
    if (m_bFlockEnabled)
        RenderBoids();
    MarkStep(22);
    RenderGlow();
    MarkStep(23);
    // Halos write no depth, so anything drawn after them could cover them. They therefore stay at
    // the end of the frame.
    RenderLightHalos();
}
