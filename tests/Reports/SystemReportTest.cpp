// The start-up report's lines with values of other machines: processors by
// vendor, brand and feature bits, core clocks and their failure path, every
// system description, the adapter lines with each video memory source, the
// capability lines, the format lists; and the whole report as this machine
// gives it with a fixed date, clocks and screensaver settings.
#include "D3DApplication/SystemReport.h"
#include "D3DApplication/d3dapp.h"
#include "Graphics/RenderToTexture.h"
#include "Utils/Log.h"

#include "support/ScratchRegistry.h"

#include <d3d9_test.h>
#include <platform_test.h>
#include <w32_display.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

// Removes stamps such as "12:34:56:0789 - " at the start of the text or right after a line break;
// the same digits inside a line stay. The match includes the line break before the stamp, and "$1"
// puts it back.
std::string Unstamped(const std::string& text)
{
    static const std::regex stamp("(^|\n)\\d\\d:\\d\\d:\\d\\d:\\d{4} - ");
    return std::regex_replace(text, stamp, "$1");
}

// The main log's text from construction on, without stamps.
class LogMark {
public:
    // The log is shared by the whole process and keeps growing, so the mark remembers its present
    // length and Text returns what came later. Take the mark between complete lines, because a
    // stamp is recognised only at a line start. The log must not shrink while a mark is in use:
    // substr throws when the start lies beyond the end.
    LogMark() : m_start(g_MainLog.GetText().size()) {}
    std::string Text() const { return Unstamped(g_MainLog.GetText().substr(m_start)); }

private:
    size_t m_start;
};

// A test needs this object to exist even where it passes it to no function: LogAdapterIdentifier
// takes just the identifier, yet its memory line follows the m_dwAdapterVideoMemory set on the
// application.
class ReportApp : public CD3DApplication {
public:
    ReportApp() : CD3DApplication("") {}
    const char* GetAppName() override { return "Report Test"; }
};

// Leaves as the identification instruction answers them for a processor
// with this vendor, extended leaves up to `maxExtended` and this brand.
system_report::ProcessorIds Processor(const char* vendor, int maxBasic, unsigned maxExtended, unsigned ecx1,
                                      unsigned edx1, unsigned extEdx1 = 0, const char* brand = "")
{
    system_report::ProcessorIds ids{};
    ids.basic0[0] = maxBasic;
    // The arrays hold EAX, EBX, ECX and EDX in that order, but the instruction spells the vendor
    // through EBX, EDX, ECX. "GenuineIntel" is therefore stored as "Genu" at index 1, "ineI" at
    // index 3 and "ntel" at index 2. The vendor must have at least 12 characters.
    std::memcpy(&ids.basic0[1], vendor, 4);
    std::memcpy(&ids.basic0[3], vendor + 4, 4);
    std::memcpy(&ids.basic0[2], vendor + 8, 4);
    ids.basic1[2] = int(ecx1);
    ids.basic1[3] = int(edx1);
    ids.extended0[0] = int(maxExtended);
    ids.extended1[3] = int(extEdx1);
    char text[48] = {};
    // A shorter brand is padded with zeros and a longer one is cut at 48. A brand of exactly 48
    // characters leaves no terminator in the field, which the last case of the table relies on.
    std::memcpy(text, brand, std::min<size_t>(std::strlen(brand), 48));
    std::memcpy(ids.brand, text, 48);
    return ids;
}

// These bits belong to EDX of basic leaf 1.
constexpr unsigned kFpu = 1u << 0, kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26, kHtt = 1u << 28;
// These bits belong to ECX of basic leaf 1, so bit 0 means SSE3 here and FPU in the row above;
// passing a mask to the wrong parameter of Processor gives a different feature.
constexpr unsigned kSse3 = 1u << 0, kEst = 1u << 7, kSsse3 = 1u << 9;
// These bits belong to EDX of extended leaf 1. The unsigned literal matters for bit 31, which a
// signed 1 could not be shifted into portably.
constexpr unsigned k3dNow = 1u << 31, kEx3dNow = 1u << 30, kMmxExt = 1u << 22;

