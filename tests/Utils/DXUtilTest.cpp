// DirectX helpers: the stopwatch, quads and the full-screen rectangle, gamma
// ramp, fog states, screen projection, the cube test, loading through the
// main storage, registry values and string conversions.
#include "Utils/DXUtil.h"

#include "Graphics/GraphicsFixture.h"
#include "Utils/Geometry.h"
#include "Storage/Storage.h"

#include <platform_test.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Runs the DirectX helpers against a test device and checks them through the recorded device calls
// and the states held by the render state manager. StartLog and TakeLog frame the calls of
// interest, and Only picks them out by their text. Float render states are stored as raw bits, so
// expected values pass through Bits before they are compared. The helpers without a device get a
// clock moved by hand, a registry directory emptied beforehand or buffers filled with a marker.
DWORD Bits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Timer takes a command number: 5 reads the time, 1 starts and 2 stops. The manual clock makes
// every reading exact.
TEST(Stopwatch, StoppedSpansAreLeftOutAndStartingARunningWatchChangesNothing)
{
    platform_test::UseManualClock(true);
    platform_test::AdvanceClock(10);
    // No start command came before this, so the watch counts from the outset.
    EXPECT_FLOAT_EQ(DXUtil::Timer(5), 10);
    EXPECT_EQ(DXUtil::Timer(2), 0);  // stop at 10 s
    platform_test::AdvanceClock(5);
    EXPECT_FLOAT_EQ(DXUtil::Timer(5), 10) << "frozen while stopped";
    EXPECT_EQ(DXUtil::Timer(1), 0);  // start at 15 s
    platform_test::AdvanceClock(1);
    // The clock is at 16 s, and the stop from 10 to 15 s is taken off, which leaves 11.
    EXPECT_FLOAT_EQ(DXUtil::Timer(5), 11);
    // A start that didn't notice the running watch would take off time since the stop at 10 s once
    // more, and the next reading would fall behind 12.
    DXUtil::Timer(1);  // already running: no jump
    platform_test::AdvanceClock(1);
    EXPECT_FLOAT_EQ(DXUtil::Timer(5), 12);
    EXPECT_EQ(DXUtil::Timer(3), -1);
    // The clock setting is shared by the whole process, so it's switched back for other tests.
    platform_test::UseManualClock(false);
}

class DXUtilTest : public GraphicsTest {
protected:
    // The texture is kept in a member, so a test that ends early at an ASSERT still has it
    // released here. Tests that make none leave it null.
    void ReleaseTestObjects() override
    {
        if (texture)
            texture->Release();
    }
    IDirect3DTexture9* texture = nullptr;
};

// The quad changes states for its draw and puts them back, so the log shows what was set and the
// manager shows what remains.
TEST_F(DXUtilTest, TexturedQuadLeavesNoStateChanged)
{
    texture = MakeTexture(8, 8, 1, D3DFMT_A8R8G8B8);
    device->BeginScene();
    StartLog();
    DXUtil::DrawTexturedQuad(device, RECT{10, 10, 20, 30}, texture, 0, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, true,
                             0xFFFFFFFF);
    const auto log = TakeLog();
    // Primitive type 4 is a triangle list, with 2 triangles of 28-byte vertices: 16 bytes for the
    // transformed position, 4 for the colour and 8 for a texture pair. The vertex format 324
    // further down is 4 + 64 + 256 for the same three parts.
    EXPECT_EQ(Only(log, "DrawPrimitiveUP"), std::vector<std::string>{"DrawPrimitiveUP(4, 2, 28)"});
    // State 60 is the texture factor. These blend factors give twice source times destination, so
    // a grey of 127 / 255 leaves the picture nearly as it was, which is what alpha 0 should look
    // like. The first logged call is the one made for the draw; later ones may restore the old
    // value.
    EXPECT_EQ(Only(log, "SetRenderState(60,")[0], "SetRenderState(60, " + std::to_string(0x007F7F7Fu) + ")")
        << "alpha 0 blends fully to mid-grey";
    EXPECT_EQ(Only(log, "SetFVF"), std::vector<std::string>{"SetFVF(324)"});
    EXPECT_EQ(rsm->GetSaveLevel(), 0u);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_ZENABLE), 1u);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_TEXTUREFACTOR), 0xFFFFFFFFu);
    EXPECT_EQ(rsm->GetTextureStageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
    EXPECT_EQ(rsm->GetSamplerState(0, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_WRAP));

    StartLog();
    DXUtil::DrawTexturedQuadBlended(device, RECT{0, 0, 4, 4}, texture, 128, true, true, 0xFFFFFFFF);
    const auto blended = TakeLog();
    device->EndScene();
    // State 20 is the destination blend, and 2 is the value of D3DBLEND_ONE.
    EXPECT_EQ(Only(blended, "SetRenderState(20,")[0], "SetRenderState(20, 2)") << "additive: destination ONE";
}

