// The scene node: construction, linking, the update pass, modifiers and
// billboard turning. The keyed matrix animation is in ObjectAnimation.cpp.
#include "Engine/Object.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <nlohmann/json.hpp>

#include "Engine/ObjectModifier.h"
#include "Scene/Camera.h"
#include "Scene/Scene.pb.h"
#include "Utils/Log.h"

// Shared by all nodes. While it is null, UpdateWorldMatrix leaves billboards unturned.
Camera* Object::BillboardCamera = nullptr;

Object::AnimationState::AnimationState() : timer(1.0f, 0.0f, GetGlobalTimer())
{
    D3DXMatrixIdentity(&blendStart);
}

// Keys and times sit behind shared pointers, so the member-wise copy below shares one track
// between nodes instead of duplicating it.
Object::Object(const std::string& name)
    : m_Name(name),
      m_pKeys(std::make_shared<std::vector<D3DXMATRIXA16>>()),
      m_pTimes(std::make_shared<std::vector<float>>()),
      m_KeyGrid(1, 0)
{
    // D3DX matrices are not initialized by their default constructor, so both are set here.
    D3DXMatrixIdentity(&m_Local);
    D3DXMatrixIdentity(&m_World);
}

Object::Object(const ScenePack::ObjectProperties& properties) : Object(properties.name())
{
    m_ParentName = properties.parentname();
    m_bAxisLock = true;
    // The name prefix selects the kind of billboard. A name shorter than three characters simply
    // compares unequal.
    if (m_Name.compare(0, 3, "bb3") == 0) {
        m_bBillboard = true;
        m_bScreenUp = true;
    }
    m_nAnimStart = static_cast<uint32_t>(properties.animtimestart());
    m_nAnimEnd = static_cast<uint32_t>(properties.animtimeend());

    const int frames = properties.matrixframe_size();
    std::vector<int64_t> times;
    times.reserve(static_cast<size_t>(frames));
    m_pKeys->reserve(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const ScenePack::MatrixFrame& frame = properties.matrixframe(i);
        times.push_back(frame.time());
        m_pKeys->push_back(ReadPackMatrix(frame.matrix(), m_Name));
    }
    m_pTimes->assign(static_cast<size_t>(frames), 0.0f);
    BuildTrack(times);
    m_fFrameDuration = 1.0f / 30.0f;
    if (properties.has_metadata())
        m_Metadata = ParsePackMetadata(properties.metadata(), "object", m_Name);
}

// Copies the child and parent pointers as they are, without linking the copy into the parent's
// list; the constructor that takes a name does the linking.
Object::Object(const Object& other) = default;

Object& Object::operator=(const Object& other) = default;

// Makes a sibling of the source under a new name. The copied child list is dropped because those
// nodes still belong to the source, and the parent is cleared so that AddChild links the copy like
// a new node.
Object::Object(const Object& source, const std::string& name) : Object(source)
{
    m_Name = name;
    m_Children.clear();
    m_bHasChildren = false;
    m_Modifiers.clear();
    m_pParent = nullptr;
    if (source.m_pParent)
        source.m_pParent->AddChild(this);
}

Object::~Object() = default;

// The D3DXMATRIXA16 data needs 16-byte alignment. Memory obtained with the aligned form must be
// released with the aligned form, so this and operator delete have to change together.
void* Object::operator new(size_t size)
{
    return ::operator new(size, std::align_val_t(16));
}

void Object::operator delete(void* p)
{
    ::operator delete(p, std::align_val_t(16));
}

// The elements _41, _42 and _43 lie next to each other and are read as one vector. The pointer
// refers into this node, so it shows later updates and is valid as long as the node lives.
const D3DXVECTOR3* Object::GetWorldPosition() const
{
    return reinterpret_cast<const D3DXVECTOR3*>(&m_World._41);
}

const D3DXVECTOR3* Object::GetLocalPosition() const
{
    return reinterpret_cast<const D3DXVECTOR3*>(&m_Local._41);
}

