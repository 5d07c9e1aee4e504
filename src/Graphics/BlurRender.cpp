// The stochastic blur.
#include "Graphics/BlurRender.h"

#include "Graphics/RenderStateManager.h"
#include "Graphics/SavedBindings.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

const char* const kSourceName = "src/Graphics/BlurRender";
constexpr float kTwoPi = 6.2831855f;

DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

DWORD WeightByte(float weight)
{
    return DWORD(std::clamp(std::lround(weight * 255.0f), 0L, 255L));
}

// Formats whose targets keep no alpha: there a pass drawn in one draw over
// black with additive blending writes what it writes without blending.
bool HasNoAlpha(D3DFORMAT format)
{
    return format == D3DFMT_X8R8G8B8 || format == D3DFMT_R8G8B8 || format == D3DFMT_X1R5G5B5 ||
           format == D3DFMT_R5G6B5 || format == D3DFMT_X4R4G4B4 || format == D3DFMT_X8B8G8R8;
}

// Kept out of line: inlined, the compiler mistakes the self-deletion through
// the texture's second base for a delete at an offset.
[[gnu::noinline]] void DropReference(RefCounter* object)
{
    object->Release();
}

}  // namespace

std::vector<std::pair<float, float>> CRandomBlur::s_GaussianTable;
int CRandomBlur::s_nMaxSteps = 5;
int CRandomBlur::s_nMaxIterations = 4;
float CRandomBlur::s_fKnee = 5.0f;
float CRandomBlur::s_fSlope = 1e-4f;
unsigned CRandomBlur::s_nTableFills = 0;

float GaussianRandom()
{
    const float u1 = RandomRange(0.0001f, 0.9999f);
    const float u2 = RandomRange(0.0f, 1.0f);
    return std::sqrt(-2.0f * std::log(u1)) * std::cos(kTwoPi * u2);
}

float WidenLimit(const D3DVIEWPORT9& viewport)
{
    return 4.0f * float(std::max(viewport.Width, viewport.Height));
}

void WidenRectByPoint(RECT& rect, float x, float y, float limit)
{
    x = std::clamp(x, -limit, limit);
    y = std::clamp(y, -limit, limit);
    rect.left = std::min(rect.left, LONG(std::floor(x)) - 1);
    rect.top = std::min(rect.top, LONG(std::floor(y)) - 1);
    rect.right = std::max(rect.right, LONG(std::ceil(x)) + 2);
    rect.bottom = std::max(rect.bottom, LONG(std::ceil(y)) + 2);
}

bool WidenRectByBox(RECT& rect, const float* lo, const float* hi, const D3DMATRIX& toClip,
                    const D3DVIEWPORT9& viewport)
{
    const float limit = WidenLimit(viewport);
    for (int i = 0; i < 8; ++i) {
        const float corner[3] = {i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]};
        float clip[4];
        for (int c = 0; c < 4; ++c)
            clip[c] = corner[0] * toClip.m[0][c] + corner[1] * toClip.m[1][c] + corner[2] * toClip.m[2][c] +
                      toClip.m[3][c];
        if (!(clip[3] > 1e-4f))
            return false;
        WidenRectByPoint(rect, float(viewport.X) + (clip[0] / clip[3] * 0.5f + 0.5f) * float(viewport.Width),
                         float(viewport.Y) + (0.5f - clip[1] / clip[3] * 0.5f) * float(viewport.Height), limit);
    }
    return true;
}

