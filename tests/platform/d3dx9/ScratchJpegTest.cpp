// JPEG files from A8R8G8B8 surfaces of the scratch pool, as screenshots are
// written: the whole surface, its size and colours within JPEG's loss.
#include "platform/d3d9/D3D9Fixture.h"

#include "d3dx9tex.h"
#include "d3dx9/tex/image.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// Paints a two-colour picture on a scratch-pool surface, saves it as a JPEG, then reads the file
// back and decodes it to compare format, size and two sample pixels with what was painted. The
// fixture adds nothing to D3D9Test, which supplies the device.
class ScratchJpeg : public D3D9Test {};

TEST_F(ScratchJpeg, TheWholeSurfaceIsWritten)
{
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(96, 64, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(surface->LockRect(&lr, nullptr, 0), D3D_OK);
    // Left half red, right half blue; alpha 0 must not matter.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = x < 48 ? 0x00E01010u : 0x001010E0u;
    surface->UnlockRect();
    // The process id in the name keeps test processes that run side by side from writing to the
    // same file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("scratch-" + std::to_string(getpid()) + ".jpg");
    ASSERT_EQ(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr), D3D_OK);
    surface->Release();

    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed before the decoding checks, so that a failure there leaves no file behind.
    std::filesystem::remove(file);
    d3dx9::Image image;
    ASSERT_EQ(d3dx9::DecodeImage(bytes.data(), bytes.size(), &image), S_OK);
    EXPECT_EQ(image.info.ImageFileFormat, D3DXIFF_JPG);
    ASSERT_EQ(image.info.Width, 96u);
    ASSERT_EQ(image.info.Height, 64u);
    const std::vector<uint32_t> px = d3dx9::LevelToArgb(image.Level(0, 0));
    // Compares the three colour bytes and leaves out alpha at shift 24. A difference of 24 still
    // passes: 0xE0 matches 0xC8 but not 0xC7.
    const auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24)
                return false;
        return true;
    };
    // Columns 10 and 85 of row 32 lie far from the colour edge at column 48, where JPEG mixes the
    // two halves.
    EXPECT_TRUE(near(px[32 * 96 + 10], 0xE01010u));
    EXPECT_TRUE(near(px[32 * 96 + 85], 0x1010E0u));
}

}  // namespace
