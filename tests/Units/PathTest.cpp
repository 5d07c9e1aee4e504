// Paths: shapes from searches and points, evaluation by distance, end and
// loop rules, arcs, round paths and intermediate paths.
#include "Units/Path.h"

#include <gtest/gtest.h>

#include "UnitsTestSupport.h"

#include <cmath>

using units_test::SurfaceFromText;

namespace {

void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

TEST(PathFromSearch, SixNodesGiveASplineFiveAPolyline)
{
    SurfaceFromText s({"..........", "##########"});
    ASSERT_TRUE(s.loaded);
    CPath path;
    path.SetSurface(&s.surface);
    path.m_bSmooth = false;
    const D3DXVECTOR3 start(0, 0, 0);

    ASSERT_TRUE(path.BuildPathToPosition(start, D3DXVECTOR3(5.3f, 0.2f, 9)));
    EXPECT_EQ(path.GetShape(), CPath::kSpline);
    EXPECT_EQ(path.GetNodes().size(), 6u);
    const std::vector<D3DXVECTOR3> expected = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5.3f, 0.2f, 0}};
    EXPECT_EQ(path.GetControlPoints(), expected) << "start, nodes 2 to 5, the target at the goal's height";

    ASSERT_TRUE(path.BuildPathToPosition(start, D3DXVECTOR3(4.3f, 0.0f, 0)));
    EXPECT_EQ(path.GetShape(), CPath::kPolyline);
    const auto& poly = path.GetPolyline();
    ASSERT_EQ(poly.size(), 7u) << "the start, five nodes and the target";
    EXPECT_EQ(poly[1].distance, 0.0f) << "the first node sits at the start";
    EXPECT_FLOAT_EQ(poly[5].distance, 4.0f);
    EXPECT_FLOAT_EQ(poly[6].distance, 4.3f);
    EXPECT_FLOAT_EQ(path.GetLength(), 4.3f);

    // A target exactly over the goal node adds nothing.
    ASSERT_TRUE(path.BuildPathToPosition(start, D3DXVECTOR3(3, 0, 0)));
    EXPECT_EQ(path.GetPolyline().size(), 5u);
    // No surface, no route.
    CPath alone;
    EXPECT_FALSE(alone.BuildPathToPosition(start, D3DXVECTOR3(3, 0, 0)));
    EXPECT_EQ(alone.GetShape(), CPath::kNone);
}

TEST(PathFromPoints, CustomPathShapesAndErrors)
{
    struct Case {
        size_t points;
        bool polylineOnly;
        bool ok;
        int shape;
        const char* log;
    };
    const Case cases[] = {
        {1, false, false, CPath::kNone,
         "Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n"},
        {2, false, true, CPath::kPolyline, ""},
        {3, false, true, CPath::kPolyline, ""},
        {4, false, true, CPath::kSpline, ""},
        {6, true, true, CPath::kPolyline, ""},
        {1, true, false, CPath::kNone,
         "Error at function CPath::BuildCustomPathPolyline not enough points, must be at least 2.\n"},
    };
    for (const Case& c : cases) {
        std::vector<D3DXVECTOR3> points;
        for (size_t i = 0; i < c.points; ++i)
            points.push_back(D3DXVECTOR3(static_cast<float>(i) * 3, static_cast<float>(i % 2), 0));
        CPath path;
        path.m_bLoop = true;
        const size_t mark = units_test::LogMark();
        EXPECT_EQ(c.polylineOnly ? path.BuildCustomPathPolyline(points) : path.BuildCustomPath(points), c.ok);
        EXPECT_EQ(path.GetShape(), c.shape) << c.points;
        EXPECT_EQ(units_test::LogSince(mark), c.log);
        EXPECT_FALSE(path.m_bLoop);
    }
}

TEST(PathEvaluation, PolylineEndRules)
{
    CPath path;
    ASSERT_TRUE(path.BuildCustomPath({{0, 0, 0}, {3, 0, 0}, {3, 4, 0}}));
    struct Case {
        float parameter;
        bool ok;
        D3DXVECTOR3 point;
        D3DXVECTOR3 direction;
    };
    const Case cases[] = {
        {0, true, {0, 0, 0}, {1, 0, 0}},
        {1.5f, true, {1.5f, 0, 0}, {1, 0, 0}},
        {3, true, {3, 0, 0}, {0, 1, 0}},  // the first point strictly beyond decides
        {5, true, {3, 2, 0}, {0, 1, 0}},
        {9, false, {3, 4, 0}, {0, 1, 0}},  // beyond: the last point
    };
    for (const Case& c : cases) {
        D3DXVECTOR3 out(-9, -9, -9);
        float t = c.parameter;
        EXPECT_EQ(path.GetPoint(t, &out), c.ok) << c.parameter;
        ExpectNear(out, c.point, 1e-6f, "point at " + std::to_string(c.parameter));
        ExpectNear(path.GetDirection(), c.direction, 1e-6f, "direction at " + std::to_string(c.parameter));
    }
    D3DXVECTOR3 out(-9, -9, -9);
    float t = 7;  // exactly the last distance
    EXPECT_FALSE(path.GetPoint(t, &out));
    EXPECT_EQ(out, D3DXVECTOR3(-9, -9, -9));
}

