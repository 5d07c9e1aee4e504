// The product scene: everything the player's application class holds and
// runs for the village. Loads the scene pack and the sky, decides the
// features from the graphics quality, runs every set-up step in its fixed
// order (cameras, lights, sky and backdrops, animated textures, smoke,
// halos, rope and boat sway, sounds; the water, leaves, glow, grass,
// materials, bats, people, shadows and steam steps log their names and
// wait for their features), and updates and draws the scene each frame in
// a fixed order. Works through a ProductHost, so it runs in the player and
// under tests alike. Also the tuning change handler that re-runs set-ups
// when values change on screen. Main thread only.
#pragma once
#include <d3d9.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "Graphics/RenderToTexture.h"
#include "Nature/Glow.h"
#include "Nature/Leaves.h"
#include "Nature/SteamParticles.h"
#include "ProductHost.h"
#include "Scene/CameraDirector.h"
#include "Scene/ObjectModifiers.h"
#include "Scene/RenderQueue.h"
#include "Utils/DXUtil.h"
#include "Utils/TuningControl/TuningControl.h"

class BoidArea;
class GrassController;
class CRandomBlur;
class CUnit;
class UnitController;
class Water;
class ProjectionShadows;
class ShadowVolumes;
struct ShadowedObjectState;
class Camera;
class GeomObject;
class Light;
class Material;
class Mesh;
class Object;
class Scene;

// The feature switches of one graphics quality level on one device.
struct ProductFeatures {
    bool fullSizeTextures = false;
    int waterMode = 0;  // 0 no water pass, 1 or 2
    bool bumpMaps = false;
    bool glow = false;
    bool envBumpDisabled = true;
    bool lowestQuality = false;
    bool leaves = false;
    int shadowQuality = 0;
    bool showPeople = false;
    bool projectionShadows = false;
    bool steam = false;
    // Not tied to a level; off only through a feature filter.
    bool grass = true;
    bool flock = true;
};
// q is compared as unsigned (a negative level counts as above 4); ps is
// 10 x major + minor of the pixel-shader version; disableEnvBump is read only
// for levels 3 and up.
ProductFeatures ComputeProductFeatures(int q, int ps, bool showPeople, float disableEnvBump);
// The water quality mode alone.
int WaterModeFor(int q, int ps);
// ps from a D3DCAPS9 pixel-shader version.
int PixelShaderNumber(DWORD version);

// Colour packings of the product: channels x 255 truncated; only the low
// byte counts unless clamped (clamped in the listeners of the clear and
// ambient colours); the scene fog rounds and clamps.
D3DCOLOR PackColourTruncated(float r, float g, float b, bool clamp);
D3DCOLOR PackColourRounded(float r, float g, float b);

// Every geometry object of the scene whose whole name matches a line of the
// list file, pattern by pattern in file order, in name order within a
// pattern (an object matching two lines comes twice). A line that is not a
// valid pattern is logged with the file's name and skipped.
std::vector<GeomObject*> CollectGeomObjectsFromList(const char* listName, Scene* scene);
// Whether a list line compiles as a name pattern of the scene; a line that
// does not is logged with the list's name, so that one bad line does not
// hide the others.
bool IsUsableListPattern(const char* listName, const std::string& line);

// The lake's object lists from "UnderwaterObjects.txt" (only while the water
// refracts) and "AbovewaterObjects.txt", for a water whose Init succeeded.
void AddWaterObjectsFromLists(Water& water, Scene* scene);

