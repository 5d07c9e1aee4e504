// System information as the layer answers it: the fixed version, the
// machine's architecture, the readers of os-release and cpufreq files, the
// processor clocks from a cpufreq folder of the test's own, the
// Administrators check and the built-in modules reached by bare name.
#include <powrprof.h>
#include <w32_sysinfo.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(OsRelease, PrettyNameWithOrWithoutQuotes)
{
    struct Case {
        const char* text;
        const char* name;
    };
    // Quotes go only as a matching pair. A lone quote is both first and last character and must
    // stay, so the length matters too. The key has to start its line: NAME= and an indented
    // PRETTY_NAME= do not count.
    const Case cases[] = {
        {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Arch Linux'", "Arch Linux"},
        {"PRETTY_NAME=Plain", "Plain"},
        {"PRETTY_NAME=\"unclosed", "\"unclosed"},
        {"PRETTY_NAME=\"", "\""},
        {"NAME=Debian\n", ""},
        {"", ""},
        {"  PRETTY_NAME=indented\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(W32OsReleaseName(c.text, strlen(c.text)), c.name) << c.text;
}

TEST(Cpufreq, OnlyPlainDecimalKilohertzIsRead)
{
    struct Case {
        const char* text;
        bool ok;
        unsigned long khz;
    };
    // Accepted are digits with at most one newline after them. The 13-digit value is refused
    // although a 64-bit unsigned long could hold it, so the reader has a tighter limit than its
    // type.
    const Case cases[] = {
        {"2400000\n", true, 2400000}, {"800000", true, 800000}, {"0\n", true, 0},
        {"", false, 0},               {"\n", false, 0},         {"-1\n", false, 0},
        {" 2400\n", false, 0},        {"24x0\n", false, 0},     {"2400\n\n", false, 0},
        {"1234567890123\n", false, 0},
    };
    for (const Case& c : cases) {
        // The start value 99 matches no case, so a success that writes nothing is noticed. After a
        // refusal the value is not checked.
        unsigned long khz = 99;
        EXPECT_EQ(W32ParseSysfsKhz(c.text, strlen(c.text), &khz), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(khz, c.khz) << c.text;
        }
    }
}

// Builds a cpufreq tree with one folder per processor and points the layer at it through
// W32_SYSFS_CPU, so the clocks do not depend on the machine.
class CpufreqFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("cpufreq-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        SYSTEM_INFO info{};
        // The count comes from the layer itself, so the folders match the processors that the
        // query goes through.
        GetSystemInfo(&info);
        m_count = info.dwNumberOfProcessors;
        for (DWORD i = 0; i < m_count; ++i) {
            const fs::path dir = m_root / ("cpu" + std::to_string(i)) / "cpufreq";
            fs::create_directories(dir);
            // The files hold kilohertz, and each processor differs by 1000: processor 2 gets
            // 3002000 and 1202000, read back as 3002 and 1202 MHz. Records in the wrong order
            // would therefore show.
            std::ofstream(dir / "cpuinfo_max_freq") << 3000000 + i * 1000 << "\n";
            std::ofstream(dir / "scaling_cur_freq") << 1200000 + i * 1000 << "\n";
        }
        setenv("W32_SYSFS_CPU", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        // Without this, later tests in the process would look for clocks in a folder that is gone.
        unsetenv("W32_SYSFS_CPU");
        fs::remove_all(m_root);
    }
    fs::path m_root;
    DWORD m_count = 0;
};

TEST_F(CpufreqFolder, OneRecordPerProcessorInMegahertz)
{
    std::vector<PROCESSOR_POWER_INFORMATION> records(m_count);
    const ULONG size = ULONG(records.size() * sizeof records[0]);
    ASSERT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), size), STATUS_SUCCESS);
    for (DWORD i = 0; i < m_count; ++i) {
        EXPECT_EQ(records[i].Number, i);
        EXPECT_EQ(records[i].MaxMhz, 3000 + i);
        EXPECT_EQ(records[i].CurrentMhz, 1200 + i);
    }
    // One byte too few refuses the whole query, even though all records but the last would fit.
    EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), size - 1),
              STATUS_BUFFER_TOO_SMALL);
}

