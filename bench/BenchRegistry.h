// The registry values a benchmark sets for the player before it starts.
#pragma once
#include <windows.h>

#include <string>

namespace bench {

// A REG_SZ value under HKEY_LOCAL_MACHINE (the key made when missing).
inline void WriteSetting(const char* key, const char* name, const std::string& text)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(handle);
}

}  // namespace bench