// One entry of the shadow pass: a person (or none, for the swing's ropes),
// the objects drawn for it, and the darkening-volume record whose factor
// fades its shadow (none: full shadow).
struct UnitShadowEntry {
    CUnit* unit = nullptr;
    std::vector<GeomObject*> objects;
    ShadowedObjectState* volumeRecord = nullptr;
};
// Where a skinned caster mesh can draw, worked out once from its rest pose:
// boxes around its vertices, a few per bone, and the groups of boxes that
// hold one or more of its triangles (TarnhollowShadows.cpp).
struct SkinnedCasterBoxes {
    const Mesh* mesh = nullptr;
    const void* vertices = nullptr;  // what they were made from
    size_t vertexBytes = 0;
    const void* blend = nullptr;
    size_t blendCount = 0;
    size_t boneCount = 0;
    bool usable = false;
    std::vector<uint16_t> boxBone;     // per box: the bone that places it
    std::vector<float> boxCorners;     // per box: x, y, z of its low corner, then of its high one
    std::vector<uint32_t> groupStart;  // per group: its first box in groupBoxes; one more at the end
    std::vector<uint16_t> groupBoxes;
};
// Made for mesh as it is now; usable false when its skinning cannot be
// bounded so (bones not found, weights outside 0..1).
SkinnedCasterBoxes MakeSkinnedCasterBoxes(const Mesh& mesh);
// Where the caster pass can draw mesh (skinned as it is now) in a target of
// viewport through viewProjection: one rectangle per group, appended to
// rects, clipped to the viewport. False, and nothing appended, when a box
// reaches to or behind the eye.
bool AppendSkinnedCasterRects(const SkinnedCasterBoxes& boxes, const Mesh& mesh, const D3DXMATRIX& viewProjection,
                              const D3DVIEWPORT9& viewport, std::vector<RECT>& rects);

// The flat colour a caster is drawn in: the shadow colour, blended towards
// the neutral grey of the cleared target by a volume factor when given;
// channels clamp and round.
D3DCOLOR ShadowCasterColour(const D3DXCOLOR& shadow, const float* volumeFactor);

// Appends the object when it is geometry with meshes, then its children,
// depth first in child order.
void CollectGeomObjectsWithMeshes(Object* object, std::vector<GeomObject*>& list);

// A strength as the fixed-function texture factor: all four bytes equal,
// clamped and rounded.
DWORD TextureFactorFromStrength(float value);

// The texture-speed defaults of the smoke objects by name suffix; the values
// text cannot hold them (a name part may not begin with a digit).
float SmokeTextureSpeedDefault(const std::string& suffix);

class TarnhollowProduct final : public TuningControl::CChangeHandler {
public:
    explicit TarnhollowProduct(ProductHost& host);
    ~TarnhollowProduct();
    TarnhollowProduct(const TarnhollowProduct&) = delete;
    TarnhollowProduct& operator=(const TarnhollowProduct&) = delete;

    // The framework's hooks.
    void LoadScene();
    int UpdateFrame();
    void RenderScene();
    void SetDefaultSettings();
    void InitSound();
    void StartAmbientSounds();
    void ReleaseSceneResources();
    void OnValueChanged(const std::string& name, float& value) override;

    // Loading steps.
    void SetBackgroundColor(float r, float g, float b);
    void SetMipMapLODBias(float bias);
    void SetAmbientColor(float r, float g, float b);
    void InitBoatsAndWaterClip();
    // Cameras.
    void InitCameras();
    void ApplyAspectFovScale(Camera* camera);
    void UpdateCameraDirector();
    // Lights.
    void LinkLightSettings();
    // Sounds.
    void ApplySoundSettings();
    // Sky and backdrops.
    void LoadSky();
    void PrepareSkyObject();
    void RenderSky();
    void SetSkyProjection();
    void DrawSkyObject();
    void InitFogFreeObjects();
    void AddBackgroundObject(Scene* scene, const std::string& name);
    void InitBackgrounds();
    void RenderBackgrounds();
    // Rotating and animated-texture objects.
    void AddRotatingObject(const std::string& name);
    void UpdateRotationSpeeds();
    void AddAnimatedTextureObject(const std::string& name);
    void InitAnimatedTextureObjects();
    void UpdateAnimatedTextureObjects();
    // Smoke, halos, rope and noise.
    void InitTexturedSmoke();
    void InitLightHalos();
    void RenderLightHalos();
    void InitRope();
    void AddNoiseModifiers(Object* object, const std::string& prefix);
    // The features of the scene's second half: their steps keep their
    // places in the order and wait for their features.
    void InitWater();
    void InitLeaves();
    void InitGlow();
    void InitGrass();
    void InitEnvSpecMaterials();
    void SetEnvSpecGroupFactor(float value, const std::string& variable, const std::string& group);
    void InitBoids();
    void InitProjectionShadows();
    void InitSteam();
    void InitUnits();
    void SetUnitSpeedsFromTuning(CUnit* unit, float speed, float reference);
    void ApplyUnitsDebugOutput(const std::string& message);
    void InitShadowVolumes();
    void UpdateBoids();
    void RenderProjectionShadows();
    void RenderGrass();
    void BindLeavesSettings(Leaves* leaves, const std::string& section);
    void RenderLeaves();
    void RenderLampGlass(const std::vector<GeomObject*>& objects);
    void RenderBoids();
    void RenderSteam();
    void RenderGlow();

