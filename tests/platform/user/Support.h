// Helpers of the window-layer tests: an Xvfb of their own (1600x600 with two
// RandR monitors, 800x600+0+0 and 800x600+800+0), a second process, and a
// window procedure that records what it receives.
#pragma once
#include "support/Guard.h"

#include <w32_user.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace usertest {

// Starts Xvfb on a display number it picks itself and defines the two
// monitors; stops it again on destruction.
class Xvfb {
public:
    Xvfb();
    // A screen of width x height whose one output is its one monitor.
    Xvfb(int width, int height);
    ~Xvfb();
    bool Running() const { return m_pid > 0 && !m_display.empty(); }
    const std::string& Display() const { return m_display; }
    const std::string& Failure() const { return m_failure; }

private:
    void Start(const std::string& screen);
    int m_pid = -1;
    std::string m_display;
    std::string m_failure;
};

bool XvfbInstalled();

// Runs a program with arguments; `withDisplay` false removes DISPLAY from its
// environment. Returns the exit code; stdout goes to *out when given.
int Run(const std::vector<std::string>& argv, bool withDisplay, std::string* out = nullptr);

// Starts a program in a process group of its own (so that a test can end it
// with everything it started), its stderr to /dev/null and its stdout to a
// pipe whose reading end goes to *out when given. Its pid, -1 when it did
// not start.
pid_t StartInGroup(std::vector<std::string> argv, int* out = nullptr);

// Ends the groups StartInGroup began, the last started first: SIGTERM, up to
// two seconds for each leader, then SIGKILL (a program can hang in its own
// SIGTERM handler, as xfce4-panel does now and then).
void EndGroups(const std::vector<pid_t>& leaders);

// Whether `program` runs as another user (65534): only a root test run can
// become one, and only where that user may enter every folder above the build.
bool CanRunAsOtherUser(const std::string& program);

struct Recorded {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
};

// A window class "Recorder" (and any other name asked for) whose procedure
// records every message, then hands it to DefWindowProcA.
class Recorder {
public:
    static void Clear();
    static std::vector<Recorded> Take();
    static std::vector<Recorded> Of(UINT message);
    static ATOM Register(const char* className = "Recorder");
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    // When set, the procedure answers with this instead of DefWindowProcA.
    static std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)> s_override;
};

// Pumps this thread's messages until `done` is true or `ms` have passed.
bool PumpUntil(const std::function<bool()>& done, int ms);

// The time a wait for an answer (a message, an event from the server or
// another program, a program's start) grants before it counts as a hang:
// generous, since a wait ends as soon as the answer is there and a loaded
// two-core machine took a desktop program's start past twenty seconds.
inline int HangGuardMs() { return int(testguard::Milliseconds(60000)); }

}  // namespace usertest

namespace usertest {

// An X window dump read back (xwd's own file format), as 8-bit RGB rows.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};
// Dumps a window with xwd and reads it; 0: the whole screen, read from the
// server's frame buffer (an xwd file is written only when kept).
bool Screenshot(unsigned long xid, Image& image, const std::string& keepAs = "");
bool ReadXwd(const std::string& path, Image& image);
bool WritePng(const std::string& path, const Image& image);

}  // namespace usertest
