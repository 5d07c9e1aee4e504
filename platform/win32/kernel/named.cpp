// Named events and mutexes shared between processes. Each name is a small
// file in the object directory, mapped by every process that holds a handle
// to it; holding a handle means holding a shared flock on the file, so the
// kernel itself drops a dead process's hold. A name is in use while anyone
// holds the lock: a file whose lock can be taken exclusively is left over
// from processes that have ended and counts as absent. Creation and opening
// are serialised by a lock on the directory. An event's state is an atomic
// word in the file; a mutex is a robust process-shared pthread mutex, so
// that a mutex whose owner died is handed to the next waiter.
#include "win32/kernel/objects.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w32 {
namespace {

constexpr uint32_t kMagic = 0x4f323357;  // "W32O"
constexpr size_t kFileSize = 4096;
constexpr size_t kMaxName = 260;

enum class Kind : uint32_t { Event = 1, Mutex = 2 };

struct Shared {
    uint32_t magic;
    Kind kind;
    std::atomic<uint32_t> signalled;  // events
    uint32_t manualReset;
    pthread_mutex_t mutex;            // mutexes
    char name[kMaxName + 1];
};
static_assert(sizeof(Shared) <= kFileSize, "the shared record fits its file");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "events need a lock-free word across processes");

void SetError(DWORD code) { SetLastError(code); }

}  // namespace

std::string ObjectsDirectory()
{
    if (const char* dir = getenv("W32_OBJECTS_DIR"); dir && *dir)
        return dir;
    struct stat st;
    const std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    return base + "/w32-objects-" + std::to_string(getuid());
}

