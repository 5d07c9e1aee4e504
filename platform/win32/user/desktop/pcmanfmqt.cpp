// LXQt's desktop, pcmanfm-qt's: its running instance takes a picture and a
// mode handed over by a second start of the program. It saves the picture
// in its settings file at once but keeps the mode to itself: the file's
// mode stays the one the user chose in its preferences, which it shows
// again at its next start. The journal keeps the file byte for byte.
#include "win32/user/desktop/journal.h"

#include <chrono>
#include <filesystem>
#include <istream>
#include <thread>

namespace w32u::desktop {
namespace {

const char kSection[] = "Desktop";
// The mode its settings file writes for the colour alone (its own default);
// its command line says "color".
const char kFileNoPicture[] = "none";

std::string SettingsFileOf(DWORD pid) { return ConfigHome() + "/pcmanfm-qt/" + ProfileOf(pid) + "/settings.conf"; }

std::string Value(const std::string& text, const std::string& key) { return IniValue(text, kSection, key); }

// A mode of its settings file or command line that shows no picture.
bool ShowsNoPicture(const std::string& mode) { return mode.empty() || mode == kFileNoPicture || mode == "color"; }

// The user's picture mode in the journal `old`; empty where the user showed no picture.
std::string UsersMode(const std::string& old)
{
    const std::string mode = Value(JournalFileBytes(old), "WallpaperMode");
    return ShowsNoPicture(mode) ? std::string() : mode;
}

class PcmanfmQtDesktop : public SettingsFileProgram {
public:
    PcmanfmQtDesktop() : SettingsFileProgram(kSection, {"WallpaperMode", "Wallpaper"}, kFileNoPicture) {}
    std::string SettingsFile(DWORD pid) const override { return SettingsFileOf(pid); }
    bool Recognises(const std::string& name) const override { return name == "pcmanfm-qt"; }

    bool ShownPicture(const Target& t, std::string& picture, int& style, bool& tile) override
    {
        std::string mode;
        Shown(t, picture, mode);
        StyleFromWords([&](const StyleWord& s) { return mode == s.pcmanfmQt; }, style, tile);
        return true;
    }

    bool GetColour(const Target& t, COLORREF& colour) override
    {
        return ParseHexColour(Value(ReadFile(SettingsFile(t.info.pid)), "BgColor"), colour);
    }

    bool ShowsAlready(const Target& t, const std::string& picture, const StyleWord& style) override
    {
        std::string shown, mode;
        Shown(t, shown, mode);
        return shown == picture && (picture.empty() || mode == style.pcmanfmQt);
    }

    bool ShowPicture(const Target& t, const std::string& picture, const StyleWord& style) override
    {
        return Show(t.info.pid, picture, picture.empty() ? "color" : style.pcmanfmQt);
    }

    bool ReplayRecord(const std::string& line, std::istream& in, const DesktopProgramInfo* running) override
    {
        const bool file = line.rfind("file ", 0) == 0;
        if (!file && line.rfind("nofile ", 0) != 0)
            return false;
        const std::string path = line.substr(file ? 5 : 7);
        if (!file) {
            // The user had no file: the running instance goes back to its
            // own default, the colour alone, and the file it wrote goes.
            if (running)
                Show(running->pid, std::string(), "color");
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            return true;
        }
        const std::string bytes = ReadFileRecord(in);
        std::string end;
        std::getline(in, end);  // the bytes' own line end
        if (running) {
            // The user's picture (named even where the user's mode shows
            // none, so that what it saves later names theirs) and mode;
            // once it has saved them, the file's old bytes.
            const std::string mode = Value(bytes, "WallpaperMode");
            Show(running->pid, Value(bytes, "Wallpaper"), ShowsNoPicture(mode) ? "color" : mode);
        }
        WriteFile(path, bytes);
        return true;
    }

