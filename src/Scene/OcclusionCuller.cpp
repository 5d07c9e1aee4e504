// Occluder quads to shadow volumes, and the box test against them.
#include "Scene/OcclusionCuller.h"

#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"

#include <cstring>

// Builds the shadow volumes in world space and tests boxes against them. AddOccluder stores a quad
// in object space, Update carries it through the node's current world matrix and fills in the
// planes, and the box test reads those planes. Their normals point out of the volume, so a single
// corner in front of one plane shows that the box is not wholly hidden. The planes fit the camera
// position of the last Update.
bool IsBoxBehindOccluder(const OccluderRecord& occluder, const D3DXVECTOR3 corners[8])
{
    for (const D3DXPLANE& plane : occluder.planes)
        for (int i = 0; i < 8; ++i)
            if (D3DXPlaneDotCoord(&plane, &corners[i]) > 0)
                return false;
    return true;
}

void COcclusionCuller::AddOccluder(GeomObject* node)
{
    if (!node || node->GetNumMeshes() == 0)
        return;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXVECTOR3 mn, mx;
    // Measured with an identity matrix so that the node's transform stays out of the corners;
    // Update applies it afresh each time.
    node->GetMesh(0)->ComputeMinCorner(&mn, identity);
    node->GetMesh(0)->ComputeMaxCorner(&mx, identity);
    OccluderRecord record;
    record.corners[0] = D3DXVECTOR3(mn.x, mn.y, mn.z);
    record.corners[1] = D3DXVECTOR3(mn.x, mx.y, mx.z);
    record.corners[2] = D3DXVECTOR3(mx.x, mx.y, mx.z);
    record.corners[3] = D3DXVECTOR3(mx.x, mn.y, mx.z);
    record.object = node;
    // The planes are still zero here and a zero plane rejects no corner, so IsBoxBehindOccluder
    // needs a record from m_ActiveOccluders.
    m_Occluders.push_back(record);
    m_bEnabled = true;
}

void COcclusionCuller::Update(const D3DXVECTOR3& cameraPosition, const D3DXPLANE* frustumPlanes)
{
    if (!m_bEnabled)
        return;
    m_ActiveOccluders.clear();
    std::memcpy(m_FrustumPlanes, frustumPlanes, sizeof(m_FrustumPlanes));
    m_CameraPosition = cameraPosition;
    const D3DXVECTOR3& cam = m_CameraPosition;
    for (const OccluderRecord& occluder : m_Occluders) {
        D3DXVECTOR3 w[4];
        for (int i = 0; i < 4; ++i)
            D3DXVec3TransformCoord(&w[i], &occluder.corners[i], &occluder.object->GetWorldMatrix());
        bool outside = false;
        // A quad is dropped when all four corners lie on or behind the same plane; one that
        // straddles a plane stays.
        for (int p = 0; p < 6 && !outside; ++p) {
            bool anyInFront = false;
            for (const D3DXVECTOR3& c : w)
                anyInFront = anyInFront || D3DXPlaneDotCoord(&m_FrustumPlanes[p], &c) > 0;
            outside = !anyInFront;
        }
        if (outside)
            continue;
        OccluderRecord active;
        std::memcpy(active.corners, w, sizeof(w));
        active.object = occluder.object;
        D3DXPLANE facing;
        D3DXPlaneFromPoints(&facing, &w[0], &w[3], &w[1]);
        D3DXPLANE* pl = active.planes;
        // The camera's side of the quad picks the winding, so that the inside of the volume is
        // behind the planes from either side.
        if (D3DXPlaneDotCoord(&facing, &cam) > 0) {
            D3DXPlaneFromPoints(&pl[0], &w[0], &w[3], &w[1]);
            D3DXPlaneFromPoints(&pl[1], &cam, &w[1], &w[0]);
            D3DXPlaneFromPoints(&pl[2], &cam, &w[3], &w[2]);
            D3DXPlaneFromPoints(&pl[3], &cam, &w[2], &w[1]);
            D3DXPlaneFromPoints(&pl[4], &cam, &w[0], &w[3]);
        } else {
            D3DXPlaneFromPoints(&pl[0], &w[0], &w[1], &w[3]);
            D3DXPlaneFromPoints(&pl[1], &cam, &w[2], &w[3]);
            D3DXPlaneFromPoints(&pl[2], &cam, &w[0], &w[1]);
            D3DXPlaneFromPoints(&pl[3], &cam, &w[1], &w[2]);
            D3DXPlaneFromPoints(&pl[4], &cam, &w[3], &w[0]);
        }
        m_ActiveOccluders.push_back(active);
    }
}
