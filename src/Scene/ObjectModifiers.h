// Per-frame node modifiers built on smooth noise: a three-axis noise value
// with its own clocks (CNoiseCoord), the node rotation and translation that
// follow it, the mesh-shaking MaxNoiseModifier, and the continuous rotation
// about one axis. Each runs after the node's world matrix was formed and
// replaces it (or, for MaxNoiseModifier, the mesh vertices). The creators own
// the modifiers; nodes and meshes are borrowed. Main thread only.
#pragma once
#include <d3dx9math.h>

#include <string>
#include <vector>

#include "Engine/ObjectModifier.h"
#include "Utils/Timer.h"

class Camera;
class Object;

// -1 below 0, else 1 (so -0 and NaN give 1).
float Sign(float value);

class CNoiseCoord {
public:
    CNoiseCoord();

    void SetSpeed(float speed);
    void SetSpeed(float x, float y, float z);
    D3DXVECTOR3 GetSpeed();
    // The offset taken into the noise time at the first evaluation; later
    // calls no longer move it.
    void SetOffset(float offset);
    void SetOffset(float x, float y, float z);
    void SetOffset(const D3DXVECTOR3& offset);
    const D3DXVECTOR3& GetOffset() const { return m_InitialOffset; }
    // Signed noise scaled by the amplitude; an axis becomes active when its
    // amplitude exceeds 1e-6 (a smaller one leaves the axis as it was).
    void SetAmplitude(float amplitude);
    void SetAmplitude(const D3DXVECTOR3& amplitude);
    void SetAmplitude(float x, float y, float z);
    const D3DXVECTOR3& GetAmplitude() const { return m_Amplitude; }
    // Unsigned noise mapped to [minimum, maximum]; inactive axes give 0.5.
    void SetRange(const D3DXVECTOR3& minimum, const D3DXVECTOR3& maximum);
    void GetRange(D3DXVECTOR3* minimum, D3DXVECTOR3* maximum) const;
    void SetNoisePosition(const D3DXVECTOR3& position) { m_Position = position; }
    void SetNoiseScale(float scale) { m_Scale = D3DXVECTOR3(scale, scale, scale); }
    void SetNoiseScale(const D3DXVECTOR3& scale) { m_Scale = scale; }
    const D3DXVECTOR3& GetNoiseScale() const { return m_Scale; }
    // Blends the factor to target over the given seconds (at once below
    // FLT_EPSILON).
    void BlendFactorTo(float target, float seconds);
    float GetFactor() const { return m_fFactor; }
    bool IsActive(int axis) const { return m_bActive[axis]; }

    D3DXVECTOR3 GetValue();

private:
    CLocalTimer m_Timers[3];
    D3DXVECTOR3 m_Offset;
    D3DXVECTOR3 m_Position{0, 0, 0};
    D3DXVECTOR3 m_Scale{0, 0, 0};
    D3DXVECTOR3 m_InitialOffset{0, 0, 0};
    D3DXVECTOR3 m_Amplitude{0, 0, 0};
    D3DXVECTOR3 m_RangeMin{0, 0, 0};
    bool m_bSigned = true;
    bool m_bRange = false;
    bool m_bActive[3] = {false, false, false};
    float m_fFactor = 1.0f;
    bool m_bBlending = false;
    CLocalTimer m_BlendTimer;
    float m_fBlendStart = 0;
    float m_fBlendTarget = 0;
};

// Turns the node about its own axes by noise angles (radians), Y, then X,
// then Z; noise space follows the node's world position.
class CNoiseRotation : public ObjectModifier {
public:
    void Apply(Object* object) override;
    std::string GetTypeName() const override { return "NoiseRotation"; }
    CNoiseCoord& GetNoise() { return m_Noise; }

private:
    CNoiseCoord m_Noise;
};

// Moves the node by the noise value in world space.
class CNoiseTranslation : public ObjectModifier {
public:
    void Apply(Object* object) override;
    std::string GetTypeName() const override { return "NoiseTranslation"; }
    CNoiseCoord& GetNoise() { return m_Noise; }

private:
    CNoiseCoord m_Noise;
};

// Shakes every vertex of a geometry node's meshes by noise around the shape
// it had at the first application, optionally weighted by the distance from
// the mesh origin and faded out with the camera's distance. Skips frames in
// which its clock stood still.
class MaxNoiseModifier : public ObjectModifier {
public:
    MaxNoiseModifier();

    void Apply(Object* object) override;

    void SetScale(float scale) { m_fScale = scale; }
    void SetFrequency(float frequency) { m_fFrequency = frequency; }
    void SetStrength(const D3DXVECTOR3& strength) { m_Strength = strength; }
    void SetPhase(float phase);
    void SetMove(const D3DXVECTOR3& direction, float speed);
    void SetCameraAttenuation(bool enabled, float nearDistance, float farDistance);
    void EnableDistanceWeighting();
    void SetParameters(float scale, float frequency, float phase, const D3DXVECTOR3& strength, bool weighting);

    const D3DXVECTOR3& GetNoiseOffset() const { return m_NoiseOffset; }
    float GetNoiseTime() const { return m_fNoiseTime; }
    bool IsBuilt() const { return m_bBuilt; }

    // The camera whose distance fades the shaking; the scene sets it every
    // frame.
    static Camera* DistanceCamera;

private:
    struct VertexRecord {
        float x, y, z, distance, weight;
    };
    void BuildVertexRecords(Object* object);

    float m_fScale = 1.0f;
    float m_fFrequency = 1.0f;
    float m_fPhase = 0;
    D3DXVECTOR3 m_Strength{0, 0, 0};
    std::vector<std::vector<VertexRecord>> m_Records;
    std::vector<std::vector<D3DXVECTOR3>> m_RestPositions;
    bool m_bBuilt = false;
    bool m_bWeighting = false;
    float m_fNoiseTime = 0;
    CLocalTimer m_Timer;
    bool m_bCameraAttenuation = false;
    float m_fNear = 0;
    float m_fFar = 100.0f;
    float m_fLastUpdateTime = 0;
    D3DXVECTOR3 m_NoiseOffset{0, 0, 0};
    D3DXVECTOR3 m_MoveDirection{0, 0, 0};
    float m_fMoveSpeed = 0;
};

// Turns a node continuously about one axis; the angle comes from the
// modifier's own clock (radians), so nothing accumulates.
class CRotationModifier : public ObjectModifier {
public:
    CRotationModifier();

    void Apply(Object* object) override;

    // Radians per second; below FLT_EPSILON in size the node stands still.
    void SetSpeed(float speed);
    float GetSpeed() const { return m_fSpeed; }
    void Stop();
    void Resume();
    void ResetTime() { m_Timer.SetTime(0); }
    void SetAngle(float angle);
    float GetAngle() const { return static_cast<float>(m_dAngle); }
    void SetRotateInObjectFrame() { m_nMode = 0; }
    void SetRotateInParentFrame() { m_nMode = 2; }
    void SetAxisZ() { m_nAxis = 2; }
    void SetAxis(int axis) { m_nAxis = axis; }
    bool IsStopped() const { return m_bStopped; }

private:
    CLocalTimer m_Timer;
    float m_fSpeed = 0;
    double m_dAngle = 0;
    int m_nAxis = 2;
    int m_nMode = 1;
    bool m_bStopped = false;
};
