// What the application keeps of the wallpaper mode before its desktop
// output exists: the start-with-the-session entry that "/w /a" asks for.
#include "D3DApplication/ScreensaverAppInclude.h"

#include "Utils/Numeric.h"

#include <windows.h>

namespace {
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunValue[] = "FernwoldAnimatedWallpaper";
}  // namespace

std::string CScreensaverApp::GetAutorunCommand()
{
    char path[1024] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path - 1);
    return FormatString("\"%s\" /w", std::string(path, n < sizeof path ? n : 0).c_str());
}

void CScreensaverApp::WriteAutorun()
{
    if (!m_bAutorunChanged)
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const std::string command = m_bAutorun ? GetAutorunCommand() : std::string();
    if (RegSetValueExA(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>(command.size() + 1)) == ERROR_SUCCESS)
        RegFlushKey(key);
    RegCloseKey(key);
}
