// Skinning on the CPU: source records, the SSE loops and their scalar
// reference, the modifier's preparation and per-frame work, and the bind
// pose of skinning on the device.
#include "Scene/Skinning.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "Engine/Object.h"
#include "Graphics/BufferManager.h"
#include "Graphics/Material.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

// Moves mesh vertices with their bones on the CPU. Preparation packs each mesh's vertices into
// records in world space and stores the inverse of each bone's world matrix, so the pose the bones
// hold at that moment becomes the bind pose. Apply then multiplies those inverses by the current
// bone matrices into a palette, and the loops blend palette entries for each record and write the
// result into the mesh's vertex buffer. Apply prepares on its first run and again when a mesh no
// longer matches its records. The scalar loop follows the same formula as the SSE loops.
bool g_skeletalAnimationEnabled = true;

void SetSkeletalAnimationEnabled(bool enabled)
{
    g_skeletalAnimationEnabled = enabled;
}

// ---- Vertex layout ----------------------------------------------------------

MeshVertexLayout::MeshVertexLayout(const void* base, DWORD format)
    : fvf(format), stride(D3DXGetFVFVertexSize(format)), hasPosition((format & D3DFVF_XYZ) != 0),
      hasNormal((format & D3DFVF_NORMAL) != 0), hasDiffuse((format & D3DFVF_DIFFUSE) != 0),
      hasSpecular((format & D3DFVF_SPECULAR) != 0), texCoordCount(std::min<uint32_t>((format >> 8) & 0xF, 8)),
      m_pBase(static_cast<const BYTE*>(base))
{
    // Offsets follow the fixed field order of a vertex format: position, normal, diffuse,
    // specular, texture sets. Position, normal and one set of two floats give normal 12 and set 0
    // at 24.
    normalOffset = hasPosition ? 12 : 0;
    diffuseOffset = normalOffset + (hasNormal ? 12 : 0);
    specularOffset = diffuseOffset + (hasDiffuse ? 4 : 0);
    uint32_t at = specularOffset + (hasSpecular ? 4 : 0);
    for (uint32_t k = 0; k < 8; ++k) {
        // Two bits per set from bit 16 up, where 0 means two floats, 1 three, 2 four and 3 one.
        // Hence code + 2, with 3 as the exception.
        const uint32_t code = (format >> (16 + 2 * k)) & 3;
        texCoordFloats[k] = code == 3 ? 1 : code + 2;
        texCoordOffset[k] = at;
        if (k < texCoordCount)
            at += texCoordFloats[k] * 4;
    }
}

// ---- Records and loops ------------------------------------------------------

void FillSkinRecord(BYTE* record, uint32_t recordSize, const D3DXVECTOR3& position, const D3DXVECTOR3& normal,
                    const float weights[3], const uint8_t bones[4], const float* texCoords[3])
{
    // Record layout in bytes: position 0, normal 16, weights 32, set 0 at 48, bone count 56, bone
    // indices 60; the large record adds sets 1 and 2 at 64 and 72. Clearing first leaves a set
    // that is not given at 0.
    std::memset(record, 0, recordSize);
    const float p[4] = {position.x, position.y, position.z, 1.0f};
    const float n[4] = {normal.x, normal.y, normal.z, 0.0f};
    std::memcpy(record, p, 16);
    std::memcpy(record + 16, n, 16);
    // The fourth weight completes the sum; all four are then scaled by a
    // refined reciprocal of their sum.
    const __m128 w = _mm_setr_ps(weights[0], weights[1], weights[2], 1.0f - (weights[0] + weights[1] + weights[2]));
    float four[4];
    _mm_storeu_ps(four, w);
    const __m128 sum = _mm_set1_ps(four[0] + four[1] + four[2] + four[3]);
    // The reciprocal instruction is good to about 12 bits, so one Newton step, 2r - r x r x sum,
    // sharpens it. For a sum of 1 and an estimate of 0.9998 it gives 0.99999996.
    __m128 r = _mm_rcp_ps(sum);
    r = _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(_mm_mul_ps(r, r), sum));
    _mm_storeu_ps(reinterpret_cast<float*>(record + 32), _mm_mul_ps(w, r));
    if (texCoords[0])
        std::memcpy(record + 48, texCoords[0], 8);
    uint32_t count = 0;
    // 255 marks an unused slot. The loops take the first count slots, so used slots have to come
    // first: {4, 7, 255, 255} gives 2 and blends 4 and 7.
    for (int k = 0; k < 4; ++k)
        count += bones[k] != 255;
    std::memcpy(record + 56, &count, 4);
    std::memcpy(record + 60, bones, 4);
    if (recordSize == kSkinRecordLarge) {
        if (texCoords[1])
            std::memcpy(record + 64, texCoords[1], 8);
        if (texCoords[2])
            std::memcpy(record + 72, texCoords[2], 8);
    }
}

