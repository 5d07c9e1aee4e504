// The material's effect binding: effect search, meta-effect compilation,
// technique selection, map and light variables, draw-pass numbering and the
// application of one pass.
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <windows.h>

#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Scene/LightSystem.h"
#include "Storage/Storage.h"
#include "Utils/Log.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// Binds a material to an effect technique and applies one draw pass of it at a time. Setup runs
// the chain in a fixed order: effect search, meta-effect compilation with the values the text asks
// for, then technique selection, which resolves effect variables for maps, lights and automatic
// values. Apply then refreshes those variables for a pass and applies it. m_bNeedsSetup asks for
// the chain to run again and m_bValid says whether it succeeded, so the public entry points check
// both before touching the technique. With an "OmniPass" technique the ambient passes come first,
// followed by the technique's passes once per enabled light.
float g_fMultipassDepthBias = 0.001f;
// While set, CompileMetaEffect writes the evaluated text to a file each time it has had to
// evaluate it, not when existing output is reused.
bool g_bDumpCompiledMetaEffects = false;
// Holds a file name only while CompileMetaEffect evaluates meta text and is cleared afterwards, so
// code called during the evaluation can tell which file is being processed.
std::string g_CurrentEffectFile;

// The order is shared with m_LightVariables: BindLightVariables stores the variable for name i at
// index i, and SetLightVariables writes by number. Moving a name sends its value to another
// variable.
const char* const kLightVariableNames[8] = {"LightPosition",   "LightMaterialDiffuse", "LightMaterialAmbient",
                                            "LightMaterialSpecular", "LightRangeValues", "LightAttenuations",
                                            "LightRange",      "ShaderLightParameters"};

// Suffix i belongs to variable i and to mask bit i in MaterialMapBinding, and Apply writes a fixed
// kind of value to each index. For a map named "Diffuse", "DiffuseAddressU" is index 4, hence mask
// value 16.
const char* const kBindingSuffixes[6] = {"", "TexCoordIndex", "TransformMatrix", "TransformFlags", "AddressU",
                                         "AddressV"};

EffectManager* Manager()
{
    return EffectManager::Instance(Storage::CMainStorage::Instance());
}

// Render states travel as DWORDs, so a float state needs its bit pattern and not a numeric
// conversion: 0.001f becomes 0x3A83126F, while a cast would give 0. Copying the bytes avoids
// reading a float through a DWORD pointer.
DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

// A light variable takes a vector unless it already holds another kind.
void WriteLightVector(const EffectVariablePtr& variable, const D3DXVECTOR4& value)
{
    // A null variable is accepted, so callers can write light values without testing each binding
    // first.
    if (!variable)
        return;
    if (variable->GetKind() == TVUndefined || variable->GetKind() == TVVector)
        variable->SetVector(&value.x);
}

// Multiplies channel by channel, alpha included. Material and light colours are combined here so
// that the effect receives one finished product.
D3DXVECTOR4 Product(const D3DCOLORVALUE& a, const D3DCOLORVALUE& b)
{
    return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

}  // namespace

void SetMultipassDepthBias(float bias)
{
    g_fMultipassDepthBias = bias;
}

float GetMultipassDepthBias()
{
    return g_fMultipassDepthBias;
}

void Material::SetDumpCompiledMetaEffects(bool dump)
{
    g_bDumpCompiledMetaEffects = dump;
}

const std::string& Material::GetCurrentEffectFile()
{
    return g_CurrentEffectFile;
}

// --- MaterialMapBinding --------------------------------------------------------

void MaterialMapBinding::Bind(const Technique& technique, const std::string& mapName)
{
    // Starting from an empty mask makes rebinding to another technique drop the earlier bits. A
    // suffix the technique lacks leaves its bit clear, and Apply then skips it.
    m_nMask = 0;
    for (int bit = 0; bit < 6; ++bit) {
        m_Variables[bit] = technique.FindVariable(mapName + kBindingSuffixes[bit]);
        if (m_Variables[bit])
            m_nMask |= static_cast<uint8_t>(1u << bit);
    }
}

