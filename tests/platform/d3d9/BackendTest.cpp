// The seam under the device core: what a backend is told, in which order,
// and that work a backend claims (Clear) is not done again on the CPU.
#include "D3D9Fixture.h"

#include "d3d9/backend.h"
#include "d3d9/device.h"

#include <cstring>

namespace {

struct Record {
    int created = 0, destroyed = 0, draws = 0, presents = 0, readBacks = 0, updates = 0, opens = 0, closes = 0;
    int stateChanges = 0;
    d3d9::DrawCall lastDraw{};
    DWORD lastRenderState = 0;
    DWORD fogAtDraw = 0;
    // Returned by the backend's Clear. True tells the core that the clear is done, false leaves
    // the pixels to the core.
    bool claimClear = false;
};
// The core creates the backend through a factory, so the tests never hold the instance. They read
// here what it was told and steer it through claimClear. SetUp puts a fresh record in place for
// each test.
Record g_record;

// Counts the calls and keeps a few arguments, but draws nothing and changes no pixel. Whatever
// appears in a surface during these tests was therefore written by the core.
class RecordingBackend final : public d3d9::Backend {
public:
    const char* Name() const override { return "recording"; }
    HRESULT Open(d3d9::Device&) override
    {
        ++g_record.opens;
        return D3D_OK;
    }
    void Close() override { ++g_record.closes; }
    void ResourceCreated(d3d9::DeviceChild&) override { ++g_record.created; }
    void ResourceDestroyed(d3d9::DeviceChild&) override { ++g_record.destroyed; }
    void SurfaceUpdated(d3d9::Surface&, const RECT&) override { ++g_record.updates; }
    void ReadBack(d3d9::Surface&) override { ++g_record.readBacks; }
    void StateChanged(d3d9::StateGroup group, DWORD index) override
    {
        ++g_record.stateChanges;
        // Other state groups have index spaces of their own, so their index is counted as a change
        // but must not overwrite the last render state.
        if (group == d3d9::StateGroup::Render)
            g_record.lastRenderState = index;
    }
    bool Clear(const d3d9::DeviceState&, DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override
    {
        return g_record.claimClear;
    }
    void Draw(const d3d9::DeviceState& state, const d3d9::DrawCall& call) override
    {
        ++g_record.draws;
        // The copy keeps the vertex pointer of the caller, not the vertices. It can be compared
        // later, but read only while the caller's array exists.
        g_record.lastDraw = call;
        // Read during the call, so that the record shows the state at the draw even if the test
        // changes it afterwards.
        g_record.fogAtDraw = state.render[D3DRS_FOGENABLE];
    }
    void Present(d3d9::SwapChain&, const RECT*, const RECT*, HWND) override { ++g_record.presents; }
};

// One default adapter with a description of its own, by which a test can tell whether the list
// came from the backend.
std::vector<d3d9_test::Adapter> ProvidedAdapters()
{
    d3d9_test::Adapter a = d3d9_test::DefaultAdapter();
    std::strcpy(a.identifier.Description, "Adapter seen by the backend");
    return {a};
}

class BackendTest : public D3D9Test {
protected:
    void SetUp() override
    {
        // The factory and the adapter list are registered together under one name. Registration
        // must come before SetBackend, which picks the backend by that name.
        d3d9::RegisterBackend(
            "recording", []() -> std::unique_ptr<d3d9::Backend> { return std::make_unique<RecordingBackend>(); },
            ProvidedAdapters);
        // Cleared before the device exists, so the first Open is counted as 1. Resources made
        // along with the device are counted too, which is why the tests compare with a starting
        // value.
        g_record = Record{};
        ASSERT_TRUE(d3d9_test::SetBackend("recording"));
        // Drops a list that an earlier test may have set, since such a list takes precedence over
        // the backend's own.
        d3d9_test::ResetAdapters();
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = WindowedParams();
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
    }
    void TearDown() override
    {
        // The base class finishes while the recording backend is still selected. Only then is the
        // null backend chosen again, so that other fixtures in the same program do not run on this
        // one.
        D3D9Test::TearDown();
        d3d9_test::SetBackend("null");
    }
};

TEST_F(BackendTest, TheBackendsAdapterModelIsUsedUnlessATestSetsOne)
{
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_STREQ(id.Description, "Adapter seen by the backend");
    d3d9_test::SetAdapters({d3d9_test::DefaultAdapter()});
    // A new object is needed to see the new list; the assertion is on this one and not on the d3d
    // made in SetUp.
    IDirect3D9* other = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_EQ(other->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_STRNE(id.Description, "Adapter seen by the backend");
    other->Release();
}

TEST_F(BackendTest, DrawsReachTheBackendWithTheStateOfTheMoment)
{
    EXPECT_EQ(g_record.opens, 1);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    EXPECT_EQ(g_record.lastRenderState, DWORD(D3DRS_FOGENABLE));
    // Three vertices of four floats, which is the 16-byte stride given to the draw and the size of
    // a D3DFVF_XYZRHW vertex.
    const float tri[3][4] = {};
    device->SetFVF(D3DFVF_XYZRHW);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, 16), D3D_OK);
    // Rejected for its null vertex pointer. It asks for 2 primitives, so a record of it would also
    // show in primitiveCount below.
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, nullptr, 16), D3DERR_INVALIDCALL);
    device->EndScene();
    EXPECT_EQ(g_record.draws, 1);  // the rejected draw never reaches it
    EXPECT_EQ(g_record.lastDraw.primitiveCount, 1u);
    EXPECT_EQ(g_record.lastDraw.vertexCount, 3u);
    EXPECT_EQ(g_record.lastDraw.userVertices, static_cast<const void*>(tri));
    EXPECT_EQ(g_record.fogAtDraw, DWORD(TRUE));
    device->Present(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(g_record.presents, 1);
}

