// The product scene's pictures. u, v run 0..1 over each texture, rows from
// the top; colours are made for a blue dusk with warm lamp light.
#include "Textures.h"

#include "Geometry.h"

#include <algorithm>
#include <cmath>

namespace scenegen {

using texgen::Argb;
using texgen::Fbm;
using texgen::Hash;
using texgen::Lattice;

namespace {

constexpr float kPi = 3.14159265358979f;

// t isn't clamped here, so a weight outside 0..1 carries the result past a or b.
float Mix(float a, float b, float t) { return a + (b - a) * t; }
// Cubic ease from 0 at e0 to 1 at e1, flat at both ends. The edges may be given in falling order,
// which turns the ramp round: Smooth(0, -10, -5) is 0.5. Equal edges would divide by zero.
float Smooth(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// The shared loop behind most pictures here: f gets the pixel centre as u, v plus the pixel's own
// x, y and returns the packed colour. Centres keep u and v strictly inside 0..1; a width of 4
// gives 0.125, 0.375, 0.625 and 0.875. Code such as static_cast<int>(u * n) can therefore count on
// an index below n. The pixel numbers serve effects that must hit single pixels, such as sparkles.
template <class F>
Pixels Fill(int w, int h, F f)
{
    // The pictures built without Fill (twigs, grass, snowflakes) start from a cleared picture and
    // draw over it instead.
    Pixels p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.At(x, y) = f((static_cast<float>(x) + 0.5f) / static_cast<float>(w),
                           (static_cast<float>(y) + 0.5f) / static_cast<float>(h), x, y);
    return p;
}

// Draws a soft line into an alpha/colour picture (for twigs and grass).
void Stroke(Pixels& p, float x0, float y0, float x1, float y1, float width, float r, float g, float b)
{
    // The stroke reaches width + 0.5 from its line, so a margin of width + 1 holds every pixel it
    // can touch.
    const float minX = std::min(x0, x1) - width - 1, maxX = std::max(x0, x1) + width + 1;
    const float minY = std::min(y0, y1) - width - 1, maxY = std::max(y0, y1) + width + 1;
    // The floor on the squared length keeps a zero-length stroke from dividing by zero; t then
    // becomes 0 and a round dot is drawn.
    const float dx = x1 - x0, dy = y1 - y0, len2 = std::max(dx * dx + dy * dy, 1e-6f);
    // Clamping the loop to the picture crops strokes that run off it, as the grass blades rooted
    // on the bottom edge do.
    for (int y = std::max(0, static_cast<int>(minY)); y <= std::min(p.height - 1, static_cast<int>(maxY)); ++y)
        for (int x = std::max(0, static_cast<int>(minX)); x <= std::min(p.width - 1, static_cast<int>(maxX)); ++x) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            // Position of the nearest point on the line, 0 at the start and 1 at the end. The
            // clamp is what rounds the two ends.
            const float t = std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0f, 1.0f);
            const float ex = px - (x0 + t * dx), ey = py - (y0 + t * dy);
            const float d = std::sqrt(ex * ex + ey * ey);
            // Tapers to half the width at the far end, so the direction of a stroke matters: roots
            // go first, tips second.
            const float w = width * (1.0f - 0.5f * t);
            // Here width acts as a half-width with a one pixel soft edge: with w = 2 the coverage
            // is 1 up to a distance of 1.5 and 0 from 2.5.
            const float a = std::clamp(w + 0.5f - d, 0.0f, 1.0f);
            if (a <= 0)
                continue;
            const uint32_t old = p.At(x, y);
            const float oa = static_cast<float>(old >> 24) / 255.0f;
            // The stronger coverage wins instead of the sum, so soft edges that overlap don't
            // build up. The colour is simply the newest stroke's, which makes drawing order matter
            // where strokes cross.
            const float na = std::max(oa, a);
            p.At(x, y) = Argb(na, r, g, b);
        }
}

}  // namespace

Pixels SnowTexture(int size)
{
    return Fill(size, size, [](float u, float v, int x, int y) {
        const float broad = Fbm(u, v, 4, 4, 101);
        const float fine = Fbm(u, v, 32, 2, 103);
        // The hash takes the pixel numbers, not u and v, so a sparkle is exactly one pixel.
        // Roughly one pixel in 997 gets it if the hash spreads evenly, about 66 in a 256 by 256
        // picture.
        const float sparkle = (Hash(x, y, 107) % 997) == 0 ? 0.12f : 0.0f;
        const float t = 0.9f + 0.07f * broad + 0.04f * fine + sparkle;
        // Blue has the largest factor and can pass 1 on a bright pixel, hence the limit.
        return Argb(1, t * 0.96f, t * 0.98f, std::min(1.0f, t * 1.03f));
    });
}

