// scenegen: writes the product scene's generated assets into a folder.
//   scenegen OUTDIR
// "Tarnhollow.SSS" (the winter village at dusk, its textures stored in the
// pack), "Skybox2048.sss" (the sky dome "Skybox01"), and the sky as cube
// maps "Environment.dds" and "Specular.dds", the water's "Bump.dds", the
// steam's "SteamParticle.tga" and "Units.sss" (the village's people and their
// dog). Everything is computed from
// seeded noise and fixed layouts, so every run writes the same bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include "SceneGen.h"
#include "ScenePackWriter.h"

int main(int argc, char** argv)
{
    static const char kUsage[] =
        "usage: scenegen OUTDIR\n"
        "Writes Tarnhollow.SSS, Skybox2048.sss, Environment.dds, Specular.dds, Bump.dds,\n"
        "SteamParticle.tga and Units.sss into OUTDIR.\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || std::strncmp(argv[1], "--", 2) == 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string dir = argv[1];
    texgen::Device device;
    if (!device.Get()) {
        std::fprintf(stderr, "scenegen: no device on the null backend\n");
        return 1;
    }
    std::string error;
    ScenePack::Scene village, sky, people;
    if (!scenegen::BuildVillage(device, &village, &error) || !scenegen::BuildSky(device, &sky, &error) ||
        !scenegen::BuildPeople(&people, &error)) {
        std::fprintf(stderr, "scenegen: %s\n", error.c_str());
        return 1;
    }
    const std::string environment = scenegen::EnvironmentCube(), specular = scenegen::SpecularCube();
    const std::string bump = scenegen::WaterBumpMap(device), steam = scenegen::SteamParticleTexture();
    auto write = [&dir](const char* name, const std::string& bytes) {
        return !bytes.empty() && texgen::WriteFile(dir + "/" + name, bytes.data(), bytes.size());
    };
    bool ok = scenepack::WritePack(village, dir + "/Tarnhollow.SSS") && scenepack::WritePack(sky, dir + "/Skybox2048.sss") &&
              scenepack::WritePack(people, dir + "/Units.sss") &&
              write("Environment.dds", environment) && write("Specular.dds", specular) && write("Bump.dds", bump) &&
              write("SteamParticle.tga", steam);
    if (!ok) {
        std::fprintf(stderr, "scenegen: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
