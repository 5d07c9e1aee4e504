// The player's pictures on the gl backend, headless at 256x192: testing mode
// shot 01 (one second in: the 100 % loading frame half faded into the scene)
// and shot 03 (the scene alone), byte for byte the same in two runs; and,
// with a director that rests only about a second at each camera, three shots
// from three of its cameras.
#include "PlayerProcess.h"

#include "D3DApplication/JpegImage.h"
#include "support/Golden.h"

#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::vector<char> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shots of a testing-mode run, decoded.
std::vector<golden::Image> ReadShots(const fs::path& folder, const std::vector<std::string>& names)
{
    // A device only for decoding the files.
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d)
        return {};
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferWidth = pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
    IDirect3DDevice9* device = nullptr;
    std::vector<golden::Image> shots;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device) ==
        D3D_OK) {
        for (const std::string& name : names)
            shots.push_back(ReadJpeg(device, (folder / name).string()));
        device->Release();
    }
    d3d->Release();
    return shots;
}

// From the quick director's log lines ("Quick director: <seconds> rests at
// <camera>" or "... flies from <camera>"): the camera it rests at at each
// of the given times, "" where it flies then.
std::vector<std::string> RestingCameras(const std::string& log, const std::vector<double>& times)
{
    struct Change {
        double time;
        bool rests;
        std::string camera;
    };
    std::vector<Change> changes;
    std::istringstream lines(log);
    std::string line;
    const std::string tag = "Quick director: ";
    while (std::getline(lines, line)) {
        const size_t at = line.find(tag);
        if (at == std::string::npos)
            continue;
        std::istringstream fields(line.substr(at + tag.size()));
        Change c;
        std::string verb, preposition;
        fields >> c.time >> verb >> preposition;
        std::getline(fields >> std::ws, c.camera);
        c.rests = verb == "rests";
        changes.push_back(c);
    }
    std::vector<std::string> out;
    for (double t : times) {
        const Change* last = nullptr;
        for (const Change& c : changes)
            if (c.time <= t)
                last = &c;
        out.push_back(last && last->rests ? last->camera : "");
    }
    return out;
}

}  // namespace

TEST_F(PlayerProcessTest, TestingModeShotsMatchTheirReferencesAndRepeat)
{
    // A 256x192 display, used at its own mode.
    setenv("W32_FAKE_MONITORS", "256x192+0+0@50", 1);
    const std::vector<RegistryValue> desktopMode{{kSettingsKey, "UseDesktopRes", "2: 1"}};
    Player first = Start("first", {"/TESTINGMODE=3,1,2"}, "gl", TARN_PLAYER_PATH, desktopMode);
    EXPECT_EQ(FinishWork(first), 0u) << Log(first);
    Player second = Start("second", {"/TESTINGMODE=3,1,2"}, "gl", TARN_PLAYER_PATH, desktopMode);
    EXPECT_EQ(FinishWork(second), 0u) << Log(second);
    unsetenv("W32_FAKE_MONITORS");

    for (const char* shot : {"Tarnhollow01.jpg", "Tarnhollow02.jpg", "Tarnhollow03.jpg"}) {
        ASSERT_TRUE(fs::exists(first.logs / shot)) << shot << "\n" << Log(first);
        EXPECT_EQ(ReadBytes(first.logs / shot), ReadBytes(second.logs / shot)) << shot << " differs between runs";
    }
    EXPECT_FALSE(fs::exists(first.logs / "Tarnhollow04.jpg"));

    const std::vector<golden::Image> shots = ReadShots(first.logs, {"Tarnhollow01.jpg", "Tarnhollow03.jpg"});
    ASSERT_EQ(shots.size(), 2u);
    const golden::Image& loading = shots[0];
    const golden::Image& scene = shots[1];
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

TEST_F(PlayerProcessTest, TestingModeShotsFollowTheDirectorToThreeCameras)
{
    // The director rests 1.2 s at each camera and flies 1 s to the next: the
    // shots at 3, 5 and 7 s fall into the rests at the second, third and
    // fourth camera.
    setenv("W32_FAKE_MONITORS", "256x192+0+0@50", 1);
    const std::vector<RegistryValue> desktopMode{{kSettingsKey, "UseDesktopRes", "2: 1"}};
    Player run = Start("director", {"/TESTINGMODE=3,3,2"}, "gl", TARN_QUICKDIRECTOR_PATH, desktopMode);
    // 175 steps at level 3: a slow machine running other tests beside it
    // takes over a second a step.
    EXPECT_EQ(FinishWork(run), 0u) << Log(run);
    unsetenv("W32_FAKE_MONITORS");

    // At each shot the director rests, each time at another camera.
    const std::vector<std::string> restingAt = RestingCameras(Log(run), {3.0, 5.0, 7.0});
    ASSERT_EQ(restingAt.size(), 3u) << Log(run);
    for (const std::string& camera : restingAt)
        EXPECT_NE(camera, "") << "a shot fell into a flight\n" << Log(run);
    EXPECT_NE(restingAt[0], restingAt[1]);
    EXPECT_NE(restingAt[1], restingAt[2]);
    EXPECT_NE(restingAt[0], restingAt[2]);

    const std::vector<std::string> names = {"Tarnhollow01.jpg", "Tarnhollow02.jpg", "Tarnhollow03.jpg"};
    for (const std::string& name : names)
        ASSERT_TRUE(fs::exists(run.logs / name)) << name << "\n" << Log(run);
    const std::vector<golden::Image> shots = ReadShots(run.logs, names);
    ASSERT_EQ(shots.size(), 3u);
    const char* const references[] = {"player_director_1", "player_director_2", "player_director_3"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(shots[i].width, 256) << references[i];
        const golden::Result result = golden::CompareWithReference(references[i], shots[i], 12, 120);
        EXPECT_TRUE(result.ok) << result.message;
    }
    // Each camera's picture is its own: a director stuck at one camera, or
    // shots taken from the wrong one, are caught.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (i == j)
                continue;
            golden::Image reference;
            ASSERT_TRUE(golden::ReadPng(std::string(TARN_TEST_FIXTURES) + "/golden/" + references[j] + ".png",
                                        reference));
            EXPECT_FALSE(golden::Compare(shots[i], reference, 12, 120).ok) << "shot " << i + 1 << " passes as "
                                                                          << references[j];
        }
}
