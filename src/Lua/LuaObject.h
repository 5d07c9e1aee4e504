// Script handles of scene nodes: lua_Object for any node, lua_GeomObject for
// a geometry node. A handle refers to its node and never owns it; it owns
// only its animation controller. Handles are made by a scene handle
// (lua_Scene::GetObject, GetGeomObject), which lists them; a handle made by a
// script through its constructor has no node, and its methods log that and
// return nothing. Methods follow the calling convention of LuaTypeBinding.h.
// Main thread only.
#pragma once
#include "Lua/LuaTypeBinding.h"

#include <memory>
#include <string>

class AnimationController;
class Object;
class Scene;
class lua_Scene;

class lua_Object {
public:
    enum Kind { kPlain = 1, kGeometry = 2 };

    lua_Object();
    virtual ~lua_Object();
    lua_Object(const lua_Object&) = delete;
    lua_Object& operator=(const lua_Object&) = delete;

    static const char kLuaTypeName[];
    static const LuaTypeBinding<lua_Object>::MethodEntry kLuaMethods[];
    static lua_Object* CreateForLua(lua_State* L);
    // Leaves the list of the scene handle that made it.
    void BeforeLuaDelete(lua_State* L);

    // The debug box and name of the node, when debug output is on.
    virtual void DrawDebugInfo();

    Object* GetObject() const { return m_pObject; }
    void SetObject(Object* object) { m_pObject = object; }
    Scene* GetScene() const { return m_pScene; }
    void SetScene(Scene* scene) { m_pScene = scene; }
    bool GetOutputDebugInfo() const { return m_bOutputDebugInfo; }
    void SetOutputDebugInfo(bool on) { m_bOutputDebugInfo = on; }
    float GetBoundingBoxSize() const { return m_fBoundingBoxSize; }
    int GetKind() const { return m_nKind; }
    AnimationController* GetAnimations() const { return m_pAnimations.get(); }
    lua_Scene* GetLister() const { return m_pLister; }
    void SetLister(lua_Scene* lister) { m_pLister = lister; }

    // Methods for scripts.
    int GetPosition(lua_State* L);
    int SetPosition(lua_State* L);
    int AddAnimation(lua_State* L);
    int StartAnimation(lua_State* L);
    int StopAnimation(lua_State* L);
    int Link(lua_State* L);
    int Unlink(lua_State* L);
    int Clone(lua_State* L);
    int GetName(lua_State* L);
    int IsAnimationStarted(lua_State* L);
    int StartUnblockedAnimation(lua_State* L);
    int OutputDebugInfo(lua_State* L);
    int SetBoundingBoxSize(lua_State* L);
    int SetStartAnimationFromParent(lua_State* L);
    int GetDistanceToUnit(lua_State* L);
    int GetDistanceToCamera(lua_State* L);
    int SetAnimationSpeed(lua_State* L);
    int PrintHierarchyToLog(lua_State* L);
    int SetMatrixFromObject(lua_State* L);
    int SetMatrixFromObjectAbs(lua_State* L);
    int RotateX(lua_State* L);
    int RotateY(lua_State* L);
    int RotateZ(lua_State* L);
    int RotateParentZ(lua_State* L);
    int SetScale(lua_State* L);
    int GetEulerAngles(lua_State* L);
    int GetParentName(lua_State* L);

protected:
    // False (and the log line) for a handle without a node.
    bool HasNode(const char* function) const;
    // "\tObject name: ..." after a bad-argument line.
    void LogNameLine() const;
    int Rotate(lua_State* L, const char* function, int axis);
    int Relink(lua_State* L, bool link);
    int SetMatrixFrom(lua_State* L, bool world);

    bool m_bOutputDebugInfo = false;
    float m_fBoundingBoxSize = 50.0f;
    Object* m_pObject = nullptr;
    Scene* m_pScene = nullptr;
    std::unique_ptr<AnimationController> m_pAnimations;
    int m_nKind = kPlain;
    lua_Scene* m_pLister = nullptr;  // the scene handle whose list names this handle
};

class lua_GeomObject : public lua_Object {
public:
    lua_GeomObject();
    ~lua_GeomObject() override;

    static const char kLuaTypeName[];
    static const LuaTypeBinding<lua_GeomObject>::MethodEntry kLuaMethods[];
    static lua_GeomObject* CreateForLua(lua_State* L);

    int Clone(lua_State* L);
    int IsVisible(lua_State* L);
    int SetVisible(lua_State* L);
    int AddMeshAnimation(lua_State* L);
    int AddSkeletalAnimation(lua_State* L);
    int SetMaterial(lua_State* L);
    int GetMaterialName(lua_State* L);

private:
    void LogGeomNameLine() const;
};

// Pushes {x, y, z} with the metatable held by the global "Vector".
void PushLuaVector(lua_State* L, float x, float y, float z);
// The row-vector rotation angles of a world matrix, third component 0.
void EulerAnglesFromMatrix(const float m[4][4], float out[3]);