namespace {

// The blended bone matrix by rows. Vectors are multiplied from the left, so r3 holds the
// translation.
struct Rows {
    __m128 r0, r1, r2, r3;
};

// The weighted sum of the palette entries of a record; the first bone is
// always taken.
inline Rows BlendRows(const BYTE* record, const SkinMatrix* palette)
{
    // Palette entries are read by index without a range check, so the palette has to cover the
    // index bytes of the records. The aligned loads need palette entries on 16-byte boundaries.
    const float* w = reinterpret_cast<const float*>(record + 32);
    uint32_t n;
    std::memcpy(&n, record + 56, 4);
    const uint8_t* index = record + 60;
    const float* m = palette[index[0]].m;
    __m128 wj = _mm_set1_ps(w[0]);
    Rows out{_mm_mul_ps(wj, _mm_load_ps(m)), _mm_mul_ps(wj, _mm_load_ps(m + 4)), _mm_mul_ps(wj, _mm_load_ps(m + 8)),
             _mm_mul_ps(wj, _mm_load_ps(m + 12))};
    // A record has four weights and four indices, so a larger count must not lead past them.
    n = std::min<uint32_t>(n, 4);
    for (uint32_t j = 1; j < n; ++j) {
        m = palette[index[j]].m;
        wj = _mm_set1_ps(w[j]);
        out.r0 = _mm_add_ps(out.r0, _mm_mul_ps(wj, _mm_load_ps(m)));
        out.r1 = _mm_add_ps(out.r1, _mm_mul_ps(wj, _mm_load_ps(m + 4)));
        out.r2 = _mm_add_ps(out.r2, _mm_mul_ps(wj, _mm_load_ps(m + 8)));
        out.r3 = _mm_add_ps(out.r3, _mm_mul_ps(wj, _mm_load_ps(m + 12)));
    }
    return out;
}

// x R0 + y R1 + z R2 of a four-float vector.
inline __m128 TransformDirection(__m128 v, const Rows& rows)
{
    // The fourth component of v is left out, so no translation is applied. Positions add r3
    // afterwards; normals and tangents must not.
    const __m128 x = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 y = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 z = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, rows.r0), _mm_mul_ps(y, rows.r1)), _mm_mul_ps(z, rows.r2));
}

inline void SkinOne(const BYTE* record, uint32_t recordSize, BYTE* out, const Rows& rows)
{
    const __m128 position = _mm_load_ps(reinterpret_cast<const float*>(record));
    const __m128 normal = _mm_load_ps(reinterpret_cast<const float*>(record + 16));
    __m128 p = _mm_add_ps(TransformDirection(position, rows), rows.r3);
    // The fourth component of r3 is the sum of the weights used, as long as the bone matrices end
    // in 1. Dividing by it makes up for weights in unused slots: two bones with 0.6 and 0.3 give a
    // sum scaled by 0.9, which the division brings back to full size. Normals get no such division
    // and are not normalized here.
    p = _mm_div_ps(p, _mm_shuffle_ps(rows.r3, rows.r3, _MM_SHUFFLE(3, 3, 3, 3)));
    const __m128 n = TransformDirection(normal, rows);
    // Each store spills four bytes into the next field, which the next
    // store overwrites; nothing is written past 32 (or 48) bytes.
    _mm_storeu_ps(reinterpret_cast<float*>(out), p);
    _mm_storeu_ps(reinterpret_cast<float*>(out + 12), n);
    // Stores the low eight bytes, which are set 0; the upper half of this load holds the bone
    // count and indices and must not reach the vertex.
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 24), _mm_load_ps(reinterpret_cast<const float*>(record + 48)));
    if (recordSize == kSkinRecordLarge)
        _mm_storeu_ps(reinterpret_cast<float*>(out + 32), _mm_load_ps(reinterpret_cast<const float*>(record + 64)));
}

}  // namespace

