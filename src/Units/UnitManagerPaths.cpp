// The manager's named custom paths and its collision pass over unit pairs.
#include "Units/UnitManager.h"

#include "Graphics/DebugInfo.h"
#include "Units/Unit.h"
#include "Units/WalkSurface.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cmath>

namespace {

// Predicts contacts between pairs of units, steers those pairs apart, and builds named paths from
// points collected beforehand. DetectCollisions samples both units' paths a short time ahead and
// stores a record per pair; ResolveCollisions then advances the records through their states and
// erases the finished ones. A path build goes from BuildCustomPathAny to a builder chosen by type
// and ends in BuildWith, which registers the result. The builders take their input from
// m_PendingPoints, so points must be added before a build call. The map owns its paths until
// ClearCustomPaths deletes them.
const D3DXVECTOR3 kUp(0, 0, 1);

// Drops the vertical part with two cross products: v x up is (v.y, -v.x, 0), and up x that is
// (v.x, v.y, 0). So (3, 4, 5) becomes (3, 4, 0) and then (0.6, 0.8, 0). A purely vertical v
// cancels to zero before the normalize.
D3DXVECTOR3 HorizontalDirection(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 a, b, out;
    D3DXVec3Cross(&a, &v, &kUp);
    D3DXVec3Cross(&b, &kUp, &a);
    D3DXVec3Normalize(&out, &b);
    return out;
}

float CollisionSpeed(const CUnit* unit)
{
    return unit->m_bSlowed ? unit->m_fSavedSpeed : unit->m_fSpeed;
}

// Angle about the vertical axis in radians, ignoring z: (0, 2, 7) gives pi / 2. A zero length
// returns 0 before it can be divided by.
float GroundHeading(const D3DXVECTOR3& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y);
    return length == 0 ? 0.0f : std::atan2(v.y / length, v.x / length);
}

}  // namespace

// ---- Collision pass --------------------------------------------------------------

bool UnitManager::WillCollide(CUnit* a, CUnit* b, D3DXVECTOR3* meetingPoint, bool useSavedSpeeds) const
{
    const float r = a->m_fRadius + b->m_fRadius;
    const D3DXVECTOR3 apart = b->m_Position - a->m_Position;
    // Cheap exit before the paths are copied: with two radii of 0.5, pairs more than 20 units
    // apart are not sampled.
    if (D3DXVec3Length(&apart) > 20 * r)
        return false;
    float sA = a->m_fPathDistance, sB = b->m_fPathDistance;
    // Detection passes false and uses present speeds. ResolveCollision passes true to ask whether
    // the pair would meet if slowed units went back to their saved speed.
    const float speedA = useSavedSpeeds ? CollisionSpeed(a) : a->m_fSpeed;
    const float speedB = useSavedSpeeds ? CollisionSpeed(b) : b->m_fSpeed;
    // Paths are evaluated on copies: a prediction must not move the units'
    // current points and directions.
    CPath pathA = a->m_Path, pathB = b->m_Path;
    const float step = 1.0f / 30.0f;
    float t = 0;
    bool contact = false;
    // The first sample is at t = 0, so units that already overlap count as a contact. About 45
    // samples cover the 1.5 ahead. If either path runs out first, the loop ends without a contact.
    do {
        D3DXVECTOR3 pA, pB;
        if (!pathA.GetPoint(sA, &pA) || !pathB.GetPoint(sB, &pB))
            break;
        const D3DXVECTOR3 d = pB - pA;
        if (D3DXVec3LengthSq(&d) < r * r) {
            contact = true;
            // Written on contact and nowhere else, so a caller may read the point after a true
            // result but not after a false one.
            if (meetingPoint)
                *meetingPoint = (pA + pB) * 0.5f;
        }
        sA += speedA * step;
        sB += speedB * step;
        t += step;
    } while (!contact && t < 1.5f);
    return contact;
}

// Both units must be in the same record. A unit can sit in several records with different
// partners, so matching one of the two is not enough.
bool UnitManager::HasCollisionRecord(const CUnit* a, const CUnit* b) const
{
    for (const auto& record : m_Collisions)
        if (record->Involves(a) && record->Involves(b))
            return true;
    return false;
}