namespace {

// About what one more scissored draw costs, in pixels of a blur pass.
constexpr long long kMergeSlack = 2048;

long long Area(const RECT& r)
{
    return (long long)(r.right - r.left) * (long long)(r.bottom - r.top);
}

bool Overlap(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

RECT Bounds(const RECT& a, const RECT& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// The parts of b outside a (b and a overlapping), appended to parts.
void CutAway(const RECT& b, const RECT& a, std::vector<RECT>& parts)
{
    if (b.top < a.top)
        parts.push_back({b.left, b.top, b.right, a.top});
    if (b.bottom > a.bottom)
        parts.push_back({b.left, a.bottom, b.right, b.bottom});
    const LONG midTop = std::max(a.top, b.top), midBottom = std::min(a.bottom, b.bottom);
    if (b.left < a.left)
        parts.push_back({b.left, midTop, a.left, midBottom});
    if (b.right > a.right)
        parts.push_back({a.right, midTop, b.right, midBottom});
}

long long OverlapArea(const RECT& a, const RECT& b)
{
    if (!Overlap(a, b))
        return 0;
    const RECT i{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    return Area(i);
}

// floor(v) for |v| well below 2^23, without the library call.
long FloorOfSmall(float v)
{
    const long i = long(v);
    return float(i) > v ? i - 1 : i;
}

}  // namespace

CTriangleCoverage::CTriangleCoverage(const D3DVIEWPORT9& viewport, int bandHeight)
    : m_Viewport(viewport), m_nBand(std::max(bandHeight, 1))
{
    m_Spans.resize((size_t(viewport.Height) + size_t(m_nBand) - 1) / size_t(m_nBand));
}

bool CTriangleCoverage::ToTarget(const float* clip, TargetPoint& point) const
{
    if (!(clip[3] > 1e-4f))
        return false;
    point.x = float(m_Viewport.X) + (clip[0] / clip[3] * 0.5f + 0.5f) * float(m_Viewport.Width);
    point.y = float(m_Viewport.Y) + (0.5f - clip[1] / clip[3] * 0.5f) * float(m_Viewport.Height);
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return false;
    // Rounding is monotonic: a triangle's bands are its corners' lowest
    // first and highest last.
    const float y0 = float(m_Viewport.Y), height = float(m_Viewport.Height);
    const float y = std::clamp(point.y, y0 - 2.0f, y0 + height + 2.0f);
    point.first = std::max(0L, FloorOfSmall((y - y0 - 1.0f) / float(m_nBand)));
    point.last = std::min(long(m_Spans.size()) - 1, FloorOfSmall((y - y0 + 1.0f) / float(m_nBand)));
    return true;
}

bool CTriangleCoverage::AddTriangle(const float* a, const float* b, const float* c)
{
    TargetPoint p[3];
    const float* corners[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
        if (!ToTarget(corners[i], p[i]))
            return false;
    AddTargetTriangle(p[0], p[1], p[2]);
    return true;
}

bool CTriangleCoverage::AddTriangles(const float* points, size_t pointCount, const uint16_t* indices,
                                     size_t indexCount)
{
    // A mesh's point is a corner of several triangles: each is taken to the
    // target once, with the one band whose rows (a pixel more above and
    // below) hold it, if there is one. The same sums as ToTarget, four
    // points at a time in the vector unit.
    m_TargetPoints.resize(pointCount);
    m_SingleBands.resize(pointCount);
    const float x0 = float(m_Viewport.X), y0 = float(m_Viewport.Y);
    const float width = float(m_Viewport.Width), height = float(m_Viewport.Height);
    const float band = float(m_nBand);
    const float top = y0 - 2.0f, bottom = y0 + height + 2.0f;
    const long lastBand = long(m_Spans.size()) - 1;
    TargetPoint* target = m_TargetPoints.data();
    int32_t* single = m_SingleBands.data();
    typedef float Floats __attribute__((vector_size(16)));
    typedef int32_t Ints __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 4 <= pointCount; i += 4) {
        Floats cx, cy, w;
        for (int k = 0; k < 4; ++k) {
            cx[k] = points[(i + size_t(k)) * 4];
            cy[k] = points[(i + size_t(k)) * 4 + 1];
            w[k] = points[(i + size_t(k)) * 4 + 3];
        }
        const Floats x = x0 + (cx / w * 0.5f + 0.5f) * width;
        const Floats y = y0 + (0.5f - cy / w * 0.5f) * height;
        const Ints valid = (w > 1e-4f) & (x - x == 0.0f) & (y - y == 0.0f);  // finite: x - x is 0
        Floats clamped = y < top ? top : y;
        clamped = bottom < y ? bottom : clamped;
        clamped = valid ? clamped : Floats{} + y0;  // no conversion of what is not a number
        const Floats above = (clamped - y0 - 1.0f) / band, below = (clamped - y0 + 1.0f) / band;
        Ints first = __builtin_convertvector(above, Ints), last = __builtin_convertvector(below, Ints);
        first += __builtin_convertvector(first, Floats) > above;  // toward minus infinity: true is -1
        last += __builtin_convertvector(last, Floats) > below;
        first = first < 0 ? 0 : first;
        last = last > int32_t(lastBand) ? int32_t(lastBand) : last;
        const Floats lo = y0 + __builtin_convertvector(first * m_nBand, Floats) - 1.0f;
        const Floats hi = y0 + __builtin_convertvector((first + 1) * m_nBand, Floats) + 1.0f;
        const Ints one = valid & (first == last) & (y >= lo) & (y <= hi);
        const Ints bands = one ? first : -1;
        for (int k = 0; k < 4; ++k) {
            TargetPoint& p = target[i + size_t(k)];
            p.x = valid[k] ? x[k] : std::numeric_limits<float>::quiet_NaN();
            p.y = y[k];
            p.first = first[k];
            p.last = last[k];
            single[i + size_t(k)] = bands[k];
        }
    }
    for (; i < pointCount; ++i) {
        TargetPoint& p = target[i];
        if (!ToTarget(points + i * 4, p)) {
            p.x = std::numeric_limits<float>::quiet_NaN();
            single[i] = -1;
            continue;
        }
        const auto [lo, hi] = BandRows(p.first);
        single[i] = p.first == p.last && p.y >= lo && p.y <= hi ? int32_t(p.first) : -1;
    }
    for (size_t k = 0; k + 2 < indexCount; k += 3) {
        const size_t a = indices[k], b = indices[k + 1], c = indices[k + 2];
        if (a >= pointCount || b >= pointCount || c >= pointCount)
            return false;
        // Most of a mesh's triangles lie wholly within one band's rows, and
        // most of those within the band's last span, where they change
        // nothing: told apart here without the general case's work.
        const int32_t one = single[a];
        if (one >= 0 && single[b] == one && single[c] == one) {
            const float left = std::min({target[a].x, target[b].x, target[c].x});
            const float right = std::max({target[a].x, target[b].x, target[c].x});
            const auto& spans = m_Spans[size_t(one)];
            if (spans.empty() || spans.back().first > left || spans.back().second < right)
                AddSpan(one, left, right);
            continue;
        }
        if (std::isnan(target[a].x) || std::isnan(target[b].x) || std::isnan(target[c].x))
            return false;
        AddTargetTriangle(target[a], target[b], target[c]);
    }
    return true;
}

bool CTriangleCoverage::BandRange(const TargetPoint& a, const TargetPoint& b, const TargetPoint& c, long band,
                                  float& minX, float& maxX) const
{
    // Its corners inside the band's rows (a pixel more above and below),
    // and where its edges cross the band's lines.
    if (InBandRows(a, b, c, band)) {
        minX = std::min({a.x, b.x, c.x});
        maxX = std::max({a.x, b.x, c.x});
        return true;
    }
    // Plain copies: clang 14 cannot capture structured bindings in a lambda.
    const std::pair<float, float> rows = BandRows(band);
    const float lo = rows.first, hi = rows.second;
    float least = 3.4e38f, most = -3.4e38f;
    const auto corner = [&](const TargetPoint& p) {
        if (p.y >= lo && p.y <= hi) {
            least = std::min(least, p.x);
            most = std::max(most, p.x);
        }
    };
    const auto cross = [&](const TargetPoint& p, const TargetPoint& q, float line) {
        if ((p.y - line) * (q.y - line) < 0.0f) {
            const float t = (line - p.y) / (q.y - p.y);
            const float at = p.x + t * (q.x - p.x);
            least = std::min(least, at);
            most = std::max(most, at);
        }
    };
    corner(a);
    cross(a, b, lo);
    cross(a, b, hi);
    corner(b);
    cross(b, c, lo);
    cross(b, c, hi);
    corner(c);
    cross(c, a, lo);
    cross(c, a, hi);
    minX = least;
    maxX = most;
    return minX <= maxX;
}

void CTriangleCoverage::AddSpan(long band, float minX, float maxX)
{
    // A mesh's triangles come mostly next to each other: a span within a
    // pixel of the band's last one joins it, as the runs would join them.
    auto& spans = m_Spans[size_t(band)];
    if (!spans.empty() && !(minX > spans.back().second + 1.0f) && !(spans.back().first > maxX + 1.0f)) {
        spans.back().first = std::min(spans.back().first, minX);
        spans.back().second = std::max(spans.back().second, maxX);
    } else {
        spans.emplace_back(minX, maxX);
    }
}

void CTriangleCoverage::AddTargetTriangle(const TargetPoint& a, const TargetPoint& b, const TargetPoint& c)
{
    const long first = std::min({a.first, b.first, c.first}), last = std::max({a.last, b.last, c.last});
    // Any part of the triangle lies within its corners' x range, give or
    // take the rounding of an edge's crossing: a band whose last span holds
    // that range with room to spare would not change.
    const float left = std::min({a.x, b.x, c.x}), right = std::max({a.x, b.x, c.x});
    const float room = 1e-4f * (1.0f + std::max(std::fabs(left), std::fabs(right)));
    for (long band = first; band <= last; ++band) {
        const auto& spans = m_Spans[size_t(band)];
        if (!spans.empty() && spans.back().first <= left - room && spans.back().second >= right + room)
            continue;
        float minX, maxX;
        if (BandRange(a, b, c, band, minX, maxX))
            AddSpan(band, minX, maxX);
    }
}

bool CTriangleCoverage::GetTriangleSpans(const float* a, const float* b, const float* c,
                                         std::vector<BandSpan>& spans) const
{
    TargetPoint p[3];
    const float* corners[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
        if (!ToTarget(corners[i], p[i]))
            return false;
    const long first = std::min({p[0].first, p[1].first, p[2].first});
    const long last = std::max({p[0].last, p[1].last, p[2].last});
    for (long band = first; band <= last; ++band) {
        float minX, maxX;
        if (BandRange(p[0], p[1], p[2], band, minX, maxX))
            spans.push_back({band, minX, maxX});
    }
    return true;
}

void CTriangleCoverage::AddSpans(const BandSpan* spans, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (spans[i].band >= 0 && size_t(spans[i].band) < m_Spans.size())
            AddSpan(spans[i].band, spans[i].left, spans[i].right);
}

void CTriangleCoverage::AppendRects(std::vector<RECT>& rects) const
{
    const LONG left = LONG(m_Viewport.X), right = LONG(m_Viewport.X + m_Viewport.Width);
    const LONG bottom = LONG(m_Viewport.Y + m_Viewport.Height);
    for (size_t band = 0; band < m_Spans.size(); ++band) {
        if (m_Spans[band].empty())
            continue;
        std::vector<std::pair<float, float>> spans = m_Spans[band];
        std::sort(spans.begin(), spans.end());
        const LONG top = LONG(m_Viewport.Y) + LONG(band) * m_nBand;
        const LONG end = std::min(bottom, top + m_nBand);
        auto flush = [&](float from, float to) {
            from = std::clamp(from, float(left) - 2.0f, float(right) + 2.0f);
            to = std::clamp(to, float(left) - 2.0f, float(right) + 2.0f);
            RECT r{std::max(left, LONG(std::floor(from)) - 1), top, std::min(right, LONG(std::ceil(to)) + 2), end};
            if (r.left < r.right)
                rects.push_back(r);
        };
        float from = spans[0].first, to = spans[0].second;
        for (size_t i = 1; i < spans.size(); ++i) {
            if (spans[i].first > to + 1.0f) {
                flush(from, to);
                from = spans[i].first;
            }
            to = std::max(to, spans[i].second);
        }
        flush(from, to);
    }
}

namespace {

// Whether a rectangle with these sides touches or (kOverlapOnly) overlaps
// box: one rectangle's sides, or four rectangles' in the vector unit (true
// is then -1 in each lane).
template <bool kOverlapOnly, class Sides>
Sides Meets(Sides left, Sides top, Sides right, Sides bottom, const RECT& box)
{
    if constexpr (kOverlapOnly)
        return (left < box.right) & (right > box.left) & (top < box.bottom) & (bottom > box.top);
    else
        return (left <= box.right) & (right >= box.left) & (top <= box.bottom) & (bottom >= box.top);
}

// The first of rectangles j to n - 1 (sides in l, t, r, b) that meets box
// as above, or n. Four at a time in the vector unit: merging and cutting
// try every pair.
template <bool kOverlapOnly>
size_t NextMeeting(const LONG* l, const LONG* t, const LONG* r, const LONG* b, size_t j, size_t n, const RECT& box)
{
    typedef LONG Four __attribute__((vector_size(4 * sizeof(LONG))));
    for (; j + 4 <= n; j += 4) {
        Four left, top, right, bottom;
        std::memcpy(&left, l + j, sizeof left);
        std::memcpy(&top, t + j, sizeof top);
        std::memcpy(&right, r + j, sizeof right);
        std::memcpy(&bottom, b + j, sizeof bottom);
        const Four hits = Meets<kOverlapOnly>(left, top, right, bottom, box);
        // Tested as two 64-bit halves, not lane by lane: the scan's
        // commonest step finds no hit.
        uint64_t halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        if ((halves[0] | halves[1]) != 0)
            return j + size_t(halves[0] ? __builtin_ctzll(halves[0]) : 64 + __builtin_ctzll(halves[1])) / 32;
    }
    for (; j < n; ++j)
        if (Meets<kOverlapOnly>(l[j], t[j], r[j], b[j], box))
            return j;
    return n;
}

// The work lists of the merge and the cut, kept with their storage from
// call to call: a frame makes dozens of calls of a few dozen rectangles.
struct RectScratch {
    std::vector<RECT> pieces, next;
    std::vector<LONG> sides[4];
    std::vector<LONG> mergeSides;
    std::vector<size_t> grewBefore, grew;
};

// Out of line: inlined, every use of a list looked the thread's storage up
// again.
[[gnu::noinline]] RectScratch& Scratch()
{
    thread_local RectScratch scratch;
    return scratch;
}

size_t NextTouching(const LONG* l, const LONG* t, const LONG* r, const LONG* b, size_t j, size_t n, const RECT& box)
{
    return NextMeeting<false>(l, t, r, b, j, n, box);
}

}  // namespace

std::vector<RECT> SubtractRects(const std::vector<RECT>& a, const std::vector<RECT>& b)
{
    // Each of a without b and without what is already out, so that nothing
    // overlaps: the cuts in that order, their sides kept apart for the scan.
    RectScratch& scratch = Scratch();
    std::vector<RECT>& pieces = scratch.pieces;
    std::vector<RECT>& next = scratch.next;
    std::vector<LONG>& cl = scratch.sides[0];
    std::vector<LONG>& ct = scratch.sides[1];
    std::vector<LONG>& cr = scratch.sides[2];
    std::vector<LONG>& cb = scratch.sides[3];
    std::vector<RECT> out;
    out.reserve(a.size());
    for (std::vector<LONG>* sides : {&cl, &ct, &cr, &cb})
        sides->clear();
    const auto addCut = [&](const RECT& cut) {
        cl.push_back(cut.left);
        ct.push_back(cut.top);
        cr.push_back(cut.right);
        cb.push_back(cut.bottom);
    };
    for (const RECT& cut : b)
        addCut(cut);
    for (const RECT& r : a) {
        if (r.left >= r.right || r.top >= r.bottom)
            continue;
        pieces.assign(1, r);
        // The pieces lie within r: only cuts that overlap r can cut them.
        const size_t n = cl.size();
        const LONG *l = cl.data(), *t = ct.data(), *rr = cr.data(), *bb = cb.data();
        for (size_t k = NextMeeting<true>(l, t, rr, bb, 0, n, r); k < n && !pieces.empty();
             k = NextMeeting<true>(l, t, rr, bb, k + 1, n, r)) {
            const RECT cut{l[k], t[k], rr[k], bb[k]};
            next.clear();
            for (const RECT& p : pieces) {
                if (Overlap(p, cut))
                    CutAway(p, cut, next);
                else
                    next.push_back(p);
            }
            pieces.swap(next);
        }
        for (const RECT& p : pieces) {
            out.push_back(p);
            addCut(p);
        }
    }
    return out;
}

void MergeCoverageRects(std::vector<RECT>& rects)
{
    rects.erase(std::remove_if(rects.begin(), rects.end(),
                               [](const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }),
                rects.end());
    // Bounding boxes where they waste little: each rectangle in turn takes
    // in the first later one it touches that wastes little, then looks again
    // from the start, until a whole round takes in none. One taken in is
    // only marked (sides that touch nothing), so that the order stays.
    const size_t n = rects.size();
    RectScratch& scratch = Scratch();
    std::vector<LONG>& sides = scratch.mergeSides;
    sides.resize(4 * n);
    LONG *l = sides.data(), *t = l + n, *r = t + n, *b = r + n;
    for (size_t i = 0; i < n; ++i) {
        l[i] = rects[i].left;
        t[i] = rects[i].top;
        r[i] = rects[i].right;
        b[i] = rects[i].bottom;
    }
    constexpr LONG kGone = std::numeric_limits<LONG>::max();
    bool merged = true;
    const auto takeIn = [&](size_t i, size_t j, RECT& a) {
        const RECT other{l[j], t[j], r[j], b[j]};
        const RECT box = Bounds(a, other);
        if (Area(box) - (Area(a) + Area(other) - OverlapArea(a, other)) > kMergeSlack)
            return false;
        a = box;
        l[i] = a.left;
        t[i] = a.top;
        r[i] = a.right;
        b[i] = a.bottom;
        l[j] = t[j] = kGone;
        r[j] = b[j] = std::numeric_limits<LONG>::min();
        merged = true;
        return true;
    };
    // A rectangle grows only in its own turn. In a round after the first,
    // one has been weighed against every later one as it stood then, so
    // until it takes one in, only the later ones that grew in the round
    // before need weighing again: the same answers in the same order at a
    // fraction of the scans. Those lists are in ascending order.
    std::vector<size_t>& grewBefore = scratch.grewBefore;
    std::vector<size_t>& grew = scratch.grew;
    grewBefore.clear();
    grew.clear();
    for (bool firstRound = true; merged; firstRound = false) {
        merged = false;
        grewBefore.swap(grew);
        grew.clear();
        size_t next = 0;  // into grewBefore
        for (size_t i = 0; i < n; ++i) {
            if (l[i] == kGone)
                continue;
            RECT a{l[i], t[i], r[i], b[i]};
            bool grown = false;
            size_t j = n;
            if (firstRound) {
                j = NextTouching(l, t, r, b, i + 1, n, a);
            } else {
                while (next < grewBefore.size() && grewBefore[next] <= i)
                    ++next;
                for (size_t k = next; k < grewBefore.size(); ++k) {
                    const size_t c = grewBefore[k];
                    if (Meets<false>(l[c], t[c], r[c], b[c], a) && takeIn(i, c, a)) {
                        grown = true;
                        j = NextTouching(l, t, r, b, i + 1, n, a);  // the larger box may take in more
                        break;
                    }
                }
            }
            for (; j < n; j = NextTouching(l, t, r, b, j + 1, n, a))
                if (takeIn(i, j, a)) {
                    grown = true;
                    j = i;  // the larger box may take in more
                }
            if (grown)
                grew.push_back(i);
        }
    }
    rects.clear();
    for (size_t i = 0; i < n; ++i)
        if (l[i] != kGone)
            rects.push_back({l[i], t[i], r[i], b[i]});
    // What still overlaps: the later rectangle keeps only its parts outside
    // the earlier ones.
    rects = SubtractRects(rects, {});
}

std::vector<RECT> IntersectRects(const std::vector<RECT>& a, const std::vector<RECT>& b)
{
    std::vector<RECT> out;
    for (const RECT& r : a)
        for (const RECT& s : b)
            if (Overlap(r, s))
                out.push_back({std::max(r.left, s.left), std::max(r.top, s.top), std::min(r.right, s.right),
                               std::min(r.bottom, s.bottom)});
    // Overlaps within a or within b give overlapping pieces.
    return SubtractRects(out, {});
}

CRandomBlur::CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int size, bool modulate)
    : CRandomBlur(device, source, size, size, modulate)
{
}

CRandomBlur::CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int height, int width, bool modulate)
    : m_pDevice(device), m_pSource(source), m_bModulate(modulate)
{
    if (!device || !source) {
        m_bValid = false;
        return;
    }
    // The device must be able to tell its current bindings; a device
    // without a depth surface has none to tell, which is no failure.
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->GetRenderTarget(0, &surface)))
        Fail(__LINE__);
    else
        surface->Release();
    surface = nullptr;
    const HRESULT depth = device->GetDepthStencilSurface(&surface);
    if (FAILED(depth) && depth != D3DERR_NOTFOUND)
        Fail(__LINE__);
    else if (surface)
        surface->Release();
    device->GetViewport(&m_SavedViewport);

