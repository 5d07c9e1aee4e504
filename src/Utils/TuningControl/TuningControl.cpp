// The tuning values service: value look-ups that create what is missing,
// listener tables of one to five names, re-routing rules, and the cursor of
// the on-screen list that the loaders restore.
#include "Utils/TuningControl/TuningControl.h"

#include "Utils/Log.h"

#include <algorithm>
#include <climits>
#include <set>

// Keeps named float values in a tree under m_Root and passes them to listeners. Look-ups go
// through m_Path and mostly create a missing leaf, so even reading can extend the tree. Listeners
// of one name sit in m_Links1, those of two to five names in m_LinksN, and each is called once
// when it is registered. Regex rules move one-name listeners to other names. The cursor methods
// turn list lines into nodes and paths into lines.
TuningControl::TuningControl() : m_Path(m_Root), m_Filter(m_Root)
{
    m_Root.isRoot = true;
    m_Loader.mode = 2;
}

TuningControl::~TuningControl() = default;

// ---- Reading values -------------------------------------------------------

float* TuningControl::GetValuePtr(const std::string& name, float defaultValue)
{
    return GetValueRecord(name, defaultValue).GetPtr();
}

// defaultValue counts only when the leaf is missing, which is why FindLeaf is tried before
// GetLeaf. Asking for a value also clears its commented flag and marks it used, whether or not it
// existed.
TuningControl::CValue& TuningControl::GetValueRecord(const std::string& name, float defaultValue)
{
    CLeaf* leaf = m_Path.FindLeaf(name);
    if (!leaf) {
        leaf = m_Path.GetLeaf(name);
        leaf->GetValue(0).value = defaultValue;  // the loaded value stays 0
    }
    leaf->attributes.commented = false;
    CValue& value = leaf->GetValue(0);
    value.used = true;
    return value;
}

std::vector<float> TuningControl::GetValues(const std::string& name)
{
    CLeaf* leaf = m_Path.FindLeaf(name);
    if (!leaf) {
        leaf = m_Path.GetLeaf(name);
        // Only a newly created leaf is made an array; an existing one keeps its form.
        leaf->attributes.isArray = true;
    }
    return leaf->GetValues();
}

bool TuningControl::Exists(const std::string& name)
{
    // FindLeaf creates nothing, so a test for a name leaves the tree unchanged.
    return m_Path.FindLeaf(name) != nullptr;
}

float TuningControl::ReadForListener(const std::string& name)
{
    // Reads the first element. Unlike GetValueRecord, this does not itself set the used mark.
    return *m_Path.GetLeaf(name)->GetValuesPtr();
}

// ---- Listeners ------------------------------------------------------------

void TuningControl::AddParameterLink(const std::string& name, Listener1 listener)
{
    // A name can hold several listeners. The call goes through the stored copy because the
    // parameter has been moved from.
    auto it = m_Links1.emplace(name, std::move(listener));
    it->second(ReadForListener(name));
}

void TuningControl::AddLinkN(std::vector<std::string> names, std::function<void(const std::vector<float>&)> call)
{
    auto link = std::make_shared<LinkN>();
    link->names = std::move(names);
    link->call = std::move(call);
    // Two names use table 0 and five use table 3; with fewer than two the unsigned subtraction
    // would wrap. The one shared link is entered under each of its names, so a change to any of
    // them finds it.
    TableN& table = m_LinksN[link->names.size() - 2];
    for (const std::string& name : link->names)
        table.emplace(name, link);
    CallLink(*link);
}

// Values are read in the order of link.names, so v[0] belongs to the first name whichever name
// caused the call.
void TuningControl::CallLink(const LinkN& link)
{
    std::vector<float> values;
    values.reserve(link.names.size());
    for (const std::string& name : link.names)
        values.push_back(ReadForListener(name));
    link.call(values);
}

void TuningControl::AddParameterLink(const std::string& n1, const std::string& n2, Listener2 listener)
{
    AddLinkN({n1, n2}, [l = std::move(listener)](const std::vector<float>& v) { l(v[0], v[1]); });
}

void TuningControl::AddParameterLink(const std::string& n1, const std::string& n2, const std::string& n3,
                                     Listener3 listener)
{
    AddLinkN({n1, n2, n3}, [l = std::move(listener)](const std::vector<float>& v) { l(v[0], v[1], v[2]); });
}

