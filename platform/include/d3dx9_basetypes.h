// Direct3D 9 base structures the maths needs: they come from the device types.
#pragma once
#include "d3d9types.h"
