// How a Windows command line becomes an argument vector here.
//
// The rules of the Windows C runtime:
// - arguments are separated by spaces and tabs outside double quotes;
// - a double quote starts or ends a quoted part; inside quotes, two double
//   quotes in a row give one literal double quote;
// - 2n backslashes before a double quote give n backslashes and the quote
//   acts as above; 2n+1 backslashes before it give n backslashes and a
//   literal double quote; backslashes before anything else are literal;
// - the first argument (the program) ends at the next space or tab, or, when
//   it begins with a double quote, at the next double quote; backslashes in
//   it are literal.
// CreateProcessA with a program name starts that program with the command
// line's arguments; when the command line's first argument names the same
// program (same file name without regard to case and to ".exe") it is the
// program's own name and is not passed again. Without a program name, the
// first argument is the program: a path when it holds a separator, else it
// is looked up on PATH.
#pragma once
#include <string>
#include <vector>

namespace platform_process {

// All arguments, the first one read by the program-name rule.
std::vector<std::string> SplitCommandLine(const char* commandLine);
// All arguments read by the general rule (a list of parameters only).
std::vector<std::string> SplitParameters(const char* parameters);

}  // namespace platform_process