// Writes the map's current values to whichever variables Bind found. HasChanged stands first in
// the test, so it is called even when force is set: a forced write uses up the change mark too,
// and the next unforced call does not repeat the work.
void MaterialMapBinding::Apply(Map* map, bool force)
{
    // An animated map answers true every time; any other map's mark is
    // read and cleared here.
    if (!map->HasChanged() && !force)
        return;
    // The mask stands in for null tests on the variables: a bit is set only where Bind stored a
    // non-null one.
    if (m_nMask & 1) {
        IDirect3DBaseTexture9* texture = map->GetCurrentTexture();
        m_Variables[0]->SetTexture(texture);
    }
    if (m_nMask & 2)
        m_Variables[1]->SetDWORD(static_cast<int32_t>(map->GetType()));
    if (m_nMask & 4)
        m_Variables[2]->SetMatrix(map->GetTransformMatrix());
    if (m_nMask & 8)
        m_Variables[3]->SetDWORD(static_cast<int32_t>(map->GetTextureTransformFlags()));
    if (m_nMask & 16)
        m_Variables[4]->SetDWORD(static_cast<int32_t>(map->GetAddressU()));
    if (m_nMask & 32)
        m_Variables[5]->SetDWORD(static_cast<int32_t>(map->GetAddressV()));
}

// --- effect search and meta effects ------------------------------------------

void Material::FindEffect()
{
    // Cleared with each search because SelectTechnique only ever sets it; otherwise a material
    // that leaves an "OmniPass" effect would keep the per-light numbering.
    m_bOmniPass = false;
    std::vector<std::string> names;
    // The names of the present maps, in m_MapList order, are the search key together with the
    // template.
    for (const MaterialMapEntry& entry : m_MapList)
        if (entry.present)
            names.push_back(entry.name);
    const Effect* effect = Manager()->FindEffect(names, m_EffectNameTemplate);
    if (effect) {
        m_bEffectFound = m_bEffectChanged = true;
        m_Effect = *effect;
        // The old index belonged to the previous effect's technique list, so it is dropped until
        // SelectTechnique chooses again.
        m_nTechnique = -1;
        if (m_Effect.IsMeta()) {
            m_Effect.GetMetaText().Parse();
            m_Effect.GetMetaText().ClearOutput();  // back to unevaluated
        }
        // Forgetting the name lets SetTechniqueByName accept the same name again for the new
        // effect; it would otherwise return early.
        m_TechniqueName.clear();
    } else {
        LogPrint(&g_MainLog, "%s: FAILED to find suitable effect \"%s\" with maps:", m_Name.c_str(),
                 m_EffectNameTemplate.c_str());
        for (const std::string& name : names)
            LogPrint(&g_MainLog, " %s", name.c_str());
        LogPrint(&g_MainLog, "\n");
    }
    // Set on success and failure alike, which is what makes Setup go on to SelectTechnique.
    m_bValid = false;
}

// Drops the input pointers but keeps the entries of m_IntParameters with their values, so numbers
// given to the material survive a change of effect; only their used marks are reset.
void Material::ResetMetaInputs()
{
    m_MetaInputs.clear();
    for (auto& [name, parameter] : m_IntParameters)
        parameter.used = false;
}

// Answers a meta-effect input from the map it names: "BumpTexCoordIndex" is served by a present
// map called "Bump". The map's type is kept in m_TexCoordIndices, where CheckMapTypes later
// compares it. m_MetaInputs holds the record's address, so the record has to stay in place while
// the input is in use.
bool Material::BindTexCoordIndexVariable(const std::string& name)
{
    bool matched = false;
    for (int i = 0; i < kMapCount; ++i) {
        const MaterialMapEntry& entry = m_MapList[i];
        if (!entry.present || name != entry.name + "TexCoordIndex")
            continue;
        LuaVariableRecord& record = m_TexCoordIndices[i];
        record.value = static_cast<int32_t>(entry.map->GetType());
        m_MetaInputs[name] = &record;
        matched = true;
    }
    return matched;
}

