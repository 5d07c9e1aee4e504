// The user's language and nation from the locale variables of the environment.
#include <winbase.h>
#include <winnls.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Sets LC_ALL, LC_MESSAGES and LANG for one case and puts them back after.
class LocaleVariables {
public:
    // All three old values are saved before the first one is changed. A null argument unsets its
    // variable, so settings of the machine running the test cannot leak into a case.
    LocaleVariables(const char* all, const char* messages, const char* lang)
    {
        for (int i = 0; i < 3; ++i) {
            const char* old = std::getenv(kNames[i]);
            // Copied into a string because the pointer from getenv may stop being valid once
            // setenv changes the variable.
            m_saved[i] = old ? old : "";
            m_had[i] = old != nullptr;
        }
        Set("LC_ALL", all);
        Set("LC_MESSAGES", messages);
        Set("LANG", lang);
    }
    // m_had keeps a variable that was unset apart from one that was set but empty; both have an
    // empty string in m_saved.
    ~LocaleVariables()
    {
        for (int i = 0; i < 3; ++i)
            Set(kNames[i], m_had[i] ? m_saved[i].c_str() : nullptr);
    }

private:
    static void Set(const char* name, const char* value)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string m_saved[3];
    bool m_had[3] = {};
};

std::string LanguageName(LCID locale)
{
    // Sixteen bytes leave ample room for a language code, so "(none)" stands for a locale without
    // a language name, not for a short buffer.
    char name[16] = {};
    return GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, name, sizeof name) ? name : "(none)";
}

// The two markers keep the steps apart: "(none)" when the environment yields no nation, "(failed)"
// when an id was given but its two-letter code could not be read.
std::string Nation()
{
    const GEOID id = GetUserGeoID(GEOCLASS_NATION);
    if (id == GEOID_NOT_AVAILABLE)
        return "(none)";
    char iso[8] = {};
    return GetGeoInfoA(id, GEO_ISO2, iso, sizeof iso, 0) ? iso : "(failed)";
}

TEST(Locale, LanguageAndNationFromTheEnvironment)
{
    struct Case {
        const char *all, *messages, *lang;
        LANGID language;
        const char* languageName;
        const char* nation;
    };
    // Language and nation are separate answers. de_AT gives 0x0407, the same id as de_1, and only
    // the nation says AT; xx_YY has no known language but still yields YY.
    const Case cases[] = {
        {nullptr, nullptr, "de_AT.UTF-8", 0x0407, "de", "AT"},
        {nullptr, nullptr, "en_US.UTF-8", 0x0409, "en", "US"},
        {nullptr, "fr_CA.UTF-8", "de_DE.UTF-8", 0x040C, "fr", "CA"},   // LC_MESSAGES before LANG
        {"pt_BR.UTF-8", "fr_CA.UTF-8", "de_DE.UTF-8", 0x0416, "pt", "BR"},  // LC_ALL first
        {nullptr, nullptr, "sv_FI@euro", 0x041D, "sv", "FI"},
        {nullptr, nullptr, "ru", 0x0419, "ru", "(none)"},              // no territory
        {nullptr, nullptr, "C", LOCALE_CUSTOM_UI_DEFAULT, "(none)", "(none)"},
        {nullptr, nullptr, "POSIX", LOCALE_CUSTOM_UI_DEFAULT, "(none)", "(none)"},
        {nullptr, nullptr, nullptr, LOCALE_CUSTOM_UI_DEFAULT, "(none)", "(none)"},
        {nullptr, nullptr, "xx_YY.UTF-8", LOCALE_CUSTOM_UNSPECIFIED, "(none)", "YY"},  // unknown language
        {nullptr, nullptr, "de_1.UTF-8", 0x0407, "de", "(none)"},      // not a two-letter nation
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the environment is restored before the next case sets
        // its own.
        LocaleVariables variables(c.all, c.messages, c.lang);
        // `lang` and `messages` may be null, from which a std::string must not be built.
        const std::string label = std::string(c.lang ? c.lang : "(unset)") + " / " + (c.messages ? c.messages : "");
        EXPECT_EQ(GetUserDefaultUILanguage(), c.language) << label;
        // The name is asked for by the explicit id and by LOCALE_USER_DEFAULT; both must lead to
        // the same language, also for the custom ids that have no name.
        EXPECT_EQ(LanguageName(GetUserDefaultUILanguage()), c.languageName) << label;
        EXPECT_EQ(LanguageName(LOCALE_USER_DEFAULT), c.languageName) << label;
        EXPECT_EQ(Nation(), c.nation) << label;
    }
}

TEST(Locale, GeoInformationRefusesWhatItDoesNotKnow)
{
    char iso[8] = {};
    EXPECT_EQ(GetGeoInfoA(GEOID_NOT_AVAILABLE, GEO_ISO2, iso, sizeof iso, 0), 0);
    EXPECT_EQ(GetGeoInfoA(244, GEO_ISO2, iso, sizeof iso, 0), 0);
    LocaleVariables variables(nullptr, nullptr, "it_IT.UTF-8");
    // The id is taken from the environment set just above, so the test needs no number for Italy.
    const GEOID italy = GetUserGeoID(GEOCLASS_NATION);
    // The class is checked even though a nation is available: 0 is not GEOCLASS_NATION.
    EXPECT_EQ(GetUserGeoID(0), GEOID_NOT_AVAILABLE);
    EXPECT_EQ(GetGeoInfoA(italy, GEO_ISO2, nullptr, 0, 0), 3);  // the size with its zero
    // "IT" fits in two bytes but its terminator does not, so the call fails instead of cutting the
    // text.
    EXPECT_EQ(GetGeoInfoA(italy, GEO_ISO2, iso, 2, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace

TEST(DateFormat, PicturesAndBufferRules)
{
    // The fields run year, month, day of week, day: 4 is Thursday (Sunday is 0) and 5 is the day
    // of the month.
    const SYSTEMTIME st{2026, 3, 4, 5, 7, 8, 9, 0};  // Thursday 5 March 2026
    struct Case {
        const char* picture;
        const char* text;
    };
    // Quoted text is copied without its quotes, and an unclosed quote runs to the end of the
    // picture. An empty picture is valid and gives an empty text with a count of 1.
    const Case cases[] = {
        {"ddMMyy", "050326"},          {"d.M.y", "5.3.26"},          {"yyyy-MM-dd", "2026-03-05"},
        {"ddd, dd MMM", "Thu, 05 Mar"}, {"dddd MMMM", "Thursday March"}, {"'day' d", "day 5"},
        {"'unclosed", "unclosed"},     {"", ""},
    };
    for (const Case& c : cases) {
        char out[64] = {};
        EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, c.picture, out, sizeof out),
                  int(std::strlen(c.text)) + 1)
            << c.picture;
        EXPECT_STREQ(out, c.text) << c.picture;
    }
    // Six bytes hold the digits of "050326" but not the terminator, so the size query gives 7 and
    // the real call fails.
    char small[6];
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, "ddMMyy", nullptr, 0), 7);
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, "ddMMyy", small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    SYSTEMTIME bad = st;
    bad.wMonth = 13;
    // The buffer would hold a month's short name, so the 0 comes from the month being out of
    // range.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &bad, "MMM", small, sizeof small), 0);
}
