// Curves parameterised by arc length. CSpline runs through its points on
// Catmull-Rom segments (the end points repeated), each with a small table that
// maps distance to the segment's own parameter; it builds itself on first use
// after its points change. CSplinePath rounds the corners of a polyline with
// cubic Bezier pieces, each starting halfway along the one before, samples
// them evenly and hands the samples to an inner CSpline. Main thread only.
#pragma once
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <vector>

class CSpline {
public:
    struct TSplineSegment {
        float t0 = 0, t1 = 0;
        int sampleCount = 10;
        D3DXVECTOR3 P0, P1, P2, P3;
        float arcLength = 0;
        std::vector<float> lengthTable;
        D3DXVECTOR3 tangent{0, 0, 0};

        // The arc length (19 chords from s = 0.1 in steps of 0.05 after the
        // first) and the table of the ten coarse chords.
        void Measure();
        // The point at the fraction u of the segment's length.
        D3DXVECTOR3 Evaluate(float u);
    };

    // A segment from end points and tangents, with a length table of
    // arc length / spacing steps.
    struct THermiteSegment {
        THermiteSegment(const D3DXVECTOR3& p0, const D3DXVECTOR3& t0, const D3DXVECTOR3& p1, const D3DXVECTOR3& t1,
                        float spacing);
        // The point at the fraction d of the arc length (P0 when none fits).
        D3DXVECTOR3 Evaluate(float d);
        D3DXVECTOR3 GetTangent() const;

        D3DXVECTOR3 P0, T0, P1, T1;
        std::vector<float> lengthTable;
        int searchStart = 0;
        unsigned sampleCount = 0;
        float spacing;
        float arcLength = 0;
        D3DXVECTOR3 tangent{0, 0, 0};
    };

    struct Point {
        float t;
        D3DXVECTOR3 position;
    };

    CSpline() = default;

    void AddPoint(const D3DXVECTOR3& p);
    void RemovePoint(size_t index);
    // Points and segments go; the dirty flag stays as it was.
    void Clear();
    void Build();
    // The point at distance t along the curve; false (out and the tangent
    // unchanged) outside [0, length] or without segments.
    bool GetPoint(float t, D3DXVECTOR3* out);
    float GetLength();
    // The curve in a thousand steps and a cube at every point.
    void DebugDraw(const D3DXVECTOR4& colour);

    const D3DXVECTOR3& GetTangent() const { return m_Tangent; }
    const std::vector<Point>& GetPoints() const { return m_Points; }
    size_t GetSegmentCount() const { return m_Segments.size(); }
    const TSplineSegment& GetSegment(size_t i) const { return *m_Segments[i]; }
    bool IsDirty() const { return m_bDirty; }
    void MarkDirty() { m_bDirty = true; }

private:
    std::vector<Point> m_Points;
    D3DXVECTOR3 m_Tangent{0, 0, 0};
    std::vector<std::shared_ptr<TSplineSegment>> m_Segments;
    bool m_bDirty = true;
};

class CSplinePath {
public:
    struct CornerRecord {
        float t0, t1;
        D3DXVECTOR3 B0, B1, B2, B3;
    };

    CSplinePath() = default;

    // From the fourth point on, every point adds a corner record.
    void AddPoint(const D3DXVECTOR3& p);
    void Build();
    bool GetPoint(float t, D3DXVECTOR3* out);
    // The inner spline's arc length (0 without points).
    float GetLength();
    void Clear();
    const D3DXVECTOR3& GetDirection() const { return m_Direction; }
    // The total length of the corner records.
    float GetPathLength() const { return m_fTotalLength; }
    // At least 1; rebuilds.
    void SetSamplesPerRecord(int samples);
    void DebugDraw(const D3DXVECTOR4& colour);

    // The corner records' point at path parameter s; false outside them.
    bool EvaluateCorners(float s, D3DXVECTOR3* out);
    const std::vector<CornerRecord>& GetCornerRecords() const { return m_Records; }
    CSpline& GetSpline() { return m_Spline; }
    // Bezier arc length in 20 chords.
    static float BezierLength(const D3DXVECTOR3& b0, const D3DXVECTOR3& b1, const D3DXVECTOR3& b2,
                              const D3DXVECTOR3& b3);
    static D3DXVECTOR3 Bezier(const CornerRecord& r, float u);

private:
    std::vector<D3DXVECTOR3> m_ControlPoints;
    std::vector<CornerRecord> m_Records;
    float m_fTotalLength = 0;
    CSpline m_Spline;
    bool m_bBuilt = false;
    int m_nSamplesPerRecord = 3;
    D3DXVECTOR3 m_Direction{0, 0, 0};
};
