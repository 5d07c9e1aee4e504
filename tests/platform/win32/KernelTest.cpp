// The Win32 kernel stand-in: C-runtime semantics, time conversions, paths,
// events, threads, result-code names, the system version and GUIDs.
#include <combaseapi.h>
#include <dxerr.h>
#include <platform_test.h>
#include <windows.h>
#include <winnt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// The numbers are those of Microsoft's C runtime: state = state * 214013 + 2531011, and the result
// is bits 16 to 30 of the state. From seed 1 the first state is 2745024, and shifted right by 16
// that is 41. Code that relies on a seed giving the same sequence breaks when any of these values
// changes.
TEST(Crt, RandIsTheFifteenBitGenerator)
{
    srand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int e : expected)
        EXPECT_EQ(rand(), e);
    EXPECT_EQ(RAND_MAX, 32767);
    // Another seed, checked for the range alone. ASSERT ends the test at the first value outside
    // it instead of reporting thousands.
    srand(12345);
    for (int i = 0; i < 10000; ++i) {
        const int r = rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}

// The rule differs from C99 snprintf, which always terminates a buffer of nonzero size and returns
// the length it would have needed. Here a text longer than count gives -1, and the terminator is
// written only when there is room left for it.
TEST(Crt, VsnprintfOverflowRule)
{
    struct Case {
        const char* text;
        size_t count;
        int result;
        const char* buffer;  // first count bytes expected; "" means untouched
        bool terminated;
    };
    const Case cases[] = {
        {"abc", 5, 3, "abc", true},
        {"abcd", 4, 4, "abcd", false},   // exactly count: no terminator
        {"abcdef", 4, -1, "abcd", false},
        {"", 4, 0, "", true},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // The filler makes a byte that was never written recognisable, which the check for the
        // missing terminator needs.
        std::memset(buffer, '#', sizeof buffer);
        const int n = _snprintf(buffer, c.count, "%s", c.text);
        EXPECT_EQ(n, c.result) << c.text;
        EXPECT_EQ(std::memcmp(buffer, c.buffer, std::strlen(c.buffer)), 0) << c.text;
        // "abc" with count 5 must have its zero at index 3. "abcd" with count 4 must leave index 4
        // as '#', which also shows that nothing was written past count.
        if (c.terminated)
            EXPECT_EQ(buffer[std::strlen(c.buffer)], 0) << c.text;
        else
            EXPECT_EQ(buffer[c.count], '#') << c.text;
    }
}

// Goes to FILETIME and back. The day of the week is 0 in every input, so the expected one can only
// come from the conversion; it counts from Sunday as 0.
TEST(Time, SystemTimeAndFileTimeRoundTrip)
{
    struct Case {
        SYSTEMTIME st;
        WORD dayOfWeek;
    };
    // The fields run year, month, day of week, day, hour, minute, second, millisecond. The dates
    // include the first moment FILETIME can express, a leap day in a year divisible by 400, and
    // times with milliseconds that must not get lost.
    const Case cases[] = {
        {{2022, 8, 0, 1, 1, 35, 25, 0}, 1},
        {{1601, 1, 0, 1, 0, 0, 0, 0}, 1},
        {{2000, 2, 0, 29, 23, 59, 59, 999}, 2},
        {{2024, 12, 0, 31, 12, 0, 0, 5}, 2},
        {{1970, 1, 0, 1, 0, 0, 0, 0}, 4},
    };
    for (const Case& c : cases) {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wMinute, c.st.wMinute);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.st.wYear;
    }
    // 1970-01-01 is 11644473600 seconds after 1601-01-01.
    SYSTEMTIME epoch{1970, 1, 0, 1, 0, 0, 0, 0};
    FILETIME ft;
    SystemTimeToFileTime(&epoch, &ft);
    // FILETIME keeps its 64-bit count in two halves of 32 bits, which have to be joined before
    // they can be compared.
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // A tick is 100 nanoseconds, ten million to the second: 11644473600 * 10000000 =
    // 116444736000000000.
    EXPECT_EQ(ticks, 116444736000000000ull);
}

TEST(Time, InvalidDatesAreRefused)
{
    // One fault in each: 29 February in a common year, month 13, a year before FILETIME begins,
    // hour 24, and day 0.
    const SYSTEMTIME bad[] = {
        {2023, 2, 0, 29, 0, 0, 0, 0}, {2022, 13, 0, 1, 0, 0, 0, 0}, {1600, 1, 0, 1, 0, 0, 0, 0},
        {2022, 1, 0, 1, 24, 0, 0, 0}, {2022, 1, 0, 0, 0, 0, 0, 0},
    };
    for (const SYSTEMTIME& st : bad) {
        FILETIME ft{};
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    }
}

