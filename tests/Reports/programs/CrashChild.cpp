// A program with the player's crash handling (the same filter, hooks and
// hand-off), for the crash tests: its first argument says how it crashes --
// "main" (a write through a null pointer on the main thread), "worker" (the
// same on a thread of the layer) or "overflow" (endless recursion) -- and
// "/SHOWEXCEPTION" runs the report as the player's relaunch does.
// Test-only settings from the environment: CRASH_TEST_LOG the log file,
// CRASH_TEST_NOW the clock of the once-a-day rule (Unix seconds),
// CRASH_TEST_ANSWER the button the user clicks in the crash dialog ("send";
// anything else: "Don't send").
#include "D3DApplication/CrashReport.h"
#include "Utils/Log.h"

#include <w32_user.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Read before any crash: the clock runs inside the signal handler.
time_t g_now = 0;
time_t TestNow() { return g_now; }
volatile int* volatile g_target = nullptr;

// The user at the crash dialog: a click on "Send Error Report" or "Don't send".
void AnswerTheDialog(HWND dialog, void*)
{
    const char* answer = std::getenv("CRASH_TEST_ANSWER");
    const int button = answer && std::strcmp(answer, "send") == 0 ? 202 : 200;
    SendMessageA(GetDlgItem(dialog, button), BM_CLICK, 0, 0);
}

__attribute__((noinline)) void CrashByNullWrite()
{
    *g_target = 42;
}

// Each frame hands its own to the next, so the calls cannot become a loop.
__attribute__((noinline)) int Recurse(int depth, volatile char* previous)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    frame[1] = previous ? previous[0] : 0;
    if (depth < 0)  // never: the recursion ends in the stack's guard page
        return frame[1];
    return Recurse(depth + 1, frame) + frame[1];
}

DWORD WINAPI Worker(LPVOID)
{
    CrashByNullWrite();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("usage: reports_crashchild main|worker|overflow|/SHOWEXCEPTION (test program)");
        return 0;
    }
    if (argc != 2)
        return 2;
    if (const char* now = std::getenv("CRASH_TEST_NOW")) {
        g_now = time_t(std::strtoll(now, nullptr, 10));
        SetCrashReportClock(TestNow);
    }
    // The dialog itself, headless: the layer's dialog switch plays the user.
    W32SetDialogHook(AnswerTheDialog, nullptr);
    g_pfnShowCrashDialog = RunCrashDialog;
    const char* log = std::getenv("CRASH_TEST_LOG");
    const std::string mode = argv[1];
    if (mode == "/SHOWEXCEPTION") {
        SetCrashCallbacks("Crash Child");
        ShowExceptionReport(log ? log : "", "Crash Child");
    }
    if (log)
        g_MainLog.Open(log);
    InstallCrashHandling("Crash Child", "Crash Child", "1.2", "child_77");
    LogPrint(&g_MainLog, "about to crash: %s\n", mode.c_str());
    if (mode == "main")
        CrashByNullWrite();
    if (mode == "worker") {
        HANDLE thread = CreateThread(nullptr, 0, Worker, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
    }
    if (mode == "overflow")
        return Recurse(0, nullptr);
    return 3;
}
