#pragma once
// The test executable's own path, which the process tests start again as a child.
#include <windows.h>

#include <string>

inline std::string Self()
{
    char exe[1024];
    const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    return std::string(exe, n);
}
