// The render-state cache: its initial tables, redundant-set filtering, save
// levels, transforms, clip plane, lights, device-loss protocol and counters,
// checked against the device's call log.
#include "GraphicsFixture.h"

#include "Graphics/DeviceObject.h"

#include <cstring>

namespace {

// Drives the render-state manager and compares two views of it: what its cache reports and which
// calls reached the device. A test typically starts the call log, makes changes through the
// manager and compares the lines TakeLog returns, while error messages are read from the text log
// after a LogMark. Init fills the cache, a set that matches the cache is dropped, and changes made
// after PushStates are undone by the matching PopStates. The byte totals and save levels expected
// here count from zero, so each test relies on a manager that no other test has used.
class RenderStateTest : public GraphicsTest {};

TEST_F(RenderStateTest, InitWritesTheDefaultTablesWithTheEngineDepartures)
{
    // A separate manager is used so that the call log can be started before its Init runs.
    CRenderStateManager fresh;
    StartLog();
    fresh.Init(device);
    EXPECT_TRUE(TakeLog().empty()) << "Init only fills the caches";

    struct Case {
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    // Float states are cached as the bit pattern of the float, hence Bits. Some entries depart
    // from Direct3D's own defaults, such as fog start and point scales B and C, which are 1 here
    // and not 0.
    const Case cases[] = {
        {D3DRS_ZENABLE, 1},
        {D3DRS_FILLMODE, 3},
        {D3DRS_CULLMODE, 3},
        {D3DRS_SRCBLEND, 2},
        {D3DRS_ALPHAFUNC, 8},
        {D3DRS_FOGSTART, Bits(1.0f)},
        {D3DRS_FOGEND, Bits(1.0f)},
        {D3DRS_STENCILMASK, 0xFFFFFFFF},
        {D3DRS_LIGHTING, 1},
        {D3DRS_SPECULARMATERIALSOURCE, 2},
        {D3DRS_POINTSIZE, Bits(1.0f)},
        {D3DRS_POINTSCALE_A, Bits(1.0f)},
        {D3DRS_POINTSCALE_B, Bits(1.0f)},
        {D3DRS_POINTSCALE_C, Bits(1.0f)},
        {D3DRS_POINTSIZE_MAX, 0},
        {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE},
        {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_BLENDOP, 1},
        {D3DRS_MULTISAMPLEANTIALIAS, 1},
        // Not in the table: left as constructed.
        {D3DRS_SCISSORTESTENABLE, 0},
        {D3DRS_SRGBWRITEENABLE, 0},
        {D3DRS_WRAP8, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fresh.GetRenderState(c.state), c.value) << "state " << c.state;

    // Guards the states not listed above. States that Init does not write stay 0 and add nothing,
    // so the count is 69 - 33 = 36, and one extra or missing nonzero default changes it.
    int nonZero = 0;
    for (DWORD s = 0; s < CRenderStateManager::kRenderStateCount; ++s)
        nonZero += fresh.GetRenderState(static_cast<D3DRENDERSTATETYPE>(s)) != 0;
    EXPECT_EQ(nonZero, 36) << "69 states written, 33 of them 0";

    // Only stage 0 is active: it modulates colour and takes alpha from its first argument, while
    // the later stages are disabled. Each stage reads the texture coordinate set with its own
    // number.
    for (DWORD stage = 0; stage < 8; ++stage) {
        EXPECT_EQ(fresh.GetTextureStageState(stage, D3DTSS_COLOROP), stage == 0 ? DWORD(D3DTOP_MODULATE) : DWORD(D3DTOP_DISABLE));
        EXPECT_EQ(fresh.GetTextureStageState(stage, D3DTSS_ALPHAOP), stage == 0 ? DWORD(D3DTOP_SELECTARG1) : DWORD(D3DTOP_DISABLE));
        EXPECT_EQ(fresh.GetTextureStageState(stage, D3DTSS_COLORARG1), DWORD(D3DTA_TEXTURE));
        EXPECT_EQ(fresh.GetTextureStageState(stage, D3DTSS_ALPHAARG2), DWORD(D3DTA_CURRENT));
        EXPECT_EQ(fresh.GetTextureStageState(stage, D3DTSS_TEXCOORDINDEX), stage);
        EXPECT_EQ(fresh.GetTextureStageState(stage, D3DTSS_RESULTARG), DWORD(D3DTA_CURRENT));
        EXPECT_EQ(fresh.GetSamplerState(stage, D3DSAMP_ADDRESSW), DWORD(D3DTADDRESS_WRAP));
        EXPECT_EQ(fresh.GetSamplerState(stage, D3DSAMP_MINFILTER), DWORD(D3DTEXF_POINT));
        EXPECT_EQ(fresh.GetSamplerState(stage, D3DSAMP_MIPFILTER), DWORD(D3DTEXF_NONE));
        EXPECT_EQ(fresh.GetSamplerState(stage, D3DSAMP_MAXANISOTROPY), 1u);
    }
}

TEST_F(RenderStateTest, ASetEqualToTheCacheMakesNoDeviceCall)
{
    StartLog();
    // These values equal what Init left in the cache, so the filter drops them. The same holds
    // inside a save level, where the pop then has nothing to restore.
    rsm->SetRenderState(D3DRS_CULLMODE, 3);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    rsm->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    rsm->PushStates();
    rsm->SetRenderState(D3DRS_ZENABLE, 1);
    rsm->PopStates();
    EXPECT_TRUE(TakeLog().empty());

    // The first call changes 3 to 1 and reaches the device as state 22; the repeat matches the
    // cache and is dropped.
    rsm->SetRenderState(D3DRS_CULLMODE, 1);
    rsm->SetRenderState(D3DRS_CULLMODE, 1);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"SetRenderState(22, 1)"});
    EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), 1u);
}

