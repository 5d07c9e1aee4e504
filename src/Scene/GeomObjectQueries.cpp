// Geometry node: bounds, ray hits, the pixel pick, the screen rectangle for
// a camera, the frustum test, collision data, triangle sorting and the debug
// drawing of axes, box, name and mesh vectors.
#include "Scene/GeomObject.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Graphics/DebugInfo.h"
#include "Graphics/RenderStateManager.h"
#include "Scene/Camera.h"
#include "Utils/DXUtil.h"
#include "Utils/Geometry.h"

// Length in world units of the lines that DebugDraw lays along the node's axes; the axes are
// normalised first, so the node's scale does not change it.
float GeomObject::DebugAxisLength = 30.0f;

// The planes face inward: a negative value for one of the six rejects the point at once, and a
// point exactly on a plane counts as inside.
bool IsPointInFrustum(const D3DXPLANE planes[6], const D3DXVECTOR3& point)
{
    for (int i = 0; i < 6; ++i)
        if (D3DXPlaneDotCoord(&planes[i], &point) < 0)
            return false;
    return true;
}

int ClassifyPointToPlane(const D3DXPLANE& plane, const D3DXVECTOR3& point)
{
    const float d = D3DXPlaneDotCoord(&plane, &point);
    return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

namespace {

// Box corners: 0-3 the lower face and 4-7 the upper, in one turning order.
void BoxCorners(const D3DXVECTOR3& a, const D3DXVECTOR3& b, D3DXVECTOR3 out[8])
{
    out[0] = {a.x, a.y, a.z};
    out[1] = {b.x, a.y, a.z};
    out[2] = {b.x, b.y, a.z};
    out[3] = {a.x, b.y, a.z};
    out[4] = {a.x, a.y, b.z};
    out[5] = {b.x, a.y, b.z};
    out[6] = {b.x, b.y, b.z};
    out[7] = {a.x, b.y, b.z};
}

// Pairs of indices into BoxCorners' output: the ring at a.z, the ring at b.z, then the four edges
// that join them. GetScreenRect walks these, so a change to the corner order has to be made here
// too.
const int kBoxEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

}  // namespace

// ---- Bounds -----------------------------------------------------------------

void GeomObject::GetWorldBoundsMin(D3DXVECTOR3* out, bool recursive) const
{
    *out = GetWorldBoundsMin();
    if (!recursive)
        return;
    // Type 0 marks geometry nodes, which is what makes the static_cast valid. A child of another
    // type, such as a light with type 1, is skipped together with what hangs below it.
    for (const Object* child : m_Children)
        if (child->GetType() == 0) {
            D3DXVECTOR3 c;
            static_cast<const GeomObject*>(child)->GetWorldBoundsMin(&c, true);
            D3DXVec3Minimize(out, out, &c);
        }
}

void GeomObject::GetWorldBoundsMax(D3DXVECTOR3* out, bool recursive) const
{
    *out = GetWorldBoundsMax();
    if (!recursive)
        return;
    for (const Object* child : m_Children)
        if (child->GetType() == 0) {
            D3DXVECTOR3 c;
            static_cast<const GeomObject*>(child)->GetWorldBoundsMax(&c, true);
            D3DXVec3Maximize(out, out, &c);
        }
}

D3DXVECTOR3 GeomObject::GetSize() const
{
    return GetLocalBoundsMax() - GetLocalBoundsMin();
}

// ---- Rays and pixels --------------------------------------------------------

bool GeomObject::IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction) const
{
    // Nearest hit over the meshes, by distance from the origin. *hit is written solely when a mesh
    // is struck, so the caller must test the result before reading it; on equal distances the
    // earlier mesh stays.
    bool found = false;
    float best = FLT_MAX;
    for (const Mesh* mesh : m_Meshes) {
        D3DXVECTOR3 at;
        if (!mesh->IntersectRay(&at, nullptr, origin, direction, m_World))
            continue;
        const D3DXVECTOR3 d = at - origin;
        const float distance = D3DXVec3Length(&d);
        if (!found || distance < best) {
            found = true;
            best = distance;
            *hit = at;
        }
    }
    return found;
}

