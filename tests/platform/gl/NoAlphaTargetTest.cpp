// Render targets of formats without alpha (X8R8G8B8, X1R5G5B5) read an
// alpha of 1 wherever alpha is read: blending with the destination's
// alpha, copies into formats with alpha and readback, whatever wrote them
// (a clear, a fill, a draw, a blend, a copy or memory with alpha 0).
#include "GlFixture.h"

#include <functional>

namespace {

using NoAlphaTargetTest = GlTest;

// Two colours that 5-bit channels hold exactly.
constexpr uint8_t kBack[3] = {0x00, 0xFF, 0x42};
// The blue values come back unchanged from five bits: 0x42 >> 3 is 8, and 8 * 255 / 31 rounds to
// 66 (0x42); 0x84 >> 3 is 16, which widens to 132 (0x84). Red and blue differ between the two
// colours and green is full in only one, so a wrong blend shows in every channel.
constexpr uint8_t kProbe[3] = {0xFF, 0x00, 0x84};

// The alpha is the caller's, so a writer can ask for 0 while the colour stays the one the checks
// expect.
D3DCOLOR Back(uint8_t alpha) { return D3DCOLOR_ARGB(alpha, kBack[0], kBack[1], kBack[2]); }

// kBack as one pixel of the format in memory, its unused bits 0.
DWORD BackPixel(D3DFORMAT format)
{
    // The low three bits of each channel are dropped: kBack gives 0 << 10 | 31 << 5 | 8 = 0x03E8,
    // with bit 15 clear.
    if (format == D3DFMT_X1R5G5B5)
        return DWORD(kBack[0] >> 3) << 10 | DWORD(kBack[1] >> 3) << 5 | DWORD(kBack[2] >> 3);
    // Gives 0x0000FF42, the top byte clear.
    return DWORD(kBack[0]) << 16 | DWORD(kBack[1]) << 8 | kBack[2];
}

// The default factors make the result the source alone, so SetBlend(device, false) also clears
// away factors left by an earlier call.
void SetBlend(IDirect3DDevice9* device, bool on, DWORD src = D3DBLEND_ONE, DWORD dst = D3DBLEND_ZERO)
{
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, on);
    device->SetRenderState(D3DRS_SRCBLEND, src);
    device->SetRenderState(D3DRS_DESTBLEND, dst);
}

