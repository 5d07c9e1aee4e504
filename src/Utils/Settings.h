// The settings tree: entries addressed by slash-separated paths, each a
// float, an int, a string or a subtree, stored in the registry as one key
// per subtree and one typed text value per leaf ("1: %f", "2: %i", "3: %s"),
// or in a plain text file. A tree owns its subtrees. Main thread only.
#pragma once
#include <windows.h>

#include <iosfwd>
#include <map>
#include <string>

class Node {
public:
    enum Type { TYPE_NODE = 0, TYPE_FLOAT = 1, TYPE_INT = 2, TYPE_STRING = 3, TYPE_UNDEFINED = 4 };

    // One entry. A subtree pointer is owned by the tree that holds the entry.
    class Value {
    public:
        Value() = default;
        Value(int v) : m_nValue(v), m_nType(TYPE_INT) {}
        Value(float v) : m_fValue(v), m_nType(TYPE_FLOAT) {}
        Value(const std::string& v) : m_sValue(v), m_nType(TYPE_STRING) {}
        Value(const char* v) : m_sValue(v ? v : ""), m_nType(TYPE_STRING) {}
        Value(Node* child) : m_pChild(child), m_nType(TYPE_NODE) {}

        int GetType() const { return m_nType; }
        int GetInt() const { return m_nType == TYPE_INT ? m_nValue : 0; }
        unsigned GetUInt() const { return static_cast<unsigned>(GetInt()); }
        bool GetBool() const { return m_nType == TYPE_INT && m_nValue != 0; }
        float GetFloat() const { return m_nType == TYPE_FLOAT ? m_fValue : 0.0f; }
        std::string GetString() const { return m_nType == TYPE_STRING ? m_sValue : std::string(); }
        Node* GetChild() const { return m_nType == TYPE_NODE ? m_pChild : nullptr; }

    private:
        Node* m_pChild = nullptr;
        float m_fValue = 0.0f;
        int m_nValue = 0;
        std::string m_sValue;
        int m_nType = TYPE_UNDEFINED;
    };

    // Thrown by Get when a path runs through a leaf.
    class KeyNotFound {};

    Node();
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // The entry at path, creating every missing subtree and an undefined
    // leaf; throws KeyNotFound when a step before the last is a leaf.
    Value& Get(const std::string& path);
    // Get(path), or Get(fallback) when that entry is undefined.
    Value& GetOr(const std::string& path, const std::string& fallback);
    // True when the entry at path exists with the type; creates nothing.
    bool Exists(const std::string& path, int type) const;

    bool SaveToRegistry(HKEY root, const std::string& name) const;
    bool LoadFromRegistry(HKEY root, const std::string& name);
    void SaveToFile(const std::string& path) const;
    bool LoadFromFile(const std::string& path);

    const std::map<std::string, Value>& GetEntries() const { return m_Entries; }

private:
    // Replaces the entry, freeing a subtree it held.
    void Assign(const std::string& path, Value value);
    void SaveEntries(std::ostream& out, const std::string& prefix) const;

    std::map<std::string, Value> m_Entries;
    bool m_bUse64BitView;
};
