// Win32 GDI: the little of it the programs use.
#pragma once
#include "windef.h"
