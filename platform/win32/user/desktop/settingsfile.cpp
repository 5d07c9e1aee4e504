// What the programs that keep their desktop settings in one file share.
#include "win32/user/desktop/journal.h"

namespace w32u::desktop {

// Records the settings file whole in the journal, then compares later contents with the copy
// NoteAsked took, so that a difference counts as the user's edit.
std::string SettingsFileProgram::JournalBody(const Target& t)
{
    const std::string path = SettingsFile(t.info.pid);
    bool exists = false;
    const std::string bytes = ReadFile(path, &exists);
    return FileRecord(path, exists, bytes);
}

void SettingsFileProgram::KeepUsersChanges(const Target& t, const std::string& old)
{
    const std::string path = SettingsFile(t.info.pid);
    bool exists = false;
    const std::string now = ReadFile(path, &exists);
    if (!exists || now == m_askedFile)
        return;
    m_askedFile = now;
    UsersBefore was;
    const std::string wasLine = JournalWas(old, was) ? WasLine(was) : std::string();
    // Only the picture keys return to their journaled values; every other line stays as it is now,
    // which keeps the user's edit.
    const std::string kept = IniWithValuesOf(now, m_section, m_pictureKeys, JournalFileBytes(old), m_noPicture);
    WriteJournal(t.info.name, wasLine + FileRecord(path, true, kept));
}

void SettingsFileProgram::NoteAsked(const Target& t) { m_askedFile = ReadFile(SettingsFile(t.info.pid)); }

}  // namespace w32u::desktop
