// The desktop's picture, style and colour where another program draws the
// desktop: pcmanfm (its running instance and its desktop settings file),
// xfdesktop (its xfconf backdrop properties), and the GNOME, Cinnamon and
// MATE background keys. Before the first change the user's own settings are
// kept in a journal beside the layer's registry; setting the user's values
// back (or the next process's first look, after a run that never did and has
// ended) puts the settings back as they were, byte for byte.
#include "win32/registry/hive.h"
#include "win32/user/user.h"

#include <platform_process.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace w32u {
namespace {

// The hive's desktop values a root journal keeps, each as stored or absent.
struct HiveValue {
    bool present = false;
    DWORD type = 0;
    std::string bytes;
    bool operator==(const HiveValue&) const = default;
};
constexpr size_t kHiveCount = 3;
const char* const kHiveNames[kHiveCount] = {"WallPaper", "WallpaperStyle", "TileWallpaper"};
using HiveValues = std::array<HiveValue, kHiveCount>;

std::mutex g_storeMutex;
bool g_journalChecked = false;
// Where no program draws the desktop: the store as read before the first
// change, in text and as the hive held it.
std::string g_usersStore;
HiveValues g_usersHive;
// The store this process took for the user's before another program's
// choice took its place there: setting it again means that choice.
std::string g_rootWas;
// The user's values on the desktop there was before the desktop program
// changed under this process: setting them again means the user's own
// settings on the desktop there is now.
struct UsersBefore {
    bool known = false;
    std::string picture;
    COLORREF colour = 0;
} g_usersBefore;
// Shows of the root in progress (made without the store's lock) and their
// count: a look at the root meanwhile cannot tell another's from ours.
int g_rootShowing = 0;
unsigned g_rootShows = 0;
// The picture this process last had the desktop program show: another
// shown while its journal is open is the user's choice.
struct Asked {
    bool known = false;
    std::string picture;
    int style = 0;  // the system's style it was asked in
    bool tile = false;
    std::string file;  // pcmanfm's settings as last seen since
} g_asked;
// The colour this process last had xfdesktop show, or saw there since.
struct AskedColour {
    bool known = false;
    COLORREF colour = 0;
} g_askedColour;

// Runs a program found on PATH; its exit code (-1 when it could not start)
// and what it printed.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr)
{
    // Closed on exec: a program another thread starts meanwhile must not
    // hold the write end, or the read below never sees its end.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    ssize_t got;
    while (r == 0 && (got = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, size_t(got));
    close(pipeFds[0]);
    if (r != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string ReadFile(const std::string& path, bool* exists = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (exists)
        *exists = bool(in);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return bool(out);
}

// Beside the layer's registry hives.
std::string JournalPath()
{
    return (std::filesystem::path(w32reg::Store::HivePath(HKEY_CURRENT_USER)).parent_path() / "desktop-saved")
        .string();
}

// --- style words ---------------------------------------------------------------------

// The system's "WallpaperStyle" (and "TileWallpaper") in each program's words.
struct StyleWord {
    int style;
    bool tile;
    const char* pcmanfm;
    int xfdesktop;
    const char* gnome;
};
const StyleWord kStyles[] = {
    {0, false, "center", 1, "centered"}, {0, true, "tile", 2, "wallpaper"}, {2, false, "stretch", 3, "stretched"},
    {6, false, "fit", 4, "scaled"},      {10, false, "crop", 5, "zoom"},    {22, false, "screen", 6, "spanned"},
};

const StyleWord& StyleOf(int style, bool tile)
{
    for (const StyleWord& s : kStyles)
        if (s.style == style && s.tile == tile)
            return s;
    return kStyles[style == 0 ? 0 : 2];
}

// --- pcmanfm -------------------------------------------------------------------------

std::string PcmanfmProfile(DWORD pid)
{
    // "--profile NAME" or "--profile=NAME" on its command line; "default" else.
    std::string cmdline = pid ? ReadFile("/proc/" + std::to_string(pid) + "/cmdline") : std::string();
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
        const size_t end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--profile" && i + 1 < args.size())
            return args[i + 1];
        if (args[i].rfind("--profile=", 0) == 0)
            return args[i].substr(10);
    }
    return "default";
}

std::string PcmanfmSettingsFile(DWORD pid)
{
    std::string config;
    if (const char* cfg = getenv("XDG_CONFIG_HOME"); cfg && *cfg)
        config = cfg;
    else if (const char* home = getenv("HOME"); home && *home)
        config = std::string(home) + "/.config";
    return config + "/pcmanfm/" + PcmanfmProfile(pid) + "/desktop-items-0.conf";
}

// A "key=value" of the file's "[*]" section; `found`: whether it has the key.
std::string PcmanfmValue(const std::string& text, const std::string& key, bool* found = nullptr)
{
    std::istringstream in(text);
    std::string line;
    bool common = false;
    if (found)
        *found = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (!line.empty() && line[0] == '[') {
            common = line == "[*]";
        } else if (common && line.rfind(key + "=", 0) == 0) {
            if (found)
                *found = true;
            return line.substr(key.size() + 1);
        }
    }
    return std::string();
}

bool ParseHexColour(const std::string& text, COLORREF& colour)
{
    if (text.size() != 7 || text[0] != '#')
        return false;
    const unsigned long v = strtoul(text.c_str() + 1, nullptr, 16);
    colour = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return true;
}

// Waits until the running instance has saved the mode and picture it was
// asked for. It saves once its main loop is idle again after taking the
// request, which on a busy machine comes seconds later and after it has
// drawn them; bytes written over the file before that save would be
// overwritten by it. A picture it cannot read it does not take.
bool WaitForSaved(const std::string& path, const std::string& picture, const std::string& mode)
{
    std::error_code ignored;
    const bool pictureTaken = !picture.empty() && std::filesystem::is_regular_file(picture, ignored);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::string text = ReadFile(path);
        if (PcmanfmValue(text, "wallpaper_mode") == mode && (!pictureTaken || PcmanfmValue(text, "wallpaper") == picture))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Shows the picture (none: the colour alone) in the given mode on pcmanfm's
// running instance and waits until it has saved them in its settings file.
bool PcmanfmShow(const std::string& path, const std::string& picture, const std::string& mode)
{
    std::vector<std::string> argv = {"pcmanfm", "--wallpaper-mode=" + mode};
    if (!picture.empty())
        argv.insert(argv.begin() + 1, "--set-wallpaper=" + picture);
    if (RunProgram(argv) != 0)
        return false;
    if (WaitForSaved(path, picture, mode))
        return true;
    Log("desktop: pcmanfm did not save \"%s\" (%s) in %s", picture.c_str(), mode.c_str(), path.c_str());
    return false;
}

// --- xfconf --------------------------------------------------------------------------

const char kXfChannel[] = "xfce4-desktop";
const char* const kXfProperties[] = {"last-image", "image-style", "color-style", "rgba1"};
// The colour xfdesktop draws where its settings name none. It goes on
// drawing the last colour it was given when that setting goes, so a colour
// set back to none is first set to this one.
constexpr COLORREF kXfOwnColour = RGB(0x15, 0x22, 0x33);

// A colour as xfconf-query prints the array.
std::string XfColourText(COLORREF colour)
{
    char text[128];
    snprintf(text, sizeof text, "Value is an array with 4 items:\n\n%f\n%f\n%f\n1.000000", GetRValue(colour) / 255.0,
             GetGValue(colour) / 255.0, GetBValue(colour) / 255.0);
    return text;
}

// The backdrop folders of every monitor and workspace there are, or the
// first monitor's first workspace when the channel has none yet.
std::vector<std::string> XfBackdrops()
{
    std::string list;
    RunProgram({"xfconf-query", "-c", kXfChannel, "-l"}, &list);
    std::vector<std::string> bases;
    std::istringstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("/backdrop/screen0/monitor", 0) != 0)
            continue;
        const size_t ws = line.find("/workspace");
        if (ws == std::string::npos)
            continue;
        const size_t end = line.find('/', ws + 1);
        const std::string base = line.substr(0, end);
        if (std::find(bases.begin(), bases.end(), base) == bases.end())
            bases.push_back(base);
    }
    if (bases.empty()) {
        const std::vector<Monitor> monitors = Monitors();
        for (const Monitor& m : monitors)
            bases.push_back("/backdrop/screen0/monitor" + m.name + "/workspace0");
    }
    return bases;
}

bool XfGet(const std::string& property, std::string& value)
{
    std::string out;
    if (RunProgram({"xfconf-query", "-c", kXfChannel, "-p", property}, &out) != 0)
        return false;
    value = Trim(out);
    return true;
}

// An array value as xfconf-query prints it: a heading line, then one item a line.
std::vector<std::string> ArrayItems(const std::string& printed)
{
    std::vector<std::string> items;
    std::istringstream in(printed);
    std::string line;
    bool heading = true;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (heading) {
            heading = line.rfind("Value is an array", 0) == 0;
            if (heading)
                continue;
            heading = false;
        }
        if (!line.empty())
            items.push_back(line);
    }
    return items;
}

