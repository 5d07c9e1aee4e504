// Managed textures across device loss, and the texture mixer: technique
// choice by ValidateDevice, drawing forms, coordinate scrolling and the
// restored device state.
#include "GraphicsFixture.h"

#include "Graphics/ManagedTexture.h"
#include "Graphics/TextureMixer.h"
#include "Utils/Timer.h"

namespace {

// The tests here judge textures and the mixer by the device calls they log, the results they
// return and the state they leave, not by pixels. The first group follows a texture through
// creation, device reset and a refused creation. The second renders two source textures into a
// target through a mixer and checks the chosen technique, the number of draws and the moving
// coordinates. A log must be started, or a mark taken, just before the call under test, so that
// setup calls are not counted.
class ManagedTextureTest : public GraphicsTest {};

TEST_F(ManagedTextureTest, ADefaultPoolTextureIsReleasedAtLossAndMadeAgainOnUse)
{
    auto* rt = new CManagedTexture(32, 32, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    auto* managed = new CManagedTexture(16, 16, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED);
    // This reference and the one on the next line are given back by the Release calls at the end,
    // which must both return 0.
    rt->AddRef();
    managed->AddRef();
    ASSERT_NE(rt->GetTexture(), nullptr);
    // Kept to compare by address after the reset: Direct3D 9 carries managed-pool textures through
    // a reset, so the same object must come back.
    IDirect3DTexture9* kept = managed->GetTexture();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(rt->GetLastResult(), D3D_OK);

    D3DPRESENT_PARAMETERS pp = WindowedParams();
    // Direct3D 9 refuses a reset while a default-pool resource is alive, so success shows that the
    // render target's texture was let go first.
    ASSERT_TRUE(rsm->Reset(&pp)) << "no default-pool texture may survive the reset";
    EXPECT_EQ(managed->GetTexture(), kept);
    IDirect3DTexture9* again = rt->GetTexture();
    ASSERT_NE(again, nullptr);
    // The description shows that the new texture was made with the original usage, not as a plain
    // texture.
    D3DSURFACE_DESC desc;
    again->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));
    EXPECT_EQ(rsm->GetTotalBytes(), 0u) << "managed textures are not counted";
    EXPECT_EQ(rt->Release(), 0);
    EXPECT_EQ(managed->Release(), 0);
}

TEST_F(ManagedTextureTest, AFailedCreationIsReportedAndTriedAgain)
{
    // A compressed format cannot be a render target, so the device refuses this combination each
    // time.
    CManagedTexture bad(16, 16, D3DFMT_DXT1, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    EXPECT_EQ(bad.GetTexture(), nullptr);
    EXPECT_EQ(bad.GetLastResult(), D3DERR_INVALIDCALL);
    // Started after the first failure, so the one CreateTexture in the log belongs to the second
    // GetTexture call and shows that the failure was not remembered as final.
    StartLog();
    bad.GetTexture();
    EXPECT_EQ(Only(TakeLog(), "CreateTexture").size(), 1u);
}

// Supplies two 16 by 16 sources, a 32 by 16 render target and an open scene. The fixed frame time
// makes scrolling exact: a speed of 1 moves a coordinate by 0.5 in each render.
class TextureMixerTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        EnableDebugTimer();
        GetGlobalTimer()->SetSpeed(0.5f);  // every frame lasts half a second
        first = MakeTexture(16, 16, 1, D3DFMT_A8R8G8B8);
        second = MakeTexture(16, 16, 1, D3DFMT_A8R8G8B8);
        // Its width of 32 differs from the 64 of the back buffer, so a viewport left behind by the
        // mixer would be noticed.
        target = MakeTexture(32, 16, 1, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
        device->BeginScene();
    }
    // Closes the scene from SetUp and gives back the textures; a pointer is still null if SetUp
    // stopped before making it.
    void ReleaseTestObjects() override
    {
        device->EndScene();
        for (IDirect3DTexture9* t : {first, second, target})
            if (t)
                t->Release();
    }
    // Successful draws; a refused one fails the test.
    size_t Draws(const std::vector<std::string>& log)
    {
        const auto draws = Only(log, "DrawIndexedPrimitiveUP");
        // A refused call carries its result after "->" in the log line, so a line without that
        // mark is a draw the device accepted.
        for (const std::string& d : draws)
            EXPECT_EQ(d.find("->"), std::string::npos) << d;
        return draws.size();
    }

    IDirect3DTexture9* first = nullptr;
    IDirect3DTexture9* second = nullptr;
    IDirect3DTexture9* target = nullptr;
};