void SkinVertices(uint32_t count, const BYTE* source, uint32_t recordSize, BYTE* vertices, uint32_t stride,
                  const SkinMatrix* palette)
{
    // Source records have to lie on 16-byte boundaries, while the output may lie anywhere. A
    // stride beyond the 32 or 48 bytes written leaves the rest of each vertex as it was.
    for (uint32_t i = 0; i < count; ++i, source += recordSize, vertices += stride) {
        const Rows rows = BlendRows(source, palette);
        SkinOne(source, recordSize, vertices, rows);
    }
}

void SkinVerticesWithTangents(uint32_t count, const BYTE* source, uint32_t recordSize, const BYTE* tangentSource,
                              BYTE* vertices, uint32_t stride, BYTE* tangents, const SkinMatrix* palette)
{
    for (uint32_t i = 0; i < count; ++i, source += recordSize, vertices += stride, tangentSource += 32, tangents += 32) {
        const Rows rows = BlendRows(source, palette);
        SkinOne(source, recordSize, vertices, rows);
        // Tangent data is 32 bytes per vertex: two vectors of four floats, at 0 and 16. Both use
        // the rows already blended for the vertex, so they turn with its normal.
        const __m128 t = TransformDirection(_mm_load_ps(reinterpret_cast<const float*>(tangentSource)), rows);
        const __m128 b = TransformDirection(_mm_load_ps(reinterpret_cast<const float*>(tangentSource + 16)), rows);
        _mm_storeu_ps(reinterpret_cast<float*>(tangents), t);
        _mm_storeu_ps(reinterpret_cast<float*>(tangents + 16), b);
    }
}

void SkinVerticesScalar(uint32_t count, const BYTE* source, uint32_t recordSize, const BYTE* tangentSource,
                        BYTE* vertices, uint32_t stride, BYTE* tangents, const SkinMatrix* palette)
{
    for (uint32_t i = 0; i < count; ++i) {
        const BYTE* record = source + static_cast<size_t>(i) * recordSize;
        // After the copy, floats 0 to 3 are the position, 4 to 7 the normal and 8 to 11 the
        // weights. Copying instead of casting means this loop needs no alignment.
        float rec[16];
        std::memcpy(rec, record, 48);
        uint32_t n;
        std::memcpy(&n, record + 56, 4);
        const uint8_t* index = record + 60;
        float m[16];
        for (int e = 0; e < 16; ++e)
            m[e] = rec[8] * palette[index[0]].m[e];
        for (uint32_t j = 1; j < std::min<uint32_t>(n, 4); ++j)
            for (int e = 0; e < 16; ++e)
                m[e] += rec[8 + j] * palette[index[j]].m[e];
        auto direction = [&](const float* v, float* out) {
            for (int c = 0; c < 4; ++c)
                out[c] = v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c];
        };
        float p[4], normal[4];
        direction(rec, p);
        // The same division by the blended weight sum as in SkinOne; without it the two paths
        // would differ for records whose used weights do not add up to 1.
        for (int c = 0; c < 4; ++c)
            p[c] = (p[c] + m[12 + c]) / m[15];
        direction(rec + 4, normal);
        BYTE* out = vertices + static_cast<size_t>(i) * stride;
        std::memcpy(out, p, 12);
        std::memcpy(out + 12, normal, 12);
        std::memcpy(out + 24, record + 48, 8);
        if (recordSize == kSkinRecordLarge)
            std::memcpy(out + 32, record + 64, 16);
        // Tangents are optional here: with either pointer null just the vertices are written.
        if (tangentSource && tangents) {
            float t[4], b[4], tb[8];
            std::memcpy(tb, tangentSource + static_cast<size_t>(i) * 32, 32);
            direction(tb, t);
            direction(tb + 4, b);
            std::memcpy(tangents + static_cast<size_t>(i) * 32, t, 16);
            std::memcpy(tangents + static_cast<size_t>(i) * 32 + 16, b, 16);
        }
    }
}

