// Adapter groups and the devices over them, creation attempts that a test
// makes fail, and the adapter model of the displays.
#include "D3D9Fixture.h"

#include <platform_test.h>
#include <w32_display.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

// Sets up three adapters, 0 and 1 forming a group and 2 standing alone, with one factory over
// them. Tests that keep a device store it in the shared pointer, so TearDown can release it ahead
// of the factory and then clear the queued results, the log and the adapters.
class GroupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        d3d9_test::SetBackend("null");
        d3d9_test::Adapter first = d3d9_test::DefaultAdapter(), second = d3d9_test::DefaultAdapter(),
                           alone = d3d9_test::DefaultAdapter();
        // The value is the ordinal of the group's master in the list below, so this makes adapter
        // 1 a member of adapter 0's group.
        second.groupMaster = 0;
        strcpy(second.identifier.DeviceName, "\\\\.\\DISPLAY2");
        // A size unlike the default adapter's lets a test see which head an answer came from.
        second.currentMode = {800, 600, 60, D3DFMT_X8R8G8B8};
        strcpy(alone.identifier.DeviceName, "\\\\.\\DISPLAY3");
        d3d9_test::SetAdapters({first, second, alone});
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
    }
    void TearDown() override
    {
        // The device holds a reference on the factory, so it goes first; in the other order the
        // factory's Release would answer 1.
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        EXPECT_EQ(d3d->Release(), 0u);
        // Queued results and the creation log outlive a test. An unused failure left in a queue
        // would strike the next test that creates something.
        d3d9_test::QueueCreateDeviceResults({});
        d3d9_test::QueueCreateSwapChainResults({});
        d3d9_test::ClearCreationLog();
        d3d9_test::ResetAdapters();
        EXPECT_EQ(d3d9_test::LiveObjectCount(), 0);
    }
    // Turns the windowed defaults into parameters for one head. Each head gets its own structure
    // and window, and no automatic depth buffer is requested.
    static D3DPRESENT_PARAMETERS FullScreen(UINT w, UINT h, HWND window)
    {
        D3DPRESENT_PARAMETERS pp = WindowedParams(w, h);
        pp.Windowed = FALSE;
        pp.EnableAutoDepthStencil = FALSE;
        pp.hDeviceWindow = window;
        return pp;
    }

    IDirect3D9* d3d = nullptr;
    // Null means that the test made no device, and TearDown then has nothing to release.
    IDirect3DDevice9* device = nullptr;
};

TEST_F(GroupTest, CapsTellTheGroup)
{
    struct Case {
        UINT adapter, master, ordinalInGroup, count;
    };
    // The master reports the group's size, 2, while its member reports 0 and the lone adapter 1.
    // Adapter 1 therefore names master 0 and has place 1 in the group.
    const Case cases[] = {{0, 0, 0, 2}, {1, 0, 1, 0}, {2, 2, 0, 1}};
    for (const Case& c : cases) {
        D3DCAPS9 caps{};
        ASSERT_EQ(d3d->GetDeviceCaps(c.adapter, D3DDEVTYPE_HAL, &caps), D3D_OK);
        EXPECT_EQ(caps.MasterAdapterOrdinal, c.master) << c.adapter;
        EXPECT_EQ(caps.AdapterOrdinalInGroup, c.ordinalInGroup) << c.adapter;
        EXPECT_EQ(caps.NumberOfAdaptersInGroup, c.count) << c.adapter;
    }
}

