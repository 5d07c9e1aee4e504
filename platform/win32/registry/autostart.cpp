// XDG autostart entries in place of the Run key's values. The Exec key is
// built argument by argument, never by pasting the command line, so that no
// character of a path can change what the session starts. The original text
// rides along in "X-Win32-CommandLine", so that what was written reads back
// byte for byte while the Exec key still says the same.
#include "platform_autostart.h"
#include "platform_process.h"

#include <cstdlib>
#include <cstring>

namespace platform_autostart {
namespace {

const char kGroup[] = "[Desktop Entry]";
// The "X-" prefix marks an extension key, which other readers of desktop entries ignore.
const char kOriginalKey[] = "X-Win32-CommandLine";

// These characters force quotes around an Exec argument. strchr also matches the string's
// terminator, so a null byte counts as reserved.
bool IsReserved(char c)
{
    return std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr;
}

// The string escapes of a key's value.
std::string EscapeValue(const std::string& s)
{
    std::string out;
    for (char c : s) {
        // A raw line break would end the line and let the rest of the value pass as another key.
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    // ParseEntry drops blanks after the '=', so a leading space survives only as "\s". A leading
    // tab has already become "\t".
    if (!out.empty() && out[0] == ' ')
        out.replace(0, 1, "\\s");
    return out;
}

// Undoes EscapeValue. An unknown escape keeps its backslash, and so does a lone one at the end.
std::string UnescapeValue(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += s[i];
        }
    }
    return out;
}

// Quoting an argument comes first and EscapeValue second; ParseEntry undoes them in the opposite
// order. An empty argument becomes a pair of quotes, so it is not lost.
std::string BuildExec(const std::vector<std::string>& args)
{
    std::string exec;
    for (const std::string& a : args) {
        if (!exec.empty())
            exec += ' ';
        exec += QuoteExecArgument(a);
    }
    return exec;
}

// The Exec key's arguments after its string escapes were undone; false on
// an unterminated quote.
bool SplitExec(const std::string& exec, std::vector<std::string>& args)
{
    args.clear();
    size_t i = 0;
    while (true) {
        while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t'))
            ++i;
        if (i == exec.size())
            return true;
        std::string raw;
        // Inside quotes a backslash takes the next character literally. The closing quote ends the
        // argument even without a blank after it, so "a"b gives two arguments.
        if (exec[i] == '"') {
            ++i;
            bool closed = false;
            while (i < exec.size()) {
                const char c = exec[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < exec.size())
                    raw += exec[i++];
                else
                    raw += c;
            }
            if (!closed)
                return false;
        } else {
            while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t')
                raw += exec[i++];
        }
        // Field codes: "%%" is a percent sign; the others expand to nothing here.
        std::string arg;
        // Tells an argument made of field codes alone, which is dropped, from one that is really
        // empty, which is kept: %U adds nothing, a%U adds a, and "" adds an empty argument. A
        // single percent sign at the very end stays as it is.
        bool onlyCode = true;
        for (size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] == '%' && k + 1 < raw.size()) {
                if (raw[++k] == '%') {
                    arg += '%';
                    onlyCode = false;
                }
                continue;
            }
            arg += raw[k];
            onlyCode = false;
        }
        if (!onlyCode || raw.empty())
            args.push_back(arg);
    }
}

}  // namespace

