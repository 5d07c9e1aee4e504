// Small operating-system services: registry text values in the 64-bit view,
// file existence and size, starting programs and documents, the clock format
// and administrator tests, a CPU clock estimate, string lists from storage
// and the playlist form of TextLines.
// Registry helpers return 0 or E_FAIL, never throw, and close what they open.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// True for a 32-bit process on 64-bit Windows; never here.
bool IsWow64();

HRESULT ReadRegistryDword(const std::string& key, const std::string& name, DWORD& out);
// REG_SZ only. The text runs to the first zero or to the end of the data
// (which need not hold a zero); with no data at all out is left unchanged.
HRESULT ReadRegistryString(HKEY root, const std::string& key, const std::string& name, std::string& out,
                           bool use64BitView);
// A text value of HKLM "Software\Fernwold" (64-bit view); empty when missing.
std::string ReadMakerSetting(const char* name);
// Creates the key when missing; stores the text with its terminating zero.
HRESULT WriteRegistryString(HKEY root, const std::string& key, const std::string& name, const std::string& value,
                            bool use64BitView);

// The processor clock in MHz, from time-stamp ticks over 50 ms.
int CpuClock();

// Files and directories both count.
bool FileExists(const char* path);
int GetFileSizeByName(const char* path, bool* exists = nullptr);

// Starts a program (useShell false: program and its argument text; the
// arguments are split into an argument vector, never handed to a shell) or
// opens a document or address (useShell true). True when it started.
bool LaunchProgram(const char* program, const char* arguments, bool useShell);

bool Is24HourClock();
bool IsUserAdmin();

// Reads a text file from the main storage into the pieces between its line
// feeds and carriage returns (adjacent separators give empty pieces). A file
// that cannot be opened or is empty is logged and leaves out unchanged.
void LoadStringsFile(const char* name, std::vector<std::string>& out);

class TextLines {
public:
    void Add(const std::string& line) { m_Lines.push_back(line); }
    size_t Count() const { return m_Lines.size(); }
    std::string GetLine(size_t i) const { return m_Lines[i]; }
    void Remove(size_t i) { m_Lines.erase(m_Lines.begin() + static_cast<std::ptrdiff_t>(i)); }
    // Appends every line and a line feed after each.
    void Join(std::string& out) const;
    void SaveFile(const std::string& path) const;
    // Keeps the lines that name existing files (directory + line first, then
    // the line itself); skips empty lines and "#" comments. True when the
    // list holds any line afterwards.
    bool ParsePlaylist(const std::string& text, const std::string& directory);
    bool LoadPlaylist(const std::string& path);

private:
    std::vector<std::string> m_Lines;
};