// Evaluates the effect's text until no input is missing, then fetches or builds the effect for
// those input values. It leaves m_nTechnique and m_bValid alone when the effect is already built.
void Material::CompileMetaEffect()
{
    // A plain effect has no inputs to evaluate, so parameters left from an earlier meta effect are
    // discarded.
    if (!m_Effect.IsMeta()) {
        m_IntParameters.clear();
        return;
    }
    if (m_bEffectChanged) {
        ResetMetaInputs();
        m_bEffectChanged = false;
    }
    CLuaMetaText& text = m_Effect.GetMetaText();
    if (!text.IsUpdated()) {
        // A new evaluation makes the earlier build out of date; without this the IsBuilt test
        // below would return with the old techniques.
        m_Effect.ClearBuilt();
        if (!text.GetLuaState())
            text.SetLuaState(&Manager()->GetLuaState());
        // Each round binds what the blocks read; a bound value may make
        // them read more. The bound guards against blocks that never settle.
        for (int round = 0; round < 64; ++round) {
            g_CurrentEffectFile = m_Effect.GetFileName();
            const std::set<std::string> missing = text.Update(&m_MetaInputs);
            if (missing.empty())
                break;
            for (const std::string& name : missing) {
                // The subscript creates an entry for a name seen for the first time, so a meta
                // effect can ask for a parameter nobody has set yet.
                MaterialIntParameter& parameter = m_IntParameters[name];
                parameter.used = true;
                // The null entry is replaced below, either by the map's record or by the
                // parameter. A map takes precedence: the continue leaves its record as the input
                // and the parameter's own value unused.
                m_MetaInputs[name] = nullptr;
                if (BindTexCoordIndexVariable(name))
                    continue;
                if (parameter.variable && parameter.variable->GetKind() == TVUndefined)
                    parameter.variable->SetDWORD(3);
                m_MetaInputs[name] = &parameter.value;
            }
        }
        g_CurrentEffectFile.clear();
        if (g_bDumpCompiledMetaEffects) {
            // The error code overload reports an existing or uncreatable directory without
            // throwing; if the directory is missing, the file open fails and the dump is skipped.
            std::error_code error;
            std::filesystem::create_directory("CompiledMetaEffects", error);
            const std::string path = "CompiledMetaEffects\\" + m_Effect.GetName() + ".xml";
            if (FILE* f = w32_fopen(path.c_str(), "wb")) {
                const std::string& output = text.GetOutput();
                fwrite(output.data(), 1, output.size(), f);
                fclose(f);
            }
        }
    }
    if (m_Effect.IsBuilt())
        return;
    // The cache key is the file name plus these values. Two materials using one file with equal
    // inputs share a build, while a differing TexCoordIndex value leads to a separate one.
    std::map<std::string, int32_t> values;
    for (const auto& [name, record] : m_MetaInputs)
        if (record)
            values[name] = record->value;
    EffectManager* manager = Manager();
    if (const Effect* cached = manager->FindMetaEffect(m_Effect.GetFileName(), values)) {
        m_Effect = *cached;
    } else {
        m_Effect.BuildFromMetaText();
        manager->StoreMetaEffect(m_Effect.GetFileName(), values, m_Effect);
    }
    // The effect now has a different set of techniques, so the index is reset and Setup has to
    // select again.
    m_nTechnique = -1;
    m_bValid = false;
}

// --- set-up and technique selection -------------------------------------------

void Material::Setup()
{
    if (!m_pDevice)
        m_pDevice = CRenderStateManager::Instance()->GetDevice();
    // Each step relies on the one before: the search supplies the text to compile, and compilation
    // supplies the techniques to select from.
    FindEffect();
    ApplyMixModes();
    CompileMetaEffect();
    if (!m_bValid)
        SelectTechnique();
    // Cleared even when no valid technique came out. A failed material therefore reports E_FAIL
    // from Apply without searching again on each draw, until something sets the flag once more.
    m_bNeedsSetup = false;
}