TEST_F(RenderStateTest, PopRestoresRenderThenStageThenSamplerStatesInFirstChangeOrder)
{
    rsm->PushStates();
    // The sampler state is changed first on purpose: it must still be restored last, because the
    // kinds are undone in a fixed order.
    rsm->SetSamplerState(2, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    rsm->SetRenderState(D3DRS_CULLMODE, 1);
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, 1);  // changed and back: nothing to undo
    rsm->SetRenderState(D3DRS_CULLMODE, 2);      // changed twice: one call restores it
    rsm->SetRenderState(D3DRS_ALPHAREF, 9);
    // Started only now, so that the log holds the calls of the pop and not the changes above.
    StartLog();
    rsm->PopStates();
    // ZWRITEENABLE is absent because it already holds its old value. CULLMODE (22) goes straight
    // from 2 back to 3, skipping the 1 in between, and comes before ALPHAREF (24) because it was
    // changed first.
    const std::vector<std::string> expected = {
        "SetRenderState(22, 3)",
        "SetRenderState(24, 0)",
        "SetTextureStageState(1, 1, 1)",
        "SetSamplerState(2, 5, 1)",
    };
    EXPECT_EQ(TakeLog(), expected);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), 3u);
    EXPECT_EQ(rsm->GetSamplerState(2, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_POINT));
}

TEST_F(RenderStateTest, NestedLevelsUndoOneLevelAtATime)
{
    // The cull mode goes 3, 1, 2. The inner pop returns it to 1, the value at the second push, and
    // the outer pop to 3.
    rsm->PushStates();
    rsm->SetRenderState(D3DRS_CULLMODE, 1);
    rsm->PushStates();
    rsm->SetRenderState(D3DRS_CULLMODE, 2);
    rsm->SetRenderState(D3DRS_FOGENABLE, 1);
    rsm->PopStates();
    EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), 1u);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGENABLE), 0u);
    rsm->PopStates();
    EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), 3u);
    // Asks the device directly, since the cache alone could look right while the device was left
    // behind.
    DWORD onDevice = 0;
    device->GetRenderState(D3DRS_CULLMODE, &onDevice);
    EXPECT_EQ(onDevice, 3u);
}

