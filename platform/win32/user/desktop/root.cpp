// The root window's background, where no program draws the desktop: the
// store shown in a pixmap the root names (as setters of root backgrounds
// do), the user's pixmaps and hive values kept in a root journal, and a
// background another program names meanwhile taken for the user's choice.
#include "win32/user/desktop/journal.h"

#include <sstream>

namespace w32u {
namespace desktop {
namespace {

// Where no program draws the desktop: the store as read before the first
// change, in text and as the hive held it.
std::string g_usersStore;
HiveValues g_usersHive;
// The store this process took for the user's before another program's
// choice took its place there: setting it again means that choice.
std::string g_rootWas;
// Shows of the root in progress (made without the store's lock) and their
// count: a look at the root meanwhile cannot tell another's from ours.
int g_rootShowing = 0;
unsigned g_rootShows = 0;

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

}  // namespace

bool ReplayRootRecord(const std::string& line)
{
    unsigned long xroot = 0, esetroot = 0, mark = 0;
    std::istringstream(line.substr(5)) >> xroot >> esetroot >> mark;
    return XRestoreRootBackground(xroot, esetroot, mark);
}

bool RootJournalUsers(UsersBefore& users)
{
    RootJournal root;
    if (!ReadRootJournal(root))
        return false;
    // "COLOUR STYLE TILE PATH", or "COLOUR - " without a picture.
    std::istringstream fields(root.store);
    std::string style;
    users = UsersBefore();
    fields >> users.colour >> style;
    if (fields.fail())
        return false;
    if (style != "-") {
        int tile = 0;
        fields >> tile;
        fields.get();
        std::getline(fields, users.picture);
    }
    users.known = true;
    return true;
}

void ForgetRootWas() { g_rootWas.clear(); }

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
        std::lock_guard<std::mutex> lock(StoreMutex());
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
    std::lock_guard<std::mutex> lock(StoreMutex());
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

}  // namespace desktop

using namespace desktop;

void DesktopStoreNoteUsers()
{
    const std::string store = LayOutDesktopStore();
    const HiveValues hive = ReadHive();
    std::lock_guard<std::mutex> lock(StoreMutex());
    if (!JournalExists()) {
        g_usersStore = store;
        g_usersHive = hive;
    }
}

bool DesktopStoreKeepRoot(const std::string& before)
{
    DesktopStoreRecover(DesktopProgramInfo());
    std::lock_guard<std::mutex> lock(StoreMutex());
    return JournalExists() || StartRootJournal(g_usersStore.empty() ? before : g_usersStore, !g_usersStore.empty());
}

bool DesktopStoreShowOnRoot(const std::string& before, bool pictureSet)
{
    DesktopStoreRecover(DesktopProgramInfo());
    std::vector<uint32_t> pixels;
    RECT area{};
    const std::string now = LayOutDesktopStore(&pixels, &area);
    std::unique_lock<std::mutex> lock(StoreMutex());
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

}  // namespace w32u
