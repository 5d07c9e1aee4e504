// The tests' application of the base as a program of its own: windowed at
// the size of the first monitor, so that testing mode can be run end to end
// ("/TESTINGMODE=shots,first,interval" writes "<name>NN.jpg" files).
#include "../TestApp.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    std::string commandLine;
    std::string name = "testapp";
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--help")) {
            printf("Usage: d3dapp_testapp [--name NAME] [/TESTINGMODE=shots,first,interval]\n"
                   "Runs the application base with a small moving picture, windowed at the size of the\n"
                   "first monitor (W32_FAKE_MONITORS sets it). In testing mode it writes NAME01.jpg ...\n"
                   "into the current directory and exits 0.\n");
            return 0;
        }
        if (!strcmp(argv[i], "--name") && i + 1 < argc) {
            name = argv[++i];
            continue;
        }
        commandLine += (commandLine.empty() ? "" : " ") + std::string(argv[i]);
    }
    CTestApp app(commandLine, name);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoA(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info)) {
        app.m_dwCreationWidth = DWORD(info.rcMonitor.right - info.rcMonitor.left);
        app.m_dwCreationHeight = DWORD(info.rcMonitor.bottom - info.rcMonitor.top);
    }
    if (FAILED(app.Create(GetModuleHandleA(nullptr))))
        return 1;
    const INT code = app.Run();
    app.ReleaseWindowAndDevice();
    return code;
}
