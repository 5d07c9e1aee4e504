/*
 * Locates an installed program file by trying a fixed list of folders, then runs the player and
 * blocks until it ends. The shorter FindInstalledFile overloads fill in the program files folder
 * and the running program's folder and end in the three-argument one, which does the search.
 * RunPlayerAndWait uses that search, chooses a working folder from the registry or the found path,
 * and starts the process. Failures in the helpers come back as empty strings, which the search
 * skips; only RunPlayerAndWait shows messages.
 */
#include "PlayerLaunch.h"

#include "ShellSettings.h"
#include "Utils/Languages.h"
#include "Utils/Numeric.h"
#include "Utils/SysUtils.h"

#include <shlobj.h>
#include <windows.h>

namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Reads from the machine-wide hive. A missing value and an empty one look the same to the caller,
// and both mean there is no candidate. view64 is passed on to choose the registry view.
std::string ReadText(const std::string& key, const char* name, bool view64)
{
    std::string value;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, key, name, value, view64)))
        return std::string();
    return value;
}

// True for folders as well as files, since only the attributes are asked for.
bool Exists(const std::string& path)
{
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A folder as written by the installer, joined with a separator.
std::string Folder(const std::string& dir)
{
    return dir.empty() ? dir : dir + "\\";
}

// Comes without a trailing separator, so FindInstalledFile passes it through Folder before adding
// the title.
std::string ProgramFilesFolder()
{
    char path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path)))
        return std::string();
    return path;
}

// Keeps the trailing separator, as the first candidate in FindInstalledFile expects.
std::string OwnDirectory()
{
    char path[261] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    return GetDirectoryPart(path);
}

void ShowError(const std::string& text)
{
    MessageBoxA(nullptr, text.c_str(), Translate("Error!").c_str(), MB_ICONERROR);
}

}  // namespace

// Both separators count, whichever comes last: "C:\Apps\x.exe" gives "C:\Apps\" and "x.exe" gives
// an empty string.
std::string GetDirectoryPart(const std::string& path)
{
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string FindInstalledFile(const std::string& fileName, const std::string& ownDirectory,
                              const std::string& programFiles)
{
    const std::string title = kProductTitle;
    // Order is priority. The first entry is already a full file path, the others are folders
    // ending in a separator; the loop below relies on that difference at index 0.
    const std::string candidates[] = {
        ownDirectory.empty() ? std::string() : ownDirectory + fileName,
        Folder(ReadText(kSettingsKey, "AppPath", true)),
        Folder(ReadText(kUninstallKey + title + "_is1", "InstallLocation", false)),
        Folder(ReadText(kUninstallKey + title + " and Animated Wallpaper_is1", "InstallLocation", false)),
        programFiles.empty() ? std::string() : Folder(Folder(programFiles) + title),
    };
    for (size_t i = 0; i < std::size(candidates); ++i) {
        // An empty candidate must be skipped: joined with the bare file name it would become a
        // relative path and be looked up in the current folder.
        if (candidates[i].empty())
            continue;
        const std::string path = i == 0 ? candidates[i] : candidates[i] + fileName;
        if (Exists(path))
            return path;
    }
    return std::string();
}

std::string FindInstalledFile(const std::string& fileName, const std::string& ownDirectory)
{
    return FindInstalledFile(fileName, ownDirectory, ProgramFilesFolder());
}

std::string FindInstalledFile(const std::string& fileName)
{
    return FindInstalledFile(fileName, OwnDirectory());
}

// Blocks the calling thread for the whole life of the player. Either failure shows one message box
// and returns without waiting.
void RunPlayerAndWait(const std::string& ownDirectory)
{
    const std::string path = FindInstalledFile(std::string(kProductTitle) + ".exe",
                                               ownDirectory.empty() ? OwnDirectory() : ownDirectory);
    if (!Exists(path)) {
        ShowError(Translate("Can't find the main file! Please reinstall screensaver."));
        return;
    }
    // The working folder is settled apart from where the file was found: the registry's folder
    // wins even if the player came from another candidate, and the file's own folder is the last
    // resort.
    std::string workDir = ReadText(kSettingsKey, "AppPath", true);
    if (workDir.empty())
        workDir = ReadText(kUninstallKey + std::string(kProductTitle) + "_is1", "InstallLocation", true);
    if (workDir.empty())
        workDir = GetDirectoryPart(path);
    // The path quoted and nothing else: the layer turns it into an argument
    // vector, so no shell ever reads it.
    std::string commandLine = "\"" + path + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The command line parameter is a non-const char pointer, hence data() on a local string
    // instead of c_str().
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, workDir.c_str(), &startup,
                        &process)) {
        // Read before anything else, because the translation and the message box may make system
        // calls that replace the error code.
        const DWORD error = GetLastError();
        ShowError(FormatString(
            Translate("Can't start the screensaver! Error code: %u. Please try to restart your computer."), error));
        return;
    }
    // Both handles stay open until after the wait, then are closed; the process handle is what the
    // wait needs.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}
