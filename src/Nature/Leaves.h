// Wind-driven foliage: one Leaves animates the meshes of one geometry
// object (a tree crown, a fir, a patch of tall grass) with four travelling
// sine waves whose strength breathes with slowly changing noise, in an
// assembled vertex shader fed with constants or, for materials with their
// own effect, through the effect's wave variables. LeavesManager reads the
// leaves list, creates one Leaves per listed object (taking the object out
// of the scene's own drawing), binds their tuning values, assembles the
// shaders for the scene's fog mode and draws all leaves back to front.
// The manager owns its leaves and shaders; the scene, its objects and the
// tuning values are borrowed. Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

#include "Scene/RenderQueue.h"
#include "Utils/DXUtil.h"
#include "Utils/Timer.h"

// Splits the work between a per-object animator and a manager that owns the animators and the
// shaders they borrow. Tuning values flow through the setters into unscaled wave fields, and each
// drawn frame derives scaled copies from them for the device. Fog goes the other way: the animator
// reads it from its manager while drawing, so the manager must outlive it. Shaders arrive only
// when the manager handles a fog setting, so that call belongs after the leaves have been created.
class CRenderStateManager;
class GeomObject;
class LeavesManager;
class Scene;
class TuningControl;

// The leaves vertex: position, normal and two texture-coordinate sets.
constexpr UINT kLeavesVertexSize = 40;

// Serves as both the queue object and its single part, so a render queue can hold it directly. It
// is not copyable, and its geometry object, shaders and declarations are plain pointers on which
// it takes no reference.
class Leaves : public RenderQueueObject, public RenderQueueObjectPart {
public:
    explicit Leaves(LeavesManager* manager);
    virtual ~Leaves();
    Leaves(const Leaves&) = delete;
    Leaves& operator=(const Leaves&) = delete;

    unsigned GetPartCount() override { return 1; }
    // The index is ignored because there is just one part.
    RenderQueueObjectPart* GetPart(unsigned) override { return this; }
    void Render() override;
    // Only the distance changes here; sortKey keeps the value set by the constructor.
    void UpdateSortKey() override { UpdateSortDistance(); }

    // Needs an object with at least one mesh, otherwise returns false. The shader and declaration
    // may be null, as Render tests the shader before binding, and both can be replaced later.
    bool Init(Scene* scene, GeomObject* object, IDirect3DVertexShader9* vertexShader,
              IDirect3DVertexDeclaration9* declaration);
    void UpdateSortDistance();
    void UpdateWind();

    float GetSortDistance() const { return sortDistance; }
    GeomObject* GetObject() const { return m_pObject; }
    const std::string& GetName() const { return m_Name; }

    void SetWaveDistortX(const D3DXVECTOR4& v) { m_WaveDistortX = v; }
    void SetWaveDistortY(const D3DXVECTOR4& v) { m_WaveDistortY = v; }
    void SetWaveDistortZ(const D3DXVECTOR4& v) { m_WaveDistortZ = v; }
    // Spreads one strength per axis over all four waves, so x = 2 becomes (2, 2, 2, 2). The
    // single-axis setters above can give each wave its own strength.
    void SetWaveDistort(float x, float y, float z);
    void SetWaveDirX(const D3DXVECTOR4& v) { m_WaveDirX = v; }
    void SetWaveDirY(const D3DXVECTOR4& v) { m_WaveDirY = v; }
    void SetWaveSpeed(const D3DXVECTOR4& v) { m_WaveSpeed = v; }
    void SetLightingWaveScale(const D3DXVECTOR4& v) { m_LightingWaveScale = v; }
    void SetLightingScaleBias(const D3DXVECTOR4& v) { m_LightingScaleBias = v; }
    // Reaches the device only on the plain path, since the projected-shadow path puts its texture
    // matrix in the same registers.
    void SetAmbient(const D3DXVECTOR4& v) { m_Ambient = v; }
    void SetWaveFrequency(float f) { m_fWaveFrequency = f; }
    void SetWindMaxScale(float s) { m_fWindMaxScale = s; }
    void SetWindMinScale(float s) { m_fWindMinScale = s; }
    void SetWindChangeFrequency(float f) { m_fWindChangeFrequency = f; }
    void SetShadowTextureMatrix(const D3DXMATRIX& m) { m_ShadowTextureMatrix = m; }
    // Has no effect while m_bUseEffect is on, because Render tests that flag first.
    void SetUseProjectedShadows(bool on) { m_bUseProjectedShadows = on; }
    void SetUseEffect(bool on) { m_bUseEffect = on; }
    // No reference is taken here or in the three setters below, so whoever owns the shader must
    // keep it alive until another is set.
    void SetVertexShader(IDirect3DVertexShader9* shader) { m_pVertexShader = shader; }
    void SetDeclaration(IDirect3DVertexDeclaration9* declaration) { m_pDeclaration = declaration; }
    void SetShadowVertexShader(IDirect3DVertexShader9* shader) { m_pShadowVertexShader = shader; }
    void SetShadowDeclaration(IDirect3DVertexDeclaration9* declaration) { m_pShadowDeclaration = declaration; }
    // Decides whether the plain path uploads the lighting registers; the vertex shader stays the
    // one last set. It also requests reactivation, so an inactive leaves object draws again from
    // its next visible frame.
    void SetLighting(bool on)
    {
        m_bLighting = on;
        m_bReactivate = true;
    }
    // Takes effect at once, while MarkForReactivation waits for the next Render that passes the
    // frustum test.
    void Activate() { m_bActive = true; }
    void MarkForReactivation() { m_bReactivate = true; }
    bool IsLighting() const { return m_bLighting; }
    bool IsUsingEffect() const { return m_bUseEffect; }
    bool IsActive() const { return m_bActive; }
    bool IsInitialised() const { return m_bInitialised; }

