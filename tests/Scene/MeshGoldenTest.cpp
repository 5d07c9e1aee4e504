// A mesh drawn through its material on the gl backend: a checkered quad
// seen by an applied camera through the shipped HLSL diffuse effect,
// compared with its reference; the same quad drawn without its material
// must not pass.
#include "MeshRenderFixture.h"
#include "support/Golden.h"

using namespace mesh_test;

namespace {

class MeshGolden : public MeshRenderTest {
protected:
    const char* Backend() override { return "gl"; }
    D3DPRESENT_PARAMETERS Params() override { return WindowedParams(64, 64); }
    void SetUp() override
    {
        // Program binaries go to the build tree, not the user's cache.
        setenv("XDG_CACHE_HOME", (std::string(TARN_BINARY_DIR) + "/gl-test-cache").c_str(), 1);
        MeshRenderTest::SetUp();
        storage.SetRootDirectory(TARN_TEST_FIXTURES "/../../resources/effects");
    }
    void TearDown() override
    {
        MeshRenderTest::TearDown();
        d3d9_test::SetBackend("null");
    }

    // 4 x 4 texels, red and white squares.
    IDirect3DTexture9* Checker()
    {
        IDirect3DTexture9* t = Texture();
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] =
                    (x + y) % 2 ? D3DCOLOR_XRGB(220, 40, 40) : D3DCOLOR_XRGB(240, 240, 240);
        t->UnlockRect(0);
        return t;
    }

    golden::Image ReadBackBuffer()
    {
        IDirect3DSurface9* back = nullptr;
        EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        golden::Image image(int(desc.Width), int(desc.Height));
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr),
                  D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x) {
                const BYTE* p = static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch + x * 4;
                uint8_t* o = image.At(int(x), int(y));
                o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255;
            }
        copy->UnlockRect();
        copy->Release();
        back->Release();
        return image;
    }

    golden::Image Draw(GeomObject* node)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(20, 30, 60), 1, 0);
        device->BeginScene();
        node->RenderMesh(device, 0);
        device->EndScene();
        return ReadBackBuffer();
    }
};

TEST_F(MeshGolden, CheckeredQuadThroughTheShippedShaderEffect)
{
    Material* material = MakeMaterial("Checker", {MapDiffuse});
    material->SetEffectNameTemplate("Diffuse\\.Shader");
    material->GetDiffuseMap()->AddFrame(Checker());
    // The effect reads position and one texture set (FVF 0x102): a quad
    // [0, 2] x [0, 2] in the XY plane.
    struct Vertex20 {
        float p[3];
        float uv[2];
    };
    const Vertex20 v[] = {{{0, 0, 0}, {0, 1}}, {{2, 0, 0}, {1, 1}}, {{2, 2, 0}, {1, 0}}, {{0, 2, 0}, {0, 0}}};
    const uint16_t idx[] = {0, 1, 2, 0, 2, 3};
    ScenePack::Mesh record;
    record.set_materialname("Checker");
    record.set_vertexformat(0x102);
    record.set_numvertices(4);
    record.set_vertices(std::string(reinterpret_cast<const char*>(v), sizeof(v)));
    record.set_numindices(6);
    record.set_indices(std::string(reinterpret_cast<const char*>(idx), sizeof(idx)));
    GeomObject* node = Node("Quad", {record});
    node->GetMesh(0)->SetMaterial(material);
    D3DXMatrixTranslation(&node->GetWorldMatrix(), -1, -1, -3);
    // The effect's tint is a tuning value; white leaves the map as it is.
    for (int i = 0; i < 4; ++i)
        SetMaterialVariableComponent(material, "MaterialColor", i, 1.0f);

    // The camera at the origin looks down its -Z axis, +Y up.
    Camera eye("Eye");
    eye.SetNearPlane(1);
    eye.SetAspect(1);
    eye.Apply(device);

    const golden::Image good = Draw(node);
    ASSERT_TRUE(material->IsValid());
    EXPECT_EQ(material->GetTechnique()->GetName(), "Shader");
    const golden::Result r = golden::CompareWithReference("scene_mesh_checker", good, 8, 16);
    EXPECT_TRUE(r.ok) << r.message;

    node->GetMesh(0)->SetUseMaterial(false);  // one fixed-function pass without the texture
    EXPECT_FALSE(golden::Compare(Draw(node), good, 8, 16).ok) << "the quad without its material passed";
}

}  // namespace
