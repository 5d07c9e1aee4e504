// The player's start, shared by the player program and the test programs
// that run the same product with other values: the language table as the
// player finds it, then an application of the given class from the command
// line, its run and the teardown of window and device.
#pragma once
#include "Utils/Languages.h"

#include <platform_process.h>
#include <windows.h>

#include <string>

// Creates and runs an App (a CTarnhollowApp) for WinMain; its exit code.
template <class App>
int RunPlayerApp(HINSTANCE instance, LPSTR commandLine)
{
    int exitCode = 0;
    {
        App app{std::string(commandLine ? commandLine : "")};
        if (SUCCEEDED(app.Create(instance)))
            exitCode = app.Run();
        app.ReleaseWindowAndDevice();
    }
    return exitCode;
}

// The language table ("Languages.xml" beside the program, else the built-in
// one) in English, then WinMain through the platform's start.
inline int StartPlayer(int argc, char** argv, platform_process::WinMainFunction winMain)
{
    char program[4096] = {};
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    std::string folder(program, n < sizeof program ? n : 0);
    folder = folder.substr(0, folder.find_last_of('/') + 1);
    Languages::Load(folder + "Languages.xml");
    Languages::SetLanguage("en");
    return platform_process::RunWinMain(argc, argv, winMain);
}
