// Screenshots: what the monitor shows (the front buffer at the display
// mode's size) saved as a JPEG file, under a given path or as the next free
// numbered file in the user's pictures folder. Failures leave as exceptions
// of the standard kinds; nothing is logged here.
#pragma once
#include <windows.h>
#include <d3d9.h>

#include <string>

// Saves the front buffer of swap chain `adapter` (when `useSwapChain`) or 0;
// `path` null takes NextScreenshotPath(prefix). Returns 0.
int TakeScreenshot(UINT adapter, bool useSwapChain, IDirect3DDevice9* device, const char* prefix, const char* path);
// The folder, the prefix, " Screenshot " and the first free number of at
// least two digits; 999 when all are taken (it is overwritten).
std::string NextScreenshotPath(const char* prefix);
