// Light system on a null-backend device: slots, the eight-light limit and
// the device calls of an apply.
#include "Scene/LightSystem.h"

#include <d3d9_test.h>

#include <memory>

#include "Scene/Light.h"
#include "SceneTestSupport.h"

namespace {

class LightSystemTest : public scene_test::ClockTest {
protected:
    void SetUp() override
    {
        ClockTest::SetUp();
        ASSERT_TRUE(d3d9_test::SetBackend("null"));
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 32;
        pp.BackBufferHeight = 32;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
        pp.Windowed = TRUE;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
    }
    void TearDown() override
    {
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
        lights.push_back(std::make_unique<Light>(pack.light(0)));
        Light* light = lights.back().get();
        if (enabled)
            light->Enable();
        light->SetDevice(device);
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
    d3d9_test::EnableCallLog(device, true);
    system.Apply(device);
    const std::vector<std::string> log = d3d9_test::CallLog(device);
    EXPECT_EQ(Count(log, "SetLight("), 8);
    EXPECT_EQ(Count(log, "LightEnable("), 8);
    EXPECT_EQ(Count(log, "SetLight(8"), 0);
    EXPECT_EQ(system.GetAppliedLightCount(), 8u);
    EXPECT_EQ(system.GetAppliedLight(7), lights[7].get());
    EXPECT_EQ(system.GetAppliedLight(8), nullptr);
    EXPECT_EQ(lights[8]->GetSlot(), 8);
    // The position comes from the node's world matrix.
    EXPECT_EQ(lights[2]->GetLight().Position.x, 3);
    BOOL on = FALSE;
    EXPECT_EQ(device->GetLightEnable(7, &on), D3D_OK);
    EXPECT_TRUE(on);

    // A second apply switches its slots off first, then on again.
    d3d9_test::ClearCallLog(device);
    system.Apply(device);
    const std::vector<std::string> again = d3d9_test::CallLog(device);
    EXPECT_EQ(Count(again, "LightEnable(0, 0)"), 1);
    EXPECT_EQ(Count(again, "LightEnable(0, 1)"), 1);
}

TEST_F(LightSystemTest, EnableOnDeviceTouchesOnlyEightSlots)
{
    struct Case {
        int slot;
        bool enabled;
        int calls;
    };
    for (const Case& c : {Case{3, true, 1}, Case{8, true, 0}, Case{-1, true, 0}, Case{3, false, 0}}) {
        Light* light = MakeLight(c.enabled);
        light->SetSlot(c.slot);
        d3d9_test::EnableCallLog(device, true);
        d3d9_test::ClearCallLog(device);
        light->EnableOnDevice(false);
        EXPECT_EQ(static_cast<int>(d3d9_test::CallLog(device).size()), c.calls) << "slot " << c.slot;
    }
}

}  // namespace
