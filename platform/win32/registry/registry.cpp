// Win32 registry functions over the hive store: key handles, values,
// enumeration and change notification (inotify on the hive directory).
#include "win32/registry/hive.h"
#include "platform_autostart.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

using namespace w32reg;

namespace {

// Provides the Reg* calls on top of the hive store. A handle stands for an OpenKey, which records
// a root, a path and access rights but no pointer into a tree; the usual call resolves the handle
// to a copy, checks it, and walks the path again inside a Store::Read or Store::Write callback,
// where a vanished key is noticed. Values of the session's Run key are set, queried and deleted as
// autostart entry files instead. The Notifier keeps watches on open keys, and its thread compares
// snapshots whenever something happens in a hive directory. It calls the Store with its own mutex
// held, so a Store callback must not call the Notifier.
struct OpenKey {
    HKEY root;                      // the predefined key it lies under
    std::vector<std::string> path;  // components below the root
    REGSAM access;
};

// Guards g_keys and g_nextKey.
std::mutex g_keysMutex;
std::unordered_map<uintptr_t, OpenKey> g_keys;
uintptr_t g_nextKey = 0x10000;

// The same two roots that Store::HivePath maps to a file; handles under other roots cannot arise.
bool IsPredefined(HKEY key)
{
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER;
}

// Resolves a handle to (root, path, access); predefined keys have every right.
bool Resolve(HKEY key, OpenKey& out)
{
    if (IsPredefined(key)) {
        out = OpenKey{key, {}, KEY_ALL_ACCESS};
        return true;
    }
    std::lock_guard<std::mutex> lock(g_keysMutex);
    auto it = g_keys.find(reinterpret_cast<uintptr_t>(key));
    if (it == g_keys.end())
        return false;
    // Hands out a copy, so g_keysMutex is not held during file work and another thread may close
    // the handle meanwhile.
    out = it->second;
    return true;
}

HKEY NewHandle(const OpenKey& key)
{
    std::lock_guard<std::mutex> lock(g_keysMutex);
    // Numbers go up by 4 from 0x10000 (0x10000, 0x10004, ...) and closed ones are not handed out
    // again, so a stale handle fails in Resolve instead of naming a different key.
    const uintptr_t value = g_nextKey;
    g_nextKey += 4;
    g_keys[value] = key;
    return reinterpret_cast<HKEY>(value);
}

// HKCU "Software\Microsoft\Windows\CurrentVersion\Run": its values are
// the session's autostart entries, not hive values.
bool IsRunKey(const OpenKey& k)
{
    static const char* const kRun[] = {"software", "microsoft", "windows", "currentversion", "run"};
    // Exactly five components: a key below Run is an ordinary hive key. The comparison folds case,
    // as the path keeps the caller's spelling.
    if (k.root != HKEY_CURRENT_USER || k.path.size() != 5)
        return false;
    for (size_t i = 0; i < 5; ++i)
        if (Lower(k.path[i]) != kRun[i])
            return false;
    return true;
}

const LONG kWriteFault = 29;  // ERROR_WRITE_FAULT

LONG MakeDirectories(const std::string& dir)
{
    // Begins at 1 so that the leading slash of an absolute path does not produce an empty name.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/')
            continue;
        if (mkdir(dir.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
            return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

LONG WriteRunValue(const std::string& name, DWORD type, const std::string& bytes)
{
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_PARAMETER;  // the session starts commands, nothing else
    const std::string path = platform_autostart::EntryPath(name);
    if (path.empty())
        return ERROR_INVALID_PARAMETER;
    // Cuts at the first zero, so "app\0" gives "app". Without a zero, find returns npos and substr
    // takes the whole text.
    std::string command = bytes.substr(0, bytes.find('\0'));
    const LONG made = MakeDirectories(path.substr(0, path.rfind('/')));
    if (made != ERROR_SUCCESS)
        return made;
    const std::string temp = path + ".tmp";
    {
        // The inner block closes the file before the rename. Writing under a temporary name means
        // that a reader of the entry finds the old text or the new one, not a part.
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << platform_autostart::BuildEntry(name, command);
        if (!file.flush())
            return kWriteFault;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return kWriteFault;
    }
    return ERROR_SUCCESS;
}

// The entry's command line as REG_SZ data (with its terminating zero).
LONG ReadRunValue(const std::string& name, Value& out)
{
    const std::string path = platform_autostart::EntryPath(name);
    if (path.empty())
        return ERROR_FILE_NOT_FOUND;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return ERROR_FILE_NOT_FOUND;
    // Takes at most 64 KiB. A shorter file sets the stream's fail bit, which is expected here;
    // gcount tells how much arrived.
    std::string text(64 * 1024, '\0');
    file.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(file.gcount()));
    std::string command;
    if (!platform_autostart::ParseEntry(text, command))
        return ERROR_FILE_NOT_FOUND;
    // The type is reported as REG_SZ even if the value was set as REG_EXPAND_SZ, since the entry
    // keeps just the command. The zero is added because the callers count it as part of the data.
    out = Value{name, REG_SZ, command + std::string(1, '\0')};
    return ERROR_SUCCESS;
}

// An empty path gives the root itself. The result points into the cached tree, so use it only
// inside the Store callback that supplied `root`.
Key* Walk(Key& root, const std::vector<std::string>& path)
{
    Key* key = &root;
    for (const std::string& part : path) {
        key = key->FindSubkey(part);
        if (!key)
            return nullptr;
    }
    return key;
}

// A null name means the default value, which the tree stores under the empty name.
std::string ValueName(LPCSTR name)
{
    return name ? std::string(name) : std::string();
}

// Copies text with its terminator into a caller buffer counted in characters.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD length)
{
    if (!length)
        return ERROR_INVALID_PARAMETER;
    // On entry the length must leave room for the terminator, on success it excludes it: "abc"
    // needs at least 4 and reports 3. When the buffer is too small the length is left as it was.
    if (!buffer || *length < name.size() + 1) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG CopyData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD size)
{
    // Set before the size checks, so the type is delivered even when the result is
    // ERROR_MORE_DATA.
    if (type)
        *type = v.type;
    // Without a size there is no telling how large the buffer is, so this is accepted just for a
    // call that asks for the type alone.
    if (!size)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(v.data.size());
    if (!data) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    // Nothing is copied in part: with 6 bytes stored and room for 4, the size becomes 6 and the
    // caller can retry with a larger buffer.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, v.data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// ---- change notification ----------------------------------------------------

struct Watch {
    // Lets KeyClosed find the watches of a handle.
    HKEY handle;
    std::string hive;
    std::vector<std::string> path;
    bool subtree;
    DWORD filter;
    // Belongs to the caller; it is signalled here but not closed.
    HANDLE event;
    // The state when the watch was set; Run signals once the current text differs from it.
    std::string snapshot;
};

// One inotify descriptor and one detached thread serve all watches; both start with the first Add.
// m_mutex guards the lists and is held across the snapshot calls, so it is always taken before the
// Store's mutex.
class Notifier {
public:
    static Notifier& Instance()
    {
        static Notifier* notifier = new Notifier();  // lives until exit with its thread
        return *notifier;
    }

    LONG Add(Watch watch)
    {
        // Watches the directory, not the hive file: Save renames a new file into place, and a
        // watch on the file would stay with the old inode.
        const std::string dir = watch.hive.substr(0, watch.hive.rfind('/'));
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0) {
            // Non-blocking, so that Run can read until nothing is left. m_fd is set before the
            // thread starts and does not change afterwards, which is why Run may use it without
            // the lock.
            m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (m_fd < 0)
                return ERROR_NOT_ENOUGH_MEMORY;
            std::thread([this] { Run(); }).detach();
        }
        // Hives normally share a directory, so it is added once. The Write below changes nothing
        // and saves nothing; what counts is that taking the file lock creates the directory.
        if (!m_watchedDirs.count(dir)) {
            // The directory must exist for inotify; the store creates it on first write.
            Store::Instance().Write(watch.hive, [](Key&, bool&) -> LONG { return ERROR_SUCCESS; });
            const int wd = inotify_add_watch(m_fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE);
            if (wd < 0)
                return ERROR_ACCESS_DENIED;
            m_watchedDirs.insert(dir);
        }
        // Taken after the directory is watched, so no change can fall between.
        watch.snapshot = Store::Instance().Snapshot(watch.hive, watch.path, watch.subtree, watch.filter);
        m_watches.push_back(std::move(watch));
        return ERROR_SUCCESS;
    }

    // Closing a watched key signals its events, as Windows does.
    void KeyClosed(HKEY handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // One handle may carry several watches, so the loop goes on after a match; erase returns
        // the next element.
        for (auto it = m_watches.begin(); it != m_watches.end();) {
            if (it->handle == handle) {
                SetEvent(it->event);
                it = m_watches.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    void Run()
    {
        char buf[4096] __attribute__((aligned(8)));
        for (;;) {
            // Nothing else wakes this thread: it sleeps until a hive changes.
            pollfd p{m_fd, POLLIN, 0};
            const int ready = poll(&p, 1, -1);
            bool any = false;
            if (ready > 0) {
                // What the events say is ignored; they just mean that something happened in a
                // directory. They must be drained, or the next poll would return at once for the
                // same ones.
                while (read(m_fd, buf, sizeof buf) > 0)
                    any = true;
            }
            if (!any)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_watches.begin(); it != m_watches.end();) {
                // Goes through Store::Read, which loads a changed file again, so changes made by
                // other processes are seen as well.
                const std::string now = Store::Instance().Snapshot(it->hive, it->path, it->subtree, it->filter);
                // Events also come from other files in the directory, such as a lock file being
                // closed after writing, so the text decides. A value changed and set back before
                // this point compares equal, and the watch stays.
                if (now != it->snapshot) {
                    SetEvent(it->event);
                    it = m_watches.erase(it);  // one signal per request, as on Windows
                } else {
                    ++it;
                }
            }
        }
    }

    std::mutex m_mutex;
    int m_fd = -1;
    std::set<std::string> m_watchedDirs;
    std::vector<Watch> m_watches;
};

}  // namespace

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    OpenKey parent;
    if (!Resolve(key, parent))
        return ERROR_INVALID_HANDLE;
    // The WOW64 flags are dropped because both views lead to the same hive; the remaining rights
    // are kept for checks in later calls.
    OpenKey opened{parent.root, parent.path, access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY)};
    // A null or empty subKey adds nothing, so the caller gets a second, independent handle to the
    // same key.
    for (const std::string& part : SplitPath(subKey))
        opened.path.push_back(part);
    // Checks just that the key exists now. It may be deleted later while the handle is open, and
    // calls that look it up then return ERROR_KEY_DELETED.
    const LONG found = Store::Instance().Read(Store::HivePath(parent.root), [&](Key& root) -> LONG {
        Key* k = Walk(root, opened.path);
        if (!k)
            return ERROR_FILE_NOT_FOUND;
        // Keep the stored spelling so enumeration and notification agree.
        return ERROR_SUCCESS;
    });
    if (found != ERROR_SUCCESS)
        return found;
    *result = NewHandle(opened);
    return ERROR_SUCCESS;
}

LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                            LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    OpenKey parent;
    if (!Resolve(key, parent))
        return ERROR_INVALID_HANDLE;
    OpenKey opened{parent.root, parent.path, access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY)};
    const std::vector<std::string> parts = SplitPath(subKey);
    for (const std::string& part : parts)
        opened.path.push_back(part);
    // Counts the parent's components too: 510 above and 3 new make 513, one too many. It has to be
    // refused before the write, since Parse rejects a whole file that holds a deeper key.
    if (opened.path.size() > kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
    bool createdAny = false;
    const LONG r = Store::Instance().Write(Store::HivePath(parent.root), [&](Key& root, bool& changed) -> LONG {
        // The parent is looked up, not created: a handle to a deleted key must not bring that key
        // back.
        Key* k = Walk(root, parent.path);
        if (!k)
            return ERROR_KEY_DELETED;
        // Adds the missing levels in a single Write, so other processes see the whole new path or
        // none of it.
        for (const std::string& part : parts) {
            bool created = false;
            k = &k->AddSubkey(part, &created);
            // If any level was new, the last one was too, so this flag also answers whether the
            // requested key itself was created.
            createdAny = createdAny || created;
        }
        // Stays false when the whole path already existed, and then Write leaves the file alone.
        changed = createdAny;
        return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS)
        return r;
    if (disposition)
        *disposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(opened);
    return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key)
{
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    {
        // The block releases g_keysMutex before KeyClosed, which may have to wait while the
        // notification thread reads hives. Other threads can use their handles meanwhile.
        std::lock_guard<std::mutex> lock(g_keysMutex);
        // Closing the same handle twice fails here the second time.
        if (g_keys.erase(reinterpret_cast<uintptr_t>(key)) == 0)
            return ERROR_INVALID_HANDLE;
    }
    Notifier::Instance().KeyClosed(key);
    return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    OpenKey k;
    if (!Resolve(key, k))
        return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    if (IsRunKey(k)) {
        Value v;
        const LONG r = ReadRunValue(ValueName(name), v);
        // Shares CopyData with ordinary values, so asking for the size or passing a short buffer
        // behaves the same for both.
        return r == ERROR_SUCCESS ? CopyData(v, type, data, size) : r;
    }
    return Store::Instance().Read(Store::HivePath(k.root), [&](Key& root) -> LONG {
        Key* found = Walk(root, k.path);
        if (!found)
            return ERROR_KEY_DELETED;
        Value* v = found->FindValue(ValueName(name));
        if (!v)
            return ERROR_FILE_NOT_FOUND;
        // Copied out inside the callback, because `v` points into a tree that may be replaced once
        // the Store's mutex is released.
        return CopyData(*v, type, data, size);
    });
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    OpenKey k;
    if (!Resolve(key, k))
        return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    // A null pointer is fine with size 0 and stores empty data.
    if (size && !data)
        return ERROR_INVALID_PARAMETER;
    if (type == REG_DWORD && size != 4)
        return ERROR_INVALID_PARAMETER;
    // Kept byte for byte: a REG_SZ passed without its terminating zero gets none added, and the
    // hive file then holds it in hex form.
    const std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    if (IsRunKey(k))
        return WriteRunValue(ValueName(name), type, bytes);
    return Store::Instance().Write(Store::HivePath(k.root), [&](Key& root, bool& changed) -> LONG {
        Key* found = Walk(root, k.path);
        if (!found)
            return ERROR_KEY_DELETED;
        const std::string valueName = ValueName(name);
        Value* v = found->FindValue(valueName);
        if (!v) {
            found->values.push_back(Value{valueName, type, bytes});
        } else {
            // An existing value keeps its first spelling and its place in the enumeration order;
            // just type and data are replaced.
            v->type = type;
            v->data = bytes;
        }
        // Set even when the new bytes equal the old ones, so each successful call here rewrites
        // the file.
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR name)
{
    OpenKey k;
    if (!Resolve(key, k))
        return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    if (IsRunKey(k)) {
        const std::string path = platform_autostart::EntryPath(ValueName(name));
        // An entry file that cannot be removed is reported as not found, whatever the reason.
        if (path.empty() || unlink(path.c_str()) != 0)
            return ERROR_FILE_NOT_FOUND;
        return ERROR_SUCCESS;
    }
    return Store::Instance().Write(Store::HivePath(k.root), [&](Key& root, bool& changed) -> LONG {
        Key* found = Walk(root, k.path);
        if (!found)
            return ERROR_KEY_DELETED;
        Value* v = found->FindValue(ValueName(name));
        if (!v)
            return ERROR_FILE_NOT_FOUND;
        // The pointer's distance from the start of the vector is the index: the third value gives
        // 2. Later values move down by one, which a caller that deletes while enumerating must
        // allow for.
        found->values.erase(found->values.begin() + (v - found->values.data()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    OpenKey k;
    if (!Resolve(key, k))
        return ERROR_INVALID_HANDLE;
    const std::vector<std::string> parts = SplitPath(subKey);
    // An empty path would mean the key behind the handle itself, which this call does not delete.
    if (parts.empty())
        return ERROR_INVALID_PARAMETER;
    return Store::Instance().Write(Store::HivePath(k.root), [&](Key& root, bool& changed) -> LONG {
        std::vector<std::string> parentPath = k.path;
        // The last component is the key to delete and the rest leads to its parent: path {a} with
        // parts {b, c} gives parent {a, b} and target c.
        parentPath.insert(parentPath.end(), parts.begin(), parts.end() - 1);
        Key* parent = Walk(root, parentPath);
        Key* target = parent ? parent->FindSubkey(parts.back()) : nullptr;
        if (!target)
            return ERROR_FILE_NOT_FOUND;
        // Only a key without subkeys can be deleted; its values go with it.
        if (!target->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        // The map is keyed by the folded name. This frees the Key, so `target` must not be used
        // afterwards. Handles open on it stay in g_keys, but their path no longer resolves.
        parent->subkeys.erase(Lower(parts.back()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG WINAPI RegFlushKey(HKEY key)
{
    // Every change is already on disk (written, synced and renamed into place).
    OpenKey k;
    return Resolve(key, k) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG WINAPI RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD, LPDWORD subKeys,
                             LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                             LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptor,
                             LPFILETIME lastWriteTime)
{
    OpenKey k;
    if (!Resolve(key, k))
        return ERROR_INVALID_HANDLE;
    return Store::Instance().Read(Store::HivePath(k.root), [&](Key& root) -> LONG {
        Key* found = Walk(root, k.path);
        if (!found)
            return ERROR_KEY_DELETED;
        // Hives store no class names, so the caller gets an empty string and a length of 0.
        if (keyClass && classLength && *classLength)
            keyClass[0] = 0;
        if (classLength)
            *classLength = 0;
        if (maxClassLength)
            *maxClassLength = 0;
        if (subKeys)
            *subKeys = static_cast<DWORD>(found->subkeys.size());
        if (maxSubKeyLength) {
            // Name lengths leave out the terminator, so a buffer for RegEnumKeyExA needs one
            // character more than this.
            size_t m = 0;
            for (const auto& [lower, child] : found->subkeys)
                m = std::max(m, child->name.size());
            *maxSubKeyLength = static_cast<DWORD>(m);
        }
        if (values)
            *values = static_cast<DWORD>(found->values.size());
        size_t maxName = 0, maxData = 0;
        for (const Value& v : found->values) {
            maxName = std::max(maxName, v.name.size());
            // Data sizes are in bytes and include the terminating zero of a string stored with
            // one.
            maxData = std::max(maxData, v.data.size());
        }
        if (maxValueNameLength)
            *maxValueNameLength = static_cast<DWORD>(maxName);
        if (maxValueLength)
            *maxValueLength = static_cast<DWORD>(maxData);
        if (securityDescriptor)
            *securityDescriptor = 0;
        // Hives hold no write times, so the current time is given; it cannot be used to detect a
        // change.
        if (lastWriteTime)
            GetSystemTimeAsFileTime(lastWriteTime);
        return ERROR_SUCCESS;
    });
}

LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPSTR keyClass,
                          LPDWORD classLength, LPFILETIME lastWriteTime)
{
    OpenKey k;
    if (!Resolve(key, k))
        return ERROR_INVALID_HANDLE;
    return Store::Instance().Read(Store::HivePath(k.root), [&](Key& root) -> LONG {
        Key* found = Walk(root, k.path);
        if (!found)
            return ERROR_KEY_DELETED;
        if (index >= found->subkeys.size())
            return ERROR_NO_MORE_ITEMS;
        // Subkeys come in the order of their lower-case names, not of creation. The index applies
        // to the tree as it is now, so adding or deleting keys between calls shifts it. Reaching
        // it takes linear time.
        auto it = found->subkeys.begin();
        std::advance(it, index);
        // Gives the spelling from the key's creation. If the buffer is too small, the other
        // outputs are left untouched and the same index can be tried again.
        const LONG r = CopyName(it->second->name, name, nameLength);
        if (r != ERROR_SUCCESS)
            return r;
        if (keyClass && classLength && *classLength)
            keyClass[0] = 0;
        if (classLength)
            *classLength = 0;
        if (lastWriteTime)
            GetSystemTimeAsFileTime(lastWriteTime);
        return ERROR_SUCCESS;
    });
}

LONG WINAPI RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameLength)
{
    // Passes the address of its own parameter, so the length written back is not seen by the
    // caller, who relies on the terminator.
    return RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
}

LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type,
                          LPBYTE data, LPDWORD dataLength)
{
    OpenKey k;
    if (!Resolve(key, k))
        return ERROR_INVALID_HANDLE;
    if (!(k.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    return Store::Instance().Read(Store::HivePath(k.root), [&](Key& root) -> LONG {
        Key* found = Walk(root, k.path);
        if (!found)
            return ERROR_KEY_DELETED;
        if (index >= found->values.size())
            return ERROR_NO_MORE_ITEMS;
        // Values come in the order in which they were first set.
        const Value& v = found->values[index];
        // The name is copied before the data. If the data buffer then proves too small, nameLength
        // already holds the length without the terminator, so the caller must reset it before a
        // retry.
        const LONG r = CopyName(v.name, name, nameLength);
        if (r != ERROR_SUCCESS)
            return r;
        return CopyData(v, type, data, dataLength);
    });
}

LONG WINAPI RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous)
{
    OpenKey k;
    // Predefined keys are refused: RegCloseKey returns early for them, so KeyClosed would not end
    // such a watch.
    if (!Resolve(key, k) || IsPredefined(key))
        return ERROR_INVALID_HANDLE;
    // Only the form that signals an event is offered; there is no blocking wait.
    if (!asynchronous || !event)
        return ERROR_NOT_SUPPORTED;
    if (!(k.access & KEY_NOTIFY))
        return ERROR_ACCESS_DENIED;
    // The snapshot is left empty for Add to fill. The request is used up by one signal, so the
    // caller has to call again to go on watching.
    Watch watch{key, Store::HivePath(k.root), k.path, watchSubtree != FALSE, filter, event, std::string()};
    return Notifier::Instance().Add(std::move(watch));
}