// Binds every entry of m_MapList to the selected technique, but marks only present maps in
// m_nBoundPresentMaps, the set UpdateMapVariables refreshes. With maps 0 and 3 present the mask is
// 1 | 8 = 9.
void Material::BindMaps()
{
    Technique* technique = Selected();
    m_MapBindings.assign(m_MapList.size(), MaterialMapBinding());
    m_nBoundPresentMaps = 0;
    if (!technique)
        return;
    for (size_t i = 0; i < m_MapList.size(); ++i) {
        m_MapBindings[i].Bind(*technique, m_MapList[i].name);
        if (m_MapList[i].present) {
            m_nBoundPresentMaps |= 1u << i;
            m_MapList[i].map->UpdateTransform();
            // Forced, because the newly bound variables have not received this map's values even
            // if the map itself has not changed.
            m_MapBindings[i].Apply(m_MapList[i].map, true);
        }
    }
}

// Needs a selected technique, as the pointer is used without a test; both callers choose one
// first. GetOrAddVariable is used so that a name the technique does not declare still has a
// variable to write to.
void Material::BindLightVariables()
{
    Technique* technique = Selected();
    for (int i = 0; i < 8; ++i)
        m_LightVariables[i] = technique->GetOrAddVariable(kLightVariableNames[i]);
}

// Selects technique 0, binds its variables and runs through its passes once. The work happens
// between PushStates and PopStates, so the states set by those trial passes do not reach later
// drawing; each return after the push has to pop.
void Material::SelectTechnique()
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    if (!m_bEffectFound)
        return;
    rsm->PushStates();
    if (m_Effect.GetTechniqueCount() == 0) {
        LogPrint(&g_MainLog, "Can't find valid technique in selected effect %s\n%s", m_Effect.GetName().c_str(), "");
        m_bValid = false;
        rsm->PopStates();
        return;
    }
    m_nTechnique = 0;
    Technique* technique = Selected();
    BindMaps();
    // Emptied before binding because SelectAmbientTechnique appends the ambient technique's
    // records to the same list. Clearing after that call would lose them.
    m_AutomaticRecords.clear();
    ::BindAutomaticVariables([technique](const std::string& name) { return technique->FindVariable(name); },
                             m_AutomaticRecords);
    if (technique->GetName() == "OmniPass")
        m_bOmniPass = true;
    if (m_bOmniPass) {
        BindLightVariables();
        SelectAmbientTechnique();
        // The manager's user value is read as a LightSystem pointer, so whoever sets that value
        // must store this type or null.
        const auto* lights = reinterpret_cast<const LightSystem*>(rsm->GetUserValue());
        if (lights && lights->GetAppliedLightCount() > 0)
            SetLightVariables(0);
    } else {
        m_AmbientTechnique.Clear();
    }
    UpdateAutomaticVariables(0);
    const int n = GetPassCount();
    UpdateMapVariables(0);
    for (int i = 0; i < n; ++i)
        technique->ApplyPass(i);
    m_bValid = true;
    rsm->PopStates();
}

// Returns true only when the selection changed: an unknown name, a name already selected through
// this method and a missing effect all give false. The variables are bound again because they
// belong to one technique.
bool Material::SetTechniqueByName(const std::string& name)
{
    if (!m_bEffectFound || name == m_TechniqueName)
        return false;
    for (int i = 0; i < m_Effect.GetTechniqueCount(); ++i) {
        if (m_Effect.GetTechnique(i).GetName() != name)
            continue;
        m_nTechnique = i;
        BindMaps();
        m_AutomaticRecords.clear();
        Technique* technique = Selected();
        ::BindAutomaticVariables([technique](const std::string& n) { return technique->FindVariable(n); },
                                 m_AutomaticRecords);
        // The per-light numbering follows the technique now selected: a
        // technique chosen away from "OmniPass" draws once, and "OmniPass"
        // chosen by name gets its light variables and ambient technique.
        m_bOmniPass = name == "OmniPass";
        if (m_bOmniPass) {
            BindLightVariables();
            SelectAmbientTechnique();
        } else {
            m_AmbientTechnique.Clear();
        }
        m_TechniqueName = name;
        return true;
    }
    return false;
}

