// The journal: before the first change of the desktop, the user's own
// settings are kept in a file beside the layer's registry, with the process
// that changed them beside it. Setting the user's values back (or the next
// process's first look, after a run that never did and has ended) puts them
// back from it, byte for byte. Its first line names its owner (a desktop
// program, or "root"); each owner writes and reads its own records.
// Callers hold the store's lock.
#pragma once
#include "win32/user/desktop/desktopprogram.h"

#include <array>
#include <iosfwd>
#include <mutex>
#include <string>

namespace w32u::desktop {

// The store's lock: every journal and every program's settings behind it.
std::mutex& StoreMutex();
// The user's values on the desktop there was before the desktop program
// changed under this process: setting them again means the user's own
// settings on the desktop there is now.
UsersBefore& UsersBeforeChange();

std::string JournalPath();
bool JournalExists();
std::string JournalOwner();
// The journal's writer: gone, this process, or another that still runs
// (which sets the user's settings back itself).
enum class Writer { Gone, Self, Running };
Writer JournalWriter();
// Writes the journal whole; this process becomes its writer unless another
// that still runs is.
void WriteJournal(const std::string& owner, const std::string& body);
void DropJournal();
// Puts back what the journal kept, on the running desktop program too; the
// hive's desktop values with `hive` (a run that ended without setting them
// back left its own there).
void Replay(const DesktopProgramInfo& program, bool hive = false);

// "file PATH" with the byte count and the bytes, or "nofile PATH".
std::string FileRecord(const std::string& path, bool exists, const std::string& bytes);
// The bytes of a "file" record, read after its "file PATH" line.
std::string ReadFileRecord(std::istream& in);
// The bytes of a journal's first "file" record; empty without one.
std::string JournalFileBytes(const std::string& text);

// A desktop program's journal may hold, on its second line, "was COLOUR
// PICTURE": the values its writer takes for the user's own (what it read
// before its first change), kept when another program's choice of picture
// took their place: the writer setting them again means that choice.
std::string WasLine(const UsersBefore& was);
bool JournalWas(const std::string& text, UsersBefore& was);
// The user's values as a desktop program's journal kept them.
bool UsersOfJournal(const std::string& text, UsersBefore& users);
// The values the journal's writer took for the user's own: its "was" line,
// else what the journal kept.
UsersBefore JournalsUsers(const std::string& text);
// What is asked is the user's own picture as the journal of `program` kept it.
bool SameSettings(const std::string& program, const std::string& picture);

// The hive's desktop values a root journal keeps, each as stored or absent.
struct HiveValue {
    bool present = false;
    DWORD type = 0;
    std::string bytes;
    bool operator==(const HiveValue&) const = default;
};
constexpr size_t kHiveCount = 3;
extern const char* const kHiveNames[kHiveCount];
using HiveValues = std::array<HiveValue, kHiveCount>;
HiveValues ReadHive();
void WriteHive(const HiveValues& values);
// A value as the desktop reads it: a text up to its first zero.
std::string HiveText(const HiveValue& v);
// Each value after a line "WORD NAME": "-" (absent) or "TYPE SIZE", the bytes and a line end.
std::string HiveRecords(const char* word, const HiveValues& values);
// The value after its "hive" or "shown" line; false with the name unknown.
bool ReadHiveRecord(const std::string& name, std::istream& in, HiveValue& value, size_t& index);

// The root window's journal (root.cpp): its "root" record put back
// (false where the root waits for a display); the user's values it kept
// (false for another journal); a choice of another program's background.
bool ReplayRootRecord(const std::string& line);
bool RootJournalUsers(UsersBefore& users);
bool NoticeRootChoice(std::string& picture);
void ForgetRootWas();

}  // namespace w32u::desktop