// Clears the static flag through the whole subtree, because a static node skips UpdateWorldMatrix
// and would keep its old world matrix.
void Object::OnTransformChanged()
{
    m_bStatic = false;
    MarkChanged();
    for (Object* child : m_Children)
        child->OnTransformChanged();
}

bool Object::SetDebugDraw(bool on)
{
    m_bDebugDraw = on;
    return true;
}

namespace {

void PrefetchNode(const Object* node)
{
    // The node with the fields of a derived kind that follow it.
    const char* p = reinterpret_cast<const char*>(node);
    // Steps by 64 bytes, a usual cache line. The range may run past the end of the node, which is
    // allowed because a prefetch of a bad address does not fault.
    for (size_t offset = 0; offset < sizeof(Object) + 256; offset += 64)
        __builtin_prefetch(p + offset);
}

}  // namespace

// Called by the parent after UpdateWorldMatrix. Modifiers run before the children, so a world
// matrix they write is passed down in the same pass.
void Object::Update()
{
    // What the modifiers write is this visit's result, not a change after it.
    const bool changed = m_Walk.changedSinceVisit;
    // Modifiers may add or remove modifiers while they run; index, not iterate.
    for (size_t i = 0; i < m_Modifiers.size(); ++i)
        m_Modifiers[i]->Apply(this);
    // Appended after the loop, so a deferred modifier first runs in the next update, while one
    // added directly during the loop still runs in this one.
    if (!m_PendingModifiers.empty()) {
        m_Modifiers.insert(m_Modifiers.end(), m_PendingModifiers.begin(), m_PendingModifiers.end());
        m_PendingModifiers.clear();
    }
    m_Walk.changedSinceVisit = changed;
    UpdateChildren(false);
}

// The light visit: the node's own matrix and modifiers are left alone, and just the children are
// looked at.
void Object::Revisit()
{
    UpdateChildren(true);
}

// If this node's world matrix changed since the children last saw it, all of them are visited;
// otherwise only those flagged in childActive are. A subtree that has not moved and has no active
// child costs one comparison.
void Object::UpdateChildren(bool revisit)
{
    if (!m_bHasChildren)
        return;
    WalkState& walk = m_Walk;
    if (walk.childActive.size() != m_Children.size()) {
        // A copy, or children linked past AddChild: visit them all once.
        walk.childActive.assign(m_Children.size(), 1);
        walk.activeChildren = m_Children.size();
    }
    // Bitwise: a world that moved in any way is passed on to every child.
    const bool moved = !walk.childrenWorldKnown || std::memcmp(&walk.childrenWorld, &m_World, sizeof m_World) != 0;
    if (moved) {
        walk.childrenWorld = m_World;
        walk.childrenWorldKnown = true;
    } else if (walk.activeChildren == 0) {
        return;
    }
    size_t next = 0;
    // The scan needs no bound: activeChildren is above zero here and counts the set flags, so one
    // will be found.
    if (!moved)
        while (!walk.childActive[next])
            ++next;
    PrefetchNode(m_Children[next]);
    // With flags 0, 1, 0, 0, 1 and no movement, the loop starts at 1, prefetches 4 while visiting
    // 1, and skips 2 and 3. The sizes are tested again on each pass because a visit may change the
    // child list.
    for (size_t i = next; i < m_Children.size(); ++i) {
        if (!moved && i < walk.childActive.size() && !walk.childActive[i])
            continue;
        // Nodes lie far apart: fetch the next one to visit while this one is.
        next = i + 1;
        if (!moved)
            while (next < walk.childActive.size() && !walk.childActive[next])
                ++next;
        if (next < m_Children.size())
            PrefetchNode(m_Children[next]);
        Object* child = m_Children[i];
        // A child gets the light visit when neither its parent's world nor the child itself
        // changed and it reports that its last result still holds. Otherwise it is fully updated,
        // matrix first, because its modifiers and children work from that matrix.
        if (revisit && !moved && !child->m_Walk.changedSinceVisit && child->KeepsUpdateResult()) {
            child->Revisit();
        } else {
            // Cleared first: a change made during the visit (a key callback,
            // a descendant moving it) still counts for the next one.
            child->m_Walk.changedSinceVisit = false;
            child->PreUpdate();
            child->UpdateWorldMatrix(&m_World);
            child->Update();
        }
        // The child's own update may have unlinked it.
        if (i < m_Children.size() && m_Children[i] == child)
            SetChildActive(i, !child->IsSettled());
    }
}

