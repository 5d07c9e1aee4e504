// The factory over the adapter model: identification, display modes, format
// and depth checks, caps, and device creation with its parameter rules.
#include "D3D9Fixture.h"

#include <cstring>

namespace {

// Gives each test built on it a freshly reset adapter model and the "null" backend, and checks
// afterwards that no object is left alive. The factory is not part of the fixture: each test
// creates its own in the body and must release it, and whatever came from it, before TearDown
// counts.
class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The model is set through free functions, not through an object the test owns, so a list
        // left by an earlier test in the same process would still be in force without this reset.
        d3d9_test::ResetAdapters();
        d3d9_test::SetBackend("null");
    }
    void TearDown() override
    {
        d3d9_test::ResetAdapters();
        // A reference that a test body forgets shows up here, even if each check in the body
        // passed.
        EXPECT_EQ(d3d9_test::LiveObjectCount(), 0);
    }
};

TEST_F(FactoryTest, OnlyTheRightSdkVersionMakesAFactory)
{
    // A refused version gives a null pointer instead of an object, so nothing has to be released
    // for this call.
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    void* p = nullptr;
    EXPECT_EQ(d3d->QueryInterface(IID_IDirect3D9, &p), S_OK);
    // A successful QueryInterface adds a reference. If it were kept, the last Release of this test
    // would answer 1 instead of 0.
    static_cast<IUnknown*>(p)->Release();
    // The factory does not stand in for a device. The failed query hands out no reference, so no
    // Release follows it.
    EXPECT_EQ(d3d->QueryInterface(IID_IDirect3DDevice9, &p), E_NOINTERFACE);
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(FactoryTest, AdaptersReportTheConfiguredModel)
{
    // The first adapter keeps the defaults while the second differs in name, ids, monitor and
    // modes, so an answer for ordinal 1 cannot be mistaken for one taken from ordinal 0.
    d3d9_test::Adapter first = d3d9_test::DefaultAdapter();
    d3d9_test::Adapter second = d3d9_test::DefaultAdapter();
    std::strcpy(second.identifier.Description, "Second Adapter");
    second.identifier.VendorId = 0x1002;
    second.identifier.DeviceId = 0x4e48;
    // A made-up handle value: the test compares it and does not use it as a real monitor.
    second.monitor = reinterpret_cast<HMONITOR>(uintptr_t(0x20002));
    second.modes = {{1280, 1024, 60, D3DFMT_X8R8G8B8}};
    // The position in this list is the adapter ordinal, so the second adapter answers to 1. The
    // list is in place before the factory is created.
    d3d9_test::SetAdapters({first, second});
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    EXPECT_EQ(d3d->GetAdapterCount(), 2u);
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3D_OK);
    EXPECT_STREQ(id.Description, "Second Adapter");
    EXPECT_EQ(id.VendorId, 0x1002u);
    // With two adapters the ordinals run from 0 to 1, so 2 is the first one refused.
    // GetAdapterMonitor has no HRESULT to return and reports the same mistake as a null handle.
    EXPECT_EQ(d3d->GetAdapterIdentifier(2, 0, &id), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->GetAdapterMonitor(1), second.monitor);
    EXPECT_EQ(d3d->GetAdapterMonitor(2), nullptr);

    // The default adapter lists six modes in each of two display formats. A8R8G8B8 is not a
    // display format here, so it counts zero modes rather than borrowing those of X8R8G8B8. The
    // second adapter's list was replaced by a single mode.
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 6u);
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 6u);
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A8R8G8B8), 0u);
    EXPECT_EQ(d3d->GetAdapterModeCount(1, D3DFMT_X8R8G8B8), 1u);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d->EnumAdapterModes(1, D3DFMT_X8R8G8B8, 0, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, 1280u);
    // Mode indices run from 0 to the count less one; with one mode, index 1 is already past the
    // end.
    EXPECT_EQ(d3d->EnumAdapterModes(1, D3DFMT_X8R8G8B8, 1, &mode), D3DERR_INVALIDCALL);
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);

    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.AdapterOrdinal, 1u);
    // Neither adapter was put into a group, so adapter 1 counts just itself.
    EXPECT_EQ(caps.NumberOfAdaptersInGroup, 1u);
    EXPECT_EQ(caps.PixelShaderVersion, DWORD(D3DPS_VERSION(3, 0)));
    EXPECT_LE(caps.MaxSimultaneousTextures, 8u);
    // A known adapter with an unsupported device type gives NOTAVAILABLE, which differs from the
    // INVALIDCALL given for an ordinal out of range.
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(FactoryTest, FormatChecksAnswerFromTheFormatTable)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    // One question to CheckDeviceFormat and its answer. The usage may mix how the resource will be
    // used with query flags, and then both have to hold.
    struct Case { DWORD usage; D3DRESOURCETYPE type; D3DFORMAT format; HRESULT expected; };
    // Several rows differ in one respect to show where the answer turns: DXT1 can be filtered but
    // not rendered to, and R32F can be blended as a target but not filtered. Among the depth
    // formats D24S8 and D32 are accepted, D24X4S4 and D15S1 refused.
    const Case cases[] = {
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
        {D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R16F, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X4S4, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D15S1, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DYNAMIC, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {0, D3DRTYPE_CUBETEXTURE, D3DFMT_DXT3, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
        // Blending after the pixel shader: the answer the gl backend's draws follow.
        {D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_G16R16,
         D3DERR_NOTAVAILABLE},
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_SURFACE, D3DFMT_G16R16, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_A2R10G10B10, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_R16F, D3D_OK},
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_SURFACE, D3DFMT_R16F, D3D_OK},
        {D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3D_OK},
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_SURFACE, D3DFMT_A32B32G32R32F, D3D_OK},
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8, D3D_OK},
    };
    // Adapter, device type and display format stay fixed, so a difference between rows comes from
    // usage, type or format.
    for (const Case& c : cases)
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
            << "format " << c.format << " usage " << c.usage;
    // The ordinal is what fails here; the call reports INVALIDCALL, not the NOTAVAILABLE of an
    // unsupported format.
    EXPECT_EQ(d3d->CheckDeviceFormat(5, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1),
              D3DERR_INVALIDCALL);

    // The match check has to agree with the table above: D24S8 passes in both and D24X4S4 fails in
    // both.
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8), D3D_OK);
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24X4S4),
              D3DERR_NOTAVAILABLE);
    // The display format comes first, then the back buffer format. An X8R8G8B8 display accepts a
    // back buffer that adds alpha in the same layout, but not a 16-bit one. A8R8G8B8 fails as a
    // display format, in line with its zero modes.
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, FALSE), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, FALSE), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, FALSE), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, FALSE), D3DERR_NOTAVAILABLE);

    DWORD quality = 0;
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, FALSE, D3DMULTISAMPLE_NONMASKABLE,
                                              &quality),
              D3D_OK);
    // This is a count of quality levels, so the values usable in creation are 0 to 3. The variable
    // started at 0, which means the 4 was written by the call.
    EXPECT_EQ(quality, 4u);
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, FALSE, D3DMULTISAMPLE_16_SAMPLES,
                                              &quality),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(FactoryTest, CreateDeviceChecksFlagsAndPresentParameters)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    // A row starts from the same windowed parameters and changes them through edit, so the flags
    // and that one edit decide the result. The lambdas capture nothing, which lets them convert to
    // a plain function pointer.
    struct Case {
        const char* name;
        DWORD flags;
        void (*edit)(D3DPRESENT_PARAMETERS&);
        HRESULT expected;
    };
    // Exactly one kind of vertex processing must be named, and a pure device needs the hardware
    // kind. Full screen sizes must match a listed mode: 800x600 does, 801x600 does not.
    const Case cases[] = {
        {"windowed", D3DCREATE_HARDWARE_VERTEXPROCESSING, [](D3DPRESENT_PARAMETERS&) {}, D3D_OK},
        {"software", D3DCREATE_SOFTWARE_VERTEXPROCESSING, [](D3DPRESENT_PARAMETERS&) {}, D3D_OK},
        {"pure", D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, [](D3DPRESENT_PARAMETERS&) {}, D3D_OK},
        {"no processing flag", 0, [](D3DPRESENT_PARAMETERS&) {}, D3DERR_INVALIDCALL},
        {"two processing flags", D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS&) {}, D3DERR_INVALIDCALL},
        {"pure software", D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, [](D3DPRESENT_PARAMETERS&) {},
         D3DERR_INVALIDCALL},
        {"full screen 800x600", D3DCREATE_HARDWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) { p.Windowed = FALSE, p.BackBufferWidth = 800, p.BackBufferHeight = 600; },
         D3D_OK},
        {"full screen without such a mode", D3DCREATE_HARDWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) { p.Windowed = FALSE, p.BackBufferWidth = 801, p.BackBufferHeight = 600; },
         D3DERR_INVALIDCALL},
        {"windowed with a refresh rate", D3DCREATE_HARDWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) { p.FullScreen_RefreshRateInHz = 60; }, D3DERR_INVALIDCALL},
        {"unmatched depth format", D3DCREATE_HARDWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) { p.AutoDepthStencilFormat = D3DFMT_D15S1; }, D3DERR_INVALIDCALL},
        {"four back buffers", D3DCREATE_HARDWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) { p.BackBufferCount = 4; }, D3DERR_INVALIDCALL},
        {"copy with two back buffers", D3DCREATE_HARDWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) { p.SwapEffect = D3DSWAPEFFECT_COPY, p.BackBufferCount = 2; },
         D3DERR_INVALIDCALL},
        {"multisampled lockable", D3DCREATE_HARDWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) {
             // The row sets both values because it is their combination that is refused: a
             // multisampled back buffer cannot be lockable.
             p.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE, p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
         },
         D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        // Rebuilt for each row, since the edit changes it and CreateDevice may write defaults back
        // into it.
        D3DPRESENT_PARAMETERS pp = WindowedParams();
        c.edit(pp);
        IDirect3DDevice9* device = nullptr;
        EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), c.flags, &pp, &device), c.expected) << c.name;
        // Released before the next row, so that no two devices exist at once. A refused creation
        // leaves the pointer null and skips this.
        if (device) {
            EXPECT_EQ(device->Release(), 0u) << c.name;
        }
    }
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(FactoryTest, WindowedDefaultsAreFilledIn)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    // Zero size, unknown format and zero back buffers each ask for a default. CreateDevice writes
    // its choices into this structure, which is why the checks below read pp and not the device.
    D3DPRESENT_PARAMETERS pp = WindowedParams(0, 0);
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.BackBufferCount = 0;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    // Without a window to measure, the size is the display's.
    EXPECT_EQ(pp.BackBufferWidth, 1024u);
    EXPECT_EQ(pp.BackBufferHeight, 768u);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(pp.BackBufferCount, 1u);
    IDirect3D9* owner = nullptr;
    ASSERT_EQ(device->GetDirect3D(&owner), D3D_OK);
    EXPECT_EQ(owner, d3d);
    // GetDirect3D returned an added reference. It must go first, or the factory's own Release
    // below would answer 2.
    owner->Release();
    EXPECT_EQ(d3d->Release(), 1u);  // the device holds its factory
    // This also drops the last hold on the factory, so d3d must not be used from here on; the live
    // object count in TearDown confirms that both are gone.
    EXPECT_EQ(device->Release(), 0u);
}

// Begin returns the depth at which the event opens, counted from 0, and End the depth of the event
// it closes. The depth belongs to no object, so a Begin left open here would shift the numbers of
// later tests in the process.
TEST(PerfMarkers, EventsNestAndEndBalances)
{
    EXPECT_EQ(D3DPERF_BeginEvent(0xffffffff, L"Render_water"), 0);
    EXPECT_EQ(D3DPERF_BeginEvent(0xffffffff, L"Render_water_depth_texture"), 1);
    EXPECT_EQ(D3DPERF_EndEvent(), 1);
    EXPECT_EQ(D3DPERF_EndEvent(), 0);
    EXPECT_EQ(D3DPERF_EndEvent(), -1);  // unbalanced
}

}  // namespace
