// Splines: Catmull-Rom segments with arc-length tables, Hermite segments,
// and the corner-rounding path that resamples into a spline.
#include "Scene/Spline.h"

#include <algorithm>
#include <cmath>

#include "Graphics/DebugInfo.h"
#include "Utils/Log.h"

namespace {

// The curve runs from P1 at t = 0 to P2 at t = 1; P0 and P3 only shape it. The cubic also
// continues outside that range, which the tangent in Evaluate relies on near s = 0.
D3DXVECTOR3 CatmullRom(const CSpline::TSplineSegment& s, float t)
{
    D3DXVECTOR3 out;
    D3DXVec3CatmullRom(&out, &s.P0, &s.P1, &s.P2, &s.P3, t);
    return out;
}

D3DXVECTOR3 Hermite(const CSpline::THermiteSegment& h, float s)
{
    D3DXVECTOR3 out;
    D3DXVec3Hermite(&out, &h.P0, &h.T0, &h.P1, &h.T1, s);
    return out;
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = b - a;
    return D3DXVec3Length(&d);
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

}  // namespace

// ---- Catmull-Rom segments ---------------------------------------------------

void CSpline::TSplineSegment::Measure()
{
    arcLength = 0;
    D3DXVECTOR3 previous = CatmullRom(*this, 0);
    // Steps by repeated addition, so the limit lies slightly above 1 to keep the final sample if
    // rounding carries s just past it.
    for (float s = 0.1f; s < 1.000001f; s += 0.05f) {
        const D3DXVECTOR3 p = CatmullRom(*this, s);
        arcLength += Distance(previous, p);
        previous = p;
    }
    // One more entry than there are steps: entry i holds the fraction of the arc length reached at
    // s = i / sampleCount, and entry 0 stays 0.
    lengthTable.assign(static_cast<size_t>(sampleCount) + 1, 0.0f);
    float sum = 0;
    previous = CatmullRom(*this, 0);
    for (int i = 1; i <= sampleCount; ++i) {
        const D3DXVECTOR3 p = CatmullRom(*this, static_cast<float>(i) / static_cast<float>(sampleCount));
        sum += Distance(previous, p);
        previous = p;
        // A segment between equal points has no length to share out.
        lengthTable[static_cast<size_t>(i)] = arcLength > 0 ? sum / arcLength : 0.0f;
    }
    // The ten coarse chords cut corners that the finer measurement follows, so their sum can end
    // below 1. Pinning the last entry gives every u up to 1 a step to fall in.
    lengthTable.back() = 1.0f;
}

// Inverts the table, so Measure must have run first. It finds the first step whose end reaches u
// and interpolates inside it: with entries 0.08 and 0.2 around step 2, u = 0.14 lies halfway, so s
// = (0.5 + 1) / 10 = 0.15. The tangent is stored in the segment as a side effect.
D3DXVECTOR3 CSpline::TSplineSegment::Evaluate(float u)
{
    for (int i = 1; i <= sampleCount; ++i) {
        const float a = lengthTable[static_cast<size_t>(i - 1)], b = lengthTable[static_cast<size_t>(i)];
        if (u <= b) {
            const float within = b > a ? (u - a) / (b - a) : 0.0f;
            const float s = (within + static_cast<float>(i - 1)) / static_cast<float>(sampleCount);
            const D3DXVECTOR3 p = CatmullRom(*this, s);
            // A backward difference, so the end of the segment needs no sample beyond P2.
            tangent = Normalized(p - CatmullRom(*this, s - 0.01f));
            return p;
        }
    }
    // Reached when u is above 1; the tangent keeps its previous value.
    LogPrint(&g_MainLog, "Error! %f\n", static_cast<double>(u));
    return P2;
}

// ---- Hermite segments -------------------------------------------------------

CSpline::THermiteSegment::THermiteSegment(const D3DXVECTOR3& p0, const D3DXVECTOR3& t0, const D3DXVECTOR3& p1,
                                          const D3DXVECTOR3& t1, float space)
    : P0(p0), T0(t0), P1(p1), T1(t1), spacing(space)
{
    D3DXVECTOR3 previous = Hermite(*this, 0);
    float s = 0;
    for (int i = 0; i < 100; ++i) {
        s += 0.01f;
        const D3DXVECTOR3 p = Hermite(*this, s);
        arcLength += Distance(previous, p);
        previous = p;
    }
    // At least one sample, so that every fraction has a step to fall in.
    const float steps = spacing > 0 ? arcLength / spacing : 1.0f;
    // The fraction is dropped: length 10 with spacing 3 gives 3 steps. The upper bound keeps a
    // tiny spacing from asking for a huge table, and such a ratio falls back to a single step.
    sampleCount = steps >= 1.0f && steps < 1e6f ? static_cast<unsigned>(steps) : 1u;
    lengthTable.assign(sampleCount + 1, 0.0f);
    float sum = 0;
    previous = Hermite(*this, 0);
    for (unsigned i = 1; i <= sampleCount; ++i) {
        const D3DXVECTOR3 p = Hermite(*this, static_cast<float>(i) / static_cast<float>(sampleCount));
        sum += Distance(previous, p);
        previous = p;
        lengthTable[i] = arcLength > 0 ? sum / arcLength : 0.0f;
    }
}

// Looks up the step that contains d and interpolates as the Catmull-Rom version does, but begins
// at the step found last time and wraps around. Calls with slowly rising d therefore match within
// a probe or two. It changes searchStart and tangent, so even a lookup modifies the segment.
D3DXVECTOR3 CSpline::THermiteSegment::Evaluate(float d)
{
    // The last entry is not pinned to 1 here: with few steps the chords can sum to clearly less
    // than arcLength. Clamping keeps d = 1 inside the table.
    d = std::min(d, lengthTable.back());
    const int last = static_cast<int>(lengthTable.size()) - 1;
    for (int n = 0; n < last; ++n) {
        const int k = (searchStart + n) % last;
        const float a = lengthTable[static_cast<size_t>(k)], b = lengthTable[static_cast<size_t>(k + 1)];
        // Both ends are inclusive. A d on a shared boundary gives the same s from either step, so
        // the starting step does not affect the point.
        if (a <= d && d <= b) {
            const float within = b > a ? (d - a) / (b - a) : 0.0f;
            const float s = (within + static_cast<float>(k)) / static_cast<float>(sampleCount);
            const D3DXVECTOR3 p = Hermite(*this, s);
            // Left unnormalised; GetTangent scales it when asked.
            tangent = Hermite(*this, s + 0.001f) - p;
            searchStart = k;
            return p;
        }
    }
    return P0;
}

D3DXVECTOR3 CSpline::THermiteSegment::GetTangent() const
{
    return Normalized(tangent);
}

// ---- CSpline ----------------------------------------------------------------

void CSpline::AddPoint(const D3DXVECTOR3& p)
{
    // The distance is a placeholder until Build assigns it.
    m_Points.push_back({0, p});
    m_bDirty = true;
}

void CSpline::RemovePoint(size_t index)
{
    if (index >= m_Points.size())
        return;
    m_Points.erase(m_Points.begin() + static_cast<ptrdiff_t>(index));
    m_bDirty = true;
}

void CSpline::Clear()
{
    m_Points.clear();
    m_Segments.clear();
}

void CSpline::Build()
{
    m_Segments.clear();
    const size_t n = m_Points.size();
    // Returns before the dirty flag is cleared, so the next query tries to build again.
    if (n < 2) {
        LogPrint(&g_MainLog, "Error: spline must have more than one point!");
        return;
    }
    m_Segments.reserve(n - 1);
    m_bDirty = false;
    // Clamps neighbours to the ends: with two points, the single segment gets P0 = P1 = first
    // point and P2 = P3 = second.
    auto at = [&](ptrdiff_t i) {
        return m_Points[static_cast<size_t>(std::clamp<ptrdiff_t>(i, 0, static_cast<ptrdiff_t>(n) - 1))].position;
    };
    m_Points[0].t = 0;
    float t = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        auto segment = std::make_shared<TSplineSegment>();
        const ptrdiff_t k = static_cast<ptrdiff_t>(i);
        segment->P0 = at(k - 1);
        segment->P1 = at(k);
        segment->P2 = at(k + 1);
        segment->P3 = at(k + 2);
        segment->t0 = t;
        segment->Measure();
        // The same value ends this segment and starts the next, so no distance falls into a gap
        // between them.
        segment->t1 = t + segment->arcLength;
        t = segment->t1;
        m_Points[i + 1].t = t;
        m_Segments.push_back(std::move(segment));
    }
}