TEST(PathEvaluation, LoopWrapsAndWritesTheParameterBack)
{
    CPath path;
    ASSERT_TRUE(path.BuildCustomPathPolyline({{0, 0, 0}, {10, 0, 0}}));
    path.m_bLoop = true;
    float t = 15;
    D3DXVECTOR3 out;
    EXPECT_TRUE(path.GetPoint(t, &out));
    EXPECT_FLOAT_EQ(t, 5);
    ExpectNear(out, D3DXVECTOR3(5, 0, 0), 1e-6f, "half way");
    // A spline loops the same way.
    CPath round;
    round.BuildRoundPath({10, 0, 0}, {0, 0, 0}, {0, 10, 0});
    round.m_bLoop = true;
    const float length = round.GetLength();
    float u = 1.5f * length;
    EXPECT_TRUE(round.GetPoint(u, &out));
    EXPECT_NEAR(u, 0.5f * length, 1e-4f);
}

TEST(PathEvaluation, LinesAndTheirLengths)
{
    CPath path;
    ASSERT_TRUE(path.BuildLine({1, 1, 0}, {4, 5, 0}));
    EXPECT_FLOAT_EQ(path.GetLength(), 5);
    ExpectNear(path.GetDirection(), D3DXVECTOR3(0.6f, 0.8f, 0), 1e-6f, "direction on build");
    D3DXVECTOR3 out;
    float t = 2.5f;
    EXPECT_TRUE(path.GetPoint(t, &out));
    ExpectNear(out, D3DXVECTOR3(2.5f, 3, 0), 1e-6f, "middle");
    t = 5;
    EXPECT_FALSE(path.GetPoint(t, &out));
    ExpectNear(out, D3DXVECTOR3(4, 5, 0), 1e-6f, "end");
    // A line of no length keeps the old direction and answers its point.
    ASSERT_TRUE(path.BuildLine({2, 2, 2}, {2, 2, 2}));
    ExpectNear(path.GetDirection(), D3DXVECTOR3(0.6f, 0.8f, 0), 1e-6f, "kept");
    t = 0;
    EXPECT_FALSE(path.GetPoint(t, &out));
    EXPECT_EQ(out, D3DXVECTOR3(2, 2, 2));
}

TEST(PathEvaluation, ArcsTurnBothWays)
{
    for (int turn : {CPath::kTurnDecreasing, CPath::kTurnIncreasing}) {
        CPath path;
        ASSERT_TRUE(path.BuildArc({2, 0, 0}, {0, 0, 0}, turn, static_cast<float>(D3DX_PI) / 2));
        const float r = 2.02f;
        EXPECT_FLOAT_EQ(path.GetArcRadius(), r);
        EXPECT_FLOAT_EQ(path.GetArcStartAngle(), 0);
        EXPECT_FLOAT_EQ(path.GetLength(), static_cast<float>(D3DX_PI) / 2 * r);
        const float sign = turn == CPath::kTurnDecreasing ? -1.0f : 1.0f;
        for (float angle : {0.0f, 0.5f, 1.2f}) {
            float t = angle * r;
            D3DXVECTOR3 out(0, 0, 7);
            ASSERT_TRUE(path.GetPoint(t, &out));
            ExpectNear(out, D3DXVECTOR3(std::cos(sign * angle) * r, std::sin(sign * angle) * r, 7), 1e-5f,
                       "arc point (z stays the caller's)");
            // Moving along the circle: the direction is the tangent in the sense of travel.
            ExpectNear(path.GetDirection(), D3DXVECTOR3(-sign * std::sin(sign * angle), sign * std::cos(sign * angle), 0),
                       1e-5f, "arc direction");
        }
        float end = path.GetLength();
        D3DXVECTOR3 out(5, 5, 5);
        EXPECT_FALSE(path.GetPoint(end, &out));
        EXPECT_EQ(out, D3DXVECTOR3(5, 5, 5));
    }
    CPath none;
    EXPECT_FALSE(none.BuildArc({1, 1, 1}, {1, 1, 1}, 1, 1)) << "zero radius";
}

