// Noise coordinates, the noise rotation and translation, the mesh-shaking
// noise modifier and the rotation modifier.
#include "Scene/ObjectModifiers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Engine/Object.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Utils/Numeric.h"

// Zero counts as positive, so the result is never 0 and can serve as a factor.
float Sign(float value)
{
    return value < 0 ? -1.0f : 1.0f;
}

// ---- CNoiseCoord ------------------------------------------------------------

CNoiseCoord::CNoiseCoord()
    : m_Timers{CLocalTimer(1.0f, 0.0f, GetGlobalTimer()), CLocalTimer(1.0f, 0.0f, GetGlobalTimer()),
               CLocalTimer(1.0f, 0.0f, GetGlobalTimer())},
      m_Offset(FLT_MIN, FLT_MIN, FLT_MIN), m_BlendTimer(1.0f, 0.0f, GetGlobalTimer())
{
}

void CNoiseCoord::SetSpeed(float speed)
{
    SetSpeed(speed, speed, speed);
}

void CNoiseCoord::SetSpeed(float x, float y, float z)
{
    m_Timers[0].SetSpeed(x);
    m_Timers[1].SetSpeed(y);
    m_Timers[2].SetSpeed(z);
}

D3DXVECTOR3 CNoiseCoord::GetSpeed()
{
    return D3DXVECTOR3(m_Timers[0].GetSpeed(), m_Timers[1].GetSpeed(), m_Timers[2].GetSpeed());
}

// Stores only the starting offset. GetValue takes it over while m_Offset still holds its FLT_MIN
// marker, so set it before the first value is read.
void CNoiseCoord::SetOffset(float offset)
{
    m_InitialOffset = D3DXVECTOR3(offset, offset, offset);
}

void CNoiseCoord::SetOffset(float x, float y, float z)
{
    m_InitialOffset = D3DXVECTOR3(x, y, z);
}

void CNoiseCoord::SetOffset(const D3DXVECTOR3& offset)
{
    m_InitialOffset = offset;
}

void CNoiseCoord::SetAmplitude(float amplitude)
{
    SetAmplitude(D3DXVECTOR3(amplitude, amplitude, amplitude));
}

void CNoiseCoord::SetAmplitude(float x, float y, float z)
{
    SetAmplitude(D3DXVECTOR3(x, y, z));
}

// Switches to signed noise around zero, replacing a range set before. Axes are only switched on
// here: one whose amplitude returns to 0 is still computed, and the product is then 0.
void CNoiseCoord::SetAmplitude(const D3DXVECTOR3& amplitude)
{
    m_Amplitude = amplitude;
    m_bSigned = true;
    m_bRange = false;
    for (int axis = 0; axis < 3; ++axis)
        if (std::fabs((&amplitude.x)[axis]) > 1e-6f)
            m_bActive[axis] = true;
}

// m_Amplitude doubles as the upper bound, so a range and an amplitude cannot be held together; the
// later call wins.
void CNoiseCoord::SetRange(const D3DXVECTOR3& minimum, const D3DXVECTOR3& maximum)
{
    m_Amplitude = maximum;
    m_RangeMin = minimum;
    m_bSigned = false;
    m_bRange = true;
    for (int axis = 0; axis < 3; ++axis)
        if (std::fabs((&minimum.x)[axis]) > 1e-6f || std::fabs((&maximum.x)[axis]) > 1e-6f)
            m_bActive[axis] = true;
}

void CNoiseCoord::GetRange(D3DXVECTOR3* minimum, D3DXVECTOR3* maximum) const
{
    *minimum = m_RangeMin;
    *maximum = m_Amplitude;
}

// The change starts from the present factor, so a new blend may interrupt a running one without a
// jump. The factor itself moves only when GetValue is called.
void CNoiseCoord::BlendFactorTo(float target, float seconds)
{
    if (seconds < FLT_EPSILON) {
        m_fFactor = target;
        m_bBlending = false;
        return;
    }
    m_fBlendStart = m_fFactor;
    m_fBlendTarget = target;
    m_bBlending = true;
    m_BlendTimer.SetTime(0);
    // The timer runs so that 1 marks the end whatever the length: for 4 seconds its speed is 0.25,
    // and after 2 seconds it reads 0.5. The early return above keeps a zero length out of this
    // division.
    m_BlendTimer.SetSpeed(1.0f / seconds);
}

