// The shell's command line: which of its modes the system asks for, and the
// window it names (settings owner, preview parent).
#pragma once
#include <cstdint>
#include <string>

enum ShellMode : int32_t { Settings = 0, Preview = 1, RunPlayer = 2, Nothing = 3, ChangePassword = 4 };

struct ShellCommandLine {
    ShellMode mode = Settings;
    uint32_t parent = 0;  // a window id; 0 when the command line names none
};

// The whole command line, program name first.
ShellCommandLine ParseCommandLine(const std::string& commandLine);
