// The desktops that keep their background in gsettings keys: MATE's caja,
// Cinnamon's nemo-desktop and GNOME's desktop icons, each under its own
// schema. The journal keeps each key as gsettings prints it, and whether
// the user ever set it (dconf tells), so that one never set goes back unset.
#include "win32/user/desktop/journal.h"

#include <cstring>
#include <istream>
#include <sstream>

namespace w32u::desktop {
namespace {

struct GnomeKeys {
    const char* schema;
    const char* picture;
    bool uri;
    const char* path;  // the schema's keys in dconf
    // How the picture's options say "no picture"; MATE's have no such word
    // and take an empty file name.
    const char* none;
};

bool GnomeKeysOf(const std::string& program, GnomeKeys& keys)
{
    if (program == "caja")
        keys = {"org.mate.background", "picture-filename", false, "/org/mate/desktop/background/", nullptr};
    else if (program == "nemo-desktop" || program == "nemo")
        keys = {"org.cinnamon.desktop.background", "picture-uri", true, "/org/cinnamon/desktop/background/", "none"};
    else if (program == "nautilus" || program == "nautilus-desktop" || program == "ding" || program == "gjs")
        keys = {"org.gnome.desktop.background", "picture-uri", true, "/org/gnome/desktop/background/", "none"};
    else
        return false;
    return true;
}

// A string as gsettings prints it (in single quotes, or in double quotes
// when it holds a single one, with backslash escapes); other values as they are.
std::string Unquote(std::string s)
{
    s = Trim(s);
    if (s.size() < 2 || (s.front() != '\'' && s.front() != '"') || s.back() != s.front())
        return s;
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == '\\' && i + 2 < s.size())
            ++i;
        out += s[i];
    }
    return out;
}

