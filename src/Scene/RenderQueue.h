// The scene's draw list. Parts carry a sort key and a distance; each frame
// the queue updates them, sorts (opaque parts by vertex-buffer rank, near to
// far; transparent parts far to near) and draws. The queue owns nothing;
// objects record the queues they are in so that one going away can leave
// them. Main thread only.
#pragma once
#include <d3dx9math.h>

#include <cstdint>
#include <vector>

class Object;
class RenderQueue;

class RenderQueueObjectPart {
public:
    virtual void Render() = 0;
    virtual void UpdateSortKey() = 0;

    int32_t sortKey = 0;
    float sortDistance = 0;

protected:
    ~RenderQueueObjectPart() = default;
};

class RenderQueueObject {
public:
    virtual unsigned GetPartCount() = 0;
    virtual RenderQueueObjectPart* GetPart(unsigned index) = 0;

    // Queues holding this object's parts, one entry per AddObject.
    const std::vector<RenderQueue*>& GetQueues() const { return m_Queues; }

protected:
    ~RenderQueueObject() = default;
    // Takes the parts out of every queue that holds them.
    void LeaveQueues();

private:
    friend class RenderQueue;
    std::vector<RenderQueue*> m_Queues;
};

class RenderQueue {
public:
    ~RenderQueue();
    void AddObject(RenderQueueObject* object);
    void RemoveObject(RenderQueueObject* object);
    void AddPart(RenderQueueObjectPart* part) { m_Parts.push_back(part); }
    // Updates the keys against the eye, sorts, draws. The eye is the camera
    // applied last (Camera::Current) unless a camera is given.
    void Render(const Object* camera = nullptr);
    static bool ComparePartOrder(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b);
    const std::vector<RenderQueueObjectPart*>& GetParts() const { return m_Parts; }

    // What parts measure their distance from: the camera given to the
    // Render in progress, else Camera::Current; null when there is none.
    static const Object* GetSortCamera();

private:
    static const Object* s_pFrameCamera;
    std::vector<RenderQueueObjectPart*> m_Parts;
    std::vector<RenderQueueObject*> m_Objects;
};