// Quotes only when needed: a b$ becomes "a b\$", while 50% becomes 50%% without quotes.
std::string QuoteExecArgument(const std::string& argument)
{
    std::string out;
    bool quote = argument.empty();
    for (char c : argument)
        quote = quote || IsReserved(c);
    if (quote)
        out += '"';
    for (char c : argument) {
        // All four characters are reserved, so their presence has already switched quoting on.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    if (quote)
        out += '"';
    return out;
}

// Follows the Windows quoting rules, where backslashes are special only in front of a quote.
// ParseEntry uses it when the stored original no longer applies.
std::string JoinCommandLine(const std::vector<std::string>& arguments)
{
    std::string out;
    for (size_t n = 0; n < arguments.size(); ++n) {
        const std::string& a = arguments[n];
        if (n)
            out += ' ';
        const bool quote = a.empty() || a.find_first_of(" \t\"") != std::string::npos;
        if (n == 0) {
            // The program name rule: no escapes, quoted when it has blanks.
            out += quote ? "\"" + a + "\"" : a;
            continue;
        }
        if (!quote) {
            out += a;
            continue;
        }
        out += '"';
        // Backslashes are held back until the next character decides their number: unchanged
        // before a plain one, doubled plus one before a quote. One backslash and a quote thus
        // become three backslashes and a quote.
        size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
            slashes = 0;
            out += c;
        }
        // The closing quote follows, so trailing backslashes are doubled to keep it from being
        // read as escaped.
        out.append(slashes * 2, '\\');
        out += '"';
    }
    return out;
}

std::string BuildEntry(const std::string& name, const std::string& commandLine)
{
    const std::vector<std::string> args = platform_process::SplitCommandLine(commandLine.c_str());
    std::string text = std::string(kGroup) + "\nType=Application\nName=" + EscapeValue(name) + "\n";
    if (args.empty()) {
        // Disabled: an entry that hides itself (and would start nothing).
        text += "Exec=true\nHidden=true\n";
        return text;
    }
    text += "Exec=" + EscapeValue(BuildExec(args)) + "\n";
    text += std::string(kOriginalKey) + "=" + EscapeValue(commandLine) + "\n";
    return text;
}

// Writes commandLine only on success. When a key is repeated, the last one counts.
bool ParseEntry(const std::string& text, std::string& commandLine)
{
    bool inGroup = false, sawGroup = false, hidden = false, haveExec = false, haveOriginal = false;
    std::string exec, original;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // The header must match exactly; keys under any other group are skipped until this one
            // appears again.
            inGroup = line == kGroup;
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        size_t lead = 0;
        while (lead < value.size() && (value[lead] == ' ' || value[lead] == '\t'))
            ++lead;
        // Blanks are stripped before unescaping, so that a space written as "\s" is kept.
        value = UnescapeValue(value.substr(lead));
        if (key == "Exec") {
            exec = value;
            haveExec = true;
        } else if (key == "Hidden") {
            hidden = value == "true";
        } else if (key == kOriginalKey) {
            original = value;
            haveOriginal = true;
        }
    }
    if (!sawGroup)
        return false;
    // Checked before Exec, so a hidden entry succeeds with an empty command line whatever it would
    // start. This is how BuildEntry's disabled form reads back.
    if (hidden) {
        commandLine.clear();
        return true;
    }
    if (!haveExec)
        return false;
    std::vector<std::string> args;
    if (!SplitExec(exec, args) || args.empty())
        return false;
    // The text that was written, unless the Exec key was changed since.
    if (haveOriginal && BuildExec(platform_process::SplitCommandLine(original.c_str())) == exec) {
        commandLine = original;
        return true;
    }
    // Exec was changed or no original is stored, so the text is rebuilt: the arguments are kept,
    // but the quoting may differ from what was once written.
    commandLine = JoinCommandLine(args);
    return true;
}

// An empty result means that the name was refused or no base directory is known. With HOME=/home/u
// and no XDG_CONFIG_HOME, Foo gives /home/u/.config/autostart/Foo.desktop.
std::string EntryPath(const std::string& name)
{
    // A separator could lead out of the autostart directory, a leading dot would hide the file,
    // and a null byte would cut the path short in a C call.
    if (name.empty() || name[0] == '.' || name.find_first_of("/\\") != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::string();
    std::string dir;
    // A relative XDG_CONFIG_HOME is ignored, since it would depend on the current directory.
    if (const char* cfg = std::getenv("XDG_CONFIG_HOME"); cfg && *cfg == '/')
        dir = cfg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        dir = std::string(home) + "/.config";
    else
        return std::string();
    return dir + "/autostart/" + name + ".desktop";
}

}  // namespace platform_autostart