TEST_F(RenderStateTest, ALevelOpenedAgainUndoesItsNewChanges)
{
    // Each round opens the same level after the last one closed it; what
    // the round changes must be undone again, whichever kind of state.
    struct Round {
        const char* kind;
        // Plain function pointers suffice because the lambdas capture nothing; the manager is
        // passed in as an argument.
        void (*change)(CRenderStateManager*);
        DWORD (*read)(CRenderStateManager*);
        DWORD original;
    };
    const Round rounds[] = {
        {"render", [](CRenderStateManager* m) { m->SetRenderState(D3DRS_CULLMODE, 1); },
         [](CRenderStateManager* m) { return m->GetRenderState(D3DRS_CULLMODE); }, 3},
        {"stage", [](CRenderStateManager* m) { m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD); },
         [](CRenderStateManager* m) { return m->GetTextureStageState(1, D3DTSS_COLOROP); }, D3DTOP_DISABLE},
        {"sampler", [](CRenderStateManager* m) { m->SetSamplerState(2, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR); },
         [](CRenderStateManager* m) { return m->GetSamplerState(2, D3DSAMP_MAGFILTER); }, D3DTEXF_POINT},
    };
    for (const Round& r : rounds) {
        // The first round alone would prove little. If a level kept its record of already saved
        // states after closing, round 0 would pass, but from round 1 on the change would not be
        // saved again and the pop would leave it in place.
        for (int round = 0; round < 3; ++round) {
            rsm->PushStates();
            rsm->PushStates();
            r.change(rsm);
            rsm->PopStates();
            EXPECT_EQ(r.read(rsm), r.original) << r.kind << " state, round " << round;
            rsm->PopStates();
        }
    }
}

TEST_F(RenderStateTest, PushBeyondTenLevelsAndPopAtLevelZeroAreLoggedAndIgnored)
{
    const size_t mark = LogMark();
    rsm->PopStates();  // at level 0
    EXPECT_EQ(CountOf(LogSince(mark), "PopStates without a matching push ignored"), 1u);
    EXPECT_EQ(rsm->GetSaveLevel(), 0u);

    // Push number n is followed by setting ALPHAREF to n. Pushes 11 and 12 save nothing but still
    // raise the level, so that pushes and pops stay paired. The values 10, 11 and 12 are therefore
    // all changes of the tenth level, which was opened while the state was 9.
    for (int i = 0; i < 12; ++i) {
        rsm->PushStates();
        rsm->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(i + 1));
    }
    EXPECT_EQ(CountOf(LogSince(mark), "PushStates beyond 10 nested levels ignored"), 2u);
    EXPECT_EQ(rsm->GetSaveLevel(), 12u);
    // The two ignored pushes pop without undoing; the tenth level undoes
    // what was changed in it and above.
    rsm->PopStates();
    rsm->PopStates();
    EXPECT_EQ(rsm->GetRenderState(D3DRS_ALPHAREF), 12u);
    // The first pop that undoes anything: it closes the tenth level and goes from 12 straight to
    // 9.
    rsm->PopStates();
    EXPECT_EQ(rsm->GetRenderState(D3DRS_ALPHAREF), 9u);
    // The nine levels left each undo one step, ending at the 0 the state had before the first
    // push.
    for (int i = 0; i < 9; ++i)
        rsm->PopStates();
    EXPECT_EQ(rsm->GetRenderState(D3DRS_ALPHAREF), 0u);
    EXPECT_EQ(rsm->GetSaveLevel(), 0u);
}

// Notes its name when told that the device is lost. It keeps a raw pointer to the list, so the
// list must be declared before the objects and outlive them.
struct RecordingObject : CDeviceObject {
    RecordingObject(std::vector<std::string>* calls, const char* name) : calls(calls), name(name) {}
    void OnLostDevice() override { calls->push_back(name); }
    std::vector<std::string>* calls;
    const char* name;
};

// The wait hook is a plain function with no place for test data, so the waits are collected in a
// global, which a test has to clear before use.
std::vector<DWORD> g_Waits;
void RecordWait(DWORD ms) { g_Waits.push_back(ms); }

TEST_F(RenderStateTest, ResetTellsDeviceObjectsInOrderAndRestoresTheCache)
{
    std::vector<std::string> calls;
    RecordingObject a(&calls, "A");
    {
        // Destroyed before the reset: its name must not turn up in the list, which shows that an
        // object stops being notified once it is gone.
        RecordingObject gone(&calls, "gone");
    }
    RecordingObject b(&calls, "B");
    rsm->SetRenderState(D3DRS_CULLMODE, 1);
    // Init's table does not include the scissor test, so this value is expected to survive, while
    // the cull mode goes back to its default of 3.
    rsm->SetRenderState(D3DRS_SCISSORTESTENABLE, 1);

    D3DPRESENT_PARAMETERS pp = WindowedParams();
    ASSERT_TRUE(rsm->Reset(&pp));
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), 3u);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_SCISSORTESTENABLE), 1u) << "states Init does not touch survive";
}

