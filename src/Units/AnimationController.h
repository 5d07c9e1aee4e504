// Named matrix animations of one node subtree, started by name: frame
// numbers become milliseconds through the node's frame duration, with two
// reserved frame values for the node's own animation start and end. The
// units' scripts fill the table and drive it. Main thread only.
#pragma once
#include <map>
#include <string>

class Object;

class AnimationController {
public:
    static constexpr int kAnimationStartFrame = -10000000;
    static constexpr int kAnimationEndFrame = -10000001;

    struct Animation {
        int firstFrame;
        int lastFrame;
        float speed;
    };

    explicit AnimationController(Object* node) : m_pNode(node) {}

    void AddAnimation(const std::string& name, int firstFrame, int lastFrame, float speed);
    bool Start(const std::string& name, float offset, int loops, bool recursive, bool rewind);
    bool StartBlended(const std::string& name, float offset, int loops, bool recursive, bool rewind,
                      float blendTime);
    void SetSpeed(float speed);
    bool IsPlaying() const;

    // The frame's time in ms on the node's track.
    unsigned FrameToMs(int frame) const;

private:
    Object* m_pNode;
    std::map<std::string, Animation> m_Animations;
};
