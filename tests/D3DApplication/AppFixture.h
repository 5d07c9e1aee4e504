// The application base's tests run on the null backend with the manual
// clock, fake adapters and fake monitors, a scratch registry and a scratch
// directory of named objects; message boxes answer at once (their texts go
// to stderr, where death tests read them).
#pragma once
#include "D3DApplication/d3dapp.h"
#include "TestApp.h"
#include "Utils/Log.h"

#include <d3d9_test.h>
#include <platform_test.h>
#include <w32_user.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("d3dapp-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "registry");
        std::filesystem::create_directories(m_dir / "objects");
        setenv("W32_REGISTRY_DIR", (m_dir / "registry").c_str(), 1);
        setenv("W32_OBJECTS_DIR", (m_dir / "objects").c_str(), 1);
        unsetenv("DISPLAY");
        d3d9_test::SetBackend("null");
        platform_test::UseManualClock(true);
        platform_test::ClearPowerActions();
        W32SetMessageBoxAutoAnswer(IDOK);
        ResetD3DApplicationProcessState();
        SetMonitors("1024x768+0+0@60");
        SetAdapters({Adapter(1)});
        m_logStart = g_MainLog.GetText().size();
    }
    void TearDown() override
    {
        d3d9_test::QueueCreateDeviceResults({});
        d3d9_test::QueueCreateSwapChainResults({});
        d3d9_test::ClearCreationLog();
        d3d9_test::ResetAdapters();
        platform_test::SetSuspendAnswers(FALSE, FALSE);
        platform_test::SetFakeMonitorPower(-1);
        platform_test::ClearLastInputTick();
        platform_test::UseManualClock(false);
        W32SetMessageBoxAutoAnswer(0);
        g_pfnCrashHook = nullptr;
        unsetenv("W32_FAKE_MONITORS");
        platform_test::ReloadMonitors();
        unsetenv("W32_REGISTRY_DIR");
        unsetenv("W32_OBJECTS_DIR");
        std::filesystem::remove_all(m_dir);
    }

    static void SetMonitors(const char* layout)
    {
        setenv("W32_FAKE_MONITORS", layout, 1);
        platform_test::ReloadMonitors();
    }
    static void SetAdapters(const std::vector<d3d9_test::Adapter>& adapters) { d3d9_test::SetAdapters(adapters); }

    // The adapter of display device n (1-based, as "\\.\DISPLAYn"): the
    // model's default card with the given modes (both display formats at
    // 60 Hz when none are given) and desktop mode.
    static d3d9_test::Adapter Adapter(unsigned n, std::vector<D3DDISPLAYMODE> modes = {},
                                      D3DDISPLAYMODE desktop = {1024, 768, 60, D3DFMT_X8R8G8B8})
    {
        d3d9_test::Adapter a = d3d9_test::DefaultAdapter();
        snprintf(a.identifier.DeviceName, sizeof a.identifier.DeviceName, "\\\\.\\DISPLAY%u", n);
        a.monitor = reinterpret_cast<HMONITOR>(uintptr_t(n));
        a.currentMode = desktop;
        if (!modes.empty())
            a.modes = modes;
        return a;
    }

    // What the log got since the test began.
    std::string Log() const { return g_MainLog.GetText().substr(m_logStart); }
    // Whether the lines appear in this order (other lines between them).
    bool LogHasInOrder(const std::vector<std::string>& lines) const
    {
        const std::string log = Log();
        size_t at = 0;
        for (const std::string& line : lines) {
            at = log.find(line, at);
            if (at == std::string::npos)
                return false;
            at += line.size();
        }
        return true;
    }

    std::filesystem::path m_dir;
    size_t m_logStart = 0;
};
