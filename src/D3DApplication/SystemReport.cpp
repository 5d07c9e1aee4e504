// The start-up report: machine, system, adapter and formats, each line
// through the main log; and the video memory queries behind it.
#include "D3DApplication/SystemReport.h"

#include "D3DApplication/d3dapp.h"
#include "Graphics/RenderToTexture.h"
#include "Utils/Log.h"
#include "Utils/SysUtils.h"
#include "Utils/Timer.h"

#include <ddraw.h>
#include <intrin.h>
#include <wbemcli.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <strings.h>

namespace system_report {

// Leaf 0 and leaf 0x80000000 report the highest basic and extended leaf, and the leaves after them
// are read only within those limits. Whatever is not read stays zero from the initialiser, and
// LogProcessor tests the same limits before it uses a leaf.
ProcessorIds ReadProcessorIds()
{
    ProcessorIds ids{};
    __cpuid(ids.basic0, 0);
    if (ids.basic0[0] >= 1)
        __cpuid(ids.basic1, 1);
    __cpuid(ids.extended0, int(0x80000000));
    // Extended leaf numbers have the top bit set, so the limit is kept unsigned; as an int,
    // 0x80000008 would be negative.
    const unsigned maxExtended = unsigned(ids.extended0[0]);
    if (maxExtended >= 0x80000001)
        __cpuid(ids.extended1, int(0x80000001));
    // The brand text spans leaves 0x80000002 to 0x80000004, 16 bytes from each, so it is read
    // whole or not at all.
    if (maxExtended >= 0x80000004)
        for (int i = 0; i < 3; ++i)
            __cpuid(ids.brand[i], int(0x80000002 + i));
    return ids;
}

// Works only from the record and runs no CPUID itself, so values taken on another machine give
// that machine's lines. The features are gathered into one string first and logged as a single
// line.
void LogProcessor(const ProcessorIds& ids)
{
    char vendor[13] = {};
    // The vendor text lies in EBX, EDX and ECX in that order, hence indexes 1, 3 and 2: "Genu",
    // "ineI" and "ntel" join to "GenuineIntel". The thirteenth byte stays zero and ends the
    // string.
    std::memcpy(vendor, &ids.basic0[1], 4);
    std::memcpy(vendor + 4, &ids.basic0[3], 4);
    std::memcpy(vendor + 8, &ids.basic0[2], 4);
    const bool amd = std::strcmp(vendor, "AuthenticAMD") == 0;
    const bool intel = std::strcmp(vendor, "GenuineIntel") == 0;
    const unsigned maxExtended = unsigned(ids.extended0[0]);

    if (maxExtended < 0x80000004) {
        LogPrint(&g_MainLog, "CPU: %s\n", vendor);
    } else {
        char brand[49] = {};
        // The three leaves lie next to each other in the record, so one copy joins them. The 49th
        // byte stays zero and ends a text that fills all 48.
        std::memcpy(brand, ids.brand, 48);
        // Cuts blanks from the end only, so that the vendor's bracket follows the name directly; a
        // brand of nothing but blanks ends up empty.
        for (size_t n = std::strlen(brand); n > 0 && brand[n - 1] == ' '; --n)
            brand[n - 1] = 0;
        LogPrint(&g_MainLog, "CPU: %s (%s)\n", brand, vendor);
    }

    // Without leaf 1 there are no feature flags, and basic1 holds only zeros.
    if (ids.basic0[0] == 0)
        return;
    // Registers are stored as EAX, EBX, ECX, EDX, so index 2 is ECX and 3 is EDX. An EDX of
    // 0x06800001 has bits 0, 23, 25 and 26 set and gives "FPU MMX SSE SSE2 ".
    const unsigned ecx = unsigned(ids.basic1[2]), edx = unsigned(ids.basic1[3]);
    std::string features;
    // The masked value converts to bool, so a set bit counts wherever it stands, bit 31 included.
    // Each name brings its own trailing blank.
    const auto add = [&](bool present, const char* name) {
        if (present)
            features += std::string(name) + " ";
    };
    add(edx & (1u << 0), "FPU");
    add(edx & (1u << 23), "MMX");
    add(edx & (1u << 25), "SSE");
    add(edx & (1u << 26), "SSE2");
    add(ecx & (1u << 0), "SSE3");
    // These two are listed for Intel processors only; with another vendor the bits are ignored
    // even when set.
    if (intel) {
        add(ecx & (1u << 9), "SSSE3");
        add(ecx & (1u << 7), "EST");
    }
    add(edx & (1u << 28), "HTT");
    // The AMD names come from EDX of leaf 0x80000001, so both the vendor and the extended limit
    // must fit before the bits are read.
    if (amd && maxExtended >= 0x80000001) {
        const unsigned extEdx = unsigned(ids.extended1[3]);
        add(extEdx & (1u << 31), "3DNow!");
        add(extEdx & (1u << 30), "Ex3DNow!");
        add(extEdx & (1u << 22), "MmxExt");
    }
    if (!features.empty())
        LogPrint(&g_MainLog, " features: %s\n", features.c_str());
}

// Logs one line per record when the power query succeeded. Otherwise the records are not touched,
// and the status and the caller's measured clock are logged instead; measuredMhz is used only in
// that case.
void LogCoreFrequencies(NTSTATUS status, const PROCESSOR_POWER_INFORMATION* records, DWORD count, int measuredMhz)
{
    if (status == STATUS_SUCCESS) {
        for (DWORD i = 0; i < count; ++i)
            LogPrint(&g_MainLog, " core %i frequency: current %u Mhz, maximum %u Mhz\n", int(records[i].Number),
                     records[i].CurrentMhz, records[i].MaxMhz);
        return;
    }
    // NTSTATUS is signed; cast to unsigned it prints as the usual hexadecimal code, such as
    // c0000022 for access denied.
    LogPrint(&g_MainLog, "CallNtPowerInformation call failed (error: %x).\n", unsigned(status));
    LogPrint(&g_MainLog, "CPU ~ %i Mhz.\n", measuredMhz);
}

// Collects all that DescribeWindows needs, so that the wording can be worked out without asking
// the system. A failed version query is not an error here; it is passed on as versionKnown being
// false.
WindowsFacts ReadWindowsFacts()
{
    WindowsFacts f{};
    // The size tells GetVersionExA that this is the extended structure. With the size of the plain
    // one, the suite mask and product type that DescribeWindows relies on would not be filled in.
    f.version.dwOSVersionInfoSize = sizeof f.version;
    // From Windows 8.1 on, the answer depends on the executable's manifest: without an entry for
    // the running system, it is 6.2.
    f.versionKnown = GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&f.version)) != FALSE;
    using NativeInfo = void(WINAPI*)(LPSYSTEM_INFO);
    // For a 32-bit process on 64-bit Windows, GetSystemInfo reports an x86 processor, while
    // GetNativeSystemInfo reports the real one. The "64-bit" ending in DescribeWindows therefore
    // describes the system and not this process. The plain call remains as the fallback when the
    // export is not found.
    const auto native =
        reinterpret_cast<NativeInfo>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNativeSystemInfo")));
    if (native)
        native(&f.system);
    else
        GetSystemInfo(&f.system);
    // The query takes the version just read, so it is skipped when that is unknown; productType
    // then stays 0, which neither edition table names.
    if (f.versionKnown)
        GetProductInfo(f.version.dwMajorVersion, f.version.dwMinorVersion, 0, 0, &f.productType);
    f.serverR2 = GetSystemMetrics(SM_SERVERR2);
    return f;
}

