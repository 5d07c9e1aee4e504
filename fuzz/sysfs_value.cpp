// Fuzz target: the cpufreq value reader.
#include <w32_sysinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unsigned long khz = 0;
    const char* text = reinterpret_cast<const char*>(data);
    if (!W32ParseSysfsKhz(text, size, &khz))
        return 0;
    // What is taken is the decimal number the text spells.
    std::string digits(text, size);
    if (!digits.empty() && digits.back() == '\n')
        digits.pop_back();
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        std::to_string(khz) != digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1)))
        abort();
    return 0;
}
