// The values text: one line at a time through a Spirit grammar (parameter,
// list-state, cursor and comment lines, tried in that order), the loaders
// over resource text and files, and the writer with rotating backups.
#include "Utils/TuningControl/TuningControl.h"

#include "Utils/Log.h"
#include "Utils/SysUtils.h"

#include <crt.h>

#include <boost/spirit/include/classic_core.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using namespace boost::spirit::classic;

std::string JoinParts(const std::vector<std::string>& parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += '.';
        out += parts[i];
    }
    return out;
}

// Column of a position as the parser's position tracking counts it: 1-based,
// a tab advancing to the next stop of four.
unsigned ColumnOf(const char* begin, const char* at)
{
    // A tab at column 1 moves to 5, and one at column 3 gives 3 + 4 - 2, also 5.
    unsigned column = 1;
    for (const char* p = begin; p != at; ++p)
        column = *p == '\t' ? column + 4 - (column - 1) % 4 : column + 1;
    return column;
}

}  // namespace

// Returns at the first grammar that matches, and false only when none does. Mode 0 drops
// parameters marked with '#', mode 1 reads them as if the mark were absent, and other modes load
// them with the mark kept.
bool TuningControl::ParseLine(const std::string& line, int mode)
{
    if (line.empty() || line[0] == '\r' || line[0] == '\n')
        return true;

    // The per-line state is reset here, but cursorPath and hasCursor are not: they must last until
    // FinishLoad runs after the last line.
    CStructLoader& st = m_Loader;
    st.mode = mode;
    st.attributes.Reset();
    st.values.clear();
    st.nameParts.clear();
    st.labelWord.clear();

    const char* const begin = line.c_str();
    const char* const end = begin + line.size();

    // lexeme_d turns off blank skipping inside a name, so "a b" is not read as one identifier.
    // Unlike ident, word may start with a digit.
    const auto ident = lexeme_d[(alpha_p | '_') >> *(alnum_p | '_')];
    const auto word = lexeme_d[+(alnum_p | '_')];

    // Spirit runs an action as soon as its piece matches, even if the line fails later. The
    // actions therefore only fill the loader or locals, and the tree is touched after a hit.
    auto onNamePart = [&st](const char* first, const char* last) { st.nameParts.emplace_back(first, last); };
    auto onArray = [&st](const char*, const char*) { st.attributes.isArray = true; };
    // Without "[]" the last value wins: "a 1; 2; 3" logs twice and keeps only 3.
    auto onValue = [&st](double v) {
        if (!st.values.empty() && !st.attributes.isArray) {
            LogPrint(&g_MainLog, "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n");
            st.values.clear();
        }
        st.values.push_back(static_cast<float>(v));
    };
    // real_p does not read "inf", so it has its own alternative and is stored as zero.
    auto onInf = [&onValue](const char*, const char*) { onValue(0.0); };
    auto onCommented = [&st](char) {
        if (st.mode != 1)
            st.attributes.commented = true;
    };
    // The exponent is cut toward zero: 0.05 has a log10 of about -1.3, giving -1 and a step of
    // 0.1, while 500 gives 2 and a step of 100.
    auto onStep = [&st](double s) {
        // The exponent comes from the number as written, so that a saved step
        // reads back as the same exponent.
        // Not a number and infinity have no exponent: they count as no step.
        st.attributes.stepExponent =
            s >= 1e-10 && std::isfinite(s) ? static_cast<int>(std::trunc(std::log10(s))) : 0;
    };
    auto onMin = [&st](double v) {
        st.attributes.min = static_cast<float>(v);
        st.attributes.hasMin = true;
    };
    auto onMax = [&st](double v) {
        st.attributes.max = static_cast<float>(v);
        st.attributes.hasMax = true;
    };
    auto onPrecision = [&st](int n) { st.attributes.precisionExponent = n; };
    // An unknown type name is logged and the parameter is read as float, so the line still loads.
    auto onType = [&st](const char* first, const char* last) {
        const std::string type(first, last);
        if (type == "int") {
            st.attributes.type = TYPE_INT;
        } else if (type == "bool") {
            st.attributes.type = TYPE_BOOL;
        } else {
            if (type != "float")
                LogPrint(&g_MainLog, "Ошибка файла настроек: неизвестный тип параметра: %s \n", type.c_str());
            st.attributes.type = TYPE_FLOAT;
        }
    };
    // The word is parked here until its number arrives, because a label is added only once both
    // halves are known.
    auto onLabelWord = [&st](const char* first, const char* last) { st.labelWord.assign(first, last); };
    auto onLabelValue = [&st](double v) { st.attributes.labels.push_back(CLabel{st.labelWord, static_cast<float>(v)}); };

    // 1. Parameter line.
    const auto parameter = !ch_p('#')[onCommented] >> ident[onNamePart] >> *('.' >> ident[onNamePart]) >>
                           !str_p("[]")[onArray] >> (real_p[onValue] | str_p("inf")[onInf]) >>
                           *(';' >> real_p[onValue]) >> !real_p[onStep] >>
                           !('<' >> !real_p[onMin] >> ',' >> !real_p[onMax] >> '>') >>
                           !('(' >> (int_p[onPrecision] | ident[onType]) >> ')') >>
                           *('{' >> word[onLabelWord] >> '=' >> real_p[onLabelValue] >> '}');
    // For "#a.b[] 1; 2 10 <0, 20> (int) {on = 1}" the actions collect a commented array a.b with
    // values 1 and 2, step exponent 1, range 0 to 20, type int and one label. Values need ';'
    // between them, so the bare 10 is taken as the step. A hit needs only a matching start of the
    // line, not all of it.
    const parse_info<const char*> param = parse(begin, end, parameter, space_p);
    if (param.hit) {
        const char* rest = param.stop;
        // The line may still end in a carriage return or newline, which must not be reported as
        // leftover text.
        while (rest != end && std::isspace(static_cast<unsigned char>(*rest)))
            ++rest;
        // Leftover text is only logged; what was read before it still goes into the tree. The line
        // number is 1 because each line is parsed on its own.
        if (rest != end)
            LogPrint(&g_MainLog, "%s : %s [Line: %u; Column: %u]\n", "Get", "Error: Expected command or object tag",
                     1u, ColumnOf(begin, rest));
        if (mode != 0 || !st.attributes.commented) {
            bool existed = false;
            // A name already in the tree, from this text or an earlier load, is logged and then
            // overwritten, so the later line wins.
            CLeaf& leaf = CPath::MakeLeaf(m_Root, st.nameParts, &existed);
            if (existed)
                LogPrint(&g_MainLog, "ошибка файла настроек: неуникальное имя параметра ...%s\n",
                         JoinParts(st.nameParts).c_str());
            leaf.Update(st.attributes, st.values);
        }
        return true;
    }

    // 2. List-state line: opens a branch, or with "[]" the elements of an array.
    std::vector<std::string> parts;
    bool array = false;
    auto onPart = [&parts](const char* first, const char* last) { parts.emplace_back(first, last); };
    auto onListArray = [&array](const char*, const char*) { array = true; };
    parts.clear();
    const auto listState = ch_p('%') >> ident[onPart] >> *('.' >> ident[onPart]) >> !str_p("[]")[onListArray];
    // A name that isn't in the tree is ignored and the line still counts as good. The parameters
    // must therefore come before their list-state lines, which is the order Save writes.
    if (parse(begin, end, listState, space_p).hit) {
        if (array) {
            if (CLeaf* leaf = CPath::FindLeaf(m_Root, parts))
                leaf->SetExpanded(true);
        } else if (CBranch* branch = CPath::FindBranch(m_Root, parts)) {
            branch->SetExpanded(true);
        }
        return true;
    }

    // 3. Cursor line.
    parts.clear();
    const auto cursor = ch_p('(') >> ident[onPart] >> *('.' >> ident[onPart]) >> ')';
    if (parse(begin, end, cursor, space_p).hit) {
        // Only remembered here, because the rows above the cursor depend on lines that may still
        // follow.
        st.cursorPath = parts;
        st.hasCursor = true;
        return true;
    }

    // 4. Comment line.
    const auto comment = (ch_p('\\') | '/' | ';') >> *anychar_p;
    return parse(begin, end, comment, space_p).hit;
}

