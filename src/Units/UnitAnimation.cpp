// A unit's automatic animation control: the animation set (a queue played
// back to back, each switch carried over exactly at the frame the previous
// animation ends, driving the unit's speed), speed-dependent animations,
// and the animation played while the unit is blocked.
#include "Units/Unit.h"

#include "Engine/Object.h"
#include "Graphics/DebugInfo.h"
#include "Scene/GeomObject.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cstdio>

namespace {

// The screen column of each unit's set texts: 310 for the first unit that
// draws them, then 330 pixels further for each next one.
int g_NextDebugColumn = 10;

}  // namespace

// Sets back just the shared counter, so the next unit that has no column yet gets 310 again. A
// unit that already holds a column in m_nAnimationSetDebugColumn keeps it.
void CUnit::ResetAnimationSetDebugColumns()
{
    g_NextDebugColumn = 10;
}

// Mesh entries are asked through the GeomObject interface, other kinds through the base object.
// The descendants flag matters for skeletal entries alone; for the remaining kinds false is passed
// whatever the caller asked.
bool CUnit::EntryIsPlaying(const AnimationEntry* entry, bool descendants) const
{
    if (entry->kind == AnimationEntry::kMesh)
        return static_cast<const GeomObject*>(entry->object)->IsMeshAnimationPlaying();
    return entry->object->IsAnimationPlaying(descendants && entry->kind == AnimationEntry::kSkeletal);
}

// Moves the set on by one and returns the new current name, or an empty string once a non-looping
// set is used up, which UpdateAnimationSet takes as the sign to stop.
std::string CUnit::NextSetAnimation()
{
    // A looping set keeps its names and moves the index: with three names, position 2 wraps to 0.
    // A non-looping set drops its front name instead, so its position stays 0 and the set shrinks
    // as it plays.
    if (m_bLoopAnimationSet) {
        if (!m_AnimationSet.empty())
            m_nAnimationSetPosition =
                m_nAnimationSetPosition + 1 >= m_AnimationSet.size() ? 0 : m_nAnimationSetPosition + 1;
    } else if (!m_AnimationSet.empty()) {
        m_AnimationSet.erase(m_AnimationSet.begin());
        m_nAnimationSetPosition = 0;
    }
    return GetCurrentSetAnimationName();
}

std::string CUnit::GetCurrentSetAnimationName() const
{
    return m_nAnimationSetPosition < m_AnimationSet.size() ? m_AnimationSet[m_nAnimationSetPosition] : std::string();
}

// Accepts just names the controller already knows. A successful add also puts the position back to
// 0, so a looping set that is part-way through continues from its first name.
bool CUnit::AddAnimationToSet(const std::string& name)
{
    if (!m_pAnimationController->GetAnimation(name)) {
        LogPrint(&g_MainLog, "Error at CUnit::AddAnimationToSet failed to add animation %s to set,\n", name.c_str());
        LogPrint(&g_MainLog, " animation with given name was not added to controller\n");
        return false;
    }
    m_AnimationSet.push_back(name);
    m_nAnimationSetPosition = 0;
    return true;
}

void CUnit::ClearAnimationSet()
{
    m_AnimationSet.clear();
    m_nAnimationSetPosition = 0;
}

void CUnit::SetAnimationSetLoop(bool on)
{
    m_bLoopAnimationSet = on;
    m_nAnimationSetPosition = 0;
}

// The set and the collision animation exclude each other: turning the set on makes
// UpdateCollisionAnimation return at once. Turning the set off does not enable the collision
// animation again.
void CUnit::SetUseAnimationSet(bool on)
{
    m_bUseAnimationSet = on;
    if (on)
        m_bCollisionAnimationEnabled = false;
}

void CUnit::AddSetAnimationParameters(const std::string& name, float speedAtStart, float speedAtEnd)
{
    m_SetAnimationParameters[name] = {speedAtStart, speedAtEnd};
}

