// Wallpaper output: the processor's part of the overlay step per frame at
// desktop sizes, for both paths (RGB frames converted with the integer
// matrix; YUV frames from the overlay shader only paired), the conversion
// alone and the renderer's whole step (lock, convert, flip; the stand-in
// display decodes what each flip shows, which a real overlay does not cost
// the processor); and the real player as a wallpaper on an X server of its
// own, paused for a screensaver and running: the share of one core its
// process takes. Over a desktop program's icons (pcmanfm on an X server of
// its own), the desktop's per-frame step: its pixels with the scene where
// they are the key, put on the screen.
#include "BenchProcess.h"
#include "D3DApplication/RenderToDesktop.h"

#include <ddraw_test.h>
#include <platform_desktop.h>
#include <platform_test.h>
#include <windows.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Three kinds of measurement share this program. Conversion and overlay step are called directly
// on a random picture from Frame and timed by the library; the player runs as a child process
// whose processor time is read from /proc; the desktop step reports the paint time that
// platform_desktop gives, as manual time. The last two steer themselves through environment
// variables, which belong to the whole process. Benchmarks run in the order they are registered,
// and the player's one clears DISPLAY and the registry folder that ProgramServer sets once for the
// desktop runs, so it has to stay before them.
std::vector<uint32_t> Frame(int width, int height)
{
    std::vector<uint32_t> frame(size_t(width) * height);
    // A fixed seed gives the same picture for a size on every run.
    std::mt19937 random(3);
    // The mask leaves 24 bits of colour and a zero top byte.
    for (uint32_t& p : frame)
        p = random() & 0xFFFFFF;
    return frame;
}

