// Dialogs without a display: templates, the modal run, the controls'
// models and the notifications a user's actions send; the open-file dialog
// answered by its test switch.
#include <commctrl.h>
#include <commdlg.h>
#include <w32_user.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "DialogFixture.h"
#include "win32/dialogs/template.h"

using namespace dlgtest;

namespace {

// Runs dialogs with no display: a hook is called once the dialog is up and plays the user. It is
// process-wide, so it is cleared before and after each test.
class Headless : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("DISPLAY");
        RegisterTemplate();
        W32SetDialogHook(nullptr, nullptr);
    }
    void TearDown() override { W32SetDialogHook(nullptr, nullptr); }

    // Runs the test dialog; `act` plays the user once it is shown.
    INT_PTR Run(Recorder& r, std::function<void(HWND)> act)
    {
        // Kept in the fixture because the hook is a plain function pointer and cannot capture; it
        // gets the fixture back through its void* argument.
        m_act = std::move(act);
        W32SetDialogHook([](HWND d, void* self) { static_cast<Headless*>(self)->m_act(d); }, this);
        // Blocks until the dialog ends, so `r` and whatever `act` captured by reference stay alive
        // throughout. An `act` that neither ends the dialog nor leads to its end keeps the call
        // from returning.
        return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kTemplateId), nullptr, RecordingProc,
                               reinterpret_cast<LPARAM>(&r));
    }

public:
    // Public because ModalRunDisablesItsOwner reaches it through a Headless pointer from a derived
    // class, which protected access would not allow.
    std::function<void(HWND)> m_act;
};

TEST(DialogTemplate, ParsesKindsStylesAndTexts)
{
    w32dlg::DialogTemplate t;
    std::string error;
    // The doubled backslashes survive the C++ literal, so the parser itself sees \" and \n as two
    // characters and has to turn them into a quote and a line break.
    ASSERT_TRUE(w32dlg::ParseDialogTemplate("DIALOG 1 2 356 265\n"
                                            "STYLE POPUP CAPTION TOOLWINDOW\n"
                                            "CAPTION \"Say \\\"hi\\\"\"\n"
                                            "FONT 8 \"MS Shell Dlg\"\n"
                                            "LTEXT -1 7 7 197 24 \"two\\nlines\"\n"
                                            "TRACKBAR 1070 121 94 226 22 AUTOTICKS TOP\n"
                                            "PUSHBUTTON 6 268 218 77 14 \"Visit...\" STATICEDGE\n",
                                            t, error))
        << error;
    EXPECT_EQ(t.cx, 356);
    EXPECT_EQ(t.cy, 265);
    EXPECT_EQ(t.caption, "Say \"hi\"");
    // TOOLWINDOW stands on the STYLE line but ends up in the extended style, as STATICEDGE does
    // for the button below.
    EXPECT_TRUE(t.exStyle & WS_EX_TOOLWINDOW);
    ASSERT_EQ(t.controls.size(), 3u);
    EXPECT_EQ(t.controls[0].text, "two\nlines");
    // -1 is a valid id, for texts that no code looks up.
    EXPECT_EQ(t.controls[0].id, -1);
    EXPECT_TRUE(t.controls[0].style & WS_GROUP) << "static texts start a group";
    EXPECT_FALSE(t.controls[0].style & WS_TABSTOP);
    EXPECT_EQ(t.controls[1].className, "msctls_trackbar32");
    // WS_TABSTOP is not in the source line: the trackbar kind brings it along, while the static
    // text above must not have it.
    EXPECT_EQ(t.controls[1].style & (TBS_AUTOTICKS | TBS_TOP | WS_TABSTOP), DWORD(TBS_AUTOTICKS | TBS_TOP | WS_TABSTOP));
    EXPECT_TRUE(t.controls[2].exStyle & WS_EX_STATICEDGE);
}

