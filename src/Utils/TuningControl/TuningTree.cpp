// The tuning value tree: attributes, values, leaves, branches, the line model
// of the on-screen list, the name resolver and the value-line writer.
#include "Utils/TuningControl/TuningControl.h"

#include "Utils/Log.h"

#include <boost/spirit/include/classic_core.hpp>

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

const char kSourceName[] = "src/Utils/TuningControl";

// The empty prefix belongs to the root, whose children are named "a" and not ".a".
std::string Join(const std::string& prefix, const std::string& part)
{
    return prefix.empty() ? part : prefix + "." + part;
}

// An exponent of -2 gives 0.005, and 0 gives 0.5.
float HalfPrecision(int precisionExponent)
{
    return static_cast<float>(0.5 * std::pow(10.0, precisionExponent));
}

}  // namespace

// ---- CAttributes ----------------------------------------------------------

void TuningControl::CAttributes::ApplyInvariants()
{
    // An int steps by at least 1 and matches labels within at least 0.5. A bool has both exponents
    // fixed at 0, and a float keeps what it was given, negative exponents included.
    if (type == TYPE_INT) {
        if (stepExponent < 0)
            stepExponent = 0;
        if (precisionExponent < 0)
            precisionExponent = 0;
    } else if (type == TYPE_BOOL) {
        stepExponent = 0;
        precisionExponent = 0;
    }
}

// The bound is strict and half a precision unit wide: at exponent -2, 1.004 matches a label of 1
// and 1.006 does not.
bool TuningControl::CAttributes::Matches(float value, float label) const
{
    return std::fabs(value - label) < HalfPrecision(precisionExponent);
}

// ---- CValue ---------------------------------------------------------------

TuningControl::CValue::CValue(float v, CAttributes* attrs) : loadedValue(v), value(v), attributes(attrs)
{
    // A value that matches a label starts out shown by name. The labels are read through the
    // pointer, so the attributes must be filled in before the value is built.
    for (const CLabel& label : attributes->labels) {
        if (attributes->Matches(v, label.value)) {
            labelMode = true;
            break;
        }
    }
}

bool TuningControl::CValue::GetBool() const
{
    // The same threshold decides false in CLeaf::SetValue and CLeaf::FormatAsType; keep the three
    // in step.
    return std::fabs(value) > 1e-10;
}

// Compares with the value given at construction. Setting a value leaves that one alone, so
// returning to it counts as unchanged.
bool TuningControl::CValue::IsChanged() const
{
    return std::fabs(loadedValue - value) > FLT_EPSILON;
}

bool TuningControl::CValue::Matches(float x) const
{
    return attributes->Matches(value, x);
}

std::string TuningControl::CValue::FormatFloat() const
{
    // The largest float needs a sign, 39 digits, a point and ten decimals, 51 characters in all,
    // so 64 is enough.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10f", static_cast<double>(value));
    return buffer;
}

// ---- CLeaf ----------------------------------------------------------------

int TuningControl::CLeaf::CountLines() const
{
    if (!IsVisible())
        return 0;
    // An open array takes a header row plus one per element, so three elements give 4. These
    // counts must agree with the row numbering in GetLine.
    if (attributes.isArray && expanded)
        return 1 + GetCount();
    return 1;
}

TuningControl::CLine TuningControl::CLeaf::GetLine(int line, const std::string& prefix)
{
    // Row 0 of an array is its header and gets index -1, so row 1 is element 0. A plain leaf has
    // one row, which is its value 0.
    return CLine{this, attributes.isArray ? line - 1 : 0, prefix};
}

// Replaces attributes and values as a whole. The attributes come first because each new CValue
// looks for a matching label in them. Values are taken as given, without the range limits that
// SetValue applies.
void TuningControl::CLeaf::Update(const CAttributes& attrs, const std::vector<float>& newValues)
{
    attributes = attrs;
    attributes.ApplyInvariants();
    // Values already handed out stay alive; the leaf's list is rebuilt.
    for (auto& v : values)
        m_Retired.push_back(std::move(v));
    // The moved-from entries are null, so they must go before the new values are added.
    values.clear();
    for (float v : newValues)
        values.push_back(std::make_unique<CValue>(v, &attributes));
}

