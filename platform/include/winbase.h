// Win32 kernel: time, threads, synchronisation objects, handles, paths.
// Threads run on POSIX threads. POSIX has no way to suspend or kill another
// thread, so SuspendThread and TerminateThread are cooperative: the target
// honours them at its next Sleep, wait or CheckThreadRequests() call.
#pragma once
#include "windef.h"
#include "winerror.h"
#include "winnt.h"

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);

#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED 0xFFFFFFFF
#define STILL_ACTIVE 0x00000103L
#define CREATE_SUSPENDED 0x00000004
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_LOWEST (-2)

// Time.
void WINAPI GetLocalTime(LPSYSTEMTIME st);
void WINAPI GetSystemTime(LPSYSTEMTIME st);
void WINAPI GetSystemTimeAsFileTime(LPFILETIME ft);
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft);
BOOL WINAPI FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st);
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);
DWORD WINAPI GetTickCount(void);
ULONGLONG WINAPI GetTickCount64(void);
void WINAPI Sleep(DWORD milliseconds);

// Errors.
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);

// Handles and waiting.
BOOL WINAPI CloseHandle(HANDLE h);
DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Threads.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                           LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, LPDWORD threadId);
DWORD WINAPI ResumeThread(HANDLE thread);
DWORD WINAPI SuspendThread(HANDLE thread);
BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode);
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
HANDLE WINAPI GetCurrentThread(void);
DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI GetCurrentProcessId(void);
HANDLE WINAPI GetCurrentProcess(void);
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
void WINAPI ExitThread(DWORD exitCode);
// Honours a pending SuspendThread or TerminateThread aimed at the calling
// thread; long-running loops call it where Windows would have stopped them.
void CheckThreadRequests(void);

// Events and mutexes. Named ones are shared with every process of the user
// that uses the same object directory ($W32_OBJECTS_DIR, else a directory
// of the user's under /dev/shm): a name lives while any process holds a
// handle to it, and a mutex whose owner ends is released (its next wait
// succeeds). Events and mutexes share one name space.
#define SYNCHRONIZE 0x00100000L
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x1F0003
#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS 0x1F0001
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                           BOOL initialState, LPCSTR name);
// Fails with ERROR_FILE_NOT_FOUND when no process holds the name.
HANDLE WINAPI OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
// SetEvent and ResetEvent need EVENT_MODIFY_STATE (ERROR_ACCESS_DENIED).
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);
// An existing name gives its mutex with ERROR_ALREADY_EXISTS and no ownership.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE WINAPI OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
// ERROR_NOT_OWNER unless the calling thread owns the mutex.
BOOL WINAPI ReleaseMutex(HANDLE mutex);

// Power status from /sys/class/power_supply (the layer's power store may
// override the line status); suspending is recorded and answered as the
// store or a test configured it, never done: the layer never suspends a
// machine (default answer: FALSE with ERROR_NOT_SUPPORTED).
typedef struct _SYSTEM_POWER_STATUS {
    BYTE ACLineStatus;         // 0 offline (battery), 1 online, 255 unknown
    BYTE BatteryFlag;
    BYTE BatteryLifePercent;
    BYTE SystemStatusFlag;
    DWORD BatteryLifeTime;
    DWORD BatteryFullLifeTime;
} SYSTEM_POWER_STATUS, *LPSYSTEM_POWER_STATUS;
BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status);
BOOL WINAPI SetSystemPowerState(BOOL suspend, BOOL force);

// Files by name: only the monitor device "\\.\LCD" is known here (its
// power state is the display's DPMS level); other files go through the C
// runtime and fail here with ERROR_NOT_SUPPORTED.
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define OPEN_EXISTING 3
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD creation,
                          DWORD flags, HANDLE templateFile);
BOOL WINAPI GetDevicePowerState(HANDLE device, BOOL* on);

// Critical sections: recursive, as on Windows.
typedef struct _CRITICAL_SECTION {
    void* impl;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);

// Interlocked operations.
LONG WINAPI InterlockedIncrement(LONG volatile* value);
LONG WINAPI InterlockedDecrement(LONG volatile* value);
LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value);
LONG WINAPI InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);

// Paths. "\" and "/" both separate; results use "/".
DWORD WINAPI GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
// The per-user directory that stands in for the Windows system directory:
// $XDG_STATE_HOME/win32/system32 (~/.local/state/... by default), created on
// first use.
UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size);

