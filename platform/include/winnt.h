// Operating-system version structures. The layer answers every version query
// as one fixed system: NT 10.0, build 19045, a workstation without a service
// pack number; the service-pack text names the real system (the os-release
// name and the kernel release), so that reports say what ran.
#pragma once
#include "windef.h"

#define W32_SYSTEM_MAJOR_VERSION 10
#define W32_SYSTEM_MINOR_VERSION 0
#define W32_SYSTEM_BUILD_NUMBER 19045

#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003
#define VER_PLATFORM_WIN32_NT 2

typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW, RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;

typedef LONG NTSTATUS;
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)

// Exported by the built-in module "ntdll.dll" (GetModuleHandleA/GetProcAddress).
extern "C" NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW info);