// Looks up the technique that draws the ambient part before the light passes. "Bump" and
// "EnvironmentAlpha" join the search only along with an environment map, matching the conditions
// in BindAmbientMaps and ApplyAmbientPass.
void Material::SelectAmbientTechnique()
{
    std::vector<std::string> names;
    if (m_MapList[MapDiffuse].present || m_MapList[MapDiffuseAlpha].present)
        names.push_back("Diffuse");
    if (m_MapList[MapLight].present)
        names.push_back("Light");
    if (m_MapList[MapEnvironment].present) {
        names.push_back("Environment");
        if (m_MapList[MapBump].present)
            names.push_back("Bump");
        if (m_MapList[MapEnvAlpha].present)
            names.push_back("EnvironmentAlpha");
    }
    m_pAmbientEffect = Manager()->FindEffect(names, m_AmbientEffectNameTemplate);
    if (!m_pAmbientEffect) {
        LogPrint(&g_MainLog, "%s: FAILED to find suitable ambient effect \"%s\" with maps:", m_Name.c_str(),
                 m_AmbientEffectNameTemplate.c_str());
        for (const std::string& name : names)
            LogPrint(&g_MainLog, " %s", name.c_str());
        LogPrint(&g_MainLog, "\n");
        return;
    }
    if (m_pAmbientEffect->IsMeta()) {
        CLuaMetaText& text = m_pAmbientEffect->GetMetaText();
        // The effect belongs to the manager and may hold output evaluated for another material's
        // map types, so it is evaluated again here with this material's values.
        text.Parse();
        text.ClearOutput();
        if (!text.GetLuaState())
            text.SetLuaState(&Manager()->GetLuaState());
        LuaVariableRecord bump{static_cast<int32_t>(m_Bump.GetType())};
        LuaVariableRecord light{static_cast<int32_t>(m_Light.GetType())};
        LuaVariableRecord envAlpha{static_cast<int32_t>(m_EnvironmentAlpha.GetType())};
        const LuaVariableMap variables = {
            {"BumpTexCoordIndex", &bump}, {"LightTexCoordIndex", &light}, {"EnvironmentAlphaTexCoordIndex", &envAlpha}};
        text.Update(&variables);
        m_pAmbientEffect->BuildFromMetaText();
    }
    // The technique is copied into the material because the manager's effect can be rebuilt later
    // for a different material.
    if (m_pAmbientEffect->GetTechniqueCount() > 0)
        m_AmbientTechnique.CopyFrom(m_pAmbientEffect->GetTechnique(0));
    BindAmbientMaps();
}

// Resolves the ambient technique's map variables and appends its automatic variables to
// m_AutomaticRecords, so one update serves both techniques. Either diffuse map uses the name
// "Diffuse"; ApplyAmbientPass decides which one supplies the values.
void Material::BindAmbientMaps()
{
    Technique& ambient = m_AmbientTechnique;
    if (m_MapList[MapDiffuseAlpha].present || m_MapList[MapDiffuse].present)
        m_AmbientDiffuse.Bind(ambient, "Diffuse");
    if (m_MapList[MapLight].present)
        m_AmbientLight.Bind(ambient, "Light");
    m_AmbientTextureFactor = ambient.FindVariable("TextureFactor");
    if (m_MapList[MapEnvironment].present) {
        m_AmbientEnvironment.Bind(ambient, "Environment");
        if (m_MapList[MapBump].present)
            m_AmbientBump.Bind(ambient, "Bump");
        if (m_MapList[MapEnvAlpha].present)
            m_AmbientEnvironmentAlpha.Bind(ambient, "EnvironmentAlpha");
    }
    ::BindAutomaticVariables([&ambient](const std::string& name) { return ambient.FindVariable(name); },
                             m_AutomaticRecords);
}

// --- pass numbering ------------------------------------------------------------

int Material::GetPassCount()
{
    Technique* technique = Selected();
    if (!technique) {
        m_nPassCount = 1;
        return m_nPassCount;
    }
    int n = technique->GetPassCount();
    // With 2 technique passes, 3 enabled lights and 1 ambient pass the count is 2 * 3 + 1 = 7. It
    // follows the lights enabled at the time of the call, so a count kept from an earlier light
    // setting may not fit.
    if (m_bOmniPass)
        n = n * CRenderStateManager::Instance()->GetEnabledLightCount() + m_AmbientTechnique.GetPassCount();
    m_nPassCount = n;
    return n;
}

