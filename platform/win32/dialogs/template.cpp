// Parser of the text dialog templates (see template.h).
#include "win32/dialogs/template.h"

#include "commctrl.h"

#include <cstdlib>
#include <sstream>

namespace w32dlg {
namespace {

// Splits a line into words; a double-quoted word keeps its blanks and has
// its escapes resolved. `quoted` marks which words were in quotes.
bool Tokenise(const std::string& line, std::vector<std::string>& words, std::vector<bool>& quoted)
{
    // words and quoted grow together, so an index into one is good for the other.
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size())
            break;
        std::string w;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // "\n" and "\t" become a line feed and a tab; any other escaped character stands
                // for itself, which is how a quote or a backslash gets into a text.
                if (c == '\\' && i < line.size()) {
                    const char e = line[i++];
                    c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
                w += c;
            }
            // A quoted word cannot run on into the next line, as only one line is seen at a time.
            if (!closed)
                return false;
            // Pushed even when empty: "" is a valid text, for example an empty caption.
            words.push_back(w);
            quoted.push_back(true);
        } else {
            // Only blanks end a bare word; a quote in the middle of it is an ordinary character.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                w += line[i++];
            words.push_back(w);
            quoted.push_back(false);
        }
    }
    return true;
}

// Takes a whole decimal word within the signed or unsigned 16-bit range, so both -1 and 65535
// pass. "12x" fails at *end, and a number too big for long comes back as its limit and fails the
// range. out changes only on success.
bool Number(const std::string& s, int& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    const long v = strtol(s.c_str(), &end, 10);
    if (*end || v < -32768 || v > 65535)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Sets the window class and the base style, which Flag then adjusts, so it has to run first.
// Keywords match in capitals only.
bool Kind(const std::string& word, ControlTemplate& c)
{
    struct Entry {
        const char* word;
        const char* cls;
        DWORD style;
    };
    static const Entry kKinds[] = {
        {"PUSHBUTTON", "Button", BS_PUSHBUTTON | WS_TABSTOP},
        {"DEFPUSHBUTTON", "Button", BS_DEFPUSHBUTTON | WS_TABSTOP},
        {"AUTOCHECKBOX", "Button", BS_AUTOCHECKBOX | WS_TABSTOP},
        {"GROUPBOX", "Button", BS_GROUPBOX},
        {"LTEXT", "Static", SS_LEFT | WS_GROUP},
        {"CTEXT", "Static", SS_CENTER | WS_GROUP},
        {"COMBOBOX", "ComboBox", CBS_DROPDOWNLIST | WS_TABSTOP},
        {"TRACKBAR", "msctls_trackbar32", TBS_HORZ | WS_TABSTOP},
        {"LISTVIEW", "SysListView32", LVS_REPORT | WS_TABSTOP},
    };
    for (const Entry& e : kKinds)
        if (word == e.word) {
            c.className = e.cls;
            // Controls start out visible; the HIDDEN flag takes that bit away again.
            c.style = e.style | WS_CHILD | WS_VISIBLE;
            return true;
        }
    return false;
}

// Applies one flag word to a control that Kind has filled in. The clear bits go before the set
// bits are added, so of two opposites the later wins: "NOTICKS AUTOTICKS" leaves TBS_AUTOTICKS
// alone.
bool Flag(const std::string& word, ControlTemplate& c)
{
    struct Entry {
        const char* word;
        DWORD set;
        DWORD clear;
        DWORD exSet;
    };
    static const Entry kFlags[] = {
        {"STATICEDGE", 0, 0, WS_EX_STATICEDGE},
        {"VSCROLL", WS_VSCROLL, 0, 0},
        {"NOTICKS", TBS_NOTICKS, TBS_AUTOTICKS, 0},
        {"AUTOTICKS", TBS_AUTOTICKS, TBS_NOTICKS, 0},
        {"TOP", TBS_TOP, 0, 0},
        {"NOCOLUMNHEADER", LVS_NOCOLUMNHEADER, 0, 0},
        {"SHOWSELALWAYS", LVS_SHOWSELALWAYS, 0, 0},
        {"SINGLESEL", LVS_SINGLESEL, 0, 0},
        {"TABSTOP", WS_TABSTOP, 0, 0},
        {"NOTABSTOP", 0, WS_TABSTOP, 0},
        {"GROUP", WS_GROUP, 0, 0},
        {"DISABLED", WS_DISABLED, 0, 0},
        {"HIDDEN", 0, WS_VISIBLE, 0},
    };
    for (const Entry& e : kFlags)
        if (word == e.word) {
            c.style = (c.style & ~e.clear) | e.set;
            c.exStyle |= e.exSet;
            return true;
        }
    return false;
}

}  // namespace

