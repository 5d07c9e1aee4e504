// Keyed matrix animation of a node: the key grid built from the key times,
// starting, stepping and stopping. Key times on the grid let a step find its
// key by one index instead of a search.
#include <algorithm>
#include <climits>
#include <cmath>

#include "Engine/Object.h"
#include "Utils/Log.h"

namespace {

// A 30 Hz frame lasts 33.33 ms, but key times in whole milliseconds show it as 33 or 34, so
// BuildTrack swaps in this exact length to keep the rounding from drifting along the track.
constexpr float kThirtyHzFrameMs = 33.333332f;
// The grid never grows past this many slots (over nine hours at 30 Hz): a
// pack with far-flung key times gets a coarser grid instead of gigabytes.
constexpr int64_t kMaxKeyGridSlots = 1 << 20;

}  // namespace

// Needs at least as many entries in m_pKeys and m_pTimes as in timesMs, and m_nAnimEnd set
// beforehand. Puts the node at its first key, then lays the keys on an even grid and writes the
// times back to match it. Times 0, 33, 100 give gaps of 1 and 2 slots, the grid {0, 1, 1, 2} and
// the times 0.033 and 0.1.
void Object::BuildTrack(const std::vector<int64_t>& timesMs)
{
    const size_t n = timesMs.size();
    if (n > 0) {
        m_Local = (*m_pKeys)[0];
        MarkChanged();
        if (m_bStatic)
            OnTransformChanged();
    }
    // An empty or one-key track keeps this single slot and a step of 0, which StepMatrixAnimation
    // reads as "stay on slot 0".
    m_KeyGrid.assign(1, 0);
    m_fKeyStep = 0;
    if (n <= 1)
        return;

    // The smallest gap becomes the slot width, so the closest pair of keys still lands on separate
    // slots.
    int64_t g = INT_MAX;
    for (size_t i = 1; i < n; ++i)
        g = std::min(g, timesMs[i] - timesMs[i - 1]);
    float G = std::llabs(g - 33) <= 1 ? kThirtyHzFrameMs : static_cast<float>(g);
    if (G <= 0) {
        // Key times that do not increase: lay the keys out one frame apart.
        LogPrint(&g_MainLog, "Warning: object %s has key times that do not increase\n", m_Name.c_str());
        G = kThirtyHzFrameMs;
    }
    // Slots per gap; at least one, so that every key gets a slot of its own
    // and the grid holds exactly the slots written below.
    std::vector<int64_t> slots(n, 0);
    int64_t S = 1;
    // Doubling G shrinks the slot counts until each gap is down to one slot. S then equals n,
    // which the limit below admits, so the loop ends even for a track with more keys than
    // kMaxKeyGridSlots.
    for (bool fits = false; !fits;) {
        S = 1;
        for (size_t i = 1; i < n; ++i) {
            slots[i] = std::max<int64_t>(1, std::llround(static_cast<double>(timesMs[i] - timesMs[i - 1]) / G));
            S += slots[i];
        }
        fits = S <= std::max<int64_t>(kMaxKeyGridSlots, static_cast<int64_t>(n));
        if (!fits) {
            LogPrint(&g_MainLog, "Warning: object %s has a key track too long for its key grid, coarser grid used\n",
                     m_Name.c_str());
            G *= 2;
        }
    }
    m_KeyGrid.assign(static_cast<size_t>(S), 0);
    // Any other spacing spreads the slots evenly over m_nAnimEnd: an end of 300 ms with 4 slots
    // gives a step of 100 ms.
    if (g == 33)
        m_fKeyStep = G;
    else
        m_fKeyStep = S <= 1 ? 0.0f : static_cast<float>(m_nAnimEnd) / static_cast<float>(S - 1);

    float a = m_fKeyStep;
    size_t s = 1;
    // Slots between two keys hold the earlier key's index, and a key's own slot holds its own. The
    // running time a passes one step per slot, so the time written for key i is the time of its
    // slot, rounded to a millisecond.
    for (size_t i = 1; i < n; ++i) {
        for (int64_t k = 0; k < slots[i] - 1; ++k) {
            m_KeyGrid[s++] = static_cast<int32_t>(i - 1);
            a += m_fKeyStep;
        }
        m_KeyGrid[s++] = static_cast<int32_t>(i);
        (*m_pTimes)[i] = std::round(a) * 0.001f;
        a += m_fKeyStep;
    }
}

