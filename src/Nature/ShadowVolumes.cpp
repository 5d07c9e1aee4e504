// Shadow volumes.
#include "Nature/ShadowVolumes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Graphics/Material.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

namespace {

// Darkens chosen objects while a position tied to them lies inside a shadow volume, fading their
// material colours over time. AddVolume hides a scene object and turns its mesh into world-space
// planes; AddShadowedObject gives an object's meshes their own material copies, so that fading
// leaves the source materials alone. Update then tests each position against the volumes, picks a
// target factor and fade time from the first hit, and FadeShadowedObject moves the ambient and
// diffuse factors and writes the colours. This counter numbers the copies and is shared by every
// ShadowVolumes instance.
int g_nMaterialCopyCounter = 1;

D3DCOLORVALUE Scaled(const D3DCOLORVALUE& c, float k)
{
    // Alpha is passed on unscaled, so darkening does not change the material's transparency.
    return {c.r * k, c.g * k, c.b * k, c.a};
}

}  // namespace

// ---- ShadowVolume --------------------------------------------------------------

void ShadowVolume::BuildPlanes()
{
    m_Faces.clear();
    m_Planes.clear();
    if (!m_pObject)
        return;
    // The planes are fixed in world space at this moment; if the object moves later, they stay
    // behind until BuildPlanes runs again.
    const D3DXMATRIX& world = m_pObject->GetWorldMatrix();
    for (unsigned m = 0; m < m_pObject->GetNumMeshes(); ++m) {
        const Mesh* mesh = m_pObject->GetMesh(m);
        std::vector<D3DXVECTOR3> positions(mesh->GetFullVertexCount());
        mesh->CopyVertices(positions.data(), uint32_t(positions.size() * sizeof(D3DXVECTOR3)), D3DFVF_XYZ);
        std::vector<uint16_t> indices(mesh->GetIndexCount());
        mesh->CopyIndices(indices.data(), uint32_t(indices.size() * sizeof(uint16_t)));
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            // A triangle pointing past the vertex array is dropped, and the rest of the mesh still
            // counts.
            if (indices[t] >= positions.size() || indices[t + 1] >= positions.size() ||
                indices[t + 2] >= positions.size())
                continue;
            Face face;
            for (int k = 0; k < 3; ++k)
                D3DXVec3TransformCoord(&face.vertices[k], &positions[indices[t + size_t(k)]], &world);
            const D3DXVECTOR3 e1 = face.vertices[1] - face.vertices[0], e2 = face.vertices[2] - face.vertices[0];
            D3DXVECTOR3 n;
            D3DXVec3Cross(&n, &e1, &e2);
            // Written as a negated comparison so that a NaN length is rejected along with zero.
            if (!(D3DXVec3Length(&n) > 0))
                continue;  // a degenerate triangle has no plane
            D3DXVec3Normalize(&face.normal, &n);
            // Faces within about 37 degrees of horizontal add no plane, taking z as up. A box thus
            // keeps its four sides but not its floor and lid, and contains points at any height
            // between the sides.
            if (std::fabs(face.normal.z) > 0.8f)
                continue;
            D3DXPLANE plane;
            D3DXPlaneFromPointNormal(&plane, &face.vertices[0], &face.normal);
            D3DXPlaneNormalize(&plane, &plane);
            // The two triangles of a flat quad give the same plane, so a box's eight side
            // triangles end up as four planes. Both planes are normalised, which makes the 0.001
            // tolerance independent of the triangle's size.
            const bool known = std::any_of(m_Planes.begin(), m_Planes.end(), [&](const D3DXPLANE& p) {
                const float da = p.a - plane.a, db = p.b - plane.b, dc = p.c - plane.c, dd = p.d - plane.d;
                return std::sqrt(da * da + db * db + dc * dc + dd * dd) < 0.001f;
            });
            if (known)
                continue;
            m_Faces.push_back(face);
            m_Planes.push_back(plane);
        }
    }
}

bool ShadowVolume::Contains(const D3DXVECTOR3& point) const
{
    // The point must be on the positive side of every plane, with a point exactly on a plane
    // counted as inside. This describes convex volumes whose normals, taken from the winding
    // order, point inwards.
    for (const D3DXPLANE& plane : m_Planes)
        if (D3DXPlaneDotCoord(&plane, &point) < 0)
            return false;
    return true;
}

// ---- ShadowVolumes -------------------------------------------------------------

ShadowVolumes::ShadowVolumes(Scene* scene, CTimer* frameTimer)
    : m_pScene(scene), m_Timer(1.0f, 0.0f, frameTimer ? frameTimer : GetGlobalTimer())
{
    m_Timer.SetTime(0);
}

