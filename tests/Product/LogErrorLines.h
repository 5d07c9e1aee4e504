// The lines of a player's log that read as an error or a warning, for the
// tests and the soak that require a clean log. The optional outside music
// library is never installed here: the line that logs its absence is the
// normal case and does not count.
#pragma once
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> LogErrorLines(const std::string& log)
{
    static const char* const kMarks[] = {"ERROR", "Error", "FAILED", "Can't", "Warning."};
    std::vector<std::string> out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.ends_with(" - Loading bass library FAILED!"))
            continue;
        for (const char* mark : kMarks)
            if (line.find(mark) != std::string::npos) {
                out.push_back(line);
                break;
            }
    }
    return out;
}