// Runs every writer on a target of each format, then checks the same target three ways: raw
// readback, a copy into A8R8G8B8 and a blend by destination alpha. The last check leaves kProbe in
// the left half, so each writer has to cover the whole target again.
TEST_F(NoAlphaTargetTest, AlphaReadsOneWhateverWroteTheTarget)
{
    // The blue constant is 0x42 / 255, so the shader writes kBack too, with alpha 0.
    IDirect3DPixelShader9* alphaZero = static_cast<IDirect3DPixelShader9*>(
        MakeShader("ps_2_0\ndef c0, 0.0, 1.0, 0.258824, 0.0\nmov oC0, c0\n"));
    ASSERT_NE(alphaZero, nullptr);
    // Serves both as the source of the copying writer and as the destination of the alpha check,
    // so its contents do not last from one writer to the next.
    IDirect3DSurface9* withAlpha = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &withAlpha,
                                         nullptr),
              D3D_OK);
    // The clears here leave depth alone, so with depth testing on, a quad could be rejected
    // against what an earlier one stored.
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);

    // Each leaves the target holding kBack, with alpha 0 where a store of
    // alpha would keep it. What the program wrote into memory itself reads
    // back as it was written; what was drawn reads back with the unused bits set.
    struct Writer {
        const char* what;
        std::function<void(IDirect3DSurface9*, D3DFORMAT)> write;
        // False only for the writer that uploads memory, whose unused bits are not checked in the
        // raw readback; its other checks are the same.
        bool drawn = true;
    };
    // The writers share one device, so each puts back the shader, write mask or blend state it
    // changed before the checks run. Those that ignore their surface argument write to render
    // target 0, which must already be the target.
    const Writer writers[] = {
        {"a clear with alpha 0",
         [&](IDirect3DSurface9*, D3DFORMAT) { device->Clear(0, nullptr, D3DCLEAR_TARGET, Back(0), 1.0f, 0); }},
        {"a fill with alpha 0",
         [&](IDirect3DSurface9* t, D3DFORMAT) { EXPECT_EQ(device->ColorFill(t, nullptr, Back(0)), D3D_OK); }},
        {"an unblended draw of alpha 0",
         [&](IDirect3DSurface9*, D3DFORMAT) {
             device->BeginScene();
             DrawScreenQuad(0, 0, 64, 64, Back(0));
             device->EndScene();
         }},
        {"a pixel shader's alpha 0",
         [&](IDirect3DSurface9*, D3DFORMAT) {
             device->SetPixelShader(alphaZero);
             device->BeginScene();
             // The quad's own colour is 0, so kBack can only come from the shader.
             DrawScreenQuad(0, 0, 64, 64, 0);
             device->EndScene();
             device->SetPixelShader(nullptr);
         }},
        {"a draw without alpha writes",
         [&](IDirect3DSurface9*, D3DFORMAT) {
             device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                                                D3DCOLORWRITEENABLE_BLUE);
             device->BeginScene();
             DrawScreenQuad(0, 0, 64, 64, Back(0));
             device->EndScene();
             device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
         }},
        {"a blend whose alpha comes to 0",
         [&](IDirect3DSurface9*, D3DFORMAT) {
             // The previous writer's checks left kProbe in the left half; the blend below keeps
             // the destination's colour, so kBack has to be there first.
             device->Clear(0, nullptr, D3DCLEAR_TARGET, Back(0xFF), 1.0f, 0);
             SetBlend(device, true, D3DBLEND_ZERO, D3DBLEND_ONE);
             // Colour comes to white * 0 + kBack * 1, while alpha, with its own factors, comes to
             // 0 * 0 + 1 * 0 = 0. Without separate factors alpha would keep the destination's
             // value.
             device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
             device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
             device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO);
             device->BeginScene();
             DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_ARGB(0, 0xFF, 0xFF, 0xFF));
             device->EndScene();
             device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
             SetBlend(device, false);
         }},
        {"a copy from a target with alpha 0",
         [&](IDirect3DSurface9* t, D3DFORMAT) {
             // Filled anew each time, since the check after every writer copies an alpha of 1 into
             // this surface.
             device->ColorFill(withAlpha, nullptr, Back(0));
             EXPECT_EQ(device->StretchRect(withAlpha, nullptr, t, nullptr, D3DTEXF_POINT), D3D_OK);
         }},
        {"memory whose unused bits are 0",
         [&](IDirect3DSurface9* t, D3DFORMAT format) {
             IDirect3DSurface9* memory = nullptr;
             // A failed assertion leaves only this lambda; the checks after the writer still run.
             ASSERT_EQ(device->CreateOffscreenPlainSurface(64, 64, format, D3DPOOL_SYSTEMMEM, &memory, nullptr),
                       D3D_OK);
             D3DLOCKED_RECT lr{};
             ASSERT_EQ(memory->LockRect(&lr, nullptr, 0), D3D_OK);
             const DWORD pixel = BackPixel(format);
             const size_t bytes = format == D3DFMT_X1R5G5B5 ? 2 : 4;
             // Rows are stepped by the pitch, which may exceed 64 pixels. For the 16-bit format
             // the copy takes the low two bytes of the pixel.
             for (int y = 0; y < 64; ++y)
                 for (int x = 0; x < 64; ++x)
                     std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * bytes, &pixel, bytes);
             memory->UnlockRect();
             EXPECT_EQ(device->UpdateSurface(memory, nullptr, t, nullptr), D3D_OK);
             memory->Release();
         },
         false},
    };
    struct Format {
        D3DFORMAT format;
        DWORD unusedBits;
        int tolerance;
    };
    // One step of a 5-bit channel is about 8 of 255, hence the wider tolerance for X1R5G5B5.
    const Format formats[] = {{D3DFMT_X8R8G8B8, 0xFF000000u, 1}, {D3DFMT_X1R5G5B5, 0x8000u, 8}};
    for (const Format& f : formats) {
        IDirect3DSurface9* target = nullptr;
        ASSERT_EQ(device->CreateRenderTarget(64, 64, f.format, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
                  D3D_OK);
        IDirect3DSurface9* memory = nullptr;
        ASSERT_EQ(device->CreateOffscreenPlainSurface(64, 64, f.format, D3DPOOL_SYSTEMMEM, &memory, nullptr), D3D_OK);
        // Bound before the writers run, because most of them clear or draw without naming a
        // surface.
        device->SetRenderTarget(0, target);
        for (const Writer& w : writers) {
            const std::string what = std::string(w.what) + ", format " + std::to_string(f.format);
            w.write(target, f.format);

            // Read back, the unused bits of what was drawn are set.
            ASSERT_EQ(device->GetRenderTargetData(target, memory), D3D_OK);
            D3DLOCKED_RECT lr{};
            ASSERT_EQ(memory->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            // Starts at 0 because a 16-bit pixel fills only the low half, where the mask 0x8000
            // looks for its unused bit.
            DWORD pixel = 0;
            std::memcpy(&pixel, static_cast<const BYTE*>(lr.pBits) + 5 * lr.Pitch, f.format == D3DFMT_X1R5G5B5 ? 2 : 4);
            memory->UnlockRect();
            if (w.drawn) {
                EXPECT_EQ(pixel & f.unusedBits, f.unusedBits) << what;
            }

            // Copied into a format with alpha, alpha is 1.
            EXPECT_EQ(device->StretchRect(target, nullptr, withAlpha, nullptr, D3DTEXF_POINT), D3D_OK);
            golden::Image copied = ReadTarget(withAlpha);
            EXPECT_EQ(copied.At(7, 9)[3], 255) << what;

            // Blended with the destination's alpha: the left half takes the
            // new colour (DESTALPHA, INVDESTALPHA), the right keeps the old.
            device->BeginScene();
            // With alpha 1 the result is kProbe * 1 + kBack * 0. Had the stored 0 been read, kBack
            // would remain here.
            SetBlend(device, true, D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA);
            DrawScreenQuad(0, 0, 32, 64, D3DCOLOR_ARGB(0x80, kProbe[0], kProbe[1], kProbe[2]));
            // The factors swapped give kProbe * 0 + kBack * 1, so an alpha read as 0 would show
            // kProbe. The source alpha of 0x80 matches neither outcome, so using it by mistake
            // would give a mixture.
            SetBlend(device, true, D3DBLEND_INVDESTALPHA, D3DBLEND_DESTALPHA);
            DrawScreenQuad(32, 0, 64, 64, D3DCOLOR_ARGB(0x80, kProbe[0], kProbe[1], kProbe[2]));
            SetBlend(device, false);
            device->EndScene();
            golden::Image expected = Filled(64, 64, kBack[0], kBack[1], kBack[2]);
            FillRect(expected, 0, 0, 32, 64, kProbe[0], kProbe[1], kProbe[2]);
            const golden::Result r = golden::Compare(ReadTarget(target), expected, f.tolerance, 0);
            EXPECT_TRUE(r.ok) << what << ": " << r.message;
        }
        device->SetRenderTarget(0, nullptr);
        memory->Release();
        target->Release();
    }
    RestoreBackBuffer();
    withAlpha->Release();
    alphaZero->Release();
}

// With a target of each kind bound at once, each keeps its own rule: the
// one with alpha takes the shader's (blended or not), the other holds 1.
TEST_F(NoAlphaTargetTest, EachBoundTargetKeepsItsOwnAlpha)
{
    D3DCAPS9 caps{};
    device->GetDeviceCaps(&caps);
    if (caps.NumSimultaneousRTs < 2)
        GTEST_SKIP() << "one render target at a time";
    // Both outputs get the same colour, so any difference in alpha comes from the targets. 0.25 *
    // 255 is 63.75, stored as 0x40.
    IDirect3DPixelShader9* ps = static_cast<IDirect3DPixelShader9*>(
        MakeShader("ps_2_0\ndef c0, 0.0, 1.0, 0.258824, 0.25\nmov oC0, c0\nmov oC1, c0\n"));
    ASSERT_NE(ps, nullptr);
    IDirect3DSurface9 *withAlpha = nullptr, *without = nullptr, *copy = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &withAlpha,
                                         nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(64, 64, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &without, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &copy, nullptr),
              D3D_OK);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    // ONE and ZERO give the same result as no blending, so both passes share their expected
    // values.
    for (const bool blended : {false, true}) {
        device->SetRenderTarget(0, withAlpha);
        device->SetRenderTarget(1, without);
        // Green 0 and alpha 0xC0 differ from what the shader writes, so a draw that missed a
        // target or its alpha would show.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0xC0, 0, 0, 0), 1.0f, 0);
        SetBlend(device, blended, D3DBLEND_ONE, D3DBLEND_ZERO);
        device->SetPixelShader(ps);
        device->BeginScene();
        DrawScreenQuad(0, 0, 64, 64, 0);
        device->EndScene();
        device->SetPixelShader(nullptr);
        SetBlend(device, false);
        device->SetRenderTarget(1, nullptr);
        const golden::Image first = ReadTarget(withAlpha);
        EXPECT_EQ(first.At(3, 3)[1], 255) << "blended " << blended;
        EXPECT_EQ(first.At(3, 3)[3], 0x40) << "blended " << blended;
        // X8R8G8B8 has no alpha to inspect directly; the copy into A8R8G8B8 brings it into view.
        EXPECT_EQ(device->StretchRect(without, nullptr, copy, nullptr, D3DTEXF_POINT), D3D_OK);
        const golden::Image second = ReadTarget(copy);
        EXPECT_EQ(second.At(3, 3)[1], 255) << "blended " << blended;
        EXPECT_EQ(second.At(3, 3)[3], 255) << "blended " << blended;
    }
    RestoreBackBuffer();
    copy->Release();
    without->Release();
    withAlpha->Release();
    ps->Release();
}

}  // namespace
