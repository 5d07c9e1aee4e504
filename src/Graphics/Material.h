// A surface description: fixed-function colours, two-sidedness, the alpha
// reference, eleven texture maps filled from a pack record, integer effect
// parameters (colour mix modes among them) and the JSON metadata of the
// pack. Maps take part in effect selection through the map list: an entry
// is present when its map has something to draw. Main thread only.
#pragma once
#include <d3d9.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Engine/EffectVariable.h"
#include "Graphics/Map.h"
#include "Utils/Timer.h"

namespace ScenePack {
class Material;
}

struct MaterialIntParameter {
    std::shared_ptr<EffectVariable> variable;  // empty until bound
    bool used = false;                         // the effect needs this parameter
    int32_t value = 0;
};

struct MaterialMapEntry {
    std::string name;
    Map* map = nullptr;
    bool present = false;
};

class Material {
public:
    static constexpr int kMapCount = 11;

    Material();
    Material(const ScenePack::Material& record, const MapImageTable& images, const MapLoadContext& scene);
    Material(const Material& source, const std::string& name);
    Material& operator=(const Material& other);
    virtual ~Material();

    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    const D3DMATERIAL9& GetColours() const { return m_Colours; }
    D3DMATERIAL9& GetColours() { return m_Colours; }
    bool IsTwoSided() const { return m_bTwoSided != 0; }
    void SetAlphaRef(int ref) { m_nAlphaRef = ref; }
    int GetAlphaRef() const { return m_nAlphaRef; }
    const nlohmann::json& GetMetadata() const { return m_Metadata; }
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

    D3DMATERIAL9 m_Colours;
    std::string m_Name;
    int32_t m_bTwoSided = 1;
    int32_t m_nAlphaRef = 0;
    std::map<std::string, MaterialIntParameter> m_IntParameters;
    bool m_bNeedsSetup = true;
    nlohmann::json m_Metadata;

    std::string m_EffectNameTemplate = "Basic.*";
    std::string m_AmbientEffectNameTemplate = "Basic.*";
    CLocalTimer m_Timer;
    std::vector<MaterialMapEntry> m_MapList;
    DiffuseMap m_Diffuse, m_Diffuse2, m_Diffuse3;
    AlphaMap m_Alpha{MapAlpha};
    LightMap m_Light;
    EnvironmentMap m_Environment;
    DiffuseAlphaMap m_DiffuseAlpha;
    AlphaMap m_EnvironmentAlpha{MapAlpha};
    ProjectionMap m_Projection;
    DiffuseMap m_Bump;
    EnvironmentMap m_Specular;
};
