// Fuzz target: any bytes as a leaves list file, read from storage and matched
// against a small fixed scene of crowns, a fir, a camera and a node without
// meshes. Every section the reader keeps must be non-empty and hold geometry
// only; the manager then adds leaves for them (all of which fail here, as
// the scene has no device to build meshes on) without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MemoryInput.h"
#include "Nature/Leaves.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Storage/MemoryStorage.h"
#include "Utils/Log.h"
#include "Utils/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Long lines make the pattern compiler recurse deeply; the reader refuses
    // those over 1,000 characters, so inputs stay near that size.
    if (size > 4096)
        return 0;
    MemoryInput().files["Leaves.txt"].assign(reinterpret_cast<const char*>(data), size);

    Scene scene(nullptr);
    for (const char* name : {"Tree01_leaves01", "Birch_leaves01", "Fir01", "Grass_S02", "Empty01"})
        scene.AddObject(new GeomObject(name));
    scene.AddObject(new Camera("Camera01"));
    scene.AddObject(new Object("Dummy01"));

    std::vector<std::string> lines;
    LoadStringsFile("Leaves.txt", lines);
    for (const LeavesManager::Section& section : LeavesManager::ReadSections(&scene, lines)) {
        if (section.objects.empty())
            std::abort();
        for (GeomObject* object : section.objects)
            if (!object || object->GetType() != 0)
                std::abort();
    }
    LeavesManager manager(&scene);
    manager.Init(&scene, nullptr, "Leaves", "Leaves.txt");
    if (manager.GetLeavesCount() != 0)
        std::abort();
    return 0;
}
