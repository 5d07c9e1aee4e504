// CPU-side pixels of the null backend: Clear, ColorFill, StretchRect (point
// and linear), UpdateSurface, GetRenderTargetData, Present and the front
// buffer, and additional swap chains.
#include "D3D9Fixture.h"

#include <cstring>

namespace {

// Reads one pixel of a 32-bit surface. Rows are Pitch bytes apart, which may be more than the
// width times 4, so the offset uses lr.Pitch. If the surface cannot be locked, the odd value
// 0xbad0bad0 is returned and makes the caller's comparison fail.
DWORD Pixel(IDirect3DSurface9* s, UINT x, UINT y)
{
    D3DLOCKED_RECT lr;
    if (FAILED(s->LockRect(&lr, nullptr, D3DLOCK_READONLY)))
        return 0xbad0bad0;
    DWORD v;
    std::memcpy(&v, static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
    s->UnlockRect();
    return v;
}

// Writes f(x, y) into each pixel of a lockable 32-bit surface. The function is a plain pointer, so
// the lambdas passed in cannot capture anything.
void Fill(IDirect3DSurface9* s, DWORD (*f)(UINT, UINT))
{
    D3DLOCKED_RECT lr;
    D3DSURFACE_DESC d;
    s->GetDesc(&d);
    // A failed ASSERT leaves just this helper, not the calling test, which goes on with an
    // unfilled surface after the failure is reported.
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
    // The reference cast in the copy gives the returned DWORD an address; the temporary lives
    // until the memcpy is finished.
    for (UINT y = 0; y < d.Height; ++y)
        for (UINT x = 0; x < d.Width; ++x)
            std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &(const DWORD&)f(x, y), 4);
    s->UnlockRect();
}

class CopyTest : public D3D9Test {
protected:
    // The back buffer read back through GetRenderTargetData.
    DWORD BackBufferPixel(UINT x, UINT y)
    {
        IDirect3DSurface9 *bb = nullptr, *copy = nullptr;
        // Asks for render target 0, not for the back buffer as such. After SetRenderTarget with
        // another surface this would read that surface.
        device->GetRenderTarget(0, &bb);
        D3DSURFACE_DESC d;
        bb->GetDesc(&d);
        // The destination must match the target in size and format, so both are taken from its
        // description.
        copy = MakeOffscreen(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM);
        EXPECT_EQ(device->GetRenderTargetData(bb, copy), D3D_OK);
        const DWORD v = Pixel(copy, x, y);
        copy->Release();
        bb->Release();
        return v;
    }
};

TEST_F(CopyTest, ClearFillsTheViewportOrTheRectsWithinIt)
{
    // 10, 20 and 30 are 0x0a, 0x14 and 0x1e, and XRGB sets alpha to 0xff.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(10, 20, 30), 1.0f, 0), D3D_OK);
    EXPECT_EQ(BackBufferPixel(0, 0), 0xff0a141eu);
    EXPECT_EQ(BackBufferPixel(63, 31), 0xff0a141eu);

    // Covers x 16 to 31 and y 8 to 15. Later clears in this test stay within it.
    D3DVIEWPORT9 vp{16, 8, 16, 8, 0, 1};
    device->SetViewport(&vp);
    // Cut with the viewport, the first rect leaves x 16 to 19 and y 8 to 9, as right and bottom
    // edges are exclusive. That explains the pairs checked below: 19 is the last red column, 20
    // the first untouched one.
    const D3DRECT rects[] = {{0, 0, 20, 10}, {40, 20, 50, 30}};  // the second lies outside the viewport
    ASSERT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(BackBufferPixel(16, 8), 0xffff0000u);
    EXPECT_EQ(BackBufferPixel(19, 9), 0xffff0000u);
    EXPECT_EQ(BackBufferPixel(20, 9), 0xff0a141eu);  // rect ends at 20
    EXPECT_EQ(BackBufferPixel(15, 8), 0xff0a141eu);  // viewport starts at 16
    EXPECT_EQ(BackBufferPixel(45, 25), 0xff0a141eu);

    // Rects with a count of 0 clear nothing; a count without rects clears it all.
    ASSERT_EQ(device->Clear(0, rects, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0), D3D_OK);
    EXPECT_EQ(BackBufferPixel(16, 8), 0xffff0000u);
    ASSERT_EQ(device->Clear(1, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0), D3D_OK);
    EXPECT_EQ(BackBufferPixel(16, 8), 0xff0000ffu);
    EXPECT_EQ(BackBufferPixel(31, 15), 0xff0000ffu);
    EXPECT_EQ(BackBufferPixel(15, 8), 0xff0a141eu);  // still bounded by the viewport
    // A depth outside 0 to 1 is refused. The device still has its depth buffer here, so the value
    // is the sole reason; after the buffer is unbound, a valid 1.0 fails as well.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.5f, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
}

TEST_F(CopyTest, ClearHonoursTheScissorRectWhenEnabled)
{
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
    // Covers x and y from 4 to 7. Setting the rect has no effect by itself; the render state turns
    // it on.
    const RECT scissor{4, 4, 8, 8};
    device->SetScissorRect(&scissor);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffffffff, 1.0f, 0);  // scissor test off: everything
    EXPECT_EQ(BackBufferPixel(0, 0), 0xffffffffu);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0);
    // The corners (4, 4) and (7, 7) lie just inside and turn blue, while (8, 8) and (3, 4) lie
    // just outside and keep the white of the clear before.
    EXPECT_EQ(BackBufferPixel(4, 4), 0xff0000ffu);
    EXPECT_EQ(BackBufferPixel(7, 7), 0xff0000ffu);
    EXPECT_EQ(BackBufferPixel(8, 8), 0xffffffffu);
    EXPECT_EQ(BackBufferPixel(3, 4), 0xffffffffu);
}

