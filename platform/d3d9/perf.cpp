// D3DPERF markers: frame debuggers are not attached here, so the markers keep
// their nesting depth, which is what callers can observe, and tests may
// record their names. Benchmarks may also ask the backend for each draw's
// cost.
#include "d3d9/backend.h"

#include <d3d9.h>
#include <d3d9_test.h>

#include <string>
#include <vector>

namespace {
thread_local int g_depth = 0;
thread_local bool g_recording = false;
thread_local std::vector<std::string> g_markers;
thread_local void (*g_observer)(void*, const char*) = nullptr;
thread_local void* g_observerContext = nullptr;
d3d9::DrawCostHook g_drawCost;

// Marker names are plain ASCII in practice; anything wider becomes '?'.
std::string Narrow(LPCWSTR text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? char(*text) : '?';
    return out;
}
}  // namespace

int WINAPI D3DPERF_BeginEvent(D3DCOLOR, LPCWSTR name)
{
    if (g_observer)
        g_observer(g_observerContext, Narrow(name).c_str());
    if (g_recording)
        g_markers.push_back("Begin(" + Narrow(name) + ")");
    return g_depth++;
}

int WINAPI D3DPERF_EndEvent()
{
    if (g_depth == 0)
        return -1;
    if (g_observer)
        g_observer(g_observerContext, nullptr);
    if (g_recording)
        g_markers.push_back("End");
    return --g_depth;
}

void WINAPI D3DPERF_SetMarker(D3DCOLOR, LPCWSTR) {}
void WINAPI D3DPERF_SetRegion(D3DCOLOR, LPCWSTR) {}
BOOL WINAPI D3DPERF_QueryRepeatFrame() { return FALSE; }
void WINAPI D3DPERF_SetOptions(DWORD) {}
DWORD WINAPI D3DPERF_GetStatus() { return 0; }

namespace d3d9_test {

void RecordPerfMarkers(bool on)
{
    g_recording = on;
    if (on)
        g_markers.clear();
}

std::vector<std::string> PerfMarkers() { return g_markers; }

void SetPerfMarkerObserver(void (*observer)(void*, const char*), void* context)
{
    g_observer = observer;
    g_observerContext = context;
}

void SetDrawCostObserver(void (*observer)(void*, const DrawCost&), void* context)
{
    g_drawCost = {observer, context};
}

}  // namespace d3d9_test

const d3d9::DrawCostHook& d3d9::DrawCostObserver() { return g_drawCost; }