TEST_F(TextureMixerTest, RenderWithoutATargetFails)
{
    TextureMixer mixer(first, second, nullptr);
    EXPECT_EQ(mixer.Render(device), E_FAIL);
    // Technique 0 means that none was chosen.
    EXPECT_EQ(mixer.GetTechnique(), 0);
}

TEST_F(TextureMixerTest, ModesChooseTheirTechniques)
{
    struct Case {
        unsigned mode;
        bool preferCurrentAlpha;
        int technique;
        size_t draws;
    };
    // The alpha preference is tried with mode 0 only, where it moves the choice from technique 1
    // to 3. Modes 1 and 2 need two draws each.
    const Case cases[] = {
        {0, false, 1, 1},
        {0, true, 3, 1},
        {1, false, 4, 2},
        {2, false, 5, 2},
    };
    for (const Case& c : cases) {
        // A new mixer for each row, so that a technique chosen for one mode cannot carry over to
        // the next.
        TextureMixer mixer(first, second, target);
        mixer.SetMixMode(c.mode);
        mixer.SetPreferCurrentAlpha(c.preferCurrentAlpha);
        StartLog();
        EXPECT_EQ(mixer.Render(device), D3D_OK);
        EXPECT_EQ(mixer.GetTechnique(), c.technique) << "mode " << c.mode;
        EXPECT_EQ(Draws(TakeLog()), c.draws) << "mode " << c.mode;
    }
}

TEST_F(TextureMixerTest, WithoutASecondTextureOnlyTheFirstIsDrawn)
{
    for (unsigned mode : {0u, 1u, 2u}) {
        TextureMixer mixer(first, nullptr, target);
        mixer.SetMixMode(mode);
        StartLog();
        ASSERT_EQ(mixer.Render(device), D3D_OK);
        const auto log = TakeLog();
        // Modes 1 and 2 draw twice when both textures are present, so one draw here shows that the
        // second pass is dropped as well.
        EXPECT_EQ(Draws(log), 1u) << "mode " << mode;
        EXPECT_TRUE(Only(log, "ValidateDevice").empty()) << "nothing to validate";
        // Stage 1 may be cleared, but binding a real texture there fails the test.
        for (const std::string& line : Only(log, "SetTexture(1, "))
            EXPECT_TRUE(line == "SetTexture(1, #0)" || line == "SetTexture(1, null)") << line;
    }
}

TEST_F(TextureMixerTest, RenderLeavesTheDeviceAsItFoundIt)
{
    TextureMixer mixer(first, second, target);
    IDirect3DSurface9* backBuffer = nullptr;
    // GetRenderTarget and GetDepthStencilSurface add a reference to what they return, which is why
    // three surfaces are released at the end.
    device->GetRenderTarget(0, &backBuffer);
    ASSERT_EQ(mixer.Render(device), D3D_OK);
    IDirect3DSurface9* now = nullptr;
    device->GetRenderTarget(0, &now);
    EXPECT_EQ(now, backBuffer);
    IDirect3DSurface9* depth = nullptr;
    // Without a bound depth surface this call returns an error, so D3D_OK shows that one is
    // attached after the render.
    EXPECT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
    D3DVIEWPORT9 vp;
    device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 64u);
    // Level 0 means that each state save made during the render was matched by a restore.
    EXPECT_EQ(rsm->GetSaveLevel(), 0u);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), 3u);
    EXPECT_EQ(rsm->GetTextureStageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
    now->Release();
    depth->Release();
    backBuffer->Release();
}

// The same fixture on an adapter that lacks two blending operations, so that ValidateDevice
// refuses the techniques that need them.
class WeakStagesMixerTest : public TextureMixerTest {
protected:
    void ConfigureAdapter(d3d9_test::Adapter& adapter) override
    {
        adapter.caps.TextureOpCaps &= ~static_cast<DWORD>(D3DTEXOPCAPS_BLENDFACTORALPHA | D3DTEXOPCAPS_BLENDCURRENTALPHA);
    }
};