TEST(DialogTemplate, RejectsMalformedLinesWithTheirNumber)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"LTEXT 1 0 0 1 1\n", "line 1: DIALOG must come first"},
        {"DIALOG 0 0 10\n", "line 1: DIALOG needs x y width height"},
        {"DIALOG 0 0 10 10\nSLIDER 1 0 0 1 1\n", "line 2: unknown control kind SLIDER"},
        {"DIALOG 0 0 10 10\nLTEXT 1 0 0 1 1 \"x\" SHINY\n", "line 2: unknown flag SHINY"},
        {"DIALOG 0 0 10 10\n; fine\nLTEXT 1 0 0 1 1 \"open\n", "line 3: unclosed quote"},
        {"DIALOG 0 0 10 10\nLTEXT 1 0 zero 1 1\n", "line 2: LTEXT needs id x y width height"},
        {"", "line 0: no DIALOG line"},
    };
    for (const Case& c : cases) {
        w32dlg::DialogTemplate t;
        std::string error;
        EXPECT_FALSE(w32dlg::ParseDialogTemplate(c.text, t, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST_F(Headless, ControlsAreWindowsAtTheirDialogUnitRectangles)
{
    Recorder r;
    // Kept beyond the run: afterwards `seen` is compared as a dead handle and `first` with what
    // WM_INITDIALOG carried.
    HWND seen = nullptr, first = nullptr;
    const INT_PTR result = Run(r, [&](HWND d) {
        seen = d;
        first = GetDlgItem(d, kCheck);
        char cls[64];
        struct Case {
            int id;
            const char* cls;
            const char* text;
            RECT du;
        };
        // The template gives x, y, width and height, a RECT its edges: the check box's 10 10 100
        // 10 becomes {10, 10, 110, 20}, still in dialog units.
        const Case cases[] = {
            {kCheck, "Button", "Show characters", {10, 10, 110, 20}},
            {kCombo, "ComboBox", "", {10, 24, 110, 84}},
            {kSlider, "msctls_trackbar32", "", {90, 48, 190, 60}},
            {kList, "SysListView32", "", {10, 64, 130, 114}},
        };
        for (const Case& c : cases) {
            const HWND h = GetDlgItem(d, c.id);
            ASSERT_NE(h, nullptr) << c.id;
            EXPECT_EQ(GetParent(h), d);
            GetClassNameA(h, cls, sizeof cls);
            EXPECT_STREQ(cls, c.cls);
            char text[64];
            GetWindowTextA(h, text, sizeof text);
            EXPECT_STREQ(text, c.text);
            RECT want = c.du, got;
            // Converts dialog units to pixels with the dialog's own font, so the expectations hold
            // whatever font is found.
            MapDialogRect(d, &want);
            GetWindowRect(h, &got);
            // GetWindowRect answers in screen coordinates; subtracting the screen position of the
            // client area's corner makes them comparable with the template's.
            POINT origin{0, 0};
            ClientToScreen(d, &origin);
            EXPECT_EQ(got.left - origin.x, want.left) << c.id;
            EXPECT_EQ(got.top - origin.y, want.top) << c.id;
            EXPECT_EQ(got.right - got.left, want.right - want.left) << c.id;
        }
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, kOther))) << "DISABLED in the template";
        EXPECT_EQ(GetDlgItem(d, 4242), nullptr);
        RECT client;
        GetClientRect(d, &client);
        // The template's size is that of the client area; caption and frame come on top.
        RECT whole{0, 0, 200, 120};
        MapDialogRect(d, &whole);
        EXPECT_EQ(client.right, whole.right);
        EXPECT_EQ(client.bottom, whole.bottom);
        EXPECT_TRUE(IsWindowVisible(d)) << "shown before the user acts";
        // Ends the run through the BN_CLICKED that RecordingProc answers, which makes the result
        // IDOK.
        SendMessageA(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(result, IDOK);
    ASSERT_FALSE(r.Of(WM_INITDIALOG).empty());
    EXPECT_EQ(r.Of(WM_INITDIALOG)[0].lParam, reinterpret_cast<LPARAM>(&r));
    // wParam names the control that is to get the focus. The check box comes first in the template
    // and can take it.
    EXPECT_EQ(r.Of(WM_INITDIALOG)[0].wParam, reinterpret_cast<WPARAM>(first))
        << "the first tab stop";
    EXPECT_FALSE(IsWindow(seen)) << "destroyed when the run ends";
    // Exactly one, and it is recorded because the Recorder stays registered until WM_NCDESTROY.
    EXPECT_EQ(r.Of(WM_DESTROY).size(), 1u);
}

TEST_F(Headless, BaseUnitsComeFromTheFontAndScaleTheDialog)
{
    // Character width in the low word, height in the high word. A dialog unit is a quarter of the
    // width and an eighth of the height: with 6 x 13, a dialog of 200 x 120 units measures 300 x
    // 195 pixels.
    const LONG units = GetDialogBaseUnits();
    const int x = LOWORD(units), y = HIWORD(units);
    // An 8-point face at 96 dots per inch: a few pixels wide, a line about 13 high.
    EXPECT_GE(x, 5);
    EXPECT_LE(x, 8);
    EXPECT_GE(y, 11);
    EXPECT_LE(y, 15);
}

TEST_F(Headless, CheckBoxClickTogglesAndNotifies)
{
    Recorder r;
    std::vector<UINT> states;
    Run(r, [&](HWND d) {
        const HWND box = GetDlgItem(d, kCheck);
        // Setting the state from the program must send no notification; the two clicks below
        // account for both BN_CLICKED.
        CheckDlgButton(d, kCheck, BST_CHECKED);
        states.push_back(IsDlgButtonChecked(d, kCheck));
        SendMessageA(box, BM_CLICK, 0, 0);
        states.push_back(IsDlgButtonChecked(d, kCheck));
        SendMessageA(box, BM_CLICK, 0, 0);
        states.push_back(IsDlgButtonChecked(d, kCheck));
        SendMessageA(GetDlgItem(d, kOther), BM_CLICK, 0, 0);  // disabled: nothing
        // Ended directly rather than through OK, so no further WM_COMMAND mixes with those being
        // checked.
        EndDialog(d, 5);
    });
    EXPECT_EQ(states, (std::vector<UINT>{BST_CHECKED, BST_UNCHECKED, BST_CHECKED}));
    EXPECT_EQ(r.Commands(kCheck), (std::vector<WORD>{BN_CLICKED, BN_CLICKED})) << "BM_SETCHECK notifies nobody";
    EXPECT_TRUE(r.Commands(kOther).empty());
    const auto commands = r.Of(WM_COMMAND);
    ASSERT_FALSE(commands.empty());
    // lParam tells a control's notification from a menu or accelerator command, where it is zero.
    EXPECT_NE(commands[0].lParam, 0) << "the control's handle comes along";
}

TEST_F(Headless, ComboBoxKeepsItemsDataAndSelection)
{
    Recorder r;
    Run(r, [&](HWND d) {
        const HWND c = GetDlgItem(d, kCombo);
        EXPECT_EQ(SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("b")), 0);
        EXPECT_EQ(SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("c")), 1);
        // Inserting at 0 pushes the others back: the list is now a, b, c, and index 2 below means
        // "c".
        EXPECT_EQ(SendMessageA(c, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("a")), 0);
        // Nine is beyond the three items: the insertion is refused, not turned into an append.
        EXPECT_EQ(SendMessageA(c, CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("x")), CB_ERR);
        EXPECT_EQ(SendMessageA(c, CB_SETITEMDATA, 2, 0x1234), TRUE);
        EXPECT_EQ(SendMessageA(c, CB_GETITEMDATA, 2, 0), 0x1234);
        // Three equals the count, the first index past the end.
        EXPECT_EQ(SendMessageA(c, CB_GETITEMDATA, 3, 0), CB_ERR);
        EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR) << "nothing selected at first";
        EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, 1, 0), 1);
        char text[8];
        SendMessageA(c, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, "b");
        // A failing CB_SETCURSEL still has an effect: the earlier selection of item 1 is gone
        // afterwards.
        EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, 7, 0), CB_ERR);
        EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR) << "an index out of range clears the selection";
        EXPECT_EQ(r.Commands(kCombo).size(), 0u) << "programs' changes notify nobody";
        // Plays the user, unlike CB_SETCURSEL: it changes the selection and also notifies the
        // dialog, CBN_SELCHANGE first and then CBN_SELENDOK.
        EXPECT_TRUE(W32DialogUserSelect(c, 2));
        EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 2);
        EXPECT_EQ(r.Commands(kCombo), (std::vector<WORD>{CBN_SELCHANGE, CBN_SELENDOK}));
        // No item 3, so a user could not have picked it.
        EXPECT_FALSE(W32DialogUserSelect(c, 3));
        // Item 2 was selected, so this also shows that emptying the list drops the selection.
        SendMessageA(c, CB_RESETCONTENT, 0, 0);
        EXPECT_EQ(SendMessageA(c, CB_GETCOUNT, 0, 0), 0);
        EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
        EndDialog(d, 0);
    });
}