void UnitManager::DetectCollisions()
{
    // Starting j at i + 1 visits each unordered pair once and never pairs a unit with itself: four
    // units give 6 pairs.
    for (size_t i = 0; i < m_Units.size(); ++i)
        for (size_t j = i + 1; j < m_Units.size(); ++j) {
            // A pair on record is left to ResolveCollisions; a second record would slow or detour
            // the same two units again.
            if (HasCollisionRecord(m_Units[i], m_Units[j]))
                continue;
            D3DXVECTOR3 meeting;
            if (WillCollide(m_Units[i], m_Units[j], &meeting, false)) {
                auto record = std::make_shared<SimpleCollision>();
                record->a = m_Units[i];
                record->b = m_Units[j];
                record->meetingPoint = meeting;
                m_Collisions.push_back(record);
            }
        }
}

void UnitManager::ResolveCollisions()
{
    for (size_t i = 0; i < m_Collisions.size();) {
        // Erasing shifts the next record into slot i, so the index moves on only when the record
        // stays.
        if (ResolveCollision(*m_Collisions[i]))
            m_Collisions.erase(m_Collisions.begin() + static_cast<ptrdiff_t>(i));
        else
            ++i;
    }
}

// Makes one decision for a record and returns true once it can be dropped. A new record becomes
// blocked or resolving, a blocked one returns to new or finishes, and a resolving one finishes by
// time or by a clear prediction. Both finishing branches call RestoreSpeed on the two units.
bool UnitManager::ResolveCollision(SimpleCollision& record)
{
    CUnit* a = record.a;
    CUnit* b = record.b;
    const bool aBlocked = a->m_nState == CUnit::kResolve, bBlocked = b->m_nState == CUnit::kResolve;
    switch (record.state) {
    case SimpleCollision::kNew: {
        // A unit in kResolve is already following its own way out of a contact, so it gets no
        // slowdown or detour here. Its partner stops and waits; if both are in that state, neither
        // is stopped.
        if (aBlocked || bBlocked) {
            record.state = SimpleCollision::kBlocked;
            if (!aBlocked)
                a->Stop();
            if (!bBlocked)
                b->Stop();
            return false;
        }
        const D3DXVECTOR3 hA = HorizontalDirection(a->m_Direction), hB = HorizontalDirection(b->m_Direction);
        // Rounding can push the dot product of two unit vectors just past 1, where acos has no
        // result, hence the clamp.
        const float angle = std::acos(std::max(-1.0f, std::min(1.0f, D3DXVec3Dot(&hA, &hB))));
        const D3DXVECTOR3 toA = record.meetingPoint - a->m_Position, toB = record.meetingPoint - b->m_Position;
        const float tA = D3DXVec3Length(&toA) / a->m_fSpeed, tB = D3DXVec3Length(&toB) / b->m_fSpeed;
        // The bounds are 20 and 150 degrees in radians. Between them the courses cross, and
        // slowing the later arrival lets the other pass first: with tA = 2 and tB = 3, b slows. A
        // tie slows a.
        if (angle >= 0.34906587f && angle <= 2.6179938f) {
            (tB > tA ? b : a)->SlowDown(0.5f);
        } else {
            auto cellComplete = [&](const D3DXVECTOR3& p) {
                return m_pSurface && m_pSurface->IsInitialised() && m_pSurface->GetNet().IsCellComplete(p);
            };
            auto sideOf = [](const D3DXVECTOR3& h) {
                D3DXVECTOR3 side;
                D3DXVec3Cross(&side, &h, &kUp);
                D3DXVec3Normalize(&side, &side);
                return side;
            };
            // On nearly parallel or head-on courses slowing would not separate the units, so one
            // sidesteps: the faster, or a when speeds are equal. The side vector has unit length,
            // so the cell tested lies one unit away.
            bool bSteps = b->m_fSpeed > a->m_fSpeed;
            if (!bSteps) {
                const D3DXVECTOR3 side = sideOf(hA);
                if (cellComplete(a->m_Position + side))
                    a->BuildDetour(side);
                else if (cellComplete(a->m_Position - side))
                    a->BuildDetour(-side);
                else
                    bSteps = true;
            }
            if (bSteps) {
                const D3DXVECTOR3 side = sideOf(hB);
                // Reached when b is faster or a found no complete cell on either side. The
                // opposite side is the last resort and is taken without a cell test.
                if (cellComplete(b->m_Position + side))
                    b->BuildDetour(side);
                else
                    b->BuildDetour(-side);
            }
        }
        record.state = SimpleCollision::kResolving;
        record.start = static_cast<float>(m_Timer.GetTime());
        // Uses the arrival times from before any slowdown: 2 and 3 allow the record 3.
        record.duration = std::max(tA, tB);
        return false;
    }
    case SimpleCollision::kBlocked:
        if (aBlocked || bBlocked)
            return false;
        if (WillCollide(a, b, nullptr, true)) {
            record.state = SimpleCollision::kNew;
            return false;
        }
        a->RestoreSpeed();
        b->RestoreSpeed();
        return true;
    default: {
        const float elapsed = static_cast<float>(m_Timer.GetTime() - record.start);
        // After 1.0 the record may end early if the units would stay clear at their saved speeds.
        // A duration of 0.8 runs out before that prediction is ever consulted.
        if (elapsed > record.duration || (elapsed > 1.0f && !WillCollide(a, b, nullptr, true))) {
            a->RestoreSpeed();
            b->RestoreSpeed();
            return true;
        }
        return false;
    }
    }
}

