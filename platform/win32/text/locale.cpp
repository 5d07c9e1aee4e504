// Locale information from the POSIX locale of the environment (LC_ALL,
// LC_TIME / LC_NUMERIC / LC_MESSAGES, LANG), read without changing the
// process locale.
#include "winbase.h"
#include "winnls.h"

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string>

namespace {

// Answers Win32 questions about language, nation, clock style, decimal sign and date text from the
// environment's POSIX locale. Language and nation come from the locale name, picked by
// MessagesLocale and cut up by SplitLocale; the clock and the decimal sign come from the C library
// through LocaleItem. GetUserDefaultUILanguage and GetUserGeoID pack their answers into numbers,
// which GetLocaleInfoA and GetGeoInfoA turn back into ISO letters. Nothing is cached, so each call
// reads the environment afresh. GetDateFormatA stands apart: it ignores its locale and flags and
// writes English names.
std::string LocaleItem(int categoryMask, nl_item item, const char* fallback)
{
    locale_t loc = newlocale(categoryMask, "", static_cast<locale_t>(0));
    if (!loc)
        return fallback;  // an unknown locale name: the C locale's answer
    // Copied into a string before freelocale, since the text nl_langinfo_l points to may go away
    // with the locale.
    const std::string value = nl_langinfo_l(item, loc);
    freelocale(loc);
    return value;
}

// A time format shows a 24-hour clock unless it uses the 12-hour hour.
std::string TwentyFourHour()
{
    const std::string format = LocaleItem(LC_TIME_MASK, T_FMT, "%H:%M:%S");
    // %r counts as well, being the whole 12-hour time in one conversion: "%r" or "%I:%M:%S %p"
    // gives "0", "%H:%M:%S" gives "1".
    const bool twelve = format.find("%I") != std::string::npos || format.find("%l") != std::string::npos ||
                        format.find("%r") != std::string::npos;
    return twelve ? "0" : "1";
}

// Primary language identifiers of the languages the layer knows by their
// ISO 639-1 names.
struct Language {
    const char* iso;
    WORD primary;
};
// Searched in both directions, so order matters where two names share an identifier: "nb" and "no"
// both map to 0x14, and the way back gives "nb", the earlier one.
const Language kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
    {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14},
    {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C},
    {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22}, {"be", 0x23},
    {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"fa", 0x29}, {"vi", 0x2A}, {"hy", 0x2B},
    {"az", 0x2C}, {"eu", 0x2D}, {"mk", 0x2F}, {"af", 0x36}, {"ka", 0x37}, {"hi", 0x39}, {"ms", 0x3E},
    {"kk", 0x3F}, {"sw", 0x41}, {"bn", 0x45}, {"ta", 0x49}, {"gl", 0x56},
};
constexpr WORD kSublangDefault = 0x01;

// The locale name that decides the interface language: LC_ALL, LC_MESSAGES, LANG.
std::string MessagesLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty text counts as unset, and the next one is asked.
        if (value && *value)
            return value;
    }
    return "";
}

// "de_AT.UTF-8@euro" -> language "de", territory "AT".
void SplitLocale(const std::string& name, std::string& language, std::string& territory)
{
    // Codeset and modifier are cut off first, so that an underscore in them is not taken for the
    // territory's. Without either, end is npos and the whole name is kept.
    const size_t end = name.find_first_of(".@");
    const std::string head = name.substr(0, end);
    const size_t underscore = head.find('_');
    language = head.substr(0, underscore);
    territory = underscore == std::string::npos ? "" : head.substr(underscore + 1);
    // Lower case lets the callers compare with the table and with "c" and "posix". The cast to
    // unsigned char matters because tolower is undefined for negative values.
    for (char& c : language)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : territory)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

const char* IsoOfLanguage(WORD primary)
{
    for (const Language& l : kLanguages) {
        if (l.primary == primary)
            return l.iso;
    }
    return nullptr;
}

// Follows the Win32 size convention: size 0 asks for the length with the terminating zero, so "DE"
// needs 3. A buffer that is too small is left untouched, without a partial copy.
int CopyOut(const std::string& value, LPSTR buffer, int size)
{
    const int needed = static_cast<int>(value.size()) + 1;
    if (size == 0)
        return needed;
    if (!buffer || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, value.c_str(), static_cast<size_t>(needed));
    return needed;
}

// The layer's nation identifiers: the two letters in the low bytes, tagged
// so that no value collides with GEOID_NOT_AVAILABLE or 0.
constexpr GEOID kGeoTag = 0x47000000;

}  // namespace