// True when the parent may skip this node until something changes. A billboard is not settled,
// since it depends on the camera as well. The size test matters because activeChildren means
// nothing while the flags do not match the child list.
bool Object::IsSettled() const
{
    return m_Modifiers.empty() && m_PendingModifiers.empty() && !m_Anim.playing && !m_bBillboard &&
           m_Walk.activeChildren == 0 && m_Walk.childActive.size() == m_Children.size();
}

// Keeps activeChildren equal to the number of set flags, so the count moves only when a flag
// really changes and repeated calls are harmless. The child's own record is brought up to date
// too, including a stale index.
void Object::SetChildActive(size_t index, bool active)
{
    WalkState& walk = m_Walk;
    if (walk.childActive.size() != m_Children.size()) {
        walk.childActive.assign(m_Children.size(), 1);
        walk.activeChildren = m_Children.size();
    }
    uint8_t& flag = walk.childActive[index];
    if (flag != static_cast<uint8_t>(active)) {
        flag = static_cast<uint8_t>(active);
        if (active)
            ++walk.activeChildren;
        else
            --walk.activeChildren;
    }
    Object* child = m_Children[index];
    child->m_Walk.activeInParent = active;
    child->m_Walk.indexInParent = static_cast<uint32_t>(index);
    child->m_Walk.parent = this;
}

// Takes nothing from the right-hand side: flags and indices describe a node's place in its own
// tree, so an assigned node keeps its parent link and starts with fresh state. Unknown children's
// world forces the next update to visit all children.
Object::WalkState& Object::WalkState::operator=(const WalkState&)
{
    childActive.clear();
    activeChildren = 0;
    childrenWorldKnown = false;
    activeInParent = false;
    changedSinceVisit = true;
    // The node's new state is visited by the parent it has.
    if (parent) {
        std::vector<Object*>& siblings = parent->m_Children;
        // The state holds no pointer to its own node, so the node is found among the siblings by
        // the address of its m_Walk.
        for (size_t i = 0; i < siblings.size(); ++i)
            if (&siblings[i]->m_Walk == this) {
                parent->SetChildActive(i, true);
                parent->MarkChanged();
                break;
            }
    }
    return *this;
}

// Flags the path from this node upwards, so that an update from the root can reach it.
// SetChildActive also sets activeInParent on the way, which lets the next call stop early.
void Object::MarkChangedInParents()
{
    // Up to the first ancestor whose parent visits it already; above that
    // every link is set.
    for (Object* node = this; !node->m_Walk.activeInParent;) {
        Object* parent = node->m_pParent;
        if (!parent)
            return;
        // The stored index is just a hint: removing an earlier sibling shifts the list. It is
        // checked first, and the list is searched when it does not match.
        size_t index = node->m_Walk.indexInParent;
        if (index >= parent->m_Children.size() || parent->m_Children[index] != node) {
            auto it = std::find(parent->m_Children.begin(), parent->m_Children.end(), node);
            if (it == parent->m_Children.end())
                return;  // not among its parent's children: no update reaches it
            index = static_cast<size_t>(it - parent->m_Children.begin());
        }
        parent->SetChildActive(index, true);
        node = parent;
    }
}

// The matrix holds until UpdateWorldMatrix next runs, which computes it again from m_Local and the
// parent's world.
void Object::SetWorldMatrix(const D3DXMATRIX& world)
{
    m_World = world;
    MarkChanged();
    if (m_bStatic)
        OnTransformChanged();
}