Pixels PlasterTexture(int size, float r, float g, float b, uint32_t seed)
{
    return Fill(size, size, [=](float u, float v, int, int) {
        // One factor scales the three channels, so the noise changes brightness but keeps the
        // tint. The second noise uses seed + 9: the village's seeds 601, 603 and 605 pair with
        // 610, 612 and 614 and share none.
        const float n = 0.88f + 0.12f * Fbm(u, v, 8, 4, seed) - 0.05f * Fbm(u, v, 32, 2, seed + 9);
        return Argb(1, r * n, g * n, b * n);
    });
}

Pixels PlanksTexture(int size, bool vertical)
{
    return Fill(size, size, [=](float u, float v, int, int) {
        // The rest of the code works in board terms, across and along, so one recipe serves both
        // directions.
        const float across = vertical ? u : v, along = vertical ? v : u;
        const int boards = 8;
        // Lies in 0..7, because across stays below 1.
        const int board = static_cast<int>(across * boards);
        const float inBoard = across * boards - static_cast<float>(board);
        // The first 6 percent of a board is the dark joint. In a 256 pixel picture a board is 32
        // pixels wide and the joint 2; in a 128 pixel picture it's 1 of 16.
        const float gap = inBoard < 0.06f ? 0.45f : 1.0f;
        // Keyed by the board number alone, so a board has one tone over its full length, from 0.85
        // to 1.10.
        const float tone = 0.85f + 0.25f * Lattice(board, 3, 201);
        const float grain = 0.8f + 0.2f * Fbm(vertical ? u * 0.25f : u, vertical ? v : v * 0.25f, 16, 3, 203 + board,
                                              vertical ? 1 : 1);
        // The phase moves on by 1.7 radians per board, which keeps the light and dark bands of
        // neighbours from lining up across a joint.
        const float knot = 0.9f + 0.1f * std::sin(along * 40.0f + static_cast<float>(board) * 1.7f);
        const float t = tone * grain * knot * gap;
        return Argb(1, 0.46f * t, 0.31f * t, 0.19f * t);
    });
}

Pixels BricksTexture(int size)
{
    return Fill(size, size, [](float u, float v, int, int) {
        const int rows = 12, columns = 5;
        const int row = static_cast<int>(v * rows);
        // Odd rows move by half a brick for the running bond. With u = 0.95 in row 1, fu is 4.75 +
        // 0.5 = 5.25: a quarter of the way into brick 5.
        const float fu = u * columns + (row % 2 ? 0.5f : 0.0f);
        const float cu = fu - std::floor(fu), cv = v * rows - static_cast<float>(row);
        // A border on the four sides of each brick, so a joint is made of two neighbours' borders:
        // 8 percent of a brick's width upright and 16 percent of its height lying.
        const bool mortar = cu < 0.04f || cu > 0.96f || cv < 0.08f || cv > 0.92f;
        const int brick = static_cast<int>(std::floor(fu)) + row * 17;
        // One value per brick. Below it goes fully into red, 0.4 of it into green and not at all
        // into blue, so bricks differ in redness and not just in brightness.
        const float tone = Lattice(brick, row, 205) * 0.22f;
        const float grain = Fbm(u, v, 16, 3, 207) * 0.15f;
        // Mortar gets the grain but not the brick's tone, otherwise the joints would change shade
        // from brick to brick.
        if (mortar)
            return Argb(1, 0.72f + grain, 0.70f + grain, 0.68f + grain);
        return Argb(1, 0.50f + tone + grain, 0.22f + tone * 0.4f + grain, 0.16f + grain);
    });
}

Pixels RoofSnowTexture(int size)
{
    return Fill(size, size, [](float u, float v, int x, int y) {
        // Same recipe as SnowTexture with its own seeds and a denser sparkle, one hash in 701, so
        // roof and ground don't show the same pattern.
        const float drift = 0.9f + 0.08f * Fbm(u, v, 4, 4, 301) + 0.03f * Fbm(u, v, 32, 2, 303);
        const float sparkle = (Hash(x, y, 305) % 701) == 0 ? 0.1f : 0.0f;
        const float t = drift + sparkle;
        return Argb(1, t * 0.97f, t * 0.98f, std::min(1.0f, t * 1.02f));
    });
}

Pixels WindowTexture(int size, bool lit)
{
    return Fill(size, size, [=](float u, float v, int, int) {
        const float frame = 0.09f, bar = 0.035f;
        const bool inFrame = u < frame || u > 1 - frame || v < frame || v > 1 - frame;
        // The cross bar sits at v = 0.45, a little above the middle, as v counts down from the
        // top.
        const bool inBar = std::fabs(u - 0.5f) < bar || std::fabs(v - 0.45f) < bar;
        // The frame is tested before the light, so bars stay free of glow. The lit picture is
        // drawn by a purely emissive material in the village, so these colours show as they are,
        // without lamp or dusk light on them.
        if (inFrame || inBar)
            return lit ? Argb(1, 0.30f, 0.20f, 0.12f) : Argb(1, 0.82f, 0.82f, 0.80f);
        if (lit) {
            // Warm room light, brightest low in the middle; curtains at the sides.
            const float d = std::hypot((u - 0.5f) * 1.2f, (v - 0.65f));
            // Falls from 1 at the brightest point towards 0.55. The top corner of the pane, u = v
            // = 0.09, lies at d = 0.75 and gets about 0.66.
            const float glow = 1.0f - 0.45f * std::min(d, 1.0f);
            const float curtain = (u < 0.22f || u > 0.78f) ? 0.75f : 1.0f;
            const float n = 0.95f + 0.05f * Fbm(u, v, 8, 2, 311);
            return Argb(1, glow * curtain * n, 0.78f * glow * curtain * n, 0.42f * glow * curtain * n);
        }
        // A sky reflection: at the top edge the ramp is full and reflect is 1, at the bottom left
        // corner it falls to 0.6.
        const float reflect = 0.6f + 0.4f * Smooth(0.0f, 1.0f, 1.0f - v + 0.3f * u);
        return Argb(1, 0.16f * reflect, 0.24f * reflect, 0.38f * reflect);
    });
}

