// Grass and leaves tests: a scene fixture with placement pictures coded as
// JPEG on the test's own device, standing blade meshes of any width, and a
// scene of grass surfaces and samples built with the pack writer.
#pragma once
#include <d3dx9tex.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/SceneFixture.h"
#include "Storage/Storage.h"
#include "support/DeviceImage.h"

namespace grass_test {

// A grey picture of w x h whose level at (x, y) the function gives, as JPEG.
inline std::string GreyJpeg(IDirect3DDevice9* device, int w, int h, const std::function<int(int, int)>& grey)
{
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(UINT(w), UINT(h), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, nullptr)))
        return {};
    D3DLOCKED_RECT rect{};
    texture->LockRect(0, &rect, nullptr, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t g = uint32_t(grey(x, y)) & 0xFF;
            const uint32_t argb = 0xFF000000u | g << 16 | g << 8 | g;
            std::memcpy(static_cast<BYTE*>(rect.pBits) + y * rect.Pitch + 4 * x, &argb, 4);
        }
    texture->UnlockRect(0);
    IDirect3DSurface9* surface = nullptr;
    texture->GetSurfaceLevel(0, &surface);
    ID3DXBuffer* buffer = nullptr;
    const HRESULT hr = D3DXSaveSurfaceToFileInMemory(&buffer, D3DXIFF_JPG, surface, nullptr, nullptr);
    surface->Release();
    texture->Release();
    if (FAILED(hr))
        return {};
    std::string out(static_cast<const char*>(buffer->GetBufferPointer()), buffer->GetBufferSize());
    buffer->Release();
    return out;
}

inline std::string UniformJpeg(IDirect3DDevice9* device, int grey)
{
    return GreyJpeg(device, 16, 16, [grey](int, int) { return grey; });
}

// A strip of `columns` x 2 vertices standing in the XZ plane, `width` wide
// and `height` tall, centred on x = 0, its front towards -Y: v = 1 at the
// root, 0 at the tip.
// Position, normal and one or two texture sets (vertex format 0x112 or 0x212).
inline void AddBladeMesh(ScenePack::GeomObject* node, const std::string& material, int columns, float width = 1,
                         float height = 1, int vertexFormat = 0x112)
{
    ScenePack::MeshFrame* frame = node->add_meshframe();
    frame->set_time(0);
    ScenePack::Mesh* mesh = frame->add_mesh();
    mesh->set_materialname(material);
    mesh->set_vertexformat(vertexFormat);
    const int sets = vertexFormat == 0x212 ? 2 : 1;
    const int stride = 24 + 8 * sets;
    std::string bytes;
    for (int c = 0; c < columns; ++c) {
        for (int row = 0; row < 2; ++row) {
            const float u = columns > 1 ? float(c) / float(columns - 1) : 0.0f;
            const float v[10] = {(u - 0.5f) * width, 0, row * height, 0, -1, 0, u, 1.0f - row, u};
            std::string vertex(reinterpret_cast<const char*>(v), size_t(stride));
            if (sets == 2) {
                const float second[2] = {u, 1.0f - row};
                std::memcpy(vertex.data() + 32, second, 8);
            }
            bytes += vertex;
        }
    }
    mesh->set_numvertices(columns * 2);
    mesh->set_vertices(bytes);
    std::vector<uint16_t> indices;
    for (int c = 0; c + 1 < columns; ++c) {
        const uint16_t a = uint16_t(2 * c), b = uint16_t(a + 1), d = uint16_t(a + 2), e = uint16_t(a + 3);
        indices.insert(indices.end(), {a, e, d, a, b, e});  // clockwise seen from -Y: the front
    }
    mesh->set_numindices(int(indices.size()));
    mesh->set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
}

// Files listed by name, so that the effect manager's enumeration finds the
// effects among them.
class ListedFiles : public scene_fixture::MemoryStorage {
public:
    bool FindFiles(const char*, std::vector<std::string>* out) override
    {
        for (const auto& [name, bytes] : files)
            out->push_back(name);
        return true;
    }
};

// The effect of a material with one diffuse-alpha map, which no shipped
// engine effect serves: the map's texture on stage 0, lit, its alpha as is.
constexpr const char* kDiffuseAlphaEffect = R"(<?xml version="1.0" encoding="utf-8"?>
<Effect>
  <Name>Basic.TestDiffuseAlpha</Name>
  <Condition><Texture Type="2D">DiffuseAlpha</Texture></Condition>
  <Technique>
    <Name>FixedFunction</Name>
    <Pass>
      <Stage>
        <Texture Value="Variable:DiffuseAlpha"/>
        <TextureStageState State="ColorOp" Value="Modulate"/>
        <TextureStageState State="ColorArg1" Value="Texture"/>
        <TextureStageState State="ColorArg2" Value="Diffuse"/>
        <TextureStageState State="AlphaOp" Value="SelectArg1"/>
        <TextureStageState State="AlphaArg1" Value="Texture"/>
      </Stage>
    </Pass>
  </Technique>
</Effect>
)";

// Puts the test effects in front of main storage (before a scene loads).
inline void AddTestEffects(ListedFiles& effects)
{
    effects.files["TestDiffuseAlpha.xml"] = kDiffuseAlphaEffect;
    Storage::CMainStorage::Instance()->AddStorage(&effects, true);
}

// A 4x4 texture of one colour, for maps that must hold a texture.
inline std::string FlatTga(uint32_t argb) { return test_images::MakeTga(4, 4, argb); }

}  // namespace grass_test
