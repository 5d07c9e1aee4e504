// The registry's file-backed hives: the key tree, its text form, and the
// store that keeps one cached tree per hive file in step with the disk.
//
// Hive file (one per predefined root key), human-readable:
//   ; win32 registry hive
//   [Software\Maker\Product]
//   "Name"=sz:"text"            REG_SZ stored with exactly one trailing zero
//   "Count"=dword:0x00000010    REG_DWORD
//   @=hex(3):01,ff              any other type or data, as bytes ("@": default value)
// Key lines name the full path from the hive root ("[]" is the root itself);
// every key is listed, empty ones too. Quoted text and key components escape
// '"', '\', ']' and control bytes as \xHH (and '\' in quoted text as \\).
// Internal to the platform layer.
#pragma once
#include "winreg.h"

#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace w32reg {

struct Value {
    std::string name;  // as first written
    DWORD type = REG_NONE;
    std::string data;  // raw bytes
};

struct Key {
    std::string name;  // as first created
    std::vector<Value> values;                      // creation order
    std::map<std::string, std::unique_ptr<Key>> subkeys;  // by lower-case name

    Value* FindValue(const std::string& name);
    Key* FindSubkey(const std::string& name) const;
    Key& AddSubkey(const std::string& name, bool* created);
};

// Keys nest at most this deep, as on Windows; it also bounds the recursion
// of writing and freeing a tree read from a file.
const size_t kMaxKeyDepth = 512;

std::string Lower(const std::string& s);
// Splits "a\b\\c" into components; empty components are dropped.
std::vector<std::string> SplitPath(const char* path);

std::string Serialise(const Key& root);
// False with a description of the first bad line when the text is malformed.
bool Parse(const std::string& text, Key& root, std::string& error);

// One tree per hive file, kept in step with the disk.
class Store {
public:
    static Store& Instance();

    // The hive file of a predefined root key, or "" for an unknown key.
    static std::string HivePath(HKEY root);

    // Runs `read` on the current tree of the hive (reloaded when the file
    // changed). Returns what `read` returns, or ERROR_ACCESS_DENIED without
    // running it when the hive's file exists but cannot be read.
    LONG Read(const std::string& hive, const std::function<LONG(Key&)>& read);
    // Runs `change` on a fresh read of the hive under the cross-process lock
    // and writes the result back atomically when `change` returns
    // ERROR_SUCCESS and reports that it changed something. A hive whose
    // file cannot be read is never written: ERROR_ACCESS_DENIED.
    LONG Write(const std::string& hive, const std::function<LONG(Key&, bool& changed)>& change);

    // Snapshot text of one key (its values, and subkeys to any depth when
    // subtree is set), used to decide whether a watched key changed.
    std::string Snapshot(const std::string& hive, const std::vector<std::string>& path, bool subtree,
                         DWORD filter);

private:
    struct Hive {
        std::string path;
        Key root;
        bool loaded = false;
        // Identity of the file the tree was read from.
        unsigned long long inode = 0, size = 0, mtime = 0;
        bool present = false;
        // The file is there but cannot be read (no permission, not a
        // file): its keys cannot be opened and nothing may replace it.
        bool unreadable = false;
    };
    Hive& Get(const std::string& path);
    // Reloads when the file differs from the cached one; `locked` tells
    // whether the caller holds the exclusive lock (needed to set aside a
    // corrupt file).
    void Refresh(Hive& hive, bool locked);
    static void MarkUnreadable(Hive& hive, const char* why);
    bool Save(Hive& hive);
    std::mutex m_mutex;

    std::map<std::string, std::unique_ptr<Hive>> m_hives;
};

}  // namespace w32reg
