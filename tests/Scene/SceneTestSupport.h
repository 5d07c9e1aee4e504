// Shared helpers of the scene tests: a fixed clock for animations and quick
// pack messages for nodes.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/Object.h"
#include "ScenePackWriter.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

namespace scene_test {

// Animations run on the fixed-step frame timer, set by hand.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnableDebugTimer();
        SetClock(0);
        Object::BillboardCamera = nullptr;
    }
    static void SetClock(float seconds) { GetGlobalTimer()->SetTime(seconds); }
};

inline D3DXMATRIXA16 ToD3DX(const scenepack::Matrix16& m)
{
    D3DXMATRIXA16 out;
    for (int i = 0; i < 16; ++i)
        (&out._11)[i] = m[i];
    return out;
}

// Properties with keys at the given times, key i translated to (i, 0, 0).
inline ScenePack::ObjectProperties KeyedProperties(const std::string& name, const std::vector<int>& times,
                                                   int animEnd = -1)
{
    ScenePack::ObjectProperties p;
    p.set_name(name);
    p.set_parentname("Scene Root");
    for (size_t i = 0; i < times.size(); ++i)
        scenepack::AddKey(&p, times[i], scenepack::Translation(static_cast<float>(i), 0, 0));
    if (animEnd >= 0)
        p.set_animtimeend(animEnd);
    return p;
}

inline std::string LogSince(size_t mark)
{
    const std::string text = g_MainLog.GetText();
    return mark <= text.size() ? text.substr(mark) : std::string();
}

inline size_t LogMark()
{
    return g_MainLog.GetText().size();
}

inline size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace scene_test