// The int cast cuts toward zero, so 2.7 is written as "2" and -2.7 as "-2".
std::string TuningControl::CLeaf::FormatAsType(float v) const
{
    char buffer[64];
    switch (attributes.type) {
    case TYPE_INT:
        // Beyond int's range (or not a number) no conversion is defined: the
        // whole float is written as it is.
        if (v > -2147483648.0f && v < 2147483648.0f)
            std::snprintf(buffer, sizeof buffer, "%i", static_cast<int>(v));
        else
            std::snprintf(buffer, sizeof buffer, "%.0f", static_cast<double>(v));
        return buffer;
    case TYPE_BOOL:
        return std::fabs(v) <= 1e-10 ? "false" : "true";
    case TYPE_FLOAT:
        std::snprintf(buffer, sizeof buffer, "%.10f", static_cast<double>(v));
        return buffer;
    default:
        LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, 501u);
        return std::string();
    }
}

// Text being typed comes before a label, and a label before the number. The first matching label
// wins; in label mode with no match a placeholder stands in for the number.
std::string TuningControl::CLeaf::GetValueText(int i) const
{
    const CValue& v = GetValue(i);
    if (!v.editText.empty())
        return v.editText;
    if (v.labelMode) {
        for (const CLabel& label : attributes.labels)
            if (attributes.Matches(v.value, label.value))
                return label.name;
        return "--Undefined--";
    }
    return FormatAsType(v.value);
}

// Step and ParseEditText both store through here, so stepped and typed values obey the range. The
// maximum is applied last and wins if the limits cross. A bool is reduced to 0 or 1 after the
// limits.
void TuningControl::CLeaf::SetValue(int i, float v)
{
    if (attributes.hasMin)
        v = std::max(v, attributes.min);
    if (attributes.hasMax)
        v = std::min(v, attributes.max);
    if (attributes.type == TYPE_BOOL)
        v = std::fabs(v) > 1e-10 ? 1.0f : 0.0f;
    GetValue(i).value = v;
}

void TuningControl::CLeaf::Step(int i, int direction)
{
    CValue& v = GetValue(i);
    const int n = static_cast<int>(attributes.labels.size());
    if (v.labelMode && n > 0) {
        // With no matching label k stays -1, so a step of +1 lands on the first label.
        int k = -1;
        for (int j = 0; j < n; ++j) {
            if (attributes.Matches(v.value, attributes.labels[static_cast<size_t>(j)].value)) {
                k = j;
                break;
            }
        }
        // The remainder of a negative number is negative in C++, hence the added n. With three
        // labels, +1 from index 2 gives 0, and -1 from index 0 gives (-1 + 3) % 3 = 2.
        const int next = (((k + direction) % n) + n) % n;
        SetValue(i, attributes.labels[static_cast<size_t>(next)].value);
        return;
    }
    // With exponent -1 and direction -1, a value of 2 becomes 1.9 before the range is applied.
    SetValue(i, v.value + static_cast<float>(direction * std::pow(10.0, attributes.stepExponent)));
}

void TuningControl::CLeaf::ChangeStepExponent(int delta)
{
    // The exponent is corrected right after the change, so an int can't go below 0 and a bool
    // stays at 0.
    attributes.stepExponent += delta;
    attributes.ApplyInvariants();
}

void TuningControl::CLeaf::SetLabelMode(int i, bool on)
{
    // Label mode can't be turned on without labels, but turning it off always works.
    if (on && attributes.labels.empty())
        return;
    GetValue(i).labelMode = on;
}

