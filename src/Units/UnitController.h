// The host of the scripted characters: reports of failed unit scripts with
// the lines around the failing one, and running script files from storage.
// Main thread only.
#pragma once
#include <string>
#include <vector>

struct lua_State;

class UnitController {
public:
    // Logs "[script] message", then the script's lines N-2 .. N+2 around the
    // line N the message names, the failing one marked with the text after
    // the message's last colon. Lines are split at "\r\n".
    static void ReportLuaError(const std::string& scriptName, const std::string& scriptText,
                               const std::string& message);
    // The line number a message names: the rightmost ":digits:" of a
    // one-line message; -1 when there is none or it is beyond int.
    static long long FindErrorLine(const std::string& message);
    // Runs a script file of the main storage as one chunk named by its text;
    // the text (with a terminating zero) goes to *text when asked. On a
    // failure the error is reported and left on the stack.
    static bool RunLuaFiles(lua_State* L, const char* fileName, std::vector<char>* text);
};