TEST_F(BackendTest, ResourcesAndSurfaceMemoryAreAnnounced)
{
    const int before = g_record.created;
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    EXPECT_EQ(g_record.created, before + 3);  // two levels and the texture
    D3DLOCKED_RECT lr;
    // Unlocking for writing announces one update of the surface; the numbers before and after each
    // lock pair show which one did.
    const int updates = g_record.updates;
    t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
    t->UnlockRect(0);
    EXPECT_EQ(g_record.updates, updates);  // a read-only lock changes nothing
    t->LockRect(0, &lr, nullptr, 0);
    t->UnlockRect(0);
    EXPECT_EQ(g_record.updates, updates + 1);
    const int destroyed = g_record.destroyed;
    t->Release();
    EXPECT_EQ(g_record.destroyed, destroyed + 3);
}

TEST_F(BackendTest, ReadBacksComeBeforeTheCoreReadsATarget)
{
    IDirect3DSurface9* bb = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    // Size and format equal those of the back buffer, as GetRenderTargetData demands, and the
    // destination lies in system memory.
    IDirect3DSurface9* sys = MakeOffscreen(64, 32, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM);
    const int before = g_record.readBacks;
    ASSERT_EQ(device->GetRenderTargetData(bb, sys), D3D_OK);
    // The newest pixels of a target may exist only on the backend's side, so the core has to ask
    // for them once for each copy out of it.
    EXPECT_EQ(g_record.readBacks, before + 1);
    sys->Release();
    bb->Release();
}

TEST_F(BackendTest, WorkTheBackendClaimsIsNotRepeatedOnTheCpu)
{
    IDirect3DSurface9* bb = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    IDirect3DSurface9* sys = MakeOffscreen(64, 32, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM);
    // The backend claims the clear without doing it. If the core filled the memory anyway, the
    // pixel would be white instead of the 0 expected here.
    g_record.claimClear = true;
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffffffff, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(bb, sys), D3D_OK);
    D3DLOCKED_RECT lr;
    sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[0], 0u);
    sys->UnlockRect();
    // The same clear again, now declined by the backend, so the core must write the white itself.
    // This proves that the 0 above came from the claim and not from a clear that has no effect.
    g_record.claimClear = false;
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffffffff, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(bb, sys), D3D_OK);
    sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(static_cast<DWORD*>(lr.pBits)[0], 0xffffffffu);
    sys->UnlockRect();
    sys->Release();
    bb->Release();
}

TEST_F(BackendTest, DepthClearsWriteTheirOwnBitsOfD24S8)
{
    IDirect3DSurface9* ds = nullptr;
    ASSERT_EQ(device->GetDepthStencilSurface(&ds), D3D_OK);  // the automatic D24S8 buffer
    d3d9::Surface* core = d3d9::ToSurface(ds);
    ASSERT_NE(core, nullptr);
    // Reads the pixel at x 5, y 3 straight from the core's memory: three rows of Pitch bytes plus
    // five pixels of 4 bytes. LockRect is no way in, because D24S8 is not a lockable format.
    auto word = [core] {
        DWORD v;
        std::memcpy(&v, core->Bits() + core->Pitch() * 3 + 4 * 5, 4);
        return v;
    };
    // Depth takes the upper 24 bits and stencil the lower 8: 1.0 becomes 0xffffff and sits above
    // 0x5a.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0x5a), D3D_OK);
    EXPECT_EQ(word(), 0xffffff5au);
    // 0.5 * 0xffffff is 8388607.5, rounded up to 0x800000. The stencil value 0x33 is passed but
    // must be ignored, as its flag is not set.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0x33), D3D_OK);
    EXPECT_EQ(word(), 0x8000005au);  // stencil kept
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.0f, 0x1ff), D3D_OK);
    EXPECT_EQ(word(), 0x800000ffu);  // depth kept, stencil masked to 8 bits
    ds->Release();
}

TEST_F(BackendTest, ResetClosesAndReopensTheBackend)
{
    D3DPRESENT_PARAMETERS pp = WindowedParams(16, 16);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    // The device stays the same object, yet the backend is closed once and opened a second time,
    // the first Open being the one from SetUp.
    EXPECT_EQ(g_record.closes, 1);
    EXPECT_EQ(g_record.opens, 2);
}

}  // namespace