// ---- Bind pose --------------------------------------------------------------

D3DXMATRIX RestPoseWorldMatrix(const Object* object)
{
    // Each ancestor's first key is multiplied on the right, nearest parent first, because row
    // vectors pass through the object's own matrix before its parent's. The current animated pose
    // plays no part.
    D3DXMATRIX m = Object::GetFirstMatrixKey(object).matrix;
    for (const Object* a = object->GetParent(); a; a = a->GetParent()) {
        const D3DXMATRIX key = Object::GetFirstMatrixKey(a).matrix;
        D3DXMatrixMultiply(&m, &m, &key);
    }
    return m;
}

// ---- The modifier -----------------------------------------------------------

SkeletalAnimationModifierSSE::SkeletalAnimationModifierSSE(Scene* scene)
    : m_Bones(kSlots), m_Palette(kSkinPaletteSize), m_pScene(scene), m_Timer(1.0f, 0.0f, GetGlobalTimer())
{
    // The palette starts as identity, so an index without a bone leaves its share of the vertex at
    // the bind position.
    ResetPalette();
}

SkeletalAnimationModifierSSE::~SkeletalAnimationModifierSSE() = default;

void SkeletalAnimationModifierSSE::ResetPalette()
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (SkinMatrix& entry : m_Palette)
        std::memcpy(entry.m, &identity, 64);
}

void SkeletalAnimationModifierSSE::AddBone(Object* bone, int index)
{
    const uint8_t slot = static_cast<uint8_t>(index);
    if (!bone || slot >= kSlots)
        return;  // 255 means "no bone": it keeps the identity
    // Comes before the duplicate check, so a geometry node used as a bone is hidden even when its
    // slot is already taken.
    if (bone->GetType() == 0)
        static_cast<GeomObject*>(bone)->SetVisible(false);
    if (m_Bones[slot].object) {
        LogPrint(&g_MainLog, "Error: bone %s with index %i is already present!\n", bone->GetName().c_str(),
                 static_cast<int>(slot));
        return;
    }
    // This is the highest used slot plus one, not the number of bones: slots 0 and 5 give 6, and
    // Apply passes over the gaps.
    m_nBoneCount = std::max(m_nBoneCount, slot + 1);
    // Taken from the bone's world matrix as it stands now, so bones have to be in their bind pose
    // when this runs. The records are in world space too, which is where this inverse starts from.
    D3DXMatrixInverse(&m_Bones[slot].inverseBind, nullptr, &bone->GetWorldMatrix());
    m_Bones[slot].object = bone;
}

void SkeletalAnimationModifierSSE::Prepare(Object* object)
{
    m_Bones.assign(kSlots, BoneSlot{});
    m_nBoneCount = 0;
    ResetPalette();
    // Set before the early returns, so that an object without usable meshes is not prepared, and
    // its errors not logged, again on each frame.
    m_bPrepared = true;
    m_MeshSkins.clear();
    if (!object || object->GetType() != 0)
        return;
    GeomObject* node = static_cast<GeomObject*>(object);
    for (uint32_t i = 0; i < node->GetNumMeshes(); ++i)
        PrepareMesh(node, i);
    if (node->GetNumMeshes() == 0)
        return;
    // Bones come from mesh 0 alone, and there is one palette for the node. Bone indices in the
    // other meshes therefore have to mean the same bones.
    Mesh* first = node->GetMesh(0);
    for (uint32_t b = 0; b < first->GetBoneCount(); ++b) {
        const std::string& name = first->GetBone(b);
        Object* bone = m_pScene ? m_pScene->GetObject(name, 3) : nullptr;
        if (!bone) {
            LogPrint(&g_MainLog, "Error: can't find bone object %s\n", name.c_str());
            continue;
        }
        AddBone(bone, first->GetBoneIndex(b));
    }
}

