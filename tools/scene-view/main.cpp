// scene-view: draws a scene pack through each of its cameras.
//   scene-view PACK [--out DIR] [--frames N] [--size WxH] [--effects DIR] [--log FILE]
// Headless (no DISPLAY, or --out given): for each camera, in name order,
// runs N frames (default 60) of the scene and writes the last one to
// DIR/<camera>.png (DIR defaults to the current folder). With a display and
// no --out: a window that shows the scene until it is closed; Space or Tab
// moves to the next camera, Escape closes; with --frames it closes after N
// frames per camera. Exit codes: 0 done, 1 the pack is missing or cannot be
// loaded (or nothing could be drawn), 2 bad arguments. --log writes the
// engine's log to FILE.
#include <w32_user.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Scene/Camera.h"
#include "SceneViewer.h"
#include "Utils/Log.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: scene-view PACK [--out DIR] [--frames N] [--size WxH] [--effects DIR] [--log FILE]\n");
    return 2;
}

bool ParseCount(const char* text, int* out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || v <= 0 || v > 100000)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool ParseSize(const std::string& text, int* w, int* h)
{
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    return ParseCount(text.substr(0, x).c_str(), w) && ParseCount(text.substr(x + 1).c_str(), h) && *w <= 8192 &&
           *h <= 8192;
}

// Camera names become file names: keep letters, digits, '-', '_' and '.'.
std::string FileNameOf(const std::string& name)
{
    std::string out;
    for (char c : name)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
    if (out.empty() || out[0] == '.')
        out = "camera" + out;
    return out;
}

bool g_bQuit = false;
bool g_bNextCamera = false;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE)
            DestroyWindow(hwnd);
        else if (wParam == VK_SPACE || wParam == VK_TAB)
            g_bNextCamera = true;
        return 0;
    case WM_DESTROY:
        g_bQuit = true;
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

void Pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            g_bQuit = true;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

int RunWindowed(sceneview::Viewer& viewer, const std::string& pack, int frames)
{
    std::vector<Camera*> cameras = viewer.Cameras();
    if (cameras.empty()) {
        std::fprintf(stderr, "scene-view: %s has no camera\n", pack.c_str());
        return 1;
    }
    size_t current = 0;
    int drawn = 0;
    std::printf("scene-view: showing %s through %s (Space: next camera, Escape: close)\n", pack.c_str(),
                cameras[current]->GetName().c_str());
    while (!g_bQuit) {
        Pump();
        if (g_bQuit)
            break;
        if (g_bNextCamera || (frames > 0 && drawn >= frames)) {
            g_bNextCamera = false;
            drawn = 0;
            if (++current == cameras.size()) {
                if (frames > 0)
                    break;
                current = 0;
            }
            std::printf("scene-view: camera %s\n", cameras[current]->GetName().c_str());
        }
        viewer.RenderFrames(cameras[current], 1);
        ++drawn;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // camera changes show as they happen
    if (argc < 2)
        return Usage();
    namespace fs = std::filesystem;
    std::string pack, outDir;
    int frames = 0;
    sceneview::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--out" && hasValue)
            outDir = argv[++i];
        else if (arg == "--frames" && hasValue) {
            if (!ParseCount(argv[++i], &frames))
                return Usage();
        } else if (arg == "--size" && hasValue) {
            if (!ParseSize(argv[++i], &options.width, &options.height))
                return Usage();
        } else if (arg == "--effects" && hasValue) {
            options.effectsDir = argv[++i];
        } else if (arg == "--log" && hasValue) {
            if (!g_MainLog.Open(fs::absolute(argv[++i]).c_str())) {
                std::fprintf(stderr, "scene-view: cannot write %s\n", argv[i]);
                return 1;
            }
        } else if (!arg.empty() && arg[0] != '-' && pack.empty())
            pack = arg;
        else
            return Usage();
    }
    if (pack.empty())
        return Usage();

    const bool windowed = outDir.empty() && W32HasDisplay();
    // The viewer enters the pack's folder: resolve the output folder first.
    std::error_code ec;
    const fs::path out = fs::absolute(outDir.empty() ? fs::path(".") : fs::path(outDir), ec);
    if (!windowed) {
        if (!ec)
            fs::create_directories(out, ec);
        if (ec || !fs::is_directory(out)) {
            std::fprintf(stderr, "scene-view: cannot make %s\n", out.c_str());
            return 1;
        }
    }

    HWND window = nullptr;
    if (windowed) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = WindowProc;
        wc.lpszClassName = "SceneView";
        RegisterClassA(&wc);
        RECT rect{0, 0, options.width, options.height};
        AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
        window = CreateWindowExA(0, "SceneView", ("scene-view - " + pack).c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 CW_USEDEFAULT, CW_USEDEFAULT, rect.right - rect.left, rect.bottom - rect.top, nullptr,
                                 nullptr, nullptr, nullptr);
        if (!window) {
            std::fprintf(stderr, "scene-view: cannot open a window\n");
            return 1;
        }
        options.window = window;
        Pump();
    }

    int rc = 0;
    {
        sceneview::Viewer viewer(options);
        if (!viewer.CreateDevice()) {
            std::fprintf(stderr, "scene-view: %s\n", viewer.Error().c_str());
            return 1;
        }
        if (!viewer.Load(pack)) {
            std::fprintf(stderr, "scene-view: %s\n", viewer.Error().c_str());
            return 1;
        }
        if (windowed) {
            rc = RunWindowed(viewer, pack, frames);
        } else {
            const std::vector<Camera*> cameras = viewer.Cameras();
            if (cameras.empty()) {
                std::fprintf(stderr, "scene-view: %s has no camera\n", pack.c_str());
                rc = 1;
            }
            for (Camera* camera : cameras) {
                viewer.RenderFrames(camera, frames > 0 ? frames : 60);
                const fs::path file = out / (FileNameOf(camera->GetName()) + ".png");
                if (!viewer.SavePng(file.string())) {
                    std::fprintf(stderr, "scene-view: cannot write %s\n", file.c_str());
                    rc = 1;
                    continue;
                }
                std::printf("%s\n", file.c_str());
            }
        }
    }
    if (window && !g_bQuit)
        DestroyWindow(window);
    return rc;
}
