// How a program's compiled-in resources reach the resource functions: the
// source file that the resource compiler (tools/rc) generates calls
// RegisterResources from a static initialiser. The tables and their bytes
// must live for the whole process.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform_resources {

struct Resource {
    // A type or name is either text (upper case, as the resource compiler
    // stores it) or an integer id (text null).
    const char* typeName;
    uint16_t typeId;
    const char* name;
    uint16_t id;
    const void* data;
    uint32_t size;
};

void RegisterResources(const Resource* table, size_t count);

}  // namespace platform_resources
