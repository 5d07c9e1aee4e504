// Paths: building the four shapes and evaluating them by distance.
#include "Units/Path.h"

#include "Engine/Object.h"
#include "Graphics/DebugInfo.h"
#include "Units/WalkSurface.h"
#include "Utils/Geometry.h"
#include "Utils/Log.h"

#include <cmath>

namespace {

// Builds a route as a spline, a polyline, a straight line or an arc, and turns a distance
// travelled along it into a point and a heading. A successful builder sets m_nShape and that
// shape's data and switches looping off, so looping has to be set after building. GetPoint
// branches on the shape and leaves its result in m_CurrentPoint and m_CurrentDirection. The
// nearest-point search, the blend between two paths and the debug drawing evaluate through
// GetPoint, so they can move that current state too.
float Length3(const D3DXVECTOR3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

D3DXVECTOR3 Normalised(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &v);
    return n;
}

// The unsigned angle between two vectors, 0 to pi.
float AngleBetween(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    // Cross length against dot product needs no unit vectors and stays accurate near 0 and pi,
    // where an arccosine loses digits.
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &a, &b);
    return std::atan2(Length3(c), D3DXVec3Dot(&a, &b));
}

}  // namespace

// The marker stands with its tip on p and opens upwards: size 100 gives a 100 high stem and two
// crossing bars 50 wide at the top.
void DrawPathMarker(CDebugInfo* debug, const D3DXVECTOR3& p, float s, const D3DXVECTOR4& colour)
{
    const D3DXVECTOR3 top(p.x, p.y, p.z + s);
    const D3DXVECTOR3 xPlus(p.x + s / 4, p.y, p.z + s), xMinus(p.x - s / 4, p.y, p.z + s);
    const D3DXVECTOR3 yPlus(p.x, p.y + s / 4, p.z + s), yMinus(p.x, p.y - s / 4, p.z + s);
    debug->AddLine(p, top, colour);
    debug->AddLine(p, xPlus, colour);
    debug->AddLine(p, xMinus, colour);
    debug->AddLine(p, yPlus, colour);
    debug->AddLine(p, yMinus, colour);
    debug->AddLine(xPlus, xMinus, colour);
    debug->AddLine(yPlus, yMinus, colour);
}

namespace {

const D3DXVECTOR4 kRed(1, 0, 0, 1), kGreen(0, 1, 0, 1), kBlue(0, 0, 1, 1);

}  // namespace

// The spline and m_ControlPoints must stay in step, so they are filled here together and cleared
// together before a rebuild.
void CPath::AddControlPoint(const D3DXVECTOR3& p)
{
    m_Spline.AddPoint(p);
    m_ControlPoints.push_back(p);
}

void CPath::AddPolylinePoint(const D3DXVECTOR3& p)
{
    // Each point stores the running 3D length: (0,0,0), (3,4,0), (3,4,10) get distances 0, 5 and
    // 15. The last one is therefore the length of the whole polyline.
    const float distance = m_Polyline.empty() ? 0.0f : m_Polyline.back().distance + Length3(p - m_Polyline.back().position);
    m_Polyline.push_back({distance, p});
}

void CPath::Clear()
{
    m_nShape = kNone;
    m_Nodes.clear();
    m_Polyline.clear();
    m_Spline.Clear();
    m_ControlPoints.clear();
}

bool CPath::BuildPathFromPosition(const D3DXVECTOR3& start, RegularNet::Node* goal)
{
    m_bLoop = false;
    // The shape is dropped before anything can fail, so after a false return GetPoint fails too
    // instead of evaluating the previous route.
    m_nShape = kNone;
    if (!goal || !m_pSurface || !m_pSurface->IsInitialised())
        return false;
    m_Nodes.clear();
    if (!m_pSurface->GetNet().SearchFromPosition(start, goal, m_Nodes, m_bSmooth))
        return false;
    // Six nodes give five control points here, the start and the four inner nodes, and
    // BuildPathToPosition adds the sixth. Shorter routes become a polyline that keeps every node
    // after the start.
    if (m_Nodes.size() >= 6) {
        m_nShape = kSpline;
        m_Spline.Clear();
        m_ControlPoints.clear();
        // The exact start replaces the first node; the caller adds the target
        // in place of the goal node.
        AddControlPoint(start);
        auto last = std::prev(m_Nodes.end());
        for (auto it = std::next(m_Nodes.begin()); it != last; ++it)
            AddControlPoint((*it)->position);
    } else {
        m_nShape = kPolyline;
        m_Polyline.clear();
        m_Polyline.push_back({0, start});
        for (const RegularNet::Node* node : m_Nodes)
            AddPolylinePoint(node->position);
    }
    return true;
}

