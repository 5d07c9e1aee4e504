// The player's entry point: the product application from the command line,
// its run, and the teardown of window and device.
#include "TarnhollowApp.h"

#include "Utils/Languages.h"

#include <platform_process.h>

#include <cstdio>
#include <cstring>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    int exitCode = 0;
    {
        CTarnhollowApp app{std::string(commandLine ? commandLine : "")};
        if (SUCCEEDED(app.Create(instance)))
            exitCode = app.Run();
        app.ReleaseWindowAndDevice();
    }
    return exitCode;
}

namespace {

const char kUsage[] =
    "Usage: tarnhollow [/w [/a]] [/TESTINGMODE=shots,first,interval] [/SHOWNORES] [/SHOWEXCEPTION]\n"
    "\n"
    "Tarnhollow 3D Screensaver: shows the scene full screen on every monitor until a key\n"
    "that is no hot key, a mouse button or (when the settings allow it) a mouse movement.\n"
    "Hot keys: F1 help, W widescreen emulation, F frame counter (when the maker key allows\n"
    "it), M mute, P screenshot into the pictures folder, S settings.\n"
    "\n"
    "  /w              animated wallpaper behind the desktop icons\n"
    "  /a              with /w: start the wallpaper with the session\n"
    "  /TESTINGMODE=n,f,i  fixed 0.04 s steps; n screenshots \"Tarnhollow01.jpg\"... in the\n"
    "                  current folder, the first after f seconds, then every i seconds\n"
    "  /SHOWNORES      shows the missing-resources message and exits\n"
    "  /SHOWEXCEPTION  the crash report's own run\n"
    "\n"
    "Settings come from the registry stand-in (W32_REGISTRY_DIR); the log is Tarnhollow.log\n"
    "in LogsRootDir or the system directory stand-in.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The language table: "Languages.xml" beside the program, else the built-in one.
    char program[4096] = {};
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    std::string folder(program, n < sizeof program ? n : 0);
    folder = folder.substr(0, folder.find_last_of('/') + 1);
    Languages::Load(folder + "Languages.xml");
    Languages::SetLanguage("en");
    return platform_process::RunWinMain(argc, argv, WinMain);
}
