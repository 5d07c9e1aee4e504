// tarn_rc: the resource compiler. Turns a manifest of resources into a C++
// source that embeds the files (assembler .incbin, so even large packs cost
// no compile time) and registers them with the platform's resource
// functions when the program starts.
//
//   tarn_rc <manifest> <output.cpp> <tag> [<depfile>]
//
// Manifest: one resource per line, three fields separated by blanks:
//   <type> <name-or-id> <file>
// - type: RCDATA (also RT_RCDATA or 10) and the other standard type words
//   (BITMAP, ICON, DIALOG, STRING, MANIFEST, ...) become their integer ids; a
//   decimal number is an integer type; any other word is a text type such as
//   CONTROLFILE.
// - name-or-id: a decimal number or "#" and a decimal number is an integer
//   id (at most 65535); anything else is a text name.
// - file: relative to the manifest's folder, or absolute; in double quotes
//   when it holds blanks. "${NAME}" is replaced by the environment variable
//   NAME (files generated at build time, e.g. ${TARN_FONT_DIR}/NewFont.fnt);
//   an unset variable is an error.
// Text types and names are stored in upper case (they are matched without
// regard to case). A line whose first non-blank character is ";" or "//", or
// that is empty, is ignored. Any other malformed line, a duplicate
// (type, name) or a missing file stops the compiler with "file:line: message".
// <tag> makes the generated symbols unique within a program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Item {
    std::string typeText;  // empty: integer type
    unsigned typeId = 0;
    std::string nameText;  // empty: integer id
    unsigned id = 0;
    std::string path;
    int line = 0;
};

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool Number(const std::string& s, unsigned& out)
{
    if (s.empty() || s.size() > 5)
        return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535)
        return false;
    out = v;
    return true;
}

// Splits a line into blank-separated fields; double quotes group blanks.
bool Fields(const std::string& line, std::vector<std::string>& out)
{
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size())
            break;
        std::string field;
        if (line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                return false;
            field = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                field += line[i++];
        }
        out.push_back(field);
    }
    return true;
}

const std::map<std::string, unsigned> kStandardTypes = {
    {"CURSOR", 1}, {"BITMAP", 2}, {"ICON", 3},        {"MENU", 4},         {"DIALOG", 5},
    {"STRING", 6}, {"RCDATA", 10}, {"RT_RCDATA", 10}, {"GROUP_CURSOR", 12}, {"GROUP_ICON", 14},
    {"VERSION", 16}, {"MANIFEST", 24},
};

// The path as an assembler string, written inside a C++ string literal.
std::string AsmQuote(const std::string& path)
{
    std::string assembler = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\')
            assembler += '\\';
        assembler += c;
    }
    assembler += '"';
    std::string cpp;
    for (char c : assembler) {
        if (c == '"' || c == '\\')
            cpp += '\\';
        cpp += c;
    }
    return cpp;
}

std::string CString(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string DepEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '#')
            out += '\\';
        if (c == '$')
            out += '$';
        out += c;
    }
    return out;
}

// Replaces every "${NAME}" with the environment variable; false when one is
// unset or unterminated (the name is returned in `missing`).
bool ExpandVariables(std::string& path, std::string& missing)
{
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        if (path.compare(i, 2, "${") != 0) {
            out += path[i++];
            continue;
        }
        const size_t end = path.find('}', i + 2);
        if (end == std::string::npos) {
            missing = path.substr(i);
            return false;
        }
        const std::string name = path.substr(i + 2, end - i - 2);
        const char* value = getenv(name.c_str());
        if (!value) {
            missing = name;
            return false;
        }
        out += value;
        i = end + 1;
    }
    path = out;
    return true;
}

