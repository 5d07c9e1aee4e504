// A surface description: fixed-function colours, two-sidedness, the alpha
// reference, eleven texture maps filled from a pack record, integer effect
// parameters (colour mix modes, meta-effect inputs) and the JSON metadata of
// the pack. The material finds its effect by a name pattern and the exact
// set of its present maps, keeps its own copy of it, selects a technique,
// binds its maps and the automatic variables to the technique's variables
// and applies one draw pass at a time; an "OmniPass" technique is drawn
// once per enabled light after the passes of an ambient technique. Meta
// effects are compiled per material from its integer parameters and shared
// through the effect manager's cache. Main thread only.
#pragma once
#include <d3d9.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Effects/EffectManager.h"
#include "Engine/Effect.h"
#include "Engine/EffectVariable.h"
#include "Graphics/AutomaticVariables.h"
#include "Graphics/Map.h"
#include "Utils/JsonValue.h"
#include "Utils/Lifetime.h"
#include "Utils/Timer.h"

namespace ScenePack {
class Material;
}

class Material;
class TuningControl;

struct MaterialIntParameter {
    std::shared_ptr<EffectVariable> variable;  // empty until bound
    bool used = false;                         // the effect needs this parameter
    LuaVariableRecord value{0};                // meta-effect inputs point here
};

// One texture map bound to the variables of one technique: the map's name
// itself and the name followed by "TexCoordIndex", "TransformMatrix",
// "TransformFlags", "AddressU" and "AddressV".
class MaterialMapBinding {
public:
    void Bind(const Technique& technique, const std::string& mapName);
    void Apply(Map* map, bool force);
    uint8_t GetMask() const { return m_nMask; }
    const EffectVariablePtr& GetVariable(int bit) const { return m_Variables[bit]; }

private:
    uint8_t m_nMask = 0;
    EffectVariablePtr m_Variables[6];
};

// Writes one component of a vector variable that a pass of the material's
// selected technique references (after the material's set-up when due).
void SetMaterialVariableComponent(Material* material, const std::string& name, int component, float value);

// The depth bias of the second and later passes of OmniPass materials.
void SetMultipassDepthBias(float bias);
float GetMultipassDepthBias();

struct MaterialMapEntry {
    std::string name;
    Map* map = nullptr;
    bool present = false;
};

class Material : public EffectUpdateObserver {
public:
    static constexpr int kMapCount = 11;

    Material();
    Material(const ScenePack::Material& record, const MapImageTable& images, const MapLoadContext& scene);
    Material(const Material& source, const std::string& name);
    // Copies every field; the copy binds its own technique variables on its
    // next use (it never writes into the source's technique).
    Material& operator=(const Material& other);
    ~Material() override;
    void OnEffectUpdate(Effect* effect) override;

    // Drawing.
    HRESULT Apply(IDirect3DDevice9* device, int pass);
    int GetNumPasses();
    Technique* GetTechnique();
    Technique* GetAmbientTechnique();
    void Setup();
    bool NeedsTangentFrame();
    bool SetTechniqueByName(const std::string& name);
    // Makes the selected technique's tunable constants tuning values named
    // prefix + component name; the listeners find the material's technique
    // at each call, so they survive a new selection.
    void BindTuningValues(const std::string& prefix, TuningControl* tuning, const std::string& secondPrefix);

    // The effect binding.
    void FindEffect();
    void CompileMetaEffect();
    void SelectTechnique();
    bool SelectTechniqueByName(const std::string& name) { return SetTechniqueByName(name); }
    int GetPassCount();
    int GetTechniquePassIndex(int pass);
    int GetLightForPass(int pass);
    void ApplyAmbientPass(int pass);
    void UpdateMapVariables(int light);
    void UpdateIntVariables();
    void SetLightVariables(int slot);
    void BindMaps();
    bool IsOmniPass() const { return m_bOmniPass; }
    bool SetOmniPass()
    {
        m_bOmniPass = true;
        return true;
    }
    bool IsValid() const { return m_bValid; }
    bool IsEffectFound() const { return m_bEffectFound; }
    const Effect& GetEffect() const { return m_Effect; }
    Effect& GetEffect() { return m_Effect; }
    Effect* GetAmbientEffect() const { return m_pAmbientEffect; }
    const std::vector<AutomaticVariableRecord>& GetAutomaticRecords() const { return m_AutomaticRecords; }
    const MaterialMapBinding& GetMapBinding(int index) const { return m_MapBindings[index]; }
    const LuaVariableMap& GetMetaInputs() const { return m_MetaInputs; }
    void ResetMetaInputs();
    void CheckMapTypes();
    bool GetAndClearMapTypesChanged()
    {
        const bool changed = m_bMapTypesChanged;
        m_bMapTypesChanged = false;
        return changed;
    }

    // Writes every compiled meta effect to "CompiledMetaEffects".
    static void SetDumpCompiledMetaEffects(bool dump);
    // The effect file whose Lua blocks run at the moment.
    static const std::string& GetCurrentEffectFile();

    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    const D3DMATERIAL9& GetColours() const { return m_Colours; }
    D3DMATERIAL9& GetColours() { return m_Colours; }
    bool IsTwoSided() const { return m_bTwoSided != 0; }
    void SetAlphaRef(int ref) { m_nAlphaRef = ref; }
    int GetAlphaRef() const { return m_nAlphaRef; }
    const nlohmann::json& GetMetadata() const { return m_Metadata.Get(); }
    bool NeedsSetup() const { return m_bNeedsSetup; }

    // Effect choice.
    void SetEffectNameTemplate(const std::string& text);
    const std::string& GetEffectNameTemplate() const { return m_EffectNameTemplate; }
    void SetAmbientEffectNameTemplate(const std::string& text);
    const std::string& GetAmbientEffectNameTemplate() const { return m_AmbientEffectNameTemplate; }

