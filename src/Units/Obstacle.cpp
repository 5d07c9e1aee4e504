// Flock obstacles.
#include "Units/Obstacle.h"

#include <cmath>

#include "Graphics/DebugInfo.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"

namespace {

// Tests points and flight lines against the circle that a cylinder round a scene object makes in
// the X/Y plane, and draws the cylinder for debugging. The constructor fixes the radius, while
// each query first copies the object's position into m_Position, so queries can come in any order.
// Contains and Distance compare the planar offset from the axis with the radius; IsOnCourse and
// GetAvoidDirection compare its bearing with the flight direction.
D3DXVECTOR2 Flat(const D3DXVECTOR3& v)
{
    return D3DXVECTOR2(v.x, v.y);
}

}  // namespace

CylinderObstacle::CylinderObstacle(GeomObject* object) : m_pObject(object)
{
    RefreshPosition();
    if (!m_pObject)
        return;
    const D3DXVECTOR3 low = m_pObject->GetWorldBoundsMin();
    const D3DXVECTOR3 high = m_pObject->GetWorldBoundsMax();
    m_fHeight = high.z - low.z;
    // Only the Y extent counts: a box from y = -30 to 30 gives radius 30, whatever its width in X.
    m_fRadius = (high.y - low.y) * 0.5f;
}

void CylinderObstacle::RefreshPosition()
{
    if (m_pObject)
        m_Position = *m_pObject->GetWorldPosition();
}

float CylinderObstacle::Distance(const D3DXVECTOR3& point)
{
    RefreshPosition();
    const D3DXVECTOR2 v = Flat(point - m_Position);
    return D3DXVec2Length(&v) - m_fRadius;
}

bool CylinderObstacle::Contains(const D3DXVECTOR3& point)
{
    RefreshPosition();
    const D3DXVECTOR2 v = Flat(point - m_Position);
    return D3DXVec2Length(&v) < m_fRadius;
}

bool CylinderObstacle::IsOnCourse(const D3DXVECTOR3& position, const D3DXVECTOR3& direction)
{
    RefreshPosition();
    const D3DXVECTOR2 toObstacle = Flat(m_Position - position);
    const float length = D3DXVec2Length(&toObstacle);
    if (length <= 0)
        return true;  // standing on the axis
    const D3DXVECTOR2 v = toObstacle / length;
    const D3DXVECTOR2 d = Flat(direction);
    const float angle = std::atan2(std::fabs(D3DXVec2CCW(&v, &d)), D3DXVec2Dot(&v, &d));
    // The right side is the half-angle given to the radius: 30 at distance 100 gives atan(0.3),
    // about 16.7 degrees. It stays below a right angle, so an obstacle behind is never on course.
    return angle <= std::atan(m_fRadius / length);
}

void CylinderObstacle::GetAvoidDirection(D3DXVECTOR3* out, const D3DXVECTOR3& position, const D3DXVECTOR3& direction)
{
    RefreshPosition();
    D3DXVECTOR3 away(position.x - m_Position.x, position.y - m_Position.y, 0);
    D3DXVec3Normalize(&away, &away);
    // This is the heading turned right. A bat at (-100, 10) flying along +X towards an obstacle at
    // the origin has side (0, -1) and a positive dot, so it gets (0, 1), the side it is already
    // on.
    D3DXVECTOR3 side(direction.y, -direction.x, 0);
    D3DXVec3Normalize(&side, &side);
    // The angle between the way to the obstacle (-away) and side exceeds a
    // right angle exactly when their dot product is negative.
    const float dot = -D3DXVec3Dot(&away, &side);
    *out = dot < 0 ? side : -side;
}

void CylinderObstacle::DebugRender()
{
    RefreshPosition();
    const D3DXVECTOR4 white(1, 1, 1, 1);
    CDebugInfo* debug = CDebugInfo::Instance();
    auto bottom = [&](float degrees) {
        const float a = D3DXToRadian(degrees);
        return D3DXVECTOR3(m_Position.x + m_fRadius * std::cos(a), m_Position.y + m_fRadius * std::sin(a),
                           m_Position.z);
    };
    const D3DXVECTOR3 up(0, 0, m_fHeight);
    D3DXVECTOR3 previous = bottom(0);
    // The last step, 360 degrees, returns to the starting point and closes the ring.
    for (int degrees = 20; degrees <= 360; degrees += 20) {
        const D3DXVECTOR3 point = bottom(float(degrees));
        debug->AddLine(point, point + up, white);
        debug->AddLine(previous, point, white);
        debug->AddLine(previous + up, point + up, white);
        previous = point;
    }
}

std::unique_ptr<CylinderObstacle> CreateCylinderObstacle(Scene* scene, const std::string& objectName)
{
    GeomObject* object = scene ? scene->GetGeomObject(objectName) : nullptr;
    if (!object) {
        LogPrint(&g_MainLog, "Error trying to add null as cylinder obstacle. No object with name \"%s\"\n",
                 objectName.c_str());
        return nullptr;
    }
    return std::make_unique<CylinderObstacle>(object);
}
