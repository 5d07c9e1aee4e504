// Code-page conversions: the single-byte tables against the C library's own
// converters, UTF-8 in both directions, and the Windows length rules.
#include <windows.h>

#include <gtest/gtest.h>

#include <iconv.h>
#include <string>

namespace {

// The code point of one byte by the C library, or 0 when it has none.
uint32_t LibraryDecode(const char* charset, unsigned char byte)
{
    // The target charset comes first. Naming the byte order keeps iconv from writing a byte order
    // mark, so one character fills exactly the four bytes of `out`.
    iconv_t cd = iconv_open("UTF-32LE", charset);
    // iconv_open reports failure as (iconv_t)-1, not null. A charset the library lacks then looks
    // like a table full of holes, which the caller's count of compared bytes catches.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return 0;
    char in[1] = {static_cast<char>(byte)};
    uint32_t out = 0;
    char* inp = in;
    char* outp = reinterpret_cast<char*>(&out);
    size_t inLeft = 1, outLeft = 4;
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? 0 : out;
}

TEST(CodePages, SingleByteTablesAgreeWithTheCLibrary)
{
    for (UINT cp : {1251u, 1252u}) {
        const std::string charset = "CP" + std::to_string(cp);
        int compared = 0;
        // Byte 0 is left out because it decodes to 0, the value LibraryDecode returns for "no
        // character".
        for (int b = 1; b < 256; ++b) {
            const uint32_t expected = LibraryDecode(charset.c_str(), static_cast<unsigned char>(b));
            const char in = static_cast<char>(b);
            WCHAR wide = 0;
            // This runs before holes are skipped, so a byte the C library cannot decode must still
            // give exactly one wide character here.
            ASSERT_EQ(MultiByteToWideChar(cp, 0, &in, 1, &wide, 1), 1);
            if (expected == 0)
                continue;  // a hole in the library's table
            ++compared;
            EXPECT_EQ(static_cast<uint32_t>(wide), expected) << "cp " << cp << " byte " << b;
            // And back to the same byte.
            char back = 0;
            ASSERT_EQ(WideCharToMultiByte(cp, 0, &wide, 1, &back, 1, nullptr, nullptr), 1);
            EXPECT_EQ(static_cast<unsigned char>(back), b) << "cp " << cp;
        }
        // 255 bytes are tried, so at most five may be holes. An unknown charset would compare none
        // and fail here instead of passing with nothing checked.
        EXPECT_GE(compared, 250) << "the C library lacks " << charset;
    }
}

TEST(CodePages, Utf8ToCodePagesAndBack)
{
    struct Case {
        const char* utf8;
        UINT cp;
        std::string bytes;
    };
    // A hex escape takes in every hex digit that follows, so "\xdf" "e" is split in two; joined,
    // the e would become part of the escape.
    const Case cases[] = {
        {"Größe", 1252, "Gr\xf6\xdf" "e"},
        {"Привет", 1251, "\xcf\xf0\xe8\xe2\xe5\xf2"},
        {"€ ёЁ", 1251, "\x88 \xb8\xa8"},
        {"ASCII", 1252, "ASCII"},
    };
    for (const Case& c : cases) {
        WCHAR wide[64];
        // A length of -1 converts up to and including the terminator, so n counts it: "Größe"
        // gives 6.
        const int n = MultiByteToWideChar(CP_UTF8, 0, c.utf8, -1, wide, 64);
        ASSERT_GT(n, 0) << c.utf8;
        char narrow[64];
        const int m = WideCharToMultiByte(c.cp, 0, wide, -1, narrow, 64, nullptr, nullptr);
        // Asserted before `narrow` is read as a string, since a failed call would leave no
        // terminator to stop at. "€ ёЁ" is four bytes in 1251, so m is 5.
        ASSERT_EQ(m, static_cast<int>(c.bytes.size()) + 1) << c.utf8;  // the terminator is counted
        EXPECT_EQ(std::string(narrow), c.bytes) << c.utf8;

        WCHAR again[64];
        // The way back must give the same count n, because each character in these cases is one
        // byte in its code page and one UTF-16 unit.
        ASSERT_EQ(MultiByteToWideChar(c.cp, 0, narrow, -1, again, 64), n);
        char utf8[64];
        ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, again, -1, utf8, 64, nullptr, nullptr), 0);
        EXPECT_STREQ(utf8, c.utf8);
    }
}

