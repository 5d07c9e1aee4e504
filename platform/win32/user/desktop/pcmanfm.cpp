// pcmanfm's desktop: its running instance takes a picture and mode from its
// own command line and saves them in its desktop settings file, which the
// journal keeps byte for byte.
#include "win32/user/desktop/journal.h"

#include <chrono>
#include <filesystem>
#include <istream>
#include <sstream>
#include <thread>

namespace w32u::desktop {
namespace {

std::string PcmanfmSettingsFile(DWORD pid)
{
    return ConfigHome() + "/pcmanfm/" + ProfileOf(pid) + "/desktop-items-0.conf";
}

// A "key=value" of the file's "[*]" section; `found`: whether it has the key.
std::string PcmanfmValue(const std::string& text, const std::string& key, bool* found = nullptr)
{
    return IniValue(text, "*", key, found);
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

// The mode of a picture as the journal `old` kept it for the user; empty
// where the user showed no picture.
std::string UsersPcmanfmMode(const std::string& old)
{
    const std::string mode = PcmanfmValue(JournalFileBytes(old), "wallpaper_mode");
    return mode == "color" ? std::string() : mode;
}

class PcmanfmDesktop : public DesktopProgram {
public:
    bool Recognises(const std::string& name) const override { return name == "pcmanfm"; }

    bool ShownPicture(const Target& t, std::string& picture, int& style, bool& tile) override
    {
        const std::string text = ReadFile(PcmanfmSettingsFile(t.info.pid));
        const std::string mode = PcmanfmValue(text, "wallpaper_mode");
        picture = mode == "color" ? std::string() : PcmanfmValue(text, "wallpaper");
        StyleFromWords([&](const StyleWord& s) { return mode == s.pcmanfm; }, style, tile);
        return true;
    }

    bool GetColour(const Target& t, COLORREF& colour) override
    {
        return ParseHexColour(PcmanfmValue(ReadFile(PcmanfmSettingsFile(t.info.pid)), "desktop_bg"), colour);
    }

    bool ShowsAlready(const Target& t, const std::string& picture, const StyleWord& style) override
    {
        const std::string before = ReadFile(PcmanfmSettingsFile(t.info.pid));
        const std::string mode = PcmanfmValue(before, "wallpaper_mode");
        return (mode == "color" ? std::string() : PcmanfmValue(before, "wallpaper")) == picture &&
               (picture.empty() || mode == style.pcmanfm);
    }

    bool ShowPicture(const Target& t, const std::string& picture, const StyleWord& style) override
    {
        return PcmanfmShow(PcmanfmSettingsFile(t.info.pid), picture, picture.empty() ? "color" : style.pcmanfm);
    }

    // Its running instance takes no colour from outside: the picture, which
    // covers its whole desktop, carries the key.
    bool TakesColour() const override { return false; }
    bool ShowColour(const Target&, COLORREF) override { return true; }

    std::string JournalBody(const Target& t) override
    {
        const std::string path = PcmanfmSettingsFile(t.info.pid);
        bool exists = false;
        const std::string bytes = ReadFile(path, &exists);
        return FileRecord(path, exists, bytes);
    }

    bool ReplayRecord(const std::string& line, std::istream& in, bool running) override
    {
        if (line.rfind("file ", 0) == 0) {
            const std::string path = line.substr(5);
            const std::string bytes = ReadFileRecord(in);
            std::string end;
            std::getline(in, end);  // the bytes' own line end
            if (running) {
                // The running instance shows the saved picture and mode, then
                // its file gets its old bytes back once it has written it.
                const std::string mode = PcmanfmValue(bytes, "wallpaper_mode");
                PcmanfmShow(path, PcmanfmValue(bytes, "wallpaper"), mode.empty() ? "color" : mode);
            }
            WriteFile(path, bytes);
            return true;
        }
        if (line.rfind("nofile ", 0) == 0) {
            // The user had no file: the running instance goes back to its
            // own default (the colour alone), and the file it writes for
            // that, which would name our picture, goes.
            const std::string path = line.substr(7);
            if (running)
                PcmanfmShow(path, std::string(), "color");
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            return true;
        }
        return false;
    }

    bool UsersOfJournal(const std::string& text, UsersBefore& users) override
    {
        const std::string bytes = JournalFileBytes(text);
        // No file: pcmanfm's own default, the colour alone, black.
        const std::string mode = PcmanfmValue(bytes, "wallpaper_mode");
        users.picture = mode.empty() || mode == "color" ? std::string() : PcmanfmValue(bytes, "wallpaper");
        users.colour = RGB(0, 0, 0);
        ParseHexColour(PcmanfmValue(bytes, "desktop_bg"), users.colour);
        users.known = true;
        return true;
    }

    bool ShowChoice(const Target& t, const std::string& picture, const StyleWord& style, const std::string& old) override
    {
        const std::string path = PcmanfmSettingsFile(t.info.pid);
        const std::string usersMode = UsersPcmanfmMode(old);
        std::string mode = picture.empty() ? "color" : style.pcmanfm;
        if (!picture.empty() && mode == PcmanfmValue(ReadFile(path), "wallpaper_mode") && !usersMode.empty())
            mode = usersMode;
        // A picture it did not take (one it cannot read) is no choice: the
        // journal stays as it was, and the run's stop brings the user's own.
        if (!PcmanfmShow(path, picture, mode))
            return false;
        return picture.empty() || PcmanfmValue(ReadFile(path), "wallpaper") == picture;
    }

    bool ChoiceBody(const Target& t, const std::string&, std::string& body) override
    {
        body = JournalBody(t);
        return true;
    }

    void ShowUsersStyle(const Target& t, const std::string& picture, const std::string& old) override
    {
        if (const std::string mode = UsersPcmanfmMode(old); !mode.empty())
            PcmanfmShow(PcmanfmSettingsFile(t.info.pid), picture, mode);
    }

    // Its settings changed while the run shows its picture, the picture
    // aside (the user moved an icon or changed a preference): the journal
    // keeps those changes, with the user's own picture and mode, so that the
    // run's end takes back only what the run changed.
    void KeepUsersChanges(const Target& t, const std::string& old) override
    {
        const std::string path = PcmanfmSettingsFile(t.info.pid);
        bool exists = false;
        const std::string now = ReadFile(path, &exists);
        if (!exists || now == m_askedFile)
            return;
        m_askedFile = now;
        UsersBefore was;
        const std::string wasLine = JournalWas(old, was) ? WasLine(was) : std::string();
        const std::string kept = IniWithValuesOf(now, "*", {"wallpaper_mode", "wallpaper"}, JournalFileBytes(old), "color");
        WriteJournal("pcmanfm", wasLine + FileRecord(path, true, kept));
    }

    void NoteAsked(const Target& t) override { m_askedFile = ReadFile(PcmanfmSettingsFile(t.info.pid)); }
    void Forget() override { m_askedFile.clear(); }

private:
    // Its settings as last seen since this process asked for a picture.
    std::string m_askedFile;
};

}  // namespace

DesktopProgram& Pcmanfm()
{
    static auto* program = new PcmanfmDesktop;  // lives as long as the process
    return *program;
}

}  // namespace w32u::desktop