    D3DSURFACE_DESC desc{};
    if (FAILED(source->GetLevelDesc(0, &desc)))
        desc = D3DSURFACE_DESC{};
    UINT w = desc.Width, h = desc.Height;
    if (w == 0 || h == 0)
        LogPrint(&g_MainLog, "CRandomBlur constructor. Width: %u; Height: %u\n", w, h);
    if (width != 0 && height != 0) {
        w = UINT(std::abs(width));
        h = UINT(std::abs(height));
    }
    if (w == 0 || h == 0)
        LogPrint(&g_MainLog, "CRandomBlur constructor. Width: %u; Height: %u\n", w, h);
    m_QuadRect = {0, 0, LONG(w), LONG(h)};
    m_TargetFormat = desc.Format;
    m_BlurViewport = {0, 0, w, h, 0.0f, 1.0f};
    for (CManagedTexture*& target : m_pTargets) {
        target = new CManagedTexture(w, h, desc.Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
        target->AddRef();
        if (m_bValid && !target->GetTexture())
            Fail(__LINE__);
    }

    s_GaussianTable.clear();
    s_GaussianTable.reserve(kGaussianTableSize);
    for (int i = 0; i < kGaussianTableSize; ++i) {
        const float u1 = RandomRange(0.0001f, 0.9999f);
        const float u2 = RandomRange(0.0f, 1.0f);
        const float u3 = RandomRange(0.0001f, 0.9999f);
        const float u4 = RandomRange(0.0f, 1.0f);
        s_GaussianTable.emplace_back(std::sqrt(-2.0f * std::log(u3)) * std::cos(kTwoPi * u4),
                                     std::sqrt(-2.0f * std::log(u1)) * std::cos(kTwoPi * u2));
    }
    ++s_nTableFills;
    m_fModulateFactor = 1.0f;
    SetTotalBlurMapping(5, 4, 1e-4f, 5.0f);

    D3DCAPS9 caps{};
    m_nMaxSimultaneousTextures =
        SUCCEEDED(device->GetDeviceCaps(&caps)) ? std::clamp(int(caps.MaxSimultaneousTextures), 1, 8) : 1;
    m_Vertices.assign(size_t(6 * (4 + 2 * m_nMaxSimultaneousTextures)), 0.0f);
}

CRandomBlur::~CRandomBlur()
{
    ReleaseSaved();
    for (CManagedTexture*& target : m_pTargets)
        if (target) {
            DropReference(target);
            target = nullptr;
        }
    if (m_pKeptResult)
        DropReference(m_pKeptResult);
}

void CRandomBlur::Fail(unsigned line)
{
    LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, line);
    m_bValid = false;
}

