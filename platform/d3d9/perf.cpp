// D3DPERF markers: frame debuggers are not attached here, so the markers only
// keep their nesting depth, which is what callers can observe.
#include <d3d9.h>

namespace {
thread_local int g_depth = 0;
}

int WINAPI D3DPERF_BeginEvent(D3DCOLOR, LPCWSTR) { return g_depth++; }

int WINAPI D3DPERF_EndEvent()
{
    if (g_depth == 0)
        return -1;
    return --g_depth;
}

void WINAPI D3DPERF_SetMarker(D3DCOLOR, LPCWSTR) {}
void WINAPI D3DPERF_SetRegion(D3DCOLOR, LPCWSTR) {}
BOOL WINAPI D3DPERF_QueryRepeatFrame() { return FALSE; }
void WINAPI D3DPERF_SetOptions(DWORD) {}
DWORD WINAPI D3DPERF_GetStatus() { return 0; }