TEST_F(CopyTest, ClearWritesDepthAndStencilBits)
{
    IDirect3DSurface9* ds = nullptr;
    // The lockable D16 format is used because the test reads the depth through LockRect.
    ASSERT_EQ(device->CreateDepthStencilSurface(64, 32, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &ds,
                                                nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetDepthStencilSurface(ds), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 1), D3DERR_INVALIDCALL);  // D16 has no stencil
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(ds->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // 0.5 * 65535 is 32767.5, which is rounded up to 32768.
    EXPECT_EQ(static_cast<WORD*>(lr.pBits)[5], 32768);
    ds->UnlockRect();
    // Unbound first, so that the device no longer holds the surface when the test gives up its
    // reference.
    device->SetDepthStencilSurface(nullptr);
    ds->Release();

    // A stencil format takes stencil clears; depth surfaces copy only whole.
    IDirect3DSurface9* ds24 = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(64, 32, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds24, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetDepthStencilSurface(ds24), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0x5a), D3D_OK);
    // Stencil alone is accepted on a format that has it, unlike on the D16 surface above.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.0f, 0x33), D3D_OK);
    device->SetDepthStencilSurface(nullptr);
    IDirect3DSurface9* other = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(64, 32, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &other, nullptr),
              D3D_OK);
    // Both surfaces have the same size and format, and null rects mean all of each. With equal 8x8
    // parts the same copy is refused.
    EXPECT_EQ(device->StretchRect(ds24, nullptr, other, nullptr, D3DTEXF_NONE), D3D_OK);
    const RECT part{0, 0, 8, 8};
    EXPECT_EQ(device->StretchRect(ds24, &part, other, &part, D3DTEXF_NONE), D3DERR_INVALIDCALL);  // whole surfaces only
    other->Release();
    ds24->Release();
}

