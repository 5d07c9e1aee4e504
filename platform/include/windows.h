// The Win32 interface as this program uses it, on Linux. Each part lives in
// the header of its Windows name; this one gathers them as Windows does.
#pragma once
#include "windef.h"
#include "winerror.h"
#include "winbase.h"
#include "winnls.h"
#include "winreg.h"
#include "winuser.h"
#include "wingdi.h"
#include "shellapi.h"
#include "mmsystem.h"
#include "winver.h"
#include "crt.h"