// Unlike the textured quad, this helper doesn't restore its states; code that draws after it has
// to set its own.
TEST_F(DXUtilTest, FullScreenRectangleLeavesItsStatesSet)
{
    texture = MakeTexture(8, 8, 1, D3DFMT_A8R8G8B8);
    device->BeginScene();
    StartLog();
    DXUtil::DrwaRect(device, 64, 32, texture);
    const auto log = TakeLog();
    device->EndScene();
    ASSERT_EQ(Only(log, "DrawIndexedPrimitive(").size(), 1u);
    // A triangle list over 4 vertices with 2 triangles, starting at vertex 0 and index 0.
    EXPECT_EQ(Only(log, "DrawIndexedPrimitive(")[0], "DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)");
    EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
    EXPECT_EQ(rsm->GetRenderState(D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_AMBIENT), 0xFFFFFFFFu);
    // The buffer takes room for 5000 vertices, 120000 bytes, although the rectangle needs only
    // four.
    EXPECT_EQ(rsm->GetVertexBufferBytes(), 5000u * 24) << "its own buffer, one growth step";
    DXUtil::DrwaRect(nullptr, 64, 32, texture);  // no device: nothing

    // After the managers are replaced the rectangle gets buffers again.
    CVertexBufferManager::Set(nullptr);
    // With both managers gone, buffers from the first draw can't be used any more; the same draw
    // call below shows that the helper asked for new ones.
    CIndexBufferManager::Set(nullptr);
    device->BeginScene();
    StartLog();
    DXUtil::DrwaRect(device, 64, 32, texture);
    EXPECT_EQ(Only(TakeLog(), "DrawIndexedPrimitive(")[0], "DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)");
    device->EndScene();
}

// The helper changes the device's ramp, so the original is read first and the expected values are
// derived from it.
TEST_F(DXUtilTest, GammaRampKeepsTheFirstTwoEntries)
{
    D3DGAMMARAMP original;
    device->GetGammaRamp(0, &original);
    DXUtil::SetGammaRamp(device, DXUtil::GammaScale, 0.5);
    D3DGAMMARAMP now;
    device->GetGammaRamp(0, &now);
    // Indices on both sides of the limit at 2, then the middle and the last entry.
    for (int i : {0, 1, 2, 100, 255}) {
        // The shift moves the low byte up and the cast drops what exceeds 16 bits: 0x6464 becomes
        // 0x6400.
        const WORD saved = static_cast<WORD>(original.green[i] << 8);
        EXPECT_EQ(now.green[i], i < 2 ? saved : DXUtil::GammaScale(saved, 0.5)) << i;
    }
    // 40000 * 2 is 80000, beyond the largest 16-bit value.
    EXPECT_EQ(DXUtil::GammaScale(40000, 2.0), 65535) << "clamped";
    // The ends of the range stay fixed for an exponent of 2.2, and an exponent of 1 changes
    // nothing.
    EXPECT_EQ(DXUtil::GammaPower(65535, 2.2), 65535);
    EXPECT_EQ(DXUtil::GammaPower(16384, 1.0), 16384);
    EXPECT_EQ(DXUtil::GammaPower(0, 2.2), 0);
}

// Linear fog uses start and end, while the other modes use density; each case looks at the states
// its mode should write.
TEST_F(DXUtilTest, FogStatesFollowTheMode)
{
    DXUtil::FogParams linear = {0x00808080, D3DFOG_LINEAR, true, 0.5f, 10.0f, 100.0f};
    DXUtil::ApplyFog(linear);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGENABLE), 1u);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGVERTEXMODE), DWORD(D3DFOG_LINEAR));
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGSTART), Bits(10.0f));
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGEND), Bits(100.0f));
    // The parameters ask for 0.5, but the state still has its default of 1.
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGDENSITY), Bits(1.0f)) << "not touched in linear mode";
    EXPECT_EQ(rsm->GetRenderState(D3DRS_RANGEFOGENABLE), 1u);

    DXUtil::FogParams none = {0, D3DFOG_NONE, false, 0.25f, 0, 0};
    DXUtil::ApplyFog(none);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGENABLE), 0u);
    // Density is written even though the fog itself is switched off.
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGDENSITY), Bits(0.25f));

    DXUtil::FogParams table = {0x112233, D3DFOG_EXP2, false, 0.125f, 0, 0};
    // Takes the same parameters but sets the table mode instead of the vertex mode.
    DXUtil::ApplyTableFog(table);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGENABLE), 1u);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGTABLEMODE), DWORD(D3DFOG_EXP2));
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGCOLOR), 0x112233u);
}

