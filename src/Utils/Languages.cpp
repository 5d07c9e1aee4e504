// The language table over TinyXML documents.
#include "Utils/Languages.h"

#include "Utils/Log.h"

#include <windows.h>

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The documents own the elements; languages and blocks are plain pointers into them, so the three
// lists are emptied together. Each successful Load appends to the lists, and positions found
// earlier stay valid until Init.
struct Table {
    std::vector<std::unique_ptr<TiXmlDocument>> documents;
    std::vector<TiXmlElement*> languages;
    std::vector<TiXmlElement*> blocks;
    int language = -1;  // positions in the lists, -1 for none
    int block = -1;
    bool initialised = false;
};

Table& TheTable()
{
    static Table table;
    return table;
}

// The table after its first filling.
Table& Ready()
{
    Table& t = TheTable();
    // A Load made before the first query also sets the flag, so Init is then skipped and the
    // loaded document's first language stays current instead of "en".
    if (!t.initialised)
        Languages::Init();
    return t;
}

// A null element and a missing attribute both read as empty, so callers can compare tags without
// checking first.
std::string Attribute(const TiXmlElement* e, const char* name)
{
    const char* v = e ? e->Attribute(name) : nullptr;
    return v ? v : "";
}

// The built-in document's bytes, or empty.
std::string BuiltInDocument()
{
    // The first id found decides: if 111 exists but is empty, the result is empty and 11 is not
    // tried.
    for (WORD id : {WORD(111), WORD(11)}) {
        HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCE(id), RT_RCDATA);
        if (!found)
            continue;
        HGLOBAL loaded = LoadResource(nullptr, found);
        const char* bytes = static_cast<const char*>(LockResource(loaded));
        const DWORD size = SizeofResource(nullptr, found);
        // Copied: the parser needs a terminated text and resources carry none.
        return bytes && size ? std::string(bytes, size) : std::string();
    }
    return std::string();
}

std::wstring Widen(const std::string& text, UINT codePage, size_t limit)
{
    // The conversion call reports failure for a length of zero, so empty text is answered before
    // it.
    if (text.empty())
        return std::wstring();
    // The first call only measures. With an explicit length the count includes no terminator, so n
    // is exactly the size of the string.
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    if (wide.size() > limit)
        wide.resize(limit);
    return wide;
}

