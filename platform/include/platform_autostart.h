// The start-with-the-session entries behind the registry's Run key: a value
// under HKCU "Software\Microsoft\Windows\CurrentVersion\Run" is an XDG
// autostart entry "$XDG_CONFIG_HOME/autostart/<value name>.desktop". Its
// command line is split by the Windows rules and each argument quoted and
// escaped by the Desktop Entry rules; an empty text writes the entry hidden.
// Reading the value reads the entry back, so an entry the user removed reads
// as missing and a hidden one as empty.
#pragma once
#include <string>
#include <vector>

namespace platform_autostart {

// The entry's text for a value name and its command line.
std::string BuildEntry(const std::string& name, const std::string& commandLine);
// The command line an entry's text stands for; false when the text is no
// usable entry. A hidden entry reads as "".
bool ParseEntry(const std::string& text, std::string& commandLine);

// One argument as the Exec key quotes it (before the key's own escaping).
std::string QuoteExecArgument(const std::string& argument);
// Arguments joined into a Windows command line (the first by the program
// name rule).
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// The entry's file for a value name; "" when the name cannot be a file name.
std::string EntryPath(const std::string& name);

}  // namespace platform_autostart
