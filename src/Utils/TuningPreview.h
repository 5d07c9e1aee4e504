// A texture shown at a screen rectangle that tuning values place, so that a
// render target can be watched while values are tuned. Main thread only.
#pragma once
#include "Utils/TuningControl/TuningControl.h"

#include <d3d9.h>

#include <string>

// Reads "<prefix>.Enable" (created as 0) and, when it is set, the rectangle
// and alpha under the prefix (created with their defaults), and draws the
// texture there on its own device.
void ReadTuningRect(TuningControl& tuning, IDirect3DTexture9* texture, const std::string& prefix);
