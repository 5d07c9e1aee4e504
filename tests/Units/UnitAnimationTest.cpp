// A unit's animation set, speed-dependent animations and the collision
// animation, on keyed nodes and the fixed-step clock.
#include "Units/Unit.h"

#include <gtest/gtest.h>

#include "Engine/Object.h"
#include "Scene/Scene.pb.h"
#include "UnitsTestSupport.h"

namespace {

// A node with keys every 100 ms from 0 to 3 s (x = ms / 100).
ScenePack::ObjectProperties Track(const std::string& name)
{
    ScenePack::ObjectProperties p;
    p.set_name(name);
    for (int ms = 0; ms <= 3000; ms += 100) {
        ScenePack::MatrixFrame* f = p.add_matrixframe();
        f->set_time(ms);
        // Indices 0, 5, 10 and 15 form the diagonal, so each key is an identity matrix with only
        // index 12 changing, which is the x translation in the row-vector layout. The key at 1500
        // ms therefore puts the node at x = 15.
        for (int v = 0; v < 16; ++v)
            f->mutable_matrix()->add_values(v % 5 == 0 ? 1.0f : (v == 12 ? ms / 100.0f : 0.0f));
    }
    p.set_animtimestart(0);
    p.set_animtimeend(3000);
    return p;
}

// The unit and its controller entries refer to the nodes by raw pointer, so both nodes have to
// outlive the unit. TearDown drops the unit first to keep that order.
class UnitAnimation : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        // The speed is the length of one frame on the debug timer. The set looks this far ahead to
        // decide whether an animation would end within the coming frame.
        GetGlobalTimer()->SetSpeed(0.25f);
        walker = std::make_unique<Object>(Track("Walker"));
        idler = std::make_unique<Object>(Track("Idler"));
        unit = std::make_unique<CUnit>();
        unit->m_Name = "_W";
        unit->m_pRootObject = walker.get();
        AnimationController& c = *unit->m_pAnimationController;
        c.AddMatrixAnimation("Walk", walker.get(), 0, 60);  // 2 s
        c.AddMatrixAnimation("Idle", idler.get(), 0, 30);   // 1 s
    }
    void TearDown() override { unit.reset(); }
    // The clock moves on and the scene steps the nodes, as a frame does.
    void At(float seconds)
    {
        // The clock is set before the nodes are stepped, so that they are evaluated for the new
        // time and not for the previous one.
        GetGlobalTimer()->SetTime(seconds);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        walker->UpdateWorldMatrix(&identity);
        idler->UpdateWorldMatrix(&identity);
    }

    std::unique_ptr<Object> walker, idler;
    std::unique_ptr<CUnit> unit;
};

TEST_F(UnitAnimation, TheSetCarriesTheOvershootIntoTheNextAnimation)
{
    ASSERT_TRUE(unit->AddAnimationToSet("Walk"));
    ASSERT_TRUE(unit->AddAnimationToSet("Idle"));
    unit->SetUseAnimationSet(true);
    // The unit's speed runs from 2 to 6 over the animation. Walk lasts 2 s, so after 1 s it is 2 +
    // (6 - 2) * 0.5 = 4.
    unit->AddSetAnimationParameters("Walk", 2, 6);
    unit->UpdateAnimationSet();  // nothing current: the set starts Walk
    EXPECT_TRUE(unit->m_bSetAnimationStarted);
    EXPECT_EQ(unit->m_SetAnimationRequest.name, "Walk");
    EXPECT_FLOAT_EQ(unit->m_fSpeed, 2) << "the start speed of Walk";
    At(1.0f);
    unit->UpdateAnimationSet();
    EXPECT_NEAR(unit->m_fSpeed, 4, 1e-3f) << "halfway between 2 and 6";
    // The next frame would reach 1.9 + 0.25 = 2.15 s, which is 0.15 s past the end of Walk. The
    // switch to Idle is therefore made now, and Idle starts 0.15 s in so that no time is lost.
    At(1.9f);  // 0.1 s of Walk remains, frames of 0.25 s
    unit->UpdateAnimationSet();
    EXPECT_EQ(unit->m_SetAnimationRequest.name, "Idle");
    EXPECT_NEAR(unit->m_SetAnimationRequest.startOffset, 0.15f, 1e-4f);
    EXPECT_EQ(unit->GetNumAnimationsInSet(), 1u) << "Walk left the set";
    EXPECT_NEAR(unit->m_fSpeed, 0, 1e-6f) << "Idle has no parameters: the unit stands";
    // The value 7 occurs nowhere else in this test, so finding it again below proves that the last
    // update wrote no speed.
    unit->m_fSpeed = 7;
    // Idle started at 1.9 s with 0.15 s already played, so its remaining 0.85 s are over by about
    // 2.75 s.
    At(3.5f);  // Idle has ended on its own
    unit->UpdateAnimationSet();
    EXPECT_EQ(unit->GetNumAnimationsInSet(), 0u);
    EXPECT_EQ(unit->m_fSpeed, 7) << "an empty set keeps the last speed";
}

TEST_F(UnitAnimation, ALoopedSetRestartsWithTheOvershoot)
{
    ASSERT_TRUE(unit->AddAnimationToSet("Idle"));
    unit->SetAnimationSetLoop(true);
    unit->SetUseAnimationSet(true);
    unit->UpdateAnimationSet();
    // One more frame would end at 1.15 s, 0.15 s beyond the 1 s of Idle. With looping on, the
    // entry is started again with that offset and stays in the set.
    At(0.9f);
    unit->UpdateAnimationSet();
    EXPECT_EQ(unit->m_SetAnimationRequest.name, "Idle");
    EXPECT_NEAR(unit->m_SetAnimationRequest.startOffset, 0.15f, 1e-4f);
    EXPECT_EQ(unit->GetNumAnimationsInSet(), 1u);
}

