// Device-state dump: the name and value tables, and the files a dump writes
// from what the device holds (null backend).
#include "Graphics/DeviceStateDump.h"
#include "GraphicsFixture.h"

#include <d3dx9.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Checks the state dump in two stages: first the functions that turn state numbers and values into
// text, then the files DumpDeviceState writes. The dump tests put states, a material, a transform
// or textures on the device, dump into a folder named after the running test, and compare the text
// or list the files. That folder is deleted before each test, so whatever is found there comes
// from the dump under test. Direct3D passes float states as raw bits in a DWORD, which Bits
// produces by copying the bytes.
DWORD Bits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

TEST(DeviceStateNames, ValuesAreSpelledByTheStatesKind)
{
    struct Case {
        std::string actual;
        std::string expected;
    };
    // Names are compared letter by letter, so spellings such as MustisampleMask and 0Weights are
    // part of the expected output. An unknown state number gives Undefined, while a known state
    // with a value outside its table, such as 14 for SRCBLEND, gives an empty text. Switches print
    // True or False, and the 2 in ZENABLE counts as True; colours and plain numbers print as eight
    // hex digits, floats with six decimals.
    const Case cases[] = {
        {RenderStateName(D3DRS_ZENABLE), "ZEnable"},
        {RenderStateName(162), "MustisampleMask"},
        {RenderStateName(195), "DepthBias"},
        {RenderStateName(131), "Wrap3"},
        {RenderStateName(1), "Undefined: 1"},
        {RenderStateValueText(D3DRS_ZENABLE, 2), "True"},
        {RenderStateValueText(D3DRS_LIGHTING, 0), "False"},
        {RenderStateValueText(D3DRS_SRCBLEND, 5), "SrcAlpha"},
        {RenderStateValueText(D3DRS_SRCBLEND, 14), ""},
        {RenderStateValueText(D3DRS_FOGCOLOR, 0xFF102030), "0xff102030"},
        {RenderStateValueText(D3DRS_FOGSTART, Bits(2.5f)), "2.500000"},
        {RenderStateValueText(D3DRS_VERTEXBLEND, 256), "0Weights"},
        {RenderStateValueText(D3DRS_BLENDOP, 3), "RevSubtract"},
        {RenderStateValueText(1, 3), "Undefined: 1"},
        {TextureStageStateName(D3DTSS_COLORARG1), "ColorArg1"},
        {TextureStageStateName(23), "BumpenvLoffSet"},
        {TextureStageStateName(12), "Undefined: 12"},
        {TextureStageStateValueText(D3DTSS_COLOROP, 18), "ModulateAlpha_AddColor"},
        {TextureStageStateValueText(D3DTSS_COLORARG1, 0x12), ""},
        {TextureStageStateValueText(D3DTSS_COLORARG1, 2), "Texture"},
        {TextureStageStateValueText(D3DTSS_TEXCOORDINDEX, 1), "0x00000001"},
        {TextureStageStateValueText(D3DTSS_TEXTURETRANSFORMFLAGS, 256), "Projected"},
        {TextureStageStateValueText(D3DTSS_BUMPENVMAT01, Bits(-1)), "-1.000000"},
        {TextureStageStateValueText(40, 0), "Undefined: 40"},
        {SamplerStateName(D3DSAMP_MIPFILTER), "MipFilter"},
        {SamplerStateName(11), "Undefined: 11"},
        {SamplerStateValueText(D3DSAMP_ADDRESSU, 5), "MirrorOnce"},
        {SamplerStateValueText(D3DSAMP_MINFILTER, 3), "Anisotropic"},
        {SamplerStateValueText(D3DSAMP_MIPMAPLODBIAS, Bits(0.5f)), "0.500000"},
        {SamplerStateValueText(D3DSAMP_MAXANISOTROPY, 16), "0x00000010"},
        {SamplerStateValueText(0, 1), "Undefined: 0"},
        {TransformStateName(D3DTS_VIEW), "View"},
        {TransformStateName(D3DTS_TEXTURE7), "Texture7"},
        {TransformStateName(256), "World"},
        {TransformStateName(259), "World3"},
        {TransformStateName(4), "Undefined"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 1, 2, 3);
    // One line per row, with the translation in the last. The commas belong to this function; the
    // matrix file separates its numbers with spaces.
    EXPECT_EQ(MatrixToText(m), "1.000000, 0.000000, 0.000000, 0.000000\n0.000000, 1.000000, 0.000000, 0.000000\n"
                               "0.000000, 0.000000, 1.000000, 0.000000\n1.000000, 2.000000, 3.000000, 1.000000\n");
}

class DumpTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        // Using the test's name keeps the tests from reading each other's files.
        folder = fs::path(TARN_BINARY_DIR) / "dump-test" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Only the parent is made again. The folder itself is left for DumpDeviceState to create,
        // so that step is tested as well.
        fs::remove_all(folder);
        fs::create_directories(folder.parent_path());
    }
    // A bound texture is kept alive by the device's own reference, so the stages used by the tests
    // are emptied before the device goes away.
    void ReleaseTestObjects() override
    {
        device->SetTexture(0, nullptr);
        device->SetTexture(1, nullptr);
        device->SetTexture(2, nullptr);
    }
    // Binary mode keeps the \r\n pairs that the tests count. A file that does not exist reads as
    // an empty string.
    std::string Read(const char* name)
    {
        std::ifstream in(folder / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Returns an empty list when the dump made no folder. Directory order is unspecified, so the
    // names are sorted to be comparable with a fixed list.
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path folder;
};

TEST_F(DumpTest, TextFilesShowWhatTheDeviceHolds)
{
    device->SetRenderState(D3DRS_SRCBLEND, 14);  // outside the table
    device->SetRenderState(D3DRS_ZENABLE, 2);
    // The two flags combine to 0x12, which the value table does not list, so the dump shows
    // ColorArg1 with nothing after the equals sign.
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
    device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    D3DMATERIAL9 material{};
    material.Diffuse = {0.5f, 0.25f, 1, 1};
    material.Power = 8;
    device->SetMaterial(&material);
    D3DXMATRIX view;
    D3DXMatrixTranslation(&view, 1, 2, 3);
    // The transform is set through the render-state manager, and the dump must still find it on
    // the device.
    rsm->SetTransform(D3DTS_VIEW, &view);

    DumpDeviceState(folder.string());
    const std::string states = Read("RenderStates.txt");
    // One line for each of the 69 render states.
    EXPECT_EQ(CountOf(states, "\r\n"), 69u);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the file begins with this text.
    EXPECT_EQ(states.rfind("ZEnable = True\r\nFillMode = Solid\r\n", 0), 0u);
    EXPECT_NE(states.find("\r\nSrcBlend = \r\n"), std::string::npos);
    // The dump writes DepthBias as hex digits, not as a float.
    EXPECT_NE(states.find("\r\nDepthBias = 0x00000000\r\nRangeFogEnable = False\r\n"), std::string::npos);

    const std::string stages = Read("TextureStageStates.txt");
    EXPECT_EQ(CountOf(stages, "Stage: "), 8u);
    // Each stage takes 18 lines, its heading and 17 states, which makes 144 in all.
    EXPECT_EQ(CountOf(stages, "\r\n"), 8u * 18u);
    EXPECT_EQ(stages.rfind("Stage: 0\r\n\tColorOp = Modulate\r\n\tColorArg1 = \r\n", 0), 0u);
    // Stage 1 still has its default colour operation, as the test changed only its coordinate
    // index.
    EXPECT_NE(stages.find("Stage: 1\r\n\tColorOp = Disable\r\n"), std::string::npos);
    EXPECT_NE(stages.find("\tTexcoordIndex = 0x00000001\r\n"), std::string::npos);

    const std::string matrices = Read("Matrices.txt");
    // Each number is followed by a space, the last in a row too, so the space before \r\n has to
    // match.
    EXPECT_NE(matrices.find("View:\r\n1.000000 0.000000 0.000000 0.000000 \r\n"), std::string::npos);
    EXPECT_NE(matrices.find("1.000000 2.000000 3.000000 1.000000 \r\nProjections:\r\n"), std::string::npos);
    EXPECT_NE(matrices.find("Texture07:\r\n"), std::string::npos);
    // Eleven matrices with a heading and four rows each, 55 lines.
    EXPECT_EQ(CountOf(matrices, "\r\n"), 11u * 5u);

    // Fields the test left at zero are written out too, so the whole file can be compared.
    EXPECT_EQ(Read("Material.txt"), "Ambient: R:0.000000 G:0.000000 B:0.000000 A:0.000000\r\n"
                                    "Diffuse: R:0.500000 G:0.250000 B:1.000000 A:1.000000\r\n"
                                    "Emissive: R:0.000000 G:0.000000 B:0.000000 A:0.000000\r\n"
                                    "Specular: R:0.000000 G:0.000000 B:0.000000 A:0.000000\r\n"
                                    "Power: 8.000000\r\n");
    const std::string shaders = Read("Shaders.txt");
    // Shader handles differ from run to run, so only the label and the hex prefix are checked.
    EXPECT_NE(shaders.find("VertexShader: 0x"), std::string::npos);
    EXPECT_NE(shaders.find("PixelShader: 0x"), std::string::npos);

    // A second dump overwrites the first.
    device->SetRenderState(D3DRS_ZENABLE, 0);
    DumpDeviceState(folder.string());
    // Had the second dump appended its text, the file would still begin with ZEnable = True.
    EXPECT_EQ(Read("RenderStates.txt").rfind("ZEnable = False\r\n", 0), 0u);
}

TEST_F(DumpTest, TexturesAreSavedUpToTheFirstEmptyStage)
{
    IDirect3DTexture9* plain = MakeTexture(8, 4, 2, D3DFMT_A8R8G8B8);
    // Goes on stage 2 while stage 1 stays empty. The dump stops at the first empty stage, so this
    // texture must not appear among the files.
    IDirect3DTexture9* later = MakeTexture(4, 4, 1, D3DFMT_A8R8G8B8);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(plain->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Rows are stepped by Pitch, since the driver may make a row longer than its 8 texels of 4
    // bytes.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF00FF00;
    plain->UnlockRect(0);
    device->SetTexture(0, plain);
    device->SetTexture(2, later);
    DumpDeviceState(folder.string());
    const std::vector<std::string> files = Files();
    // The two bitmaps are the two mip levels of stage 0; the names give the stage, then the level.
    EXPECT_EQ(files, (std::vector<std::string>{"Material.txt", "Matrices.txt", "RenderStates.txt", "Shaders.txt",
                                               "TextureStageStates.txt", "Texture_0_0.bmp", "Texture_0_1.bmp"}));
    const std::string bmp = Read("Texture_0_0.bmp");
    // A bitmap's file header and info header take 14 + 40 = 54 bytes, so a larger file also holds
    // pixels. This also guards the fixed offsets read below.
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    int32_t w, h;
    std::memcpy(&w, &bmp[18], 4);
    std::memcpy(&h, &bmp[22], 4);
    EXPECT_EQ(w, 8);
    // A bitmap stored top-down has a negative height, so the sign is ignored.
    EXPECT_EQ(std::abs(h), 4);
    plain->Release();
    later->Release();
}

TEST_F(DumpTest, CubeTexturesAreSavedFaceByFace)
{
    IDirect3DCubeTexture9* cube = nullptr;
    // Edge 4 with three levels (4, 2 and 1) on six faces gives the 18 bitmaps expected below.
    ASSERT_EQ(device->CreateCubeTexture(4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    device->SetTexture(0, cube);
    DumpDeviceState(folder.string());
    size_t bitmaps = 0;
    // The length test has to come first: for a name shorter than four characters size() - 4 would
    // wrap round and substr would throw.
    for (const std::string& name : Files())
        bitmaps += name.size() > 4 && name.substr(name.size() - 4) == ".bmp";
    EXPECT_EQ(bitmaps, 18u);
    // Cube file names carry the stage, the face and the level; these two are the first face's
    // first level and the last face's last.
    EXPECT_TRUE(fs::exists(folder / "Texture_0_PosX_0.bmp"));
    EXPECT_TRUE(fs::exists(folder / "Texture_0_NegZ_2.bmp"));
    cube->Release();
}

TEST_F(DumpTest, AFolderThatCannotBeMadeGetsNothing)
{
    // The dump creates just the last part of a path, and here its parent is absent too, because
    // SetUp removed the test's folder and did not make it again.
    const fs::path bad = folder / "missing" / "deeper";
    DumpDeviceState(bad.string());
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

}  // namespace
