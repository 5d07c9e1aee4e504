// The device-loss protocol: lost, then not-reset, then Reset, which waits
// for every DEFAULT-pool object to be released while MANAGED ones survive.
#include "D3D9Fixture.h"

namespace {

using DeviceLossTest = D3D9Test;

// Walks one device through the whole cycle: D3D_OK, DEVICELOST, DEVICENOTRESET, then D3D_OK again.
// The helper calls drive the first two changes, and only the successful Reset makes the last one.
TEST_F(DeviceLossTest, CooperativeLevelFollowsTheLossProtocol)
{
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    d3d9_test::MakeDeviceLost(device);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = WindowedParams();
    EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);  // too early
    // State calls keep working while lost; validation reports the loss.
    EXPECT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    // Starts at a nonzero value so that the zero checked below must have been written by the
    // failing call.
    DWORD passes = 7;
    EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_DEVICELOST);
    EXPECT_EQ(passes, 0u);
    d3d9_test::AllowDeviceReset(device);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // The same parameters were refused above while the device was lost, so only the change of
    // state explains the success.
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(DeviceLossTest, ResetWaitsForDefaultPoolObjectsAndKeepsManagedOnes)
{
    IDirect3DTexture9 *managed = nullptr, *target = nullptr;
    IDirect3DVertexBuffer9* dynamicVb = nullptr;
    IDirect3DSurface9* backBuffer = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &dynamicVb,
                                         nullptr),
              D3D_OK);
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Marks the first texel, one DWORD in this format, so that the check after Reset can recognise
    // the contents.
    static_cast<DWORD*>(lr.pBits)[0] = 0x11223344;
    managed->UnlockRect(0);

    d3d9_test::MakeDeviceLost(device);
    d3d9_test::AllowDeviceReset(device);
    // The size differs from the fixture's 64 by 32, so the checks at the end can tell the new back
    // buffer and viewport from the old ones.
    D3DPRESENT_PARAMETERS pp = WindowedParams(32, 16);
    // Each DEFAULT-pool object the program holds blocks the Reset; a held
    // back buffer too.
    IUnknown* holders[] = {target, dynamicVb, backBuffer};
    // Each pass tries Reset first and then releases one holder, so the three failures happen with
    // three, two and one objects left. The last failure is due to the back buffer alone. A refused
    // Reset leaves the device in the not-reset state, ready for another try.
    for (IUnknown* held : holders) {
        EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
        EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
        held->Release();
    }
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

    // The managed texture survived with its contents.
    ASSERT_EQ(managed->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[0], 0x11223344u);
    managed->UnlockRect(0);
    managed->Release();

    // The new back buffer has the new size, and the viewport follows it.
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
    // The description must be read from a newly fetched surface, because the loop above gave up
    // the old back buffer.
    D3DSURFACE_DESC d;
    backBuffer->GetDesc(&d);
    EXPECT_EQ(d.Width, 32u);
    EXPECT_EQ(d.Height, 16u);
    backBuffer->Release();
    D3DVIEWPORT9 vp;
    device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 32u);
}

// The texture is in the managed pool, so it can stay alive, and even bound, without blocking
// Reset.
TEST_F(DeviceLossTest, ResetRestoresDefaultStateAndDropsBindings)
{
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    device->SetTexture(0, t);
    // Any value other than the default D3DCULL_CCW would do; the test needs a visible change for
    // Reset to undo.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Enabling a light that was never set creates a default one at that index. GetLight failing
    // after Reset therefore shows that the light itself is gone, not merely switched off.
    device->LightEnable(0, TRUE);
    D3DPRESENT_PARAMETERS pp = WindowedParams();
    ASSERT_EQ(device->Reset(&pp), D3D_OK);  // Reset is allowed on a working device
    DWORD cull;
    device->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, DWORD(D3DCULL_CCW));
    // A non-null start proves that GetTexture wrote the null.
    IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    ASSERT_EQ(device->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);
    D3DLIGHT9 light;
    EXPECT_EQ(device->GetLight(0, &light), D3DERR_INVALIDCALL);
    // Only the test's own reference is left, so the old binding no longer holds the texture.
    EXPECT_EQ(RefCount(t), 1u);
    t->Release();
}

// A failed Reset is not harmless: it takes a working device to the not-reset state, and drawing
// can resume only after a Reset that succeeds.
TEST_F(DeviceLossTest, ResetWithBadParametersLeavesTheDeviceNeedingReset)
{
    D3DPRESENT_PARAMETERS bad = WindowedParams();
    // The cast makes a value outside the enumeration; the other fields stay valid, so this one
    // causes the refusal.
    bad.SwapEffect = D3DSWAPEFFECT(9);
    EXPECT_EQ(device->Reset(&bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->Reset(nullptr), D3DERR_INVALIDCALL);
    D3DPRESENT_PARAMETERS good = WindowedParams();
    ASSERT_EQ(device->Reset(&good), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
}

}  // namespace