bool CPath::BuildPathToPosition(const D3DXVECTOR3& start, const D3DXVECTOR3& target)
{
    RegularNet::Node* goal = m_pSurface ? m_pSurface->FindNodeNear(target.x, target.y) : nullptr;
    if (!goal || !BuildPathFromPosition(start, goal))
        return false;
    // The target's own height is ignored in favour of the goal node's. Both points then share one
    // Z, so the planar distance below is the true length of the last segment.
    const D3DXVECTOR3 t(target.x, target.y, goal->position.z);
    if (m_nShape == kSpline) {
        AddControlPoint(t);
    } else {
        const float dx = t.x - goal->position.x, dy = t.y - goal->position.y;
        const float planar = std::sqrt(dx * dx + dy * dy);
        // A target exactly on the goal node adds nothing, which avoids a last segment without
        // length or direction.
        if (planar > 0)
            m_Polyline.push_back({m_Polyline.back().distance + planar, t});
    }
    return true;
}

bool CPath::BuildPath(RegularNet::Node* start, RegularNet::Node* goal)
{
    m_bLoop = false;
    m_nShape = kNone;
    if (!m_pSurface || !m_pSurface->FindPath(start, goal, m_Nodes, m_bSmooth) || m_Nodes.size() < 2)
        return false;
    // Every node is kept as a control point here, the two ends included, so five nodes are enough
    // for a spline.
    if (m_Nodes.size() >= 5) {
        m_nShape = kSpline;
        m_Spline.Clear();
        m_ControlPoints.clear();
        for (const RegularNet::Node* node : m_Nodes)
            AddControlPoint(node->position);
    } else {
        m_nShape = kPolyline;
        m_Polyline.clear();
        for (const RegularNet::Node* node : m_Nodes)
            AddPolylinePoint(node->position);
    }
    return true;
}

bool CPath::BuildLine(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    m_bLoop = false;
    m_nShape = kLine;
    m_LineStart = a;
    m_LineEnd = b;
    // Equal ends still build a line of length 0, but they have no direction, so the previous one
    // is kept.
    if (a != b)
        m_CurrentDirection = Normalised(b - a);
    return true;
}

bool CPath::BuildRoundPath(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, const D3DXVECTOR3& end)
{
    m_bLoop = false;
    m_nShape = kSpline;
    m_Spline.Clear();
    m_ControlPoints.clear();
    D3DXVECTOR3 u = start - centre, w = end - centre;
    const float rStart = Length3(u), rEnd = Length3(w);
    u = Normalised(u);
    w = Normalised(w);
    const float swing = AngleBetween(u, w);
    // This is w turned right by 90 degrees. With w = (1, 0), n is (0, -1); a start direction u =
    // (0, -1) lies along n, so sense is +1 and a positive turn of 90 degrees takes u to w.
    const D3DXVECTOR3 n(w.y, -w.x, 0);
    // The short way from the start's direction to the end's.
    const float sense = AngleBetween(n, u) < D3DX_PI / 2 ? 1.0f : -1.0f;
    AddControlPoint(start);
    for (int i = 1; i <= 9; ++i) {
        const float f = static_cast<float>(i) / 10.0f;
        const float a = sense * f * swing;
        // The radius blends evenly while the angle advances: from 100 to 200, the fifth point lies
        // at 150 after half the swing.
        const float r = (1 - f) * rStart + f * rEnd;
        // The turn is about Z only. u.z is kept and scaled by r, so the heights of the inner
        // points follow from the start's slope.
        const D3DXVECTOR3 turned(u.x * std::cos(a) - u.y * std::sin(a), u.x * std::sin(a) + u.y * std::cos(a), u.z);
        AddControlPoint(centre + turned * r);
    }
    AddControlPoint(end);
    return true;
}

bool CPath::BuildRoundPathObjects(const D3DXVECTOR3& start, Object* centre, Object* end)
{
    // The same object as centre and end would leave no direction from the centre to the end. The
    // positions are read once, so the path does not follow objects that move later.
    if (!centre || !end || centre == end)
        return false;
    return BuildRoundPath(start, *centre->GetWorldPosition(), *end->GetWorldPosition());
}