// Finds the segment by linear search and turns the distance into a fraction of its length. At a
// joint the earlier segment wins with u = 1.
bool CSpline::GetPoint(float t, D3DXVECTOR3* out)
{
    if (m_bDirty)
        Build();
    for (const std::shared_ptr<TSplineSegment>& segment : m_Segments) {
        if (t < segment->t0 || t > segment->t1)
            continue;
        // Taken from the rounded bounds rather than arcLength, so that u cannot exceed 1, which
        // Evaluate would reject.
        const float span = segment->t1 - segment->t0;
        const float u = span > 0 ? (t - segment->t0) / span : 1.0f;
        *out = segment->Evaluate(u);
        m_Tangent = segment->tangent;
        return true;
    }
    return false;
}

float CSpline::GetLength()
{
    if (m_bDirty)
        Build();
    return m_Points.empty() ? 0.0f : m_Points.back().t;
}

void CSpline::DebugDraw(const D3DXVECTOR4& colour)
{
    if (m_Points.empty())
        return;
    CDebugInfo* debug = CDebugInfo::Instance();
    const float length = GetLength();
    D3DXVECTOR3 previous = m_Points.front().position;
    for (int i = 0; i < 1000; ++i) {
        D3DXVECTOR3 p;
        // A failed sample is skipped and previous stays, so the next line bridges the gap.
        if (!GetPoint(static_cast<float>(i) * 0.001f * length, &p))
            continue;
        debug->AddLine(previous, p, colour);
        previous = p;
    }
    for (const Point& point : m_Points)
        debug->DrawBox(5.0f, 5.0f, point.position, 5.0f, colour);
}

