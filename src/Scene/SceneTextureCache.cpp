// Scene texture cache.
#include "Scene/SceneTextureCache.h"

// Keeps one texture reference per name and kind in a map and gives them back on destruction.
SceneTextureCache::~SceneTextureCache()
{
    for (auto& entry : m_Textures)
        if (entry.second)
            entry.second->Release();
}

IDirect3DBaseTexture9* SceneTextureCache::FindTexture(const std::string& name, int kind) const
{
    auto it = m_Textures.find({name, kind});
    return it == m_Textures.end() ? nullptr : it->second;
}

void SceneTextureCache::AddTexture(const std::string& name, int kind, IDirect3DBaseTexture9* texture)
{
    IDirect3DBaseTexture9*& slot = m_Textures[{name, kind}];
    // Adding the texture already held must not release it, since the slot goes on using it.
    if (slot && slot != texture)
        slot->Release();
    slot = texture;
}
