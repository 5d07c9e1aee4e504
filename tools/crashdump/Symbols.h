// Function names from an ELF file's symbol tables (.symtab, else .dynsym),
// for addresses of an image loaded at a known base.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The whole of a regular file. False, with what went wrong, for a file that
// cannot be opened or read, or that is no regular file (a directory, ...).
bool ReadRegularFile(const std::string& path, std::string& bytes, std::string& error);

class ElfSymbols {
public:
    // False when the file cannot be read or is no 64-bit ELF file.
    bool Load(const std::string& path);
    // The build id of the file's note; empty when it has none.
    const std::vector<uint8_t>& BuildId() const { return m_buildId; }
    // The function that holds `address` of an image mapped at `base`, with
    // the offset into it ("name+0x1c"); empty when none does.
    std::string Name(uint64_t base, uint64_t address) const;

private:
    struct Function {
        uint64_t start, size;
        std::string name;
    };
    std::vector<Function> m_functions;  // by start
    std::vector<uint8_t> m_buildId;
    uint64_t m_firstLoad = 0;
};
