// Process snapshots: the processes of the machine as /proc lists them when
// the snapshot is taken, in ascending id order. Only process snapshots exist
// here (no modules, threads or heaps).
#pragma once
#include "windef.h"

#define TH32CS_SNAPPROCESS 0x00000002

typedef struct tagPROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    // The executable's file name (no folder): of the program file when this
    // user may read where it is, else of the first argument, else the
    // kernel's short name of the process.
    CHAR szExeFile[MAX_PATH];
} PROCESSENTRY32, *LPPROCESSENTRY32;

// INVALID_HANDLE_VALUE with ERROR_NOT_SUPPORTED unless flags ask for
// processes; the process id argument is not used for process snapshots.
HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// FALSE with ERROR_BAD_LENGTH when entry->dwSize is too small, with
// ERROR_NO_MORE_FILES at the end of the list.
BOOL WINAPI Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
BOOL WINAPI Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);
