// The settings tree with its registry and text forms.
#include "Utils/Settings.h"

#include "Utils/Log.h"
#include "Utils/SysUtils.h"

#include <platform_diagnostics.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Registry names and data of up to this many bytes are read; longer values
// are skipped.
const DWORD kRegistryBufferSize = 2048;

// Splits off the first path step: "a/b/c" gives "a" and "b/c". An empty rest marks the last step,
// so "a/" addresses the same entry as "a".
void SplitHead(const std::string& path, std::string& head, std::string& rest)
{
    const size_t slash = path.find('/');
    if (slash == std::string::npos) {
        head = path;
        rest.clear();
    } else {
        head = path.substr(0, slash);
        rest = path.substr(slash + 1);
    }
}

// A value whose name or data is longer than the buffers is skipped; the log
// names it once per process, so that a lost setting is not lost silently.
void ReportTooLong(HKEY key, const std::string& keyName, DWORD index)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::vector<char> name(16384);  // the longest value name the registry holds, and its zero
    DWORD length = static_cast<DWORD>(name.size());
    // Asks for the name alone, in a buffer large enough for it, because the caller's failed read
    // may not have delivered it. If this fails too, the warning goes out with an empty name.
    if (RegEnumValueA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        length = 0;
    const std::string valueName(name.data(), length);
    std::lock_guard<std::mutex> lock(mutex);
    // The set is shared by all trees in the process, so loading the same key again does not repeat
    // the warning.
    if (!reported.insert(keyName + "\\" + valueName).second)
        return;
    LogPrint(&g_MainLog, "Warning: setting \"%s\" of %s skipped: its name or value is longer than %u bytes\n",
             platform_diagnostics::Escaped(valueName).c_str(), platform_diagnostics::Escaped(keyName).c_str(),
             static_cast<unsigned>(kRegistryBufferSize));
}

}  // namespace

Node::Node() : m_bUse64BitView(IsWow64()) {}

// Values do not free their subtree themselves, so copying one copies just the pointer. Deleting
// the child here runs its own destructor and so frees the whole tree; for leaves GetChild gives
// null, which delete ignores.
Node::~Node()
{
    for (auto& [name, value] : m_Entries)
        delete value.GetChild();
}

Node::Value& Node::Get(const std::string& path)
{
    std::string head, rest;
    SplitHead(path, head, rest);
    auto it = m_Entries.find(head);
    if (it == m_Entries.end()) {
        if (rest.empty())
            return m_Entries[head];
        it = m_Entries.emplace(head, Value(new Node())).first;
        return it->second.GetChild()->Get(rest);
    }
    if (rest.empty())
        return it->second;
    // An undefined leaf counts as a leaf too: after Get("a") has created one, Get("a/b") throws.
    // The throw leaves the tree as it was, since a path that meets a leaf has created nothing on
    // the way.
    if (it->second.GetType() != TYPE_NODE)
        throw KeyNotFound();
    return it->second.GetChild()->Get(rest);
}

Node::Value& Node::GetOr(const std::string& path, const std::string& fallback)
{
    // This lookup leaves an undefined entry behind when path was missing, and the fallback lookup
    // can do the same. The reference stays valid meanwhile, because inserting into a std::map does
    // not move its entries.
    Value& value = Get(path);
    if (value.GetType() == TYPE_UNDEFINED)
        return Get(fallback);
    return value;
}

bool Node::Exists(const std::string& path, int type) const
{
    std::string head, rest;
    SplitHead(path, head, rest);
    auto it = m_Entries.find(head);
    if (it == m_Entries.end())
        return false;
    if (!rest.empty())
        return it->second.GetType() == TYPE_NODE && it->second.GetChild()->Exists(rest, type);
    return it->second.GetType() == type;
}

void Node::Assign(const std::string& path, Value value)
{
    Value& slot = Get(path);
    // A registry value that replaces a subtree must not leak the subtree.
    if (slot.GetType() == TYPE_NODE && value.GetType() != TYPE_NODE)
        delete slot.GetChild();
    slot = std::move(value);
}

