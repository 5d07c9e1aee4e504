// The desktop's picture, style and colour where another program draws the
// desktop: what the layer's desktop calls set and read goes to that
// program's own settings (desktopprogram.h), with the user's kept in the
// journal before the first change and put back, byte for byte, when the
// user's values are set again (or by the next process's first look, after a
// run that never did and has ended).
#include "win32/user/desktop/journal.h"

namespace w32u {
namespace desktop {
namespace {

bool g_journalChecked = false;
// The picture this process last had the desktop program show: another
// shown while its journal is open is the user's choice.
struct Asked {
    bool known = false;
    std::string picture;
    int style = 0;  // the system's style it was asked in
    bool tile = false;
} g_asked;

// The journal's writer hears of another program's choice: the values it
// took for the user's own mean that choice from then on. The store's lock is held.
void AdoptChoice(const std::string& program)
{
    UsersBefore was;
    if (JournalExists() && JournalOwner() == program && JournalWriter() == Writer::Self &&
        JournalWas(ReadFile(JournalPath()), was))
        UsersBeforeChange() = was;
}

// The picture the desktop program shows, and its style as the system's.
bool ShownPicture(DesktopProgram& p, const Target& t, std::string& picture, int& style, bool& tile)
{
    style = 0;
    tile = false;
    return p.ShownPicture(t, picture, style, tile);
}

// The journal made to hold the desktop as it shows the user's choice now,
// with the user's colour where the run changed it (`old`: the journal before),
// and `was`, the values the run took for the user's own. The store's lock is held.
bool JournalChoice(DesktopProgram& p, const Target& t, const std::string& old, const UsersBefore& was)
{
    std::string body;
    if (!p.ChoiceBody(t, old, body))
        return false;
    WriteJournal(t.info.name, WasLine(was) + body);
    return true;
}

// Another program sets the desktop picture while the run that changed the
// desktop still runs: the user chose it, and it stays. Asked in the style the
// run shows, it takes the user's own style. The journal then holds the
// desktop as it shows the choice, with the user's colour, so that the run
// setting its values back (or the next start after a kill) leaves the choice
// in place. The store's lock is held.
bool TakeOver(DesktopProgram& p, const Target& t, const std::string& picture, const StyleWord& style)
{
    const std::string old = ReadFile(JournalPath());
    const UsersBefore was = JournalsUsers(old);
    Trace("desktop: another program set the desktop picture; the user's desktop is now its choice");
    return p.ShowChoice(t, picture, style, old) && JournalChoice(p, t, old, was);
}

// Sets the picture; the store's lock is held.
bool SetPicture(DesktopProgram& p, const Target& t, const std::string& picture, const StyleWord& style)
{
    const std::string& name = t.info.name;
    AdoptChoice(name);
    const UsersBefore& users = UsersBeforeChange();
    if (users.known && picture == users.picture) {
        if (JournalExists() && JournalOwner() == name)
            Replay(t.info);
        return true;
    }
    if (JournalExists() && JournalOwner() == name && JournalWriter() == Writer::Running && !SameSettings(name, picture))
        return TakeOver(p, t, picture, style);
    if (p.ShowsAlready(t, picture, style))
        return true;  // the settings stay as they are
    if (JournalExists() && SameSettings(name, picture)) {
        Replay(t.info);
        return true;
    }
    if (!JournalExists())
        WriteJournal(name, WasLine(users) + p.JournalBody(t));
    return p.ShowPicture(t, picture, style);
}

}  // namespace
}  // namespace desktop

using namespace desktop;

// First look of a process at the desktop: a run that ended without putting
// the user's settings back left its journal; they come back now.
void DesktopStoreRecover(const DesktopProgramInfo& program)
{
    std::lock_guard<std::mutex> lock(StoreMutex());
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
    std::lock_guard<std::mutex> lock(StoreMutex());
    // No running program: its settings alone.
    if (JournalExists() && JournalWriter() != Writer::Running)
        Replay(DesktopProgramInfo(), true);
}

bool DesktopStoreGetPicture(const DesktopProgramInfo& program, std::string& picture, int& style, bool& tile)
{
    DesktopStoreRecover(program);
    DesktopProgram* const p = ProgramFor(program.name);
    style = 0;
    tile = false;
    return p && ShownPicture(*p, Target{program, p->Places(program)}, picture, style, tile);
}

bool DesktopStoreSetPicture(const DesktopProgramInfo& program, const std::string& picture, int styleNumber, bool tile)
{
    DesktopStoreRecover(program);
    const StyleWord& style = StyleOf(styleNumber, tile);
    DesktopProgram* const p = ProgramFor(program.name);
    // Read before the lock: the places may come from the display.
    const Target t{program, p ? p->Places(program) : std::vector<std::string>()};
    std::lock_guard<std::mutex> lock(StoreMutex());
    const bool ok = p && SetPicture(*p, t, picture, style);
    g_asked = Asked{ok, picture, style.style, style.tile};
    if (p)
        p->NoteAsked(t);
    return ok;
}

bool DesktopStoreGetColour(const DesktopProgramInfo& program, COLORREF& colour)
{
    DesktopStoreRecover(program);
    DesktopProgram* const p = ProgramFor(program.name);
    return p && p->GetColour(Target{program, p->Places(program)}, colour);
}

bool DesktopStoreSetColour(const DesktopProgramInfo& program, COLORREF colour)
{
    DesktopStoreRecover(program);
    {
        std::unique_lock<std::mutex> lock(StoreMutex());
        AdoptChoice(program.name);
        const UsersBefore& before = UsersBeforeChange();
        if (before.known && colour == before.colour) {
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
    DesktopProgram* const p = ProgramFor(program.name);
    if (!p)
        return false;
    if (!p->TakesColour())
        return true;
    const Target t{program, p->Places(program)};
    std::lock_guard<std::mutex> lock(StoreMutex());
    if (!JournalExists())
        WriteJournal(program.name, WasLine(UsersBeforeChange()) + p->JournalBody(t));
    return p->ShowColour(t, colour);
}

bool DesktopStoreHandOver(const DesktopProgramInfo& program)
{
    std::lock_guard<std::mutex> lock(StoreMutex());
    if (!JournalExists())
        return false;
    const std::string owner = JournalOwner();
    if (owner == program.name)
        return true;  // the same program again: its journal still holds the user's own
    // The values this process read at its first change are those it sets back.
    UsersBefore& before = UsersBeforeChange();
    UsersBefore users;
    if (!before.known && (owner == "root" ? RootJournalUsers(users) : UsersOfJournal(ReadFile(JournalPath()), users)))
        before = users;
    // The desktop before is gone or no longer shown: its settings (a gone
    // program's files, the root's background) are the user's again.
    Replay(DesktopProgramInfo());
    return true;
}

void DesktopStoreForgetUsers()
{
    std::lock_guard<std::mutex> lock(StoreMutex());
    UsersBeforeChange() = UsersBefore();
    g_asked = Asked();
    for (DesktopProgram* p : AllPrograms())
        p->Forget();
    ForgetRootWas();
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
        std::lock_guard<std::mutex> lock(StoreMutex());
        if (!showsOurs())
            return false;
    }
    DesktopProgram* const p = ProgramFor(program.name);
    if (!p)
        return false;
    const Target t{program, p->Places(program)};
    std::lock_guard<std::mutex> lock(StoreMutex());
    if (!showsOurs())
        return false;
    int style = 0;
    bool tile = false;
    if (!ShownPicture(*p, t, picture, style, tile))
        return false;
    const std::string old = ReadFile(JournalPath());
    if (picture == g_asked.picture) {
        p->KeepUsersChanges(t, old);
        return false;
    }
    Trace("desktop: %s shows a picture of the user's choosing; the user's desktop is now that choice",
          program.name.c_str());
    g_asked.picture = picture;
    // Shown in the run's style, which the user's choice did not change, it
    // takes the user's own style, as the run's end would have given it.
    if (!picture.empty() && style == g_asked.style && tile == g_asked.tile)
        p->ShowUsersStyle(t, picture, old);
    const bool journaled = JournalChoice(*p, t, old, JournalsUsers(old));
    p->NoteAsked(t);
    return journaled;
}

}  // namespace w32u
