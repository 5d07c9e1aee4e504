// Resources across device loss and Reset, and buffers rewritten between
// draws with Direct3D's lock flags.
#include "GlFixture.h"
#include "support/Resident.h"

namespace {

using ResetTest = GlTest;

// The device is lost and reset to a 64x64 windowed back buffer.
HRESULT LoseAndReset(IDirect3DDevice9* device)
{
    d3d9_test::MakeDeviceLost(device);
    d3d9_test::AllowDeviceReset(device);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
    pp.Windowed = TRUE;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return device->Reset(&pp);
}

TEST_F(ResetTest, ManagedTexturesAndBuffersSurviveReset)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    texture->LockRect(0, &lr, nullptr, 0);
    *static_cast<DWORD*>(lr.pBits) = 0xff20c040;
    texture->UnlockRect(0);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(ScreenTexVertex), 0, kScreenTexFvf, D3DPOOL_MANAGED, &vb,
                                         nullptr),
              D3D_OK);
    ScreenTexVertex* v = nullptr;
    vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
    v[0] = {0, 0, 0.5f, 1, 0xffffffff, 0, 0};
    v[1] = {64, 0, 0.5f, 1, 0xffffffff, 1, 0};
    v[2] = {0, 64, 0.5f, 1, 0xffffffff, 0, 1};
    v[3] = {64, 64, 0.5f, 1, 0xffffffff, 1, 1};
    vb->Unlock();
    auto draw = [&] {
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetTexture(0, texture);
        device->SetFVF(kScreenTexFvf);
        device->SetStreamSource(0, vb, 0, sizeof(ScreenTexVertex));
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        device->EndScene();
        return ReadBackBuffer();
    };
    const golden::Image expected = Filled(64, 64, 0x20, 0xc0, 0x40);
    EXPECT_IMAGE(draw(), expected, 0, 0);

    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    ASSERT_EQ(LoseAndReset(device), D3D_OK);
    // Render states went back to their defaults; the resources came back
    // from their memory.
    EXPECT_IMAGE(draw(), expected, 0, 0);
    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
    texture->Release();
}

// A program releases its render targets and rebuilds its buffers at a Reset,
// making them again after it. The memory they held must not stay resident
// with the process (freed blocks stay in the heap for the per-frame case),
// or each restore of a long run leaves the resident size higher.
TEST_F(ResetTest, AResetGivesTheMemoryOfReleasedResourcesBack)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps freed blocks in quarantine; the resident size then says "
                    "nothing of the heap giving memory back";
#endif
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer's allocator replaces the C library's heap, which the Reset trims; the resident "
                    "size then says nothing of that heap giving memory back";
#endif
#endif
    constexpr UINT kBytes = 16u << 20;
    struct Case {
        const char* what;
        // Makes the resource and has its pixels or vertices reach the backend.
        IUnknown* (*make)(IDirect3DDevice9* device);
        // A MANAGED resource outlives a Reset, which is then made first: it
        // gives back the memory the core freed when the backend took over.
        bool managed;
    };
    const Case cases[] = {
        {"a render target read back once",
         [](IDirect3DDevice9* device) -> IUnknown* {
             constexpr UINT kSide = 2048;  // kBytes of pixels
             IDirect3DSurface9* target = nullptr;
             EXPECT_EQ(device->CreateRenderTarget(kSide, kSide, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                  &target, nullptr),
                       D3D_OK);
             EXPECT_EQ(device->ColorFill(target, nullptr, D3DCOLOR_XRGB(32, 64, 128)), D3D_OK);
             // Read back, so that the core holds the target's pixels in its
             // memory too (a target never read has none there).
             IDirect3DSurface9* copy = nullptr;
             EXPECT_EQ(device->CreateOffscreenPlainSurface(kSide, kSide, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                           nullptr),
                       D3D_OK);
             EXPECT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
             copy->Release();
             return target;
         },
         false},
        // Its first draw leaves the backend the only copy.
        {"a static vertex buffer drawn once",
         [](IDirect3DDevice9* device) -> IUnknown* {
             IDirect3DVertexBuffer9* vb = nullptr;
             EXPECT_EQ(device->CreateVertexBuffer(kBytes, D3DUSAGE_WRITEONLY, kScreenFvf, D3DPOOL_MANAGED, &vb,
                                                  nullptr),
                       D3D_OK);
             ScreenVertex* v = nullptr;
             EXPECT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
             v[0] = {0, 0, 0.5f, 1, 0xffffffff};
             v[1] = {64, 0, 0.5f, 1, 0xffffffff};
             v[2] = {0, 64, 0.5f, 1, 0xffffffff};
             vb->Unlock();
             device->SetFVF(kScreenFvf);
             device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
             device->BeginScene();
             EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
             device->EndScene();
             device->SetStreamSource(0, nullptr, 0, 0);
             return vb;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IUnknown* resource = c.make(device);
        ASSERT_NE(resource, nullptr);
        if (c.managed) {
            ASSERT_EQ(LoseAndReset(device), D3D_OK);
        }
        const long before = ResidentKilobytes();
        resource->Release();
        // A draw from other vertices: the rasteriser lets go of the last ones.
        const ScreenVertex small[3] = {{0, 0, 0.5f, 1, 0}, {8, 0, 0.5f, 1, 0}, {0, 8, 0.5f, 1, 0}};
        device->SetFVF(kScreenFvf);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, small, sizeof(ScreenVertex)), D3D_OK);
        device->EndScene();
        ASSERT_EQ(LoseAndReset(device), D3D_OK);
        const long after = ResidentKilobytes();
        // A quarter: the Reset also makes the backend's 8 MB stream buffer again.
        const long kilobytes = kBytes / 1024;
        EXPECT_LT(after, before - kilobytes / 4) << "resident " << before << " kB before the Reset, " << after
                                                 << " kB after";
    }
}

