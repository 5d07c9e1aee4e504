// The effect manager, its effect files and observers.
#include "Effects/EffectManager.h"

#include "Effects/EffectParser.h"
#include "Storage/Storage.h"
#include "Utils/Log.h"

#include <pugixml.hpp>

#include <algorithm>
#include <regex>

namespace {

// Keeps an entry for each effect file that opens, with its header read at once and its effect
// parsed on the first request. Lookups list the files through ListOnce, then compare header names
// and maps, so only the chosen file is parsed. Meta effects built for given variable values sit in
// a second cache, keyed by file name and values. UpdateChangedFiles finds files with a new disk
// time, empties that cache, rereads the headers and passes the new effects to the observers, which
// register themselves when constructed. This pointer holds the single instance.
EffectManager* g_pEffectManager = nullptr;

// Logs what the parser met in one effect file.
void ParseLogged(const char* bytes, size_t size, Effect* effect, const std::string& path, bool* ok = nullptr)
{
    EffectParser parser;
    const bool parsed = parser.Parse(bytes, size, effect);
    if (ok)
        *ok = parsed;
    if (parser.GetMessages().empty())
        return;
    LogPrint(&g_MainLog, "Messages on load effect file %s:\n", path.c_str());
    for (const std::string& message : parser.GetMessages())
        LogPrint(&g_MainLog, "%s\n", message.c_str());
}

}  // namespace

void EffectUpdateManager::AddObserver(EffectUpdateObserver* observer) { m_Observers.push_back(observer); }

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver* observer) { m_Observers.remove(observer); }

void EffectUpdateManager::NotifyObservers(Effect* effect)
{
    // The list is walked in place, in order of registration, so an observer must not remove itself
    // from inside OnEffectUpdate.
    for (EffectUpdateObserver* observer : m_Observers)
        observer->OnEffectUpdate(effect);
}

EffectUpdateObserver::EffectUpdateObserver()
{
    // Constructing an observer creates the manager if there is none yet.
    EffectManager::Instance(Storage::CMainStorage::Instance())->AddObserver(this);
}

EffectUpdateObserver::~EffectUpdateObserver()
{
    // The manager may be gone already (deleted with the device objects).
    if (g_pEffectManager)
        g_pEffectManager->RemoveObserver(this);
}

bool MetaEffectKey::operator<(const MetaEffectKey& other) const
{
    // The file name decides first and the values only break ties: a.xml with x=1 sorts before
    // a.xml with x=2, and both before b.xml.
    if (fileName != other.fileName)
        return fileName < other.fileName;
    return values < other.values;
}

EffectFileInfo::EffectFileInfo(const std::string& path, Storage::IStorage* storage, CLuaState* luaState)
    : m_pStorage(storage), m_pLuaState(luaState), m_Path(path)
{
    // A path that exists only inside the storage fails here, and IsChanged then reports it as
    // unchanged for good.
    m_bDiskFile = stat(path.c_str(), &m_Status) == 0;
    ReadHeader();
}

EffectFileInfo::~EffectFileInfo()
{
    if (m_pFile)
        m_pStorage->CloseFile(m_pFile);
}

bool EffectFileInfo::ReadHeader()
{
    if (m_pFile)
        m_pStorage->CloseFile(m_pFile);
    m_pFile = m_pStorage->OpenFile(m_Path.c_str());
    // Raw pointers returned by GetEffect end with this reset; the next GetEffect call parses the
    // newly opened file.
    m_pEffect.reset();
    m_EffectName.clear();
    m_ConditionNames.clear();
    if (!m_pFile)
        return false;
    const uint32_t size = m_pFile->GetSize();
    const void* data = size ? m_pFile->GetData(size) : nullptr;
    m_pHeader = std::make_shared<pugi::xml_document>();
    if (data)
        m_pHeader->load_buffer(data, size);
    const pugi::xml_node first = m_pHeader->document_element();
    // Only the first child counts, so a Name that starts with a nested element reads as empty.
    const auto text = [](pugi::xml_node node) {
        const pugi::xml_node child = node.first_child();
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            return std::string(child.value());
        return std::string();
    };
    m_EffectName = text(first.child("Name"));
    for (pugi::xml_node texture : first.child("Condition").children("Texture"))
        m_ConditionNames.push_back(text(texture));
    return true;
}