TEST_F(RenderStateTest, FailedResetLogsWaitsAndKeepsTheCache)
{
    std::vector<std::string> calls;
    RecordingObject a(&calls, "A");
    g_Waits.clear();
    // Replaces the real wait, so the test records the 500 ms request without sitting through it.
    CRenderStateManager::SetResetWaitFunction(RecordWait);
    rsm->SetRenderState(D3DRS_CULLMODE, 1);
    const size_t mark = LogMark();

    D3DPRESENT_PARAMETERS bad = WindowedParams();
    bad.BackBufferFormat = D3DFMT_DXT1;  // not a back-buffer format
    EXPECT_FALSE(rsm->Reset(&bad));
    EXPECT_NE(LogSince(mark).find("FAILED to reset device: D3DERR_INVALIDCALL\n"), std::string::npos);
    EXPECT_EQ(g_Waits, std::vector<DWORD>{500});
    // A failed reset does not put the defaults back: the cull mode stays at 1, not 3.
    EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), 1u);
    EXPECT_EQ(calls.size(), 1u) << "objects are released even when the reset fails";

    D3DPRESENT_PARAMETERS pp = WindowedParams();
    EXPECT_TRUE(rsm->Reset(&pp));
    EXPECT_EQ(calls.size(), 2u) << "told again at the next attempt";
    // The hook is static, so it is removed here to keep it from reaching other tests.
    CRenderStateManager::SetResetWaitFunction(nullptr);
}

TEST_F(RenderStateTest, ProjectionReachesTheDeviceUnchangedUnlessTheNearPlaneIsScaled)
{
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.5f, 1.0f, 100.0f);
    rsm->SetTransform(D3DTS_PROJECTION, &projection);
    D3DMATRIX onDevice;
    device->GetTransform(D3DTS_PROJECTION, &onDevice);
    // Compared byte for byte, because with no near plane scale set the matrix must pass through
    // without any arithmetic.
    EXPECT_EQ(std::memcmp(&onDevice, &projection, sizeof onDevice), 0);

    rsm->SetNearPlaneScale(1.0f);  // sets the cached projection again, near plane doubled
    device->GetTransform(D3DTS_PROJECTION, &onDevice);
    D3DXMATRIX expected;
    D3DXMatrixPerspectiveFovLH(&expected, 1.0f, 1.5f, 2.0f, 100.0f);
    // Only these two elements depend on the near plane. With far 100, moving near from 1 to 2
    // takes _33 from 100/99 (1.0101) to 100/98 (1.0204) and _43 from -1.0101 to -2.0408.
    EXPECT_NEAR(onDevice._33, expected._33, 1e-4);
    EXPECT_NEAR(onDevice._43, expected._43, 1e-3);
    EXPECT_EQ(std::memcmp(rsm->GetTransformPtr(D3DTS_PROJECTION), &projection, sizeof projection), 0)
        << "the cache keeps the matrix that was passed in";
    // Types without a slot of their own share one.
    EXPECT_EQ(rsm->GetTransformPtr(D3DTS_WORLDMATRIX(7)), rsm->GetTransformPtr(D3DTS_WORLDMATRIX(9)));
    // Texture transforms, unlike the higher world matrices above, do have slots of their own.
    EXPECT_NE(rsm->GetTransformPtr(D3DTS_TEXTURE3), rsm->GetTransformPtr(D3DTS_TEXTURE4));
}

TEST_F(RenderStateTest, UpdateClipPlaneSwitchesToClipSpaceUnderAVertexShader)
{
    StartLog();
    EXPECT_FALSE(rsm->UpdateClipPlane());
    EXPECT_TRUE(TakeLog().empty()) << "plane 0 disabled: no device call";

    // With view and projection both identity, world space and clip space coincide. The plane keeps
    // the same numbers after the switch, and the return value is what shows that it happened.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    rsm->SetTransform(D3DTS_VIEW, &identity);
    rsm->SetTransform(D3DTS_PROJECTION, &identity);
    rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    rsm->SetWorldSpacePlaneFlag();
    rsm->SetClipPlane(D3DXPLANE(0, 0, 1, -2));
    EXPECT_FALSE(rsm->UpdateClipPlane()) << "no vertex shader: the world plane stays";

    const DWORD code[] = {0xFFFE0101, 0x0000FFFF};  // vs_1_1, end
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(device->CreateVertexShader(code, &shader), D3D_OK);
    device->SetVertexShader(shader);
    EXPECT_TRUE(rsm->UpdateClipPlane()) << "the device held the world plane before";
    // The device already holds the clip-space plane, so a second call changes nothing and returns
    // false.
    EXPECT_FALSE(rsm->UpdateClipPlane());
    float plane[4];
    device->GetClipPlane(0, plane);
    EXPECT_FLOAT_EQ(plane[2], 1.0f);
    EXPECT_FLOAT_EQ(plane[3], -2.0f);
    device->SetVertexShader(nullptr);
    shader->Release();
}