// Most rows set more bits than may be printed, so that the filtering by vendor and by highest leaf
// is what decides the line.
TEST(ProcessorLines, VendorBrandAndFeaturesByVendor)
{
    struct Case {
        const char* what;
        system_report::ProcessorIds ids;
        const char* expected;
    };
    const unsigned allBasic = kFpu | kMmx | kSse | kSse2 | kHtt;
    const unsigned allEcx = kSse3 | kEst | kSsse3;
    const unsigned allExt = k3dNow | kEx3dNow | kMmxExt;
    // With the same ECX bits, Intel lists SSSE3 and EST while AMD and the other vendor stop at
    // SSE3. The three extended features appear for AMD alone, and only if the highest extended
    // leaf reaches 0x80000001: at 0x80000000 the bits are set but ignored. In the same way a
    // highest basic leaf of 0 suppresses the feature line although leaf 1 is filled in.
    const Case cases[] = {
        {"no brand leaves", Processor("GenuineIntel", 1, 0x80000003, 0, kFpu), "CPU: GenuineIntel\n features: FPU \n"},
        {"brand, trailing blanks cut",
         Processor("GenuineIntel", 0xd, 0x80000008, allEcx, allBasic, allExt, "  Intel(R) Core(TM) i7 CPU   "),
         "CPU:   Intel(R) Core(TM) i7 CPU (GenuineIntel)\n features: FPU MMX SSE SSE2 SSE3 SSSE3 EST HTT \n"},
        {"AMD: extended features, no Intel-only ones",
         Processor("AuthenticAMD", 1, 0x80000004, allEcx, allBasic, allExt, "AMD Athlon(tm) 64"),
         "CPU: AMD Athlon(tm) 64 (AuthenticAMD)\n features: FPU MMX SSE SSE2 SSE3 HTT 3DNow! Ex3DNow! MmxExt \n"},
        {"AMD without extended leaf 1", Processor("AuthenticAMD", 1, 0x80000000, 0, kMmx, allExt),
         "CPU: AuthenticAMD\n features: MMX \n"},
        {"other vendor", Processor("CentaurHauls", 1, 0x80000001, allEcx, kSse2, allExt),
         "CPU: CentaurHauls\n features: SSE2 SSE3 \n"},
        {"no basic leaves: no feature line", Processor("GenuineIntel", 0, 0, allEcx, allBasic), "CPU: GenuineIntel\n"},
        {"no feature bits: no feature line", Processor("GenuineIntel", 1, 0, 0, 0), "CPU: GenuineIntel\n"},
        {"a 48-character brand", Processor("GenuineIntel", 1, 0x80000004, 0, 0, 0,
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv"),
         "CPU: ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv (GenuineIntel)\n"},
    };
    for (const Case& c : cases) {
        // A new mark for each pass keeps the lines of earlier cases out of the comparison.
        LogMark mark;
        system_report::LogProcessor(c.ids);
        EXPECT_EQ(mark.Text(), c.expected) << c.what;
    }
}

TEST(ProcessorLines, ClocksPerCoreOrTheMeasuredClock)
{
    PROCESSOR_POWER_INFORMATION records[2] = {};
    // The structure holds the maximum before the current clock, 3600 then 1800, whereas the log
    // line prints the current one first. Different current clocks on the two cores show that each
    // line takes its own record.
    records[0] = {0, 3600, 1800, 3600, 0, 0};
    records[1] = {1, 3600, 3400, 3600, 0, 0};
    {
        LogMark mark;
        // On success the measured clock, 999, must not appear anywhere in the text.
        system_report::LogCoreFrequencies(STATUS_SUCCESS, records, 2, 999);
        EXPECT_EQ(mark.Text(), " core 0 frequency: current 1800 Mhz, maximum 3600 Mhz\n"
                               " core 1 frequency: current 3400 Mhz, maximum 3600 Mhz\n");
    }
    {
        LogMark mark;
        // The records are still filled in here, but a failed status makes them unusable: the
        // output is the status in hexadecimal, c0000002 for STATUS_NOT_IMPLEMENTED, and the single
        // measured clock.
        system_report::LogCoreFrequencies(STATUS_NOT_IMPLEMENTED, records, 2, 2394);
        EXPECT_EQ(mark.Text(), "CallNtPowerInformation call failed (error: c0000002).\nCPU ~ 2394 Mhz.\n");
    }
}

struct Version {
    DWORD major, minor, build;
    BYTE type;
    WORD suite;
    WORD arch;
    DWORD product;
    int r2;
    const char* servicePack;
};

system_report::WindowsFacts Facts(const Version& v)
{
    // Zeroing first gives every fact that a row does not mention a defined value.
    system_report::WindowsFacts f{};
    f.versionKnown = true;
    f.version.dwOSVersionInfoSize = sizeof f.version;
    f.version.dwMajorVersion = v.major;
    f.version.dwMinorVersion = v.minor;
    f.version.dwBuildNumber = v.build;
    f.version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    f.version.wProductType = v.type;
    f.version.wSuiteMask = v.suite;
    // A row's text is cut to fit the field and is always terminated. The test of an unterminated
    // field therefore has to overwrite it after this call.
    std::snprintf(f.version.szCSDVersion, sizeof f.version.szCSDVersion, "%s", v.servicePack);
    f.system.wProcessorArchitecture = v.arch;
    f.productType = v.product;
    f.serverR2 = v.r2;
    return f;
}

// The texts are compared character by character, blanks included. Product code 5 under version
// 10.0, for example, yields no edition name, which leaves two blanks before "(build 17763)".
TEST(SystemDescription, EveryEditionBranch)
{
    constexpr BYTE ws = VER_NT_WORKSTATION, srv = VER_NT_SERVER;
    constexpr WORD x64 = PROCESSOR_ARCHITECTURE_AMD64, x86 = PROCESSOR_ARCHITECTURE_INTEL,
                   ia64 = PROCESSOR_ARCHITECTURE_IA64;
    // Suite bits can be combined, and the x86 server rows of version 5.2 fix which one wins:
    // compute cluster before datacenter, datacenter before enterprise, enterprise before blade.
    // Under 5.0 the product type comes first, so a workstation with the datacenter bit is still
    // "Professional".
    constexpr WORD dc = VER_SUITE_DATACENTER, ent = VER_SUITE_ENTERPRISE;
    struct Case {
        Version v;
        const char* expected;
    };
    // Build 21999 is the last to be called Windows 10 and 22000 the first to be called Windows 11.
    // That split applies to workstations: a server with build 22000 stays "Server 2016". The
    // ending ", 64-bit" or ", 32-bit" is added from version 6.0 up, for x64 and x86; the ARM64 row
    // has none, nor do the 5.x rows, whatever their architecture.
    const Case cases[] = {
        {{10, 0, 19045, ws, 0, x64, 48, 0, ""}, "Microsoft Windows 10 Pro (build 19045), 64-bit"},
        {{10, 0, 21999, ws, 0, x86, 101, 0, ""}, "Microsoft Windows 10 Home (build 21999), 32-bit"},
        {{10, 0, 22000, ws, 0, x64, 48, 0, ""}, "Microsoft Windows 11 Pro (build 22000), 64-bit"},
        {{10, 0, 22621, ws, 0, x64, 0, 0, "Debian 12 6.1.0"},
         "Microsoft Windows 11  Debian 12 6.1.0 (build 22621), 64-bit"},
        {{10, 0, 22000, srv, 0, x64, 0, 0, ""}, "Microsoft Windows Server 2016  (build 22000), 64-bit"},
        {{10, 0, 17763, ws, 0, x64, 72, 0, ""}, "Microsoft Windows 10 Enterprise Evaluation  (build 17763), 64-bit"},
        {{10, 0, 17763, ws, 0, x64, 130, 0, ""},
         "Microsoft Windows 10 nterprise 2015 LTSB N Evaluation (build 17763), 64-bit"},
        {{10, 0, 17763, ws, 0, x64, 162, 0, ""}, "Microsoft Windows 10 Pro for Workstations N (build 17763), 64-bit"},
        {{10, 0, 17763, ws, 0, x64, 5, 0, ""}, "Microsoft Windows 10  (build 17763), 64-bit"},
        {{10, 0, 17763, ws, 0, PROCESSOR_ARCHITECTURE_ARM64, 48, 0, ""}, "Microsoft Windows 10 Pro (build 17763)"},
        {{6, 0, 6002, ws, 0, x86, 1, 0, "Service Pack 2"},
         "Microsoft Windows Vista Ultimate Edition Service Pack 2 (build 6002), 32-bit"},
        {{6, 0, 6001, srv, 0, x64, 8, 0, ""}, "Microsoft Windows Server 2008 Datacenter Edition (build 6001), 64-bit"},
        {{6, 1, 7601, ws, 0, x64, 48, 0, "Service Pack 1"},
         "Microsoft Windows 7 Professional Service Pack 1 (build 7601), 64-bit"},
        {{6, 1, 7600, srv, 0, x64, 10, 0, ""}, "Microsoft Windows Server 2008 R2 Enterprise Edition (build 7600), 64-bit"},
        {{6, 2, 9200, ws, 0, x64, 3, 0, ""}, "Microsoft Windows 8 Home Premium Edition (build 9200), 64-bit"},
        {{6, 2, 9200, srv, 0, x64, 13, 0, ""},
         "Microsoft Windows Server 2008 R2 Standard Edition (core installation) (build 9200), 64-bit"},
        {{6, 3, 9600, ws, 0, x86, 11, 0, ""}, "Microsoft Windows 8.1 Starter Edition (build 9600), 32-bit"},
        {{6, 3, 9600, srv, 0, x64, 25, 0, ""},
         "Microsoft Windows Server 2012 R2 Small Business Server Premium Edition (build 9600), 64-bit"},
        {{6, 4, 9800, ws, 0, x64, 48, 0, ""}, "Microsoft Professional (build 9800), 64-bit"},
        {{5, 2, 3790, srv, ent, x86, 0, 1, "Service Pack 2"},
         "Microsoft Windows Server 2003 R2, Enterprise Edition Service Pack 2 (build 3790)"},
        {{5, 2, 3790, srv, VER_SUITE_STORAGE_SERVER, x86, 0, 0, ""},
         "Microsoft Windows Storage Server 2003Standard Edition (build 3790)"},
        {{5, 2, 3790, srv, VER_SUITE_WH_SERVER, x64, 0, 0, ""},
         "Microsoft Windows Home ServerStandard x64 Edition (build 3790)"},
        {{5, 2, 3790, ws, 0, x64, 0, 0, ""}, "Microsoft Windows XP Professional x64 Edition (build 3790)"},
        {{5, 2, 3790, srv, dc, ia64, 0, 0, ""},
         "Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build 3790)"},
        {{5, 2, 3790, srv, ent, ia64, 0, 0, ""},
         "Microsoft Windows Server 2003, Enterprise Edition for Itanium-based Systems (build 3790)"},
        {{5, 2, 3790, srv, 0, ia64, 0, 0, ""}, "Microsoft Windows Server 2003,  (build 3790)"},
        {{5, 2, 3790, srv, dc, x64, 0, 0, ""}, "Microsoft Windows Server 2003, Datacenter x64 Edition (build 3790)"},
        {{5, 2, 3790, srv, ent, x64, 0, 0, ""}, "Microsoft Windows Server 2003, Enterprise x64 Edition (build 3790)"},
        {{5, 2, 3790, srv, 0, x64, 0, 0, ""}, "Microsoft Windows Server 2003, Standard x64 Edition (build 3790)"},
        {{5, 2, 3790, srv, VER_SUITE_COMPUTE_SERVER | dc, x86, 0, 0, ""},
         "Microsoft Windows Server 2003, Compute Cluster Edition (build 3790)"},
        {{5, 2, 3790, srv, dc | ent, x86, 0, 0, ""}, "Microsoft Windows Server 2003, Datacenter Edition (build 3790)"},
        {{5, 2, 3790, srv, ent | VER_SUITE_BLADE, x86, 0, 0, ""},
         "Microsoft Windows Server 2003, Enterprise Edition (build 3790)"},
        {{5, 2, 3790, srv, VER_SUITE_BLADE, x86, 0, 0, ""}, "Microsoft Windows Server 2003, Web Edition (build 3790)"},
        {{5, 2, 3790, srv, 0, x86, 0, 0, ""}, "Microsoft Windows Server 2003, Standard Edition (build 3790)"},
        {{5, 1, 2600, ws, VER_SUITE_PERSONAL, x86, 0, 0, "Service Pack 3"},
         "Microsoft Windows XP Home Edition Service Pack 3 (build 2600)"},
        {{5, 1, 2600, ws, 0, x86, 0, 0, ""}, "Microsoft Windows XP Professional (build 2600)"},
        {{5, 0, 2195, ws, dc, x86, 0, 0, ""}, "Microsoft Windows 2000 Professional (build 2195)"},
        {{5, 0, 2195, srv, dc, x86, 0, 0, ""}, "Microsoft Windows 2000 Datacenter Server (build 2195)"},
        {{5, 0, 2195, srv, ent, x86, 0, 0, ""}, "Microsoft Windows 2000 Advanced Server (build 2195)"},
        {{5, 0, 2195, VER_NT_DOMAIN_CONTROLLER, 0, x86, 0, 0, ""}, "Microsoft Windows 2000 Server (build 2195)"},
    };
    for (const Case& c : cases) {
        char text[256];
        // Filling the buffer with 'x' makes a missing terminator or an untouched buffer visible;
        // zeros would hide both.
        std::memset(text, 'x', sizeof text);
        ASSERT_TRUE(system_report::DescribeWindows(Facts(c.v), text)) << c.expected;
        EXPECT_STREQ(text, c.expected);
    }
}

// Covers the inputs for which DescribeWindows returns false, then the opposite extreme, the
// longest text that has to fit the caller's 256 bytes.
TEST(SystemDescription, UnsupportedSystemsAndTheLongestText)
{
    char text[256];
    system_report::WindowsFacts f = Facts({10, 0, 19045, VER_NT_WORKSTATION, 0, 9, 48, 0, ""});
    // The other facts describe a supported system, so the unknown version alone causes the
    // refusal.
    f.versionKnown = false;
    EXPECT_FALSE(system_report::DescribeWindows(f, text));
    f = Facts({4, 10, 1998, VER_NT_WORKSTATION, 0, 0, 0, 0, ""});
    // Facts always enters the NT platform, so the platform has to be replaced afterwards.
    f.version.dwPlatformId = 1;  // the 9x line
    EXPECT_FALSE(system_report::DescribeWindows(f, text));
    // This system does have the NT platform and is refused for its version, 4.0.
    f = Facts({4, 0, 1381, VER_NT_WORKSTATION, 0, 0, 0, 0, ""});
    EXPECT_FALSE(system_report::DescribeWindows(f, text));

    // A service-pack text that fills its field without a terminator is read
    // to the field's end and no further; the longest description fits.
    f = Facts({5, 2, 2147483647, VER_NT_SERVER, VER_SUITE_DATACENTER, PROCESSOR_ARCHITECTURE_IA64, 0, 1, ""});
    // This overwrites the whole field, terminator included, so a reader that looks for a zero
    // would run on into the members that follow.
    std::memset(f.version.szCSDVersion, 'S', sizeof f.version.szCSDVersion);
    ASSERT_TRUE(system_report::DescribeWindows(f, text));
    const std::string expected = "Microsoft Windows Server 2003 R2, Datacenter Edition for Itanium-based Systems " +
                                 std::string(128, 'S') + " (build 2147483647)";
    EXPECT_EQ(text, expected);
    // The parts are 79 characters up to the service pack, 128 for the service pack and 19 for "
    // (build 2147483647)". That makes 226, plus a terminator, within the 256 bytes of the buffer.
    EXPECT_LT(expected.size(), 256u);
}

TEST(SystemDescription, ThisMachineIsTheLayersFixedWorkstation)
{
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    const std::string text = LogWindowsVersion();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The two blanks again come from an empty edition name.
    EXPECT_EQ(text.rfind("Microsoft Windows 10  ", 0), 0u) << text;
    // The kernel release stands in the place of a service pack, directly before the build number.
    EXPECT_NE(text.find(std::string(u.release) + " (build 19045)"), std::string::npos) << text;
    // The ending depends on the architecture, so it is checked on x86-64 machines only; ", 64-bit"
    // is 8 characters long.
    if (std::string(u.machine) == "x86_64") {
        EXPECT_EQ(text.substr(text.size() - 8), ", 64-bit");
    }
}

// Sets up two monitors and one adapter for each. The adapters are derived from the displays, so
// the fake monitors must be loaded before AdaptersFromDisplays is called.
class AdapterReport : public ScratchRegistry {
protected:
    void SetUp() override
    {
        ScratchRegistry::SetUp();
        // The second monitor begins at x = 800, where the first one ends, so the two lie side by
        // side without overlap.
        setenv("W32_FAKE_MONITORS", "800x600+0+0,640x480+800+0", 1);
        platform_test::ReloadMonitors();
        std::vector<d3d9_test::Adapter> adapters =
            d3d9_test::AdaptersFromDisplays(d3d9_test::DefaultAdapter(), "Test Adapter", "test.so");
        ASSERT_EQ(adapters.size(), 2u);
        // The two sizes differ so that a figure taken from the wrong adapter is noticed.
        adapters[0].videoMemoryBytes = 128u << 20;
        adapters[1].videoMemoryBytes = 64u << 20;
        m_adapters = adapters;
        d3d9_test::SetAdapters(adapters);
    }
    void TearDown() override
    {
        // Both failure switches are cleared here as well as in the tests, because a failed ASSERT
        // leaves a test before its own clean-up.
        w32_display_test::FailManagementQueries(false);
        w32_display_test::FailDirectDraw(false);
        d3d9_test::ResetAdapters();
        // The variable has to go before the reload, which would otherwise bring the fake monitors
        // back.
        unsetenv("W32_FAKE_MONITORS");
        platform_test::ReloadMonitors();
        ScratchRegistry::TearDown();
    }
    // The test's own copy. Changing it has no effect on the adapters in use until it is handed to
    // SetAdapters again.
    std::vector<d3d9_test::Adapter> m_adapters;
};

TEST_F(AdapterReport, IdentifierLinesWithEachVideoMemorySource)
{
    D3DADAPTER_IDENTIFIER9 id{};
    std::strcpy(id.Description, "Some Card");
    std::strcpy(id.Driver, "card.so");
    id.VendorId = 0x10de;
    id.DeviceId = 0x2204;
    id.SubSysId = 0x38801458;
    id.Revision = 0xa1;
    id.WHQLLevel = 1;
    // Four 16-bit parts are packed from the top down: 31, 31, 15 and 3668. They are printed as
    // product 31, version 31.15 and build 3668. The casts are needed because shifting a 32-bit int
    // by 32 or 48 is undefined.
    id.DriverVersion.QuadPart = (int64_t(31) << 48) | (int64_t(0x1F) << 32) | (int64_t(15) << 16) | 3668;
    const std::string rest = "Chipset VendorId: 4318(10de)\nChipset DeviceId: 8708(2204)\n"
                             "Chipset SubSysId: 947917912(38801458)\nChipset Revision: 161(a1)\n"
                             "Driver description: card.so\nDriver WHQLLevel: 1\n"
                             "Product ID: 31\nVersion: 31.15\nBuild: 3668\n";
    struct Case {
        const char* what;
        DWORD queried;  // the application's management-service figure
        bool directDrawFails;
        const char* memoryLine;
    };
    // A nonzero figure is used even when it rounds down to nothing: 1048575 bytes is one short of
    // 1 MB and gives "0MB", not DirectDraw's total. The figures 0 and 0xFFFFFFFF both fall back to
    // DirectDraw, which reports the 128 MB of the first adapter. If that fails too, the line still
    // appears, with 0.
    const Case cases[] = {
        {"the queried figure", 512u << 20, false, "Free video memory: 512MB\n"},
        {"a figure below 1 MB is cut to 0", 1048575, false, "Free video memory: 0MB\n"},
        {"0: DirectDraw's total", 0, false, "Free video memory: 128MB\n"},
        {"not queried: DirectDraw's total", 0xFFFFFFFF, false, "Free video memory: 128MB\n"},
        {"neither", 0, true, "Free video memory: 0MB\n"},
    };
    ReportApp app;
    for (const Case& c : cases) {
        // The queried figure reaches the log through the application and not through an argument,
        // so it has to be set before the call.
        app.m_dwAdapterVideoMemory = c.queried;
        w32_display_test::FailDirectDraw(c.directDrawFails);
        LogMark mark;
        LogAdapterIdentifier(id);
        EXPECT_EQ(mark.Text(), "Adapter description: Some Card\n" + std::string(c.memoryLine) + rest) << c.what;
    }
}

// Follows the path from a monitor handle through its device id to the memory of the matching
// adapter. It pairs monitor i with display device i and adapter i, and so depends on all three
// being listed in the same order.
TEST_F(AdapterReport, ManagementQueryMatchesTheMonitorsDisplayDevice)
{
    struct Monitor {
        HMONITOR handle;
        const char* deviceName;
    };
    std::vector<Monitor> monitors;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR m, HDC, LPRECT, LPARAM p) -> BOOL {
            // The callback is a plain function pointer and cannot capture, so the vector travels
            // through the LPARAM. Returning TRUE keeps the enumeration going.
            reinterpret_cast<std::vector<Monitor>*>(p)->push_back({m, nullptr});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&monitors));
    ASSERT_EQ(monitors.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        WCHAR id[512];
        ASSERT_EQ(GetMonitorDeviceId(monitors[i].handle, id), S_OK);
        DISPLAY_DEVICEA device{};
        device.cb = sizeof device;
        ASSERT_TRUE(EnumDisplayDevicesA(nullptr, DWORD(i), &device, 0));
        // One id is wide text and the other is char text, so the second is widened character by
        // character before the comparison.
        EXPECT_EQ(std::wstring(id), std::wstring(device.DeviceID, device.DeviceID + strlen(device.DeviceID)));
        // Starting from 1 shows that the function really writes its result. The failing calls
        // below use the same trick to prove that the output is set to 0 and not merely left alone.
        DWORD bytes = 1;
        EXPECT_EQ(QueryVideoMemoryWmi(monitors[i].handle, &bytes), S_OK);
        EXPECT_EQ(bytes, m_adapters[i].videoMemoryBytes) << i;
    }

    DWORD bytes = 1;
    WCHAR id[512];
    // An invented handle that belongs to neither monitor; the failed id lookup has to make the
    // memory query fail as well.
    const HMONITOR unknown = reinterpret_cast<HMONITOR>(uintptr_t(77));
    EXPECT_EQ(GetMonitorDeviceId(unknown, id), E_FAIL);
    EXPECT_EQ(QueryVideoMemoryWmi(unknown, &bytes), E_FAIL);
    EXPECT_EQ(bytes, 0u);

    // The same monitor was answered successfully above, so this failure comes from the switch
    // alone.
    w32_display_test::FailManagementQueries(true);
    bytes = 1;
    EXPECT_EQ(QueryVideoMemoryWmi(monitors[0].handle, &bytes), E_FAIL);
    EXPECT_EQ(bytes, 0u);
    w32_display_test::FailManagementQueries(false);

    // A controller without a memory figure still ends the search.
    m_adapters[0].videoMemoryBytes = 0;
    // The second adapter still has its 64 MB. A result of 0 with E_FAIL therefore shows that the
    // search does not move on to another controller's figure.
    d3d9_test::SetAdapters(m_adapters);
    bytes = 1;
    EXPECT_EQ(QueryVideoMemoryWmi(monitors[0].handle, &bytes), E_FAIL);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(AdapterReport, FormatListsNameWhatAdapterZeroTakes)
{
    d3d9_test::Adapter a = m_adapters[0];
    // An entry names a format, a resource type and a usage, and a format is listed only if the
    // type and the usage asked for both fit. The entries that must be left out are an L8 surface
    // and a D16 depth texture, which have the right format but the wrong type.
    a.formats = {
        {D3DFMT_A8R8G8B8, D3DRTYPE_TEXTURE, D3DUSAGE_RENDERTARGET},
        {D3DFMT_DXT5, D3DRTYPE_TEXTURE, 0},
        {D3DFMT_R5G6B5, D3DRTYPE_TEXTURE, 0},
        {D3DFMT_L8, D3DRTYPE_SURFACE, 0},  // a surface format is no texture format
        {D3DFMT_D24S8, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL},
        {D3DFMT_D32F_LOCKABLE, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL},
        {D3DFMT_D24FS8, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL},
        {D3DFMT_D16, D3DRTYPE_TEXTURE, D3DUSAGE_DEPTHSTENCIL},  // a depth texture is no depth surface
    };
    d3d9_test::SetAdapters({a, m_adapters[1]});
    {
        LogMark mark;
        // Usage 0 asks for nothing special, so the render-target texture counts as well. R5G6B5 is
        // logged before DXT5 although the table has them the other way round: the order is the
        // function's own, not the adapter's.
        EXPECT_EQ(LogTextureFormats(0, D3DFMT_X8R8G8B8), 3u);
        EXPECT_EQ(mark.Text(), "D3DFMT_A8R8G8B8\nD3DFMT_R5G6B5\nD3DFMT_DXT5\n");
    }
    {
        LogMark mark;
        // DXT5 and R5G6B5 are textures without the render-target usage and drop out.
        EXPECT_EQ(LogTextureFormats(D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8), 1u);
        EXPECT_EQ(mark.Text(), "D3DFMT_A8R8G8B8\n");
    }
    {
        LogMark mark;
        // The log names D32F_LOCKABLE and D24FS8 properly even though FormatName does not know
        // them, as the end of this test shows; replacing the names here with FormatName would lose
        // both.
        EXPECT_EQ(LogDepthFormats(D3DFMT_X8R8G8B8), 3u);
        EXPECT_EQ(mark.Text(), "D3DFMT_D24S8\nD3DFMT_D32F_LOCKABLE\nD3DFMT_D24FS8\n");
    }
    {
        LogMark mark;
        EXPECT_EQ(LogTextureFormats(0, D3DFMT_UNKNOWN), 0u);  // no display format: nothing
        EXPECT_EQ(mark.Text(), "");
    }
    // FormatName itself does not know those two.
    EXPECT_STREQ(FormatName(D3DFMT_D32F_LOCKABLE), "UNKNOWN FORMAT");
    EXPECT_STREQ(FormatName(D3DFMT_D24FS8), "UNKNOWN FORMAT");
}

