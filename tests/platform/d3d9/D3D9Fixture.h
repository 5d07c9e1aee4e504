// A windowed device on the null backend over the default adapter model. Every
// test ends by releasing what it made; TearDown checks that no Direct3D
// object outlives the factory.
#pragma once
#include <d3d9.h>
#include <d3d9_test.h>

#include <gtest/gtest.h>

// The handle is built from an integer and no window is ever created for it, so it may be stored or
// passed to the device but not used with real window calls.
inline HWND FakeWindow() { return reinterpret_cast<HWND>(uintptr_t(0x1234)); }

// Fields not assigned here stay zero, since the structure is value-initialised. Tests change the
// size through the arguments, or edit the returned copy.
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

// Reference count of an object without changing it.
inline ULONG RefCount(IUnknown* object)
{
    // AddRef comes first so that the count cannot reach zero here. An object with one reference
    // goes to 2 and back, and Release returns 1.
    object->AddRef();
    return object->Release();
}

class D3D9Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(d3d9_test::SetBackend("null"));
        d3d9_test::ResetAdapters();
        // Starting from zero lets TearDown blame any live object on this test.
        ASSERT_EQ(d3d9_test::LiveObjectCount(), 0);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = WindowedParams();
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, FakeWindow(),
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
    }

    void TearDown() override
    {
        // The device goes before the factory because it holds a reference to it. The null checks
        // cover a SetUp that stopped early.
        if (device) {
            EXPECT_EQ(device->Release(), 0u) << "something still holds the device";
        }
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
        EXPECT_EQ(d3d9_test::LiveObjectCount(), 0) << "leaked Direct3D objects";
        d3d9_test::ResetAdapters();
    }

    // The caller owns the surface and must release it before TearDown.
    IDirect3DSurface9* MakeOffscreen(UINT w, UINT h, D3DFORMAT f, D3DPOOL pool)
    {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(w, h, f, pool, &s, nullptr), D3D_OK);
        return s;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};