// An "rgba1" value as printed: red, green and blue from 0 to 1.
bool XfColour(const std::string& printed, COLORREF& colour)
{
    const std::vector<std::string> items = ArrayItems(printed);
    if (items.size() < 3)
        return false;
    auto channel = [](const std::string& t) { return BYTE(std::clamp(atof(t.c_str()), 0.0, 1.0) * 255.0 + 0.5); };
    colour = RGB(channel(items[0]), channel(items[1]), channel(items[2]));
    return true;
}

int XfSet(const std::string& property, const std::string& value)
{
    const std::string name = property.substr(property.rfind('/') + 1);
    std::vector<std::string> argv = {"xfconf-query", "-c", kXfChannel, "-p", property, "-n"};
    if (name == "rgba1") {
        argv.push_back("-a");
        for (const std::string& item : ArrayItems(value))
            argv.insert(argv.end(), {"-t", "double", "-s", item});
    } else {
        argv.insert(argv.end(), {"-t", name == "last-image" ? "string" : "int", "-s", value});
    }
    return RunProgram(argv);
}

// --- gsettings -----------------------------------------------------------------------

struct GnomeKeys {
    const char* schema;
    const char* picture;
    bool uri;
    const char* path;  // the schema's keys in dconf
    // How the picture's options say "no picture"; MATE's have no such word
    // and take an empty file name.
    const char* none;
};

bool GnomeKeysOf(const std::string& program, GnomeKeys& keys)
{
    if (program == "caja")
        keys = {"org.mate.background", "picture-filename", false, "/org/mate/desktop/background/", nullptr};
    else if (program == "nemo-desktop" || program == "nemo")
        keys = {"org.cinnamon.desktop.background", "picture-uri", true, "/org/cinnamon/desktop/background/", "none"};
    else if (program == "nautilus" || program == "nautilus-desktop" || program == "ding" || program == "gjs")
        keys = {"org.gnome.desktop.background", "picture-uri", true, "/org/gnome/desktop/background/", "none"};
    else
        return false;
    return true;
}

// A string as gsettings prints it (in single quotes, or in double quotes
// when it holds a single one, with backslash escapes); other values as they are.
std::string Unquote(std::string s)
{
    s = Trim(s);
    if (s.size() < 2 || (s.front() != '\'' && s.front() != '"') || s.back() != s.front())
        return s;
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == '\\' && i + 2 < s.size())
            ++i;
        out += s[i];
    }
    return out;
}

