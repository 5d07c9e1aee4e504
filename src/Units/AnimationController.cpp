// Named animations started on a node's keyed matrix track.
#include "Units/AnimationController.h"

#include "Engine/Object.h"
#include "Utils/Log.h"

void AnimationController::AddAnimation(const std::string& name, int firstFrame, int lastFrame, float speed)
{
    m_Animations[name] = {firstFrame, lastFrame, speed};
}

unsigned AnimationController::FrameToMs(int frame) const
{
    if (frame == kAnimationStartFrame)
        return m_pNode->GetAnimationStart();
    if (frame == kAnimationEndFrame)
        return m_pNode->GetAnimationEnd();
    const double ms = static_cast<double>(frame) * m_pNode->GetFrameDuration() * 1000.0;
    if (ms <= 0)
        return 0;
    if (ms >= 4294967295.0)
        return 4294967295u;
    return static_cast<unsigned>(ms);  // truncated, as an unsigned argument takes it
}

bool AnimationController::Start(const std::string& name, float offset, int loops, bool recursive, bool rewind)
{
    auto it = m_Animations.find(name);
    if (it == m_Animations.end()) {
        LogPrint(&g_MainLog, "Error at function AnimationController::Start no animation with given name \"%s\".\n",
                 name.c_str());
        return false;
    }
    const Animation& a = it->second;
    m_pNode->StartMatrixAnimation(FrameToMs(a.firstFrame), FrameToMs(a.lastFrame), offset, a.speed, loops,
                                  recursive, rewind);
    return true;
}

bool AnimationController::StartBlended(const std::string& name, float offset, int loops, bool recursive, bool rewind,
                                       float blendTime)
{
    auto it = m_Animations.find(name);
    if (it == m_Animations.end()) {
        LogPrint(&g_MainLog,
                 "Error at function AnimationController::StartBlended no animation with given name \"%s\".\n",
                 name.c_str());
        return false;
    }
    const Animation& a = it->second;
    m_pNode->StartMatrixAnimationBlended(offset, FrameToMs(a.firstFrame), FrameToMs(a.lastFrame), a.speed, blendTime,
                                         loops, recursive, rewind);
    return true;
}

void AnimationController::SetSpeed(float speed)
{
    m_pNode->SetAnimationSpeed(speed);
}

bool AnimationController::IsPlaying() const
{
    return m_pNode->IsAnimationPlaying(true);
}
