// Fuzz target: the crash dump reader.
#include <w32_dumpfile.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    w32dump::Dump dump;
    std::string error;
    if (!w32dump::Read(data, size, dump, error)) {
        if (error.empty())
            abort();
        return 0;
    }
    // Nothing read can be larger than the file it came from.
    if (dump.memory.size() > size || dump.stack.size() * 8 > size || dump.registers.size() * 16 > size ||
        dump.product.size() > 64 || dump.version.size() > 32 || dump.buildHash.size() > 64)
        abort();
    for (const w32dump::Module& m : dump.modules)
        if (m.buildId.size() > 255 || m.path.size() > 65535)
            abort();
    return 0;
}