// Returns true only if the whole text is a number. "12abc" still stores 12 but returns false, and
// "abc" leaves the value alone. In both cases the text is dropped and label mode ends; empty text
// changes nothing.
bool TuningControl::CLeaf::ParseEditText(int i)
{
    using namespace boost::spirit::classic;
    CValue& v = GetValue(i);
    if (v.editText.empty())
        return false;
    double number = 0.0;
    const char* first = v.editText.c_str();
    const char* last = first + v.editText.size();
    const parse_info<const char*> info = parse(first, last, real_p[assign_a(number)]);
    if (info.hit)
        SetValue(i, static_cast<float>(number));
    v.editText.clear();
    v.labelMode = false;
    return info.full;
}

void TuningControl::CLeaf::InsertElementAfter(int i)
{
    // The array header's index of -1 inserts at the front, and an index past the end appends.
    const size_t at = static_cast<size_t>(std::max(i + 1, 0));
    values.insert(values.begin() + static_cast<std::ptrdiff_t>(std::min(at, values.size())),
                  std::make_unique<CValue>(0.0f, &attributes));
}

// The last remaining element can't be removed, because GetValuesPtr relies on a first value being
// there. A removed one is retired rather than destroyed, so pointers to it stay valid.
void TuningControl::CLeaf::RemoveElement(int i)
{
    if (values.size() < 2 || i < 0 || static_cast<size_t>(i) >= values.size())
        return;
    auto it = values.begin() + i;
    m_Retired.push_back(std::move(*it));
    values.erase(it);
}

// The leaf must hold at least one value. Each value is its own allocation, so the pointer reaches
// the first one only. Asking for it also lifts the commented mark.
float* TuningControl::CLeaf::GetValuesPtr()
{
    attributes.commented = false;
    return values.front()->GetPtr();
}

// Returns copies, so later edits need another call. Marking the values as used keeps SaveValues
// from writing '#' before the name.
std::vector<float> TuningControl::CLeaf::GetValues()
{
    attributes.commented = false;
    std::vector<float> out;
    out.reserve(values.size());
    for (auto& v : values) {
        v->used = true;
        out.push_back(v->value);
    }
    return out;
}

bool TuningControl::CLeaf::HasChanges() const
{
    // Edits in a hidden leaf are not reported.
    if (!visible)
        return false;
    for (const auto& v : values)
        if (v->IsChanged())
            return true;
    return false;
}

// Writes the pieces in the order the parameter grammar in ParseLine reads them; a change to one
// needs the same change in the other.
void TuningControl::CLeaf::SaveValues(FILE* file, const std::string& name) const
{
    // A parameter whose first value was never marked as used is written as commented, even if it
    // was loaded without the mark.
    if (attributes.commented || values.empty() || !values.front()->used)
        std::fputc('#', file);
    std::fputs(name.c_str(), file);
    if (attributes.isArray)
        std::fputs("[]", file);
    for (size_t i = 0; i < values.size(); ++i)
        std::fprintf(file, i == 0 ? " %.10f" : "; %.10f", static_cast<double>(values[i]->value));
    // The step is written as a number, not an exponent: -2 becomes 0.0100000000. Exponent 0 is
    // left out.
    if (attributes.stepExponent != 0)
        std::fprintf(file, " %.10f", std::pow(10.0, attributes.stepExponent));
    // One limit alone leaves the other side blank, as in "<, 5.0000000000>", which the grammar
    // accepts.
    if (attributes.hasMin || attributes.hasMax) {
        std::fputs(" <", file);
        if (attributes.hasMin)
            std::fprintf(file, "%.10f", static_cast<double>(attributes.min));
        std::fputs(", ", file);
        if (attributes.hasMax)
            std::fprintf(file, "%.10f", static_cast<double>(attributes.max));
        std::fputs(">", file);
    }
    // The parentheses hold either a precision or a type name, so the precision is written for
    // floats only, and -5 is left out.
    if (attributes.type == TYPE_FLOAT && attributes.precisionExponent != -5)
        std::fprintf(file, " (%i)", attributes.precisionExponent);
    else if (attributes.type == TYPE_INT)
        std::fputs(" (int)", file);
    else if (attributes.type == TYPE_BOOL)
        std::fputs(" (bool)", file);
    for (const CLabel& label : attributes.labels)
        std::fprintf(file, " {%s = %f}", label.name.c_str(), static_cast<double>(label.value));
    std::fputc('\n', file);
}

