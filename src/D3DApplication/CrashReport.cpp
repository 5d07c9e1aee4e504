// Crash reports: dump, hand-off and report. What runs in the signal handler
// (WriteMiniDump, ReportCrash) touches only what InstallCrashHandling
// prepared, in fixed buffers: no allocation, no lock, no stdio. The log is
// not closed there: it is flushed after every message and files are not
// locked here, so the new process can attach it as it stands.
#include "D3DApplication/CrashReport.h"

#include "D3DApplication/CrashMail.h"
#include "D3DApplication/d3dapp.h"
#include "Utils/SysUtils.h"

#include <dbghelp.h>
#include <w32_user.h>
#include <winnls.h>
#include <winreg.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

// ReportCrash hands this environment on unchanged, so the new process sees the same variables as
// the crashed one.
extern char** environ;

void (*g_pfnReportAcceptedHook)() = nullptr;

namespace {

const char* const kMakerKey = "Software\\Fernwold\\";

constexpr int kCrashDialogId = 199;
constexpr INT_PTR kSendReport = 202;
constexpr INT_PTR kDontSend = 200;

// The data the handler needs besides the clock. InstallCrashHandling fills it before it sets the
// filter; from then on WriteMiniDump and ReportCrash only read it.
struct Prepared {
    MINIDUMPWRITEDUMP writeDump = nullptr;
    char dumpPath[MAX_PATH + 16] = {};
    char program[4096] = {};
    // The program, the switch and the closing null that execve needs; the pointers lead to static
    // storage, so they are still valid in the handler.
    char* argv[3] = {};
    char lastReport[16] = {};  // "ddMMyy" of the last sent report, or empty
    long utcOffset = 0;        // seconds east of UTC at start-up
    bool canReport = false;    // a mail host is set
};
Prepared g_prepared;
std::string g_title;
// A plain function pointer, so that the handler can call it without allocating; the lambda
// captures nothing and so converts to one.
time_t (*g_clock)() = [] { return time(nullptr); };
// A writable array and not a literal, because argv takes char* and not const char*.
char g_showException[] = "/SHOWEXCEPTION";

// "ddMMyy" of a count of days since 1970-01-01 (civil calendar), into 7 bytes.
void DayText(long days, char* out)
{
    // Howard Hinnant's days-to-civil algorithm: integers only.
    days += 719468;
    // Division in C++ rounds toward zero, so negative counts are shifted first to round down.
    // Traced for day 0: days = 719468 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence
    // day 1, month 1. The year starts in March here, so January and February add one: 1969 becomes
    // 1970 and the text is "010170".
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long year = yoe + era * 400;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2)
        ++year;
    const long two[3] = {day, month, year % 100};
    for (int i = 0; i < 3; ++i) {
        out[2 * i] = char('0' + two[i] / 10);
        out[2 * i + 1] = char('0' + two[i] % 10);
    }
    out[6] = 0;
}

// Today on the crash clock with the start-up time zone: safe in a handler.
void TodayInHandler(char* out)
{
    // localtime_r may take a lock and read zone data, so the offset stored at start-up is added
    // instead.
    const long local = long(g_clock()) + g_prepared.utcOffset;
    // Rounds down before 1970 as well: second -1 gives (-1 - 86399) / 86400 = -1, the day before,
    // where plain division would give day 0.
    DayText(local >= 0 ? local / 86400 : (local - 86399) / 86400, out);
}

// Any failure gives an empty text. That never equals a six-digit day, so a missing or odd value
// does not hold a report back.
std::string ReadLastReport()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kMakerKey + g_title).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS)
        return std::string();
    // One byte is kept back from the query, so the buffer ends in a zero even when the stored text
    // has none.
    char value[32] = {};
    DWORD type = 0, size = sizeof value - 1;
    const LONG r = RegQueryValueExA(key, "LastErrorReportTime", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ)
        return std::string();
    return std::string(value, strnlen(value, size));
}

// write may be called in a signal handler, where stdio could wait for a lock that the crashed code
// holds.
void WriteText(const char* text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

}  // namespace

INT_PTR (*g_pfnShowCrashDialog)() = AskToSendCrashReport;