Pixels DoorTexture(int size)
{
    return Fill(size, size, [](float u, float v, int, int) {
        // No frame along the bottom: the leaf runs down to the sill.
        const bool frame = u < 0.07f || u > 0.93f || v < 0.05f;
        // Two columns either side of the middle rail times two height ranges give four panels.
        const bool panel = std::fabs(u - 0.5f) > 0.08f && std::fabs(u - 0.5f) < 0.38f &&
                           ((v > 0.12f && v < 0.45f) || (v > 0.55f && v < 0.9f));
        const float grain = 0.85f + 0.15f * Fbm(u * 0.3f, v, 16, 3, 321);
        const float t = (frame ? 0.7f : panel ? 0.85f : 1.0f) * grain;
        // The knob is returned ahead of the wood colour so that it covers the panel below. In the
        // 64 pixel door its radius is about 2 pixels.
        const bool knob = std::hypot((u - 0.82f) * 1.0f, v - 0.55f) < 0.03f;
        if (knob)
            return Argb(1, 0.85f, 0.72f, 0.35f);
        return Argb(1, 0.36f * t, 0.16f * t, 0.10f * t);
    });
}

Pixels FirTexture(int size, bool decorated)
{
    // u around the cone, v from its top (0) to its rim (1): needles, snow
    // lying on the upper side of each tier.
    return Fill(size, size, [=](float u, float v, int x, int y) {
        // Needle brightness; it blends the dark and light greens below and also shades the snow a
        // little, so the needles show through as texture.
        const float needles = 0.55f + 0.45f * Fbm(u, v, 32, 3, 401, 4);
        const float clumps = Fbm(u, v, 8, 3, 403);
        // The height term favours the top of a tier. With clumps at 0.5 the sum is 0.75 at v = 0,
        // fully white, but 0.4 at the rim, which is bare green.
        const float snow = Smooth(0.45f, 0.7f, clumps + 0.35f * (1.0f - v) - 0.1f);
        float r = Mix(0.07f, 0.13f, needles), g = Mix(0.16f, 0.30f, needles), b = Mix(0.10f, 0.16f, needles);
        const float s = 0.82f + 0.15f * needles;
        r = Mix(r, s * 0.95f, snow);
        g = Mix(g, s * 0.98f, snow);
        b = Mix(b, s, snow);
        // Bulbs are left out where snow covers more than half, as if buried.
        if (decorated && snow < 0.5f) {
            // Dividing by 6 gives the pixels of a 6 by 6 cell one shared hash, so they agree on
            // whether there is a bulb and on its colour.
            const uint32_t h = Hash(x / 6, y / 6, 407);
            const float cx = static_cast<float>(x % 6) - 2.5f, cy = static_cast<float>(y % 6) - 2.5f;
            // About one cell in nine has a bulb. Offsets from the cell centre are 0.5, 1.5 and
            // 2.5: 1.5 squared twice is 4.5 and passes, 2.5 and 0.5 make 6.5 and fail, so a bulb
            // is the middle 4 by 4 pixels.
            if (h % 9 == 0 && cx * cx + cy * cy < 5.0f) {
                static const float bulbs[4][3] = {{1.0f, 0.2f, 0.15f}, {1.0f, 0.85f, 0.3f}, {0.3f, 0.6f, 1.0f},
                                                  {1.0f, 0.55f, 0.15f}};
                // Takes higher bits than the low ones so that the colour isn't tied to the
                // divisibility test above.
                const float* c = bulbs[(h >> 8) % 4];
                return Argb(1, c[0], c[1], c[2]);
            }
        }
        return Argb(1, r, g, b);
    });
}