D3DXVECTOR3 CNoiseCoord::GetValue()
{
    // FLT_MIN marks an offset not yet taken over; the constructor puts it there.
    if (m_Offset.x == FLT_MIN)
        m_Offset = m_InitialOffset;
    const float tx = static_cast<float>(m_Timers[0].GetTime());
    const float ty = static_cast<float>(m_Timers[1].GetTime());
    const float tz = static_cast<float>(m_Timers[2].GetTime());
    const float a = m_Position.x * m_Scale.x, b = m_Position.y * m_Scale.y, c = m_Position.z * m_Scale.z;
    float v[3] = {0, 0, 0};
    // Each axis puts its time in a different argument of the noise and the other two position
    // coordinates in the rest, so the axes do not move alike even with equal timers.
    if (m_bActive[0])
        v[0] = ImprovedNoise(b, c, tx + m_Offset.x);
    if (m_bActive[1])
        v[1] = ImprovedNoise(a, ty + m_Offset.y, c);
    if (m_bActive[2])
        v[2] = ImprovedNoise(tz + m_Offset.z, a, b);
    for (int axis = 0; axis < 3; ++axis) {
        // Brings noise from -1..1 to 0..1, which the range below then stretches: noise 0 becomes
        // 0.5, and in a range of 2 to 6 gives 4.
        if (!m_bSigned)
            v[axis] = (v[axis] + 1) * 0.5f;
        if (!m_bActive[axis])
            continue;
        const float amplitude = (&m_Amplitude.x)[axis];
        if (m_bRange)
            v[axis] = (amplitude - (&m_RangeMin.x)[axis]) * v[axis] + (&m_RangeMin.x)[axis];
        else
            v[axis] *= amplitude;
    }
    if (m_bBlending) {
        const double time = m_BlendTimer.GetTime();
        if (time < 1.0) {
            m_fFactor = static_cast<float>(time * (static_cast<double>(m_fBlendTarget) - m_fBlendStart) +
                                           m_fBlendStart);
        } else {
            m_bBlending = false;
            // Set to the target itself, so that no rounding from the interpolation remains.
            m_fFactor = m_fBlendTarget;
        }
    }
    return D3DXVECTOR3(v[0], v[1], v[2]) * m_fFactor;
}

// ---- Node modifiers ---------------------------------------------------------

namespace {

// Axis 0 is X, 1 is Y and any other value Z. The angle is in radians, and a negligible one gives
// the exact identity.
D3DXMATRIX AxisRotation(int axis, float angle)
{
    D3DXMATRIX m;
    if (std::fabs(angle) <= FLT_EPSILON)
        D3DXMatrixIdentity(&m);
    else if (axis == 0)
        D3DXMatrixRotationX(&m, angle);
    else if (axis == 1)
        D3DXMatrixRotationY(&m, angle);
    else
        D3DXMatrixRotationZ(&m, angle);
    return m;
}

}  // namespace

void CNoiseRotation::Apply(Object* object)
{
    const D3DXMATRIX& world = object->GetWorldMatrix();
    // The noise is sampled at the node's world position, so nodes standing apart turn differently
    // even with the same settings.
    m_Noise.SetNoisePosition(D3DXVECTOR3(world._41, world._42, world._43));
    const D3DXVECTOR3 v = m_Noise.GetValue();
    // With row vectors the left factor acts first: the turn goes about Y, then X, then Z. Standing
    // left of the world matrix, it acts in the node's own space and leaves its position alone.
    const D3DXMATRIX rotation = AxisRotation(1, v.y) * AxisRotation(0, v.x) * AxisRotation(2, v.z);
    object->SetWorldMatrix(rotation * world);
}

void CNoiseTranslation::Apply(Object* object)
{
    const D3DXVECTOR3 v = m_Noise.GetValue();
    D3DXMATRIX t;
    D3DXMatrixTranslation(&t, v.x, v.y, v.z);
    // Multiplied on the right, so the shift runs along the world axes whatever the node's rotation
    // or scale.
    object->SetWorldMatrix(object->GetWorldMatrix() * t);
}

// ---- MaxNoiseModifier -------------------------------------------------------

Camera* MaxNoiseModifier::DistanceCamera = nullptr;

MaxNoiseModifier::MaxNoiseModifier() : m_Timer(1.0f, 0.0f, GetGlobalTimer()) {}

void MaxNoiseModifier::SetPhase(float phase)
{
    m_fPhase = phase;
    // Makes the next Apply rebuild the vertex records.
    m_bBuilt = false;
}

void MaxNoiseModifier::SetMove(const D3DXVECTOR3& direction, float speed)
{
    m_MoveDirection = direction;
    m_fMoveSpeed = speed;
}

void MaxNoiseModifier::SetCameraAttenuation(bool enabled, float nearDistance, float farDistance)
{
    m_bCameraAttenuation = enabled;
    m_fNear = nearDistance;
    m_fFar = farDistance;
}