// Stops at the first line that doesn't parse; parameters loaded before it stay in the tree.
bool TuningControl::LoadFromText(const char* data, size_t size, int mode)
{
    m_Loader.mode = mode;
    m_Loader.cursorPath.clear();
    m_Loader.hasCursor = false;
    bool ok = true;
    const char* p = data;
    const char* const end = data + size;
    while (ok && p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        // The last line may lack a newline and then runs to the end of the data.
        const char* lineEnd = nl ? nl : end;
        ok = ParseLine(std::string(p, lineEnd), mode);
        p = nl ? nl + 1 : end;
    }
    return FinishLoad(ok);
}

// Keeps going after a bad line, logging each with its number, and returns false at the end if
// there was one.
bool TuningControl::LoadFile(const char* fileName, int mode)
{
    FILE* file = w32_fopen(fileName, "rb");
    if (!file) {
        LogPrint(&g_MainLog, "ERROR: File '%s' not found\n", fileName);
        return false;
    }
    m_Loader.mode = mode;
    m_Loader.cursorPath.clear();
    m_Loader.hasCursor = false;
    bool ok = true;
    char buffer[1024];
    int number = 0;
    while (std::fgets(buffer, sizeof buffer, file)) {
        ++number;
        if (!ParseLine(buffer, mode)) {
            LogPrint(&g_MainLog, "ошибка описания параметра в строке %i '%s'\n", number, buffer);
            ok = false;
        }
    }
    std::fclose(file);
    return FinishLoad(ok);
}

