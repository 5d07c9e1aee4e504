// Program binaries on disk: a draw leaves one behind, a later device loads
// it instead of compiling, and a damaged file is compiled afresh and replaced.
#include "GlFixture.h"

#include <d3d9_test.h>

#include <filesystem>
#include <fstream>

namespace {

class ProgramCacheTest : public GlTest {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::path(TARN_BINARY_DIR) / ("gl-cache-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_dir);
        GlTest::SetUp();
        // After the fixture's own choice: this test's cache is its own.
        setenv("XDG_CACHE_HOME", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        GlTest::TearDown();
        std::filesystem::remove_all(m_dir);
    }
    std::vector<std::filesystem::path> Files()
    {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_dir / "d3d9gl", ec))
            files.push_back(e.path());
        return files;
    }
    void NewDevice()
    {
        device->Release();
        device = nullptr;
        d3d->Release();
        d3d = nullptr;
        CreateDevice(64, 64);
        setenv("XDG_CACHE_HOME", m_dir.c_str(), 1);
    }
    // Programs loaded and compiled since the last call.
    std::pair<unsigned, unsigned> SetUps()
    {
        const d3d9_test::ProgramSetUps now = d3d9_test::CountProgramSetUps();
        const std::pair<unsigned, unsigned> since{now.loaded - m_counted.loaded, now.compiled - m_counted.compiled};
        m_counted = now;
        return since;
    }
    void DrawRedQuad()
    {
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_XRGB(255, 0, 0));
        device->EndScene();
    }
    std::filesystem::path m_dir;
    d3d9_test::ProgramSetUps m_counted = d3d9_test::CountProgramSetUps();
};

TEST_F(ProgramCacheTest, BinariesAreWrittenReadAndReplacedWhenDamaged)
{
    using Counts = std::pair<unsigned, unsigned>;  // loaded, compiled
    DrawRedQuad();
    EXPECT_IMAGE(ReadBackBuffer(), Filled(64, 64, 255, 0, 0), 0, 0);
    EXPECT_EQ(SetUps(), Counts(0, 1));
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    const auto size = std::filesystem::file_size(files[0]);
    EXPECT_GT(size, 16u);

    // A new device (as a new start) loads the binary, compiles nothing, and
    // draws the same.
    NewDevice();
    DrawRedQuad();
    EXPECT_IMAGE(ReadBackBuffer(), Filled(64, 64, 255, 0, 0), 0, 0);
    EXPECT_EQ(SetUps(), Counts(1, 0));
    ASSERT_EQ(Files().size(), 1u);

    // Damaged: compiled again, drawn right, and the file rewritten whole.
    {
        std::ofstream out(files[0], std::ios::binary | std::ios::trunc);
        out << "not a program binary";
    }
    NewDevice();
    DrawRedQuad();
    EXPECT_IMAGE(ReadBackBuffer(), Filled(64, 64, 255, 0, 0), 0, 0);
    EXPECT_EQ(SetUps(), Counts(0, 1));
    EXPECT_EQ(std::filesystem::file_size(files[0]), size);
}

}  // namespace