TEST_F(RenderStateTest, LightCacheCountsEnabledLightsOnce)
{
    StartLog();
    EXPECT_EQ(rsm->LightEnable(2, TRUE), D3D_OK);
    // Enabling a light that is already on succeeds, but neither calls the device nor counts the
    // light again.
    EXPECT_EQ(rsm->LightEnable(2, TRUE), D3D_OK);
    EXPECT_EQ(Only(TakeLog(), "LightEnable").size(), 1u);
    EXPECT_EQ(rsm->GetEnabledLightCount(), 1);
    EXPECT_TRUE(rsm->IsLightEnabled(2));
    EXPECT_EQ(rsm->LightEnable(2, FALSE), D3D_OK);
    EXPECT_EQ(rsm->GetEnabledLightCount(), 0);

    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Direction = {0, 0, 1};
    light.Diffuse = {0.5f, 0.5f, 0.5f, 1};
    // Setting a light does not enable it. GetLight fills the output either way and uses its result
    // to tell whether the light is on.
    ASSERT_EQ(rsm->SetLight(4, &light), D3D_OK);
    D3DLIGHT9 out{};
    EXPECT_EQ(rsm->GetLight(4, &out), E_FAIL) << "not enabled";
    EXPECT_EQ(out.Type, D3DLIGHT_DIRECTIONAL) << "copied all the same";
    rsm->LightEnable(4, TRUE);
    EXPECT_EQ(rsm->GetLight(4, &out), S_OK);
}

TEST_F(RenderStateTest, UserValueHoldsAPointer)
{
    // The value must be as wide as a pointer; a 32-bit type would cut off addresses in a 64-bit
    // build.
    static_assert(sizeof(rsm->GetUserValue()) == sizeof(void*));
    int lightSystem = 0;
    rsm->SetUserValue(reinterpret_cast<uintptr_t>(&lightSystem));
    EXPECT_EQ(reinterpret_cast<int*>(rsm->GetUserValue()), &lightSystem);
}

TEST_F(RenderStateTest, TextureBytesFollowTheFormatRule)
{
    struct Case {
        UINT size, levels;
        D3DFORMAT format;
        DWORD bytes;
    };
    // Per pixel, DXT1 counts half a byte, DXT5 one, R5G6B5 two and A8R8G8B8 four: 256 * 256 / 2 =
    // 32768 and 64 * 64 * 2 = 8192. L8 counts as 0 instead of one byte per pixel. A level count of
    // 0 asks for the full mip chain, whose levels are added up.
    const Case cases[] = {
        {256, 1, D3DFMT_DXT1, 32768},
        {256, 1, D3DFMT_DXT5, 65536},
        {256, 1, D3DFMT_A8R8G8B8, 262144},
        {256, 1, D3DFMT_L8, 0},
        {64, 1, D3DFMT_R5G6B5, 8192},
        {4, 0, D3DFMT_A8R8G8B8, 4 * (16 + 4 + 1)},  // full chain 4x4, 2x2, 1x1
        {8, 0, D3DFMT_DXT1, 32 + 8},                // 8x8, 4x4; smaller levels count 0
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* t = MakeTexture(c.size, c.size, c.levels, c.format);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(CRenderStateManager::GetTextureBytes(t), c.bytes) << "format " << c.format << " size " << c.size;
        t->Release();
    }
    EXPECT_EQ(CRenderStateManager::GetTextureBytes(nullptr), 0u);
    EXPECT_EQ(CRenderStateManager::GetSurfaceBytes(nullptr), 0u);
}

