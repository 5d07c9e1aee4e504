// Stochastic blur: a texture is blurred by adding up copies of it shifted by
// random offsets from a normal distribution, several passes in a row,
// ping-ponging between two render-target textures of the source's format.
// Fixed-function only: textured quads, texture-stage arithmetic and additive
// blending, with as many copies per draw as the device samples textures at
// once. The offsets come from one Gaussian table shared by every blur and
// refilled whenever a blur is constructed. Render leaves render target,
// depth surface, viewport, scissor, states and bound textures as it found
// them.
// A source that is one steady background outside a few changing regions
// (shadow casters on a cleared target) can say where those regions are
// before each Render: the blur then keeps passes from frame to frame and
// redraws only the pixels the changes reach. Up to three passes each keep a
// target (the third made for it); of more, only the last pass keeps one, and
// the passes before it are drawn again from this frame's source, in the two
// ping-pong targets, wherever the next pass samples for what it redraws. A
// few more pixels drawn, against a whole target per pass kept. Every region
// is drawn under a scissor over the same whole-target quad, so every pixel
// comes out as a whole pass draws it. A pass whose copies fit in one draw,
// on a target without alpha, is drawn without the clear and the blending it
// would not change. Main thread only.
#pragma once
#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Graphics/ManagedTexture.h"

// One standard normal sample (Box-Muller over the C runtime generator).
float GaussianRandom();

// For coverage: widens rect (pixels of a target) by a box, its corners lo
// and hi taken through toClip and the target's viewport, with a pixel to
// spare for rasterising. False when a corner lies at or behind the eye, where
// the box's picture has no bounds.
bool WidenRectByBox(RECT& rect, const float* lo, const float* hi, const D3DMATRIX& toClip,
                    const D3DVIEWPORT9& viewport);
// The same for one point of the target (x, y in pixels), limit being how
// far outside the target a point is taken to lie at the most.
void WidenRectByPoint(RECT& rect, float x, float y, float limit);
// The limit WidenRectByBox takes for a target of viewport.
float WidenLimit(const D3DVIEWPORT9& viewport);

// For coverage: the pixels of a target that triangles can reach, kept as a
// few rectangles per band of rows, so that a long slanted shape does not
// become one large rectangle.
class CTriangleCoverage {
public:
    CTriangleCoverage(const D3DVIEWPORT9& viewport, int bandHeight = 32);
    // A triangle by its corners in clip space (x, y, z, w); false, and
    // nothing added, when a corner lies at or behind the eye or is not a
    // finite point (a degenerate transform).
    bool AddTriangle(const float* a, const float* b, const float* c);
    // An indexed triangle list over points in clip space (4 floats each):
    // the same as each triangle through AddTriangle, each point taken to
    // the target once. False at the first triangle with a corner as
    // AddTriangle refuses or an index beyond the points; the triangles
    // before it stay added.
    bool AddTriangles(const float* points, size_t pointCount, const uint16_t* indices, size_t indexCount);
    // Rectangles holding every pixel whose centre an added triangle covers,
    // with a pixel to spare, one per run of pixels in a band; appended to
    // rects (the blur merges them as it grows them).
    void AppendRects(std::vector<RECT>& rects) const;

    // A triangle's share of the coverage: its x range over the rows of each
    // band it reaches. A caller whose triangles stay where they are on the
    // target keeps these and adds them again frame after frame, with the
    // same rectangles as from the triangles themselves (in any order).
    struct BandSpan {
        long band;
        float left, right;
    };
    // Appended to spans; false, and nothing appended, where AddTriangle
    // would refuse the triangle.
    bool GetTriangleSpans(const float* a, const float* b, const float* c, std::vector<BandSpan>& spans) const;
    void AddSpans(const BandSpan* spans, size_t count);

private:
    // A point on the target and the bands its row reaches with a pixel
    // above and below.
    struct TargetPoint {
        float x, y;
        long first, last;
    };
    // False at or behind the eye or not a finite point.
    bool ToTarget(const float* clip, TargetPoint& point) const;
    void AddTargetTriangle(const TargetPoint& a, const TargetPoint& b, const TargetPoint& c);
    // A band's rows, a pixel more above and below; a triangle whose corners
    // all lie within them crosses none of the band's lines.
    std::pair<float, float> BandRows(long band) const
    {
        return {float(m_Viewport.Y) + float(band * m_nBand) - 1.0f,
                float(m_Viewport.Y) + float((band + 1) * m_nBand) + 1.0f};
    }
    bool InBandRows(const TargetPoint& a, const TargetPoint& b, const TargetPoint& c, long band) const
    {
        const auto [lo, hi] = BandRows(band);
        return a.y >= lo && a.y <= hi && b.y >= lo && b.y <= hi && c.y >= lo && c.y <= hi;
    }
    // The triangle's x range over the rows of band (a pixel more above and
    // below); false when it has none there.
    bool BandRange(const TargetPoint& a, const TargetPoint& b, const TargetPoint& c, long band, float& minX,
                   float& maxX) const;
    void AddSpan(long band, float minX, float maxX);

