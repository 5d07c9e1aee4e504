// A desktop program's own settings, as the desktop store reaches them: which
// program draws the desktop, what it shows (picture, style, colour), how it
// is asked to show another, what the journal keeps of it and how that comes
// back. One file a program, listed in AllPrograms (programs.cpp). The store
// calls every member with its lock held, but Places, which may ask the display.
#pragma once
#include "win32/user/user.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace w32u::desktop {

// The system's "WallpaperStyle" (and "TileWallpaper") in each program's words.
struct StyleWord {
    int style;
    bool tile;
    const char* pcmanfm;
    int xfdesktop;
    const char* gnome;
    const char* pcmanfmQt;
};
// The words of a style; stretched for a style no program has words for.
const StyleWord& StyleOf(int style, bool tile);
// The system's style of the first words `match` takes; unchanged when none does.
template <typename Match>
void StyleFromWords(Match match, int& style, bool& tile);

// The user's values on a desktop: its picture (none: the colour alone) and colour.
struct UsersBefore {
    bool known = false;
    std::string picture;
    COLORREF colour = 0;
};

// The program drawing the desktop, and where its settings lie (its Places).
struct Target {
    const DesktopProgramInfo& info;
    std::vector<std::string> places;
};

class DesktopProgram {
public:
    virtual ~DesktopProgram() = default;
    // Whether a desktop window's lower-case class name is this program's.
    virtual bool Recognises(const std::string& name) const = 0;
    // Where its settings lie now (xfdesktop's backdrops, one a monitor).
    virtual std::vector<std::string> Places(const DesktopProgramInfo&) const { return {}; }

    // What it shows: the picture (none: the colour alone) and its style.
    virtual bool ShownPicture(const Target& t, std::string& picture, int& style, bool& tile) = 0;
    virtual bool GetColour(const Target& t, COLORREF& colour) = 0;
    // Shown already, as the store would ask it: nothing is asked, nothing kept.
    virtual bool ShowsAlready(const Target&, const std::string& /*picture*/, const StyleWord&) { return false; }
    // Shows the picture in the style; no picture: its colour alone, said as
    // the program says it (never an empty picture name where it has a word for none).
    virtual bool ShowPicture(const Target& t, const std::string& picture, const StyleWord& style) = 0;
    // False where it takes no colour from outside (the key picture covers its desktop).
    virtual bool TakesColour() const { return true; }
    virtual bool ShowColour(const Target& t, COLORREF colour) = 0;

    // The journal: its settings as they are now, as records (the first
    // change keeps them); a record of them put back, on the instance that
    // runs now too (`running`; none: the files alone), false for a line
    // that is none of its.
    virtual std::string JournalBody(const Target& t) = 0;
    virtual bool ReplayRecord(const std::string& line, std::istream& in, const DesktopProgramInfo* running) = 0;
    // The user's values its journal `text` kept.
    virtual bool UsersOfJournal(const std::string& text, UsersBefore& users) = 0;

    // Another program's choice of picture while the run shows its own: it
    // shows `picture`, asked in the run's style, in the user's style as the
    // journal `old` kept it; the journal's records once the choice is the
    // user's (their colour as `old` kept it); the picture the program shows
    // of the user's choosing, in the user's style where `old` has one.
    virtual bool ShowChoice(const Target& t, const std::string& picture, const StyleWord& style,
                            const std::string& old) = 0;
    virtual bool ChoiceBody(const Target& t, const std::string& old, std::string& body) = 0;
    virtual void ShowUsersStyle(const Target& t, const std::string& picture, const std::string& old) = 0;
    // The run's picture still shows: what else the user changed meanwhile
    // goes into the journal (`old`), to stay after the run.
    virtual void KeepUsersChanges(const Target&, const std::string& /*old*/) {}
    // What the program shows now is what this process asked for.
    virtual void NoteAsked(const Target&) {}
    // The layer's desktop ended: nothing is asked any more.
    virtual void Forget() {}
};

// A program whose desktop settings are one file, which the journal keeps
// byte for byte, with the picture and its mode under `pictureKeys` of its
// `section` (the mode first; `noPicture`: its word where the file has none).
// Its running instance takes no colour from outside: the picture, which
// covers its whole desktop, carries the key.
class SettingsFileProgram : public DesktopProgram {
public:
    SettingsFileProgram(std::string section, std::vector<std::string> pictureKeys, std::string noPicture)
        : m_section(std::move(section)), m_pictureKeys(std::move(pictureKeys)), m_noPicture(std::move(noPicture))
    {
    }
    virtual std::string SettingsFile(DWORD pid) const = 0;
    bool TakesColour() const override { return false; }
    bool ShowColour(const Target&, COLORREF) override { return true; }
    std::string JournalBody(const Target& t) override;
    // The file changed while the run shows its picture, the picture aside
    // (the user moved an icon or changed a preference): the journal keeps
    // those changes, with the user's own picture and mode, so that the run's
    // end takes back only what the run changed.
    void KeepUsersChanges(const Target& t, const std::string& old) override;
    void NoteAsked(const Target& t) override;
    void Forget() override { m_askedFile.clear(); }

private:
    std::string m_section;
    std::vector<std::string> m_pictureKeys;
    std::string m_noPicture;
    // The file as last seen since this process asked for a picture.
    std::string m_askedFile;
};

// Every program the store knows, and the one a desktop window's class
// names (nullptr: none).
const std::vector<DesktopProgram*>& AllPrograms();
DesktopProgram* ProgramFor(const std::string& name);
DesktopProgram& Pcmanfm();
DesktopProgram& Xfdesktop();
DesktopProgram& GsettingsDesktops();
DesktopProgram& PcmanfmQt();
DesktopProgram& PlasmaShell();

// Runs a program found on PATH with an argument vector; its exit code (-1
// when it could not start) and what it printed.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);
std::string Trim(std::string s);
std::string ReadFile(const std::string& path, bool* exists = nullptr);
bool WriteFile(const std::string& path, const std::string& bytes);
// The user's configuration folder (XDG_CONFIG_HOME, else ~/.config).
std::string ConfigHome();
// The settings profile a program runs with: "--profile NAME", "-p NAME" or
// "--profile=NAME" on its command line; "default" else.
std::string ProfileOf(DWORD pid);
// A "key=value" of a settings file's "[section]"; `found`: whether it has the key.
std::string IniValue(const std::string& text, const std::string& section, const std::string& key,
                     bool* found = nullptr);
// A settings file `now` with the values of `keys` as the file `users` has
// them in the section (the user's file; empty: none, where the first key
// reads `noPicture`): each line in its place, one `now` lacks first in the
// section, one `users` lacks gone.
std::string IniWithValuesOf(const std::string& now, const std::string& section, const std::vector<std::string>& keys,
                            const std::string& users, const std::string& noPicture);
// "#RRGGBB".
bool ParseHexColour(const std::string& text, COLORREF& colour);

extern const StyleWord kStyles[6];

template <typename Match>
void StyleFromWords(Match match, int& style, bool& tile)
{
    for (const StyleWord& s : kStyles)
        if (match(s)) {
            style = s.style;
            tile = s.tile;
            return;
        }
}

}  // namespace w32u::desktop