TEST_F(Headless, TrackbarClampsAndReportsUserDrags)
{
    Recorder r;
    Run(r, [&](HWND d) {
        const HWND t = GetDlgItem(d, kSlider);
        // MAKELPARAM holds the minimum in the low word and the maximum in the high word; the
        // position 80 set next is cut to 50.
        SendMessageA(t, TBM_SETRANGE, TRUE, MAKELPARAM(0, 50));
        SendMessageA(t, TBM_SETPOS, TRUE, 80);
        EXPECT_EQ(SendMessageA(t, TBM_GETPOS, 0, 0), 50);
        SendMessageA(t, TBM_SETPOS, TRUE, 37);
        // The position 37 lies outside the new range of 0 to 20 and moves to the nearer end.
        SendMessageA(t, TBM_SETRANGE, TRUE, MAKELPARAM(0, 20));
        EXPECT_EQ(SendMessageA(t, TBM_GETPOS, 0, 0), 20) << "a narrower range pulls the position in";
        // Checked before the drag: moves made by the program send no WM_HSCROLL.
        EXPECT_TRUE(r.Of(WM_HSCROLL).empty());
        EXPECT_TRUE(W32DialogUserScroll(t, 12));
        EXPECT_EQ(SendMessageA(t, TBM_GETPOS, 0, 0), 12);
        EndDialog(d, 0);
    });
    const auto scrolls = r.Of(WM_HSCROLL);
    // One drag reports three times: TB_THUMBTRACK while moving, TB_THUMBPOSITION on release and
    // TB_ENDTRACK at the end. The position travels in the high word.
    ASSERT_EQ(scrolls.size(), 3u);
    EXPECT_EQ(LOWORD(scrolls[0].wParam), TB_THUMBTRACK);
    EXPECT_EQ(HIWORD(scrolls[0].wParam), 12);
    EXPECT_EQ(LOWORD(scrolls[1].wParam), TB_THUMBPOSITION);
    EXPECT_EQ(LOWORD(scrolls[2].wParam), TB_ENDTRACK);
    EXPECT_NE(scrolls[0].lParam, 0) << "the slider's handle";
}

