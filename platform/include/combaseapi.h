// COM base services used outside the object model: new GUIDs.
#pragma once
#include "windef.h"

// A version-4 (random) GUID from the system's random source.
HRESULT WINAPI CoCreateGuid(GUID* guid);