// Turns a draw pass into an index within its own technique. With 1 ambient pass and 2 technique
// passes, draw pass 4 gives (4 - 1) % 2 = 1. Below the ambient count the result indexes the
// ambient technique instead.
int Material::GetTechniquePassIndex(int pass)
{
    Technique* technique = Selected();
    if (!m_bOmniPass || !technique)
        return pass;
    const int ambient = m_AmbientTechnique.GetPassCount();
    if (pass < ambient)
        return pass;
    const int n = technique->GetPassCount();
    return n > 0 ? (pass - ambient) % n : -1;  // a technique without passes has no light passes
}

int Material::GetLightForPass(int pass)
{
    Technique* technique = Selected();
    const int n = technique ? technique->GetPassCount() : 0;
    if (n <= 0)
        return -1;  // no light passes without technique passes
    const int ambient = m_bOmniPass ? m_AmbientTechnique.GetPassCount() : 0;
    // Each light takes n consecutive passes. With 1 ambient pass and n = 2, pass 4 gives (4 - 1) /
    // 2 = 1, the second enabled light; if slots 0 and 5 are enabled, the answer is slot 5.
    const int wanted = (pass - ambient) / n;
    // The pass is compared as well because division rounds toward zero: pass 0 with 1 ambient pass
    // and n = 2 gives -1 / 2 = 0, which would pass for the first light.
    if (pass < ambient || wanted < 0)
        return -1;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    int seen = 0;
    for (DWORD slot = 0; slot < CRenderStateManager::kLightCount; ++slot) {
        if (!rsm->IsLightEnabled(slot))
            continue;
        if (seen == wanted)
            return static_cast<int>(slot);
        ++seen;
    }
    return -1;
}

// --- per-pass updates ----------------------------------------------------------

AutomaticVariableInputs Material::AutomaticInputs()
{
    AutomaticVariableInputs inputs;
    // Only what a bound record reads: most techniques read none of the maps
    // here, and each is a cache line or more away.
    for (const AutomaticVariableRecord& record : m_AutomaticRecords) {
        switch (record.id) {
        case AVTextureFactor:
            // The alpha comes from the first present map of diffuse and projection, with the
            // diffuse-alpha map as the fallback.
            if (m_MapList[MapDiffuse].present)
                inputs.textureFactorAlpha = m_Diffuse.GetAlpha();
            else if (m_MapList[MapProjection].present)
                inputs.textureFactorAlpha = m_Projection.GetAlpha();
            else
                inputs.textureFactorAlpha = m_DiffuseAlpha.GetAlpha();
            break;
        case AVEnvironmentType:
            inputs.environmentHasCube = m_Environment.GetCubeTexture() != nullptr;
            break;
        case AVSpecularType:
            inputs.specularHasCube = m_Specular.GetCubeTexture() != nullptr;
            break;
        default:
            break;
        }
    }
    inputs.omniPass = m_bOmniPass;
    inputs.timer = &m_Timer;
    inputs.scratch = m_LightScratch;
    return inputs;
}

void Material::UpdateAutomaticVariables(int light)
{
    ::UpdateAutomaticVariables(m_AutomaticRecords, AutomaticInputs(), light);
}

void Material::UpdateMapVariables(int light)
{
    // A change of the present maps asks for a set-up, which binds again:
    // between the two, the maps bound are the maps present.
    for (uint32_t bits = m_nBoundPresentMaps; bits != 0; bits &= bits - 1) {
        // The loop visits set bits from the lowest up, as bits & (bits - 1) removes the one just
        // handled: 9 gives map 0, then 8 gives map 3.
        const int i = std::countr_zero(bits);
        Map* map = m_MapList[i].map;
        // Comes before Apply, which hands the map's transform matrix to the effect.
        map->UpdateTransform();
        m_MapBindings[i].Apply(map, false);
    }
    UpdateAutomaticVariables(light);
}