// With the manual clock, time moves by AdvanceClock alone, so the differences can be compared
// exactly and not within a tolerance.
TEST(Time, ManualClockDrivesCountersAndTicks)
{
    platform_test::UseManualClock(true);
    LARGE_INTEGER f, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    QueryPerformanceCounter(&a);
    const DWORD t0 = timeGetTime();
    platform_test::AdvanceClock(1.25);
    QueryPerformanceCounter(&b);
    // 1.25 seconds are five quarters of the counter's frequency and 1250 milliseconds. The factor
    // is written as 5 / 4 to stay in integers.
    EXPECT_EQ(b.QuadPart - a.QuadPart, f.QuadPart * 5 / 4);
    EXPECT_EQ(timeGetTime() - t0, 1250u);
    // Back to the real clock, as the setting would otherwise outlast this test in the same
    // process.
    platform_test::UseManualClock(false);
    TIMECAPS caps;
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    EXPECT_GE(caps.wPeriodMin, 1u);
    EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOERROR));
}

TEST(Paths, FullPathNames)
{
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    struct Case {
        const char* in;
        std::string out;
    };
    // Covers "." and ".." being resolved, backslashes turned into slashes, a relative name put
    // below the working directory, a closing slash that is kept, and ".." at the root, which stays
    // at the root.
    const Case cases[] = {
        {"/a/b/../c/./d.txt", "/a/c/d.txt"},
        {"\\tmp\\x\\y.log", "/tmp/x/y.log"},
        {"rel\\file.txt", std::string(cwd) + "/rel/file.txt"},
        {"/a/b/", "/a/b/"},
        {"/..", "/"},
    };
    for (const Case& c : cases) {
        char buffer[4096];
        char* part = nullptr;
        const DWORD n = GetFullPathNameA(c.in, sizeof buffer, buffer, &part);
        // On success the result is the length without the terminator, so exactly n characters make
        // up the path.
        EXPECT_EQ(std::string(buffer, n), c.out) << c.in;
    }
    char tiny[4];
    // "/abc/def" has 8 characters and can't fit into 4 bytes. The result is then the size to
    // allocate and no longer a length, so callers must compare it with their buffer size.
    const DWORD needed = GetFullPathNameA("/abc/def", sizeof tiny, tiny, nullptr);
    EXPECT_EQ(needed, 9u);  // required size with the terminator
    EXPECT_EQ(GetFullPathNameA("", 10, tiny, nullptr), 0u);
}

TEST(Paths, CaseBlindLookUpAndBackslashes)
{
    const auto dir = std::filesystem::temp_directory_path() / "tarn_paths";
    std::filesystem::create_directories(dir / "SubDir");
    { std::ofstream(dir / "SubDir" / "NewFont.fnt") << "font"; }
    const std::string base = dir.string();
    // Each part of the path is matched against the names on disk without regard to case, and the
    // spelling found there is returned.
    EXPECT_EQ(w32_map_path((base + "\\subdir\\newfont.FNT").c_str()), base + "/SubDir/NewFont.fnt");
    FILE* f = w32_fopen((base + "\\SUBDIR\\newfont.fnt").c_str(), "rt");
    ASSERT_NE(f, nullptr);
    char text[8] = {};
    EXPECT_EQ(fread(text, 1, 4, f), 4u);
    EXPECT_STREQ(text, "font");
    fclose(f);
    // A file to be created keeps the name as given below the last match.
    EXPECT_EQ(w32_map_path((base + "\\subdir\\New.txt").c_str()), base + "/SubDir/New.txt");
    FILE* g = nullptr;
    // A missing directory makes the open fail with a nonzero error code, and the file pointer must
    // be null afterwards.
    EXPECT_NE(fopen_s(&g, (base + "/nodir/x.txt").c_str(), "rb"), 0);
    EXPECT_EQ(g, nullptr);
    std::filesystem::remove_all(dir);
}

TEST(Paths, SystemDirectoryFollowsXdgState)
{
    const auto dir = std::filesystem::temp_directory_path() / "tarn_state";
    // Points the state directory at a place of the test's own, so the user's real one isn't
    // touched.
    setenv("XDG_STATE_HOME", dir.c_str(), 1);
    char buffer[1024];
    const UINT n = GetSystemDirectoryA(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), dir.string() + "/win32/system32");
    // Nothing in the test made this directory, so the call itself has to create it.
    EXPECT_TRUE(std::filesystem::is_directory(buffer));
    char small[4];
    // As with full path names, a buffer that is too small gives the needed size with the
    // terminator, one more than the length n from above.
    EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), n + 1);
    unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(dir);
}

