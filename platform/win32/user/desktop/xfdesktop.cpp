// xfdesktop's desktop: its backdrop properties in xfconf's "xfce4-desktop"
// channel, one set for each monitor and workspace, read and set with
// xfconf-query; the journal keeps each property as printed, or its absence.
#include "win32/user/desktop/journal.h"

#include <algorithm>
#include <istream>
#include <map>
#include <sstream>

namespace w32u::desktop {
namespace {

const char kXfChannel[] = "xfce4-desktop";
const char* const kXfProperties[] = {"last-image", "image-style", "color-style", "rgba1"};
// The colour xfdesktop draws where its settings name none. It goes on
// drawing the last colour it was given when that setting goes, so a colour
// set back to none is first set to this one.
constexpr COLORREF kXfOwnColour = RGB(0x15, 0x22, 0x33);

// A colour as xfconf-query prints the array.
std::string XfColourText(COLORREF colour)
{
    char text[128];
    snprintf(text, sizeof text, "Value is an array with 4 items:\n\n%f\n%f\n%f\n1.000000", GetRValue(colour) / 255.0,
             GetGValue(colour) / 255.0, GetBValue(colour) / 255.0);
    return text;
}

// The backdrop folders of every monitor and workspace there are, or the
// first monitor's first workspace when the channel has none yet.
std::vector<std::string> XfBackdrops()
{
    std::string list;
    RunProgram({"xfconf-query", "-c", kXfChannel, "-l"}, &list);
    std::vector<std::string> bases;
    std::istringstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("/backdrop/screen0/monitor", 0) != 0)
            continue;
        const size_t ws = line.find("/workspace");
        if (ws == std::string::npos)
            continue;
        const size_t end = line.find('/', ws + 1);
        const std::string base = line.substr(0, end);
        if (std::find(bases.begin(), bases.end(), base) == bases.end())
            bases.push_back(base);
    }
    if (bases.empty()) {
        const std::vector<Monitor> monitors = Monitors();
        for (const Monitor& m : monitors)
            bases.push_back("/backdrop/screen0/monitor" + m.name + "/workspace0");
    }
    return bases;
}

bool XfGet(const std::string& property, std::string& value)
{
    std::string out;
    if (RunProgram({"xfconf-query", "-c", kXfChannel, "-p", property}, &out) != 0)
        return false;
    value = Trim(out);
    return true;
}

// An array value as xfconf-query prints it: a heading line, then one item a line.
std::vector<std::string> ArrayItems(const std::string& printed)
{
    std::vector<std::string> items;
    std::istringstream in(printed);
    std::string line;
    bool heading = true;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (heading) {
            heading = line.rfind("Value is an array", 0) == 0;
            if (heading)
                continue;
            heading = false;
        }
        if (!line.empty())
            items.push_back(line);
    }
    return items;
}

// An "rgba1" value as printed: red, green and blue from 0 to 1.
bool XfColour(const std::string& printed, COLORREF& colour)
{
    const std::vector<std::string> items = ArrayItems(printed);
    if (items.size() < 3)
        return false;
    auto channel = [](const std::string& t) { return BYTE(std::clamp(atof(t.c_str()), 0.0, 1.0) * 255.0 + 0.5); };
    colour = RGB(channel(items[0]), channel(items[1]), channel(items[2]));
    return true;
}

int XfSet(const std::string& property, const std::string& value)
{
    const std::string name = property.substr(property.rfind('/') + 1);
    std::vector<std::string> argv = {"xfconf-query", "-c", kXfChannel, "-p", property, "-n"};
    if (name == "rgba1") {
        argv.push_back("-a");
        for (const std::string& item : ArrayItems(value))
            argv.insert(argv.end(), {"-t", "double", "-s", item});
    } else {
        argv.insert(argv.end(), {"-t", name == "last-image" ? "string" : "int", "-s", value});
    }
    return RunProgram(argv);
}

// --- its journal's records ------------------------------------------------------------
// "xfconf PROPERTY", then "-" (absent) or "=" and the printed value up to a line ".".

