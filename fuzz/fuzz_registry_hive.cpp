// Fuzz target: the registry's hive text form.
#include "win32/registry/hive.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    w32reg::Key root;
    std::string error;
    if (!w32reg::Parse(text, root, error))
        return 0;
    // A parsed hive writes out to a text that parses to the same text again.
    const std::string once = w32reg::Serialise(root);
    w32reg::Key again;
    if (!w32reg::Parse(once, again, error) || w32reg::Serialise(again) != once)
        abort();
    return 0;
}
