// scenepack: builds a scene pack from a text description, or prints what a
// pack holds.
//   scenepack build DESCRIPTION OUTPUT [--files DIR]
//   scenepack dump FILE
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "Scene/ScenePackReader.h"
#include "ScenePackWriter.h"

namespace {

// Chooses a subcommand from the argument count and the first argument, and turns the outcome into
// an exit status: 0 for success, 1 when reading, parsing or writing fails, 2 for a command line
// that matches no form. Building holds the whole description in memory, parses it into a scene and
// writes the pack once the parse has succeeded. Dumping goes the other way, from a pack to a scene
// to text.
const char kUsage[] =
    "usage: scenepack build DESCRIPTION OUTPUT [--files DIR]\n"
    "       scenepack dump FILE\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

int Build(const std::string& descriptionPath, const std::string& outputPath, const std::string& filesDir)
{
    std::ifstream in(descriptionPath);
    if (!in) {
        std::fprintf(stderr, "scenepack: cannot read %s\n", descriptionPath.c_str());
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const size_t slash = descriptionPath.find_last_of('/');
    // A description "a/b/x.txt" gives "a/b" and a bare "x.txt" gives ".", so file references do
    // not depend on the working directory unless the path itself does.
    std::string baseDir = slash == std::string::npos ? "." : descriptionPath.substr(0, slash);
    if (!filesDir.empty())
        baseDir = filesDir;  // generated images live in the build tree
    ScenePack::Scene scene;
    std::string error;
    if (!scenepack::ParseDescription(text.str(), baseDir, &scene, &error)) {
        std::fprintf(stderr, "%s: %s\n", descriptionPath.c_str(), error.c_str());
        return 1;
    }
    if (!scenepack::WritePack(scene, outputPath)) {
        std::fprintf(stderr, "scenepack: cannot write %s\n", outputPath.c_str());
        return 1;
    }
    return 0;
}

int Dump(const std::string& path)
{
    ScenePack::Scene scene;
    ScenePackFileSource file;
    if (!file.Open(path.c_str())) {
        std::fprintf(stderr, "scenepack: cannot read %s\n", path.c_str());
        return 1;
    }
    const bool ok = ParseScenePack(&file, &scene);
    // A failed parse is not fatal here: whatever reached the scene is still printed, and the
    // status of 1 tells a script that the listing is incomplete.
    if (!ok)
        std::cout << "(the pack did not parse completely; showing what was read)\n";
    scenepack::Dump(scene, std::cout);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "build")
        return Build(argv[2], argv[3], "");
    // The option is recognised only after both paths; in another position it falls through to the
    // usage text.
    if (argc == 6 && std::string(argv[1]) == "build" && std::string(argv[4]) == "--files")
        return Build(argv[2], argv[3], argv[5]);
    if (argc == 3 && std::string(argv[1]) == "dump")
        return Dump(argv[2]);
    return Usage();
}
