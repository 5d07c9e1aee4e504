// Processes of the machine: snapshots read from /proc, handles on processes
// opened by id, their image paths and their termination.
#include "crt.h"
#include "platform_process.h"
#include "platform_test.h"
#include "tlhelp32.h"
#include "win32/process/handles.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace platform_process {

namespace {

// Takes decimal digits only, so an empty string, a sign or a blank fails. The result is written
// only on success.
bool ParseUnsigned(std::string_view s, unsigned long long& out)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer input is refused
    // even when it is only leading zeros.
    if (s.empty() || s.size() > 20)
        return false;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        const unsigned long long next = v * 10 + static_cast<unsigned>(c - '0');
        // A wrapped value divided by ten cannot give back v: with v = 1844674407370955161 and the
        // digit 6, next becomes 0.
        if (next / 10 != v)
            return false;  // overflow
        v = next;
    }
    out = v;
    return true;
}

// Strips one leading minus and leaves the digits to ParseUnsigned, so a lone "-" fails as empty.
// The magnitude is capped at the largest signed value, which keeps both the cast and the negation
// in range.
bool ParseSigned(std::string_view s, long long& out)
{
    const bool negative = !s.empty() && s[0] == '-';
    unsigned long long v = 0;
    if (!ParseUnsigned(negative ? s.substr(1) : s, v) || v > 0x7FFFFFFFFFFFFFFFull)
        return false;
    out = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

// A path ending in a slash gives an empty name, which ExecutableName takes as a sign to try its
// next source.
std::string_view LastComponent(std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Expects "pid (name) state ppid ..." and builds a local record that is moved to the caller at the
// end, so a failed parse leaves the caller's record as it was.
bool ParseProcessStat(std::string_view text, ProcessRecord& out)
{
    // A process name may itself hold blanks and parentheses, so the name runs from the first '('
    // to the last ')': "12 (a) b) S 1" yields "a) b".
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open || open < 2 ||
        text[open - 1] != ' ')
        return false;
    unsigned long long pid = 0;
    if (!ParseUnsigned(text.substr(0, open - 1), pid) || pid > 0xFFFFFFFFull)
        return false;
    // The fields after the name, separated by single blanks: state, ppid, ...
    std::vector<std::string_view> fields;
    std::string_view rest = text.substr(close + 1);
    // The line break at the end would otherwise stick to the last field and make its number
    // unreadable.
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\0'))
        rest.remove_suffix(1);
    if (rest.empty() || rest[0] != ' ')
        return false;
    rest.remove_prefix(1);
    while (true) {
        const size_t blank = rest.find(' ');
        fields.push_back(rest.substr(0, blank));
        if (blank == std::string_view::npos)
            break;
        rest.remove_prefix(blank + 1);
    }
    // state (3), ppid (4), num_threads (20), starttime (22); exit_code (52)
    // exists on newer kernels.
    if (fields.size() < 20 || fields[0].size() != 1)
        return false;
    // The vector begins with field 3, so field n sits at index n - 3: ppid at 1, num_threads at
    // 17, starttime at 19.
    unsigned long long parent = 0, threads = 0, start = 0;
    if (!ParseUnsigned(fields[1], parent) || parent > 0xFFFFFFFFull || !ParseUnsigned(fields[17], threads) ||
        threads > 0xFFFFFFFFull || !ParseUnsigned(fields[19], start))
        return false;
    ProcessRecord record;
    record.pid = static_cast<DWORD>(pid);
    record.parentPid = static_cast<DWORD>(parent);
    record.state = fields[0][0];
    record.threads = static_cast<DWORD>(threads);
    record.startTime = start;
    long long status = 0;
    // The exit status is taken from a zombie only, from field 52 at index 49. A missing or odd
    // value does not fail the parse; waitStatus then keeps its initial value.
    if (record.state == 'Z' && fields.size() > 49 && ParseSigned(fields[49], status) && status >= 0 &&
        status <= 0xFFFF)
        record.waitStatus = static_cast<int>(status);
    record.shortName.assign(text.substr(open + 1, close - open - 1));
    out = std::move(record);
    return true;
}

// Tries the exe link, then the first argument, then the short name, and moves on whenever a source
// gives no name. "/usr/bin/foo (deleted)" gives "foo", since Linux adds that suffix once the file
// has been unlinked.
std::string ExecutableName(std::string_view exeLink, std::string_view cmdline, std::string_view shortName)
{
    constexpr std::string_view kDeleted = " (deleted)";
    if (!exeLink.empty()) {
        if (exeLink.size() > kDeleted.size() && exeLink.substr(exeLink.size() - kDeleted.size()) == kDeleted)
            exeLink.remove_suffix(kDeleted.size());
        const std::string_view name = LastComponent(exeLink);
        if (!name.empty())
            return std::string(name);
    }
    // Arguments in cmdline are separated by null bytes. Kernel threads have an empty cmdline and
    // so end up with the short name.
    const std::string_view first = cmdline.substr(0, cmdline.find('\0'));
    const std::string_view name = LastComponent(first);
    if (!name.empty())
        return std::string(name);
    return std::string(shortName);
}

}  // namespace platform_process

