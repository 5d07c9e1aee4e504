// Light system: slots and the per-frame apply.
#include "Scene/LightSystem.h"

#include <algorithm>

#include "Graphics/RenderStateManager.h"
#include "Scene/Light.h"

LightSystem::~LightSystem()
{
    CRenderStateManager* manager = CRenderStateManager::Instance();
    if (manager->GetUserValue() == reinterpret_cast<uintptr_t>(this))
        manager->SetUserValue(0);
}

void LightSystem::AddLight(Light* light, bool renumber)
{
    m_Lights.push_back(light);
    if (renumber)
        Reindex();
}

void LightSystem::RemoveLight(Light* light)
{
    auto it = std::find(m_Lights.begin(), m_Lights.end(), light);
    if (it == m_Lights.end())
        return;
    m_Lights.erase(it);
    m_Applied.erase(std::remove(m_Applied.begin(), m_Applied.end(), light), m_Applied.end());
    Reindex();
}

void LightSystem::Reindex()
{
    int enabled = 0;
    for (Light* light : m_Lights)
        light->SetSlot(light->IsEnabled() ? enabled++ : -1);
}

void LightSystem::Apply()
{
    CRenderStateManager* manager = CRenderStateManager::Instance();
    manager->SetUserValue(reinterpret_cast<uintptr_t>(this));
    // The manager's calls go to its device and keep its light cache and
    // enabled count in step with what the device has.
    for (DWORD slot = 0; slot < static_cast<DWORD>(kSlots); ++slot)
        if (manager->IsLightEnabled(slot))
            manager->LightEnable(slot, FALSE);
    m_Applied.clear();
    int s = 0;
    for (Light* light : m_Lights) {
        if (s >= kSlots)
            break;  // lights past the eighth keep their numbers and stay off
        if (!light->IsEnabled())
            continue;
        light->SetSlot(s);
        const D3DXVECTOR3* p = light->GetWorldPosition();
        light->GetLight().Position = {p->x, p->y, p->z};
        const DWORD slot = static_cast<DWORD>(s);
        manager->SetLight(slot, &light->GetLight());
        if (!manager->IsLightEnabled(slot))
            manager->LightEnable(slot, TRUE);
        m_Applied.push_back(light);
        ++s;
    }
}
