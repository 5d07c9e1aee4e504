// The thread wrapper: created suspended, run once resumed, stopped by its
// owner or by Terminate.
#include "Utils/Thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Runs small workers on the thread wrapper and checks when they start, pause and end. The owner
// passes itself as the template argument, and the wrapper calls that type's Run on a thread
// created suspended, so nothing happens before Resume. Owner and worker share the atomic members,
// so a test must end the thread and wait for it before the object goes out of scope.
class Counter : public CThreadImpl<Counter> {
public:
    int Run()
    {
        while (!m_stop) {
            ++m_passes;
            Sleep(1);
        }
        return 7;
    }
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_passes{0};
};

class Once : public CThreadImpl<Once> {
public:
    int Run()
    {
        m_ran = true;
        return 3;
    }
    std::atomic<bool> m_ran{false};
};

// Meaningful only after waiting for the thread: one still running reports STILL_ACTIVE.
DWORD ExitCode(HANDLE h)
{
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    return code;
}

TEST(ThreadWrapper, StartsSuspendedRunsWhenResumedAndEndsByItsFlag)
{
    Counter counter;
    ASSERT_NE(counter.GetHandle(), nullptr);
    Sleep(30);
    EXPECT_EQ(counter.m_passes, 0);
    // Resume returns the previous suspend count, 1 for a thread created suspended.
    EXPECT_EQ(counter.Resume(), 1u);
    while (counter.m_passes < 3)
        Sleep(1);
    counter.m_stop = true;
    EXPECT_EQ(WaitForSingleObject(counter.GetHandle(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(ExitCode(counter.GetHandle()), 7u);
}

TEST(ThreadWrapper, SuspendHoldsTheWorkerAtItsNextSleep)
{
    Counter counter;
    counter.Resume();
    while (counter.m_passes < 2)
        Sleep(1);
    EXPECT_EQ(counter.Suspend(), 0u);
    // Gives the worker time to reach its sleep, where the suspension takes hold; after that at
    // most one more pass may be counted.
    Sleep(20);
    const int held = counter.m_passes;
    Sleep(50);
    EXPECT_LE(counter.m_passes - held, 1);
    EXPECT_EQ(counter.Resume(), 1u);
    const int resumedFrom = counter.m_passes;
    while (counter.m_passes < resumedFrom + 3)
        Sleep(1);
    counter.m_stop = true;
    WaitForSingleObject(counter.GetHandle(), 5000);
}

TEST(ThreadWrapper, TerminateStopsAWorkerThatWouldRunForever)
{
    Counter counter;
    counter.Resume();
    while (counter.m_passes < 2)
        Sleep(1);
    EXPECT_TRUE(counter.Terminate());
    EXPECT_EQ(WaitForSingleObject(counter.GetHandle(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(ExitCode(counter.GetHandle()), 0u);
    // The flag is still unset, so the thread was ended from outside and Run did not return its 7.
    EXPECT_FALSE(counter.m_stop);
}

TEST(ThreadWrapper, NeverResumedNeverRuns)
{
    // Points into the object below, so it may be read only inside the inner block.
    std::atomic<bool>* ran;
    {
        Once once;
        ran = &once.m_ran;
        Sleep(20);
        EXPECT_FALSE(*ran);
        once.Terminate();  // the owner ends its thread before it goes
        WaitForSingleObject(once.GetHandle(), 5000);
        EXPECT_FALSE(once.m_ran);
    }
}

TEST(ThreadWrapper, OwnersOfTwoTypesRunTheirOwnMethods)
{
    Counter counter;
    Once once;
    counter.Resume();
    once.Resume();
    EXPECT_EQ(WaitForSingleObject(once.GetHandle(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(once.m_ran);
    EXPECT_EQ(ExitCode(once.GetHandle()), 3u);
    while (counter.m_passes < 1)
        Sleep(1);
    // Counter loops until told to stop, whereas Once ends by itself.
    counter.m_stop = true;
    WaitForSingleObject(counter.GetHandle(), 5000);
    EXPECT_EQ(ExitCode(counter.GetHandle()), 7u);
}

}  // namespace