void BM_Wallpaper_Convert(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const bool yuv = state.range(2) != 0;
    const std::vector<uint32_t> frame = Frame(width, height);
    // Two bytes per pixel, rounded up to 64, plus 64 spare bytes: 1024 pixels give 2048 + 64 =
    // 2112, and 1920 give 3840 + 64 = 3904. The pitch is thus always larger than the row, as it
    // can be on a real surface, and the conversion has to step by it.
    const long pitch = (width * 2 + 63) / 64 * 64 + 64;
    std::vector<uint8_t> out(size_t(pitch) * height);
    for (auto _ : state) {
        // The same random numbers serve as RGB or as YUV input; the flag alone decides how they
        // are read.
        ConvertFrameToPackedYuv(frame.data(), width, height, out.data(), pitch, MAKEFOURCC('U', 'Y', 'V', 'Y'), yuv);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are pixels, so the two sizes can be compared directly.
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
    state.SetLabel(yuv ? "yuv input (shader path)" : "rgb input");
}
BENCHMARK(BM_Wallpaper_Convert)
    ->Args({1024, 768, 0})
    ->Args({1024, 768, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Wallpaper_OverlayStep(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const bool yuv = state.range(2) != 0;
    ddraw_test::Reset();
    OverlayRenderer renderer;
    // Without an overlay there is nothing to time, so the run ends before the loop.
    if (FAILED(renderer.Init(width, height))) {
        state.SkipWithError("no overlay");
        return;
    }
    renderer.SetInputIsYuv(yuv);
    renderer.SetColorKey(kWallpaperColorKey);
    const std::vector<uint32_t> frame = Frame(width, height);
    for (auto _ : state)
        benchmark::DoNotOptimize(renderer.Render(frame.data()));
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
    state.SetLabel(yuv ? "yuv input, with the stand-in's decode" : "rgb input, with the stand-in's decode");
}
BENCHMARK(BM_Wallpaper_OverlayStep)
    ->Args({1024, 768, 0})
    ->Args({1024, 768, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);

// Seconds of processor time (all threads, user and system) of a process.
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in brackets, which may itself hold spaces or brackets.
    // Reading on from the last closing bracket, past the space, makes the next word field 3. The
    // process must still have its /proc entry: substr throws on an empty text.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // i is the field's number in the stat line, counted from 1: 14 is user time and 15 system
    // time, both in clock ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // At 100 ticks a second, 250 ticks make 2.5 seconds.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void BM_Wallpaper_PlayerCpu(benchmark::State& state)
{
    const bool paused = state.range(0) != 0;
    const int seconds = int(state.range(1));
    namespace fs = std::filesystem;
    // The process id keeps two runs at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("bench-wallpaper-" + std::to_string(getpid()));
    fs::remove_all(root);
    for (const char* dir : {"registry", "objects", "logs", "config"})
        fs::create_directories(root / dir);
    // The player's registry and named objects are this process's too.
    setenv("W32_REGISTRY_DIR", (root / "registry").c_str(), 1);
    setenv("W32_OBJECTS_DIR", (root / "objects").c_str(), 1);
    // This process stays without a display; the player is handed its own through the list given to
    // Start.
    unsetenv("DISPLAY");
    HKEY key = nullptr;
    const std::string logs = (root / "logs").string();
    // Sends the player's log into the temporary folder, where drawing looks for it. The value's
    // length counts the closing null, as REG_SZ data should.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fernwold", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        RegSetValueExA(key, "LogsRootDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(logs.c_str()),
                       DWORD(logs.size() + 1));
        RegCloseKey(key);
    }
    // Lives until the function returns, so the player is stopped before its X server goes.
    bench::Xvfb server(1024, 768);
    const std::string& display = server.display;
    // Stays -1 when there is no display; the wait below then ends at once and the run is skipped.
    pid_t player = -1;
    if (!display.empty())
        player = bench::Start({TARN_PLAYER_PATH, "/w"}, {"DISPLAY=" + display, "TARN_D3D9_BACKEND=null",
                                                   "XDG_CONFIG_HOME=" + (root / "config").string()});
    // Takes one line in the log as the sign that the player has come up. The file is read anew on
    // each call, because the player is still adding to it.
    auto drawing = [&] {
        std::ifstream in(root / "logs" / "Tarnhollow.log");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("Total video memory used: ") != std::string::npos;
    };
    bool ready = false;
    // Waits up to 1200 x 100 ms, two minutes. The test of player comes first, so no log is read
    // for a player that did not start.
    for (int i = 0; player > 0 && i < 1200 && !(ready = drawing()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Kept open through the measurement, so the mutex exists for as long as the player is watched.
    HANDLE screensaver = nullptr;
    if (ready && paused) {
        // What a screensaver start does: hold its mutex, set the wallpaper's pause event.
        screensaver = CreateMutexA(nullptr, TRUE, "Fernwold Screensaver mutex");
        if (HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Fernwold Animated Wallpaper pause event")) {
            SetEvent(pause);
            CloseHandle(pause);
        } else {
            // With no event to set, the player would go on running, and its load would be reported
            // as that of a paused one.
            ready = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the once-a-second poll took it
    }
    if (!ready) {
        state.SkipWithError(display.empty() ? "no Xvfb" : "the player did not draw");
    } else {
        for (auto _ : state) {
            // Processor time is read on both sides of the sleep, so start-up costs stay out of the
            // difference.
            const double cpu0 = ProcessCpuSeconds(player);
            const auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const double cpu1 = ProcessCpuSeconds(player);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime(wall);
            // Half a second of processor time in 10 seconds gives 5. Threads add up, so the figure
            // can pass 100.
            state.counters["core_percent"] = 100.0 * (cpu1 - cpu0) / wall;
        }
    }
    state.SetLabel(paused ? "paused for a screensaver" : "running (null backend: no drawing cost)");
    if (screensaver)
        CloseHandle(screensaver);
    bench::Stop(player);
    // The folders are about to be removed, so later code in this process must not be pointed at
    // them.
    unsetenv("W32_REGISTRY_DIR");
    unsetenv("W32_OBJECTS_DIR");
    fs::remove_all(root);
}
// One iteration is one long sleep. The paused load is small against the clock tick: at 100 ticks a
// second, one tick is 0.1 % of 10 seconds but under 0.02 % of 60.
BENCHMARK(BM_Wallpaper_PlayerCpu)
    ->Args({1, 60})
    ->Args({0, 10})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// pcmanfm's desktop on a 1920x1080 server of its own, for the whole run;
// its processes end with the benchmark program.
struct DesktopProgramServer {
    std::unique_ptr<bench::Xvfb> xvfb;
    std::vector<pid_t> pids;
    std::filesystem::path root;
    bool ready = false;
    ~DesktopProgramServer()
    {
        // Programs stop newest first. xvfb is a member and is destroyed after this body, so they
        // still have their X server while they end.
        for (auto it = pids.rbegin(); it != pids.rend(); ++it)
            bench::Stop(*it);
        // The overload with an error code does not throw for a file it cannot remove, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

DesktopProgramServer& ProgramServer()
{
    static DesktopProgramServer server;
    // A failed start is remembered too, so the second size does not wait for it again.
    static bool tried = false;
    if (tried)
        return server;
    tried = true;
    namespace fs = std::filesystem;
    server.root = fs::temp_directory_path() / ("bench-desktop-" + std::to_string(getpid()));
    for (const char* dir : {"home/Desktop", "home/.config", "run", "registry"})
        fs::create_directories(server.root / dir);
    // Three files on the desktop give the program icons to draw.
    for (const char* f : {"notes.txt", "plan.txt", "list.txt"})
        std::ofstream(server.root / "home/Desktop" / f) << f;
    server.xvfb = std::make_unique<bench::Xvfb>(1920, 1080);
    if (server.xvfb->display.empty())
        return server;
    const std::string home = (server.root / "home").string();
    // Set in this process, since its own windows must appear on the same X server as the desktop
    // program.
    setenv("DISPLAY", server.xvfb->display.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (server.root / "run").c_str(), 1);
    setenv("W32_REGISTRY_DIR", (server.root / "registry").c_str(), 1);
    const pid_t pcmanfm = bench::Start({"pcmanfm", "--desktop"}, {});
    if (pcmanfm > 0)
        server.pids.push_back(pcmanfm);
    // A fixed allowance for drawing the desktop; ready says just that the program was started.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    server.ready = pcmanfm > 0;
    return server;
}

void BM_Wallpaper_OverDesktopProgram(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    DesktopProgramServer& server = ProgramServer();
    if (!server.ready) {
        state.SkipWithError("no Xvfb or pcmanfm");
        return;
    }
    // For example 1024x768+0+0@60. The X server stays at 1920x1080, so one desktop program serves
    // both sizes.
    const std::string layout = std::to_string(width) + "x" + std::to_string(height) + "+0+0@60";
    setenv("W32_FAKE_MONITORS", layout.c_str(), 1);
    platform_test::ReloadMonitors();
    platform_desktop::ResetDesktopWindows();
    ddraw_test::Reset();
    // The key in the own picture and as the background, as the wallpaper applies them.
    const std::string picture = (server.root / "key.bmp").string();
    {
        // A 2 x 2 bitmap of 24 bits: 14 + 40 bytes of headers, then two rows of 6 bytes, each
        // padded to 8 because bitmap rows end on a multiple of four.
        std::vector<uint8_t> bmp(54 + 16, 0);
        bmp[0] = 'B';
        bmp[1] = 'M';
        // Copied from offset 2, right after the two letters. The last number packs two 16-bit
        // fields, 1 plane and 24 bits, in little-endian order. Header fields not listed stay zero.
        const uint32_t fields[] = {uint32_t(bmp.size()), 0, 54, 40, 2, 2, 0x00180001u};
        std::memcpy(&bmp[2], fields, sizeof fields);
        for (int i = 0; i < 2; ++i) {
            const uint8_t row[8] = {0x10, 0, 0x10, 0x10, 0, 0x10, 0, 0};
            std::memcpy(&bmp[54 + i * 8], row, 8);
        }
        std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
    }
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>("2"), 1);
        RegCloseKey(key);
    }
    char path[MAX_PATH];
    // The system call takes a pointer to writable memory, hence the copy.
    snprintf(path, sizeof path, "%s", picture.c_str());
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, path, 0);
    OverlayRenderer renderer;
    if (FAILED(renderer.Init(width, height))) {
        state.SkipWithError("no overlay");
        return;
    }
    renderer.SetColorKey(kWallpaperColorKey);
    const INT element = COLOR_BACKGROUND;
    const COLORREF colour = kWallpaperColorKey;
    SetSysColors(1, &element, &colour);
    const std::vector<uint32_t> frame = Frame(width, height);
    double ms = 0;
    // Waits until the paint count has passed after, for 5000 naps of 200 microseconds, about a
    // second or more, and then says whether it did. Each query also refreshes ms, which the timed
    // loop reads.
    auto waitPaint = [&](unsigned after) {
        for (int i = 0; i < 5000 && platform_desktop::DesktopPaints(ms) <= after; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return platform_desktop::DesktopPaints(ms) > after;
    };
    for (int i = 0; i < 3; ++i) {  // the desktop's pixels read once, the window shown
        renderer.Render(frame.data());
        waitPaint(platform_desktop::DesktopPaints(ms));
    }
    for (auto _ : state) {
        // Read before Render; a paint that finished quickly would otherwise be counted already,
        // and the wait would run out.
        const unsigned before = platform_desktop::DesktopPaints(ms);
        renderer.Render(frame.data());
        if (!waitPaint(before)) {
            state.SkipWithError("the desktop did not paint");
            break;
        }
        // Reports the paint's own milliseconds, which leaves out Render and the naps of the wait.
        state.SetIterationTime(ms / 1000.0);
    }
    state.SetLabel("pcmanfm's icons: its pixels, the scene at the key, put on the screen");
    renderer.Release();
    platform_desktop::ResetDesktopWindows();
}
BENCHMARK(BM_Wallpaper_OverDesktopProgram)
    ->Args({1024, 768})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