// A text as a string value gsettings parses back to the same text.
std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// The picture key's value for a path (none: empty), and back: a "file" URI
// where the key holds one, its bytes outside the unreserved set escaped.
std::string GsPictureValue(const GnomeKeys& keys, const std::string& picture)
{
    if (!keys.uri || picture.empty())
        return Quote(picture);
    std::string uri = "file://";
    for (unsigned char c : picture) {
        if (isalnum(c) || strchr("/-._~", c)) {
            uri += char(c);
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return Quote(uri);
}

std::string GsPicture(const GnomeKeys& keys, const std::string& printed)
{
    std::string value = Unquote(printed);
    if (!keys.uri)
        return value;
    if (value.rfind("file://", 0) != 0)
        return value;  // no file of ours: kept as the key holds it
    std::string path;
    for (size_t i = 7; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && isxdigit(static_cast<unsigned char>(value[i + 1])) &&
            isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            path += char(strtoul(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            path += value[i];
        }
    }
    return path;
}

// A key's printed value; with `userSet`, whether the user set it rather
// than reading the schema's default. Only dconf tells that (its command's
// read is empty for a key never set); where it cannot, the key counts as set.
bool GsGet(const GnomeKeys& keys, const std::string& key, std::string& value, bool* userSet = nullptr)
{
    std::string out;
    if (RunProgram({"gsettings", "get", keys.schema, key}, &out) != 0)
        return false;
    value = Trim(out);
    if (userSet) {
        const char* backend = getenv("GSETTINGS_BACKEND");
        std::string own;
        *userSet = (backend && *backend && strcmp(backend, "dconf") != 0) ||
                   RunProgram({"dconf", "read", std::string(keys.path) + key}, &own) != 0 || !Trim(own).empty();
    }
    return true;
}

bool GsSet(const GnomeKeys& keys, const std::string& key, const std::string& printed)
{
    return RunProgram({"gsettings", "set", keys.schema, key, printed}) == 0;
}

// The background keys a journal keeps: the picture, how it is laid out, the
// colour and its shading (a gradient would leave the colour only at one edge).
const char* const kGsKeptKeys[] = {"picture-options", "primary-color", "color-shading-type"};

// A journal's record of a key: "gsettings SCHEMA KEY VALUE" for a key the
// user set; "gsettings-unset SCHEMA KEY VALUE" for one never set, with the
// default it reads as, so that setting it back leaves it unset.
struct GsRecord {
    bool userSet = true;
    std::string schema, key;
    std::string value;  // as gsettings prints it
};

std::string GsRecordLine(const GsRecord& r)
{
    return (r.userSet ? "gsettings " : "gsettings-unset ") + r.schema + " " + r.key + " " + r.value + "\n";
}

// False for a line that is no such record.
bool ParseGsRecord(const std::string& line, GsRecord& r)
{
    r.userSet = line.rfind("gsettings ", 0) == 0;
    if (!r.userSet && line.rfind("gsettings-unset ", 0) != 0)
        return false;
    std::istringstream fields(line.substr(r.userSet ? 10 : 16));
    fields >> r.schema >> r.key >> std::ws;
    std::getline(fields, r.value);
    r.value = Trim(r.value);
    return !r.key.empty();
}

std::string GsJournalBody(const GnomeKeys& keys)
{
    std::string body;
    std::vector<std::string> names = {keys.picture};
    names.insert(names.end(), std::begin(kGsKeptKeys), std::end(kGsKeptKeys));
    for (const std::string& key : names) {
        GsRecord r{true, keys.schema, key, {}};
        if (GsGet(keys, key, r.value, &r.userSet))
            body += GsRecordLine(r);
    }
    return body;
}

// A key's value as a journal kept it (set by the user or not), unquoted;
// false without one.
bool JournalGsetting(const std::string& text, const std::string& schema, const std::string& key, std::string& value)
{
    bool found = false;
    std::istringstream in(text);
    GsRecord r;
    for (std::string line; std::getline(in, line);)
        if (ParseGsRecord(line, r) && r.schema == schema && r.key == key) {
            value = Unquote(r.value);
            found = true;
        }
    return found;
}

// The picture's options as the journal `old` kept them for the user; empty
// where the user showed no picture.
std::string UsersGsOptions(const GnomeKeys& keys, const std::string& old)
{
    std::string options;
    JournalGsetting(old, keys.schema, "picture-options", options);
    return options == "none" ? std::string() : options;
}

// The options' word for no picture; empty where they have none.
const char* NoPicture(const GnomeKeys& keys) { return keys.none ? keys.none : ""; }

// Shows the picture with its options; where the options have no word for
// "no picture", none is an empty file name.
bool GsShow(const GnomeKeys& keys, const std::string& picture, const std::string& options)
{
    if (picture.empty() && !keys.none)
        return GsSet(keys, keys.picture, Quote(""));
    return GsSet(keys, keys.picture, GsPictureValue(keys, picture)) && GsSet(keys, "picture-options", Quote(options));
}

class GsettingsDesktop : public DesktopProgram {
public:
    bool Recognises(const std::string& name) const override
    {
        GnomeKeys keys;
        return GnomeKeysOf(name, keys);
    }

    bool ShownPicture(const Target& t, std::string& picture, int& style, bool& tile) override
    {
        const GnomeKeys keys = KeysOf(t);
        std::string out;
        if (!GsGet(keys, keys.picture, out))
            return false;
        picture = GsPicture(keys, out);
        if (GsGet(keys, "picture-options", out)) {
            const std::string word = Unquote(out);
            if (word == "none")
                picture.clear();  // the colour alone
            StyleFromWords([&](const StyleWord& s) { return word == s.gnome; }, style, tile);
        }
        return true;
    }

    bool GetColour(const Target& t, COLORREF& colour) override
    {
        std::string out;
        return GsGet(KeysOf(t), "primary-color", out) && ParseHexColour(Unquote(out), colour);
    }

    bool ShowPicture(const Target& t, const std::string& picture, const StyleWord& style) override
    {
        const GnomeKeys keys = KeysOf(t);
        return GsShow(keys, picture, picture.empty() ? NoPicture(keys) : style.gnome);
    }

    bool ShowColour(const Target& t, COLORREF colour) override
    {
        const GnomeKeys keys = KeysOf(t);
        char text[16];
        snprintf(text, sizeof text, "#%02x%02x%02x", GetRValue(colour), GetGValue(colour), GetBValue(colour));
        return GsSet(keys, "primary-color", Quote(text)) && GsSet(keys, "color-shading-type", Quote("solid"));
    }

    std::string JournalBody(const Target& t) override { return GsJournalBody(KeysOf(t)); }

    bool ReplayRecord(const std::string& line, std::istream&, bool) override
    {
        GsRecord r;
        if (!ParseGsRecord(line, r))
            return false;
        if (r.userSet)
            RunProgram({"gsettings", "set", r.schema, r.key, r.value});
        else
            RunProgram({"gsettings", "reset", r.schema, r.key});
        return true;
    }

    bool UsersOfJournal(const std::string& text, UsersBefore& users) override
    {
        std::istringstream in(text);
        std::string owner;
        std::getline(in, owner);
        GnomeKeys keys;
        if (!GnomeKeysOf(owner, keys))
            return false;
        // A picture not shown ("none") reads as none, as the store reads it.
        std::string options;
        GsRecord r;
        for (std::string line; std::getline(in, line);) {
            if (!ParseGsRecord(line, r))
                continue;
            if (r.key == keys.picture)
                users.picture = GsPicture(keys, r.value);
            else if (r.key == "picture-options")
                options = Unquote(r.value);
            else if (r.key == "primary-color")
                ParseHexColour(Unquote(r.value), users.colour);
        }
        if (options == "none")
            users.picture.clear();
        users.known = true;
        return true;
    }

    bool ShowChoice(const Target& t, const std::string& picture, const StyleWord& style, const std::string& old) override
    {
        const GnomeKeys keys = KeysOf(t);
        std::string options = picture.empty() ? NoPicture(keys) : style.gnome, current;
        const std::string users = UsersGsOptions(keys, old);
        if (!picture.empty() && GsGet(keys, "picture-options", current) && Unquote(current) == options && !users.empty())
            options = users;
        return GsShow(keys, picture, options);
    }

    // The picture and its options as they are now; the colour and its
    // shading as the journal `old` kept them (the run's key goes with its end).
    bool ChoiceBody(const Target& t, const std::string& old, std::string& body) override
    {
        const GnomeKeys keys = KeysOf(t);
        body.clear();
        for (const std::string key : {keys.picture, "picture-options"}) {
            GsRecord r{true, keys.schema, key, {}};
            if (GsGet(keys, key, r.value))
                body += GsRecordLine(r);
        }
        std::istringstream in(old);
        GsRecord r;
        for (std::string line; std::getline(in, line);)
            if (ParseGsRecord(line, r) && r.schema == keys.schema &&
                (r.key == "primary-color" || r.key == "color-shading-type"))
                body += GsRecordLine(r);
        return true;
    }

    void ShowUsersStyle(const Target& t, const std::string&, const std::string& old) override
    {
        const GnomeKeys keys = KeysOf(t);
        if (const std::string options = UsersGsOptions(keys, old); !options.empty())
            GsSet(keys, "picture-options", Quote(options));
    }

private:
    // Recognised: its name has keys.
    static GnomeKeys KeysOf(const Target& t)
    {
        GnomeKeys keys{};
        GnomeKeysOf(t.info.name, keys);
        return keys;
    }
};

}  // namespace

DesktopProgram& GsettingsDesktops()
{
    static auto* program = new GsettingsDesktop;  // lives as long as the process
    return *program;
}

}  // namespace w32u::desktop