// ---- CSplinePath ------------------------------------------------------------

D3DXVECTOR3 CSplinePath::Bezier(const CornerRecord& r, float u)
{
    const double a = u, b = 1.0 - a;
    const double w[4] = {b * b * b, 3 * a * b * b, 3 * a * a * b, a * a * a};
    const D3DXVECTOR3* p[4] = {&r.B0, &r.B1, &r.B2, &r.B3};
    double out[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        out[0] += w[k] * p[k]->x;
        out[1] += w[k] * p[k]->y;
        out[2] += w[k] * p[k]->z;
    }
    return D3DXVECTOR3(static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2]));
}

float CSplinePath::BezierLength(const D3DXVECTOR3& b0, const D3DXVECTOR3& b1, const D3DXVECTOR3& b2,
                                const D3DXVECTOR3& b3)
{
    const CornerRecord r{0, 0, b0, b1, b2, b3};
    const float step = 1.0f / 20;
    float length = 0;
    D3DXVECTOR3 previous = b0;
    for (float u = step; u < 1.0f; u += step) {
        const D3DXVECTOR3 p = Bezier(r, u);
        length += Distance(previous, p);
        previous = p;
    }
    // The closing chord goes to b3 itself, so rounding in the accumulated u cannot lose the end.
    return length + Distance(previous, b3);
}

