// The desktop programs the store knows, and what their files share: the
// style words, running a program's command, reading and writing files.
#include "win32/user/desktop/desktopprogram.h"

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Turns a style number and a program name into table entries, and does the process, file and text
// work that journaling another program's settings needs. Lookups scan fixed tables: a style always
// gets a row, while an unknown program name gives null. IniWithValuesOf builds on IniValue and
// Trim to merge a file as it is now with the user's earlier values. None of the helpers throws on
// purpose: failure shows as -1, false, null or an empty string, which callers must check.
extern char** environ;

namespace w32u::desktop {

// pcmanfm-qt has no mode that spans the monitors: each of its desktop
// windows stretches the picture over its own.
const StyleWord kStyles[6] = {
    {0, false, "center", 1, "centered", "center"},    {0, true, "tile", 2, "wallpaper", "tile"},
    {2, false, "stretch", 3, "stretched", "stretch"}, {6, false, "fit", 4, "scaled", "fit"},
    {10, false, "crop", 5, "zoom", "zoom"},           {22, false, "screen", 6, "spanned", "stretch"},
};

// Number and tile flag must both match, so 10 with tile set finds no row and gets "stretch" (row
// 2), not "crop".
const StyleWord& StyleOf(int style, bool tile)
{
    for (const StyleWord& s : kStyles)
        if (s.style == style && s.tile == tile)
            return s;
    return kStyles[style == 0 ? 0 : 2];
}

const std::vector<DesktopProgram*>& AllPrograms()
{
    // Lives as long as the process: the layer's desktop ends from an exit handler.
    static const auto* programs = new std::vector<DesktopProgram*>{&Pcmanfm(), &PcmanfmQt(), &Xfdesktop(),
                                                                     &GsettingsDesktops(), &PlasmaShell()};
    return *programs;
}

DesktopProgram* ProgramFor(const std::string& name)
{
    for (DesktopProgram* p : AllPrograms())
        if (!name.empty() && p->Recognises(name))
            return p;
    return nullptr;
}

int RunProgram(const std::vector<std::string>& argv, std::string* out)
{
    // Closed on exec: a program another thread starts meanwhile must not
    // hold the write end, or the read below never sees its end.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made on descriptor 1 does not inherit close-on-exec, so the child keeps its output
    // while both pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> args;
    // The pointers go into argv's own strings, which must stay unchanged until the spawn; argv
    // needs at least the program's name.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end has to go first, or the read below would wait forever.
    close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    ssize_t got;
    // Output is drained before the wait: a child that filled the pipe would block, and waitpid
    // would never return.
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
    // A child killed by a signal gives -1, like a failed spawn, but by then `out` has been filled;
    // a failed spawn leaves it untouched.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// A file that cannot be opened reads as empty; only `exists` tells it from an empty one.
std::string ReadFile(const std::string& path, bool* exists)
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

std::string ConfigHome()
{
    if (const char* cfg = getenv("XDG_CONFIG_HOME"); cfg && *cfg)
        return cfg;
    if (const char* home = getenv("HOME"); home && *home)
        return std::string(home) + "/.config";
    return std::string();
}

// The kernel separates the arguments with null bytes, so "-p", "work" gives "work", and
// "--profile=work" gives what follows its 10-character prefix. Pid 0 or an unreadable process
// gives "default".
std::string ProfileOf(DWORD pid)
{
    std::string cmdline = pid ? ReadFile("/proc/" + std::to_string(pid) + "/cmdline") : std::string();
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
        const size_t end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "--profile" || args[i] == "-p") && i + 1 < args.size())
            return args[i + 1];
        if (args[i].rfind("--profile=", 0) == 0)
            return args[i].substr(10);
    }
    return "default";
}

// The first match in the section wins, and the key must start its line with "=" right after it.
// `found` tells an empty value from a missing key.
std::string IniValue(const std::string& text, const std::string& section, const std::string& key, bool* found)
{
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    if (found)
        *found = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (!line.empty() && line[0] == '[') {
            inside = line == "[" + section + "]";
        } else if (inside && line.rfind(key + "=", 0) == 0) {
            if (found)
                *found = true;
            return line.substr(key.size() + 1);
        }
    }
    return std::string();
}

std::string IniWithValuesOf(const std::string& now, const std::string& section, const std::vector<std::string>& keys,
                            const std::string& users, const std::string& noPicture)
{
    // An entry left empty means the user had no such key, so the loop below drops that line from
    // the result.
    std::vector<std::string> lines(keys.size());
    std::string missing;
    for (size_t k = 0; k < keys.size(); ++k) {
        bool found = false, has = false;
        const std::string value = IniValue(users, section, keys[k], &found);
        if (found)
            lines[k] = keys[k] + "=" + value;
        else if (users.empty() && k == 0)
            lines[k] = keys[k] + "=" + noPicture;
        IniValue(now, section, keys[k], &has);
        if (!lines[k].empty() && !has)
            missing += lines[k] + "\n";
    }
    const std::string heading = "[" + section + "]";
    std::istringstream in(now);
    std::string out, line;
    bool inside = false;
    while (std::getline(in, line)) {
        // End of file here means the last line had no line end, so the result gets none either.
        const std::string end = in.eof() ? "" : "\n";
        const std::string trimmed = Trim(line);
        if (!trimmed.empty() && trimmed[0] == '[')
            inside = trimmed == heading;
        // keys.size() stands for "no key of ours": such lines are copied untouched, unlike those
        // whose key is in the list.
        size_t key = keys.size();
        for (size_t k = 0; inside && k < keys.size(); ++k)
            if (trimmed.rfind(keys[k] + "=", 0) == 0)
                key = k;
        if (key == keys.size())
            out += line + end;
        else if (!lines[key].empty())
            out += lines[key] + end;
        if (trimmed == heading) {
            out += missing;
            // Cleared so that a second heading of the same name does not add the keys twice.
            missing.clear();
        }
    }
    return out;
}

bool ParseHexColour(const std::string& text, COLORREF& colour)
{
    if (text.size() != 7 || text[0] != '#')
        return false;
    const unsigned long v = strtoul(text.c_str() + 1, nullptr, 16);
    // "#152233" gives 0x15 red, 0x22 green and 0x33 blue; RGB stores red in the lowest byte, the
    // reverse of the text's order.
    colour = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return true;
}

}  // namespace w32u::desktop
