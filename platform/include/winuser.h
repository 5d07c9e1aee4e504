// Win32 windows, messages, input and monitors.
#pragma once
#include "windef.h"
