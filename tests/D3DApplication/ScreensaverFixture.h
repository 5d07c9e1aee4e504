// A screensaver application over a device that the test makes itself: a
// window of its own (headless, no pixels), a device on the null backend (or
// gl), the render-state cache over it, the manual clock, a scratch registry
// and the player's resources. The application's hooks record what the frame
// code asks of the product. TearDown releases everything and puts the
// process-wide state back.
#pragma once
#include "D3DApplication/NoticeList.h"
#include "D3DApplication/ScreensaverAppInclude.h"
#include "Effects/EffectManager.h"
#include "Graphics/BufferManager.h"
#include "Graphics/DebugInfo.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/TexMap.h"
#include "Utils/Languages.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"
#include "support/ScratchRegistry.h"

#include <d3d9.h>
#include <d3d9_test.h>
#include <platform_test.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class TestScreensaverApp : public CScreensaverApp {
public:
    explicit TestScreensaverApp(std::string commandLine = "") : CScreensaverApp(std::move(commandLine))
    {
        m_strName = "Tarnhollow";
        m_strTitle = "Tarnhollow 3D Screensaver";
        m_strWallpaperTitle = "Tarnhollow 3D Animated Wallpaper";
        m_strKey = "tarnhollow";
    }
    HRESULT UpdateFrame() override { return S_OK; }
    void LoadScene() override
    {
        ++loadCalls;
        if (onLoad)
            onLoad();
    }
    void RenderScene() override { ++renderCalls; }
    void ReleaseSceneResources() override { ++releaseCalls; }
    void SetSoundsVolume(int percent, bool only3D) override
    {
        volumes.push_back(percent);
        CScreensaverApp::SetSoundsVolume(percent, only3D);
    }
    void RestoreDesktopForExit() override
    {
        if (onRestoreDesktop)
            onRestoreDesktop();
    }

    std::function<void()> onLoad;
    std::function<void()> onRestoreDesktop;
    int loadCalls = 0;
    int renderCalls = 0;
    int releaseCalls = 0;
    std::vector<int> volumes;
};

inline std::string AppSettingsKey()
{
    return "Software\\Fernwold\\Tarnhollow 3D Screensaver";
}

// Writes a text value under HKLM, creating the key.
void SetMachineValue(const std::string& key, const std::string& name, const std::string& text);

class ScreensaverTest : public ScratchRegistry {
protected:
    // Override before SetUp runs the device: back-buffer size and adapter.
    virtual UINT Width() { return 1024; }
    virtual UINT Height() { return 768; }
    virtual const char* Backend() { return "null"; }
    virtual void ConfigureAdapter(d3d9_test::Adapter&) {}
    virtual int AdapterCount() { return 1; }
    // Registry values the application must see at construction.
    virtual void PrepareRegistry() {}
    virtual std::string CommandLine() { return ""; }

    void SetUp() override;
    void TearDown() override;

    // Gives the application the device, window and records the base keeps.
    void AttachDevice();
    // Text of the main log since the mark.
    size_t LogMark() const { return g_MainLog.GetText().size(); }
    static std::string LogSince(size_t mark)
    {
        const std::string text = g_MainLog.GetText();
        return mark < text.size() ? text.substr(mark) : std::string();
    }
    void StartCallLog()
    {
        d3d9_test::ClearCallLog(app->m_pd3dDevice);
        d3d9_test::EnableCallLog(app->m_pd3dDevice, true);
    }
    std::vector<std::string> TakeCallLog()
    {
        std::vector<std::string> log = d3d9_test::CallLog(app->m_pd3dDevice);
        d3d9_test::ClearCallLog(app->m_pd3dDevice);
        return log;
    }
    static std::vector<std::string> Only(const std::vector<std::string>& log, const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& line : log)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    // Messages waiting for the window, taken from the queue.
    std::vector<UINT> TakeMessages();

    std::unique_ptr<TestScreensaverApp> app;
    HWND window = nullptr;
};