void WINAPI OutputDebugStringA(LPCSTR text);

// ---- Files, folders, modules, resources, processes and libraries ----------
// (the platform's files, resources and process services)

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

// Lists the entries of one directory whose names match the last component
// ("*" and "?" wildcards, without regard to case), "." and ".." included.
HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL WINAPI FindClose(HANDLE find);
DWORD WINAPI GetFileAttributesA(LPCSTR path);
BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
// The parent of the system directory: $XDG_STATE_HOME/win32.
UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);
// A directory of this user alone (mode 0700, made when missing):
// $XDG_RUNTIME_DIR/win32/, else the user's cache directory's win32/
// ($XDG_CACHE_HOME, else ~/.cache), with a trailing separator.
DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer);
DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer);

// Modules: only the program itself (a null name) is known.
HMODULE WINAPI GetModuleHandleA(LPCSTR name);
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// Resources compiled into the program (see platform_resources.h). Names and
// types are text (compared without regard to case; "#n" is the id n) or
// integer ids made with MAKEINTRESOURCE.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)
#define RT_MANIFEST MAKEINTRESOURCE(24)

typedef BOOL(CALLBACK* ENUMRESTYPEPROCA)(HMODULE module, LPSTR type, LONG_PTR param);
typedef BOOL(CALLBACK* ENUMRESNAMEPROCA)(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param);

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
LPVOID WINAPI LockResource(HGLOBAL data);
DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
BOOL WINAPI FreeResource(HGLOBAL data);
// Text names first (in upper case, ordered), then ids in ascending order.
BOOL WINAPI EnumResourceTypesA(HMODULE module, ENUMRESTYPEPROCA proc, LONG_PTR param);
BOOL WINAPI EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA proc, LONG_PTR param);

// Processes. The command line is split into an argument vector by the
// Windows rules (see CreateProcessA in the process services) and the program
// is started with posix_spawn: no shell ever sees it.
#define STARTF_USESHOWWINDOW 0x00000001
#define CREATE_NO_WINDOW 0x08000000
#define DETACHED_PROCESS 0x00000008

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                           LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                           LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                           LPPROCESS_INFORMATION processInformation);
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
typedef BOOL* PBOOL;
// Always FALSE in *wow64: there is no 32-bit layer here.
BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64);

// Libraries: a full path only (no search path), loaded with dlopen; the
// layer's built-in modules ("ntdll.dll", "kernel32.dll", "ole32.dll",
// "ddraw.dll", "dbghelp.dll") also by bare name.
HMODULE WINAPI LoadLibraryA(LPCSTR path);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
BOOL WINAPI FreeLibrary(HMODULE module);

// ---- Processes by id, the command line, the end of the process ------------

#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000L
#endif

// A handle on a running process of the machine. PROCESS_TERMINATE is granted
// only for processes this user may signal (ERROR_ACCESS_DENIED otherwise);
// the other rights for any process that exists (ERROR_INVALID_PARAMETER for
// an id that names none). The handle is signalled once the process has
// ended; its exit code is known when it was our child or ended as a zombie
// that /proc still shows, else it reads 0.
HANDLE WINAPI OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
// Ends the process with SIGKILL, whatever exitCode says; every observer then
// reads exit code 9, the signal's number. On GetCurrentProcess() the
// process ends at once with exitCode, without exit teardowns.
BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);
// The full path of the process's program file (flags 0 only); *size holds
// the buffer size in and the length out.
BOOL WINAPI QueryFullProcessImageNameA(HANDLE process, DWORD flags, LPSTR name, LPDWORD size);

// The process's command line, made from its arguments by the Windows quoting
// rules (the inverse of the splitting that CreateProcessA does), so that
// splitting it again gives the arguments back.
LPSTR WINAPI GetCommandLineA(void);
// Ends the process with the exit code after the exit teardowns (functions
// registered with atexit and the destructors of static objects) have run.
__attribute__((noreturn)) void WINAPI ExitProcess(UINT exitCode);

// ---- Volumes ---------------------------------------------------------------

#define FILE_CASE_SENSITIVE_SEARCH 0x00000001
#define FILE_CASE_PRESERVED_NAMES 0x00000002
#define FILE_UNICODE_ON_DISK 0x00000004
#define FILE_PERSISTENT_ACLS 0x00000008