IDirect3DTexture9* CRandomBlur::GetTarget(int index)
{
    if (index < 0)
        return nullptr;
    if (index < 2)
        return m_pTargets[index] ? m_pTargets[index]->GetTexture() : nullptr;
    if (index > kKeptResult || !m_pKeptResult)
        return nullptr;
    return m_pKeptResult->GetTexture();
}

DWORD CRandomBlur::GetTextureFVF(int count)
{
    if (count < 0 || count > 8) {
        LogPrint(&g_MainLog, "CRandomBlur::GetTextureFVF bad texture count %d.\n", count);
        return 0;
    }
    return DWORD(count) * 0x100;
}

void CRandomBlur::SetTotalBlurMapping(int steps, int iterations, float slope, float knee)
{
    s_nMaxSteps = steps;
    s_nMaxIterations = iterations;
    s_fSlope = slope;
    s_fKnee = knee;
}

void CRandomBlur::SetTotalBlur(int strength)
{
    m_nTotalBlur = strength;
    if (strength <= 0) {
        m_nSteps = m_nIterations = 0;
        m_fDisplacement = 0;
    } else if (float(strength) < s_fKnee) {
        const float t = float(strength), perKnee = 1.0f / s_fKnee;
        m_nSteps = int(float(s_nMaxSteps) * t * perKnee);
        m_nIterations = int(float(s_nMaxIterations) * t * perKnee);
        m_fDisplacement = 1e-6f;
    } else {
        m_nSteps = s_nMaxSteps;
        m_nIterations = s_nMaxIterations;
        m_fDisplacement = (float(strength) - s_fKnee) * s_fSlope + 1e-6f;
    }
}

