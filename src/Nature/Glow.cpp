// The glow post effect.
#include "Nature/Glow.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <optional>
#include <utility>

#include "Graphics/BlurRender.h"
#include "Graphics/Map.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/SavedBindings.h"
#include "Nature/WaterfallPond.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Utils/DXUtil.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// Black, but with an opaque diffuse alpha: the occluders are drawn with the
// alpha test on (GREATER than the material's reference in the player), and
// a lit vertex takes its alpha from the diffuse colour, so a zero alpha
// would let every occluder through and hide nothing. Colour writes are off,
// so only the alpha of this colour matters.
std::unique_ptr<Material> ZeroMaterial()
{
    auto material = std::make_unique<Material>();
    D3DMATERIAL9& c = material->GetColours();
    c.Diffuse = {0, 0, 0, 1};
    c.Ambient = c.Specular = c.Emissive = {0, 0, 0, 0};
    c.Power = 0;
    return material;
}

// Every geometry node below object with its own visible flag, depth first.
void CollectGeometryDescendants(GeomObject* object, std::vector<std::pair<GeomObject*, bool>>& out)
{
    // Only children of type 0 are listed and descended into, so the walk stops at a child of
    // another type. The flag is read as the node is listed. Callers must therefore collect first
    // and show the nodes afterwards, or they would restore the wrong state.
    for (Object* child : object->GetChildren())
        if (child->GetType() == 0) {
            auto* node = static_cast<GeomObject*>(child);
            out.emplace_back(node, node->IsVisible());
            CollectGeometryDescendants(node, out);
        }
}

// Gives the mesh another material for one draw, as a mesh does whenever its
// material is set: its transparency follows the new material.
void DrawWithMaterial(GeomObject* object, unsigned meshIndex, Material* material, IDirect3DDevice9* device)
{
    Mesh* mesh = object->GetMesh(meshIndex);
    Material* own = mesh->GetMaterial();
    // The mesh may be shared with the normal scene drawing, so its own material, null included,
    // goes back right after the draw.
    mesh->SetMaterial(material);
    object->RenderMesh(device, meshIndex);
    mesh->SetMaterial(own);
}

}  // namespace

// Two occluder materials are kept: one for solid meshes and one whose diffuse-alpha map is
// refilled for each mesh with cut-out holes.
Glow::Glow() : m_pOccluderMaterial(ZeroMaterial()), m_pAlphaOccluderMaterial(ZeroMaterial())
{
    m_pOccluderMaterial->SetName("GlowOccluder");
    m_pAlphaOccluderMaterial->SetName("GlowAlphaOccluder");
    // RenderOccluders fills this material's diffuse-alpha map without testing it for null, so the
    // map has to be switched on here.
    m_pAlphaOccluderMaterial->SetMapPresent(MapDiffuseAlpha, true);
}

// Defined here because the header only forward-declares CRandomBlur and Material, and unique_ptr
// needs the complete types to delete them.
Glow::~Glow() = default;

HRESULT Glow::Init(IDirect3DDevice9* device, int width, int height, int blurSize)
{
    // Cleared first, so that a second Init that fails part way leaves IsInitialized answering
    // false.
    m_bInitialised = false;
    // A negative size cast to UINT would become a huge one, so it is raised to 0 first.
    HRESULT hr = m_Target.Create(device, true, UINT(std::max(width, 0)), UINT(std::max(height, 0)));
    if (FAILED(hr))
        return hr;
    IDirect3DTexture9* texture = m_Target.GetTexture();
    // The target may not have its texture yet after Create. The blur is built on that texture, so
    // it is made now.
    if (!texture) {
        hr = m_Target.CreateRenderTarget();
        texture = m_Target.GetTexture();
    }
    m_pBlur = std::make_unique<CRandomBlur>(device, texture, blurSize, blurSize, true);
    if (!m_pBlur->IsValid())
        return E_FAIL;
    // With a shared depth buffer the scene's own depth already hides what is covered: Render then
    // neither clears the depth nor draws the occluders.
    m_bSharesDepth = m_Target.UsesExternalDepth();
    m_bInitialised = true;
    return S_OK;
}