// The printed value of a record, read after its "xfconf PROPERTY" line;
// false when the record says the property was absent.
bool ReadXfRecord(std::istream& in, std::string& value)
{
    std::string line;
    std::getline(in, line);
    value.clear();
    if (line != "=")
        return false;
    while (std::getline(in, line) && line != ".")
        value += line + "\n";
    return true;
}

std::string XfRecord(const std::string& property, bool present, const std::string& printed)
{
    if (!present)
        return "xfconf " + property + "\n-\n";
    return "xfconf " + property + "\n=\n" + printed + (printed.empty() || printed.back() != '\n' ? "\n" : "") + ".\n";
}

// A journal's records by property.
std::map<std::string, std::string> XfRecords(const std::string& text)
{
    std::map<std::string, std::string> records;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("xfconf ", 0) != 0)
            continue;
        const std::string property = line.substr(7);
        std::string value;
        const bool present = ReadXfRecord(in, value);
        records[property] = XfRecord(property, present, value);
    }
    return records;
}

// The backdrops' properties as they are, but those in `kept`, which stay as recorded.
std::string XfJournalBody(const std::vector<std::string>& bases, const std::map<std::string, std::string>& kept = {})
{
    std::string body;
    for (const std::string& base : bases)
        for (const char* name : kXfProperties) {
            const std::string property = base + "/" + name;
            if (const auto k = kept.find(property); k != kept.end()) {
                body += k->second;
                continue;
            }
            std::string out;
            const bool present = RunProgram({"xfconf-query", "-c", kXfChannel, "-p", property}, &out) == 0;
            body += XfRecord(property, present, out);
        }
    return body;
}

// The value a record holds; empty when absent.
std::string XfRecordValue(const std::string& record)
{
    const size_t at = record.find("\n=\n");
    return at == std::string::npos ? std::string() : Trim(record.substr(at + 3, record.size() - at - 3 - 2));
}

// A journal's records of the colour (rgba1, color-style), or all the others.
std::map<std::string, std::string> XfColourRecords(const std::string& text, bool colour)
{
    std::map<std::string, std::string> records = XfRecords(text);
    for (auto it = records.begin(); it != records.end();) {
        const std::string name = it->first.substr(it->first.rfind('/') + 1);
        it = (name == "rgba1" || name == "color-style") == colour ? std::next(it) : records.erase(it);
    }
    return records;
}

// The style of a picture as the journal `old` kept it for the user; 0 where
// the user showed no picture.
int UsersXfStyle(const std::string& old, const std::vector<std::string>& xfBases)
{
    return xfBases.empty() ? 0 : atoi(XfRecordValue(XfRecords(old)[xfBases[0] + "/image-style"]).c_str());
}

class XfconfDesktop : public DesktopProgram {
public:
    bool Recognises(const std::string& name) const override { return name == "xfdesktop"; }
    std::vector<std::string> Places(const DesktopProgramInfo&) const override { return XfBackdrops(); }

    bool ShownPicture(const Target& t, std::string& picture, int& style, bool& tile) override
    {
        const std::vector<std::string>& bases = t.places;
        std::string value;
        picture.clear();
        if (!bases.empty() && XfGet(bases[0] + "/last-image", value))
            picture = value;
        if (!bases.empty() && XfGet(bases[0] + "/image-style", value)) {
            const int word = atoi(value.c_str());
            if (word == 0)
                picture.clear();
            StyleFromWords([&](const StyleWord& s) { return s.xfdesktop == word; }, style, tile);
        }
        return true;
    }

    bool GetColour(const Target& t, COLORREF& colour) override
    {
        std::string value;
        return !t.places.empty() && XfGet(t.places[0] + "/rgba1", value) && XfColour(value, colour);
    }

    bool ShowPicture(const Target& t, const std::string& picture, const StyleWord& style) override
    {
        bool ok = true;
        for (const std::string& base : t.places) {
            ok = XfSet(base + "/last-image", picture) == 0 && ok;
            ok = XfSet(base + "/image-style", std::to_string(picture.empty() ? 0 : style.xfdesktop)) == 0 && ok;
        }
        return ok;
    }