TEST_F(WeakStagesMixerTest, TechniquesFallBackByValidation)
{
    TextureMixer mixer(first, second, target);
    size_t mark = LogMark();
    ASSERT_EQ(mixer.Render(device), D3D_OK);
    // With default settings technique 1 is tried first, as in the mode table above. Its refusal
    // leads to technique 2, and the render still succeeds.
    EXPECT_EQ(mixer.GetTechnique(), 2);
    EXPECT_NE(LogSince(mark).find("TextureMixer: ValidateDevice on tech 1 failed(Error: "
                                  "D3DERR_UNSUPPORTEDCOLOROPERATION)\n"),
              std::string::npos);

    // Blending by the current alpha is unsupported: the render fails and the
    // choice, with its message, is repeated next time.
    TextureMixer prefer(first, second, target);
    prefer.SetPreferCurrentAlpha(true);
    mark = LogMark();
    EXPECT_EQ(prefer.Render(device), E_FAIL);
    EXPECT_EQ(prefer.Render(device), E_FAIL);
    // Two renders give two messages, so a failed choice is not kept: validation runs again each
    // time.
    EXPECT_EQ(CountOf(LogSince(mark), "TextureMixer: ValidateDevice on tech 3 failed"), 2u);
}

TEST_F(TextureMixerTest, CoordinatesScrollAndWrapWithinFive)
{
    TextureMixer mixer(first, second, target);
    mixer.SetMoveSpeed1(D3DXVECTOR2(1, 0));
    mixer.SetMoveSpeed2(D3DXVECTOR2(0, -2));
    ASSERT_EQ(mixer.Render(device), D3D_OK);
    // One render moves u by 1 * 0.5 = 0.5 and v of the second set by -2 * 0.5 = -1. Vertex 0 goes
    // from 0 to 0.5, vertex 1 from 1 to 1.5, and v of vertex 3 from 1 to 0.
    EXPECT_FLOAT_EQ(mixer.GetVertices()[0].tu1, 0.5f);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[1].tu1, 1.5f);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[3].tv2, 0.0f);
    for (int i = 0; i < 8; ++i)
        mixer.Render(device);
    // Nine renders in all: 1 + 9 * 0.5 = 5.5. The ninth began at exactly 5, which is not above the
    // limit; the tenth begins at 5.5 and wraps.
    EXPECT_FLOAT_EQ(mixer.GetVertices()[1].tu1, 5.5f) << "not yet above 5 when the frame began";
    mixer.Render(device);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[1].tu1, 5.5f + 0.5f - 5) << "all u coordinates dropped by 5";
    EXPECT_FLOAT_EQ(mixer.GetVertices()[0].tu1, 0.0f);
    // Ten steps of -1 without wrapping would have reached -10, so the negative direction wraps
    // too.
    EXPECT_GT(mixer.GetVertices()[0].tv2, -6.0f);

    // The same target size keeps the animated coordinates; a new size rebuilds.
    mixer.SetTarget(target);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[1].tu1, 1.0f);
    IDirect3DTexture9* other = MakeTexture(8, 8, 1, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
    mixer.SetTarget(other);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[0].tu1, 0.0f);
    // The quad follows the new target's width of 8, and the scrolled coordinates start again from
    // 0.
    EXPECT_FLOAT_EQ(mixer.GetVertices()[2].x, 8.0f);
    // The mixer is pointed back at the fixture's target before the small one is released, so it
    // does not keep a pointer to a texture that is gone.
    mixer.SetTarget(target);
    other->Release();
}

TEST_F(TextureMixerTest, OffsetsResetACoordinateSetToTheQuadPlusTheOffset)
{
    TextureMixer mixer(first, second, target);
    mixer.SetTexCoordOffset1(0.25f, -1.0f);
    // Vertex 2 is the quad's (1, 1) corner: 1 + 0.25 = 1.25 and 1 - 1 = 0.
    EXPECT_FLOAT_EQ(mixer.GetVertices()[2].tu1, 1.25f);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[2].tv1, 0.0f);
    EXPECT_FLOAT_EQ(mixer.GetVertices()[2].tu2, 1.0f) << "the other set stays";
}

}  // namespace