// A text as a string value gsettings parses back to the same text.
std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// The picture key's value for a path (none: empty), and back: a "file" URI
// where the key holds one, its bytes outside the unreserved set escaped.
std::string GsPictureValue(const GnomeKeys& keys, const std::string& picture)
{
    if (!keys.uri || picture.empty())
        return Quote(picture);
    std::string uri = "file://";
    for (unsigned char c : picture) {
        if (isalnum(c) || strchr("/-._~", c)) {
            uri += char(c);
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return Quote(uri);
}

std::string GsPicture(const GnomeKeys& keys, const std::string& printed)
{
    std::string value = Unquote(printed);
    if (!keys.uri)
        return value;
    if (value.rfind("file://", 0) != 0)
        return value;  // no file of ours: kept as the key holds it
    std::string path;
    for (size_t i = 7; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && isxdigit(static_cast<unsigned char>(value[i + 1])) &&
            isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            path += char(strtoul(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            path += value[i];
        }
    }
    return path;
}

// A key's printed value; with `userSet`, whether the user set it rather
// than reading the schema's default. Only dconf tells that (its command's
// read is empty for a key never set); where it cannot, the key counts as set.
bool GsGet(const GnomeKeys& keys, const std::string& key, std::string& value, bool* userSet = nullptr)
{
    std::string out;
    if (RunProgram({"gsettings", "get", keys.schema, key}, &out) != 0)
        return false;
    value = Trim(out);
    if (userSet) {
        const char* backend = getenv("GSETTINGS_BACKEND");
        std::string own;
        *userSet = (backend && *backend && strcmp(backend, "dconf") != 0) ||
                   RunProgram({"dconf", "read", std::string(keys.path) + key}, &own) != 0 || !Trim(own).empty();
    }
    return true;
}

bool GsSet(const GnomeKeys& keys, const std::string& key, const std::string& printed)
{
    return RunProgram({"gsettings", "set", keys.schema, key, printed}) == 0;
}

// The background keys a journal keeps: the picture, how it is laid out, the
// colour and its shading (a gradient would leave the colour only at one edge).
const char* const kGsKeptKeys[] = {"picture-options", "primary-color", "color-shading-type"};

// A journal's record of a key: "gsettings SCHEMA KEY VALUE" for a key the
// user set; "gsettings-unset SCHEMA KEY VALUE" for one never set, with the
// default it reads as, so that setting it back leaves it unset.
struct GsRecord {
    bool userSet = true;
    std::string schema, key;
    std::string value;  // as gsettings prints it
};

std::string GsRecordLine(const GsRecord& r)
{
    return (r.userSet ? "gsettings " : "gsettings-unset ") + r.schema + " " + r.key + " " + r.value + "\n";
}

// False for a line that is no such record.
bool ParseGsRecord(const std::string& line, GsRecord& r)
{
    r.userSet = line.rfind("gsettings ", 0) == 0;
    if (!r.userSet && line.rfind("gsettings-unset ", 0) != 0)
        return false;
    std::istringstream fields(line.substr(r.userSet ? 10 : 16));
    fields >> r.schema >> r.key >> std::ws;
    std::getline(fields, r.value);
    r.value = Trim(r.value);
    return !r.key.empty();
}

std::string GsJournalBody(const GnomeKeys& keys)
{
    std::string body;
    std::vector<std::string> names = {keys.picture};
    names.insert(names.end(), std::begin(kGsKeptKeys), std::end(kGsKeptKeys));
    for (const std::string& key : names) {
        GsRecord r{true, keys.schema, key, {}};
        if (GsGet(keys, key, r.value, &r.userSet))
            body += GsRecordLine(r);
    }
    return body;
}

// --- the journal ----------------------------------------------------------------------
// First line: the program; then "file PATH" followed by a line with the
// byte count and the bytes, or "xfconf PROPERTY" followed by "-" (absent)
// or "=" and the printed value up to a line "."; or "gsettings SCHEMA KEY
// VALUE" ("gsettings-unset SCHEMA KEY VALUE": a key the user never set).

// The bytes of a "file" record, read after its "file PATH" line.
std::string ReadFileRecord(std::istream& in)
{
    std::string count;
    std::getline(in, count);
    std::string bytes(size_t(std::max(0L, atol(count.c_str()))), '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

// The bytes of a journal's "file" record; empty without one.
std::string JournalFileBytes(const std::string& text)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("file ", 0) == 0)
            return ReadFileRecord(in);
    return std::string();
}

// The printed value of an "xfconf" record, read after its "xfconf PROPERTY"
// line; false when the record says the property was absent.
bool ReadXfRecord(std::istream& in, std::string& value)
{
    std::string line;
    std::getline(in, line);
    value.clear();
    if (line != "=")
        return false;
    while (std::getline(in, line) && line != ".")
        value += line + "\n";
    return true;
}

bool JournalExists() { return std::filesystem::exists(JournalPath()); }

// --- the journal's writer ------------------------------------------------------------
// Beside the journal, the process that changed the desktop: its pid and start
// time. Its journal is not put back while it runs: it sets the user's
// settings back itself, and another process's first look would take the
// desktop from under it.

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

enum class Writer { Gone, Self, Running };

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

// Writes the journal whole; this process becomes its writer unless another
// that still runs is.
void WriteJournal(const std::string& program, const std::string& body)
{
    const std::string path = JournalPath();
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    if (!JournalExists() || JournalWriter() == Writer::Gone) {
        WriteFile(RunPath() + ".new", std::to_string(getpid()) + " " + ProcessStart(getpid()) + "\n");
        std::filesystem::rename(RunPath() + ".new", RunPath(), ignored);
    }
    WriteFile(path + ".new", program + "\n" + body);
    std::filesystem::rename(path + ".new", path, ignored);
}

void DropJournal()
{
    std::error_code ignored;
    std::filesystem::remove(JournalPath(), ignored);
    std::filesystem::remove(RunPath(), ignored);
}

// --- the hive's desktop values -------------------------------------------------------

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

// A value as the desktop reads it: a text up to its first zero.
std::string HiveText(const HiveValue& v)
{
    if (!v.present || (v.type != REG_SZ && v.type != REG_EXPAND_SZ))
        return std::string();
    return v.bytes.substr(0, std::min(v.bytes.find('\0'), size_t(MAX_PATH)));
}

// --- a root journal ------------------------------------------------------------------
// "root XROOT ESETROOT MARK" (the user's pixmaps, ours shown by its mark,
// 0: none), "store TEXT" (the user's store as LayOutDesktopStore writes it),
// then each hive value as the user had it ("hive NAME") and as the writer
// last showed it ("shown NAME"): followed by "-" (absent) or "TYPE SIZE",
// the bytes and a line end.

struct RootJournal {
    unsigned long xroot = 0, esetroot = 0, mark = 0;
    // "was TEXT": the store its writer took for the user's before another
    // program's choice took its place (empty: none did).
    std::string store, was;
    bool hasUsers = false, hasShown = false;
    HiveValues users, shown;
};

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

// The value after its "hive" or "shown" line; false with the name unknown.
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

bool ParseRootJournal(const std::string& text, RootJournal& j)
{
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    if (line != "root")
        return false;  // another program's settings are in the journal
    bool root = false, store = false;
    while (std::getline(in, line)) {
        if (line.rfind("root ", 0) == 0) {
            std::istringstream(line.substr(5)) >> j.xroot >> j.esetroot >> j.mark;
            root = true;
        } else if (line.rfind("store ", 0) == 0) {
            j.store = line.substr(6);
            store = true;
        } else if (line.rfind("was ", 0) == 0) {
            j.was = line.substr(4);
        } else if (line.rfind("hive ", 0) == 0 || line.rfind("shown ", 0) == 0) {
            const bool users = line[0] == 'h';
            HiveValue value;
            size_t index = 0;
            if (ReadHiveRecord(line.substr(line.find(' ') + 1), in, value, index)) {
                (users ? j.users : j.shown)[index] = value;
                (users ? j.hasUsers : j.hasShown) = true;
            }
        }
    }
    return root && store;
}

bool ReadRootJournal(RootJournal& j) { return ParseRootJournal(ReadFile(JournalPath()), j); }

void WriteRootJournal(const RootJournal& j)
{
    std::string body = "root " + std::to_string(j.xroot) + " " + std::to_string(j.esetroot) + " " +
                       std::to_string(j.mark) + "\nstore " + j.store + "\n";
    if (!j.was.empty())
        body += "was " + j.was + "\n";
    if (j.hasUsers)
        body += HiveRecords("hive", j.users);
    if (j.hasShown)
        body += HiveRecords("shown", j.shown);
    WriteJournal("root", body);
}

// An xfconf record of a journal: "xfconf PROPERTY", then "-" (absent) or
// "=" and the printed value up to a line ".".
std::string XfRecord(const std::string& property, bool present, const std::string& printed)
{
    if (!present)
        return "xfconf " + property + "\n-\n";
    return "xfconf " + property + "\n=\n" + printed + (printed.empty() || printed.back() != '\n' ? "\n" : "") + ".\n";
}

// A journal's xfconf records by property.
std::map<std::string, std::string> XfRecords(const std::string& text)
{
    std::map<std::string, std::string> records;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("xfconf ", 0) != 0)
            continue;
        const std::string property = line.substr(7);
        std::string value;
        const bool present = ReadXfRecord(in, value);
        records[property] = XfRecord(property, present, value);
    }
    return records;
}

// The backdrops' properties as they are, but those in `kept`, which stay as recorded.
std::string XfJournalBody(const std::vector<std::string>& bases, const std::map<std::string, std::string>& kept = {})
{
    std::string body;
    for (const std::string& base : bases)
        for (const char* name : kXfProperties) {
            const std::string property = base + "/" + name;
            if (const auto k = kept.find(property); k != kept.end()) {
                body += k->second;
                continue;
            }
            std::string out;
            const bool present = RunProgram({"xfconf-query", "-c", kXfChannel, "-p", property}, &out) == 0;
            body += XfRecord(property, present, out);
        }
    return body;
}

// The value a record holds; empty when absent.
std::string XfRecordValue(const std::string& record)
{
    const size_t at = record.find("\n=\n");
    return at == std::string::npos ? std::string() : Trim(record.substr(at + 3, record.size() - at - 3 - 2));
}

// A journal's xfconf records of the colour (rgba1, color-style), or all the others.
std::map<std::string, std::string> XfColourRecords(const std::string& text, bool colour)
{
    std::map<std::string, std::string> records = XfRecords(text);
    for (auto it = records.begin(); it != records.end();) {
        const std::string name = it->first.substr(it->first.rfind('/') + 1);
        it = (name == "rgba1" || name == "color-style") == colour ? std::next(it) : records.erase(it);
    }
    return records;
}

// Puts back what the journal kept, on the running desktop program too; the
// hive's desktop values with `hive` (a run that ended without setting them
// back left its own there).
void Replay(const DesktopProgramInfo& program, bool hive = false)
{
    const std::string text = ReadFile(JournalPath());
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    const std::string owner = line;
    bool done = true;
    HiveValues users;
    bool hasUsers = false;
    while (std::getline(in, line)) {
        if (line.rfind("root ", 0) == 0) {
            unsigned long xroot = 0, esetroot = 0, mark = 0;
            std::istringstream(line.substr(5)) >> xroot >> esetroot >> mark;
            // Without a display the root waits for the next start.
            done = XRestoreRootBackground(xroot, esetroot, mark) && done;
        } else if (line.rfind("file ", 0) == 0) {
            const std::string path = line.substr(5);
            const std::string bytes = ReadFileRecord(in);
            std::getline(in, line);  // the bytes' own line end
            if (owner == "pcmanfm" && program.name == "pcmanfm") {
                // The running instance shows the saved picture and mode, then
                // its file gets its old bytes back once it has written it.
                const std::string mode = PcmanfmValue(bytes, "wallpaper_mode");
                PcmanfmShow(path, PcmanfmValue(bytes, "wallpaper"), mode.empty() ? "color" : mode);
            }
            WriteFile(path, bytes);
        } else if (line.rfind("nofile ", 0) == 0) {
            // The user had no file: the running instance goes back to its
            // own default (the colour alone), and the file it writes for
            // that, which would name our picture, goes.
            const std::string path = line.substr(7);
            if (owner == "pcmanfm" && program.name == "pcmanfm")
                PcmanfmShow(path, std::string(), "color");
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        } else if (line.rfind("xfconf ", 0) == 0) {
            const std::string property = line.substr(7);
            std::string value;
            if (ReadXfRecord(in, value)) {
                XfSet(property, Trim(value));
            } else {
                std::string now;
                if (property.size() > 6 && property.compare(property.size() - 6, 6, "/rgba1") == 0 && XfGet(property, now))
                    XfSet(property, XfColourText(kXfOwnColour));
                RunProgram({"xfconf-query", "-c", kXfChannel, "-p", property, "-r"});
            }
        } else if (line.rfind("hive ", 0) == 0 || line.rfind("shown ", 0) == 0) {
            HiveValue value;
            size_t index = 0;
            if (ReadHiveRecord(line.substr(line.find(' ') + 1), in, value, index) && line[0] == 'h')
                users[index] = value;
            hasUsers = hasUsers || line[0] == 'h';
        } else if (GsRecord r; ParseGsRecord(line, r)) {
            if (r.userSet)
                RunProgram({"gsettings", "set", r.schema, r.key, r.value});
            else
                RunProgram({"gsettings", "reset", r.schema, r.key});
        }
    }
    if (hive && hasUsers)
        WriteHive(users);
    if (done)
        DropJournal();
}

std::string JournalOwner()
{
    std::istringstream in(ReadFile(JournalPath()));
    std::string owner;
    std::getline(in, owner);
    return owner;
}

// The user's values as a desktop program's journal kept them: what this
// process read from that desktop before its first change there.
bool UsersOfJournal(const std::string& text, UsersBefore& users)
{
    std::istringstream in(text);
    std::string owner, line;
    std::getline(in, owner);
    users = UsersBefore();
    if (owner == "pcmanfm") {
        const std::string bytes = JournalFileBytes(text);
        // No file: pcmanfm's own default, the colour alone, black.
        const std::string mode = PcmanfmValue(bytes, "wallpaper_mode");
        users.picture = mode.empty() || mode == "color" ? std::string() : PcmanfmValue(bytes, "wallpaper");
        users.colour = RGB(0, 0, 0);
        ParseHexColour(PcmanfmValue(bytes, "desktop_bg"), users.colour);
        users.known = true;
        return true;
    }
    GnomeKeys keys;
    if (GnomeKeysOf(owner, keys)) {
        // A picture not shown ("none") reads as none, as the desktop store reads it.
        std::string options;
        for (GsRecord r; std::getline(in, line);) {
            if (!ParseGsRecord(line, r))
                continue;
            if (r.key == keys.picture)
                users.picture = GsPicture(keys, r.value);
            else if (r.key == "picture-options")
                options = Unquote(r.value);
            else if (r.key == "primary-color")
                ParseHexColour(Unquote(r.value), users.colour);
        }
        if (options == "none")
            users.picture.clear();
        users.known = true;
        return true;
    }
    if (owner != "xfdesktop")
        return false;
    // The first backdrop's values, as the desktop store reads them.
    bool picture = false, style = false, colour = false;
    while (std::getline(in, line)) {
        if (line.rfind("xfconf ", 0) != 0)
            continue;
        const std::string name = line.substr(line.rfind('/') + 1);
        std::string value;
        const bool present = ReadXfRecord(in, value);
        value = Trim(value);
        if (name == "last-image" && !picture) {
            picture = true;
            users.picture = value;
        } else if (name == "image-style" && !style && present) {
            style = true;
            if (atoi(value.c_str()) == 0)  // no picture shown
                users.picture.clear();
        } else if (name == "rgba1" && !colour && present) {
            colour = XfColour(value, users.colour);
        }
    }
    users.known = true;
    return true;
}

// What is asked is the user's own picture as the journal of `program` kept
// it. The style is not compared: the registry's style is the layer's, not
// the program's, and the user's own comes back with the file or properties.
bool SameSettings(const std::string& program, const std::string& picture)
{
    UsersBefore users;
    return JournalOwner() == program && UsersOfJournal(ReadFile(JournalPath()), users) && users.picture == picture;
}

// --- another program's choice --------------------------------------------------------
// A desktop program's journal may hold, on its second line, "was COLOUR
// PICTURE": the values its writer takes for the user's own (what it read
// before its first change), kept when another program's choice of picture
// took their place: the writer setting them again means that choice.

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

// The journal's writer hears of another program's choice: the values it
// took for the user's own mean that choice from then on. The store's lock is held.
void AdoptChoice(const std::string& program)
{
    UsersBefore was;
    if (JournalExists() && JournalOwner() == program && JournalWriter() == Writer::Self &&
        JournalWas(ReadFile(JournalPath()), was))
        g_usersBefore = was;
}

std::string FileRecord(const std::string& path, bool exists, const std::string& bytes)
{
    return exists ? "file " + path + "\n" + std::to_string(bytes.size()) + "\n" + bytes + "\n" : "nofile " + path + "\n";
}

// A key's value as a gsettings journal kept it (set by the user or not),
// unquoted; false without one.
bool JournalGsetting(const std::string& text, const std::string& schema, const std::string& key, std::string& value)
{
    bool found = false;
    std::istringstream in(text);
    GsRecord r;
    for (std::string line; std::getline(in, line);)
        if (ParseGsRecord(line, r) && r.schema == schema && r.key == key) {
            value = Unquote(r.value);
            found = true;
        }
    return found;
}

// A gsettings journal once another program's picture is the user's choice:
// the picture and its options as they are now; the colour and its shading
// as the journal `old` kept them (the run's key goes with its end).
std::string GsChoiceBody(const GnomeKeys& keys, const std::string& old)
{
    std::string body;
    for (const std::string key : {keys.picture, "picture-options"}) {
        GsRecord r{true, keys.schema, key, {}};
        if (GsGet(keys, key, r.value))
            body += GsRecordLine(r);
    }
    std::istringstream in(old);
    GsRecord r;
    for (std::string line; std::getline(in, line);)
        if (ParseGsRecord(line, r) && r.schema == keys.schema && (r.key == "primary-color" || r.key == "color-shading-type"))
            body += GsRecordLine(r);
    return body;
}

// The values the journal's writer took for the user's own: its "was" line,
// else what the journal kept.
UsersBefore JournalsUsers(const std::string& text)
{
    UsersBefore was;
    if (!JournalWas(text, was))
        UsersOfJournal(text, was);
    return was;
}

// The journal made to hold the desktop as it shows the user's choice now,
// with the user's colour where the run changed it (`old`: the journal before),
// and `was`, the values the run took for the user's own. The store's lock is held.
bool JournalChoice(const DesktopProgramInfo& program, const std::string& old, const UsersBefore& was,
                   const std::vector<std::string>& xfBases)
{
    if (program.name == "pcmanfm") {
        const std::string path = PcmanfmSettingsFile(program.pid);
        bool exists = false;
        const std::string now = ReadFile(path, &exists);
        WriteJournal("pcmanfm", WasLine(was) + FileRecord(path, exists, now));
        return true;
    }
    if (program.name == "xfdesktop") {
        if (xfBases.empty())
            return false;
        // The colour stays the user's: the run's key goes with its end.
        WriteJournal("xfdesktop", WasLine(was) + XfJournalBody(xfBases, XfColourRecords(old, true)));
        return true;
    }
    GnomeKeys keys;
    if (!GnomeKeysOf(program.name, keys))
        return false;
    WriteJournal(program.name, WasLine(was) + GsChoiceBody(keys, old));
    return true;
}

// The style of a picture as the journal `old` kept it for the user, in each
// program's words; empty (0) where the user showed no picture.
std::string UsersPcmanfmMode(const std::string& old)
{
    const std::string mode = PcmanfmValue(JournalFileBytes(old), "wallpaper_mode");
    return mode == "color" ? std::string() : mode;
}

int UsersXfStyle(const std::string& old, const std::vector<std::string>& xfBases)
{
    return xfBases.empty() ? 0 : atoi(XfRecordValue(XfRecords(old)[xfBases[0] + "/image-style"]).c_str());
}

std::string UsersGsOptions(const GnomeKeys& keys, const std::string& old)
{
    std::string options;
    JournalGsetting(old, keys.schema, "picture-options", options);
    return options == "none" ? std::string() : options;
}

// `picture` in the style the journal `old` kept for the user; nothing where
// it kept none (the user showed no picture). The store's lock is held.
void ShowUsersStyle(const DesktopProgramInfo& program, const std::string& picture, const std::string& old,
                    const std::vector<std::string>& xfBases)
{
    if (program.name == "pcmanfm") {
        if (const std::string mode = UsersPcmanfmMode(old); !mode.empty())
            PcmanfmShow(PcmanfmSettingsFile(program.pid), picture, mode);
        return;
    }
    if (program.name == "xfdesktop") {
        if (const int word = UsersXfStyle(old, xfBases); word != 0)
            for (const std::string& base : xfBases)
                XfSet(base + "/image-style", std::to_string(word));
        return;
    }
    GnomeKeys keys;
    if (GnomeKeysOf(program.name, keys))
        if (const std::string options = UsersGsOptions(keys, old); !options.empty())
            GsSet(keys, "picture-options", Quote(options));
}

// pcmanfm's settings `now` with the picture and mode of `users` (the user's
// file; empty: none, pcmanfm's own colour alone) in the "[*]" section: each
// line in its place, one `now` lacks first in the section, one `users`
// lacks gone.
std::string PcmanfmWithPicture(const std::string& now, const std::string& users)
{
    const char* const keys[] = {"wallpaper_mode", "wallpaper"};
    std::string lines[2];
    std::string missing;
    for (int k = 0; k < 2; ++k) {
        bool found = false, has = false;
        const std::string value = PcmanfmValue(users, keys[k], &found);
        if (found)
            lines[k] = std::string(keys[k]) + "=" + value;
        else if (users.empty() && k == 0)
            lines[k] = "wallpaper_mode=color";
        PcmanfmValue(now, keys[k], &has);
        if (!lines[k].empty() && !has)
            missing += lines[k] + "\n";
    }
    std::istringstream in(now);
    std::string out, line;
    bool common = false;
    while (std::getline(in, line)) {
        const std::string end = in.eof() ? "" : "\n";
        const std::string trimmed = Trim(line);
        if (!trimmed.empty() && trimmed[0] == '[')
            common = trimmed == "[*]";
        int key = -1;
        for (int k = 0; common && k < 2; ++k)
            if (trimmed.rfind(std::string(keys[k]) + "=", 0) == 0)
                key = k;
        if (key < 0)
            out += line + end;
        else if (!lines[key].empty())
            out += lines[key] + end;
        if (trimmed == "[*]") {
            out += missing;
            missing.clear();
        }
    }
    return out;
}

// The user set xfdesktop's colour while the run shows its own: the journal
// keeps that colour, which the run's end then leaves (a run puts its colour
// back only while its key shows). The store's lock is held.
void KeepUsersXfColour(const std::vector<std::string>& xfBases, const std::string& old)
{
    std::string value;
    COLORREF now = 0;
    if (!g_askedColour.known || xfBases.empty() || !XfGet(xfBases[0] + "/rgba1", value) || !XfColour(value, now) ||
        now == g_askedColour.colour)
        return;
    g_askedColour.colour = now;
    // The values the run read first mean this choice from now on: the run
    // setting its colour back after its picture must leave it.
    WriteJournal("xfdesktop", WasLine(JournalsUsers(old)) + XfJournalBody(xfBases, XfColourRecords(old, false)));
}

// pcmanfm's settings changed while the run shows its picture, the picture
// aside (the user moved an icon or changed a preference): the journal keeps
// those changes, with the user's own picture and mode, so that the run's end
// takes back only what the run changed. The store's lock is held.
void KeepOtherPcmanfmChanges(const DesktopProgramInfo& program, const std::string& old)
{
    const std::string path = PcmanfmSettingsFile(program.pid);
    bool exists = false;
    const std::string now = ReadFile(path, &exists);
    if (!exists || now == g_asked.file)
        return;
    g_asked.file = now;
    UsersBefore was;
    const std::string wasLine = JournalWas(old, was) ? WasLine(was) : std::string();
    WriteJournal("pcmanfm", wasLine + FileRecord(path, true, PcmanfmWithPicture(now, JournalFileBytes(old))));
}

// Another program sets the desktop picture while the run that changed the
// desktop still runs: the user chose it, and it stays. Asked in the style the
// run shows, it takes the user's own style. The journal then holds the
// desktop as it shows the choice, with the user's colour, so that the run
// setting its values back (or the next start after a kill) leaves the choice
// in place. The store's lock is held.
bool TakeOver(const DesktopProgramInfo& program, const std::string& picture, const StyleWord& style,
              const std::vector<std::string>& xfBases)
{
    const std::string old = ReadFile(JournalPath());
    const UsersBefore was = JournalsUsers(old);
    Trace("desktop: another program set the desktop picture; the user's desktop is now its choice");
    if (program.name == "pcmanfm") {
        const std::string path = PcmanfmSettingsFile(program.pid);
        const std::string usersMode = UsersPcmanfmMode(old);
        std::string mode = picture.empty() ? "color" : style.pcmanfm;
        if (!picture.empty() && mode == PcmanfmValue(ReadFile(path), "wallpaper_mode") && !usersMode.empty())
            mode = usersMode;
        // A picture it did not take (one it cannot read) is no choice: the
        // journal stays as it was, and the run's stop brings the user's own.
        if (!PcmanfmShow(path, picture, mode))
            return false;
        if (!picture.empty() && PcmanfmValue(ReadFile(path), "wallpaper") != picture)
            return false;
        return JournalChoice(program, old, was, xfBases);
    }
    if (program.name == "xfdesktop") {
        if (xfBases.empty())
            return false;
        int word = picture.empty() ? 0 : style.xfdesktop;
        std::string current;
        const int usersWord = UsersXfStyle(old, xfBases);
        if (word != 0 && XfGet(xfBases[0] + "/image-style", current) && atoi(current.c_str()) == word && usersWord != 0)
            word = usersWord;
        bool ok = true;
        for (const std::string& base : xfBases) {
            ok = XfSet(base + "/last-image", picture) == 0 && ok;
            ok = XfSet(base + "/image-style", std::to_string(word)) == 0 && ok;
        }
        return ok && JournalChoice(program, old, was, xfBases);
    }
    GnomeKeys keys;
    if (!GnomeKeysOf(program.name, keys))
        return false;
    bool ok = false;
    if (picture.empty() && !keys.none) {
        ok = GsSet(keys, keys.picture, Quote(""));
    } else {
        std::string options = picture.empty() ? keys.none : style.gnome, current;
        const std::string users = UsersGsOptions(keys, old);
        if (!picture.empty() && GsGet(keys, "picture-options", current) && Unquote(current) == options && !users.empty())
            options = users;
        ok = GsSet(keys, keys.picture, GsPictureValue(keys, picture)) && GsSet(keys, "picture-options", Quote(options));
    }
    return ok && JournalChoice(program, old, was, xfBases);
}

// The picture the desktop program shows, and its style as the system's.
bool ShownPicture(const DesktopProgramInfo& program, const std::vector<std::string>& xfBases, std::string& picture,
                  int& style, bool& tile)
{
    style = 0;
    tile = false;
    // The system's style for the first program's word that matches; unchanged when none does.
    auto fromWord = [&](auto match) {
        for (const StyleWord& s : kStyles)
            if (match(s)) {
                style = s.style;
                tile = s.tile;
                return;
            }
    };
    if (program.name == "pcmanfm") {
        const std::string text = ReadFile(PcmanfmSettingsFile(program.pid));
        const std::string mode = PcmanfmValue(text, "wallpaper_mode");
        picture = mode == "color" ? std::string() : PcmanfmValue(text, "wallpaper");
        fromWord([&](const StyleWord& s) { return mode == s.pcmanfm; });
        return true;
    }
    if (program.name == "xfdesktop") {
        const std::vector<std::string>& bases = xfBases;
        std::string value;
        picture.clear();
        if (!bases.empty() && XfGet(bases[0] + "/last-image", value))
            picture = value;
        if (!bases.empty() && XfGet(bases[0] + "/image-style", value)) {
            const int word = atoi(value.c_str());
            if (word == 0)
                picture.clear();
            fromWord([&](const StyleWord& s) { return s.xfdesktop == word; });
        }
        return true;
    }
    GnomeKeys keys;
    if (GnomeKeysOf(program.name, keys)) {
        std::string out;
        if (!GsGet(keys, keys.picture, out))
            return false;
        picture = GsPicture(keys, out);
        if (GsGet(keys, "picture-options", out)) {
            const std::string word = Unquote(out);
            if (word == "none")
                picture.clear();  // the colour alone
            fromWord([&](const StyleWord& s) { return word == s.gnome; });
        }
        return true;
    }
    return false;
}

// Sets the picture; the store's lock is held.
bool SetPicture(const DesktopProgramInfo& program, const std::string& picture, const StyleWord& style,
                const std::vector<std::string>& xfBases)
{
    AdoptChoice(program.name);
    if (g_usersBefore.known && picture == g_usersBefore.picture) {
        if (JournalExists() && JournalOwner() == program.name)
            Replay(program);
        return true;
    }
    if (JournalExists() && JournalOwner() == program.name && JournalWriter() == Writer::Running &&
        !SameSettings(program.name, picture))
        return TakeOver(program, picture, style, xfBases);
    if (program.name == "pcmanfm") {
        const std::string path = PcmanfmSettingsFile(program.pid);
        bool exists = false;
        const std::string before = ReadFile(path, &exists);
        const std::string mode = PcmanfmValue(before, "wallpaper_mode");
        if ((mode == "color" ? std::string() : PcmanfmValue(before, "wallpaper")) == picture &&
            (picture.empty() || mode == style.pcmanfm))
            return true;  // shown already: the file stays as it is
        const bool restoring = JournalExists() && SameSettings("pcmanfm", picture);
        if (restoring) {
            Replay(program);
            return true;
        }
        if (!JournalExists())
            WriteJournal("pcmanfm", WasLine(g_usersBefore) + FileRecord(path, exists, before));
        return PcmanfmShow(path, picture, picture.empty() ? "color" : style.pcmanfm);
    }
    if (program.name == "xfdesktop") {
        const std::vector<std::string>& bases = xfBases;
        if (JournalExists() && SameSettings("xfdesktop", picture)) {
            Replay(program);
            return true;
        }
        if (!JournalExists())
            WriteJournal("xfdesktop", WasLine(g_usersBefore) + XfJournalBody(bases));
        bool ok = true;
        for (const std::string& base : bases) {
            ok = XfSet(base + "/last-image", picture) == 0 && ok;
            ok = XfSet(base + "/image-style", std::to_string(picture.empty() ? 0 : style.xfdesktop)) == 0 && ok;
        }
        return ok;
    }
    GnomeKeys keys;
    if (GnomeKeysOf(program.name, keys)) {
        if (JournalExists() && SameSettings(program.name, picture)) {
            Replay(program);
            return true;
        }
        if (!JournalExists())
            WriteJournal(program.name, WasLine(g_usersBefore) + GsJournalBody(keys));
        if (picture.empty() && !keys.none)
            return GsSet(keys, keys.picture, Quote(""));
        return GsSet(keys, keys.picture, GsPictureValue(keys, picture)) &&
               GsSet(keys, "picture-options", Quote(picture.empty() ? keys.none : style.gnome));
    }
    return false;
}

}  // namespace

