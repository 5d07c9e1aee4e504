// Splines: arc-length segments and their tables, evaluation at boundaries
// and outside the curve, Hermite segments, and the corner-rounding path with
// its resampling.
#include <gtest/gtest.h>

#include <cmath>

#include "Scene/Spline.h"
#include "Utils/Log.h"

namespace {

// Checks the curve code by filling a spline or path point by point, letting an explicit build or
// the first query build it, and then asking for lengths, points and tangents. Expected lengths are
// summed here as chords between Catmull-Rom or Bezier points, so the tests pin down the number of
// chords used as well as the result. In the path tests, added points become corner records, which
// are resampled into the points of an inner spline. Log messages are counted from a mark taken
// beforehand, because the log is shared and may already hold the same text.
size_t CountSince(size_t mark, const std::string& what)
{
    const std::string text = g_MainLog.GetText().substr(mark);
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d);
}

TEST(Spline, TwoPointsMakeAStraightSegment)
{
    CSpline spline;
    spline.AddPoint({0, 0, 0});
    spline.AddPoint({10, 0, 0});
    // No Build() comes first: asking for the length is enough to build the segment.
    EXPECT_NEAR(spline.GetLength(), 10.0f, 1e-4f);
    ASSERT_EQ(spline.GetSegmentCount(), 1u);
    EXPECT_EQ(spline.GetPoints()[1].t, spline.GetLength());
    D3DXVECTOR3 p;
    ASSERT_TRUE(spline.GetPoint(5, &p));
    EXPECT_NEAR(p.x, 5.0f, 1e-3f);
    EXPECT_NEAR(p.y, 0.0f, 1e-6f);
    // GetTangent() takes no parameter and reports the tangent left by the GetPoint() call above,
    // so the order matters.
    EXPECT_NEAR(spline.GetTangent().x, 1.0f, 1e-4f);
}

// The sum of chords between Catmull-Rom points at the given parameters.
float Chords(const CSpline::TSplineSegment& s, const std::vector<double>& at)
{
    float sum = 0;
    D3DXVECTOR3 previous;
    for (size_t i = 0; i < at.size(); ++i) {
        D3DXVECTOR3 p;
        D3DXVec3CatmullRom(&p, &s.P0, &s.P1, &s.P2, &s.P3, static_cast<float>(at[i]));
        if (i > 0)
            sum += Distance(previous, p);
        previous = p;
    }
    return sum;
}

TEST(Spline, SegmentsMeasureNineteenChordsAndTheirTablesTen)
{
    // A sharp turn, so that chord counts make a difference.
    CSpline spline;
    spline.AddPoint({0, 0, 0});
    spline.AddPoint({10, 0, 0});
    spline.AddPoint({10, 10, 0});
    spline.AddPoint({0, 10, 5});
    spline.Build();
    ASSERT_EQ(spline.GetSegmentCount(), 3u);
    const CSpline::TSplineSegment& s = spline.GetSegment(1);
    std::vector<double> nineteen = {0}, twenty = {0};
    // The first chord is twice as long as the rest: parameters 0, 0.1, 0.15, ..., 1.0 are 20
    // points and so 19 chords. The other list steps evenly by 0.05 and gives 20.
    for (int k = 0; k < 19; ++k)
        nineteen.push_back(0.1 + 0.05 * k);
    for (int k = 1; k <= 20; ++k)
        twenty.push_back(0.05 * k);
    const float direct19 = Chords(s, nineteen), direct20 = Chords(s, twenty);
    ASSERT_GT(std::fabs(direct20 - direct19), 1e-3f) << "the chord counts must be told apart";
    EXPECT_NEAR(s.arcLength, direct19, 2e-5f * direct19);
    ASSERT_EQ(s.lengthTable.size(), 11u);
    EXPECT_EQ(s.lengthTable.front(), 0.0f);
    // Exactly 1 although the tenths are a coarser subset of the 19-chord points, so on a curve
    // their chords add up to less than arcLength.
    EXPECT_EQ(s.lengthTable.back(), 1.0f);
    std::vector<double> tenths;
    for (int k = 0; k <= 4; ++k)
        tenths.push_back(k / 10.0);
    // Entry k is the length of the first k tenths as a fraction of the 19-chord arcLength; entry 4
    // covers parameters 0 to 0.4.
    EXPECT_NEAR(s.lengthTable[4], Chords(s, tenths) / s.arcLength, 1e-5f);
    EXPECT_EQ(s.t0, spline.GetSegment(0).t1);
    EXPECT_EQ(spline.GetPoints()[2].t, s.t1);
}