TEST_F(ResetTest, DynamicBuffersRewrittenBetweenDrawsShowEachVersion)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(8 * sizeof(ScreenVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                         kScreenFvf, D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetFVF(kScreenFvf);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    auto quad = [](ScreenVertex* v, float x0, float x1, D3DCOLOR c) {
        v[0] = {x0, 0, 0.5f, 1, c};
        v[1] = {x1, 0, 0.5f, 1, c};
        v[2] = {x0, 64, 0.5f, 1, c};
        v[3] = {x1, 64, 0.5f, 1, c};
    };
    ScreenVertex* v = nullptr;
    // DISCARD: a fresh buffer; the first quad is drawn from it.
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), D3DLOCK_DISCARD), D3D_OK);
    quad(v, 0, 16, D3DCOLOR_XRGB(255, 0, 0));
    vb->Unlock();
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    // NOOVERWRITE: append behind what the GPU may still read.
    ASSERT_EQ(vb->Lock(4 * sizeof(ScreenVertex), 4 * sizeof(ScreenVertex), reinterpret_cast<void**>(&v),
                       D3DLOCK_NOOVERWRITE),
              D3D_OK);
    quad(v, 16, 32, D3DCOLOR_XRGB(0, 255, 0));
    vb->Unlock();
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
    // DISCARD again: the earlier draws keep what they read.
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), D3DLOCK_DISCARD), D3D_OK);
    quad(v, 32, 64, D3DCOLOR_XRGB(0, 0, 255));
    vb->Unlock();
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->EndScene();
    golden::Image expected(64, 64);
    FillRect(expected, 0, 0, 16, 64, 255, 0, 0);
    FillRect(expected, 16, 0, 32, 64, 0, 255, 0);
    FillRect(expected, 32, 0, 64, 64, 0, 0, 255);
    EXPECT_IMAGE(ReadBackBuffer(), expected, 0, 0);
    device->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
}

TEST_F(ResetTest, PresentKeepsTheFrontBufferReadable)
{
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(10, 200, 30), 1.0f, 0);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    IDirect3DSurface9* copy = nullptr;
    D3DDISPLAYMODE display{};
    ASSERT_EQ(device->GetDisplayMode(0, &display), D3D_OK);  // the front buffer is read at the display's size
    ASSERT_EQ(device->CreateOffscreenPlainSurface(display.Width, display.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                  &copy, nullptr),
              D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, copy), D3D_OK);
    D3DLOCKED_RECT lr;
    copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    const BYTE* p = static_cast<const BYTE*>(lr.pBits) + 20 * lr.Pitch + 20 * 4;
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(p[1], 200);
    EXPECT_EQ(p[0], 30);
    copy->UnlockRect();
    copy->Release();
}