// Writes the tree over what the key already holds. Nothing is deleted, so stored values without a
// matching entry remain, as do those whose entry is now an empty string or undefined. The first
// failure ends the save, and values written before it stay.
bool Node::SaveToRegistry(HKEY root, const std::string& name) const
{
    HKEY key = nullptr;
    char emptyClass[] = "";
    if (RegCreateKeyExA(root, name.c_str(), 0, emptyClass, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | (m_bUse64BitView ? KEY_WOW64_64KEY : 0), nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    for (const auto& [entryName, value] : m_Entries) {
        // Large enough for any finite float: "1: ", a sign, 39 digits, the point and 6 decimals
        // make 50 characters.
        char text[64];
        std::string data;
        switch (value.GetType()) {
        case TYPE_NODE:
            if (!value.GetChild()->SaveToRegistry(key, entryName)) {
                RegCloseKey(key);
                return false;
            }
            continue;
        case TYPE_FLOAT:
            // The number before the colon is the type that LoadFromRegistry reads back: 0.5 is
            // stored as "1: 0.500000". Six decimals are kept, so 0.0000001 becomes zero.
            snprintf(text, sizeof text, "%u: %f", 1u, static_cast<double>(value.GetFloat()));
            data = text;
            break;
        case TYPE_INT:
            snprintf(text, sizeof text, "%u: %i", 2u, value.GetInt());
            data = text;
            break;
        case TYPE_STRING:
            if (value.GetString().empty())
                continue;
            data = "3: " + value.GetString();
            break;
        default:
            continue;
        }
        // The size includes the terminating zero, as REG_SZ data should.
        if (RegSetValueExA(key, entryName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>(data.size() + 1)) != ERROR_SUCCESS) {
            RegCloseKey(key);
            return false;
        }
    }
    RegFlushKey(key);
    RegCloseKey(key);
    return true;
}

// Merges the key into the tree: entries the registry does not name keep their values. Subkeys come
// first, so a value with the same name as a subkey replaces the subtree just loaded. A subkey that
// cannot be loaded fails the whole call, but what was read before it stays in the tree.
bool Node::LoadFromRegistry(HKEY root, const std::string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, name.c_str(), 0, KEY_READ | (m_bUse64BitView ? KEY_WOW64_64KEY : 0), &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD valueCount = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return false;
    }

    char subkey[kRegistryBufferSize + 1];
    for (DWORD i = 0; RegEnumKeyA(key, i, subkey, sizeof subkey) == ERROR_SUCCESS; ++i) {
        // Subkey names are entry names: a "/" in them is no path step.
        Value& entry = m_Entries[subkey];
        // An existing subtree is kept and merged into; a leaf or a new entry becomes an empty
        // subtree.
        if (entry.GetType() != TYPE_NODE)
            entry = Value(new Node());
        if (!entry.GetChild()->LoadFromRegistry(key, subkey)) {
            RegCloseKey(key);
            return false;
        }
    }

    std::vector<char> valueName(kRegistryBufferSize + 1);
    // One byte more than the data the enumeration may return, so that the
    // text is terminated even when the stored data is not.
    std::vector<char> data(kRegistryBufferSize + 1);
    for (DWORD i = 0; i < valueCount; ++i) {
        // Both lengths are in-out arguments that the call overwrites with the actual sizes, so
        // they must be set again for each value.
        DWORD nameLength = kRegistryBufferSize;
        DWORD dataLength = kRegistryBufferSize;
        DWORD type = 0;
        const LONG read = RegEnumValueA(key, i, valueName.data(), &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data.data()), &dataLength);
        if (read == ERROR_MORE_DATA)
            ReportTooLong(key, name, i);
        if (read != ERROR_SUCCESS)
            continue;
        data[dataLength] = 0;
        // Values without one of the three type prefixes are not settings of this tree and are
        // passed over.
        if (std::strncmp(data.data(), "1: ", 3) != 0 && std::strncmp(data.data(), "2: ", 3) != 0 &&
            std::strncmp(data.data(), "3: ", 3) != 0)
            continue;
        unsigned valueType = 0;
        // Must start empty: for "3: " the scan converts just the type and leaves text untouched,
        // which then loads as an empty string.
        char text[kRegistryBufferSize + 1] = "";
        // The text stops at the first tab; "%2048[^\t]" cannot overrun text.
        if (sscanf(data.data(), "%u: %2048[^\t]", &valueType, text) < 1)
            continue;
        try {
            if (valueType == TYPE_FLOAT) {
                float f = 0;
                // Unlike a subkey name, a value name is taken as a path, so "a/b" lands in subtree
                // "a". Text that does not parse leaves the entry as it was.
                if (sscanf(text, "%f", &f) == 1)
                    Assign(valueName.data(), Value(f));
            } else if (valueType == TYPE_INT) {
                int n = 0;
                // "%i" also accepts other bases: "0x1F" gives 31 and "010" gives 8.
                if (sscanf(text, "%i", &n) == 1)
                    Assign(valueName.data(), Value(n));
            } else if (valueType == TYPE_STRING) {
                Assign(valueName.data(), Value(std::string(text)));
            }
        } catch (const KeyNotFound&) {
            // A value name whose path runs through a leaf: skipped.
        }
    }
    RegCloseKey(key);
    return true;
}