// The values rise by one from field to field, so two fields that are swapped, or one that is left
// out, change the expected text.
TEST(CapabilityLines, EveryFieldInOrder)
{
    D3DCAPS9 c{};
    c.Caps = 1;
    c.Caps2 = 2;
    c.Caps3 = 3;
    c.CursorCaps = 4;
    c.DevCaps = 5;
    c.PrimitiveMiscCaps = 6;
    c.RasterCaps = 7;
    c.ZCmpCaps = 8;
    c.SrcBlendCaps = 9;
    c.DestBlendCaps = 10;
    c.AlphaCmpCaps = 11;
    c.ShadeCaps = 12;
    c.TextureCaps = 13;
    c.TextureFilterCaps = 14;
    c.CubeTextureFilterCaps = 15;
    c.VolumeTextureFilterCaps = 16;
    c.TextureAddressCaps = 17;
    c.VolumeTextureAddressCaps = 18;
    c.LineCaps = 19;
    c.MaxTextureWidth = 20;
    c.MaxTextureHeight = 21;
    c.MaxVolumeExtent = 22;
    c.MaxTextureRepeat = 23;
    c.MaxTextureAspectRatio = 24;
    c.MaxAnisotropy = 25;
    // Fractions such as 26.5 and 31.25 are exact in binary, so the six decimals printed are
    // predictable.
    c.MaxVertexW = 26.5f;
    // Negative values on two sides show that the sign is kept. The four sides share one line of
    // the log.
    c.GuardBandLeft = -27;
    c.GuardBandTop = -28;
    c.GuardBandRight = 29;
    c.GuardBandBottom = 30;
    c.ExtentsAdjust = 31.25f;
    c.StencilCaps = 32;
    c.FVFCaps = 33;
    c.TextureOpCaps = 34;
    c.MaxTextureBlendStages = 35;
    c.MaxSimultaneousTextures = 36;
    c.VertexProcessingCaps = 37;
    c.MaxActiveLights = 38;
    c.MaxUserClipPlanes = 39;
    c.MaxVertexBlendMatrices = 40;
    c.MaxVertexBlendMatrixIndex = 41;
    // Printed as a whole number with the fraction cut off: 42.9 becomes 42, while rounding would
    // give 43.
    c.MaxPointSize = 42.9f;
    c.MaxPrimitiveCount = 43;
    c.MaxVertexIndex = 44;
    c.MaxStreams = 45;
    c.MaxStreamStride = 46;
    // The low word holds the version, major in its upper byte and minor in its lower: 0x0300 is
    // printed as 3.0, and 0x0201 below as 2.1. The high word, which tells vertex from pixel
    // shaders, is not printed.
    c.VertexShaderVersion = 0xFFFE0300;
    c.MaxVertexShaderConst = 47;
    c.PixelShaderVersion = 0xFFFF0201;
    c.PixelShader1xMaxValue = 48.0f;
    c.DevCaps2 = 49;
    c.MasterAdapterOrdinal = 50;
    c.AdapterOrdinalInGroup = 51;
    c.NumberOfAdaptersInGroup = 52;
    c.DeclTypes = 53;
    c.NumSimultaneousRTs = 54;
    c.StretchRectFilterCaps = 55;
    c.VS20Caps.Caps = 56;
    // The depth is a signed field; printed as unsigned, -57 would turn into a huge number.
    c.VS20Caps.DynamicFlowControlDepth = -57;
    c.VS20Caps.NumTemps = 58;
    c.VS20Caps.StaticFlowControlDepth = 59;
    c.PS20Caps.Caps = 60;
    c.PS20Caps.DynamicFlowControlDepth = 61;
    c.PS20Caps.NumTemps = 62;
    c.PS20Caps.StaticFlowControlDepth = 63;
    c.PS20Caps.NumInstructionSlots = 64;
    c.VertexTextureFilterCaps = 65;
    c.MaxVShaderInstructionsExecuted = 66;
    c.MaxPShaderInstructionsExecuted = 67;
    c.MaxVertexShader30InstructionSlots = 68;
    c.MaxPixelShader30InstructionSlots = 69;
    LogMark mark;
    LogDeviceCaps(c);
    // One comparison of the whole text fixes the order, the labels and the number format together,
    // so a new or moved line in LogDeviceCaps has to be entered here too.
    EXPECT_EQ(mark.Text(),
              "Caps = 1\nCaps2 = 2\nCaps3 = 3\nCursorCaps = 4\nDevCaps = 5\nPrimitiveMiscCaps = 6\nRasterCaps = 7\n"
              "ZCmpCaps = 8\nSrcBlendCaps = 9\nDestBlendCaps = 10\nAlphaCmpCaps = 11\nShadeCaps = 12\n"
              "TextureCaps = 13\nTextureFilterCaps = 14\nCubeTextureFilterCaps = 15\nVolumeTextureFilterCaps = 16\n"
              "TextureAddressCaps = 17\nVolumeTextureAddressCaps = 18\nLineCaps = 19\nMaxTextureWidth = 20\n"
              "MaxTextureHeight = 21\nMaxVolumeExtent = 22\nMaxTextureRepeat = 23\nMaxTextureAspectRatio = 24\n"
              "MaxAnisotropy = 25\nMaxVertexW = 26.500000\n"
              "GuardBand Left,Top,Right,Botton = -27.000000,-28.000000,29.000000,30.000000\n"
              "ExtentsAdjust = 31.250000\nStencilCaps = 32\nFVFCaps = 33\nTextureOpCaps = 34\n"
              "MaxTextureBlendStages = 35\nMaxSimultaneousTextures = 36\nVertexProcessingCaps = 37\n"
              "MaxActiveLights = 38\nMaxUserClipPlanes = 39\nMaxVertexBlendMatrices = 40\n"
              "MaxVertexBlendMatrixIndex = 41\nMaxPointSize = 42\nMaxPrimitiveCount = 43\nMaxVertexIndex = 44\n"
              "MaxStreams = 45\nMaxStreamStride = 46\nVertexShaderVersion = 3.0\nMaxVertexShaderConst = 47\n"
              "PixelShaderVersion = 2.1\nPixelShader1xMaxValue = 48.000000\nDevCaps2 = 49\n"
              "MasterAdapterOrdinal = 50\nAdapterOrdinalInGroup = 51\nNumberOfAdaptersInGroup = 52\n"
              "DeclTypes = 53\nNumSimultaneousRTs = 54\nStretchRectFilterCaps = 55\nVS20Caps.Caps = 56\n"
              "VS20Caps.DynamicFlowControlDepth = -57\nVS20Caps.NumTemps = 58\n"
              "VS20Caps.StaticFlowControlDepth = 59\nPS20Caps.Caps = 60\nPS20Caps.DynamicFlowControlDepth = 61\n"
              "PS20Caps.NumTemps = 62\nPS20Caps.StaticFlowControlDepth = 63\nPS20Caps.NumInstructionSlots = 64\n"
              "VertexTextureFilterCaps = 65\nMaxVShaderInstructionsExecuted = 66\n"
              "MaxPShaderInstructionsExecuted = 67\nMaxVertexShader30InstructionSlots = 68\n"
              "MaxPixelShader30InstructionSlots = 69\n");
}