namespace {

// Turns a GetProductInfo type into the words that follow the name of a 10.0 system. A type not
// listed gives an empty text, so the description just lacks an edition.
const char* EditionOf10(DWORD type)
{
    switch (type) {
    case 4: return "Enterprise";
    case 27: return "Enterprise N";
    case 48: return "Pro";
    case 49: return "Pro N";
    case 70: return "Enterprise E";
    case 72: return "Enterprise Evaluation ";
    case 84: return "Enterprise N Evaluation ";
    case 98: return "Home N";
    case 99: return "Home China";
    case 100: return "Home Single Language";
    case 101: return "Home";
    case 121: return "Education";
    case 122: return "Education N";
    case 123: return "IoT Core";
    case 125: return "Enterprise 2015 LTSB ";
    case 126: return "Enterprise 2015 LTSB N";
    case 129: return "Enterprise 2015 LTSB Evaluation";
    case 130: return "nterprise 2015 LTSB N Evaluation";
    case 161: return "Pro for Workstations";
    case 162: return "Pro for Workstations N";
    default: return "";
    }
}

// The same for 6.x systems, kept apart because the wording differs by version: type 48 is
// "Professional" here and "Pro" for 10.0. Types 4 and 10 share one name.
const char* EditionOf6(DWORD type)
{
    switch (type) {
    case 1: return "Ultimate Edition";
    case 2: return "Home Basic Edition";
    case 3: return "Home Premium Edition";
    case 4:
    case 10: return "Enterprise Edition";
    case 6: return "Business Edition";
    case 7: return "Standard Edition";
    case 8: return "Datacenter Edition";
    case 9: return "Small Business Server";
    case 11: return "Starter Edition";
    case 12: return "Datacenter Edition (core installation)";
    case 13: return "Standard Edition (core installation)";
    case 14: return "Enterprise Edition (core installation)";
    case 15: return "Enterprise Edition for Itanium-based Systems";
    case 17: return "Web Server Edition";
    case 18: return "Cluster Server Edition";
    case 25: return "Small Business Server Premium Edition";
    case 48: return "Professional";
    default: return "";
    }
}

}  // namespace

