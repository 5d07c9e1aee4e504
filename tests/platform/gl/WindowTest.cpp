// Presentation into a window on an Xvfb of the test's own: the window's
// pixels (an xwd dump) equal the headless back buffer, and a gamma ramp
// changes what the window shows, not what the back buffer holds.
#include "GlFixture.h"

#include <d3d9_test.h>
#include <w32_user.h>
#include <windows.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Starts Xvfb on a free display (it reports the number on a pipe). The
// server ends by itself when its last client, this process, goes: stopping
// it earlier would cut the window layer's connection under its event thread.
class Xvfb {
public:
    // Each way of failing here leaves the display name empty, which is what SetUp tests: no pipe,
    // no spawn, or a server that ends or stays silent before it writes a digit.
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's end of the pipe becomes descriptor 3, the number handed to -displayfd below;
        // the two have to change together.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb",   "-displayfd", "3",   "-screen",    "0",
                              "320x240x24", "-nolisten", "tcp", "-terminate", nullptr};
        const int rc = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end has to go: while it is open, read() would not see end
        // of file when the server exits early, and the loop below would run to its deadline.
        close(fds[1]);
        if (rc != 0) {
            m_pid = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // The pipe is polled in slices of 100 ms for up to 15 seconds and read a byte at a time.
        // The bytes '9', '9', newline make the name ":99"; the newline is what tells a whole
        // number from the first digits of one.
        while (std::chrono::steady_clock::now() < deadline) {
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c;
            if (read(fds[0], &c, 1) <= 0 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    const std::string& Display() const { return m_display; }
    // For a process whose window layer did not connect to it: it would wait
    // for its first client for ever.
    void End()
    {
        // waitpid reaps the child after the signal, and the reset to -1 makes a second call do
        // nothing, so that a reused process id is not signalled.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

bool Installed(const char* program)
{
    return system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

uint32_t Big32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// Moves the masked bits down to bit 0 and scales them to 0..255. Pixel 0x123456 with mask 0x00FF00
// gives 0x34; a five-bit mask 0xF800 takes 31 to 255 and 16 to 131. A zero mask returns early
// because the search for its lowest set bit would find none.
uint8_t Channel(uint32_t pixel, uint32_t mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    return uint8_t(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

// A window's pixels through xwd (TrueColor, 24 or 32 bits per pixel).
bool Screenshot(unsigned long xid, golden::Image* image)
{
    // The process id keeps test processes that run side by side from writing over each other's
    // dump.
    const std::string path = std::string(TARN_BINARY_DIR) + "/gl_window_" + std::to_string(getpid()) + ".xwd";
    const std::string command = "xwd -silent -id " + std::to_string(xid) + " -out '" + path + "'";
    if (system(command.c_str()) != 0)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    // 100 bytes are the 25 header words of four bytes that are read next. They are stored most
    // significant byte first, whatever order the pixels have.
    if (data.size() < 100)
        return false;
    uint32_t h[25];
    for (int i = 0; i < 25; ++i)
        h[i] = Big32(&data[size_t(i) * 4]);
    const uint32_t headerSize = h[0], width = h[4], height = h[5], byteOrder = h[7], bitsPerPixel = h[11],
                   bytesPerLine = h[12], red = h[14], green = h[15], blue = h[16], colours = h[19];
    if (h[1] != 7 || (bitsPerPixel != 32 && bitsPerPixel != 24))
        return false;
    // The pixels follow the header, whose stated size includes the window's name, and the colour
    // map with 12 bytes an entry. The check below then makes sure that all rows lie inside the
    // data before any is read.
    const size_t offset = headerSize + size_t(colours) * 12;
    if (offset + size_t(bytesPerLine) * height > data.size())
        return false;
    *image = golden::Image(int(width), int(height));
    const uint32_t bytes = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Rows are stepped by bytesPerLine and not by width times bytes, since a row can end
            // in padding.
            const uint8_t* p = &data[offset + size_t(y) * bytesPerLine + x * bytes];
            uint32_t pixel = 0;
            // Byte order 0 means least significant byte first: 56 34 12 00 becomes 0x00123456.
            // With the other order the same pixel is stored as 00 12 34 56.
            for (uint32_t b = 0; b < bytes; ++b)
                pixel |= byteOrder == 0 ? uint32_t(p[b]) << (8 * b) : uint32_t(p[b]) << (8 * (bytes - 1 - b));
            uint8_t* o = image->At(int(x), int(y));
            o[0] = Channel(pixel, red);
            o[1] = Channel(pixel, green);
            o[2] = Channel(pixel, blue);
            o[3] = 255;
        }
    return true;
}

// Fixture that shows a 96x64 device in a real window of the same size, so that a screenshot can be
// compared with the back buffer pixel for pixel. SetUp does not call GlTest::SetUp but fills d3d,
// device, width and height itself.
class WindowTest : public GlTest {
protected:
    void SetUp() override
    {
        if (!Installed("Xvfb") || !Installed("xwd"))
            GTEST_SKIP() << "Xvfb or xwd is not installed";
        // Tests that run in one process share this server. m_server is set after the skip above,
        // so TearDown can tell a skipped test by its null pointer.
        static Xvfb* server = new Xvfb;  // lives as long as the process (see Xvfb)
        m_server = server;
        ASSERT_FALSE(m_server->Display().empty()) << "Xvfb did not start";
        // DISPLAY has to be set before the first call into the window layer, which is where it
        // would connect.
        setenv("DISPLAY", m_server->Display().c_str(), 1);
        if (!W32HasDisplay()) {
            // The layer started without a display before this test (another
            // test of the same process, when run outside ctest).
            m_server->End();
            FAIL() << "the window layer did not connect to the test's Xvfb";
        }
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "GlWindowTest";
        RegisterClassA(&wc);
        // WS_POPUP gives a window without frame or caption, so its whole 96x64 area is client area
        // and matches the back buffer without scaling.
        m_window = CreateWindowExA(0, "GlWindowTest", "gl", WS_POPUP | WS_VISIBLE, 0, 0, 96, 64, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        Pump();
        ASSERT_TRUE(d3d9_test::SetBackend("gl"));
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 96;
        pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = m_window;
        pp.Windowed = TRUE;
        // DrawFrame clears the depth buffer too, and a Clear with D3DCLEAR_ZBUFFER fails when no
        // depth surface is bound.
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &pp, &device),
                  D3D_OK);
        width = 96;
        height = 64;
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp, when there is neither a device nor a window to
        // take down.
        if (!m_server)
            return;
        GlTest::TearDown();
        if (m_window)
            DestroyWindow(m_window);
    }
    // Dispatches waiting messages in 20 rounds with 10 ms of sleep after each, at least 200 ms in
    // all. The X server works asynchronously, so a single pass could end before its events arrive.
    void Pump()
    {
        MSG msg;
        for (int i = 0; i < 20; ++i) {
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            usleep(10000);
        }
    }
    // A frame with colours in every quarter and a gradient triangle.
    void DrawFrame()
    {
        // The two quads fill the top left and bottom right quarters, and the clear colour stays in
        // the other two, so a flipped or shifted picture differs. The coordinates assume a 96x64
        // target.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(20, 40, 200), 1.0f, 0);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->BeginScene();
        DrawScreenQuad(0, 0, 48, 32, D3DCOLOR_XRGB(250, 30, 30));
        DrawScreenQuad(48, 32, 96, 64, D3DCOLOR_XRGB(30, 250, 30));
        const ScreenVertex tri[] = {{10.3f, 60.2f, 0.5f, 1, D3DCOLOR_XRGB(255, 255, 0)},
                                    {50.6f, 5.1f, 0.5f, 1, D3DCOLOR_XRGB(0, 255, 255)},
                                    {90.2f, 58.7f, 0.5f, 1, D3DCOLOR_XRGB(255, 0, 255)}};
        device->SetFVF(kScreenFvf);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ScreenVertex));
        device->EndScene();
    }

    // Presents the back buffer; the window shows what it holds.
    void PresentAndExpectItShown()
    {
        // Read before Present, because D3DSWAPEFFECT_DISCARD does not promise the contents
        // afterwards.
        const golden::Image rendered = ReadBackBuffer();
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        Pump();
        golden::Image shown;
        ASSERT_TRUE(Screenshot(W32XidFromWindow(m_window), &shown));
        EXPECT_IMAGE(shown, rendered, 0, 0);
    }

    Xvfb* m_server = nullptr;
    HWND m_window = nullptr;
};

TEST_F(WindowTest, PresentedWindowShowsTheHeadlessRender)
{
    DrawFrame();
    PresentAndExpectItShown();
}

// Frame after frame the window's one picture is written again: each shows
// what that frame drew, not the one before it.
TEST_F(WindowTest, EachPresentShowsItsOwnFrame)
{
    for (const D3DCOLOR colour : {D3DCOLOR_XRGB(200, 30, 30), D3DCOLOR_XRGB(30, 200, 30), D3DCOLOR_XRGB(30, 30, 200)}) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
        device->BeginScene();
        // The complement with alpha forced to opaque: 0xFFC81E1E gives 0xFF37E1E1. Background and
        // quad both change from frame to frame, so a stale picture cannot pass.
        DrawScreenQuad(8, 8, 40, 24, ~colour | 0xFF000000);
        device->EndScene();
        SCOPED_TRACE(colour);
        PresentAndExpectItShown();
    }
}

TEST_F(WindowTest, GammaRampAppliesToTheWindowOnly)
{
    D3DGAMMARAMP ramp;
    // Multiplying by 257 spreads 8 bits over the full 16-bit range: entry 0 holds 65535, entry 255
    // holds 0, and entry 100 holds 155 * 257 = 39835, which is 155 again in 8 bits. That is why
    // the comparison can be exact.
    for (int i = 0; i < 256; ++i)
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = WORD((255 - i) * 257);  // inverts
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    DrawFrame();
    const golden::Image rendered = ReadBackBuffer();
    // Counted after the frame is drawn and read back, so that the difference covers Present alone.
    // Loaded and compiled are added because the program may come from disk or be built anew.
    const d3d9_test::ProgramSetUps before = d3d9_test::CountProgramSetUps();
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // The ramp's program is one of the program binaries on disk, like the
    // draws' programs: a later start loads it.
    const d3d9_test::ProgramSetUps after = d3d9_test::CountProgramSetUps();
    EXPECT_EQ(after.loaded + after.compiled - before.loaded - before.compiled, 1u);
    Pump();
    golden::Image shown;
    ASSERT_TRUE(Screenshot(W32XidFromWindow(m_window), &shown));
    golden::Image inverted = rendered;
    // Every fourth byte is alpha, which Screenshot sets to 255 and the ramp does not touch.
    for (size_t i = 0; i < inverted.rgba.size(); ++i)
        if (i % 4 != 3)
            inverted.rgba[i] = uint8_t(255 - inverted.rgba[i]);
    EXPECT_IMAGE(shown, inverted, 0, 0);
    // The back buffer itself keeps the uncorrected colours.
    EXPECT_IMAGE(ReadBackBuffer(), rendered, 0, 0);
}

}  // namespace

namespace {

TEST_F(WindowTest, AdditionalSwapChainPresentsIntoItsOwnWindow)
{
    // At x = 120 the window lies clear of the first one, which ends at 96, and inside the 320x240
    // screen; xwd would otherwise pick up the pixels of a window on top. The class was registered
    // in SetUp.
    HWND second = CreateWindowExA(0, "GlWindowTest", "gl 2", WS_POPUP | WS_VISIBLE, 120, 0, 48, 32, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    Pump();
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 48;
    pp.BackBufferHeight = 32;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = second;
    pp.Windowed = TRUE;
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device->CreateAdditionalSwapChain(&pp, &chain), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    IDirect3DSurface9* depth = nullptr;
    // Kept so that the device's own depth surface can be bound again after the detour.
    device->GetDepthStencilSurface(&depth);
    // Setting target 0 also resets the viewport to the whole surface, here 48x32. The Clear below
    // names the colour target alone, since the depth surface is taken off.
    device->SetRenderTarget(0, back);
    device->SetDepthStencilSurface(nullptr);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(200, 100, 50), 1.0f, 0);
    device->BeginScene();
    DrawScreenQuad(4, 4, 20, 28, D3DCOLOR_XRGB(10, 220, 90));
    device->EndScene();
    const golden::Image rendered = ReadTarget(back);
    ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
    Pump();
    golden::Image shown;
    ASSERT_TRUE(Screenshot(W32XidFromWindow(second), &shown));
    EXPECT_IMAGE(shown, rendered, 0, 0);
    // The device's own window still presents after the detour.
    IDirect3DSurface9* original = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &original);
    // The viewport returns to 96x64 with the target, and the depth surface has to be back before
    // DrawFrame clears it.
    device->SetRenderTarget(0, original);
    device->SetDepthStencilSurface(depth);
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    original->Release();
    depth->Release();
    DrawFrame();
    const golden::Image main = ReadBackBuffer();
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    Pump();
    ASSERT_TRUE(Screenshot(W32XidFromWindow(m_window), &shown));
    EXPECT_IMAGE(shown, main, 0, 0);
    back->Release();
    chain->Release();
    DestroyWindow(second);
}

}  // namespace