// Replaces what would change from run to run, the date and the core clocks, with fixed values. The
// processor's name, the system description and the user's rights stay those of the machine.
class WholeReport : public ScratchRegistry {
protected:
    void SetUp() override
    {
        ScratchRegistry::SetUp();
        m_cpu = fs::temp_directory_path() / ("report-cpu-" + std::to_string(getpid()));
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        // The number of cores comes from the same system the report describes, so there is a clock
        // directory for each core.
        m_count = info.dwNumberOfProcessors;
        for (DWORD i = 0; i < m_count; ++i) {
            const fs::path dir = m_cpu / ("cpu" + std::to_string(i)) / "cpufreq";
            fs::create_directories(dir);
            std::ofstream(dir / "cpuinfo_max_freq") << "3000000\n";
            // The files count in kHz: 3000000 is reported as 3000 MHz, and core i runs at 1000 + i
            // MHz, which tells the cores apart. The temporary streams close at the end of their
            // statements, so the contents are on disk before the report reads them.
            std::ofstream(dir / "scaling_cur_freq") << 1000000 + i * 1000 << "\n";
        }
        setenv("W32_SYSFS_CPU", m_cpu.c_str(), 1);
        // The third field is the day of the week and the fourth the day of the month. The report
        // prints this as "05.03.2026 04 07:08:09", with the weekday between date and time.
        const SYSTEMTIME st{2026, 3, 4, 5, 7, 8, 9, 0};
        platform_test::SetFixedLocalTime(&st);
    }
    void TearDown() override
    {
        platform_test::SetFixedLocalTime(nullptr);
        unsetenv("W32_SYSFS_CPU");
        fs::remove_all(m_cpu);
        ScratchRegistry::TearDown();
    }
    // Creates the key if it is missing and stores the seconds as a raw 4-byte value. A failed
    // ASSERT in here returns from this helper only; the calling test goes on.
    static void StoreScreenSaveTimeout(DWORD seconds)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Win32 Layer\\Power", 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "ScreenSaveTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds),
                       sizeof seconds);
        RegCloseKey(key);
    }
    fs::path m_cpu;
    DWORD m_count = 0;
};

