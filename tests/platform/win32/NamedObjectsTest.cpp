// Named events and mutexes across processes: existence while any process
// holds a name, access rights, one name space for both kinds, and a mutex
// that passes on when its owner dies. Every test uses an object directory
// of its own; the other process is a fork of the test.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

class NamedObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("objects-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        setenv("W32_OBJECTS_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("W32_OBJECTS_DIR");
        std::filesystem::remove_all(m_dir);
    }

    // Runs `body` in a child process and returns its exit code. The child
    // waits for a byte on its pipe before it runs when `gated` is set, and
    // writes one byte when `body` asks through `ready`.
    struct Child {
        pid_t pid = -1;
        int toChild = -1, fromChild = -1;
        void Go() { ASSERT_EQ(write(toChild, "g", 1), 1); }
        void AwaitReady()
        {
            char c;
            ASSERT_EQ(read(fromChild, &c, 1), 1);
        }
        int Wait()
        {
            int status = 0;
            waitpid(pid, &status, 0);
            close(toChild);
            close(fromChild);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
        }
    };
    static Child Spawn(const std::function<int(const std::function<void()>& ready, const std::function<void()>& awaitGo)>& body)
    {
        int down[2], up[2];
        EXPECT_EQ(pipe(down), 0);
        EXPECT_EQ(pipe(up), 0);
        Child c;
        c.pid = fork();
        if (c.pid == 0) {
            close(down[1]);
            close(up[0]);
            auto ready = [&] { (void)!write(up[1], "r", 1); };
            auto awaitGo = [&] {
                char ch;
                (void)!read(down[0], &ch, 1);
            };
            _exit(body(ready, awaitGo));
        }
        close(down[0]);
        close(up[1]);
        c.toChild = down[1];
        c.fromChild = up[0];
        return c;
    }

    std::filesystem::path m_dir;
};

TEST_F(NamedObjects, AnEventOfAnotherProcessIsFoundWhileItHoldsTheName)
{
    const char* name = "Test manager event stop timer";
    SetLastError(0);
    EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    Child child = Spawn([&](auto ready, auto awaitGo) {
        HANDLE e = CreateEventA(nullptr, FALSE, FALSE, name);
        if (!e || GetLastError() != 0)
            return 1;
        ready();
        // The parent signals the event, then lets us go on.
        awaitGo();
        return WaitForSingleObject(e, 0) == WAIT_OBJECT_0 ? 0 : 2;
    });
    child.AwaitReady();
    HANDLE opened = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(SetEvent(opened));
    child.Go();
    EXPECT_EQ(child.Wait(), 0);

    // The creator is gone; our handle keeps the name.
    HANDLE again = OpenEventA(SYNCHRONIZE, FALSE, name);
    ASSERT_NE(again, nullptr);
    CloseHandle(again);
    CloseHandle(opened);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, name), nullptr);
}

TEST_F(NamedObjects, TheNameDiesWithTheLastProcessThatHeldIt)
{
    const char* name = "Test event of a dead process";
    Child child = Spawn([&](auto ready, auto) {
        if (!CreateEventA(nullptr, TRUE, TRUE, name))
            return 1;
        ready();
        return 0;  // ends without closing its handle
    });
    child.AwaitReady();
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, name), nullptr);
    // A new event of that name starts fresh: not signalled.
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(e);
}

TEST_F(NamedObjects, CreateOfAnExistingNameSharesTheObject)
{
    struct Case {
        BOOL manualReset;
        int waitsSatisfied;  // of two waits after one SetEvent
    };
    const Case cases[] = {{FALSE, 1}, {TRUE, 2}};
    for (const Case& c : cases) {
        const std::string name = "Test shared event " + std::to_string(c.manualReset);
        HANDLE first = CreateEventA(nullptr, c.manualReset, FALSE, name.c_str());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(GetLastError(), 0u);
        HANDLE second = CreateEventA(nullptr, !c.manualReset, TRUE, name.c_str());
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
        // The existing object keeps its kind of reset and its state.
        EXPECT_EQ(WaitForSingleObject(first, 0), DWORD(WAIT_TIMEOUT));
        EXPECT_TRUE(SetEvent(second));
        int satisfied = 0;
        for (int i = 0; i < 2; ++i)
            satisfied += WaitForSingleObject(i ? first : second, 0) == WAIT_OBJECT_0;
        EXPECT_EQ(satisfied, c.waitsSatisfied) << "manual reset " << c.manualReset;
        EXPECT_TRUE(ResetEvent(first));
        EXPECT_EQ(WaitForSingleObject(second, 0), DWORD(WAIT_TIMEOUT));
        CloseHandle(first);
        CloseHandle(second);
    }
}