void CRandomBlur::SetAdvancedParams(int steps, int iterations, float displacement)
{
    m_nSteps = std::max(steps, 0);
    m_nIterations = std::max(iterations, 0);
    m_fDisplacement = displacement;
}

void CRandomBlur::ReleaseSaved()
{
    if (m_pSavedTarget)
        m_pSavedTarget->Release();
    if (m_pSavedDepth)
        m_pSavedDepth->Release();
    m_pSavedTarget = m_pSavedDepth = nullptr;
}

bool CRandomBlur::SaveTargets()
{
    ReleaseSaved();
    if (FAILED(m_pDevice->GetRenderTarget(0, &m_pSavedTarget))) {
        m_pSavedTarget = nullptr;
        Fail(__LINE__);
    }
    const HRESULT depth = m_pDevice->GetDepthStencilSurface(&m_pSavedDepth);
    if (FAILED(depth)) {
        m_pSavedDepth = nullptr;
        if (depth != D3DERR_NOTFOUND)
            Fail(__LINE__);
    }
    if (FAILED(m_pDevice->GetViewport(&m_SavedViewport)))
        Fail(__LINE__);
    return m_bValid;
}

bool CRandomBlur::RestoreTargets()
{
    bool ok = true;
    if (m_pSavedTarget && FAILED(m_pDevice->SetRenderTarget(0, m_pSavedTarget)))
        ok = false;
    if (FAILED(m_pDevice->SetDepthStencilSurface(m_pSavedDepth)))
        ok = false;
    if (FAILED(m_pDevice->SetViewport(&m_SavedViewport)))
        ok = false;
    ReleaseSaved();
    return ok;
}

IDirect3DTexture9* CRandomBlur::Render()
{
    if (!m_bValid)
        return nullptr;
    CSavedBindings bindings(m_pDevice, unsigned(m_nMaxSimultaneousTextures));
    if (!SaveTargets()) {
        RestoreTargets();
        return nullptr;
    }
    const bool covered = m_bCoverageGiven;
    m_bCoverageGiven = false;
    const bool limited = m_bResultRegionGiven;
    m_bResultRegionGiven = false;
    m_DrawnRegions.clear();
    m_ResultCoverage = {m_QuadRect};
    m_bResultCoverageDue = false;
    if (m_nSteps == 0 || m_nIterations == 0 || std::fabs(m_fDisplacement) < 1e-7f) {
        m_CoveredKey.clear();
        if (D3DSURFACE_DESC desc{}; m_pSource && SUCCEEDED(m_pSource->GetLevelDesc(0, &desc)))
            m_ResultCoverage = covered ? m_Coverage : std::vector<RECT>{{0, 0, LONG(desc.Width), LONG(desc.Height)}};
        if (!RestoreTargets()) {
            Fail(__LINE__);
            return nullptr;
        }
        return m_pSource;
    }
    if (covered)
        return RenderCovered(limited);
    // A source told nothing of may have changed anywhere: the next Render
    // with coverage draws its kept result whole.
    m_CoveredKey.clear();
    // With a result region, what each pass must draw, from the last pass
    // back: the pixels the next pass samples for its own.
    const std::vector<std::vector<RECT>>& needed = NeededRegions(limited);
    RECT savedScissor{};
    if (limited)
        m_pDevice->GetScissorRect(&savedScissor);
    HRESULT hr = D3D_OK;
    for (int pass = 0; pass < m_nSteps && SUCCEEDED(hr); ++pass) {
        IDirect3DTexture9* from = pass == 0 ? m_pSource : GetTarget((pass + 1) % 2);
        IDirect3DTexture9* to = GetTarget(pass % 2);
        const std::vector<RECT>* regions = limited ? &needed[size_t(pass)] : nullptr;
        hr = to ? D3D_OK : E_FAIL;
        if (to && (!regions || !regions->empty()))
            hr = RenderPass(from, to, pass, regions);
        m_DrawnRegions.push_back(regions ? *regions : std::vector<RECT>{m_QuadRect});
    }
    if (limited)
        m_pDevice->SetScissorRect(&savedScissor);
    if (FAILED(hr)) {
        Fail(__LINE__);
        RestoreTargets();
        return nullptr;
    }
    if (!RestoreTargets()) {
        Fail(__LINE__);
        return nullptr;
    }
    return GetTarget((m_nSteps + 1) % 2);
}

const std::vector<RECT>& CRandomBlur::GetResultCoverage() const
{
    if (m_bResultCoverageDue) {
        m_bResultCoverageDue = false;
        UINT inWidth = m_nResultSourceWidth, inHeight = m_nResultSourceHeight;
        for (const std::vector<float>& offsets : m_ResultOffsets) {
            m_ResultCoverage = Reach(m_ResultCoverage, inWidth, inHeight, offsets);
            inWidth = UINT(m_QuadRect.right);
            inHeight = UINT(m_QuadRect.bottom);
        }
    }
    return m_ResultCoverage;
}

std::vector<std::vector<RECT>> CRandomBlur::PassRegions(const std::vector<RECT>& result) const
{
    std::vector<std::vector<RECT>> needed(size_t(std::max(m_nSteps, 1)));
    std::vector<RECT>& last = needed.back();
    for (const RECT& r : result) {
        const RECT c{std::max(r.left, m_QuadRect.left), std::max(r.top, m_QuadRect.top),
                     std::min(r.right, m_QuadRect.right), std::min(r.bottom, m_QuadRect.bottom)};
        if (c.left < c.right && c.top < c.bottom)
            last.push_back(c);
    }
    MergeCoverageRects(last);
    std::vector<float> offsets;
    for (int pass = m_nSteps - 1; pass > 0; --pass) {
        PassOffsets(pass, offsets);
        needed[size_t(pass - 1)] =
            Reach(needed[size_t(pass)], UINT(m_QuadRect.right), UINT(m_QuadRect.bottom), offsets, true);
    }
    return needed;
}

const std::vector<std::vector<RECT>>& CRandomBlur::NeededRegions(bool limited)
{
    static const std::vector<std::vector<RECT>> kNone;
    if (!limited)
        return kNone;
    const std::vector<DWORD> key = {DWORD(m_nSteps), DWORD(m_nIterations), FloatBits(m_fDisplacement), s_nTableFills,
                                    DWORD(m_QuadRect.right), DWORD(m_QuadRect.bottom)};
    const auto same = [](const std::vector<RECT>& a, const std::vector<RECT>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const RECT& p, const RECT& q) {
                   return p.left == q.left && p.top == q.top && p.right == q.right && p.bottom == q.bottom;
               });
    };
    if (key != m_NeededKey || !same(m_ResultRegion, m_NeededFor)) {
        m_Needed = PassRegions(m_ResultRegion);
        m_NeededFor = m_ResultRegion;
        m_NeededKey = key;
    }
    return m_Needed;
}

