// The product scene's reflecting materials: window panes, silver and gold
// trim and paint take the sky's environment and specular cubes with one
// strength pair per group; the lamp glasses take the glass effect and are
// drawn by the product after the leaves.
#include "TarnhollowProduct.h"

#include "Effects/EffectManager.h"
#include "Engine/Effect.h"
#include "Graphics/Map.h"
#include "Graphics/Material.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/RegexObjectIterator.h"
#include "Storage/Storage.h"
#include "Utils/Log.h"

#include <cstring>

namespace {

// Picks materials by name and wires them once to the shared cube textures, so the scene and both
// cubes must be in place before InitEnvSpecMaterials runs. Later strength changes arrive through
// the tuning links made there, and SetEnvSpecGroupFactor carries them to each material's
// technique; m_EnvSpecMaterialGroups joins the two halves. Objects with lamp glass are hidden
// during the set-up and listed in m_LampGlassObjects, and RenderLampGlass shows an object just for
// the length of its own draw.
constexpr const char* kEnvSpecGroups[] = {"Window", "Silver", "Gold", "Paint"};
constexpr const char* kLampGlassMaterials[] = {"Lamp_glass 01", "Lamp_glass 02", "Lamp_glass 03"};
// The render-queue group of the lamp glasses: after the other transparent parts.
constexpr int32_t kLampGlassGroup = 200100;

}  // namespace

// Clamps the strength to 0..1, rounds it to a byte and repeats that byte in all four channels. For
// example 0.5 gives 127.5 + 0.5 = 128, packed as 0x80808080. A NaN fails both comparisons and
// gives 0.
DWORD TextureFactorFromStrength(float value)
{
    uint32_t b = 0;
    if (value >= 1.0f)
        b = 255;
    else if (value > 0.0f)
        b = static_cast<uint32_t>(value * 255.0f + 0.5f);
    return (b << 24) | (b << 16) | (b << 8) | b;
}

void TarnhollowProduct::InitEnvSpecMaterials()
{
    LogPrint(&g_MainLog, "InitEnvSpecMaterials\n");
    TuningControl& tuning = m_Host.GetTuning();
    std::vector<Material*> matched;
    for (size_t i = 0; i < m_pScene->GetMaterialCount(); ++i) {
        Material* material = m_pScene->GetMaterialByIndex(i);
        if (!material)
            continue;
        // The match is a case-sensitive prefix, so "Window 01" belongs to "Window". The break
        // keeps a material in one group at most. A group enters the map only with its first match,
        // so one without materials gets no tuning link later.
        for (const char* group : kEnvSpecGroups)
            if (material->GetName().compare(0, std::strlen(group), group) == 0) {
                matched.push_back(material);
                m_EnvSpecMaterialGroups[group].insert(material);
                break;
            }
    }
    for (Material* material : matched) {
        // At the lowest quality the materials get no cubes and, further down, no strength links.
        if (m_bLowestQuality) {
            material->SetMapPresent(MapBump, false);
            material->SetMapPresent(MapEnvAlpha, false);
            continue;
        }
        material->GetEnvironmentMap()->SetCubeTexture(m_pEnvironmentCube);
        material->GetSpecularMap()->SetCubeTexture(m_pSpecularCube);
        material->SetMapPresent(MapEnvironment, true);
        material->SetMapPresent(MapSpecular, true);
        if (m_bEnvBumpDisabled)
            material->SetMapPresent(MapBump, false);
    }
    if (!m_bLowestQuality) {
        // The names are copied out first so that the map is not being walked while links are
        // added, since their callback indexes the same map.
        std::vector<std::string> groups;
        for (const auto& group : m_EnvSpecMaterialGroups)
            groups.push_back(group.first);
        for (const std::string& group : groups) {
            for (const char* variable : {"EnvironmentFactor", "SpecularFactor"}) {
                const std::string name = variable;
                // Gives names such as "EnvSpecMaterials.Window.EnvironmentFactor". The callback
                // holds its strings by value because it outlives this loop, and it holds this, so
                // it may run only while the product exists.
                tuning.AddParameterLink("EnvSpecMaterials." + group + "." + name,
                                        [this, name, group](float v) { SetEnvSpecGroupFactor(v, name, group); });
            }
        }
    }
    tuning.GetValuePtr("LampGlass.FresnelPow", 3.0f);
    tuning.GetValuePtr("LampGlass.MinReflect", 0.5f);
    tuning.GetValuePtr("LampGlass.ReflectFactor", 0.9f);

    for (const char* name : kLampGlassMaterials) {
        Material* glass = m_pScene->FindMaterial(name);
        if (!glass)
            continue;
        glass->GetEnvironmentMap()->SetCubeTexture(m_pEnvironmentCube);
        glass->SetMapPresent(MapEnvironment, true);
        glass->SetEffectNameTemplate("Glass2\\.0");  // chosen again on next use
        // The search is finished before any object's group or visibility is changed.
        std::vector<GeomObject*> users;
        for (GeomObjectIterator it(m_pScene->FindObjects(".*")); it.NotAtEnd(); it.Advance())
            users.push_back(it.Current());
        for (GeomObject* object : users) {
            bool uses = false;
            // The scene's queue skips the hidden object, so its parts keep
            // their places there (blended, among the late transparent
            // ones); the product draws them after the leaves.
            const unsigned parts = object->GetPartCount();
            // Part i is taken to belong to mesh i, so the loop stops at the smaller of the two
            // counts.
            for (unsigned i = 0; i < parts && i < object->GetNumMeshes(); ++i)
                if (object->GetMesh(i)->GetMaterial() == glass) {
                    static_cast<GeomObjectPart*>(object->GetPart(i))->AssignGroup(kLampGlassGroup, true);
                    uses = true;
                }
            if (!uses)
                continue;
            m_LampGlassObjects.push_back(object);
            object->SetVisible(false, false);
            for (Object* child : object->GetChildren())
                if (child->GetType() == 0)
                    static_cast<GeomObject*>(child)->SetVisible(false, true);
        }
    }
}