// Casts a line from the eye through the pixel, using the view and projection held by the
// render-state manager, and stops at the first mesh in list order that is struck. IntersectRay, by
// contrast, compares the distances of its hits.
bool GeomObject::PickScreenPoint(unsigned x, unsigned y, float* distance)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    const D3DXMATRIX& view = *static_cast<const D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_VIEW));
    const D3DXMATRIX& projection = *static_cast<const D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_PROJECTION));
    D3DXMATRIX viewProjection, inverse, inverseView;
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection) || !D3DXMatrixInverse(&inverseView, nullptr, &view))
        return false;
    D3DVIEWPORT9 viewport{};
    if (IDirect3DDevice9* device = rsm->GetDevice())
        device->GetViewport(&viewport);
    if (viewport.Width == 0 || viewport.Height == 0)
        return false;
    // Pixel to clip range, with y turned over: at 800 by 600, pixel (400, 0) becomes (0, 1). With
    // a left-handed perspective of near 1 and far 100, depth 2 unprojects to a view z of about
    // -1.02.
    const D3DXVECTOR3 pixel(2.0f * static_cast<float>(x) / static_cast<float>(viewport.Width) - 1.0f,
                            1.0f - 2.0f * static_cast<float>(y) / static_cast<float>(viewport.Height), 2.0f);
    const D3DXVECTOR3 zero(0, 0, 0);
    D3DXVECTOR3 eye, behind;
    D3DXVec3TransformCoord(&eye, &zero, &inverseView);
    // Depth 2 lies behind the eye on the pixel's line.
    D3DXVec3TransformCoord(&behind, &pixel, &inverse);
    const D3DXVECTOR3 direction = eye - behind;
    for (Mesh* mesh : m_Meshes) {
        if (mesh->GetCullByBounds() && !mesh->IsVisible(false))
            continue;
        D3DXVECTOR3 hit;
        if (!mesh->IntersectRay(&hit, nullptr, eye, direction, m_World))
            continue;
        if (distance) {
            const D3DXVECTOR3 toHit = hit - eye, toBehind = behind - eye;
            *distance = D3DXVec3Length(&toHit);
            // The dot product tells which side of the eye the hit is on: towards the point behind
            // gives a negative distance, ahead a positive one.
            if (D3DXVec3Dot(&toHit, &toBehind) >= 0)
                *distance = -*distance;
        }
        return true;
    }
    return false;
}

// Encloses the projected box: corners inside the frustum count directly, and where some are
// outside, the points where box edges cut planes 0 to 3 are added. If neither kind is found, minX
// and minY stay at FLT_MAX.
void GeomObject::GetScreenRect(const Camera& camera, float& minX, float& minY, float& maxX, float& maxY) const
{
    minX = minY = FLT_MAX;
    maxX = maxY = FLT_MIN;
    D3DVIEWPORT9 viewport{};
    if (IDirect3DDevice9* device = CRenderStateManager::Instance()->GetDevice())
        device->GetViewport(&viewport);
    const float width = static_cast<float>(viewport.Width), height = static_cast<float>(viewport.Height);
    D3DXMATRIX m;
    D3DXMatrixMultiply(&m, &camera.GetViewMatrix(), &camera.GetProjectionMatrix());
    D3DXPLANE planes[6];
    FrustumPlanesFromMatrix(planes, m);
    D3DXVECTOR3 corners[8];
    BoxCorners(GetWorldBoundsMin(), GetWorldBoundsMax(), corners);
    auto widen = [&](float x, float y) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    };
    // D3DXVec3Transform keeps w, so the divide is done here. With a width of 800, x/w of 0 gives
    // 400; y/w of 1 gives 0, the top row.
    auto project = [&](const D3DXVECTOR3& p, float* x, float* y) {
        D3DXVECTOR4 c;
        D3DXVec3Transform(&c, &p, &m);
        *x = (c.x / c.w * 0.5f + 0.5f) * width;
        *y = (0.5f - c.y / c.w * 0.5f) * height;
    };
    bool inside[8];
    bool anyOutside = false;
    for (int i = 0; i < 8; ++i) {
        inside[i] = IsPointInFrustum(planes, corners[i]);
        anyOutside |= !inside[i];
        if (inside[i]) {
            float x, y;
            project(corners[i], &x, &y);
            widen(x, y);
        }
    }
    // With the eight corners in a convex frustum the whole box is in it, so no edge can cross a
    // plane and the corners are enough.
    if (!anyOutside)
        return;
    const float left = static_cast<float>(viewport.X), top = static_cast<float>(viewport.Y);
    for (const auto& edge : kBoxEdges) {
        if (inside[edge[0]] && inside[edge[1]])
            continue;
        const D3DXVECTOR3& a = corners[edge[0]];
        const D3DXVECTOR3& b = corners[edge[1]];
        const D3DXVECTOR3 ab = a - b;
        // Planes 0 to 3 supply the cuts; plane 4 serves just to drop cuts behind it, before
        // project divides by their w.
        for (int p = 0; p < 4; ++p) {
            const D3DXVECTOR3 n(planes[p].a, planes[p].b, planes[p].c);
            const float along = D3DXVec3Dot(&n, &ab);
            if (std::fabs(along) <= FLT_EPSILON)
                continue;
            // Solves n.(a - ab * t) + d = 0, where t runs from 0 at a to 1 at b. With a 3 in front
            // and b 1 behind, along is 4 and t is 0.75.
            const float t = (D3DXVec3Dot(&n, &a) + planes[p].d) / along;
            if (t < 0 || t > 1)
                continue;
            const D3DXVECTOR3 crossing = a - ab * t;
            if (D3DXPlaneDotCoord(&planes[4], &crossing) <= 0)
                continue;
            float x, y;
            project(crossing, &x, &y);
            // A cut on one side plane can still lie beyond another, hence the clamp to the
            // viewport.
            widen(std::clamp(x, left, left + width), std::clamp(y, top, top + height));
        }
    }
}