int Fail(const std::string& where, const std::string& message)
{
    fprintf(stderr, "%s: %s\n", where.c_str(), message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    static const char kUsage[] = "usage: tarn_rc <manifest> <output.cpp> <tag> [<depfile>]\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 4 || argc > 5) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string manifest = argv[1];
    const std::string output = argv[2];
    std::string tag = argv[3];
    for (char& c : tag)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    std::string base;
    if (const size_t slash = manifest.rfind('/'); slash != std::string::npos)
        base = manifest.substr(0, slash + 1);

    std::ifstream in(manifest);
    if (!in)
        return Fail(manifest, "cannot be read");
    std::vector<Item> items;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        const std::string where = manifest + ":" + std::to_string(lineNo);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == ';' || line.compare(first, 2, "//") == 0)
            continue;
        std::vector<std::string> f;
        if (!Fields(line, f) || f.size() != 3)
            return Fail(where, "expected <type> <name-or-id> <file>");
        Item item;
        item.line = lineNo;
        const std::string type = Upper(f[0]);
        if (auto it = kStandardTypes.find(type); it != kStandardTypes.end())
            item.typeId = it->second;
        else if (!Number(f[0], item.typeId))
            item.typeText = type;
        if (item.typeText.empty() && item.typeId == 0)
            return Fail(where, "type 0 is not a resource type");
        const std::string& name = f[1];
        if (!Number(name[0] == '#' ? name.substr(1) : name, item.id)) {
            if (name[0] == '#')
                return Fail(where, "\"" + name + "\" is not an id (\"#\" and a number up to 65535)");
            item.nameText = Upper(name);
        }
        std::string file = f[2];
        std::string missing;
        if (!ExpandVariables(file, missing))
            return Fail(where, "variable not set: " + missing);
        item.path = !file.empty() && file[0] == '/' ? file : base + file;
        struct stat st;
        if (stat(item.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return Fail(where, "no such file: " + item.path);
        for (const Item& other : items)
            if (other.typeText == item.typeText && other.typeId == item.typeId && other.nameText == item.nameText &&
                other.id == item.id)
                return Fail(where, "duplicate of line " + std::to_string(other.line));
        items.push_back(item);
    }

    std::ostringstream src;
    src << "// Generated by tarn_rc from " << manifest << "; do not edit.\n"
        << "#include <platform_resources.h>\n\n";
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string sym = "tarn_rc_" + tag + "_" + std::to_string(i);
        src << "extern \"C\" const unsigned char " << sym << "[] __attribute__((visibility(\"hidden\")));\n"
            << "extern \"C\" const unsigned char " << sym << "_end[] __attribute__((visibility(\"hidden\")));\n"
            << "asm(\".pushsection .rodata\\n.balign 16\\n.globl " << sym << "\\n.hidden " << sym << "\\n" << sym
            << ":\\n.incbin " << AsmQuote(items[i].path) << "\\n.globl " << sym << "_end\\n.hidden " << sym
            << "_end\\n" << sym << "_end:\\n.byte 0\\n.popsection\\n\");\n";
    }
    src << "\nnamespace {\n\n";
    if (!items.empty()) {
        src << "const platform_resources::Resource kTable[] = {\n";
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& it = items[i];
            const std::string sym = "tarn_rc_" + tag + "_" + std::to_string(i);
            src << "    {" << (it.typeText.empty() ? "nullptr" : CString(it.typeText)) << ", " << it.typeId << ", "
                << (it.nameText.empty() ? "nullptr" : CString(it.nameText)) << ", " << it.id << ", " << sym
                << ", static_cast<uint32_t>(" << sym << "_end - " << sym << ")},\n";
        }
        src << "};\n\n"
            << "struct Registrar {\n"
            << "    Registrar() { platform_resources::RegisterResources(kTable, sizeof kTable / sizeof kTable[0]); }\n"
            << "} g_registrar;\n\n";
    }
    src << "}  // namespace\n";

    // Always rewritten: the embedded files are not dependencies the compiler
    // sees, so a changed file must make the generated source newer.
    {
        std::ofstream out(output, std::ios::binary);
        out << src.str();
        if (!out)
            return Fail(output, "cannot be written");
    }
    if (argc > 4) {
        std::ofstream dep(argv[4]);
        dep << DepEscape(output) << ":";
        dep << " " << DepEscape(manifest);
        for (const Item& it : items)
            dep << " \\\n  " << DepEscape(it.path);
        dep << "\n";
    }
    return 0;
}