void Material::SetLightVariables(int slot)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    // Zeroed first because GetLight leaves its output untouched for a slot out of range, and its
    // result is not examined here.
    D3DLIGHT9 light{};
    rsm->GetLight(static_cast<DWORD>(slot), &light);
    D3DMATERIAL9 material{};
    // The colours are read back from the device, so Apply's SetMaterial has to come before the
    // light passes for the products to use this material.
    if (IDirect3DDevice9* device = rsm->GetDevice())
        device->GetMaterial(&material);
    WriteLightVector(m_LightVariables[0], D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0));
    WriteLightVector(m_LightVariables[1], Product(material.Diffuse, light.Diffuse));
    WriteLightVector(m_LightVariables[2], Product(material.Ambient, light.Ambient));
    WriteLightVector(m_LightVariables[3], Product(material.Specular, light.Specular));
    WriteLightVector(m_LightVariables[4],
                     D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2,
                                 static_cast<float>(0.04 / static_cast<double>(light.Attenuation1))));
    WriteLightVector(m_LightVariables[5],
                     D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2, 0));
}

void Material::ApplyAmbientPass(int pass)
{
    // The maps are applied with force because ApplyPass has already called UpdateMapVariables,
    // which may have used up their change marks; unforced calls could miss a new frame.
    if (m_DiffuseAlpha.GetFrameCount() > 0)
        m_AmbientDiffuse.Apply(&m_DiffuseAlpha, true);
    else if (m_Diffuse.GetFrameCount() > 0)
        m_AmbientDiffuse.Apply(&m_Diffuse, true);
    if (m_MapList[MapLight].present)
        m_AmbientLight.Apply(&m_Light, true);
    if (m_MapList[MapEnvironment].present) {
        m_AmbientEnvironment.Apply(&m_Environment, true);
        if (m_MapList[MapBump].present)
            m_AmbientBump.Apply(&m_Bump, true);
        if (m_MapList[MapEnvAlpha].present)
            m_AmbientEnvironmentAlpha.Apply(&m_EnvironmentAlpha, true);
    }
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    // The ambient render state is passed in as the texture factor, which stage 0 reads once
    // D3DTA_TFACTOR is selected below.
    if (m_AmbientTextureFactor)
        m_AmbientTextureFactor->SetDWORD(static_cast<int32_t>(rsm->GetRenderState(D3DRS_AMBIENT)));
    m_AmbientTechnique.ApplyPass(pass);
    // Set after the pass is applied so that these two states override what the pass chose for
    // them.
    rsm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    rsm->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// Notices a map whose type no longer matches the value compiled into the meta effect. The records
// are themselves meta inputs, so storing the new type also prepares the next evaluation; Apply
// acts on the flag.
void Material::CheckMapTypes()
{
    for (auto& [index, record] : m_TexCoordIndices) {
        const int32_t type = static_cast<int32_t>(m_MapList[index].map->GetType());
        if (type != record.value)
            m_bMapTypesChanged = true;
        record.value = type;
    }
}

void Material::UpdateIntVariables()
{
    for (auto& [name, parameter] : m_IntParameters) {
        // Variables are looked up on first use and again after OnEffectUpdate has dropped them.
        if (!parameter.variable) {
            if (m_bNeedsSetup)
                Setup();
            if (m_bValid && Selected())
                parameter.variable = Selected()->GetOrAddVariable(name);
        }
        // A variable already holding another kind, such as a vector or texture, is left alone.
        if (parameter.variable &&
            (parameter.variable->GetKind() == TVUndefined || parameter.variable->GetKind() == TVDWORD))
            parameter.variable->SetDWORD(parameter.value.value);
    }
}

void Material::ApplyPass(int pass)
{
    Technique* technique = Selected();
    CheckMapTypes();
    // An ambient pass yields light -1 here, as does a pass for which no enabled light is left.
    UpdateMapVariables(GetLightForPass(pass));
    if (m_bOmniPass) {
        ApplyLightPass(pass);
        return;
    }
    technique->ApplyPass(pass);  // runs the hook; applies the pass when it exists
}

void Material::ApplyLightPass(int pass)
{
    Technique* technique = Selected();
    if (pass < m_AmbientTechnique.GetPassCount()) {
        ApplyAmbientPass(pass);
    } else {
        const int light = GetLightForPass(pass);
        if (light == -1)
            LogPrint(&g_MainLog,
                     "FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
                     m_Name.c_str());
        else
            SetLightVariables(light);
        technique->ApplyPass(GetTechniquePassIndex(pass));
    }
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    // Pass 0 lays down the depth; later passes draw over the same surface with depth writes off
    // and the multipass bias added. Both states follow the pass so that its own settings do not
    // replace them.
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? 1 : 0);
    rsm->SetRenderState(D3DRS_DEPTHBIAS, pass == 0 ? 0 : FloatBits(g_fMultipassDepthBias));
}

