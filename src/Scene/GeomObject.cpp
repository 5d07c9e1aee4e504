// Geometry node: node part and flags.
#include "Scene/GeomObject.h"

#include "Scene/Scene.pb.h"

GeomObject::GeomObject(const std::string& name) : Object(name) {}

GeomObject::GeomObject(const ScenePack::GeomObject& message)
    : Object(message.object()), m_nMeshFrames(message.meshframe_size())
{
}
