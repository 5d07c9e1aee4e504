// Render queue: insertion, removal, the per-frame sort and draw.
#include "Scene/RenderQueue.h"

#include "Scene/Camera.h"

#include <algorithm>

// Keeps the parts of many objects in one flat list, which Render keys, sorts and draws. Objects
// and queues point at each other, and whichever goes first unlinks itself from the other. This
// camera is shared by all queues and set just while Render updates the keys; otherwise
// GetSortCamera falls back to Camera::Current.
const Object* RenderQueue::s_pFrameCamera = nullptr;

const Object* RenderQueue::GetSortCamera()
{
    return s_pFrameCamera ? s_pFrameCamera : Camera::Current;
}

void RenderQueueObject::LeaveQueues()
{
    // RemoveObject erases one entry from m_Queues on each pass, which ends the loop. It also asks
    // for the parts, so they must still exist.
    while (!m_Queues.empty())
        m_Queues.back()->RemoveObject(this);
}

RenderQueue::~RenderQueue()
{
    for (RenderQueueObject* object : m_Objects) {
        auto& queues = object->m_Queues;
        queues.erase(std::remove(queues.begin(), queues.end(), this), queues.end());
    }
}

void RenderQueue::AddObject(RenderQueueObject* object)
{
    const unsigned count = object->GetPartCount();
    for (unsigned i = 0; i < count; ++i)
        m_Parts.push_back(object->GetPart(i));
    // Duplicates are not checked: an object added twice is drawn twice and needs two removals.
    object->m_Queues.push_back(this);
    m_Objects.push_back(object);
}

void RenderQueue::RemoveObject(RenderQueueObject* object)
{
    const unsigned count = object->GetPartCount();
    for (unsigned i = 0; i < count; ++i) {
        // Searched by pointer because sorting scatters an object's parts; GetPart must return the
        // same pointers as when the object was added.
        auto it = std::find(m_Parts.begin(), m_Parts.end(), object->GetPart(i));
        if (it != m_Parts.end())
            m_Parts.erase(it);
    }
    auto mine = std::find(object->m_Queues.begin(), object->m_Queues.end(), this);
    if (mine != object->m_Queues.end())
        object->m_Queues.erase(mine);
    auto held = std::find(m_Objects.begin(), m_Objects.end(), object);
    if (held != m_Objects.end())
        m_Objects.erase(held);
}

bool RenderQueue::ComparePartOrder(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b)
{
    // Key 1 at distance 50 precedes key 2 at distance 3; distance only breaks ties.
    if (a->sortKey != b->sortKey)
        return a->sortKey < b->sortKey;
    return a->sortDistance < b->sortDistance;
}

void RenderQueue::Render(const Object* camera)
{
    s_pFrameCamera = camera;
    // All keys are settled before the sort, so the order cannot shift between comparisons.
    for (RenderQueueObjectPart* part : m_Parts)
        part->UpdateSortKey();
    s_pFrameCamera = nullptr;
    std::sort(m_Parts.begin(), m_Parts.end(), ComparePartOrder);
    for (RenderQueueObjectPart* part : m_Parts)
        part->Render();
}