// The resource is used only when the file can't be opened. If neither exists the result is true,
// and tree and cursor stay as they were.
bool TuningControl::Load(const char* fileName, int resourceId, int mode)
{
    FILE* file = w32_fopen(fileName, "rb");
    if (!file) {
        std::string text;
        if (!ReadControlResource(resourceId, text))
            return true;
        return LoadFromText(text.data(), text.size(), mode);
    }
    m_Loader.mode = mode;
    m_Loader.cursorPath.clear();
    m_Loader.hasCursor = false;
    bool ok = true;
    char buffer[1024];
    while (ok && std::fgets(buffer, sizeof buffer, file))
        ok = ParseLine(buffer, mode);
    std::fclose(file);
    return FinishLoad(ok);
}

// An empty list of lines counts as success and leaves tree and cursor untouched.
bool TuningControl::LoadFromStorage(const char* fileName, int mode)
{
    std::vector<std::string> lines;
    LoadStringsFile(fileName, lines);
    if (lines.empty())
        return true;
    m_Loader.mode = mode;
    m_Loader.cursorPath.clear();
    m_Loader.hasCursor = false;
    bool ok = true;
    for (size_t i = 0; ok && i < lines.size(); ++i)
        ok = ParseLine(lines[i], mode);
    return FinishLoad(ok);
}

// Here a missing resource is a failure, unlike in Load. Mode 2 keeps parameters marked with '#' in
// the tree, mark included.
bool TuningControl::LoadFromResource()
{
    std::string text;
    if (!ReadControlResource(kControlResourceId, text))
        return false;
    return LoadFromText(text.data(), text.size(), 2);
}

// Runs after failed loads too, so the list always gets a selected line; ok is passed through
// unchanged.
bool TuningControl::FinishLoad(bool ok)
{
    // A closed root would count as a single line and hide everything below it.
    m_Root.expanded = true;
    if (m_Loader.hasCursor && !m_Loader.cursorPath.empty()) {
        RestoreCursor(m_Loader.cursorPath, -1);
    } else {
        m_nCursorLine = 0;
        SelectLine(0);
    }
    return ok;
}

bool TuningControl::Save(const char* fileName)
{
    const std::string target = w32_map_path(fileName);
    // The temporary file sits beside the target, so the final rename stays within one directory.
    const std::string tmp = target + ".tmp";
    FILE* file = std::fopen(tmp.c_str(), "w");
    if (!file)
        return false;
    // Values go first because the loader can open only nodes that already exist.
    m_Root.SaveValues(file, std::string());
    m_Root.SaveOpenState(file, std::string());
    if (!m_CursorLine.name.empty())
        std::fprintf(file, "(%s) \n", m_CursorLine.name.c_str());
    // The stream's error flag must be read before fclose. fclose is checked as well, since it
    // flushes the remaining data and can fail itself.
    const bool written = std::ferror(file) == 0;
    if (std::fclose(file) != 0 || !written) {
        // A short write must not replace the good file.
        LogPrint(&g_MainLog, "ERROR: Can't write file '%s'\n", tmp.c_str());
        return false;
    }

    auto backup = [&target](int i) { return target + ".bak" + std::to_string(i); };
    // Renaming onto an existing name fails on Windows, so backup 5 is removed first and the loop
    // runs downward: 4 becomes 5, then 3 becomes 4, and each target name is free by its turn.
    // Missing backups make a rename fail harmlessly.
    std::remove(backup(5).c_str());
    for (int i = 4; i >= 1; --i)
        std::rename(backup(i).c_str(), backup(i + 1).c_str());
    std::rename(target.c_str(), backup(1).c_str());
    if (std::rename(tmp.c_str(), target.c_str()) != 0) {
        // The new values stay in the temporary file and the old ones in backup 1.
        LogPrint(&g_MainLog, "ERROR: Can't rename file '%s' to '%s'\n", tmp.c_str(), target.c_str());
        return false;
    }
    return true;
}
