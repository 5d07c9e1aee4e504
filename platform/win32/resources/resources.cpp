// Resources of the program: the tables that generated sources register,
// looked up and enumerated as Windows does for an executable's resources.
#include "platform_resources.h"
#include "winbase.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Id {
    std::string text;  // upper case; empty for an integer id
    uint16_t number = 0;

    bool operator==(const Id& o) const { return text == o.text && number == o.number; }
    // Windows order: text names first (ordered), then ids ascending.
    bool operator<(const Id& o) const
    {
        if (text.empty() != o.text.empty())
            return !text.empty();
        return text.empty() ? number < o.number : text < o.text;
    }
};

std::string Upper(const char* s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// MAKEINTRESOURCE values, "#n" and text names; false for "#" without a
// number that fits in 16 bits.
bool ParseId(LPCSTR value, Id& out)
{
    if (IS_INTRESOURCE(value)) {
        out.text.clear();
        out.number = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(value));
        return true;
    }
    if (value[0] == '#') {
        char* end = nullptr;
        const unsigned long n = strtoul(value + 1, &end, 10);
        if (end == value + 1 || *end || n > 0xFFFF)
            return false;
        out.text.clear();
        out.number = static_cast<uint16_t>(n);
        return true;
    }
    out.text = Upper(value);
    out.number = 0;
    return true;
}

struct Stored {
    Id type;
    Id name;
    const void* data;
    uint32_t size;
    int loads = 0;  // LoadResource calls not yet matched by FreeResource
};

std::mutex g_mutex;
std::vector<Stored>& Table()
{
    static std::vector<Stored>* table = new std::vector<Stored>();  // outlives every static user
    return *table;
}

bool OwnModule(HMODULE module)
{
    return !module || module == GetModuleHandleA(nullptr);
}

}  // namespace

namespace platform_resources {

void RegisterResources(const Resource* table, size_t count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (size_t i = 0; i < count; ++i) {
        const Resource& r = table[i];
        Stored s;
        s.type.text = r.typeName ? Upper(r.typeName) : std::string();
        s.type.number = r.typeName ? 0 : r.typeId;
        s.name.text = r.name ? Upper(r.name) : std::string();
        s.name.number = r.name ? 0 : r.id;
        s.data = r.data;
        s.size = r.size;
        // A later table wins for the same type and name, as a later line of one script would.
        auto& all = Table();
        auto same = std::find_if(all.begin(), all.end(),
                                 [&](const Stored& o) { return o.type == s.type && o.name == s.name; });
        if (same != all.end())
            *same = s;
        else
            all.push_back(s);
    }
}

}  // namespace platform_resources

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
{
    if (!OwnModule(module)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    Id wantedType, wantedName;
    if (!name || !type || !ParseId(type, wantedType)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (!ParseId(name, wantedName)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    bool typeSeen = false;
    for (Stored& s : Table()) {
        if (!(s.type == wantedType))
            continue;
        typeSeen = true;
        if (s.name == wantedName)
            return reinterpret_cast<HRSRC>(&s);
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource)
{
    if (!OwnModule(module) || !resource) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // The bytes are part of the program image: loading is handing them out.
    std::lock_guard<std::mutex> lock(g_mutex);
    Stored& s = *reinterpret_cast<Stored*>(resource);
    ++s.loads;
    return const_cast<void*>(s.data);
}

LPVOID WINAPI LockResource(HGLOBAL data)
{
    return data;
}

DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource)
{
    if (!OwnModule(module) || !resource)
        return 0;
    return reinterpret_cast<Stored*>(resource)->size;
}

namespace {

// Smaller resources (sounds, texts) are freed and loaded again and again;
// a large one (a scene pack) is read once while loading and then only
// holds memory.
constexpr uint32_t kDropBytes = 256 << 10;

// Takes the resident pages wholly inside [data, data + size) out of the
// process: they are pages of the program file, which the system reads in
// again should anyone touch them. A page that is not the file's (a private
// copy) is kept, so bytes registered from elsewhere never change.
void DropPages(const void* data, size_t size)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(data) + page - 1) / page, end = (uintptr_t(data) + size) / page;
    if (end <= first)
        return;
    const int map = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (map < 0)
        return;
    std::vector<uint64_t> entries(end - first);
    const ssize_t bytes = ssize_t(entries.size() * sizeof(uint64_t));
    const bool read = pread(map, entries.data(), size_t(bytes), off_t(first * sizeof(uint64_t))) == bytes;
    close(map);
    if (!read)
        return;
    constexpr uint64_t kPresent = uint64_t(1) << 63, kFileOrShared = uint64_t(1) << 61;
    for (uintptr_t i = 0; i < entries.size();) {
        if ((entries[i] & (kPresent | kFileOrShared)) != (kPresent | kFileOrShared)) {
            ++i;
            continue;
        }
        uintptr_t j = i;
        while (j < entries.size() && (entries[j] & (kPresent | kFileOrShared)) == (kPresent | kFileOrShared))
            ++j;
        madvise(reinterpret_cast<void*>((first + i) * page), (j - i) * page, MADV_DONTNEED);
        i = j;
    }
}

}  // namespace

BOOL WINAPI FreeResource(HGLOBAL data)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Stored& s : Table())
        if (s.data == data && s.loads > 0) {
            if (--s.loads == 0 && s.size >= kDropBytes)
                DropPages(s.data, s.size);
            break;
        }
    return FALSE;  // the documented result: resources are never freed as objects
}

namespace {

// Windows passes integer ids as MAKEINTRESOURCE values and text as a
// string that lives for the call.
LPSTR AsArgument(const Id& id, std::string& holder)
{
    if (id.text.empty())
        return MAKEINTRESOURCEA(id.number);
    holder = id.text;
    return holder.data();
}

}  // namespace

BOOL WINAPI EnumResourceTypesA(HMODULE module, ENUMRESTYPEPROCA proc, LONG_PTR param)
{
    if (!OwnModule(module) || !proc) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    std::vector<Id> types;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const Stored& s : Table())
            if (std::find(types.begin(), types.end(), s.type) == types.end())
                types.push_back(s.type);
    }
    if (types.empty()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    std::sort(types.begin(), types.end());
    for (const Id& t : types) {
        std::string holder;
        if (!proc(GetModuleHandleA(nullptr), AsArgument(t, holder), param))
            break;
    }
    return TRUE;
}

BOOL WINAPI EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA proc, LONG_PTR param)
{
    Id wanted;
    if (!OwnModule(module) || !proc || !type || !ParseId(type, wanted)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    std::vector<Id> names;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const Stored& s : Table())
            if (s.type == wanted)
                names.push_back(s.name);
    }
    if (names.empty()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    std::sort(names.begin(), names.end());
    for (const Id& n : names) {
        std::string typeHolder, nameHolder;
        if (!proc(GetModuleHandleA(nullptr), AsArgument(wanted, typeHolder), AsArgument(n, nameHolder), param))
            break;
    }
    return TRUE;
}