// Counts from the current position to the end, the current name included. In a looping set, names
// before the position are left out although they will come round again.
size_t CUnit::GetNumAnimationsInSetName(const std::string& name) const
{
    if (m_nAnimationSetPosition >= m_AnimationSet.size())
        return 0;
    return static_cast<size_t>(
        std::count(m_AnimationSet.begin() + static_cast<ptrdiff_t>(m_nAnimationSetPosition), m_AnimationSet.end(), name));
}

// Switches to the next name when the current animation ends within this frame or has already
// ended, then derives the unit's speed from the progress of whatever is now playing.
void CUnit::UpdateAnimationSet()
{
    if (!m_bUseAnimationSet || m_AnimationSet.empty())
        return;
    const float dt = Elapsed();
    std::string name = GetCurrentSetAnimationName();
    AnimationController& controller = *m_pAnimationController;
    AnimationEntry* entry = controller.GetAnimation(name);
    if (!entry)
        return;
    // Captures name by reference, so it starts the name held at the moment of the call; callers
    // therefore advance name first. One loop without hold lets the animation end by itself, which
    // is how the next update notices that a switch is due.
    auto startNext = [&](float offset) {
        m_SetAnimationRequest = AnimationRequest{};
        m_SetAnimationRequest.name = name;
        m_SetAnimationRequest.loops = 1;
        m_SetAnimationRequest.blendTime = 0;
        m_SetAnimationRequest.startOffset = offset;
        m_SetAnimationRequest.recursive = true;
        m_SetAnimationRequest.hold = false;
        controller.StartWithParameters(m_SetAnimationRequest);
        m_bSetAnimationStarted = true;
    };
    if (controller.GetCurrent() && EntryIsPlaying(entry, false)) {
        const float remaining = controller.GetAnimationLength(name) * (1 - controller.GetAnimationProgress(name));
        // With a length of 2, progress 0.99 and a frame of 0.05, 0.02 remains and the overshoot is
        // 0.03. A next animation with speed 2 then starts 0.06 in, so no time is lost at the
        // switch.
        if (remaining < dt) {
            m_bSetAnimationStarted = false;
            const float overshoot = dt - remaining;
            name = NextSetAnimation();
            if (name.empty())
                return;
            const AnimationEntry* next = controller.GetAnimation(name);
            startNext(next ? overshoot * next->speed : overshoot);
        }
    } else {
        float offset = 0;
        // Without this flag nothing of the set has run yet, and the current name starts at offset
        // 0 without advancing.
        if (m_bSetAnimationStarted) {
            // Started by the set and stopped on its own: the part of its
            // time already past its end, plus this frame.
            const float length = controller.GetAnimationLength(name);
            offset = ((controller.GetTime() - m_SetAnimationRequest.startedAt - length) + dt) * entry->speed;
            // Cleared before the possible early return, so a set that ran out and is filled again
            // later starts fresh rather than with a stale offset.
            m_bSetAnimationStarted = false;
            name = NextSetAnimation();
            if (name.empty())
                return;
        }
        startNext(offset);
    }
    const float p = controller.GetAnimationProgress(name);
    // The lookup creates a default entry for a name that was given no parameters. Otherwise the
    // speed is a linear blend: 2 at the start and 6 at the end give 3 at progress 0.25. Negative
    // results are raised to 0.
    const SetAnimationParameters& speeds = m_SetAnimationParameters[name];
    m_fSpeed = std::max(0.0f, (1 - p) * speeds.speedAtStart + p * speeds.speedAtEnd);

    if (!m_bDebugOutput)
        return;
    // A negative column means that none is assigned yet. The first unit takes 310 and leaves the
    // counter at 340, so the next one takes 640.
    if (m_nAnimationSetDebugColumn < 0) {
        g_NextDebugColumn += 300;
        m_nAnimationSetDebugColumn = g_NextDebugColumn;
        g_NextDebugColumn += 30;
    }
    CDebugInfo* debug = CDebugInfo::Instance();
    const D3DXVECTOR4 white(1, 1, 1, 1);
    const unsigned x = static_cast<unsigned>(m_nAnimationSetDebugColumn);
    char line[256];
    debug->DrawText(x, 90, m_Name.c_str(), white, false);
    std::snprintf(line, sizeof line, "Num animations in set: %zd", static_cast<ptrdiff_t>(m_AnimationSet.size()));
    debug->DrawText(x, 100, line, white, false);
    std::string bar = "[[[";
    // The comparison includes the filled index, so progress 0 shows one stroke and progress 0.5
    // shows 51.
    const int filled = static_cast<int>(p * 100);
    for (int i = 0; i < 100; ++i)
        bar += i <= filled ? '|' : ' ';
    bar += "]]]";
    debug->DrawText(x, 110, (name + ", progress: " + bar).c_str(), white, false);
    for (size_t k = 0; k < m_AnimationSet.size(); ++k) {
        const AnimationEntry* e = controller.GetAnimation(m_AnimationSet[k]);
        std::snprintf(line, sizeof line, "%s (%f)", m_AnimationSet[k].c_str(), e ? e->speed : 0.0f);
        debug->DrawText(x, static_cast<unsigned>(130 + 10 * k), line, white, false);
    }
}

