// State blocks: captured groups, Apply restoring them, recording that leaves
// the device where it was, and the objects a block keeps alive.
#include "D3D9Fixture.h"

namespace {

using StateBlockTest = D3D9Test;

// Reads one state back through the device. The result code is dropped and v starts at 0, so a read
// that fails without writing looks like FALSE.
DWORD Render(IDirect3DDevice9* d, D3DRENDERSTATETYPE s)
{
    DWORD v = 0;
    d->GetRenderState(s, &v);
    return v;
}

TEST_F(StateBlockTest, ApplyRestoresWhatTheBlockTypeCovers)
{
    struct Case { D3DSTATEBLOCKTYPE type; bool blendRestored, cullRestored; };
    const Case cases[] = {
        {D3DSBT_ALL, true, true},
        {D3DSBT_PIXELSTATE, true, false},   // blending is pixel state
        {D3DSBT_VERTEXSTATE, false, true},  // culling is vertex state
    };
    for (const Case& c : cases) {
        // Both states are set afresh on every pass, because the pass before leaves at least one of
        // them changed. After the pixel-state pass, for example, culling is still D3DCULL_NONE.
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        IDirect3DStateBlock9* block = nullptr;
        ASSERT_EQ(device->CreateStateBlock(c.type, &block), D3D_OK);
        // Both values move away from the captured ones, so a state the block covers goes back on
        // Apply and one it doesn't cover keeps the new value.
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        ASSERT_EQ(block->Apply(), D3D_OK);
        EXPECT_EQ(Render(device, D3DRS_ALPHABLENDENABLE), c.blendRestored ? DWORD(FALSE) : DWORD(TRUE)) << c.type;
        EXPECT_EQ(Render(device, D3DRS_CULLMODE), c.cullRestored ? DWORD(D3DCULL_CCW) : DWORD(D3DCULL_NONE))
            << c.type;
        block->Release();
    }
    IDirect3DStateBlock9* bad = nullptr;
    EXPECT_EQ(device->CreateStateBlock(D3DSTATEBLOCKTYPE(0), &bad), D3DERR_INVALIDCALL);
}

TEST_F(StateBlockTest, RecordingKeepsOnlyWhatChangedAndLeavesTheDevice)
{
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    ASSERT_EQ(device->BeginStateBlock(), D3D_OK);
    // A nested begin is refused, but the recording already open goes on and still collects the two
    // calls below.
    EXPECT_EQ(device->BeginStateBlock(), D3DERR_INVALIDCALL);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    IDirect3DStateBlock9* block = nullptr;
    ASSERT_EQ(device->EndStateBlock(&block), D3D_OK);
    // The refused call gets the same pointer, and the Apply below depends on it still holding the
    // block from the first EndStateBlock.
    EXPECT_EQ(device->EndStateBlock(&block), D3DERR_INVALIDCALL);
    EXPECT_EQ(Render(device, D3DRS_FOGENABLE), DWORD(FALSE));  // put back

    // This differs from the value set before recording. A block that had captured everything would
    // bring back TRUE here.
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    ASSERT_EQ(block->Apply(), D3D_OK);
    EXPECT_EQ(Render(device, D3DRS_FOGENABLE), DWORD(TRUE));
    DWORD op = 0;
    device->GetTextureStageState(0, D3DTSS_COLOROP, &op);
    EXPECT_EQ(op, DWORD(D3DTOP_SELECTARG2));
    EXPECT_EQ(Render(device, D3DRS_ZWRITEENABLE), DWORD(FALSE));  // not recorded, not touched
    block->Release();
}

TEST_F(StateBlockTest, BlocksKeepTheirTexturesAliveAndBlockReset)
{
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    device->SetTexture(0, t);
    IDirect3DStateBlock9* block = nullptr;
    ASSERT_EQ(device->CreateStateBlock(D3DSBT_ALL, &block), D3D_OK);
    // Unbinding and then releasing leaves the block as the one remaining holder of the texture.
    device->SetTexture(0, nullptr);
    t->Release();  // the block still refers to it
    ASSERT_EQ(block->Apply(), D3D_OK);
    IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(device->GetTexture(0, &bound), D3D_OK);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->GetLevelCount(), 1u);
    // GetTexture adds a reference for the caller, which has to be given back.
    bound->Release();

    D3DPRESENT_PARAMETERS pp = WindowedParams();
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);  // state blocks must go first
    block->Release();
    // The same parameters now succeed, so the block was what stood in the way. The managed texture
    // does not block a reset.
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
}

}  // namespace
