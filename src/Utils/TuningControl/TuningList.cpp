// The on-screen tuning list: rows of the value tree around the cursor drawn
// into a text batch, the filter, and the keys that edit values in place.
#include "Utils/TuningControl/TuningControl.h"

#include "Graphics/BitmapFont.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

using Settings = TuningControl::CDrawSettings;
using Color = Settings::Color;

// Only the ASCII letters a to z change; other bytes, '_' and digits pass through. Filter words and
// node names both go through here before they are compared, which makes the filter ignore case.
std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

Color Active(Color c, const Settings& s, bool active)
{
    if (active) {
        c.r = std::min(1.0f, c.r + s.activeAdd.r);
        c.g = std::min(1.0f, c.g + s.activeAdd.g);
        c.b = std::min(1.0f, c.b + s.activeAdd.b);
    }
    return c;
}

// A run of text in one colour; a row is a list of these, drawn left to right.
struct Segment {
    std::string text;
    Color color;
};

// Without a font the height is 0, so rows fall on the same y instead of a null font being read.
float LineHeight(const CachedText& text)
{
    return text.GetFont() ? static_cast<float>(text.GetFont()->GetLineHeight()) : 0.0f;
}

// One row: its background box first (drawn at once, under the batch's text),
// then its segments one after the other.
void DrawRow(CachedText& text, const Settings& s, float x, float y, const std::vector<Segment>& segments)
{
    const float h = LineHeight(text) * s.fontScale;
    if (s.enableBackground) {
        // The box is drawn before any text, so the full row width has to be measured up front
        // rather than taken from the drawing loop below.
        float width = 0;
        for (const Segment& seg : segments)
            width += text.GetTextWidth(seg.text, s.fontScale);
        // The margin widens the box on both sides: a displacement of 3 makes it 6 wider than the
        // text. Corners are cut to whole pixels.
        Font::DrawRect(nullptr, static_cast<int>(x - s.backgroundDispl[0]), static_cast<int>(y - s.backgroundDispl[1]),
                       static_cast<int>(x + width + s.backgroundDispl[0]),
                       static_cast<int>(y + h + s.backgroundDispl[1]), s.backgroundColor.r, s.backgroundColor.g,
                       s.backgroundColor.b, 1.0f);
    }
    // AddText returns the advance of the text it added, so x moves on to where the next segment
    // starts.
    for (const Segment& seg : segments)
        x += static_cast<float>(text.AddText(seg.text, D3DXVECTOR2(x, y), D3DXVECTOR4(seg.color.r, seg.color.g,
                                                                                      seg.color.b, 1.0f),
                                             s.fontScale));
}

// The cursor's row stays at pos[1] and the list scrolls around it: with pos[1] 300, line height 16
// and scale 1, row 7 with the cursor on row 5 lands at 300 + 2 * 16 = 332. Truncation keeps rows
// on whole pixels.
float RowY(const CachedText& text, const Settings& s, int row, int cursor)
{
    return std::trunc(s.pos[1] + static_cast<float>(row - cursor) * LineHeight(text) * s.fontScale);
}

// With pos[0] 10 and tabShift 20, a node at indent 2 starts at x 50.
float IndentX(const Settings& s, int indent) { return std::trunc(s.pos[0] + static_cast<float>(s.tabShift * indent)); }

// The limit counts rows on either side of the cursor, so 10 shows up to 21 rows. A negative limit
// shows none.
bool InWindow(const Settings& s, int row, int cursor) { return std::abs(row - cursor) <= s.showedParametersDispl; }

// Builds the bracketed note after a value: the step as a power of ten, for the active row with
// details on, then the range if either bound is set. An active int leaf with step exponent 1,
// minimum 0 and no maximum reads "(10 [0 - ..])"; with nothing to tell it is "()".
std::string Details(const TuningControl::CLeaf& leaf, bool details, bool active)
{
    const TuningControl::CAttributes& a = leaf.attributes;
    std::string out = "(";
    if (details && active)
        out += leaf.FormatAsType(std::pow(10.0f, static_cast<float>(a.stepExponent)));
    if (a.hasMin || a.hasMax) {
        out += " [";
        out += a.hasMin ? leaf.FormatAsType(a.min) : "..";
        out += " - ";
        out += a.hasMax ? leaf.FormatAsType(a.max) : "..";
        out += "]";
    }
    return out + ")";
}

}  // namespace