// For use after the keys or times were edited. m_nAnimEnd has to be set before BuildTrack, which
// may derive the step from it.
void Object::RebuildKeyGrid()
{
    std::vector<int64_t> times;
    // Rounded, because a time such as 0.033f is not exact in binary and truncation could lose a
    // millisecond.
    for (float t : *m_pTimes)
        times.push_back(std::llround(static_cast<double>(t) * 1000.0));
    if (!times.empty())
        m_nAnimEnd = static_cast<uint32_t>(std::max<int64_t>(0, times.back()));
    const D3DXMATRIXA16 local = m_Local;
    BuildTrack(times);
    m_Local = local;  // rebuilding the grid does not move the node
}

// start, end and offset are in milliseconds, while m_Anim works in seconds: 1000 to 3000 gives a
// start of 1 and a duration of 2. A node with fewer than two keys starts nothing itself but still
// passes the call on. A child that does not follow its parent cuts off its whole subtree.
void Object::StartMatrixAnimation(uint32_t start, uint32_t end, float offset, float speed, int loops, bool recursive,
                                  bool rewindAtEnd)
{
    if (m_pKeys->size() >= 2 && start != end) {
        const float duration = end > start ? (end - start) * 0.001f
                                           : m_pTimes->back() - (start - end) * 0.001f;
        // A range longer than the track backwards leaves nothing to play.
        if (duration > 0) {
            m_Anim.loops = loops;
            m_Anim.startTime = start * 0.001f;
            m_Anim.duration = duration;
            m_Anim.timer.SetSpeed(speed);
            m_Anim.playing = true;
            m_Anim.timer.SetTime(offset * 0.001f);
            m_Anim.rewindAtEnd = rewindAtEnd;
            m_fPrevAnimTime = m_Anim.startTime;
            // A plain start cancels a blend under way; the blended start sets it again after this
            // call.
            m_Anim.blending = false;
            m_Anim.blendDuration = 0;
            MarkChanged();
        }
    }
    if (recursive)
        for (Object* child : m_Children)
            if (child->m_Anim.followsParent)
                child->StartMatrixAnimation(start, end, offset, speed, loops, recursive, rewindAtEnd);
    if (m_bStatic)
        OnTransformChanged();
}

void Object::StartMatrixAnimationBlended(float offset, uint32_t start, uint32_t end, float speed, float blendTime,
                                         int loops, bool recursive, bool rewindAtEnd)
{
    // Below 5 ms a blend would not be seen, and this also keeps a zero blendTime out of the
    // division in StepMatrixAnimation.
    if (blendTime < 0.005f) {
        StartMatrixAnimation(start, end, offset, speed, loops, recursive, rewindAtEnd);
        return;
    }
    const bool wasStatic = m_bStatic;
    m_bStatic = false;  // the transform notice follows below, after blending is set
    // Not recursive, because the children are started further down, each with a blend from its own
    // pose.
    StartMatrixAnimation(start, end, offset, speed, loops, false, rewindAtEnd);
    m_bStatic = wasStatic;
    if (m_pKeys->size() >= 2 && start != end && m_Anim.playing) {
        m_Anim.blendStart = m_Local;
        m_Anim.blending = true;
        m_Anim.blendDuration = blendTime;
    }
    if (recursive)
        for (Object* child : m_Children)
            if (child->m_Anim.followsParent)
                child->StartMatrixAnimationBlended(offset, start, end, speed, blendTime, loops, recursive,
                                                   rewindAtEnd);
    if (m_bStatic)
        OnTransformChanged();
}

// Reaches the whole subtree, including children that do not follow their parent, unlike the
// starting methods. Without the reset the node keeps the pose of its last step.
void Object::StopMatrixAnimation(bool recursive, bool resetToFirstKey)
{
    if (m_pKeys->size() >= 2) {
        if (resetToFirstKey) {
            m_Local = (*m_pKeys)[0];
            MarkChanged();
            if (m_bStatic)
                OnTransformChanged();
        }
        m_Anim.playing = false;
    }
    if (recursive)
        for (Object* child : m_Children)
            child->StopMatrixAnimation(recursive, resetToFirstKey);
}

