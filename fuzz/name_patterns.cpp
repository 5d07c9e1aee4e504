// Fuzz target: the first line of the input is a name pattern, every further
// line a node name (at most 64 of 10 characters: the matcher backtracks
// exponentially on some patterns, and the product's patterns are its own).
// The nodes go into a scene as geometry, cameras and plain nodes in turn;
// the pattern then walks the registry through the scene's range and each
// iterator kind, and every yielded node must be one of the kind whose whole
// name matched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/RegexObjectIterator.h"
#include "Scene/Scene.h"

namespace {

template <class Iterator>
void Walk(const Scene& scene, const std::string& pattern, int kind)
{
    for (Iterator it(scene.FindObjects(pattern)); it.NotAtEnd(); it.Advance()) {
        Object* node = it.Current();
        if (!node || (kind != 3 && node->GetType() != kind) || !SceneNameMatches(pattern, node->GetName()))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t end = text.find('\n');
    const std::string pattern = text.substr(0, end);
    std::vector<std::string> names;
    for (size_t at = end; at != std::string::npos && at < text.size() && names.size() < 64;) {
        const size_t next = text.find('\n', at + 1);
        std::string name = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (name.size() > 10)
            name.resize(10);
        names.push_back(name);
        at = next;
    }

    Scene scene(nullptr);
    for (size_t i = 0; i < names.size(); ++i) {
        if (scene.GetObject(names[i], 3))
            continue;
        if (i % 3 == 0)
            scene.AddObject(new GeomObject(names[i]));
        else if (i % 3 == 1)
            scene.AddObject(new Camera(names[i]));
        else
            scene.AddObject(new Object(names[i]));
    }
    for (Object* node : scene.FindObjects(pattern))
        if (!node || !SceneNameMatches(pattern, node->GetName()))
            std::abort();
    Walk<AnyObjectIterator>(scene, pattern, 3);
    Walk<CameraObjectIterator>(scene, pattern, 2);
    Walk<GeomObjectIterator>(scene, pattern, 0);
    return 0;
}
