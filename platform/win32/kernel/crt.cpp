// The Windows C-runtime behaviour of crt.h.
#include "crt.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {
// The Windows generator keeps its seed per thread, starting at 1.
thread_local unsigned t_holdrand = 1;
}

extern "C" int rand(void) noexcept
{
    // Unsigned arithmetic wraps modulo 2^32, so overflow is well defined. From the starting seed 1
    // the state becomes 2745024, and its bits 16 to 30 give 41 as the first result.
    t_holdrand = t_holdrand * 214013u + 2531011u;
    return static_cast<int>((t_holdrand >> 16) & 0x7fff);
}

extern "C" void srand(unsigned seed) noexcept
{
    t_holdrand = seed;
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args)
{
    // Measuring consumes a va_list, so it runs on a copy and leaves args intact for the real
    // formatting pass.
    va_list measure;
    va_copy(measure, args);
    const int needed = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0)
        return -1;
    const size_t length = static_cast<size_t>(needed);
    // Strictly less, so the terminator fits too. With count 4, "abc" is terminated and returns 3,
    // "abcd" fills the buffer unterminated and returns 4, and "abcde" stores "abcd" and returns
    // -1.
    if (length < count)
        return vsnprintf(buffer, count, format, args);
    // Too long for a terminator: copy what fits, unterminated, as Windows does.
    std::vector<char> whole(length + 1);
    vsnprintf(whole.data(), whole.size(), format, args);
    if (count > 0)
        std::memcpy(buffer, whole.data(), count);
    return length == count ? static_cast<int>(count) : -1;
}

int _snprintf(char* buffer, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = _vsnprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

FILE* w32_fopen(const char* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;
    // Drop the text-mode letter: Linux stdio has no text mode.
    char plain[8] = {};
    size_t n = 0;
    // The bound keeps the last byte of the zeroed array as terminator, so at most seven letters
    // are kept; "rt" becomes "r".
    for (const char* m = mode; *m && n + 1 < sizeof plain; ++m)
        if (*m != 't')
            plain[n++] = *m;
    return std::fopen(w32_map_path(path).c_str(), plain);
}

int fopen_s(FILE** file, const char* path, const char* mode)
{
    if (!file)
        return EINVAL;
    *file = w32_fopen(path, mode);
    // A null path or mode fails without setting errno, so ENOENT keeps a failure from being
    // reported as 0.
    return *file ? 0 : (errno ? errno : ENOENT);
}

void* _aligned_malloc(size_t size, size_t alignment)
{
    // posix_memalign rejects alignments smaller than a pointer, so small requests are raised.
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    void* memory = nullptr;
    // A zero size asks for one byte, so that a null result means failure alone.
    if (posix_memalign(&memory, alignment, size ? size : 1) != 0)
        return nullptr;
    return memory;
}

void _aligned_free(void* memory)
{
    std::free(memory);
}

int _stricmp(const char* a, const char* b)
{
    return strcasecmp(a, b);
}

int _strnicmp(const char* a, const char* b, size_t n)
{
    return strncasecmp(a, b, n);
}
