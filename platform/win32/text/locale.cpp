// Locale information from the POSIX locale of the environment (LC_ALL,
// LC_TIME / LC_NUMERIC, LANG), read without changing the process locale.
#include "winbase.h"
#include "winnls.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string>

namespace {

std::string LocaleItem(int categoryMask, nl_item item, const char* fallback)
{
    locale_t loc = newlocale(categoryMask, "", static_cast<locale_t>(0));
    if (!loc)
        return fallback;  // an unknown locale name: the C locale's answer
    const std::string value = nl_langinfo_l(item, loc);
    freelocale(loc);
    return value;
}

// A time format shows a 24-hour clock unless it uses the 12-hour hour.
std::string TwentyFourHour()
{
    const std::string format = LocaleItem(LC_TIME_MASK, T_FMT, "%H:%M:%S");
    const bool twelve = format.find("%I") != std::string::npos || format.find("%l") != std::string::npos ||
                        format.find("%r") != std::string::npos;
    return twelve ? "0" : "1";
}

}  // namespace

int WINAPI GetLocaleInfoA(LCID, LCTYPE type, LPSTR buffer, int size)
{
    std::string value;
    switch (type) {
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