// Builds the text in order: name, edition, service pack, build, and the word size from version 6
// on. `out` must have room for 256 characters. It is written only on success; when the result is
// false, it is left as it was.
bool DescribeWindows(const WindowsFacts& f, char* out)
{
    const OSVERSIONINFOEXA& v = f.version;
    // Anything but the NT family from version 5 on is refused here, so the branches below need not
    // deal with it. A later version that no branch names still succeeds, with only the build and
    // word size after "Microsoft".
    if (!f.versionKnown || v.dwPlatformId != VER_PLATFORM_WIN32_NT || v.dwMajorVersion < 5)
        return false;
    // Desktop and server systems share version numbers, 6.1 being both Windows 7 and Windows
    // Server 2008 R2, so the product type has to choose the name.
    const bool workstation = v.wProductType == VER_NT_WORKSTATION;
    const WORD arch = f.system.wProcessorArchitecture;
    const WORD suite = v.wSuiteMask;
    std::string t = "Microsoft ";
    // Windows 11 also reports 10.0, and only the build tells it apart: 22631 is named Windows 11
    // and 19045 Windows 10. The latter with type 48 on AMD64 and no service pack gives "Microsoft
    // Windows 10 Pro (build 19045), 64-bit".
    if (v.dwMajorVersion == 10 && v.dwMinorVersion == 0) {
        if (!workstation)
            t += "Windows Server 2016 ";
        else
            t += v.dwBuildNumber >= 22000 ? "Windows 11 " : "Windows 10 ";
        t += EditionOf10(f.productType);
    } else if (v.dwMajorVersion == 6) {
        switch (v.dwMinorVersion) {
        case 0: t += workstation ? "Windows Vista " : "Windows Server 2008 "; break;
        case 1: t += workstation ? "Windows 7 " : "Windows Server 2008 R2 "; break;
        case 2: t += workstation ? "Windows 8 " : "Windows Server 2008 R2 "; break;
        case 3: t += workstation ? "Windows 8.1 " : "Windows Server 2012 R2 "; break;
        default: break;
        }
        t += EditionOf6(f.productType);
    } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 2) {
        // Version 5.2 covers several products, and the first test that fits wins. The R2 metric is
        // asked before the suite bits, so an R2 system is named as such even if a storage or home
        // server bit is set.
        if (f.serverR2)
            t += "Windows Server 2003 R2, ";
        else if (suite & VER_SUITE_STORAGE_SERVER)
            t += "Windows Storage Server 2003";
        else if (suite & VER_SUITE_WH_SERVER)
            t += "Windows Home Server";
        else if (workstation && arch == PROCESSOR_ARCHITECTURE_AMD64)
            t += "Windows XP Professional x64 Edition";
        else
            t += "Windows Server 2003, ";
        // Only server systems get an edition here; the workstation name for x64 is already
        // complete.
        if (!workstation) {
            // On Itanium a system with neither suite bit gets no edition, whereas the two other
            // processor branches fall back to a standard edition.
            if (arch == PROCESSOR_ARCHITECTURE_IA64) {
                if (suite & VER_SUITE_DATACENTER)
                    t += "Datacenter Edition for Itanium-based Systems";
                else if (suite & VER_SUITE_ENTERPRISE)
                    t += "Enterprise Edition for Itanium-based Systems";
            } else if (arch == PROCESSOR_ARCHITECTURE_AMD64) {
                // Datacenter is tested before Enterprise, so a mask with both bits reads as
                // Datacenter. With the Enterprise bit alone, build 3790 and Service Pack 2, the
                // result is "Microsoft Windows Server 2003, Enterprise x64 Edition Service Pack 2
                // (build 3790)".
                if (suite & VER_SUITE_DATACENTER)
                    t += "Datacenter x64 Edition";
                else if (suite & VER_SUITE_ENTERPRISE)
                    t += "Enterprise x64 Edition";
                else
                    t += "Standard x64 Edition";
            } else {
                if (suite & VER_SUITE_COMPUTE_SERVER)
                    t += "Compute Cluster Edition";
                else if (suite & VER_SUITE_DATACENTER)
                    t += "Datacenter Edition";
                else if (suite & VER_SUITE_ENTERPRISE)
                    t += "Enterprise Edition";
                else if (suite & VER_SUITE_BLADE)
                    t += "Web Edition";
                else
                    t += "Standard Edition";
            }
        }
    } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) {
        t += "Windows XP ";
        // One suite bit separates the two editions of version 5.1; every system without it is
        // called Professional.
        t += (suite & VER_SUITE_PERSONAL) ? "Home Edition" : "Professional";
    } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) {
        t += "Windows 2000 ";
        if (workstation)
            t += "Professional";
        else if (suite & VER_SUITE_DATACENTER)
            t += "Datacenter Server";
        else if (suite & VER_SUITE_ENTERPRISE)
            t += "Advanced Server";
        else
            t += "Server";
    }
    // The service pack text sits in a fixed array, so the length is searched no further than its
    // end. An empty text adds nothing, not even the separating blank.
    const size_t csd = strnlen(v.szCSDVersion, sizeof v.szCSDVersion);
    if (csd > 0)
        t += " " + std::string(v.szCSDVersion, csd);
    t += " (build " + std::to_string(int(v.dwBuildNumber)) + ")";
    // Versions 5.x get no word size here; where it matters, the edition names above already say
    // x64 or Itanium. Other processors than these two add nothing either.
    if (v.dwMajorVersion >= 6) {
        if (arch == PROCESSOR_ARCHITECTURE_AMD64)
            t += ", 64-bit";
        else if (arch == PROCESSOR_ARCHITECTURE_INTEL)
            t += ", 32-bit";
    }
    // Cuts at 255 characters so that the terminator still fits the 256 the caller provides.
    const size_t n = std::min<size_t>(t.size(), 255);
    std::memcpy(out, t.data(), n);
    out[n] = 0;
    return true;
}

}  // namespace system_report

