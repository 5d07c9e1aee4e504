// The journal of the desktop's settings as the user had them, its writer,
// and the hive's desktop values a root journal keeps.
#include "win32/user/desktop/journal.h"

#include "win32/registry/hive.h"

#include <platform_process.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace w32u::desktop {

std::mutex& StoreMutex()
{
    static std::mutex mutex;
    return mutex;
}

UsersBefore& UsersBeforeChange()
{
    static auto* users = new UsersBefore;  // lives as long as the process
    return *users;
}

// Beside the layer's registry hives.
std::string JournalPath()
{
    return (std::filesystem::path(w32reg::Store::HivePath(HKEY_CURRENT_USER)).parent_path() / "desktop-saved")
        .string();
}

bool JournalExists() { return std::filesystem::exists(JournalPath()); }

std::string JournalOwner()
{
    std::istringstream in(ReadFile(JournalPath()));
    std::string owner;
    std::getline(in, owner);
    return owner;
}

// --- the journal's writer ------------------------------------------------------------
// Beside the journal, the process that changed the desktop: its pid and start
// time. Its journal is not put back while it runs: it sets the user's
// settings back itself, and another process's first look would take the
// desktop from under it.

namespace {

std::string RunPath() { return JournalPath() + "-run"; }

// A process's start time as /proc gives it (clock ticks since boot; the pid
// of an ended process may be given anew); empty when it has ended.
std::string ProcessStart(long pid)
{
    platform_process::ProcessRecord record;
    if (!platform_process::ParseProcessStat(ReadFile("/proc/" + std::to_string(pid) + "/stat"), record) ||
        record.state == 'Z' || record.state == 'X')
        return std::string();  // gone, or ended and not yet waited for
    return std::to_string(record.startTime);
}

}  // namespace

Writer JournalWriter()
{
    std::istringstream in(ReadFile(RunPath()));
    long pid = 0;
    std::string start;
    if (!(in >> pid >> start) || pid <= 0)
        return Writer::Gone;
    if (ProcessStart(pid) != start)
        return Writer::Gone;
    return pid == long(getpid()) ? Writer::Self : Writer::Running;
}

void WriteJournal(const std::string& owner, const std::string& body)
{
    const std::string path = JournalPath();
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    if (!JournalExists() || JournalWriter() == Writer::Gone) {
        WriteFile(RunPath() + ".new", std::to_string(getpid()) + " " + ProcessStart(getpid()) + "\n");
        std::filesystem::rename(RunPath() + ".new", RunPath(), ignored);
    }
    WriteFile(path + ".new", owner + "\n" + body);
    std::filesystem::rename(path + ".new", path, ignored);
}

void DropJournal()
{
    std::error_code ignored;
    std::filesystem::remove(JournalPath(), ignored);
    std::filesystem::remove(RunPath(), ignored);
}

void Replay(const DesktopProgramInfo& program, bool hive)
{
    const std::string text = ReadFile(JournalPath());
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    const std::string owner = line;
    DesktopProgram* const keeper = ProgramFor(owner);
    const bool running = !program.name.empty() && program.name == owner;
    bool done = true;
    HiveValues users;
    bool hasUsers = false;
    while (std::getline(in, line)) {
        if (line.rfind("root ", 0) == 0) {
            // Without a display the root waits for the next start.
            done = ReplayRootRecord(line) && done;
        } else if (line.rfind("hive ", 0) == 0 || line.rfind("shown ", 0) == 0) {
            HiveValue value;
            size_t index = 0;
            if (ReadHiveRecord(line.substr(line.find(' ') + 1), in, value, index) && line[0] == 'h')
                users[index] = value;
            hasUsers = hasUsers || line[0] == 'h';
        } else if (keeper) {
            keeper->ReplayRecord(line, in, running);
        }
    }
    if (hive && hasUsers)
        WriteHive(users);
    if (done)
        DropJournal();
}

// --- records -----------------------------------------------------------------------------

std::string FileRecord(const std::string& path, bool exists, const std::string& bytes)
{
    return exists ? "file " + path + "\n" + std::to_string(bytes.size()) + "\n" + bytes + "\n" : "nofile " + path + "\n";
}