TEST_F(UnitAnimation, SetBookkeeping)
{
    const size_t mark = units_test::LogMark();
    EXPECT_FALSE(unit->AddAnimationToSet("Run"));
    EXPECT_EQ(units_test::LogSince(mark), "Error at CUnit::AddAnimationToSet failed to add animation Run to set,\n"
                                          " animation with given name was not added to controller\n");
    // The same name may stand in the set more than once, and each entry counts. The calls that
    // follow step through Walk, Idle, Walk by position and not by name.
    for (const char* name : {"Walk", "Idle", "Walk"})
        unit->AddAnimationToSet(name);
    EXPECT_EQ(unit->GetNumAnimationsInSetName("Walk"), 2u);
    unit->SetAnimationSetLoop(true);
    EXPECT_EQ(unit->NextSetAnimation(), "Idle");
    EXPECT_EQ(unit->GetNumAnimationsInSetName("Walk"), 1u) << "from the current position on";
    EXPECT_EQ(unit->NextSetAnimation(), "Walk");
    EXPECT_EQ(unit->NextSetAnimation(), "Walk") << "wraps";
    // The wrap has put the position back on the first Walk, so the entry that follows is Idle
    // again, with or without looping.
    unit->SetAnimationSetLoop(false);
    EXPECT_EQ(unit->NextSetAnimation(), "Idle");
    unit->ClearAnimationSet();
    EXPECT_EQ(unit->GetCurrentSetAnimationName(), "");
    // The flag is raised before the set is switched on. In the other order the expectation would
    // not show that SetUseAnimationSet clears it.
    unit->m_bCollisionAnimationEnabled = true;
    unit->SetUseAnimationSet(true);
    EXPECT_FALSE(unit->m_bCollisionAnimationEnabled) << "the set turns the collision animation off";
}

TEST_F(UnitAnimation, SpeedDependentAnimationsFollowTheUnit)
{
    struct Case {
        float reference, unitSpeed, scale, expected;
    };
    // The playing speed is unit speed / reference / scale: 10 / 5 / 1 = 2, and 10 / 5 / 0.01 =
    // 200. The last case would give 10 by that rule, but with speeds this close to zero the
    // animation keeps the plain speed 1.
    for (const Case& c : {Case{5, 10, 1, 2}, Case{5, 10, 0.01f, 200}, Case{0.0001f, 0.001f, 1, 1}}) {
        ASSERT_TRUE(unit->SetAnimationSpeedReference(c.reference, "Walk"));
        unit->m_fSpeed = c.unitSpeed;
        unit->m_fScale = c.scale;
        unit->UpdateSpeedDependentAnimations();
        EXPECT_NEAR(unit->m_pAnimationController->GetAnimation("Walk")->speed, c.expected, c.expected * 1e-5f)
            << c.reference << " " << c.scale;
    }
    // All three cases named Walk, so a repeated reference replaces the earlier record and does not
    // add one.
    EXPECT_EQ(unit->m_SpeedDependentAnimations.size(), 1u) << "one record per entry";
    struct Bad {
        float reference;
        const char* name;
        const char* log;
    };
    // The reference is a divisor, so zero is refused, as is a name the controller does not know.
    // Both refusals return false and log exactly one message.
    for (const Bad& b : {Bad{0, "Walk", "Failed to add speed dependent animation, unit speed must be > 0.\n"},
                         Bad{1, "Run", "Failed to add speed dependent animation, no animation with name Run at unit _W.\n"}}) {
        const size_t mark = units_test::LogMark();
        EXPECT_FALSE(unit->SetAnimationSpeedReference(b.reference, b.name));
        EXPECT_EQ(units_test::LogSince(mark), b.log);
    }
}

TEST_F(UnitAnimation, TheCollisionAnimationRestartsAndTheNormalOneComesBack)
{
    unit->m_bCollisionAnimationEnabled = true;
    unit->m_CollisionAnimationRequest.name = "Idle";
    unit->m_CollisionAnimationRequest.loops = 1;
    unit->m_NormalAnimationRequest.name = "Walk";
    unit->m_NormalAnimationRequest.loops = 1;
    // The test sets the flags by hand that movement would otherwise set, so that
    // UpdateCollisionAnimation can be checked on its own.
    unit->m_bCollisionAnimationActive = true;
    unit->UpdateCollisionAnimation();
    EXPECT_TRUE(unit->m_pAnimationController->IsAnimationStarted("Idle"));
    // Idle was requested for a single loop of 1 s, so at 1.5 s it can only be running if the
    // update started it again.
    At(1.5f);  // Idle ended while still blocked: started again
    unit->UpdateCollisionAnimation();
    EXPECT_TRUE(unit->m_pAnimationController->IsAnimationStarted("Idle"));
    unit->m_bCollisionAnimationActive = false;
    // The normal animation comes back only through this pending flag, and the update clears it
    // once Walk has been started, so the restore happens once.
    unit->m_bRestoreAnimationPending = true;
    unit->UpdateCollisionAnimation();
    EXPECT_FALSE(unit->m_bRestoreAnimationPending);
    EXPECT_TRUE(unit->m_pAnimationController->IsAnimationStarted("Walk"));
}

}  // namespace
