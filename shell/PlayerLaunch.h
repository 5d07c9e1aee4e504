// Finding the installed player and running it for as long as the system
// wants the screensaver: the shell lives exactly as long as the player.
#pragma once
#include <string>

// The path up to and including its last separator ("/" or "\"); empty when
// it has none.
std::string GetDirectoryPart(const std::string& path);
// The first existing candidate: the shell's own folder (ownDirectory, with
// its separator), then the installer's "AppPath", then the two uninstall
// entries' "InstallLocation", then the product's folder under programFiles
// (none when empty). Empty when none exists. The current folder is never a
// candidate: a program found there could be anybody's.
std::string FindInstalledFile(const std::string& fileName, const std::string& ownDirectory,
                              const std::string& programFiles);
// The same with the system's program files folder.
std::string FindInstalledFile(const std::string& fileName, const std::string& ownDirectory);
// The same, from the folder of the running program.
std::string FindInstalledFile(const std::string& fileName);
// Finds and starts the player (no arguments, its installation as working
// folder), waits for it to end; shows one of the two messages when it
// cannot. `ownDirectory` empty: the running program's folder.
void RunPlayerAndWait(const std::string& ownDirectory = "");
