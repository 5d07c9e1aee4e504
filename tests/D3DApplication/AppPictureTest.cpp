// Pictures on the gl backend: the copy of the main picture onto a second
// monitor of another aspect, and testing mode run end to end as a process of
// its own (headless and under Xvfb), with its second shot as a golden image.
#include "AppFixture.h"
#include "JpegImage.h"

#include "platform/user/Support.h"
#include "support/DeviceImage.h"
#include "support/Golden.h"

#include <fstream>
#include <iterator>

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so callers check for existence first: two absent files would compare equal.
std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class AppPicture : public AppTest {
protected:
    void TearDown() override
    {
        // The backend is chosen for the whole process, so it goes back to null here, which also
        // happens when a test stops early at a failed ASSERT.
        d3d9_test::SetBackend("null");
        AppTest::TearDown();
    }
};

TEST_F(AppPicture, TheSecondMonitorShowsTheMiddleOfTheMainPicture)
{
    ASSERT_TRUE(d3d9_test::SetBackend("gl"));
    // The main monitor is 16:10 and the one to its right is 4:3, so the copy has to cut the sides;
    // these are the sizes of the truncated case in the crop test.
    SetMonitors("256x160+0+0@60,192x144+256+0@60");
    d3d9_test::ResetAdapters();  // the displays' adapter model of the gl backend
    CTestApp app("");
    app.m_bConfigureWindowed = TRUE;
    app.m_bMultihead = TRUE;
    app.m_dwCreationWidth = 256;
    app.m_dwCreationHeight = 160;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    // A group device is full screen only: windowed, a swap chain serves the second monitor.
    ASSERT_EQ(app.m_wNumAdditionalSwapChains, 1u);
    IDirect3DDevice9* device = app.m_pd3dDevice;
    // DrawPicture is given 256 by 160 below, so the back buffer has to have that size.
    ASSERT_EQ(app.m_d3dsdBackBuffer.Width, 256u);

    // Draws the picture for a moment t chosen by the test, copies it over and reads back what the
    // second monitor's swap chain shows. Drawing directly, without Render3D, keeps the clock out
    // of the image.
    const auto shoot = [&](double t) {
        device->BeginScene();
        CTestApp::DrawPicture(device, 256, 160, t);
        device->EndScene();
        EXPECT_EQ(app.CopyToSecondaryMonitors(), D3D_OK);
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(192, 144, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  D3D_OK);
        EXPECT_EQ(app.m_pAdditionalSwapChains[0]->GetFrontBufferData(copy), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        // Converted while the surface is locked, because the pointer in lr is valid only until
        // UnlockRect.
        const golden::Image image = golden::FromLockedBgra(lr, 192, 144, false);
        copy->UnlockRect();
        copy->Release();
        return image;
    };
    const golden::Image second = shoot(1.5);
    const golden::Result result = golden::CompareWithReference("d3dapp_second_monitor", second, 6, 40);
    EXPECT_TRUE(result.ok) << result.message;
    // The picture of another moment must not pass for it.
    golden::Image reference;
    ASSERT_TRUE(golden::ReadPng(std::string(TARN_TEST_FIXTURES) + "/golden/d3dapp_second_monitor.png", reference));
    // The same limits, 6 and 40, as in the comparison that passed; this shows they are tight
    // enough to tell two moments apart.
    EXPECT_FALSE(golden::Compare(shoot(0.25), reference, 6, 40).ok);
    app.ReleaseWindowAndDevice();
}

// Runs the test application in testing mode in `dir`; its exit code.
int RunTestingMode(const std::filesystem::path& dir, bool withDisplay)
{
    // The application writes its shots into the current directory, which the child process
    // inherits, so the directory is switched around the run and put back afterwards.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    // The single monitor of 256x192 is what gives the shots the size checked later. Both variables
    // must be set before the child starts, since it receives its environment then.
    setenv("W32_FAKE_MONITORS", "256x192+0+0@50", 1);
    setenv("TARN_D3D9_BACKEND", "gl", 1);
    const int code = usertest::Run({TARN_TESTAPP, "/TESTINGMODE=2,1,1"}, withDisplay);
    unsetenv("TARN_D3D9_BACKEND");
    std::filesystem::current_path(before);
    return code;
}

// The parameter says whether the run gets an X server: true for Xvfb, false for headless.
class AppTestingModeRun : public AppTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AppTestingModeRun, WritesTwoShotsTheSameEachRunAndExitsZero)
{
    const bool underXvfb = GetParam();
    std::unique_ptr<usertest::Xvfb> xvfb;
    if (underXvfb) {
        if (!usertest::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        // Owned by the test body, so one server lasts through both runs.
        xvfb = std::make_unique<usertest::Xvfb>();
        ASSERT_TRUE(xvfb->Running()) << xvfb->Failure();
    }
    // Separate directories keep the second run from overwriting the shots of the first.
    const std::filesystem::path first = m_dir / "run1", second = m_dir / "run2";
    ASSERT_EQ(RunTestingMode(first, underXvfb), 0);
    ASSERT_EQ(RunTestingMode(second, underXvfb), 0);
    unsetenv("DISPLAY");
    for (const char* shot : {"testapp01.jpg", "testapp02.jpg"}) {
        ASSERT_TRUE(std::filesystem::exists(first / shot)) << shot;
        // Byte equality holds only if the frames are the same from run to run, so nothing in the
        // picture may depend on real time.
        EXPECT_EQ(ReadBytes(first / shot), ReadBytes(second / shot)) << shot << " differs between runs";
    }
    EXPECT_FALSE(std::filesystem::exists(first / "testapp03.jpg"));

    // Shot 02 against its reference; shot 01 (a second earlier) must not pass.
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferWidth = pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    // No window is made for this handle. The device is here for ReadJpeg, which takes one, and
    // nothing is presented, so 8x8 is enough.
    pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    const golden::Image shot2 = ReadJpeg(device, (first / "testapp02.jpg").string());
    const golden::Image shot1 = ReadJpeg(device, (first / "testapp01.jpg").string());
    ASSERT_EQ(shot2.width, 256);
    ASSERT_EQ(shot2.height, 192);
    const golden::Result result = golden::CompareWithReference("d3dapp_testing_mode_02", shot2, 10, 60);
    EXPECT_TRUE(result.ok) << result.message;
    golden::Image reference;
    ASSERT_TRUE(golden::ReadPng(std::string(TARN_TEST_FIXTURES) + "/golden/d3dapp_testing_mode_02.png", reference));
    // Shot 01 must fail under the very limits that shot 02 passed; otherwise the reference would
    // not prove which second was shot.
    EXPECT_FALSE(golden::Compare(shot1, reference, 10, 60).ok);
    device->Release();
    d3d->Release();
}

// The generator gives the instances readable names, ending in /Headless and /Xvfb, by which a test
// filter can pick one.
INSTANTIATE_TEST_SUITE_P(Display, AppTestingModeRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Xvfb" : "Headless"; });

}  // namespace
