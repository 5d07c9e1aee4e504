// Where the main log goes, from the machine-wide registry values
// "DisableLogging" and "LogsRootDir" of HKLM "Software\Fernwold" (64-bit view).
#pragma once
#include <string>

// "" when logging is disabled; else the log file's path (see GetLogFilePath).
std::string GetMainLogPath(const std::string& displayName);
