// The reader of /proc process records. The input holds up to three parts
// separated by 0xFF bytes: a stat text, a cmdline (NUL-separated arguments)
// and the target of an exe link. A record that parses must keep its name
// inside the text it came from and its fields in range.
#include <platform_process.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        const size_t cut = all.find('\xFF');
        parts[i] = all.substr(0, cut);
        all = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    }
    platform_process::ProcessRecord record;
    if (platform_process::ParseProcessStat(parts[0], record)) {
        if (record.shortName.size() > parts[0].size() || parts[0].find(record.shortName) == std::string_view::npos)
            std::abort();
        if (record.waitStatus > 0xFFFF || (record.waitStatus >= 0 && record.state != 'Z'))
            std::abort();
    }
    // The name is a piece of one of its sources, never more.
    const std::string name = platform_process::ExecutableName(parts[2], parts[1], record.shortName);
    if (parts[2].find(name) == std::string_view::npos && parts[1].find(name) == std::string_view::npos &&
        name != record.shortName)
        std::abort();
    return 0;
}
