// Plasma's desktop (plasmashell): its wallpaper is a plugin of each desktop
// containment, set and read through the shell's scripting interface on the
// session bus, which applies a change at once and saves it in its own
// configuration. The picture plugin ("org.kde.image") shows a picture by its
// fill mode over its colour; the colour plugin ("org.kde.color") the colour
// alone. The journal keeps, for each desktop, the plugin and both plugins'
// values as the script reads them (a value never set reads as empty, and
// written back empty it is Plasma's own default again).
#include "win32/user/desktop/journal.h"

#include <cstring>
#include <istream>
#include <map>
#include <sstream>

namespace w32u::desktop {
namespace {

const char kImagePlugin[] = "org.kde.image";
const char kColourPlugin[] = "org.kde.color";

// The picture plugin's fill mode where none was set: cropped. Set back, a
// fill mode never set is written as this (an empty value would read as
// stretched).
const char kDefaultFillMode[] = "2";

// One desktop's wallpaper as the script reads it.
struct PlasmaDesktop {
    std::string id, plugin, image, fillMode, imageColour, colour;
};

// The system's style as the picture plugin's fill mode (its enumeration:
// stretch, fit, crop, tile, tile vertically, tile horizontally, centre).
int FillModeOf(const StyleWord& style)
{
    if (style.tile)
        return 3;
    switch (style.style) {
    case 0:
        return 6;
    case 6:
        return 1;
    case 10:
        return 2;
    default:
        return 0;  // stretched, and spanned (each desktop is one monitor)
    }
}

void StyleOfFillMode(const std::string& fillMode, int& style, bool& tile)
{
    const int mode = atoi(fillMode.c_str());
    const struct {
        int mode, style;
        bool tile;
    } modes[] = {{0, 2, false}, {1, 6, false}, {2, 10, false}, {3, 0, true}, {4, 0, true}, {5, 0, true}, {6, 0, false}};
    for (const auto& m : modes)
        if (m.mode == mode) {
            style = m.style;
            tile = m.tile;
        }
}

// A text as a script's string literal.
std::string ScriptText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out + "\"";
}

// Runs a script in the shell; what it printed. False when no shell answers
// or the script failed.
bool Evaluate(const std::string& script, std::string* printed = nullptr)
{
    std::string out;
    if (RunProgram({"dbus-send", "--session", "--print-reply", "--dest=org.kde.plasmashell", "/PlasmaShell",
                    "org.kde.PlasmaShell.evaluateScript", "string:" + script},
                   &out) != 0)
        return false;
    // "method return ..." then the answer as `string "TEXT"`, unescaped.
    const size_t open = out.find("string \"");
    const size_t close = out.rfind('"');
    if (open == std::string::npos || close < open + 8)
        return false;
    if (printed)
        *printed = out.substr(open + 8, close - open - 8);
    return true;
}

// A value as one field of a journal or script line: tabs, line ends and
// backslashes escaped.
std::string Field(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\t') {
            fields.emplace_back();
        } else if (line[i] == '\\' && i + 1 < line.size()) {
            const char c = line[++i];
            fields.back() += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            fields.back() += line[i];
        }
    }
    return fields;
}

// Each desktop, one a line: id, plugin, the picture plugin's picture, fill
// mode and colour, the colour plugin's colour; fields escaped as Field does.
const char kReadScript[] = R"(
function field(t) { return String(t).replace(/\\/g, "\\\\").replace(/\t/g, "\\t").replace(/\n/g, "\\n"); }
var out = "";
var all = desktops();
for (var i = 0; i < all.length; ++i) {
    var d = all[i];
    var line = [d.id, d.wallpaperPlugin];
    d.currentConfigGroup = ["Wallpaper", "org.kde.image", "General"];
    line.push(d.readConfig("Image", ""), d.readConfig("FillMode", ""), d.readConfig("Color", ""));
    d.currentConfigGroup = ["Wallpaper", "org.kde.color", "General"];
    line.push(d.readConfig("Color", ""));
    out += line.map(field).join("\t") + "\n";
}
print(out);
)";

bool ReadDesktops(std::vector<PlasmaDesktop>& desktops)
{
    std::string printed;
    if (!Evaluate(kReadScript, &printed))
        return false;
    desktops.clear();
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() == 6)
            desktops.push_back(PlasmaDesktop{f[0], f[1], f[2], f[3].empty() ? kDefaultFillMode : f[3], f[4], f[5]});
    }
    return !desktops.empty();
}

using Values = std::vector<std::pair<std::string, std::string>>;
// A plugin's values to write.
struct Group {
    std::string plugin;
    Values values;
};

