// Screenshots: the numbered file in the pictures folder (the home directory
// without one), the exceptions, and a JPEG of what the display shows at the
// display mode's size.
#include "AppFixture.h"
#include "JpegImage.h"

#include "D3DApplication/Screenshot.h"

#include <fstream>
#include <stdexcept>

namespace {

// GLib reads the home and configuration directories once per process: every
// test of this file shares one home, and empties its pictures folder.
const std::filesystem::path& Home()
{
    // The initialiser runs on the first call only and sets up the folders, the settings file and
    // both environment variables in one go, so they are in place before a test asks for a path.
    // The process id in the folder's name keeps test processes that run at the same time apart.
    static const std::filesystem::path home = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("d3dapp-home-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / ".config");
        // The folder has a name other than the usual "Pictures", so a path that ends in it shows
        // that this file was read. The temporary stream closes at the end of the statement, which
        // writes the text out.
        std::ofstream(dir / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
        return dir;
    }();
    return home;
}

// Gives each test an empty pictures folder: SetUp clears it even if an earlier run left files, and
// TearDown removes it before the base class cleans up.
class AppScreenshot : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        m_pictures = Home() / "Bilder";
        std::filesystem::remove_all(m_pictures);
        std::filesystem::create_directories(m_pictures);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_pictures);
        AppTest::TearDown();
    }
    void Touch(int n)
    {
        char name[64];
        // The width is a minimum: 1 gives "01", while 100 gives "100".
        snprintf(name, sizeof name, "Tarnhollow Screenshot %02d.jpg", n);
        std::ofstream(m_pictures / name) << "x";
    }
    // The number comes as text, so each case states its own zero padding. Only the last separator
    // is a backslash; the folder keeps the form std::filesystem gives it.
    std::string Expected(const std::filesystem::path& folder, const char* number) const
    {
        return folder.string() + "\\Tarnhollow Screenshot " + number + ".jpg";
    }
    std::filesystem::path m_pictures;
};

TEST_F(AppScreenshot, TheNextFreeNumberInThePicturesFolder)
{
    struct Case {
        const char* name;
        std::vector<int> present;
        const char* expected;
    };
    std::vector<int> first99, all;
    for (int n = 1; n <= 999; ++n) {
        all.push_back(n);
        if (n <= 99)
            first99.push_back(n);
    }
    // The lowest free number wins: with 1 and 3 present the answer is 02, not 04. With 1 to 999
    // all present the answer is 999, the name of a file that exists.
    const Case cases[] = {{"empty", {}, "01"},
                          {"a gap is filled first", {1, 3}, "02"},
                          {"the hundredth", first99, "100"},
                          {"all taken: 999 again", all, "999"}};
    for (const Case& c : cases) {
        // Files of the case before would count as taken numbers, so each case starts from a new
        // folder.
        std::filesystem::remove_all(m_pictures);
        std::filesystem::create_directories(m_pictures);
        for (int n : c.present)
            Touch(n);
        EXPECT_EQ(NextScreenshotPath("Tarnhollow"), Expected(m_pictures, c.expected)) << c.name;
    }
    // Without a pictures folder the home directory takes the files.
    std::filesystem::remove_all(m_pictures);
    EXPECT_EQ(NextScreenshotPath("Tarnhollow"), Expected(Home(), "01"));
}

TEST_F(AppScreenshot, AJpegOfWhatTheDisplayShows)
{
    // The window is smaller than the 1024x768 display, so the picture must hold both the window's
    // content and the area around it.
    CTestApp app("");
    app.m_bConfigureWindowed = TRUE;
    app.m_dwCreationWidth = 320;
    app.m_dwCreationHeight = 200;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    IDirect3DDevice9* device = app.m_pd3dDevice;
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(200, 40, 40), 1.0f, 0);
    // Clear only fills the back buffer; Present brings the colour to the display, which is what
    // the screenshot shows.
    device->Present(nullptr, nullptr, nullptr, nullptr);
    // With a null path the file name is built from the product's name; the failure cases below do
    // the reverse and pass a path with a null name.
    ASSERT_EQ(TakeScreenshot(0, false, device, "Tarnhollow", nullptr), 0);
    const std::string file = (m_pictures / "Tarnhollow Screenshot 01.jpg").string();
    ASSERT_TRUE(std::filesystem::exists(file));
    const golden::Image shot = ReadJpeg(device, file);
    // The display mode's size, the window's picture at its place, black around it.
    ASSERT_EQ(shot.width, 1024);
    ASSERT_EQ(shot.height, 768);
    // (160, 100) is the middle of the 320x200 picture. JPEG is lossy, so the channels may differ
    // from 200 and 40 by up to 8.
    const uint8_t* inside = shot.At(160, 100);
    EXPECT_NEAR(inside[0], 200, 8);
    EXPECT_NEAR(inside[1], 40, 8);
    const uint8_t* outside = shot.At(700, 500);
    // Black may also come back slightly off, so the sum of the three channels has a small
    // allowance.
    EXPECT_LT(int(outside[0]) + outside[1] + outside[2], 12);
    // The next shot takes the next number.
    ASSERT_EQ(TakeScreenshot(0, false, device, "Tarnhollow", nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(m_pictures / "Tarnhollow Screenshot 02.jpg"));
    app.ReleaseWindowAndDevice();
}

TEST_F(AppScreenshot, FailuresLeaveAsExceptionsWithTheirTexts)
{
    // Two adapters, so that adapter 1's display mode can be read; the device
    // has one swap chain only.
    SetMonitors("1024x768+0+0@60,1024x768+1024+0@60");
    SetAdapters({Adapter(1), Adapter(2)});
    CTestApp app("");
    app.m_bConfigureWindowed = TRUE;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    IDirect3DDevice9* device = app.m_pd3dDevice;
    struct Case {
        UINT adapter;
        bool useSwapChain;
        IDirect3DDevice9* device;
        const char* path;
        bool invalidArgument;
        std::string text;
    };
    const std::string unwritable = (m_dir / "no such folder" / "shot.jpg").string();
    // Adapter 7 is not among the two set above. The texts are compared whole, so any change of
    // wording in the exceptions shows up here.
    const Case cases[] = {
        {0, false, nullptr, "x.jpg", true, "Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL."},
        {7, false, device, "x.jpg", false,
         "Function \"Screenshot\": IDirect3DDevice8::CreateOffscreenPlainSurface failed."},
        {1, true, device, "x.jpg", false, "Function \"Screenshot\": IDirect3DDevice8::GetFrontBuffer failed."},
        {0, false, device, unwritable.c_str(), false,
         "Function \"Screenshot\": The file \"" + unwritable + "\" could not be created."},
    };
    // Counted after Create, so the application's own device objects are part of the baseline.
    const long objects = d3d9_test::LiveObjectCount();
    for (const Case& c : cases) {
        try {
            TakeScreenshot(c.adapter, c.useSwapChain, c.device, nullptr, c.path);
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const std::invalid_argument& e) {
            // std::invalid_argument does not derive from std::runtime_error, so the handler that
            // is entered tells which kind was thrown. Another type would leave the loop and fail
            // the test.
            EXPECT_TRUE(c.invalidArgument) << e.what();
            EXPECT_EQ(e.what(), c.text);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.invalidArgument) << e.what();
            EXPECT_EQ(e.what(), c.text);
        }
        EXPECT_EQ(d3d9_test::LiveObjectCount(), objects) << "released on the way out: " << c.text;
    }
    app.ReleaseWindowAndDevice();
}

}  // namespace
