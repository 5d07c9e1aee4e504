// Material: colours, maps from a pack record, the map list, integer effect
// parameters and colour mix modes from the metadata.
#include "Graphics/Material.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "Graphics/RenderStateManager.h"
#include "Scene/Scene.pb.h"
#include "Utils/Log.h"

namespace {

// Holds only ids that were set explicitly. An id without an entry counts as enabled, so an empty
// table lets every map load.
std::map<int, bool>& MapIdFilter()
{
    static std::map<int, bool> filter;
    return filter;
}

// Names that Dump uses for the present entries.
const char* const kDumpNames[Material::kMapCount] = {"Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha",
                                                     "Light", "DiffuseAlpha", "EnvAlpha", "Projection", "Specular"};

D3DCOLORVALUE ToColour(const ScenePack::Color& c)
{
    return D3DCOLORVALUE{c.r(), c.g(), c.b(), c.a()};
}

}  // namespace

// --- process-wide tables -------------------------------------------------------

bool Material::IsMapIdEnabled(int id)
{
    const auto it = MapIdFilter().find(id);
    return it == MapIdFilter().end() || it->second;
}

// Takes effect for materials loaded afterwards, since LoadMaps asks the filter once per record.
// Maps that are already loaded stay as they are.
void Material::SetMapIdEnabled(int id, bool enabled)
{
    MapIdFilter()[id] = enabled;
}

void Material::ClearMapIdFilter()
{
    MapIdFilter().clear();
}

const std::map<std::string, int>& Material::GetMixModes()
{
    static const std::map<std::string, int> modes = {
        {"MULTIPLY", 1}, {"OVERLAY", 2}, {"ADD", 3}, {"COLOR", 4}, {"SCREEN", 5}};
    return modes;  // a function-local static is initialised once, thread-safely
}

// --- construction --------------------------------------------------------------

Material::Material() : m_Timer(1, 0, GetGlobalTimer())
{
    // Value-initialisation zeroes the specular and emissive colours and the power; diffuse and
    // ambient are then raised to opaque white.
    m_Colours = D3DMATERIAL9{};
    m_Colours.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    m_Colours.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
    InitMapList();
}

// Delegating to the default constructor builds the map list first, which LoadMaps needs because it
// indexes the list by map id. No effect is looked up here; the set-up flag leaves that for later.
Material::Material(const ScenePack::Material& record, const MapImageTable& images, const MapLoadContext& scene)
    : Material()
{
    // Set before LoadMaps runs, because its error message prints the name.
    m_Name = record.name();
    m_Colours.Diffuse = ToColour(record.diffuse());
    m_Colours.Ambient = ToColour(record.ambient());
    m_Colours.Specular = ToColour(record.specular());
    m_Colours.Emissive = ToColour(record.emissive());
    m_Colours.Power = record.power();
    if (record.has_metadata())
        m_Metadata = nlohmann::json::parse(record.metadata());  // a parse error reaches the caller
    m_nAlphaRef = record.has_alpharef() ? record.alpharef() : 0;
    m_bTwoSided = record.twosided() ? 1 : 0;
    LoadMaps(record, images, scene);
    m_bNeedsSetup = true;
}

// Makes an independent material under a new name. The assignment brings over the source's maps,
// parameters and effect; the effect is then looked up again for this material.
Material::Material(const Material& source, const std::string& name) : m_Timer(source.m_Timer)
{
    // Must come before the assignment, which writes present flags into existing list entries and
    // would index an empty vector otherwise.
    InitMapList();
    *this = source;
    if (!m_pDevice)
        m_pDevice = CRenderStateManager::Instance()->GetDevice();
    m_Name = name;
    FindEffect();
    m_bNeedsSetup = true;
}

