// Starting node animations by name and frame numbers.
#include "Units/AnimationController.h"

#include <gtest/gtest.h>

#include "Engine/Object.h"
#include "Scene/Scene.pb.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

namespace {

ScenePack::ObjectProperties Track(int keys, int stepMs)
{
    ScenePack::ObjectProperties p;
    p.set_name("Walker");
    for (int i = 0; i < keys; ++i) {
        ScenePack::MatrixFrame* f = p.add_matrixframe();
        f->set_time(i * stepMs);
        for (int v = 0; v < 16; ++v)
            f->mutable_matrix()->add_values(v % 5 == 0 ? 1.0f : (v == 12 ? static_cast<float>(i) : 0.0f));
    }
    p.set_animtimestart(0);
    p.set_animtimeend((keys - 1) * stepMs);
    return p;
}

class Controller : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
    }
};

TEST_F(Controller, FramesBecomeMilliseconds)
{
    Object node(Track(31, 33));  // one second at 30 frames per second
    AnimationController controller(&node);
    struct Case {
        int frame;
        unsigned ms;
    };
    for (const Case& c : {Case{0, 0}, Case{2, 66}, Case{3, 100}, Case{30, 1000}, Case{AnimationController::kAnimationStartFrame, 0},
                          Case{AnimationController::kAnimationEndFrame, 990}, Case{-5, 0}})
        EXPECT_EQ(controller.FrameToMs(c.frame), c.ms) << "frame " << c.frame;
}

TEST_F(Controller, StartsByNameAndRejectsUnknownNames)
{
    Object node(Track(31, 33));
    AnimationController controller(&node);
    controller.AddAnimation("walk", 0, AnimationController::kAnimationEndFrame, 2.0f);
    EXPECT_TRUE(controller.Start("walk", 0, -1, true, false));
    EXPECT_TRUE(controller.IsPlaying());
    EXPECT_FLOAT_EQ(node.GetAnimationSpeed(), 2.0f);
    controller.SetSpeed(0.5f);
    EXPECT_FLOAT_EQ(node.GetAnimationSpeed(), 0.5f);

    const size_t mark = g_MainLog.GetText().size();
    EXPECT_FALSE(controller.Start("run", 0, 1, false, false));
    EXPECT_FALSE(controller.StartBlended("run", 0, 1, false, false, 0.3f));
    const std::string log = g_MainLog.GetText().substr(mark);
    EXPECT_NE(log.find("Error at function AnimationController::Start no animation with given name \"run\".\n"),
              std::string::npos);
    EXPECT_NE(log.find("Error at function AnimationController::StartBlended no animation with given name \"run\"."),
              std::string::npos);
}

}  // namespace