// Ties an animation's playback rate to the unit's speed: at referenceSpeed and scale 1 it runs at
// rate 1. Calling it again for the same entry replaces the reference instead of adding a second
// record.
bool CUnit::SetAnimationSpeedReference(float referenceSpeed, const std::string& name)
{
    if (referenceSpeed <= 0) {
        LogPrint(&g_MainLog, "Failed to add speed dependent animation, unit speed must be > 0.\n");
        return false;
    }
    // Tiny positive values are raised to 0.001, since UpdateSpeedDependentAnimations divides by
    // this number.
    referenceSpeed = std::max(referenceSpeed, 0.001f);
    AnimationEntry* entry = m_pAnimationController->GetAnimation(name);
    if (!entry) {
        LogPrint(&g_MainLog, "Failed to add speed dependent animation, no animation with name %s at unit %s.\n",
                 name.c_str(), m_Name.c_str());
        return false;
    }
    for (SpeedDependentAnimation& record : m_SpeedDependentAnimations)
        if (record.entry == entry) {
            record.referenceSpeed = referenceSpeed;
            return true;
        }
    // The record keeps the raw entry pointer, so the entry must stay at its address for as long as
    // the record exists.
    m_SpeedDependentAnimations.push_back({entry, referenceSpeed});
    return true;
}

void CUnit::UpdateSpeedDependentAnimations()
{
    for (const SpeedDependentAnimation& record : m_SpeedDependentAnimations) {
        // A unit moving at 6 with reference 3 and scale 2 gets 6 / 3 / 2 = 1: a larger unit covers
        // more ground per cycle. A scale of 0 or less is left out of the division.
        float speed = m_fSpeed / record.referenceSpeed;
        if (m_fScale > 0)
            speed /= m_fScale;
        // The rate is stored even for entries that are not running; the controller is told
        // separately when the entry is the current one and is playing.
        record.entry->speed = speed;
        if (record.entry == m_pAnimationController->GetCurrent() && EntryIsPlaying(record.entry, true))
            m_pAnimationController->SetEntrySpeed(record.entry, speed);
    }
}

// Acts on the flags that DetectCollisions and StartResolve set. A pending restore goes first and
// is used up by one call; the collision animation is started just when it is not started yet, so
// repeated calls do not restart it.
void CUnit::UpdateCollisionAnimation()
{
    if (!m_bCollisionAnimationEnabled || (!m_bCollisionAnimationActive && !m_bRestoreAnimationPending))
        return;
    if (m_bRestoreAnimationPending) {
        m_pAnimationController->StartWithParameters(m_NormalAnimationRequest);
        m_bRestoreAnimationPending = false;
    } else if (!m_pAnimationController->IsAnimationStarted(m_CollisionAnimationRequest.name)) {
        m_pAnimationController->StartWithParameters(m_CollisionAnimationRequest);
    }
}