Material& Material::operator=(const Material& other)
{
    // Without this check, assigning a material to itself would throw away its own bindings further
    // down.
    if (this == &other)
        return *this;
    m_Colours = other.m_Colours;
    m_Name = other.m_Name;
    m_bTwoSided = other.m_bTwoSided;
    m_nAlphaRef = other.m_nAlphaRef;
    m_IntParameters = other.m_IntParameters;
    m_bNeedsSetup = other.m_bNeedsSetup;
    m_Metadata = other.m_Metadata;
    m_EffectNameTemplate = other.m_EffectNameTemplate;
    m_AmbientEffectNameTemplate = other.m_AmbientEffectNameTemplate;
    m_Timer = other.m_Timer;
    // Copying these maps copies the frame pointers and not the textures, so both materials show
    // the same borrowed textures while each has its own animation state.
    m_Diffuse = other.m_Diffuse;
    m_Diffuse2 = other.m_Diffuse2;
    m_Diffuse3 = other.m_Diffuse3;
    m_Alpha = other.m_Alpha;
    m_Light = other.m_Light;
    m_Environment = other.m_Environment;
    m_DiffuseAlpha = other.m_DiffuseAlpha;
    m_EnvironmentAlpha = other.m_EnvironmentAlpha;
    m_Projection = other.m_Projection;
    m_Bump = other.m_Bump;
    m_Specular = other.m_Specular;
    // The list points at this material's own maps; only the flags are copied.
    for (int i = 0; i < kMapCount; ++i)
        m_MapList[i].present = other.m_MapList[i].present;
    m_Effect = other.m_Effect;  // techniques copy with variables of their own
    m_bEffectFound = other.m_bEffectFound;
    m_bEffectChanged = other.m_bEffectChanged;
    m_nTechnique = other.m_nTechnique;
    m_pDevice = other.m_pDevice;
    m_pAmbientEffect = other.m_pAmbientEffect;
    m_AmbientTechnique = other.m_AmbientTechnique;
    m_bOmniPass = other.m_bOmniPass;
    m_nPassCount = other.m_nPassCount;
    m_bMapTypesChanged = other.m_bMapTypesChanged;
    m_TexCoordIndices = other.m_TexCoordIndices;
    m_TechniqueName = other.m_TechniqueName;
    // Bindings, records and meta inputs refer to the source's variables and
    // values: they are rebuilt for this material before it draws again.
    m_MapBindings.clear();
    m_nBoundPresentMaps = 0;
    m_AutomaticRecords.clear();
    m_MetaInputs.clear();
    // These were not copied from the source. They are this material's old pointers and belong to
    // the effect copy that was replaced above.
    for (EffectVariablePtr& v : m_LightVariables)
        v.reset();
    m_AmbientTextureFactor.reset();
    // The parameter table was copied with shared pointers to the source's variables. Only those
    // pointers are dropped; the values and the used flags stay.
    for (auto& [name, parameter] : m_IntParameters)
        parameter.variable.reset();
    m_bValid = false;
    m_bNeedsSetup = true;
    return *this;
}

Material::~Material() = default;

// The order of both arrays must follow MapKind, because the rest of the class uses a map id
// directly as a list index. The ids 0 to 10 fill the list, and MapUnknown, 11, falls just outside.
// The pointers lead to members of this very object, so each material has to build its own list.
void Material::InitMapList()
{
    Map* const maps[kMapCount] = {&m_Diffuse, &m_Diffuse2,     &m_Diffuse3,         &m_Bump,       &m_Environment,
                                  &m_Alpha,   &m_Light,        &m_DiffuseAlpha,     &m_EnvironmentAlpha,
                                  &m_Projection, &m_Specular};
    // Entry 7, the combined diffuse and alpha map, carries the same name as entry 0, so a name
    // does not identify an entry; the index does.
    static const char* const kNames[kMapCount] = {"Diffuse", "Diffuse2", "Diffuse3",         "Bump",
                                                  "Environment", "Alpha", "Light", "Diffuse", "EnvironmentAlpha",
                                                  "Projection",  "Specular"};
    m_MapList.clear();
    for (int i = 0; i < kMapCount; ++i)
        m_MapList.push_back(MaterialMapEntry{kNames[i], maps[i], false});
}

