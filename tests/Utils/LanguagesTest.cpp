// The language table: the built-in document, language and block selection,
// translation into the languages' code pages, and the document's own
// completeness.
#include "Utils/Languages.h"
#include "Utils/Log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

namespace {

// Every test starts from the built-in document with English selected.
class LanguageTable : public ::testing::Test {
protected:
    // Languages is driven through static calls, so a language, block or file chosen by one test
    // would otherwise still be in force in the next. Tests that translate choose their text block
    // themselves.
    void SetUp() override { Languages::Init(); }
    // g_MainLog keeps the text of earlier tests too. A test notes the size first and later reads
    // just the tail from LogSince, so old messages cannot satisfy its checks.
    static size_t LogSize() { return g_MainLog.GetText().size(); }
    static std::string LogSince(size_t from) { return g_MainLog.GetText().substr(from); }
};

TEST_F(LanguageTable, BuiltInDocumentStartsInEnglish)
{
    EXPECT_EQ(Languages::GetLanguageTag(), "en");
    EXPECT_EQ(Languages::GetLanguageName(), "English");
    EXPECT_EQ(Languages::GetCodepage(), 1252u);
    ASSERT_TRUE(Languages::SetLanguage("ru"));
    // The name stays UTF-8 whatever the language's code page is: these are 14 bytes for 7 letters,
    // where page 1251 would need 7 bytes.
    EXPECT_EQ(Languages::GetLanguageName(), "\xd0\xa0\xd1\x83\xd1\x81\xd1\x81\xd0\xba\xd0\xb8\xd0\xb9");  // UTF-8
    EXPECT_EQ(Languages::GetCodepage(), 1251u);
}

TEST_F(LanguageTable, TranslationsComeInTheLanguagesCodePage)
{
    struct Case {
        const char* language;
        const char* block;
        const char* text;
        std::string expected;
    };
    // The expected bytes are in each language's own page: \xf6 is the o-umlaut and \x96 the en
    // dash in 1252, and the Russian rows are 1251. The first literal is split after \xf6 because a
    // hex escape swallows every hex digit that follows, and "f" is one. Placeholders such as
    // %.1i%% must come through unformatted.
    const Case cases[] = {
        {"de", "Screensaver", "- Open settings", "- Einstellungen \xf6" "ffnen"},
        {"de", "Screensaver", "Loading... %.1i%%", "Laden... %.1i%%"},
        {"fr", "Screensaver", "Exit", "Quitter"},
        {"ru", "Screensaver", "Exit", "\xc2\xfb\xf5\xee\xe4"},
        {"ru", "Screensaver Settings Dialog", "Cancel", "\xce\xf2\xec\xe5\xed\xe0"},
        {"de", "Screensaver Settings Dialog", "%s %s Configuration", "%s %s \x96 Konfiguration"},
        {"en", "Screensaver Settings Dialog", "OK", "OK"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Languages::SetLanguage(c.language));
        ASSERT_TRUE(Languages::SetTextBlock(c.block));
        std::string out;
        // The English row must return true as well: a text whose translation equals its key counts
        // as found, not as a miss.
        EXPECT_TRUE(TranslateString(c.text, out)) << c.language << ": " << c.text;
        EXPECT_EQ(out, c.expected) << c.language << ": " << c.text;
        EXPECT_EQ(Translate(c.text), c.expected);
    }
}

TEST_F(LanguageTable, UnknownTagsChangeNothing)
{
    ASSERT_TRUE(Languages::SetLanguage("de"));
    // Tags are matched with their case, so "DE" fails just as "es" does, which the document lacks.
    EXPECT_FALSE(Languages::SetLanguage("DE"));
    EXPECT_FALSE(Languages::SetLanguage("es"));
    EXPECT_EQ(Languages::GetLanguageTag(), "de");
    ASSERT_TRUE(Languages::SetTextBlock("Screensaver"));
    // "Beenden" below needs both the German language and this block, so it shows that none of the
    // failed calls cleared either choice.
    EXPECT_FALSE(Languages::SetTextBlock("screensaver"));
    EXPECT_EQ(Translate("Exit"), "Beenden");  // still the same block
}

TEST_F(LanguageTable, TextOfTheOtherBlockIsLoggedAndReturnedUnchanged)
{
    ASSERT_TRUE(Languages::SetLanguage("de"));
    ASSERT_TRUE(Languages::SetTextBlock("Screensaver"));
    const size_t before = LogSize();
    // The preset value shows that a miss overwrites the output with the source text instead of
    // leaving it alone.
    std::string out = "stale";
    EXPECT_FALSE(TranslateString("Cancel", out));  // only in the dialog block
    EXPECT_EQ(out, "Cancel");
    EXPECT_EQ(Translate("No such text"), "No such text");
    const std::string log = LogSince(before);
    // The message is searched for, not compared with the whole tail, so whatever stands before it
    // on its line does not matter.
    EXPECT_NE(log.find("Can't translate string \"Cancel\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Can't translate string \"No such text\"\n"), std::string::npos) << log;
}

TEST_F(LanguageTable, WideAndCodePageForms)
{
    ASSERT_TRUE(Languages::SetLanguage("ru"));
    ASSERT_TRUE(Languages::SetTextBlock("Screensaver"));
    const std::wstring wide = TranslateWide("Exit");
    // The same five letters as the 1251 bytes below, here as UTF-16: \xc2 there is U+0412 here.
    EXPECT_EQ(wide, std::wstring(L"\x0412\x044b\x0445\x043e\x0434"));
    EXPECT_EQ(TranslateToCodePage("Exit"), "\xc2\xfb\xf5\xee\xe4");
    // A miss in the wide form gives this fixed text, unlike Translate, which hands back the source
    // text.
    EXPECT_EQ(TranslateWide("Nothing like it"), L"translate me!");
    // The page is an argument here, so the selected Russian plays no part: each two-byte \xc3\xa9
    // becomes the single byte \xe9.
    EXPECT_EQ(Utf8ToCodePage("\xc3\xa9t\xc3\xa9", 1252), "\xe9t\xe9");
    EXPECT_EQ(AnsiToUtf8("caf\xe9"), "caf\xc3\xa9");  // from 1252, the ANSI page here
}

TEST_F(LanguageTable, FileDocumentIsAddedBesideTheBuiltInOne)
{
    // The process id keeps test runs going on at the same time from writing to one file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("languages-" + std::to_string(getpid()) + ".xml");
    // The stream is a temporary that closes at the end of the statement, so the whole text is on
    // disk before Load reads it. "Half" is a Var with no String at all.
    std::ofstream(file) << "<Root><Languages><Language Tag=\"xx\" Codepage=\"abc\" Name=\"Test\"/></Languages>"
                           "<TextBlock Tag=\"T\"><Var Tag=\"Yes\"><String Lang=\"xx\" Text=\"Ja-xx\"/></Var>"
                           "<Var Tag=\"Half\"/></TextBlock></Root>";
    Languages::Load(file.string());
    // Nothing called SetLanguage: loading the file selected its language by itself.
    EXPECT_EQ(Languages::GetLanguageTag(), "xx");
    EXPECT_EQ(Languages::GetCodepage(), 0u);  // "abc" does not parse
    ASSERT_TRUE(Languages::SetTextBlock("T"));
    EXPECT_EQ(Translate("Yes"), "Ja-xx");
    std::string out;
    EXPECT_FALSE(TranslateString("Half", out));  // a Var without this language
    ASSERT_TRUE(Languages::SetLanguage("de"));   // the built-in languages are still there
    std::filesystem::remove(file);

    // A malformed file falls back to the built-in document.
    std::ofstream(file) << "<Root><Languages>";
    // Back to the starting state, so that the result for "fr" depends on this Load alone. The file
    // breaks off with both elements still open.
    Languages::Init();
    Languages::Load(file.string());
    EXPECT_TRUE(Languages::SetLanguage("fr"));
    std::filesystem::remove(file);
}

// Every text of both blocks has all four translations, each of which the
// language's code page can show without substitutes.
TEST_F(LanguageTable, WindowCaptionAndDirectChildrenAreTranslated)
{
    // Windows without a display are plain objects, which is all this needs.
    WNDCLASSA wc{};
    // DefWindowProcA stores and returns the caption itself, so the class needs no window procedure
    // of its own for its text to be set and read back.
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "TranslateTest";
    RegisterClassA(&wc);
    HWND dialog = CreateWindowExA(0, "TranslateTest", "Video mode selection", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    HWND ok = CreateWindowExA(0, "TranslateTest", "OK", WS_CHILD, 0, 0, 10, 10, dialog, nullptr, nullptr, nullptr);
    HWND cancel =
        CreateWindowExA(0, "TranslateTest", "Cancel", WS_CHILD, 0, 0, 10, 10, dialog, nullptr, nullptr, nullptr);
    HWND unknown = CreateWindowExA(0, "TranslateTest", "No such text", WS_CHILD, 0, 0, 10, 10, dialog, nullptr,
                                   nullptr, nullptr);
    // It carries the same text as its parent, "Cancel", so depth is the one reason for the two to
    // end up different.
    HWND grandchild =
        CreateWindowExA(0, "TranslateTest", "Cancel", WS_CHILD, 0, 0, 5, 5, cancel, nullptr, nullptr, nullptr);
    ASSERT_TRUE(Languages::SetLanguage("de"));
    ASSERT_TRUE(Languages::SetTextBlock("Screensaver Settings Dialog"));
    const size_t before = LogSize();
    // The captions serve as keys into the selected block, so language and block have to be set
    // before this call.
    TranslateWindow(dialog);
    auto text = [](HWND w) {
        char buffer[256] = {};
        GetWindowTextA(w, buffer, sizeof buffer);
        return std::string(buffer);
    };
    EXPECT_EQ(text(dialog), "Auswahl des Videomodus");
    EXPECT_EQ(text(ok), "OK");
    EXPECT_EQ(text(cancel), "Abbrechen");
    EXPECT_EQ(text(unknown), "No such text");
    EXPECT_EQ(text(grandchild), "Cancel");  // only direct children
    EXPECT_NE(LogSince(before).find("Can't translate string \"No such text\""), std::string::npos);
    // Destroying the parent destroys its children and the grandchild with it, so their handles
    // need no calls of their own.
    DestroyWindow(dialog);
}

TEST(LanguageDocument, EveryTextHasEveryLanguageInItsCodePage)
{
    // Reads the resource with the XML parser and not through Languages, so a gap is reported for
    // the exact text and language.
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(TARN_RESOURCES_DIR "/Languages.xml"));
    std::ifstream raw(TARN_RESOURCES_DIR "/Languages.xml", std::ios::binary);
    // The UTF-8 byte order mark is checked on raw bytes, since the parsed elements do not show it.
    // The array has no terminator, hence the explicit length in the comparison.
    char bom[3] = {};
    raw.read(bom, 3);
    EXPECT_EQ(std::string(bom, 3), "\xef\xbb\xbf");

    TiXmlElement* root = doc.FirstChildElement("Root");
    ASSERT_NE(root, nullptr);
    std::map<std::string, unsigned> codePages;
    for (TiXmlElement* l = root->FirstChildElement("Languages")->FirstChildElement("Language"); l;
         l = l->NextSiblingElement("Language"))
        codePages[l->Attribute("Tag")] = static_cast<unsigned>(std::stoul(l->Attribute("Codepage")));
    EXPECT_EQ(codePages, (std::map<std::string, unsigned>{{"en", 1252}, {"de", 1252}, {"fr", 1252}, {"ru", 1251}}));

    std::set<std::string> blocks;
    for (TiXmlElement* b = root->FirstChildElement("TextBlock"); b; b = b->NextSiblingElement("TextBlock")) {
        blocks.insert(b->Attribute("Tag"));
        for (TiXmlElement* v = b->FirstChildElement("Var"); v; v = v->NextSiblingElement("Var")) {
            std::set<std::string> seen;
            for (TiXmlElement* s = v->FirstChildElement("String"); s; s = s->NextSiblingElement("String")) {
                const std::string lang = s->Attribute("Lang");
                seen.insert(lang);
                const std::string text = s->Attribute("Text");
                EXPECT_FALSE(text.empty()) << v->Attribute("Tag") << " " << lang;
                WCHAR wide[512];
                // Length -1 converts the terminator too and counts it in n. Invalid UTF-8, or a
                // text that does not fit 512 units with its terminator, returns 0 and stops the
                // test.
                const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, wide, 512);
                ASSERT_GT(n, 0) << text;
                char narrow[512];
                BOOL usedDefault = FALSE;
                // Windows sets the flag when a character has no place in the page and the default
                // character is used. A Lang outside the table would look up page 0 and then fail
                // the comparison of seen below.
                WideCharToMultiByte(codePages[lang], 0, wide, n, narrow, 512, nullptr, &usedDefault);
                EXPECT_FALSE(usedDefault) << lang << ": " << text;
            }
            EXPECT_EQ(seen, (std::set<std::string>{"en", "de", "fr", "ru"})) << v->Attribute("Tag");
        }
    }
    EXPECT_EQ(blocks, (std::set<std::string>{"Screensaver", "Screensaver Settings Dialog"}));
}

}  // namespace