// A segment needs a neighbour on either side, so the first point stands in for P0 of the first
// segment and the last point for P3 of the last one. A parameter equal to a shared boundary is
// answered by the segment that ends there.
TEST(Spline, EndPointsAreRepeatedAndBoundariesBelongToTheEarlierSegment)
{
    const D3DXVECTOR3 p0(0, 0, 0), p1(4, 3, 0), p2(8, 0, 1);
    CSpline spline;
    for (const D3DXVECTOR3& p : {p0, p1, p2})
        spline.AddPoint(p);
    spline.Build();
    ASSERT_EQ(spline.GetSegmentCount(), 2u);
    const CSpline::TSplineSegment& a = spline.GetSegment(0);
    const CSpline::TSplineSegment& b = spline.GetSegment(1);
    EXPECT_TRUE(a.P0 == p0 && a.P1 == p0 && a.P2 == p1 && a.P3 == p2);
    EXPECT_TRUE(b.P0 == p0 && b.P1 == p1 && b.P2 == p2 && b.P3 == p2);
    D3DXVECTOR3 at;
    ASSERT_TRUE(spline.GetPoint(a.t1, &at));
    EXPECT_LT(Distance(at, p1), 1e-4f) << "the earlier segment at fraction 1";
    ASSERT_TRUE(spline.GetPoint(spline.GetLength(), &at));
    EXPECT_LT(Distance(at, p2), 1e-4f);
    ASSERT_TRUE(spline.GetPoint(0, &at));
    EXPECT_LT(Distance(at, p0), 1e-6f);

    // Just outside either end the call must fail without touching the output vector or the tangent
    // kept from the last successful call.
    for (float t : {-0.01f, spline.GetLength() + 0.01f}) {
        D3DXVECTOR3 unchanged(7, 7, 7);
        const D3DXVECTOR3 tangent = spline.GetTangent();
        EXPECT_FALSE(spline.GetPoint(t, &unchanged)) << t;
        EXPECT_TRUE(unchanged == D3DXVECTOR3(7, 7, 7));
        EXPECT_TRUE(spline.GetTangent() == tangent);
    }
}

TEST(Spline, TooFewPointsComplainAtEveryTry)
{
    CSpline spline;
    spline.AddPoint({1, 2, 3});
    const size_t mark = g_MainLog.GetText().size();
    D3DXVECTOR3 p;
    EXPECT_FALSE(spline.GetPoint(0, &p));
    EXPECT_FALSE(spline.GetPoint(0, &p));
    // Two failed calls give two messages: a failure is not remembered, and the spline stays dirty
    // so that a later point can still make it valid.
    EXPECT_EQ(CountSince(mark, "Error: spline must have more than one point!"), 2u);
    EXPECT_TRUE(spline.IsDirty());

    spline.AddPoint({2, 2, 3});
    EXPECT_NEAR(spline.GetLength(), 1.0f, 1e-5f);
    EXPECT_FALSE(spline.IsDirty());
    spline.Clear();
    EXPECT_FALSE(spline.IsDirty()) << "clearing leaves the flag as it was";
    spline.AddPoint({0, 0, 0});
    EXPECT_TRUE(spline.IsDirty());
}