INT_PTR CALLBACK CrashDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        // Centred on the primary screen, without taking the focus from anyone.
        RECT r{};
        GetWindowRect(dialog, &r);
        // Half the screen less half the dialog: a 400 pixel wide dialog on a 1920 pixel screen
        // starts at 960 - 200 = 760.
        const int x = GetSystemMetrics(SM_CXSCREEN) / 2 - (r.right - r.left) / 2;
        const int y = GetSystemMetrics(SM_CYSCREEN) / 2 - (r.bottom - r.top) / 2;
        SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kSendReport:
            EndDialog(dialog, kSendReport);
            return TRUE;
        case kDontSend:
        case IDCANCEL:
            EndDialog(dialog, kDontSend);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        EndDialog(dialog, kDontSend);
        return TRUE;
    default:
        return FALSE;
    }
}

// The -1 of a dialog that cannot be shown is not kSendReport, so SendCrashReport treats it like a
// refusal.
INT_PTR RunCrashDialog()
{
    return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kCrashDialogId), nullptr, CrashDialogProc, 0);
}

INT_PTR AskToSendCrashReport()
{
    // Without a display nobody could answer: the modal loop would wait for ever.
    return W32HasDisplay() ? RunCrashDialog() : kDontSend;
}

void SetCrashReportClock(time_t (*now)())
{
    g_clock = now;
}

// Must give the same text as TodayInHandler for the same day, because ReportCrash compares its own
// day with one stored from here. This version uses localtime_r and GetDateFormatA and is meant for
// normal code, not for the handler.
std::string CrashReportDay()
{
    const time_t now = g_clock();
    tm local{};
    localtime_r(&now, &local);
    SYSTEMTIME st{};
    st.wYear = WORD(local.tm_year + 1900);
    st.wMonth = WORD(local.tm_mon + 1);
    st.wDay = WORD(local.tm_mday);
    st.wDayOfWeek = WORD(local.tm_wday);
    char text[16] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, "ddMMyy", text, sizeof text);
    return text;
}

bool CrashReportSentToday()
{
    return ReadLastReport() == CrashReportDay();
}

void PrepareMiniDump()
{
    Prepared& p = g_prepared;
    // The writer beside the program first, then the system's.
    HMODULE dbghelp = nullptr;
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means that the path was cut off; its folder would be wrong, so only the
    // system's search is used then.
    if (n > 0 && n < MAX_PATH) {
        std::string beside(path);
        const size_t slash = beside.find_last_of("\\/");
        beside = (slash == std::string::npos ? std::string() : beside.substr(0, slash + 1)) + "DBGHELP.DLL";
        dbghelp = LoadLibraryA(beside.c_str());
    }
    if (!dbghelp)
        dbghelp = LoadLibraryA("DBGHELP.DLL");
    p.writeDump = dbghelp ? reinterpret_cast<MINIDUMPWRITEDUMP>(
                                reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")))
                          : nullptr;
    char temp[MAX_PATH] = {};
    const DWORD t = GetTempPathA(MAX_PATH, temp);
    if (t == 0 || t >= MAX_PATH)
        std::strcpy(temp, ".\\");
    // The folder has at most MAX_PATH - 1 characters and the name adds 12, so the 16 extra bytes
    // leave room for the closing zero.
    std::snprintf(p.dumpPath, sizeof p.dumpPath, "%sminidump.dmp", temp);
}

// Asks for the folder again, because the process that sends the report has not prepared anything.
// It finds the dump as long as its temporary folder is the one the crashed process used.
std::string MiniDumpPath()
{
    char temp[MAX_PATH] = {};
    const DWORD t = GetTempPathA(MAX_PATH, temp);
    if (t == 0 || t >= MAX_PATH)
        std::strcpy(temp, ".\\");
    return std::string(temp) + "minidump.dmp";
}

LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* pointers)
{
    LONG result = 0;
    if (g_prepared.writeDump && g_prepared.dumpPath[0]) {
        HANDLE file = CreateFileA(g_prepared.dumpPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            MINIDUMP_EXCEPTION_INFORMATION info{};
            // The dump needs the kernel's id of the faulting thread; the handler runs on that
            // thread, so its own id is the right one.
            info.ThreadId = DWORD(syscall(SYS_gettid));
            info.ExceptionPointers = pointers;
            // The exception pointers are addresses in this process, not in another one that the
            // writer would have to read from.
            info.ClientPointers = FALSE;
            result = g_prepared.writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info,
                                          nullptr, nullptr)
                         ? 1
                         : 0;
            CloseHandle(file);
        }
    }
    // Called even when no dump was written, so the log can still be reported. With ReportCrash as
    // the hook the process ends here and the return below is not reached.
    if (g_pfnCrashHook)
        g_pfnCrashHook();
    return result;
}