    D3DVIEWPORT9 m_Viewport;
    int m_nBand;
    std::vector<TargetPoint> m_TargetPoints;  // of the last AddTriangles; x NaN: refused
    std::vector<int32_t> m_SingleBands;       // of the same points: the one band whose rows hold it, or -1
    std::vector<std::vector<std::pair<float, float>>> m_Spans;  // x ranges per band
};

// Fewer rectangles over at least the same pixels, none overlapping: two
// become their bounding box where that adds few pixels (a draw costs about
// as much as that many pixels), overlaps are cut away.
void MergeCoverageRects(std::vector<RECT>& rects);
// The pixels of a that lie in b, and those that do not; rectangles of
// either set may overlap, the answers' do not.
std::vector<RECT> IntersectRects(const std::vector<RECT>& a, const std::vector<RECT>& b);
std::vector<RECT> SubtractRects(const std::vector<RECT>& a, const std::vector<RECT>& b);

class CRandomBlur {
public:
    static constexpr int kGaussianTableSize = 10000;

    CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int height, int width, bool modulate);
    CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int size, bool modulate);
    ~CRandomBlur();
    CRandomBlur(const CRandomBlur&) = delete;
    CRandomBlur& operator=(const CRandomBlur&) = delete;

    bool IsValid() const { return m_bValid; }
    // The texture holding the result: the last target written, the source
    // itself when the blur is switched off, null when the blur is unusable.
    IDirect3DTexture9* Render();

    void SetTotalBlur(int strength);
    void SetAdvancedParams(int steps, int iterations, float displacement);
    void SetSourceTexture(IDirect3DTexture9* source) { m_pSource = source; }
    void SetModulateFactor(float factor) { m_fModulateFactor = factor; }
    float GetModulateFactor() const { return m_fModulateFactor; }

    int GetSteps() const { return m_nSteps; }
    int GetIterations() const { return m_nIterations; }
    float GetDisplacement() const { return m_fDisplacement; }
    int GetTotalBlur() const { return m_nTotalBlur; }
    int GetMaxSimultaneousTextures() const { return m_nMaxSimultaneousTextures; }
    int GetWidth() const { return int(m_QuadRect.right); }
    int GetHeight() const { return int(m_QuadRect.bottom); }
    IDirect3DTexture9* GetSourceTexture() const { return m_pSource; }
    // Target 0 or 1, or kKeptResult: the third target that keeps the
    // result of three passes or more with coverage (null until a Render
    // with coverage made it).
    static constexpr int kKeptResult = 2;
    IDirect3DTexture9* GetTarget(int index);

    // Where the source may differ from its background for the next Render
    // only: rectangles in source pixels. Outside them the source must hold
    // the same pixels at every Render told so. The first such Render, and
    // any after a change of settings, offsets, filtering, source or lost
    // targets, draws every pass whole.
    void SetSourceCoverage(std::vector<RECT> rects);
    // For the next Render only: the result pixels that will be read
    // (rectangles of target pixels). Each pass then draws only what those
    // depend on, as a whole pass draws it; the rest of the targets keeps
    // whatever it held. With coverage, what the result leaves out that
    // should have changed is remembered and drawn when a later region needs
    // it.
    void SetResultRegion(std::vector<RECT> rects);
    // The source pixels (of a source of that size) that result pixels in
    // rects are made from, with the settings of now.
    std::vector<RECT> GetSourceRegion(std::vector<RECT> rects, UINT sourceWidth, UINT sourceHeight) const;
    // The rectangles the last Render that had coverage was given.
    const std::vector<RECT>& GetSourceCoverage() const { return m_PreviousCoverage; }
    // Where the texture the last Render answered can differ from the
    // background's blur (the background itself when the blur is off):
    // with coverage, the coverage grown by every pass's reach; otherwise
    // the whole texture. Rectangles of that texture's pixels, worked out
    // on the first call after the Render (most blurs' callers never ask).
    const std::vector<RECT>& GetResultCoverage() const;
    // The rectangles of target pixels the last Render drew per pass (the
    // whole target for a whole pass); empty when it drew nothing.
    const std::vector<std::vector<RECT>>& GetDrawnRegions() const { return m_DrawnRegions; }

    // The D3DFVF_TEXn bits for count coordinate sets (0 to 8).
    static DWORD GetTextureFVF(int count);
    // The mapping of SetTotalBlur: the most steps and iterations, the
    // displacement per unit above the knee, and the knee.
    static void SetTotalBlurMapping(int steps, int iterations, float slope, float knee);
    // The shared offsets, x and y per entry.
    static const std::vector<std::pair<float, float>>& GetGaussianTable() { return s_GaussianTable; }