LANGID WINAPI GetUserDefaultUILanguage(void)
{
    std::string language, territory;
    SplitLocale(MessagesLocale(), language, territory);
    if (language.empty() || language == "c" || language == "posix")
        return LOCALE_CUSTOM_UI_DEFAULT;
    for (const Language& l : kLanguages) {
        // The sublanguage sits above the ten bits of the primary language: "de" gives 1 << 10 |
        // 0x07, which is 0x0407. The territory plays no part, so de_AT gives the same.
        if (language == l.iso)
            return static_cast<LANGID>(kSublangDefault << 10 | l.primary);
    }
    return LOCALE_CUSTOM_UNSPECIFIED;
}

GEOID WINAPI GetUserGeoID(GEOCLASS geoClass)
{
    if (geoClass != GEOCLASS_NATION)
        return GEOID_NOT_AVAILABLE;
    std::string language, territory;
    SplitLocale(MessagesLocale(), language, territory);
    // Exactly two letters fit the identifier; a missing territory or a numeric one such as "419"
    // has no answer.
    if (territory.size() != 2 || !std::isalpha(static_cast<unsigned char>(territory[0])) ||
        !std::isalpha(static_cast<unsigned char>(territory[1])))
        return GEOID_NOT_AVAILABLE;
    // "AT" becomes 0x47004154: 0x41 for the A, 0x54 for the T. GetGeoInfoA takes the bytes apart
    // in the same order.
    return kGeoTag | territory[0] << 8 | territory[1];
}

int WINAPI GetGeoInfoA(GEOID location, GEOTYPE type, LPSTR data, int size, LANGID)
{
    if ((location & 0x7FFF0000) != kGeoTag || type != GEO_ISO2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string iso = {static_cast<char>((location >> 8) & 0xFF), static_cast<char>(location & 0xFF)};
    return CopyOut(iso, data, size);
}

int WINAPI GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR buffer, int size)
{
    std::string value;
    switch (type) {
    case LOCALE_SISO639LANGNAME: {
        // The user default is a placeholder without a primary language, so it is resolved first.
        // Under the C locale the result is a custom identifier, and the call fails below.
        const LCID language = locale == LOCALE_USER_DEFAULT ? GetUserDefaultUILanguage() : locale;
        const char* iso = IsoOfLanguage(static_cast<WORD>(language & 0x3FF));
        if (!iso || language >= LOCALE_CUSTOM_UNSPECIFIED) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        value = iso;
        break;
    }
    case LOCALE_ITIME:
        value = TwentyFourHour();
        break;
    case LOCALE_SDECIMAL:
        value = LocaleItem(LC_NUMERIC_MASK, RADIXCHAR, ".");
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return CopyOut(value, buffer, size);
}

int WINAPI GetDateFormatA(LCID, DWORD, const SYSTEMTIME* date, LPCSTR format, LPSTR out, int size)
{
    static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    SYSTEMTIME today;
    if (!date) {
        GetLocalTime(&today);
        date = &today;
    }
    // Month and weekday index the name tables below, so both are checked even when the format uses
    // only numbers.
    if (!format || size < 0 || (size > 0 && !out) || date->wMonth < 1 || date->wMonth > 12 || date->wDayOfWeek > 6) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text;
    for (const char* p = format; *p;) {
        const char c = *p;
        size_t run = 1;
        // Stops at the end of the format by itself, as c is never the terminating zero.
        while (p[run] == c)
            ++run;
        char number[16];
        // Quoted text is copied as it stands, so the letters in 'day' are not read as fields.
        // Without a closing quote the rest of the format is literal.
        if (c == '\'') {
            const char* end = strchr(p + 1, '\'');
            text.append(p + 1, end ? size_t(end - p - 1) : strlen(p + 1));
            p = end ? end + 1 : p + strlen(p);
            continue;
        }
        if (c == 'd') {
            if (run <= 2) {
                snprintf(number, sizeof number, run == 1 ? "%u" : "%02u", date->wDay);
                text += number;
            } else {
                // Three letters give the first three of the name, "Wed"; four or more give all of
                // it.
                text += run == 3 ? std::string(kDays[date->wDayOfWeek], 3) : kDays[date->wDayOfWeek];
            }
        } else if (c == 'M') {
            if (run <= 2) {
                snprintf(number, sizeof number, run == 1 ? "%u" : "%02u", date->wMonth);
                text += number;
            } else {
                text += run == 3 ? std::string(kMonths[date->wMonth - 1], 3) : kMonths[date->wMonth - 1];
            }
        } else if (c == 'y') {
            // For 2005, "y" gives 5, "yy" gives 05, and three or more give 2005.
            if (run == 1)
                snprintf(number, sizeof number, "%u", date->wYear % 100);
            else if (run == 2)
                snprintf(number, sizeof number, "%02u", date->wYear % 100);
            else
                snprintf(number, sizeof number, "%u", date->wYear);
            text += number;
        } else {
            text.append(run, c);
        }
        p += run;
    }
    const int needed = int(text.size()) + 1;
    if (size == 0)
        return needed;
    if (needed > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(out, text.c_str(), size_t(needed));
    return needed;
}
