// The device textures a scene's materials loaded, by (file name, map kind),
// so that one image used by several maps of one kind is loaded once per
// scene. The cache holds the reference each texture was created with and
// releases every texture once when it is destroyed; the maps that use a
// cached texture take no reference of their own. Main thread only.
#pragma once
#include <d3d9.h>

#include <map>
#include <string>
#include <utility>

class SceneTextureCache {
public:
    SceneTextureCache() = default;
    ~SceneTextureCache();
    SceneTextureCache(const SceneTextureCache&) = delete;
    SceneTextureCache& operator=(const SceneTextureCache&) = delete;

    IDirect3DBaseTexture9* FindTexture(const std::string& name, int kind) const;
    // Stores under (name, kind). An entry already there is overwritten, and
    // its texture is then released at once so that no reference is lost.
    void AddTexture(const std::string& name, int kind, IDirect3DBaseTexture9* texture);
    size_t GetCount() const { return m_Textures.size(); }

private:
    std::map<std::pair<std::string, int>, IDirect3DBaseTexture9*> m_Textures;
};