// Joins the two halves: facts from the running system go straight into DescribeWindows. The buffer
// rules are those of DescribeWindows, and on false the text is not filled in.
bool GetWindowsEditionName(char* text)
{
    return system_report::DescribeWindows(system_report::ReadWindowsFacts(), text);
}

// Despite its name this writes nothing to the log; LogSystemReport logs the returned text. The
// buffer is read only after success, as it is uninitialised otherwise.
std::string LogWindowsVersion()
{
    char text[256];
    return GetWindowsEditionName(text) ? std::string(text) : std::string("Unsupported Windows version");
}

// Writes the machine's part of the report: time, processor, clock, system, rights and screensaver.
// The adapter, capability and format lines have functions of their own and are not called from
// here. A query that fails costs at most its own lines; the rest still follows.
void LogSystemReport()
{
    SYSTEMTIME now{};
    TimerGetLocalTime(&now);
    // The number between date and time is the weekday, 0 for Sunday.
    LogPrint(&g_MainLog, "Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", now.wDay, now.wMonth, now.wYear,
             now.wDayOfWeek, now.wHour, now.wMinute, now.wSecond);

    system_report::LogProcessor(system_report::ReadProcessorIds());

    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    // The power query fills one record per processor, so the buffer is sized by the processor
    // count; at least one keeps the allocation from being empty.
    const DWORD count = info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
    auto* records =
        static_cast<PROCESSOR_POWER_INFORMATION*>(calloc(count, sizeof(PROCESSOR_POWER_INFORMATION)));
    if (records) {
        const NTSTATUS status = CallNtPowerInformation(ProcessorInformation, nullptr, 0, records,
                                                       ULONG(count * sizeof(PROCESSOR_POWER_INFORMATION)));
        // CpuClock is called only when the power query failed, since LogCoreFrequencies has no use
        // for its figure otherwise.
        system_report::LogCoreFrequencies(status, records, count, status == STATUS_SUCCESS ? 0 : CpuClock());
        free(records);
    }

    LogPrint(&g_MainLog, "%s\n", LogWindowsVersion().c_str());

    BOOL admin = FALSE;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    // Builds the SID of the built-in Administrators group from its two parts, domain and alias. If
    // this fails, admin stays FALSE and the report says "no".
    if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 &admins)) {
        // A null token stands for the caller's own. Under User Account Control an administrator's
        // unelevated process holds that group for denial only, so the answer is "no" until the
        // program runs elevated.
        if (!CheckTokenMembership(nullptr, admins, &admin))
            admin = FALSE;
        FreeSid(admins);
    }
    LogPrint(&g_MainLog, "User has administrative rights: %s\n", admin ? "yes" : "no");

    BOOL active = FALSE;
    // Both screensaver lines are left out when their query fails, so that a default is not
    // mistaken for a real setting. The timeout is in seconds.
    if (SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0))
        LogPrint(&g_MainLog, "Screensaver active: %s\n", active ? "yes" : "no");
    int timeout = 0;
    if (SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0))
        LogPrint(&g_MainLog, "Screensaver timeout: %i\n", timeout);
}