void Glow::AddOccluder(GeomObject* object)
{
    // Null objects and objects without meshes are dropped silently. AddObject has no such test,
    // which is why Render checks its list for null.
    if (object && object->GetNumMeshes() > 0)
        m_Occluders.push_back(object);
}

void Glow::SetAdvancedBlur(float disp, int iterNum, int stepNum)
{
    // The values are just stored. Render hands them to the blur each frame, and only while the
    // advanced settings are switched on; otherwise the total blur is used.
    m_fDisp = disp;
    m_nIterNum = iterNum;
    m_nStepNum = stepNum;
}

void Glow::SetViewportExtents(float left, float top, float right, float bottom)
{
    // The margins are fractions of the viewport, not pixels: 0.1 on the left of an 800 pixel wide
    // viewport widens the rectangle by 80 pixels. They apply only with the texture-space
    // optimisation on.
    m_fExtentLeft = left;
    m_fExtentTop = top;
    m_fExtentRight = right;
    m_fExtentBottom = bottom;
}

void Glow::BindSettings(TuningControl& tuning, const std::string& prefix)
{
    const std::pair<const char*, float> defaults[] = {
        {".TotalBlur", 10},
        {".NumAdds", 3},
        {".ViewportExtents.Left", 0.1f},
        {".ViewportExtents.Top", 0.1f},
        {".ViewportExtents.Right", 0.1f},
        {".ViewportExtents.Bottom", 0.1f},
        {".UseTextureSpaceOptimization", 1},
        {".DrawSource", 0},
        {".ModulateFactor", 1},
    };
    // The defaults are asked for before any link is added. The advanced keys (UseAdvancedSettings,
    // Disp, IterNum, StepNum) get a link below but no default here.
    for (const auto& [suffix, value] : defaults)
        tuning.GetValuePtr(prefix + suffix, value);
    // Every link captures this and none is removed here, while the tuning values may live longer
    // than the glow. Each callback is therefore tied to m_Lifetime; a new link must go through
    // this wrapper too.
    auto alive = [this](auto f) { return WhileAlive(m_Lifetime, f); };
    tuning.AddParameterLink(prefix + ".TotalBlur", alive([this](float v) { SetTotalBlur(v); }));
    tuning.AddParameterLink(prefix + ".NumAdds", alive([this](float v) { SetNumAdds(v); }));
    tuning.AddParameterLink(prefix + ".UseAdvancedSettings", alive([this](float v) { SetUseAdvancedSettings(v != 0); }));
    tuning.AddParameterLink3(prefix + ".Disp", prefix + ".IterNum", prefix + ".StepNum",
                             alive([this](float disp, float iterNum, float stepNum) {
                                 // The tuning values are floats and the casts cut off the
                                 // fraction: an IterNum of 3.9 gives 3 iterations.
                                 SetAdvancedBlur(disp, int(iterNum), int(stepNum));
                             }));
    tuning.AddParameterLink4(prefix + ".ViewportExtents.Left", prefix + ".ViewportExtents.Top",
                             prefix + ".ViewportExtents.Right", prefix + ".ViewportExtents.Bottom",
                             alive([this](float l, float t, float r, float b) { SetViewportExtents(l, t, r, b); }));
    tuning.AddParameterLink(prefix + ".UseTextureSpaceOptimization",
                            alive([this](float v) { SetUseTextureSpaceOptimization(v != 0); }));
    // Unlike the two switches that test for nonzero, this one turns on above one half, so 0.5
    // itself still means off.
    tuning.AddParameterLink(prefix + ".DrawSource", alive([this](float v) { SetDrawSource(v > 0.5f); }));
    // The blur is looked up at each call because Init creates or replaces it. The factor is not
    // stored in the glow, so it reaches the blur only if Init has already run.
    tuning.AddParameterLink(prefix + ".ModulateFactor", alive([this](float v) {
                                if (m_pBlur)
                                    m_pBlur->SetModulateFactor(v);
                            }));
}

