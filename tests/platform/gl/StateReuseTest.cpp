// What the backend keeps from one draw to the next (GL state it does not set
// again, uniforms it does not upload again, the vertex array, the streaming
// ring) must follow every change: clears, copies and presents in between,
// constants set while another program drew, buffers released and made anew,
// and caller memory that wraps around the ring.
#include "GlFixture.h"

#include <d3dx9shader.h>

#include <functional>
#include <string>

namespace {

// Each test draws pre-transformed quads through a Direct3D 9 device, reads the pixels back and
// compares them with an image built on the CPU. Colours and positions are chosen so that a stale
// state, constant, buffer or vertex range shows up as wrong pixels. Objects made by the helpers go
// into a shared list that TearDown releases, so tests must not release those themselves. A test
// that moves render target 0 first stores the current one in backBuffer, which TearDown binds
// again and releases.
class StateReuseTest : public GlTest {
protected:
    void TearDown() override
    {
        // Shaders and target are unbound before the references are dropped, and the base TearDown
        // runs last because these calls still need the device.
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetRenderTarget(0, backBuffer);
        for (IUnknown* o : owned)
            o->Release();
        if (backBuffer)
            backBuffer->Release();
        GlTest::TearDown();
    }

    // Assembles shader text and creates the shader from the resulting bytecode. A failure at
    // either step is recorded without stopping the test and gives null, so callers assert on the
    // result. The reference belongs to the owned list.
    IDirect3DPixelShader9* PixelShader(const std::string& source)
    {
        ID3DXBuffer* code = nullptr;
        EXPECT_EQ(D3DXAssembleShader(source.c_str(), UINT(source.size()), nullptr, nullptr, 0, &code, nullptr),
                  D3D_OK);
        IDirect3DPixelShader9* shader = nullptr;
        if (code) {
            EXPECT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader),
                      D3D_OK);
            code->Release();
        }
        if (shader)
            owned.push_back(shader);
        return shader;
    }

    IDirect3DSurface9* RenderTarget()
    {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr),
                  D3D_OK);
        if (s)
            owned.push_back(s);
        return s;
    }

    std::vector<IUnknown*> owned;
    // GetRenderTarget adds a reference when it fills this, which is the one TearDown releases. It
    // stays null in tests that never ask for it.
    IDirect3DSurface9* backBuffer = nullptr;
};

TEST_F(StateReuseTest, StatesSurviveClearsCopiesAndPresentsBetweenDraws)
{
    // A state is set once; a quad is drawn, something that sets GL state of
    // its own runs, and a second quad must still be drawn under the state.
    IDirect3DSurface9* a = RenderTarget();
    IDirect3DSurface9* b = RenderTarget();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
    const RECT small{0, 0, 8, 8};
    // None of these steps may alter the back buffer's colours: the clear touches depth only, and
    // the fill and the stretched copy work on a and b. Present must be called outside a scene, so
    // that step closes the scene and opens a new one for the second quad and the final EndScene.
    const std::pair<const char*, std::function<void()>> between[] = {
        {"Clear", [&] { device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0); }},
        {"ColorFill", [&] { device->ColorFill(a, nullptr, D3DCOLOR_XRGB(1, 2, 3)); }},
        {"StretchRect", [&] { device->StretchRect(a, &small, b, nullptr, D3DTEXF_LINEAR); }},
        {"Present",
         [&] {
             device->EndScene();
             device->Present(nullptr, nullptr, nullptr, nullptr);
             device->BeginScene();
         }},
    };
    struct State {
        const char* name;
        std::function<void()> set, reset;
        golden::Image expected;  // after a blue quad, then a yellow one, over black
    };
    // The yellow quad covers the blue one inside the rectangle, and the rest keeps the black of
    // the clear. Were the scissor lost before the second quad, the whole image would turn yellow.
    golden::Image inScissor = Filled(64, 64, 0, 0, 0);
    FillRect(inScissor, 10, 20, 40, 30, 255, 255, 0);
    const RECT scissor{10, 20, 40, 30};
    // With only red written, the blue quad stores red 0 and leaves black, then the yellow one
    // stores red 255, giving (255, 0, 0). If the mask were lost in between, green would be written
    // too and the result would be yellow.
    const State states[] = {
        {"scissor",
         [&] {
             device->SetScissorRect(&scissor);
             device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
         },
         [&] { device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE); }, inScissor},
        {"red writes only", [&] { device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED); },
         [&] { device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF); }, Filled(64, 64, 255, 0, 0)},
    };
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    for (const State& s : states)
        for (const auto& [name, run] : between) {
            // The full clear comes before set() because Direct3D 9 clips Clear to the scissor
            // rectangle while the scissor test is on. For the same reason reset() must run before
            // the next round.
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            s.set();
            device->BeginScene();
            DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_XRGB(0, 0, 255));
            run();
            DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_XRGB(255, 255, 0));
            device->EndScene();
            s.reset();
            const golden::Result r = golden::Compare(ReadBackBuffer(), s.expected, 0, 0);
            EXPECT_TRUE(r.ok) << s.name << " across " << name << ": " << r.message;
        }
}