// The first four points form one Bezier piece. After that, the previous piece is split at its
// midpoint by repeated halving (de Casteljau): m is its point at u = 0.5, and f continues its
// direction there. The new piece runs from m through f and the previous control point to the new
// one, joining without a kink.
void CSplinePath::AddPoint(const D3DXVECTOR3& p)
{
    m_ControlPoints.push_back(p);
    m_bBuilt = false;
    const size_t n = m_ControlPoints.size();
    if (n < 4)
        return;
    const std::vector<D3DXVECTOR3>& c = m_ControlPoints;
    if (n == 4) {
        const float length = BezierLength(c[0], c[1], c[2], c[3]);
        m_Records.push_back({0, length, c[0], c[1], c[2], c[3]});
        m_fTotalLength = length;
        return;
    }
    // Its B2 and B3 are the same points as q2 and q3 below.
    const CornerRecord r = m_Records.back();
    const D3DXVECTOR3& q2 = c[n - 3];
    const D3DXVECTOR3& q3 = c[n - 2];
    auto mid = [](const D3DXVECTOR3& x, const D3DXVECTOR3& y) { return (y - x) * 0.5f + x; };
    const D3DXVECTOR3 a = mid(r.B0, r.B1), cc = mid(r.B1, q2), d = mid(q2, q3);
    const D3DXVECTOR3 e = mid(a, cc), f = mid(cc, d), m = mid(e, f);
    CornerRecord next{0, 0, m, f, c[n - 2], c[n - 1]};
    // The new range overlaps the second half of the old one: after a record spanning 0 to 10, a
    // piece of length 20 spans 5 to 25.
    next.t0 = r.t0 + (r.t1 - r.t0) * 0.5f;
    next.t1 = next.t0 + BezierLength(next.B0, next.B1, next.B2, next.B3);
    m_Records.push_back(next);
    m_fTotalLength = next.t1;
}

bool CSplinePath::EvaluateCorners(float s, D3DXVECTOR3* out)
{
    if (m_ControlPoints.size() < 4 || s < 0 || s > m_fTotalLength)
        return false;
    // Newest first, because a record replaces the second half of its predecessor. With ranges 0 to
    // 10 and 5 to 25, s = 7 must use the second, at u = 0.1.
    for (auto it = m_Records.rbegin(); it != m_Records.rend(); ++it) {
        if (s < it->t0 || s > it->t1)
            continue;
        const float span = it->t1 - it->t0;
        const float u = span > 0 ? (s - it->t0) / span : 0.0f;
        *out = Bezier(*it, u);
        m_Direction = Normalized(Bezier(*it, u + 0.01f) - *out);
        return true;
    }
    return false;
}

// Resamples the corner records into the inner spline. Two records at 3 samples over a length of 30
// give a step of 5: points at 0, 5, 10, 15 and 20, then the last control point. With one to three
// control points there are no records, so the spline receives just the last point and GetPoint
// returns false.
void CSplinePath::Build()
{
    m_Spline.Clear();
    // Clear leaves the flag alone, and with an empty path no AddPoint follows to set it.
    m_Spline.MarkDirty();
    const float samples = static_cast<float>(m_Records.size()) * static_cast<float>(m_nSamplesPerRecord);
    if (samples > 0) {
        const float step = m_fTotalLength / samples;
        // A step too small to move s would never end the loop.
        if (step > 0 && m_fTotalLength > step && m_fTotalLength + step > m_fTotalLength) {
            float s = 0;
            do {
                D3DXVECTOR3 p;
                if (EvaluateCorners(s, &p))
                    m_Spline.AddPoint(p);
                s += step;
            } while (m_fTotalLength - s > step);
        }
    }
    // An empty path gives an empty spline.
    if (!m_ControlPoints.empty())
        m_Spline.AddPoint(m_ControlPoints.back());
    m_bBuilt = true;
}

// Here t is a distance along the inner spline, up to GetLength(), not the parameter
// EvaluateCorners takes.
bool CSplinePath::GetPoint(float t, D3DXVECTOR3* out)
{
    if (!m_bBuilt)
        Build();
    if (!m_Spline.GetPoint(t, out))
        return false;
    // Build and EvaluateCorners write m_Direction too, so it is replaced here by the tangent at t.
    m_Direction = m_Spline.GetTangent();
    return true;
}

float CSplinePath::GetLength()
{
    if (!m_bBuilt)
        Build();
    // Checking for points first avoids a futile build, and its log message, on an empty spline.
    return m_Spline.GetPoints().empty() ? 0.0f : m_Spline.GetLength();
}

void CSplinePath::Clear()
{
    m_ControlPoints.clear();
    m_Records.clear();
    m_Spline.Clear();
    m_bBuilt = false;
}

void CSplinePath::SetSamplesPerRecord(int samples)
{
    // Zero samples would reduce the spline to the last control point.
    m_nSamplesPerRecord = std::max(samples, 1);
    Build();
}

void CSplinePath::DebugDraw(const D3DXVECTOR4& colour)
{
    if (!m_bBuilt)
        Build();
    m_Spline.DebugDraw(colour);
}