bool CPath::BuildArc(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, int turn, float angle)
{
    m_bLoop = false;
    m_nShape = kArc;
    m_LineStart = start;
    m_ArcCentre = centre;
    m_nArcTurn = turn;
    m_fArcAngle = angle;
    // The arc runs one percent outside the start: a start 100 from the centre gives radius 101.
    // GetLength and GetPoint both use this enlarged radius, so their distances agree.
    m_fArcRadius = 1.01f * Length3(start - centre);
    float pitch;
    DirectionToAngles(Normalised(start - centre), &m_fArcStartAngle, &pitch);
    return m_fArcRadius > 0;
}

bool CPath::BuildFromPoints(const std::vector<D3DXVECTOR3>& points, bool splineAllowed, const char* function)
{
    m_bLoop = false;
    // The points are read after this call, so the argument must not be this path's own
    // m_ControlPoints.
    Clear();
    if (points.size() < 2) {
        LogPrint(&g_MainLog, "Error at function %s not enough points, must be at least 2.\n", function);
        return false;
    }
    // Three points or fewer become a polyline even when a spline is allowed.
    if (splineAllowed && points.size() >= 4) {
        m_nShape = kSpline;
        for (const D3DXVECTOR3& p : points)
            AddControlPoint(p);
    } else {
        m_nShape = kPolyline;
        for (const D3DXVECTOR3& p : points)
            AddPolylinePoint(p);
    }
    return true;
}

bool CPath::BuildCustomPath(const std::vector<D3DXVECTOR3>& points)
{
    return BuildFromPoints(points, true, "CPath::BuildCustomPath");
}

bool CPath::BuildCustomPathPolyline(const std::vector<D3DXVECTOR3>& points)
{
    return BuildFromPoints(points, false, "CPath::BuildCustomPathPolyline");
}

bool CPath::BuildIntermediatePath(CPath* newPath, float parameter, float* newParameter, float blendLength)
{
    if (!newPath) {
        LogPrint(&g_MainLog, "Error at function CPath::BuildIntermediatePath, new path is null.\n");
        return false;
    }
    D3DXVECTOR3 p;
    if (!GetPoint(parameter, &p)) {
        LogPrint(&g_MainLog, "Error at function CPath::BuildIntermediatePath, failed to get initial position on this path.\n");
        return false;
    }
    // The heading at the departure point is copied now, before further evaluation or rebuilding
    // can change it. For a blend, newPath must be another path, because Clear empties this one
    // before newPath is evaluated again.
    const D3DXVECTOR3 d1 = m_CurrentDirection;
    D3DXVECTOR3 q;
    float t2 = 0;
    if (!newPath->FindNearestParameter(&q, &t2, p)) {
        LogPrint(&g_MainLog, "Error at function CPath::BuildIntermediatePath, failed to get nearest position on new path.\n");
        return false;
    }
    if (blendLength == 0)
        return BuildLine(p, q);
    m_bLoop = false;
    Clear();
    m_nShape = kSpline;
    // The inner control points sit a third of the blend from each end, along the old and the new
    // heading. A blend of 30 gives p, p + 10 * d1, r - 10 * d2 and r, so the join leaves and
    // arrives without a kink.
    const float c = blendLength / 3;
    AddControlPoint(p);
    AddControlPoint(p + d1 * c);
    // GetPoint takes its parameter by reference and wraps it on a looping path, so it gets a
    // variable of its own.
    float further = t2 + blendLength;
    D3DXVECTOR3 r;
    // A new path that ends before this distance makes the blend fail, and this path is then left
    // without a shape.
    if (!newPath->GetPoint(further, &r)) {
        LogPrint(&g_MainLog, "Error at function CPath::BuildIntermediatePath, failed to get additional position on new path.\n");
        Clear();
        return false;
    }
    const D3DXVECTOR3 d2 = newPath->GetDirection();
    AddControlPoint(r - d2 * c);
    AddControlPoint(r);
    *newParameter = t2 + blendLength;
    return true;
}