void TuningControl::AddParameterLink(const std::string& n1, const std::string& n2, const std::string& n3,
                                     const std::string& n4, Listener4 listener)
{
    AddLinkN({n1, n2, n3, n4},
             [l = std::move(listener)](const std::vector<float>& v) { l(v[0], v[1], v[2], v[3]); });
}

void TuningControl::AddParameterLink(const std::string& n1, const std::string& n2, const std::string& n3,
                                     const std::string& n4, const std::string& n5, Listener5 listener)
{
    AddLinkN({n1, n2, n3, n4, n5},
             [l = std::move(listener)](const std::vector<float>& v) { l(v[0], v[1], v[2], v[3], v[4]); });
}

void TuningControl::Notify(const std::string& name)
{
    auto range = m_Links1.equal_range(name);
    // A listener must not remove links of this name while it runs: erasing the current entry would
    // invalidate the iterator.
    for (auto it = range.first; it != range.second; ++it)
        it->second(ReadForListener(name));
    for (TableN& table : m_LinksN) {
        auto r = table.equal_range(name);
        for (auto it = r.first; it != r.second; ++it)
            CallLink(*it->second);
    }
}

void TuningControl::NotifyAll()
{
    for (auto& [name, listener] : m_Links1)
        listener(ReadForListener(name));
    // A link stands in its table once per name, so a three-name listener is called three times
    // here.
    for (TableN& table : m_LinksN)
        for (auto& [name, link] : table)
            CallLink(*link);
}

void TuningControl::SetValue(const std::string& name, float value)
{
    // The change handler is optional and runs before the listeners. One-name listeners then
    // receive value directly, while the others get theirs from the tree through CallLink.
    if (m_pChangeHandler)
        m_pChangeHandler->OnValueChanged(name, value);
    auto range = m_Links1.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        it->second(value);
    for (TableN& table : m_LinksN) {
        auto r = table.equal_range(name);
        for (auto it = r.first; it != r.second; ++it)
            CallLink(*it->second);
    }
}

// ---- Re-routing rules -----------------------------------------------------

std::string TuningControl::ApplyRules(const std::string& name) const
{
    // The first matching rule wins, so the order of adding matters. regex_match needs the whole
    // name to fit, and format_sed writes groups as \1: pattern "a\.(.*)" with format "b.\1" turns
    // "a.x" into "b.x".
    for (const auto& [re, format] : m_Rules) {
        std::smatch m;
        if (std::regex_match(name, m, re))
            return m.format(format, std::regex_constants::format_sed);
    }
    return std::string();
}

void TuningControl::AddRegexLink(const std::string& pattern, const std::string& format)
{
    try {
        // The regex is built before the list is touched, so a bad pattern leaves m_Rules as it
        // was.
        m_Rules.emplace_back(std::regex(pattern, std::regex::ECMAScript), format);
    } catch (const std::regex_error&) {
        LogPrint(&g_MainLog, "ERROR: Bad regular expression '%s'\n", pattern.c_str());
        return;
    }

    // Moves are collected first and carried out afterwards, because changing m_Links1 inside the
    // loop over it could invalidate the iteration.
    std::vector<std::pair<std::string, std::string>> moves;
    std::set<std::string> newNames;
    for (const auto& [name, listener] : m_Links1) {
        std::string target = ApplyRules(name);
        // A name that maps onto itself has nothing to move.
        if (target.empty() || target == name)
            continue;
        // Equal names are adjacent in the table, so comparing with the last entry is enough to
        // record one move for a name with several listeners.
        if (moves.empty() || moves.back().first != name)
            moves.emplace_back(name, target);
        newNames.insert(target);
    }

    for (const auto& [from, to] : moves) {
        auto range = m_Links1.equal_range(from);
        // The listeners are taken out before the erase, which destroys the entries that held them.
        std::vector<Listener1> moved;
        for (auto it = range.first; it != range.second; ++it)
            moved.push_back(std::move(it->second));
        m_Links1.erase(range.first, range.second);
        for (Listener1& l : moved)
            m_Links1.emplace(to, std::move(l));
        m_Path.GetLeaf(from)->Comment();
    }

    // Runs after all the moves, so each new name has its full set of listeners; the set makes a
    // target shared by several old names notify once.
    for (const std::string& name : newNames) {
        CLeaf* leaf = m_Path.GetLeaf(name);
        leaf->attributes.commented = false;
        leaf->GetValue(0).used = true;
        Notify(name);
    }
}

