// The crash dump file format of the layer, and its reader.
//
// Little-endian throughout. The file starts with the 8 bytes "W32CRASH",
// a u32 format version (1) and a u32 count of sections; then sections, each
// a u32 type, a u32 payload size and the payload:
//   1 header:    char product[64], version[32], buildHash[64] (zero-padded);
//                u64 unix time; u32 process id, thread id, signal; i32 signal
//                code; u64 fault address; u32 exception code
//   2 registers: u32 count, then count x (char name[8], u64 value)
//   3 stack:     u32 count, then count x u64 address (the fault first)
//   4 modules:   repeated: u64 base, u64 end, u8 build-id length, that many
//                bytes, u16 path length, that many bytes
//   5 memory:    u64 start address, then the bytes from there on
// Unknown section types are skipped; the reader never trusts a size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace w32dump {

constexpr char kMagic[8] = {'W', '3', '2', 'C', 'R', 'A', 'S', 'H'};
constexpr uint32_t kVersion = 1;
enum Section : uint32_t { kHeader = 1, kRegisters = 2, kStack = 3, kModules = 4, kMemory = 5 };

struct Module {
    uint64_t base = 0, end = 0;
    std::vector<uint8_t> buildId;
    std::string path;
};

struct Dump {
    std::string product, version, buildHash;
    uint64_t time = 0;
    uint32_t processId = 0, threadId = 0, signal = 0;
    int32_t signalCode = 0;
    uint64_t faultAddress = 0;
    uint32_t exceptionCode = 0;
    std::vector<std::pair<std::string, uint64_t>> registers;
    std::vector<uint64_t> stack;
    std::vector<Module> modules;
    uint64_t memoryStart = 0;
    std::vector<uint8_t> memory;
};

// False with a reason for anything that is not a well-formed dump.
bool Read(const uint8_t* data, size_t size, Dump& dump, std::string& error);

}  // namespace w32dump