    bool UsersOfJournal(const std::string& text, UsersBefore& users) override
    {
        // No file: its own default, the colour alone, black.
        const std::string bytes = JournalFileBytes(text);
        users.picture = ShowsNoPicture(Value(bytes, "WallpaperMode")) ? std::string() : Value(bytes, "Wallpaper");
        users.colour = RGB(0, 0, 0);
        ParseHexColour(Value(bytes, "BgColor"), users.colour);
        users.known = true;
        return true;
    }

    bool ShowChoice(const Target& t, const std::string& picture, const StyleWord& style, const std::string& old) override
    {
        std::string shown, mode;
        Shown(t, shown, mode);
        std::string asked = picture.empty() ? "color" : style.pcmanfmQt;
        if (!picture.empty() && asked == mode && !UsersMode(old).empty())
            asked = UsersMode(old);
        // A picture it did not take is no choice: the journal stays as it
        // was, and the run's stop brings the user's own.
        return Show(t.info.pid, picture, asked) &&
               (picture.empty() || Value(ReadFile(SettingsFile(t.info.pid)), "Wallpaper") == picture);
    }

    // The file as it is, with the mode it shows (which it does not save).
    bool ChoiceBody(const Target& t, const std::string&, std::string& body) override
    {
        const std::string path = SettingsFile(t.info.pid);
        bool exists = false;
        std::string bytes = ReadFile(path, &exists);
        std::string shown, mode;
        Shown(t, shown, mode);
        if (exists)
            bytes = IniWithValuesOf(bytes, kSection, {"WallpaperMode"},
                                    "[Desktop]\nWallpaperMode=" + (ShowsNoPicture(mode) ? kFileNoPicture : mode) + "\n",
                                    kFileNoPicture);
        body = FileRecord(path, exists, bytes);
        return true;
    }

    void ShowUsersStyle(const Target& t, const std::string& picture, const std::string& old) override
    {
        if (const std::string mode = UsersMode(old); !mode.empty())
            Show(t.info.pid, picture, mode);
    }

private:
    // The picture it shows and its mode: the file's picture, in the mode
    // this process last had it show while the file still names that picture
    // in the mode it had then (the instance that took it runs); else the file's mode.
    void Shown(const Target& t, std::string& picture, std::string& mode) const
    {
        const std::string text = ReadFile(SettingsFile(t.info.pid));
        picture = Value(text, "Wallpaper");
        mode = Value(text, "WallpaperMode");
        if (m_shown.known && m_shown.pid == t.info.pid && picture == m_shown.picture && mode == m_shown.fileMode)
            mode = m_shown.mode;
        if (ShowsNoPicture(mode))
            picture.clear();
    }

    // Has the running instance show the picture (none: its colour alone,
    // never an empty picture name) in the mode, by its command line; waits
    // until it has saved a picture it took.
    bool Show(DWORD pid, const std::string& picture, const std::string& mode)
    {
        const std::string path = SettingsFile(pid);
        std::vector<std::string> argv = {"pcmanfm-qt"};
        if (!picture.empty())
            argv.push_back("--set-wallpaper=" + picture);
        argv.push_back("--wallpaper-mode=" + mode);
        if (RunProgram(argv) != 0)
            return false;
        // A picture it cannot read it does not take.
        std::error_code ignored;
        if (!picture.empty() && std::filesystem::is_regular_file(picture, ignored)) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (Value(ReadFile(path), "Wallpaper") != picture) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    Log("desktop: pcmanfm-qt did not save \"%s\" in %s", picture.c_str(), path.c_str());
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        const std::string text = ReadFile(path);
        m_shown = ShownNow{true, pid, Value(text, "Wallpaper"), Value(text, "WallpaperMode"), mode};
        return true;
    }

    // What this process last had it show: the picture its file names then,
    // the file's mode then, and the mode shown.
    struct ShownNow {
        bool known = false;
        DWORD pid = 0;
        std::string picture, fileMode, mode;
    } m_shown;
};

}  // namespace

DesktopProgram& PcmanfmQt()
{
    static auto* program = new PcmanfmQtDesktop;  // lives as long as the process
    return *program;
}

}  // namespace w32u::desktop