// Drawn once, MANAGED textures and static buffers are kept by the backend
// alone; locks read back what was written, partial writes keep the rest,
// and a Reset keeps them, for formats a framebuffer cannot hold too.
TEST_F(ResetTest, ResourcesKeptByTheBackendAloneReadBackWhatWasWritten)
{
    struct Case {
        D3DFORMAT format;
        UINT bytes;  // a pixel's
        bool cube;
    };
    const Case cases[] = {{D3DFMT_A8R8G8B8, 4, false}, {D3DFMT_X8R8G8B8, 4, false}, {D3DFMT_L8, 1, false},
                          {D3DFMT_V8U8, 2, false},     {D3DFMT_A8L8, 2, false},     {D3DFMT_A8R8G8B8, 4, true}};
    // Byte i of a level's pixels (X8R8G8B8's unused byte is written as 0xFF).
    const auto pattern = [](const Case& c, UINT level, UINT i) {
        if (c.format == D3DFMT_X8R8G8B8 && i % 4 == 3)
            return BYTE(0xFF);
        return BYTE(i * 7 + level * 31 + 1);
    };
    constexpr UINT kSide = 8, kLevels = 2;
    for (const Case& c : cases) {
        const std::string what = "format " + std::to_string(c.format) + (c.cube ? ", cube" : "");
        IDirect3DBaseTexture9* base = nullptr;
        std::vector<IDirect3DSurface9*> levels;
        if (c.cube) {
            IDirect3DCubeTexture9* cube = nullptr;
            ASSERT_EQ(device->CreateCubeTexture(kSide, kLevels, 0, c.format, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
            for (UINT l = 0; l < kLevels; ++l) {
                IDirect3DSurface9* face = nullptr;
                cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, l, &face);
                levels.push_back(face);
            }
            base = cube;
        } else {
            IDirect3DTexture9* texture = nullptr;
            ASSERT_EQ(device->CreateTexture(kSide, kSide, kLevels, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr),
                      D3D_OK)
                << what;
            for (UINT l = 0; l < kLevels; ++l) {
                IDirect3DSurface9* level = nullptr;
                texture->GetSurfaceLevel(l, &level);
                levels.push_back(level);
            }
            base = texture;
        }
        const auto write = [&](UINT l, const RECT* rect, BYTE add) {
            D3DLOCKED_RECT lr{};
            ASSERT_EQ(levels[l]->LockRect(&lr, rect, 0), D3D_OK);
            const UINT side = kSide >> l;
            const RECT r = rect ? *rect : RECT{0, 0, LONG(side), LONG(side)};
            for (LONG y = 0; y < r.bottom - r.top; ++y)
                for (UINT x = 0; x < UINT(r.right - r.left) * c.bytes; ++x) {
                    const UINT i = UINT(r.top + y) * side * c.bytes + UINT(r.left) * c.bytes + x;
                    static_cast<BYTE*>(lr.pBits)[y * lr.Pitch + LONG(x)] = BYTE(pattern(c, l, i) + (x % 4 == 3 &&
                        c.format == D3DFMT_X8R8G8B8 ? 0 : add));
                }
            levels[l]->UnlockRect();
        };
        const auto expectLevel = [&](UINT l, const RECT* changed, BYTE add, const char* when) {
            D3DLOCKED_RECT lr{};
            ASSERT_EQ(levels[l]->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            const UINT side = kSide >> l;
            int wrong = 0;
            for (UINT y = 0; y < side; ++y)
                for (UINT x = 0; x < side * c.bytes; ++x) {
                    const bool in = changed && LONG(y) >= changed->top && LONG(y) < changed->bottom &&
                                    LONG(x / c.bytes) >= changed->left && LONG(x / c.bytes) < changed->right;
                    const BYTE want = BYTE(pattern(c, l, y * side * c.bytes + x) +
                                           (in && !(x % 4 == 3 && c.format == D3DFMT_X8R8G8B8) ? add : 0));
                    wrong += static_cast<const BYTE*>(lr.pBits)[LONG(y) * lr.Pitch + LONG(x)] != want;
                }
            levels[l]->UnlockRect();
            EXPECT_EQ(wrong, 0) << what << ", level " << l << ", " << when;
        };
        for (UINT l = 0; l < kLevels; ++l)
            write(l, nullptr, 0);
        device->SetTexture(0, base);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->BeginScene();
        DrawScreenQuad(0, 0, 8, 8, 0xffffffff);
        device->EndScene();
        device->SetTexture(0, nullptr);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        for (UINT l = 0; l < kLevels; ++l)
            expectLevel(l, nullptr, 0, "after the first draw");
        const RECT part{1, 2, 3, 4};
        write(0, &part, 5);
        expectLevel(0, &part, 5, "after a partial write");
        ASSERT_EQ(LoseAndReset(device), D3D_OK);
        expectLevel(0, &part, 5, "after a Reset");
        expectLevel(1, nullptr, 0, "after a Reset");
        for (IDirect3DSurface9* level : levels)
            level->Release();
        base->Release();
    }

    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(ScreenVertex), 0, kScreenFvf, D3DPOOL_MANAGED, &vb, nullptr),
              D3D_OK);
    ScreenVertex* v = nullptr;
    vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
    const ScreenVertex quad[] = {{0, 0, 0.5f, 1, 0xff102030}, {64, 0, 0.5f, 1, 0xff102030},
                                 {0, 64, 0.5f, 1, 0xff102030}, {64, 64, 0.5f, 1, 0xff102030}};
    std::memcpy(v, quad, sizeof quad);
    vb->Unlock();
    device->SetFVF(kScreenFvf);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    device->EndScene();
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(v, quad, sizeof quad), 0);
    vb->Unlock();
    // A part rewritten: the rest is kept, and the next draw uses both.
    ASSERT_EQ(vb->Lock(sizeof(ScreenVertex), sizeof(ScreenVertex), reinterpret_cast<void**>(&v), 0), D3D_OK);
    v->x = 32;
    vb->Unlock();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->EndScene();
    golden::Image expected = Filled(64, 64, 0, 0, 0);
    for (int y = 0; y < 64; ++y)
        FillRect(expected, 0, y, 32 + y / 2, y + 1, 0x10, 0x20, 0x30);
    EXPECT_IMAGE(ReadBackBuffer(), expected, 0, 64);
    device->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
}