TEST_F(StateReuseTest, ValuesSetWhileAnotherProgramDrewReachTheFirstOne)
{
    // Program A draws with one value, program B with another, then A again
    // with no new value set: A must show what was set last.
    struct Case {
        const char* name;
        std::function<void(int program)> use;
        std::function<void(D3DCOLOR)> set;
    };
    // Both shaders output c0 unchanged but use different instructions, so they are separate
    // programs that should give the same picture.
    IDirect3DPixelShader9* plain = PixelShader("ps_2_0\nmov oC0, c0\n");
    IDirect3DPixelShader9* copied = PixelShader("ps_2_0\nmov r0, c0\nmov oC0, r0\n");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(copied, nullptr);
    const Case cases[] = {
        {"pixel shader constants", [&](int p) { device->SetPixelShader(p == 0 ? plain : copied); },
         [&](D3DCOLOR c) {
             const float v[4] = {float((c >> 16) & 0xFF) / 255, float((c >> 8) & 0xFF) / 255, float(c & 0xFF) / 255,
                                 1};
             device->SetPixelShaderConstantF(0, v, 1);
         }},
        {"texture factor",
         [&](int p) {
             // Two fixed-function programs: the factor alone, or modulated by white diffuse.
             device->SetPixelShader(nullptr);
             device->SetTextureStageState(0, D3DTSS_COLOROP, p == 0 ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE);
             device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
             device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
         },
         [&](D3DCOLOR c) { device->SetRenderState(D3DRS_TEXTUREFACTOR, c); }},
    };
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    for (const Case& c : cases) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        c.use(0);
        c.set(D3DCOLOR_XRGB(255, 0, 0));
        DrawScreenQuad(0, 0, 20, 64, 0xffffffff);
        c.use(1);
        c.set(D3DCOLOR_XRGB(0, 255, 0));
        DrawScreenQuad(20, 0, 40, 64, 0xffffffff);
        // Constants and the texture factor belong to the device, not to a program, so the first
        // program must now draw green. If it kept its own last upload, columns 40 to 63 would come
        // out red.
        c.use(0);
        DrawScreenQuad(40, 0, 64, 64, 0xffffffff);
        device->EndScene();
        golden::Image expected = Filled(64, 64, 255, 0, 0);
        FillRect(expected, 20, 0, 64, 64, 0, 255, 0);
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 0, 0);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.message;
    }
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
}

TEST_F(StateReuseTest, BuffersMadeAfterOthersWereReleasedDrawTheirOwnData)
{
    // The vertex array keeps its buffers between draws; a released
    // buffer's GL name may come back for the next one made.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetFVF(kScreenFvf);
    // Each call makes, fills, draws and releases its own pair of buffers. A failed ASSERT inside
    // the lambda leaves only the lambda, not the test.
    auto draw = [&](D3DCOLOR color, float x0, float x1) {
        IDirect3DVertexBuffer9* vb = nullptr;
        IDirect3DIndexBuffer9* ib = nullptr;
        ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(ScreenVertex), D3DUSAGE_WRITEONLY, kScreenFvf,
                                             D3DPOOL_MANAGED, &vb, nullptr),
                  D3D_OK);
        ASSERT_EQ(device->CreateIndexBuffer(6 * sizeof(WORD), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                            &ib, nullptr),
                  D3D_OK);
        ScreenVertex* v = nullptr;
        vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
        v[0] = {x0, 0, 0.5f, 1, color};
        v[1] = {x1, 0, 0.5f, 1, color};
        v[2] = {x0, 64, 0.5f, 1, color};
        v[3] = {x1, 64, 0.5f, 1, color};
        vb->Unlock();
        WORD* i = nullptr;
        ib->Lock(0, 0, reinterpret_cast<void**>(&i), 0);
        // Corners run top left, top right, bottom left, bottom right. Both triangles wind the same
        // way, so culling treats them alike.
        const WORD indices[] = {0, 1, 2, 1, 3, 2};
        std::memcpy(i, indices, sizeof indices);
        ib->Unlock();
        device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
        device->SetIndices(ib);
        device->BeginScene();
        EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
        device->EndScene();
        // Unbinding drops the device's references, so the releases below can really free the
        // buffers before the next call creates new ones. Left bound, they would live on until
        // replaced and their names could not be reused in time.
        device->SetStreamSource(0, nullptr, 0, 0);
        device->SetIndices(nullptr);
        vb->Release();
        ib->Release();
    };
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    draw(D3DCOLOR_XRGB(255, 0, 0), 0, 32);
    draw(D3DCOLOR_XRGB(0, 255, 0), 32, 64);
    golden::Image expected = Filled(64, 64, 255, 0, 0);
    FillRect(expected, 32, 0, 64, 64, 0, 255, 0);
    EXPECT_IMAGE(ReadBackBuffer(), expected, 0, 0);
}