TEST_F(DXUtilTest, ProjectionPutsTheViewCentreAtTheViewportCentre)
{
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, 0, 0), at(0, 0, 1), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 2.0f, 1.0f, 100.0f);
    // ProjectToScreen receives no matrices; it relies on the transforms set here in the manager.
    rsm->SetTransform(D3DTS_VIEW, &view);
    rsm->SetTransform(D3DTS_PROJECTION, &projection);
    D3DXVECTOR3 screen;
    DXUtil::ProjectToScreen(&screen, D3DXVECTOR3(0, 0, 10));
    // The target is 64 by 32, so the centre is (32, 16).
    EXPECT_FLOAT_EQ(screen.x, 32);
    EXPECT_FLOAT_EQ(screen.y, 16);
    DXUtil::ProjectToScreen(&screen, D3DXVECTOR3(0, 1, 10));
    // The scale is 1 / tan(0.5), about 1.83. A height of 1 at depth 10 is 0.183 of half the
    // screen, so y comes out near 16 - 2.9 = 13.1.
    EXPECT_LT(screen.y, 16) << "up is towards the top of the screen";
}

TEST(CubeInFrustum, ACubeEnclosingTheFrustumHasNoCornerInside)
{
    D3DXMATRIX view, projection, vp;
    const D3DXVECTOR3 eye(0, 0, 0), at(0, 0, 1), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 100.0f);
    D3DXMatrixMultiply(&vp, &view, &projection);
    D3DXPLANE planes[6];
    FrustumPlanesFromMatrix(planes, vp);
    // The answer goes by the cube's corners. This cube holds the whole frustum, which ends at
    // depth 100, yet all its corners lie outside, so the result is false.
    EXPECT_FALSE(DXUtil::CubeInFrustum(planes, D3DXVECTOR3(0, 0, 0), 1000));
    EXPECT_TRUE(DXUtil::CubeInFrustum(planes, D3DXVECTOR3(0, 0, 10), 1));
    EXPECT_FALSE(DXUtil::CubeInFrustum(planes, D3DXVECTOR3(0, 0, -10), 1));

    // The camera form of CubeInFrustum needs no real camera, just an object with
    // UpdateFrustumPlanes; the counter shows how often it's called.
    struct FakeCamera {
        D3DXPLANE planes[6];
        int updates = 0;
        const D3DXPLANE* UpdateFrustumPlanes()
        {
            ++updates;
            return planes;
        }
    } camera;
    std::copy(std::begin(planes), std::end(planes), camera.planes);
    EXPECT_TRUE(DXUtil::CubeInFrustum(&camera, D3DXVECTOR3(0, 0, 10), 1));
    EXPECT_EQ(camera.updates, 1) << "the planes are computed afresh";
}

// Writes a small texture file, then loads it by name through a disk storage registered for this
// test.
TEST_F(DXUtilTest, TexturesLoadThroughTheMainStorage)
{
    const std::filesystem::path dir = std::filesystem::path(TARN_BINARY_DIR) / "dxutil_textures";
    std::filesystem::create_directories(dir);
    {
        // A 4x4 uncompressed 32-bit DDS.
        std::vector<BYTE> dds(128 + 64, 0x40);
        // Copies a 32-bit value in the machine's byte order; DDS files are little-endian.
        auto put = [&](size_t at, uint32_t v) { std::memcpy(dds.data() + at, &v, 4); };
        std::memcpy(dds.data(), "DDS ", 4);
        put(4, 124);
        // Says that caps, height, width, pixel format and pitch are filled in.
        put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x8);
        put(12, 4);
        put(16, 4);
        // Bytes per row: 4 pixels of 4 bytes. Four such rows are the 64 bytes after the 128-byte
        // header.
        put(20, 16);
        put(28, 0);
        // The buffer was filled with 0x40, so the reserved words from 32 to 75 have to be cleared
        // by hand.
        for (size_t i = 32; i < 76; ++i)
            dds[i] = 0;
        put(76, 32);
        put(80, 0x41);  // RGB with alpha
        put(84, 0);
        put(88, 32);
        // This mask and the next three select red, green, blue and alpha, the layout of A8R8G8B8.
        put(92, 0x00FF0000);
        put(96, 0x0000FF00);
        put(100, 0x000000FF);
        put(104, 0xFF000000);
        put(108, 0x1000);
        put(112, 0);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it's loaded.
        std::ofstream(dir / "tile.dds", std::ios::binary).write(reinterpret_cast<const char*>(dds.data()), dds.size());
    }
    Storage::CDiskStorage disk;
    disk.SetRootDirectory(dir.string().c_str());
    Storage::CMainStorage::Instance()->AddStorage(&disk, true);

    texture = DXUtil::LoadTexture("tile.dds");
    ASSERT_NE(texture, nullptr) << g_MainLog.GetText();
    // One texture has been loaded so far, so the manager's total must equal that texture's own
    // size.
    EXPECT_EQ(rsm->GetLoadedTextureBytes(), CRenderStateManager::GetTextureBytes(texture));
    EXPECT_GT(rsm->GetLoadedTextureBytes(), 0u);
    EXPECT_EQ(DXUtil::LoadTexture("missing.dds"), nullptr);

    D3DXIMAGE_INFO info = {};
    IDirect3DTexture9* fixed = DXUtil::LoadTextureFixedSize("tile.dds", &info);
    ASSERT_NE(fixed, nullptr);
    D3DSURFACE_DESC desc;
    fixed->GetLevelDesc(0, &desc);
    // The texture is stretched to 512 by 256 whatever the file holds, while info still tells the
    // size in the file.
    EXPECT_EQ(desc.Width, 512u);
    EXPECT_EQ(desc.Height, 256u);
    EXPECT_EQ(info.Width, 4u) << "the file's own size";
    // The fixture's member holds the first texture, so this one is released here.
    fixed->Release();
    Storage::CMainStorage::Instance()->RemoveStorage(&disk);
}

