// A device on the `gl` backend, headless, with a small back buffer, and
// helpers to read what it drew as a golden::Image. Every test releases what
// it made; TearDown checks that no Direct3D object outlives the factory.
#pragma once
#include "support/DeviceImage.h"

#include <d3d9.h>
#include <d3d9_test.h>
#include <d3dx9shader.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Pre-transformed, coloured vertex (D3DFVF_XYZRHW | D3DFVF_DIFFUSE).
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Pre-transformed, coloured, textured vertex.
struct ScreenTexVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD kScreenTexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class GlTest : public ::testing::Test {
protected:
    static constexpr UINT kSize = 64;

    void SetUp() override { CreateDevice(kSize, kSize); }

    // A windowed device of w x h; `window` names it apart from other devices.
    static D3DPRESENT_PARAMETERS PresentParameters(UINT w, UINT h, D3DFORMAT depth = D3DFMT_D24S8,
                                                   uintptr_t window = 0x1234)
    {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = w;
        pp.BackBufferHeight = h;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = reinterpret_cast<HWND>(window);
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
        pp.AutoDepthStencilFormat = depth;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return pp;
    }

    void CreateDevice(UINT w, UINT h, D3DFORMAT depth = D3DFMT_D24S8)
    {
        // Program binaries go to the build tree, not the user's cache.
        setenv("XDG_CACHE_HOME", (std::string(TARN_BINARY_DIR) + "/gl-test-cache").c_str(), 1);
        ASSERT_TRUE(d3d9_test::SetBackend("gl"));
        d3d9_test::ResetAdapters();
        ASSERT_EQ(d3d9_test::LiveObjectCount(), 0);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = PresentParameters(w, h, depth);
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
        width = w;
        height = h;
    }

    void TearDown() override
    {
        if (device) {
            EXPECT_EQ(device->Release(), 0u) << "something still holds the device";
        }
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
        EXPECT_EQ(d3d9_test::LiveObjectCount(), 0) << "leaked Direct3D objects";
        d3d9_test::SetBackend("null");
    }

    // The back buffer as render target 0 again, after a test drew elsewhere.
    void RestoreBackBuffer()
    {
        IDirect3DSurface9* back = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        device->SetRenderTarget(0, back);
        back->Release();
    }

    // A render-target surface read through GetRenderTargetData, as RGBA.
    golden::Image ReadTarget(IDirect3DSurface9* target) { return golden::ReadSurface(device, target); }
    golden::Image ReadBackBuffer() { return golden::ReadBackBuffer(device); }

    // A full-target quad of pre-transformed vertices (two triangles as a strip).
    void DrawScreenQuad(float x0, float y0, float x1, float y1, D3DCOLOR color, float z = 0.5f)
    {
        const ScreenVertex quad[] = {
            {x0, y0, z, 1, color}, {x1, y0, z, 1, color}, {x0, y1, z, 1, color}, {x1, y1, z, 1, color}};
        device->SetFVF(kScreenFvf);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex)), D3D_OK);
    }

    // A shader from assembly, or from HLSL when a profile is given (vertex
    // or pixel by its first letter); nullptr, with the errors reported, when
    // it does not build. The caller releases it.
    IUnknown* MakeShader(const std::string& source, const char* profile = nullptr)
    {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        const HRESULT hr = profile ? D3DXCompileShader(source.c_str(), UINT(source.size()), nullptr, nullptr,
                                                       "main", profile, 0, &code, &errors, nullptr)
                                   : D3DXAssembleShader(source.c_str(), UINT(source.size()), nullptr, nullptr, 0,
                                                        &code, &errors);
        EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        if (errors)
            errors->Release();
        if (!code)
            return nullptr;
        const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
        IUnknown* shader = nullptr;
        if ((profile && profile[0] == 'v') || (!profile && (tokens[0] & 0xFFFF0000u) == 0xFFFE0000u)) {
            IDirect3DVertexShader9* vs = nullptr;
            EXPECT_EQ(device->CreateVertexShader(tokens, &vs), D3D_OK);
            shader = vs;
        } else {
            IDirect3DPixelShader9* ps = nullptr;
            EXPECT_EQ(device->CreatePixelShader(tokens, &ps), D3D_OK);
            shader = ps;
        }
        code->Release();
        return shader;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    UINT width = 0, height = 0;
};

// An image filled with one colour.
inline golden::Image Filled(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    golden::Image image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = image.At(x, y);
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = a;
        }
    return image;
}

inline void FillRect(golden::Image& image, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b,
                     uint8_t a = 255)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t* p = image.At(x, y);
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = a;
        }
}

#define EXPECT_IMAGE(actual, expected, tolerance, budget)                                   \
    do {                                                                                    \
        const golden::Result result_ = golden::Compare(actual, expected, tolerance, budget); \
        EXPECT_TRUE(result_.ok) << result_.message;                                         \
    } while (0)