void UnitManager::DebugRenderCollisions()
{
    CDebugInfo* debug = CDebugInfo::Instance();
    const D3DXVECTOR3 lift = kUp * 0.5f;
    for (const auto& record : m_Collisions) {
        const D3DXVECTOR4 colour = record->state == SimpleCollision::kResolving ? D3DXVECTOR4(1, 0, 0, 1)
                                                                                : D3DXVECTOR4(1, 1, 0, 1);
        debug->DrawCone(0.1f, record->meetingPoint + lift, kUp, 0.1f, colour);
        debug->AddLine(record->meetingPoint + lift, record->a->m_Position + lift, D3DXVECTOR4(1, 1, 1, 1));
        debug->AddLine(record->meetingPoint + lift, record->b->m_Position + lift, D3DXVECTOR4(1, 1, 1, 1));
    }
}

// ---- Custom paths ------------------------------------------------------------------

void UnitManager::ReversePathPoints()
{
    // Affects just the points still waiting for a build; paths already built keep their direction.
    std::reverse(m_PendingPoints.begin(), m_PendingPoints.end());
}

// Uses find because operator[] would insert a null entry for an unknown name. The map keeps
// ownership, so the pointer dies with ClearCustomPaths.
CPath* UnitManager::GetCustomPath(const std::string& name) const
{
    auto it = m_CustomPaths.find(name);
    return it == m_CustomPaths.end() ? nullptr : it->second;
}

void UnitManager::SetPathLoop(const std::string& name, bool loop)
{
    // An unknown name is ignored silently. Units that took the path through CUnit::SetCustomPath
    // hold a copy, which this does not reach.
    if (CPath* path = GetCustomPath(name))
        path->m_bLoop = loop;
}

float UnitManager::GetCustomPathLength(const std::string& name) const
{
    CPath* path = GetCustomPath(name);
    return path ? path->GetLength() : 0.0f;
}

void UnitManager::ClearCustomPaths()
{
    for (auto& [name, path] : m_CustomPaths)
        delete path;
    m_CustomPaths.clear();
}

void UnitManager::DebugRenderPaths()
{
    for (auto& [name, path] : m_CustomPaths)
        if (path)
            path->DebugRender(CDebugInfo::Instance());
}