// ---- Rows -----------------------------------------------------------------

void TuningControl::CBranch::DrawLine(CachedText& text, const CDrawSettings& settings, int row, int indent,
                                      const std::string& name, int cursorLine, bool details)
{
    if (!IsVisible())
        return;
    const bool open = IsExpanded();
    // Being outside the window skips just this branch's own row. The children are still visited,
    // since the window may begin further down in the subtree.
    if (InWindow(settings, row, cursorLine))
        DrawRow(text, settings, IndentX(settings, indent), RowY(text, settings, row, cursorLine),
                {{(open ? "- " : "+ ") + name, Active(settings.branchesColor, settings, selected)}});
    if (!open)
        return;
    // Row numbers advance by CountLines, not by rows actually drawn, because rows outside the
    // window still take up a number. The order, branches before leaves, must agree with the
    // numbering behind the cursor line, or the highlight and the scroll position drift apart.
    int r = row + 1;
    for (auto& [part, branch] : branches) {
        branch.DrawLine(text, settings, r, indent + 1, part, cursorLine, details);
        r += branch.CountLines();
    }
    for (auto& [part, leaf] : leaves) {
        leaf.DrawLine(text, settings, r, indent + 1, part, cursorLine, details);
        r += leaf.CountLines();
    }
}

void TuningControl::CLeaf::DrawLine(CachedText& text, const CDrawSettings& settings, int row, int indent,
                                    const std::string& name, int cursorLine, bool details)
{
    if (!IsVisible())
        return;
    const bool isBool = attributes.type == TYPE_BOOL;
    if (!attributes.isArray) {
        // The emptiness test guards the reads of value 0 below; a leaf can exist before it has
        // been given any values.
        if (!InWindow(settings, row, cursorLine) || values.empty())
            return;
        // The node's selected flag is shared by all rows of a leaf, so selectedElement decides
        // which one is lit: 0 for a plain value, -1 for an array's own row, k for element k.
        const bool active = selected && selectedElement == 0;
        std::vector<Segment> row_ = {{name + " = ", Active(settings.leavesColor, settings, active)},
                                     {GetValueText(0), Active(settings.valuesColor, settings, active)}};
        if (!isBool) {
            row_.push_back({" ", Active(settings.leavesColor, settings, active)});
            row_.push_back({Details(*this, details, active), Active(settings.detailsColor, settings, active)});
        }
        DrawRow(text, settings, IndentX(settings, indent), RowY(text, settings, row, cursorLine), row_);
        return;
    }
    // An array's own row shows its name and details but no value. It may be out of the window
    // while some of its elements are inside, so there is no early return here.
    if (InWindow(settings, row, cursorLine)) {
        const bool active = selected && selectedElement == -1;
        std::vector<Segment> row_ = {{(expanded ? "- " : "+ ") + name, Active(settings.leavesColor, settings, active)},
                                     {" ", Active(settings.leavesColor, settings, active)}};
        if (!isBool)
            row_.push_back({Details(*this, details, active), Active(settings.detailsColor, settings, active)});
        DrawRow(text, settings, IndentX(settings, indent), RowY(text, settings, row, cursorLine), row_);
    }
    if (!expanded)
        return;
    for (int k = 0; k < GetCount(); ++k) {
        // Elements follow the array's own row directly: with that on row 4, element 2 is on row 7.
        const int r = row + 1 + k;
        if (!InWindow(settings, r, cursorLine))
            continue;
        const bool active = selected && selectedElement == k;
        char index[32];
        snprintf(index, sizeof index, "%i", k);
        DrawRow(text, settings, IndentX(settings, indent + 1), RowY(text, settings, r, cursorLine),
                {{std::string("[") + index + "] = ", Active(settings.leavesColor, settings, active)},
                 {GetValueText(k), Active(settings.valuesColor, settings, active)}});
    }
}

// ---- Settings and drawing -------------------------------------------------