Pixels BarkTexture(int size, bool birch)
{
    return Fill(size, size, [=](float u, float v, int, int) {
        const float ridges = Fbm(u, v, 16, 3, 411, 8);
        if (birch) {
            const float mark = Fbm(u, v, 8, 3, 413, 1);
            // A birch mark needs two things at once: a high patch of noise, and the first quarter
            // of one of 24 cycles down the trunk. The cycles are shifted by a random phase in each
            // of six upright strips, which breaks the marks into short dashes instead of rings.
            const bool dark = mark > 0.62f && std::fmod(v * 24.0f + Lattice(static_cast<int>(u * 6), 0, 415) * 3, 1.0f) < 0.25f;
            const float t = 0.85f + 0.12f * ridges;
            return dark ? Argb(1, 0.12f, 0.11f, 0.10f) : Argb(1, 0.88f * t, 0.87f * t, 0.84f * t);
        }
        const float t = 0.55f + 0.45f * ridges;
        return Argb(1, 0.30f * t, 0.22f * t, 0.16f * t);
    });
}

Pixels TwigsTexture(int size, uint32_t seed)
{
    // A bare crown: branches grown from the trunk at the bottom middle,
    // forking upwards, with frost on them.
    Pixels p(size, size);
    // The clear pixels have alpha 0 but a twig-like colour. Texture filtering averages neighbours,
    // and black here would leave dark fringes round the twigs.
    for (uint32_t& c : p.argb)
        c = Argb(0, 0.45f, 0.42f, 0.40f);
    // One pending branch: its start in pixels, its direction in radians with y pointing down (so
    // -pi/2 is up), and its size. depth counts forks from the trunk.
    struct Branch {
        float x, y, angle, length, width;
        int depth;
    };
    // In a 256 pixel picture the trunk is 82 pixels long and starts on the bottom edge.
    std::vector<Branch> stack{{size * 0.5f, size * 1.0f, -kPi / 2, size * 0.32f, size * 0.022f, 0}};
    // Numbers the branches in the order they leave the stack and feeds the random lookup. Changing
    // the order of pushes or pops gives a different tree from the same seed.
    uint32_t n = 0;
    while (!stack.empty()) {
        const Branch b = stack.back();
        stack.pop_back();
        const float x1 = b.x + std::cos(b.angle) * b.length, y1 = b.y + std::sin(b.angle) * b.length;
        // 0.35, 0.5 and 0.65 for the first three levels, then 0.9: thin twigs are nearly white,
        // the trunk stays brown.
        const float frost = b.depth >= 3 ? 0.9f : 0.35f + 0.15f * static_cast<float>(b.depth);
        // The lower limit keeps the thinnest twigs visible; at 256 pixels it takes effect from
        // depth 5.
        Stroke(p, b.x, b.y, x1, y1, std::max(b.width, 0.6f), Mix(0.22f, 0.85f, frost), Mix(0.18f, 0.87f, frost),
               Mix(0.15f, 0.92f, frost));
        // Depth 6 is drawn but doesn't fork, which ends the loop. The levels hold 1, 3, 9, 18, 36,
        // 72 and 144 branches, 283 strokes in total.
        if (b.depth >= 6)
            continue;
        const int forks = b.depth < 2 ? 3 : 2;
        for (int i = 0; i < forks; ++i) {
            const float r = Lattice(static_cast<int>(n++), b.depth, seed);
            // Three forks fan out at -0.75, 0 and 0.75 radians, two at -0.375 and 0.375, each with
            // up to 0.25 of jitter either way.
            const float spread = (static_cast<float>(i) - (forks - 1) * 0.5f) * 0.75f + (r - 0.5f) * 0.5f;
            stack.push_back({x1, y1, b.angle + spread, b.length * (0.62f + 0.15f * r), b.width * 0.62f, b.depth + 1});
        }
    }
    return p;
}

Pixels DryGrassTexture(int size)
{
    Pixels p(size, size);
    // Grass coloured but fully clear, for the same filtering reason as in TwigsTexture.
    for (uint32_t& c : p.argb)
        c = Argb(0, 0.55f, 0.48f, 0.30f);
    const float s = static_cast<float>(size);
    for (int i = 0; i < 70; ++i) {
        // Three independent numbers per blade, told apart by the middle argument: root, lean and
        // height. r1 also sets the brightness, so blades leaning right are the lighter ones.
        const float r0 = Lattice(i, 1, 421), r1 = Lattice(i, 2, 421), r2 = Lattice(i, 3, 421);
        const float x0 = s * (0.15f + 0.7f * r0);
        const float x1 = x0 + (r1 - 0.5f) * s * 0.5f;
        // Measured from the top of the picture: tips lie between 5 and 50 percent down, so blades
        // fill at least half the height.
        const float top = s * (0.05f + 0.45f * r2);
        const float t = 0.7f + 0.3f * r1;
        Stroke(p, x0, s, x1, top, s * 0.008f + 0.5f, 0.62f * t, 0.52f * t, 0.30f * t);
    }
    return p;
}

Pixels MetalTexture(int size)
{
    return Fill(size, size, [](float u, float v, int, int) {
        const float t = 0.75f + 0.25f * Fbm(u, v, 8, 3, 431);
        return Argb(1, 0.16f * t, 0.16f * t, 0.18f * t);
    });
}

