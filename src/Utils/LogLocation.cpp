// Reads the log settings from the registry and builds the main log's path.
#include "Utils/LogLocation.h"

#include "Utils/Log.h"
#include "Utils/SysUtils.h"

std::string GetMainLogPath(const std::string& displayName)
{
    std::string disableLogging, logsRootDir;
    // Missing values leave the strings empty: logging on, in the system directory.
    ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Fernwold", "DisableLogging", disableLogging, true);
    ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Fernwold", "LogsRootDir", logsRootDir, true);
    return GetLogFilePath(disableLogging, logsRootDir, displayName);
}