// Vectors are rows in D3DX, so local times parent applies the local transform first. The animation
// steps before the product and the billboard turn comes after it, because that turn works on the
// finished world matrix.
void Object::UpdateWorldMatrix(const D3DXMATRIX* parentWorld)
{
    if (m_bStatic)
        return;
    StepMatrixAnimation();
    D3DXMatrixMultiply(&m_World, &m_Local, parentWorld);
    if (m_bBillboard && BillboardCamera)
        ApplyBillboard();
}

namespace {

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

// A matrix whose first three columns are a, b and c.
D3DXMATRIX FromColumns(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c)
{
    // The constructor takes its values row by row, so each row collects one component of a, b and
    // c. For perpendicular unit vectors the inverse is the transpose, whose rows, the node's new
    // axes, are a, b and c.
    return D3DXMATRIX(a.x, b.x, c.x, 0, a.y, b.y, c.y, 0, a.z, b.z, c.z, 0, 0, 0, 0, 1);
}

// A matrix without an inverse, such as one with zero scale, gives the identity.
D3DXMATRIX Inverse(const D3DXMATRIX& m)
{
    D3DXMATRIX out;
    if (!D3DXMatrixInverse(&out, nullptr, &m))
        D3DXMatrixIdentity(&out);
    return out;
}

}  // namespace

// Screen-up is tested first, then axis lock, and any other billboard turns freely. The first two
// turn the node about its local z axis and multiply from the left, which leaves its position and
// scale as they were.
void Object::ApplyBillboard()
{
    Camera* camera = BillboardCamera;
    const D3DXVECTOR3 C(camera->GetWorldMatrix()._41, camera->GetWorldMatrix()._42, camera->GetWorldMatrix()._43);
    D3DXMATRIX R;
    if (m_bScreenUp) {
        // Brings the view matrix up to date before its second column, the camera's up direction in
        // world space, is read.
        camera->UpdateViewMatrix();
        const D3DXMATRIX& view = camera->GetViewMatrix();
        const D3DXVECTOR3 up(view._12, view._22, view._32);
        // A second point above the camera. Taking both points into node space and subtracting
        // gives the up direction there; the distance between them drops out when d is normalized.
        const D3DXVECTOR3 A = C + D3DXVec3Length(&C) * up;
        const D3DXMATRIX inv = Inverse(m_World);
        D3DXVECTOR3 a, c;
        D3DXVec3TransformCoord(&a, &A, &inv);
        D3DXVec3TransformCoord(&c, &C, &inv);
        const D3DXVECTOR3 d = Normalized(a - c);
        // Two quarter turns in the xy plane: d = (0, 1, 0) gives e = (-1, 0, 0) and g = (0, -1,
        // 0).
        const D3DXVECTOR3 e = Normalized(D3DXVECTOR3(-d.y, d.x, 0));
        const D3DXVECTOR3 g = Normalized(D3DXVECTOR3(-e.y, e.x, 0));
        R = FromColumns(e, g, D3DXVECTOR3(0, 0, 1));
        m_World = Inverse(R) * m_World;
    } else if (m_bAxisLock) {
        // The last row of M is the camera's position in node space. A camera at x = 3, y = 0 gives
        // p = (1, 0, 0) and q = (0, -1, 0), which turns the node's y axis towards the camera.
        const D3DXMATRIX M = camera->GetWorldMatrix() * Inverse(m_World);
        const float x = M._41, y = M._42;
        const D3DXVECTOR3 p = Normalized(D3DXVECTOR3(x, y, 0));
        const D3DXVECTOR3 q = Normalized(D3DXVECTOR3(y, -x, 0));
        R = FromColumns(q, p, D3DXVECTOR3(0, 0, 1));
        m_World = Inverse(R) * m_World;
    } else {
        const D3DXVECTOR3 position(m_World._41, m_World._42, m_World._43);
        // The free billboard points its y axis along f, straight at the camera, and the two cross
        // products supply the other axes.
        const D3DXVECTOR3 f = Normalized(C - position);
        const D3DXVECTOR3 right = camera->GetRightVector();
        D3DXVECTOR3 r, u;
        D3DXVec3Cross(&r, &f, &right);
        r = Normalized(r);
        D3DXVec3Cross(&u, &r, &f);
        u = Normalized(u);
        R = FromColumns(r, f, u);
        // The old rotation is discarded; the new one is combined with the node's scale and
        // position.
        D3DXMATRIX S, T, rotation;
        DecomposeScaleRotation(m_World, &S, &T, &rotation);
        m_World = Inverse(R) * S * T;
    }
}