// First look of a process at the desktop: a run that ended without putting
// the user's settings back left its journal; they come back now.
void DesktopStoreRecover(const DesktopProgramInfo& program)
{
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (g_journalChecked)
        return;
    // A desktop program's journal waits for that program; the root's is put
    // back wherever no program draws the desktop.
    if (program.name.empty() && JournalExists() && (JournalOwner() != "root" || !W32XDisplay()))
        return;
    g_journalChecked = true;
    if (!JournalExists())
        return;
    if (JournalWriter() != Writer::Gone) {
        Trace("desktop: the desktop settings are changed by a run that still runs");
        return;
    }
    Trace("desktop: putting back the desktop settings a run before left changed");
    Replay(program, true);
}

void DesktopStoreRecoverWithoutDisplay()
{
    std::lock_guard<std::mutex> lock(g_storeMutex);
    // No running program: its settings alone.
    if (JournalExists() && JournalWriter() != Writer::Running)
        Replay(DesktopProgramInfo(), true);
}

bool DesktopStoreGetPicture(const DesktopProgramInfo& program, std::string& picture, int& style, bool& tile)
{
    DesktopStoreRecover(program);
    return ShownPicture(program, program.name == "xfdesktop" ? XfBackdrops() : std::vector<std::string>(), picture,
                        style, tile);
}