TEST_F(Headless, ListViewRowsAndSelection)
{
    Recorder r;
    Run(r, [&](HWND d) {
        const HWND l = GetDlgItem(d, kList);
        // Report view needs a column before rows have a place for their text. The first one gets
        // index 0.
        LVCOLUMNA col{};
        col.mask = LVCF_WIDTH;
        col.cx = 100;
        EXPECT_EQ(SendMessageA(l, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col)), 0);
        EXPECT_GT(SendMessageA(l, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>("a longer text")),
                  SendMessageA(l, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>("short")));
        const char* names[] = {"one", "two", "three", "four"};
        for (int i = 0; i < 4; ++i) {
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            item.iItem = 100;  // past the end: appended
            item.pszText = const_cast<char*>(names[i]);
            // Returns the index actually given, 0 to 3, not the 100 asked for.
            EXPECT_EQ(SendMessageA(l, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)), i);
        }
        LVITEMA sel{};
        // stateMask says which bits to change and state their new values; without the mask nothing
        // would be selected.
        sel.stateMask = LVIS_SELECTED;
        sel.state = LVIS_SELECTED;
        SendMessageA(l, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&sel));
        SendMessageA(l, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&sel));
        EXPECT_EQ(SendMessageA(l, LVM_GETSELECTEDCOUNT, 0, 0), 2);
        // Deleting from the end keeps the earlier indices: the selected rows go.
        for (int i = static_cast<int>(SendMessageA(l, LVM_GETITEMCOUNT, 0, 0)) - 1; i >= 0; --i) {
            LVITEMA item{};
            item.mask = LVIF_STATE;
            item.iItem = i;
            // Asks for all state bits; those not in the mask would not be reported, and
            // LVIS_SELECTED is tested next.
            item.stateMask = 0xFFFF;
            ASSERT_TRUE(SendMessageA(l, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
            if (item.state & LVIS_SELECTED)
                SendMessageA(l, LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
        }
        ASSERT_EQ(SendMessageA(l, LVM_GETITEMCOUNT, 0, 0), 2);
        char text[16];
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        // Row 1 is now "three", moved up from index 2 by the deletion of "two".
        item.iItem = 1;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(l, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        EXPECT_STREQ(text, "three");
        // The comma expression sets the row to 5 and then yields the item itself, whose address is
        // passed. With two rows left the read must fail.
        EXPECT_FALSE(SendMessageA(l, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&(item.iItem = 5, item))));
        EndDialog(d, 0);
    });
}

