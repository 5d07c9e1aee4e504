// The Windows C-runtime behaviour the engine relies on: the 15-bit rand()
// (RAND_MAX 32767, per-thread seed 1), the legacy _vsnprintf overflow rule,
// fopen_s with Windows path forms, aligned allocation and case-blind compares.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

// Our rand() replaces the C library's for the whole process (the platform
// library is linked before libc), so every rand() in the program is the
// Windows generator.
#undef RAND_MAX
#define RAND_MAX 0x7fff

extern "C" {
int rand(void) noexcept;
void srand(unsigned seed) noexcept;
}

// Formats at most count characters. A result longer than count gives -1 (the
// buffer holds the first count characters, unterminated); exactly count
// characters are written without a terminator and count is returned.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int _snprintf(char* buffer, size_t count, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// fopen with "\" separators and case-blind look-up of a path whose exact case
// does not exist; the "t" mode letter is accepted. Returns 0 or errno.
int fopen_s(FILE** file, const char* path, const char* mode);
// The same path mapping, as a plain fopen.
FILE* w32_fopen(const char* path, const char* mode);
// Maps a Windows-form path to the Linux file it names ("\" -> "/", case-blind
// match of each component that does not exist with its exact case).
std::string w32_map_path(const char* path);

void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* memory);
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t n);
#define stricmp _stricmp
#define strnicmp _strnicmp