void Object::SetAnimationSpeed(float speed)
{
    m_Anim.timer.SetSpeed(speed);
    for (Object* child : m_Children)
        child->SetAnimationSpeed(speed);
}

void Object::SetFollowParentAnimation(bool follow, bool recursive)
{
    m_Anim.followsParent = follow;
    if (recursive)
        for (Object* child : m_Children)
            child->SetFollowParentAnimation(follow, recursive);
}

bool Object::IsAnimationPlaying(bool recursive) const
{
    if (m_Anim.playing || !recursive)
        return m_Anim.playing;
    for (const Object* child : m_Children)
        if (child->IsAnimationPlaying(true))
            return true;
    return false;
}

float Object::GetAnimationTime()
{
    if (!m_Anim.playing)
        return 0;
    // The result is a position on the track in milliseconds: with start 1 s, duration 2 s and a
    // timer at 5 s, the remainder 1 gives 2000.
    return static_cast<float>((std::fmod(m_Anim.timer.GetTime(), m_Anim.duration) + m_Anim.startTime) * 1000.0);
}

float Object::GetAnimationProgress()
{
    if (!m_Anim.playing)
        return 0;
    const float p = static_cast<float>(std::fmod(m_Anim.timer.GetTime(), m_Anim.duration) + m_Anim.startTime);
    return std::clamp((p - m_Anim.startTime) / m_Anim.duration, 0.0f, 1.0f);
}

void Object::AddAnimationCallback(float time, AnimationCallbackFunction callback)
{
    m_Callbacks.push_back({time, std::move(callback), nullptr});
}

void Object::AddKeyFunction(int keyIndex, KeyFunction function)
{
    m_KeyFunctions.emplace_back(keyIndex, function);
}

// The result lives in one static object, so the next call for any node overwrites it; copy what
// must last.
const Object::MatrixKey& Object::GetFirstMatrixKey(const Object* object)
{
    static MatrixKey key;
    if (object->m_pKeys->empty()) {
        key.time = 0;
        D3DXMatrixIdentity(&key.matrix);
    } else {
        key.time = object->m_pTimes->empty() ? 0 : object->m_pTimes->front();
        key.matrix = object->m_pKeys->front();
    }
    return key;
}

// Only appends. The grid and m_nAnimEnd keep describing the old track until RebuildKeyGrid runs.
void Object::AddMatrixKey(uint32_t timeMs, const D3DXMATRIX& matrix)
{
    D3DXMATRIXA16 m;
    m = matrix;
    m_pKeys->push_back(m);
    m_pTimes->push_back(timeMs * 0.001f);
}

void Object::ClearMatrixKeys()
{
    m_pKeys->clear();
    m_pTimes->clear();
    m_bKeysReversed = false;
}

void Object::SetKeysReversed(bool reversed)
{
    if (reversed == m_bKeysReversed)
        return;
    std::reverse(m_pKeys->begin(), m_pKeys->end());
    std::reverse(m_pTimes->begin(), m_pTimes->end());
    // Mirrors the times so that they rise again from 0: 0, 0.1, 0.3 become 0, 0.2, 0.3. The last
    // time is copied first because the loop overwrites the element it came from.
    if (!m_pTimes->empty()) {
        const float last = m_pTimes->front();  // the last time before the change
        for (float& t : *m_pTimes)
            t = last - t;
    }
    m_bKeysReversed = reversed;
}

// Gives this node its own copies, so later edits of keys or times no longer reach other holders of
// the old vectors.
void Object::MakeTrackUnique()
{
    m_pKeys = std::make_shared<std::vector<D3DXMATRIXA16>>(*m_pKeys);
    m_pTimes = std::make_shared<std::vector<float>>(*m_pTimes);
}

