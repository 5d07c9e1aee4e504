// A gl device at 1024x768 with the render-state cache over it, a scene from a
// pack held in memory and a camera, for the nature benchmarks; everything is
// released in order.
#pragma once
#include <d3d9.h>
#include <d3d9_test.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/RenderStateManager.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "ScenePackWriter.h"
#include "Storage/MemoryStorage.h"
#include "Utils/Timer.h"

namespace bench_world {

constexpr UINT kWidth = 1024, kHeight = 768;


// A gl device with the render-state cache over it, a scene from a pack and
// a camera; everything released in order.
struct World {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    Storage::CMemoryStorage storage;
    std::unique_ptr<Scene> scene;
    Camera eye{"Eye"};

    explicit World(const ScenePack::Scene& pack = ScenePack::Scene())
    {
        d3d9_test::SetBackend("gl");
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = kWidth;
        pp.BackBufferHeight = kHeight;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (!d3d || FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                             D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device)))
            return;
        CRenderStateManager::Instance()->Init(device);
        EnableDebugTimer();
        Storage::CMainStorage::Instance()->AddStorage(&storage, true);
        ScenePack::Scene copy = pack;
        scenepack::Finish(&copy);
        storage.files["Bench.sss"] = copy.SerializeAsString();
        scene = std::make_unique<Scene>(device);
        scene->Load("Bench.sss");
        scene->Update();
        eye.SetAspect(float(kWidth) / float(kHeight));
        eye.SetNearPlane(1);
        eye.SetFarPlane(1000);
    }
    ~World()
    {
        scene.reset();
        Storage::CMainStorage::Instance()->RemoveStorage(&storage);
        DeleteRenderStateManager(CRenderStateManager::Instance());
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }
    void Look(const D3DXVECTOR3& from, const D3DXVECTOR3& at)
    {
        eye.SetPosition(from);
        eye.SetTargetPoint(&at.x);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        eye.UpdateWorldMatrix(&identity);
        eye.Apply(device);
    }
    // One frame around `draw`, presented so that the rasteriser finishes it.
    template <class Draw>
    void Frame(Draw draw, D3DCOLOR clear = D3DCOLOR_XRGB(30, 40, 60))
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1, 0);
        device->BeginScene();
        draw();
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
};

}  // namespace bench_world
