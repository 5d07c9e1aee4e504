// The DirectX error-text function.
#pragma once
#include "dxresult.h"
