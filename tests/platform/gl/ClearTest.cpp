// Clears, copies and readback: colours land where Direct3D puts them,
// rows come back top-down, viewport and scissor limit a clear.
#include "GlFixture.h"

namespace {

using ClearTest = GlTest;

// Draws with clears, fills and stretched copies, reads the pixels back and compares them with an
// image built on the CPU by Filled and FillRect. Most tests go through the fixture's device and
// its back buffer; some make a render target of their own and release it at the end. Device state
// such as viewport, scissor and render target carries over from one step to the next, so the order
// of calls within a test matters.
TEST_F(ClearTest, ClearFillsTheWholeTargetWithTheColour)
{
    struct Case { D3DCOLOR color; uint8_t r, g, b; };
    // The last two colours have a different value in each channel, so swapped channels cannot
    // pass.
    const Case cases[] = {
        {D3DCOLOR_XRGB(255, 0, 0), 255, 0, 0},
        {D3DCOLOR_XRGB(0, 128, 255), 0, 128, 255},
        {D3DCOLOR_XRGB(17, 34, 51), 17, 34, 51},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, c.color, 1.0f, 0), D3D_OK);
        EXPECT_IMAGE(ReadBackBuffer(), Filled(int(width), int(height), c.r, c.g, c.b), 0, 0);
    }
}

TEST_F(ClearTest, RectsViewportAndScissorLimitTheClear)
{
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    // A rectangle in the top-left corner: readback must keep rows top-down.
    const D3DRECT rect{2, 3, 10, 7};
    // The rectangle holds edges, not a size, and right and bottom are exclusive: 2, 3, 10, 7
    // covers 8 columns and 4 rows. Being off centre, it would land elsewhere if the rows came back
    // upside down.
    device->Clear(1, &rect, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 255, 255), 1.0f, 0);
    // Carried through the whole test: each later clear is painted on top, so the comparison also
    // proves that earlier pixels outside it were left alone.
    golden::Image expected = Filled(int(width), int(height), 0, 0, 0);
    FillRect(expected, 2, 3, 10, 7, 255, 255, 255);
    EXPECT_IMAGE(ReadBackBuffer(), expected, 0, 0);

    // Viewport bounds a clear without rects.
    D3DVIEWPORT9 vp{32, 40, 16, 8, 0.0f, 1.0f};
    device->SetViewport(&vp);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 255, 0), 1.0f, 0);
    // The viewport gives a size, the image wants edges: 32 + 16 = 48 and 40 + 8 = 48.
    FillRect(expected, 32, 40, 48, 48, 0, 255, 0);
    EXPECT_IMAGE(ReadBackBuffer(), expected, 0, 0);

    // The scissor rectangle cuts it further when enabled.
    D3DVIEWPORT9 full{0, 0, width, height, 0.0f, 1.0f};
    // Back to the full target first. The old viewport ends at column 48 and the scissor starts at
    // 50, so together they would let nothing through.
    device->SetViewport(&full);
    RECT scissor{50, 0, 60, 5};
    device->SetScissorRect(&scissor);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
    FillRect(expected, 50, 0, 60, 5, 0, 0, 255);
    EXPECT_IMAGE(ReadBackBuffer(), expected, 0, 0);
}

// The count decides, not the pointer: rects with a count of 0 clear
// nothing, a count without rects clears the whole viewport; both succeed.
TEST_F(ClearTest, CountAndRectPointerDisagreeing)
{
    const D3DRECT rect{2, 3, 10, 7};
    struct Case {
        const char* what;
        DWORD count;
        const D3DRECT* rects;
        bool whole, inRect;
    };
    // The flags are what is expected to turn white: the whole target, or at least the rectangle.
    // Only the last case has the rectangle white on black.
    const Case cases[] = {
        {"rects with a count of 0", 0, &rect, false, false},
        {"a count without rects", 1, nullptr, true, true},
        {"a count of 2 without rects", 2, nullptr, true, true},
        {"one rect", 1, &rect, false, true},
    };
    for (const Case& c : cases) {
        // Each case starts from black, or white left by the one before would hide a clear that did
        // nothing.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
        EXPECT_EQ(device->Clear(c.count, c.rects, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 255, 255), 1.0f, 0), D3D_OK)
            << c.what;
        golden::Image expected = Filled(int(width), int(height), c.whole ? 255 : 0, c.whole ? 255 : 0,
                                        c.whole ? 255 : 0);
        if (c.inRect)
            FillRect(expected, 2, 3, 10, 7, 255, 255, 255);
        // Compared by hand instead of with EXPECT_IMAGE so that the message can name the case.
        const golden::Result result = golden::Compare(ReadBackBuffer(), expected, 0, 0);
        EXPECT_TRUE(result.ok) << c.what << ": " << result.message;
    }
}

