// Texture maps: one slot of a material with its animation frames (borrowed
// Direct3D textures, kept alive by the scene's texture cache or whoever added
// them), the frame animation, the slot's addressing, a texture-coordinate
// animation and the texture matrix that results from it. Six kinds derive
// from Map; each turns image bytes into a texture of a suitable format. The
// environment map assembles cube textures face by face and files completed
// cubes in a process-wide registry by map name. Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Graphics/TexMap.h"
#include "Utils/Timer.h"

namespace ScenePack {
class TextureMap;
class TextureImage;
}  // namespace ScenePack

class Camera;
class SceneTextureCache;

// Map ids of pack records, by their typeName.
enum MapKind : int {
    MapDiffuse = 0,
    MapDiffuse2 = 1,
    MapDiffuse3 = 2,
    MapBump = 3,
    MapEnvironment = 4,
    MapAlpha = 5,
    MapLight = 6,
    MapDiffuseAlpha = 7,
    MapEnvAlpha = 8,
    MapProjection = 9,
    MapSpecular = 10,
    MapUnknown = 11,
};
// Exact, case-sensitive; anything else is MapUnknown.
int MapKindFromTypeName(const std::string& typeName);

// The pack's images by name, as the scene loader hands them to materials.
using MapImageTable = std::map<std::string, const ScenePack::TextureImage*>;

// What loading a map needs of the scene being loaded.
struct MapLoadContext {
    SceneTextureCache* textureCache = nullptr;
    IDirect3DDevice9* device = nullptr;
};

struct TexCoordAnimation {
    float rotationSpeed = 0;  // radians per second
    float centreU = 0, centreV = 0;
    float translationSpeedU = 0, translationSpeedV = 0;
    float scaleU = 1, scaleV = 1;
    // Scales the speeds; the centre and the scale stay.
    TexCoordAnimation operator*(float factor) const;
};

// Parameters kept for the users of the block; nothing here computes with it.
struct TexCoordTransform {
    TexCoordTransform();
    float values[11];
};

class Map {
public:
    class CTextureSizeModifier {
    public:
        virtual void ModifyTextureSize(const char* textureName, uint32_t* width, uint32_t* height) = 0;
        virtual ~CTextureSizeModifier() = default;
    };
    static void SetTextureSizeModifier(CTextureSizeModifier* modifier);

    Map();
    Map(const Map&) = default;
    Map& operator=(const Map&) = default;

    virtual void UpdateTransform();
    virtual IDirect3DBaseTexture9* CreateTexture(IDirect3DDevice9* device, const BYTE* data, size_t length,
                                                 const TextureLoadRequest& request) = 0;
    virtual int GetKind() const = 0;
    virtual int GetFrameIndex();
    virtual void SetFrameRate(float framesPerSecond);
    virtual void SetFrameDelay(float seconds);
    virtual void SetTexCoordAnimation(const TexCoordAnimation& animation, float startTime);
    virtual TexCoordAnimation GetTexCoordAnimation() const { return m_Animation; }
    virtual void SetTexCoordTransform(const TexCoordTransform& transform);
    virtual void AddFrame(IDirect3DBaseTexture9* texture);
    virtual unsigned GetType() const { return m_nTexCoordChannel; }
    virtual ~Map() = default;
    virtual unsigned GetTextureTransformFlags() const;
    virtual IDirect3DBaseTexture9* GetCurrentTexture();

    void LoadFromPack(const ScenePack::TextureMap& record, const MapImageTable& images, const MapLoadContext& scene,
                      const std::string& prefix);
    void LoadFromPackWithDiffuse(const ScenePack::TextureMap& record, const MapImageTable& images,
                                 const MapLoadContext& scene, Map* diffuse);
    int CombineWithDiffuse(Map* diffuse);

