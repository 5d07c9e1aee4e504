// The player's pictures on the gl backend, headless at 256x192: testing mode
// shot 01 (one second in: the 100 % loading frame half faded into the scene)
// and shot 03 (the scene alone), byte for byte the same in two runs.
#include "PlayerProcess.h"

#include "D3DApplication/JpegImage.h"
#include "support/Golden.h"

#include <iterator>

namespace fs = std::filesystem;

namespace {

std::vector<char> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST_F(PlayerProcessTest, TestingModeShotsMatchTheirReferencesAndRepeat)
{
    // A 256x192 display, used at its own mode.
    setenv("W32_FAKE_MONITORS", "256x192+0+0@50", 1);
    const std::vector<RegistryValue> desktopMode{{kSettingsKey, "UseDesktopRes", "2: 1"}};
    Player first = Start("first", {"/TESTINGMODE=3,1,2"}, "gl", TARN_PLAYER_PATH, desktopMode);
    EXPECT_EQ(Finish(first, 180000), 0u) << Log(first);
    Player second = Start("second", {"/TESTINGMODE=3,1,2"}, "gl", TARN_PLAYER_PATH, desktopMode);
    EXPECT_EQ(Finish(second, 180000), 0u) << Log(second);
    unsetenv("W32_FAKE_MONITORS");

    for (const char* shot : {"Tarnhollow01.jpg", "Tarnhollow02.jpg", "Tarnhollow03.jpg"}) {
        ASSERT_TRUE(fs::exists(first.logs / shot)) << shot << "\n" << Log(first);
        EXPECT_EQ(ReadBytes(first.logs / shot), ReadBytes(second.logs / shot)) << shot << " differs between runs";
    }
    EXPECT_FALSE(fs::exists(first.logs / "Tarnhollow04.jpg"));

    // A device only for decoding the files.
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferWidth = pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    const golden::Image loading = ReadJpeg(device, (first.logs / "Tarnhollow01.jpg").string());
    const golden::Image scene = ReadJpeg(device, (first.logs / "Tarnhollow03.jpg").string());
    device->Release();
    d3d->Release();
    ASSERT_EQ(scene.width, 256);
    ASSERT_EQ(scene.height, 192);
    golden::Result result = golden::CompareWithReference("player_testing_mode_01", loading, 12, 120);
    EXPECT_TRUE(result.ok) << result.message;
    result = golden::CompareWithReference("player_testing_mode_03", scene, 12, 120);
    EXPECT_TRUE(result.ok) << result.message;
    // The faded shot is no scene shot: a fade that went wrong is caught.
    golden::Image reference;
    ASSERT_TRUE(golden::ReadPng(std::string(TARN_TEST_FIXTURES) + "/golden/player_testing_mode_03.png", reference));
    EXPECT_FALSE(golden::Compare(loading, reference, 12, 120).ok);
}
