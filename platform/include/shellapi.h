// Win32 shell: starting documents and addresses.
#pragma once
#include "windef.h"
