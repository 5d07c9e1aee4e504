// The settings dialog's world in a test: a registry of its own, no display
// (the dialog layer runs without pixels), fake monitors and adapters, a
// recording usage reporter, recorded process starts, and a modal run whose
// user is a function of the test.
#pragma once
#include "SettingsDlg.h"
#include "ShellAnalytics.h"
#include "ShellSettings.h"
#include "Utils/SysUtils.h"
#include "../support/ScratchRegistry.h"

#include <d3d9_test.h>
#include <platform_test.h>
#include <w32_display.h>
#include <w32_user.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Everything the shell told its usage reporter, in order.
struct RecordingReporter : ShellUsageReporter {
    static std::vector<std::string> calls;
    static int made;
    void SetAppName(const std::string& t) override { calls.push_back("app_name=" + t); }
    void SetAppVersion(const std::string& t) override { calls.push_back("app_version=" + t); }
    void SetScreenResolution(const std::string& t) override { calls.push_back("sr=" + t); }
    void SetUserLanguage(const std::string& t) override { calls.push_back("ul=" + t); }
    void SetUserProperty(const std::string& n, const std::string& v) override { calls.push_back(n + "=" + v); }
    void ScreenView(const std::string& p) override { calls.push_back("screen_view=" + p); }
    void SendEvent(const std::string& e) override { calls.push_back("event=" + e); }
    static std::shared_ptr<ShellUsageReporter> Make(const std::string&, int, bool)
    {
        ++made;
        return std::make_shared<RecordingReporter>();
    }
};

// A display mode in X8R8G8B8 (22) or R5G6B5 (23).
inline D3DDISPLAYMODE Mode(UINT w, UINT h, UINT hz = 60, D3DFORMAT f = D3DFMT_X8R8G8B8)
{
    return D3DDISPLAYMODE{w, h, hz, f};
}

// Adapter `index` on monitor `index` + 1 with these modes and desktop mode.
d3d9_test::Adapter FakeAdapter(int index, std::vector<D3DDISPLAYMODE> modes, D3DDISPLAYMODE desktop,
                               int groupMaster = -1);

class ShellFixture : public ScratchRegistry {
protected:
    void SetUp() override;
    void TearDown() override;

    static void SetMonitors(const char* layout);
    // Runs the dialog modally; `user` acts inside the run and ends the
    // dialog (e.g. with Click(d, IDOK)); a run it leaves open is ended,
    // unless `leaveOpen` (something else ends it later).
    void RunDialog(const std::function<void(CSettingsDlg&, HWND)>& user, bool leaveOpen = false);
    static void Click(HWND dialog, int id);
    static void Select(HWND dialog, int id, int item);
    static std::string Text(HWND dialog, int id);
    static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
    static bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
    // The items of a drop-down list with their data, and the selected index.
    static std::vector<std::pair<std::string, LPARAM>> Items(HWND dialog, int id);
    static int Selected(HWND dialog, int id);

    // A registry text value (empty when missing).
    static std::string Stored(HKEY root, const std::string& key, const char* name);
    static void Store(const char* name, const std::string& typedValue);
    // Removes a value (the key is made when missing).
    static void Forget(HKEY root, const std::string& key, const char* name);

    std::unique_ptr<CSettingsDlg> m_dialog;
};
