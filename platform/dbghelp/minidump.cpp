// The dump writer: plain system calls and static buffers only (it runs
// inside the crash filter). The mappings come from /proc/self/maps, read in
// pieces; memory is read only where a readable mapping says it is.
#include "dbghelp/crash.h"

#include <dbghelp.h>
#include <w32_dumpfile.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

char g_product[64], g_version[32], g_buildHash[64];

// As many mappings as the kernel lets a process have by default
// (vm.max_map_count). The table fills in address order: a shorter one lost
// what lies highest, the libraries and the main thread's stack.
constexpr size_t kMaxMappings = 65536;
constexpr size_t kPathPool = 256 * 1024;
constexpr size_t kMaxFrames = 64;
constexpr size_t kStackBytes = 16 * 1024;

struct Mapping {
    uintptr_t start, end, offset;
    bool readable, executable;
    uint32_t path;  // offset in g_paths; 0: none
};
Mapping g_maps[kMaxMappings];
size_t g_mapCount = 0;
char g_paths[kPathPool];
size_t g_pathUsed = 1;
uint32_t g_lastPath = 0;  // the path stored last: a file's pieces follow each other
std::atomic<bool> g_writing{false};

uintptr_t ParseHex(const char*& p)
{
    uintptr_t v = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + uintptr_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + uintptr_t(c - 'a' + 10);
        else
            return v;
    }
}

void ParseMapsLine(const char* line)
{
    if (g_mapCount >= kMaxMappings)
        return;
    const char* p = line;
    Mapping m{};
    m.start = ParseHex(p);
    if (*p++ != '-')
        return;
    m.end = ParseHex(p);
    if (*p++ != ' ')
        return;
    m.readable = p[0] == 'r';
    m.executable = p[2] == 'x';
    p += 5;
    m.offset = ParseHex(p);
    // device and inode, then the path after blanks
    for (int field = 0; field < 2 && *p; ++field) {
        while (*p == ' ')
            ++p;
        while (*p && *p != ' ')
            ++p;
    }
    while (*p == ' ')
        ++p;
    if (*p == '/') {
        const size_t n = strlen(p);
        if (g_lastPath && strcmp(g_paths + g_lastPath, p) == 0) {
            m.path = g_lastPath;  // the next piece of the same file
        } else if (g_pathUsed + n + 1 <= kPathPool) {
            memcpy(g_paths + g_pathUsed, p, n + 1);
            m.path = g_lastPath = uint32_t(g_pathUsed);
            g_pathUsed += n + 1;
        }
    }
    g_maps[g_mapCount++] = m;
}

void ReadMappings()
{
    g_mapCount = 0;
    g_pathUsed = 1;
    g_lastPath = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    static char chunk[4096];
    static char line[1024];
    size_t used = 0;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                line[used] = 0;
                ParseMapsLine(line);
                used = 0;
            } else if (used + 1 < sizeof line) {
                line[used++] = chunk[i];
            }
        }
    }
    close(fd);
}

const Mapping* MappingOf(uintptr_t address)
{
    for (size_t i = 0; i < g_mapCount; ++i)
        if (address >= g_maps[i].start && address < g_maps[i].end)
            return &g_maps[i];
    return nullptr;
}

bool Readable(uintptr_t address, size_t size)
{
    while (size > 0) {
        const Mapping* m = MappingOf(address);
        if (!m || !m->readable)
            return false;
        const size_t here = m->end - address;
        if (here >= size)
            return true;
        address += here;
        size -= here;
    }
    return true;
}

// The readable mapping holding the stack pointer; after an overflow the
// pointer lies in the guard gap just below the stack's mapping.
const Mapping* StackMappingOf(uintptr_t sp)
{
    const Mapping* m = MappingOf(sp);
    if (m && m->readable)
        return m;
    const Mapping* nearest = nullptr;
    for (size_t i = 0; i < g_mapCount; ++i)
        if (g_maps[i].readable && g_maps[i].start > sp && g_maps[i].start - sp <= 2 * 1024 * 1024 &&
            (!nearest || g_maps[i].start < nearest->start))
            nearest = &g_maps[i];
    return nearest;
}