TEST_F(GroupTest, AGroupDeviceHasAnImplicitChainPerHead)
{
    const HWND windows[2] = {reinterpret_cast<HWND>(uintptr_t(0x1001)), reinterpret_cast<HWND>(uintptr_t(0x1002))};
    // One element per head, in the group's order. CreateDevice receives a bare pointer without a
    // length, so the array must hold as many elements as the group has adapters, here two.
    D3DPRESENT_PARAMETERS pp[2] = {FullScreen(1024, 768, windows[0]), FullScreen(800, 600, windows[1])};
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, windows[0],
                                D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, pp, &device),
              D3D_OK);
    ASSERT_EQ(device->GetNumberOfSwapChains(), 2u);
    IDirect3DSurface9* back = nullptr;
    // Chain 1 is the second head. Its width of 800 shows that the second element of the array was
    // used, not the first one's 1024.
    ASSERT_EQ(device->GetBackBuffer(1, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 800u);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(device->GetDisplayMode(1, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, 800u);  // the second head's adapter

    // Present shows every head; the second head's front buffer is its own.
    ASSERT_EQ(device->ColorFill(back, nullptr, 0xff0000ff), D3D_OK);
    // Just the second head's back buffer was filled, yet one Present on the device has to carry it
    // to that head's front buffer.
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    IDirect3DSurface9* front = nullptr;
    // The copy needs a destination of the display's size that can be locked, hence 800x600 in the
    // scratch pool.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(800, 600, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &front, nullptr), D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(1, front), D3D_OK);
    D3DLOCKED_RECT lr;
    // The pitch is in bytes and is divided by 4 to step in DWORDs. The check below reads the
    // bottom right pixel: with a pitch of 3200 that is 599 * 800 + 799 = 479999, the last of
    // 480000.
    front->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    // Full screen: the picture covers the display.
    EXPECT_EQ(static_cast<const DWORD*>(lr.pBits)[599 * lr.Pitch / 4 + 799], 0xff0000ffu);
    front->UnlockRect();
    front->Release();
    back->Release();
    EXPECT_EQ(device->GetFrontBufferData(2, front), D3DERR_INVALIDCALL);
}

TEST_F(GroupTest, AGroupDeviceNeedsTheMasterAndFullScreenHeads)
{
    const HWND window = reinterpret_cast<HWND>(uintptr_t(0x1001));
    struct Case {
        const char* name;
        UINT adapter;
        BOOL windowedHead;
    };
    // Each row breaks one condition and keeps the other: adapter 1 with both heads full screen,
    // then the master with its second head windowed.
    const Case cases[] = {{"not the master", 1, FALSE}, {"a windowed head", 0, TRUE}};
    for (const Case& c : cases) {
        D3DPRESENT_PARAMETERS pp[2] = {FullScreen(1024, 768, window), FullScreen(800, 600, window)};
        pp[1].Windowed = c.windowedHead;
        EXPECT_EQ(d3d->CreateDevice(c.adapter, D3DDEVTYPE_HAL, window,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, pp, &device),
                  D3DERR_INVALIDCALL)
            << c.name;
        // A refused creation leaves the shared pointer null, so TearDown does not try to release
        // it.
        EXPECT_EQ(device, nullptr);
    }
}

TEST_F(GroupTest, CreationAttemptsFailAsQueuedAndAreLogged)
{
    // Each CreateDevice takes one result from the front. D3D_OK is a place holder that lets the
    // second call through, so that the third one meets the memory failure while a device already
    // exists.
    d3d9_test::QueueCreateDeviceResults({D3DERR_NOTAVAILABLE, D3D_OK, D3DERR_OUTOFVIDEOMEMORY});
    D3DPRESENT_PARAMETERS pp = WindowedParams();
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(device, nullptr);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    // A separate pointer, so the third attempt cannot overwrite the device that TearDown has to
    // release.
    IDirect3DDevice9* another = nullptr;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &another),
              D3DERR_OUTOFVIDEOMEMORY);

    // One entry for two calls: the first fails with it, and the second finds the queue empty and
    // succeeds.
    d3d9_test::QueueCreateSwapChainResults({D3DERR_DEVICELOST});
    D3DPRESENT_PARAMETERS chainParams = WindowedParams(20, 10);
    chainParams.EnableAutoDepthStencil = FALSE;
    IDirect3DSwapChain9* chain = nullptr;
    // This log belongs to the device and starts here, so it holds the two swap chain calls alone.
    // The creation log checked further down also has the device attempts made earlier.
    d3d9_test::EnableCallLog(device, true);
    EXPECT_EQ(device->CreateAdditionalSwapChain(&chainParams, &chain), D3DERR_DEVICELOST);
    ASSERT_EQ(device->CreateAdditionalSwapChain(&chainParams, &chain), D3D_OK);
    chain->Release();
    EXPECT_EQ(d3d9_test::CallLog(device),
              (std::vector<std::string>{"CreateAdditionalSwapChain() -> D3DERR_DEVICELOST", "CreateAdditionalSwapChain()"}));

    // Refused attempts are logged too. The numbers are adapter 0, device type 1 (HAL), and flags
    // 64, which is hardware vertex processing; 22 is D3DFMT_X8R8G8B8. The swap chain entries lack
    // "depth" because the automatic depth buffer was switched off for them.
    const std::vector<std::string> expected = {
        "CreateDevice(0, 1, 64, [64x32 22 windowed immediate depth]) -> D3DERR_NOTAVAILABLE",
        "CreateDevice(0, 1, 64, [64x32 22 windowed immediate depth]) -> S_OK",
        "CreateDevice(0, 1, 64, [64x32 22 windowed immediate depth]) -> D3DERR_OUTOFVIDEOMEMORY",
        "CreateAdditionalSwapChain([20x10 22 windowed immediate]) -> D3DERR_DEVICELOST",
        "CreateAdditionalSwapChain([20x10 22 windowed immediate]) -> S_OK",
    };
    EXPECT_EQ(d3d9_test::CreationLog(), expected);
}