TuningControl::CDrawSettings TuningControl::ReadDrawSettings(TuningControl& control, const std::string& prefix)
{
    CDrawSettings s;
    // Reads the number at once, so the settings are a snapshot for one frame. A name that is
    // missing is created with the default, so the first call also fills the tree with every
    // setting the list uses.
    auto value = [&](const char* suffix, float defaultValue = 0.0f) {
        return *control.GetValuePtr(prefix + suffix, defaultValue);
    };
    // Three look-ups per colour: prefix "Tuning" and name "Leaves" read "Tuning.Colors.Leaves.r",
    // then ".g" and ".b".
    auto color = [&](const std::string& name) {
        return Color{value((".Colors." + name + ".r").c_str()), value((".Colors." + name + ".g").c_str()),
                     value((".Colors." + name + ".b").c_str())};
    };
    s.activeAdd = color("ActiveAdd");
    s.branchesColor = color("Branches");
    s.leavesColor = color("Leaves");
    s.valuesColor = color("Values");
    s.detailsColor = color("Details");
    s.backgroundColor = color("BackgroundColor");
    s.filterColor = color("Filter");
    s.pathColor = color("Path");
    s.enableBackground = value(".EnableBackground") != 0;
    s.backgroundDispl[0] = value(".BackgroundDispl.x");
    s.backgroundDispl[1] = value(".BackgroundDispl.y");
    s.tabShift = static_cast<int>(value(".TabShift"));
    // Defaults to 1 where the others default to 0, because a zero scale would give every row zero
    // height.
    s.fontScale = value(".FontScale", 1.0f);
    s.pos[0] = value(".Pos.x");
    s.pos[1] = value(".Pos.y");
    s.showedParametersDispl = static_cast<int>(value(".ShowedParametersDispl"));
    return s;
}

void TuningControl::Draw(CachedText& text, const CDrawSettings& settings)
{
    const float h = LineHeight(text) * settings.fontScale;
    // Two rows above the topmost list row, which leaves one row blank between: with a limit of 10
    // the list begins 10 rows above the cursor and the header sits 12 above.
    const float y = std::trunc(settings.pos[1] + static_cast<float>(-settings.showedParametersDispl - 2) * h);
    std::vector<Segment> header = {{m_CursorLine.name, settings.pathColor}};
    if (!m_Filter.text.empty())
        header.push_back({" (" + m_Filter.text + ")", settings.filterColor});
    DrawRow(text, settings, std::trunc(settings.pos[0]), y, header);
}

void TuningControl::DrawList(CachedText& text, const CDrawSettings& settings)
{
    Draw(text, settings);
    // The root is row 0 at indent 0, and everything below is numbered from it; m_nCursorLine
    // counts in the same rows.
    m_Root.DrawLine(text, settings, 0, 0, " --------", m_nCursorLine, m_bDetails);
}

// ---- Filter ---------------------------------------------------------------

void TuningControl::CVisibleFilter::FilterBranch(CBranch& branch, size_t first)
{
    // At least 1 on every call: Apply starts with a non-empty list, and first moves on only while
    // two or more words remain. The subtraction therefore cannot wrap.
    const size_t remaining = parts.size() - first;
    for (auto& [part, child] : branch.branches) {
        // A name matches if it contains the word anywhere. A branch that matches uses up the word,
        // and if it was the last one the child is shown as a whole. A branch that does not match
        // passes the same words down, so levels may be skipped: "CAM.SPEED" finds
        // Camera.Move.Speed.
        if (remaining > 0 && Upper(part).find(parts[first]) != std::string::npos) {
            if (remaining == 1) {
                child.SetVisible(true);
                branch.openedByFilter = true;
            } else {
                FilterBranch(child, first + 1);
            }
        } else {
            FilterBranch(child, first);
        }
    }
    for (auto& [part, leaf] : branch.leaves) {
        // A leaf can only satisfy the last word. With "CAM.SPEED" still unmatched, a leaf named
        // CameraSpeed is hidden, as no branch has yet taken "CAM".
        const bool visible = remaining == 1 && Upper(part).find(parts[first]) != std::string::npos;
        leaf.SetVisible(visible);
        if (visible)
            branch.openedByFilter = true;
    }
}

