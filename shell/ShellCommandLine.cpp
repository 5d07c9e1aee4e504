/*
 * Turns the raw command line into a mode and a window id in one pass: it skips the program name,
 * takes the first "/" or "-" after it and lets the next letter choose the mode. With no switch the
 * defaults stand, so the result is Settings with parent 0.
 */
#include "ShellCommandLine.h"

#include <cctype>

ShellCommandLine ParseCommandLine(const std::string& text)
{
    size_t i = 0;
    // The program name: a quoted one as a whole (no blank skipped after it),
    // else up to and including its first blank.
    if (!text.empty() && text[0] == '"') {
        const size_t close = text.find('"', 1);
        i = close == std::string::npos ? text.size() : close + 1;
    } else {
        const size_t blank = text.find(' ');
        i = blank == std::string::npos ? text.size() : blank + 1;
    }
    ShellCommandLine result;
    const size_t sw = text.find_first_of("/-", i);
    if (i >= text.size() || sw == std::string::npos)
        return result;
    const char letter = sw + 1 < text.size() ? static_cast<char>(toupper(static_cast<unsigned char>(text[sw + 1]))) : 0;
    switch (letter) {
    case 'A':
    case 'C':
    case 'P': {
        result.mode = letter == 'A' ? ChangePassword : letter == 'C' ? Settings : Preview;
        size_t d = sw + 2;
        // Whatever stands between letter and number is skipped: "shell.exe /p:1234" has its switch
        // at 10, starts here at 12 and gives parent 1234.
        while (d < text.size() && !isdigit(static_cast<unsigned char>(text[d])))
            ++d;
        uint64_t value = 0;
        // Capping at each digit keeps a long number from wrapping round to some other window's id.
        for (; d < text.size() && isdigit(static_cast<unsigned char>(text[d])); ++d)
            value = std::min<uint64_t>(value * 10 + static_cast<unsigned>(text[d] - '0'), UINT32_MAX);
        result.parent = static_cast<uint32_t>(value);
        return result;
    }
    case 'T':
        result.mode = Nothing;
        return result;
    default:
        result.mode = RunPlayer;
        return result;
    }
}