// The core's copy of a MANAGED texture and of a static buffer leaves the
// process once the backend holds them, instead of staying beside them.
TEST_F(ResetTest, ManagedResourcesAreKeptOnceAfterTheirFirstDraw)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps freed blocks in quarantine";
#endif
#endif
    // A MANAGED texture of `side` squared and a static buffer of `vertices`,
    // filled and drawn once (the vertices lie outside the view).
    struct Pair {
        IDirect3DTexture9* texture = nullptr;
        IDirect3DVertexBuffer9* vb = nullptr;
        UINT vertices = 0;
    };
    const auto make = [&](UINT side, UINT vertices) {
        Pair p;
        p.vertices = vertices;
        EXPECT_EQ(device->CreateTexture(side, side, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &p.texture, nullptr),
                  D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(p.texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < side; ++y)
            std::memset(static_cast<BYTE*>(lr.pBits) + size_t(y) * size_t(lr.Pitch), int(y), side * 4);
        p.texture->UnlockRect(0);
        EXPECT_EQ(device->CreateVertexBuffer(vertices * 16, 0, D3DFVF_XYZW, D3DPOOL_MANAGED, &p.vb, nullptr), D3D_OK);
        float* v = nullptr;
        EXPECT_EQ(p.vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
        for (UINT i = 0; i < vertices * 4; ++i)
            v[i] = i % 4 == 3 ? 1.0f : -2.0f;
        p.vb->Unlock();
        return p;
    };
    const auto drawOnce = [&](const Pair& p) {
        device->SetTexture(0, p.texture);
        device->SetStreamSource(0, p.vb, 0, 16);
        device->BeginScene();
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, p.vertices / 3);
        device->EndScene();
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        device->SetTexture(0, nullptr);
        device->SetStreamSource(0, nullptr, 0, 0);
        p.vb->Release();
        p.texture->Release();
    };
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetFVF(D3DFVF_XYZW);
    // A small pair first: the program and the rasteriser's own memory are
    // made by then.
    drawOnce(make(4, 3));

    constexpr UINT kSide = 2048;              // 16 MB of pixels
    constexpr UINT kVertices = 8 << 20 >> 4;  // 8 MB of vertices, 16 bytes each
    const Pair big = make(kSide, kVertices);
    const long before = ResidentKilobytes();
    drawOnce(big);
    const long after = ResidentKilobytes();
    const long kilobytes = long(kSide * kSide * 4 + kVertices * 16) / 1024;
    EXPECT_LT(after, before + kilobytes / 2) << "resident " << before << " kB before the first draw, " << after
                                             << " kB after";
}

}  // namespace
