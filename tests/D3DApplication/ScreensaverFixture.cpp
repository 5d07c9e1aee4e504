// The screensaver application's test fixture.
#include "ScreensaverFixture.h"

#include "Graphics/DebugInfo.h"
#include "Graphics/RenderToTexture.h"
#include "Sound/DirectSoundSetup.h"
#include "Utils/SysUtils.h"

// Builds the world a screensaver test runs in and takes it down again. SetUp prepares registry,
// clock, adapters and process-wide state, constructs the application and lets AttachDevice fill in
// the window, device and monitor records. TearDown goes the other way: whatever holds device
// objects goes first, then the application, then the device, so that the reference and object
// counts can prove that nothing leaked.
void SetMachineValue(const std::string& key, const std::string& name, const std::string& text)
{
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, name, text, true), S_OK) << key << " " << name;
}

void ScreensaverTest::SetUp()
{
    ScratchRegistry::SetUp();
    platform_test::UseManualClock(true);
    ASSERT_TRUE(d3d9_test::SetBackend(Backend()));
    d3d9_test::Adapter adapter = d3d9_test::DefaultAdapter();
    ConfigureAdapter(adapter);
    d3d9_test::SetAdapters(std::vector<d3d9_test::Adapter>(static_cast<size_t>(AdapterCount()), adapter));
    ResetD3DApplicationProcessState();
    ResetScreensaverAppProcessState();
    NoticeList::SetInstance(nullptr);
    Languages::Init();
    // The values must be stored before the next line, because the application may read them while
    // it is constructed.
    PrepareRegistry();
    app = std::make_unique<TestScreensaverApp>(CommandLine());
    AttachDevice();
}

void ScreensaverTest::AttachDevice()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "ScreensaverTestWindow";
    // Each SetUp registers the same class name again, so the result is not checked; the window
    // check below decides.
    RegisterClassA(&wc);
    window = CreateWindowExA(0, wc.lpszClassName, "private title", WS_POPUP, 0, 0, static_cast<int>(Width()),
                             static_cast<int>(Height()), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    app->m_hWnd = window;
    app->m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(app->m_pD3D, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = Width();
    pp.BackBufferHeight = Height();
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    // Copied before CreateDevice, which may write to the structure it is given.
    app->m_d3dpp = pp;
    ASSERT_EQ(app->m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                        D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &app->m_pd3dDevice),
              D3D_OK);
    app->m_pd3dDevice->GetDeviceCaps(&app->m_d3dCaps);
    app->m_pD3D->GetAdapterIdentifier(0, 0, &app->m_Adapters[0].d3dAdapterIdentifier);
    app->m_dwNumAdapters = 1;
    app->m_Monitors[0].rcMonitor = RECT{0, 0, static_cast<LONG>(Width()), static_cast<LONG>(Height())};
    app->m_Monitors[0].nAdapterIndex = 0;
    app->m_dwNumMonitors = 1;
    // The scale is relative to 1024x768: a width of 1280 gives 1.25.
    app->m_fScaleX = Width() / 1024.0f;
    app->m_fScaleY = Height() / 768.0f;
    app->m_fRefreshRate = 60;
    CRenderStateManager::Instance()->Init(app->m_pd3dDevice);
}

void ScreensaverTest::TearDown()
{
    // The application is null if SetUp stopped early; the steps after this block still have to
    // run.
    if (app) {
        NoticeList::SetInstance(nullptr);
        // Sounds and DirectSound are process-wide: none outlives the test.
        app->ReleaseSounds();
        if (g_pDS)
            ReleaseDirectSound();
        delete app->m_pMainScene;
        // Cleared so that the application's destructor does not meet a pointer to the deleted
        // scene.
        app->m_pMainScene = nullptr;
        app->m_pSplash.reset();
        app->m_Text.Clear();
        CVertexBufferManager::Set(nullptr);
        CIndexBufferManager::Set(nullptr);
        EffectManager::DestroyInstance();
        DeleteDebugInfo();  // its font texture is the device's
        ResetScreensaverAppProcessState();  // releases the loading screen's logo
        ResetTextureFormatSupport();
        CResourceManager::SetInstance(nullptr);
        // The font's texture goes with the application; the device after it.
        IDirect3DDevice9* device = app->m_pd3dDevice;
        IDirect3D9* d3d = app->m_pD3D;
        // The application gives up both pointers before it is destroyed, so the references are
        // still there to be released and counted below.
        app->m_pd3dDevice = nullptr;
        app->m_pD3D = nullptr;
        app.reset();
        DeleteRenderStateManager(CRenderStateManager::Instance());
        if (device) {
            // Release returns the references that remain; anything but 0 means an object or
            // manager still has one.
            EXPECT_EQ(device->Release(), 0u) << "something still holds the device";
        }
        if (d3d)
            d3d->Release();
        EXPECT_EQ(d3d9_test::LiveObjectCount(), 0) << "leaked Direct3D objects";
    }
    if (window)
        DestroyWindow(window);
    Map::SetTextureSizeModifier(nullptr);
    d3d9_test::ResetAdapters();
    platform_test::UseManualClock(false);
    ScratchRegistry::TearDown();
}

std::vector<UINT> ScreensaverTest::TakeMessages()
{
    std::vector<UINT> messages;
    MSG msg;
    // Messages are removed without being dispatched, so the window procedure does not see these,
    // and they are returned in the order they were taken.
    while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE))
        messages.push_back(msg.message);
    return messages;
}