TEST(HermiteSegment, MeasuresAndWalksByArcLength)
{
    struct Case {
        const char* what;
        float spacing;
        unsigned samples;
    };
    // The length is 10: a spacing of 0.99 gives about 10.1 and so ten samples, while 50 gives 0.2,
    // which must still become one sample.
    const Case cases[] = {{"ten steps", 0.99f, 10}, {"spacing beyond the length", 50.0f, 1}};
    for (const Case& c : cases) {
        CSpline::THermiteSegment h({0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 0, 0}, c.spacing);
        EXPECT_NEAR(h.arcLength, 10.0f, 1e-3f) << c.what;
        EXPECT_EQ(h.sampleCount, c.samples) << c.what;
        const D3DXVECTOR3 mid = h.Evaluate(0.5f);
        EXPECT_NEAR(mid.x, 5.0f, 0.05f) << c.what;
        // The curve's derivative is 10 along x, so a result of 1 shows that the tangent is
        // normalised.
        EXPECT_NEAR(h.GetTangent().x, 1.0f, 1e-3f) << c.what;
        EXPECT_NEAR(h.Evaluate(2.0f).x, 10.0f, 1e-3f) << c.what << ": clamped to the end";
        // Runs after the evaluation at the far end on purpose: going back to 0.1 must find 1.0 and
        // not continue from the last sample.
        EXPECT_NEAR(h.Evaluate(0.1f).x, 1.0f, 0.05f) << c.what << ": the search wraps back";
    }
}

// The sum of 20 chords of the Bezier at u = 0, 0.05, ..., 1.
float BezierChords(const D3DXVECTOR3 b[4], int chords)
{
    float sum = 0;
    D3DXVECTOR3 previous = b[0];
    for (int k = 1; k <= chords; ++k) {
        const double u = static_cast<double>(k) / chords, v = 1 - u;
        D3DXVECTOR3 p;
        // Reads x, y and z as three consecutive floats, so one Bernstein sum serves each axis.
        for (int c = 0; c < 3; ++c)
            (&p.x)[c] = static_cast<float>(v * v * v * (&b[0].x)[c] + 3 * u * v * v * (&b[1].x)[c] +
                                           3 * u * u * v * (&b[2].x)[c] + u * u * u * (&b[3].x)[c]);
        sum += Distance(previous, p);
        previous = p;
    }
    return sum;
}

TEST(SplinePath, FourPointsMakeOneRecordSampledInThirds)
{
    const D3DXVECTOR3 b[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {20, 10, 0}};
    CSplinePath path;
    for (const D3DXVECTOR3& p : b)
        path.AddPoint(p);
    ASSERT_EQ(path.GetCornerRecords().size(), 1u);
    const float direct20 = BezierChords(b, 20);
    // If 20 and 40 chords gave nearly the same length, the next check could not tell which count
    // the path uses.
    ASSERT_GT(std::fabs(BezierChords(b, 40) - direct20), 1e-3f);
    EXPECT_NEAR(path.GetPathLength(), direct20, 1e-4f * direct20);
    const float l = path.GetPathLength();
    EXPECT_EQ(path.GetCornerRecords()[0].t0, 0.0f);
    EXPECT_EQ(path.GetCornerRecords()[0].t1, l);

    path.Build();
    const std::vector<CSpline::Point>& points = path.GetSpline().GetPoints();
    // One record of three samples gives three points in all: the last control point takes the
    // place of a sample at 2L/3.
    ASSERT_EQ(points.size(), 3u) << "samples at 0 and L/3, then the last control point";
    EXPECT_LT(Distance(points[0].position, b[0]), 1e-5f);
    D3DXVECTOR3 third;
    ASSERT_TRUE(path.EvaluateCorners(l / 3, &third));
    EXPECT_LT(Distance(points[1].position, third), 1e-5f);
    EXPECT_TRUE(points[2].position == b[3]);
    EXPECT_GT(path.GetLength(), 0.0f);
    D3DXVECTOR3 p;
    ASSERT_TRUE(path.GetPoint(path.GetLength() * 0.5f, &p));
    EXPECT_NEAR(D3DXVec3Length(&path.GetDirection()), 1.0f, 1e-4f);
}