// Handles the records in pack order, and that order matters: an alpha record can join a diffuse
// map only if the diffuse record came earlier.
void Material::LoadMaps(const ScenePack::Material& record, const MapImageTable& images, const MapLoadContext& scene)
{
    for (const ScenePack::TextureMap& map : record.texturemap()) {
        const int id = MapKindFromTypeName(map.typename_());
        if (!IsMapIdEnabled(id))
            continue;
        switch (id) {
        case MapDiffuse:
        case MapDiffuse2:
        case MapDiffuse3:
        case MapBump:
        case MapLight:
        case MapEnvAlpha:
            m_MapList[id].map->LoadFromPack(map, images, scene, std::string());
            // A record that yields no frames leaves its map absent, so presence means there is
            // something to draw with.
            m_MapList[id].present = m_MapList[id].map->GetFrameCount() > 0;
            break;
        case MapEnvironment:
            m_Environment.LoadFromPack(map, images, scene, std::string());
            // A cube adopted from the registry counts without frames.
            m_MapList[id].present = m_Environment.GetFrameCount() > 0 || m_Environment.GetCurrentTexture();
            break;
        case MapAlpha:
            // Bit value 2 in the diffuse map's address bits decides. With bits 3, 3 & 2 is 2 and
            // the alpha is merged into the combined map; with bits 1 the result is 0 and the alpha
            // stays a map of its own.
            if (m_MapList[MapDiffuse].present && (m_Diffuse.GetAddressBits() & 2)) {
                m_DiffuseAlpha.LoadFromPackWithDiffuse(map, images, scene, &m_Diffuse);
                // The combined map takes the place of the plain one, so the map mask changes from
                // bit 0 to bit 7, that is from 1 to 128.
                m_MapList[MapDiffuse].present = false;
                m_MapList[MapDiffuseAlpha].present = m_DiffuseAlpha.GetFrameCount() > 0;
            } else {
                m_Alpha.LoadFromPack(map, images, scene, std::string());
                m_MapList[MapAlpha].present = m_Alpha.GetFrameCount() > 0;
            }
            break;
        case MapDiffuseAlpha:
            // Null here means that no diffuse map loaded earlier takes part.
            m_DiffuseAlpha.LoadFromPackWithDiffuse(map, images, scene, nullptr);
            m_MapList[MapDiffuseAlpha].present = m_DiffuseAlpha.GetFrameCount() > 0;
            break;
        default:
            // Projection and specular records end here as well as unknown type names. The record
            // is logged and skipped, and loading goes on with the next one.
            LogPrint(&g_MainLog, "ERROR: material %s, unknown map id %s\n", m_Name.c_str(), map.typename_().c_str());
            break;
        }
    }
}

// --- configuration -------------------------------------------------------------

void Material::SetEffectNameTemplate(const std::string& text)
{
    m_EffectNameTemplate = text;
    m_bNeedsSetup = true;
}

void Material::SetAmbientEffectNameTemplate(const std::string& text)
{
    m_AmbientEffectNameTemplate = text;
    m_bNeedsSetup = true;
}

// Creates the parameter with value 0 and unused if the name is new. A value for an unused
// parameter is stored without asking for a set-up; for a used one, only a real change does.
void Material::SetIntVariable(const std::string& name, int32_t value)
{
    MaterialIntParameter& parameter = m_IntParameters[name];
    const int32_t old = parameter.value.value;
    parameter.value.value = value;
    if (parameter.used && old != value)
        m_bNeedsSetup = true;
}

// Looks up without inserting, so asking for an unknown name gives null and does not create a
// parameter.
const MaterialIntParameter* Material::FindIntParameter(const std::string& name) const
{
    const auto it = m_IntParameters.find(name);
    return it == m_IntParameters.end() ? nullptr : &it->second;
}

