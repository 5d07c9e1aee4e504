// The sky pack ("Skybox01", a dome round the whole world) and the sky's cube
// maps for reflections.
#include <cmath>

#include "Geometry.h"
#include "SceneGen.h"
#include "Textures.h"

namespace scenegen {

namespace {
constexpr float kPi = 3.14159265358979f;
}

bool BuildSky(texgen::Device& device, ScenePack::Scene* scene, std::string* error)
{
    // A dome seen from inside: rings from the zenith down to below the
    // horizon; u around from +X counter-clockwise, as the picture is made.
    Mesh dome;
    const int rings = 24, segments = 64;
    const float radius = 30000;
    const float lowest = kSkyLowestElevationDegrees * kPi / 180.0f;
    for (int r = 0; r <= rings; ++r) {
        const float v = static_cast<float>(r) / rings;
        const float elevation = kPi / 2 - v * (kPi / 2 - lowest);
        for (int s = 0; s <= segments; ++s) {
            const float u = static_cast<float>(s) / segments;
            const float a = u * 2 * kPi;
            const Vec3 d{std::cos(a) * std::cos(elevation), std::sin(a) * std::cos(elevation), std::sin(elevation)};
            // Pixel centres of the first and last rows, so the pole and the
            // rim do not sample across the picture's edge.
            dome.Add({d * radius, d * -1.0f, u, 0.001f + v * 0.998f});
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const auto a = static_cast<uint16_t>(r * (segments + 1) + s), b = static_cast<uint16_t>(a + 1),
                       d = static_cast<uint16_t>(a + segments + 1), c = static_cast<uint16_t>(d + 1);
            if (r > 0)
                dome.Triangle(a, b, c);
            dome.Triangle(a, c, d);
        }
    const std::string picture = texgen::EncodeJpeg(device, SkyDomeTexture(2048, 1024));
    if (picture.empty()) {
        *error = "cannot encode the sky picture";
        return false;
    }
    scenepack::AddImage(scene, "SkyDusk.jpg", picture);
    ScenePack::Material* m = scenepack::AddMaterial(scene, "Sky");
    scenepack::SetColor(m->mutable_diffuse(), 0, 0, 0, 1);
    scenepack::SetColor(m->mutable_ambient(), 0, 0, 0, 1);
    scenepack::SetColor(m->mutable_emissive(), 1, 1, 1, 1);
    scenepack::AddMap(m, "Diffuse", {"SkyDusk.jpg"}, 0x20);  // u wraps, v clamps
    ScenePack::GeomObject* node = scenepack::AddNode(scene, "Skybox01");
    scenepack::AddKey(node->mutable_object(), 0, scenepack::Translation(0, 400, 0));
    EmitMesh(node, dome, "Sky", 0x112);
    scenepack::Finish(scene);
    scene->set_metadata("Tarnhollow sky at dusk");
    return true;
}

std::string EnvironmentCube()
{
    return texgen::EncodeCubeDds(SkyCubeFaces(128, 0));
}

std::string SpecularCube()
{
    return texgen::EncodeCubeDds(SkyCubeFaces(32, 0.45f));
}

}  // namespace scenegen