// False can mean "beyond the end" and still deliver a point: spline, polyline and line write their
// end to out, while an arc leaves out untouched. On a looping path the caller's parameter itself
// is wrapped.
bool CPath::GetPoint(float& parameter, D3DXVECTOR3* out)
{
    if (m_nShape != kNone && m_bLoop) {
        // The end of a loop is its start again: a looping path has no end
        // at which evaluation could report "beyond".
        const float length = GetLength();
        // On a loop of length 100, 250 becomes 50 and 100 becomes 0. The length test keeps fmod
        // from dividing by zero.
        if (parameter >= length && length > 0)
            parameter = std::fmod(parameter, length);
    }
    switch (m_nShape) {
    case kSpline: {
        m_Spline.GetLength();  // builds the corner samples and the inner spline
        CSpline& spline = m_Spline.GetSpline();
        const float last = spline.GetLength();
        const bool beyond = parameter > last;
        D3DXVECTOR3 p;
        if (!spline.GetPoint(beyond ? last : parameter, &p))
            return false;
        *out = p;
        m_CurrentPoint = p;
        m_CurrentDirection = spline.GetTangent();
        return !beyond;
    }
    case kPolyline: {
        if (m_Polyline.empty())
            return false;
        if (parameter > m_Polyline.back().distance) {
            *out = m_Polyline.back().position;
            m_CurrentPoint = *out;
            if (m_Polyline.size() >= 2)
                m_CurrentDirection = Normalised(m_Polyline.back().position - m_Polyline[m_Polyline.size() - 2].position);
            return false;
        }
        for (size_t i = 1; i < m_Polyline.size(); ++i) {
            // Skipping points at or before the parameter also passes over segments of zero length,
            // so the division below is never by zero. With distances 0, 5 and 15, parameter 10
            // picks the second segment and f = 0.5.
            if (m_Polyline[i].distance <= parameter)
                continue;
            const PolylinePoint& a = m_Polyline[i - 1];
            const PolylinePoint& b = m_Polyline[i];
            const float f = (parameter - a.distance) / (b.distance - a.distance);
            *out = a.position + (b.position - a.position) * f;
            m_CurrentPoint = *out;
            m_CurrentDirection = Normalised(b.position - a.position);
            return true;
        }
        return false;
    }
    case kLine: {
        D3DXVECTOR3 p = m_LineStart;
        bool result = false;
        if (m_LineStart != m_LineEnd) {
            const D3DXVECTOR3 direction = Normalised(m_LineEnd - m_LineStart);
            m_CurrentDirection = direction;
            // A parameter equal to the length already counts as the end: the end point is
            // delivered, but with false.
            if (Length3(m_LineEnd - m_LineStart) > parameter) {
                p = m_LineStart + direction * parameter;
                result = true;
            } else {
                p = m_LineEnd;
            }
        }
        // The answer is ignored, so a rejected position does not stop a line; an arc fails in that
        // case.
        if (m_bCheckSurface && m_pSurface)
            m_pSurface->IsValidPosition(p.x, p.y, &p);
        m_CurrentPoint = p;
        *out = p;
        return result;
    }
    case kArc: {
        const float travelled = parameter / m_fArcRadius;
        // The negated comparison also rejects the NaN that 0 / 0 gives when the arc's radius is
        // zero.
        if (!(travelled < m_fArcAngle))
            return false;
        const float angle = m_nArcTurn == kTurnDecreasing ? m_fArcStartAngle - travelled : m_fArcStartAngle + travelled;
        const float x = std::cos(angle) * m_fArcRadius + m_ArcCentre.x;
        const float y = std::sin(angle) * m_fArcRadius + m_ArcCentre.y;
        // Only X and Y are set here. Without the surface check, Z stays what the caller had in
        // out, so callers must initialise it.
        out->x = x;
        out->y = y;
        if (m_bCheckSurface && m_pSurface && !m_pSurface->IsValidPosition(x, y, out))
            return false;
        m_CurrentPoint = *out;
        // The heading is the radius turned by a right angle: at angle 0 a decreasing turn heads
        // along -Y, an increasing one along +Y.
        const float s = m_nArcTurn == kTurnDecreasing ? 1.0f : -1.0f;
        m_CurrentDirection = Normalised(D3DXVECTOR3(s * (y - m_ArcCentre.y), -s * (x - m_ArcCentre.x), 0));
        return true;
    }
    default:
        return false;
    }
}

float CPath::GetLength()
{
    switch (m_nShape) {
    case kSpline:
        return m_Spline.GetLength();
    case kPolyline:
        return m_Polyline.empty() ? 0.0f : m_Polyline.back().distance;
    case kLine:
        return Length3(m_LineEnd - m_LineStart);
    case kArc:
        return m_fArcAngle * m_fArcRadius;
    default:
        return 0;
    }
}

