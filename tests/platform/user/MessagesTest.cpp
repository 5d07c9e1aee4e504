// Message queues and timers, run twice: without a display and under an Xvfb
// of the test's own.
#include "Support.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <memory>

using namespace usertest;

namespace {

// Held until exit: the layer keeps its connection to the server open until
// its own exit handler has run.
std::unique_ptr<Xvfb> g_queuesServer;

// The bool parameter picks the mode: false removes DISPLAY and expects no display, true starts an
// Xvfb and expects one. Both halves need a process whose mode is not settled yet, so a test that
// finds the wrong mode skips itself instead of testing the other one.
class Queues : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The environment is prepared before W32HasDisplay() is asked: the server started in one
        // branch, DISPLAY removed in the other. Asked earlier, the question would be answered for
        // the wrong environment.
        if (GetParam()) {
            if (!XvfbInstalled())
                GTEST_SKIP() << "Xvfb is not installed";
            g_queuesServer = std::make_unique<Xvfb>();
            ASSERT_TRUE(g_queuesServer->Running()) << g_queuesServer->Failure();
            ASSERT_EQ(g_queuesServer->Failure(), "");
            if (!W32HasDisplay())
                GTEST_SKIP() << "this process already runs headless (run each test in its own process, as ctest does)";
        } else {
            unsetenv("DISPLAY");
            if (W32HasDisplay())
                GTEST_SKIP() << "this process is already connected to a display (run each test alone, as ctest does)";
        }
        // The class must exist before any test creates a "Recorder" window, and clearing makes the
        // exact counts below refer to this test alone.
        Recorder::Register();
        Recorder::Clear();
    }
    // Some overrides capture locals of their test by reference; dropping the override here keeps
    // it from being called in a later test, when those locals are gone.
    void TearDown() override { Recorder::s_override = nullptr; }

    // The window belongs to the calling thread, so its messages go to that thread's queue. The
    // default style leaves it hidden; the paint test passes WS_VISIBLE, since only a shown window
    // is due for painting.
    HWND MakeWindow(DWORD style = WS_POPUP)
    {
        return CreateWindowExA(0, "Recorder", "test", style, 10, 20, 200, 100, nullptr, nullptr, nullptr, nullptr);
    }
};