void LogAdapterIdentifier(D3DADAPTER_IDENTIFIER9 id)
{
    LogPrint(&g_MainLog, "Adapter description: %s\n", id.Description);
    // The bytes are divided down to whole megabytes, so 536870912 shows as 512MB. When no source
    // knows the amount, the line reads 0MB.
    LogPrint(&g_MainLog, "Free video memory: %uMB\n", GetFreeVideoMemory() / 1048576);
    // Each identifier is given in decimal and then in hexadecimal, as in 4660(1234).
    LogPrint(&g_MainLog, "Chipset VendorId: %u(%x)\n", id.VendorId, id.VendorId);
    LogPrint(&g_MainLog, "Chipset DeviceId: %u(%x)\n", id.DeviceId, id.DeviceId);
    LogPrint(&g_MainLog, "Chipset SubSysId: %u(%x)\n", id.SubSysId, id.SubSysId);
    LogPrint(&g_MainLog, "Chipset Revision: %u(%x)\n", id.Revision, id.Revision);
    LogPrint(&g_MainLog, "Driver description: %s\n", id.Driver);
    LogPrint(&g_MainLog, "Driver WHQLLevel: %u\n", id.WHQLLevel);
    // The driver version packs four 16-bit numbers, highest first. With high 0x00090012 and low
    // 0x000D0FD4 the lines are product 9, version 18.13 and build 4052. The cast to unsigned
    // before the shift keeps a sign bit from spreading.
    const DWORD high = static_cast<DWORD>(static_cast<uint64_t>(id.DriverVersion.QuadPart) >> 32);
    const DWORD low = static_cast<DWORD>(id.DriverVersion.QuadPart);
    LogPrint(&g_MainLog, "Product ID: %u\n", high >> 16);
    LogPrint(&g_MainLog, "Version: %u.%u\n", high & 0xFFFF, low >> 16);
    LogPrint(&g_MainLog, "Build: %u\n", low & 0xFFFF);
}

