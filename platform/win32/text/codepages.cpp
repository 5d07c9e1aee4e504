// Code-page conversions between 8-bit text (UTF-8, Windows 1251 and 1252)
// and wide text (one Unicode code point per WCHAR), with the Windows rules
// for lengths, terminators, too-small buffers and unmappable characters.
#include "winbase.h"
#include "winnls.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bytes 0x80..0x9F of 1252; the rest of its upper half is Latin-1. The five
// holes map to the C1 control of the same value, as Windows does.
const uint16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Bytes 0x80..0xBF of 1251; 0xC0..0xFF are U+0410..U+044F.
const uint16_t k1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Expects cp to be 1251 or 1252 already: any value but 1252 is read as 1251. In 1251 byte 0xFF
// gives 0x0410 + 0x3F = U+044F; in 1252 byte 0xE9 stays U+00E9.
uint32_t FromSingleByte(UINT cp, unsigned char b)
{
    if (b < 0x80)
        return b;
    if (cp == 1252)
        return b < 0xA0 ? k1252High[b - 0x80] : b;
    return b < 0xC0 ? k1251High[b - 0x80] : 0x0410u + (b - 0xC0u);
}

// -1 when the code point has no byte in the page.
int ToSingleByte(UINT cp, uint32_t c)
{
    if (c < 0x80)
        return static_cast<int>(c);
    // Searches the upper half through FromSingleByte, so both directions share the same tables and
    // cannot disagree. U+20AC is found at 0x88 in 1251 and at 0x80 in 1252.
    for (int b = 0x80; b < 0x100; ++b)
        if (FromSingleByte(cp, static_cast<unsigned char>(b)) == c)
            return b;
    return -1;
}

// Turns the two aliases into a concrete page. Other values pass through unchanged, even unknown
// ones, so callers still have to ask Supported.
UINT Resolve(UINT cp)
{
    if (cp == CP_ACP || cp == CP_OEMCP)
        return GetACP();
    return cp;
}

bool Supported(UINT cp)
{
    return cp == CP_UTF8 || cp == 1251 || cp == 1252;
}

// Decodes one UTF-8 sequence; false (and one byte consumed) when malformed.
bool DecodeUtf8(const unsigned char* s, size_t n, size_t& used, uint32_t& c)
{
    const unsigned char b = s[0];
    // Set before any check, so a failed sequence advances the caller by one byte and decoding
    // resumes at the next. E2 82 41 thus yields two failures and then the letter A.
    used = 1;
    size_t extra;
    uint32_t min;
    if (b < 0x80) {
        c = b;
        return true;
    } else if ((b & 0xE0) == 0xC0) {
        extra = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, c = b & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // The sequence is cut off by the end of the input; checking here keeps the loop below from
    // reading past n.
    if (extra >= n)
        return false;
    for (size_t i = 1; i <= extra; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return false;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (s[i] & 0x3F);
    }
    // Refuses overlong forms, such as C0 80 for zero, as well as surrogates and values beyond the
    // Unicode range.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    used = extra + 1;
    return true;
}

void EncodeUtf8(uint32_t c, std::string& out)
{
    // Values that UTF-8 cannot carry become the replacement character, so encoding has no failure
    // to report.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

// The environment is read on each call. An unset or unsupported value falls back to 1252, so the
// result is a page that Supported accepts.
UINT WINAPI GetACP(void)
{
    if (const char* env = getenv("W32_ACP")) {
        const unsigned long cp = strtoul(env, nullptr, 10);
        if (cp == 1251 || cp == 1252 || cp == CP_UTF8)
            return static_cast<UINT>(cp);
    }
    return 1252;
}

// Tests the number as given, without Resolve, so the alias CP_ACP is not valid here.
BOOL WINAPI IsValidCodePage(UINT codePage)
{
    return Supported(codePage) ? TRUE : FALSE;
}

// Converts into a temporary string first, so target stays untouched on every failure. A
// targetLength of 0 asks only for the number of WCHARs needed.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR target,
                               int targetLength)
{
    const UINT cp = Resolve(codePage);
    if (!Supported(cp) || !source || sourceLength == 0 || sourceLength < -1 || targetLength < 0 ||
        (targetLength > 0 && !target)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is counted and converted like any other character; with an explicit
    // length none is added.
    const size_t n = sourceLength == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
    std::wstring out;
    // Each step consumes at least one byte and appends one character, so n is an upper bound.
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        if (cp == CP_UTF8) {
            size_t used;
            uint32_t c;
            if (!DecodeUtf8(s + i, n - i, used, c)) {
                // In strict mode one bad sequence fails the whole call; otherwise each rejected
                // byte becomes U+FFFD.
                if (flags & MB_ERR_INVALID_CHARS) {
                    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                    return 0;
                }
                c = 0xFFFD;
            }
            out += static_cast<wchar_t>(c);
            i += used;
        } else {
            out += static_cast<wchar_t>(FromSingleByte(cp, s[i++]));
        }
    }
    const int count = static_cast<int>(out.size());
    if (targetLength == 0)
        return count;
    if (count > targetLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // This raw copy relies on WCHAR having the same size as wchar_t.
    std::memcpy(target, out.data(), out.size() * sizeof(WCHAR));
    return count;
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR source, int sourceLength, LPSTR target,
                               int targetLength, LPCSTR defaultChar, LPBOOL usedDefaultChar)
{
    const UINT cp = Resolve(codePage);
    // UTF-8 refuses both default-character arguments, because in that page no character is ever
    // replaced by the default.
    if (!Supported(cp) || !source || sourceLength == 0 || sourceLength < -1 || targetLength < 0 ||
        (targetLength > 0 && !target) || (cp == CP_UTF8 && (defaultChar || usedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    if (sourceLength == -1) {
        while (source[n])
            ++n;
        // Counts the terminator too, so it is converted and included in the returned length.
        ++n;
    } else {
        n = static_cast<size_t>(sourceLength);
    }
    std::string out;
    // Only a starting size: one character can take up to four bytes in UTF-8, and the string grows
    // as needed.
    out.reserve(n);
    bool usedDefault = false;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(source[i]);
        if (cp == CP_UTF8) {
            EncodeUtf8(c, out);
        } else {
            const int b = ToSingleByte(cp, c);
            if (b < 0) {
                // Only the first byte of defaultChar is used.
                out += defaultChar ? *defaultChar : '?';
                usedDefault = true;
            } else {
                out += static_cast<char>(b);
            }
        }
    }
    // Stored before the length checks, so a caller that only asks for the size, or whose buffer is
    // too small, still learns whether characters were replaced.
    if (usedDefaultChar)
        *usedDefaultChar = usedDefault ? TRUE : FALSE;
    const int count = static_cast<int>(out.size());
    if (targetLength == 0)
        return count;
    if (count > targetLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(target, out.data(), out.size());
    return count;
}