// The weights are stored in the records, so they have to be built again.
void MaxNoiseModifier::EnableDistanceWeighting()
{
    m_bWeighting = true;
    m_bBuilt = false;
}

void MaxNoiseModifier::SetParameters(float scale, float frequency, float phase, const D3DXVECTOR3& strength,
                                     bool weighting)
{
    // Compared before the members are overwritten. Scale, frequency and strength are read afresh
    // by each update and need no rebuild.
    if (phase != m_fPhase || weighting != m_bWeighting)
        m_bBuilt = false;
    m_fScale = scale;
    m_fFrequency = frequency;
    m_fPhase = phase;
    m_Strength = strength;
    m_bWeighting = weighting;
}

// The object must be a GeomObject; Apply checks its type before calling. Makes one record list per
// mesh, in mesh order, from the kept rest positions and not from the buffer, which Apply
// overwrites with displaced vertices.
void MaxNoiseModifier::BuildVertexRecords(Object* object)
{
    GeomObject* node = static_cast<GeomObject*>(object);
    m_bBuilt = true;
    m_Records.clear();
    for (unsigned i = 0; i < node->GetNumMeshes(); ++i) {
        Mesh* mesh = node->GetMesh(i);
        m_Records.emplace_back();
        if (m_RestPositions.size() <= i) {
            // The shape as it is now serves every later rebuild.
            mesh->SetVertexBufferUsage(mesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
            std::vector<D3DXVECTOR3> rest;
            // The position is taken as three floats at the start of each vertex, which needs a
            // stride of at least 12 bytes. A mesh without that gets an empty list, so the indices
            // still match the meshes.
            if (const auto& buffer = mesh->GetVertexBuffer(); buffer && mesh->GetStride() >= 12) {
                const BYTE* bytes = buffer->Lock(false);
                // The smaller count keeps the reads inside the buffer if the mesh claims more
                // vertices than it holds.
                const uint32_t count = std::min<uint32_t>(mesh->GetFullVertexCount(), buffer->GetSize() / mesh->GetStride());
                rest.resize(count);
                for (uint32_t j = 0; j < count; ++j)
                    std::memcpy(&rest[j], bytes + static_cast<size_t>(j) * mesh->GetStride(), 12);
            }
            m_RestPositions.push_back(std::move(rest));
        }
        std::vector<VertexRecord>& records = m_Records.back();
        float largest = 0;
        for (const D3DXVECTOR3& p : m_RestPositions[i]) {
            VertexRecord r{p.x, p.y, p.z, 0, 1};
            if (m_bWeighting) {
                // Measured from the origin of the mesh's own space, not from its centre.
                r.distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
                largest = std::max(largest, r.distance);
            }
            records.push_back(r);
        }
        if (m_bWeighting)
            for (VertexRecord& r : records) {
                // Vertices all at the origin have no distance to weigh by.
                const float d = largest > 0 ? r.distance / largest : 0.0f;
                // Squared, so the middle of the mesh stays calm and the outer parts move most: a
                // vertex at half the largest distance gets 0.25.
                r.weight = d * d;
            }
    }
}

// Writes displaced vertex positions straight into the vertex buffers, and only for nodes of type
// 0. Each early return leaves the vertices as the last full update wrote them.
void MaxNoiseModifier::Apply(Object* object)
{
    if (!object || object->GetType() != 0)
        return;
    if (!m_bBuilt)
        BuildVertexRecords(object);
    const double t = m_Timer.GetTime();
    // A second call at the same timer time changes nothing, so the noise time and the offset do
    // not advance twice.
    if (std::fabs(static_cast<double>(m_fLastUpdateTime) - t) < 1.1920928955078125e-7)
        return;
    // Summed up step by step rather than computed as time times frequency, so a changed frequency
    // alters the pace without a jump in the noise.
    m_fNoiseTime += static_cast<float>(m_Timer.GetElapsedTime() * m_fFrequency);
    m_fLastUpdateTime = static_cast<float>(t);
    float attenuation = 1;
    if (m_bCameraAttenuation) {
        // The camera is static, shared by all modifiers. Without it there is no distance to fade
        // by, and the update is skipped.
        if (!DistanceCamera)
            return;
        const D3DXVECTOR3 d = *object->GetWorldPosition() - *DistanceCamera->GetWorldPosition();
        const float distance = D3DXVec3Length(&d);
        if (distance > m_fNear) {
            // Past this test the distance lies strictly between near and far, so the divisor is
            // positive. With near 10 and far 30, a distance of 15 gives 0.75.
            if (distance >= m_fFar)
                return;
            attenuation = (m_fFar - distance) / (m_fFar - m_fNear);
        }
    }
    // Added once per completed update, so m_fMoveSpeed is a length per update and not per second.
    m_NoiseOffset += m_MoveDirection * m_fMoveSpeed;
    GeomObject* node = static_cast<GeomObject*>(object);
    const float s = m_fNoiseTime + m_fPhase;
    // The second bound covers meshes added after the records were built.
    for (unsigned i = 0; i < node->GetNumMeshes() && i < m_Records.size(); ++i) {
        Mesh* mesh = node->GetMesh(i);
        const auto& buffer = mesh->GetVertexBuffer();
        if (!buffer)
            continue;
        BYTE* bytes = buffer->Lock(true);
        const uint32_t stride = mesh->GetStride();
        if (!bytes || stride < 12)
            continue;
        // Bounded again by the present buffer, which may differ from the one the records came
        // from.
        const size_t count = std::min<size_t>(m_Records[i].size(), buffer->GetSize() / stride);
        for (size_t j = 0; j < count; ++j) {
            const VertexRecord& r = m_Records[i][j];
            const float w = m_bWeighting ? r.weight : 1.0f;
            const float nx = m_fScale * r.x + m_NoiseOffset.x, ny = m_fScale * r.y + m_NoiseOffset.y,
                        nz = m_fScale * r.z + m_NoiseOffset.z;
            // The offset is added to the rest position, so displacements do not pile up from
            // update to update. Vertices of a mesh with the same rest position get the same
            // result, which keeps split edges closed.
            const float p[3] = {r.x + ImprovedNoise(ny, nz, s) * m_Strength.x * w * attenuation,
                                r.y + ImprovedNoise(nx, nz, s) * m_Strength.y * w * attenuation,
                                r.z + ImprovedNoise(nx, ny, s) * m_Strength.z * w * attenuation};
            // Overwrites only the 12 bytes of the position; normals and the rest of the vertex
            // stay as they are.
            std::memcpy(bytes + j * stride, p, 12);
        }
    }
}

// ---- CRotationModifier ------------------------------------------------------

CRotationModifier::CRotationModifier() : m_Timer(1.0f, 0.0f, GetGlobalTimer())
{
    // Nodes made together do not turn in step.
    m_Timer.SetTime(RandomRange(0.0f, 10000.0f));
}

// The speed is carried by the timer, whose time Apply reads directly as an angle, so it counts in
// radians per second. A speed of practically zero also stops the modifier.
void CRotationModifier::SetSpeed(float speed)
{
    m_fSpeed = speed;
    m_Timer.SetSpeed(speed);
    m_bStopped = std::fabs(speed) < FLT_EPSILON;
}

// Pausing the timer holds the angle, so Resume goes on from it. While stopped, Apply leaves the
// world matrix without any turn from this modifier.
void CRotationModifier::Stop()
{
    m_bStopped = true;
    m_Timer.Pause();
}

void CRotationModifier::Resume()
{
    m_bStopped = false;
    m_Timer.Resume();
}

void CRotationModifier::SetAngle(float angle)
{
    m_Timer.SetTime(m_fSpeed > FLT_EPSILON ? angle / m_fSpeed : angle);
}

void CRotationModifier::Apply(Object* object)
{
    if (m_bStopped)
        return;
    // Reduced to one turn while still a double; a large time cast to float first would make the
    // rotation jerky.
    m_dAngle = std::fmod(m_Timer.GetTime(), 6.2831854820251465);
    const float angle = static_cast<float>(m_dAngle);
    D3DXMATRIX r;
    if (m_nAxis == 0)
        D3DXMatrixRotationX(&r, angle);
    else if (m_nAxis == 1)
        D3DXMatrixRotationY(&r, angle);
    else
        D3DXMatrixRotationZ(&r, angle);
    const D3DXMATRIX& world = object->GetWorldMatrix();
    D3DXMATRIX result;
    // Mode 0 turns the node about its own axis. Mode 1 turns it about a world axis through the
    // world origin, so a node away from the origin circles it. Mode 2 turns it in the parent's
    // space.
    switch (m_nMode) {
    case 0:
        result = r * world;
        break;
    case 1:
        result = world * r;
        break;
    case 2: {
        D3DXMATRIX parent;
        D3DXMatrixIdentity(&parent);
        if (object->GetParent())
            parent = object->GetParent()->GetWorldMatrix();
        // Built from the local matrix, so changes made earlier to the world matrix alone are
        // dropped in this mode. A node without a parent uses the identity.
        result = object->GetLocalMatrix() * r * parent;
        break;
    }
    default:
        return;
    }
    object->SetWorldMatrix(result);
}