    const D3DXVECTOR4& GetWaveDistortX() const { return m_WaveDistortX; }
    const D3DXVECTOR4& GetWaveDistortY() const { return m_WaveDistortY; }
    const D3DXVECTOR4& GetWaveDistortZ() const { return m_WaveDistortZ; }
    // Holds the result of the last UpdateWind, so a newly set distortion shows here only after the
    // next visible frame.
    const D3DXVECTOR4& GetScaledDistortX() const { return m_ScaledDistortX; }
    const D3DXVECTOR4& GetScaledDistortY() const { return m_ScaledDistortY; }
    const D3DXVECTOR4& GetScaledDistortZ() const { return m_ScaledDistortZ; }
    const D3DXVECTOR4& GetWaveDirX() const { return m_WaveDirX; }
    const D3DXVECTOR4& GetWaveDirY() const { return m_WaveDirY; }
    const D3DXVECTOR4& GetWaveSpeed() const { return m_WaveSpeed; }
    const D3DXVECTOR4& GetLightingWaveScale() const { return m_LightingWaveScale; }
    const D3DXVECTOR4& GetLightingScaleBias() const { return m_LightingScaleBias; }
    const D3DXVECTOR4& GetAmbient() const { return m_Ambient; }
    float GetWaveFrequency() const { return m_fWaveFrequency; }
    float GetWindMaxScale() const { return m_fWindMaxScale; }
    float GetWindMinScale() const { return m_fWindMinScale; }
    float GetWindChangeFrequency() const { return m_fWindChangeFrequency; }
    IDirect3DVertexShader9* GetVertexShader() const { return m_pVertexShader; }
    IDirect3DVertexShader9* GetShadowVertexShader() const { return m_pShadowVertexShader; }
    CLocalTimer& GetTimer() { return m_Timer; }

private:
    void SetPlainConstants(bool lightingRows);
    // Writes into the materials' techniques rather than device registers, so it must run just
    // before this object's meshes are drawn.
    void SetEffectVariables();
    // Declaration and shader on the device, no pixel shader; answers the shader.
    IDirect3DVertexShader9* Bind(IDirect3DVertexDeclaration9* declaration, IDirect3DVertexShader9* shader);

    // Asked for the current fog on every shader-path draw, so fog distances and density need no
    // copy here.
    LeavesManager* m_pManager;
    CRenderStateManager* m_pStates;
    IDirect3DDevice9* m_pDevice;
    bool m_bInitialised = false;
    IDirect3DVertexDeclaration9* m_pDeclaration = nullptr;
    IDirect3DVertexShader9* m_pVertexShader = nullptr;
    // Drives both the wave phase in register 1 and the position in the wind noise.
    CLocalTimer m_Timer;
    Scene* m_pScene = nullptr;
    GeomObject* m_pObject = nullptr;
    // One component per wave. Zero strength means no sway until a value is set.
    D3DXVECTOR4 m_WaveDistortX{0, 0, 0, 0}, m_WaveDistortY{0, 0, 0, 0}, m_WaveDistortZ{0, 0, 0, 0};
    D3DXVECTOR4 m_WaveDirX{0, 0, 0, 0}, m_WaveDirY{0, 0, 0, 0};
    D3DXVECTOR4 m_WaveSpeed{0, 0, 0, 0};
    D3DXVECTOR4 m_LightingWaveScale{0, 0, 0, 0}, m_LightingScaleBias{0, 0, 0, 0};
    std::string m_Name;
    // Starts true, so the first visible frame after Init activates the object.
    bool m_bReactivate = true;
    bool m_bActive = false;
    float m_fWaveFrequency = 0;
    // Equal limits cancel the noise: 1 + n * (1 - 1) is always 1, so the waves keep full strength
    // until the limits are tuned.
    float m_fWindMaxScale = 1, m_fWindMinScale = 1, m_fWindChangeFrequency = 0;
    // Kept apart from the unscaled values, because scaling those in place would compound from
    // frame to frame.
    D3DXVECTOR4 m_ScaledDistortX{0, 0, 0, 0}, m_ScaledDistortY{0, 0, 0, 0}, m_ScaledDistortZ{0, 0, 0, 0};
    // Set to identity in the constructor, as the D3DX matrix type does not initialise itself.
    D3DXMATRIX m_ShadowTextureMatrix;
    IDirect3DVertexDeclaration9* m_pShadowDeclaration = nullptr;
    IDirect3DVertexShader9* m_pShadowVertexShader = nullptr;
    bool m_bUseProjectedShadows = false;
    D3DXVECTOR4 m_Ambient{1, 1, 1, 1};
    // Ignored on the projected-shadow path, which always uploads the lighting rows.
    bool m_bLighting = true;
    bool m_bUseEffect = false;
};

