// Mesh: skinning on the device (the "BoneInfo" stream, bone lookup with the
// bind pose of the bones' first keys, the "BoneMatrices" rows), the vertex
// form the CPU skinning switches a mesh to, and the switch that gives a mesh
// its built vertices back when the CPU skinning stops.
#include "Scene/Mesh.h"

#include <algorithm>
#include <cstring>

#include "Engine/Effect.h"
#include "Engine/EffectVariable.h"
#include "Engine/Object.h"
#include "Graphics/Material.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Scene/Skinning.h"

// Keeps a mesh's vertex storage and bone tables in step with how it is skinned. On the device
// path, SetEnableHardwareSkinning prepares the weight stream, ResolveBones finds the bone objects
// and their offsets, and ApplyHardwareSkinning uploads matrices and binds the stream. Bone lookup
// is lazy: changing names clears m_bBonesResolved, and the next use resolves again.
// ReplaceVertexFormat changes buffer, format, stride and data together, because the other methods
// read them as one set.
void Mesh::ReplaceVertexFormat(const std::shared_ptr<CManagedVertexBuffer>& buffer, DWORD fvf,
                               std::vector<BYTE> vertexData)
{
    m_pVertexBuffer = buffer;
    m_dwFvf = fvf;
    m_nStride = D3DXGetFVFVertexSize(fvf);
    // A new vector is made, so other holders of the old pointer keep their data. The vertex count
    // stays, so the new data must hold equally many vertices.
    m_pVertexData = std::make_shared<std::vector<BYTE>>(std::move(vertexData));
    // The smoothed copy had the old layout: made again when needed.
    m_SmoothedVertexData.clear();
    m_bSmoothedReady = false;
    m_bSmoothedInBuffer = false;
}

void Mesh::SetEnableHardwareSkinning(bool enable)
{
    m_bHardwareSkinning = enable;
    if (!enable)
        return;
    if (!m_BlendData.empty() && !m_pBoneInfoBuffer) {
        BuildBoneInfoBuffer();
        m_bBonesResolved = false;
    }
    // Bones can carry vertices outside the built bounds, and culling by those could hide a visible
    // mesh.
    m_bCullByBounds = false;
}

void Mesh::BuildBoneInfoBuffer()
{
    // Used for its 16-byte size: the position's 12 bytes carry three weights and the colour's 4
    // bytes carry four bone numbers.
    constexpr DWORD kBoneInfoFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
    m_pBoneInfoBuffer = CVertexBufferManager::Instance()->CreateBuffer(
        static_cast<UINT>(m_BlendData.size() * 16), kBoneInfoFvf, 0, D3DPOOL_DEFAULT, false, "BoneInfo");
    BYTE* out = m_pBoneInfoBuffer->Lock(true);
    if (!out)
        return;
    for (size_t i = 0; i < m_BlendData.size(); ++i) {
        const BlendRecord& b = m_BlendData[i];
        float weights[3];
        uint8_t bones[4];
        // Bone 255 marks an unused slot. Bones 4, 7, 255, 255 with weights 0.75 and 0.25 become
        // weights 0.75, 0.25, 0 and bones 4, 7, 0, 0, so no index points past the palette because
        // of the marker.
        for (int k = 0; k < 3; ++k)
            weights[k] = b.bones[k] == 255 ? 0.0f : b.weights[k];
        for (int k = 0; k < 4; ++k)
            bones[k] = b.bones[k] == 255 ? 0 : b.bones[k];
        std::memcpy(out + i * 16, weights, 12);
        std::memcpy(out + i * 16 + 12, bones, 4);
    }
}

void Mesh::ResolveBones()
{
    size_t slots = 0;
    // Sized by the highest index, not the bone count: indices 0, 2 and 5 give six slots, and the
    // gaps keep a null object and an identity offset.
    for (const Bone& bone : m_Bones)
        slots = std::max<size_t>(slots, static_cast<size_t>(bone.index) + 1);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    m_BoneObjects.assign(slots, nullptr);
    m_BoneOffsets.assign(slots, identity);
    const D3DXMATRIX ownerRest = m_pOwner ? RestPoseWorldMatrix(m_pOwner) : identity;
    for (const Bone& bone : m_Bones) {
        Object* object = m_pScene ? m_pScene->GetObject(bone.name, 3) : nullptr;
        m_BoneObjects[bone.index] = object;
        if (!object)
            continue;
        const D3DXMATRIX boneRest = RestPoseWorldMatrix(object);
        D3DXMATRIX inverse;
        if (!D3DXMatrixInverse(&inverse, nullptr, &boneRest))
            D3DXMatrixIdentity(&inverse);
        // The left matrix applies first: a vertex goes from the mesh to the world at rest, then
        // into the bone's space. Multiplied by the bone's rest matrix, this gives ownerRest again,
        // so the rest pose leaves the mesh undeformed.
        D3DXMatrixMultiply(&m_BoneOffsets[bone.index], &ownerRest, &inverse);
    }
    m_bBonesResolved = true;
}

