// The settings page's usage report (through a recording reporter) and the
// hardware facts of the settings dialog: monitor names, model ids, video
// memory.
#include "ShellFixture.h"
#include "ShellHardware.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using UsageReport = ShellFixture;

// Compares the whole list of calls, so a missing, additional or reordered property fails the test.
TEST_F(UsageReport, PropertiesInOrder)
{
    // The monitors stand side by side: the second starts at x = 1280 and the third at 1280 + 1920
    // = 3200.
    SetMonitors("1280x1024+0+0@60,1920x1080+1280+0@60,800x600+3200+0@60");
    d3d9_test::SetAdapters({FakeAdapter(0, {Mode(1280, 1024)}, Mode(1280, 1024)),
                            FakeAdapter(1, {Mode(1920, 1080)}, Mode(1920, 1080)),
                            FakeAdapter(2, {Mode(800, 600)}, Mode(800, 600))});
    // Stored before the display list is built, since that step sends the report. The stored "fr"
    // must show up as the shell's language, while de and AT come from the LANG set by the fixture.
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", "3: fr", true), S_OK);
    ASSERT_TRUE(m_dialog->BuildDisplayList());
    // The first monitor's size carries no number and the later ones count from 2. The "sr" value
    // is taken from the system metrics, so it follows whatever screen size they give for this
    // layout.
    const std::vector<std::string> expected = {
        "app_name=Tarnhollow",
        "app_version=1.0.9",
        "sr=" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" + std::to_string(GetSystemMetrics(SM_CYSCREEN)),
        "ul=fr",
        "language=fr",
        "os_version=10.0.19045",
        "screen_count=3",
        "screen_size=1280x1024",
        "screen_size2=1920x1080",
        "screen_size3=800x600",
        "country=AT",
        "os_language=de",
        "screen_view=Tarnhollow/Settings",
    };
    EXPECT_EQ(RecordingReporter::calls, expected);
    EXPECT_EQ(RecordingReporter::made, 1);
}

TEST_F(UsageReport, WhatIsLeftOut)
{
    struct Case {
        const char* what;
        const char* lang;  // LANG
        bool disabled;
        int reporters;
        bool osLanguage, country;
    };
    // "C" names neither language nor country, "fr" names a language only, and the disabled row has
    // a full locale, so there only the switch can be what keeps the report away.
    const Case cases[] = {
        {"custom default language", "C", false, 1, false, false},
        {"language without territory", "fr", false, 1, true, false},
        {"disabled", "de_AT.UTF-8", true, 0, false, false},
    };
    for (const Case& c : cases) {
        setenv("LANG", c.lang, 1);
        RecordingReporter::calls.clear();
        RecordingReporter::made = 0;
        // Dropping the reporter here makes the check below meaningful: a pointer left from the
        // previous row would look like one made for the disabled row.
        ShellAnalytics.reset();
        // Each row starts without the switch, whatever an earlier row or test stored.
        Forget(HKEY_LOCAL_MACHINE, "Software\\Fernwold", "DisableAnalytics");
        if (c.disabled) {
            ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Fernwold", "DisableAnalytics", "1", true),
                      S_OK);
        }
        // A dialog of its own for each row, so no display list or other member state carries over
        // from the row before.
        CSettingsDlg dialog;
        ASSERT_TRUE(dialog.BuildDisplayList());
        EXPECT_EQ(RecordingReporter::made, c.reporters) << c.what;
        EXPECT_EQ(ShellAnalytics != nullptr, c.reporters > 0) << c.what;
        auto has = [](const char* prefix) {
            for (const std::string& call : RecordingReporter::calls)
                if (call.rfind(prefix, 0) == 0)
                    return true;
            return false;
        };
        EXPECT_EQ(has("os_language="), c.osLanguage) << c.what;
        EXPECT_EQ(has("country="), c.country) << c.what;
    }
}

