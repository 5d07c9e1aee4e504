// Direct3D utilities: colour keys, records, cube-face views, the trackball,
// arc-ball and look-at camera, scene-pack conversions and file loading.
#include "GraphicsFixture.h"

#include "Graphics/D3DUtilities.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Checks the Direct3D helpers on small inputs whose results can be worked out by hand. Tests that
// need a device or a texture run on the fixture below, which supplies both; the record, matrix and
// camera tests are plain TESTs that call a helper on local objects and read back fields or matrix
// elements. The arc-ball is driven like a window would drive it, through a sequence of mouse
// messages that build on each other.
class D3DUtilitiesTest : public GraphicsTest {};

TEST_F(D3DUtilitiesTest, ColorKeyClearsOnlyTexelsEqualToTheConvertedKey)
{
    struct Case {
        D3DFORMAT format;
        uint32_t keyed, other;
    };
    // The key 0xFFFF00FF has full alpha, red and blue and no green, which gives 0xFF0F with four
    // bits per channel and 0xFC1F with 1-5-5-5. Each other value differs from its keyed one in
    // alpha alone, so the comparison has to include alpha.
    const Case cases[] = {
        {D3DFMT_A4R4G4B4, 0xFF0F, 0x0F0F},
        {D3DFMT_A1R5G5B5, 0xFC1F, 0x7C1F},
        {D3DFMT_A8R8G8B8, 0xFFFF00FF, 0x00FF00FF},
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* t = MakeTexture(2, 1, 1, c.format);
        const UINT size = c.format == D3DFMT_A8R8G8B8 ? 4 : 2;
        D3DLOCKED_RECT r;
        ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
        std::memcpy(r.pBits, &c.keyed, size);
        std::memcpy(static_cast<BYTE*>(r.pBits) + size, &c.other, size);
        t->UnlockRect(0);
        EXPECT_EQ(ApplyColorKey(t, 0xFFFF00FF), D3D_OK);
        ASSERT_EQ(t->LockRect(0, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
        // A 16-bit format overwrites just two of the four bytes, so the upper bytes must start at
        // zero. Starting first at 1 makes the check fail if nothing is copied into it.
        uint32_t first = 1, second = 0;
        std::memcpy(&first, r.pBits, size);
        std::memcpy(&second, static_cast<BYTE*>(r.pBits) + size, size);
        t->UnlockRect(0);
        EXPECT_EQ(first, 0u) << "format " << c.format;
        EXPECT_EQ(second, c.other) << "format " << c.format;
        t->Release();
    }
    // Formats without an alpha channel to clear, or with compressed blocks, are refused with
    // E_FAIL.
    for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_DXT1}) {
        IDirect3DTexture9* t = MakeTexture(4, 4, 1, f);
        EXPECT_EQ(ApplyColorKey(t, 0xFFFF00FF), E_FAIL);
        t->Release();
    }
}

TEST(D3DRecords, LightsAndMaterialsAreFilledFromTheirArguments)
{
    D3DLIGHT9 light;
    // The fill pattern shows up any field that MakeLight leaves unwritten; Attenuation0 reads 0
    // only if the whole record was cleared.
    std::memset(&light, 0xCD, sizeof light);
    // The numbers 0, 0, 5 come back unchanged as the position, while the direction along the same
    // axis has length 1.
    MakeLight(&light, D3DLIGHT_POINT, 0, 0, 5);
    EXPECT_FLOAT_EQ(light.Direction.z, 1);
    EXPECT_FLOAT_EQ(light.Position.z, 5);
    EXPECT_FLOAT_EQ(light.Range, 1000);
    EXPECT_FLOAT_EQ(light.Diffuse.a, 0);
    EXPECT_FLOAT_EQ(light.Diffuse.r, 1);
    EXPECT_FLOAT_EQ(light.Attenuation0, 0) << "every other field 0";
    D3DMATERIAL9 material;
    // The record is not initialised here, so even the zero in Power has to be written by
    // MakeMaterial.
    MakeMaterial(&material, 0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FLOAT_EQ(material.Ambient.b, 0.3f);
    EXPECT_FLOAT_EQ(material.Diffuse.a, 0.4f);
    EXPECT_FLOAT_EQ(material.Power, 0);
}

// Transforms a direction: D3DXVec3TransformNormal ignores the translation row, so only the
// rotation of the matrix counts.
D3DXVECTOR3 Transform(const D3DXMATRIX& m, D3DXVECTOR3 v)
{
    D3DXVECTOR3 out;
    D3DXVec3TransformNormal(&out, &v, &m);
    return out;
}

TEST(CubeFaces, EachFaceLooksAlongItsAxis)
{
    // The order is that of the Direct3D cube-map faces, +X, -X, +Y, -Y, +Z, -Z, and the index is
    // the face number.
    const D3DXVECTOR3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (unsigned face = 0; face < 6; ++face) {
        D3DXMATRIX view;
        CubeFaceViewMatrix(&view, face);
        // In a left-handed view space the camera looks along +z, so the face's own axis must come
        // out with z = 1.
        const D3DXVECTOR3 forward = Transform(view, axes[face]);
        EXPECT_NEAR(forward.z, 1, 1e-6) << "face " << face;
    }
    D3DXMATRIX view;
    CubeFaceViewMatrix(&view, 2);
    // Face 2 looks straight along y, so y cannot serve as its up vector; the one used instead must
    // map to the view's +y.
    EXPECT_NEAR(Transform(view, D3DXVECTOR3(0, 0, -1)).y, 1, 1e-6) << "face 2 has up (0, 0, -1)";
    // The first index past the faces gives the identity. The matrix still holds face 2 here, so
    // the call has to overwrite it.
    CubeFaceViewMatrix(&view, 6);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&view));
}

