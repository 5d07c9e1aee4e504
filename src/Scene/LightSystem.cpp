// Light system: slots and the per-frame apply.
#include "Scene/LightSystem.h"

#include "Scene/Light.h"

void LightSystem::AddLight(Light* light, bool renumber)
{
    m_Lights.push_back(light);
    if (renumber)
        Reindex();
}

void LightSystem::Reindex()
{
    int enabled = 0;
    for (Light* light : m_Lights)
        light->SetSlot(light->IsEnabled() ? enabled++ : -1);
}

void LightSystem::Apply(IDirect3DDevice9* device)
{
    if (!device)
        return;
    for (int slot = 0; slot < kSlots; ++slot)
        if (m_bSlotOn[slot] && SUCCEEDED(device->LightEnable(static_cast<DWORD>(slot), FALSE)))
            m_bSlotOn[slot] = false;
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
        device->SetLight(static_cast<DWORD>(s), &light->GetLight());
        if (!m_bSlotOn[s] && SUCCEEDED(device->LightEnable(static_cast<DWORD>(s), TRUE)))
            m_bSlotOn[s] = true;
        m_Applied.push_back(light);
        ++s;
    }
}