TEST(Events, AutoAndManualReset)
{
    // The second argument selects manual reset, the third the initial state: autoEvent starts
    // unset, manual starts set.
    HANDLE autoEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(autoEvent);
    // A successful wait uses up the signal of an auto-reset event, so the next wait times out. The
    // manual event lets both waits through until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(autoEvent, 10), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    HANDLE both[] = {autoEvent, manual};
    SetEvent(manual);
    // The signal of autoEvent was used up above, so only the handle at index 1 is set, and the
    // result names that index.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
    EXPECT_TRUE(CloseHandle(autoEvent));
    EXPECT_TRUE(CloseHandle(manual));
    // A handle that is already closed must be recognised and refused, both by a second close and
    // by a wait.
    EXPECT_FALSE(CloseHandle(manual));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

// Shared by all the tests that run Worker. A test that reads a counter sets it to 0 before it
// creates its thread, or it would see the count of an earlier one.
std::atomic<int> g_started{0}, g_finished{0};

// Runs until the flag behind parameter turns true, so the flag must outlive the thread. The exit
// code 42 appears only when the loop ended by itself, which tells a normal end from
// TerminateThread with its own code.
DWORD WINAPI Worker(LPVOID parameter)
{
    ++g_started;
    auto* stop = static_cast<std::atomic<bool>*>(parameter);
    while (!*stop)
        Sleep(2);
    ++g_finished;
    return 42;
}

// Stage 1 is set right before the suspension and 2 right after it, so a watcher can tell on which
// side of the call the thread stands.
DWORD WINAPI SelfSuspender(LPVOID parameter)
{
    auto* stage = static_cast<std::atomic<int>*>(parameter);
    *stage = 1;
    SuspendThread(GetCurrentThread());
    *stage = 2;
    return 5;
}

TEST(Threads, SuspendedCreationResumeAndExitCode)
{
    std::atomic<bool> stop{false};
    g_started = 0;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, Worker, &stop, CREATE_SUSPENDED, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(id, 0u);
    Sleep(20);
    // Had the thread run in spite of CREATE_SUSPENDED, it would have counted itself during the
    // sleep.
    EXPECT_EQ(g_started, 0);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // ResumeThread returns the suspend count from before the call: 1 for the thread created
    // suspended, then 0 because it is already running.
    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_EQ(ResumeThread(h), 0u);
    // The time-out is expected. It gives the thread time to start and shows that it stays in its
    // loop while stop is false.
    EXPECT_EQ(WaitForSingleObject(h, 30), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(g_started, 1);
    stop = true;
    EXPECT_EQ(WaitForSingleObject(h, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 42u);
    CloseHandle(h);
}

// The flag stays false, so the worker can end only through TerminateThread, and the exit code has
// to be 9 and not 42.
TEST(Threads, TerminateEndsAWorkerAtItsNextSleep)
{
    std::atomic<bool> stop{false};
    HANDLE h = CreateThread(nullptr, 0, Worker, &stop, 0, nullptr);
    Sleep(10);
    EXPECT_TRUE(TerminateThread(h, 9));
    // The worker reads stop from this function's stack, so its end must be awaited before the test
    // returns.
    EXPECT_EQ(WaitForSingleObject(h, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 9u);
    CloseHandle(h);
}

// The thread is never resumed. If termination needed it to run first, the wait would time out.
TEST(Threads, ASuspendedThreadCanBeTerminated)
{
    std::atomic<bool> stop{false};
    HANDLE h = CreateThread(nullptr, 0, Worker, &stop, CREATE_SUSPENDED, nullptr);
    EXPECT_TRUE(TerminateThread(h, 3));
    EXPECT_EQ(WaitForSingleObject(h, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 3u);
    CloseHandle(h);
}

TEST(Threads, AThreadSuspendsItselfAtOnce)
{
    std::atomic<int> stage{0};
    HANDLE h = CreateThread(nullptr, 0, SelfSuspender, &stage, 0, nullptr);
    while (stage == 0)
        Sleep(1);
    // Stage 1 comes just before SuspendThread, so the thread gets a moment to go on. If the
    // suspension came late, stage would already be 2 after this sleep.
    Sleep(20);
    EXPECT_EQ(stage, 1);
    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_EQ(WaitForSingleObject(h, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(stage, 2);
    CloseHandle(h);
}

TEST(Threads, ClosingTheHandleLeavesTheThreadRunning)
{
    static std::atomic<bool> stop;  // outlives the test: nothing here waits for the thread by handle
    stop = false;
    g_started = 0;
    g_finished = 0;
    HANDLE h = CreateThread(nullptr, 0, Worker, &stop, 0, nullptr);
    CloseHandle(h);
    // The handle is gone, so the counters are the only way left to follow the thread.
    while (g_started == 0)
        Sleep(1);
    stop = true;
    // Gives up after 5000 rounds, so a thread that was lost with its handle fails the check below
    // instead of hanging the test.
    for (int i = 0; i < 5000 && g_finished == 0; ++i)
        Sleep(1);
    EXPECT_EQ(g_finished, 1);  // it ran on to its end without a handle
}

namespace {
// Asks for the thread id from a destructor. Thread-local objects end in the reverse order of their
// construction, so an instance made first in a thread asks last. The variable behind id must
// outlive the thread.
struct AskAtThreadEnd {
    DWORD* id;
    ~AskAtThreadEnd() { *id = GetCurrentThreadId(); }
};
}  // namespace

TEST(Threads, ExitHandlersAfterTheThreadsOwnObjectsEndedStillGetTheThreadsId)
{
    // Made before the layer's own thread object, so it ends after it: the
    // main thread's exit handlers ask at that point. Under the sanitizers a
    // look at the ended object fails here.
    DWORD early = 0, late = 0;
    std::thread([&] {
        thread_local AskAtThreadEnd atEnd{&late};
        (void)&atEnd;
        // Has to come after atEnd is constructed, as this first call is what sets up the layer's
        // own object for the thread.
        early = GetCurrentThreadId();
    }).join();
    EXPECT_NE(early, 0u);
    // The join returns only after the thread's local objects have ended, so late is already
    // written here.
    EXPECT_EQ(late, early);
}

// The owning thread may enter again, also through TryEnter. Each entry needs its own leave, hence
// two of them before the section is deleted.
TEST(CriticalSections, AreRecursive)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

TEST(ResultCodes, NamedForTheLog)
{
    struct Case {
        HRESULT hr;
        const char* name;
    };
    const Case cases[] = {
        {S_OK, "S_OK"},
        {E_FAIL, "E_FAIL"},
        {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
        {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
        {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
        {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
        {D3DXERR_INVALIDDATA, "D3DXERR_INVALIDDATA"},
        {DSERR_BUFFERLOST, "DSERR_BUFFERLOST"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {static_cast<HRESULT>(0x80001234), "0x80001234"},
    };
    // A code without a known name comes out as its hexadecimal value, as the last case shows.
    for (const Case& c : cases)
        EXPECT_STREQ(DXGetErrorStringA(c.hr), c.name);
    // Direct3D 9 errors combine the failure bit, facility 0x876 and a number: 2156 is 0x86C and
    // 2152 is 0x868.
    EXPECT_EQ(static_cast<uint32_t>(D3DERR_INVALIDCALL), 0x8876086Cu);
    EXPECT_EQ(static_cast<uint32_t>(D3DERR_DEVICELOST), 0x88760868u);
}

}  // namespace

// The built-in "ntdll.dll" answers the fixed system version; GUIDs are random
// version-4 values.
TEST(SystemInformation, BuiltInModuleGivesTheFixedVersion)
{
    // The module has to be found without regard to case and also without its extension.
    for (const char* name : {"ntdll.dll", "NTDLL.DLL", "ntdll"}) {
        HMODULE ntdll = GetModuleHandleA(name);
        ASSERT_NE(ntdll, nullptr) << name;
        using RtlGetVersionFunction = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);
        auto getVersion =
            reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        ASSERT_NE(getVersion, nullptr) << name;
        RTL_OSVERSIONINFOW info{};
        // Windows expects the caller to fill in the size of the structure before the call.
        info.dwOSVersionInfoSize = sizeof info;
        EXPECT_EQ(getVersion(&info), STATUS_SUCCESS);
        EXPECT_EQ(info.dwMajorVersion, 10u);
        EXPECT_EQ(info.dwMinorVersion, 0u);
        EXPECT_EQ(info.dwBuildNumber, static_cast<DWORD>(W32_SYSTEM_BUILD_NUMBER));
        EXPECT_NE(info.szCSDVersion[0], 0);  // names the running system
        // An unknown export, like the unknown module below, gives null and not a stub that could
        // be called.
        EXPECT_EQ(GetProcAddress(ntdll, "NtNoSuchExport"), nullptr);
    }
    EXPECT_EQ(GetModuleHandleA("kernel32x.dll"), nullptr);
}

TEST(SystemInformation, GuidsAreRandomVersionFour)
{
    GUID a{}, b{};
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
    for (const GUID& g : {a, b}) {
        // The version is the top four bits of Data3. The variant is the top two bits of Data4[0],
        // which must be binary 10: 0xA7 & 0xC0 gives 0x80.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    }
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}