// The mirror of Widen, with the limit counted in bytes of the target code page. A code page of 0
// is CP_ACP, the system's ANSI one.
std::string Narrow(const std::wstring& wide, UINT codePage, size_t limit)
{
    if (wide.empty())
        return std::string();
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

// The current block's Var for text and its String for the current language.
const TiXmlElement* FindTranslation(const Table& t, const std::string& text, bool& varFound)
{
    varFound = false;
    // Both positions must be valid here; the callers test them for -1. Strings are matched by
    // language tag rather than by element, so a language from one document works with a text block
    // from another.
    const std::string lang = Attribute(t.languages[t.language], "Tag");
    for (const TiXmlElement* var = t.blocks[t.block]->FirstChildElement("Var"); var;
         var = var->NextSiblingElement("Var")) {
        if (Attribute(var, "Tag") != text)
            continue;
        // Tells a text the block lacks from one that merely has no String in this language;
        // TranslateString logs only the former.
        varFound = true;
        for (const TiXmlElement* s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String"))
            if (Attribute(s, "Lang") == lang)
                return s;
        // The first Var with the tag decides, and a later duplicate is not searched.
        return nullptr;
    }
    return nullptr;
}

}  // namespace

namespace Languages {

void Init()
{
    Table& t = TheTable();
    // The flag has to be set before SetLanguage runs, as that goes through Ready, which would
    // otherwise call Init again without end.
    t.initialised = true;
    t.documents.clear();
    t.languages.clear();
    t.blocks.clear();
    t.language = t.block = -1;
    Load("");
    // If no language has this tag, the first one selected by Load stays current.
    SetLanguage("en");
}

void Load(const std::string& path)
{
    Table& t = TheTable();
    t.initialised = true;
    auto doc = std::make_unique<TiXmlDocument>("Languages.xml");
    bool loaded = false;
    if (!path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        loaded = doc->LoadFile(w32_map_path(path.c_str()).c_str(), TIXML_DEFAULT_ENCODING);
    if (!loaded) {
        const std::string text = BuiltInDocument();
        if (text.empty())
            return;
        // A fresh document, so that nothing from a failed LoadFile remains in the one being
        // parsed.
        doc = std::make_unique<TiXmlDocument>("Languages.xml");
        doc->Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
        if (doc->Error())
            return;
    }
    TiXmlElement* root = doc->FirstChildElement("Root");
    TiXmlElement* languages = root ? root->FirstChildElement("Languages") : nullptr;
    TiXmlElement* first = languages ? languages->FirstChildElement("Language") : nullptr;
    // The early returns come before any element pointer is stored, because doc is destroyed on the
    // way out. They leave the earlier lists and selection as they were.
    if (!first)
        return;
    // The size before appending is the position of the first new language: with 3 already listed,
    // the new one is 3.
    t.language = static_cast<int>(t.languages.size());
    for (TiXmlElement* l = first; l; l = l->NextSiblingElement("Language"))
        t.languages.push_back(l);
    const size_t blocksBefore = t.blocks.size();
    for (TiXmlElement* b = root->FirstChildElement("TextBlock"); b; b = b->NextSiblingElement("TextBlock"))
        t.blocks.push_back(b);
    // A document without text blocks keeps the block that was current.
    if (t.blocks.size() > blocksBefore)
        t.block = static_cast<int>(blocksBefore);
    // Moving the pointer leaves the document where it is, so the element pointers stored above
    // stay valid.
    t.documents.push_back(std::move(doc));
}

bool SetLanguage(const std::string& tag)
{
    Table& t = Ready();
    // Searched from the oldest document on, so when two documents carry the same tag, the one
    // loaded first wins.
    for (size_t i = 0; i < t.languages.size(); ++i) {
        if (Attribute(t.languages[i], "Tag") == tag) {
            t.language = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

bool SetTextBlock(const std::string& tag)
{
    Table& t = Ready();
    for (size_t i = 0; i < t.blocks.size(); ++i) {
        if (Attribute(t.blocks[i], "Tag") == tag) {
            t.block = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

std::string GetLanguageTag()
{
    Table& t = Ready();
    return t.language < 0 ? std::string() : Attribute(t.languages[t.language], "Tag");
}

std::string GetLanguageName()
{
    Table& t = Ready();
    return t.language < 0 ? std::string() : Attribute(t.languages[t.language], "Name");
}

unsigned GetCodepage()
{
    Table& t = Ready();
    if (t.language < 0)
        return 0;
    const std::string text = Attribute(t.languages[t.language], "Codepage");
    char* end = nullptr;
    const unsigned long cp = strtoul(text.c_str(), &end, 10);
    // The whole attribute must be a number: "1251" gives 1251, while "1251x" or a missing
    // attribute gives 0, which Narrow then takes as the system's ANSI code page.
    return text.empty() || *end ? 0 : static_cast<unsigned>(cp);
}

}  // namespace Languages

std::string AnsiToUtf8(const std::string& text)
{
    return Narrow(Widen(text, CP_ACP, std::wstring::npos), CP_UTF8, std::string::npos);
}

std::string Utf8ToCodePage(const std::string& text, unsigned codePage)
{
    // The limit applies to the wide text, before narrowing, so a multi-byte code page can yield
    // more than 4,095 bytes.
    return Narrow(Widen(text, CP_UTF8, 4095), codePage, std::string::npos);
}

bool TranslateString(const std::string& text, std::string& out)
{
    // Set first, so that each return of false leaves the source text in out.
    out = text;
    Table& t = Ready();
    if (t.language < 0 || t.block < 0)
        return false;
    bool varFound = false;
    // The source text arrives in the ANSI code page and is compared byte for byte with the tags,
    // hence the conversion to UTF-8.
    const TiXmlElement* translation = FindTranslation(t, AnsiToUtf8(text), varFound);
    if (!varFound) {
        LogPrint(&g_MainLog, "Can't translate string \"%s\"\n", text.c_str());
        return false;
    }
    if (!translation || !translation->Attribute("Text"))
        return false;
    out = Utf8ToCodePage(translation->Attribute("Text"), Languages::GetCodepage());
    return true;
}

std::string Translate(const std::string& text)
{
    std::string out;
    // The result can be ignored, since out holds the source text when there is no translation.
    TranslateString(text, out);
    return out;
}

std::wstring TranslateWide(const std::string& text)
{
    Table& t = Ready();
    if (t.language >= 0 && t.block >= 0) {
        bool varFound = false;
        const TiXmlElement* translation = FindTranslation(t, text, varFound);
        if (translation && translation->Attribute("Text"))
            return Widen(translation->Attribute("Text"), CP_UTF8, 255);
    }
    return L"translate me!";
}

std::string TranslateToCodePage(const std::string& text)
{
    // The "translate me!" fallback passes through here like a real translation.
    return Narrow(TranslateWide(text), Languages::GetCodepage(), 1022);
}

namespace {

void TranslateWindowText(HWND window)
{
    char text[1023];
    // At most 1,022 characters and a terminator are copied, so a longer text is looked up by its
    // beginning only. The window is written to only when that lookup succeeds, so an untranslated
    // long text is not cut.
    const int n = GetWindowTextA(window, text, sizeof text);
    std::string translated;
    if (n >= 0 && TranslateString(std::string(text, static_cast<size_t>(n)), translated))
        SetWindowTextA(window, translated.c_str());
}

}  // namespace

void TranslateWindow(HWND window)
{
    if (!window)
        return;
    TranslateWindowText(window);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        TranslateWindowText(child);
}
