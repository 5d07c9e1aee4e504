// The route a unit follows, parameterised by distance travelled: a spline
// (corner-rounded control points), a polyline, a straight line or a circular
// arc. Built from a wave search on the walk surface, from points a script
// gives, as a swing round a centre, or as a blend from one path onto another.
// The walk surface is borrowed. Main thread only.
#pragma once
#include "Scene/Spline.h"
#include "Units/RegularNet.h"

#include <d3dx9math.h>

#include <list>
#include <vector>

class CDebugInfo;
class Object;
class WalkSurface;

// A route marker of size s at p: a post with a small cross on top.
void DrawPathMarker(CDebugInfo* debug, const D3DXVECTOR3& p, float s, const D3DXVECTOR4& colour);

class CPath {
public:
    enum Shape { kNone = 0, kSpline = 1, kPolyline = 2, kLine = 3, kArc = 4 };
    enum ArcTurn { kTurnDecreasing = 1, kTurnIncreasing = 2 };
    struct PolylinePoint {
        float distance;
        D3DXVECTOR3 position;
    };

    CPath() = default;

    bool BuildPathFromPosition(const D3DXVECTOR3& start, RegularNet::Node* goal);
    bool BuildPathToPosition(const D3DXVECTOR3& start, const D3DXVECTOR3& target);
    bool BuildPath(RegularNet::Node* start, RegularNet::Node* goal);
    bool BuildLine(const D3DXVECTOR3& a, const D3DXVECTOR3& b);
    bool BuildRoundPath(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, const D3DXVECTOR3& end);
    bool BuildRoundPathObjects(const D3DXVECTOR3& start, Object* centre, Object* end);
    bool BuildArc(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, int turn, float angle);
    bool BuildCustomPath(const std::vector<D3DXVECTOR3>& points);
    bool BuildCustomPathPolyline(const std::vector<D3DXVECTOR3>& points);
    // Leaves this path as the blend from its point at parameter onto
    // newPath; *newParameter is where to continue on newPath afterwards
    // (left as it was for a blend length of 0).
    bool BuildIntermediatePath(CPath* newPath, float parameter, float* newParameter, float blendLength);
    void Clear();

    // parameter wraps (and is written back) on a looped path.
    bool GetPoint(float& parameter, D3DXVECTOR3* out);
    float GetLength();
    const D3DXVECTOR3& GetDirection() const { return m_CurrentDirection; }
    const D3DXVECTOR3& GetCurrentPoint() const { return m_CurrentPoint; }
    bool FindNearestParameter(D3DXVECTOR3* point, float* parameter, const D3DXVECTOR3& position);
    void DebugRender(CDebugInfo* debug);

    void SetSurface(WalkSurface* surface) { m_pSurface = surface; }
    WalkSurface* GetSurface() const { return m_pSurface; }
    int GetShape() const { return m_nShape; }
    bool m_bCheckSurface = true;
    bool m_bLoop = false;
    bool m_bSmooth = true;

    const RegularNet::NodeList& GetNodes() const { return m_Nodes; }
    CSplinePath& GetSplinePath() { return m_Spline; }
    const std::vector<PolylinePoint>& GetPolyline() const { return m_Polyline; }
    const D3DXVECTOR3& GetLineStart() const { return m_LineStart; }
    const D3DXVECTOR3& GetLineEnd() const { return m_LineEnd; }
    const D3DXVECTOR3& GetArcCentre() const { return m_ArcCentre; }
    float GetArcRadius() const { return m_fArcRadius; }
    float GetArcStartAngle() const { return m_fArcStartAngle; }
    float GetArcAngle() const { return m_fArcAngle; }
    int GetArcTurn() const { return m_nArcTurn; }
    // The control points given to the spline shape, in order.
    const std::vector<D3DXVECTOR3>& GetControlPoints() const { return m_ControlPoints; }

private:
    // The path's end, for shapes whose evaluation at the length reports "beyond".
    bool EndPoint(D3DXVECTOR3* out);
    bool BuildFromPoints(const std::vector<D3DXVECTOR3>& points, bool splineAllowed, const char* function);
    void AddControlPoint(const D3DXVECTOR3& p);
    void AddPolylinePoint(const D3DXVECTOR3& p);

    WalkSurface* m_pSurface = nullptr;
    RegularNet::NodeList m_Nodes;
    CSplinePath m_Spline;
    std::vector<D3DXVECTOR3> m_ControlPoints;
    std::vector<PolylinePoint> m_Polyline;
    D3DXVECTOR3 m_LineEnd{0, 0, 0};
    D3DXVECTOR3 m_LineStart{0, 0, 0};
    D3DXVECTOR3 m_CurrentPoint{0, 0, 0};
    D3DXVECTOR3 m_CurrentDirection{0, 0, 0};
    int m_nShape = kNone;
    D3DXVECTOR3 m_ArcCentre{0, 0, 0};
    float m_fArcRadius = 0;
    float m_fArcStartAngle = 0;
    float m_fArcAngle = 0;
    int m_nArcTurn = kTurnDecreasing;
};