Pixels BumpTexture(int size)
{
    // Red and green tilt the reflection (0.5 is flat); the slopes of one
    // smooth noise, so the tilt follows a surface rather than two noises.
    return Fill(size, size, [size](float u, float v, int, int) {
        // One texel, the distance over which the slopes are taken.
        const float step = 1.0f / static_cast<float>(size);
        const float h = Fbm(u, v, 8, 3, 457);
        // The three samples must use the same seed and settings, as the difference is the slope of
        // one surface. At size 64 a rise of 0.02 over one texel becomes 0.02 * 64 / 8 = 0.16, so
        // red is 0.66.
        const float du = (Fbm(u + step, v, 8, 3, 457) - h) * static_cast<float>(size) / 8.0f;
        const float dv = (Fbm(u, v + step, 8, 3, 457) - h) * static_cast<float>(size) / 8.0f;
        return Argb(1, std::clamp(0.5f + du, 0.0f, 1.0f), std::clamp(0.5f + dv, 0.0f, 1.0f), 1);
    });
}

Pixels GlassTexture(int size)
{
    return Fill(size, size, [](float u, float v, int, int) {
        const float d = std::hypot(u - 0.5f, v - 0.5f) * 2.0f;
        // Full brightness in the middle, 0.65 at the edge midpoints and beyond; the limit keeps
        // the corners from getting darker still.
        const float t = 1.0f - 0.35f * std::min(d, 1.0f);
        return Argb(1, t, 0.86f * t, 0.55f * t);
    });
}

Pixels HaloTexture(int size)
{
    return Fill(size, size, [](float u, float v, int, int) {
        // Holding d at 1 matters outside the circle: the squared term below would grow again there
        // and light up the corners.
        const float d = std::min(1.0f, std::hypot(u - 0.5f, v - 0.5f) * 2.0f);
        const float core = std::pow(1.0f - d, 3.0f);
        // A tight core plus a wide faint skirt. At the centre the sum is 1.15 and is cut to 1;
        // halfway out it is 0.11 + 0.06, about 0.18. The colour is constant, so the alpha alone
        // carries the shape.
        const float a = std::clamp(0.9f * core + 0.25f * (1.0f - d) * (1.0f - d), 0.0f, 1.0f);
        return Argb(a, 1.0f, 0.82f, 0.55f);
    });
}

Pixels SmokeNoiseTexture(int size)
{
    return Fill(size, size, [](float u, float v, int, int) {
        const float puffs = Fbm(u, v, 4, 5, 441, 1);
        // Holes where the noise is below 0.35, solid above 0.8. The outline of the plume isn't in
        // this picture; the village's smoke material adds SmokeMaskTexture as its alpha map.
        const float a = Smooth(0.35f, 0.8f, puffs);
        const float t = 0.72f + 0.2f * Fbm(u, v, 8, 3, 443);
        return Argb(a, t, t * 0.99f, t * 1.02f);
    });
}

Pixels SmokeMaskTexture(int width, int height)
{
    // Row 0 is the top of the plume: wide and faint; narrow and dense at the
    // chimney (bottom).
    return Fill(width, height, [](float u, float v, int, int) {
        const float up = 1.0f - v;  // 0 at the chimney, 1 at the top
        // The square root widens the plume quickly at first: 0.12 at the chimney, 0.30 a quarter
        // of the way up, 0.48 at the top, just inside the picture's edges.
        const float halfWidth = 0.12f + 0.36f * std::sqrt(up);
        const float across = std::fabs(u - 0.5f) / halfWidth;
        // Three fades multiplied: soft sides, a short rise out of the chimney over the first 8
        // percent, and a slow thinning from 45 percent up that reaches 0 at the top, so no edge of
        // the billboard shows.
        const float a = std::clamp(1.0f - across, 0.0f, 1.0f) * Smooth(0.0f, 0.08f, up) * (1.0f - Smooth(0.45f, 1.0f, up));
        return Argb(a * 0.85f, 1, 1, 1);
    });
}

Pixels SnowflakesTexture(int size, uint32_t seed)
{
    Pixels p(size, size);
    for (uint32_t& c : p.argb)
        c = Argb(0, 1, 1, 1);
    // Scales with the area: 234 flakes at 256 by 256.
    const int flakes = size * size / 280;
    for (int i = 0; i < flakes; ++i) {
        const float cx = Lattice(i, 1, seed) * static_cast<float>(size);
        const float cy = Lattice(i, 2, seed) * static_cast<float>(size);
        // Multiplying two random numbers favours small values, so most flakes are near 0.8 and few
        // approach the limit of 2.4. That limit must stay within the 3 pixel reach of the loops
        // below.
        const float r = 0.8f + 1.6f * Lattice(i, 3, seed) * Lattice(i, 4, seed);
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                // A flake over an edge continues on the opposite side, so the picture tiles round
                // the snow curtains. Adding size first keeps the remainder from going negative.
                const int x = (static_cast<int>(cx) + dx + size) % size, y = (static_cast<int>(cy) + dy + size) % size;
                const float d = std::hypot(static_cast<float>(dx) + 0.5f - (cx - std::floor(cx)),
                                           static_cast<float>(dy) + 0.5f - (cy - std::floor(cy)));
                const float a = std::clamp(r - d, 0.0f, 1.0f);
                const float old = static_cast<float>(p.At(x, y) >> 24) / 255.0f;
                // The stronger value wins, so a flake's empty surroundings can't erase a neighbour
                // drawn before.
                p.At(x, y) = Argb(std::max(a, old), 1, 1, 1);
            }
    }
    return p;
}