TEST_F(WholeReport, LinesInOrderWithThisMachinesProcessorAndSystem)
{
    struct Case {
        DWORD timeout;
        const char* screensaverLines;
    };
    // A timeout of 0 means that the screensaver is off, so this one setting drives both lines.
    const Case cases[] = {
        {600, "Screensaver active: yes\nScreensaver timeout: 600\n"},
        {0, "Screensaver active: no\nScreensaver timeout: 0\n"},
    };
    for (const Case& c : cases) {
        StoreScreenSaveTimeout(c.timeout);
        LogMark mark;
        LogSystemReport();
        std::string cores;
        for (DWORD i = 0; i < m_count; ++i)
            cores += " core " + std::to_string(i) + " frequency: current " + std::to_string(1000 + i) +
                     " Mhz, maximum 3000 Mhz\n";
        // The part before the core lines is a pattern, since brand and features differ between
        // machines; the rest is literal text. The rights line follows the effective user, with
        // user id 0 counting as administrator.
        const std::string expected = "Local date/time: 05.03.2026 04 07:08:09\n"
                                     "CPU: [^\n]+\n( features: ([A-Za-z0-9!]+ )+\n)?" +
                                     cores + LogWindowsVersion() + "\nUser has administrative rights: " +
                                     (geteuid() == 0 ? "yes" : "no") + "\n" + c.screensaverLines;
        const std::string text = mark.Text();
        // The system description holds regex characters; compare it apart.
        const size_t at = text.find(cores);
        // This must stop the test, because the substr calls below would throw if the position were
        // not valid.
        ASSERT_NE(at, std::string::npos) << text;
        // The feature line is optional in the pattern, since a processor without any of the known
        // bits gets none.
        EXPECT_TRUE(std::regex_match(text.substr(0, at), std::regex("Local date/time: 05.03.2026 04 07:08:09\n"
                                                                    "CPU: [^\n]+\n( features: ([A-Za-z0-9!]+ )+\n)?")))
            << text;
        // Cutting the expected text at its core lines drops the pattern part, which leaves two
        // literal texts to compare up to the very end of the report.
        EXPECT_EQ(text.substr(at), expected.substr(expected.find(cores))) << text;
    }
}

TEST_F(WholeReport, WithoutCpufreqTheClockIsMeasured)
{
    unsetenv("W32_SYSFS_CPU");
    // The path is never created, so no clock files can be found there.
    setenv("W32_SYSFS_CPU", (m_cpu / "missing").c_str(), 1);
    LogMark mark;
    LogSystemReport();
    // The measured clock differs from run to run, so any number is accepted. The system line
    // directly after it shows that the report carries on past the failed call.
    EXPECT_TRUE(std::regex_search(mark.Text(), std::regex("\nCallNtPowerInformation call failed \\(error: c0000002\\)\\.\n"
                                                          "CPU ~ -?\\d+ Mhz\\.\nMicrosoft Windows 10 ")))
        << mark.Text();
}

}  // namespace