TEST_F(RenderStateTest, CreationWrappersCountBytes)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(rsm->CreateVertexBuffer(1000, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &vb), D3D_OK);
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(rsm->CreateIndexBuffer(600, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib), D3D_OK);
    IDirect3DTexture9* rt = nullptr;
    ASSERT_EQ(rsm->CreateRenderTargetTexture(32, 16, D3DFMT_A8R8G8B8, &rt), D3D_OK);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(rsm->CreateDepthStencilSurface(32, 16, D3DFMT_D24S8, &depth), D3D_OK);
    EXPECT_EQ(rsm->GetVertexBufferBytes(), 1000u);
    EXPECT_EQ(rsm->GetIndexBufferBytes(), 600u);
    // The depth surface counts as texture memory alongside the render target: two surfaces of 32 *
    // 16 * 4 = 2048 bytes make 4096.
    EXPECT_EQ(rsm->GetCreatedTextureBytes(), 2u * 32 * 16 * 4);
    EXPECT_EQ(rsm->GetTotalBytes(), 1600u + 2u * 32 * 16 * 4);
    // The buffers are still alive at this point: the totals drop because of these calls, not
    // because of a Release, so whoever frees a buffer has to report its size.
    rsm->SubtractVertexBufferBytes(1000);
    rsm->SubtractIndexBufferBytes(600);
    EXPECT_EQ(rsm->GetTotalBytes(), rsm->GetCreatedTextureBytes());

    IDirect3DVertexBuffer9* none = nullptr;
    // A vertex buffer of length 0 is refused, which gives a failure without any special device
    // state.
    EXPECT_NE(rsm->CreateVertexBuffer(0, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &none), D3D_OK);
    EXPECT_EQ(rsm->GetVertexBufferBytes(), 0u) << "a failed creation counts nothing";
    vb->Release();
    ib->Release();
    rt->Release();
    depth->Release();
}

TEST_F(RenderStateTest, TexturesFromFilesAndResourcesCountAsLoaded)
{
    IDirect3DTexture9* t = nullptr;
    EXPECT_NE(rsm->CreateTextureFromFileEx("no-such-logo.jpg", nullptr, &t), D3D_OK);
    EXPECT_EQ(rsm->CreateTextureFromResourceEx(104, nullptr, &t), D3DXERR_INVALIDDATA) << "no such resource";
    // Failed loads must leave the totals untouched.
    EXPECT_EQ(rsm->GetTotalBytes(), 0u);

    // The headers take 14 + 40 = 54 bytes. A row of two 24-bit pixels is 6 bytes, padded to a
    // multiple of 4, so two rows need 16.
    std::vector<BYTE> bmp(54 + 16, 0);  // a 2x2 24-bit bitmap, rows padded to 8 bytes
    // Copies bytes because the header fields sit at offsets such as 2 and 10, which are not
    // aligned for a 32-bit store.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(bmp.data() + at, &v, 4); };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    // Offset of the pixel data, followed by the size of the info header, the width and the height.
    // The plane count and the bits per pixel are set as single bytes below.
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    put32(22, 2);
    bmp[26] = 1;
    bmp[28] = 24;
    const std::string path = std::string(TARN_BINARY_DIR) + "/rsm_logo.bmp";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bmp.data(), 1, bmp.size(), f);
    fclose(f);
    D3DXIMAGE_INFO info = {};
    ASSERT_EQ(rsm->CreateTextureFromFileEx(path.c_str(), &info, &t), D3D_OK);
    EXPECT_EQ(info.Width, 2u);
    EXPECT_EQ(t->GetLevelCount(), 1u);
    // Textures loaded from files have a counter of their own, apart from the one for created
    // textures, and the total includes it.
    EXPECT_EQ(rsm->GetLoadedTextureBytes(), CRenderStateManager::GetTextureBytes(t));
    EXPECT_EQ(rsm->GetTotalBytes(), rsm->GetLoadedTextureBytes());
    t->Release();
}

TEST_F(RenderStateTest, SelfTestFindsTheCacheInStepWithTheDevice)
{
    // Values drawn from each state's valid range reach the device unchanged.
    const size_t mark = LogMark();
    // A fixed seed keeps the values drawn from rand the same from run to run, so a mismatch can be
    // reproduced.
    srand(7);
    rsm->SelfTest(20, 200);
    EXPECT_EQ(LogSince(mark).find("values not equal"), std::string::npos) << LogSince(mark);
    // Any save levels opened during the run must have been closed again by its end.
    EXPECT_EQ(rsm->GetSaveLevel(), 0u);
}

}  // namespace