TEST_F(DXUtilTest, RenderTargetDescriptionIsTheBackBuffers)
{
    D3DSURFACE_DESC desc = {};
    ASSERT_TRUE(DXUtil::GetRenderTargetDesc(device, &desc));
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_FALSE(DXUtil::GetRenderTargetDesc(nullptr, &desc));
}

// Reads report success even for a missing value and hand back the default, so callers needn't
// check first.
TEST(RegistryValues, ReadsFallBackToTheirDefaults)
{
    const std::filesystem::path dir = std::filesystem::path(TARN_BINARY_DIR) / "dxutil_registry";
    // Values left by an earlier run would make "Missing" or "Id" exist, so the directory is
    // emptied before the registry is pointed at it.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    setenv("W32_REGISTRY_DIR", dir.string().c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\DXUtilTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    DWORD d = 0;
    EXPECT_EQ(DXUtil::RegReadDword(key, "Missing", &d, 42), 0);
    EXPECT_EQ(d, 42u);
    EXPECT_EQ(DXUtil::RegWriteDword(key, "Count", 7), 0);
    EXPECT_EQ(DXUtil::RegReadDword(key, "Count", &d, 42), 0);
    EXPECT_EQ(d, 7u);
    BOOL b = FALSE;
    DXUtil::RegWriteBool(key, "Flag", TRUE);
    // Both the variable and the default are FALSE, so TRUE can only come from the stored value.
    DXUtil::RegReadBool(key, "Flag", &b, FALSE);
    EXPECT_EQ(b, TRUE);
    const GUID g = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID fallback = {};
    GUID read = {};
    // Nothing is stored under "Id" yet; read starts as zeros, so a match with g proves that the
    // default was copied.
    DXUtil::RegReadGuid(key, "Id", &read, g);
    EXPECT_EQ(std::memcmp(&read, &g, sizeof g), 0) << "default copied";
    EXPECT_EQ(DXUtil::RegWriteGuid(key, "Id", g), 0);
    // The default is now different from g, so this match has to come from the registry.
    DXUtil::RegReadGuid(key, "Id", &read, fallback);
    EXPECT_EQ(std::memcmp(&read, &g, sizeof g), 0);
    EXPECT_EQ(DXUtil::RegWriteString(key, "Name", "value"), 0);
    // Five letters and a terminator don't fit the 4 bytes of a DWORD. d still holds 7 from before,
    // so 5 shows that the default was written.
    DXUtil::RegReadDword(key, "Name", &d, 5);
    EXPECT_EQ(d, 5u) << "a string of another size is no DWORD";
    RegCloseKey(key);
}

TEST(StringConversions, WholeTextsIncludeTheirTerminator)
{
    WCHAR wide[16];
    // The marker shows exactly how far the conversion writes.
    std::fill(std::begin(wide), std::end(wide), WCHAR(0x7777));
    // A size of -1 means the whole text with its terminator, here 4 characters.
    DXUtil::AnsiToWide(wide, "abc", -1);
    EXPECT_EQ(wide[0], WCHAR('a'));
    EXPECT_EQ(wide[2], WCHAR('c'));
    EXPECT_EQ(wide[3], WCHAR(0));
    EXPECT_EQ(wide[4], WCHAR(0x7777)) << "nothing written past size";
    char narrow[8] = "zzzzzzz";
    // A positive size counts the terminator too.
    DXUtil::WideToText(narrow, wide, 3);
    EXPECT_STREQ(narrow, "ab") << "size 3 keeps two characters and the terminator";
    // With -1 no capacity is passed, so the destination must be large enough: "hello" takes 6 of
    // the 8 bytes.
    DXUtil::CopyAnsi(narrow, "hello", -1);
    EXPECT_STREQ(narrow, "hello");
    DXUtil::AnsiToWide(nullptr, "x", -1);  // null destination: nothing
}

}  // namespace
