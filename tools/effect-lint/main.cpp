// effect-lint FILE...: reads each effect file as the engine does (meta
// effects run their Lua blocks first, with every material variable 0),
// builds its shaders on a device without drawing, and prints the effect, its
// techniques, passes and variables, and every message met. Exit status: 0
// when no file gave a message, 1 when some did, 2 when a file could not be
// read or holds no effect.
#include "Effects/EffectManager.h"
#include "Effects/EffectParser.h"
#include "Graphics/RenderStateManager.h"
#include "Storage/Storage.h"

#include <d3d9.h>
#include <d3d9_test.h>
#include <windows.h>

#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The enum value itself is the index, so the table must keep the order of EffectVariableKind: a
// kind of 3 prints "matrix".
const char* KindName(EffectVariableKind kind)
{
    static const char* const kNames[] = {"undefined", "dword",        "vector",      "matrix",
                                         "texture",   "matrix array", "vector array"};
    // The bounds test comes before the lookup, so a kind outside 0 to 6 prints "?" instead of
    // reading past the table.
    return kind >= 0 && kind <= 6 ? kNames[kind] : "?";
}

void PrintMessages(const std::vector<std::string>& messages)
{
    for (const std::string& message : messages) {
        std::string text = message;
        // Trailing newlines are cut from a copy because printf adds its own; a message of only
        // newlines still prints as an empty one.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        std::printf("  message: %s\n", text.c_str());
    }
}

void PrintEffect(Effect& effect)
{
    std::printf("effect \"%s\"\n", effect.GetName().c_str());
    // The separator is printed only with a type, so a condition without one shows the bare texture
    // name.
    for (const ConditionTexture& c : effect.GetConditionTextures())
        std::printf("  condition %s%s%s\n", c.textureName.c_str(), c.type.empty() ? "" : " : ", c.type.c_str());
    for (int t = 0; t < effect.GetTechniqueCount(); ++t) {
        Technique& technique = effect.GetTechnique(t);
        std::printf("  technique \"%s\" (%d passes)\n", technique.GetName().c_str(), technique.GetPassCount());
        for (int p = 0; p < technique.GetPassCount(); ++p) {
            const EffectPass& pass = technique.GetPass(p);
            std::printf("    pass %d: %zu render states, %zu stage states, %zu sampler states, %zu textures, "
                        "%zu transforms, %zu vertex constants, %zu pixel constants, %zu vertex shaders, "
                        "%zu pixel shaders\n",
                        p, pass.GetRenderStates().size(), pass.GetTextureStageStates().size(),
                        pass.GetSamplerStates().size(), pass.GetTextures().size(), pass.GetTransforms().size(),
                        pass.GetVertexShaderConstants().size(), pass.GetPixelShaderConstants().size(),
                        pass.GetVertexShaderVariants().size(), pass.GetPixelShaderVariants().size());
        }
        // Sorting by name gives the same listing whatever order the technique's container has, so
        // two runs can be compared. The map holds pointers, so the entries must stay in place
        // until the second loop ends.
        std::map<std::string, const TechniqueVariableEntry*> sorted;
        for (const auto& [name, entry] : technique.GetVariables())
            sorted[name] = &entry;
        for (const auto& [name, entry] : sorted) {
            // An entry may have no variable behind it; it is still listed, with "-" for its kind.
            std::printf("    variable %s: %s", name.c_str(), entry->variable ? KindName(entry->variable->GetKind()) : "-");
            // Indexing the literal turns the slot number into its letter: text in components[2]
            // prints as " z=...". Empty slots are left out.
            for (int i = 0; i < 4; ++i)
                if (!entry->components[i].empty())
                    std::printf(" %c=%s", "xyzw"[i], entry->components[i].c_str());
            std::printf("\n");
        }
    }
}

// 0: clean, 1: messages, 2: unreadable or no effect.
int Lint(const std::string& path, CLuaState& lua)
{
    // Binary mode hands the parser the bytes as stored, without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::printf("%s: cannot read\n", path.c_str());
        return 2;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    std::printf("%s:\n", path.c_str());
    int status = 0;
    // This effect only serves to expand the meta text. The result is parsed into the separate
    // object below, so the printed effect comes from the final text alone.
    Effect effect;
    // The Lua state is attached before the source text is set and before Update runs.
    effect.GetMetaText().SetLuaState(&lua);
    // Only when this returns true does the output replace the file's text; otherwise the parser
    // gets the text as it was read.
    if (effect.SetSourceText(text.data(), text.size())) {
        // The names returned are reported for information and leave the status at 0: a file whose
        // only remark is one of these lines still counts as clean.
        const std::set<std::string> missing = effect.GetMetaText().Update(nullptr);
        for (const std::string& name : missing)
            std::printf("  meta variable %s read as 0\n", name.c_str());
        text = effect.GetMetaText().GetOutput();
    }
    Effect built;
    EffectParser parser;
    // Without an effect there is nothing to list, so the function leaves here with 2 before the
    // printing steps.
    if (!parser.Parse(text.data(), text.size(), &built)) {
        std::printf("  no Effect element\n");
        return 2;
    }
    PrintEffect(built);
    PrintMessages(parser.GetMessages());
    // The status follows the parser's messages alone, whatever PrintEffect has listed.
    if (!parser.GetMessages().empty())
        status = 1;
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    static const char kUsage[] = "usage: effect-lint FILE...\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Any argument that starts with "--" is refused, even among valid file names, and so is
    // "--help" when it is not alone.
    bool wrong = argc < 2;
    for (int i = 1; i < argc; ++i)
        wrong |= std::strncmp(argv[i], "--", 2) == 0;
    if (wrong) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Shaders are built on a device that draws nothing, so no display is needed.
    d3d9_test::SetBackend("null");
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* device = nullptr;
    if (d3d) {
        // The back buffer is never drawn to, so a tiny one will do; the desktop window stands in
        // for a window of the tool's own.
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.hDeviceWindow = GetDesktopWindow();
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                          &device);
    }
    // One test covers both failures, since device stays null when Direct3DCreate9 gives nothing.
    if (!device) {
        std::fprintf(stderr, "effect-lint: no Direct3D device\n");
        return 2;
    }
    // The render state manager gets the device before the first file is parsed, and keeps it for
    // all files.
    CRenderStateManager::Instance()->Init(device);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        // Modules that meta effects require come from the file's directory.
        Storage::CDiskStorage storage;
        // A bare file name has no parent path, so the current directory becomes the root: "a/b.fx"
        // gives "a", "b.fx" gives ".".
        storage.SetRootDirectory(path.has_parent_path() ? path.parent_path().c_str() : ".");
        int result;
        {
            // Each file gets its own manager, whose Lua state is used only inside this block. The
            // storage is declared outside it, so it outlives the manager that points to it.
            EffectManager manager(&storage);
            result = Lint(argv[i], manager.GetLuaState());
        }
        // The worst result wins and later files are still read: results 1, 2 and 0 end as 2.
        status = std::max(status, result);
    }
    // Teardown runs in reverse: the manager that was given the device goes first, then the device,
    // then the Direct3D object.
    DeleteRenderStateManager(CRenderStateManager::Instance());
    device->Release();
    d3d->Release();
    return status;
}