TEST_F(Headless, CloseWithoutItsOwnHandlingPressesCancel)
{
    struct Case {
        bool endOnClose;
        INT_PTR result;
    };
    // Unanswered, WM_CLOSE turns into an IDCANCEL command, which RecordingProc ends the dialog
    // with. Answered, the procedure ends it with 99 and no Cancel follows.
    for (const Case c : {Case{false, IDCANCEL}, Case{true, 99}}) {
        Recorder r;
        r.endOnClose = c.endOnClose;
        // The way a window's close button arrives; it has to become one WM_CLOSE in both cases.
        const INT_PTR result = Run(r, [](HWND d) { SendMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); });
        EXPECT_EQ(result, c.result) << c.endOnClose;
        EXPECT_EQ(r.Of(WM_CLOSE).size(), 1u);
    }
}

TEST_F(Headless, QuitPostedDuringTheRunOutlivesIt)
{
    Recorder r;
    Run(r, [](HWND d) {
        // The quit is requested ahead of the OK command. The modal loop may not swallow it: the
        // program's own loop still has to see it, with its code 3.
        PostQuitMessage(3);
        PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    MSG msg;
    // The filter accepts nothing but WM_QUIT, and PM_REMOVE takes it off the queue so that it
    // cannot end a later test's dialog.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Headless, MissingTemplateFails)
{
    // No resource has id 999. Failure is -1 and not 0, since 0 is a result that EndDialog can
    // give.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), nullptr, RecordingProc, 0), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(Headless, ModalRunDisablesItsOwner)
{
    // A plain popup window, enabled when created, so a change seen during the run comes from the
    // dialog.
    const HWND owner =
        CreateWindowExA(0, "Static", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Recorder r;
    BOOL enabledMeanwhile = TRUE;
    // Set by hand because Run passes no owner. The state is taken inside the run, as the owner is
    // enabled again by the time the call returns.
    m_act = [&](HWND d) {
        enabledMeanwhile = IsWindowEnabled(owner);
        EndDialog(d, 0);
    };
    W32SetDialogHook([](HWND d, void* self) { static_cast<Headless*>(self)->m_act(d); }, this);
    DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kTemplateId), owner, RecordingProc, reinterpret_cast<LPARAM>(&r));
    EXPECT_FALSE(enabledMeanwhile);
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}

// --- the open-file dialog ---

class OpenFileName : public ::testing::Test {
protected:
    // Without a display no window can be shown, so the answer has to come from
    // W32SetOpenFileNameAnswer.
    void SetUp() override { unsetenv("DISPLAY"); }
    void TearDown() override { W32SetOpenFileNameAnswer(nullptr, 0); }
    // The structure points into m_buffer, so results are read from there and stay valid for the
    // length of the test. The flags ask for several files in Explorer form, where names are
    // separated by zeros.
    OPENFILENAMEA Ofn(DWORD flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST)
    {
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFile = m_buffer;
        ofn.nMaxFile = sizeof m_buffer;
        ofn.Flags = flags;
        return ofn;
    }
    char m_buffer[256] = {};
};

TEST_F(OpenFileName, SeveralFilesComeAsFolderThenNames)
{
    const char* picked[] = {"/music/a.mp3", "/music/b c.ogg"};
    W32SetOpenFileNameAnswer(picked, 2);
    OPENFILENAMEA ofn = Ofn();
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    // The literal's own terminator is the second closing zero. The folder takes 7 bytes, the names
    // 6 and 8, and with that last zero the array has 22.
    const char expected[] = "/music\0a.mp3\0b c.ogg\0";
    // Built with an explicit length, because a plain string comparison would stop at the zero
    // after the folder.
    EXPECT_EQ(std::string(m_buffer, sizeof expected), std::string(expected, sizeof expected));
    // The first name follows "/music" and its zero, so it starts at 7.
    EXPECT_EQ(ofn.nFileOffset, 7);
}

TEST_F(OpenFileName, OneFileComesAsItsPath)
{
    struct Case {
        const char* path;
        WORD offset;
        WORD extension;
    };
    // Offsets count from the start of the path: in "/music/a.mp3" the name starts at 7 and the
    // extension, behind its dot, at 9. No extension gives 0, and the dot in the folder "/m.x" does
    // not count as one.
    const Case cases[] = {{"/music/a.mp3", 7, 9}, {"/music/noext", 7, 0}, {"/m.x/noext", 5, 0}};
    for (const Case& c : cases) {
        W32SetOpenFileNameAnswer(&c.path, 1);
        OPENFILENAMEA ofn = Ofn();
        ASSERT_TRUE(GetOpenFileNameA(&ofn)) << c.path;
        EXPECT_STREQ(m_buffer, c.path);
        // The last path is two characters shorter than the one before, so this byte held a letter
        // from the previous round and the second zero must really be written.
        EXPECT_EQ(m_buffer[strlen(c.path) + 1], 0) << "a double zero ends the list";
        EXPECT_EQ(ofn.nFileOffset, c.offset) << c.path;
        EXPECT_EQ(ofn.nFileExtension, c.extension) << c.path;
    }
}

TEST_F(OpenFileName, FailuresAndTheirCodes)
{
    {
        W32SetOpenFileNameAnswer(nullptr, 0);
        const char* none[] = {nullptr};
        // A list with no entries stands for a user who cancels; a null list, as in the last block,
        // means that no answer is set.
        W32SetOpenFileNameAnswer(none, 0);
        OPENFILENAMEA ofn = Ofn();
        EXPECT_FALSE(GetOpenFileNameA(&ofn));
        EXPECT_EQ(CommDlgExtendedError(), 0u) << "cancel is no error";
    }
    {
        // 303 characters, more than the 256 bytes of m_buffer.
        const std::string longName = "/d/" + std::string(300, 'x');
        const char* picked[] = {longName.c_str()};
        W32SetOpenFileNameAnswer(picked, 1);
        OPENFILENAMEA ofn = Ofn();
        EXPECT_FALSE(GetOpenFileNameA(&ofn));
        EXPECT_EQ(CommDlgExtendedError(), DWORD(FNERR_BUFFERTOOSMALL));
        // On this error the first two bytes of the buffer hold the size needed, here 305: the path
        // and two closing zeros. memcpy avoids reading a char array through a WORD pointer.
        WORD need;
        memcpy(&need, m_buffer, sizeof need);
        EXPECT_EQ(need, longName.size() + 2);
    }
    {
        OPENFILENAMEA ofn = Ofn();
        // A size that matches no known layout of the structure is refused with a code of its own.
        ofn.lStructSize = 12;
        EXPECT_FALSE(GetOpenFileNameA(&ofn));
        EXPECT_EQ(CommDlgExtendedError(), DWORD(CDERR_STRUCTSIZE));
    }
    {
        // Returns to no answer at all: with DISPLAY unset as well, this is a failure with a code
        // and not a cancel, which reports 0.
        W32SetOpenFileNameAnswer(nullptr, 0);
        OPENFILENAMEA ofn = Ofn();
        EXPECT_FALSE(GetOpenFileNameA(&ofn)) << "no display, no answer";
        EXPECT_EQ(CommDlgExtendedError(), DWORD(CDERR_DIALOGFAILURE));
    }
}

}  // namespace