TEST(Trackball, CentreGivesNoRotationAndTheEdgeTurnsAboutY)
{
    D3DXQUATERNION q;
    // A cursor in the middle of the 100 x 100 area yields the identity quaternion exactly, hence
    // EXPECT_EQ without a tolerance.
    CursorRotationAt(&q, 50, 50, 100, 100, 1.0f);
    EXPECT_EQ(q, D3DXQUATERNION(0, 0, 0, 1));
    CursorRotationAt(&q, 100, 50, 100, 100, 1.0f);
    // Outside the sphere's inner part: p1 = (1, 0, 0.5), so sin(angle / 2) = |p2 - p1| / 2.
    EXPECT_NEAR(q.y, -std::sqrt(1.25f) / 2, 1e-5) << "about -y for a cursor to the right";
    EXPECT_NEAR(q.x, 0, 1e-6);
}

TEST(ArcBall, ScreenPointsLieOnTheUnitSphere)
{
    CArcBall ball;
    ball.SetArea(200, 100, 1.0f);
    EXPECT_EQ(ball.ScreenToSphere(100, 50), D3DXVECTOR3(0, 0, 1));
    // The corner is further than 1 from the centre in scaled coordinates, so it is pulled back
    // onto the rim of the sphere, where z is 0.
    const D3DXVECTOR3 outside = ball.ScreenToSphere(200, 0);
    EXPECT_FLOAT_EQ(outside.z, 0);
    EXPECT_NEAR(outside.x * outside.x + outside.y * outside.y, 1, 1e-6);
}

TEST(ArcBall, DraggingRotatesAndRightButtonTranslates)
{
    CArcBall ball;
    ball.SetArea(200, 200, 1.0f);
    ball.SetTranslationScale(1.0f);
    // Packs a position as mouse messages carry it, x in the low word and y in the high word. It
    // suits only coordinates from 0 to 65535, since a negative x would spill into y.
    auto at = [](int x, int y) { return static_cast<LPARAM>(static_cast<DWORD>(y) << 16 | static_cast<DWORD>(x)); };
    EXPECT_EQ(ball.HandleMouseMessage(nullptr, 0x0201, 1, at(100, 100)), 1);
    EXPECT_TRUE(ball.IsDragging());
    // The drag goes on from the point stored by the press, so the press must come first; the later
    // 0x0202 message ends it.
    ball.HandleMouseMessage(nullptr, 0x0200, 1, at(150, 100));
    const D3DXMATRIX& r = ball.GetRotationMatrix();
    EXPECT_NEAR(r._22, 1, 1e-5) << "a horizontal drag turns about y";
    EXPECT_LT(r._11, 0.99f);
    ball.HandleMouseMessage(nullptr, 0x0202, 0, at(150, 100));
    EXPECT_FALSE(ball.IsDragging());

    ball.HandleMouseMessage(nullptr, 0x0204, 2, at(100, 100));
    ball.HandleMouseMessage(nullptr, 0x0200, 2, at(80, 50));
    // The cursor moves 20 pixels left and 50 up in a 200-pixel area: x = -2 * 20 / 200 = -0.2 and
    // y = 2 * 50 / 200 = 0.5. Screen y grows downwards, so moving up counts as positive.
    EXPECT_FLOAT_EQ(ball.GetTranslationMatrix()._41, 20.0f / 200 * -2);
    EXPECT_FLOAT_EQ(ball.GetTranslationMatrix()._42, 2 * 50.0f / 200);
    EXPECT_EQ(ball.HandleMouseMessage(nullptr, 0x0100, 0, 0), 0) << "not a mouse message";
}

