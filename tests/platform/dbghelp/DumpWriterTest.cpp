// The dump writer called directly with this thread's own registers: the
// copy of the stack and the modules are there however many mappings the
// process has (a sanitizing build maps thousands for its bookkeeping).
#include <dbghelp.h>
#include <w32_dumpfile.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// `count` mappings of one page each: every other page of one region loses
// its access, so that no two neighbours merge.
class ManyMappings {
public:
    explicit ManyMappings(size_t count) : m_size(count * size_t(getpagesize()))
    {
        if (!count)
            return;
        m_base = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_base == MAP_FAILED) {
            m_base = nullptr;
            return;
        }
        for (size_t page = 1; page < count; page += 2)
            mprotect(static_cast<char*>(m_base) + page * size_t(getpagesize()), size_t(getpagesize()), PROT_NONE);
    }
    ~ManyMappings()
    {
        if (m_base)
            munmap(m_base, m_size);
    }
    bool Ok(size_t count) const { return count == 0 || m_base; }

private:
    size_t m_size;
    void* m_base = nullptr;
};

size_t MapsLines()
{
    std::ifstream in("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

// The registers of this thread as an exception would give them. getcontext
// returns twice, so it stays out of the test's loop: no variable of the loop
// lives across it.
__attribute__((noinline)) bool CurrentContext(CONTEXT& context)
{
    ucontext_t uc;
    if (getcontext(&uc) != 0)
        return false;
    context = CONTEXT{};
    context.ContextFlags = 1;
    context.Rsp = ULONGLONG(uc.uc_mcontext.gregs[REG_RSP]);
    context.Rbp = ULONGLONG(uc.uc_mcontext.gregs[REG_RBP]);
    context.Rip = ULONGLONG(uc.uc_mcontext.gregs[REG_RIP]);
    return true;
}

TEST(DumpWriter, TheStackCopyIsThereHoweverManyMappings)
{
    const struct {
        const char* name;
        size_t extra;
    } cases[] = {
        {"a usual process", 0},
        {"thousands of mappings more", 6000},
    };
    const std::string path = (std::filesystem::temp_directory_path() / "dumpwriter.dmp").string();
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&MiniDumpWriteDump), &info), 0);
    const std::filesystem::path writer = std::filesystem::canonical(info.dli_fname);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManyMappings mappings(c.extra);
        ASSERT_TRUE(mappings.Ok(c.extra));
        ASSERT_GE(MapsLines(), c.extra);

        CONTEXT context;
        ASSERT_TRUE(CurrentContext(context));
        EXCEPTION_RECORD record{};
        record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
        EXCEPTION_POINTERS pointers{&record, &context};
        MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(), &pointers, FALSE};

        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const BOOL written =
            MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &exception, nullptr, nullptr);
        CloseHandle(file);
        ASSERT_TRUE(written);

        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        w32dump::Dump dump;
        std::string error;
        ASSERT_TRUE(w32dump::Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), dump, error)) << error;
        EXPECT_EQ(dump.memoryStart, context.Rsp) << "the stack copy starts at the stack pointer";
        EXPECT_FALSE(dump.memory.empty()) << "no copy of the stack";
        EXPECT_LE(dump.memory.size(), 16384u);
        ASSERT_FALSE(dump.stack.empty());
        EXPECT_EQ(dump.stack[0], context.Rip);
        bool writerFound = false;
        for (const w32dump::Module& m : dump.modules) {
            std::error_code ec;
            writerFound = writerFound || std::filesystem::equivalent(m.path, writer, ec);
        }
        EXPECT_TRUE(writerFound) << "the dump writer's own module is not listed: " << writer;
    }
    std::filesystem::remove(path);
}

}  // namespace