// The generator supplies the suffix, so the two runs of a test end in /Headless and /Xvfb and can
// be selected by name.
INSTANTIATE_TEST_SUITE_P(Display, Queues, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Xvfb" : "Headless"; });

TEST_P(Queues, PostedMessagesComeInOrderAndHonourFilters)
{
    HWND w = MakeWindow();
    ASSERT_NE(w, nullptr);
    // Each post has parameters of its own, so a message taken out of turn is recognised by its
    // values: 21 and 22 can only come from the second.
    ASSERT_TRUE(PostMessageA(w, WM_USER + 1, 11, 12));
    ASSERT_TRUE(PostMessageA(w, WM_USER + 2, 21, 22));
    ASSERT_TRUE(PostMessageA(w, WM_USER + 3, 31, 32));
    MSG m;
    // Not removed: seen again.
    ASSERT_TRUE(PeekMessageA(&m, w, WM_USER + 1, WM_USER + 3, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    // A range filter skips earlier messages without losing them.
    ASSERT_TRUE(PeekMessageA(&m, w, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(m.wParam, 21u);
    EXPECT_EQ(m.lParam, 22);
    // With the second message gone, the wide range yields the first and then the third: taking one
    // from the middle keeps the order of the rest.
    ASSERT_TRUE(GetMessageA(&m, w, WM_USER, WM_USER + 10));
    EXPECT_EQ(m.message, WM_USER + 1u);
    ASSERT_TRUE(GetMessageA(&m, w, WM_USER, WM_USER + 10));
    EXPECT_EQ(m.message, WM_USER + 3u);
    EXPECT_EQ(m.hwnd, w);
    // PeekMessageA is needed for this check, as GetMessageA would wait for ever on an empty range.
    EXPECT_FALSE(PeekMessageA(&m, w, WM_USER, WM_USER + 10, PM_REMOVE));
    // Dispatch reaches the window procedure with the parameters.
    PostMessageA(w, WM_USER + 4, 41, -42);
    ASSERT_TRUE(GetMessageA(&m, w, WM_USER + 4, WM_USER + 4));
    DispatchMessageA(&m);
    // Taking a message does not run the procedure. The record exists because of the
    // DispatchMessageA call, and the negative lParam shows that the sign survives the trip.
    const auto got = Recorder::Of(WM_USER + 4);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wParam, 41u);
    EXPECT_EQ(got[0].lParam, -42);
    // A destroyed window's messages go with it.
    PostMessageA(w, WM_USER + 5, 0, 0);
    DestroyWindow(w);
    // The null window filter covers all windows of this thread, so a message left behind for the
    // destroyed one would be found here.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
    EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_P(Queues, QuitEndsTheLoopWithItsExitCodeAfterEarlierPosts)
{
    // A thread message has no window, which is why hwnd is null when it is retrieved.
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 7, 1, 2);
    PostQuitMessage(42);
    MSG m;
    // The quit request is already pending, yet the earlier post comes out first: WM_QUIT waits
    // until the posted messages have been taken.
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_USER + 7u);
    EXPECT_EQ(m.hwnd, nullptr);
    // WM_QUIT is retrieved whatever the filter.
    ASSERT_EQ(GetMessageA(&m, nullptr, WM_USER, WM_USER), FALSE);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 42u);
    // The quit is delivered once. If it stayed pending, the next loop on this thread would end at
    // once.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

// Publishes its window through the atomic that the creator passes in, then pumps until WM_QUIT. It
// destroys the window itself because only the owning thread may do so.
DWORD WINAPI PumpThread(LPVOID param)
{
    auto* ready = static_cast<std::atomic<HWND>*>(param);
    HWND w = CreateWindowExA(0, "Recorder", "worker", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    *ready = w;
    MSG m;
    // Comparing with 0 also ends the loop on -1, the error result of GetMessageA, which a plain
    // truth test would take for a message.
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    DestroyWindow(w);
    // The last message retrieved is WM_QUIT, so its wParam, the value given to PostQuitMessage,
    // becomes the thread's exit code.
    return static_cast<DWORD>(m.wParam);
}

TEST_P(Queues, MessagesBetweenThreads)
{
    // Installed before the thread starts, since the worker's window procedure is what calls it. It
    // captures nothing, so it does not depend on the lifetime of the test's locals.
    Recorder::s_override = [](HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& r) {
        if (message == WM_USER + 20) {
            // Both parameters enter the result, so a lost or swapped one shows: 7 and 5 give 7005,
            // 3 and 1 give 3001.
            r = static_cast<LRESULT>(wParam) * 1000 + lParam;
            return true;
        }
        if (message == WM_USER + 21) {
            // PostQuitMessage acts on the calling thread. It ends the worker's loop only because
            // this code runs in the worker's window procedure.
            PostQuitMessage(static_cast<int>(wParam));
            r = 0;
            return true;
        }
        return false;
    };
    std::atomic<HWND> worker{nullptr};
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, PumpThread, &worker, 0, &threadId);
    ASSERT_NE(thread, nullptr);
    // Gives the worker about a second (500 times 2 ms) to create its window and publish the
    // handle.
    for (int i = 0; i < 500 && !worker; ++i)
        Sleep(2);
    ASSERT_NE(worker.load(), nullptr);
    // SendMessage waits for the owner thread to run its procedure.
    EXPECT_EQ(SendMessageA(worker, WM_USER + 20, 7, 5), 7005);
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeoutA(worker, WM_USER + 20, 3, 1, SMTO_NORMAL, 1000, &result));
    EXPECT_EQ(result, 3001u);
    // Both sends have returned by now, so their records are complete: one from SendMessageA and
    // one from SendMessageTimeoutA.
    const auto sent = Recorder::Of(WM_USER + 20);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].thread, threadId);
    // A thread message and a window message posted from here arrive there.
    EXPECT_TRUE(PostMessageA(worker, WM_USER + 22, 0, 0));
    // Posted after WM_USER + 22, so the worker has to dispatch that one before it meets the
    // request to quit with 17.
    EXPECT_TRUE(PostMessageA(worker, WM_USER + 21, 17, 0));
    // The exit code and the worker's last records are read only after the thread has ended; before
    // that, GetExitCodeThread would report STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 17u);
    ASSERT_EQ(Recorder::Of(WM_USER + 22).size(), 1u);
    EXPECT_EQ(Recorder::Of(WM_USER + 22)[0].thread, threadId);
    CloseHandle(thread);
    EXPECT_FALSE(IsWindow(worker));
    // The thread and its queue are gone.
    EXPECT_FALSE(PostThreadMessageA(threadId, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

// Owns a window but takes no messages for 600 ms, far longer than the sender's limit of 100 ms.
// Afterwards it drains its queue, so a message that had wrongly stayed there would run and be
// recorded.
DWORD WINAPI IdleOwner(LPVOID param)
{
    auto* ready = static_cast<std::atomic<HWND>*>(param);
    *ready = CreateWindowExA(0, "Recorder", "idle", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Sleep(600);  // does not pump
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
    return 0;
}

// A pump that counts what it takes; its thread sleeps in GetMessageA.
std::atomic<int> g_taken{0};
// Set once the pump's queue exists. The test waits for it, because PostThreadMessageA fails for a
// thread that has no queue.
std::atomic<bool> g_pumping{false};
// Messages are counted and not dispatched, so g_taken tells exactly how many GetMessageA returned.
// The test posts no WM_QUIT; the thread ends by being terminated.
DWORD WINAPI CountingPump(LPVOID)
{
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts
    g_pumping = true;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        ++g_taken;
    return 0;
}

// Nothing else wakes the sleeping thread: the requests themselves must.
TEST_P(Queues, SuspendAndTerminateReachAThreadAsleepInGetMessage)
{
    // Both values are globals and may hold the result of an earlier run in the same process.
    g_taken = 0;
    g_pumping = false;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, CountingPump, nullptr, 0, &id);
    ASSERT_NE(h, nullptr);
    while (!g_pumping)
        Sleep(1);
    Sleep(50);  // asleep in GetMessageA by now
    // SuspendThread and ResumeThread return the count before the call: 0 for a thread that was
    // running, then 1 for one suspended once.
    EXPECT_EQ(SuspendThread(h), 0u);
    ASSERT_TRUE(PostThreadMessageA(id, WM_USER + 1, 0, 0));
    // Time enough for the thread to take the message if the suspension did not hold; checking at
    // once would prove nothing.
    Sleep(200);
    EXPECT_EQ(g_taken, 0) << "a suspended thread took a message";
    EXPECT_EQ(ResumeThread(h), 1u);
    for (int i = 0; i < 500 && g_taken == 0; ++i)
        Sleep(10);
    EXPECT_EQ(g_taken, 1) << "the message waits for the resume";
    // Lets the pump go back to sleep in GetMessageA, so that the terminate request too has to wake
    // it.
    Sleep(50);
    EXPECT_TRUE(TerminateThread(h, 7));
    ASSERT_EQ(WaitForSingleObject(h, 5000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the terminate request was not seen";
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(h);
}

TEST_P(Queues, SendMessageTimeoutGivesUpOnAThreadThatDoesNotPump)
{
    std::atomic<HWND> owner{nullptr};
    HANDLE thread = CreateThread(nullptr, 0, IdleOwner, &owner, 0, nullptr);
    for (int i = 0; i < 500 && !owner; ++i)
        Sleep(2);
    ASSERT_NE(owner.load(), nullptr);
    DWORD_PTR result = 99;
    // Clears the error, so that ERROR_TIMEOUT below must come from this call.
    SetLastError(0);
    EXPECT_FALSE(SendMessageTimeoutA(owner, WM_USER + 30, 0, 0, SMTO_NORMAL, 100, &result));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    // The owner drains its queue just before it ends. Only after this wait does an empty record
    // mean that the message was withdrawn.
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    // The abandoned message was withdrawn, not run late.
    EXPECT_TRUE(Recorder::Of(WM_USER + 30).empty());
}

// Only the number of entries matters; the stored values are all 0.
std::vector<DWORD> g_ticks;
// Accepts ticks without a window only, so the timer of the test's window cannot add to the count.
// DispatchMessageA calls it on the pumping thread, so the vector needs no lock.
void CALLBACK OnTick(HWND hwnd, UINT message, UINT_PTR, DWORD)
{
    if (!hwnd && message == WM_TIMER)
        g_ticks.push_back(0);
}

TEST_P(Queues, TimersFireWithTheirPeriodUntilKilled)
{
    using Clock = std::chrono::steady_clock;
    HWND w = MakeWindow();
    ASSERT_NE(w, nullptr);
    g_ticks.clear();
    const auto start = Clock::now();
    // A timer with a window keeps the id it was given. Without a window the id argument is ignored
    // and the returned value is the only name the timer has, hence `loose` is kept for KillTimer.
    ASSERT_EQ(SetTimer(w, 5, 50, nullptr), 5u);
    const UINT_PTR loose = SetTimer(nullptr, 0, 20, OnTick);
    ASSERT_NE(loose, 0u);
    std::vector<Clock::time_point> windowTicks, looseTicks;
    MSG m;
    // Fifteen ticks of 20 ms take at least 300 ms, in which the 50 ms timer is due about six
    // times; the test asks for three. The ten-second limit is looked at between messages.
    while (looseTicks.size() < 15 && Clock::now() - start < std::chrono::seconds(10)) {
        ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
        if (m.message == WM_TIMER && m.hwnd == w) {
            EXPECT_EQ(m.wParam, 5u);
            windowTicks.push_back(Clock::now());
        }
        if (m.message == WM_TIMER && !m.hwnd) {
            EXPECT_EQ(m.wParam, loose);
            looseTicks.push_back(Clock::now());
        }
        // Sends window ticks to the Recorder procedure and loose ticks to OnTick, which is what
        // the two counts after the loop compare.
        DispatchMessageA(&m);
    }
    ASSERT_EQ(looseTicks.size(), 15u);
    EXPECT_EQ(g_ticks.size(), 15u) << "the TIMERPROC runs through DispatchMessageA";
    EXPECT_EQ(Recorder::Of(WM_TIMER).size(), windowTicks.size());
    ASSERT_GE(windowTicks.size(), 3u);
    // The k-th tick is never early; late only within a generous bound (a
    // loaded machine delays the pump, it never makes a timer fast).
    auto check = [&](const std::vector<Clock::time_point>& ticks, int period) {
        // Tick k counts from 0, so it is due after k + 1 periods: with 20 ms, tick 0 not before 20
        // ms and tick 14 not before 300 ms.
        for (size_t k = 0; k < ticks.size(); ++k)
            EXPECT_GE(ticks[k] - start, std::chrono::milliseconds(period * static_cast<int>(k + 1))) << "tick " << k;
        // Four times the nominal duration: 15 ticks of 20 ms may take up to 1200 ms.
        EXPECT_LE(ticks.back() - start, std::chrono::milliseconds(period * static_cast<int>(ticks.size()) * 4));
    };
    check(looseTicks, 20);
    check(windowTicks, 50);
    // Killed timers stay quiet.
    EXPECT_TRUE(KillTimer(w, 5));
    EXPECT_TRUE(KillTimer(nullptr, loose));
    EXPECT_FALSE(KillTimer(nullptr, loose));
    // Cleared after the kills, so whatever is recorded from here on would be a tick of a dead
    // timer.
    Recorder::Clear();
    g_ticks.clear();
    // The condition never holds, so the pump uses up its whole time, several periods of either
    // timer.
    PumpUntil([] { return false; }, 150);
    EXPECT_TRUE(Recorder::Of(WM_TIMER).empty());
    EXPECT_TRUE(g_ticks.empty());
}

// Leaves its window alive when WM_QUIT ends the loop; the test then checks that the window goes
// with its thread.
DWORD WINAPI SendBackThread(LPVOID param)
{
    auto* ready = static_cast<std::atomic<HWND>*>(param);
    *ready = CreateWindowExA(0, "Recorder", "echo", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    return 0;
}

TEST_P(Queues, SendingBackToAWaitingSenderDoesNotLockUp)
{
    HWND mine = MakeWindow();
    std::atomic<HWND> other{nullptr};
    Recorder::s_override = [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM, LRESULT& r) {
        // The check on `other` ties this branch to the second thread's window. Its answer needs
        // the nested send to be served by a thread that is itself waiting.
        if (message == WM_USER + 40 && hwnd == other) {
            // Runs on the other thread while this one waits in SendMessageA.
            r = SendMessageA(mine, WM_USER + 41, wParam, 0) + 1;
            return true;
        }
        if (message == WM_USER + 41) {
            // Traced for wParam 10: this branch returns 20, the outer one adds 1, and the first
            // sender gets 21.
            r = static_cast<LRESULT>(wParam) * 2;
            return true;
        }
        return false;
    };
    DWORD id;
    HANDLE t = CreateThread(nullptr, 0, SendBackThread, &other, 0, &id);
    for (int i = 0; i < 500 && !other; ++i)
        Sleep(2);
    ASSERT_NE(other.load(), nullptr);
    EXPECT_EQ(SendMessageA(other, WM_USER + 40, 10, 0), 21);
    const auto inner = Recorder::Of(WM_USER + 41);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].thread, GetCurrentThreadId()) << "run by the owner of the window, while it waited";
    // WM_QUIT posted as a thread message ends the other loop without any help from its window
    // procedure.
    PostThreadMessageA(id, WM_QUIT, 0, 0);
    PostMessageA(other, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(t, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(t);
    // The thread is gone, and with it its window and anything sent to it.
    EXPECT_FALSE(IsWindow(other));
    DestroyWindow(mine);
}

TEST_P(Queues, PaintIsDueWhileTheWindowIsInvalid)
{
    int paints = 0;
    // Captured by reference: changing it later switches the installed override from ignoring the
    // paint to validating the window.
    bool validate = false;
    Recorder::s_override = [&](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT& r) {
        if (message != WM_PAINT)
            return false;
        ++paints;
        if (validate)
            ValidateRect(hwnd, nullptr);
        r = 0;
        return true;
    };
    HWND w = MakeWindow(WS_POPUP | WS_VISIBLE);
    ASSERT_NE(w, nullptr);
    MSG m;
    // A procedure that does not validate gets WM_PAINT again and again.
    for (int i = 0; i < 3; ++i) {
        // PM_REMOVE does not use up a WM_PAINT, which is due for as long as the window has an
        // invalid area. Only validation ends it, so three rounds give three paints.
        ASSERT_TRUE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_REMOVE));
        DispatchMessageA(&m);
    }
    EXPECT_EQ(paints, 3);
    validate = true;
    ASSERT_TRUE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_REMOVE));
    DispatchMessageA(&m);
    // An Expose that arrives after the window was validated makes it invalid again. Waiting up to
    // three seconds for the mapping keeps that from upsetting the quiet check.
    if (GetParam()) {
        // The server exposes the window once it is mapped: let that happen first.
        auto* dpy = static_cast<Display*>(W32XDisplay());
        for (int i = 0; i < 300; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy, W32XidFromWindow(w), &a) && a.map_state == IsViewable)
                break;
            Sleep(10);
        }
    }
    // Paint until quiet; a validated window then stays quiet.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto quietSince = start;
    // Quiet means 300 ms without a paint. The second condition ends the loop after five seconds,
    // even if paints never stop.
    while (Clock::now() - quietSince < std::chrono::milliseconds(300) &&
           Clock::now() - start < std::chrono::seconds(5)) {
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&m);
            if (m.message == WM_PAINT)
                quietSince = Clock::now();
        }
        Sleep(5);
    }
    EXPECT_FALSE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    // Posted messages come before a due WM_PAINT.
    InvalidateRect(w, nullptr, TRUE);
    // Posted after the window became invalid yet retrieved first, so the order comes from priority
    // and not from arrival.
    PostMessageA(w, WM_USER + 9, 0, 0);
    ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 9u);
    ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
    DestroyWindow(w);
}

TEST_P(Queues, RegisteredMessagesAreTheSameInEveryProcess)
{
    const UINT a = RegisterWindowMessageA("FernwoldReloadRegInfoMessage");
    // Registered messages have the range 0xC000 to 0xFFFF to themselves, so they cannot collide
    // with WM_USER or WM_APP numbers.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageA("fernwoldreloadreginfomessage"), a) << "names match case-insensitively";
    const UINT b = RegisterWindowMessageA("TaskbarCreated");
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    std::string out;
    // The peer registers the same name in a process of its own and prints the number. Equal
    // numbers are what lets two programs exchange such a message.
    ASSERT_EQ(usertest::Run({USER_PEER_PATH, "register", "FernwoldReloadRegInfoMessage"}, GetParam(), &out), 0);
    EXPECT_EQ(std::stoul(out), a);
}

}  // namespace