TEST(LookAtCamera, BillboardIsTheInverseRotationOfTheView)
{
    CLookAtCamera camera;
    // A camera that was never set up already has a projection: a quarter-pi field of view at
    // aspect 1, so _11 = 1 / tan(0.3927), about 2.414.
    EXPECT_NEAR(camera.GetProjectionMatrix()._11, 1 / std::tan(0.7853982f / 2), 1e-5);
    camera.SetView(D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(1, 2, 10), D3DXVECTOR3(0, 1, 0));
    EXPECT_EQ(camera.GetViewDirection(), D3DXVECTOR3(0, 0, 1));
    D3DXMATRIX product;
    // Billboard times view cancels the rotation, leaving ones on the diagonal. The billboard
    // itself carries no translation, so the eye position must not appear in its last row.
    D3DXMatrixMultiply(&product, &camera.GetBillboardMatrix(), &camera.GetViewMatrix());
    EXPECT_NEAR(product._11, 1, 1e-6);
    EXPECT_NEAR(product._22, 1, 1e-6);
    EXPECT_FLOAT_EQ(camera.GetBillboardMatrix()._41, 0);
}

// Has just the four accessors ToD3DXColor reads, so the conversion is tested without a real
// scene-pack message.
struct FakeColor {
    float r() const { return 0.25f; }
    float g() const { return 0.5f; }
    float b() const { return 0.75f; }
    float a() const { return 1.0f; }
};

// Mimics a repeated float field. values does not check its index, so the reader has to stay below
// values_size.
struct FakeMatrix {
    std::vector<float> v;
    int values_size() const { return static_cast<int>(v.size()); }
    float values(int i) const { return v[static_cast<size_t>(i)]; }
};

TEST(PackConversions, ColoursAndAtMostSixteenMatrixValues)
{
    const D3DXCOLOR c = ToD3DXColor(FakeColor());
    EXPECT_EQ(c, D3DXCOLOR(0.25f, 0.5f, 0.75f, 1.0f));
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    // Values go in row by row: 2 to 5 fill the first row, 6 lands in _21, and _22 keeps the 1 of
    // the identity.
    CopyPackFloats(&m, FakeMatrix{{2, 3, 4, 5, 6}});
    EXPECT_FLOAT_EQ(m._11, 2);
    EXPECT_FLOAT_EQ(m._21, 6);
    EXPECT_FLOAT_EQ(m._22, 1) << "the rest stays";
    std::vector<float> many(20);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<float>(i);
    // Twenty values are offered but a matrix holds sixteen, so copying stops at index 15, whose
    // value 15 ends up in _44.
    CopyPackFloats(&m, FakeMatrix{many});
    EXPECT_FLOAT_EQ(m._44, 15);
}

TEST_F(D3DUtilitiesTest, ShadersAndTexturesComeFromFiles)
{
    const std::filesystem::path dir = std::filesystem::path(TARN_BINARY_DIR) / "d3dutilities";
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // the assembler opens it.
    std::ofstream(dir / "pass.vsh") << "vs_1_1\ndcl_position v0\nmov oPos, v0\n";
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(AssembleVertexShaderFile(device, (dir / "pass.vsh").string().c_str(), nullptr, &shader), D3D_OK);
    ASSERT_NE(shader, nullptr);
    shader->Release();
    EXPECT_NE(AssembleVertexShaderFile(device, (dir / "missing.vsh").string().c_str(), nullptr, &shader), D3D_OK);

    IDirect3DTexture9* t = nullptr;
    EXPECT_NE(CreateManagedTextureFromFile(device, (dir / "missing.png").string().c_str(), &t, D3DFMT_UNKNOWN),
              D3D_OK);
    // The failed load must not leave any bytes on the resource manager's account.
    EXPECT_EQ(CResourceManager::Instance()->GetTotalBytes(), 0u);
}

}  // namespace