std::vector<RECT> CRandomBlur::GetSourceRegion(std::vector<RECT> rects, UINT sourceWidth, UINT sourceHeight) const
{
    const RECT source{0, 0, LONG(sourceWidth), LONG(sourceHeight)};
    if (m_nSteps == 0 || m_nIterations == 0 || std::fabs(m_fDisplacement) < 1e-7f)
        return rects;  // the result is the source
    if (sourceWidth == 0 || sourceHeight == 0)
        return {};
    // What the first pass draws: its pixel x samples the source near
    // u = x / width + offset, and a filter may take the next texel too
    // (mirroring at the edges only brings samples nearer); two texels more
    // for rounding.
    const std::vector<RECT> first = PassRegions(rects).front();
    std::vector<float> offsets;
    PassOffsets(0, offsets);
    double maxU = 0, maxV = 0;
    for (size_t k = 0; k + 1 < offsets.size(); k += 2) {
        maxU = std::max(maxU, double(std::fabs(offsets[k])));
        maxV = std::max(maxV, double(std::fabs(offsets[k + 1])));
    }
    const double w = m_QuadRect.right, h = m_QuadRect.bottom, W = sourceWidth, H = sourceHeight;
    std::vector<RECT> out;
    for (const RECT& r : first) {
        const RECT s{std::max(LONG(std::floor((r.left / w - maxU) * W)) - 3, source.left),
                     std::max(LONG(std::floor((r.top / h - maxV) * H)) - 3, source.top),
                     std::min(LONG(std::ceil((r.right / w + maxU) * W)) + 3, source.right),
                     std::min(LONG(std::ceil((r.bottom / h + maxV) * H)) + 3, source.bottom)};
        if (s.left < s.right && s.top < s.bottom)
            out.push_back(s);
    }
    MergeCoverageRects(out);
    return out;
}

void CRandomBlur::SetResultRegion(std::vector<RECT> rects)
{
    m_ResultRegion = std::move(rects);
    m_bResultRegionGiven = true;
}

void CRandomBlur::SetSourceCoverage(std::vector<RECT> rects)
{
    m_Coverage = std::move(rects);
    m_bCoverageGiven = true;
}

void CRandomBlur::PassOffsets(int pass, std::vector<float>& offsets) const
{
    // The pass's run of the shared table, centred on its mean so that the
    // picture does not move, plus the half texel that puts texels on pixels.
    const int n = m_nIterations;
    const size_t tableSize = s_GaussianTable.size();
    offsets.assign(size_t(n) * 2, 0.0f);
    if (tableSize == 0)
        return;
    float meanX = 0, meanY = 0;
    for (int k = 0; k < n; ++k) {
        const auto& e = s_GaussianTable[(size_t(pass) * size_t(n) + size_t(k)) % tableSize];
        meanX += e.first;
        meanY += e.second;
    }
    meanX /= float(n);
    meanY /= float(n);
    const float halfU = 0.5f / float(m_QuadRect.right), halfV = 0.5f / float(m_QuadRect.bottom);
    for (int k = 0; k < n; ++k) {
        const auto& e = s_GaussianTable[(size_t(pass) * size_t(n) + size_t(k)) % tableSize];
        offsets[size_t(k) * 2] = m_fDisplacement * (e.first - meanX) + halfU;
        offsets[size_t(k) * 2 + 1] = m_fDisplacement * (e.second - meanY) + halfV;
    }
}


namespace {

// One axis of a pass: target pixel x samples the input (m texels for the
// target's n pixels) at s = (x + 0.5) m / n + o texels for each copy's
// offset o in [lo, hi], and a filter takes texel floor(s - 0.5) and the next.
// Forward: the pixels whose samples take a texel of [a, b); backward: the
// texels the samples of pixels [a, b) take. Half a pixel more on each side
// holds either rule of where a pixel's centre lies, a twentieth of a texel
// the rounding (a filter's own is finer). Mirroring at the edges brings a
// sample beyond one back onto the texels next to it, read by the pixels
// next to it.
std::pair<LONG, LONG> AxisReach(LONG a, LONG b, double n, double m, double lo, double hi, bool backward)
{
    const double scale = m / n;
    const double kSlack = 0.5 * scale + 0.05;
    const LONG edge = LONG(std::ceil(std::max(std::fabs(lo), std::fabs(hi)) + scale)) + 3;
    if (2 * edge >= LONG(std::min(n, m)))
        return {0, LONG(backward ? m : n)};  // offsets this large reach round the mirror: no saving
    LONG first, last;
    if (backward) {
        first = LONG(std::floor((double(a) + 0.5) * scale + lo - 0.5 - kSlack));
        last = LONG(std::floor((double(b) - 0.5) * scale + hi - 0.5 + kSlack)) + 2;
        if (first < edge)
            first = 0, last = std::max(last, edge);
        if (last > LONG(m) - edge)
            first = std::min(first, LONG(m) - edge), last = LONG(m);
        return {std::max(first, LONG(0)), std::min(last, LONG(m))};
    }
    // A texel of [a, b) is taken where a - 0.5 <= s < b + 0.5.
    first = LONG(std::ceil((double(a) - 0.5 - hi - kSlack) / scale - 0.5));
    last = LONG(std::ceil((double(b) + 0.5 - lo + kSlack) / scale - 0.5));
    if (a < edge)
        first = 0, last = std::max(last, LONG(std::ceil(double(edge) / scale)) + 2);
    if (b > LONG(m) - edge)
        first = std::min(first, LONG(n) - LONG(std::ceil(double(edge) / scale)) - 2), last = LONG(n);
    return {std::max(first, LONG(0)), std::min(last, LONG(n))};
}

}  // namespace

std::vector<RECT> CRandomBlur::Reach(const std::vector<RECT>& changed, UINT inWidth, UINT inHeight,
                                     const std::vector<float>& offsets, bool backward) const
{
    const double w = double(m_QuadRect.right), h = double(m_QuadRect.bottom);
    double loU = 0, hiU = 0, loV = 0, hiV = 0;
    for (size_t k = 0; k + 1 < offsets.size(); k += 2) {
        const double u = double(offsets[k]) * inWidth, v = double(offsets[k + 1]) * inHeight;
        loU = k == 0 ? u : std::min(loU, u);
        hiU = k == 0 ? u : std::max(hiU, u);
        loV = k == 0 ? v : std::min(loV, v);
        hiV = k == 0 ? v : std::max(hiV, v);
    }
    std::vector<RECT> out;
    for (const RECT& r : changed) {
        if (r.left >= r.right || r.top >= r.bottom)
            continue;
        const auto [left, right] = AxisReach(r.left, r.right, w, inWidth, loU, hiU, backward);
        const auto [top, bottom] = AxisReach(r.top, r.bottom, h, inHeight, loV, hiV, backward);
        if (left < right && top < bottom)
            out.push_back({left, top, right, bottom});
    }
    MergeCoverageRects(out);
    return out;
}