ShadowVolumes::~ShadowVolumes() = default;

int ShadowVolumes::GetMaterialCopyCounter()
{
    return g_nMaterialCopyCounter;
}

void ShadowVolumes::SetMaterialCopyCounter(int next)
{
    // Setting the counter back makes later copies reuse names already given out.
    g_nMaterialCopyCounter = next;
}

bool ShadowVolumes::AddVolume(const std::string& name)
{
    GeomObject* object = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
    if (!object) {
        LogPrint(&g_MainLog, "Error: trying to add NULL as shadow volume. Volume name: \"%s\"\n", name.c_str());
        return false;
    }
    object->SetVisible(false, true);
    auto volume = std::make_unique<ShadowVolume>(object);
    // A different mesh count is only reported: the volume is still added, and BuildPlanes gathers
    // the planes of all its meshes into one set.
    if (object->GetNumMeshes() != 1)
        LogPrint(&g_MainLog, "Warning: Shadow volume \"%s\" must contain one mesh, but it has %d.\n",
                 object->GetName().c_str(), int(object->GetNumMeshes()));
    volume->BuildPlanes();
    // Volumes share group 0, and resizing to 1 keeps the ones already there.
    m_Groups.resize(1);
    m_Groups[0].push_back(std::move(volume));
    return true;
}

void ShadowVolumes::AddShadowedObject(const std::string& shadowedName, const std::string& positionName)
{
    GeomObject* object = m_pScene ? m_pScene->GetGeomObject(shadowedName) : nullptr;
    Object* position = m_pScene ? m_pScene->GetObject(positionName, 3) : nullptr;
    // Both lookups are checked before any material is touched, so a failed call leaves the object
    // as it was.
    if (!object) {
        LogPrint(&g_MainLog, "Error: trying to add NULL as shadowed object. Object name: \"%s\"\n",
                 shadowedName.c_str());
        return;
    }
    if (!position) {
        LogPrint(&g_MainLog, "Error: trying to add NULL as position object. Object name: \"%s\"\n",
                 positionName.c_str());
        return;
    }
    auto state = std::make_unique<ShadowedObjectState>();
    state->object = object;
    state->positionObject = position;
    bool first = true;
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
        Mesh* mesh = object->GetMesh(i);
        Material* source = mesh->GetMaterial();
        if (!source)
            continue;  // nothing of its own to darken
        // A source named Leaf with the counter at 1 gives Leaf_ShadVol01; the next copy gets 02,
        // even for another object.
        const std::string name = source->GetName() + FormatString("_ShadVol%02i", g_nMaterialCopyCounter);
        ++g_nMaterialCopyCounter;
        Material* copy = new Material(*source, name);
        D3DMATERIAL9& colours = copy->GetColours();
        colours.Diffuse = {1, 1, 1, 1};
        colours.Ambient = {1, 1, 1, 1};
        colours.Specular = {0, 0, 0, 0};
        colours.Emissive = {0, 0, 0, 0};
        colours.Power = 0;
        mesh->SetMaterial(copy);
        m_pScene->SetMaterial(name, copy);
        // The copies all receive the same colours above, so those of the first one serve as the
        // base for the whole object.
        if (first) {
            state->baseColours = {colours.Diffuse, colours.Ambient, colours.Specular, colours.Emissive, colours.Power};
            first = false;
        }
    }
    state->currentColours = state->baseColours;
    m_Objects.push_back(std::move(state));
}

void ShadowVolumes::SetMinFactor(int group, float factor)
{
    if (group < 0 || size_t(group) >= m_Groups.size())
        return;
    // The factor reaches only volumes already in the group; one added later keeps its own until
    // this is called again.
    for (auto& volume : m_Groups[size_t(group)])
        volume->SetFactor(factor);
}

void ShadowVolumes::SetFadeTime(int group, float seconds)
{
    if (group < 0)
        return;
    m_FadeTimes.resize(size_t(group) + 1);
    m_FadeTimes[size_t(group)] = seconds;
}

void ShadowVolumes::SetMaxFactor(const std::string& shadowedName, float factor)
{
    // The cap takes effect in the next fade step, and an unknown name is ignored without a log
    // line.
    if (ShadowedObjectState* state = FindShadowedObject(shadowedName))
        state->maxFactor = factor;
}

ShadowVolume* ShadowVolumes::FindVolume(const std::string& name) const
{
    for (const auto& group : m_Groups)
        for (const auto& volume : group)
            if (volume->GetObject() && volume->GetObject()->GetName() == name)
                return volume.get();
    return nullptr;
}