// Writes the groups in every desktop (or the one with `id`), which shows
// `plugin` from then on: another plugin's values first, which Plasma only
// saves, then the shown plugin's, which it applies at once.
bool WriteDesktops(const std::string& plugin, const std::vector<Group>& groups, const std::string& id = std::string())
{
    std::string script = "var all = desktops();\nfor (var i = 0; i < all.length; ++i) {\n    var d = all[i];\n";
    if (!id.empty())
        script += "    if (String(d.id) != " + ScriptText(id) + ") continue;\n";
    auto write = [&](const Group& g) {
        script += "    d.currentConfigGroup = [\"Wallpaper\", " + ScriptText(g.plugin) + ", \"General\"];\n";
        for (const auto& [key, value] : g.values)
            script += "    d.writeConfig(" + ScriptText(key) + ", " + ScriptText(value) + ");\n";
    };
    for (const Group& g : groups)
        if (g.plugin != plugin)
            write(g);
    script += "    d.wallpaperPlugin = " + ScriptText(plugin) + ";\n";
    for (const Group& g : groups)
        if (g.plugin == plugin)
            write(g);
    script += "}\n";
    return Evaluate(script);
}

// The picture plugin's picture as a path: its "file" URL decoded; another
// URL as it is.
std::string PathOfImage(const std::string& image)
{
    if (image.rfind("file://", 0) != 0)
        return image;
    std::string path;
    for (size_t i = 7; i < image.size(); ++i) {
        if (image[i] == '%' && i + 2 < image.size() && isxdigit(static_cast<unsigned char>(image[i + 1])) &&
            isxdigit(static_cast<unsigned char>(image[i + 2]))) {
            path += char(strtoul(image.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            path += image[i];
        }
    }
    return path;
}

std::string ImageOfPath(const std::string& path)
{
    std::string url = "file://";
    for (unsigned char c : path) {
        if (isalnum(c) || strchr("/-._~", c)) {
            url += char(c);
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    return url;
}

std::string HexColour(COLORREF colour)
{
    char text[16];
    snprintf(text, sizeof text, "#%02x%02x%02x", GetRValue(colour), GetGValue(colour), GetBValue(colour));
    return text;
}

// The picture a desktop shows: none under the colour plugin.
std::string PictureOf(const PlasmaDesktop& d) { return d.plugin == kColourPlugin ? std::string() : PathOfImage(d.image); }

// The colour a desktop shows; a colour never set reads as black, Plasma's default.
COLORREF ColourOf(const PlasmaDesktop& d)
{
    COLORREF colour = RGB(0, 0, 0);
    ParseHexColour(d.plugin == kColourPlugin ? d.colour : d.imageColour, colour);
    return colour;
}

// The journal's record of a desktop: "plasma" and its fields.
std::string Record(const PlasmaDesktop& d)
{
    std::string line = "plasma";
    for (const std::string* f : {&d.id, &d.plugin, &d.image, &d.fillMode, &d.imageColour, &d.colour})
        line += "\t" + Field(*f);
    return line + "\n";
}

bool ParseRecord(const std::string& line, PlasmaDesktop& d)
{
    if (line.rfind("plasma\t", 0) != 0)
        return false;
    const std::vector<std::string> f = Fields(line.substr(7));
    if (f.size() != 6)
        return false;
    d = PlasmaDesktop{f[0], f[1], f[2], f[3], f[4], f[5]};
    return true;
}

// Puts a desktop's values back: both plugins' groups, and the plugin it
// showed (another than these two, a slide show say, shows again as it was).
bool Restore(const PlasmaDesktop& d)
{
    return WriteDesktops(d.plugin,
                         {{kImagePlugin, {{"Image", d.image}, {"FillMode", d.fillMode}, {"Color", d.imageColour}}},
                          {kColourPlugin, {{"Color", d.colour}}}},
                         d.id);
}

// Without a running shell its settings file takes a desktop's values, read
// at its next start: each key in its group, one never set gone again.
void RestoreInFile(const PlasmaDesktop& d)
{
    const std::string path = ConfigHome() + "/plasma-org.kde.plasma.desktop-appletsrc";
    bool exists = false;
    std::string text = ReadFile(path, &exists);
    if (!exists)
        return;
    auto withValues = [&](const std::string& section, const Values& values) {
        std::string users = "[" + section + "]\n";
        std::vector<std::string> keys;
        for (const auto& [key, value] : values) {
            keys.push_back(key);
            if (!value.empty())
                users += key + "=" + value + "\n";
        }
        text = IniWithValuesOf(text, section, keys, users, std::string());
    };
    const std::string containment = "Containments][" + d.id;
    withValues(containment, {{"wallpaperplugin", d.plugin}});
    withValues(containment + "][Wallpaper][" + kImagePlugin + "][General",
               {{"Image", d.image}, {"FillMode", d.fillMode}, {"Color", d.imageColour}});
    withValues(containment + "][Wallpaper][" + kColourPlugin + "][General", {{"Color", d.colour}});
    WriteFile(path, text);
}

class PlasmaShellDesktop : public DesktopProgram {
public:
    bool Recognises(const std::string& name) const override { return name == "plasmashell"; }

    bool ShownPicture(const Target&, std::string& picture, int& style, bool& tile) override
    {
        std::vector<PlasmaDesktop> desktops;
        if (!ReadDesktops(desktops))
            return false;
        picture = PictureOf(desktops[0]);
        StyleOfFillMode(desktops[0].fillMode, style, tile);
        return true;
    }

    bool GetColour(const Target&, COLORREF& colour) override
    {
        std::vector<PlasmaDesktop> desktops;
        if (!ReadDesktops(desktops))
            return false;
        colour = ColourOf(desktops[0]);
        return true;
    }

    bool ShowsAlready(const Target&, const std::string& picture, const StyleWord& style) override
    {
        std::vector<PlasmaDesktop> desktops;
        if (!ReadDesktops(desktops))
            return false;
        for (const PlasmaDesktop& d : desktops)
            if (PictureOf(d) != picture ||
                (!picture.empty() && atoi(d.fillMode.c_str()) != FillModeOf(style)))
                return false;
        return true;
    }

    bool ShowPicture(const Target&, const std::string& picture, const StyleWord& style) override
    {
        if (picture.empty())
            return WriteDesktops(kColourPlugin, {});
        return WriteDesktops(kImagePlugin,
                             {{kImagePlugin, {{"Image", ImageOfPath(picture)}, {"FillMode", std::to_string(FillModeOf(style))}}}});
    }

    // In the group of the plugin each desktop shows.
    bool ShowColour(const Target&, COLORREF colour) override
    {
        std::vector<PlasmaDesktop> desktops;
        if (!ReadDesktops(desktops))
            return false;
        bool ok = true;
        for (const PlasmaDesktop& d : desktops) {
            const std::string plugin = d.plugin == kColourPlugin ? kColourPlugin : kImagePlugin;
            ok = WriteDesktops(plugin, {{plugin, {{"Color", HexColour(colour)}}}}, d.id) && ok;
        }
        return ok;
    }

    std::string JournalBody(const Target&) override
    {
        std::vector<PlasmaDesktop> desktops;
        std::string body;
        if (ReadDesktops(desktops))
            for (const PlasmaDesktop& d : desktops)
                body += Record(d);
        return body;
    }

    bool ReplayRecord(const std::string& line, std::istream&, const DesktopProgramInfo* running) override
    {
        PlasmaDesktop d;
        if (!ParseRecord(line, d))
            return false;
        if (!running)
            RestoreInFile(d);
        else if (!Restore(d))
            Log("desktop: plasmashell did not take back the wallpaper of desktop %s", d.id.c_str());
        return true;
    }

    bool UsersOfJournal(const std::string& text, UsersBefore& users) override
    {
        std::istringstream in(text);
        PlasmaDesktop d;
        for (std::string line; std::getline(in, line);)
            if (ParseRecord(line, d)) {
                users.picture = PictureOf(d);
                users.colour = ColourOf(d);
                users.known = true;
                return true;
            }
        return false;
    }

    bool ShowChoice(const Target& t, const std::string& picture, const StyleWord& style, const std::string& old) override
    {
        StyleWord shown = style;
        int usersStyle = 0;
        bool usersTile = false;
        if (UsersStyle(old, usersStyle, usersTile) && !picture.empty()) {
            std::vector<PlasmaDesktop> desktops;
            if (ReadDesktops(desktops) && atoi(desktops[0].fillMode.c_str()) == FillModeOf(style))
                shown = StyleOf(usersStyle, usersTile);
        }
        return ShowPicture(t, picture, shown);
    }

    // The picture and fill mode as they are now; the colours as `old` kept them.
    bool ChoiceBody(const Target&, const std::string& old, std::string& body) override
    {
        std::vector<PlasmaDesktop> desktops;
        if (!ReadDesktops(desktops))
            return false;
        std::map<std::string, PlasmaDesktop> kept;
        std::istringstream in(old);
        PlasmaDesktop d;
        for (std::string line; std::getline(in, line);)
            if (ParseRecord(line, d))
                kept[d.id] = d;
        body.clear();
        for (PlasmaDesktop now : desktops) {
            if (const auto k = kept.find(now.id); k != kept.end()) {
                now.imageColour = k->second.imageColour;
                now.colour = k->second.colour;
            }
            body += Record(now);
        }
        return true;
    }

    void ShowUsersStyle(const Target& t, const std::string& picture, const std::string& old) override
    {
        int style = 0;
        bool tile = false;
        if (!picture.empty() && UsersStyle(old, style, tile))
            ShowPicture(t, picture, StyleOf(style, tile));
    }

private:
    // The user's style as the journal `old` kept it; false where the user
    // showed no picture.
    static bool UsersStyle(const std::string& old, int& style, bool& tile)
    {
        std::istringstream in(old);
        PlasmaDesktop d;
        for (std::string line; std::getline(in, line);)
            if (ParseRecord(line, d)) {
                if (d.plugin != kImagePlugin)
                    return false;
                StyleOfFillMode(d.fillMode, style, tile);
                return true;
            }
        return false;
    }
};

}  // namespace

DesktopProgram& PlasmaShell()
{
    static auto* program = new PlasmaShellDesktop;  // lives as long as the process
    return *program;
}

}  // namespace w32u::desktop
