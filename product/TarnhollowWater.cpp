// The product's lake: one Water built on the surface "Water01" with the
// shipped bump map, the sky cube and the highlighting surface effect; its
// reflection and refraction passes draw the objects the two built-in lists
// name, the sky joins the reflection, and objects that only exist for the
// mirror image leave the main pass.
#include "TarnhollowProduct.h"

#include "Nature/Water.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/DXUtil.h"
#include "Utils/Log.h"

void AddWaterObjectsFromLists(Water& water, Scene* scene)
{
    if (!scene || water.GetQuality() == 0)
        return;
    if (water.IsRefractionUsed())
        for (GeomObject* object : CollectGeomObjectsFromList("UnderwaterObjects.txt", scene))
            water.AddUnderwaterObject(object);
    for (GeomObject* object : CollectGeomObjectsFromList("AbovewaterObjects.txt", scene))
        water.AddAboveWaterObject(object);
}

void TarnhollowProduct::ReleaseWater()
{
    m_pWater.reset();
    if (m_pWaterBumpTexture) {
        m_pWaterBumpTexture->Release();
        m_pWaterBumpTexture = nullptr;
    }
}

void TarnhollowProduct::InitWater()
{
    ReleaseWater();
    m_pWater = std::make_unique<Water>();
    GeomObject* surface = m_pScene->GetGeomObject("Water01");
    if (m_nWaterMode == 0)
        return;

    m_pWaterBumpTexture = DXUtil::LoadTexture("Bump.dds");
    // The water draws its surface itself.
    if (surface)
        TakeOutOfScene(surface);
    Water& water = *m_pWater;
    water.SetQuality(m_nWaterMode);
    water.SetObjects(surface, surface);
    water.SetEnvironmentTexture(m_pEnvironmentCube);
    water.SetBumpTexture(m_pWaterBumpTexture);
    water.SetEffectFileName("Japanesewater.fx");
    // The scene's lights give the surface effect its highlight.
    water.SetLightSystem(m_pScene->GetLightSystem());
    water.Init(m_Host.GetTuning());
    if (water.GetQuality() == 0)
        return;

    AddWaterObjectsFromLists(water, m_pScene);
    water.AddBeforeReflectionCallback([this] { RenderSky(); });
    // Objects made only for the mirror image: any kind leaves the registry,
    // geometry the main pass as well.
    std::vector<Object*> mirrorOnly;
    for (Object* object : m_pScene->FindObjects(".*mirror"))
        if (object)
            mirrorOnly.push_back(object);
    for (Object* object : mirrorOnly)
        TakeOutOfScene(object);
}
