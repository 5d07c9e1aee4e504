// Timers: local timers and their speeds, the real frame timer's pause and
// resume, the fixed-step testing clock.
#include "Utils/Timer.h"

#include <cstdlib>

#include <platform_test.h>

#include <gtest/gtest.h>

namespace {

// A parent whose time the test sets.
class SetTimer : public CTimer {
public:
    double GetTime() override { return m_t; }
    double GetElapsedTime() override { return m_elapsed; }
    double GetAverageElapsedTime() override { return m_average; }
    double m_t = 0, m_elapsed = 0, m_average = 0;
};

// The two timers treat a speed change differently. CLocalTimer closes the span at the old speed: 3
// s at 2 is 6, plus 2 s at 0.5 gives 7. CAdjustableLocalTimer adds time when it is read, so
// everything since the last read at 1 s counts at the new speed: 2 + 4 * 0.5 = 4.
TEST(LocalTimers, SpeedsAndLazyReads)
{
    struct Step {
        double at;          // parent time
        float newSpeed;     // < 0: read instead
        double expectLocal;
        double expectAdjustable;
    };
    // Both start at speed 2; speed 0.5 is set at 3 s.
    const Step steps[] = {
        {1, -1, 2, 2},
        {3, 0.5f, 0, 0},
        {5, -1, 7, 4},
    };
    SetTimer parent;
    CLocalTimer local(2, 0, &parent);
    CAdjustableLocalTimer adjustable(&parent);
    adjustable.SetSpeed(2);
    for (const Step& s : steps) {
        parent.m_t = s.at;
        if (s.newSpeed >= 0) {
            local.SetSpeed(s.newSpeed);
            adjustable.SetSpeed(s.newSpeed);
            // No read may happen in this step: it would book the span from 1 s to 3 s at the old
            // speed and the adjustable timer would also end at 7.
            continue;
        }
        EXPECT_DOUBLE_EQ(local.GetTime(), s.expectLocal) << "at " << s.at;
        EXPECT_DOUBLE_EQ(adjustable.GetTime(), s.expectAdjustable) << "at " << s.at;
    }
}

// An earlier read leaves no trace in the result: 3 s at speed 2 is 6, whether or not the timer was
// read at 1 s.
TEST(LocalTimers, ReadAtOneAndThreeSeconds)
{
    SetTimer parent;
    CLocalTimer local(2, 0, &parent);
    parent.m_t = 1;
    EXPECT_DOUBLE_EQ(local.GetTime(), 2);
    parent.m_t = 3;
    EXPECT_DOUBLE_EQ(local.GetTime(), 6);
}

// The local timer scales the parent's frame and average times by its speed, 3 * 0.1 and 3 * 0.2.
// The adjustable one scales the frame time but gives 0 for the average, whatever the parent says.
TEST(LocalTimers, ElapsedFollowsTheParentTimesSpeed)
{
    SetTimer parent;
    parent.m_elapsed = 0.1;
    parent.m_average = 0.2;
    CLocalTimer local(3, 0, &parent);
    CAdjustableLocalTimer adjustable(&parent);
    adjustable.SetSpeed(3);
    EXPECT_NEAR(local.GetElapsedTime(), 0.3, 1e-9);
    EXPECT_NEAR(local.GetAverageElapsedTime(), 0.6, 1e-9);
    EXPECT_NEAR(adjustable.GetElapsedTime(), 0.3, 1e-9);
    EXPECT_EQ(adjustable.GetAverageElapsedTime(), 0);
}

TEST(LocalTimers, SetTimeAddTimeAndCopies)
{
    SetTimer parent;
    parent.m_t = 10;
    CLocalTimer local(1, 0, &parent);
    // Fixes local time 4 to parent time 10, so at parent time 11 both the timer and its copy read
    // 5.
    local.SetTime(4);
    parent.m_t = 11;
    CLocalTimer copy(local);
    EXPECT_DOUBLE_EQ(local.GetTime(), 5);
    EXPECT_DOUBLE_EQ(copy.GetTime(), 5);
    CAdjustableLocalTimer adjustable(&parent);
    // Added time goes on top of the running time: 2.5 plus the second from 11 to 12 at the default
    // speed of 1 gives 3.5.
    adjustable.AddTime(2.5f);
    parent.m_t = 12;
    EXPECT_DOUBLE_EQ(adjustable.GetTime(), 3.5);
}

class ManualClock : public ::testing::Test {
protected:
    void SetUp() override { platform_test::UseManualClock(true); }
    // The switch is process-wide, so it must be undone or later tests would run on a clock that
    // stands still.
    void TearDown() override { platform_test::UseManualClock(false); }
};

// The frame timer moves at Update, not with the clock. Pausing sets the frame time to 0 at once,
// updates during the pause add nothing, and after Resume only the new 0.5 s counts, not the 10 s
// before it.
TEST_F(ManualClock, RealTimerSkipsThePausedSpan)
{
    CGlobalRealTimer<CQueryPerformanceTimer> timer;
    platform_test::AdvanceClock(1);
    timer.Update();
    EXPECT_NEAR(timer.GetTime(), 1, 1e-6);
    timer.Pause();
    EXPECT_EQ(timer.GetElapsedTime(), 0);
    platform_test::AdvanceClock(10);
    timer.Update();
    EXPECT_NEAR(timer.GetTime(), 1, 1e-6);
    EXPECT_EQ(timer.GetElapsedTime(), 0);
    timer.Resume();
    platform_test::AdvanceClock(0.5);
    timer.Update();
    EXPECT_NEAR(timer.GetTime(), 1.5, 1e-6);
    EXPECT_NEAR(timer.GetElapsedTime(), 0.5, 1e-6);
}

// The first second keeps its value of 1 and the next is doubled, giving 1 + 2 = 3. The frame time
// is scaled as well.
TEST_F(ManualClock, RealTimerSpeedScalesLaterFrames)
{
    CGlobalRealTimer<CQueryPerformanceTimer> timer;
    platform_test::AdvanceClock(1);
    timer.Update();
    timer.SetSpeed(2);
    EXPECT_FLOAT_EQ(timer.GetSpeed(), 2);
    platform_test::AdvanceClock(1);
    timer.Update();
    EXPECT_NEAR(timer.GetTime(), 3, 1e-6);
    EXPECT_NEAR(timer.GetElapsedTime(), 2, 1e-6);
}

// Without any frame the average is 0. Setting the time to 5 must not count as elapsed: four frames
// of 0.25 s average 0.25, although the timer then reads 6.
TEST_F(ManualClock, AverageElapsedAfterSetTime)
{
    CGlobalRealTimer<CQueryPerformanceTimer> timer;
    EXPECT_EQ(timer.GetAverageElapsedTime(), 0);
    timer.SetTime(5);
    for (int i = 0; i < 4; ++i) {
        platform_test::AdvanceClock(0.25);
        timer.Update();
    }
    EXPECT_NEAR(timer.GetAverageElapsedTime(), 0.25, 1e-6);
    EXPECT_NEAR(timer.GetTime(), 6, 1e-6);
}

TEST_F(ManualClock, MultimediaTimerSpeedRebases)
{
    CMultimediaTimer timer;
    platform_test::AdvanceClock(2);
    EXPECT_NEAR(timer.GetTime(), 2, 1e-9);
    // The new speed is stored first, so the span since the last re-base
    // (2 s) is counted at it: 6, then 3 per second.
    timer.SetSpeed(3);
    platform_test::AdvanceClock(1);
    EXPECT_NEAR(timer.GetTime(), 9, 1e-6);
    // Setting the time keeps the speed, so one second later it reads 1 + 3 = 4.
    timer.SetTime(1);
    platform_test::AdvanceClock(1);
    EXPECT_NEAR(timer.GetTime(), 4, 1e-6);
    EXPECT_EQ(timer.GetSpeed(), 0);  // the interface default: not replaced
}

TEST_F(ManualClock, QueryPerformanceTimerHasNoSpeed)
{
    CQueryPerformanceTimer timer;
    platform_test::AdvanceClock(0.75);
    EXPECT_NEAR(timer.GetTime(), 0.75, 1e-9);
    timer.SetSpeed(5);
    EXPECT_EQ(timer.GetSpeed(), 0);
}

TEST(FrameTimer, FallsBackToTheMultimediaClock)
{
    // The global timer is made once per process: choose it in a child so
    // that the other timer tests of this process still get the default one.
    EXPECT_EXIT(
        {
            platform_test::SetPerformanceCounterAvailable(false);
            const bool multimedia = dynamic_cast<CGlobalRealTimer<CMultimediaTimer>*>(GetGlobalTimer()) != nullptr;
            std::_Exit(multimedia ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Has to run before the TestingMode test, which switches the debug timer on and does not switch it
// off.
TEST(FrameTimer, RealByDefault)
{
    EXPECT_FALSE(IsDebugTimer());
    EXPECT_NE(dynamic_cast<CGlobalRealTimer<CQueryPerformanceTimer>*>(GetGlobalTimer()), nullptr);
    EXPECT_EQ(GetGlobalTimer(), GetGlobalTimer());
}

TEST(TestingMode, FixedStepsDriveEveryClock)
{
    EnableDebugTimer();
    CTimer* timer = GetGlobalTimer();
    EXPECT_TRUE(IsDebugTimer());
    EXPECT_EQ(timer->GetSpeed(), 0);
    EXPECT_EQ(timer->GetAverageElapsedTime(), 0);
    // The step is the float 0.01 widened to double, hence the long constant.
    EXPECT_EQ(timer->GetElapsedTime(), 0.009999999776482582);  // before any Update
    for (int i = 0; i < 100; ++i)
        timer->Update();
    // Exact comparison works because a float step has 24 significant bits, so a hundred of them
    // add up in a double without rounding.
    EXPECT_EQ(timer->GetTime(), 100 * 0.009999999776482582);

    // In this mode the speed is the length of a step in seconds, not a factor.
    timer->SetSpeed(0.04f);
    EXPECT_EQ(timer->GetElapsedTime(), 0.03999999910593033);

    // 1.5 is exact in binary, so the values below have no rounding in them. The expected clock
    // stands 1.5 s after 01:35:25 on Monday, 1 August 2022.
    timer->SetTime(1.5f);
    SYSTEMTIME st;
    TimerGetLocalTime(&st);
    EXPECT_EQ(st.wYear, 2022);
    EXPECT_EQ(st.wMonth, 8);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wDayOfWeek, 1);
    EXPECT_EQ(st.wHour, 1);
    EXPECT_EQ(st.wMinute, 35);
    EXPECT_EQ(st.wSecond, 26);
    EXPECT_EQ(st.wMilliseconds, 500);
    // Only seconds and milliseconds are compared, because the time zone may shift the other
    // fields.
    SYSTEMTIME sys;
    TimerGetSystemTime(&sys);
    EXPECT_EQ(sys.wSecond, 26);
    EXPECT_EQ(sys.wMilliseconds, 500);

    EXPECT_EQ(TimerGetTickCount(), 1500u);
    int64_t counter = 0, frequency = 0;
    // The counter runs in milliseconds to match its frequency of 1000: 1500 / 1000 = 1.5 s.
    EXPECT_TRUE(TimerQueryCounter(&counter));
    EXPECT_TRUE(TimerQueryFrequency(&frequency));
    EXPECT_EQ(counter, 1500);
    EXPECT_EQ(frequency, 1000);

    // The time comes back as the return value; in this mode the argument is left unwritten.
    int64_t untouched = -7;
    const int64_t seconds = TimerGetTime(&untouched);
    EXPECT_EQ(untouched, -7);
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so 122 and 7 mean August 2022. mktime reads the
    // fields as local time, so the expected number follows the machine's zone.
    tm.tm_year = 122;
    tm.tm_mon = 7;
    tm.tm_mday = 1;
    tm.tm_hour = 1;
    tm.tm_min = 35;
    tm.tm_sec = 26;
    EXPECT_EQ(seconds, static_cast<int64_t>(mktime(&tm)));

    // A stopwatch made in testing mode counts the fixed-step time too, read
    // as whole milliseconds: 1.5 s -> 1500, 1.5399999991 s -> 1539.
    CQueryPerformanceTimer stopwatch;
    timer->Update();
    // 1539 - 1500 = 39 ms, one short of the 0.04 s step because the fraction is cut off, not
    // rounded.
    EXPECT_DOUBLE_EQ(stopwatch.GetTime(), 0.039);
}

}  // namespace