// Owns the leaves as raw pointers and the shaders as COM references, hence no copying. Objects are
// found through the scene, so a scene must be set before a list is loaded.
class LeavesManager {
public:
    // A group of objects that share one set of tuning keys. The object pointers are borrowed from
    // the scene.
    struct Section {
        std::string name;
        std::vector<GeomObject*> objects;
    };

    explicit LeavesManager(Scene* scene);
    ~LeavesManager();
    LeavesManager(const LeavesManager&) = delete;
    LeavesManager& operator=(const LeavesManager&) = delete;

    void Init(Scene* scene, TuningControl* control, const std::string& prefix, const std::string& listFile);
    void LoadList(const std::string& listFile);
    // The sections of a list file's lines, matched against the scene.
    static std::vector<Section> ReadSections(Scene* scene, const std::vector<std::string>& lines);
    // The manager keeps ownership of the result. Null means the object was not found or has no
    // meshes.
    Leaves* AddLeaves(const std::string& name);
    void BindSettings(const std::string& section, const std::string& name);
    void BindAllSettings();
    void SetFog(const DXUtil::FogParams& fog);
    // On success the previous shader and declaration behind the pointers are released and
    // replaced; on failure both stay as they were. The pointers must therefore hold null or a live
    // reference on entry.
    bool AssembleShader(IDirect3DVertexShader9** shader, IDirect3DVertexDeclaration9** declaration,
                        const std::string& file);
    bool AssembleProjShadowsShader(IDirect3DVertexShader9** shader, IDirect3DVertexDeclaration9** declaration,
                                   const std::string& file);
    void Render();
    void UpdateSortDistances();
    void SortLeaves();

    void SetWaveFrequency(float frequency);
    void SetLighting(bool on);
    void SetUseEffect(bool on);

    Leaves* FindLeaves(const std::string& name) const;
    int GetLeavesCount() const { return static_cast<int>(m_Leaves.size()); }
    // Null outside the valid range. Render reorders the list, so an index may name another object
    // after a frame; use FindLeaves for a lasting identity.
    Leaves* GetLeaves(int index) const;
    const DXUtil::FogParams& GetFog() const { return m_Fog; }
    const std::vector<Section>& GetSections() const { return m_Sections; }

private:
    // 0: linear or none, 1: exponential, 2: squared exponential.
    struct ShaderSet {
        // All four stay null until SetFog first needs this fog kind, and are then kept for reuse
        // until the manager is destroyed.
        IDirect3DVertexDeclaration9* declaration = nullptr;
        IDirect3DVertexShader9* shader = nullptr;
        IDirect3DVertexDeclaration9* shadowDeclaration = nullptr;
        IDirect3DVertexShader9* shadowShader = nullptr;
    };
    bool Assemble(IDirect3DVertexShader9** shader, IDirect3DVertexDeclaration9** declaration, const std::string& file,
                  const char* missingMessage, const char* createMessage);
    void ReleaseShaders();

    TuningControl* m_pControl = nullptr;
    std::string m_Prefix;
    Scene* m_pScene;
    DXUtil::FogParams m_Fog{};
    // Owned, and kept in draw order from the last sort rather than in creation order.
    std::vector<Leaves*> m_Leaves;
    ShaderSet m_Shaders[3];
    std::vector<Section> m_Sections;
    // Remembered here as well as in each leaves object, so that leaves added later start with the
    // same switches.
    bool m_bLighting = true;
    bool m_bUseEffect = false;
};