bool DesktopStoreSetPicture(const DesktopProgramInfo& program, const std::string& picture, int styleNumber, bool tile)
{
    DesktopStoreRecover(program);
    const StyleWord& style = StyleOf(styleNumber, tile);
    // Read before the lock: the monitors come from the display.
    const std::vector<std::string> xfBases = program.name == "xfdesktop" ? XfBackdrops() : std::vector<std::string>();
    std::lock_guard<std::mutex> lock(g_storeMutex);
    const bool ok = SetPicture(program, picture, style, xfBases);
    g_asked = Asked{ok, picture, style.style, style.tile,
                    program.name == "pcmanfm" ? ReadFile(PcmanfmSettingsFile(program.pid)) : std::string()};
    return ok;
}

bool DesktopStoreGetColour(const DesktopProgramInfo& program, COLORREF& colour)
{
    DesktopStoreRecover(program);
    if (program.name == "pcmanfm")
        return ParseHexColour(PcmanfmValue(ReadFile(PcmanfmSettingsFile(program.pid)), "desktop_bg"), colour);
    if (program.name == "xfdesktop") {
        const std::vector<std::string> bases = XfBackdrops();
        std::string value;
        return !bases.empty() && XfGet(bases[0] + "/rgba1", value) && XfColour(value, colour);
    }
    GnomeKeys keys;
    if (GnomeKeysOf(program.name, keys)) {
        std::string out;
        return GsGet(keys, "primary-color", out) && ParseHexColour(Unquote(out), colour);
    }
    return false;
}

