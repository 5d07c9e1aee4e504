// Win32 registry over the platform's file-backed store.
#pragma once
#include "windef.h"
