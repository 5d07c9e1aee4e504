// Fuzz target: the os-release name reader.
#include <w32_sysinfo.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = W32OsReleaseName(reinterpret_cast<const char*>(data), size);
    // The name is one line's value: never longer than the input, never a line feed.
    if (name.size() > size || name.find('\n') != std::string::npos)
        abort();
    return 0;
}