Pixels PanoramaTexture(int width, int height)
{
    // A ring of distant mountains (tiling across): snowy peaks in the haze,
    // forested foothills below; transparent above the ridge.
    return Fill(width, height, [=](float u, float v, int, int) {
        // Both outlines read the noise at a fixed v, which makes them curves over u alone: one
        // height per column, measured from the bottom.
        const float ridge = 0.25f + 0.45f * Fbm(u, 0.3f, 6, 5, 451) + 0.12f * Fbm(u, 0.7f, 24, 2, 453);
        const float hills = 0.62f + 0.12f * Fbm(u, 0.5f, 16, 3, 455);
        const float h = 1.0f - v;  // 0 at the bottom
        // Alpha is 0 above both outlines, with a haze colour so that filtered edges don't turn
        // dark.
        if (h > ridge && h > hills - 0.0f)
            return Argb(0, 0.62f, 0.72f, 0.84f);
        // Softens the skyline over two rows: one row below the outline is half covered, two rows
        // below fully, whatever the picture's height.
        const float edge = std::clamp((std::max(ridge, hills) - h) * static_cast<float>(height) * 0.5f, 0.0f, 1.0f);
        if (h <= hills && h < ridge * 0.0f + hills && h < 0.55f) {
            // Forest band, dark blue-green in the haze.
            const float t = 0.8f + 0.2f * Fbm(u, v, 64, 2, 457, 2);
            return Argb(edge, 0.30f * t, 0.38f * t, 0.48f * t);
        }
        const float light = 0.85f + 0.15f * Fbm(u, v, 32, 3, 459);
        // Bare rock where this noise is high, snow elsewhere; the ramp between gives streaked
        // borders instead of hard patches.
        const float rock = Smooth(0.55f, 0.75f, Fbm(u, v, 16, 3, 461, 2));
        const float r = Mix(0.70f, 0.46f, rock) * light, g = Mix(0.78f, 0.54f, rock) * light,
                    b = Mix(0.90f, 0.68f, rock) * light;
        return Argb(edge, r, g, b);
    });
}

Pixels WaterTexture(int size)
{
    return Fill(size, size, [](float u, float v, int, int) {
        const float ripple = Fbm(u, v, 16, 3, 471, 4);
        const float t = 0.8f + 0.3f * ripple;
        return Argb(1, 0.16f * t, 0.24f * t, 0.33f * t);
    });
}

Pixels FurTexture(int size, float r, float g, float b)
{
    return Fill(size, size, [=](float u, float v, int, int) {
        const float t = 0.8f + 0.2f * Fbm(u, v, 16, 3, 481, 4);
        return Argb(1, r * t, g * t, b * t);
    });
}

Pixels StoneTexture(int size)
{
    return Fill(size, size, [](float u, float v, int, int) {
        const float t = 0.6f + 0.4f * Fbm(u, v, 8, 5, 491);
        // Patches of lichen shift the grey towards green: red 0.42 to 0.40, green 0.42 to 0.45,
        // blue 0.45 to 0.36.
        const float lichen = Smooth(0.6f, 0.75f, Fbm(u, v, 4, 3, 493));
        return Argb(1, Mix(0.42f, 0.40f, lichen) * t, Mix(0.42f, 0.45f, lichen) * t, Mix(0.45f, 0.36f, lichen) * t);
    });
}

Pixels RopeTexture(int size)
{
    return Fill(size, size, [](float u, float v, int, int) {
        // Slanted strands. Both factors are whole cycles, 3 across and 12 down, so the pattern
        // meets itself when the rope repeats.
        const float twist = 0.75f + 0.25f * std::sin((u * 3.0f + v * 12.0f) * 2.0f * kPi);
        return Argb(1, 0.62f * twist, 0.52f * twist, 0.36f * twist);
    });
}

Pixels PlainTexture(int size, float r, float g, float b)
{
    return Fill(size, size, [=](float u, float v, int, int) {
        const float t = 0.92f + 0.08f * Fbm(u, v, 8, 2, 501);
        return Argb(1, r * t, g * t, b * t);
    });
}

