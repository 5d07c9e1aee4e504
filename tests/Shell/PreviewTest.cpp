// The preview: the built-in picture stretched whole and upright over a host
// window of another size, in this process (what it renders) and as the
// program started with "/p <window>" on an X server of the test's own
// (what the screen shows; the picture is kept as shell-screenshots/preview.png).
#include "PreviewWnd.h"
#include "Support.h"

#include <olectl.h>
#include <w32_user.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

struct Rendered {
    HWND window = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<DWORD> pixels;
};

void Record(HWND window, int x, int y, int width, int height, const DWORD* pixels, void* context)
{
    auto* r = static_cast<Rendered*>(context);
    *r = Rendered{window, x, y, width, height, std::vector<DWORD>(pixels, pixels + width * height)};
}

// The built-in picture at its own size, drawn upright into `window`.
Rendered Reference(HWND window)
{
    Rendered out;
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(150), "JPEGFILE");
    if (!found)
        return out;
    const DWORD size = SizeofResource(nullptr, found);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(block), LockResource(LoadResource(nullptr, found)), size);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(block, TRUE, &stream);
    IPicture* picture = nullptr;
    if (SUCCEEDED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                                 reinterpret_cast<void**>(&picture)))) {
        OLE_XSIZE_HIMETRIC w = 0;
        OLE_YSIZE_HIMETRIC h = 0;
        picture->get_Width(&w);
        picture->get_Height(&h);
        W32SetPictureRenderHook(Record, &out);
        const HDC dc = GetDC(window);
        picture->Render(dc, 0, 0, 152, 112, 0, h, w, -h, nullptr);
        ReleaseDC(window, dc);
        W32SetPictureRenderHook(nullptr, nullptr);
        picture->Release();
    }
    stream->Release();
    return out;
}

// Pixels of `shown` (width x height, top row first) that differ by more than
// `tolerance` in a channel from the reference stretched to that size, read
// upright or mirrored top to bottom.
int Differing(const std::vector<DWORD>& shown, int width, int height, const Rendered& reference, bool mirrored,
              int tolerance = 0)
{
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = (2 * x + 1) * reference.width / (2 * width);
            int sy = (2 * y + 1) * reference.height / (2 * height);
            if (mirrored)
                sy = reference.height - 1 - sy;
            const DWORD a = shown[static_cast<size_t>(y) * width + x];
            const DWORD b = reference.pixels[static_cast<size_t>(sy) * reference.width + sx];
            for (int shift : {0, 8, 16})
                if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
                    tolerance) {
                    ++differing;
                    break;
                }
        }
    return differing;
}

HWND MakeHost(int width, int height)
{
    WNDCLASSA cls{};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "PreviewTestHost";
    RegisterClassA(&cls);
    return CreateWindowExA(0, "PreviewTestHost", "Host", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                           nullptr, nullptr, nullptr);
}

void PumpUntilIdle()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        DispatchMessageA(&msg);
    }
}

TEST(PreviewWindow, CoversAHostOfAnotherSizeWithTheWholePictureUpright)
{
    const HWND host = MakeHost(300, 200);
    ASSERT_NE(host, nullptr);
    const Rendered reference = Reference(host);
    ASSERT_EQ(reference.width, 152);
    ASSERT_EQ(reference.height, 112);
    // The picture is a scene, not one colour: upright and mirrored differ.
    ASSERT_GT(Differing(reference.pixels, 152, 112, reference, true, 24), 152 * 112 / 4);

    Rendered shown;
    W32SetPictureRenderHook(Record, &shown);
    auto preview = std::make_unique<CPreviewWnd>();
    ASSERT_TRUE(preview->Create(host));
    const HWND child = preview->GetHwnd();
    EXPECT_EQ(GetParent(child), host);
    RECT client{};
    GetClientRect(child, &client);
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(client.bottom, 200);
    PumpUntilIdle();
    W32SetPictureRenderHook(nullptr, nullptr);
    ASSERT_EQ(shown.window, child);
    EXPECT_EQ(shown.x, 0);
    EXPECT_EQ(shown.y, 0);
    ASSERT_EQ(shown.width, 300);
    ASSERT_EQ(shown.height, 200);
    // Nearest-pixel stretching: only pixels at a rounding edge may pick the
    // neighbour.
    EXPECT_LT(Differing(shown.pixels, 300, 200, reference, false), 300 * 200 / 50);
    EXPECT_GT(Differing(shown.pixels, 300, 200, reference, true, 24), 300 * 200 / 4);

    // The host goes: the preview goes with it and ends the loop with 0.
    DestroyWindow(host);
    EXPECT_FALSE(IsWindow(child));
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
}

TEST(PreviewProgram, ShowsThePictureInAForeignWindowAndEndsWithIt)
{
    if (!usertest::XvfbInstalled())
        GTEST_SKIP() << "Xvfb is not installed";
    // The server outlives the test: the window layer keeps its connection.
    static std::unique_ptr<usertest::Xvfb> server = std::make_unique<usertest::Xvfb>();
    ASSERT_TRUE(server->Running()) << server->Failure();
    setenv("DISPLAY", server->Display().c_str(), 1);
    if (!W32HasDisplay())
        GTEST_SKIP() << "this process already runs headless (run each test in its own process, as ctest does)";
    const HWND host = MakeHost(320, 180);
    ASSERT_NE(host, nullptr);
    const unsigned long xid = W32XidFromWindow(host);
    ASSERT_NE(xid, 0u);
    const Rendered reference = Reference(host);
    ASSERT_EQ(reference.width, 152);
    PumpUntilIdle();

    const std::string program = std::string(TARN_SHELL_PATH);
    const std::string window = std::to_string(xid);
    const char* argv[] = {program.c_str(), "/p", window.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);

    // Wait until the program's picture is on the screen.
    usertest::Image image;
    int differing = 320 * 180;
    for (int i = 0; i < 200 && differing > 320 * 180 / 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PumpUntilIdle();
        if (!usertest::Screenshot(xid, image) || image.width != 320 || image.height != 180)
            continue;
        std::vector<DWORD> shown(320 * 180);
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x) {
                const uint8_t* p = image.At(x, y);
                shown[static_cast<size_t>(y) * 320 + x] = (DWORD(p[0]) << 16) | (DWORD(p[1]) << 8) | p[2];
            }
        differing = Differing(shown, 320, 180, reference, false);
    }
    const std::string dir = std::string(TARN_BINARY_DIR) + "/shell-screenshots";
    std::filesystem::create_directories(dir);
    usertest::WritePng(dir + "/preview.png", image);
    EXPECT_LT(differing, 320 * 180 / 50);

    DestroyWindow(host);
    PumpUntilIdle();
    int status = -1;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the preview did not end with its host window";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
