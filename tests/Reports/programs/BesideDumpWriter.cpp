// A dump writer of its own, built as "DBGHELP.DLL" for the crash tests: put
// beside the crashing program, it must be the one that writes the dump. It
// writes one line instead of a dump.
#include <dbghelp.h>
#include <windows.h>

// Exported under the plain name a dump library exports, with exactly the type
// the caller's MINIDUMPWRITEDUMP pointer has: a call through a pointer of
// another function type is undefined. The label keeps the symbol unmangled
// without clashing with the layer's own writer declared in dbghelp.h.
__attribute__((visibility("default"))) BOOL WINAPI BesideMiniDumpWriteDump(
    HANDLE, DWORD, HANDLE file, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
    PMINIDUMP_CALLBACK_INFORMATION) __asm__("MiniDumpWriteDump");

BOOL WINAPI BesideMiniDumpWriteDump(HANDLE, DWORD, HANDLE file, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                    PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION)
{
    static const char kLine[] = "dump writer beside the program\n";
    DWORD written = 0;
    return WriteFile(file, kLine, sizeof kLine - 1, &written, nullptr);
}