bool DesktopStoreSetColour(const DesktopProgramInfo& program, COLORREF colour)
{
    DesktopStoreRecover(program);
    {
        std::unique_lock<std::mutex> lock(g_storeMutex);
        AdoptChoice(program.name);
        if (g_usersBefore.known && colour == g_usersBefore.colour) {
            // The user's own, which the picture's setting back brings; where
            // another program's choice shows in place of the run's picture,
            // nothing sets that back: the journal (that choice, the user's
            // colour) ends now.
            UsersBefore was, users;
            const std::string text = JournalExists() ? ReadFile(JournalPath()) : std::string();
            if (!text.empty() && JournalOwner() == program.name && JournalWriter() == Writer::Self &&
                JournalWas(text, was) && UsersOfJournal(text, users)) {
                lock.unlock();
                std::string shown;
                int style = 0;
                bool tile = false;
                const bool read = DesktopStoreGetPicture(program, shown, style, tile);
                lock.lock();
                if (read && shown == users.picture && ReadFile(JournalPath()) == text)
                    Replay(program);
            }
            return true;
        }
    }
    COLORREF current = 0;
    const bool has = DesktopStoreGetColour(program, current);
    // Shown already (a colour never set reads as black): the settings stay as they are.
    if ((has && current == colour) || (!has && !JournalExists() && colour == RGB(0, 0, 0)))
        return true;
    const std::vector<std::string> xfBases = program.name == "xfdesktop" ? XfBackdrops() : std::vector<std::string>();
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (program.name == "xfdesktop") {
        const std::vector<std::string>& bases = xfBases;
        if (!JournalExists())
            WriteJournal("xfdesktop", WasLine(g_usersBefore) + XfJournalBody(bases));
        const std::string text = XfColourText(colour);
        bool ok = true;
        for (const std::string& base : bases) {
            ok = XfSet(base + "/rgba1", text) == 0 && ok;
            ok = XfSet(base + "/color-style", "0") == 0 && ok;
        }
        g_askedColour = AskedColour{ok, colour};
        return ok;
    }
    GnomeKeys keys;
    if (GnomeKeysOf(program.name, keys)) {
        if (!JournalExists())
            WriteJournal(program.name, WasLine(g_usersBefore) + GsJournalBody(keys));
        char text[16];
        snprintf(text, sizeof text, "#%02x%02x%02x", GetRValue(colour), GetGValue(colour), GetBValue(colour));
        return GsSet(keys, "primary-color", Quote(text)) && GsSet(keys, "color-shading-type", Quote("solid"));
    }
    // pcmanfm's running instance takes no colour from outside: the picture,
    // which covers its whole desktop, carries the key.
    return program.name == "pcmanfm";
}