// With 320x200 as the only mode the list cannot be built, and the report must not be started
// either: not even a reporter is made.
TEST_F(UsageReport, NoReportWithoutDisplayList)
{
    d3d9_test::Adapter a = FakeAdapter(0, {Mode(320, 200)}, Mode(320, 200));
    d3d9_test::SetAdapters({a});
    EXPECT_FALSE(m_dialog->BuildDisplayList());
    EXPECT_EQ(RecordingReporter::made, 0);
}

TEST(GetDeviceModelId, SecondPart)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* model;
    };
    // A run of backslashes counts as one separator and leading ones are skipped, so the third text
    // still has ABC1234 as its second part. A text without a second part gives an empty id.
    const Case cases[] = {
        {L"MONITOR\\ABC1234\\{guid}\\0001", L"ABC1234"},
        {L"DISPLAY\\ABC1234\\5&2&0&UID1", L"ABC1234"},
        {L"\\\\DISPLAY\\\\\\ABC1234", L"ABC1234"},
        {L"MONITOR", L""},
        {L"MONITOR\\", L""},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDeviceModelId(c.text), c.model);
}

TEST_F(UsageReport, MonitorNamesFromTheirRecords)
{
    // The length is passed separately from the codes so that a record can claim more or fewer
    // characters than it holds. The record starts zeroed and the copy leaves out the last byte,
    // which keeps the instance name terminated.
    auto record = [](const char* instance, std::initializer_list<UINT> codes, UINT length, bool hasLength = true) {
        W32WmiMonitorId r{};
        std::strncpy(r.instanceName, instance, sizeof r.instanceName - 1);
        r.hasNameLength = hasLength;
        r.nameLength = length;
        r.hasName = TRUE;
        for (UINT code : codes)
            r.nameCodes[r.nameCodeCount++] = code;
        return r;
    };
    const std::initializer_list<UINT> eleven = {'S', 'y', 'n', 'c', 'M', 'a', 's', 't', 'e', 'r', '!'};
    struct Case {
        const char* what;
        const char* deviceId;
        std::vector<W32WmiMonitorId> records;
        const char* name;
    };
    // The name ends at the stated length, the last code or a zero code, whichever comes first:
    // length 5 gives "SyncM", while length 20 stops after the eleven codes. Only the low 8 bits of
    // a code count, so 0x141 becomes 0x41, "A". Records are matched by the second part of the
    // instance name, with case, and the last match wins.
    const Case cases[] = {
        {"length 5 of eleven codes", "MONITOR\\ABC1234\\x", {record("DISPLAY\\ABC1234\\1", eleven, 5)}, "SyncM"},
        {"length 20 of eleven codes", "MONITOR\\ABC1234\\x", {record("DISPLAY\\ABC1234\\1", eleven, 20)},
         "SyncMaster!"},
        {"ends at a zero code", "MONITOR\\ABC1234\\x", {record("DISPLAY\\ABC1234\\1", {'A', 0, 'B'}, 3)}, "A"},
        {"low 8 bits", "MONITOR\\ABC1234\\x", {record("DISPLAY\\ABC1234\\1", {0x141, 0x242}, 2)}, "AB"},
        {"no length property", "MONITOR\\ABC1234\\x", {record("DISPLAY\\ABC1234\\1", eleven, 5, false)}, ""},
        {"other model", "MONITOR\\ABC1234\\x", {record("DISPLAY\\XYZ0001\\1", eleven, 5)}, ""},
        {"case matters", "MONITOR\\abc1234\\x", {record("DISPLAY\\ABC1234\\1", eleven, 5)}, ""},
        {"no second part", "MONITOR", {record("DISPLAY", eleven, 5)}, ""},
        {"a later match wins", "MONITOR\\ABC1234\\x",
         {record("DISPLAY\\ABC1234\\1", {'O', 'n', 'e'}, 3), record("DISPLAY\\ABC1234\\2", {'T', 'w', 'o'}, 3)},
         "Two"},
    };
    for (const Case& c : cases) {
        W32SetWmiMonitorIds(c.records.data(), static_cast<UINT>(c.records.size()));
        DISPLAY_DEVICEA device{};
        device.cb = sizeof device;
        std::strncpy(device.DeviceID, c.deviceId, sizeof device.DeviceID - 1);
        EXPECT_EQ(QueryMonitorFriendlyNames(device), c.name) << c.what;
    }
}