bool InCode(uintptr_t address)
{
    const Mapping* m = MappingOf(address);
    return m && m->executable;
}

class Writer {
public:
    explicit Writer(int fd) : m_fd(fd) {}
    void Bytes(const void* data, size_t size) { Put(data, size, false); }
    // Memory of the interrupted frames, red zones included where a checking
    // build keeps them between locals: reading all of it is the dump's job, so
    // it goes out through the raw system call that no checker wraps.
    void ForeignBytes(const void* data, size_t size) { Put(data, size, true); }
    template <class T>
    void Value(T v) { Bytes(&v, sizeof v); }
    void BeginSection(uint32_t type)
    {
        Value(type);
        m_sizeAt = m_offset;
        Value(uint32_t(0));
        ++m_sections;
    }
    void EndSection()
    {
        const uint32_t size = uint32_t(m_offset - m_sizeAt - 4);
        if (m_ok && pwrite(m_fd, &size, 4, off_t(m_sizeAt)) != 4)
            m_ok = false;
    }
    void PatchSectionCount(size_t at)
    {
        if (m_ok && pwrite(m_fd, &m_sections, 4, off_t(at)) != 4)
            m_ok = false;
    }
    bool Ok() const { return m_ok; }

private:
    void Put(const void* data, size_t size, bool raw)
    {
        const char* p = static_cast<const char*>(data);
        while (size > 0 && m_ok) {
            const ssize_t n = raw ? ssize_t(syscall(SYS_write, m_fd, p, size)) : write(m_fd, p, size);
            if (n <= 0) {
                m_ok = false;
                return;
            }
            p += n;
            size -= size_t(n);
            m_offset += size_t(n);
        }
    }

    int m_fd;
    size_t m_offset = 0, m_sizeAt = 0;
    uint32_t m_sections = 0;
    bool m_ok = true;
};

void FixedText(Writer& w, const char* text, size_t size)
{
    char field[64] = {};
    for (size_t i = 0; i + 1 < size && text[i]; ++i)
        field[i] = text[i];
    w.Bytes(field, size);
}

// Compares mapped bytes with a plain loop: a checking build's memcmp
// would look up its bookkeeping for any address, and some named mappings
// (a thread checker's own read-only shadow files) are no memory it keeps
// books for.
__attribute__((no_sanitize("address", "thread"))) bool SameBytes(const volatile char* mapped, const char* text,
                                                                 size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (mapped[i] != text[i])
            return false;
    return true;
}

// The build id of the ELF image mapped at `base` (up to 32 bytes). Every
// named mapping at offset 0 is a candidate, so the header is read without
// the checks of a sanitizing build.
__attribute__((no_sanitize("address", "thread"))) size_t BuildId(uintptr_t base, uint8_t* out)
{
    if (!Readable(base, sizeof(Elf64_Ehdr)))
        return 0;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    if (!SameBytes(reinterpret_cast<const volatile char*>(eh->e_ident), ELFMAG, SELFMAG) ||
        eh->e_ident[EI_CLASS] != ELFCLASS64)
        return 0;
    const uintptr_t ph = base + eh->e_phoff;
    if (eh->e_phentsize != sizeof(Elf64_Phdr) || !Readable(ph, size_t(eh->e_phnum) * sizeof(Elf64_Phdr)))
        return 0;
    const auto* phdrs = reinterpret_cast<const Elf64_Phdr*>(ph);
    uintptr_t bias = base;
    for (int i = 0; i < eh->e_phnum; ++i)
        if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_offset == 0) {
            bias = base - (phdrs[i].p_vaddr & ~uintptr_t(4095));
            break;
        }
    for (int i = 0; i < eh->e_phnum; ++i) {
        if (phdrs[i].p_type != PT_NOTE)
            continue;
        uintptr_t note = bias + phdrs[i].p_vaddr;
        const uintptr_t end = note + phdrs[i].p_memsz;
        while (note + sizeof(Elf64_Nhdr) <= end && Readable(note, sizeof(Elf64_Nhdr))) {
            const auto* nh = reinterpret_cast<const Elf64_Nhdr*>(note);
            const size_t name = (nh->n_namesz + 3) & ~size_t(3), desc = (nh->n_descsz + 3) & ~size_t(3);
            const uintptr_t data = note + sizeof(Elf64_Nhdr);
            if (data + name + desc > end || !Readable(data, name + desc))
                break;
            if (nh->n_type == NT_GNU_BUILD_ID && nh->n_namesz == 4 &&
                SameBytes(reinterpret_cast<const volatile char*>(data), "GNU", 4) && nh->n_descsz > 0 &&
                nh->n_descsz <= 32) {
                const volatile uint8_t* id = reinterpret_cast<const volatile uint8_t*>(data + name);
                for (size_t i = 0; i < nh->n_descsz; ++i)
                    out[i] = id[i];
                return nh->n_descsz;
            }
            note = data + name + desc;
        }
    }
    return 0;
}

