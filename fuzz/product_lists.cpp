// Fuzz target: any bytes as one of the product's list files, read from
// storage and matched line by line against a small fixed scene of lamps, a
// fir, a camera and a node without meshes. Every object the reader returns
// must be the scene's own geometry object of that name, and no line may
// return more objects than the scene holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "MemoryInput.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Storage/MemoryStorage.h"
#include "TarnhollowProduct.h"
#include "Utils/Log.h"
#include "Utils/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Lines over 1,000 characters are refused before they compile; larger
    // inputs only repeat what that covers.
    if (size > 4096)
        return 0;
    MemoryInput().files["list.txt"].assign(reinterpret_cast<const char*>(data), size);

    Scene scene(nullptr);
    const char* names[] = {"House_Lamp01", "House_Lamp02", "Star01", "Fir01", "Landscape02"};
    for (const char* name : names)
        scene.AddObject(new GeomObject(name));
    scene.AddObject(new Camera("Camera01"));
    scene.AddObject(new Object("Dummy01"));

    std::vector<std::string> lines;
    LoadStringsFile("list.txt", lines);
    size_t usable = 0;
    for (const std::string& line : lines)
        usable += IsUsableListPattern("list.txt", line) ? 1 : 0;
    const std::vector<GeomObject*> objects = CollectGeomObjectsFromList("list.txt", &scene);
    if (objects.size() > usable * std::size(names))
        std::abort();
    for (GeomObject* object : objects)
        if (!object || object->GetType() != 0 || scene.GetGeomObject(object->GetName()) != object)
            std::abort();
    return 0;
}