TEST_F(CpufreqFolder, AProcessorWithoutClocksFailsTheWholeQuery)
{
    struct Case {
        const char* file;
        const char* content;  // nullptr: removed
    };
    const Case cases[] = {{"cpuinfo_max_freq", nullptr}, {"scaling_cur_freq", nullptr}, {"cpuinfo_max_freq", "fast\n"}};
    for (const Case& c : cases) {
        // Each case damages the tree, so it is built afresh. SetUp can run repeatedly because it
        // first removes the old folder.
        SetUp();
        // The last processor is the one damaged: where there are several, the query has already
        // found good clocks for the others and must still fail as a whole.
        const fs::path file = m_root / ("cpu" + std::to_string(m_count - 1)) / "cpufreq" / c.file;
        if (c.content)
            std::ofstream(file) << c.content;
        else
            fs::remove(file);
        std::vector<PROCESSOR_POWER_INFORMATION> records(m_count);
        EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(),
                                         ULONG(records.size() * sizeof records[0])),
                  STATUS_NOT_IMPLEMENTED)
            << c.file;
    }
}

TEST(SystemVersion, OneFixedWorkstationNamingTheRealSystem)
{
    OSVERSIONINFOEXA v{};
    // The caller's size tells the layer which structure it was given. The extended and the short
    // one are both accepted, while one byte less than the short one is refused further down.
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&v)));
    EXPECT_EQ(v.dwMajorVersion, 10u);
    EXPECT_EQ(v.dwMinorVersion, 0u);
    EXPECT_EQ(v.dwBuildNumber, 19045u);
    EXPECT_EQ(v.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(v.wProductType, VER_NT_WORKSTATION);
    EXPECT_EQ(v.wSuiteMask, 0);
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    // The service pack text carries the running kernel's release, which is how the real system
    // shows behind the fixed version numbers.
    EXPECT_NE(std::string(v.szCSDVersion).find(u.release), std::string::npos) << v.szCSDVersion;

    OSVERSIONINFOA small{};
    small.dwOSVersionInfoSize = sizeof small;
    EXPECT_TRUE(GetVersionExA(&small));
    OSVERSIONINFOA wrong{};
    wrong.dwOSVersionInfoSize = sizeof wrong - 1;
    EXPECT_FALSE(GetVersionExA(&wrong));

    // The start value 7 shows that the call writes 0 even though it fails.
    DWORD type = 7;
    EXPECT_FALSE(GetProductInfo(10, 0, 0, 0, &type));
    EXPECT_EQ(type, 0u);
}

TEST(SystemVersion, NativeInformationThroughTheBuiltInModule)
{
    using NativeInfo = void(WINAPI*)(LPSYSTEM_INFO);
    // Case and extension make no difference: this name and plain "kernel32" must lead to the same
    // module handle.
    HMODULE kernel = LoadLibraryA("KERNEL32.DLL");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel, GetModuleHandleA("kernel32"));
    const auto native = reinterpret_cast<NativeInfo>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")));
    ASSERT_NE(native, nullptr);
    SYSTEM_INFO info{};
    native(&info);
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    // The architecture is checked only on x86_64; on other machines the test goes on without it.
    if (std::string(u.machine) == "x86_64") {
        EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    }
    // This counts configured processors, not just those online.
    EXPECT_EQ(info.dwNumberOfProcessors, DWORD(sysconf(_SC_NPROCESSORS_CONF)));
    EXPECT_TRUE(FreeLibrary(kernel));
    EXPECT_EQ(LoadLibraryA("/nonexistent/DBGHELP.DLL"), nullptr);  // a path is a file, never the built-in
    // Being a bare name is not enough: only modules that the layer has built in can be loaded this
    // way.
    EXPECT_EQ(LoadLibraryA("user32.dll"), nullptr);
}

TEST(SystemVersion, AdministratorsAreRootOnly)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr, users = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
    // Differs from the first SID only in its last sub-authority, so a check that ignores that
    // number would fail here. The count of 2 makes the remaining zeros unused.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, 0x221, 0, 0, 0, 0, 0, 0, &users));
    // Neither TRUE nor FALSE, so the call has to write its answer. For root it holds TRUE before
    // the second check, which must then overwrite it.
    BOOL member = 2;
    ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
    // The effective user decides, so the expectation holds both for root and for an ordinary
    // account.
    EXPECT_EQ(member, geteuid() == 0 ? TRUE : FALSE);
    ASSERT_TRUE(CheckTokenMembership(nullptr, users, &member));
    EXPECT_FALSE(member);
    // Only the null token, meaning the caller, is accepted here.
    EXPECT_FALSE(CheckTokenMembership(reinterpret_cast<HANDLE>(1), admins, &member));
    FreeSid(admins);
    FreeSid(users);
}

}  // namespace
