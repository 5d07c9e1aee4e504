// Win32 code pages and locale information.
#pragma once
#include "windef.h"
