// Window layer without a display: a posted message's round trip through the
// queue to the window procedure, a message sent to another thread's window,
// and an empty peek (what the render loop pays every frame).
#include <w32_user.h>
#include <windows.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

namespace {

LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER)
        return static_cast<LRESULT>(wParam) + 1;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND MakeWindow()
{
    static bool registered = false;
    if (!registered) {
        unsetenv("DISPLAY");  // measured headless: no X server round trips
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "BenchWindow";
        RegisterClassA(&wc);
        registered = true;
    }
    return CreateWindowExA(0, "BenchWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

void BM_PostPeekDispatch(benchmark::State& state)
{
    HWND w = MakeWindow();
    MSG m;
    for (auto _ : state) {
        PostMessageA(w, WM_USER, 1, 2);
        PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
        benchmark::DoNotOptimize(DispatchMessageA(&m));
    }
    state.SetItemsProcessed(state.iterations());
    DestroyWindow(w);
}
BENCHMARK(BM_PostPeekDispatch);

void BM_EmptyPeek(benchmark::State& state)
{
    HWND w = MakeWindow();
    ValidateRect(w, nullptr);
    MSG m;
    for (auto _ : state)
        benchmark::DoNotOptimize(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(w);
}
BENCHMARK(BM_EmptyPeek);

std::atomic<HWND> g_remote{nullptr};
DWORD WINAPI Pump(LPVOID)
{
    g_remote = MakeWindow();
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    return 0;
}

void BM_SendToOtherThread(benchmark::State& state)
{
    DWORD id;
    HANDLE t = CreateThread(nullptr, 0, Pump, nullptr, 0, &id);
    while (!g_remote)
        Sleep(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(SendMessageA(g_remote, WM_USER, 1, 0));
    state.SetItemsProcessed(state.iterations());
    PostThreadMessageA(id, WM_QUIT, 0, 0);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    g_remote = nullptr;
}
BENCHMARK(BM_SendToOtherThread);

}  // namespace

BENCHMARK_MAIN();