Pixels LandscapeLightTexture(int size, const float rect[4], const std::vector<LightBlob>& blobs)
{
    // Shade and glow are collected apart and combined once at the end, so the order of the blobs
    // has no effect.
    std::vector<float> shade(static_cast<size_t>(size) * size, 0.0f), glow(shade.size(), 0.0f);
    // World units per texel; with the village's 3040 unit square and 1024 texels, 2.97.
    const float sx = (rect[2] - rect[0]) / static_cast<float>(size), sy = (rect[3] - rect[1]) / static_cast<float>(size);
    for (const LightBlob& b : blobs) {
        // The texel box round the blob. For b.x = 0 and radius 110 in the village square, columns
        // 474 to 550. A blob wholly outside the rectangle leaves an empty range or texels that
        // fail the distance test.
        const int x0 = std::max(0, static_cast<int>((b.x - b.radius - rect[0]) / sx));
        const int x1 = std::min(size - 1, static_cast<int>((b.x + b.radius - rect[0]) / sx) + 1);
        // Rows run from the far (+Y) edge.
        const int y0 = std::max(0, static_cast<int>((rect[3] - (b.y + b.radius)) / sy));
        const int y1 = std::min(size - 1, static_cast<int>((rect[3] - (b.y - b.radius)) / sy) + 1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float wx = rect[0] + (static_cast<float>(x) + 0.5f) * sx;
                const float wy = rect[3] - (static_cast<float>(y) + 0.5f) * sy;
                // Distance in radii, so the radius must be above zero.
                const float d = std::hypot(wx - b.x, wy - b.y) / b.radius;
                if (d >= 1)
                    continue;
                // Smooth falloff with no visible rim: 1 in the middle, 0.5625 at half the radius,
                // 0 at the edge.
                const float f = (1 - d * d) * (1 - d * d) * b.amount;
                float& target = (b.glow ? glow : shade)[static_cast<size_t>(y) * size + x];
                // Maximum instead of sum: the row of overlapping shade blobs beside a house stays
                // as dark as its strongest one.
                target = std::max(target, f);
            }
    }
    // Capturing by reference works because Fill has run the lambda for the last time before it
    // returns.
    return Fill(size, size, [&](float u, float v, int x, int y) {
        const float clouds = 0.93f + 0.07f * Fbm(u, v, 8, 3, 511);
        const float s = shade[static_cast<size_t>(y) * size + x], g = glow[static_cast<size_t>(y) * size + x];
        // A shade of 0.8 leaves 64 percent of the light. Glow is added after this, so a lamp still
        // brightens shaded ground.
        const float base = 0.8f * clouds * (1.0f - 0.45f * s);
        return Argb(1, std::min(1.0f, base + 0.45f * g), std::min(1.0f, base + 0.3f * g),
                    std::min(1.0f, base * 1.02f + 0.12f * g));
    });
}

void SkyColour(float dx, float dy, float dz, float rgb[3])
{
    // The direction may have any length except zero.
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    dx /= len;
    dy /= len;
    dz /= len;
    // Rounding can push the normalised z just past 1, where asin has no result.
    const float elevation = std::asin(std::clamp(dz, -1.0f, 1.0f));
    float azimuth = std::atan2(dy, dx);
    if (azimuth < 0)
        azimuth += 2 * kPi;
    const float u = azimuth / (2 * kPi);
    const float e = elevation * 180.0f / kPi;

    // Gradient from the pale horizon to the deep blue zenith.
    const float up = Smooth(-2.0f, 75.0f, e);
    // The exponent below 1 makes the colours change fastest near the horizon and slowly towards
    // the zenith.
    float r = Mix(0.70f, 0.09f, std::pow(up, 0.6f));
    float g = Mix(0.80f, 0.16f, std::pow(up, 0.6f));
    float b = Mix(0.92f, 0.36f, std::pow(up, 0.55f));
    // The sun has just set in the west (-X): a warm glow low over it.
    const float sunAzimuth = kPi;
    float da = std::fabs(azimuth - sunAzimuth);
    // The shorter way round the circle, so the glow has no jump where the azimuth wraps from 2 pi
    // to 0.
    da = std::min(da, 2 * kPi - da);
    // Narrow sideways and low: one radian off the sunset leaves 6 percent, and 9 degrees up it has
    // dropped to 37 percent.
    const float glow = std::exp(-da * da / 0.35f) * std::exp(-std::max(e, 0.0f) / 9.0f);
    r = Mix(r, 1.0f, 0.75f * glow);
    g = Mix(g, 0.66f, 0.75f * glow);
    b = Mix(b, 0.50f, 0.75f * glow);
    // Thin cloud bands low in the sky, lit pink towards the glow.
    const float band = Smooth(2.0f, 6.0f, e) * (1.0f - Smooth(14.0f, 30.0f, e));
    // Elevation on the same scale as SkyDomeTexture's v: 0 at the zenith, 0.9 at the horizon.
    const float v = std::clamp((90.0f - e) / 100.0f, 0.0f, 1.0f);
    // Scaling v by 4 makes the noise change faster in height than in azimuth, which flattens the
    // clouds into bands.
    const float cloud = band * Smooth(0.5f, 0.72f, Fbm(u, v * 4.0f, 16, 5, 521, 1));
    // Wider than the glow itself, so clouds turn pink well to either side of it.
    const float lit = std::exp(-da * da / 0.8f);
    r = Mix(r, Mix(0.42f, 0.95f, lit), 0.8f * cloud);
    g = Mix(g, Mix(0.47f, 0.62f, lit), 0.8f * cloud);
    b = Mix(b, Mix(0.62f, 0.62f, lit), 0.8f * cloud);
    // Below the horizon the haze darkens a little.
    if (e < 0) {
        // Falling edges on purpose: 0 at the horizon, 1 at 10 degrees below, which is where the
        // dome ends.
        const float t = Smooth(0.0f, -10.0f, e);
        r = Mix(r, 0.52f, t);
        g = Mix(g, 0.60f, t);
        b = Mix(b, 0.72f, t);
    }
    // The first stars high up.
    if (e > 35.0f) {
        // Cuts the sky into cells 0.12 degrees wide in azimuth and 0.05 high. The hash of the cell
        // decides, so a star stays put however the sky is sampled.
        const int sx = static_cast<int>(u * 3000.0f), sy = static_cast<int>(e * 20.0f);
        if (Hash(sx, sy, 531) % 1500 == 0) {
            // Stars start at zero strength at 35 degrees and reach full strength at 60, so no line
            // shows where they begin.
            const float s = 0.35f * Smooth(35.0f, 60.0f, e);
            r += s;
            g += s;
            b += s;
        }
    }
    rgb[0] = std::clamp(r, 0.0f, 1.0f);
    rgb[1] = std::clamp(g, 0.0f, 1.0f);
    rgb[2] = std::clamp(b, 0.0f, 1.0f);
}

