// MessageBoxA: a small modal X dialog (text, one row of buttons; Enter picks
// the default button, Escape or closing the window picks Cancel where there
// is one) on a connection of its own, so that the layer's event thread does
// not take its events. That connection is opened with the layer's: opening a
// display holds Xlib's process-wide lock until the server answers, and a
// toolkit thread setting error handlers inside its server grab would wait on
// that lock while the server waits for the grab to end. The text always goes
// to stderr as well; without a display that is all, and the default button is
// the answer.
#include "win32/user/user.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

namespace {

std::atomic<int> g_autoAnswer{0};

std::once_flag g_openOnce;
Display* g_dpy = nullptr;  // kept for the process; Xlib locks it per call

struct Button {
    const char* label;
    int id;
};

std::vector<Button> ButtonsFor(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{"OK", IDOK}, {"Cancel", IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{"Abort", IDABORT}, {"Retry", IDRETRY}, {"Ignore", IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}};
    case MB_YESNO:
        return {{"Yes", IDYES}, {"No", IDNO}};
    case MB_RETRYCANCEL:
        return {{"Retry", IDRETRY}, {"Cancel", IDCANCEL}};
    default:
        return {{"OK", IDOK}};
    }
}

int EscapeAnswer(const std::vector<Button>& buttons)
{
    for (const Button& b : buttons)
        if (b.id == IDCANCEL)
            return IDCANCEL;
    return buttons.size() == 1 ? buttons[0].id : 0;  // no Escape for Yes/No
}

// Each box takes only its own window's events, so boxes of several threads
// can share the connection.
Bool ForWindow(Display*, XEvent* e, XPointer win)
{
    return e->xany.window == reinterpret_cast<::Window>(win);
}

