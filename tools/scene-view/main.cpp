// scene-view: draws a scene pack through each of its cameras, or through the
// camera director.
//   scene-view PACK [options]   (scene-view --help lists them)
// Headless (no DISPLAY, or --out given): for each camera, in name order,
// runs N frames (default 60) of the scene and writes the last one to
// DIR/<camera>.png (DIR defaults to the current folder); with --director the
// director flies the scene's camera groups for N frames (default 600) and a
// picture is written every 30 frames as DIR/director_NNNN.png. With a
// display and no --out: a window that shows the scene until it is closed;
// Space or Tab moves to the next camera, F2 hands the view to the
// user-controlled camera (and back), a click selects the object under the
// cursor for the information overlay, H hides or shows it, Escape closes;
// with --frames it closes after N frames per camera. Exit codes: 0 done, 1
// the pack is missing or cannot be loaded (or nothing could be drawn), 2 bad
// arguments. --log writes the engine's log to FILE. --script FILE runs a
// scene script over the scene (Proxy:Init once, Proxy:Render before every
// frame, the nodes it asks for drawn as boxes with their names); a script
// that cannot run ends the tool with 1.
#include <w32_user.h>
#include <windows.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/DebugInfo.h"
#include "Scene/Camera.h"
#include "Scene/CameraDirector.h"
#include "Scene/ControlledCamera.h"
#include "Scene/ObjectInfoOverlay.h"
#include "Scene/Scene.h"
#include "SceneScript.h"
#include "SceneViewer.h"
#include "Utils/Log.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

namespace fs = std::filesystem;

struct Arguments {
    std::string pack;
    std::string outDir;
    int frames = 0;
    bool director = false;
    std::string logFile;
    std::string script;
    sceneview::Options options;
};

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

// One command-line option: its name, the word for its value (null for a
// switch), what it does, and how it is taken.
struct Option {
    const char* name;
    const char* value;
    const char* help;
    std::function<bool(Arguments&, const char*)> apply;
};

const std::vector<Option>& Options()
{
    static const std::vector<Option> options = {
        {"--out", "DIR", "write pictures into DIR (headless)",
         [](Arguments& a, const char* v) { return a.outDir = v, true; }},
        {"--frames", "N", "frames per camera (or in all, with --director)",
         [](Arguments& a, const char* v) { return ParseCount(v, &a.frames); }},
        {"--size", "WxH", "picture size (default 640x480)",
         [](Arguments& a, const char* v) { return ParseSize(v, &a.options.width, &a.options.height); }},
        {"--effects", "DIR", "folder of the effect files (default: the shipped ones)",
         [](Arguments& a, const char* v) { return a.options.effectsDir = v, true; }},
        {"--log", "FILE", "write the engine's log to FILE",
         [](Arguments& a, const char* v) { return a.logFile = v, true; }},
        {"--skinning", "cpu|gpu|off", "skin meshes with bones on the CPU (default), on the device, or not at all",
         [](Arguments& a, const char* v) {
             const std::string mode = v;
             if (mode == "cpu")
                 a.options.skinning = sceneview::Skinning::Cpu;
             else if (mode == "gpu")
                 a.options.skinning = sceneview::Skinning::Gpu;
             else if (mode == "off")
                 a.options.skinning = sceneview::Skinning::Off;
             else
                 return false;
             return true;
         }},
        {"--script", "FILE", "run a scene script over the scene and draw its debug boxes and names",
         [](Arguments& a, const char* v) {
             // The viewer enters the pack's folder before the script is read.
             std::error_code ec;
             a.script = fs::absolute(v, ec).string();
             return !ec;
         }},
        {"--director", nullptr, "let the camera director fly the scene's camera groups",
         [](Arguments& a, const char*) { return a.director = true, true; }},
    };
    return options;
}

std::string UsageText()
{
    std::string text = "usage: scene-view PACK";
    for (const Option& o : Options())
        text += std::string(" [") + o.name + (o.value ? std::string(" ") + o.value : "") + "]";
    text += "\n";
    for (const Option& o : Options()) {
        std::string left = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        left.resize(std::max<size_t>(left.size() + 2, 28), ' ');
        text += left + o.help + "\n";
    }
    return text;
}