void TuningControl::CLeaf::SaveOpenState(FILE* file, const std::string& name) const
{
    // For an open array a.b this writes "%a.b[]", the form ParseLine takes as a list-state line
    // for a leaf.
    if (attributes.isArray && expanded)
        std::fprintf(file, "%%%s[] \n", name.c_str());
}

// ---- CBranch --------------------------------------------------------------

TuningControl::CBranch::CBranch(CBranch&& other) noexcept
    : CNode(other),
      branches(std::move(other.branches)),
      leaves(std::move(other.leaves)),
      isRoot(other.isRoot),
      openedByFilter(other.openedByFilter),
      m_BranchIndex(std::move(other.m_BranchIndex)),
      m_LeafIndex(std::move(other.m_LeafIndex))
{
    // A moved-from container has no promised content, so all four are cleared to keep the source's
    // lists and indexes in agreement. The moved indexes stay right because they hold positions,
    // which the move doesn't change.
    other.branches.clear();
    other.leaves.clear();
    other.m_BranchIndex.clear();
    other.m_LeafIndex.clear();
}

// The filter flags below are cleared as well; otherwise IsExpanded would keep reporting a branch
// as open after it was closed.
void TuningControl::CBranch::SetExpanded(bool flag)
{
    expanded = flag;
    ClearOpenedByFilter();
}

void TuningControl::CBranch::ClearOpenedByFilter()
{
    openedByFilter = false;
    for (auto& [part, branch] : branches)
        branch.ClearOpenedByFilter();
}

bool TuningControl::CBranch::AnyOpenedByFilter() const
{
    if (openedByFilter)
        return true;
    for (const auto& [part, branch] : branches)
        if (branch.AnyOpenedByFilter())
            return true;
    return false;
}

bool TuningControl::CBranch::IsExpanded() const
{
    // A branch opened by the filter anywhere below also opens this one, so the path down to it
    // shows.
    return expanded || AnyOpenedByFilter();
}

// An open branch with one closed child branch and two plain leaves gives 1 + 1 + 2 = 4. Hidden
// children add 0.
int TuningControl::CBranch::CountLines() const
{
    if (!IsVisible())
        return 0;
    if (!IsExpanded())
        return 1;
    int lines = 1;
    for (const auto& [part, branch] : branches)
        lines += branch.CountLines();
    for (const auto& [part, leaf] : leaves)
        lines += leaf.CountLines();
    return lines;
}

// Walks branches and then leaves, taking off each child's row count. With a one-row branch
// followed by a leaf, row 2 passes the branch and becomes row 0 of the leaf. The caller must keep
// line below CountLines, since whether the branch is open isn't checked here.
TuningControl::CLine TuningControl::CBranch::GetLine(int line, const std::string& prefix)
{
    if (line == 0)
        return CLine{this, -1, prefix};
    int first = 1;
    for (auto& [part, branch] : branches) {
        const int n = branch.CountLines();
        if (line < first + n)
            return branch.GetLine(line - first, Join(prefix, part));
        first += n;
    }
    for (auto& [part, leaf] : leaves) {
        const int n = leaf.CountLines();
        if (line < first + n)
            return leaf.GetLine(line - first, Join(prefix, part));
        first += n;
    }
    // A line past the last child gives a null node.
    return CLine{nullptr, 0, std::string()};
}