void TuningControl::RemoveLinks(const std::string& pattern)
{
    std::regex re;
    try {
        re = std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        LogPrint(&g_MainLog, "ERROR: Bad regular expression '%s'\n", pattern.c_str());
        return;
    }
    // regex_search matches anywhere in the name, unlike the rules: "speed" also removes
    // "car.speed.max" unless the pattern is anchored.
    for (auto it = m_Links1.begin(); it != m_Links1.end();)
        it = std::regex_search(it->first, re) ? m_Links1.erase(it) : std::next(it);
    // Only entries under matching names go; a link with other names left is still called through
    // those.
    for (TableN& table : m_LinksN)
        for (auto it = table.begin(); it != table.end();)
            it = std::regex_search(it->first, re) ? table.erase(it) : std::next(it);
}

// ---- Cursor ---------------------------------------------------------------

void TuningControl::SelectLine(int delta)
{
    m_Root.ClearSelection();
    const int count = m_Root.CountLines();
    // The wider type keeps the sum from overflowing, since RestoreCursor can leave INT_MIN in
    // m_nCursorLine.
    long long line = static_cast<long long>(m_nCursorLine) + delta;
    // The inner max keeps the upper bound from falling below 0 for an empty list, which std::clamp
    // does not allow. With 10 lines, cursor 8 and delta 5 give 13, cut to 9.
    line = std::clamp<long long>(line, 0, std::max(count - 1, 0));
    m_nCursorLine = static_cast<int>(line);
    m_CursorLine = m_Root.GetLine(m_nCursorLine, std::string());
    if (CNode* node = m_CursorLine.node) {
        node->selected = true;
        if (node->IsLeaf())
            static_cast<CLeaf*>(node)->selectedElement = m_CursorLine.element;
    }
}

void TuningControl::ExpandAll(bool flag)
{
    m_Root.ExpandAll(flag);
    // Expanding or collapsing renumbers the lines, so the old cursor line no longer means the same
    // node.
    m_nCursorLine = 0;
    SelectLine(0);
}

namespace {

// The list line of a named node below branch b whose own line is `line`;
// INT_MIN when the node is hidden, 0 when it is not found.
int LocateLine(TuningControl::CBranch& b, const std::vector<std::string>& parts, size_t idx, int line,
               int element)
{
    const bool last = idx + 1 == parts.size();
    // running is the last line already passed. A hidden or collapsed part counts as whatever
    // CountLines reports, and branches come before leaves.
    int running = line;
    for (auto& [part, branch] : b.branches) {
        // A branch and a leaf may share a name; for the last part the leaf wins and the branch is
        // merely counted.
        if (part == parts[idx] && (!last || !b.FindLeaf(part))) {
            if (!branch.IsVisible())
                return INT_MIN;
            return last ? running + 1 : LocateLine(branch, parts, idx + 1, running + 1, element);
        }
        running += branch.CountLines();
    }
    for (auto& [part, leaf] : b.leaves) {
        if (last && part == parts[idx]) {
            if (!leaf.IsVisible())
                return INT_MIN;
            return leaf.attributes.isArray ? running + 2 + element : running + 1;
        }
        running += leaf.CountLines();
    }
    return 0;
}

}  // namespace

int TuningControl::LineOfPath(const std::vector<std::string>& parts, int element)
{
    if (parts.empty())
        return 0;
    return LocateLine(m_Root, parts, 0, 0, element);
}

void TuningControl::RestoreCursor(const std::vector<std::string>& parts, int element)
{
    CBranch* branch = &m_Root;
    // Expands the parents but not the last part, which is the target itself. A missing branch ends
    // the loop.
    for (size_t i = 0; i + 1 < parts.size() && branch; ++i) {
        branch = branch->FindBranch(parts[i]);
        if (branch)
            branch->SetExpanded(true);
    }
    m_nCursorLine = LineOfPath(parts, element);
    SelectLine(0);
}