TEST_F(UsageReport, TheMonitorListShowsTheMonitorsOwnName)
{
    SetMonitors("1024x768+0+0@60");
    DISPLAY_DEVICEA device{};
    device.cb = sizeof device;
    // The fake monitor's device id is looked up instead of written out, so the record below
    // matches whatever model the display layer reports.
    ASSERT_TRUE(EnumDisplayDevicesA("\\\\.\\DISPLAY1", 0, &device, 0));
    const std::string model = [&] {
        const std::wstring id = GetDeviceModelId(std::wstring(device.DeviceID, device.DeviceID + strlen(device.DeviceID)));
        return std::string(id.begin(), id.end());
    }();
    W32WmiMonitorId r{};
    // Only the model part has to agree with the device; the instance number 7 is arbitrary.
    std::snprintf(r.instanceName, sizeof r.instanceName, "DISPLAY\\%s\\7", model.c_str());
    r.hasNameLength = r.hasName = TRUE;
    for (char ch : std::string("Lakeview 24"))
        r.nameCodes[r.nameCodeCount++] = static_cast<UINT>(ch);
    // Taken after the loop, when the count has reached the 11 characters of "Lakeview 24".
    r.nameLength = r.nameCodeCount;
    W32SetWmiMonitorIds(&r, 1);
    ASSERT_TRUE(m_dialog->BuildDisplayList());
    EXPECT_STREQ(m_dialog->GetMonitor(0).strMonitorName, "Lakeview 24");
    W32SetWmiMonitorIds(nullptr, 0);
    // A new dialog builds its list after the record is withdrawn, so the name found earlier cannot
    // linger in it.
    CSettingsDlg without;
    ASSERT_TRUE(without.BuildDisplayList());
    EXPECT_STREQ(without.GetMonitor(0).strMonitorName, device.DeviceString) << "the device string without a record";
}

// The stored number is an index into the adapters: 1 picks the second one with 512 MiB. An index
// out of range (5 or -1) or no stored value falls back to the first one with 64 MiB.
TEST_F(UsageReport, VideoMemoryOfTheStoredMonitor)
{
    SetMonitors("1024x768+0+0@60,1024x768+1024+0@60");
    d3d9_test::Adapter a0 = FakeAdapter(0, {Mode(1024, 768)}, Mode(1024, 768));
    d3d9_test::Adapter a1 = FakeAdapter(1, {Mode(1024, 768)}, Mode(1024, 768));
    // The two sizes differ so that the result tells which adapter was asked. Both fit in a DWORD:
    // 512u << 20 is 536870912.
    a0.videoMemoryBytes = 64u << 20;
    a1.videoMemoryBytes = 512u << 20;
    d3d9_test::SetAdapters({a0, a1});
    struct Case {
        const char* stored;  // nullptr: none
        DWORD bytes;
    };
    for (const Case& c : {Case{"2: 1", 512u << 20}, Case{"2: 5", 64u << 20}, Case{nullptr, 64u << 20},
                          Case{"2: -1", 64u << 20}}) {
        // Removed before each row, otherwise the row without a value would still see the "2: 5" of
        // the row before.
        Forget(HKEY_LOCAL_MACHINE, kSettingsKey, "CurMonitor");
        if (c.stored)
            Store("CurMonitor", c.stored);
        EXPECT_EQ(QueryVideoMemory(), c.bytes) << (c.stored ? c.stored : "(none)");
    }
}

}  // namespace
