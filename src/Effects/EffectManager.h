// The process-wide owner of effects. Lists every effect file of the main
// storage, reads only each header (Name and Condition) until an effect is
// asked for, and answers lookups by name or by name pattern and texture
// maps. Owns the Lua state meta effects run in, the cache of meta effects
// built per variable values, and the observers told when a file reloads.
// Render thread only.
#pragma once
#include "Engine/Effect.h"
#include "Lua/LuaState.h"

#include <sys/stat.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Storage {
class IStorage;
class IStorageFile;
}  // namespace Storage

namespace pugi {
class xml_document;
}

class EffectUpdateObserver;

class EffectUpdateManager {
public:
    virtual void AddObserver(EffectUpdateObserver* observer);
    virtual void RemoveObserver(EffectUpdateObserver* observer);
    virtual void NotifyObservers(Effect* effect);
    size_t GetObserverCount() const { return m_Observers.size(); }

protected:
    ~EffectUpdateManager() = default;
    std::list<EffectUpdateObserver*> m_Observers;
};

class EffectUpdateObserver {
public:
    EffectUpdateObserver();
    EffectUpdateObserver(const EffectUpdateObserver&) = delete;
    EffectUpdateObserver& operator=(const EffectUpdateObserver&) = delete;
    virtual ~EffectUpdateObserver();
    virtual void OnEffectUpdate(Effect* effect) = 0;
};

struct MetaEffectKey {
    std::string fileName;
    std::map<std::string, int32_t> values;
    bool operator<(const MetaEffectKey& other) const;
};

class EffectFileInfo {
public:
    EffectFileInfo(const std::string& path, Storage::IStorage* storage, CLuaState* luaState);
    EffectFileInfo(const EffectFileInfo&) = delete;
    EffectFileInfo& operator=(const EffectFileInfo&) = delete;
    ~EffectFileInfo();

    // False when the file could not be opened.
    bool ReadHeader();
    Effect* GetEffect();
    bool IsChanged();
    bool MatchesMaps(const std::vector<std::string>& maps) const;
    bool IsOpen() const { return m_pFile != nullptr; }
    const std::string& GetEffectName() const { return m_EffectName; }
    const std::string& GetPath() const { return m_Path; }
    const std::vector<std::string>& GetConditionNames() const { return m_ConditionNames; }

private:
    Storage::IStorage* m_pStorage;
    Storage::IStorageFile* m_pFile = nullptr;
    CLuaState* m_pLuaState;
    std::string m_Path;
    std::string m_EffectName;
    std::vector<std::string> m_ConditionNames;
    std::shared_ptr<Effect> m_pEffect;
    std::shared_ptr<pugi::xml_document> m_pHeader;
    struct stat m_Status {};
    bool m_bDiskFile = false;
};

class EffectManager final : public EffectUpdateManager {
public:
    static EffectManager* Instance(Storage::IStorage* storage);
    static void DestroyInstance();

    explicit EffectManager(Storage::IStorage* storage);
    EffectManager(const EffectManager&) = delete;
    EffectManager& operator=(const EffectManager&) = delete;
    ~EffectManager();

    Effect* GetEffect(const std::string& name);
    Effect* FindEffect(const std::vector<std::string>& maps, const std::string& pattern);
    void EnumerateEffectFiles();
    void SetMaterialSetName(const std::string& name);
    Effect* FindMetaEffect(const std::string& fileName, const std::map<std::string, int32_t>& values);
    void StoreMetaEffect(const std::string& fileName, const std::map<std::string, int32_t>& values,
                         const Effect& effect);
    std::shared_ptr<Effect> LoadEffectFile(const std::string& name);
    void UpdateChangedFiles();
    CLuaState& GetLuaState() { return m_LuaState; }
    const std::vector<std::unique_ptr<EffectFileInfo>>& GetEffectFiles() const { return m_Files; }

private:
    void ListOnce();

    std::vector<std::unique_ptr<EffectFileInfo>> m_Files;
    bool m_bListed = false;
    Storage::IStorage* m_pStorage;
    CLuaState m_LuaState;
    std::map<MetaEffectKey, std::unique_ptr<Effect>> m_MetaEffects;
    std::string m_MaterialSetName;
};
