// Local memory blocks over the C heap.
#include "winbase.h"

#include <cstdlib>
#include <cstring>

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes)
{
    void* block = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!block)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

LPVOID WINAPI LocalLock(HLOCAL memory) { return memory; }

// A fixed block is never locked: FALSE with no error, as on Windows.
BOOL WINAPI LocalUnlock(HLOCAL memory)
{
    SetLastError(memory ? NO_ERROR : ERROR_INVALID_HANDLE);
    return FALSE;
}

HLOCAL WINAPI LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}