TEST_F(CopyTest, ColorFillConvertsToTheSurfaceFormat)
{
    struct Case { D3DFORMAT format; D3DCOLOR color; DWORD expected; UINT bytes; };
    // The color is always given as ARGB with 8 bits a channel and is reduced to the format. In
    // A1R5G5B5, alpha 0x80 gives the top bit 0x8000 and green 0xff gives 31 << 5 = 0x3e0, together
    // 0x83e0. In R5G6B5 alpha is dropped and full red fills the upper five bits, 0xf800.
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 0x80ff4020, 0x80ff4020, 4},
        {D3DFMT_X8R8G8B8, 0x00ff4020, 0xffff4020, 4},  // X bits read back set
        {D3DFMT_R5G6B5, 0xffff0000, 0xf800, 2},
        {D3DFMT_A1R5G5B5, 0x8000ff00, 0x83e0, 2},
        {D3DFMT_A4R4G4B4, 0xff00ff00, 0xf0f0, 2},
    };
    for (const Case& c : cases) {
        IDirect3DSurface9* s = MakeOffscreen(8, 8, c.format, D3DPOOL_DEFAULT);
        ASSERT_NE(s, nullptr);
        // Covers x and y 2 and 3. The test reads (3, 3), the last pixel inside, and (4, 4), the
        // first one outside, which must still hold the 0 of a new surface.
        const RECT r{2, 2, 4, 4};
        ASSERT_EQ(device->ColorFill(s, &r, c.color), D3D_OK) << c.format;
        D3DLOCKED_RECT lr;
        ASSERT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        // Both start at 0 because the 16-bit formats copy just two bytes; the upper half would
        // otherwise be undefined.
        DWORD in = 0, out = 0;
        std::memcpy(&in, static_cast<BYTE*>(lr.pBits) + 3 * lr.Pitch + 3 * c.bytes, c.bytes);
        std::memcpy(&out, static_cast<BYTE*>(lr.pBits) + 4 * lr.Pitch + 4 * c.bytes, c.bytes);
        s->UnlockRect();
        EXPECT_EQ(in, c.expected) << "format " << c.format;
        EXPECT_EQ(out, 0u) << "format " << c.format;
        s->Release();
    }
    IDirect3DSurface9* sys = MakeOffscreen(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(device->ColorFill(sys, nullptr, 0), D3DERR_INVALIDCALL);  // DEFAULT pool only
    // One column wider than the surface. The rect is refused, not cut to fit.
    const RECT outside{0, 0, 9, 8};
    IDirect3DSurface9* def = MakeOffscreen(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
    EXPECT_EQ(device->ColorFill(def, &outside, 0), D3DERR_INVALIDCALL);
    sys->Release();
    def->Release();
}

TEST_F(CopyTest, StretchRectPointAndLinear)
{
    // Two pixels, black and white, both opaque, so alpha stays 0xff in each blend below.
    IDirect3DSurface9* src = MakeOffscreen(2, 1, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
    Fill(src, [](UINT x, UINT) -> DWORD { return x ? 0xffffffff : 0xff000000; });
    IDirect3DSurface9* dst = nullptr;
    // Created as lockable, since Pixel reads it directly.
    ASSERT_EQ(device->CreateRenderTarget(4, 1, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &dst, nullptr), D3D_OK);

    ASSERT_EQ(device->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_POINT), D3D_OK);
    // The centres of the four destination pixels fall on 0.25, 0.75, 1.25 and 1.75 in the source;
    // cutting off the fraction gives source pixels 0, 0, 1 and 1.
    const DWORD point[4] = {0xff000000, 0xff000000, 0xffffffff, 0xffffffff};
    for (UINT x = 0; x < 4; ++x)
        EXPECT_EQ(Pixel(dst, x, 0), point[x]) << x;

    // Linear: destination centres at 0.25, 0.75, 1.25, 1.75 source pixels.
    ASSERT_EQ(device->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_LINEAR), D3D_OK);
    // Source centres lie at 0.5 and 1.5. At 0.75 white has a weight of 0.25, and 0.25 * 255 =
    // 63.75 rounds to 0x40; at 1.25 it is 0.75 * 255 = 191.25, or 0xbf. The outer two positions
    // lie beyond the source centres and take the edge pixel unchanged.
    const DWORD linear[4] = {0xff000000, 0xff404040, 0xffbfbfbf, 0xffffffff};
    for (UINT x = 0; x < 4; ++x)
        EXPECT_EQ(Pixel(dst, x, 0), linear[x]) << x;

    // Conversion to 16 bits on the way.
    IDirect3DSurface9* rgb565 = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(2, 1, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, 0, TRUE, &rgb565, nullptr), D3D_OK);
    ASSERT_EQ(device->StretchRect(src, nullptr, rgb565, nullptr, D3DTEXF_NONE), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(rgb565->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Opaque black becomes 0, as R5G6B5 has no place for alpha, and white sets all 16 bits.
    EXPECT_EQ(static_cast<WORD*>(lr.pBits)[0], 0x0000);
    EXPECT_EQ(static_cast<WORD*>(lr.pBits)[1], 0xffff);
    rgb565->UnlockRect();

    // a covers columns 0 and 1, b covers 1 and 2, so they share column 1 of the same surface. past
    // ends at 5 on a surface 4 wide.
    const RECT a{0, 0, 2, 1}, b{1, 0, 3, 1}, past{0, 0, 5, 1};
    EXPECT_EQ(device->StretchRect(dst, &a, dst, &b, D3DTEXF_NONE), D3DERR_INVALIDCALL);  // overlapping
    EXPECT_EQ(device->StretchRect(src, nullptr, dst, &past, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_ANISOTROPIC), D3DERR_INVALIDCALL);
    IDirect3DSurface9* sys = MakeOffscreen(4, 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(device->StretchRect(src, nullptr, sys, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    // A DEFAULT pool texture without render target usage can be a source but not a destination.
    IDirect3DTexture9* plain = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    plain->GetSurfaceLevel(0, &level);
    EXPECT_EQ(device->StretchRect(src, nullptr, level, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    level->Release();
    plain->Release();
    for (IDirect3DSurface9* s : {src, dst, rgb565, sys})
        s->Release();
}

// An off-screen plain surface takes copies only from another plain surface
// of the same size; render targets take them from every kind, scaled or not.
TEST_F(CopyTest, StretchRectSourcesAndDestinationsByKind)
{
    IDirect3DSurface9* plainSurface = MakeOffscreen(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
              D3D_OK);
    IDirect3DTexture9 *plainTexture = nullptr, *targetTexture = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plainTexture, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &targetTexture,
                                    nullptr),
              D3D_OK);
    IDirect3DSurface9 *textureLevel = nullptr, *targetLevel = nullptr;
    plainTexture->GetSurfaceLevel(0, &textureLevel);
    targetTexture->GetSurfaceLevel(0, &targetLevel);
    IDirect3DSurface9* otherPlain = MakeOffscreen(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
    IDirect3DSurface9* otherTarget = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &otherTarget, nullptr),
              D3D_OK);

    // whole describes the same area as a null rect. The plain to plain copy succeeds with either,
    // so it is the size of the areas that counts, not whether a rect is given.
    const RECT half{0, 0, 4, 4}, whole{0, 0, 8, 8};
    struct Case {
        const char* what;
        IDirect3DSurface9 *src, *dst;
        const RECT* dstRect;
        HRESULT expected;
    };
    // The source rect is null in each case, so half shrinks 8x8 to 4x4. For a plain destination
    // both the kind of source and the scale are checked, for a target neither stands in the way.
    const Case cases[] = {
        {"plain to plain", plainSurface, otherPlain, nullptr, D3D_OK},
        {"plain to plain, same size rects", plainSurface, otherPlain, &whole, D3D_OK},
        {"plain to plain, shrunk", plainSurface, otherPlain, &half, D3DERR_INVALIDCALL},
        {"render target to plain", target, otherPlain, nullptr, D3DERR_INVALIDCALL},
        {"render-target texture to plain", targetLevel, otherPlain, nullptr, D3DERR_INVALIDCALL},
        {"texture to plain", textureLevel, otherPlain, nullptr, D3DERR_INVALIDCALL},
        {"plain to render target", plainSurface, otherTarget, nullptr, D3D_OK},
        {"plain to render target, shrunk", plainSurface, otherTarget, &half, D3D_OK},
        {"render target to render target, shrunk", target, otherTarget, &half, D3D_OK},
        {"texture to render target, shrunk", textureLevel, otherTarget, &half, D3D_OK},
        {"render-target texture to render target", targetLevel, otherTarget, nullptr, D3D_OK},
        {"render target to render-target texture", target, targetLevel, &half, D3D_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(device->StretchRect(c.src, nullptr, c.dst, c.dstRect, D3DTEXF_NONE), c.expected) << c.what;

    // Surfaces and textures have different pointer types, so the list is spelled out as IUnknown*;
    // a bare braced list would have no common type to deduce.
    for (IUnknown* o : std::initializer_list<IUnknown*>{plainSurface, target, textureLevel, targetLevel, otherPlain,
                                                        otherTarget, plainTexture, targetTexture})
        o->Release();
}

TEST_F(CopyTest, RenderTargetTexturesReadBackThroughSystemMemory)
{
    IDirect3DTexture9* rt = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    rt->GetSurfaceLevel(0, &level);
    ASSERT_EQ(device->SetRenderTarget(0, level), D3D_OK);
    D3DVIEWPORT9 vp;
    device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 8u);  // a new primary target resets the viewport
    // The format stores alpha, so the 0x12 must come back as well, in contrast to the X8R8G8B8
    // back buffer.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x12345678, 1.0f, 0), D3D_OK);

    IDirect3DSurface9* sys = MakeOffscreen(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    ASSERT_EQ(device->GetRenderTargetData(level, sys), D3D_OK);
    EXPECT_EQ(Pixel(sys, 7, 7), 0x12345678u);
    IDirect3DSurface9* small = MakeOffscreen(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(device->GetRenderTargetData(level, small), D3DERR_INVALIDCALL);  // sizes differ
    EXPECT_EQ(device->GetRenderTargetData(sys, level), D3DERR_INVALIDCALL);    // source is no target

    IDirect3DSurface9* bb = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    // Binding the back buffer again frees the texture level from the device before it is released
    // below.
    ASSERT_EQ(device->SetRenderTarget(0, bb), D3D_OK);
    // Target 0 can be replaced but not removed. The other two calls fail for a system memory
    // surface, which is no render target, and for index 4, as Direct3D 9 has targets 0 to 3.
    EXPECT_EQ(device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetRenderTarget(1, sys), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetRenderTarget(4, level), D3DERR_INVALIDCALL);
    for (IDirect3DSurface9* s : {bb, level, sys, small})
        s->Release();
    rt->Release();
}

TEST_F(CopyTest, UpdateSurfaceCopiesSystemMemoryIntoDefaultPool)
{
    IDirect3DTexture9 *sys = nullptr, *vid = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    // Dynamic usage makes this DEFAULT pool texture lockable, so that Pixel can read its level.
    ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &vid, nullptr), D3D_OK);
    IDirect3DSurface9 *s = nullptr, *d = nullptr;
    sys->GetSurfaceLevel(0, &s);
    vid->GetSurfaceLevel(0, &d);
    // Each pixel carries its own source position, x in the green byte and y in the blue one, so a
    // result shows where it was copied from.
    Fill(s, [](UINT x, UINT y) -> DWORD { return 0xff000000u | (x << 8) | y; });
    const RECT part{1, 1, 3, 3};
    // The 2x2 part starting at (1, 1) lands at (0, 2). Destination (0, 2) therefore shows source
    // (1, 1), or 0x0101, and (1, 3) shows (2, 2), or 0x0202.
    const POINT at{0, 2};
    ASSERT_EQ(device->UpdateSurface(s, &part, d, &at), D3D_OK);
    EXPECT_EQ(Pixel(d, 0, 2), 0xff000101u);
    EXPECT_EQ(Pixel(d, 1, 3), 0xff000202u);
    // The part would reach 3 + 2 = 5 in a 4x4 surface. It is refused as a whole, not clipped.
    const POINT tooFar{3, 3};
    EXPECT_EQ(device->UpdateSurface(s, &part, d, &tooFar), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->UpdateSurface(d, nullptr, s, nullptr), D3DERR_INVALIDCALL);  // wrong direction
    s->Release();
    d->Release();
    sys->Release();
    vid->Release();
}

TEST_F(CopyTest, UpdateTextureCopiesTheMatchingLevels)
{
    IDirect3DTexture9 *sys = nullptr, *vid = nullptr;
    // A level count of 0 asks for the full chain: 8x8, 4x4, 2x2 and 1x1. The destination below has
    // the last three of these sizes.
    ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &vid, nullptr), D3D_OK);
    for (UINT l = 0; l < sys->GetLevelCount(); ++l) {
        IDirect3DSurface9* s = nullptr;
        sys->GetSurfaceLevel(l, &s);
        Fill(s, [](UINT, UINT) -> DWORD { return 0; });
        D3DLOCKED_RECT lr;
        s->LockRect(&lr, nullptr, 0);
        // The first pixel of each level is marked with the level's number, after Fill has unlocked
        // the surface and set the rest to 0.
        static_cast<DWORD*>(lr.pBits)[0] = 0xff000000u + l;
        s->UnlockRect();
        s->Release();
    }
    ASSERT_EQ(device->UpdateTexture(sys, vid), D3D_OK);
    // The 4x4 destination takes the source from its 4x4 level (level 1) down.
    IDirect3DSurface9* rt = nullptr;
    // The destination texture is in the DEFAULT pool and not dynamic, so it cannot be locked. Its
    // first pixel is copied into this lockable 1x1 target and read there.
    ASSERT_EQ(device->CreateRenderTarget(1, 1, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr), D3D_OK);
    for (UINT l = 0; l < 3; ++l) {
        IDirect3DSurface9* level = nullptr;
        vid->GetSurfaceLevel(l, &level);
        const RECT first{0, 0, 1, 1};
        ASSERT_EQ(device->StretchRect(level, &first, rt, nullptr, D3DTEXF_NONE), D3D_OK);
        // Destination level l comes from source level l + 1: level 0 shows mark 1, level 2 shows
        // mark 3.
        EXPECT_EQ(Pixel(rt, 0, 0), 0xff000001u + l) << l;
        level->Release();
    }
    // The direction is fixed from system memory to DEFAULT pool, so swapping the two textures
    // fails.
    EXPECT_EQ(device->UpdateTexture(vid, sys), D3DERR_INVALIDCALL);
    rt->Release();
    sys->Release();
    vid->Release();
}

TEST_F(CopyTest, EventQueriesAnswerOnceIssued)
{
    // With a null pointer the call creates nothing and just answers whether the type is available.
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, nullptr), D3D_OK);  // support check
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr), D3DERR_NOTAVAILABLE);
    IDirect3DQuery9* q = nullptr;
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &q), D3D_OK);
    BOOL done = FALSE;
    // S_FALSE means that there is no answer yet, as the query has not been issued.
    EXPECT_EQ(q->GetData(&done, sizeof done, D3DGETDATA_FLUSH), S_FALSE);
    // An event marks a single point and has no beginning; it is issued with D3DISSUE_END alone.
    EXPECT_EQ(q->Issue(D3DISSUE_BEGIN), D3DERR_INVALIDCALL);
    ASSERT_EQ(q->Issue(D3DISSUE_END), D3D_OK);
    EXPECT_EQ(q->GetData(&done, sizeof done, D3DGETDATA_FLUSH), S_OK);
    EXPECT_EQ(done, TRUE);
    EXPECT_EQ(q->Release(), 0u);
}