    std::string GetName() const { return m_Name; }
    IDirect3DBaseTexture9* const* GetFrames() const { return m_Frames.empty() ? nullptr : m_Frames.data(); }
    size_t GetFrameCount() const { return m_Frames.size(); }
    void ClearFrames();
    void SetAddressModes(D3DTEXTUREADDRESS u, D3DTEXTUREADDRESS v);
    D3DTEXTUREADDRESS GetAddressU() const { return m_AddressU; }
    D3DTEXTUREADDRESS GetAddressV() const { return m_AddressV; }
    uint16_t GetAddressBits() const { return m_nAddressBits; }
    void SetTexCoordChannel(uint16_t channel);
    void SetFixedFrame(int32_t frame) { m_nFixedFrame = frame; }
    int32_t GetFixedFrame() const { return m_nFixedFrame; }
    float GetFrameRate() const { return m_fFrameRate; }
    void SetTexCoordOffset(float u, float v);
    void SetTexCoordScale(float u, float v);
    void ChangeFrameRate(float framesPerSecond);
    bool HasChanged();
    const D3DXMATRIX* GetTransformMatrix() const { return &m_TextureMatrix; }
    bool OwnTexturesLoaded() const { return m_bOwnTexturesLoaded; }
    bool IsAnimationEnabled() const { return m_bAnimationEnabled; }
    bool IsTransformSet() const { return m_bTransformSet; }
    const TexCoordTransform& GetTexCoordTransform() const { return m_Transform; }

protected:
    // What every draw pass reads (UpdateTransform, HasChanged) first, in
    // one cache line.
    std::vector<IDirect3DBaseTexture9*> m_Frames;
    float m_fFrameRate = 0;
    int32_t m_nFixedFrame = -1;
    bool m_bAnimationEnabled = false;
    bool m_bChanged = false;
    std::string m_Name;
    uint16_t m_nTexCoordChannel = 0;
    CLocalTimer m_FrameTimer;
    uint16_t m_nAddressBits = 0;
    D3DTEXTUREADDRESS m_AddressU = D3DTADDRESS_WRAP;
    D3DTEXTUREADDRESS m_AddressV = D3DTADDRESS_WRAP;
    CLocalTimer m_TexCoordTimer;
    bool m_bTransformSet = false;
    TexCoordAnimation m_Animation;
    TexCoordTransform m_Transform;
    TexCoordAnimation m_AnimationState;
    float m_fOffsetU = 0, m_fOffsetV = 0;
    float m_fScaleU = 1, m_fScaleV = 1;
    D3DXMATRIXA16 m_TextureMatrix;
    bool m_bOwnTexturesLoaded = false;
    float m_fFramePhase = 0;
};

class DiffuseMap : public Map {
public:
    IDirect3DBaseTexture9* CreateTexture(IDirect3DDevice9* device, const BYTE* data, size_t length,
                                         const TextureLoadRequest& request) override;
    int GetKind() const override { return MapDiffuse; }
    virtual void SetAlpha(uint8_t alpha) { m_nAlpha = alpha; }
    virtual uint8_t GetAlpha() const { return m_nAlpha; }

private:
    uint8_t m_nAlpha = 255;
};

class DiffuseAlphaMap : public DiffuseMap {
public:
    IDirect3DBaseTexture9* CreateTexture(IDirect3DDevice9* device, const BYTE* data, size_t length,
                                         const TextureLoadRequest& request) override;
    int GetKind() const override { return MapDiffuseAlpha; }
};

class ProjectionMap : public DiffuseMap {
public:
    void UpdateTransform() override;
    int GetKind() const override { return MapProjection; }
    void SetProjectionSize(float width, float height)
    {
        m_fProjectionWidth = width;
        m_fProjectionHeight = height;
    }

    static Camera* Projector;
    static Camera* ViewCamera;

private:
    float m_fProjectionWidth = 1024;
    float m_fProjectionHeight = 768;
};

class AlphaMap : public Map {
public:
    explicit AlphaMap(int kind = MapAlpha) : m_nKind(kind) {}
    IDirect3DBaseTexture9* CreateTexture(IDirect3DDevice9* device, const BYTE* data, size_t length,
                                         const TextureLoadRequest& request) override;
    int GetKind() const override { return m_nKind; }

private:
    int32_t m_nKind;
};

class LightMap : public Map {
public:
    IDirect3DBaseTexture9* CreateTexture(IDirect3DDevice9* device, const BYTE* data, size_t length,
                                         const TextureLoadRequest& request) override;
    int GetKind() const override { return MapLight; }
};

class EnvironmentMap : public Map {
public:
    EnvironmentMap() = default;
    EnvironmentMap(const EnvironmentMap& other);
    EnvironmentMap& operator=(const EnvironmentMap& other);
    ~EnvironmentMap() override;

    void UpdateTransform() override;
    IDirect3DBaseTexture9* CreateTexture(IDirect3DDevice9* device, const BYTE* data, size_t length,
                                         const TextureLoadRequest& request) override;
    int GetKind() const override { return MapEnvironment; }
    unsigned GetType() const override;
    unsigned GetTextureTransformFlags() const override;
    IDirect3DBaseTexture9* GetCurrentTexture() override;

    IDirect3DCubeTexture9* GetCubeTexture() const { return m_pCubeTexture; }
    void SetCubeTexture(IDirect3DCubeTexture9* cube);
    bool IsCubeComplete() const { return m_bCubeComplete; }

    static Camera* ViewCamera;

private:
    friend class Map;
    IDirect3DCubeTexture9* m_pCubeTexture = nullptr;
    bool m_bCubeComplete = false;
};

// Cube textures by map name (32-bit FNV-1a of the name). No references are
// taken and nothing is removed while the program runs.
uint32_t HashMapName(const std::string& name);
IDirect3DCubeTexture9* FindCubeTexture(const std::string& name);
void RegisterCubeTexture(const std::string& name, IDirect3DCubeTexture9* cube);
// Forgets every entry; for tests that destroy their devices.
void ClearCubeTextureRegistry();