// Logs the capabilities under their structure member names. Flag masks are printed in decimal, so
// they must be converted before comparing them with the hexadecimal constants of the Direct3D
// headers.
void LogDeviceCaps(const D3DCAPS9& c)
{
    CLog* log = &g_MainLog;
    LogPrint(log, "Caps = %u\n", c.Caps);
    LogPrint(log, "Caps2 = %u\n", c.Caps2);
    LogPrint(log, "Caps3 = %u\n", c.Caps3);
    LogPrint(log, "CursorCaps = %u\n", c.CursorCaps);
    LogPrint(log, "DevCaps = %u\n", c.DevCaps);
    LogPrint(log, "PrimitiveMiscCaps = %u\n", c.PrimitiveMiscCaps);
    LogPrint(log, "RasterCaps = %u\n", c.RasterCaps);
    LogPrint(log, "ZCmpCaps = %u\n", c.ZCmpCaps);
    LogPrint(log, "SrcBlendCaps = %u\n", c.SrcBlendCaps);
    LogPrint(log, "DestBlendCaps = %u\n", c.DestBlendCaps);
    LogPrint(log, "AlphaCmpCaps = %u\n", c.AlphaCmpCaps);
    LogPrint(log, "ShadeCaps = %u\n", c.ShadeCaps);
    LogPrint(log, "TextureCaps = %u\n", c.TextureCaps);
    LogPrint(log, "TextureFilterCaps = %u\n", c.TextureFilterCaps);
    LogPrint(log, "CubeTextureFilterCaps = %u\n", c.CubeTextureFilterCaps);
    LogPrint(log, "VolumeTextureFilterCaps = %u\n", c.VolumeTextureFilterCaps);
    LogPrint(log, "TextureAddressCaps = %u\n", c.TextureAddressCaps);
    LogPrint(log, "VolumeTextureAddressCaps = %u\n", c.VolumeTextureAddressCaps);
    LogPrint(log, "LineCaps = %u\n", c.LineCaps);
    LogPrint(log, "MaxTextureWidth = %u\n", c.MaxTextureWidth);
    LogPrint(log, "MaxTextureHeight = %u\n", c.MaxTextureHeight);
    LogPrint(log, "MaxVolumeExtent = %u\n", c.MaxVolumeExtent);
    LogPrint(log, "MaxTextureRepeat = %u\n", c.MaxTextureRepeat);
    LogPrint(log, "MaxTextureAspectRatio = %u\n", c.MaxTextureAspectRatio);
    LogPrint(log, "MaxAnisotropy = %u\n", c.MaxAnisotropy);
    LogPrint(log, "MaxVertexW = %f\n", c.MaxVertexW);
    LogPrint(log, "GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n", c.GuardBandLeft, c.GuardBandTop, c.GuardBandRight,
             c.GuardBandBottom);
    LogPrint(log, "ExtentsAdjust = %f\n", c.ExtentsAdjust);
    LogPrint(log, "StencilCaps = %u\n", c.StencilCaps);
    LogPrint(log, "FVFCaps = %u\n", c.FVFCaps);
    LogPrint(log, "TextureOpCaps = %u\n", c.TextureOpCaps);
    LogPrint(log, "MaxTextureBlendStages = %u\n", c.MaxTextureBlendStages);
    LogPrint(log, "MaxSimultaneousTextures = %u\n", c.MaxSimultaneousTextures);
    LogPrint(log, "VertexProcessingCaps = %u\n", c.VertexProcessingCaps);
    LogPrint(log, "MaxActiveLights = %u\n", c.MaxActiveLights);
    LogPrint(log, "MaxUserClipPlanes = %u\n", c.MaxUserClipPlanes);
    LogPrint(log, "MaxVertexBlendMatrices = %u\n", c.MaxVertexBlendMatrices);
    LogPrint(log, "MaxVertexBlendMatrixIndex = %u\n", c.MaxVertexBlendMatrixIndex);
    // This member is a float, which %u could not print, so it is converted first and loses any
    // fraction.
    LogPrint(log, "MaxPointSize = %u\n", static_cast<unsigned>(c.MaxPointSize));
    LogPrint(log, "MaxPrimitiveCount = %u\n", c.MaxPrimitiveCount);
    LogPrint(log, "MaxVertexIndex = %u\n", c.MaxVertexIndex);
    LogPrint(log, "MaxStreams = %u\n", c.MaxStreams);
    LogPrint(log, "MaxStreamStride = %u\n", c.MaxStreamStride);
    // The low word of a shader version holds major and minor in one byte each: 0xFFFE0300 prints
    // as 3.0. The mask drops the upper word, which only marks the shader type.
    LogPrint(log, "VertexShaderVersion = %u.%u\n", (c.VertexShaderVersion >> 8) & 0xFF, c.VertexShaderVersion & 0xFF);
    LogPrint(log, "MaxVertexShaderConst = %u\n", c.MaxVertexShaderConst);
    LogPrint(log, "PixelShaderVersion = %u.%u\n", (c.PixelShaderVersion >> 8) & 0xFF, c.PixelShaderVersion & 0xFF);
    LogPrint(log, "PixelShader1xMaxValue = %f\n", c.PixelShader1xMaxValue);
    LogPrint(log, "DevCaps2 = %u\n", c.DevCaps2);
    LogPrint(log, "MasterAdapterOrdinal = %u\n", c.MasterAdapterOrdinal);
    LogPrint(log, "AdapterOrdinalInGroup = %u\n", c.AdapterOrdinalInGroup);
    LogPrint(log, "NumberOfAdaptersInGroup = %u\n", c.NumberOfAdaptersInGroup);
    LogPrint(log, "DeclTypes = %u\n", c.DeclTypes);
    LogPrint(log, "NumSimultaneousRTs = %u\n", c.NumSimultaneousRTs);
    LogPrint(log, "StretchRectFilterCaps = %u\n", c.StretchRectFilterCaps);
    LogPrint(log, "VS20Caps.Caps = %u\n", c.VS20Caps.Caps);
    LogPrint(log, "VS20Caps.DynamicFlowControlDepth = %i\n", c.VS20Caps.DynamicFlowControlDepth);
    LogPrint(log, "VS20Caps.NumTemps = %i\n", c.VS20Caps.NumTemps);
    LogPrint(log, "VS20Caps.StaticFlowControlDepth = %i\n", c.VS20Caps.StaticFlowControlDepth);
    LogPrint(log, "PS20Caps.Caps = %u\n", c.PS20Caps.Caps);
    LogPrint(log, "PS20Caps.DynamicFlowControlDepth = %i\n", c.PS20Caps.DynamicFlowControlDepth);
    LogPrint(log, "PS20Caps.NumTemps = %i\n", c.PS20Caps.NumTemps);
    LogPrint(log, "PS20Caps.StaticFlowControlDepth = %i\n", c.PS20Caps.StaticFlowControlDepth);
    LogPrint(log, "PS20Caps.NumInstructionSlots = %i\n", c.PS20Caps.NumInstructionSlots);
    LogPrint(log, "VertexTextureFilterCaps = %u\n", c.VertexTextureFilterCaps);
    LogPrint(log, "MaxVShaderInstructionsExecuted = %u\n", c.MaxVShaderInstructionsExecuted);
    LogPrint(log, "MaxPShaderInstructionsExecuted = %u\n", c.MaxPShaderInstructionsExecuted);
    LogPrint(log, "MaxVertexShader30InstructionSlots = %u\n", c.MaxVertexShader30InstructionSlots);
    LogPrint(log, "MaxPixelShader30InstructionSlots = %u\n", c.MaxPixelShader30InstructionSlots);
}


namespace {

// Carries its own name so that LogDepthFormats can print it without FormatName.
struct NamedFormat {
    D3DFORMAT format;
    const char* name;
};

// Tested in this order; the depth list also names two formats FormatName
// does not know.
const D3DFORMAT kTextureFormats[] = {
    D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4,
    D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8,     D3DFMT_P8,       D3DFMT_L8,
    D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,   D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,
    D3DFMT_UYVY,     D3DFMT_YUY2,     D3DFMT_DXT1,     D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5,
};
// Builds the constant and its text from one token, so the two cannot drift apart: D24S8 becomes
// D3DFMT_D24S8 and "D3DFMT_D24S8".
#define TARN_FORMAT(f) {D3DFMT_##f, "D3DFMT_" #f}
const NamedFormat kDepthFormats[] = {
    TARN_FORMAT(D16_LOCKABLE), TARN_FORMAT(D32),   TARN_FORMAT(D15S1),         TARN_FORMAT(D24S8),  TARN_FORMAT(D16),
    TARN_FORMAT(D24X8),        TARN_FORMAT(D24X4S4), TARN_FORMAT(D32F_LOCKABLE), TARN_FORMAT(D24FS8),
};
#undef TARN_FORMAT

// The application's Direct3D object when there is one, else a new one;
// released by the caller.
IDirect3D9* Direct3D()
{
    if (g_pD3DApp && g_pD3DApp->m_pD3D) {
        // The added reference pays for the Release that both callers make. Without it, each report
        // would take away a reference the application still counts on.
        g_pD3DApp->m_pD3D->AddRef();
        return g_pD3DApp->m_pD3D;
    }
    // Creation can fail and return null, which the callers turn into a count of 0.
    return Direct3DCreate9(D3D_SDK_VERSION);
}

}  // namespace