ShadowedObjectState* ShadowVolumes::FindShadowedObject(const std::string& name) const
{
    for (const auto& state : m_Objects)
        if (state->object && state->object->GetName() == name)
            return state.get();
    return nullptr;
}

void ShadowVolumes::Update()
{
    // The elapsed time is read once, so all objects fade by the same step in this update.
    const float dt = float(m_Timer.GetElapsedTime());
    for (auto& state : m_Objects) {
        const D3DXVECTOR3 p = *state->positionObject->GetWorldPosition();
        bool inside = false;
        float target = 1;
        // The first volume that contains the point decides, so with overlapping volumes the order
        // of adding matters and their factors are not combined.
        for (size_t i = 0; i < m_Groups.size() && !inside; ++i)
            for (const auto& volume : m_Groups[i])
                if (volume->Contains(p)) {
                    target = std::clamp(volume->GetFactor(), 0.0f, 1.0f);
                    // The fade time is stored with the object, so after leaving the volume it
                    // brightens again using the same time.
                    inside = true;
                    // A group whose fade time was never set fades at the default pace.
                    state->fadeTime = i < m_FadeTimes.size() ? m_FadeTimes[i] : kDefaultFadeTime;
                    break;
                }
        // Called outside the volumes as well, since that is when the object fades back to full
        // brightness.
        FadeShadowedObject(*state, dt, target, inside);
    }
}

void ShadowVolumes::FadeShadowedObject(ShadowedObjectState& s, float dt, float target, bool inside)
{
    const float t = std::max(0.0f, std::min(target, s.maxFactor));
    // These rates serve a fade time of 0: at that pace even a one-millisecond step covers the
    // whole 0..1 range, and the division is avoided.
    float rateA = 100000, rateD = 100000;
    if (s.fadeTime != 0) {
        // The larger distance sets the ambient rate. With t = 0.3 and a fade time of 2 seconds it
        // is max(0.35, 0.15) = 0.35 per second, so going from 1 down to 0.3 takes the full 2
        // seconds, the same as diffuse going from 1 to 0.
        rateA = std::max((1 - t) / s.fadeTime, t / s.fadeTime);
        rateD = 1 / s.fadeTime;
    }
    if (inside) {
        // At rest nothing is written to the materials. The exact comparison works because the code
        // below snaps ambient to t and clamps diffuse to 0.
        if (s.ambientFactor == t && s.diffuseFactor == 0)
            return;
        const float step = rateA * dt;
        // A step that would reach or pass the target lands on it: from 0.32 towards 0.3 with a
        // step of 0.05 the result is 0.3, not 0.27, which would swing back and forth.
        if (step >= std::fabs(s.ambientFactor - t))
            s.ambientFactor = t;
        else
            s.ambientFactor += s.ambientFactor < t ? step : -step;
        s.diffuseFactor -= rateD * dt;
    } else {
        if (s.ambientFactor == 1 && s.diffuseFactor == 1)
            return;
        // Outside, ambient climbs to 1 and not to t, so maxFactor affects the pace here but not
        // the end value.
        s.ambientFactor = rateA * dt > 1 - s.ambientFactor ? 1 : s.ambientFactor + rateA * dt;
        s.diffuseFactor = rateD * dt > 1 - s.diffuseFactor ? 1 : s.diffuseFactor + rateD * dt;
    }
    s.ambientFactor = std::clamp(s.ambientFactor, 0.0f, 1.0f);
    s.diffuseFactor = std::clamp(s.diffuseFactor, 0.0f, 1.0f);
    const ShadowedColours& base = s.baseColours;
    // Colours are computed from the base each time, not from the current values, so repeated fades
    // do not accumulate error.
    s.currentColours.diffuse = Scaled(base.diffuse, s.diffuseFactor);
    s.currentColours.specular = Scaled(base.specular, s.diffuseFactor);
    s.currentColours.ambient = Scaled(base.ambient, s.ambientFactor);
    s.currentColours.emissive = Scaled(base.emissive, s.ambientFactor);
    s.currentColours.power = base.power;
    if (!s.object)
        return;
    for (unsigned i = 0; i < s.object->GetNumMeshes(); ++i)
        if (Material* material = s.object->GetMesh(i)->GetMaterial()) {
            D3DMATERIAL9& colours = material->GetColours();
            colours.Diffuse = s.currentColours.diffuse;
            colours.Ambient = s.currentColours.ambient;
            colours.Specular = s.currentColours.specular;
            colours.Emissive = s.currentColours.emissive;
            colours.Power = s.currentColours.power;
        }
}
