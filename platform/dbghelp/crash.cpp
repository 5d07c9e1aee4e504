// Unhandled exceptions over POSIX signals: one handler for the fault
// signals, running on the thread's alternate stack, turns the signal into
// an exception record and a register context, calls the filter, and lets
// the signal take its default action afterwards. The first crashing thread
// wins; another thread that faults meanwhile waits for the end, and a fault
// inside the filter ends the process at once.
#include "dbghelp/crash.h"

#include <windows.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = 256 * 1024;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<long> g_crashingThread{0};
std::atomic<UINT> g_errorMode{0};

int g_signal = 0;
int g_signalCode = 0;
EXCEPTION_RECORD g_record;
CONTEXT g_context;
EXCEPTION_POINTERS g_pointers;

// Static TLS only: the handler must not reach the lazily allocated kind.
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t t_stackLow = 0;
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t t_stackHigh = 0;
__attribute__((tls_model("initial-exec"))) thread_local void* t_altStack = nullptr;

pthread_key_t g_altStackKey;
pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;

void FreeAltStack(void* stack)
{
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
    munmap(stack, kAltStackSize);
}

long ThreadId() { return syscall(SYS_gettid); }

DWORD CodeOf(int signal, int code, uintptr_t fault)
{
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        // A fault just below the thread's stack is its guard: the stack ran out.
        if (t_stackLow && fault < t_stackLow + 4096 && fault + 1024 * 1024 >= t_stackLow)
            return EXCEPTION_STACK_OVERFLOW;
        return signal == SIGBUS ? EXCEPTION_IN_PAGE_ERROR : EXCEPTION_ACCESS_VIOLATION;
    case SIGFPE:
        return code == FPE_INTDIV || code == FPE_INTOVF ? EXCEPTION_INT_DIVIDE_BY_ZERO : EXCEPTION_FLT_INVALID_OPERATION;
    case SIGILL:
        return EXCEPTION_ILLEGAL_INSTRUCTION;
    default:
        return STATUS_FATAL_APP_EXIT;
    }
}

void FillContext(const ucontext_t* uc)
{
    std::memset(&g_context, 0, sizeof g_context);
#if defined(__x86_64__)
    const greg_t* r = uc->uc_mcontext.gregs;
    g_context.Rax = ULONGLONG(r[REG_RAX]);
    g_context.Rcx = ULONGLONG(r[REG_RCX]);
    g_context.Rdx = ULONGLONG(r[REG_RDX]);
    g_context.Rbx = ULONGLONG(r[REG_RBX]);
    g_context.Rsp = ULONGLONG(r[REG_RSP]);
    g_context.Rbp = ULONGLONG(r[REG_RBP]);
    g_context.Rsi = ULONGLONG(r[REG_RSI]);
    g_context.Rdi = ULONGLONG(r[REG_RDI]);
    g_context.R8 = ULONGLONG(r[REG_R8]);
    g_context.R9 = ULONGLONG(r[REG_R9]);
    g_context.R10 = ULONGLONG(r[REG_R10]);
    g_context.R11 = ULONGLONG(r[REG_R11]);
    g_context.R12 = ULONGLONG(r[REG_R12]);
    g_context.R13 = ULONGLONG(r[REG_R13]);
    g_context.R14 = ULONGLONG(r[REG_R14]);
    g_context.R15 = ULONGLONG(r[REG_R15]);
    g_context.Rip = ULONGLONG(r[REG_RIP]);
    g_context.EFlags = DWORD(r[REG_EFL]);
#else
    (void)uc;
#endif
    g_context.ContextFlags = 1;
}

void DefaultActionAndRaise(int signal)
{
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    // Pending until the handler returns: a fault raised by kill() would not
    // come again by itself.
    syscall(SYS_tgkill, getpid(), ThreadId(), signal);
}

void Handler(int signal, siginfo_t* info, void* context)
{
    const long me = ThreadId();
    long expected = 0;
    if (!g_crashingThread.compare_exchange_strong(expected, me)) {
        if (expected == me) {
            // A fault inside the filter: nothing more can be done safely.
            DefaultActionAndRaise(signal);
            return;
        }
        for (;;) {
            const timespec second{1, 0};
            nanosleep(&second, nullptr);
        }
    }
    const uintptr_t fault = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    g_signal = signal;
    g_signalCode = info ? info->si_code : 0;
    FillContext(static_cast<const ucontext_t*>(context));
    std::memset(&g_record, 0, sizeof g_record);
    g_record.ExceptionCode = CodeOf(signal, g_signalCode, fault);
    g_record.ExceptionAddress = reinterpret_cast<PVOID>(uintptr_t(g_context.Rip));
    g_record.NumberParameters = 3;
    g_record.ExceptionInformation[0] = ULONG_PTR(signal);
    g_record.ExceptionInformation[1] = ULONG_PTR(g_signalCode);
    g_record.ExceptionInformation[2] = fault;
    g_pointers.ExceptionRecord = &g_record;
    g_pointers.ContextRecord = &g_context;
    if (LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load())
        filter(&g_pointers);
    DefaultActionAndRaise(signal);
}

void RecordStackBounds()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) {
        t_stackLow = reinterpret_cast<uintptr_t>(base);
        t_stackHigh = t_stackLow + size;
    }
    pthread_attr_destroy(&attr);
}

}  // namespace

namespace w32crash {

ThreadStack CurrentThreadStack() { return ThreadStack{t_stackLow, t_stackHigh}; }
int CurrentSignal() { return g_signal; }
int CurrentSignalCode() { return g_signalCode; }

}  // namespace w32crash

void W32PrepareThreadForCrashes(void)
{
    if (t_altStack)
        return;
    pthread_once(&g_keyOnce, [] { pthread_key_create(&g_altStackKey, FreeAltStack); });
    void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return;
    stack_t alt{};
    alt.ss_sp = stack;
    alt.ss_size = kAltStackSize;
    if (sigaltstack(&alt, nullptr) != 0) {
        munmap(stack, kAltStackSize);
        return;
    }
    t_altStack = stack;
    pthread_setspecific(g_altStackKey, stack);
    RecordStackBounds();
}

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    W32PrepareThreadForCrashes();
    const LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    if (filter) {
        action.sa_sigaction = Handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        for (int s : kSignals)
            sigaddset(&action.sa_mask, s);
    } else {
        action.sa_handler = SIG_DFL;
    }
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
    return previous;
}

UINT WINAPI SetErrorMode(UINT mode)
{
    return g_errorMode.exchange(mode);
}