bool GeomObject::IsInFrustum()
{
    // IsVisible(true) reads the world matrix from the manager, so m_World has to be stored there
    // before the loop; the device is given the same matrix.
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    *rsm->GetTransformPtr(D3DTS_WORLD) = m_World;
    if (IDirect3DDevice9* device = rsm->GetDevice())
        device->SetTransform(D3DTS_WORLD, &m_World);
    bool visible = false;
    // The call stands left of || so that it runs for each mesh and refreshes its stored flag,
    // which IsVisible(false) reads later, even after one was found visible.
    for (Mesh* mesh : m_Meshes)
        visible = mesh->IsVisible(true) || visible;
    return visible;
}

// ---- Collision data and sorting ---------------------------------------------

void GeomObject::BuildCollisionData()
{
    for (Mesh* mesh : m_Meshes)
        mesh->BuildCollisionTree();
}

void GeomObject::SortTriangles(const D3DXVECTOR3& point, bool farFirst)
{
    for (Mesh* mesh : m_Meshes)
        mesh->SortTriangles(point, m_World, farFirst);
}

// ---- Debug drawing ----------------------------------------------------------

void GeomObject::DebugDraw(unsigned meshIndex)
{
    CDebugInfo* debug = CDebugInfo::Instance();
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    if ((m_nDebugFlags & kDebugVectors) && meshIndex < m_Meshes.size())
        if (IDirect3DDevice9* device = rsm->GetDevice())
            m_Meshes[meshIndex]->RenderDebugVectors(device);
    const D3DXVECTOR3 position(m_World._41, m_World._42, m_World._43);
    if (m_nDebugFlags & kDebugAxes) {
        const D3DXVECTOR3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        const D3DXVECTOR4 colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
        for (int i = 0; i < 3; ++i) {
            D3DXVECTOR3 axis;
            D3DXVec3TransformNormal(&axis, &axes[i], &m_World);
            D3DXVec3Normalize(&axis, &axis);
            debug->AddLine(position, position + axis * DebugAxisLength, colours[i]);
        }
    }
    // Restricted to mesh 0, so a node drawn mesh by mesh prints its name once.
    if ((m_nDebugFlags & (kDebugName | kDebugNameAtEdge)) && meshIndex == 0) {
        D3DXVECTOR3 screen;
        DXUtil::ProjectToScreen(&screen, position);
        D3DVIEWPORT9 viewport{};
        if (IDirect3DDevice9* device = rsm->GetDevice())
            device->GetViewport(&viewport);
        const int x = static_cast<int>(screen.x), y = static_cast<int>(screen.y);
        const int width = static_cast<int>(viewport.Width), height = static_cast<int>(viewport.Height);
        const bool inside = x >= 0 && x < width && y >= 0 && y < height && screen.z > 0;
        if (inside && (m_nDebugFlags & kDebugName)) {
            debug->DrawText(static_cast<unsigned>(x), static_cast<unsigned>(y), GetName().c_str(),
                            D3DXVECTOR4(1, 1, 1, 1), false);
        } else if (!inside && (m_nDebugFlags & kDebugNameAtEdge) && screen.z > 0) {
            const int cx = std::clamp(x, 0, width), cy = std::clamp(y, 0, height);
            // Aligns to the far side when the text would run past the edge: with width 800, text
            // 100 wide and cx 750, 850 exceeds 800 and alignX is 1.
            const float alignX = width < debug->GetTextWidth(GetName().c_str()) + cx ? 1.0f : 0.0f;
            const float alignY = height < debug->GetLineHeight() + cy ? 1.0f : 0.0f;
            debug->DrawAlignedText(static_cast<unsigned>(cx), static_cast<unsigned>(cy), alignX, alignY,
                                   GetName().c_str(), D3DXVECTOR4(1, 0.7f, 0.7f, 1), false);
        }
    }
    if ((m_nDebugFlags & kDebugBox) && !m_Meshes.empty()) {
        D3DXVECTOR3 corners[8];
        BoxCorners(m_LocalBoundsMin, m_LocalBoundsMax, corners);
        for (D3DXVECTOR3& c : corners)
            D3DXVec3TransformCoord(&c, &c, &m_World);
        debug->DrawBoxCorners(corners, D3DXVECTOR4(1, 1, 1, 1));
    }
}