int Dialog(const char* text, const char* caption, UINT type)
{
    Display* dpy = g_dpy;
    if (!dpy)
        return 0;
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line.empty() || line.back() != '\r' ? line : line.substr(0, line.size() - 1));
    }
    if (lines.empty())
        lines.push_back("");
    // Long lines wrap at a space, as the dialog is no wider than the screen.
    constexpr size_t kWrap = 90;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() <= kWrap)
            continue;
        size_t cut = lines[i].rfind(' ', kWrap);
        if (cut == std::string::npos || cut == 0)
            cut = kWrap;
        std::string rest = lines[i].substr(cut + (lines[i][cut] == ' ' ? 1 : 0));
        lines[i].resize(cut);
        lines.insert(lines.begin() + static_cast<long>(i) + 1, rest);
    }
    const UINT icon = type & 0xF0;
    const int textLeft = icon ? 64 : 20;
    const auto buttons = ButtonsFor(type);
    const int screen = DefaultScreen(dpy);
    XFontStruct* font = XLoadQueryFont(dpy, "fixed");
    const int lineHeight = font ? font->ascent + font->descent + 2 : 14;
    int width = 300;
    for (const auto& l : lines)
        width = std::max(
            width, (font ? XTextWidth(font, l.c_str(), static_cast<int>(l.size())) : 7 * static_cast<int>(l.size())) +
                       textLeft + 20);
    width = std::min(width, DisplayWidth(dpy, screen) - 40);
    const int buttonWidth = 80, buttonHeight = 26, gap = 10;
    const int height =
        std::max(20 + lineHeight * static_cast<int>(lines.size()), icon ? 60 : 0) + 20 + buttonHeight + 14;
    const int x = (DisplayWidth(dpy, screen) - width) / 2, y = (DisplayHeight(dpy, screen) - height) / 2;
    const unsigned long white = WhitePixel(dpy, screen), black = BlackPixel(dpy, screen);
    ::Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 1, black, white);
    XStoreName(dpy, win, caption ? caption : "Error");
    Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, win, &del, 1);
    XSelectInput(dpy, win, ExposureMask | KeyPressMask | ButtonPressMask);
    XMapRaised(dpy, win);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    if (font)
        XSetFont(dpy, gc, font->fid);
    const int rowWidth = static_cast<int>(buttons.size()) * (buttonWidth + gap) - gap;
    const int bx0 = (width - rowWidth) / 2, by = height - buttonHeight - 14;
    const int defaultIndex = (type & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
    int answer = 0;
    while (!answer) {
        XEvent e;
        XIfEvent(dpy, &e, ForWindow, reinterpret_cast<XPointer>(win));
        if (e.type == Expose && e.xexpose.count == 0) {
            if (icon) {
                // A round sign: red for errors, amber for warnings, blue otherwise.
                XColor c{};
                const char* name = icon == MB_ICONERROR ? "red3" : icon == MB_ICONWARNING ? "orange" : "royal blue";
                XColor exact;
                if (XAllocNamedColor(dpy, DefaultColormap(dpy, screen), name, &c, &exact))
                    XSetForeground(dpy, gc, c.pixel);
                XFillArc(dpy, win, gc, 16, 16, 32, 32, 0, 360 * 64);
                XSetForeground(dpy, gc, white);
                const char* mark = icon == MB_ICONERROR      ? "x"
                                   : icon == MB_ICONQUESTION ? "?"
                                   : icon == MB_ICONWARNING  ? "!"
                                                             : "i";
                XDrawString(dpy, win, gc, 29, 36, mark, 1);
            }
            XSetForeground(dpy, gc, black);
            for (size_t i = 0; i < lines.size(); ++i)
                XDrawString(dpy, win, gc, textLeft, 20 + lineHeight * static_cast<int>(i + 1), lines[i].c_str(),
                            static_cast<int>(lines[i].size()));
            for (size_t i = 0; i < buttons.size(); ++i) {
                const int bx = bx0 + static_cast<int>(i) * (buttonWidth + gap);
                XDrawRectangle(dpy, win, gc, bx, by, buttonWidth, buttonHeight);
                if (static_cast<int>(i) == defaultIndex)
                    XDrawRectangle(dpy, win, gc, bx + 2, by + 2, buttonWidth - 4, buttonHeight - 4);
                const int tw =
                    font ? XTextWidth(font, buttons[i].label, static_cast<int>(strlen(buttons[i].label))) : 30;
                XDrawString(dpy, win, gc, bx + (buttonWidth - tw) / 2, by + buttonHeight / 2 + 4, buttons[i].label,
                            static_cast<int>(strlen(buttons[i].label)));
            }
        } else if (e.type == ButtonPress && e.xbutton.button == 1) {
            for (size_t i = 0; i < buttons.size(); ++i) {
                const int bx = bx0 + static_cast<int>(i) * (buttonWidth + gap);
                if (e.xbutton.x >= bx && e.xbutton.x < bx + buttonWidth && e.xbutton.y >= by &&
                    e.xbutton.y < by + buttonHeight)
                    answer = buttons[i].id;
            }
        } else if (e.type == KeyPress) {
            const KeySym s = XLookupKeysym(&e.xkey, 0);
            if (s == XK_Return || s == XK_KP_Enter || s == XK_space)
                answer = buttons[static_cast<size_t>(defaultIndex)].id;
            else if (s == XK_Escape)
                answer = EscapeAnswer(buttons);
        } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == del) {
            answer = EscapeAnswer(buttons);
        }
    }
    XFreeGC(dpy, gc);
    if (font)
        XFreeFont(dpy, font);
    XDestroyWindow(dpy, win);
    XSync(dpy, False);
    XEvent stale;  // what the window got before it went
    while (XCheckIfEvent(dpy, &stale, ForWindow, reinterpret_cast<XPointer>(win)))
        ;
    return answer;
}

}  // namespace

void w32u::OpenMessageBoxConnection()
{
    std::call_once(g_openOnce, [] { g_dpy = XOpenDisplay(nullptr); });
}

void W32SetMessageBoxAutoAnswer(int answer) { g_autoAnswer = answer; }

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    fprintf(stderr, "[%s] %s\n", caption ? caption : "Error", text ? text : "");
    const auto buttons = ButtonsFor(type);
    if (const int auto_ = g_autoAnswer.load())
        return auto_;
    if (!w32u::HaveDisplay())
        return buttons[(type & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0].id;
    const int answer = Dialog(text ? text : "", caption, type);
    return answer ? answer : buttons[0].id;
}
