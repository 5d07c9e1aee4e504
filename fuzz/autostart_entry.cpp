// Fuzz target: the autostart entry reader. Any text is read or refused; a
// command line read from it writes an entry that reads back the same.
#include <platform_autostart.h>
#include <platform_process.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string command;
    if (!platform_autostart::ParseEntry(text, command))
        return 0;
    std::string again;
    if (!platform_autostart::ParseEntry(platform_autostart::BuildEntry("entry", command), again))
        abort();
    const bool empty = platform_process::SplitCommandLine(command.c_str()).empty();
    if (again != (empty ? std::string() : command))
        abort();
    return 0;
}
