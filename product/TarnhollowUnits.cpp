// The product's people and their dog: the units' pack joins the main scene,
// the unit script runs on custom paths (no walk surface is generated), each
// person's meshes get material copies of their own, and the per-person
// speed values drive the units and their walk and run animations.
#include "TarnhollowProduct.h"

#include "Graphics/Material.h"
#include "Lua/LuaProxy.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Units/Unit.h"
#include "Units/UnitController.h"
#include "Units/UnitManager.h"
#include "Utils/Log.h"

namespace {

// Bound on the script proxy's list of changed values. ApplyUnitsDebugOutput checks it before
// adding, so its own calls stop adding once 100 entries wait and the list can't grow without end.
constexpr size_t kMaxWaitingMessages = 100;

}  // namespace

// Depth-first walk that appends to the list without clearing it, a parent before its children. A
// null object adds nothing. The pointers are borrowed from the scene tree.
void CollectGeomObjectsWithMeshes(Object* object, std::vector<GeomObject*>& list)
{
    if (!object)
        return;
    // The static_cast holds only for objects whose type is 0. The children are visited whatever
    // the type, so geometry below a plain node is found too.
    if (object->GetType() == 0) {
        auto* geometry = static_cast<GeomObject*>(object);
        if (geometry->GetNumMeshes() > 0)
            list.push_back(geometry);
    }
    for (Object* child : object->GetChildren())
        CollectGeomObjectsWithMeshes(child, list);
}

// Brings the units to life in a fixed order: the pack must be in the scene before the controller
// is attached to it, and the controller must be initialised before its manager is asked for units.
// Each unit then gets a shadow entry, its own materials and, when named, a tuning link.
void TarnhollowProduct::InitUnits()
{
    TuningControl& tuning = m_Host.GetTuning();
    m_pScene->Load("Units.sss");

    m_pUnitController = std::make_unique<UnitController>();
    // The people walk custom paths: no walk surface and no collision pass.
    m_pUnitController->DisableSurfaceInit();
    m_pUnitController->AddScene(m_pScene, "UnitScene");
    m_pUnitController->SetUnitScene(m_pScene);
    m_pUnitController->Init(m_pScene, &tuning, "Units.lua", "UnitSurface.bin");
    // The flags take the current tuning value here, without waiting for a later change of it.
    ApplyUnitsDebugOutput("");

    auto* scaling = new Object("UnitMatrixObject");
    m_pScene->AddObject(scaling);
    D3DXMATRIX scale;
    // Uniform scale of one hundredth: a length of 180 becomes 1.8 under this matrix.
    D3DXMatrixScaling(&scale, 0.01f, 0.01f, 0.01f);
    scaling->GetLocalMatrix() = scale;

    UnitManager* manager = m_pUnitController->GetUnitManager();
    // Without a manager the scene and scaling object stay, but no shadow entries, material copies
    // or speed links are made.
    if (!manager)
        return;
    for (CUnit* unit : manager->GetUnits()) {
        // The entry goes in first with an empty object list, which is filled after the mesh loop.
        // Nothing else is appended in between, so back() is still this unit's entry there. A unit
        // without meshes keeps an entry with no objects.
        m_ShadowCasters.push_back(UnitShadowEntry{unit, {}, nullptr});
        std::vector<GeomObject*> objects;
        CollectGeomObjectsWithMeshes(unit->m_pRootObject, objects);
        for (GeomObject* object : objects) {
            for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
                Mesh* mesh = object->GetMesh(i);
                mesh->SetCullByBounds(false);
                Material* source = mesh->GetMaterial();
                if (!source)
                    continue;
                // Two people that shared a material no longer share it.
                m_UnitMaterials.push_back(
                    std::make_unique<Material>(*source, source->GetName() + "_" + object->GetName()));
                // The mesh gets a raw pointer while m_UnitMaterials owns the copy. Growth of that
                // vector moves the owning pointers, not the materials, so earlier pointers stay
                // valid. A material "Skin" on object "Head" is copied as "Skin_Head".
                mesh->SetMaterial(m_UnitMaterials.back().get());
            }
        }
        m_ShadowCasters.back().objects = objects;

        // Only a unit with this variable gets a link; its value completes both parameter names.
        const auto name = unit->m_Variables.find("OrigName");
        if (name != unit->m_Variables.end())
            tuning.AddParameterLink2("Units.People.Speeds." + name->second, "Units.People.OrigSpeeds." + name->second,
                                     [this, unit](float speed, float reference) {
                                         // The callback keeps this and the raw unit pointer, so
                                         // both must live for as long as the tuning control can
                                         // call it.
                                         SetUnitSpeedsFromTuning(unit, speed, reference);
                                     });

        // One skin shadow material serves the whole product: the first unit with a material on its
        // first mesh supplies the source, and later units skip the block.
        if (!m_pSkinShadowMaterial && unit->m_pGeometry && unit->m_pGeometry->GetNumMeshes() > 0 &&
            unit->m_pGeometry->GetMesh(0)->GetMaterial()) {
            auto skin = std::make_unique<Material>(*unit->m_pGeometry->GetMesh(0)->GetMaterial(), "SkinShadowMaterial");
            skin->SetEffectNameTemplate("DiffuseSkinShadow");  // chosen again on next use
            D3DMATERIAL9& colours = skin->GetColours();
            colours.Diffuse = {0, 0, 0, 1};
            colours.Ambient = {1, 1, 1, 1};
            // The raw pointer is taken before the move, which empties skin but leaves the material
            // at the same address.
            m_pSkinShadowMaterial = skin.get();
            m_UnitMaterials.push_back(std::move(skin));
        }
    }
}

// Runs from the tuning link made in InitUnits. The speed is set even for a unit without
// animations; the reference goes only to those of "Walk" and "Run" that the controller has.
void TarnhollowProduct::SetUnitSpeedsFromTuning(CUnit* unit, float speed, float reference)
{
    unit->m_fSpeed = speed;
    AnimationController* animations = unit->m_pAnimationController.get();
    for (const char* animation : {"Walk", "Run"})
        if (animations && animations->GetAnimation(animation))
            unit->SetAnimationSpeedReference(reference, animation);
}

// The tuning value picks who reports: -1 means every unit, 1 to the number of units means that one
// unit, and anything else means none. With five units, 3 selects units[2] and 9 selects nobody.
void TarnhollowProduct::ApplyUnitsDebugOutput(const std::string& message)
{
    const int k = static_cast<int>(*m_Host.GetTuning().GetValuePtr("Units.OutputDebugInfo"));
    UnitManager* manager = m_pUnitController ? m_pUnitController->GetUnitManager() : nullptr;
    if (!manager)
        return;
    const std::vector<CUnit*>& units = manager->GetUnits();
    // Every flag is rewritten first, so a unit selected earlier falls silent when the value
    // changes.
    for (CUnit* unit : units)
        unit->m_bDebugOutput = k == -1;
    // The test for k >= 1 comes before the cast, because a negative value would turn into a huge
    // size_t.
    if (k >= 1 && static_cast<size_t>(k) <= units.size())
        units[static_cast<size_t>(k) - 1]->m_bDebugOutput = true;
    if (m_pUnitController->IsInitialised()) {
        lua_Proxy* proxy = m_pUnitController->GetProxy();
        if (proxy->GetChangedValues().size() < kMaxWaitingMessages)
            proxy->AddChangedValue(message);
        // Called even when the message was dropped for lack of room, so the values already waiting
        // still get their update.
        proxy->UpdateCtrlValues(m_pUnitController->GetLuaState());
    }
}
