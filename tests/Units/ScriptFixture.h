// A unit controller started headless on a small scene of its own: the
// units' dummies with their meshes, a few plain nodes for object arguments,
// the scripts written with CRLF line ends into a scratch storage, and a
// fixed frame clock of 1/30 s.
#pragma once
#include "Units/UnitController.h"

#include <gtest/gtest.h>

#include "Engine/Object.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Storage/Storage.h"
#include "Units/Unit.h"
#include "Units/UnitManager.h"
#include "Utils/Timer.h"
#include "UnitsTestSupport.h"

#include <lua.hpp>

#include <fstream>
#include <memory>
#include <string>

namespace units_test {

// Writes the text with CRLF line ends, as the shipped scripts have them.
inline void WriteScript(const std::string& path, const std::string& text)
{
    std::string crlf;
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    std::ofstream(path, std::ios::binary) << crlf;
}

class ControllerRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        GetGlobalTimer()->SetSpeed(1.0f / 30);
        UnitManager::ResetAddUnitCounter();
        scene = std::make_unique<Scene>(nullptr);
        for (const char* name : {"A", "B"}) {
            Object* dummy = new Object(std::string("Dummy_") + name);
            scene->AddObject(dummy);
            GeomObject* mesh = new GeomObject(name);
            dummy->AddChild(mesh);
            dummy->SetHasChildren(true);
            scene->AddObject(mesh);
        }
        disk.SetRootDirectory(dir.Path().string().c_str());
        Storage::CMainStorage::Instance()->AddStorage(&disk, true);
    }
    void TearDown() override
    {
        controller.reset();
        Storage::CMainStorage::Instance()->RemoveStorage(&disk);
        scene.reset();
    }
    // A plain node at a world position, optionally under a parent.
    Object* AddNode(const std::string& name, float x, float y, float z, Object* parent = nullptr)
    {
        Object* node = new Object(name);
        node->SetLocalPosition(x, y, z);
        node->GetWorldMatrix() = node->GetLocalMatrix();
        if (parent) {
            parent->AddChild(node);
            node->GetWorldMatrix() = node->GetLocalMatrix() * parent->GetWorldMatrix();
        }
        scene->AddObject(node);
        return node;
    }
    bool Start(const std::string& script)
    {
        // Every unit script gives the proxy its Init.
        WriteScript(dir.File("Units.lua"), "function Proxy:Init() end function Proxy:Render() end\n" + script);
        controller = std::make_unique<UnitController>();
        controller->DisableSurfaceInit();
        const size_t mark = LogMark();
        const bool ok = controller->Init(scene.get(), nullptr, "Units.lua", "UnitSurface.bin");
        startLog = LogSince(mark);
        return ok;
    }
    void Frame()
    {
        GetGlobalTimer()->Update();
        controller->Update();
    }
    lua_State* L() { return controller->GetLuaState(); }

    ScratchDir dir;
    Storage::CDiskStorage disk;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<UnitController> controller;
    std::string startLog;
};

}  // namespace units_test