bool TuningControl::CBranch::IsCommented() const
{
    // A branch keeps no mark of its own: it counts as commented when everything below it is, so an
    // empty one does too. The root never does.
    if (isRoot)
        return false;
    for (const auto& [part, branch] : branches)
        if (!branch.IsCommented())
            return false;
    for (const auto& [part, leaf] : leaves)
        if (!leaf.IsCommented())
            return false;
    return true;
}

bool TuningControl::CBranch::IsVisible() const
{
    // Visibility also comes from the leaves, so a branch with no visible leaf below it disappears.
    // The root always stays.
    if (isRoot)
        return true;
    for (const auto& [part, branch] : branches)
        if (branch.IsVisible())
            return true;
    for (const auto& [part, leaf] : leaves)
        if (leaf.IsVisible())
            return true;
    return false;
}

void TuningControl::CBranch::Comment()
{
    // Only leaves store the mark, so it is pushed down to them.
    for (auto& [part, branch] : branches)
        branch.Comment();
    for (auto& [part, leaf] : leaves)
        leaf.Comment();
}

void TuningControl::CBranch::SetVisible(bool flag)
{
    for (auto& [part, branch] : branches)
        branch.SetVisible(flag);
    for (auto& [part, leaf] : leaves)
        leaf.SetVisible(flag);
}

// A branch writes no line of its own; its part only lengthens the dotted names of the leaves
// below.
void TuningControl::CBranch::SaveValues(FILE* file, const std::string& name) const
{
    for (const auto& [part, branch] : branches)
        branch.SaveValues(file, Join(name, part));
    for (const auto& [part, leaf] : leaves)
        leaf.SaveValues(file, Join(name, part));
}

void TuningControl::CBranch::SaveOpenState(FILE* file, const std::string& name) const
{
    // The root has no name to write and is opened by FinishLoad. A branch open only through the
    // filter isn't saved as open.
    if (!isRoot && expanded)
        std::fprintf(file, "%%%s \n", name.c_str());
    for (const auto& [part, branch] : branches)
        branch.SaveOpenState(file, Join(name, part));
    for (const auto& [part, leaf] : leaves)
        leaf.SaveOpenState(file, Join(name, part));
}

TuningControl::CBranch* TuningControl::CBranch::FindBranch(std::string_view part)
{
    // The index maps a part to its position in the list, so it stays right when the list grows.
    auto it = m_BranchIndex.find(part);
    return it == m_BranchIndex.end() ? nullptr : &branches[it->second].second;
}

TuningControl::CLeaf* TuningControl::CBranch::FindLeaf(std::string_view part)
{
    auto it = m_LeafIndex.find(part);
    return it == m_LeafIndex.end() ? nullptr : &leaves[it->second].second;
}

// The caller must first check that the part is new. For a duplicate, emplace keeps the old index
// entry and the added branch couldn't be found by name.
TuningControl::CBranch& TuningControl::CBranch::AddBranch(const std::string& part)
{
    // The size before the append is the position the new branch will get, so this must come first.
    m_BranchIndex.emplace(part, branches.size());
    branches.emplace_back(std::piecewise_construct, std::forward_as_tuple(part), std::forward_as_tuple());
    return branches.back().second;
}

TuningControl::CLeaf& TuningControl::CBranch::AddLeaf(const std::string& part)
{
    // Branches and leaves are indexed apart, so a leaf may share its name with a branch beside it.
    m_LeafIndex.emplace(part, leaves.size());
    leaves.emplace_back(std::piecewise_construct, std::forward_as_tuple(part), std::forward_as_tuple());
    return leaves.back().second;
}

void TuningControl::CBranch::ExpandAll(bool flag)
{
    // The root's own flag is left alone, so closing everything still shows the top-level rows.
    if (!isRoot)
        expanded = flag;
    for (auto& [part, branch] : branches)
        branch.ExpandAll(flag);
    for (auto& [part, leaf] : leaves)
        leaf.expanded = flag;
}