void SkeletalAnimationModifierSSE::PrepareMesh(GeomObject* node, uint32_t i)
{
    Mesh* mesh = node->GetMesh(i);
    // This has to come before the tangent stream is fetched below, so that a frame generated here
    // gets skinned along with the vertices.
    if (Material* material = mesh->GetMaterial()) {
        if (material->NeedsSetup())
            material->Setup();
        const bool hasStream = mesh->GetSmoothNormals() ? mesh->GetSmoothedTangentStream() != nullptr
                                                        : mesh->GetTangentStream() != nullptr;
        if (!hasStream && material->NeedsTangentFrame())
            mesh->GenerateTangentFrame();
    }
    if (mesh->GetBoneCount() == 0) {
        LogPrint(&g_MainLog, "Error: mesh %u of object %s doesn't contain bones!\n", i, node->GetName().c_str());
        return;
    }
    const std::vector<BlendRecord>& blend = mesh->GetBlendData();
    if (blend.empty()) {
        LogPrint(&g_MainLog, "Error: mesh %u of object %s doesn't contain bone weights!\n", i,
                 node->GetName().c_str());
        return;
    }
    const DWORD fvf = mesh->GetFvf();
    const MeshVertexLayout layout(mesh->GetVertexData().data(), fvf);
    // The loops write a position, a normal and set 0 into every vertex: a
    // format without them would be overwritten past its own fields.
    const bool threeSets = layout.texCoordCount >= 3 && layout.texCoordFloats[1] == 2 && layout.texCoordFloats[2] == 2;
    // Set 0 has to start at byte 24, which also rules out vertex colours: with a diffuse colour it
    // would start at 28, and the loops would write over the colour.
    if (!layout.hasPosition || !layout.hasNormal || layout.texCoordCount == 0 || layout.texCoordFloats[0] != 2 ||
        layout.texCoordOffset[0] != 24 || (layout.texCoordCount >= 3 && !threeSets) ||
        (layout.texCoordCount == 2 && layout.texCoordFloats[1] != 2)) {
        LogPrint(&g_MainLog, "Error: mesh %u of object %s can't be skinned (vertex format 0x%x)\n", i,
                 node->GetName().c_str(), static_cast<unsigned>(fvf));
        return;
    }
    m_bHasNormals = layout.hasNormal;
    const D3DXMATRIX& world = node->GetWorldMatrix();
    // Normals use the transposed inverse, which keeps them perpendicular to the surface under
    // uneven scaling: a stretch by 2 along x becomes a factor of 0.5. A world matrix without an
    // inverse falls back to identity.
    D3DXMATRIX normalMatrix;
    if (!D3DXMatrixInverse(&normalMatrix, nullptr, &world))
        D3DXMatrixIdentity(&normalMatrix);
    D3DXMatrixTranspose(&normalMatrix, &normalMatrix);

    const uint32_t count = std::min<uint32_t>(mesh->GetVertexCount(), static_cast<uint32_t>(blend.size()));
    MeshSkin skin;
    skin.meshIndex = i;
    skin.count = count;
    skin.recordSize = layout.texCoordCount >= 2 ? kSkinRecordLarge : kSkinRecordSmall;
    skin.source.Resize(static_cast<size_t>(skin.recordSize) * count);
    const std::shared_ptr<CManagedVertexBuffer>& tangentStream =
        mesh->GetSmoothNormals() ? mesh->GetSmoothedTangentStream() : mesh->GetTangentStream();
    const BYTE* tangents = nullptr;
    // A stream too small for 32 bytes per vertex is passed over. tangentSource then stays empty,
    // which is how Apply knows to use the loop without tangents.
    if (tangentStream && tangentStream->GetSize() >= count * 32u) {
        skin.tangentSource.Resize(static_cast<size_t>(count) * 32);
        tangents = tangentStream->Lock(false);
    }

    // Two texture sets become the three-set form, whose third set the
    // records carry along.
    std::shared_ptr<CManagedVertexBuffer> converted;
    std::vector<BYTE> convertedData;
    constexpr DWORD kConvertedFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3;
    constexpr uint32_t kConvertedStride = 48;
    // Two sets make a vertex of 40 bytes, but the loops write 48 for a large record, which would
    // run 8 bytes into the next vertex. The mesh therefore gets a buffer with a 48-byte stride.
    if (layout.texCoordCount == 2) {
        const std::string name = node->GetName() + FormatString("mesh%02u_skeletal", i);
        converted = CVertexBufferManager::Instance()->CreateBuffer(
            mesh->GetVertexCount() * kConvertedStride, kConvertedFvf, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
            D3DPOOL_DEFAULT, false, name.c_str());
        // Zero-filled, so the added third set reads as 0.
        convertedData.assign(static_cast<size_t>(mesh->GetVertexCount()) * kConvertedStride, 0);
    }

    for (uint32_t v = 0; v < count; ++v) {
        D3DXVECTOR3 p, n, worldP, worldN;
        std::memcpy(&p, layout.Vertex(v), 12);
        std::memcpy(&n, layout.Normal(v), 12);
        // The bone matrices expect world-space input, so the node's own matrix is worked in here
        // once and Apply later draws under identity.
        D3DXVec3TransformCoord(&worldP, &p, &world);
        D3DXVec3TransformNormal(&worldN, &n, &normalMatrix);
        const float* sets[3] = {nullptr, nullptr, nullptr};
        for (uint32_t k = 0; k < 3 && k < layout.texCoordCount; ++k)
            sets[k] = reinterpret_cast<const float*>(layout.TexCoord(v, k));
        FillSkinRecord(skin.source.Data() + static_cast<size_t>(v) * skin.recordSize, skin.recordSize, worldP, worldN,
                       blend[v].weights, blend[v].bones, sets);
        if (tangents) {
            D3DXVECTOR3 t, b;
            std::memcpy(&t, tangents + static_cast<size_t>(v) * 32, 12);
            std::memcpy(&b, tangents + static_cast<size_t>(v) * 32 + 16, 12);
            D3DXVec3TransformNormal(&t, &t, &normalMatrix);
            D3DXVec3TransformNormal(&b, &b, &normalMatrix);
            const float tb[8] = {t.x, t.y, t.z, 0, b.x, b.y, b.z, 0};
            std::memcpy(skin.tangentSource.Data() + static_cast<size_t>(v) * 32, tb, 32);
        }
        if (converted) {
            BYTE* out = convertedData.data() + static_cast<size_t>(v) * kConvertedStride;
            // The converted copy keeps the model-space values p and n; the world-space ones go
            // into the records alone.
            std::memcpy(out, &p, 12);
            std::memcpy(out + 12, &n, 12);
            std::memcpy(out + 24, sets[0], 8);
            std::memcpy(out + 32, sets[1], 8);
        }
    }
    // Left until the loop is done, because layout points into the mesh's previous vertex data. The
    // upload must also precede the replacement, which moves convertedData away.
    if (converted) {
        std::memcpy(converted->Lock(true), convertedData.data(),
                    std::min<size_t>(convertedData.size(), converted->GetSize()));
        mesh->ReplaceVertexFormat(converted, kConvertedFvf, std::move(convertedData));
    }
    // The vertices are written in world space under an identity world
    // matrix: the model-space box no longer says where they are.
    mesh->SetCullByBounds(false);
    m_MeshSkins.push_back(std::move(skin));
}

