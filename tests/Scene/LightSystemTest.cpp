// Light system on a null-backend device: slots, the eight-light limit, the
// device calls of an apply and the render-state manager's light cache.
#include "Scene/LightSystem.h"

#include <d3d9_test.h>

#include "Graphics/RenderStateManager.h"

#include <memory>

#include "Scene/Light.h"
#include "SceneTestSupport.h"

namespace {

// Every test gets its own device on the null backend, with the render-state manager bound to it.
// Tests make lights with MakeLight, hand them to a LightSystem and compare three views after
// Apply(): the device's call log, the device's own state and the manager's cache. The fixture owns
// the lights; a system only gets raw pointers, and as a local of the test it is gone before
// TearDown clears them.
class LightSystemTest : public scene_test::ClockTest {
protected:
    void SetUp() override
    {
        ClockTest::SetUp();
        // The backend is chosen before the Direct3D object is created.
        ASSERT_TRUE(d3d9_test::SetBackend("null"));
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 32;
        pp.BackBufferHeight = 32;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        // A made-up handle; no window is created for these tests.
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
        pp.Windowed = TRUE;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
        rsm = CRenderStateManager::Instance();
        rsm->Init(device);
    }
    void TearDown() override
    {
        // Lights were given the device and the manager was initialized with it, so both go before
        // it is released.
        lights.clear();
        DeleteRenderStateManager(CRenderStateManager::Instance());
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }

    Light* MakeLight(bool enabled)
    {
        ScenePack::Scene pack;
        ScenePack::Light* l = scenepack::AddLight(&pack, "L" + std::to_string(lights.size()), ScenePack::Light::POINT);
        l->set_range(10);
        l->set_attenconst(1);
        scenepack::Finish(&pack);
        // The pack is a local, so the light is built from it here, before the function returns.
        lights.push_back(std::make_unique<Light>(pack.light(0)));
        // The pointer stays valid as the vector grows, since only the owning pointers move.
        Light* light = lights.back().get();
        if (enabled)
            light->Enable();
        light->SetDevice(device);
        // Taken after the push, so the first light gets x = 1 and lights[2] gets x = 3. The tests
        // recognise a light by this number.
        light->GetWorldMatrix()._41 = static_cast<float>(lights.size());
        return light;
    }