TEST(SplinePath, CollinearPointsStayOnTheirLine)
{
    CSplinePath path;
    for (int i = 0; i < 5; ++i)
        path.AddPoint({static_cast<float>(i) * 3, static_cast<float>(i) * 4, 2});
    // A record spans four consecutive points and each further point adds one, so n points give n -
    // 3 records: five give two here, and thirteen give ten below.
    ASSERT_EQ(path.GetCornerRecords().size(), 2u);
    const CSplinePath::CornerRecord& first = path.GetCornerRecords()[0];
    const CSplinePath::CornerRecord& second = path.GetCornerRecords()[1];
    EXPECT_FLOAT_EQ(second.t0, first.t1 * 0.5f) << "halfway along the previous record's range";
    path.Build();
    ASSERT_GT(path.GetSpline().GetPoints().size(), 3u);
    for (const CSpline::Point& p : path.GetSpline().GetPoints()) {
        // Point i is (3i, 4i, 2), so 4x - 3y is zero along the whole line.
        EXPECT_NEAR(p.position.x * 4 - p.position.y * 3, 0.0f, 1e-3f);
        EXPECT_EQ(p.position.z, 2.0f);
    }
}

TEST(SplinePath, TenRecordsOfThreeSamples)
{
    CSplinePath path;
    for (int i = 0; i < 13; ++i)
        path.AddPoint({static_cast<float>(i % 2) * 5, static_cast<float>(i) * 7, static_cast<float>(i % 3)});
    ASSERT_EQ(path.GetCornerRecords().size(), 10u);
    path.Build();
    const size_t points = path.GetSpline().GetPoints().size();
    // Ten records of three samples make 30 points, and one extra is accepted.
    EXPECT_TRUE(points == 30u || points == 31u) << points;
    for (size_t r = 1; r < path.GetCornerRecords().size(); ++r)
        EXPECT_LE(path.GetCornerRecords()[r].t0, path.GetCornerRecords()[r - 1].t1) << "records overlap";

    // Clearing must also drop the records and the accumulated length, or the refilled path would
    // measure more than its own single curve.
    path.Clear();
    EXPECT_EQ(path.GetSpline().GetPoints().size(), 0u);
    const D3DXVECTOR3 b[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}};
    for (const D3DXVECTOR3& p : b)
        path.AddPoint(p);
    EXPECT_NEAR(path.GetPathLength(), BezierChords(b, 20), 1e-4f);
}

TEST(SplinePath, DegeneratePathsEnd)
{
    CSplinePath empty;
    D3DXVECTOR3 p;
    EXPECT_EQ(empty.GetLength(), 0.0f);
    EXPECT_FALSE(empty.GetPoint(0, &p));
    EXPECT_TRUE(empty.GetSpline().GetPoints().empty()) << "an empty path gives an empty spline";

    CSplinePath path;
    for (int i = 0; i < 6; ++i)
        path.AddPoint({static_cast<float>(i), static_cast<float>(i * i), 0});
    path.SetSamplesPerRecord(0);  // read as one: the resampling must still end
    // Three records of one sample: the samples at 0 and one step, then the end.
    EXPECT_EQ(path.GetSpline().GetPoints().size(), 3u);

    CSplinePath still;
    for (int i = 0; i < 5; ++i)
        still.AddPoint({1, 1, 1});
    // Five equal points still make two records, but of zero length; a step of zero would never
    // reach the end of the path.
    still.Build();
    EXPECT_EQ(still.GetSpline().GetPoints().size(), 1u) << "no length: only the last point";
}

}  // namespace