std::vector<DWORD> CRandomBlur::CoveredKey(UINT sourceWidth, UINT sourceHeight)
{
    // Whatever makes a pass draw other pixels from the same input.
    const float weight = m_bModulate ? m_fModulateFactor / float(m_nIterations) : 1.0f / float(m_nIterations);
    std::vector<DWORD> key = {DWORD(m_nSteps),
                              DWORD(m_nIterations),
                              FloatBits(m_fDisplacement),
                              FloatBits(weight),
                              s_nTableFills,
                              sourceWidth,
                              sourceHeight,
                              DWORD(reinterpret_cast<uintptr_t>(m_pSource)),
                              DWORD(uint64_t(reinterpret_cast<uintptr_t>(m_pSource)) >> 32)};
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    const int stages = std::min(m_nIterations, m_nMaxSimultaneousTextures);
    for (int stage = 0; stage < stages; ++stage)
        for (D3DSAMPLERSTATETYPE type : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER})
            key.push_back(rsm->GetSamplerState(DWORD(stage), type));
    for (CManagedTexture* target : {m_pTargets[0], m_pTargets[1], m_pKeptResult})
        key.push_back(target ? target->GetCreationCount() : 0);
    return key;
}

IDirect3DTexture9* CRandomBlur::RenderCovered(bool limited)
{
    if (m_nSteps > 2 && !m_pKeptResult) {
        m_pKeptResult = new CManagedTexture(UINT(m_QuadRect.right), UINT(m_QuadRect.bottom), m_TargetFormat,
                                            D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
        m_pKeptResult->AddRef();
    }
    D3DSURFACE_DESC desc{};
    if (!m_pSource || FAILED(m_pSource->GetLevelDesc(0, &desc)) || desc.Width == 0 || desc.Height == 0) {
        Fail(__LINE__);
        RestoreTargets();
        return nullptr;
    }
    // Created before the key is taken, so that a target lost since the
    // last Render shows in its count.
    for (int pass = 0; pass < m_nSteps; ++pass)
        if (!GetTarget(CoveredTarget(pass))) {
            Fail(__LINE__);
            RestoreTargets();
            return nullptr;
        }
    std::vector<DWORD> key = CoveredKey(desc.Width, desc.Height);
    if (key != m_CoveredKey || m_Stale.size() != size_t(m_nSteps))
        m_Stale.assign(size_t(m_nSteps), {m_QuadRect});  // nothing the targets hold is known
    m_CoveredKey.clear();  // until every pass is drawn

    RECT savedScissor{};
    m_pDevice->GetScissorRect(&savedScissor);
    // A kept pass's pixels change where the source changed, grown by each
    // pass's reach; the pixels it must redraw are those and the ones it left
    // stale before. With a result region it draws only what that needs: the
    // pixels the next pass samples for its own, the last pass the region.
    std::vector<RECT> changed = m_Coverage;
    changed.insert(changed.end(), m_PreviousCoverage.begin(), m_PreviousCoverage.end());
    // By rows: a rectangle and last frame's one at almost the same place
    // come together, and the merges find their partners after short scans.
    std::sort(changed.begin(), changed.end(), [](const RECT& a, const RECT& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    // A caster that stood still gives this frame's rectangle and last
    // frame's alike, side by side after the sort: the merges would take the
    // second into the first without a change and scan again, so it goes now.
    changed.erase(std::unique(changed.begin(), changed.end(),
                              [](const RECT& a, const RECT& b) {
                                  return a.left == b.left && a.top == b.top && a.right == b.right &&
                                         a.bottom == b.bottom;
                              }),
                  changed.end());
    const std::vector<std::vector<RECT>>& needed = NeededRegions(limited);
    const int firstKept = FirstKeptPass();
    UINT inWidth = desc.Width, inHeight = desc.Height;
    m_ResultOffsets.resize(size_t(m_nSteps));
    m_DrawnRegions.assign(size_t(m_nSteps), {});
    for (int pass = 0; pass < m_nSteps; ++pass) {
        PassOffsets(pass, m_ResultOffsets[size_t(pass)]);
        changed = Reach(changed, inWidth, inHeight, m_ResultOffsets[size_t(pass)]);
        inWidth = UINT(m_QuadRect.right);
        inHeight = UINT(m_QuadRect.bottom);
        if (pass < firstKept)
            continue;
        std::vector<RECT>& stale = m_Stale[size_t(pass)];
        std::vector<RECT> dirty = changed;  // merged by Reach
        if (!stale.empty()) {
            dirty.insert(dirty.end(), stale.begin(), stale.end());
            MergeCoverageRects(dirty);
        }
        std::vector<RECT>& region = m_DrawnRegions[size_t(pass)];
        if (limited) {
            region = IntersectRects(dirty, needed[size_t(pass)]);
            MergeCoverageRects(region);
            // Left stale: what was dirty and is not needed, and what the
            // merged region drew outside the needed pixels (it may have
            // sampled stale pixels of the pass before).
            dirty.insert(dirty.end(), region.begin(), region.end());
            stale = SubtractRects(dirty, needed[size_t(pass)]);
            MergeCoverageRects(stale);
        } else {
            region = std::move(dirty);  // all of it drawn: nothing left stale
            stale.clear();
        }
    }
    // The passes before the first kept one keep nothing from frame to
    // frame: each is drawn, from this frame's source, wherever the next one
    // samples for what it draws.
    for (int pass = firstKept - 1; pass >= 0; --pass)
        m_DrawnRegions[size_t(pass)] = Reach(m_DrawnRegions[size_t(pass) + 1], UINT(m_QuadRect.right),
                                             UINT(m_QuadRect.bottom), m_ResultOffsets[size_t(pass) + 1], true);
    HRESULT hr = D3D_OK;
    for (int pass = 0; pass < m_nSteps && SUCCEEDED(hr); ++pass)
        if (!m_DrawnRegions[size_t(pass)].empty())
            hr = RenderPass(pass == 0 ? m_pSource : GetTarget(CoveredTarget(pass - 1)), GetTarget(CoveredTarget(pass)),
                            pass, &m_DrawnRegions[size_t(pass)]);
    m_pDevice->SetScissorRect(&savedScissor);
    if (FAILED(hr)) {
        Fail(__LINE__);
        RestoreTargets();
        return nullptr;
    }
    m_PreviousCoverage = m_Coverage;
    m_ResultCoverage = m_Coverage;
    m_bResultCoverageDue = true;
    m_nResultSourceWidth = desc.Width;
    m_nResultSourceHeight = desc.Height;
    m_CoveredKey = std::move(key);
    if (!RestoreTargets()) {
        Fail(__LINE__);
        return nullptr;
    }
    return GetTarget(CoveredTarget(m_nSteps - 1));
}

HRESULT CRandomBlur::RenderPass(IDirect3DTexture9* source, IDirect3DTexture9* target, int pass,
                                const std::vector<RECT>* regions)
{
    IDirect3DSurface9* surface = nullptr;
    HRESULT hr = target->GetSurfaceLevel(0, &surface);
    if (SUCCEEDED(hr)) {
        hr = m_pDevice->SetRenderTarget(0, surface);
        surface->Release();
    }
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetDepthStencilSurface(nullptr);
    if (FAILED(hr)) {
        Fail(__LINE__);
        return hr;
    }
    if (FAILED(m_pDevice->SetViewport(&m_BlurViewport))) {
        D3DSURFACE_DESC desc{};
        if (source)
            source->GetLevelDesc(0, &desc);
        LogPrint(&g_MainLog, "ViewPort.W = %i, ViewPort.H = %i \n", int(m_BlurViewport.Width),
                 int(m_BlurViewport.Height));
        LogPrint(&g_MainLog, " Texture.W = %i,  Texture.H = %i \n", int(desc.Width), int(desc.Height));
        Fail(__LINE__);
        return D3D_OK;  // nothing drawn, but the frame goes on
    }
    // One draw covers every pixel of the pass; on a target without alpha,
    // adding it to cleared black gives the bytes it has alone, so neither
    // the clear nor the blending is needed (a saving of about a tenth).
    const int n = m_nIterations;
    const bool oneDraw = n == 1 || (m_nMaxSimultaneousTextures >= 2 && m_nMaxSimultaneousTextures >= n);
    const bool accumulate = !oneDraw || !HasNoAlpha(m_TargetFormat);
    if (!regions && accumulate)
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);

    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->PushStates();
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, accumulate ? TRUE : FALSE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_SCISSORTESTENABLE, regions ? TRUE : FALSE);

    std::vector<float> offsets;
    PassOffsets(pass, offsets);
    float weight = 1.0f / float(n);
    if (m_bModulate)
        weight *= m_fModulateFactor;

    // Each region is cleared and drawn whole before the next, the quad the
    // same as for the whole target so that sampling is the same.
    const size_t count = regions ? regions->size() : 1;
    const auto StartRegion = [&](size_t r) {
        if (!regions)
            return;
        const RECT& area = (*regions)[r];
        const D3DRECT clear{area.left, area.top, area.right, area.bottom};
        m_pDevice->SetScissorRect(&area);
        if (accumulate)
            m_pDevice->Clear(1, &clear, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
    };
    hr = D3D_OK;
    if (oneDraw) {
        // The same draw in every region: its states and vertices set once.
        if (n == 1)
            SetUpSingle(source, offsets[0], offsets[1], weight);
        else
            SetUpMultiple(source, reinterpret_cast<const float(*)[2]>(offsets.data()), n, weight);
        for (size_t r = 0; r < count && SUCCEEDED(hr); ++r) {
            StartRegion(r);
            hr = DrawQuad(n);
        }
        UnbindCopies(n);
        rsm->PopStates();
        return hr;
    }
    for (size_t r = 0; r < count && SUCCEEDED(hr); ++r) {
        StartRegion(r);
        for (int k = 0; k < n && SUCCEEDED(hr);) {
            const int remaining = n - k;
            if (remaining < 2 || m_nMaxSimultaneousTextures < 2) {
                hr = DrawSingle(source, offsets[size_t(k) * 2], offsets[size_t(k) * 2 + 1], weight);
                ++k;
            } else {
                const int group = std::min(remaining, m_nMaxSimultaneousTextures);
                hr = DrawMultiple(source, reinterpret_cast<const float(*)[2]>(&offsets[size_t(k) * 2]), group,
                                  weight);
                k += group;
            }
        }
    }
    rsm->PopStates();
    return hr;
}

namespace {

// The quad's six corners: left-top, right-top, right-bottom, then
// left-top, right-bottom, left-bottom; (cornerX, cornerY) in 0..1.
const float kCorners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};

void SetCommonStates(CRenderStateManager* rsm, IDirect3DDevice9* device)
{
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_DEPTHBIAS, 0);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
}

void SetStageSampling(CRenderStateManager* rsm, IDirect3DDevice9* device, DWORD stage, IDirect3DTexture9* source)
{
    device->SetTexture(stage, source);
    rsm->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    rsm->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    rsm->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    rsm->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

}  // namespace

HRESULT CRandomBlur::DrawSingle(IDirect3DTexture9* source, float u, float v, float weight)
{
    SetUpSingle(source, u, v, weight);
    const HRESULT hr = DrawQuad(1);
    UnbindCopies(1);
    return hr;
}

HRESULT CRandomBlur::DrawMultiple(IDirect3DTexture9* source, const float (*offsets)[2], int count, float weight)
{
    if (count < 2 || count > m_nMaxSimultaneousTextures)
        return E_FAIL;
    SetUpMultiple(source, offsets, count, weight);
    const HRESULT hr = DrawQuad(count);
    UnbindCopies(count);
    return hr;
}

HRESULT CRandomBlur::DrawQuad(int count)
{
    if (count < 2)
        return m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_Vertices.data(), 6 * sizeof(float));
    const UINT stride = UINT(4 + 2 * m_nMaxSimultaneousTextures);
    return m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_Vertices.data(), stride * sizeof(float));
}