Effect* EffectFileInfo::GetEffect()
{
    if (m_pEffect)
        return m_pEffect.get();
    // Made before the file is checked, so the result is never null; without an open file it is an
    // effect with no techniques.
    m_pEffect = std::make_shared<Effect>();
    m_pEffect->GetMetaText().SetLuaState(m_pLuaState);
    m_pEffect->SetFileName(m_Path);
    if (!m_pFile)
        return m_pEffect.get();
    const uint32_t size = m_pFile->GetSize();
    const char* data = size ? static_cast<const char*>(m_pFile->GetData(size)) : nullptr;
    // Meta text stops here with its name and conditions only; plain text goes on to the parser at
    // once.
    if (m_pEffect->SetSourceText(data, data ? size : 0))
        return m_pEffect.get();
    ParseLogged(data, data ? size : 0, m_pEffect.get(), m_Path);
    return m_pEffect.get();
}

bool EffectFileInfo::IsChanged()
{
    if (!m_bDiskFile)
        return false;
    struct stat status {};
    // A file that has vanished counts as unchanged, so its loaded effect stays in use.
    if (stat(m_Path.c_str(), &status) != 0)
        return false;
    const bool changed = status.st_mtim.tv_sec != m_Status.st_mtim.tv_sec ||
                         status.st_mtim.tv_nsec != m_Status.st_mtim.tv_nsec;
    // Saved at once, so each change is reported a single time.
    m_Status = status;
    return changed;
}

bool EffectFileInfo::MatchesMaps(const std::vector<std::string>& maps) const
{
    if (maps.size() != m_ConditionNames.size())
        return false;
    for (const std::string& map : maps)
        if (std::find(m_ConditionNames.begin(), m_ConditionNames.end(), map) == m_ConditionNames.end())
            return false;
    return true;
}

EffectManager* EffectManager::Instance(Storage::IStorage* storage)
{
    // Only the call that creates the manager uses the storage argument.
    if (!g_pEffectManager)
        g_pEffectManager = new EffectManager(storage);
    return g_pEffectManager;
}

void EffectManager::DestroyInstance()
{
    delete g_pEffectManager;
    g_pEffectManager = nullptr;
}

EffectManager::EffectManager(Storage::IStorage* storage) : m_pStorage(storage)
{
    SetLuaMainStorage(storage);
    ClearLuaSearchPatterns();
    AddLuaSearchPattern("?.lua");
    AddLuaSearchPattern("?");
    m_LuaState.SetVariableTableName("Variable");
    m_LuaState.RegisterFunction(LuaPrintToLog, "PrintToLog");
    m_LuaState.RegisterFunction(LoadLuaLibraries, "require");
    m_LuaState.RegisterFunction(LuaPrintToBuffer, "print");
}

EffectManager::~EffectManager()
{
    // Effects hold a pointer to m_LuaState, and m_Files is declared before it, so without this
    // clearing the files would be destroyed after the Lua state.
    m_MetaEffects.clear();
    m_Files.clear();
    m_Observers.clear();
    SetLuaMainStorage(nullptr);
}

void EffectManager::EnumerateEffectFiles()
{
    std::vector<std::string> names;
    // Entries are appended with no check for ones already listed, so a second direct call doubles
    // them; ListOnce guards the lookups against that.
    if (!m_pStorage || !m_pStorage->FindFiles(".*\\.xml", &names))
        return;
    for (const std::string& name : names) {
        auto file = std::make_unique<EffectFileInfo>(name, m_pStorage, &m_LuaState);
        // A listed file that cannot be opened has nothing to offer.
        if (file->IsOpen())
            m_Files.push_back(std::move(file));
    }
}