UINT Mesh::ApplyHardwareSkinning(IDirect3DDevice9* device, UINT stream)
{
    if (!m_bBonesResolved)
        ResolveBones();
    // The variable is looked up again when the material changes or the weak pointer has expired.
    if (m_pMaterial != m_pBoneMaterial || m_BoneMatricesVariable.expired()) {
        m_pBoneMaterial = m_pMaterial;
        m_BoneMatricesVariable.reset();
        if (m_pMaterial) {
            if (m_pMaterial->NeedsSetup())
                m_pMaterial->Setup();
            if (Technique* technique = m_pMaterial->GetTechnique())
                m_BoneMatricesVariable = technique->FindVariable("BoneMatrices");
        }
    }
    const std::shared_ptr<EffectVariable> variable = m_BoneMatricesVariable.lock();
    if (!variable || !m_pBoneInfoBuffer) {
        // Unbinds the stream and returns the same number, so the caller can use it for something
        // else; success returns the next one.
        device->SetStreamSource(stream, nullptr, 0, 0);
        return stream;
    }
    m_BonePalette.resize(m_BoneObjects.size() * 3);
    for (size_t i = 0; i < m_BoneObjects.size(); ++i) {
        D3DXMATRIX b;
        if (m_BoneObjects[i])
            D3DXMatrixMultiply(&b, &m_BoneOffsets[i], &m_BoneObjects[i]->GetWorldMatrix());
        else
            D3DXMatrixIdentity(&b);
        // Three matrix columns stored as rows; the fourth is (0, 0, 0, 1) for an affine matrix and
        // is left out. A move by 5 along x gives the first row (1, 0, 0, 5), whose dot product
        // with (1, 2, 3, 1) is 6.
        m_BonePalette[3 * i] = D3DXVECTOR4(b._11, b._21, b._31, b._41);
        m_BonePalette[3 * i + 1] = D3DXVECTOR4(b._12, b._22, b._32, b._42);
        m_BonePalette[3 * i + 2] = D3DXVECTOR4(b._13, b._23, b._33, b._43);
    }
    variable->SetVectorArray(m_BonePalette.data(), static_cast<unsigned>(m_BonePalette.size()));
    m_pBoneInfoBuffer->Update();
    device->SetStreamSource(stream, m_pBoneInfoBuffer->GetBuffer(), m_pBoneInfoBuffer->GetByteOffset(), 16);
    return stream + 1;
}

void Mesh::AppendBoneNameSuffix(const std::string& suffix)
{
    for (Bone& bone : m_Bones)
        bone.name += suffix;
    m_bBonesResolved = false;
}

void Mesh::RenameBone(const std::string& oldName, const std::string& newName)
{
    for (Bone& bone : m_Bones)
        if (bone.name == oldName) {
            bone.name = newName;
            // Only the first bone with the old name is renamed.
            break;
        }
    m_bBonesResolved = false;
}

void Mesh::SetSkinningOff(bool off)
{
    m_bSkinningOff = off;
    if (!off || !m_pVertexBuffer || !m_pVertexData)
        return;
    // Picks the version the buffer held before, smoothed or plain, so that switching skinning off
    // does not change the shading.
    const std::vector<BYTE>& built =
        m_bSmoothedInBuffer && !m_SmoothedVertexData.empty() ? m_SmoothedVertexData : *m_pVertexData;
    if (BYTE* out = m_pVertexBuffer->Lock(true))
        std::memcpy(out, built.data(), std::min<size_t>(built.size(), m_pVertexBuffer->GetSize()));
    // The built vertices fit the bounds again, so culling by them can resume.
    m_bCullByBounds = true;
}
