// The geometry node in the form the node tree needs: its node part from the
// pack, the visible flag and the mesh-frame count. Meshes and their drawing
// join it with the mesh layer.
#pragma once
#include "Engine/Object.h"

namespace ScenePack {
class GeomObject;
}

class GeomObject : public Object {
public:
    explicit GeomObject(const std::string& name);
    explicit GeomObject(const ScenePack::GeomObject& message);

    int GetType() const override { return 0; }
    bool HasGeometry() const override { return true; }
    bool IsVisible() const override { return m_bVisible; }

    void SetVisible(bool visible) { m_bVisible = visible; }
    int GetMeshFrameCount() const { return m_nMeshFrames; }

private:
    bool m_bVisible = true;
    int m_nMeshFrames = 0;
};