// Asks the driver about each listed format in turn without creating a device or a texture, and
// logs a format only if it is accepted. A result of 0 also covers the case where no Direct3D
// object could be had.
UINT LogTextureFormats(DWORD usage, D3DFORMAT adapterFormat)
{
    IDirect3D9* d3d = Direct3D();
    if (!d3d)
        return 0;
    UINT supported = 0;
    for (D3DFORMAT f : kTextureFormats) {
        if (SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, usage, D3DRTYPE_TEXTURE, f))) {
            LogPrint(&g_MainLog, "%s\n", FormatName(f));
            ++supported;
        }
    }
    d3d->Release();
    return supported;
}

// Works like LogTextureFormats, but asks for surfaces with depth-stencil usage and takes the names
// from the list itself.
UINT LogDepthFormats(D3DFORMAT adapterFormat)
{
    IDirect3D9* d3d = Direct3D();
    if (!d3d)
        return 0;
    UINT supported = 0;
    for (const NamedFormat& f : kDepthFormats) {
        if (SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                             D3DRTYPE_SURFACE, f.format))) {
            LogPrint(&g_MainLog, "%s\n", f.name);
            ++supported;
        }
    }
    d3d->Release();
    return supported;
}

DWORD GetFreeVideoMemory()
{
    // Both 0xFFFFFFFF and 0 count as "not known" and lead to DirectDraw. A missing application
    // object is mapped to the first, so one test covers all cases.
    const DWORD known = g_pD3DApp ? g_pD3DApp->m_dwAdapterVideoMemory : 0xFFFFFFFF;
    if (known != 0xFFFFFFFF && known != 0)
        return known;
    // The library is loaded by hand, so a system without it yields 0 here.
    HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
    if (!ddraw)
        return 0;
    using Create = HRESULT(WINAPI*)(GUID*, LPVOID*, REFIID, IUnknown*);
    const auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(ddraw, "DirectDrawCreateEx")));
    DWORD total = 0;
    IDirectDraw7* dd = nullptr;
    if (create && SUCCEEDED(create(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr)) && dd) {
        DDSCAPS2 caps{};
        caps.dwCaps = DDSCAPS_VIDEOMEMORY;
        // The second argument receives the total and the third, left null, would receive the free
        // amount. The result is thus the total for such surfaces, not what is currently unused.
        if (FAILED(dd->GetAvailableVidMem(&caps, &total, nullptr)))
            total = 0;
        // The object's code lives in the library, so it must be released before FreeLibrary.
        dd->Release();
    }
    FreeLibrary(ddraw);
    return total;
}

// Takes two steps, as no single call leads from a monitor handle to the ID. DirectDraw's
// enumeration gives the display name for the handle, and the display device list then gives the ID
// for that name. The output is emptied first, so it is an empty string after each failure.
HRESULT GetMonitorDeviceId(HMONITOR monitor, WCHAR* deviceId)
{
    deviceId[0] = 0;
    HMODULE ddraw = LoadLibraryA("ddraw.dll");
    if (!ddraw)
        return E_FAIL;
    using Enumerate = HRESULT(WINAPI*)(LPDDENUMCALLBACKEXA, LPVOID, DWORD);
    const auto enumerate = reinterpret_cast<Enumerate>(reinterpret_cast<void*>(GetProcAddress(ddraw, "DirectDrawEnumerateExA")));
    // The callback cannot capture anything, so the wanted handle and the result travel through its
    // context pointer. The structure may be local because the enumeration finishes before the call
    // returns.
    struct Search {
        HMONITOR monitor;
        char name[64];
        bool found;
    } search{monitor, {}, false};
    if (enumerate)
        enumerate(
            [](GUID*, LPSTR, LPSTR driverName, LPVOID context, HMONITOR m) -> BOOL {
                auto* s = static_cast<Search*>(context);
                // TRUE continues the enumeration and FALSE ends it, so the first entry for the
                // monitor is the one kept.
                if (m != s->monitor)
                    return TRUE;
                std::snprintf(s->name, sizeof s->name, "%s", driverName ? driverName : "");
                s->found = true;
                return FALSE;
            },
            &search, DDENUM_ATTACHEDSECONDARYDEVICES);
    FreeLibrary(ddraw);
    if (!search.found)
        return E_FAIL;
    for (DWORD i = 0;; ++i) {
        DISPLAY_DEVICEA device{};
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0))
            break;
        // Mirroring drivers and adapters outside the desktop drive no monitor of interest, so they
        // are passed over before the names are compared.
        if ((device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) ||
            !(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        if (strcasecmp(device.DeviceName, search.name) != 0)
            continue;
        size_t n = 0;
        // Stops at the terminator, at the end of the source array, or with one place left for the
        // terminator in the 512. Each byte is widened as it is, without a code page; going through
        // unsigned char makes 0xE9 into 0x00E9 and not 0xFFE9.
        for (; device.DeviceID[n] && n + 1 < 512 && n < sizeof device.DeviceID; ++n)
            deviceId[n] = WCHAR(static_cast<unsigned char>(device.DeviceID[n]));
        deviceId[n] = 0;
        return S_OK;
    }
    return E_FAIL;
}