TEST(CodePages, LengthRulesAndUnmappableCharacters)
{
    // Size query, explicit lengths without terminator, a buffer too small.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9llo", -1, nullptr, 0), 6);
    // Three bytes are h and the two-byte é, hence two units. With an explicit length no terminator
    // is added or counted.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9llo", 3, nullptr, 0), 2);
    WCHAR small[2];
    // Cleared first so that an error left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    // "hello" needs six units with its terminator; two are offered, and the result is 0 rather
    // than a partial count.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "hello", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A source length of 0 is refused, not treated as an empty string.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "x", 0, small, 2), 0);
    EXPECT_EQ(MultiByteToWideChar(437, 0, "x", 1, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Malformed UTF-8: U+FFFD, or failure when asked to be strict.
    WCHAR w[8];
    // The lone 0xFF becomes one U+FFFD and its neighbours survive, so three bytes give three
    // units. The literal is split because b is a hex digit.
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xff" "b", 3, w, 8), 3);
    EXPECT_EQ(w[1], static_cast<WCHAR>(0xFFFD));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff" "b", 3, w, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xc0\xaf", 2, w, 8), 2);  // overlong: two bad bytes

    // A Cyrillic letter has no byte in 1252.
    const WCHAR cyrillic[] = {L'a', 0x0416, L'b'};
    char out[8];
    BOOL usedDefault = FALSE;
    // With no default character given, '?' stands in and the flag reports it. The explicit length
    // leaves `out` unterminated, which is why the strings below are built with a length of 3.
    ASSERT_EQ(WideCharToMultiByte(1252, 0, cyrillic, 3, out, 8, nullptr, &usedDefault), 3);
    EXPECT_EQ(std::string(out, 3), "a?b");
    EXPECT_TRUE(usedDefault);
    ASSERT_EQ(WideCharToMultiByte(1252, 0, cyrillic, 3, out, 8, "#", nullptr), 3);
    EXPECT_EQ(std::string(out, 3), "a#b");
    // UTF-8 can encode all three characters, yet the call must fail: a default character is not
    // accepted for that code page.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, cyrillic, 3, out, 8, "#", nullptr), 0);

    // CP_ACP follows W32_ACP.
    setenv("W32_ACP", "1251", 1);
    // The variable changes twice within one process and GetACP must follow both times, so a value
    // remembered from the first call would fail here.
    EXPECT_EQ(GetACP(), 1251u);
    const char ya = '\xff';
    // Byte 0xFF tells the two tables apart: я (U+044F) in 1251, ÿ (U+00FF) in 1252.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, &ya, 1, w, 8), 1);
    EXPECT_EQ(w[0], static_cast<WCHAR>(0x044F));
    unsetenv("W32_ACP");
    EXPECT_EQ(GetACP(), 1252u);
}

TEST(Locale, TwentyFourHourClockFollowsTheTimeFormat)
{
    struct Case {
        const char* locale;
        const char* expected;
    };
    // C has "%H:%M:%S"; en_US (when installed) uses "%r"; an unknown name is the C locale.
    const Case cases[] = {{"C", "1"}, {"no_SUCH.locale", "1"}};
    for (const Case& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        // Room for one digit and its terminator, which is also the count of 2 the call returns.
        char buf[2];
        ASSERT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, buf, sizeof buf), 2) << c.locale;
        EXPECT_STREQ(buf, c.expected) << c.locale;
    }
    if (newlocale(LC_TIME_MASK, "en_US.UTF-8", static_cast<locale_t>(0))) {
        setenv("LC_ALL", "en_US.UTF-8", 1);
        char buf[2];
        ASSERT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, buf, sizeof buf), 2);
        // "%r" is the twelve-hour clock with its AM/PM mark, so the answer turns to "0".
        EXPECT_STREQ(buf, "0");
    }
    unsetenv("LC_ALL");
    char tiny[1];
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, tiny, 1), 0);
    // A null buffer of size 0 asks for the needed size, whereas the one-byte buffer above is a
    // failure.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, nullptr, 0), 2);
}

}  // namespace