void CRandomBlur::UnbindCopies(int count)
{
    for (int stage = 0; stage < count; ++stage)
        m_pDevice->SetTexture(DWORD(stage), nullptr);
}

void CRandomBlur::SetUpSingle(IDirect3DTexture9* source, float u, float v, float weight)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    const float w = float(m_QuadRect.right), h = float(m_QuadRect.bottom);
    float* out = m_Vertices.data();
    for (const auto& c : kCorners) {
        *out++ = c[0] * w;
        *out++ = c[1] * h;
        *out++ = 0.0f;
        *out++ = 1.0f;
        *out++ = u + c[0];
        *out++ = v + c[1];
    }
    SetStageSampling(rsm, m_pDevice, 0, source);
    const DWORD factor = WeightByte(weight);
    rsm->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(255, factor, factor, factor));
    if (std::fabs(1.0f - weight) < 1e-5f) {
        rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    } else {
        rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        rsm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    }
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    SetCommonStates(rsm, m_pDevice);
    m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
}

void CRandomBlur::SetUpMultiple(IDirect3DTexture9* source, const float (*offsets)[2], int count, float weight)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    const int stride = 4 + 2 * m_nMaxSimultaneousTextures;
    const float w = float(m_QuadRect.right), h = float(m_QuadRect.bottom);
    std::fill(m_Vertices.begin(), m_Vertices.end(), 0.0f);
    for (int i = 0; i < 6; ++i) {
        float* out = &m_Vertices[size_t(i * stride)];
        out[0] = kCorners[i][0] * w;
        out[1] = kCorners[i][1] * h;
        out[2] = 0.0f;
        out[3] = 1.0f;
        for (int j = 0; j < count; ++j) {
            out[4 + 2 * j] = offsets[j][0] + kCorners[i][0];
            out[5 + 2 * j] = offsets[j][1] + kCorners[i][1];
        }
    }
    const DWORD factor = WeightByte(weight);
    rsm->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(factor, factor, factor, factor));
    for (int stage = 0; stage < count; ++stage) {
        SetStageSampling(rsm, m_pDevice, DWORD(stage), source);
        if (stage == 0) {
            rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            rsm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        } else {
            // current + current alpha (the weight) x this copy
            rsm->SetTextureStageState(DWORD(stage), D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
            rsm->SetTextureStageState(DWORD(stage), D3DTSS_COLORARG1, D3DTA_CURRENT);
            rsm->SetTextureStageState(DWORD(stage), D3DTSS_COLORARG2, D3DTA_TEXTURE);
        }
        rsm->SetTextureStageState(DWORD(stage), D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        rsm->SetTextureStageState(DWORD(stage), D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    }
    if (count < 8) {
        rsm->SetTextureStageState(DWORD(count), D3DTSS_COLOROP, D3DTOP_DISABLE);
        rsm->SetTextureStageState(DWORD(count), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    SetCommonStates(rsm, m_pDevice);
    m_pDevice->SetFVF(D3DFVF_XYZRHW | GetTextureFVF(m_nMaxSimultaneousTextures));
}
