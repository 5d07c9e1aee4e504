// The language table: an XML document of languages (tag, Windows code page,
// own name) and text blocks of English source texts with their
// translations. Every text shown to the user goes through Translate, which
// returns the current language's translation in that language's code page.
// The built-in document is the program's RT_RCDATA resource 111 (the
// player's) or 11 (the shell's). The table fills itself on first use, after
// the program's resources are registered. Main thread only.
#pragma once
#include <windef.h>

#include <string>

namespace Languages {

// Empties the table, loads the built-in document and selects "en".
void Init();
// Loads the file at path when it exists and parses, else the built-in
// document; the first language and text block of a loaded document become current.
void Load(const std::string& path);
// Exact, case-sensitive tags; false (and no change) when there is none.
bool SetLanguage(const std::string& tag);
bool SetTextBlock(const std::string& tag);
std::string GetLanguageTag();
std::string GetLanguageName();
// The current language's code page, 0 when it does not parse.
unsigned GetCodepage();

}  // namespace Languages

// out becomes the translation of text (converted to the current code page)
// and the result true; otherwise out is the text itself. A text that the
// current block lacks is logged.
bool TranslateString(const std::string& text, std::string& out);
std::string Translate(const std::string& text);
// Translates the window's own text and those of its direct children; a text
// without a translation stays as it is (and is logged by TranslateString).
void TranslateWindow(HWND window);
// The translation as wide text (at most 255 characters), or L"translate me!".
std::wstring TranslateWide(const std::string& text);
// TranslateWide converted to the current code page (at most 1,022 bytes).
std::string TranslateToCodePage(const std::string& text);
std::string AnsiToUtf8(const std::string& text);
// At most 4,095 characters of text.
std::string Utf8ToCodePage(const std::string& text, unsigned codePage);
