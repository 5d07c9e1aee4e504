/*
 * Builds a fresh world around each settings dialog test and lets the test's code act inside the
 * dialog's modal run. Setup puts the registry, environment, monitors, adapters and reporter in
 * place before the dialog is made, and teardown drops the dialog before it takes them away. During
 * a run, a hook passes control from the dialog layer to the test's function, which works the
 * controls through window messages. Much of this state is global to the process, so it is reset on
 * both sides of a test.
 */
#include "ShellFixture.h"

#include "Utils/Languages.h"
#include "Utils/SysUtils.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Static, because the shell makes its reporters through the factory and the test never holds one.
// The calls outlive the reporter, so they must be cleared between tests.
std::vector<std::string> RecordingReporter::calls;
int RecordingReporter::made = 0;

d3d9_test::Adapter FakeAdapter(int index, std::vector<D3DDISPLAYMODE> modes, D3DDISPLAYMODE desktop,
                               int groupMaster)
{
    d3d9_test::Adapter a = d3d9_test::DefaultAdapter();
    a.modes = std::move(modes);
    a.currentMode = desktop;
    // Adding 1 keeps adapter 0 from getting a null monitor handle.
    a.monitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(index + 1));
    a.groupMaster = groupMaster;
    std::snprintf(a.identifier.Description, sizeof a.identifier.Description, "Adapter %d", index);
    std::snprintf(a.identifier.DeviceName, sizeof a.identifier.DeviceName, "\\\\.\\DISPLAY%d", index + 1);
    return a;
}

void ShellFixture::SetUp()
{
    ScratchRegistry::SetUp();
    unsetenv("DISPLAY");
    setenv("LANG", "de_AT.UTF-8", 1);
    // LC_ALL and LC_MESSAGES take precedence over LANG, so a value from the machine running the
    // tests would hide de_AT.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    SetMonitors("1024x768+0+0@60");
    d3d9_test::SetAdapters({FakeAdapter(0, {Mode(1024, 768), Mode(800, 600), Mode(640, 480)}, Mode(1024, 768))});
    d3d9_test::SetBackend("null");
    W32SetMessageBoxAutoAnswer(IDOK);
    W32SetWmiMonitorIds(nullptr, 0);
    platform_test::RecordProcessStarts(true);
    RecordingReporter::calls.clear();
    RecordingReporter::made = 0;
    SetShellReporterFactory(RecordingReporter::Make);
    ShellAnalytics.reset();
    Languages::Init();
    // Made last, so that anything the dialog reads already comes from the fakes.
    m_dialog = std::make_unique<CSettingsDlg>();
}

void ShellFixture::TearDown()
{
    m_dialog.reset();
    ShellAnalytics.reset();
    SetShellReporterFactory(nullptr);
    platform_test::RecordProcessStarts(false);
    W32SetDialogHook(nullptr, nullptr);
    W32SetOpenFileNameAnswer(nullptr, 0);
    W32SetMessageBoxAutoAnswer(0);
    W32SetWmiMonitorIds(nullptr, 0);
    d3d9_test::ResetAdapters();
    unsetenv("W32_FAKE_MONITORS");
    // Reloading only takes effect as intended once the variable is gone.
    platform_test::ReloadMonitors();
    ScratchRegistry::TearDown();
}

void ShellFixture::SetMonitors(const char* layout)
{
    setenv("W32_FAKE_MONITORS", layout, 1);
    platform_test::ReloadMonitors();
}

namespace {
// Lives on the stack of RunDialog and points to the caller's function, so the hook must not
// outlast that call.
struct HookContext {
    CSettingsDlg* dialog;
    const std::function<void(CSettingsDlg&, HWND)>* user;
    bool leaveOpen;
    bool ran = false;
};

void RunUser(HWND dialog, void* context)
{
    auto* c = static_cast<HookContext*>(context);
    // Only the settings dialog's own run; a nested playlist run acts itself.
    if (c->ran || dialog != c->dialog->GetHwnd())
        return;
    // Set before the call, so that a hook call arriving while the user function is still running
    // does not start it again.
    c->ran = true;
    (*c->user)(*c->dialog, dialog);
    // The user function may have closed the dialog already, for example by clicking OK, and then
    // there is nothing left to end.
    if (!c->leaveOpen && IsWindow(dialog) && c->dialog->GetHwnd())
        EndDialog(dialog, 0);
}
}  // namespace

void ShellFixture::RunDialog(const std::function<void(CSettingsDlg&, HWND)>& user, bool leaveOpen)
{
    HookContext context{m_dialog.get(), &user, leaveOpen};
    W32SetDialogHook(RunUser, &context);
    m_dialog->DoModal(nullptr, 0);
    W32SetDialogHook(nullptr, nullptr);
    // Without this, a dialog that never opened would skip the checks inside the user function and
    // the test would pass.
    ASSERT_TRUE(context.ran) << "the dialog never ran";
}

void ShellFixture::Click(HWND dialog, int id)
{
    SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

void ShellFixture::Select(HWND dialog, int id, int item)
{
    W32DialogUserSelect(GetDlgItem(dialog, id), item);
}

std::string ShellFixture::Text(HWND dialog, int id)
{
    char text[512] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

std::vector<std::pair<std::string, LPARAM>> ShellFixture::Items(HWND dialog, int id)
{
    std::vector<std::pair<std::string, LPARAM>> items;
    // A control that is not a combo box answers with a negative count or 0, and the list then
    // stays empty.
    const int n = static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char text[512] = {};
        SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        items.emplace_back(text, SendDlgItemMessageA(dialog, id, CB_GETITEMDATA, i, 0));
    }
    return items;
}

int ShellFixture::Selected(HWND dialog, int id)
{
    return static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0));
}

std::string ShellFixture::Stored(HKEY root, const std::string& key, const char* name)
{
    std::string value;
    ReadRegistryString(root, key, name, value, true);
    return value;
}

void ShellFixture::Store(const char* name, const std::string& typedValue)
{
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, name, typedValue, true), S_OK);
}

void ShellFixture::Forget(HKEY root, const std::string& key, const char* name)
{
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &handle,
                              nullptr),
              ERROR_SUCCESS);
    // The result is ignored because a value that is already absent is the wanted state.
    RegDeleteValueA(handle, name);
    RegCloseKey(handle);
}
