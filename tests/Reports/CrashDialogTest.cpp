// The crash dialog (199) as the user meets it: its texts and buttons, centred
// on the primary screen; "Send Error Report" answers 202, "Don't send",
// cancel and closing the window answer 200. Without a display nothing is
// shown and the answer is "Don't send". On an X server of the test's own the
// dialog is drawn (a picture kept for a person to look at under the build
// folder's "reports-screenshots") and every text fits its control.
#include "D3DApplication/CrashReport.h"

#include "Support.h"

#include <w32_user.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Toolkit last: its macros clash with names above.
#include <gtk/gtk.h>

namespace {

std::string ItemText(HWND dialog, int id)
{
    char text[512] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// What the hook saw of the dialog, and how it answered.
struct Seen {
    int calls = 0;
    std::string caption;
    std::vector<std::string> texts;  // 202, 200, 201, 203
    LRESULT defaultId = 0;
    RECT rect{};
    int screenWidth = 0, screenHeight = 0;
};

struct Answer {
    const char* what;
    void (*act)(HWND dialog);
    INT_PTR expected;
};

void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

const Answer kAnswers[] = {
    {"Send Error Report", [](HWND d) { Click(d, 202); }, 202},
    {"Don't send", [](HWND d) { Click(d, 200); }, 200},
    {"cancel (Escape)", [](HWND d) { SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }, 200},
    {"closing the window", [](HWND d) { SendMessageA(d, WM_CLOSE, 0, 0); }, 200},
};

struct HookState {
    Seen seen;
    const Answer* answer = nullptr;
    void (*extra)(HWND dialog) = nullptr;
};

void Hook(HWND dialog, void* context)
{
    HookState& s = *static_cast<HookState*>(context);
    ++s.seen.calls;
    char caption[64] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    s.seen.caption = caption;
    s.seen.texts.clear();
    for (int id : {202, 200, 201, 203})
        s.seen.texts.push_back(ItemText(dialog, id));
    s.seen.defaultId = LOWORD(SendMessageA(dialog, DM_GETDEFID, 0, 0));
    GetWindowRect(dialog, &s.seen.rect);
    s.seen.screenWidth = GetSystemMetrics(SM_CXSCREEN);
    s.seen.screenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (s.extra)
        s.extra(dialog);
    if (s.answer)
        s.answer->act(dialog);
}

void ExpectTheDialogAsShown(const Seen& seen)
{
    EXPECT_EQ(seen.caption, "Error");
    const std::vector<std::string> texts = {
        "Send Error Report",
        "Don't send",
        "This 3D screensaver has encountered a problem\nand needs to close. We are sorry for the inconvenience.",
        "We have created an error report that you can send to us.\nWe will treat this report as confidencial and "
        "anonymous.\nPlease tell Fernwold about this problem.",
    };
    EXPECT_EQ(seen.texts, texts);
    EXPECT_EQ(seen.defaultId, 202);
    // Centred on the primary screen.
    const int width = seen.rect.right - seen.rect.left, height = seen.rect.bottom - seen.rect.top;
    EXPECT_GT(width, 0);
    EXPECT_EQ(seen.rect.left, seen.screenWidth / 2 - width / 2);
    EXPECT_EQ(seen.rect.top, seen.screenHeight / 2 - height / 2);
}

class CrashDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("DISPLAY");
        setenv("W32_FAKE_MONITORS", "1280x1024+0+0@60,800x600+1280+0@60", 1);
    }
    void TearDown() override
    {
        W32SetDialogHook(nullptr, nullptr);
        unsetenv("W32_FAKE_MONITORS");
    }
};

TEST_F(CrashDialog, OnlySendErrorReportAnswersSend)
{
    for (const Answer& a : kAnswers) {
        SCOPED_TRACE(a.what);
        HookState state;
        state.answer = &a;
        W32SetDialogHook(Hook, &state);
        EXPECT_EQ(RunCrashDialog(), a.expected);
        EXPECT_EQ(state.seen.calls, 1);
        ExpectTheDialogAsShown(state.seen);
        EXPECT_EQ(state.seen.screenWidth, 1280);
    }
}

TEST_F(CrashDialog, WithoutADisplayNothingIsShownAndNothingSent)
{
    HookState state;
    state.answer = &kAnswers[0];  // would send, if anyone were asked
    W32SetDialogHook(Hook, &state);
    EXPECT_EQ(AskToSendCrashReport(), 200);
    EXPECT_EQ(state.seen.calls, 0);
}

// --- on an X server ---------------------------------------------------------

void Settle(int rounds = 60)
{
    for (int i = 0; i < rounds; ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

// Texts that need more room than their widget has: "text (needed > has)".
std::vector<std::string> TextsThatDoNotFit(HWND dialog)
{
    std::vector<std::string> out;
    GtkWidget* window = static_cast<GtkWidget*>(W32DialogToolkitWindow(dialog));
    if (!window)
        return {"no toolkit window"};
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
    for (GList* c = children; c; c = c->next) {
        GtkWidget* w = GTK_WIDGET(c->data);
        if (!GTK_IS_LABEL(w) && !GTK_IS_BUTTON(w))
            continue;
        int minimum = 0, natural = 0, height = 0, naturalHeight = 0;
        gtk_widget_get_preferred_width(w, &minimum, &natural);
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        gtk_widget_get_preferred_height_for_width(w, a.width, &height, &naturalHeight);
        if (natural > a.width || height > a.height) {
            const char* text = GTK_IS_LABEL(w) ? gtk_label_get_text(GTK_LABEL(w)) : gtk_button_get_label(GTK_BUTTON(w));
            out.push_back(std::string(text ? text : "?") + " (" + std::to_string(natural) + "x" +
                          std::to_string(height) + " > " + std::to_string(a.width) + "x" + std::to_string(a.height) +
                          ")");
        }
    }
    g_list_free(children);
    return out;
}

std::vector<std::string> g_notFitting;
bool g_shot = false;
// Lives until the process ends: the layer stays connected to it until then.
std::unique_ptr<usertest::Xvfb> g_server;

TEST(CrashDialogOnXvfb, IsDrawnCentredWithEveryTextInItsControlAndSends)
{
    if (!usertest::XvfbInstalled())
        GTEST_SKIP() << "Xvfb is not installed";
    g_server = std::make_unique<usertest::Xvfb>();
    ASSERT_TRUE(g_server->Running()) << g_server->Failure();
    setenv("DISPLAY", g_server->Display().c_str(), 1);
    if (!W32HasDisplay())
        GTEST_SKIP() << "this process already runs headless (run each test in its own process, as ctest does)";
    HookState state;
    state.answer = &kAnswers[0];
    state.extra = [](HWND dialog) {
        Settle();
        g_notFitting = TextsThatDoNotFit(dialog);
        const std::string dir = std::string(TARN_BINARY_DIR) + "/reports-screenshots";
        std::filesystem::create_directories(dir);
        usertest::Image image;
        g_shot = usertest::Screenshot(0, image) && usertest::WritePng(dir + "/crash-dialog.png", image);
    };
    W32SetDialogHook(Hook, &state);
    EXPECT_EQ(AskToSendCrashReport(), 202);
    W32SetDialogHook(nullptr, nullptr);
    EXPECT_EQ(state.seen.calls, 1);
    ExpectTheDialogAsShown(state.seen);
    EXPECT_EQ(state.seen.screenWidth, 800);  // the first of the server's two monitors
    EXPECT_EQ(g_notFitting, std::vector<std::string>{});
    EXPECT_TRUE(g_shot);
}

}  // namespace
