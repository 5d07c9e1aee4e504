// Shadow volumes: moving objects darken while they stand in the shade. The
// shade is a set of invisible closed meshes of the scene, each turned once
// into vertical bounding planes, so that it works as an upright prism of
// unlimited height. A shadowed object is tied to a position object; every
// frame that position is tested against the volumes, and the colours of the
// object's private material copies fade towards the volume's minimum factor
// inside (diffuse and specular towards zero, ambient and emissive towards the
// factor) and back to full light outside, at the speed of the volume group's
// fade time. The volume and shadowed objects belong to the scene; the
// material copies are registered in the scene. Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

#include "Utils/Timer.h"

class GeomObject;
class Object;
class Scene;

class ShadowVolume {
public:
    struct Face {
        D3DXVECTOR3 vertices[3];
        D3DXVECTOR3 normal;
    };

    explicit ShadowVolume(GeomObject* object) : m_pObject(object) {}

    // Planes of the object's meshes in its present pose; nearly horizontal
    // faces give none, and planes that nearly coincide count once.
    void BuildPlanes();
    // On the inner side of every plane (always, without planes).
    bool Contains(const D3DXVECTOR3& point) const;

    const std::vector<Face>& GetFaces() const { return m_Faces; }
    const std::vector<D3DXPLANE>& GetPlanes() const { return m_Planes; }
    float GetFactor() const { return m_fFactor; }
    void SetFactor(float factor) { m_fFactor = factor; }
    GeomObject* GetObject() const { return m_pObject; }

private:
    std::vector<Face> m_Faces;
    std::vector<D3DXPLANE> m_Planes;
    float m_fFactor = 0;
    GeomObject* m_pObject;
};

struct ShadowedColours {
    D3DCOLORVALUE diffuse{1, 1, 1, 1};
    D3DCOLORVALUE ambient{1, 1, 1, 1};
    D3DCOLORVALUE specular{0, 0, 0, 0};
    D3DCOLORVALUE emissive{0, 0, 0, 0};
    float power = 0;
};

struct ShadowedObjectState {
    ShadowedColours baseColours;
    ShadowedColours currentColours;
    GeomObject* object = nullptr;
    Object* positionObject = nullptr;
    float fadeTime = 1;
    float ambientFactor = 1;
    float diffuseFactor = 1;
    float maxFactor = 1;
};

class ShadowVolumes {
public:
    // A group without a fade time of its own fades in this many seconds.
    static constexpr float kDefaultFadeTime = 1.0f;

    // frameTimer: the clock of the fades (the global frame timer when null).
    explicit ShadowVolumes(Scene* scene, CTimer* frameTimer = nullptr);
    ~ShadowVolumes();
    ShadowVolumes(const ShadowVolumes&) = delete;
    ShadowVolumes& operator=(const ShadowVolumes&) = delete;

    bool AddVolume(const std::string& name);
    void AddShadowedObject(const std::string& shadowedName, const std::string& positionName);
    void SetMinFactor(int group, float factor);
    void SetFadeTime(int group, float seconds);
    void SetMaxFactor(const std::string& shadowedName, float factor);
    ShadowVolume* FindVolume(const std::string& name) const;
    ShadowedObjectState* FindShadowedObject(const std::string& name) const;
    void Update();
    void FadeShadowedObject(ShadowedObjectState& state, float dt, float target, bool inside);

    const std::vector<std::vector<std::unique_ptr<ShadowVolume>>>& GetGroups() const { return m_Groups; }
    const std::vector<float>& GetFadeTimes() const { return m_FadeTimes; }
    const std::vector<std::unique_ptr<ShadowedObjectState>>& GetObjects() const { return m_Objects; }

    // The process-wide number of the next material copy ("_ShadVol%02i").
    static int GetMaterialCopyCounter();
    static void SetMaterialCopyCounter(int next);

private:
    std::vector<std::vector<std::unique_ptr<ShadowVolume>>> m_Groups;
    std::vector<float> m_FadeTimes;
    std::vector<std::unique_ptr<ShadowedObjectState>> m_Objects;
    Scene* m_pScene;
    CLocalTimer m_Timer;
};
