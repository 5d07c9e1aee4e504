// A dump writer of its own, built as "DBGHELP.DLL" for the crash tests: put
// beside the crashing program, it must be the one that writes the dump. It
// writes one line instead of a dump.
#include <windows.h>

extern "C" __attribute__((visibility("default"))) BOOL WINAPI MiniDumpWriteDump(HANDLE, DWORD, HANDLE file, int, void*,
                                                                               void*, void*)
{
    static const char kLine[] = "dump writer beside the program\n";
    DWORD written = 0;
    return WriteFile(file, kLine, sizeof kLine - 1, &written, nullptr);
}
