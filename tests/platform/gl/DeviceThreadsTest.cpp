// The rasteriser's threads (and its shader cache's writer) live as long as a
// device does: once the last one is released none of them is left, so none
// is still running, or on its way out, when the program's exit handlers
// (the leak checker's among them) run.
#include "GlFixture.h"

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace {

size_t ThreadCount()
{
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                std::filesystem::directory_iterator()));
}

// A thread that was joined can still be listed for a moment while the
// kernel takes it down.
size_t ThreadCountSettled(size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t count = ThreadCount();
    while (count != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = ThreadCount();
    }
    return count;
}

class GlDeviceThreads : public GlTest {
protected:
    void SetUp() override {}
};

TEST_F(GlDeviceThreads, ReleasingTheLastDeviceEndsTheRasterisersThreads)
{
    // A thread sanitizer starts its own helper thread with the process's
    // first thread and keeps it: let that happen before counting.
    std::thread([] {}).join();
    size_t before = ThreadCount();
    for (int i = 0; i < 100; ++i) {  // until the joined one is no longer listed
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t now = ThreadCount();
        if (now == before)
            break;
        before = now;
    }
    CreateDevice(kSize, kSize);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    DrawScreenQuad(0, 0, kSize, kSize, D3DCOLOR_XRGB(40, 40, 200));
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // Without threads of the rasteriser there would be nothing to show.
    ASSERT_GT(ThreadCount(), before);

    // Two devices at once share the rasteriser: the first one's release
    // leaves the second one drawing.
    D3DPRESENT_PARAMETERS pp = PresentParameters(kSize, kSize, D3DFMT_UNKNOWN, 0x1235);
    IDirect3DDevice9* second = nullptr;
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &second),
              D3D_OK);
    EXPECT_EQ(device->Release(), 0u);
    device = second;
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    DrawScreenQuad(0, 0, kSize, kSize, D3DCOLOR_XRGB(200, 40, 40));
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_IMAGE(ReadBackBuffer(), Filled(kSize, kSize, 200, 40, 40), 0, 0);

    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
    device = nullptr;
    d3d = nullptr;
    EXPECT_EQ(ThreadCountSettled(before), before);
}

}  // namespace