void SkeletalAnimationModifierSSE::Apply(Object* object)
{
    if (!g_skeletalAnimationEnabled || !object || object->GetType() != 0)
        return;
    GeomObject* node = static_cast<GeomObject*>(object);
    bool fresh = false;
    if (!m_bPrepared) {
        Prepare(object);
        fresh = true;
    } else {
        // Records are stale once a mesh is gone or its vertex count has changed, and one mismatch
        // prepares the whole node again. The break is required: Prepare clears and refills the
        // list this loop walks.
        for (const MeshSkin& skin : m_MeshSkins) {
            if (skin.meshIndex >= node->GetNumMeshes() || skin.count != node->GetMesh(skin.meshIndex)->GetVertexCount()) {
                Prepare(object);
                fresh = true;
                break;
            }
        }
    }
    // Checked after preparation, so a disabled modifier still gets its records and bind pose on
    // the first call, but the node's matrix is left alone.
    if (m_nBoneCount == 0 || !m_bEnabled)
        return;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Set even on calls that skip the skinning, since the buffer already holds world-space
    // vertices and a node matrix would move them twice. It has to follow Prepare, which reads the
    // node's real matrix.
    node->SetWorldMatrix(identity);
    // Nothing moved since the last skinning; a fresh preparation is still
    // written once, or the first frame would show the unskinned vertices.
    if (m_Timer.GetTime() < 1.1920928955078125e-7 && !fresh)
        return;
    // Restarting the timer makes it measure the time since the last skinning, so a repeat call
    // before time advances stops at the check above.
    m_Timer.SetTime(0);
    for (int i = 0; i < m_nBoneCount; ++i) {
        const BoneSlot& slot = m_Bones[static_cast<size_t>(i)];
        // An empty slot keeps the identity that ResetPalette gave it.
        if (!slot.object)
            continue;
        D3DXMATRIX m;
        // Undoes the bind pose, then applies the current one. A bone bound at x = 5 and now at 7
        // gives a shift of 2, so a vertex at 6 lands at 8; an unmoved bone gives identity.
        D3DXMatrixMultiply(&m, &slot.inverseBind, &slot.object->GetWorldMatrix());
        std::memcpy(m_Palette[static_cast<size_t>(i)].m, &m, 64);
    }
    for (MeshSkin& skin : m_MeshSkins) {
        Mesh* mesh = node->GetMesh(skin.meshIndex);
        const std::shared_ptr<CManagedVertexBuffer>& buffer = mesh->GetVertexBuffer();
        if (!buffer)
            continue;
        const uint32_t stride = mesh->GetStride();
        // The bytes the loops write per vertex; a smaller stride would let each vertex run into
        // the next.
        const uint32_t need = skin.recordSize == kSkinRecordLarge ? 48 : 32;
        if (stride < need)
            continue;
        BYTE* out = buffer->Lock(true);
        if (!out)
            continue;
        // The buffer may hold fewer vertices than the records, so its size limits the loop as
        // well.
        const uint32_t count = std::min<uint32_t>(skin.count, buffer->GetSize() / stride);
        if (skin.tangentSource.Empty()) {
            SkinVertices(count, skin.source.Data(), skin.recordSize, out, stride, m_Palette.data());
            continue;
        }
        const std::shared_ptr<CManagedVertexBuffer>& stream =
            mesh->GetSmoothNormals() ? mesh->GetSmoothedTangentStream() : mesh->GetTangentStream();
        // The stream is looked up anew on each run and may no longer fit; the vertices are then
        // still skinned, without tangents.
        if (!stream || stream->GetSize() < count * 32u) {
            SkinVertices(count, skin.source.Data(), skin.recordSize, out, stride, m_Palette.data());
            continue;
        }
        SkinVerticesWithTangents(count, skin.source.Data(), skin.recordSize, skin.tangentSource.Data(), out, stride,
                                 stream->Lock(true), m_Palette.data());
    }
}