int Usage()
{
    std::fputs(UsageText().c_str(), stderr);
    return 2;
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
bool g_bToggleControlled = false;
bool g_bToggleVisible = false;
std::vector<POINT> g_Clicks;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE)
            DestroyWindow(hwnd);
        else if (wParam == VK_SPACE || wParam == VK_TAB)
            g_bNextCamera = true;
        else if (wParam == VK_F2)
            g_bToggleControlled = true;
        else if (wParam == 'H')
            g_bToggleVisible = true;
        return 0;
    case WM_LBUTTONDOWN:
        g_Clicks.push_back(POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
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

// The director as the product runs it: the scene's camera groups, the
// product's links, flights timed by distance, the default settings.
class Direction {
public:
    explicit Direction(Scene& scene)
    {
        m_Director.AddSceneCameras(scene);
        m_Director.AddCameraLink(1, 4);
        m_Director.AddCameraLink(2, 4);
        m_Director.AddCameraLink(2, 6);
        m_Director.UseDistanceInterpolation();
        m_Director.ReadSettings(m_Tuning);
    }
    bool CanFly() const { return m_Director.GetActiveCamera() && !m_Director.GetPairs().Empty(); }
    void Start() { m_Director.Start(); }
    // The camera of the next frame, and how bright that frame is.
    Camera* Step(float dt)
    {
        m_Director.Update(dt);
        return m_Director.GetActiveCamera();
    }
    float Brightness() const { return m_Director.GetBrightness(); }

private:
    TuningControl m_Tuning;
    CameraDirector m_Director;
};

// The debug console and the overlay's font come from the generated fonts,
// which the scene's folder does not hold.
void LoadOverlayFonts()
{
    char here[4096];
    if (!getcwd(here, sizeof here) || chdir(TARN_FONT_DIR) != 0)
        return;
    CDebugInfo::Instance();
    ObjectInfoOverlay::Instance()->LoadFont();
    if (chdir(here) != 0)
        std::fprintf(stderr, "scene-view: cannot return to %s\n", here);
}

int RunWindowed(sceneview::Viewer& viewer, HWND window, const Arguments& args)
{
    std::vector<Camera*> cameras = viewer.Cameras();
    if (cameras.empty()) {
        std::fprintf(stderr, "scene-view: %s has no camera\n", args.pack.c_str());
        return 1;
    }
    Scene& scene = *viewer.GetScene();
    std::unique_ptr<Direction> direction;
    if (args.director) {
        direction = std::make_unique<Direction>(scene);
        if (!direction->CanFly()) {
            std::fprintf(stderr, "scene-view: %s has no camera groups for the director\n", args.pack.c_str());
            return 1;
        }
        direction->Start();
    }
    LoadOverlayFonts();
    viewer.SetFrameHook([&] {
        ObjectInfoOverlay* overlay = ObjectInfoOverlay::Instance();
        overlay->SetCamera(scene.GetCurrentCamera());
        for (const POINT& p : g_Clicks)
            overlay->HandleInput(0, static_cast<unsigned>(p.x), static_cast<unsigned>(p.y));
        g_Clicks.clear();
        if (g_bToggleVisible)
            overlay->HandleInput(1, 0, 0);
        g_bToggleVisible = false;
        overlay->Draw();
        CDebugInfo::Instance()->Render();
    });
    size_t current = 0;
    int drawn = 0;
    bool controlled = false;
    Camera* sceneCamera = cameras[current];
    std::printf("scene-view: showing %s through %s (Space: next camera, F2: controlled camera, click: select, "
                "Escape: close)\n",
                args.pack.c_str(), direction ? "the director" : cameras[current]->GetName().c_str());
    while (!g_bQuit) {
        Pump();
        if (g_bQuit)
            break;
        if (g_bToggleControlled) {
            g_bToggleControlled = false;
            controlled = !controlled;
            if (controlled) {
                scene.SetCurrentCamera(sceneCamera);
                scene.UseControlledCamera();
                CControlledCamera* camera = CControlledCamera::GetInstance();
                camera->SetWindow(window);
                // What the application does for the controlled camera's mouse.
                if (IDirectInputDevice8A* mouse = MouseInput::Instance()->GetDevice()) {
                    mouse->SetDataFormat(&c_dfDIMouse);
                    mouse->Acquire();
                }
                std::printf("scene-view: controlled camera (mouse: left looks, middle orbits, right pans; arrows, "
                            "End, Insert, Ctrl+digit saves, digit restores)\n");
            } else {
                std::printf("scene-view: camera %s\n", sceneCamera->GetName().c_str());
            }
        }
        if (!controlled && !direction && (g_bNextCamera || (args.frames > 0 && drawn >= args.frames))) {
            g_bNextCamera = false;
            drawn = 0;
            if (++current == cameras.size()) {
                if (args.frames > 0)
                    break;
                current = 0;
            }
            std::printf("scene-view: camera %s\n", cameras[current]->GetName().c_str());
        }
        if (direction && args.frames > 0 && drawn >= args.frames)
            break;
        sceneCamera = direction ? direction->Step(viewer.GetOptions().frameStep) : cameras[current];
        viewer.SetBrightness(direction && !controlled ? direction->Brightness() : 1.0f);
        viewer.RenderFrames(controlled ? CControlledCamera::GetInstance() : sceneCamera, 1);
        ++drawn;
    }
    viewer.SetFrameHook(nullptr);
    return 0;
}

int RunHeadless(sceneview::Viewer& viewer, const fs::path& out, const Arguments& args)
{
    if (args.director) {
        Direction direction(*viewer.GetScene());
        if (!direction.CanFly()) {
            std::fprintf(stderr, "scene-view: %s has no camera groups for the director\n", args.pack.c_str());
            return 1;
        }
        direction.Start();
        const int frames = args.frames > 0 ? args.frames : 600;
        int rc = 0;
        for (int i = 1; i <= frames; ++i) {
            Camera* camera = direction.Step(viewer.GetOptions().frameStep);
            viewer.SetBrightness(direction.Brightness());
            viewer.RenderFrames(camera, 1);
            if (i % 30 != 0)
                continue;
            char name[64];
            std::snprintf(name, sizeof name, "director_%04d.png", i);
            const fs::path file = out / name;
            if (!viewer.SavePng(file.string())) {
                std::fprintf(stderr, "scene-view: cannot write %s\n", file.c_str());
                rc = 1;
                continue;
            }
            std::printf("%s %s %.2f\n", file.c_str(), camera ? camera->GetName().c_str() : "-",
                        static_cast<double>(direction.Brightness()));
        }
        return rc;
    }
    const std::vector<Camera*> cameras = viewer.Cameras();
    if (cameras.empty()) {
        std::fprintf(stderr, "scene-view: %s has no camera\n", args.pack.c_str());
        return 1;
    }
    int rc = 0;
    for (Camera* camera : cameras) {
        viewer.RenderFrames(camera, args.frames > 0 ? args.frames : 60);
        const fs::path file = out / (FileNameOf(camera->GetName()) + ".png");
        if (!viewer.SavePng(file.string())) {
            std::fprintf(stderr, "scene-view: cannot write %s\n", file.c_str());
            rc = 1;
            continue;
        }
        std::printf("%s\n", file.c_str());
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // camera changes show as they happen
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const Option* option = nullptr;
        for (const Option& o : Options())
            if (arg == o.name)
                option = &o;
        if (option) {
            const char* value = nullptr;
            if (option->value) {
                if (i + 1 >= argc)
                    return Usage();
                value = argv[++i];
            }
            if (!option->apply(args, value))
                return Usage();
        } else if (!arg.empty() && arg[0] != '-' && args.pack.empty()) {
            args.pack = arg;
        } else {
            return Usage();
        }
    }
    if (args.pack.empty())
        return Usage();
    if (!args.logFile.empty() && !g_MainLog.Open(fs::absolute(args.logFile).c_str())) {
        std::fprintf(stderr, "scene-view: cannot write %s\n", args.logFile.c_str());
        return 1;
    }

    const bool windowed = args.outDir.empty() && W32HasDisplay();
    // The viewer enters the pack's folder: resolve the output folder first.
    std::error_code ec;
    const fs::path out = fs::absolute(args.outDir.empty() ? fs::path(".") : fs::path(args.outDir), ec);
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
        RECT rect{0, 0, args.options.width, args.options.height};
        AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
        window = CreateWindowExA(0, "SceneView", ("scene-view - " + args.pack).c_str(),
                                 WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                 rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
        if (!window) {
            std::fprintf(stderr, "scene-view: cannot open a window\n");
            return 1;
        }
        args.options.window = window;
        Pump();
    }

    int rc = 0;
    {
        sceneview::Viewer viewer(args.options);
        if (!viewer.CreateDevice()) {
            std::fprintf(stderr, "scene-view: %s\n", viewer.Error().c_str());
            return 1;
        }
        if (!viewer.Load(args.pack)) {
            std::fprintf(stderr, "scene-view: %s\n", viewer.Error().c_str());
            return 1;
        }
        std::unique_ptr<sceneview::SceneScript> script;
        if (!args.script.empty()) {
            LoadOverlayFonts();
            script = std::make_unique<sceneview::SceneScript>(viewer.GetScene());
            std::string error;
            if (script->Start(args.script, &error)) {
                viewer.SetBeforeSceneHook([&] { script->BeforeScene(); });
                // The windowed run draws the debug overlay itself.
                viewer.SetFrameHook([] { CDebugInfo::Instance()->Render(); });
            } else {
                std::fprintf(stderr, "scene-view: script %s: %s\n", args.script.c_str(), error.c_str());
                rc = 1;
            }
        }
        if (rc == 0)
            rc = windowed ? RunWindowed(viewer, window, args) : RunHeadless(viewer, out, args);
        viewer.SetBeforeSceneHook(nullptr);
        viewer.SetFrameHook(nullptr);
        script.reset();  // its handles point at the scene's nodes
        // The scene's nodes and the device go with the viewer: the
        // controlled camera, the overlay and the debug console go first.
        if (CControlledCamera* controlled = CControlledCamera::GetInstance())
            viewer.GetScene()->RemoveObject(controlled);  // no frame pointer keeps it
        CControlledCamera::SetInstance(nullptr);
        ObjectInfoOverlay::Destroy();
        DeleteDebugInfo();
    }
    if (window && !g_bQuit)
        DestroyWindow(window);
    return rc;
}