Pixels SkyDomeTexture(int width, int height)
{
    // 100 degrees, from the zenith to 10 below the horizon.
    const float span = 90.0f - kSkyLowestElevationDegrees;
    return Fill(width, height, [=](float u, float v, int, int) {
        // v = 0 is straight up and v = 0.9 is the horizon.
        const float azimuth = u * 2 * kPi, elevation = (90.0f - v * span) * kPi / 180.0f;
        float rgb[3];
        SkyColour(std::cos(azimuth) * std::cos(elevation), std::sin(azimuth) * std::cos(elevation),
                  std::sin(elevation), rgb);
        return Argb(1, rgb[0], rgb[1], rgb[2]);
    });
}

std::vector<Pixels> SkyCubeFaces(int size, float blur)
{
    // Sample offsets in a cone: a fixed spiral, so the blur is the same on
    // every run.
    std::vector<std::pair<float, float>> cone;  // (angle from the axis, turn)
    // 64 directions inside the cone. The square root spreads them evenly over its disc, and the
    // golden angle as turn keeps them from forming spokes. Without blur a single sample along the
    // axis gives the plain sky.
    if (blur > 0)
        for (int i = 0; i < 64; ++i)
            cone.emplace_back(blur * std::sqrt((static_cast<float>(i) + 0.5f) / 64.0f), 2.39996323f * static_cast<float>(i));
    else
        cone.emplace_back(0.0f, 0.0f);
    std::vector<Pixels> faces;
    for (int face = 0; face < 6; ++face) {
        faces.push_back(Fill(size, size, [&](float u, float v, int, int) {
            // Face coordinates from -1 to 1, with t pointing down as rows do.
            const float s = 2 * u - 1, t = 2 * v - 1;
            float c[3];
            switch (face) {
            case 0: c[0] = 1; c[1] = -t; c[2] = -s; break;
            case 1: c[0] = -1; c[1] = -t; c[2] = s; break;
            case 2: c[0] = s; c[1] = 1; c[2] = t; break;
            case 3: c[0] = s; c[1] = -1; c[2] = -t; break;
            case 4: c[0] = s; c[1] = -t; c[2] = 1; break;
            default: c[0] = -s; c[1] = -t; c[2] = -1; break;
            }
            // Cube +Y is the world's up, cube +Z the world's +Y.
            const Vec3 axis = Normalize({c[0], c[2], c[1]});
            // The cross product below needs a helper that isn't parallel to the axis. Near
            // straight up or down Z would be, so X takes over.
            const Vec3 helper = std::fabs(axis.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
            // side2 needs no normalising: it is the cross product of two unit vectors at right
            // angles.
            const Vec3 side1 = Normalize(Cross(helper, axis)), side2 = Cross(axis, side1);
            float sum[3] = {0, 0, 0};
            for (const auto& [angle, turn] : cone) {
                // The axis tilted by angle towards the point that turn picks on the circle round
                // it.
                const Vec3 d = axis * std::cos(angle) + (side1 * std::cos(turn) + side2 * std::sin(turn)) * std::sin(angle);
                float rgb[3];
                SkyColour(d.x, d.y, d.z, rgb);
                for (int k = 0; k < 3; ++k)
                    sum[k] += rgb[k];
            }
            // Plain average, every sample counting the same; with the single unblurred sample it
            // divides by 1.
            const float n = static_cast<float>(cone.size());
            return Argb(1, sum[0] / n, sum[1] / n, sum[2] / n);
        }));
    }
    return faces;
}

}  // namespace scenegen
