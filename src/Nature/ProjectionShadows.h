// Projected shadows: a shadow picture (drawn by someone else from a
// projector camera and blurred) laid over chosen objects by projective
// texturing. Every mesh of every shadowed object is drawn a second time with
// fixed-function states that take the camera-space position of each vertex
// as texture coordinates, carry it by one matrix into the projector's texture
// space, and multiply the frame by twice the texel: mid-grey (0x7F) leaves the
// frame all but unchanged, darker darkens it, and outside the projector the
// grey border colour leaves it alone. Objects, cameras and a texture set with
// SetTexture are borrowed; a texture loaded here is owned. Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Graphics/BlurRender.h"

class Camera;
class CRenderStateManager;
class GeomObject;
class Scene;

class ProjectionShadows {
public:
    static constexpr D3DCOLOR kBorderColour = 0x007F7F7F;
    static constexpr float kDepthBias = -0.0002f;

    explicit ProjectionShadows(Scene* scene);
    ~ProjectionShadows();
    ProjectionShadows(const ProjectionShadows&) = delete;
    ProjectionShadows& operator=(const ProjectionShadows&) = delete;

    void LoadTexture(const std::string& fileName);
    void SetTexture(IDirect3DTexture9* texture);
    void AddCamera(Camera* camera);
    void AddProjectionCamera(Camera* camera);
    void AddShadowedObject(const std::string& name);
    void AddAlphaShadowedObject(const std::string& name);
    // The product appends its own object copies directly.
    void AddShadowedObject(GeomObject* object) { m_ShadowedObjects.push_back(object); }

    bool ValidateDevice();
    bool IsEnabled() const { return m_bEnabled; }
    void Update(Camera* camera);
    void UpdateTextureMatrix();
    void Render(Camera* camera);

    IDirect3DTexture9* GetTexture() const { return m_pTexture; }
    const D3DXMATRIX& GetTextureMatrix() const { return m_TextureMatrix; }
    const std::vector<GeomObject*>& GetShadowedObjects() const { return m_ShadowedObjects; }
    Camera* GetCamera() const { return m_pCamera; }
    Camera* GetProjectionCamera() const { return m_pProjectionCamera; }

    // The shadow states of one mesh draw, set through the state cache.
    void SetShadowStates();

    // The texels of a shadow texture of width x height that Render from
    // camera can sample: where the shadowed objects' triangles inside the
    // camera's view lie in the projector's picture, with the filter's
    // reach. Nothing when that cannot be told (vertices moved on the device
    // or by an animation, a triangle at or behind the projector's eye).
    // Where each triangle lies in the picture is kept from call to call
    // while the projector, the object and its vertices stay as they were;
    // so is the answer while the same triangles are in view.
    std::optional<std::vector<RECT>> GetSampledRegion(Camera* camera, UINT width, UINT height);

private:
    void SetAlphaShadowStates(GeomObject* object, unsigned meshIndex);

    // One mesh of a shadowed object as the projector's picture holds it.
    struct SampledMesh {
        const GeomObject* object = nullptr;
        unsigned mesh = 0;
        unsigned version = 0;  // counts the times it was made
        D3DXMATRIX toProjector;
        std::vector<BYTE> positions;  // x, y, z of each vertex as last seen
        std::vector<uint16_t> indices;
        bool indicesInRange = true;
        std::vector<uint8_t> refused;     // per triangle: a corner at or behind the projector's eye
        std::vector<uint32_t> firstSpan;  // per triangle, and one past the last
        std::vector<CTriangleCoverage::BandSpan> spans;
    };
    // The index of the kept picture of an object's mesh, made again when
    // what it was made from changed.
    size_t GetSampledMesh(const GeomObject* object, unsigned mesh, const D3DXMATRIX& toProjector,
                          const BYTE* vertices, uint32_t stride, size_t vertexCount, const uint16_t* indices,
                          uint32_t faces, UINT width, UINT height);

    std::vector<SampledMesh> m_SampledMeshes;
    UINT m_nSampledWidth = 0, m_nSampledHeight = 0;
    // The last answer, and the meshes (index, version) and triangles in
    // view it came from.
    std::vector<std::pair<size_t, unsigned>> m_SampledOrder;
    std::vector<uint8_t> m_SampledInView;
    std::vector<RECT> m_SampledRects;
    bool m_bSampledKnown = false;

    std::vector<GeomObject*> m_ShadowedObjects;
    std::vector<GeomObject*> m_AlphaShadowedObjects;
    D3DXMATRIXA16 m_TextureMatrix;
    CRenderStateManager* m_pStateManager;
    IDirect3DTexture9* m_pTexture = nullptr;
    bool m_bOwnsTexture = false;
    Camera* m_pCamera = nullptr;
    Camera* m_pProjectionCamera = nullptr;
    Scene* m_pScene;
    bool m_bEnabled = false;
};