// Finds the adapter's device ID, then looks for the video controller whose plug-and-play ID
// contains it and reads that one's memory. Failures on the way skip the steps that depend on them
// and fall through to the cleanup, so there is one exit.
HRESULT QueryVideoMemoryWmi(HMONITOR monitor, DWORD* bytes)
{
    *bytes = 0;
    WCHAR deviceId[512];
    if (FAILED(GetMonitorDeviceId(monitor, deviceId)))
        deviceId[0] = 0;  // no controller can match

    bool found = false;
    // CoUninitialize must match a successful call only. If the thread already runs COM in another
    // mode, this call fails, yet COM is usable and the query goes on.
    const bool initialized = SUCCEEDED(CoInitialize(nullptr));
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* controllers = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                   reinterpret_cast<LPVOID*>(&locator)))) {
        BSTR ns = SysAllocString(L"\\\\.\\root\\cimv2");
        if (SUCCEEDED(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services))) {
            using Blanket = HRESULT(WINAPI*)(IUnknown*, DWORD, DWORD, WCHAR*, DWORD, DWORD, void*, DWORD);
            HMODULE ole32 = LoadLibraryA("ole32.dll");
            // Sets the proxy to let the service act under the caller's identity. The result is not
            // checked; if it did not work, the following calls fail by themselves.
            if (const auto blanket = reinterpret_cast<Blanket>(reinterpret_cast<void*>(GetProcAddress(ole32, "CoSetProxyBlanket"))))
                blanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                        RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
            if (ole32)
                FreeLibrary(ole32);
            BSTR className = SysAllocString(L"Win32_VideoController");
            if (SUCCEEDED(services->CreateInstanceEnum(className, 0, nullptr, &controllers))) {
                IWbemClassObject* objects[10] = {};
                ULONG returned = 0;
                // Waits at most five seconds and takes up to ten controllers in one call. Only
                // `returned` entries are valid, whatever the result code says.
                controllers->Next(5000, 10, objects, &returned);
                for (ULONG i = 0; i < returned; ++i) {
                    // An empty ID must never reach wcsstr, as an empty search text is found in
                    // every string. This test covers both an ID that was not determined and one
                    // already used up by a match.
                    if (!found && deviceId[0]) {
                        VARIANT pnp;
                        VariantInit(&pnp);
                        // The controller's ID carries an instance part after the device ID, so a
                        // substring is searched for instead of equality.
                        if (SUCCEEDED(objects[i]->Get(L"PNPDeviceID", 0, &pnp, nullptr, nullptr)) &&
                            pnp.vt == VT_BSTR && pnp.bstrVal && wcsstr(pnp.bstrVal, deviceId)) {
                            // The first match ends the search, with or without a figure.
                            deviceId[0] = 0;
                            VARIANT ram;
                            VariantInit(&ram);
                            // The service may hand over this unsigned value as a signed VT_I4.
                            // Reading ulVal restores it: -2147483648 becomes 2147483648 bytes.
                            if (SUCCEEDED(objects[i]->Get(L"AdapterRAM", 0, &ram, nullptr, nullptr)) &&
                                (ram.vt == VT_I4 || ram.vt == VT_UI4)) {
                                *bytes = ram.ulVal;
                                found = true;
                            }
                            VariantClear(&ram);
                        }
                        VariantClear(&pnp);
                    }
                    // Runs for each returned object, which is why the loop does not break at the
                    // match.
                    objects[i]->Release();
                }
                controllers->Release();
            }
            SysFreeString(className);
            services->Release();
        }
        SysFreeString(ns);
        locator->Release();
    }
    // Comes last, after all interfaces are released, since none may be used once COM is closed for
    // the thread.
    if (initialized)
        CoUninitialize();
    return found ? S_OK : E_FAIL;
}