TEST(PathRound, ElevenControlPointsTheShortWayRound)
{
    struct Case {
        const char* what;
        D3DXVECTOR3 end;
        float swing;  // signed, radians
        float endRadius;
    };
    const float q = static_cast<float>(D3DX_PI) / 2;
    for (const Case& c : {Case{"quarter counter-clockwise", {0, 10, 0}, q, 10},
                          Case{"quarter clockwise", {0, -10, 0}, -q, 10},
                          Case{"growing radius", {0, 20, 0}, q, 20}}) {
        CPath path;
        path.m_bLoop = true;
        ASSERT_TRUE(path.BuildRoundPath({10, 0, 0}, {0, 0, 0}, c.end));
        EXPECT_FALSE(path.m_bLoop);
        EXPECT_EQ(path.GetShape(), CPath::kSpline);
        const auto& points = path.GetControlPoints();
        ASSERT_EQ(points.size(), 11u) << c.what;
        ExpectNear(points.front(), D3DXVECTOR3(10, 0, 0), 0, c.what);
        ExpectNear(points.back(), c.end, 0, c.what);
        for (int i = 1; i <= 9; ++i) {
            const float f = i / 10.0f, a = f * c.swing, r = (1 - f) * 10 + f * c.endRadius;
            ExpectNear(points[i], D3DXVECTOR3(std::cos(a) * r, std::sin(a) * r, 0), 1e-4f,
                       std::string(c.what) + " point " + std::to_string(i));
        }
    }
}

TEST(PathIntermediate, BlendsOntoTheNewPath)
{
    CPath target;
    ASSERT_TRUE(target.BuildCustomPathPolyline({{0, 10, 0}, {30, 10, 0}}));
    CPath current;
    ASSERT_TRUE(current.BuildCustomPathPolyline({{0, 0, 0}, {30, 0, 0}}));
    float continueAt = -1;
    // Blend 0: a straight line to the nearest sample, the parameter untouched.
    ASSERT_TRUE(current.BuildIntermediatePath(&target, 12, &continueAt, 0));
    EXPECT_EQ(current.GetShape(), CPath::kLine);
    ExpectNear(current.GetLineStart(), D3DXVECTOR3(12, 0, 0), 1e-5f, "line start");
    ExpectNear(current.GetLineEnd(), D3DXVECTOR3(12, 10, 0), 1e-5f, "nearest sample");
    EXPECT_EQ(continueAt, -1);

    ASSERT_TRUE(current.BuildCustomPathPolyline({{0, 0, 0}, {30, 0, 0}}));
    ASSERT_TRUE(current.BuildIntermediatePath(&target, 12, &continueAt, 6));
    EXPECT_EQ(current.GetShape(), CPath::kSpline);
    EXPECT_FLOAT_EQ(continueAt, 18);
    const std::vector<D3DXVECTOR3> expected = {{12, 0, 0}, {14, 0, 0}, {16, 10, 0}, {18, 10, 0}};
    ASSERT_EQ(current.GetControlPoints().size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        ExpectNear(current.GetControlPoints()[i], expected[i], 1e-4f, "control point " + std::to_string(i));

    // Failures log and leave false.
    struct Case {
        const char* what;
        bool nullTarget;
        float parameter, blend;
        const char* log;
    };
    for (const Case& c : {Case{"no new path", true, 1, 1, "Error at function CPath::BuildIntermediatePath, new path is null.\n"},
                          Case{"beyond this path", false, 40, 1,
                               "Error at function CPath::BuildIntermediatePath, failed to get initial position on this path.\n"},
                          Case{"beyond the new path", false, 29, 5,
                               "Error at function CPath::BuildIntermediatePath, failed to get additional position on new path.\n"}}) {
        CPath from;
        from.BuildCustomPathPolyline({{0, 0, 0}, {30, 0, 0}});
        const size_t mark = units_test::LogMark();
        EXPECT_FALSE(from.BuildIntermediatePath(c.nullTarget ? nullptr : &target, c.parameter, &continueAt, c.blend))
            << c.what;
        EXPECT_EQ(units_test::LogSince(mark), c.log) << c.what;
    }
}

TEST(PathNearest, TheLastSampleIsTheEndPoint)
{
    CPath path;
    ASSERT_TRUE(path.BuildCustomPathPolyline({{0, 0, 0}, {30, 0, 0}}));
    D3DXVECTOR3 point;
    float t = -1;
    ASSERT_TRUE(path.FindNearestParameter(&point, &t, D3DXVECTOR3(40, 1, 0)));
    EXPECT_FLOAT_EQ(t, 30);
    ExpectNear(point, D3DXVECTOR3(30, 0, 0), 0, "end point");
    ASSERT_TRUE(path.FindNearestParameter(&point, &t, D3DXVECTOR3(10.2f, 3, 0)));
    EXPECT_FLOAT_EQ(t, 10);
    CPath line;
    line.BuildLine({0, 0, 0}, {0, 9, 0});
    ASSERT_TRUE(line.FindNearestParameter(&point, &t, D3DXVECTOR3(0, 20, 0)));
    EXPECT_FLOAT_EQ(t, 9);
    CPath empty;
    EXPECT_FALSE(empty.FindNearestParameter(&point, &t, D3DXVECTOR3(0, 0, 0)));
}

}  // namespace