// Common gate for building and rebuilding; the function argument serves the log text alone. An
// empty name or a taken one discards the pending points, so they can't leak into the next path.
bool UnitManager::BuildCustomPathAny(const std::string& name, const std::string& type, bool rebuild,
                                     const char* function)
{
    if (name.empty()) {
        LogPrint(&g_MainLog, "Error at function UnitManager::%s failed to build new path, path name is empty string.\n",
                 function);
        m_PendingPoints.clear();
        return false;
    }
    if (!rebuild && m_CustomPaths.count(name)) {
        LogPrint(&g_MainLog,
                 "Error at function UnitManager::%s failed to build new path, path with name %s already exist.\n",
                 function, name.c_str());
        m_PendingPoints.clear();
        return false;
    }
    if (m_PendingPoints.empty()) {
        LogPrint(&g_MainLog, "Error at function UnitManager::%s failed to build new path, no added path points.\n",
                 function);
        return false;
    }
    if (type == "Points")
        return BuildCustomPathPoints(name, rebuild);
    if (type == "Polyline")
        return BuildCustomPathPolyline(name, rebuild);
    if (type == "PointsSurface")
        return BuildCustomPathPointsSurface(name, rebuild);
    if (type == "FilletRect")
        return BuildCustomPathFilletRect(name, rebuild);
    // Type names are matched exactly, including case. A wrong one leaves the pending points in
    // place for another call.
    LogPrint(&g_MainLog, "Error at function UnitManager::%s failed to build new path, bad path type.\n", function);
    return false;
}

void UnitManager::BuildCustomPath(const std::string& name, const std::string& type)
{
    BuildCustomPathAny(name, type, false, "BuildCustomPath");
}

void UnitManager::RebuildCustomPath(const std::string& name, const std::string& type)
{
    BuildCustomPathAny(name, type, true, "RebuildCustomPath");
}

// Runs the given CPath build method and registers the path under its name. With rebuild false the
// name must be new, as BuildCustomPathAny checks, because the map entry is overwritten without
// deleting what it held.
bool UnitManager::BuildWith(const std::string& name, bool rebuild, const char* failure,
                            bool (CPath::*build)(const std::vector<D3DXVECTOR3>&),
                            const std::vector<D3DXVECTOR3>& points)
{
    // A rebuild works on the existing object, so pointers from GetCustomPath stay valid.
    // Rebuilding an unknown name creates a new path.
    CPath* existing = rebuild ? GetCustomPath(name) : nullptr;
    CPath* path = existing ? existing : new CPath();
    path->SetSurface(m_pSurface);
    const bool built = (path->*build)(points);
    if (built) {
        m_CustomPaths[name] = path;
    } else {
        LogPrint(&g_MainLog, "%s", failure);
        // A failed rebuild leaves an empty path under the name: the units
        // that follow it stop at its end rather than keep a stale shape.
        if (!existing)
            delete path;
    }
    m_PendingPoints.clear();
    return built;
}

bool UnitManager::BuildCustomPathPoints(const std::string& name, bool rebuild)
{
    const std::vector<D3DXVECTOR3> points = m_PendingPoints;
    return BuildWith(name, rebuild, "Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n",
                     &CPath::BuildCustomPath, points);
}

bool UnitManager::BuildCustomPathPolyline(const std::string& name, bool rebuild)
{
    const std::vector<D3DXVECTOR3> points = m_PendingPoints;
    return BuildWith(name, rebuild,
                     "Error at function UnitManager::BuildCustomPathPolyline failed to build new path.\n",
                     &CPath::BuildCustomPathPolyline, points);
}

bool UnitManager::BuildCustomPathPointsSurface(const std::string& name, bool rebuild)
{
    if (m_PendingPoints.size() < 2) {
        LogPrint(&g_MainLog, "Error at function UnitManager::BuildCustomPathPointsSurface not enough points.\n");
        return false;
    }
    std::vector<D3DXVECTOR3> route;
    for (size_t k = 0; k + 1 < m_PendingPoints.size(); ++k) {
        const D3DXVECTOR3& from = m_PendingPoints[k];
        const D3DXVECTOR3& to = m_PendingPoints[k + 1];
        // A point without a nearby node costs just the leg that leads to it; the next leg still
        // starts from that point's own position. Without a surface every leg is skipped and the
        // route stays empty.
        RegularNet::Node* node = m_pSurface ? m_pSurface->FindNodeNear(to.x, to.y) : nullptr;
        if (!node) {
            LogPrint(&g_MainLog, "Warning at function UnitManager::BuildCustomPathPointsSurface destination node not found\n");
            continue;
        }
        RegularNet::NodeList nodes;
        if (!m_pSurface->GetNet().SearchFromPosition(from, node, nodes, true)) {
            LogPrint(&g_MainLog, "Error at function UnitManager::BuildCustomPathPointsSurface failed to build one of paths.\n");
            m_PendingPoints.clear();
            return false;
        }
        for (const RegularNet::Node* n : nodes)
            route.push_back(n->position);
    }
    // Equal first and last points ask for a closed route, but the searches may end on a different
    // node than the first one stored. Repeating the front node closes the gap.
    if (m_PendingPoints.front() == m_PendingPoints.back() && !route.empty() && route.front() != route.back())
        route.push_back(route.front());
    return BuildWith(name, rebuild,
                     "Error at function UnitManager::BuildCustomPathPointsSurface failed to build new path.\n",
                     &CPath::BuildCustomPath, route);
}