// The rectangle is not limited to the viewport, so with margins the values can lie below 0 or
// above 1. Render updates it even in a frame where it then draws no glow.
void Glow::GetLastRect(float* uMin, float* vMin, float* uMax, float* vMax) const
{
    *uMin = m_LastRect[0];
    *vMin = m_LastRect[1];
    *uMax = m_LastRect[2];
    *vMax = m_LastRect[3];
}

namespace {

// Every corner of the box at or behind the eye: nothing of it is drawn.
bool WhollyBehindTheEye(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, const D3DXMATRIX& toClip)
{
    for (int i = 0; i < 8; ++i) {
        // The three low bits of i pick the corner: i = 5 is binary 101 and gives hi.x, lo.y, hi.z.
        const D3DXVECTOR3 corner(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
        D3DXVECTOR4 clip;
        D3DXVec3Transform(&clip, &corner, &toClip);
        // With a perspective projection w grows with the depth in front of the eye, so one corner
        // with a positive w is enough to keep the box.
        if (clip.w > 0)
            return false;
    }
    return true;
}

// The pixels of the target each object can draw (its world box through
// toClip); none for an object wholly behind the eye; nothing when a box
// has no bounded picture.
std::optional<std::vector<RECT>> ObjectCoverage(const std::vector<GeomObject*>& objects, const D3DXMATRIX& toClip,
                                                const D3DVIEWPORT9& viewport)
{
    // An empty list and no list mean different things to Render: empty says that nothing is drawn,
    // no list says that the area is unknown and the whole target must be handled.
    std::vector<RECT> coverage;
    for (GeomObject* object : objects) {
        if (!object || object->GetNumMeshes() == 0)
            continue;
        const D3DXVECTOR3 lo = object->GetWorldBoundsMin(), hi = object->GetWorldBoundsMax();
        if (WhollyBehindTheEye(lo, hi, toClip))
            continue;
        // Starts inside out, so that the first point widened into it sets all four sides.
        RECT rect{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        if (!WidenRectByBox(rect, lo, hi, toClip, viewport))
            return std::nullopt;
        coverage.push_back(rect);
    }
    return coverage;
}

// The bounds of rects inside the viewport; empty when none reaches it.
RECT ClippedBounds(const std::vector<RECT>& rects, const D3DVIEWPORT9& viewport)
{
    // Also starts inside out, and stays empty if nothing reaches the viewport. For a viewport from
    // 0 to 100 and a single rect from 120 to 150, left becomes min(100, 120) = 100 and right
    // max(0, 100) = 100: no width, which the caller tests for.
    RECT box{LONG(viewport.X + viewport.Width), LONG(viewport.Y + viewport.Height), LONG(viewport.X),
             LONG(viewport.Y)};
    for (const RECT& r : rects) {
        box.left = std::min(box.left, std::max(r.left, LONG(viewport.X)));
        box.top = std::min(box.top, std::max(r.top, LONG(viewport.Y)));
        box.right = std::max(box.right, std::min(r.right, LONG(viewport.X + viewport.Width)));
        box.bottom = std::max(box.bottom, std::min(r.bottom, LONG(viewport.Y + viewport.Height)));
    }
    return box;
}

bool IsWholeTexture(const std::vector<RECT>& rects, const D3DSURFACE_DESC& desc)
{
    // Several rects that cover the texture together still answer false. That costs some scissoring
    // but leaves the picture the same.
    return rects.size() == 1 && rects[0].left <= 0 && rects[0].top <= 0 && rects[0].right >= LONG(desc.Width) &&
           rects[0].bottom >= LONG(desc.Height);
}

// The pixels of the viewport that can sample texels inside rects when a
// texture of that size is drawn stretched over quad: each texel reaches
// the pixels whose filter footprint (two texels, and more where the
// picture shrinks) can hold it, with a pixel to spare. None overlapping.
std::vector<RECT> PixelsSampling(const std::vector<RECT>& rects, const D3DSURFACE_DESC& texture, const RECT& quad,
                                 const D3DVIEWPORT9& viewport)
{
    // sx and sy are screen pixels per texel. The tests below are written as "not greater than
    // zero" so that a NaN is turned away along with an empty or reversed quad.
    const double sx = double(quad.right - quad.left) / double(texture.Width);
    const double sy = double(quad.bottom - quad.top) / double(texture.Height);
    if (!(sx > 0) || !(sy > 0))
        return {};
    // The spare is counted in texels. A 256 texel texture over 512 pixels has sx = 2 and a spare
    // of 2 + 1 = 3, so texels 10 to 20 reach pixels (10 - 3) * 2 - 1 = 13 to (20 + 3) * 2 + 1 = 47
    // from the quad's left edge. Shrunk to a quarter, the spare is 2 + 4 = 6.
    const double spareX = 2 + std::ceil(1 / sx), spareY = 2 + std::ceil(1 / sy);
    const RECT screen{std::max(quad.left, LONG(viewport.X)), std::max(quad.top, LONG(viewport.Y)),
                      std::min(quad.right, LONG(viewport.X + viewport.Width)),
                      std::min(quad.bottom, LONG(viewport.Y + viewport.Height))};
    std::vector<RECT> out;
    for (const RECT& r : rects) {
        const RECT p{std::max(screen.left, LONG(std::floor(quad.left + (r.left - spareX) * sx)) - 1),
                     std::max(screen.top, LONG(std::floor(quad.top + (r.top - spareY) * sy)) - 1),
                     std::min(screen.right, LONG(std::ceil(quad.left + (r.right + spareX) * sx)) + 1),
                     std::min(screen.bottom, LONG(std::ceil(quad.top + (r.bottom + spareY) * sy)) + 1)};
        if (p.left < p.right && p.top < p.bottom)
            out.push_back(p);
    }
    // The picture is added once per rect, so a pixel lying in two rects would receive the glow
    // twice. Widening by the spare can make separate rects overlap, hence the merge comes last.
    MergeCoverageRects(out);
    return out;
}

}  // namespace

void Glow::ShowForDraw(GeomObject* object, bool* wasVisible)
{
    *wasVisible = object->IsVisible();
    // An object hidden in the scene still takes part in the glow. Each call needs a matching
    // RestoreVisibility with the same flag, or the object stays visible in the scene.
    object->SetVisible(true);
}

void Glow::RestoreVisibility(GeomObject* object, bool wasVisible)
{
    object->SetVisible(wasVisible);
}

// Works out the screen rectangle of the objects and stretches the projection so that it fills the
// target. Then it lays down the occluders' depth, draws the objects in colour, blurs the target
// and adds the result over the same rectangle of the frame. The order matters: objects need the
// occluder depth, and the blur needs the finished target and the old projection back.
void Glow::Render()
{
    D3DPERF_BeginEvent(0, L"Glow_render");
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    IDirect3DDevice9* device = rsm->GetDevice();
    D3DVIEWPORT9 viewport{};
    if (device)
        device->GetViewport(&viewport);
    const float width = float(viewport.Width), height = float(viewport.Height);

    float minX = 0, minY = 0, maxX = width, maxY = height;
    if (m_bUseTextureSpaceOptimization && !m_Objects.empty() && Camera::Current) {
        // The bounds start inside out. If every object in the list is null they stay that way, and
        // the test for an empty rectangle below skips the frame.
        minX = minY = 3.4028235e38f;
        maxX = maxY = 1.1754944e-38f;
        for (GeomObject* object : m_Objects) {
            if (!object)
                continue;
            float x0, y0, x1, y1;
            object->GetScreenRect(*Camera::Current, x0, y0, x1, y1);
            minX = std::min(minX, x0);
            minY = std::min(minY, y0);
            maxX = std::max(maxX, x1);
            maxY = std::max(maxY, y1);
        }
    }
    // Pixels become fractions of the viewport before the margins are added: 200 to 400 on an 800
    // pixel width gives 0.25 to 0.5, and with margins of 0.1 about 0.15 to 0.6.
    float uMin = minX / width, uMax = maxX / width, vMin = minY / height, vMax = maxY / height;
    if (m_bUseTextureSpaceOptimization) {
        uMin -= m_fExtentLeft;
        vMin -= m_fExtentTop;
        uMax += m_fExtentRight;
        vMax += m_fExtentBottom;
    }
    m_LastRect[0] = uMin;
    m_LastRect[1] = vMin;
    m_LastRect[2] = uMax;
    m_LastRect[3] = vMax;

    // An empty rectangle (nothing glowing on screen) would stretch the
    // projection by an infinite or negative factor: no glow this frame.
    const bool empty = !(uMax > uMin) || !(vMax > vMin);
    if (device && !empty && m_Target.IsCreated() && SUCCEEDED(m_Target.Begin(false))) {
        CSavedBindings bindings(device, 1, {D3DTS_WORLD});
        // Copied by value: the pointer leads to the state manager's own matrix, which the
        // SetTransform below replaces, and the original is needed again after the objects.
        const D3DXMATRIX projection = *static_cast<const D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_PROJECTION));
        D3DXMATRIX translation, scaling, stretched;
        // A screen fraction u sits at 2u - 1 in clip space, and v at 1 - 2v because it runs
        // downwards. For u from 0.25 to 0.5 the shift is 0.25 and the scale 4: the left edge goes
        // from -0.5 to -0.25 to -1, the right edge from 0 to 0.25 to 1. The shift must come before
        // the scale.
        D3DXMatrixTranslation(&translation, 1 - uMin - uMax, vMin + vMax - 1, 0);
        D3DXMatrixScaling(&scaling, 1 / (uMax - uMin), 1 / (vMax - vMin), 1);
        stretched = projection * translation * scaling;
        rsm->SetTransform(D3DTS_PROJECTION, &stretched);

        // Where the objects can draw; not known when a callback draws too.
        std::optional<std::vector<RECT>> coverage;
        if (m_AfterObjects.empty() && m_AfterOccluders.empty()) {
            D3DXMATRIX toClip;
            D3DXMatrixMultiply(&toClip, static_cast<const D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_VIEW)), &stretched);
            coverage = ObjectCoverage(m_Objects, toClip, *m_Target.GetViewport());
        }

        // Matched by PopStates after the adds. The scissor test switched on for the adds has no
        // reset of its own and relies on that call.
        rsm->PushStates();
        D3DPERF_BeginEvent(0, L"Glow_occluders");
        // The colour is always cleared to black, since the result is added to the frame. The depth
        // is left alone here if it is shared, as it holds the scene's, or if the coverage is
        // known, as a smaller clear follows.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | (m_bSharesDepth || coverage ? 0 : D3DCLEAR_ZBUFFER), 0, 1.0f, 0);
        if (!m_bSharesDepth && coverage) {
            // The occluders' depth matters only where the objects draw: it
            // is cleared and drawn there alone.
            const RECT box = ClippedBounds(*coverage, *m_Target.GetViewport());
            // An empty box means that no object lands in the target, so there is no depth to clear
            // and no occluder worth drawing.
            if (box.left < box.right && box.top < box.bottom) {
                const D3DRECT clear{box.left, box.top, box.right, box.bottom};
                device->Clear(1, &clear, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
                RECT savedScissor{};
                device->GetScissorRect(&savedScissor);
                const DWORD scissorTest = rsm->GetRenderState(D3DRS_SCISSORTESTENABLE);
                device->SetScissorRect(&box);
                rsm->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
                // Occluders outside the scissor's volume are passed over.
                D3DXMATRIX toClip;
                D3DXMatrixMultiply(&toClip, static_cast<const D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_VIEW)),
                                   &stretched);
                const D3DVIEWPORT9& target = *m_Target.GetViewport();
                // The box is in surface pixels, but the clip volume is built from the target's
                // width and height alone, so the viewport's origin is taken off.
                const RECT local{box.left - LONG(target.X), box.top - LONG(target.Y), box.right - LONG(target.X),
                                 box.bottom - LONG(target.Y)};
                m_OccluderReach = UnitPlanes(ClipVolumePlanes(toClip, &local, target.Width, target.Height));
                // The flag is up only during this call. RenderOccluders is public, and any other
                // caller gets every occluder drawn without the test against the planes.
                m_bOccluderReach = true;
                RenderOccluders();
                m_bOccluderReach = false;
                rsm->SetRenderState(D3DRS_SCISSORTESTENABLE, scissorTest);
                device->SetScissorRect(&savedScissor);
            }
        } else if (!m_bSharesDepth) {
            RenderOccluders();
        }
        D3DPERF_EndEvent();
        // RenderOccluders leaves a blend that changes nothing and colour writes off, so both must
        // be set anew before the objects. Alpha stays out of the mask, so drawing the objects
        // keeps the cleared alpha of the target.
        rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        rsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        rsm->SetRenderState(D3DRS_COLORWRITEENABLE,
                            D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE);
        for (GeomObject* object : m_Objects) {
            if (!object)
                continue;
            bool wasVisible;
            ShowForDraw(object, &wasVisible);
            std::vector<std::pair<GeomObject*, bool>> descendants;
            // Taken before the nodes are made visible, so that the recorded flags are the scene's
            // own and can be put back after the draw.
            CollectGeometryDescendants(object, descendants);
            for (auto& [node, visible] : descendants)
                node->SetVisible(true);
            for (unsigned i = 0; i < object->GetNumMeshes(); ++i)
                object->RenderMesh(device, i);
            RestoreVisibility(object, wasVisible);
            for (auto& [node, visible] : descendants)
                node->SetVisible(visible);
        }
        // The callbacks run with the target still bound and the stretched projection still set, so
        // what they draw lands in the glow picture at the right place.
        for (const Callback& callback : m_AfterObjects)
            callback();
        // Outside the objects the target stays black (occluders write no
        // colour): the blur need redraw only what they reach.
        if (m_pBlur && coverage)
            m_pBlur->SetSourceCoverage(*coverage);
        m_Target.End();
        rsm->SetTransform(D3DTS_PROJECTION, &projection);

        if (m_pBlur) {
            // Chosen every frame, so switching the advanced settings at run time takes effect with
            // the next Render.
            if (m_bUseAdvancedSettings)
                m_pBlur->SetAdvancedParams(m_nIterNum, m_nStepNum, m_fDisp);
            else
                m_pBlur->SetTotalBlur(m_nTotalBlur);
            IDirect3DTexture9* source = m_Target.GetTexture();
            if (!source) {
                m_Target.CreateRenderTarget();
                source = m_Target.GetTexture();
            }
            // Handed over each frame because the target's texture may just have been created
            // again.
            m_pBlur->SetSourceTexture(source);
            D3DPERF_BeginEvent(0, L"Blur_glow");
            m_pBlurredTexture = m_pBlur->Render();
            D3DPERF_EndEvent();
        }

        RECT rect;
        // The same rectangle turned back into frame pixels, so that the stretched picture falls
        // where its objects stand: 0.25 to 0.5 of an 800 pixel viewport at x = 0 is 200 to 400.
        rect.left = LONG(width * uMin + float(viewport.X));
        rect.top = LONG(height * vMin + float(viewport.Y));
        rect.right = LONG(width * uMax + float(viewport.X));
        rect.bottom = LONG(height * vMax + float(viewport.Y));
        if (m_bDrawSource && m_Target.GetTexture())
            DXUtil::DrawTexturedQuad(device, rect, m_Target.GetTexture(), 255, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true,
                                     0xFFFFFFFF);
        // An unusable blur answers null: nothing to add then. Where the
        // blurred picture is the black background's blur, an add changes no
        // pixel: the adds are drawn under a scissor over the rest.
        D3DPERF_BeginEvent(0, L"Glow_add");
        m_LastAddRects = {rect};
        D3DSURFACE_DESC blurred{};
        // Scissoring is worthwhile only if the blur reports less than its whole texture. Otherwise
        // the single rect set above stands and is drawn without a scissor.
        const bool limited = m_pBlurredTexture && m_pBlur &&
                             SUCCEEDED(m_pBlurredTexture->GetLevelDesc(0, &blurred)) &&
                             !IsWholeTexture(m_pBlur->GetResultCoverage(), blurred);
        if (limited)
            m_LastAddRects = PixelsSampling(m_pBlur->GetResultCoverage(), blurred, rect, viewport);
        RECT savedScissor{};
        if (limited) {
            device->GetScissorRect(&savedScissor);
            rsm->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
        }
        // Each round adds the full glow again, so the count acts as a brightness; zero or less
        // adds nothing. The whole quad is drawn for every area and the scissor cuts it, which
        // keeps the texture mapping equal in all areas. Three adds over two areas make six draws.
        for (int i = 0; i < m_nNumAdds && m_pBlurredTexture; ++i)
            for (const RECT& area : m_LastAddRects) {
                if (limited)
                    device->SetScissorRect(&area);
                DXUtil::DrawTexturedQuad(device, rect, m_pBlurredTexture, 255, D3DBLEND_SRCALPHA, D3DBLEND_ONE,
                                         true, 0xFFFFFFFF);
            }
        if (limited)
            device->SetScissorRect(&savedScissor);
        D3DPERF_EndEvent();
        rsm->PopStates();
    }
    // Outside the branch above, so the viewport the frame came with is set again whether or not a
    // glow was drawn.
    if (device)
        device->SetViewport(&viewport);
    D3DPERF_EndEvent();
}