std::string ReadFileRecord(std::istream& in)
{
    std::string count;
    std::getline(in, count);
    std::string bytes(size_t(std::max(0L, atol(count.c_str()))), '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

std::string JournalFileBytes(const std::string& text)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("file ", 0) == 0)
            return ReadFileRecord(in);
    return std::string();
}

std::string WasLine(const UsersBefore& was)
{
    return was.known ? "was " + std::to_string(was.colour) + " " + was.picture + "\n" : std::string();
}

bool JournalWas(const std::string& text, UsersBefore& was)
{
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    if (line.rfind("was ", 0) != 0)
        return false;
    std::istringstream fields(line.substr(4));
    was = UsersBefore();
    if (!(fields >> was.colour))
        return false;
    fields.get();
    std::getline(fields, was.picture);
    was.known = true;
    return true;
}

bool UsersOfJournal(const std::string& text, UsersBefore& users)
{
    std::istringstream in(text);
    std::string owner;
    std::getline(in, owner);
    users = UsersBefore();
    DesktopProgram* const keeper = ProgramFor(owner);
    return keeper && keeper->UsersOfJournal(text, users);
}

UsersBefore JournalsUsers(const std::string& text)
{
    UsersBefore was;
    if (!JournalWas(text, was))
        UsersOfJournal(text, was);
    return was;
}

// The style is not compared: the registry's style is the layer's, not the
// program's, and the user's own comes back with the file or properties.
bool SameSettings(const std::string& program, const std::string& picture)
{
    UsersBefore users;
    return JournalOwner() == program && UsersOfJournal(ReadFile(JournalPath()), users) && users.picture == picture;
}

// --- the hive's desktop values -------------------------------------------------------

const char* const kHiveNames[kHiveCount] = {"WallPaper", "WallpaperStyle", "TileWallpaper"};

HiveValues ReadHive()
{
    HiveValues values;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return values;
    for (size_t i = 0; i < kHiveCount; ++i) {
        DWORD type = 0, size = 0;
        if (RegQueryValueExA(key, kHiveNames[i], nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            continue;
        std::string bytes(size, '\0');
        if (RegQueryValueExA(key, kHiveNames[i], nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) !=
            ERROR_SUCCESS)
            continue;
        bytes.resize(std::min<size_t>(size, bytes.size()));
        values[i] = HiveValue{true, type, bytes};
    }
    RegCloseKey(key);
    return values;
}

void WriteHive(const HiveValues& values)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    for (size_t i = 0; i < kHiveCount; ++i) {
        const HiveValue& v = values[i];
        if (v.present)
            RegSetValueExA(key, kHiveNames[i], 0, v.type, reinterpret_cast<const BYTE*>(v.bytes.data()),
                           DWORD(v.bytes.size()));
        else
            RegDeleteValueA(key, kHiveNames[i]);
    }
    RegCloseKey(key);
}

std::string HiveText(const HiveValue& v)
{
    if (!v.present || (v.type != REG_SZ && v.type != REG_EXPAND_SZ))
        return std::string();
    return v.bytes.substr(0, std::min(v.bytes.find('\0'), size_t(MAX_PATH)));
}

std::string HiveRecords(const char* word, const HiveValues& values)
{
    std::string out;
    for (size_t i = 0; i < kHiveCount; ++i) {
        out += std::string(word) + " " + kHiveNames[i] + "\n";
        const HiveValue& v = values[i];
        out += v.present ? std::to_string(v.type) + " " + std::to_string(v.bytes.size()) + "\n" + v.bytes + "\n" : "-\n";
    }
    return out;
}

bool ReadHiveRecord(const std::string& name, std::istream& in, HiveValue& value, size_t& index)
{
    std::string head;
    std::getline(in, head);
    value = HiveValue();
    if (head != "-") {
        unsigned long type = 0, size = 0;
        std::istringstream(head) >> type >> size;
        value = HiveValue{true, DWORD(type), std::string(size, '\0')};
        in.read(value.bytes.data(), std::streamsize(size));
        std::getline(in, head);  // the bytes' own line end
    }
    index = size_t(std::find(kHiveNames, kHiveNames + kHiveCount, name) - kHiveNames);
    return index < kHiveCount;
}

}  // namespace w32u::desktop