// Prepares and applies one pass, running Setup first if it is due. A null device means the one
// stored by Setup, and E_FAIL means that no valid technique is available.
HRESULT Material::Apply(IDirect3DDevice9* device, int pass)
{
    if (m_bNeedsSetup)
        Setup();
    if (!m_bValid)
        return E_FAIL;
    if (!device)
        device = m_pDevice;
    if (device)
        device->SetMaterial(&m_Colours);
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(m_nAlphaRef));
    rsm->SetRenderState(D3DRS_CULLMODE, m_bTwoSided ? D3DCULL_NONE : D3DCULL_CCW);
    UpdateIntVariables();
    ApplyPass(pass);
    // The pass just applied still used the old map types. Clearing the output and requesting a
    // set-up makes the next call evaluate the text with the new ones.
    if (m_bMapTypesChanged) {
        m_Effect.GetMetaText().ClearOutput();
        m_bMapTypesChanged = false;
        m_bNeedsSetup = true;
    }
    return 0;
}

// Returns 0 for a material without a valid technique, so a loop over the passes draws nothing.
int Material::GetNumPasses()
{
    if (m_bNeedsSetup)
        Setup();
    return m_bValid ? GetPassCount() : 0;
}

Technique* Material::GetTechnique()
{
    if (m_bNeedsSetup)
        Setup();
    return m_bValid ? Selected() : nullptr;
}

Technique* Material::GetAmbientTechnique()
{
    if (m_bNeedsSetup)
        Setup();
    return m_bValid ? &m_AmbientTechnique : nullptr;
}

bool Material::NeedsTangentFrame()
{
    Technique* technique = GetTechnique();
    return technique && technique->NeedsTangents();
}

void Material::OnEffectUpdate(Effect* effect)
{
    if (!effect || effect->GetName() != m_Effect.GetName())
        return;
    m_bNeedsSetup = true;
    // These variables came from the technique that is being replaced; UpdateIntVariables finds the
    // new ones by name.
    for (auto& [name, parameter] : m_IntParameters)
        parameter.variable.reset();
}

// --- tuning ----------------------------------------------------------------------

void SetMaterialVariableComponent(Material* material, const std::string& name, int component, float value)
{
    if (material->NeedsSetup())
        material->Setup();
    if (!material->IsEffectFound())
        return;
    // The technique is fetched at the moment of the change, so a tuning link still reaches the
    // right one after a new set-up.
    if (Technique* technique = material->GetTechnique())
        SetTechniqueVariableComponent(*technique, name, component, value);
}

void Material::BindTuningValues(const std::string& prefix, TuningControl* tuning, const std::string& secondPrefix)
{
    (void)secondPrefix;  // tuning names are prefix + component name
    if (m_bNeedsSetup)
        Setup();
    Technique* technique = m_bValid ? Selected() : nullptr;
    if (!technique || !tuning)
        return;
    for (const auto& [name, entry] : technique->GetVariables()) {
        for (int i = 0; i < 4; ++i) {
            // A component without a name offers nothing to tune and gets no link.
            if (entry.components[i].empty())
                continue;
            // The callback outlives this loop, so it carries its own copy of the name and not a
            // reference into the technique's variable table.
            const std::string variableName = name;
            tuning->AddParameterLink(prefix + entry.components[i],
                                     [this, alive = m_Lifetime.Watch(), variableName, i](float value) {
                                         // The tuning control may call after the material has been
                                         // destroyed; the watch token reveals that before the
                                         // material pointer is used.
                                         if (!alive.expired())
                                             SetMaterialVariableComponent(this, variableName, i, value);
                                     });
        }
    }
}
