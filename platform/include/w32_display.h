// What the layer tells about display adapters beyond the Direct3D 9
// interface, for the start-up report and the default quality settings.
#pragma once
#include "windef.h"

// Bytes of video memory of the Direct3D adapter whose monitor this is (the
// adapter model Direct3DCreate9 reports); 0 when no adapter drives it.
UINT W32AdapterVideoMemory(HMONITOR monitor);