// Writes depth alone: the blend keeps the target as it is and colour writes are off. The alpha
// test keeps holes in fences or leaves open, and with culling off a surface hides what is behind
// it from either side.
void Glow::RenderOccluders()
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    IDirect3DDevice9* device = rsm->GetDevice();
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    rsm->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (GeomObject* occluder : m_Occluders) {
        if (!occluder)
            continue;
        bool wasVisible;
        ShowForDraw(occluder, &wasVisible);
        std::vector<std::pair<GeomObject*, bool>> descendants;
        CollectGeometryDescendants(occluder, descendants);
        for (auto& [node, visible] : descendants)
            node->SetVisible(true);
        for (unsigned i = 0; i < occluder->GetNumMeshes(); ++i) {
            Mesh* mesh = occluder->GetMesh(i);
            D3DXVECTOR3 corners[8];
            // A mesh whose corners cannot be worked out is drawn, not skipped. The skip leaves
            // only the mesh loop, so the occluder's visibility is still restored below.
            if (m_bOccluderReach && MeshWorldCorners(*mesh, occluder->GetWorldMatrix(), corners) &&
                CornersBehindAPlane(corners, m_OccluderReach))
                continue;
            Material* own = mesh->GetMaterial();
            Map* cut = nullptr;
            // A diffuse-alpha map is preferred to a separate alpha map. A mesh with neither counts
            // as solid.
            if (own && own->IsMapPresent(MapDiffuseAlpha))
                cut = own->GetDiffuseAlphaMap();
            else if (own && own->IsMapPresent(MapAlpha))
                cut = own->GetAlphaMap();
            if (cut) {
                Map* slot = m_pAlphaOccluderMaterial->GetDiffuseAlphaMap();
                // The slot is shared by all cut-out occluders, so the previous one's frame must go
                // first. Only the first frame of an animated map is used.
                slot->ClearFrames();
                if (cut->GetFrameCount() > 0)
                    slot->AddFrame(cut->GetFrames()[0]);
                slot->SetTexCoordChannel(uint16_t(cut->GetType()));
                // The mesh's own alpha reference is taken over, so that its holes have the same
                // outline in the glow as in the scene.
                m_pAlphaOccluderMaterial->SetAlphaRef(own->GetAlphaRef());
            }
            if (mesh->GetHardwareSkinning())
                occluder->RenderMesh(device, i);
            else
                DrawWithMaterial(occluder, i, cut ? m_pAlphaOccluderMaterial.get() : m_pOccluderMaterial.get(),
                                 device);
        }
        RestoreVisibility(occluder, wasVisible);
        for (auto& [node, visible] : descendants)
            node->SetVisible(visible);
    }
    // Render takes its scissored path only when no callbacks are registered, so callbacks reached
    // from there may use the whole target. Colour writes are still off at this point.
    for (const Callback& callback : m_AfterOccluders)
        callback();
}