void Object::StepMatrixAnimation()
{
    if (!m_Anim.playing)
        return;
    float t = static_cast<float>(m_Anim.timer.GetTime());
    // A second step at the same timer time does nothing, so callbacks and key functions do not run
    // twice for it.
    if (std::fabs(m_Anim.lastTimerTime - t) <= 0.00001f)
        return;
    m_Anim.lastTimerTime = t;
    // When the blend is over, the timer drops by its length and the range begins with the
    // overshoot kept: a 0.5 s blend seen at 0.52 continues at 0.02.
    if (m_Anim.blending && t > m_Anim.blendDuration) {
        m_Anim.timer.SetTime(t - m_Anim.blendDuration);
        m_Anim.blending = false;
        m_Anim.blendDuration = 0;
        D3DXMatrixIdentity(&m_Anim.blendStart);
        t = static_cast<float>(m_Anim.timer.GetTime());
        m_Anim.lastTimerTime = t;
    }
    float r = 0;
    // During a blend r stays 0, which holds the position at the range start and keeps the loops
    // from being counted.
    if (!m_Anim.blending) {
        r = std::fmod(t, m_Anim.duration);
        if (r < 0)
            r += m_Anim.duration;
        // loops of -1 runs without end. With 2 loops of 2 s the animation stops once the timer
        // reaches 4 and rests on the start or the end of the range.
        if (m_Anim.loops != -1 && std::floor(t / m_Anim.duration) >= m_Anim.loops) {
            m_Anim.playing = false;
            r = m_Anim.rewindAtEnd ? 0 : m_Anim.duration;
        }
    }
    const float m = r + m_Anim.startTime;

    const float start = m_Anim.startTime, end = m_Anim.startTime + m_Anim.duration, prev = m_fPrevAnimTime;
    for (size_t i = 0; i < m_Callbacks.size(); ++i) {
        const float c = m_Callbacks[i].time;
        if (c < start || c > end)
            continue;
        // Fires for times in (prev, m], or, after a wrap, for those after prev or up to m. Going
        // from 2.9 to 1.1 in a range of 1 to 3 fires 3 and 1.05 but not 2. Callbacks run before
        // m_Local is updated, so they see the previous pose.
        if ((m > prev && c > prev && m >= c) || (prev > m && (c > prev || m >= c)) || m == c)
            m_Callbacks[i].callback(m_Callbacks[i].user, this, m);
    }
    m_fPrevAnimTime = m;

    const std::vector<D3DXMATRIXA16>& keys = *m_pKeys;
    const std::vector<float>& times = *m_pTimes;
    if (keys.empty())
        return;
    const size_t last = keys.size() - 1;
    if (m >= m_nAnimEnd * 0.001f) {
        m_Local = keys[last];
        return;
    }
    // A key step of 0 makes the whole track one slot; the index never leaves
    // the grid and the key never passes the last one.
    size_t slot = 0;
    if (m_fKeyStep > 0) {
        // m is in seconds and the step in milliseconds: 0.07 with a step of 33.33 gives 2.1, so
        // slot 2.
        const double index = static_cast<double>(m) / m_fKeyStep * 1000.0;
        slot = index <= 0 ? 0 : static_cast<size_t>(std::min<double>(index, static_cast<double>(SIZE_MAX / 2)));
    }
    slot = std::min(slot, m_KeyGrid.size() - 1);
    // The clamp covers a key list that became shorter than the one the grid was built from.
    const size_t k = static_cast<size_t>(std::clamp<int32_t>(m_KeyGrid[slot], 0, static_cast<int32_t>(last)));
    if (k >= last) {
        m_Local = keys[last];
    } else if (!m_Anim.blending) {
        const float span = k + 1 < times.size() && k < times.size() ? times[k + 1] - times[k] : 0.0f;
        // In the track 0, 0.033, 0.1, the time 0.07 lies after key 1 and gives f = 0.037 / 0.067,
        // about 0.55.
        const float f = span > 0 ? (m - times[k]) / span : 0.0f;
        m_Local = LerpMatrix(keys[k], keys[k + 1], f);
    } else {
        const float b = std::clamp(t / m_Anim.blendDuration, 0.0f, 1.0f);
        m_Local = LerpMatrix(m_Anim.blendStart, keys[k + 1], b);
    }
    // Runs on each step that gets here with key k current, not just on the first. The return at
    // the track's end above skips it.
    for (const auto& [index, function] : m_KeyFunctions)
        if (index == static_cast<int>(k) && function)
            function();
}