void EffectManager::ListOnce()
{
    if (m_bListed)
        return;
    EnumerateEffectFiles();
    m_bListed = true;
}

void EffectManager::SetMaterialSetName(const std::string& name)
{
    if (!m_MaterialSetName.empty())
        LogPrint(&g_MainLog, "EffectManager::SetMaterialSetName(): Material set name is already set. Loaded "
                             "materials won't be changed.\n");
    m_MaterialSetName = name;
}

Effect* EffectManager::GetEffect(const std::string& name)
{
    ListOnce();
    // All files are tried for the prefixed name first: with the set Snow, a request for Wall
    // prefers Snow.Wall to Wall, wherever the two stand in the list.
    const std::string prefixed = m_MaterialSetName + "." + name;
    for (auto& file : m_Files)
        if (file->GetEffectName() == prefixed)
            return file->GetEffect();
    for (auto& file : m_Files)
        if (file->GetEffectName() == name)
            return file->GetEffect();
    return nullptr;
}

Effect* EffectManager::FindEffect(const std::vector<std::string>& maps, const std::string& pattern)
{
    ListOnce();
    std::vector<std::regex> patterns;
    try {
        if (!m_MaterialSetName.empty())
            patterns.emplace_back(m_MaterialSetName + "\\." + pattern, std::regex::ECMAScript);
        patterns.emplace_back(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        LogPrint(&g_MainLog, "Error: bad effect name pattern \"%s\"\n", pattern.c_str());
        return nullptr;
    }
    // The patterns form the outer loop, so a match within the material set wins over a plain match
    // in an earlier file. The search finds the pattern anywhere in the name: Wall also fits
    // BigWall unless it is anchored.
    for (const std::regex& expression : patterns)
        for (auto& file : m_Files)
            if (std::regex_search(file->GetEffectName(), expression) && file->MatchesMaps(maps))
                return file->GetEffect();
    return nullptr;
}

Effect* EffectManager::FindMetaEffect(const std::string& fileName, const std::map<std::string, int32_t>& values)
{
    const auto it = m_MetaEffects.find({fileName, values});
    return it == m_MetaEffects.end() ? nullptr : it->second.get();
}

void EffectManager::StoreMetaEffect(const std::string& fileName, const std::map<std::string, int32_t>& values,
                                    const Effect& effect)
{
    // Stores a copy; an effect already held under the same key is destroyed, along with pointers
    // to it.
    m_MetaEffects[{fileName, values}] = std::make_unique<Effect>(effect);
}

std::shared_ptr<Effect> EffectManager::LoadEffectFile(const std::string& name)
{
    // A file that is missing or empty gives this empty effect, while one without an Effect element
    // gives null.
    auto effect = std::make_shared<Effect>();
    Storage::IStorageFile* file = m_pStorage ? m_pStorage->OpenFile(name.c_str()) : nullptr;
    if (!file)
        return effect;
    const uint32_t size = file->GetSize();
    bool ok = true;
    if (size) {
        std::vector<char> bytes(size);
        file->Read(bytes.data(), size);
        effect->GetMetaText().SetLuaState(&m_LuaState);
        effect->SetFileName(name);
        if (!effect->SetSourceText(bytes.data(), size))
            ParseLogged(bytes.data(), size, effect.get(), name, &ok);
    }
    m_pStorage->CloseFile(file);
    return ok ? effect : nullptr;
}

void EffectManager::UpdateChangedFiles()
{
    std::vector<EffectFileInfo*> changed;
    for (auto& file : m_Files) {
        if (file->IsChanged()) {
            changed.push_back(file.get());
            LogPrint(&g_MainLog, "Update effect file: %s\n", file->GetPath().c_str());
        }
    }
    // Emptied before the first observer is called, so none can find a meta effect made from old
    // text; entries of unchanged files go too.
    if (!changed.empty())
        m_MetaEffects.clear();
    for (EffectFileInfo* file : changed) {
        // Must precede GetEffect, which would otherwise return the cached old effect.
        file->ReadHeader();
        NotifyObservers(file->GetEffect());
    }
}
