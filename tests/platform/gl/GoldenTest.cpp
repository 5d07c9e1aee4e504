// A small scene that uses most of the fixed pipeline at once (perspective
// textured ground with table fog, a lit sphere with specular highlights, a
// blended overlay), compared with a committed reference image; and the
// same scene rendered with a realistic fault, which the comparison must
// reject.
#include "GlFixture.h"

#include <vector>

namespace {

// Renders one fixed scene in two ways and judges the pixels read back. RenderScene does the
// drawing on the device made afresh for each test, with the cull mode as its only variable; one
// test expects a match with the stored reference, the other expects a wrongly culled image to fail
// the same limits.
class GoldenTest : public GlTest {
protected:
    static constexpr UINT kScene = 128;
    // Replaces the base SetUp rather than calling it, so a single device is made. The target must
    // stay square, because Camera uses one scale for both axes.
    void SetUp() override
    {
        CreateDevice(kScene, kScene);
    }

    D3DMATRIX Identity()
    {
        D3DMATRIX m{};
        m._11 = m._22 = m._33 = m._44 = 1;
        return m;
    }

    // Left-handed look-at and perspective, as the D3DX helpers build them.
    void Camera()
    {
        const float eye[3] = {0, 1.5f, -4}, at[3] = {0, 0.3f, 0}, up[3] = {0, 1, 0};
        float z[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
        auto normalize = [](float* v) {
            const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            v[0] /= l, v[1] /= l, v[2] /= l;
        };
        normalize(z);
        // The up vector is not perpendicular to z, so their cross product is shorter than 1 (about
        // 0.96 here) and has to be normalized. y needs no such step, being the product of two
        // perpendicular unit vectors.
        float x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
        normalize(x);
        const float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
        auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
        D3DMATRIX view = Identity();
        view._11 = x[0], view._21 = x[1], view._31 = x[2];
        view._12 = y[0], view._22 = y[1], view._32 = y[2];
        view._13 = z[0], view._23 = z[1], view._33 = z[2];
        // Direct3D multiplies row vectors, so the translation sits in the fourth row: the eye
        // projected on each axis, negated. _43 comes to about 4.26, the view depth of the world
        // origin.
        view._41 = -dot(x, eye), view._42 = -dot(y, eye), view._43 = -dot(z, eye);
        device->SetTransform(D3DTS_VIEW, &view);
        const float n = 0.5f, f = 20.0f, ys = 1.0f / std::tan(0.5f);
        D3DMATRIX proj{};
        // _34 copies view depth into w, and after the divide depth n maps to 0 and f to 1: at n
        // the numerator is (0.5 * 20 - 0.5 * 20) / 19.5 = 0.
        proj._11 = ys, proj._22 = ys, proj._33 = f / (f - n), proj._34 = 1, proj._43 = -n * f / (f - n);
        device->SetTransform(D3DTS_PROJECTION, &proj);
    }

    // Renders the scene; `cull` lets the broken variant wind the wrong way.
    golden::Image RenderScene(D3DCULL cull)
    {
        Camera();
        D3DMATRIX world = Identity();
        device->SetTransform(D3DTS_WORLD, &world);
        device->SetRenderState(D3DRS_CULLMODE, cull);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(90, 140, 200), 1.0f, 0);
        device->BeginScene();

        // Ground: an 8x8 checker, wrapped 4 times, linear filtering, table fog.
        IDirect3DTexture9* checker = nullptr;
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns an image.
        EXPECT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &checker, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        checker->LockRect(0, &lr, nullptr, 0);
        // Rows advance by Pitch in bytes, which may exceed 8 * 4. Integer division makes 4x4
        // blocks: texel (5, 1) gives 1 + 0, odd and dark; (5, 6) gives 1 + 1, even and light.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                static_cast<DWORD*>(static_cast<void*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch))[x] =
                    ((x / 4 + y / 4) % 2) ? 0xff406030 : 0xffa0c080;
        checker->UnlockRect(0);
        device->SetTexture(0, checker);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        // Must equal the clear colour, so that the far ground fades into the background.
        device->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_XRGB(90, 140, 200));
        device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
        // Render states take DWORDs, so the distances go in as raw float bits. Depth 9 is half
        // fogged; the far edge, at about 17.7, is fully fogged yet still inside the far plane at
        // 20.
        device->SetRenderState(D3DRS_FOGSTART, FloatBits(4.0f));
        device->SetRenderState(D3DRS_FOGEND, FloatBits(14.0f));
        struct GroundVertex { float x, y, z; D3DCOLOR c; float u, v; };
        const GroundVertex ground[] = {{-8, 0, -2, 0xffffffff, 0, 0},
                                       {-8, 0, 14, 0xffffffff, 0, 4},
                                       {8, 0, -2, 0xffffffff, 4, 0},
                                       {8, 0, 14, 0xffffffff, 4, 4}};
        device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        // Seen from above, (near left, far left, near right) winds clockwise.
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ground, sizeof(GroundVertex)), D3D_OK);
        // The device holds a reference to a bound texture, so it is unbound first and the Release
        // below drops the last one.
        device->SetTexture(0, nullptr);
        checker->Release();
        device->SetRenderState(D3DRS_FOGENABLE, FALSE);

        // Sphere: lit by a directional and a point light, specular on.
        struct SphereVertex { float x, y, z, nx, ny, nz; };
        std::vector<SphereVertex> vertices;
        std::vector<WORD> indices;
        const int rings = 12, segments = 16;
        // Both loops include their end value, so the seam column is stored twice and the indices
        // never wrap around: 13 * 17 = 221 vertices, which fits 16-bit indices.
        for (int r = 0; r <= rings; ++r)
            for (int s = 0; s <= segments; ++s) {
                const float theta = 3.14159265f * float(r) / rings, phi = 6.2831853f * float(s) / segments;
                const float nx = std::sin(theta) * std::cos(phi), ny = std::cos(theta),
                            nz = std::sin(theta) * std::sin(phi);
                // The unit normal doubles as the offset from the centre. Radius and centre height
                // are both 0.8, so the sphere rests on the ground at y = 0.
                vertices.push_back({nx * 0.8f, ny * 0.8f + 0.8f, nz * 0.8f, nx, ny, nz});
            }
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s) {
                // b is the vertex one ring below a: ring 1, segment 2 gives a = 19 and b = 36. At
                // each pole one triangle of the pair collapses to no area, which is harmless.
                const WORD a = WORD(r * (segments + 1) + s), b = WORD(a + segments + 1);
                // Clockwise seen from outside in a left-handed frame.
                const WORD tri[6] = {a, WORD(a + 1), b, WORD(a + 1), WORD(b + 1), b};
                indices.insert(indices.end(), tri, tri + 6);
            }
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
        device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
        device->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(30, 30, 40));
        D3DMATERIAL9 mat{};
        mat.Diffuse = {0.9f, 0.3f, 0.2f, 1};
        mat.Ambient = {0.9f, 0.3f, 0.2f, 1};
        mat.Specular = {1, 1, 1, 1};
        mat.Power = 20;
        device->SetMaterial(&mat);
        D3DLIGHT9 sun{};
        sun.Type = D3DLIGHT_DIRECTIONAL;
        sun.Diffuse = {0.8f, 0.8f, 0.7f, 1};
        sun.Specular = {1, 1, 1, 1};
        sun.Direction = {-0.5f, -1, 0.7f};
        // Specular stays zero here, so the highlights come from the sun alone.
        D3DLIGHT9 lamp{};
        lamp.Type = D3DLIGHT_POINT;
        lamp.Diffuse = {0.2f, 0.4f, 1.0f, 1};
        lamp.Position = {1.5f, 1.2f, -1.5f};
        lamp.Range = 6;
        // Brightness falls as 1 / (0.2 + 0.3 * d), for example 1.25 at distance 2.
        lamp.Attenuation0 = 0.2f;
        lamp.Attenuation1 = 0.3f;
        device->SetLight(0, &sun);
        device->SetLight(1, &lamp);
        device->LightEnable(0, TRUE);
        device->LightEnable(1, TRUE);
        // Takes the lit colour alone, as no texture is bound now. This stays set on return, so
        // render once per device: a second call would draw the ground plain white.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
        EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(vertices.size()),
                                                 UINT(indices.size() / 3), indices.data(), D3DFMT_INDEX16,
                                                 vertices.data(), sizeof(SphereVertex)),
                  D3D_OK);

        // Overlay: a half-transparent pre-transformed panel.
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        // Alpha 128 is about 0.502, so white over the cleared background gives a red of roughly
        // 128 + 90 * 0.498 = 173.
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        // The quad winds clockwise on screen, so it survives D3DCULL_CCW but vanishes under
        // D3DCULL_CW.
        DrawScreenQuad(8, 8, 56, 28, D3DCOLOR_ARGB(128, 255, 255, 255));
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, TRUE);
        device->EndScene();
        device->LightEnable(0, FALSE);
        device->LightEnable(1, FALSE);
        return ReadBackBuffer();
    }
};

TEST_F(GoldenTest, FixedFunctionSceneMatchesItsReference)
{
    const golden::Result r = golden::CompareWithReference("gl_fixed_function_scene", RenderScene(D3DCULL_CCW), 2, 16);
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(GoldenTest, BrokenRenderIsRejected)
{
    // Culling the wrong winding hides the ground and turns the sphere inside
    // out: a fault the comparison must catch.
    const golden::Image broken = RenderScene(D3DCULL_CW);
    golden::Image reference;
    // Fatal on failure, because rejecting a comparison with an unread reference would prove
    // nothing.
    ASSERT_TRUE(golden::ReadPng(std::string(TARN_TEST_FIXTURES) + "/golden/gl_fixed_function_scene.png", reference));
    const golden::Result r = golden::Compare(broken, reference, 2, 16);
    EXPECT_FALSE(r.ok) << "the broken render passed the comparison";
    // Far above the 16 passed to Compare, so the rejection has to come from widespread damage and
    // not a borderline difference.
    EXPECT_GT(r.differing, 1000);
}

}  // namespace
