// Skinning on the CPU: an object modifier that deforms every mesh of a
// geometry node by its bones each frame, with four-wide SSE arithmetic over
// records prepared once (positions and normals already in world space, so
// the node draws with an identity world matrix). A bone is a scene node found
// by name; the palette maps each bone index to "inverse bind x current world",
// and entries no bone writes stay the identity, so index 255 ("no bone") and
// bones missing from the scene leave vertices where they are. The modifier
// belongs to whoever made it; the node and the bones are borrowed. Also the
// bind pose that skinning on the device uses. Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/ObjectModifier.h"
#include "Utils/Timer.h"

class GeomObject;
class Object;
class Scene;

// Switches every skinning modifier; on at start.
extern bool g_skeletalAnimationEnabled;
void SetSkeletalAnimationEnabled(bool enabled);

// Where the parts of one vertex of a flexible vertex format lie.
struct MeshVertexLayout {
    MeshVertexLayout(const void* base, DWORD fvf);

    const BYTE* Vertex(uint32_t i) const { return m_pBase + static_cast<size_t>(i) * stride; }
    const BYTE* Normal(uint32_t i) const { return Vertex(i) + normalOffset; }
    const BYTE* TexCoord(uint32_t i, uint32_t set) const { return Vertex(i) + texCoordOffset[set]; }

    DWORD fvf;
    uint32_t stride;
    bool hasPosition;
    bool hasNormal;
    bool hasDiffuse;
    bool hasSpecular;
    uint32_t texCoordCount;
    uint32_t texCoordFloats[8];
    uint32_t normalOffset;
    uint32_t diffuseOffset;
    uint32_t specularOffset;
    uint32_t texCoordOffset[8];

private:
    const BYTE* m_pBase;
};

// One palette entry: 16 floats, row-vector convention, 16-byte aligned.
struct alignas(16) SkinMatrix {
    float m[16];
};
static_assert(sizeof(SkinMatrix) == 64, "palette entries are 64 bytes");

// The palette is indexed by a bone byte, so it always has 256 entries.
constexpr uint32_t kSkinPaletteSize = 256;

// Source record of one vertex (64 bytes, or 80 with texture sets 1 and 2):
// position (x, y, z, 1), normal (x, y, z, 0), four normalised weights, set 0,
// the number of bone bytes that are not 255, the four bone bytes.
constexpr uint32_t kSkinRecordSmall = 64;
constexpr uint32_t kSkinRecordLarge = 80;

// Writes position, normal and set 0 (and with 80-byte records the 16 bytes
// that follow) of count vertices, one every stride bytes (at least 32, or 48
// with 80-byte records). Records and palette are 16-byte aligned.
void SkinVertices(uint32_t count, const BYTE* source, uint32_t recordSize, BYTE* vertices, uint32_t stride,
                  const SkinMatrix* palette);
// The same, plus tangent and binormal (32-byte records in and out).
void SkinVerticesWithTangents(uint32_t count, const BYTE* source, uint32_t recordSize, const BYTE* tangentSource,
                              BYTE* vertices, uint32_t stride, BYTE* tangents, const SkinMatrix* palette);
// The same arithmetic one float at a time: the reference the vector loops
// are checked and measured against.
void SkinVerticesScalar(uint32_t count, const BYTE* source, uint32_t recordSize, const BYTE* tangentSource,
                        BYTE* vertices, uint32_t stride, BYTE* tangents, const SkinMatrix* palette);

// Fills one source record from a vertex: position and normal (already in
// world space), the three blend weights and four bone bytes, and the
// texture sets (set 0, and sets 1 and 2 for 80-byte records).
void FillSkinRecord(BYTE* record, uint32_t recordSize, const D3DXVECTOR3& position, const D3DXVECTOR3& normal,
                    const float weights[3], const uint8_t bones[4], const float* texCoords[3]);

// The matrix of the node's first key times those of its ancestors, parent
// first: where a bone stood when the mesh was bound to it.
D3DXMATRIX RestPoseWorldMatrix(const Object* object);

class SkeletalAnimationModifierSSE : public ObjectModifier {
public:
    explicit SkeletalAnimationModifierSSE(Scene* scene);
    ~SkeletalAnimationModifierSSE() override;

    void Apply(Object* object) override;
    std::string GetTypeName() const override { return "SkeletalAnimationModifierSSE"; }

    void SetEnabled(bool enabled) { m_bEnabled = enabled; }
    bool IsEnabled() const { return m_bEnabled; }
    void Prepare(Object* object);
    void AddBone(Object* bone, int index);

    // Inspection.
    bool IsPrepared() const { return m_bPrepared; }
    int GetBoneCount() const { return m_nBoneCount; }
    Object* GetBone(uint8_t index) const { return index < kSlots ? m_Bones[index].object : nullptr; }
    const SkinMatrix& GetPaletteEntry(uint8_t index) const { return m_Palette[index]; }
    size_t GetMeshSkinCount() const { return m_MeshSkins.size(); }
    uint32_t GetRecordSize(size_t skin) const { return m_MeshSkins[skin].recordSize; }
    uint32_t GetRecordCount(size_t skin) const { return m_MeshSkins[skin].count; }
    const BYTE* GetRecords(size_t skin) const { return m_MeshSkins[skin].source.Data(); }
    bool HasNormals() const { return m_bHasNormals; }

private:
    static constexpr uint32_t kSlots = 255;

    // Bytes on 16-byte boundaries.
    class AlignedBytes {
    public:
        void Resize(size_t bytes) { m_Blocks.assign((bytes + 15) / 16, Block{}); }
        BYTE* Data() { return reinterpret_cast<BYTE*>(m_Blocks.data()); }
        const BYTE* Data() const { return reinterpret_cast<const BYTE*>(m_Blocks.data()); }
        bool Empty() const { return m_Blocks.empty(); }

    private:
        struct alignas(16) Block {
            BYTE b[16];
        };
        std::vector<Block> m_Blocks;
    };
    struct MeshSkin {
        AlignedBytes source;
        AlignedBytes tangentSource;
        uint32_t recordSize = kSkinRecordSmall;
        uint32_t count = 0;
        uint32_t meshIndex = 0;
    };
    struct BoneSlot {
        D3DXMATRIXA16 inverseBind;
        Object* object = nullptr;
    };

    void PrepareMesh(GeomObject* node, uint32_t meshIndex);
    void ResetPalette();

    std::vector<MeshSkin> m_MeshSkins;
    std::vector<BoneSlot> m_Bones;
    std::vector<SkinMatrix> m_Palette;
    int m_nBoneCount = 0;
    bool m_bPrepared = false;
    Scene* m_pScene;
    bool m_bEnabled = true;
    bool m_bHasNormals = true;
    CLocalTimer m_Timer;
};