namespace {

bool MakeDirectories(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

// The file of a name: a readable stem and a hash, so that any name (slashes,
// "Global\" prefixes, long texts) gives one safe file name.
std::string FileOf(const std::string& dir, const char* name)
{
    uint64_t h = 1469598103934665603ull;
    std::string stem;
    for (const char* p = name; *p; ++p) {
        h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
        if (stem.size() < 40)
            stem += (isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    }
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return dir + "/" + stem + "-" + hex;
}

// A forked child (the layer's helper processes) runs no program of its own
// and shares this process's open files and mappings: it must not keep a name
// in use, or the directory locked, after this process ended. Every
// descriptor that holds a lock and every mapping of a name's file is listed
// here; a forked child points the descriptors at /dev/null (the numbers stay
// taken, so the handles' later closes hit nothing else) and puts private
// memory in place of the mappings (a mapping keeps the file open too).
constexpr int kLockSlots = 1024;
std::atomic<int> g_lockFds[kLockSlots];     // descriptor + 1; 0 is a free slot
std::atomic<void*> g_lockMaps[kLockSlots];  // nullptr is a free slot

void ReleaseLocksInForkedChild()
{
    for (std::atomic<void*>& slot : g_lockMaps) {
        if (void* p = slot.load())
            mmap(p, kFileSize, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        slot.store(nullptr);
    }
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (std::atomic<int>& slot : g_lockFds) {
        const int fd = slot.load() - 1;
        if (fd < 0)
            continue;
        if (null >= 0 && dup2(null, fd) == fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        slot.store(0);
    }
    if (null >= 0)
        close(null);
}

template <class T>
void List(std::atomic<T>* slots, T value)
{
    for (int i = 0; i < kLockSlots; ++i) {
        T expected{};
        if (slots[i].compare_exchange_strong(expected, value))
            return;
    }
}

template <class T>
void Unlist(std::atomic<T>* slots, T value)
{
    for (int i = 0; i < kLockSlots; ++i) {
        T expected = value;
        if (slots[i].compare_exchange_strong(expected, T{}))
            return;
    }
}

int OpenLockFile(const std::string& path)
{
    static const bool registered = pthread_atfork(nullptr, nullptr, ReleaseLocksInForkedChild) == 0;
    (void)registered;
    const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        List(g_lockFds, fd + 1);
    return fd;
}

void CloseLockFile(int fd)
{
    Unlist(g_lockFds, fd + 1);
    close(fd);
}

// The directory lock, held while a name is created or opened.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& dir)
    {
        m_fd = OpenLockFile(dir + "/.lock");
        if (m_fd >= 0)
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~DirectoryLock()
    {
        if (m_fd >= 0)
            CloseLockFile(m_fd);
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A mapped object file, held open with a shared lock.
struct Mapping {
    int fd = -1;
    Shared* shared = nullptr;

    ~Mapping()
    {
        if (shared) {
            Unlist<void*>(g_lockMaps, shared);
            munmap(shared, kFileSize);
        }
        if (fd >= 0)
            CloseLockFile(fd);
    }
};

enum class Outcome { Created, Existed, Absent, WrongKind, Failed };

// Creates (create) or opens the name's file. On Created the record is
// zeroed and must be initialised by the caller before the directory lock
// goes: `init` runs under that lock.
template <class Init>
Outcome Attach(const char* name, Kind kind, bool create, Mapping& m, Init init)
{
    const std::string dir = ObjectsDirectory();
    if (!MakeDirectories(dir))
        return Outcome::Failed;
    DirectoryLock dirLock(dir);
    if (!dirLock.Held())
        return Outcome::Failed;
    const std::string path = FileOf(dir, name);
    m.fd = OpenLockFile(path);
    if (m.fd < 0)
        return Outcome::Failed;
    const bool inUse = flock(m.fd, LOCK_EX | LOCK_NB) != 0;
    if (!inUse && !create) {
        unlink(path.c_str());  // left over (or just made by our open): absent
        return Outcome::Absent;
    }
    if (!inUse) {
        if (ftruncate(m.fd, 0) != 0 || ftruncate(m.fd, kFileSize) != 0)
            return Outcome::Failed;
    }
    void* p = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, 0);
    if (p == MAP_FAILED)
        return Outcome::Failed;
    m.shared = static_cast<Shared*>(p);
    List(g_lockMaps, p);
    if (!inUse) {
        m.shared->kind = kind;
        snprintf(m.shared->name, sizeof m.shared->name, "%s", name);
        init(*m.shared);
        m.shared->magic = kMagic;
        flock(m.fd, LOCK_SH);  // from exclusive to shared, still under the directory lock
        return Outcome::Created;
    }
    flock(m.fd, LOCK_SH);
    if (m.shared->magic != kMagic || strncmp(m.shared->name, name, kMaxName) != 0)
        return Outcome::Failed;
    return m.shared->kind == kind ? Outcome::Existed : Outcome::WrongKind;
}

class NamedEvent : public EventBase {
public:
    NamedEvent(Mapping&& m, DWORD access) : m_access(access)
    {
        std::swap(m_map.fd, m.fd);
        std::swap(m_map.shared, m.shared);
    }
    bool TryAcquire() override
    {
        std::atomic<uint32_t>& s = m_map.shared->signalled;
        if (m_map.shared->manualReset)
            return s.load() != 0;
        uint32_t expected = 1;
        return s.compare_exchange_strong(expected, 0);
    }
    bool Set() override
    {
        if (!(m_access & EVENT_MODIFY_STATE))
            return false;
        m_map.shared->signalled.store(1);
        m_changed.notify_all();  // waiters of this process at once; others at their next look
        return true;
    }
    bool Reset() override
    {
        if (!(m_access & EVENT_MODIFY_STATE))
            return false;
        m_map.shared->signalled.store(0);
        return true;
    }

private:
    Mapping m_map;
    DWORD m_access;
};

class MutexObject : public KernelObject {
public:
    explicit MutexObject(Mapping&& m)
    {
        std::swap(m_map.fd, m.fd);
        std::swap(m_map.shared, m.shared);
    }
    ~MutexObject() override
    {
        if (m_local) {
            pthread_mutex_destroy(&m_local->mutex);
            delete m_local;
        }
    }
    // An unnamed mutex lives in this process only.
    static std::shared_ptr<MutexObject> Local()
    {
        auto object = std::make_shared<MutexObject>(Mapping{});
        object->m_local = new Shared{};
        InitMutex(*object->m_local);
        return object;
    }
    static void InitMutex(Shared& s)
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&s.mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    pthread_mutex_t* Mutex() { return m_local ? &m_local->mutex : &m_map.shared->mutex; }
    bool TryAcquire() override
    {
        const int r = pthread_mutex_trylock(Mutex());
        if (r == EOWNERDEAD) {
            // The owner ended without releasing: the mutex passes to us.
            pthread_mutex_consistent(Mutex());
            return true;
        }
        return r == 0;
    }
    bool Release()
    {
        const bool ok = pthread_mutex_unlock(Mutex()) == 0;
        if (ok)
            m_changed.notify_all();
        return ok;
    }

private:
    Mapping m_map;
    Shared* m_local = nullptr;
};

}  // namespace

HANDLE CreateNamedEvent(bool manualReset, bool initialState, const char* name)
{
    if (strlen(name) > kMaxName) {
        SetError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    Mapping m;
    const Outcome o = Attach(name, Kind::Event, true, m, [&](Shared& s) {
        s.manualReset = manualReset ? 1 : 0;
        s.signalled.store(initialState ? 1 : 0);
    });
    if (o == Outcome::WrongKind || o == Outcome::Failed) {
        SetError(o == Outcome::WrongKind ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE h = RegisterObject(std::make_shared<NamedEvent>(std::move(m), EVENT_ALL_ACCESS));
    SetError(o == Outcome::Existed ? ERROR_ALREADY_EXISTS : 0);
    return h;
}

}  // namespace w32

using namespace w32;

HANDLE WINAPI OpenEventA(DWORD access, BOOL, LPCSTR name)
{
    if (!name || !*name) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Mapping m;
    const Outcome o = Attach(name, Kind::Event, false, m, [](Shared&) {});
    switch (o) {
    case Outcome::Existed:
        SetError(0);
        return RegisterObject(std::make_shared<NamedEvent>(std::move(m), access));
    case Outcome::Absent:
        SetError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    case Outcome::WrongKind:
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    default:
        SetError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    std::shared_ptr<MutexObject> object;
    bool existed = false;
    if (!name || !*name) {
        object = MutexObject::Local();
    } else {
        if (strlen(name) > kMaxName) {
            SetError(ERROR_FILENAME_EXCED_RANGE);
            return nullptr;
        }
        Mapping m;
        const Outcome o = Attach(name, Kind::Mutex, true, m, [](Shared& s) { MutexObject::InitMutex(s); });
        if (o == Outcome::WrongKind || o == Outcome::Failed) {
            SetError(o == Outcome::WrongKind ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
            return nullptr;
        }
        existed = o == Outcome::Existed;
        object = std::make_shared<MutexObject>(std::move(m));
    }
    // The creator of a new mutex may own it at once; an existing one is
    // only handed out.
    if (initialOwner && !existed)
        object->TryAcquire();
    HANDLE h = RegisterObject(object);
    SetError(existed ? ERROR_ALREADY_EXISTS : 0);
    return h;
}

HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR name)
{
    if (!name || !*name) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Mapping m;
    const Outcome o = Attach(name, Kind::Mutex, false, m, [](Shared&) {});
    switch (o) {
    case Outcome::Existed:
        SetError(0);
        return RegisterObject(std::make_shared<MutexObject>(std::move(m)));
    case Outcome::Absent:
        SetError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    case Outcome::WrongKind:
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    default:
        SetError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
}

BOOL WINAPI ReleaseMutex(HANDLE mutex)
{
    auto object = LookUpAs<MutexObject>(mutex);
    if (!object) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!object->Release()) {
        SetError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}