TEST(DisplayAdapters, OneAdapterPerMonitorWithTheOutputsModesInOneGroup)
{
    // Each entry is size, position and refresh rate. The third has the same rectangle as the first
    // and so is its clone. The monitors are reloaded after the variable is set, and again after it
    // is removed so that later tests do not see them.
    setenv("W32_FAKE_MONITORS", "1280x1024+0+0@75,800x600+1280+0@60,1280x1024+0+0@75", 1);
    platform_test::ReloadMonitors();
    const std::vector<d3d9_test::Adapter> adapters =
        d3d9_test::AdaptersFromDisplays(d3d9_test::DefaultAdapter(), "Software Rasteriser", "OpenGL 4.5 (Core) Mesa 22.3.6");
    unsetenv("W32_FAKE_MONITORS");
    platform_test::ReloadMonitors();
    ASSERT_EQ(adapters.size(), 2u);  // the clone is a mirroring device, no adapter
    const d3d9_test::Adapter& first = adapters[0];
    EXPECT_STREQ(first.identifier.DeviceName, "\\\\.\\DISPLAY1");
    EXPECT_STREQ(adapters[1].identifier.DeviceName, "\\\\.\\DISPLAY2");
    EXPECT_STREQ(first.identifier.Description, "Software Rasteriser");
    // The leading "4.5" of the version text becomes the two upper 16-bit words, 4 and 5, and the
    // lower 32 bits stay zero. The later 22.3.6 plays no part.
    EXPECT_EQ(first.identifier.DriverVersion.QuadPart, (int64_t(4) << 48) | (int64_t(5) << 32));
    EXPECT_EQ(first.currentMode.Width, 1280u);
    EXPECT_EQ(first.currentMode.RefreshRate, 75u);
    EXPECT_EQ(first.currentMode.Format, D3DFMT_X8R8G8B8);
    // Its own size and the standard ones, each in both display formats, never at 0 Hz.
    EXPECT_EQ(first.modes.size(), 8u);
    // The eight entries are four sizes in two formats. The standard sizes take over the output's
    // own 75 Hz.
    for (const D3DDISPLAYMODE& m : first.modes)
        EXPECT_EQ(m.RefreshRate, 75u);
    EXPECT_EQ(first.monitor, MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONULL));
    EXPECT_NE(first.monitor, adapters[1].monitor);
    // The master is given as a list position, so 0 puts the second monitor in the first one's
    // group.
    EXPECT_EQ(adapters[1].groupMaster, 0);
    // Both adapters share one description, so their GUIDs have to tell them apart.
    EXPECT_NE(std::memcmp(&first.identifier.DeviceIdentifier, &adapters[1].identifier.DeviceIdentifier, sizeof(GUID)),
              0);
}

TEST(DisplayAdapters, VideoMemoryOfTheAdapterOfAMonitor)
{
    d3d9_test::Adapter a = d3d9_test::DefaultAdapter();
    a.videoMemoryBytes = 96u << 20;
    a.monitor = reinterpret_cast<HMONITOR>(uintptr_t(7));
    d3d9_test::SetAdapters({a});
    // The lookup goes by monitor handle: 7 belongs to the adapter and yields its 96 MiB, while the
    // unknown handle 8 and a null handle yield 0 instead of falling back to the first adapter.
    EXPECT_EQ(W32AdapterVideoMemory(reinterpret_cast<HMONITOR>(uintptr_t(7))), 96u << 20);
    EXPECT_EQ(W32AdapterVideoMemory(reinterpret_cast<HMONITOR>(uintptr_t(8))), 0u);
    EXPECT_EQ(W32AdapterVideoMemory(nullptr), 0u);
    // No fixture surrounds this test, so it has to restore the adapter list itself.
    d3d9_test::ResetAdapters();
}

}  // namespace
