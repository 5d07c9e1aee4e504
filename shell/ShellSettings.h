// The shell's side of the shared settings: the key both programs use, the
// defaults chosen from the graphics card, the installer's UI language and
// the reload notice to a running player.
#pragma once
#include <d3d9.h>
#include <windows.h>

#include <cstdint>
#include <string>

class Node;

extern const char* const kProductTitle;   // "Tarnhollow 3D Screensaver"
extern const char* const kSettingsKey;    // HKLM "Software\Fernwold\Tarnhollow 3D Screensaver"
extern const char* const kReloadMessage;  // "FernwoldReloadRegInfoMessage"

// What the defaults depend on: adapter 0's capabilities and vendor, and its
// video memory in bytes (0 when unknown).
struct CardFacts {
    DWORD pixelShaderVersion = 0;  // D3DCAPS9::PixelShaderVersion
    DWORD maxTextureWidth = 0;
    DWORD vendorId = 0;
    uint64_t videoMemory = 0;
};

// Writes the defaults into the tree (over whatever it holds).
void SetDefaultSettings(Node& settings, const CardFacts& card);
// "de", "fr", "ru" from the stored "Language" text "3: de" ... exactly; else "en".
std::string GetUiLanguage();
// The error box of a failed settings write, owned by `owner`.
void ShowRegistryWriteError(HWND owner);
// Posts the reload message to the running player's window, or to every
// top-level window when none is found.
void NotifyRunningPlayer();
