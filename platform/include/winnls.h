// Win32 code pages and locale information.
// WCHAR is wchar_t here (32 bits), so "wide" text holds one Unicode code
// point per element; the conversions below are between that and 8-bit code
// pages: UTF-8 and the Windows single-byte pages 1251 and 1252. CP_ACP is
// 1252 unless the environment variable W32_ACP names 1251, 1252 or 65001.
#pragma once
#include "windef.h"
#include "winbase.h"

typedef DWORD LCID;
typedef DWORD LCTYPE;
typedef WORD LANGID;
typedef LONG GEOID;
typedef DWORD GEOTYPE;
typedef DWORD GEOCLASS;

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_ITIME 0x00000023
#define LOCALE_SDECIMAL 0x0000000E
#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_CUSTOM_DEFAULT 0x0C00
#define LOCALE_CUSTOM_UNSPECIFIED 0x1000
#define LOCALE_CUSTOM_UI_DEFAULT 0x1400

#define GEOCLASS_NATION 16
#define GEO_ISO2 4
#define GEOID_NOT_AVAILABLE (-1)

UINT WINAPI GetACP(void);
BOOL WINAPI IsValidCodePage(UINT codePage);
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR target,
                               int targetLength);
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR target,
                               int targetLength, LPCSTR defaultChar, LPBOOL usedDefaultChar);
// LOCALE_ITIME ("1" for a 24-hour clock, from the time format of LC_TIME),
// LOCALE_SDECIMAL, and LOCALE_SISO639LANGNAME of a language identifier (or of
// the user's language for LOCALE_USER_DEFAULT).
int WINAPI GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR buffer, int size);
// The user's interface language from the language of LC_ALL, LC_MESSAGES or
// LANG (the first that is set): the language's primary identifier with the
// default sub-language; "C", "POSIX" or none give LOCALE_CUSTOM_UI_DEFAULT,
// a language the layer does not know LOCALE_CUSTOM_UNSPECIFIED.
LANGID WINAPI GetUserDefaultUILanguage(void);
// The user's nation from the territory of the same variable ("de_AT" gives
// Austria). The identifiers are the layer's own: they only go back into
// GetGeoInfoA. GEOID_NOT_AVAILABLE without a territory.
GEOID WINAPI GetUserGeoID(GEOCLASS geoClass);
// GEO_ISO2: the nation's two-letter ISO 3166 name.
int WINAPI GetGeoInfoA(GEOID location, GEOTYPE type, LPSTR data, int size, LANGID language);

// Dates by picture: "d", "dd", "ddd", "dddd", "M", "MM", "MMM", "MMMM",
// "y", "yy", "yyyy", text in single quotes and any other character as it
// stands; day and month names in English. A null date is today (local
// time). Returns the characters written with the terminator, or the size
// needed when `size` is 0; 0 with ERROR_INSUFFICIENT_BUFFER when too small.
int WINAPI GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR out, int size);