void TarnhollowProduct::SetEnvSpecGroupFactor(float value, const std::string& variable, const std::string& group)
{
    for (Material* material : m_EnvSpecMaterialGroups[group]) {
        // The set-up comes before the technique is asked for, so a material not yet set up can
        // still receive the value.
        if (material->NeedsSetup())
            material->Setup();
        Technique* technique = material->GetTechnique();
        if (!technique || !technique->HasVariableUsage(variable))
            continue;
        if (m_bEnvBumpDisabled) {
            // Fixed-function passes take the strength as the texture factor.
            EffectVariablePtr found = technique->FindVariable(variable);
            if (!found) {
                LogPrint(&g_MainLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", variable.c_str(),
                         technique->GetEffectName().c_str());
                continue;
            }
            // A variable of another kind is left as it is, since the packed value only makes sense
            // as a DWORD.
            if (found->GetKind() == TVUndefined || found->GetKind() == TVDWORD)
                found->SetDWORD(static_cast<int32_t>(TextureFactorFromStrength(value)));
        } else {
            technique->SetVector(variable, D3DXVECTOR4(value, value, value, value));
        }
    }
}

// Shows each object, draws it and puts its visibility back, so the scene's own queue goes on
// skipping it. All meshes of the object are drawn, not just the glass ones, because the set-up hid
// the object as a whole. Children of type 0 are handled as GeomObject and end with the parent's
// earlier flag, not one of their own.
void TarnhollowProduct::RenderLampGlass(const std::vector<GeomObject*>& objects)
{
    IDirect3DDevice9* device = m_Host.GetDevice();
    for (GeomObject* object : objects) {
        const bool visible = object->IsVisible();
        object->SetVisible(true, false);
        for (Object* child : object->GetChildren())
            if (child->GetType() == 0)
                static_cast<GeomObject*>(child)->SetVisible(true, true);
        for (unsigned i = 0; i < object->GetNumMeshes(); ++i)
            object->RenderMesh(device, i);
        object->SetVisible(visible, false);
        for (Object* child : object->GetChildren())
            if (child->GetType() == 0)
                static_cast<GeomObject*>(child)->SetVisible(visible, true);
    }
}