namespace {

// Guards g_procRoot. ProcRoot hands out a copy, so the lock is not held while files are read.
std::mutex g_procRootMutex;
std::string g_procRoot = "/proc";

std::string ProcRoot()
{
    std::lock_guard<std::mutex> lock(g_procRootMutex);
    return g_procRoot;
}

// Reads to the end of the stream instead of asking for a size, because files in /proc commonly
// report zero. True means that the file could be opened, even if it was empty.
bool ReadWhole(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// readlink adds no terminator, so the string is built from the returned length. Failure gives an
// empty string.
std::string ReadLink(const std::string& path)
{
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// On failure the record keeps what it held before, which Poll relies on when the process is gone.
bool ReadRecord(pid_t pid, platform_process::ProcessRecord& record)
{
    std::string text;
    return ReadWhole(ProcRoot() + "/" + std::to_string(pid) + "/stat", text) &&
           platform_process::ParseProcessStat(text, record);
}

// The entries are complete before the handle is registered; afterwards only the cursor moves,
// under the object's mutex.
class SnapshotObject : public w32::KernelObject {
public:
    bool TryAcquire() override { return false; }
    std::vector<PROCESSENTRY32> entries;
    size_t next = 0;
};

// A process opened by id. Only its parent can wait for it, so its end is
// seen in /proc: gone, a zombie, or another process under the same id.
class OpenedProcess : public w32::ProcessHandle {
public:
    // The id and start time together identify the process, since the system reuses ids.
    OpenedProcess(pid_t pid, unsigned long long startTime, DWORD access)
        : m_pid(pid), m_startTime(startTime), m_access(access)
    {
    }
    pid_t Pid() const override { return m_pid; }
    DWORD Access() const override { return m_access; }
    bool Ended() override
    {
        std::lock_guard<std::mutex> lock(m_state);
        return Poll();
    }
    DWORD ExitCode() override
    {
        std::lock_guard<std::mutex> lock(m_state);
        return Poll() ? m_exitCode : STILL_ACTIVE;
    }
    // Called before the signal is sent, so that a poll seeing the end at once already knows its
    // cause.
    void MarkKilled()
    {
        std::lock_guard<std::mutex> lock(m_state);
        m_killed = true;
    }

private:
    // The caller must hold m_state. Once an end is seen it is final and /proc is not read again,
    // so a later process under the same id cannot revive the handle.
    bool Poll()
    {
        if (m_ended)
            return true;
        platform_process::ProcessRecord record;
        if (ReadRecord(m_pid, record) && record.startTime == m_startTime && record.state != 'Z' &&
            record.state != 'X')
            return false;
        m_ended = true;
        // A kill through this handle reports 9 whatever /proc says. Otherwise the start time is
        // compared again, so that the status of a successor under the same id is not taken; with
        // no known status the code stays 0.
        if (m_killed)
            m_exitCode = 9;
        else if (record.startTime == m_startTime && record.waitStatus >= 0)
            m_exitCode = w32::ExitCodeFromWaitStatus(record.waitStatus);
        return true;
    }

    // Guards m_ended, m_killed and m_exitCode. The id, start time and access are fixed at
    // construction and read without it.
    std::mutex m_state;
    pid_t m_pid;
    unsigned long long m_startTime;
    DWORD m_access;
    bool m_ended = false;
    bool m_killed = false;
    DWORD m_exitCode = 0;
};

void Fill(PROCESSENTRY32& entry, const platform_process::ProcessRecord& record, const std::string& exeName)
{
    const DWORD size = entry.dwSize;
    // Clearing the whole entry also supplies the terminator for the name copied below, which is
    // cut to leave one byte for it.
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = size;
    entry.th32ProcessID = record.pid;
    entry.th32ParentProcessID = record.parentPid;
    entry.cntThreads = record.threads;
    entry.pcPriClassBase = 8;
    const size_t n = std::min(exeName.size(), sizeof entry.szExeFile - 1);
    std::memcpy(entry.szExeFile, exeName.data(), n);
}

BOOL NextEntry(HANDLE snapshot, LPPROCESSENTRY32 entry, bool first)
{
    auto object = w32::LookUpAs<SnapshotObject>(snapshot);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The caller must set dwSize beforehand, because the whole structure is overwritten below.
    if (!entry || entry->dwSize < sizeof(PROCESSENTRY32)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(object->m_mutex);
    if (first)
        object->next = 0;
    // The cursor stays at the end, so further calls keep failing until Process32First rewinds it.
    // An empty snapshot fails on the first call.
    if (object->next >= object->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    const DWORD size = entry->dwSize;
    *entry = object->entries[object->next++];
    entry->dwSize = size;
    return TRUE;
}

}  // namespace

namespace platform_test {

// Null or an empty string restores "/proc". Handles already open follow the new root at their next
// poll, while existing snapshots keep their entries.
void SetProcRoot(const char* directory)
{
    std::lock_guard<std::mutex> lock(g_procRootMutex);
    g_procRoot = directory && *directory ? directory : "/proc";
}

}  // namespace platform_test

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    const std::string root = ProcRoot();
    DIR* dir = opendir(root.c_str());
    if (!dir) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<pid_t> pids;
    while (const dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Only names that are wholly a positive number count: "self" has no digits to convert, and
        // "12abc" stops before its end.
        if (end != e->d_name && !*end && pid > 0)
            pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(dir);
    // readdir promises no order; sorting lists the processes by ascending id.
    std::sort(pids.begin(), pids.end());
    auto snapshot = std::make_shared<SnapshotObject>();
    for (pid_t pid : pids) {
        platform_process::ProcessRecord record;
        if (!ReadRecord(pid, record))
            continue;  // ended meanwhile, or unreadable
        const std::string base = root + "/" + std::to_string(pid);
        std::string cmdline;
        // A failed read is tolerated: cmdline stays empty and ExecutableName uses another source.
        ReadWhole(base + "/cmdline", cmdline);
        PROCESSENTRY32 entry{};
        entry.dwSize = sizeof entry;
        Fill(entry, record, platform_process::ExecutableName(ReadLink(base + "/exe"), cmdline, record.shortName));
        snapshot->entries.push_back(entry);
    }
    return w32::RegisterObject(snapshot);
}

BOOL WINAPI Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry)
{
    return NextEntry(snapshot, entry, true);
}

BOOL WINAPI Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry)
{
    return NextEntry(snapshot, entry, false);
}

HANDLE WINAPI OpenProcess(DWORD access, BOOL, DWORD processId)
{
    const pid_t pid = static_cast<pid_t>(processId);
    platform_process::ProcessRecord record;
    // The range check comes before any use of the id and keeps pid positive, since kill treats
    // zero and negative ids as process groups.
    if (processId == 0 || processId > 0x7FFFFFFF || !ReadRecord(pid, record) || record.state == 'Z') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Signal 0 delivers nothing and only tests existence and permission, so a missing right shows
    // up here and not first in TerminateProcess.
    if ((access & PROCESS_TERMINATE) && kill(pid, 0) != 0) {
        SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return w32::RegisterObject(std::make_shared<OpenedProcess>(pid, record.startTime, access));
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode)
{
    // _exit skips the flushing of stdio streams, hence the fflush. The parent sees only the low
    // eight bits of the code: 256 arrives as 0.
    if (process == GetCurrentProcess()) {
        fflush(nullptr);
        _exit(static_cast<int>(exitCode));
    }
    auto object = w32::LookUpAs<w32::ProcessHandle>(process);
    if (!object || !(object->Access() & PROCESS_TERMINATE)) {
        SetLastError(object ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Asked before the kill, because the id of an ended process may by now belong to another one.
    if (object->Ended()) {
        SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for an ended process
        return FALSE;
    }
    if (object->Pid() <= 0)
        return TRUE;  // a recorded start has nothing to end
    if (auto opened = std::dynamic_pointer_cast<OpenedProcess>(object))
        opened->MarkKilled();
    if (kill(object->Pid(), SIGKILL) != 0) {
        SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// On entry *size is the capacity with the terminator, on success the length without it: an
// 11-character path needs 12 and returns 11. A buffer that is too small leaves *size unchanged.
BOOL WINAPI QueryFullProcessImageNameA(HANDLE process, DWORD flags, LPSTR name, LPDWORD size)
{
    std::string path;
    if (process == GetCurrentProcess()) {
        // The own path comes from the real /proc, even when SetProcRoot has chosen another
        // directory.
        path = ReadLink("/proc/self/exe");
    } else {
        auto object = w32::LookUpAs<w32::ProcessHandle>(process);
        if (!object || object->Pid() <= 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        path = ReadLink(ProcRoot() + "/" + std::to_string(object->Pid()) + "/exe");
    }
    if (flags != 0 || !name || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    if (path.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (path.size() + 1 > *size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(name, path.c_str(), path.size() + 1);
    *size = static_cast<DWORD>(path.size());
    return TRUE;
}