    bool ShowColour(const Target& t, COLORREF colour) override
    {
        const std::string text = XfColourText(colour);
        bool ok = true;
        for (const std::string& base : t.places) {
            ok = XfSet(base + "/rgba1", text) == 0 && ok;
            ok = XfSet(base + "/color-style", "0") == 0 && ok;
        }
        m_askedColour = AskedColour{ok, colour};
        return ok;
    }

    std::string JournalBody(const Target& t) override { return XfJournalBody(t.places); }

    bool ReplayRecord(const std::string& line, std::istream& in, bool) override
    {
        if (line.rfind("xfconf ", 0) != 0)
            return false;
        const std::string property = line.substr(7);
        std::string value;
        if (ReadXfRecord(in, value)) {
            XfSet(property, Trim(value));
        } else {
            std::string now;
            if (property.size() > 6 && property.compare(property.size() - 6, 6, "/rgba1") == 0 && XfGet(property, now))
                XfSet(property, XfColourText(kXfOwnColour));
            RunProgram({"xfconf-query", "-c", kXfChannel, "-p", property, "-r"});
        }
        return true;
    }

    // The first backdrop's values, as the store reads them.
    bool UsersOfJournal(const std::string& text, UsersBefore& users) override
    {
        std::istringstream in(text);
        bool picture = false, style = false, colour = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("xfconf ", 0) != 0)
                continue;
            const std::string name = line.substr(line.rfind('/') + 1);
            std::string value;
            const bool present = ReadXfRecord(in, value);
            value = Trim(value);
            if (name == "last-image" && !picture) {
                picture = true;
                users.picture = value;
            } else if (name == "image-style" && !style && present) {
                style = true;
                if (atoi(value.c_str()) == 0)  // no picture shown
                    users.picture.clear();
            } else if (name == "rgba1" && !colour && present) {
                colour = XfColour(value, users.colour);
            }
        }
        users.known = true;
        return true;
    }

    bool ShowChoice(const Target& t, const std::string& picture, const StyleWord& style, const std::string& old) override
    {
        if (t.places.empty())
            return false;
        int word = picture.empty() ? 0 : style.xfdesktop;
        std::string current;
        const int usersWord = UsersXfStyle(old, t.places);
        if (word != 0 && XfGet(t.places[0] + "/image-style", current) && atoi(current.c_str()) == word && usersWord != 0)
            word = usersWord;
        bool ok = true;
        for (const std::string& base : t.places) {
            ok = XfSet(base + "/last-image", picture) == 0 && ok;
            ok = XfSet(base + "/image-style", std::to_string(word)) == 0 && ok;
        }
        return ok;
    }

    // The colour stays the user's: the run's key goes with its end.
    bool ChoiceBody(const Target& t, const std::string& old, std::string& body) override
    {
        if (t.places.empty())
            return false;
        body = XfJournalBody(t.places, XfColourRecords(old, true));
        return true;
    }

    void ShowUsersStyle(const Target& t, const std::string&, const std::string& old) override
    {
        if (const int word = UsersXfStyle(old, t.places); word != 0)
            for (const std::string& base : t.places)
                XfSet(base + "/image-style", std::to_string(word));
    }

    // The user set its colour while the run shows its own: the journal keeps
    // that colour, which the run's end then leaves (a run puts its colour
    // back only while its key shows).
    void KeepUsersChanges(const Target& t, const std::string& old) override
    {
        std::string value;
        COLORREF now = 0;
        if (!m_askedColour.known || t.places.empty() || !XfGet(t.places[0] + "/rgba1", value) ||
            !XfColour(value, now) || now == m_askedColour.colour)
            return;
        m_askedColour.colour = now;
        // The values the run read first mean this choice from now on: the run
        // setting its colour back after its picture must leave it.
        WriteJournal("xfdesktop", WasLine(JournalsUsers(old)) + XfJournalBody(t.places, XfColourRecords(old, false)));
    }

    void Forget() override { m_askedColour = AskedColour(); }

private:
    // The colour this process last had it show, or saw there since.
    struct AskedColour {
        bool known = false;
        COLORREF colour = 0;
    } m_askedColour;
};

}  // namespace

DesktopProgram& Xfdesktop()
{
    static auto* program = new XfconfDesktop;  // lives as long as the process
    return *program;
}

}  // namespace w32u::desktop
