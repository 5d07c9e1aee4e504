// Compiler intrinsics the code uses: the processor identification
// instruction. On a processor without it every leaf answers zeros.
#pragma once

inline void __cpuid(int info[4], int leaf)
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(0));
    info[0] = int(a);
    info[1] = int(b);
    info[2] = int(c);
    info[3] = int(d);
#else
    (void)leaf;
    info[0] = info[1] = info[2] = info[3] = 0;
#endif
}