bool CPath::FindNearestParameter(D3DXVECTOR3* point, float* parameter, const D3DXVECTOR3& position)
{
    const float length = GetLength();
    // The result is only as fine as this spacing: a path of length 300 is sampled every 10. A
    // single sample that fails ends the search with false.
    const float step = length / 30;
    bool found = false;
    float best = 0;
    for (int k = 0; k <= 30; ++k) {
        float t = static_cast<float>(k) * step;
        // Starting from the searched position gives an arc, which may leave Z alone, a height
        // difference of zero instead of an undefined one.
        D3DXVECTOR3 p = position;
        bool ok;
        if (k < 30) {
            ok = GetPoint(t, &p);
        } else {
            // The last sample is the path's end, which evaluation alone
            // reports as "beyond the end" for lines and polylines.
            t = length;
            ok = EndPoint(&p);
        }
        if (!ok)
            return false;
        const float d = Length3(p - position);
        // On a tie the earlier sample wins, so a closed route yields its start rather than its
        // full length.
        if (!found || d < best) {
            found = true;
            best = d;
            *point = p;
            *parameter = t;
        }
    }
    return found;
}

bool CPath::EndPoint(D3DXVECTOR3* out)
{
    switch (m_nShape) {
    case kSpline: {
        const bool loop = m_bLoop;
        // With looping on, GetPoint would wrap the full length to 0 and return the start. The flag
        // is restored afterwards.
        m_bLoop = false;
        float t = GetLength();
        const bool ok = GetPoint(t, out);
        m_bLoop = loop;
        return ok;
    }
    case kPolyline:
        if (m_Polyline.empty())
            return false;
        *out = m_Polyline.back().position;
        return true;
    case kLine: {
        const bool loop = m_bLoop;
        m_bLoop = false;
        float t = GetLength();
        // The result is ignored because a line reports its exact end as false although it writes
        // the point.
        GetPoint(t, out);
        m_bLoop = loop;
        return true;
    }
    case kArc: {
        // The end is computed directly, because GetPoint refuses an arc parameter that reaches the
        // full angle.
        const float angle = m_nArcTurn == kTurnDecreasing ? m_fArcStartAngle - m_fArcAngle : m_fArcStartAngle + m_fArcAngle;
        out->x = std::cos(angle) * m_fArcRadius + m_ArcCentre.x;
        out->y = std::sin(angle) * m_fArcRadius + m_ArcCentre.y;
        return !(m_bCheckSurface && m_pSurface && !m_pSurface->IsValidPosition(out->x, out->y, out));
    }
    default:
        return false;
    }
}

void CPath::DebugRender(CDebugInfo* debug)
{
    float size = 100;
    if (m_pSurface)
        size = std::max(m_pSurface->GetNet().GetCellWidth(), m_pSurface->GetNet().GetCellHeight());
    // Looping is off while drawing so that samples near the end are not wrapped. The cases leave
    // with break, never return, so that the flag is restored at the bottom.
    const bool loop = m_bLoop;
    m_bLoop = false;
    switch (m_nShape) {
    case kSpline:
        if (!m_ControlPoints.empty()) {
            m_Spline.GetLength();
            m_Spline.GetSpline().DebugDraw(kBlue);
            D3DXVECTOR3 p;
            float t = 0;
            if (GetPoint(t, &p))
                DrawPathMarker(debug, p, size, kRed);
            t = GetLength() - 0.01f;
            if (GetPoint(t, &p))
                DrawPathMarker(debug, p, size, kRed);
        }
        break;
    case kPolyline:
        if (m_Polyline.size() >= 2) {
            DrawPathMarker(debug, m_Polyline.front().position, size, kRed);
            DrawPathMarker(debug, m_Polyline.back().position, size, kRed);
            for (size_t i = 1; i < m_Polyline.size(); ++i)
                debug->AddLine(m_Polyline[i - 1].position, m_Polyline[i].position, i % 2 == 1 ? kBlue : kRed);
        }
        break;
    case kLine:
        debug->AddLine(m_LineStart, m_LineEnd, kBlue);
        break;
    case kArc: {
        const float length = GetLength();
        // Both points start from the current one because evaluating an arc may leave their Z
        // unset.
        D3DXVECTOR3 from = m_CurrentPoint, to = m_CurrentPoint;
        float t = 0;
        bool haveFrom = GetPoint(t, &from);
        // Sampling stops at nine tenths, since the full length is refused. A piece is drawn only
        // when both its ends evaluate, which leaves gaps where the surface check fails.
        for (int i = 1; i <= 9; ++i) {
            t = length * static_cast<float>(i) / 10.0f;
            const bool haveTo = GetPoint(t, &to);
            if (haveFrom && haveTo)
                debug->AddLine(from, to, kGreen);
            from = to;
            haveFrom = haveTo;
        }
        break;
    }
    default:
        break;
    }
    m_bLoop = loop;
}