    static int Count(const std::vector<std::string>& log, const std::string& prefix)
    {
        int n = 0;
        for (const std::string& line : log)
            n += line.rfind(prefix, 0) == 0;
        return n;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    CRenderStateManager* rsm = nullptr;
    std::vector<std::unique_ptr<Light>> lights;
};

TEST_F(LightSystemTest, SlotsCountEnabledLightsOnly)
{
    LightSystem system;
    Light* a = MakeLight(true);
    Light* off = MakeLight(false);
    Light* b = MakeLight(true);
    for (Light* l : {a, off, b})
        system.AddLight(l, true);
    // Slots run over the enabled lights in the order they were added: the disabled one gets -1 and
    // uses up no number, yet it still counts as a light of the system.
    EXPECT_EQ(a->GetSlot(), 0);
    EXPECT_EQ(off->GetSlot(), -1);
    EXPECT_EQ(b->GetSlot(), 1);
    EXPECT_EQ(system.GetLightCount(), 3u);
}

TEST_F(LightSystemTest, OnlyFirstEightEnabledLightsReachTheDevice)
{
    LightSystem system;
    for (int i = 0; i < 9; ++i)
        system.AddLight(MakeLight(true), true);
    // Switched on after the lights are added, so the log holds only what Apply() does.
    d3d9_test::EnableCallLog(device, true);
    system.Apply();
    const std::vector<std::string> log = d3d9_test::CallLog(device);
    EXPECT_EQ(Count(log, "SetLight("), 8);
    EXPECT_EQ(Count(log, "LightEnable("), 8);
    EXPECT_EQ(Count(log, "SetLight(8"), 0);
    EXPECT_EQ(system.GetAppliedLightCount(), 8u);
    EXPECT_EQ(system.GetAppliedLight(7), lights[7].get());
    EXPECT_EQ(system.GetAppliedLight(8), nullptr);
    // The ninth light keeps its number in the order although it never reaches the device.
    EXPECT_EQ(lights[8]->GetSlot(), 8);
    // The position comes from the node's world matrix.
    EXPECT_EQ(lights[2]->GetLight().Position.x, 3);
    // Starts as the opposite of the expected answer, so a call that wrote nothing would be
    // noticed.
    BOOL on = FALSE;
    EXPECT_EQ(device->GetLightEnable(7, &on), D3D_OK);
    EXPECT_TRUE(on);
    // The manager's cache knows what the device has.
    EXPECT_EQ(rsm->GetEnabledLightCount(), 8);
    EXPECT_TRUE(rsm->IsLightEnabled(7));
    D3DLIGHT9 cached{};
    EXPECT_EQ(rsm->GetLight(2, &cached), D3D_OK);
    EXPECT_EQ(cached.Position.x, 3);
    // The effects find the applied lights through the manager's user value.
    EXPECT_EQ(rsm->GetUserValue(), reinterpret_cast<uintptr_t>(&system));

    // A second apply switches its slots off first, then on again.
    d3d9_test::ClearCallLog(device);
    system.Apply();
    const std::vector<std::string> again = d3d9_test::CallLog(device);
    EXPECT_EQ(Count(again, "LightEnable(0, 0)"), 1);
    EXPECT_EQ(Count(again, "LightEnable(0, 1)"), 1);
    EXPECT_EQ(rsm->GetEnabledLightCount(), 8);
}

TEST_F(LightSystemTest, DisabledLightsLeaveTheirSlotsDark)
{
    LightSystem system;
    Light* a = MakeLight(true);
    Light* b = MakeLight(true);
    system.AddLight(a, true);
    system.AddLight(b, true);
    system.Apply();
    ASSERT_EQ(rsm->GetEnabledLightCount(), 2);
    // Turned off after an apply: the next apply leaves slot 1 off and moves
    // nothing into it.
    a->Disable();
    // Slots are handed out anew: b moves from 1 to 0, and slot 1, lit by the previous apply, has
    // to be switched off.
    system.Apply();
    EXPECT_EQ(rsm->GetEnabledLightCount(), 1);
    EXPECT_FALSE(rsm->IsLightEnabled(1));
    EXPECT_EQ(b->GetSlot(), 0);
    EXPECT_EQ(system.GetAppliedLight(0), b);
    BOOL on = TRUE;
    EXPECT_EQ(device->GetLightEnable(1, &on), D3D_OK);
    EXPECT_FALSE(on);
}

TEST_F(LightSystemTest, RemovedLightLeavesListAndSlots)
{
    LightSystem system;
    Light* a = MakeLight(true);
    Light* b = MakeLight(true);
    system.AddLight(a, true);
    system.AddLight(b, true);
    system.Apply();
    // The applied list is corrected at once, without another Apply(): b moves up to slot 0 and the
    // count drops to 1.
    system.RemoveLight(a);
    EXPECT_EQ(system.GetLightCount(), 1u);
    EXPECT_EQ(b->GetSlot(), 0);
    EXPECT_EQ(system.GetAppliedLightCount(), 1u);
    EXPECT_EQ(system.GetAppliedLight(0), b);
    system.RemoveLight(a);  // not there any more: nothing changes
    EXPECT_EQ(system.GetLightCount(), 1u);
}

TEST_F(LightSystemTest, AGoneSystemIsNoLongerTheAppliedOne)
{
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto system = std::make_unique<LightSystem>();
    system->AddLight(MakeLight(true), true);
    system->Apply();
    ASSERT_EQ(rsm->GetUserValue(), reinterpret_cast<uintptr_t>(system.get()));
    LightSystem other;
    // The user value holds the system's address and would dangle, so the destructor sets it back
    // to 0.
    system.reset();
    EXPECT_EQ(rsm->GetUserValue(), 0u);
    other.Apply();
    LightSystem third;
    { LightSystem passing; }
    EXPECT_EQ(rsm->GetUserValue(), reinterpret_cast<uintptr_t>(&other)) << "only its own entry is cleared";
}

TEST_F(LightSystemTest, EnableOnDeviceTouchesOnlyEightSlots)
{
    struct Case {
        int slot;
        bool enabled;
        int calls;
    };
    // Slot 3 is in range, 8 is one past the last and -1 means no slot; a disabled light makes no
    // call even with a good slot.
    for (const Case& c : {Case{3, true, 1}, Case{8, true, 0}, Case{-1, true, 0}, Case{3, false, 0}}) {
        Light* light = MakeLight(c.enabled);
        // The slot is set by hand; no light system takes part here.
        light->SetSlot(c.slot);
        d3d9_test::EnableCallLog(device, true);
        // The cases share one device, so the calls of the previous case are wiped first.
        d3d9_test::ClearCallLog(device);
        light->EnableOnDevice(false);
        EXPECT_EQ(static_cast<int>(d3d9_test::CallLog(device).size()), c.calls) << "slot " << c.slot;
    }
}

}  // namespace