void SetCrashCallbacks(const std::string& title)
{
    g_title = title;
    g_pfnCrashHook = ReportCrash;
    g_pfnReportAcceptedHook = StoreCrashReportDate;
}

void InstallCrashHandling(const std::string& title, const char* product, const char* version,
                          const char* buildHash)
{
    // Has to come first: ReadLastReport below builds its registry path from the title set here.
    SetCrashCallbacks(title);
    Prepared& p = g_prepared;
    W32SetDumpIdentity(product, version, buildHash);
    PrepareMiniDump();
    const DWORD n = GetModuleFileNameA(nullptr, p.program, sizeof p.program);
    // A missing or cut-off path is stored as empty, and ReportCrash then ends the process without
    // trying to start anything.
    if (n == 0 || n >= sizeof p.program)
        p.program[0] = 0;
    p.argv[0] = p.program;
    p.argv[1] = g_showException;
    p.argv[2] = nullptr;
    std::snprintf(p.lastReport, sizeof p.lastReport, "%s", ReadLastReport().c_str());
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    p.utcOffset = local.tm_gmtoff;
    // Read now because the settings come as strings, which the handler must not allocate.
    p.canReport = ReadCrashMailSettings().Usable();

    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    // Last on purpose: a crash from here on enters WriteMiniDump, which expects the prepared data
    // to be complete.
    SetUnhandledExceptionFilter(WriteMiniDump);
}

void ReportCrash()
{
    const Prepared& p = g_prepared;
    char today[8];
    TodayInHandler(today);
    // No new process without a mail host, after a report already sent today, or without a program
    // path. The last report is the one known at start-up; ShowExceptionReport reads it afresh.
    if (!p.canReport || std::strcmp(today, p.lastReport) == 0 || !p.program[0])
        _exit(1);
    // A plain fork (no fork handlers: the faulting code may hold their
    // locks), then exec; the pipe closes on exec and says whether it failed.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        WriteText("Crash report: the reporting process could not be started\n");
        _exit(1);
    }
    const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // The crash's signal mask is inherited through exec: clear it.
        sigset_t none;
        sigemptyset(&none);
        // The raw call takes the size of the kernel's signal set, not that of sigset_t, which is
        // larger.
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(unsigned long));
        execve(p.program, p.argv, environ);
        const int error = errno;
        const ssize_t ignored = write(pipeFds[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    // The parent has to close its own write end, or the read below would never see the end of the
    // pipe.
    close(pipeFds[1]);
    int error = 0;
    ssize_t got = -1;
    if (child > 0) {
        do
            got = read(pipeFds[0], &error, sizeof error);
        while (got < 0 && errno == EINTR);
    }
    close(pipeFds[0]);
    // A successful exec closes the child's end unwritten, so the read gives 0. A failed one sends
    // its errno, so the read gives sizeof(int) bytes and the line is written.
    if (child < 0 || got != 0)
        WriteText("Crash report: the reporting process could not be started\n");
    _exit(1);
}

void StoreCrashReportDate()
{
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey + g_title, "LastErrorReportTime", CrashReportDay(), true);
}

void SendCrashReport(const std::vector<std::string>& files, const std::string& senderName)
{
    const CrashMailSettings settings = ReadCrashMailSettings();
    if (settings.Usable() && g_pfnShowCrashDialog() == kSendReport) {
        // The day is stamped before the mail goes out, so a mail that fails still counts as
        // today's report.
        if (g_pfnReportAcceptedHook)
            g_pfnReportAcceptedHook();
        MailMessage message;
        ComposeCrashReport(files, senderName, settings, message);
        message.Send();
    }
    _exit(1);
}

void ShowExceptionReport(const std::string& logPath, const std::string& senderName)
{
    // Another run may have sent a report after the crashed one read its value at start-up, so the
    // registry decides again.
    if (CrashReportSentToday())
        _exit(1);
    SendCrashReport({logPath, MiniDumpPath()}, senderName);
}