private:
    bool SaveTargets();
    bool RestoreTargets();
    HRESULT RenderPass(IDirect3DTexture9* source, IDirect3DTexture9* target, int pass,
                       const std::vector<RECT>* regions);
    IDirect3DTexture9* RenderCovered(bool limited);
    // With coverage, up to three passes each keep a target of their own;
    // of more, only the last does, the ones before it taking the two
    // ping-pong targets in turn.
    int FirstKeptPass() const { return m_nSteps <= 3 ? 0 : m_nSteps - 1; }
    int CoveredTarget(int pass) const { return pass >= 2 && pass == m_nSteps - 1 ? kKeptResult : pass % 2; }
    void PassOffsets(int pass, std::vector<float>& offsets) const;
    // Forward: the target pixels that sample input pixels in rects (an
    // input of inWidth x inHeight); backward: the input pixels that target
    // pixels in rects sample.
    std::vector<RECT> Reach(const std::vector<RECT>& rects, UINT inWidth, UINT inHeight,
                            const std::vector<float>& offsets, bool backward = false) const;
    std::vector<std::vector<RECT>> PassRegions(const std::vector<RECT>& result) const;
    // PassRegions of the result region, kept while the region and what
    // the passes' reach depends on stay the same (most frames); none when
    // the passes are not limited to a region.
    const std::vector<std::vector<RECT>>& NeededRegions(bool limited);
    std::vector<DWORD> CoveredKey(UINT sourceWidth, UINT sourceHeight);
    HRESULT DrawSingle(IDirect3DTexture9* source, float u, float v, float weight);
    HRESULT DrawMultiple(IDirect3DTexture9* source, const float (*offsets)[2], int count, float weight);
    // The parts of those two: the quad's vertices and the states of a draw
    // of count copies (one: drawn alone), the draw, and the stages' textures
    // unbound. A pass of one draw sets up once for all its regions.
    void SetUpSingle(IDirect3DTexture9* source, float u, float v, float weight);
    void SetUpMultiple(IDirect3DTexture9* source, const float (*offsets)[2], int count, float weight);
    HRESULT DrawQuad(int count);
    void UnbindCopies(int count);
    void ReleaseSaved();
    void Fail(unsigned line);

    RECT m_QuadRect = {0, 0, 0, 0};
    bool m_bValid = true;
    int m_nSteps = 1;
    int m_nIterations = 1;
    float m_fDisplacement = 0;
    IDirect3DDevice9* m_pDevice = nullptr;
    IDirect3DTexture9* m_pSource = nullptr;
    CManagedTexture* m_pTargets[2] = {nullptr, nullptr};  // one reference each
    CManagedTexture* m_pKeptResult = nullptr;             // with coverage; one reference
    D3DFORMAT m_TargetFormat = D3DFMT_UNKNOWN;
    bool m_bCoverageGiven = false;
    std::vector<RECT> m_Coverage;          // for the next Render
    std::vector<RECT> m_PreviousCoverage;  // of the last Render with coverage
    bool m_bResultRegionGiven = false;
    std::vector<RECT> m_ResultRegion;  // for the next Render
    std::vector<RECT> m_NeededFor;                 // the result region of m_Needed
    std::vector<DWORD> m_NeededKey;                // and the settings
    std::vector<std::vector<RECT>> m_Needed;
    std::vector<DWORD> m_CoveredKey;       // what the pass targets were drawn with; empty: nothing
    std::vector<std::vector<RECT>> m_Stale;  // per kept pass: pixels that may not hold this source's pass
    std::vector<std::vector<RECT>> m_DrawnRegions;
    mutable std::vector<RECT> m_ResultCoverage;
    // With coverage, until asked for: m_ResultCoverage holds the coverage,
    // still to be grown by each pass's offsets, the first pass's input of
    // the size given.
    mutable bool m_bResultCoverageDue = false;
    std::vector<std::vector<float>> m_ResultOffsets;
    UINT m_nResultSourceWidth = 0, m_nResultSourceHeight = 0;
    IDirect3DSurface9* m_pSavedDepth = nullptr;
    IDirect3DSurface9* m_pSavedTarget = nullptr;
    D3DVIEWPORT9 m_SavedViewport = {};
    D3DVIEWPORT9 m_BlurViewport = {};
    int m_nTotalBlur = 0;
    bool m_bModulate = false;
    float m_fModulateFactor = 1.0f;
    int m_nMaxSimultaneousTextures = 1;
    std::vector<float> m_Vertices;  // 6 vertices of 4 + 2 x max textures floats

    static std::vector<std::pair<float, float>> s_GaussianTable;
    static int s_nMaxSteps;
    static int s_nMaxIterations;
    static float s_fKnee;
    static float s_fSlope;
    static unsigned s_nTableFills;
};