// A child is in one list at a time, so it leaves its old parent first. Adding it again to the same
// parent moves it to the end; null and the node itself are ignored.
void Object::AddChild(Object* child)
{
    if (!child || child == this)
        return;
    if (child->m_pParent)
        child->m_pParent->RemoveChild(child);
    m_bHasChildren = true;
    child->m_pParent = this;
    child->m_ParentName = m_Name;
    m_Children.push_back(child);
    // The flag list grows only if it matched the children before. If it did not, the mismatch is
    // left for the next update, which then rebuilds it with all children active.
    if (m_Walk.childActive.size() == m_Children.size() - 1)
        m_Walk.childActive.push_back(0);
    // Has to be false before MarkChanged, because a set flag would end the climb in
    // MarkChangedInParents at once.
    child->m_Walk.activeInParent = false;
    child->m_Walk.indexInParent = static_cast<uint32_t>(m_Children.size() - 1);
    child->m_Walk.parent = this;
    child->MarkChanged();  // the next update visits it
}

void Object::RemoveChild(Object* child)
{
    auto it = std::find(m_Children.begin(), m_Children.end(), child);
    if (it != m_Children.end()) {
        const size_t index = static_cast<size_t>(it - m_Children.begin());
        // Flag and child are erased at the same index to keep the lists parallel, and the count
        // drops by the flag's value, 0 or 1. Later siblings keep an index that is one too high,
        // which MarkChangedInParents allows for.
        if (m_Walk.childActive.size() == m_Children.size()) {
            m_Walk.activeChildren -= m_Walk.childActive[index];
            m_Walk.childActive.erase(m_Walk.childActive.begin() + static_cast<std::ptrdiff_t>(index));
        }
        m_Children.erase(it);
        child->m_Walk.activeInParent = false;
        child->m_Walk.parent = nullptr;
    }
    m_bHasChildren = !m_Children.empty();
}

// Direct children come first, then the subtree of each. If the children are B and C, B holds D, D
// holds F and C holds E, the order is B, C, D, F, E. The function must not add or remove children
// of the nodes being walked, as that would invalidate the loops.
void Object::ForEachDescendant(const std::function<void(Object*)>& function)
{
    for (Object* child : m_Children)
        function(child);
    for (Object* child : m_Children)
        child->ForEachDescendant(function);
}

void Object::PrintHierarchy(const std::string& prefix)
{
    LogPrint(&g_MainLog, "%s%s\n", prefix.c_str(), m_Name.c_str());
    for (Object* child : m_Children)
        child->PrintHierarchy(prefix + "\t");
}

void Object::AddModifier(ObjectModifier* modifier)
{
    m_Modifiers.push_back(modifier);
    MarkChanged();
}

void Object::AddModifierDeferred(ObjectModifier* modifier)
{
    m_PendingModifiers.push_back(modifier);
    MarkChanged();
}

// Drops the first matching pointer and deletes nothing; the caller still has the modifier to deal
// with.
void Object::RemoveModifier(ObjectModifier* modifier)
{
    auto it = std::find(m_Modifiers.begin(), m_Modifiers.end(), modifier);
    if (it != m_Modifiers.end())
        m_Modifiers.erase(it);
}

ObjectModifier* Object::GetModifier(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_Modifiers.size()))
        return nullptr;
    return m_Modifiers[static_cast<size_t>(index)];
}

