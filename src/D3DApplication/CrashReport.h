// Crash reports: the unhandled-exception filter that writes the dump, the
// hand-off that starts the program again with "/SHOWEXCEPTION" (at most one
// report a day), and the report itself (the dialog, then the mail).
//
// The filter and the hand-off run inside the signal handler of the crash:
// everything they need (the dump writer and path, the relaunch command,
// the day of the last report, the time zone) is prepared at start-up by
// InstallCrashHandling, and they only compare, open, write, fork and exec.
#pragma once
#include <windows.h>

#include <ctime>
#include <string>
#include <vector>

// Called by SendCrashReport when the user chose to send (StoreCrashReportDate).
extern void (*g_pfnReportAcceptedHook)();
// What the crash dialog answered (202 send, 200 don't send); tests and
// programs without the dialog set another. Default: AskToSendCrashReport.
extern INT_PTR (*g_pfnShowCrashDialog)();

// The procedure of dialog 199: centred on the primary screen; 202 ("Send
// Error Report") ends it with 202; 200 ("Don't send"), cancel and closing
// the window end it with 200.
INT_PTR CALLBACK CrashDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Shows dialog 199 of the program's resources, without an owner, and
// answers how it ended (-1 when it cannot be shown).
INT_PTR RunCrashDialog();
// RunCrashDialog when there is a display; without one nobody could answer,
// so the answer is 200 at once.
INT_PTR AskToSendCrashReport();

// The crash title (the registry key of the day stamp, "Software\Fernwold\"
// and the title) and the two hooks: g_pfnCrashHook = ReportCrash,
// g_pfnReportAcceptedHook = StoreCrashReportDate.
void SetCrashCallbacks(const std::string& title);
// Prepares the dump and the hand-off and installs the filter: the
// callbacks above, no system fault box, the dump's identity.
void InstallCrashHandling(const std::string& title, const char* product, const char* version,
                          const char* buildHash);

// The filter: writes "minidump.dmp" into the temporary folder, then calls the
// crash hook. 1 when the dump was written, else 0.
LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* pointers);
// Finds the dump writer and the dump path (steps that allocate); done by
// InstallCrashHandling, again only when the temporary folder changed.
void PrepareMiniDump();
// The temporary folder followed by "minidump.dmp".
std::string MiniDumpPath();

// Ends the process with exit code 1 after at most one report a day: the
// program again with "/SHOWEXCEPTION" when it starts, else a line on
// stderr. Never returns.
[[noreturn]] void ReportCrash();
// Today as "ddMMyy" into HKLM "Software\Fernwold\<title>" "LastErrorReportTime".
void StoreCrashReportDate();
// True when "LastErrorReportTime" holds today (read now, not the prepared value).
bool CrashReportSentToday();
// The clock of the once-a-day rule (default: time()); must be safe to call
// inside a signal handler.
void SetCrashReportClock(time_t (*now)());
// Today as "ddMMyy" on that clock, local time.
std::string CrashReportDay();

// Shows the crash dialog; on "Send" stamps the day and mails the files in
// order; then ends the process with exit code 1. Without a mail host no
// dialog is shown.
[[noreturn]] void SendCrashReport(const std::vector<std::string>& files, const std::string& senderName);

// The "/SHOWEXCEPTION" start: checks the day again, then reports the log and
// the dump (SendCrashReport). Never returns.
[[noreturn]] void ShowExceptionReport(const std::string& logPath, const std::string& senderName);