// Reads the interrupted frames' stack words, red zones of a checking build
// included (see Writer::ForeignBytes), so loads here are not checked.
__attribute__((no_sanitize("address"))) size_t WalkStack(const CONTEXT& c, uintptr_t stackStart,
                                                          uintptr_t stackEnd, uint64_t* frames)
{
    size_t n = 0;
    frames[n++] = c.Rip;
    // Below the stack's mapping (an overflow) only the mapping itself is read.
    const uintptr_t sp = c.Rsp > stackStart ? uintptr_t(c.Rsp) : stackStart;
    uintptr_t fp = c.Rbp;
    // The frame-pointer chain, while it stays inside the stack and goes up.
    while (n < kMaxFrames && fp >= sp && fp + 16 <= stackEnd && fp % 8 == 0) {
        const auto* frame = reinterpret_cast<const uintptr_t*>(fp);
        if (!InCode(frame[1]))
            break;
        frames[n++] = frame[1];
        if (frame[0] <= fp)
            break;
        fp = frame[0];
    }
    if (n > 2)
        return n;
    // Code built without frame pointers: the code addresses found on the
    // stack top, nearest first (a few may be stale).
    const uintptr_t scanEnd = sp + kStackBytes < stackEnd ? sp + kStackBytes : stackEnd;
    for (uintptr_t p = (sp + 7) & ~uintptr_t(7); p + 8 <= scanEnd && n < kMaxFrames; p += 8) {
        const uintptr_t value = *reinterpret_cast<const uintptr_t*>(p);
        if (InCode(value) && value != frames[n - 1])
            frames[n++] = value;
    }
    return n;
}

}  // namespace

void W32SetDumpIdentity(const char* product, const char* version, const char* buildHash)
{
    snprintf(g_product, sizeof g_product, "%s", product ? product : "");
    snprintf(g_version, sizeof g_version, "%s", version ? version : "");
    snprintf(g_buildHash, sizeof g_buildHash, "%s", buildHash ? buildHash : "");
}

int W32FileDescriptorOf(HANDLE file);

