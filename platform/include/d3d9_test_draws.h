// What each draw costs the rasteriser, for benchmarks that ask which passes a
// frame's pixel time goes to (gl backend; the null backend reports nothing).
#pragma once
#include "d3d9.h"

#include <cstdint>

namespace d3d9_test {

struct DrawCost {
    double seconds;      // from the draw's submission to its last pixel
    uint64_t fragments;  // pixels given to the fragment shader (whole 4x4 blocks; the early depth test comes after)
    UINT primitives;
    unsigned program;    // the backend's program: equal for equal shaders and fixed-function state
    UINT targetWidth, targetHeight;  // render target 0
    D3DFORMAT targetFormat;
    bool vertexShader, pixelShader;
};

// With an observer set, each draw is waited for alone, before and after,
// which slows the whole frame down; null stops it.
void SetDrawCostObserver(void (*observer)(void* context, const DrawCost& cost), void* context);

}  // namespace d3d9_test
