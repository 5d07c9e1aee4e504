// The player's entry point: the product application from the command line,
// its run, and the teardown of window and device.
#include "PlayerMain.h"
#include "TarnhollowApp.h"

#include <cstdio>
#include <cstring>

// Handed to StartPlayer as a function pointer by main below, and also the usual entry point of a
// Windows program. The previous instance and the show state are ignored.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    return RunPlayerApp<CTarnhollowApp>(instance, commandLine);
}

namespace {

// One string built from adjacent literals, so each line needs its own line feed. In this code it
// is printed only for --help, and an option changed elsewhere must be changed here by hand.
const char kUsage[] =
    "Usage: tarnhollow [/w [/a] | --root | -window-id ID] [/TESTINGMODE=shots,first,interval] [/SHOWNORES]\n"
    "                  [/SHOWEXCEPTION]\n"
    "\n"
    "Tarnhollow 3D Screensaver: shows the scene full screen on every monitor until a key\n"
    "that is no hot key, a mouse button or (when the settings allow it) a mouse movement.\n"
    "Hot keys: F1 help, W widescreen emulation, F frame counter (when the maker key allows\n"
    "it), M mute, P screenshot into the pictures folder, S settings.\n"
    "\n"
    "  --root, -root   the screensaver as xscreensaver starts it: drawn into the window\n"
    "                  that XSCREENSAVER_WINDOW names; SIGTERM ends it\n"
    "  -window-id ID   the same, into window ID\n"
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

// Answers --help itself and leaves every other command line to StartPlayer, whose result becomes
// the exit code.
int main(int argc, char** argv)
{
    // Help needs to be the sole argument: "--help" beside another option is passed on to
    // StartPlayer like the rest.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return StartPlayer(argc, argv, WinMain);
}