ObjectModifier* Object::FindModifier(const std::string& typeName, int occurrence) const
{
    for (ObjectModifier* m : m_Modifiers)
        if (m->GetTypeName() == typeName && occurrence-- == 0)
            return m;
    return nullptr;
}

// Rotation and scale in m_Local are kept. The world position follows at the next update, so
// GetWorldPosition returns the old one until then.
void Object::SetLocalPosition(float x, float y, float z)
{
    m_Local._41 = x;
    m_Local._42 = y;
    m_Local._43 = z;
    m_bStatic = false;
    MarkChanged();
}

float Object::GetWorldDistance(float x, float y, float z) const
{
    const D3DXVECTOR3 d = *GetWorldPosition() - D3DXVECTOR3(x, y, z);
    return D3DXVec3Length(&d);
}

float Object::GetLocalDistance(float x, float y, float z) const
{
    const D3DXVECTOR3 d = *GetLocalPosition() - D3DXVECTOR3(x, y, z);
    return D3DXVec3Length(&d);
}

// The values are taken row by row, from _11 to _44. A different count gives the identity, so the
// node still loads with a usable matrix.
D3DXMATRIXA16 ReadPackMatrix(const ScenePack::Matrix& matrix, const std::string& owner)
{
    D3DXMATRIXA16 m;
    if (matrix.values_size() != 16) {
        LogPrint(&g_MainLog, "Warning: matrix of %s has %d values instead of 16, using identity\n", owner.c_str(),
                 matrix.values_size());
        D3DXMatrixIdentity(&m);
        return m;
    }
    for (int i = 0; i < 16; ++i)
        (&m._11)[i] = matrix.values(i);
    return m;
}

// Bad text gives a null JSON value and a log line instead of an exception, so one faulty entry
// does not stop the load.
nlohmann::json ParsePackMetadata(const std::string& text, const char* ownerKind, const std::string& owner)
{
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        LogPrint(&g_MainLog, "ERROR: metadata of %s %s is not valid JSON (%s), ignored\n", ownerKind, owner.c_str(),
                 e.what());
        return nlohmann::json();
    }
}

void PrintMatrix(CLog* log, const D3DXMATRIX& m)
{
    for (int r = 0; r < 4; ++r)
        LogPrint(log, "%f %f %f %f\n", m.m[r][0], m.m[r][1], m.m[r][2], m.m[r][3]);
}

// Blends element by element: t = 0 gives a and t = 1 gives b. Rotations are not renormalized, so
// halfway between 0 and 90 degrees about z the x axis has a length of about 0.71.
D3DXMATRIX LerpMatrix(const D3DXMATRIX& a, const D3DXMATRIX& b, float t)
{
    D3DXMATRIX out;
    for (int i = 0; i < 16; ++i)
        (&out._11)[i] = (&a._11)[i] * (1 - t) + (&b._11)[i] * t;
    return out;
}

// Scale is measured along the columns, so rotation * scale * translation gives an affine matrix
// back. A diagonal of 2, 3, 1 gives those lengths and an identity rotation. Lengths are not
// negative, so a mirroring stays in the rotation part.
void DecomposeScaleRotation(const D3DXMATRIX& m, D3DXMATRIX* scale, D3DXMATRIX* translation, D3DXMATRIX* rotation)
{
    float length[3];
    for (int c = 0; c < 3; ++c)
        length[c] = std::sqrt(m.m[0][c] * m.m[0][c] + m.m[1][c] * m.m[1][c] + m.m[2][c] * m.m[2][c]);
    D3DXMatrixScaling(scale, length[0], length[1], length[2]);
    D3DXMatrixTranslation(translation, m._41, m._42, m._43);
    D3DXMatrixIdentity(rotation);
    // A column of zero length becomes zeros, which avoids a division by zero.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rotation->m[r][c] = length[c] != 0 ? m.m[r][c] / length[c] : 0;
}
