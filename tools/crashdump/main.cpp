// crashdump FILE: prints a crash dump of the layer's format: the header, the
// exception, the registers, the stack trace with module and function where
// the module's file is at hand (and its build id matches), the modules and
// the size of the saved stack top. Exit status 0, 1 when the file is no
// crash dump, 2 on wrong usage.
#include "Symbols.h"

#include <w32_dumpfile.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

namespace {

// A code outside the table gives "unknown"; the caller prints the number beside the text, so
// nothing is lost.
const char* ExceptionName(uint32_t code)
{
    switch (code) {
    case 0xC0000005: return "access violation";
    case 0xC00000FD: return "stack overflow";
    case 0xC0000094: return "integer division by zero";
    case 0xC0000090: return "floating-point fault";
    case 0xC000001D: return "illegal instruction";
    case 0xC0000006: return "in-page error";
    case 0x40000015: return "abort";
    default: return "unknown";
    }
}

// Two lower-case digits per byte, leading zero kept: the bytes 0x0a 0xff give "0aff". The buffer
// holds the two digits and the terminator.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        text += b;
    }
    return text;
}

// The caller picks the stream: standard output when help was asked for, standard error when the
// arguments were wrong.
void Usage(FILE* out)
{
    std::fputs("usage: crashdump FILE\n"
               "Prints a crash dump written by the program's crash handler: header, exception,\n"
               "registers, stack trace (functions named where the module files are at hand),\n"
               "modules. Frames after the first few may come from a stack scan and be stale.\n",
               out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc != 2) {
        Usage(stderr);
        return 2;
    }
    std::string bytes, error;
    if (!ReadRegularFile(argv[1], bytes, error)) {
        std::fprintf(stderr, "crashdump: cannot read %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    w32dump::Dump dump;
    // The reader fills `dump` or says in `error` why the bytes are no dump. Printing starts only
    // after it succeeds, so a rejected file leaves standard output empty.
    if (!w32dump::Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), dump, error)) {
        std::fprintf(stderr, "crashdump: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const time_t when = time_t(dump.time);
    // The "?" stays when the time cannot be turned into a calendar date; the rest of the dump is
    // still printed.
    char stamp[64] = "?";
    tm utc{};
    if (gmtime_r(&when, &utc))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &utc);
    std::printf("product: %s %s (%s)\n", dump.product.c_str(), dump.version.c_str(), dump.buildHash.c_str());
    std::printf("time: %s\nprocess: %u, thread: %u\n", stamp, dump.processId, dump.threadId);
    std::printf("exception: %08x (%s), signal %u, code %d, address 0x%llx\n", dump.exceptionCode,
                ExceptionName(dump.exceptionCode), dump.signal, dump.signalCode,
                static_cast<unsigned long long>(dump.faultAddress));
    std::printf("registers:\n");
    for (const auto& [name, value] : dump.registers)
        std::printf("  %-6s 0x%016llx\n", name.c_str(), static_cast<unsigned long long>(value));

    std::map<size_t, ElfSymbols> symbols;  // by module index, loaded on first use
    // Remembers for each module whether its symbols may be used, failures included, so a missing
    // or mismatched file is tried once and not again for each frame.
    std::map<size_t, bool> usable;
    std::printf("stack:\n");
    for (size_t i = 0; i < dump.stack.size(); ++i) {
        const uint64_t address = dump.stack[i];
        std::string where = "?";
        for (size_t m = 0; m < dump.modules.size(); ++m) {
            const w32dump::Module& module = dump.modules[m];
            // The range is half open: an address equal to `end` lies outside the module. A frame
            // that no module holds keeps the "?".
            if (address < module.base || address >= module.end)
                continue;
            char offset[32];
            // This text stands unless a function is found: an address 0x1234 above the base prints
            // as the module's path followed by "+0x1234".
            std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(address - module.base));
            where = module.path + offset;
            if (!usable.count(m)) {
                ElfSymbols& s = symbols[m];
                // Load must come first, since it fills the build id that is compared. A file with
                // another id is a different build, and its symbols would put wrong names on the
                // frames. When the dump holds no id for the module, a successful load is enough.
                usable[m] = s.Load(module.path) && (module.buildId.empty() || s.BuildId() == module.buildId);
            }
            if (usable[m]) {
                // Name() takes the run-time base and address and adds the file's link address
                // itself. An empty result means no function covers the address, and then path and
                // offset remain; otherwise they follow the function's name in brackets.
                const std::string name = symbols[m].Name(module.base, address);
                if (!name.empty())
                    where = name + " (" + where + ")";
            }
            break;
        }
        std::printf("  #%-2zu 0x%016llx %s\n", i, static_cast<unsigned long long>(address), where.c_str());
    }
    std::printf("modules:\n");
    for (const w32dump::Module& m : dump.modules)
        std::printf("  0x%016llx-0x%016llx %s %s\n", static_cast<unsigned long long>(m.base),
                    static_cast<unsigned long long>(m.end), m.path.c_str(),
                    m.buildId.empty() ? "(no build id)" : Hex(m.buildId).c_str());
    // Only the size and start address of the saved stack memory are printed, not its contents.
    std::printf("stack top: %zu bytes from 0x%llx\n", dump.memory.size(),
                static_cast<unsigned long long>(dump.memoryStart));
    return 0;
}