TEST_F(ClearTest, ColorFillAndStretchRectWorkOnTheGpuSide)
{
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
              D3D_OK);
    RECT left{0, 0, 8, 16}, right{8, 0, 16, 16};
    EXPECT_EQ(device->ColorFill(target, &left, D3DCOLOR_ARGB(255, 255, 0, 0)), D3D_OK);
    // Alpha 128 must be stored as given: the readback of the target expects it unchanged, and the
    // copy further down must not blend with it.
    EXPECT_EQ(device->ColorFill(target, &right, D3DCOLOR_ARGB(128, 0, 0, 255)), D3D_OK);
    golden::Image expected(16, 16);
    FillRect(expected, 0, 0, 8, 16, 255, 0, 0, 255);
    FillRect(expected, 8, 0, 16, 16, 0, 0, 255, 128);
    EXPECT_IMAGE(ReadTarget(target), expected, 0, 0);

    // Point-filtered stretch to four times the size into the back buffer.
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    RECT dst{0, 0, 64, 64};
    // A null source rectangle means all 16 by 16 pixels, so each becomes a 4 by 4 block and the
    // colour edge moves from column 8 to 32. Point filtering keeps that edge sharp.
    EXPECT_EQ(device->StretchRect(target, nullptr, back, &dst, D3DTEXF_POINT), D3D_OK);
    // The size is fixed here, so the test needs a back buffer of 64 by 64. Blue is expected at
    // full 255: blended over black by its alpha it would come out near 128.
    golden::Image big = Filled(64, 64, 0, 0, 0);
    FillRect(big, 0, 0, 32, 64, 255, 0, 0);
    FillRect(big, 32, 0, 64, 64, 0, 0, 255);
    EXPECT_IMAGE(ReadBackBuffer(), big, 0, 0);
    back->Release();
    target->Release();
}

// A copy from a format without green or blue into X8R8G8B8 reads the
// missing channels as 1, as sampling does; around the destination
// rectangle the target keeps what it held.
TEST_F(ClearTest, StretchRectReadsChannelsTheSourceLacksAsOne)
{
    struct Case {
        D3DFORMAT format;
        int channels;
        D3DTEXTUREFILTERTYPE filter;
    };
    // The source is filled with one colour, so linear and point filtering have to give the same
    // result.
    const Case cases[] = {
        {D3DFMT_R16F, 1, D3DTEXF_LINEAR}, {D3DFMT_R16F, 1, D3DTEXF_POINT},   {D3DFMT_G16R16F, 2, D3DTEXF_LINEAR},
        {D3DFMT_R32F, 1, D3DTEXF_POINT},  {D3DFMT_G32R32F, 2, D3DTEXF_POINT}, {D3DFMT_G16R16, 2, D3DTEXF_LINEAR},
    };
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    for (const Case& c : cases) {
        IDirect3DSurface9* source = nullptr;
        ASSERT_EQ(device->CreateRenderTarget(16, 16, c.format, D3DMULTISAMPLE_NONE, 0, FALSE, &source, nullptr),
                  D3D_OK);
        // Red is 0x40, green 0x80 and blue 0xc0. No format in the list stores blue, so 0xc0 must
        // not turn up in the result; green survives only in those with two channels.
        EXPECT_EQ(device->ColorFill(source, nullptr, D3DCOLOR_ARGB(0x20, 0x40, 0x80, 0xc0)), D3D_OK);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(10, 20, 30), 1.0f, 0);
        RECT dst{8, 8, 40, 40};
        EXPECT_EQ(device->StretchRect(source, nullptr, back, &dst, c.filter), D3D_OK);
        golden::Image expected = Filled(64, 64, 10, 20, 30);
        // With one channel the expected colour is 0x40, 255, 255, with two it is 0x40, 0x80, 255.
        // The band outside 8 to 40 keeps the clear colour.
        FillRect(expected, 8, 8, 40, 40, 0x40, c.channels > 1 ? 0x80 : 255, 255);
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 1, 0);
        EXPECT_TRUE(r.ok) << "format " << c.format << ", filter " << c.filter << ": " << r.message;
        source->Release();
    }
    back->Release();
}

TEST_F(ClearTest, LockingARenderTargetReadsWhatWasDrawn)
{
    IDirect3DSurface9* target = nullptr;
    // The TRUE asks for a lockable target, without which LockRect below would be refused.
    ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
              D3D_OK);
    // From here on Clear goes to this surface and not to the back buffer.
    device->SetRenderTarget(0, target);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(10, 20, 30, 40), 1.0f, 0);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(target->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The last pixel of the last row. Rows are stepped by Pitch, which may be more than the 8 * 4
    // = 32 bytes of pixels in a row.
    const BYTE* p = static_cast<const BYTE*>(lr.pBits) + 7 * lr.Pitch + 7 * 4;
    // A8R8G8B8 is a little-endian 32-bit value, so the bytes lie as blue, green, red, alpha: 40,
    // 30, 20, 10 for the colour cleared above.
    EXPECT_EQ(p[0], 40);
    EXPECT_EQ(p[1], 30);
    EXPECT_EQ(p[2], 20);
    EXPECT_EQ(p[3], 10);
    target->UnlockRect();
    target->Release();
}

}  // namespace
