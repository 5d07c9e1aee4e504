// Modules that exist only inside the layer (no file on disk): their handles
// are fixed values and their exports a table. "ntdll.dll" is one of them.
#pragma once
#include "windef.h"

// The handle of a built-in module by file name (case-blind, ".dll" optional),
// nullptr for any other name.
HMODULE w32_builtin_module(const char* name);
// An export of a built-in module by name or by ordinal (MAKEINTRESOURCE);
// nullptr when the module is not built in or has no such export.
FARPROC w32_builtin_proc(HMODULE module, const char* name, bool* isBuiltin);