// A drive root ("C:\" and the like) stands for the volume that holds the
// system directory; any other path for the volume that holds it. The file
// system's name is the mount table's ("ext4", "btrfs", "tmpfs" ...); the
// serial number comes from the file-system id; the volume name is empty.
BOOL WINAPI GetVolumeInformationA(LPCSTR rootPath, LPSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                                  LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPSTR fileSystemName,
                                  DWORD fileSystemNameSize);

// The entry point of a program written against Windows (see RunWinMain in
// platform_process.h for who calls it).
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);

// Local memory: fixed blocks only (LMEM_MOVEABLE blocks are fixed too here;
// LocalLock answers the block itself).
typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
LPVOID WINAPI LocalLock(HLOCAL memory);
BOOL WINAPI LocalUnlock(HLOCAL memory);
HLOCAL WINAPI LocalFree(HLOCAL memory);

// System information. The version is the layer's fixed system (winnt.h);
// the processor architecture is the machine's (x86_64 is AMD64).
typedef struct _SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

void WINAPI GetSystemInfo(LPSYSTEM_INFO info);
// Also exported by the built-in module "kernel32.dll".
void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info);
// Accepts OSVERSIONINFOA and OSVERSIONINFOEXA (by dwOSVersionInfoSize);
// the extended form reports a workstation without suites.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);
// No product type is known here: *type is 0 (PRODUCT_UNDEFINED) and FALSE.
BOOL WINAPI GetProductInfo(DWORD major, DWORD minor, DWORD spMajor, DWORD spMinor, LPDWORD type);

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1,
                                     DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                                     PSID* sid);
// Only a null token (the calling process) and the Administrators group are
// answered: a member when the effective user is root.
BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember);
PVOID WINAPI FreeSid(PSID sid);

// Structured exceptions over POSIX signals. The filter runs inside the
// signal handler, on an alternate stack (so that a stack overflow reports
// too): it must not allocate or take a lock the faulting code may hold.
// The main thread and every thread the layer starts get an alternate stack;
// threads of other libraries report faults but not their stack overflows.
// After the filter the signal is raised again with its default action.
#define EXCEPTION_ACCESS_VIOLATION ((DWORD)0xC0000005L)
#define EXCEPTION_ILLEGAL_INSTRUCTION ((DWORD)0xC000001DL)
#define EXCEPTION_INT_DIVIDE_BY_ZERO ((DWORD)0xC0000094L)
#define EXCEPTION_FLT_INVALID_OPERATION ((DWORD)0xC0000090L)
#define EXCEPTION_STACK_OVERFLOW ((DWORD)0xC00000FDL)
#define EXCEPTION_IN_PAGE_ERROR ((DWORD)0xC0000006L)
#define EXCEPTION_BREAKPOINT ((DWORD)0x80000003L)
#define STATUS_FATAL_APP_EXIT ((DWORD)0x40000015L)  // abort()
#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_MAXIMUM_PARAMETERS 15

typedef struct _EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    struct _EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];  // [0] the signal, [1] its code, [2] the fault address
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The integer registers of the faulting thread (x86-64 names; zeros
// elsewhere).
typedef struct _CONTEXT {
    DWORD ContextFlags;
    DWORD EFlags;
    ULONGLONG Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
    ULONGLONG R8, R9, R10, R11, R12, R13, R14, R15;
    ULONGLONG Rip;
} CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

typedef LONG(WINAPI* PTOP_LEVEL_EXCEPTION_FILTER)(PEXCEPTION_POINTERS info);
typedef PTOP_LEVEL_EXCEPTION_FILTER LPTOP_LEVEL_EXCEPTION_FILTER;
// Installs the handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (a
// null filter puts the default actions back); returns the previous filter.
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
// Gives the calling thread its alternate signal stack (the layer's threads
// call it themselves); idempotent.
void W32PrepareThreadForCrashes(void);

// Error modes are recorded only: there is no system fault box here.
#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOOPENFILEERRORBOX 0x8000
UINT WINAPI SetErrorMode(UINT mode);

// Files for writing: CREATE_ALWAYS with GENERIC_WRITE opens a file (never
// through a symbolic link: O_NOFOLLOW), emptied, mode 0600. Opening and
// closing such a file takes no lock and allocates nothing when the name has
// no "\", so a crash filter may use it. WriteFile writes it.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPVOID overlapped);