    // Process-wide state that lives past one product: the bats' first-draw
    // take-over and the steam's step accumulator (tests start afresh).
    static void ResetProcessState();

    // Inspection.
    Glow& GetGlow() { return m_Glow; }
    LeavesManager* GetLeavesManager() const { return m_pLeavesManager.get(); }
    const std::vector<LeavesManager::Section>& GetLeavesSections() const { return m_LeavesSections; }
    GrassController* GetGrassController() const { return m_pGrassController.get(); }
    SteamParticleSystem& GetSteam() { return m_Steam; }
    const std::map<std::string, std::set<Material*>>& GetEnvSpecMaterialGroups() const { return m_EnvSpecMaterialGroups; }
    const std::vector<GeomObject*>& GetLampGlassObjects() const { return m_LampGlassObjects; }
    CRenderToTexture& GetShadowTarget() { return m_ShadowTarget; }
    CRandomBlur* GetShadowBlur() const { return m_pShadowBlur.get(); }
    // On by default: the shadow blur draws only what the receivers in view
    // can sample (off: all that the casters reach).
    void SetLimitShadowBlur(bool limit) { m_bLimitShadowBlur = limit; }
    ProjectionShadows* GetProjectionShadows() const { return m_pProjectionShadows.get(); }
    ShadowVolumes* GetShadowVolumes() const { return m_pShadowVolumes.get(); }
    std::vector<UnitShadowEntry>& GetShadowCasters() { return m_ShadowCasters; }
    UnitController* GetUnitController() const { return m_pUnitController.get(); }
    Material* GetSkinShadowMaterial() const { return m_pSkinShadowMaterial; }
    const std::vector<int>& GetSteamWarmUpSteps() const { return m_SteamWarmUpSteps; }
    BoidArea* GetFlock() const { return m_pFlock.get(); }
    const std::vector<GeomObject*>& GetBatObjects() const { return m_BatObjects; }
    Material* GetBatMaterial() const { return m_pBatMaterial; }
    Scene* GetScene() const { return m_pScene; }
    Scene* GetSkyScene() const { return m_pSkyScene.get(); }
    const ProductFeatures& GetFeatures() const { return m_Features; }
    int GetGraphicsQuality() const { return m_nGraphicsQuality; }
    D3DCOLOR GetAmbientColor() const { return m_AmbientColor; }
    float GetMipMapLODBias() const { return m_fMipMapLODBias; }
    CameraDirector& GetCameraDirector() { return m_CameraDirector; }
    CNoiseTranslation& GetCameraTranslationNoise() { return m_CameraTranslationNoise; }
    CNoiseRotation& GetCameraRotationNoise() { return m_CameraRotationNoise; }
    CNoiseRotation& GetRopeNoise() { return m_RopeNoise; }
    const std::vector<std::shared_ptr<CNoiseRotation>>& GetNoiseRotations() const { return m_NoiseRotations; }
    const std::vector<std::shared_ptr<CNoiseTranslation>>& GetNoiseTranslations() const { return m_NoiseTranslations; }
    const std::vector<GeomObject*>& GetBackgroundObjects() const { return m_BackgroundObjects; }
    const std::vector<GeomObject*>& GetAnimatedTextureObjects() const { return m_AnimatedTextureObjects; }
    const std::vector<std::pair<GeomObject*, CRotationModifier*>>& GetRotatingObjects() const { return m_RotatingObjects; }
    const std::vector<std::shared_ptr<MaxNoiseModifier>>& GetSmokeModifiers() const { return m_SmokeModifiers; }
    const std::vector<GeomObject*>& GetLightHalos() const { return m_LightHalos; }
    RenderQueue& GetHaloQueue() { return m_HaloQueue; }
    GeomObject* GetSkyObject() const { return m_pSkyObject; }
    IDirect3DCubeTexture9* GetEnvironmentCube() const { return m_pEnvironmentCube; }
    IDirect3DCubeTexture9* GetSpecularCube() const { return m_pSpecularCube; }
    const DXUtil::FogParams& GetSceneFog() const { return m_Fog; }
    Camera* GetMainCamera() const { return m_pMainCamera; }
    SoundObject* GetAmbientSound() const { return m_pAmbientSound; }
    SoundObject* GetDogSound() const { return m_pDogSound; }
    int GetWaterMode() const { return m_nWaterMode; }
    Water* GetWater() const { return m_pWater.get(); }
    IDirect3DTexture9* GetWaterBumpTexture() const { return m_pWaterBumpTexture; }
    // Called with each step number of the render order as the step begins
    // (tests and profiling read the frame's structure through it).
    void SetStepObserver(std::function<void(int)> observer) { m_StepObserver = std::move(observer); }
    // Edits the switches the quality level chose before loading reads them
    // (benchmarks measure the frame with one feature off).
    void SetFeatureFilter(std::function<void(ProductFeatures&)> filter) { m_FeatureFilter = std::move(filter); }

private:
    // Effects named in the materials' metadata, looping animations.
    void PrepareLoadedScene(Scene* scene);
    // Takes an object out of the main scene's registry and render queue; it
    // stays in the node tree and the product frees it at exit.
    void TakeOutOfScene(Object* object);
    // A copy of a material that the product keeps until it goes.
    Material* CopyMaterial(const Material& source, const std::string& name);
    // One light's colour values and their two listeners.
    void LinkLight(Light* light);
    // A tuning value read by its leaf: created with 0, marked used and no
    // longer commented.
    float ReadLeafValue(const std::string& name);
    // Steps of the render order; an empty step still leaves its marker.
    void MarkStep(int step);