// Builds a closed outline of two straight sides and two half circles. The first two points are the
// circle centres; the third carries the radius in x and the segment count in y.
bool UnitManager::BuildCustomPathFilletRect(const std::string& name, bool rebuild)
{
    if (m_PendingPoints.size() < 3) {
        LogPrint(&g_MainLog, "Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number "
                             "of points for fillet rect path must be 3.\n");
        return false;
    }
    // Copied out first because m_PendingPoints is cleared and reused for the generated outline.
    // The two centres must differ, since u is their span divided by its length.
    const D3DXVECTOR3 p0 = m_PendingPoints[0], p1 = m_PendingPoints[1], p2 = m_PendingPoints[2];
    const float r = p2.x;
    // The segment count comes from a script's point: a bound keeps a huge
    // or not-a-number value from asking for billions of points.
    constexpr int kMaxSegments = 1000;
    const int n = std::clamp(TruncateToInt(p2.y), 5, kMaxSegments);
    // The lower bound of 5 keeps m at 2 or more, so the division by 2 * m below is defined.
    const int m = n / 2;
    m_PendingPoints.clear();
    const D3DXVECTOR3 span = p1 - p0;
    const float length = D3DXVec3Length(&span);
    const D3DXVECTOR3 u = span / length;
    D3DXVECTOR3 w;
    D3DXVec3Cross(&w, &u, &kUp);
    const D3DXVECTOR3 mid = (p0 + p1) * 0.5f;
    const float pi = static_cast<float>(D3DX_PI);
    std::vector<D3DXVECTOR3>& out = m_PendingPoints;
    const float halfStep = length / static_cast<float>(2 * m);
    // Starts halfway along one side and runs to its p1 end: m steps of length / (2 * m) cover half
    // the length.
    for (int i = 0; i <= m; ++i)
        out.push_back(mid - r * w + static_cast<float>(i) * halfStep * u);
    const float aroundP1 = GroundHeading(-w);
    // Stops one step short of the half circle, because the point at j = n + 2 is the first point
    // of the next side.
    for (int j = 1; j <= n + 1; ++j) {
        const float a = aroundP1 - static_cast<float>(j) * pi / static_cast<float>(n + 2);
        out.push_back(D3DXVECTOR3(p1.x + r * std::cos(a), p1.y + r * std::sin(a), p1.z));
    }
    for (int s = 0; s <= n; ++s)
        out.push_back(p1 + r * w - static_cast<float>(s) * (length / static_cast<float>(n)) * u);
    const float aroundP0 = GroundHeading(w);
    // This arc includes its end point, so the closing half side starts at j = 1 and stops at m -
    // 1; the last push repeats the start. With n = 5 and m = 2 the outline has 24 points.
    for (int j = 1; j <= n + 2; ++j) {
        const float b = aroundP0 - static_cast<float>(j) * pi / static_cast<float>(n + 2);
        out.push_back(D3DXVECTOR3(p0.x + r * std::cos(b), p0.y + r * std::sin(b), p0.z));
    }
    for (int j = 1; j <= m - 1; ++j)
        out.push_back(p0 - r * w + static_cast<float>(j) * halfStep * u);
    out.push_back(out.front());
    return BuildCustomPathPoints(name, rebuild);
}