// Reads the text line by line and stops at the first mistake, with its line number in error. After
// a failure out holds what was read up to there, so it is of use only when this returns true.
bool ParseDialogTemplate(const std::string& text, DialogTemplate& out, std::string& error)
{
    out = DialogTemplate{};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool header = false;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number matches the line in the text.
        ++number;
        std::vector<std::string> w;
        std::vector<bool> q;
        if (!Tokenise(line, w, q))
            return fail("unclosed quote");
        // A comment takes a whole line: the marks count only at the start of an unquoted first
        // word.
        if (w.empty() || (!q[0] && (w[0][0] == ';' || w[0].rfind("//", 0) == 0)))
            continue;
        const std::string& key = w[0];
        if (key == "DIALOG") {
            if (w.size() != 5 || !Number(w[1], out.x) || !Number(w[2], out.y) || !Number(w[3], out.cx) ||
                !Number(w[4], out.cy))
                return fail("DIALOG needs x y width height");
            header = true;
            continue;
        }
        // Everything but comments and blank lines has to follow the DIALOG line.
        if (!header)
            return fail("DIALOG must come first");
        // The bits add up, over the words and over several STYLE lines.
        if (key == "STYLE") {
            for (size_t i = 1; i < w.size(); ++i) {
                const std::string& s = w[i];
                if (s == "POPUP")
                    out.style |= WS_POPUP;
                else if (s == "CAPTION")
                    out.style |= WS_CAPTION;
                else if (s == "SYSMENU")
                    out.style |= WS_SYSMENU;
                else if (s == "MODALFRAME")
                    out.style |= DS_MODALFRAME;
                else if (s == "CENTER")
                    out.style |= DS_CENTER;
                else if (s == "VISIBLE")
                    out.style |= WS_VISIBLE;
                else if (s == "TOOLWINDOW")
                    out.exStyle |= WS_EX_TOOLWINDOW;
                else
                    return fail("unknown style " + s);
            }
        } else if (key == "CAPTION") {
            // The count is tested first, so q[1] exists when it is read.
            if (w.size() != 2 || !q[1])
                return fail("CAPTION needs one quoted text");
            out.caption = w[1];
        } else if (key == "FONT") {
            if (w.size() != 3 || !Number(w[1], out.pointSize) || !q[2])
                return fail("FONT needs points and a quoted face");
            out.face = w[2];
            // DS_SETFONT marks a template that names its font, so it is set here and is no STYLE
            // word.
            out.style |= DS_SETFONT;
        } else {
            ControlTemplate c;
            if (!Kind(key, c))
                return fail("unknown control kind " + key);
            if (w.size() < 6 || !Number(w[1], c.id) || !Number(w[2], c.x) || !Number(w[3], c.y) ||
                !Number(w[4], c.cx) || !Number(w[5], c.cy))
                return fail(key + " needs id x y width height");
            // The text is optional and must come right after the numbers. In LTEXT 5 10 10 80 8
            // "Name" DISABLED, word 6 is the text and the flags start at 7; without the text they
            // start at 6.
            size_t i = 6;
            if (i < w.size() && q[i])
                c.text = w[i++];
            // A second quoted word is refused even when it spells a flag.
            for (; i < w.size(); ++i)
                if (q[i] || !Flag(w[i], c))
                    return fail("unknown flag " + w[i]);
            // Added only once the whole line is accepted, in the order of the text.
            out.controls.push_back(c);
        }
    }
    // Reached without a header when the text is empty or holds only blanks and comments.
    if (!header)
        return fail("no DIALOG line");
    return true;
}

}  // namespace w32dlg