TEST_F(StateReuseTest, CallerMemoryKeepsItsVerticesAcrossTheStreamingRing)
{
    // Enough draws from caller memory to go round the ring of 8 MB several
    // times, with strides and sizes that leave it unaligned; each draw
    // fills a pixel of its own in a 256x256 target.
    struct TexVertex {
        float x, y, z, rhw;
        D3DCOLOR color;
        float u, v;
    };
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(256, 256, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
              D3D_OK);
    owned.push_back(target);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
    ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
    owned.push_back(depth);
    device->SetRenderTarget(0, target);
    // Direct3D 9 wants a depth surface at least as large as the render target, so the back
    // buffer's own is detached here and bound again after the draws.
    device->SetDepthStencilSurface(nullptr);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    // This must stay at or below 65536, the pixels of the target, for each draw to have its own.
    // The last draw, 59999, lands at x 95, y 234, and the pixels after it stay black.
    const int kDraws = 60000;
    // Red and green hold the low and high byte of the draw number, so a pixel tells which draw's
    // vertices it got: draw 1000 gives red 232, green 3. The fixed blue sets draw 0 apart from the
    // black background.
    auto colorOf = [](int i) { return D3DCOLOR_XRGB(i & 0xFF, (i >> 8) & 0xFF, 200); };
    std::vector<TexVertex> many(64);  // a draw copies all of these, drawing from the first four
    device->BeginScene();
    for (int i = 0; i < kDraws; ++i) {
        // Direct3D 9 puts pixel centres at whole coordinates, so a quad from x to x + 1 covers
        // just the centre at x; the right and bottom edges are left out by the fill rule.
        const float x = float(i % 256), y = float(i / 256);
        const D3DCOLOR c = colorOf(i);
        if (i % 3 == 0) {
            const ScreenVertex quad[] = {{x, y, 0.5f, 1, c}, {x + 1, y, 0.5f, 1, c}, {x, y + 1, 0.5f, 1, c},
                                         {x + 1, y + 1, 0.5f, 1, c}};
            device->SetFVF(kScreenFvf);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
        } else {
            // The indices reach only vertices 0 to 3, while n sets how much is streamed. At 28
            // bytes a vertex that is 168 or 1792 bytes, and 20000 draws of each come to about 39
            // MB, more than four times round the ring.
            const UINT n = i % 3 == 1 ? 6 : 64;
            many[0] = {x, y, 0.5f, 1, c, 0, 0};
            many[1] = {x + 1, y, 0.5f, 1, c, 0, 0};
            many[2] = {x, y + 1, 0.5f, 1, c, 0, 0};
            many[3] = {x + 1, y + 1, 0.5f, 1, c, 0, 0};
            const WORD indices[] = {0, 1, 2, 1, 3, 2};
            // The layout changes between the two kinds of draw, so the format is set before each
            // one and must match the vertex struct passed.
            device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
            ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, n, 2, indices, D3DFMT_INDEX16,
                                                     many.data(), sizeof(TexVertex)),
                      D3D_OK);
        }
    }
    device->EndScene();
    device->SetDepthStencilSurface(depth);
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    golden::Image expected = Filled(256, 256, 0, 0, 0);
    for (int i = 0; i < kDraws; ++i) {
        const D3DCOLOR c = colorOf(i);
        FillRect(expected, i % 256, i / 256, i % 256 + 1, i / 256 + 1, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
    }
    EXPECT_IMAGE(ReadTarget(target), expected, 0, 0);
}

}  // namespace
