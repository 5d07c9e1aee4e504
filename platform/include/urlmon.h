// URL moniker library: only the browser user-agent query. There is no
// system browser setting here, so it fails and callers take their own name.
#pragma once
#include "windef.h"

HRESULT WINAPI ObtainUserAgentString(DWORD option, LPSTR buffer, DWORD* size);
