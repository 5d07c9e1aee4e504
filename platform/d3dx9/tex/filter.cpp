// Resampling filters (point, linear, triangle, box), colour keys and the
// D3DX_FILTER_* argument check.
#include "d3dx9/tex/image.h"

#include <algorithm>
#include <cmath>

namespace d3dx9 {

namespace {

// Resizes ARGB images in two one-dimensional passes, and holds the colour key and filter argument
// helpers. Resample gets from Taps a list of weighted source indices for each destination column
// and row; Edge has already folded them into the image, so the passes index without checks. The
// horizontal pass keeps floats, and rounding to bytes happens once, after the vertical pass.
struct Tap { UINT index; float weight; };

// Source coordinate for an out-of-range index: clamped, or mirrored.
UINT Edge(long i, UINT n, bool mirror)
{
    if (n == 1)
        return 0;
    if (mirror) {
        // Mirroring repeats the edge pixel: with n = 4, -1 maps to 0, 4 to 3 and 5 to 2. The
        // remainder keeps the sign of i, hence the correction for negatives.
        long period = 2 * long(n);
        i %= period;
        if (i < 0)
            i += period;
        return UINT(i < long(n) ? i : period - 1 - i);
    }
    return UINT(std::clamp<long>(i, 0, long(n) - 1));
}

// The taps of each destination index along one axis.
std::vector<std::vector<Tap>> Taps(UINT src, UINT dst, DWORD type, bool mirror)
{
    std::vector<std::vector<Tap>> taps(dst);
    double scale = double(src) / dst;
    for (UINT d = 0; d < dst; ++d) {
        double centre = (d + 0.5) * scale;  // in source pixel units
        std::vector<Tap>& t = taps[d];
        switch (type) {
        case D3DX_FILTER_POINT:
            t.push_back({Edge(long(std::floor(centre)), src, mirror), 1.0f});
            break;
        case D3DX_FILTER_LINEAR: {
            // Source pixel centres sit at half units, so this shift makes them whole numbers.
            // Enlarging 2 to 4, d = 1 has centre 0.75 and x = 0.25, which weights pixels 0 and 1
            // by 0.75 and 0.25.
            double x = centre - 0.5;
            long x0 = long(std::floor(x));
            float f = float(x - x0);
            t.push_back({Edge(x0, src, mirror), 1.0f - f});
            t.push_back({Edge(x0 + 1, src, mirror), f});
            break;
        }
        case D3DX_FILTER_BOX: {
            // Area average over the destination pixel's footprint (at least one source pixel).
            double lo = d * scale, hi = (d + 1) * scale;
            if (hi - lo < 1.0) {
                lo = centre - 0.5;
                hi = centre + 0.5;
            }
            for (long s = long(std::floor(lo)); s < long(std::ceil(hi)); ++s) {
                // The weight is the part of source pixel s that lies inside the footprint.
                // Shrinking 3 to 2, the first pixel covers 0 to 1.5 and gets weights 1 and 0.5.
                double w = std::min<double>(hi, s + 1) - std::max<double>(lo, s);
                if (w > 0)
                    t.push_back({Edge(s, src, mirror), float(w)});
            }
            break;
        }
        default: {  // triangle: a tent as wide as the footprint, at least one pixel
            // Shrinking widens the tent so that no source pixel is skipped: from 4 to 2 the radius
            // is 2, and the first centre, 1, gives weights 0.25, 0.75, 0.75 and 0.25.
            double radius = std::max(1.0, scale);
            for (long s = long(std::floor(centre - radius)); s <= long(std::ceil(centre + radius)); ++s) {
                double w = 1.0 - std::fabs(s + 0.5 - centre) / radius;
                if (w > 0)
                    t.push_back({Edge(s, src, mirror), float(w)});
            }
            break;
        }
        }
        // Weights must add up to 1, or flat areas would change brightness.
        float sum = 0;
        for (const Tap& tap : t)
            sum += tap.weight;
        for (Tap& tap : t)
            tap.weight /= sum;
    }
    return taps;
}

}  // namespace

std::vector<uint32_t> Resample(const std::vector<uint32_t>& src, UINT sw, UINT sh, UINT dw, UINT dh, DWORD filter)
{
    DWORD type = filter & 0xFF;
    if (sw == dw && sh == dh && type != D3DX_FILTER_NONE)
        return src;
    std::vector<uint32_t> out(size_t(dw) * dh, 0);
    if (type == D3DX_FILTER_NONE) {
        for (UINT y = 0; y < std::min(sh, dh); ++y)
            std::copy_n(src.begin() + size_t(y) * sw, std::min(sw, dw), out.begin() + size_t(y) * dw);
        return out;
    }
    std::vector<std::vector<Tap>> tx = Taps(sw, dw, type, filter & D3DX_FILTER_MIRROR_U);
    std::vector<std::vector<Tap>> ty = Taps(sh, dh, type, filter & D3DX_FILTER_MIRROR_V);
    // Horizontal pass into floats, then vertical.
    std::vector<float> mid(size_t(dw) * sh * 4);
    for (UINT y = 0; y < sh; ++y)
        for (UINT x = 0; x < dw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (const Tap& t : tx[x]) {
                uint32_t c = src[size_t(y) * sw + t.index];
                for (int k = 0; k < 4; ++k)
                    acc[k] += t.weight * float((c >> (8 * k)) & 0xFF);
            }
            std::copy(acc, acc + 4, mid.begin() + (size_t(y) * dw + x) * 4);
        }
    for (UINT y = 0; y < dh; ++y)
        for (UINT x = 0; x < dw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (const Tap& t : ty[y])
                for (int k = 0; k < 4; ++k)
                    acc[k] += t.weight * mid[(size_t(t.index) * dw + x) * 4 + k];
            uint32_t c = 0;
            // Adding 0.5 rounds to nearest, and clamping comes before the cast because converting
            // an out-of-range float is undefined.
            for (int k = 0; k < 4; ++k)
                c |= uint32_t(std::clamp(acc[k] + 0.5f, 0.0f, 255.0f)) << (8 * k);
            out[size_t(y) * dw + x] = c;
        }
    return out;
}

void ApplyColorKey(std::vector<uint32_t>& argb, D3DCOLOR key)
{
    // A key of 0 means no keying; matches would become 0 anyway.
    if (key == 0)
        return;
    for (uint32_t& c : argb)
        if (c == key)
            c = 0;
}

bool ResolveFilter(DWORD filter, DWORD defaultFilter, DWORD* out)
{
    // Tested first because D3DX_DEFAULT has all bits set and would fail the range check below.
    // defaultFilter is passed on unchecked.
    if (filter == D3DX_DEFAULT) {
        *out = defaultFilter;
        return true;
    }
    DWORD type = filter & 0xFF;
    // The whole low byte is allowed here since the range test on type covers it. On failure *out
    // is left as it was.
    const DWORD known = 0xFF | D3DX_FILTER_MIRROR | D3DX_FILTER_DITHER | D3DX_FILTER_DITHER_DIFFUSION |
                        D3DX_FILTER_SRGB | (D3DX_SKIP_DDS_MIP_LEVELS_MASK << D3DX_SKIP_DDS_MIP_LEVELS_SHIFT);
    if (type < D3DX_FILTER_NONE || type > D3DX_FILTER_BOX || (filter & ~known))
        return false;
    *out = filter;
    return true;
}

}  // namespace d3dx9