void TuningControl::CVisibleFilter::Apply()
{
    parts.clear();
    std::string word;
    // The added dot flushes the last word. Empty words are dropped and characters other than
    // letters, digits and '_' vanish without splitting: "cam..my speed" gives CAM and MYSPEED.
    for (char c : text + ".") {
        if (c == '.') {
            if (!word.empty())
                parts.push_back(Upper(word));
            word.clear();
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            word += c;
        }
    }
    // FilterBranch only ever sets these flags, so those of the previous filter must go first or
    // its branches would stay open.
    m_Root.ClearOpenedByFilter();
    // No words means no filter. This needs its own case, because FilterBranch with nothing left to
    // match would hide every leaf.
    if (parts.empty())
        m_Root.SetVisible(true);
    else
        FilterBranch(m_Root, 0);
    // The text is rebuilt from the words after each key, which would lose a dot just typed.
    // Without keeping it, "CAM" then '.' then 'S' would become "CAMS" instead of "CAM.S".
    const bool finalDot = !text.empty() && text.back() == '.';
    std::string rebuilt;
    for (size_t i = 0; i < parts.size(); ++i)
        rebuilt += (i ? "." : "") + parts[i];
    if (finalDot)
        rebuilt += ".";
    text = rebuilt;
}

void TuningControl::SetFilterText(const std::string& text)
{
    // Apply rewrites the stored text in upper case, so GetFilterText may differ from what was
    // passed in. The filter methods leave the cursor alone; the key handler places it again
    // afterwards.
    m_Filter.text = text;
    m_Filter.Apply();
}

void TuningControl::AppendFilterChar(char c)
{
    m_Filter.text.push_back(c);
    m_Filter.Apply();
}

void TuningControl::EraseFilterChar()
{
    if (!m_Filter.text.empty())
        m_Filter.text.pop_back();
    m_Filter.Apply();
}

void TuningControl::ClearFilter()
{
    m_Filter.text.clear();
    m_Filter.Apply();
}

// ---- Keys -----------------------------------------------------------------

void TuningControl::NotifyCursor(CLeaf& leaf)
{
    // Editing a leaf brings it back if it was commented out. Call this while m_CursorLine still
    // describes the edited leaf, before any SelectLine, since the value is passed on under that
    // name.
    leaf.attributes.commented = false;
    if (leaf.GetCount() > 0)
        SetValue(m_CursorLine.name, leaf.GetValue(0).value);
}

void TuningControl::RestoreCursorToCurrent()
{
    // Looks the cursor's node up again by name, because a changed filter shifts row numbers and
    // the old one may now point at another node.
    RestoreCursor(CPath::Split(m_CursorLine.name), m_CursorLine.element);
}

void TuningControl::OnKeyDown(int key)
{
    // GetKeyState sets the high bit while a key is held, which makes its signed result negative.
    OnKeyDown(key, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0);
}