bool DesktopStoreHandOver(const DesktopProgramInfo& program)
{
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (!JournalExists())
        return false;
    const std::string owner = JournalOwner();
    if (owner == program.name)
        return true;  // the same program again: its journal still holds the user's own
    RootJournal root;
    if (owner == "root" && ReadRootJournal(root)) {
        // "COLOUR STYLE TILE PATH", or "COLOUR - " without a picture.
        std::istringstream fields(root.store);
        UsersBefore users;
        std::string style;
        fields >> users.colour >> style;
        if (!fields.fail() && !g_usersBefore.known) {
            if (style != "-") {
                int tile = 0;
                fields >> tile;
                fields.get();
                std::getline(fields, users.picture);
            }
            users.known = true;
            g_usersBefore = users;
        }
    }
    // The values this process read at its first change are those it sets back.
    UsersBefore users;
    if (owner != "root" && !g_usersBefore.known && UsersOfJournal(ReadFile(JournalPath()), users))
        g_usersBefore = users;
    // The desktop before is gone or no longer shown: its settings (a gone
    // program's files, the root's background) are the user's again.
    Replay(DesktopProgramInfo());
    return true;
}

void DesktopStoreForgetUsers()
{
    std::lock_guard<std::mutex> lock(g_storeMutex);
    g_usersBefore = UsersBefore();
    g_asked = Asked();
    g_askedColour = AskedColour();
    g_rootWas.clear();
}

void DesktopStoreNoteUsers()
{
    const std::string store = LayOutDesktopStore();
    const HiveValues hive = ReadHive();
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (!JournalExists()) {
        g_usersStore = store;
        g_usersHive = hive;
    }
}