TEST_F(NamedObjects, AccessRightsAndOneNameSpace)
{
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "Test rights");
    ASSERT_NE(e, nullptr);
    HANDLE waitOnly = OpenEventA(SYNCHRONIZE, FALSE, "Test rights");
    ASSERT_NE(waitOnly, nullptr);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(waitOnly));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(waitOnly, 0), DWORD(WAIT_OBJECT_0));

    // Events and mutexes share the names.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Test rights"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Test rights"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(waitOnly);
    CloseHandle(e);
}

TEST_F(NamedObjects, MutexOwnershipAcrossProcesses)
{
    const char* name = "Test instance mutex";
    HANDLE mine = CreateMutexA(nullptr, TRUE, name);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    // Recursive for its owner.
    EXPECT_EQ(WaitForSingleObject(mine, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(ReleaseMutex(mine));

    Child second = Spawn([&](auto ready, auto awaitGo) {
        HANDLE m = CreateMutexA(nullptr, TRUE, name);
        if (!m || GetLastError() != ERROR_ALREADY_EXISTS)
            return 1;
        if (WaitForSingleObject(m, 0) != WAIT_TIMEOUT)  // the first owner still holds it
            return 2;
        if (ReleaseMutex(m) || GetLastError() != ERROR_NOT_OWNER)
            return 3;
        ready();
        awaitGo();
        // Released by the parent now: ours, and kept when we die.
        if (WaitForSingleObject(m, 2000) != WAIT_OBJECT_0)
            return 4;
        return 0;
    });
    second.AwaitReady();
    EXPECT_TRUE(ReleaseMutex(mine));
    second.Go();
    EXPECT_EQ(second.Wait(), 0);
    // The child died owning the mutex: it passes to the next waiter.
    EXPECT_EQ(WaitForSingleObject(mine, 2000), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(ReleaseMutex(mine));
    CloseHandle(mine);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name), nullptr);
}

// A fork that runs on (the layer's helper processes) shares the files of
// the process it came from but holds none of its names: a name goes with
// its last real holder while such a fork still lives, so that the next
// start of a program does not find its ended predecessor still running.
TEST_F(NamedObjects, AForkThatRunsOnHoldsNoneOfItsParentsNames)
{
    const char* name = "Test mutex of a program with a helper";
    HANDLE mine = CreateMutexA(nullptr, TRUE, name);
    ASSERT_NE(mine, nullptr);
    Child helper = Spawn([&](auto ready, auto awaitGo) {
        ready();
        awaitGo();
        return 0;
    });
    helper.AwaitReady();
    EXPECT_TRUE(ReleaseMutex(mine));
    CloseHandle(mine);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name), nullptr) << "the fork kept the name";
    HANDLE next = CreateMutexA(nullptr, TRUE, name);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(GetLastError(), 0u) << "a new start finds no running instance";
    helper.Go();
    EXPECT_EQ(helper.Wait(), 0);
    CloseHandle(next);
}

TEST_F(NamedObjects, UnnamedObjectsStayInTheProcess)
{
    HANDLE e1 = CreateEventA(nullptr, TRUE, FALSE, "");
    HANDLE e2 = CreateEventA(nullptr, TRUE, FALSE, "");
    ASSERT_TRUE(e1 && e2);
    EXPECT_TRUE(SetEvent(e1));
    EXPECT_EQ(WaitForSingleObject(e2, 0), DWORD(WAIT_TIMEOUT));
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    for (HANDLE h : {e1, e2, m})
        CloseHandle(h);
}

}  // namespace