void Material::ApplyMixModes()
{
    const nlohmann::json& metadata = m_Metadata.Get();
    if (!metadata.is_object() || !metadata.contains("diffuseMixMode"))
        return;
    // Skips the search when the current effect is already of the mixing kind, so repeated calls do
    // not look it up again.
    if (m_Effect.GetName().find("MatDiffMix") == std::string::npos) {
        m_EffectNameTemplate = "MatDiffMix.*";
        FindEffect();
    }
    // Both flags must be set before the SetIntVariable calls below, which request a set-up only
    // for used parameters.
    m_IntParameters["MatDiffMixType"].used = true;
    m_IntParameters["MatDiffMixIndex"].used = true;

    // Throws if the metadata value is not a string.
    const std::string mode = metadata["diffuseMixMode"].get<std::string>();
    const auto& modes = GetMixModes();
    const auto it = modes.find(mode);
    // An unknown mode is logged and then treated as type 1, the same as "MULTIPLY".
    int type = 1;
    if (it == modes.end())
        LogPrint(&g_MainLog, "Error: Unknown color mix mode: %s in material %s.\n", mode.c_str(), m_Name.c_str());
    else
        type = it->second;
    SetIntVariable("MatDiffMixType", type);

    int index = 0;
    if (metadata.contains("diffuseMixIndex")) {
        const nlohmann::json& value = metadata["diffuseMixIndex"];
        if (value.is_number_float())
            index = static_cast<int>(value.get<double>());  // toward zero
        else
            index = value.get<int>();  // booleans give 0 or 1; other types throw
    }
    SetIntVariable("MatDiffMixIndex", index);
}

// An index outside the list, such as MapUnknown, counts as absent.
bool Material::IsMapPresent(int index) const
{
    return index >= 0 && index < kMapCount && m_MapList[index].present;
}

void Material::SetMapPresent(int index, bool present)
{
    if (index < 0 || index >= kMapCount)
        return;
    // Compared before the flag is overwritten. The effect is chosen by the set of present maps, so
    // a change makes a new set-up due.
    if (m_MapList[index].present != present)
        m_bNeedsSetup = true;
    m_MapList[index].present = present;
}

// Reaches the map whether or not it is present; an index outside the list does nothing.
void Material::SetMapFrameRate(unsigned rate, int index)
{
    if (Map* map = GetMap(index))
        map->SetFrameRate(static_cast<float>(rate));
}

// The alpha may sit in its own map or in the combined one. The environment alpha map does not
// count.
bool Material::HasAlphaMap() const
{
    return m_MapList[MapAlpha].present || m_MapList[MapDiffuseAlpha].present;
}

// Bit i stands for map id i: diffuse (0) and light (6) together give 1 + 64 = 65.
uint32_t Material::GetMapMask() const
{
    uint32_t mask = 0;
    for (int i = 0; i < kMapCount; ++i)
        if (m_MapList[i].present)
            mask |= 1u << i;
    return mask;
}

void Material::Dump() const
{
    LogPrint(&g_MainLog, "Material: %s\n", m_Name.c_str());
    std::vector<std::string> names;
    for (int i = 0; i < kMapCount; ++i)
        if (m_MapList[i].present)
            names.push_back(kDumpNames[i]);
    // Sorts plain characters, so "Diffuse2" comes before "DiffuseAlpha".
    std::sort(names.begin(), names.end());
    LogPrint(&g_MainLog, "Maps: ");
    for (size_t i = 0; i < names.size(); ++i)
        LogPrint(&g_MainLog, i == 0 ? "%s" : ", %s", names[i].c_str());
    LogPrint(&g_MainLog, "\n");
}

void Material::SetDiffuseOnlyStates()
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // A disabled colour operation ends the stage chain, so the states of later stages no longer
    // matter.
    rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}