void TuningControl::CBranch::ClearSelection()
{
    selected = false;
    for (auto& [part, branch] : branches)
        branch.ClearSelection();
    for (auto& [part, leaf] : leaves)
        leaf.selected = false;
}

// Answers from the leaves below, so edits in hidden leaves don't count here either.
bool TuningControl::CBranch::HasChanges() const
{
    for (const auto& [part, branch] : branches)
        if (branch.HasChanges())
            return true;
    for (const auto& [part, leaf] : leaves)
        if (leaf.HasChanges())
            return true;
    return false;
}

// ---- CPath ----------------------------------------------------------------

std::vector<std::string> TuningControl::CPath::Split(const std::string& name)
{
    // "a.b" gives "a" and "b", and "a." gives "a" and an empty part. Even an empty name gives one
    // part, so callers may use back() on the result.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        if (dot == std::string::npos) {
            parts.push_back(name.substr(start));
            return parts;
        }
        parts.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
}

// An empty list of parts gives the root itself.
TuningControl::CBranch* TuningControl::CPath::FindBranch(CBranch& root, const std::vector<std::string>& parts)
{
    CBranch* branch = &root;
    for (const std::string& part : parts) {
        branch = branch->FindBranch(part);
        if (!branch)
            return nullptr;
    }
    return branch;
}

TuningControl::CLeaf* TuningControl::CPath::FindLeaf(CBranch& root, const std::vector<std::string>& parts)
{
    if (parts.empty())
        return nullptr;
    CBranch* branch = &root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        branch = branch->FindBranch(parts[i]);
        if (!branch)
            return nullptr;
    }
    return branch->FindLeaf(parts.back());
}

// The parts must not be empty. Missing branches are created on the way down, and a new leaf has no
// values until Update is called. existed may be null.
TuningControl::CLeaf& TuningControl::CPath::MakeLeaf(CBranch& root, const std::vector<std::string>& parts,
                                                     bool* existed)
{
    CBranch* branch = &root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        CBranch* next = branch->FindBranch(parts[i]);
        branch = next ? next : &branch->AddBranch(parts[i]);
    }
    CLeaf* leaf = branch->FindLeaf(parts.back());
    if (existed)
        *existed = leaf != nullptr;
    return leaf ? *leaf : branch->AddLeaf(parts.back());
}

// Walks the branch parts of a dotted name without copying them; returns the
// last part in *last.
static TuningControl::CBranch* WalkBranches(TuningControl::CBranch& root, std::string_view name,
                                            std::string_view* last)
{
    TuningControl::CBranch* branch = &root;
    size_t dot;
    // For "a.b.c" this looks up a and then b, leaving "c" for the caller. If a branch is missing,
    // *last is not set.
    while ((dot = name.find('.')) != std::string_view::npos) {
        branch = branch->FindBranch(name.substr(0, dot));
        if (!branch)
            return nullptr;
        name.remove_prefix(dot + 1);
    }
    *last = name;
    return branch;
}

TuningControl::CLeaf* TuningControl::CPath::FindLeaf(const std::string& name)
{
    std::string_view last;
    // The view points into the caller's name, so a lookup builds no list of parts.
    CBranch* branch = WalkBranches(m_Root, name, &last);
    return branch ? branch->FindLeaf(last) : nullptr;
}

TuningControl::CBranch* TuningControl::CPath::FindBranch(const std::string& name)
{
    return FindBranch(m_Root, Split(name));
}

// The result always holds at least one value, as GetValuesPtr needs. A leaf that already has
// values is returned unchanged; a new or empty one gets a single 0 with default attributes.
TuningControl::CLeaf* TuningControl::CPath::GetLeaf(const std::string& name)
{
    if (CLeaf* found = FindLeaf(name))
        if (!found->values.empty())
            return found;
    bool existed = false;
    CLeaf& leaf = MakeLeaf(m_Root, Split(name), &existed);
    if (!existed || leaf.values.empty())
        leaf.Update(CAttributes(), {0.0f});
    return &leaf;
}