TEST_F(CopyTest, PresentShowsTheBackBufferInTheFrontBuffer)
{
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0);
    // The front buffer is read at the display mode's size (1024x768 here),
    // the window's picture at its place (a window not of ours: the corner).
    IDirect3DSurface9* front = MakeOffscreen(1024, 768, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    ASSERT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
    EXPECT_EQ(Pixel(front, 1, 1), 0xff000000u);  // nothing presented yet: black, opaque
    // Clear changes the back buffer; the front buffer picks the green up here. The test therefore
    // reads the front buffer once before and once after.
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
    EXPECT_EQ(Pixel(front, 1, 1), 0xff00ff00u);
    // The back buffer is 64x32, so this is its last pixel, and the next column already belongs to
    // the black surroundings.
    EXPECT_EQ(Pixel(front, 63, 31), 0xff00ff00u);
    EXPECT_EQ(Pixel(front, 64, 31), 0xff000000u);  // beside the window: black
    EXPECT_EQ(Pixel(front, 500, 500), 0xff000000u);
    IDirect3DSurface9* wrong = MakeOffscreen(1024, 768, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(device->GetFrontBufferData(0, wrong), D3DERR_INVALIDCALL);  // must be A8R8G8B8
    IDirect3DSurface9* small = MakeOffscreen(64, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(device->GetFrontBufferData(0, small), D3DERR_INVALIDCALL);  // smaller than the display
    // The device has one implicit swap chain, so index 1 does not exist even with a suitable
    // surface.
    EXPECT_EQ(device->GetFrontBufferData(1, front), D3DERR_INVALIDCALL);
    small->Release();
    wrong->Release();
    front->Release();
}

TEST_F(CopyTest, AdditionalSwapChainsHaveTheirOwnBuffers)
{
    EXPECT_EQ(device->GetNumberOfSwapChains(), 1u);
    // A size different from the device's 64x32 back buffer, so the two cannot be mistaken for each
    // other in the checks below.
    D3DPRESENT_PARAMETERS pp = WindowedParams(20, 10);
    pp.EnableAutoDepthStencil = FALSE;
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device->CreateAdditionalSwapChain(&pp, &chain), D3D_OK);
    EXPECT_EQ(device->GetNumberOfSwapChains(), 1u);  // counts implicit chains only
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    D3DSURFACE_DESC d;
    bb->GetDesc(&d);
    EXPECT_EQ(d.Width, 20u);
    EXPECT_EQ(d.Usage, DWORD(D3DUSAGE_RENDERTARGET));
    // Clear works on the bound target. Binding the chain's buffer sends the color there, and the
    // new target also sets the viewport to its 20x10 size.
    ASSERT_EQ(device->SetRenderTarget(0, bb), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff123456, 1.0f, 0);
    // Presented through the chain itself; its front buffer is then read from the chain too, where
    // (19, 9) is the last pixel of the picture.
    ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
    IDirect3DSurface9* front = MakeOffscreen(1024, 768, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    ASSERT_EQ(chain->GetFrontBufferData(front), D3D_OK);
    EXPECT_EQ(Pixel(front, 19, 9), 0xff123456u);
    D3DPRESENT_PARAMETERS back{};
    ASSERT_EQ(chain->GetPresentParameters(&back), D3D_OK);
    EXPECT_EQ(back.BackBufferHeight, 10u);

    // The back buffer forwards its references to the chain.
    EXPECT_EQ(chain->Release(), 1u);
    IDirect3DSurface9* primary = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &primary);
    // The device goes back to its own back buffer, so it no longer uses bb when the last reference
    // to the chain is released.
    device->SetRenderTarget(0, primary);
    primary->Release();
    front->Release();
    EXPECT_EQ(bb->Release(), 0u);

    D3DPRESENT_PARAMETERS full = WindowedParams();
    // Additional chains must be windowed; a full-screen request is refused.
    full.Windowed = FALSE;
    EXPECT_EQ(device->CreateAdditionalSwapChain(&full, &chain), D3DERR_INVALIDCALL);
}

TEST_F(CopyTest, CursorNeedsAnArgbImageWithTheHotSpotInside)
{
    IDirect3DSurface9* cursor = MakeOffscreen(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH);
    EXPECT_EQ(device->SetCursorProperties(3, 4, cursor), D3D_OK);
    // The image is 32 wide, so its columns end at 31 and a hot spot at x 32 lies outside.
    EXPECT_EQ(device->SetCursorProperties(32, 0, cursor), D3DERR_INVALIDCALL);
    IDirect3DSurface9* x8 = MakeOffscreen(32, 32, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH);
    EXPECT_EQ(device->SetCursorProperties(0, 0, x8), D3DERR_INVALIDCALL);
    // ShowCursor returns the previous state, not the new one: the cursor was hidden, so the first
    // call gives FALSE and the second TRUE.
    EXPECT_EQ(device->ShowCursor(TRUE), FALSE);
    EXPECT_EQ(device->ShowCursor(FALSE), TRUE);
    x8->Release();
    cursor->Release();
}

TEST_F(CopyTest, GammaRampRoundTrips)
{
    D3DGAMMARAMP ramp;
    device->GetGammaRamp(0, &ramp);
    // The ramp maps 8 bits to 16 by i * 257, so entry 255 is 65535 and entry 1 is 257.
    EXPECT_EQ(ramp.red[255], 0xffff);  // identity by default
    EXPECT_EQ(ramp.green[1], 257);
    // A ramp of about half the brightness, different from the default. The largest entry is 255 *
    // 128 = 32640, which fits a WORD.
    for (int i = 0; i < 256; ++i)
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = WORD(i * 128);
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    D3DGAMMARAMP back;
    device->GetGammaRamp(0, &back);
    EXPECT_EQ(back.blue[200], 200 * 128);
}

}  // namespace