void TuningControl::OnKeyDown(int key, bool ctrl, bool shift)
{
    // While the list is switched off, keys do nothing except X, which can switch it on again. A
    // missing value is created as 0, so the list starts off.
    if (*GetValuePtr("Tuning.EnableDraw") == 0 && key != 'X')
        return;
    CNode* node = m_CursorLine.node;
    CLeaf* leaf = node && node->IsLeaf() ? static_cast<CLeaf*>(node) : nullptr;
    const int element = m_CursorLine.element;
    // A leaf line that holds a value: a plain leaf or an element of an array.
    CLeaf* valueLeaf = leaf && element >= 0 && element < leaf->GetCount() ? leaf : nullptr;

    // With Ctrl held, keys type into the filter and never reach the edit commands below. Virtual
    // key codes of letters and digits equal their ASCII characters, so they are used directly.
    if (ctrl) {
        char c = 0;
        if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
            c = static_cast<char>(key);
        else if (key == VK_OEM_PERIOD)
            c = '.';
        else if (key == VK_OEM_MINUS)
            c = '_';
        if (c) {
            AppendFilterChar(c);
            // A delta of 0 does not step; it settles the cursor again after rows have appeared or
            // gone.
            SelectLine(0);
        }
        return;
    }
    if (shift) {
        if (key != VK_DELETE || !node)
            return;
        // An element is removed only while another remains. The last element, an array's own row,
        // a plain leaf and a branch are commented out instead.
        if (leaf && leaf->attributes.isArray && element >= 0 && leaf->GetCount() >= 2) {
            leaf->RemoveElement(element);
            NotifyCursor(*leaf);
        } else {
            node->Comment();
        }
        SelectLine(0);
        return;
    }

    // Typed characters only gather in the element's edit text; the value stays as it is until
    // Return parses them.
    auto typeChar = [&](char c) {
        if (!valueLeaf)
            return;
        valueLeaf->attributes.commented = false;
        valueLeaf->GetValue(element).AppendEditChar(c);
    };
    switch (key) {
    case 'A':
        SelectLine(+1);
        break;
    case 'Q':
        SelectLine(-1);
        break;
    case VK_TAB:
        // Only rows with something beneath them open and close: a branch or an array's own row,
        // not an element or a plain value.
        if (node && (!leaf || (leaf->attributes.isArray && element == -1))) {
            node->SetExpanded(!node->IsExpanded());
            SelectLine(0);
        }
        break;
    case 'I':
        m_bDetails = !m_bDetails;
        break;
    case 'N':
        if (valueLeaf) {
            // Label mode can be switched on only when the leaf has labels, but can be switched off
            // regardless.
            const bool on = !valueLeaf->IsLabelMode(element) && !valueLeaf->attributes.labels.empty();
            valueLeaf->SetLabelMode(element, on);
            NotifyCursor(*valueLeaf);
        }
        break;
    case 'W':
    case 'S':
        if (valueLeaf) {
            valueLeaf->Step(element, key == 'W' ? +1 : -1);
            NotifyCursor(*valueLeaf);
        }
        break;
    case 'E':
    case 'D':
        // Works from an array's own row too, as the step belongs to the leaf and is shared by all
        // its elements.
        if (leaf)
            leaf->ChangeStepExponent(key == 'E' ? +1 : -1);
        break;
    case 'Z': {
        // Written straight through the pointer without SetValue; the drawing settings are read
        // anew each frame and pick it up.
        float* background = GetValuePtr("Tuning.EnableBackground");
        *background = *background != 0 ? 0.0f : 1.0f;
        break;
    }
    case 'X': {
        float* draw = GetValuePtr("Tuning.EnableDraw");
        *draw = *draw != 0 ? 0.0f : 1.0f;
        // Unlike the background switch, this one also goes through SetValue, the same route as the
        // other edits.
        SetValue("Tuning.EnableDraw", *draw);
        break;
    }
    case VK_SUBTRACT:
    case VK_OEM_MINUS:
        typeChar('-');
        break;
    case VK_OEM_PERIOD:
        typeChar('.');
        break;
    case VK_RETURN:
        if (valueLeaf) {
            valueLeaf->ParseEditText(element);
            NotifyCursor(*valueLeaf);
        }
        break;
    case VK_ADD:
        // Also allowed on the array's own row, where element is -1, provided the array is open.
        // The cursor then steps down one row, to follow the insertion.
        if (leaf && leaf->attributes.isArray && leaf->IsExpanded()) {
            leaf->InsertElementAfter(element);
            NotifyCursor(*leaf);
            SelectLine(+1);
        }
        break;
    case VK_DELETE:
        ClearFilter();
        // Rows hidden by the filter are back, so the cursor is found again by name to stay on the
        // same node.
        RestoreCursorToCurrent();
        break;
    case VK_BACK:
        if (!m_Filter.text.empty())
            EraseFilterChar();
        RestoreCursorToCurrent();
        break;
    case VK_F5:
        ExpandAll(true);
        break;
    case VK_F6:
        ExpandAll(false);
        break;
    default:
        // Covers the digit row of the keyboard, whose key codes are the characters '0' to '9'.
        if (key >= '0' && key <= '9')
            typeChar(static_cast<char>(key));
        break;
    }
}