namespace {

// A root journal for the user's store `users` (as noted, or read now) and
// the root's pixmaps as they are; the store's lock is held.
bool StartRootJournal(const std::string& users, bool noted)
{
    RootJournal j;
    if (!XReadRootBackground(j.xroot, j.esetroot))
        return false;
    j.store = users;
    j.was = g_rootWas;
    j.users = noted ? g_usersHive : ReadHive();
    j.hasUsers = true;
    WriteRootJournal(j);
    return true;
}

// Another program set the desktop picture while the run that changed the
// desktop still runs: the user chose it, and it stays. The user's store is
// now the hive as that program left it, but for the values that still hold
// what the run showed (its own, which it sets back); the root shows that
// store in a pixmap that becomes the user's, as a setter's would. The run,
// setting its own values back, then meets the user's store and ends its
// journal without putting the old desktop back.
bool TakeOverRoot(RootJournal& j, std::unique_lock<std::mutex>& lock)
{
    const HiveValues hive = ReadHive();
    for (size_t i = 0; i < kHiveCount; ++i)
        if (!j.hasShown || !(hive[i] == j.shown[i]))
            j.users[i] = hive[i];
    j.hasUsers = true;
    DesktopStoreValues values;
    std::istringstream(j.store) >> values.colour;
    values.path = HiveText(j.users[0]);
    values.style = HiveText(j.users[1]);
    values.tile = HiveText(j.users[2]) == "1";
    const unsigned long previous = j.mark;
    ++g_rootShowing;
    ++g_rootShows;
    lock.unlock();
    std::vector<uint32_t> pixels;
    RECT area{};
    const std::string store = LayOutDesktopStore(&pixels, &area, &values);
    unsigned long mark = 0, xroot = 0, esetroot = 0;
    const bool shown = XShowRootBackground(pixels, area, previous, mark) && XReadRootBackground(xroot, esetroot);
    lock.lock();
    --g_rootShowing;
    if (!shown)
        return false;
    Trace("desktop: another program set the desktop picture; the user's desktop is now its choice");
    j.xroot = xroot;
    j.esetroot = esetroot;
    j.mark = 0;  // nothing of the run's is shown any more
    if (j.was.empty())
        j.was = j.store;
    j.store = store;
    WriteRootJournal(j);
    return true;
}

// Another program (a setter of root backgrounds) named its own background
// on the root while this process's journal is open and its own shows: the
// user chose it. The journal takes its pixmaps for the user's, with the
// user's colour and no picture in the hive (nothing names one), so that the
// run setting its values back leaves that background.
bool NoticeRootChoice(std::string& picture)
{
    RootJournal j;
    std::string text;
    unsigned shows = 0;
    {
        std::lock_guard<std::mutex> lock(g_storeMutex);
        if (g_rootShowing || !JournalExists() || JournalOwner() != "root" || JournalWriter() != Writer::Self)
            return false;
        text = ReadFile(JournalPath());
        if (!ParseRootJournal(text, j) || !j.mark)
            return false;  // nothing of ours shows
        shows = g_rootShows;
    }
    unsigned long xroot = 0, esetroot = 0;
    bool ours = true;
    if (!XRootShowsOurs(j.mark, xroot, esetroot, ours) || ours)
        return false;
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (g_rootShowing || g_rootShows != shows || ReadFile(JournalPath()) != text)
        return false;  // ours changed meanwhile: its own news follows
    Trace("desktop: another program set the root window's background; the user's desktop is now its choice");
    COLORREF colour = 0;
    std::istringstream(j.store) >> colour;
    if (j.was.empty())
        j.was = j.store;
    j.store = std::to_string(colour) + " - ";
    j.users[0] = HiveValue{true, REG_SZ, std::string()};
    j.hasUsers = true;
    j.xroot = xroot;
    j.esetroot = esetroot;
    j.mark = 0;
    WriteRootJournal(j);
    picture.clear();
    return true;
}

}  // namespace

bool DesktopStoreKeepRoot(const std::string& before)
{
    DesktopStoreRecover(DesktopProgramInfo());
    std::lock_guard<std::mutex> lock(g_storeMutex);
    return JournalExists() || StartRootJournal(g_usersStore.empty() ? before : g_usersStore, !g_usersStore.empty());
}

bool DesktopStoreShowOnRoot(const std::string& before, bool pictureSet)
{
    DesktopStoreRecover(DesktopProgramInfo());
    std::vector<uint32_t> pixels;
    RECT area{};
    const std::string now = LayOutDesktopStore(&pixels, &area);
    std::unique_lock<std::mutex> lock(g_storeMutex);
    if (!JournalExists()) {
        const std::string users = g_usersStore.empty() ? before : g_usersStore;
        if (now == users)
            return true;  // nothing the root shows changes
        if (!StartRootJournal(users, !g_usersStore.empty()))
            return false;
    }
    RootJournal j;
    if (!ReadRootJournal(j))
        return false;  // another program's settings are in the journal
    const Writer writer = JournalWriter();
    if (pictureSet && writer == Writer::Running)
        return TakeOverRoot(j, lock);
    if (writer == Writer::Self && !j.was.empty())
        g_rootWas = j.was;
    if (now == j.store || (!g_rootWas.empty() && now == g_rootWas)) {
        // The user's own values again: their own background, exactly. They
        // are the user's store before a later change too (the program writes
        // the style of its next change before that change). The values this
        // process read first, after another program's choice took their
        // place, mean that choice, which the hive gets back too.
        Replay(DesktopProgramInfo());
        if (now != j.store && j.hasUsers)
            WriteHive(j.users);
        g_usersStore = j.store;
        g_usersHive = j.hasUsers ? j.users : ReadHive();
        return true;
    }
    unsigned long newMark = 0;
    // A display lost meanwhile runs the lost-display handler on this thread, which takes the store.
    ++g_rootShowing;
    ++g_rootShows;
    lock.unlock();
    const bool shownNow = XShowRootBackground(pixels, area, j.mark, newMark);
    const HiveValues shown = ReadHive();
    lock.lock();
    --g_rootShowing;
    if (!shownNow)
        return false;
    j.mark = newMark;
    if (writer != Writer::Running) {
        j.shown = shown;
        j.hasShown = true;
    }
    WriteRootJournal(j);
    return true;
}

bool DesktopStoreNoticeChoice(const DesktopProgramInfo& program, std::string& picture)
{
    if (program.name.empty())
        return NoticeRootChoice(picture);
    auto showsOurs = [&] {
        return g_asked.known && JournalExists() && JournalOwner() == program.name && JournalWriter() == Writer::Self;
    };
    // Most drawing comes while nothing of ours shows (a paused or ended run):
    // no program is asked then.
    {
        std::lock_guard<std::mutex> lock(g_storeMutex);
        if (!showsOurs())
            return false;
    }
    const std::vector<std::string> xfBases = program.name == "xfdesktop" ? XfBackdrops() : std::vector<std::string>();
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (!showsOurs())
        return false;
    int style = 0;
    bool tile = false;
    if (!ShownPicture(program, xfBases, picture, style, tile))
        return false;
    const std::string old = ReadFile(JournalPath());
    if (picture == g_asked.picture) {
        if (program.name == "pcmanfm")
            KeepOtherPcmanfmChanges(program, old);
        if (program.name == "xfdesktop")
            KeepUsersXfColour(xfBases, old);
        return false;
    }
    Trace("desktop: %s shows a picture of the user's choosing; the user's desktop is now that choice",
          program.name.c_str());
    g_asked.picture = picture;
    // Shown in the run's style, which the user's choice did not change, it
    // takes the user's own style, as the run's end would have given it.
    if (!picture.empty() && style == g_asked.style && tile == g_asked.tile)
        ShowUsersStyle(program, picture, old, xfBases);
    const bool journaled = JournalChoice(program, old, JournalsUsers(old), xfBases);
    if (program.name == "pcmanfm")
        g_asked.file = ReadFile(PcmanfmSettingsFile(program.pid));
    return journaled;
}

}  // namespace w32u