    ProductHost& m_Host;
    Scene* m_pScene = nullptr;  // the framework's current scene
    std::unique_ptr<Scene> m_pSkyScene;
    ProductFeatures m_Features;

    int m_nGraphicsQuality = 0;
    bool m_bGlowEnabled = true;
    IDirect3DCubeTexture9* m_pEnvironmentCube = nullptr;
    IDirect3DCubeTexture9* m_pSpecularCube = nullptr;
    CNoiseTranslation m_CameraTranslationNoise;
    CNoiseRotation m_CameraRotationNoise;
    CameraDirector m_CameraDirector;
    bool m_bBumpMapsAvailable = false;
    float m_fMipMapLODBias = 0;
    D3DCOLOR m_AmbientColor = 0xFF000000;
    SoundObject* m_pAmbientSound = nullptr;
    SoundObject* m_pDogSound = nullptr;
    std::vector<std::pair<GeomObject*, CRotationModifier*>> m_RotatingObjects;
    std::vector<std::unique_ptr<CRotationModifier>> m_OwnedRotations;
    std::vector<GeomObject*> m_AnimatedTextureObjects;
    int m_nWaterMode = 0;
    std::unique_ptr<Water> m_pWater;
    IDirect3DTexture9* m_pWaterBumpTexture = nullptr;
    // Frees the water first: it borrows the surface, the textures and the
    // objects taken out of the scene.
    void ReleaseWater();
    std::vector<GeomObject*> m_BackgroundObjects;
    std::vector<std::shared_ptr<MaxNoiseModifier>> m_SmokeModifiers;
    std::vector<GeomObject*> m_LightHalos;
    RenderQueue m_HaloQueue;
    bool m_bLeavesEnabled = true;
    std::unique_ptr<LeavesManager> m_pLeavesManager;
    std::vector<LeavesManager::Section> m_LeavesSections;
    std::unique_ptr<GrassController> m_pGrassController;
    bool m_bEnvBumpDisabled = true;
    bool m_bLowestQuality = false;
    std::vector<GeomObject*> m_LampGlassObjects;
    std::map<std::string, std::set<Material*>> m_EnvSpecMaterialGroups;
    CNoiseRotation m_RopeNoise;
    std::vector<std::shared_ptr<CNoiseRotation>> m_NoiseRotations;
    std::vector<std::shared_ptr<CNoiseTranslation>> m_NoiseTranslations;
    bool m_bFlockEnabled = true;
    std::unique_ptr<BoidArea> m_pFlock;
    std::vector<GeomObject*> m_BatObjects;  // the flock's, drawn by the product
    Material* m_pBatMaterial = nullptr;     // the first bat's
    Glow m_Glow;
    SteamParticleSystem m_Steam;
    IDirect3DTexture9* m_pSteamTexture = nullptr;
    std::vector<int> m_SteamWarmUpSteps;  // per simulated second
    bool m_bShowPeople = true;
    int m_nShadowQuality = 1;
    CRenderToTexture m_ShadowTarget;
    Camera* m_pShadowCamera = nullptr;
    std::unique_ptr<Material> m_pShadowMaterial;
    Material* m_pSkinShadowMaterial = nullptr;  // the people's, when they exist
    std::unique_ptr<UnitController> m_pUnitController;
    // The people's own material copies (the meshes point at them) and the
    // skin shadow material; they outlive the controller.
    std::vector<std::unique_ptr<Material>> m_UnitMaterials;
    std::unique_ptr<CRandomBlur> m_pShadowBlur;
    std::unique_ptr<ProjectionShadows> m_pProjectionShadows;
    std::vector<std::unique_ptr<GeomObject>> m_ShadowReceivers;  // copies outside the scene
    std::vector<UnitShadowEntry> m_ShadowCasters;
    std::unique_ptr<ShadowVolumes> m_pShadowVolumes;
    // What the last caster pass may have drawn on the shadow target (the
    // rest is still the cleared grey; none when unknown), and which texture
    // it drew on.
    std::optional<std::vector<RECT>> m_ShadowDrawn;
    std::vector<SkinnedCasterBoxes> m_SkinnedCasterBoxes;
    unsigned m_nShadowTargetCreation = 0;
    bool m_bLimitShadowBlur = true;
    bool m_bProjectionShadowsEnabled = true;
    bool m_bSteamEnabled = true;

    // Fixed on first use.
    bool m_bFrameUpdated = false;
    int m_nMusicVolume = 0;
    bool m_bMusicPending = true;
    bool m_bFogFixed = false;
    DXUtil::FogParams m_Fog{};
    bool m_bPlanesFixed = false;
    float m_fNearPlane = 5, m_fFarPlane = 50000;
    Camera* m_pLastCamera = nullptr;
    bool m_bHaloDistancesRead = false;
    float m_fHaloStart = 20, m_fHaloEnd = 10;
    bool m_bSkyObjectTaken = false;
    GeomObject* m_pSkyObject = nullptr;
    bool m_bAmbientSoundStarted = false;
    float m_fNoiseOffsetBase = 0;
    std::map<std::string, float> m_AuthoredFov;

    std::vector<std::unique_ptr<Material>> m_OwnedMaterials;
    std::vector<Object*> m_TakenOut;  // out of the registry, still in the tree
    Camera* m_pMainCamera = nullptr;
    bool m_bSoundInitDone = false;
    bool m_bHaloCameraLogged = false;
    std::function<void(int)> m_StepObserver;
    std::function<void(ProductFeatures&)> m_FeatureFilter;
};