// Flattens the tree to lines of full path, type number and value, for example "video/width", "2",
// "800". A subtree has no lines of its own, so an empty one leaves no trace in the file.
void Node::SaveEntries(std::ostream& out, const std::string& prefix) const
{
    for (const auto& [name, value] : m_Entries) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        switch (value.GetType()) {
        case TYPE_NODE:
            value.GetChild()->SaveEntries(out, path);
            break;
        case TYPE_FLOAT:
            out << path << "\n" << TYPE_FLOAT << "\n" << value.GetFloat() << "\n";
            break;
        case TYPE_INT:
            out << path << "\n" << TYPE_INT << "\n" << value.GetInt() << "\n";
            break;
        case TYPE_STRING:
            out << path << "\n" << TYPE_STRING << "\n" << value.GetString() << "\n";
            break;
        default:
            // An undefined entry gets no value line. LoadFromFile reads its type, assigns nothing
            // and goes on with the next path.
            out << path << "\n" << value.GetType() << "\n";
            break;
        }
    }
}

void Node::SaveToFile(const std::string& path) const
{
    std::ofstream out(w32_map_path(path.c_str()), std::ios::trunc);
    if (out)
        SaveEntries(out, "");
}

// Merges the file into the tree. The result tells whether the file could be opened: reading stops
// at the first entry that cannot be read, keeps what came before and still returns true.
bool Node::LoadFromFile(const std::string& path)
{
    std::ifstream in(w32_map_path(path.c_str()));
    if (!in)
        return false;
    for (;;) {
        // Holds a path of up to 199 characters; a longer one sets the stream's fail bit and ends
        // the load.
        char line[200];
        if (!in.getline(line, sizeof line))
            break;
        int type = 0;
        if (!(in >> type))
            break;
        std::string rest;
        // The >> operator leaves the line break unread. Without this call the getline for a string
        // value would get the empty rest of the type line.
        std::getline(in, rest);
        try {
            if (type == TYPE_FLOAT) {
                float f = 0;
                if (!(in >> f))
                    break;
                std::getline(in, rest);
                // The value's line is consumed before Assign can throw, so after a skipped entry
                // the stream stands at the next path.
                Assign(line, Value(f));
            } else if (type == TYPE_INT) {
                int n = 0;
                if (!(in >> n))
                    break;
                std::getline(in, rest);
                Assign(line, Value(n));
            } else if (type == TYPE_STRING) {
                std::string s;
                if (!std::getline(in, s))
                    break;
                Assign(line, Value(s));
            }
        } catch (const KeyNotFound&) {
            // A path through a leaf: the line is skipped.
        }
    }
    return true;
}
