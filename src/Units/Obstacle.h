// Obstacles the bats of a flock steer around. IObstacle is what the
// steering asks; CylinderObstacle, the one kind, is an upright cylinder round
// a scene object, tested in the horizontal (X/Y) plane only. Every query first
// takes the object's current world position, so the cylinder follows a
// moving object; its height and radius are fixed when it is made. The
// object is borrowed and must outlive the obstacle. Main thread only.
#pragma once
#include <d3dx9math.h>

#include <memory>
#include <string>

class GeomObject;
class Scene;

class IObstacle {
public:
    virtual ~IObstacle() = default;
    // The flight line from position along direction passes through the
    // obstacle's silhouette.
    virtual bool IsOnCourse(const D3DXVECTOR3& position, const D3DXVECTOR3& direction) = 0;
    virtual bool Contains(const D3DXVECTOR3& point) = 0;
    // A sideways direction that takes a bat at position, flying along
    // direction, away from the obstacle.
    virtual void GetAvoidDirection(D3DXVECTOR3* out, const D3DXVECTOR3& position, const D3DXVECTOR3& direction) = 0;
    // Distance from the obstacle's surface; negative inside.
    virtual float Distance(const D3DXVECTOR3& point) = 0;
    virtual void DebugRender() {}
    virtual const D3DXVECTOR3& GetPosition() const { return m_Position; }
    virtual void SetPosition(const D3DXVECTOR3& position) { m_Position = position; }

protected:
    D3DXVECTOR3 m_Position{0, 0, 0};
};

class CylinderObstacle : public IObstacle {
public:
    // Height and radius from the object's world box without its children:
    // the extent in Z, and half the extent in Y.
    explicit CylinderObstacle(GeomObject* object);

    bool IsOnCourse(const D3DXVECTOR3& position, const D3DXVECTOR3& direction) override;
    bool Contains(const D3DXVECTOR3& point) override;
    void GetAvoidDirection(D3DXVECTOR3* out, const D3DXVECTOR3& position, const D3DXVECTOR3& direction) override;
    float Distance(const D3DXVECTOR3& point) override;
    void DebugRender() override;

    GeomObject* GetObject() const { return m_pObject; }
    float GetHeight() const { return m_fHeight; }
    float GetRadius() const { return m_fRadius; }

private:
    void RefreshPosition();

    GeomObject* m_pObject;
    float m_fHeight = 0;
    float m_fRadius = 0;
};

// A cylinder round the scene's geometry object of that name; null (logged)
// when the scene has none.
std::unique_ptr<CylinderObstacle> CreateCylinderObstacle(Scene* scene, const std::string& objectName);
