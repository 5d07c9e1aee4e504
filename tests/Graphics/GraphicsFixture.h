// A windowed device on the null backend with the render-state manager
// initialised over it. TearDown deletes the process-wide managers and checks
// that no Direct3D object outlives the test.
#pragma once
#include "Graphics/BufferManager.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/TexMap.h"
#include "Utils/Log.h"

#include <d3d9.h>
#include <d3d9_test.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

inline HWND FakeWindow() { return reinterpret_cast<HWND>(uintptr_t(0x1234)); }

inline D3DPRESENT_PARAMETERS WindowedParams(UINT w = 64, UINT h = 32)
{
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = FakeWindow();
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
}

// Lines of the main log written since `from` (its length before the test step).
inline std::string LogSince(size_t from)
{
    const std::string text = g_MainLog.GetText();
    return from < text.size() ? text.substr(from) : std::string();
}

// A float's bits, as render states hold it.
inline DWORD Bits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

inline size_t LogMark() { return g_MainLog.GetText().size(); }

inline size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class GraphicsTest : public ::testing::Test {
protected:
    // Override to change the adapter model before the device is made.
    virtual void ConfigureAdapter(d3d9_test::Adapter&) {}
    virtual D3DPRESENT_PARAMETERS Params() { return WindowedParams(); }
    // "null" records calls and draws nothing; "gl" draws real pixels.
    virtual const char* Backend() { return "null"; }

    void SetUp() override
    {
        ASSERT_TRUE(d3d9_test::SetBackend(Backend()));
        d3d9_test::Adapter adapter = d3d9_test::DefaultAdapter();
        ConfigureAdapter(adapter);
        d3d9_test::SetAdapters({adapter});
        ASSERT_EQ(d3d9_test::LiveObjectCount(), 0);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = Params();
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, FakeWindow(),
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
        rsm = CRenderStateManager::Instance();
        rsm->Init(device);
    }

    void TearDown() override
    {
        CVertexBufferManager::Set(nullptr);
        CIndexBufferManager::Set(nullptr);
        ResetTextureFormatSupport();
        CResourceManager::SetInstance(nullptr);
        ReleaseTestObjects();
        DeleteRenderStateManager(CRenderStateManager::Instance());
        if (device) {
            EXPECT_EQ(device->Release(), 0u) << "something still holds the device";
        }
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
        EXPECT_EQ(d3d9_test::LiveObjectCount(), 0) << "leaked Direct3D objects";
        d3d9_test::ResetAdapters();
    }

    // Release what the test itself holds before the device goes.
    virtual void ReleaseTestObjects() {}

    void StartLog()
    {
        d3d9_test::ClearCallLog(device);
        d3d9_test::EnableCallLog(device, true);
    }
    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> log = d3d9_test::CallLog(device);
        d3d9_test::ClearCallLog(device);
        return log;
    }
    // Calls of the log whose text starts with the prefix.
    static std::vector<std::string> Only(const std::vector<std::string>& log, const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& line : log)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

    IDirect3DTexture9* MakeTexture(UINT w, UINT h, UINT levels, D3DFORMAT format, D3DPOOL pool = D3DPOOL_MANAGED,
                                   DWORD usage = 0)
    {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device->CreateTexture(w, h, levels, usage, format, pool, &t, nullptr), D3D_OK);
        return t;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    CRenderStateManager* rsm = nullptr;
};
