// The crash dump writer (built-in module "dbghelp.dll"). The dump is the
// layer's own format (w32_dumpfile.h), written with plain system calls and
// static buffers only, so that it can run inside a crash filter.
#pragma once
#include "windows.h"

typedef enum _MINIDUMP_TYPE {
    MiniDumpNormal = 0x00000000,
    MiniDumpWithDataSegs = 0x00000001,
    MiniDumpWithFullMemory = 0x00000002,
} MINIDUMP_TYPE;

typedef struct _MINIDUMP_EXCEPTION_INFORMATION {
    DWORD ThreadId;
    PEXCEPTION_POINTERS ExceptionPointers;
    BOOL ClientPointers;
} MINIDUMP_EXCEPTION_INFORMATION, *PMINIDUMP_EXCEPTION_INFORMATION;

typedef void* PMINIDUMP_USER_STREAM_INFORMATION;
typedef void* PMINIDUMP_CALLBACK_INFORMATION;

// Writes the dump of the calling process to `file` (a handle of
// CreateFileA): the header, the exception's registers and the stack trace
// walked from them, the loaded modules with their build ids, and the top of
// the faulting stack. Only the current process, MiniDumpNormal, no client
// pointers, user streams or callback.
BOOL WINAPI MiniDumpWriteDump(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE type,
                              PMINIDUMP_EXCEPTION_INFORMATION exception, PMINIDUMP_USER_STREAM_INFORMATION userStreams,
                              PMINIDUMP_CALLBACK_INFORMATION callback);
typedef BOOL(WINAPI* MINIDUMPWRITEDUMP)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                        PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// What the header names besides the process: the product, its version and
// build hash (copied; at most 63 characters each). Set once at start-up.
void W32SetDumpIdentity(const char* product, const char* version, const char* buildHash);