    // Integer parameters of the effect.
    void SetIntVariable(const std::string& name, int32_t value);
    const MaterialIntParameter* FindIntParameter(const std::string& name) const;
    const std::map<std::string, MaterialIntParameter>& GetIntParameters() const { return m_IntParameters; }
    // The colour mix mode of the metadata, when it names one.
    void ApplyMixModes();

    // The map list.
    bool IsMapPresent(int index) const;
    void SetMapPresent(int index, bool present);
    void SetMapFrameRate(unsigned rate, int index);
    bool HasAlphaMap() const;
    uint32_t GetMapMask() const;
    const std::vector<MaterialMapEntry>& GetMapList() const { return m_MapList; }
    Map* GetMap(int index) const { return index >= 0 && index < kMapCount ? m_MapList[index].map : nullptr; }
    DiffuseMap* GetDiffuseMap() { return &m_Diffuse; }
    DiffuseMap* GetDiffuse2Map() { return &m_Diffuse2; }
    DiffuseMap* GetDiffuse3Map() { return &m_Diffuse3; }
    AlphaMap* GetAlphaMap() { return &m_Alpha; }
    LightMap* GetLightMap() { return &m_Light; }
    EnvironmentMap* GetEnvironmentMap() { return &m_Environment; }
    DiffuseAlphaMap* GetDiffuseAlphaMap() { return &m_DiffuseAlpha; }
    AlphaMap* GetEnvironmentAlphaMap() { return &m_EnvironmentAlpha; }
    ProjectionMap* GetProjectionMap() { return &m_Projection; }
    DiffuseMap* GetBumpMap() { return &m_Bump; }
    EnvironmentMap* GetSpecularMap() { return &m_Specular; }
    CLocalTimer* GetTimer() { return &m_Timer; }

    // Present map names in alphabetical order, to the log.
    void Dump() const;
    // Stage 0 takes the diffuse colour alone; stage 1 is off.
    static void SetDiffuseOnlyStates();

    // The map-id filter: an id set to false is skipped when maps load.
    static bool IsMapIdEnabled(int id);
    static void SetMapIdEnabled(int id, bool enabled);
    static void SetBumpMapsEnabled(bool enabled) { SetMapIdEnabled(MapBump, enabled); }
    static void ClearMapIdFilter();
    // The mix-mode table: "MULTIPLY" 1, "OVERLAY" 2, "ADD" 3, "COLOR" 4, "SCREEN" 5.
    static const std::map<std::string, int>& GetMixModes();

protected:
    void InitMapList();
    void LoadMaps(const ScenePack::Material& record, const MapImageTable& images, const MapLoadContext& scene);
    bool BindTexCoordIndexVariable(const std::string& name);
    void ApplyPass(int pass);
    void ApplyLightPass(int pass);
    void BindLightVariables();
    void SelectAmbientTechnique();
    void BindAmbientMaps();
    AutomaticVariableInputs AutomaticInputs();
    void UpdateAutomaticVariables(int light);
    Technique* Selected() { return m_nTechnique >= 0 ? &m_Effect.GetTechnique(m_nTechnique) : nullptr; }

    // What every draw pass reads, together ahead of the maps and tables.
    bool m_bNeedsSetup = true;
    bool m_bValid = false;
    bool m_bOmniPass = false;
    bool m_bMapTypesChanged = false;
    bool m_bEffectFound = false;
    int m_nTechnique = -1;  // index into the effect copy's techniques
    int m_nPassCount = 0;
    uint32_t m_nBoundPresentMaps = 0;  // the maps present when the bindings were made
    int32_t m_bTwoSided = 1;
    int32_t m_nAlphaRef = 0;
    std::vector<MaterialMapEntry> m_MapList;
    std::vector<MaterialMapBinding> m_MapBindings;
    std::vector<AutomaticVariableRecord> m_AutomaticRecords;
    D3DMATERIAL9 m_Colours;
    Effect* m_pAmbientEffect = nullptr;  // owned by the effect manager
    std::map<std::string, MaterialIntParameter> m_IntParameters;
    std::map<int, LuaVariableRecord> m_TexCoordIndices;
    Effect m_Effect;
    std::string m_Name;
    Lifetime m_Lifetime;  // held weakly by the tuning listeners
    JsonValue m_Metadata;

    std::string m_EffectNameTemplate = "Basic.*";
    std::string m_AmbientEffectNameTemplate = "Basic.*";
    CLocalTimer m_Timer;
    DiffuseMap m_Diffuse, m_Diffuse2, m_Diffuse3;
    AlphaMap m_Alpha{MapAlpha};
    LightMap m_Light;
    EnvironmentMap m_Environment;
    DiffuseAlphaMap m_DiffuseAlpha;
    AlphaMap m_EnvironmentAlpha{MapAlpha};
    ProjectionMap m_Projection;
    DiffuseMap m_Bump;
    EnvironmentMap m_Specular;

    // The rest of the effect binding.
    bool m_bEffectChanged = false;
    IDirect3DDevice9* m_pDevice = nullptr;
    Technique m_AmbientTechnique;
    EffectVariablePtr m_LightVariables[8];
    MaterialMapBinding m_AmbientDiffuse, m_AmbientLight, m_AmbientEnvironment, m_AmbientBump,
        m_AmbientEnvironmentAlpha;
    EffectVariablePtr m_AmbientTextureFactor;
    std::vector<D3DXVECTOR4> m_LightScratch[kLightScratchCount];
    std::string m_TechniqueName;
    LuaVariableMap m_MetaInputs;
};