BOOL WINAPI MiniDumpWriteDump(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE type,
                              PMINIDUMP_EXCEPTION_INFORMATION exception, PMINIDUMP_USER_STREAM_INFORMATION userStreams,
                              PMINIDUMP_CALLBACK_INFORMATION callback)
{
    const int fd = W32FileDescriptorOf(file);
    if (process != GetCurrentProcess() || processId != DWORD(getpid()) || fd < 0 || userStreams || callback ||
        (exception && exception->ClientPointers) || type != MiniDumpNormal) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool idle = false;
    if (!g_writing.compare_exchange_strong(idle, true)) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    ReadMappings();
    const EXCEPTION_RECORD* record =
        exception && exception->ExceptionPointers ? exception->ExceptionPointers->ExceptionRecord : nullptr;
    const CONTEXT* context =
        exception && exception->ExceptionPointers ? exception->ExceptionPointers->ContextRecord : nullptr;

    Writer w(fd);
    w.Bytes(w32dump::kMagic, sizeof w32dump::kMagic);
    w.Value(w32dump::kVersion);
    const size_t countAt = sizeof w32dump::kMagic + 4;
    w.Value(uint32_t(0));

    w.BeginSection(w32dump::kHeader);
    FixedText(w, g_product, 64);
    FixedText(w, g_version, 32);
    FixedText(w, g_buildHash, 64);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    w.Value(uint64_t(now.tv_sec));
    w.Value(uint32_t(getpid()));
    w.Value(uint32_t(exception ? exception->ThreadId : DWORD(syscall(SYS_gettid))));
    w.Value(uint32_t(record && record->NumberParameters > 0 ? record->ExceptionInformation[0] : 0));
    w.Value(int32_t(record && record->NumberParameters > 1 ? int32_t(record->ExceptionInformation[1]) : 0));
    w.Value(uint64_t(record && record->NumberParameters > 2 ? record->ExceptionInformation[2] : 0));
    w.Value(uint32_t(record ? record->ExceptionCode : 0));
    w.EndSection();

    if (context) {
        const struct {
            const char* name;
            ULONGLONG value;
        } registers[] = {
            {"rip", context->Rip}, {"rsp", context->Rsp}, {"rbp", context->Rbp}, {"rax", context->Rax},
            {"rbx", context->Rbx}, {"rcx", context->Rcx}, {"rdx", context->Rdx}, {"rsi", context->Rsi},
            {"rdi", context->Rdi}, {"r8", context->R8},   {"r9", context->R9},   {"r10", context->R10},
            {"r11", context->R11}, {"r12", context->R12}, {"r13", context->R13}, {"r14", context->R14},
            {"r15", context->R15}, {"eflags", context->EFlags},
        };
        w.BeginSection(w32dump::kRegisters);
        w.Value(uint32_t(sizeof registers / sizeof registers[0]));
        for (const auto& r : registers) {
            FixedText(w, r.name, 8);
            w.Value(uint64_t(r.value));
        }
        w.EndSection();

        const Mapping* stack = StackMappingOf(uintptr_t(context->Rsp));
        const uintptr_t stackStart = stack ? (context->Rsp > stack->start ? uintptr_t(context->Rsp) : stack->start) : 0;
        const uintptr_t stackEnd = stack ? stack->end : 0;
        static uint64_t frames[kMaxFrames];
        const size_t count = WalkStack(*context, stackStart, stackEnd, frames);
        w.BeginSection(w32dump::kStack);
        w.Value(uint32_t(count));
        w.Bytes(frames, count * sizeof frames[0]);
        w.EndSection();

        if (stackEnd > stackStart) {
            const size_t bytes = stackEnd - stackStart < kStackBytes ? stackEnd - stackStart : kStackBytes;
            w.BeginSection(w32dump::kMemory);
            w.Value(uint64_t(stackStart));
            w.ForeignBytes(reinterpret_cast<const void*>(stackStart), bytes);
            w.EndSection();
        }
    }

    w.BeginSection(w32dump::kModules);
    for (size_t i = 0; i < g_mapCount; ++i) {
        const Mapping& m = g_maps[i];
        if (!m.path || m.offset != 0)
            continue;
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j)
            seen = g_maps[j].path && g_maps[j].offset == 0 && strcmp(g_paths + g_maps[j].path, g_paths + m.path) == 0;
        if (seen)
            continue;
        uintptr_t end = m.end;
        for (size_t j = i + 1; j < g_mapCount && g_maps[j].path && strcmp(g_paths + g_maps[j].path, g_paths + m.path) == 0; ++j)
            end = g_maps[j].end;
        uint8_t id[32];
        const size_t idLength = BuildId(m.start, id);
        // Only executable images: a module without code is no module.
        bool code = false;
        for (size_t j = i; j < g_mapCount && g_maps[j].start < end; ++j)
            code = code || g_maps[j].executable;
        if (!code)
            continue;
        w.Value(uint64_t(m.start));
        w.Value(uint64_t(end));
        w.Value(uint8_t(idLength));
        w.Bytes(id, idLength);
        const size_t pathLength = strlen(g_paths + m.path);
        w.Value(uint16_t(pathLength));
        w.Bytes(g_paths + m.path, pathLength);
    }
    w.EndSection();
    w.PatchSectionCount(countAt);
    g_writing = false;
    if (!w.Ok()) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}
