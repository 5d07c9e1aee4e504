// Device-state dump.
#include "Graphics/DeviceStateDump.h"

#include "Graphics/RenderStateManager.h"
#include "Utils/Numeric.h"

#include <d3dx9.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Selects how a raw DWORD becomes text: Flag as True or False, Hex as eight digits, Float by
// reading the same 32 bits as a float, Table by looking the number up in a Words map. Spell
// carries this out for render states and texture stage states alike.
enum class Kind { Flag, Hex, Float, Table };

using Words = std::map<DWORD, const char*>;

// In this and the following tables the keys are numeric values of Direct3D 9 enumerations, so the
// API fixes them; only the words are free to change, and they appear in the dump as written.
const Words kFill = {{1, "Point"}, {2, "WireFrame"}, {3, "Solid"}};
const Words kShade = {{1, "Flat"}, {2, "Gouraud"}, {3, "Phong"}};
const Words kBlend = {{1, "Zero"},         {2, "One"},          {3, "SrcColor"},    {4, "InvSrcColor"},
                      {5, "SrcAlpha"},     {6, "InvSrcAlpha"},  {7, "DestAlpha"},   {8, "InvDestAlpha"},
                      {9, "DestColor"},    {10, "InvDestColor"}, {11, "SrcAlphaSat"}, {12, "BothSrcAlpha"},
                      {13, "BothInvSrcAlpha"}};
// Direct3D defines these modes by winding: 2 culls clockwise triangles and 3 counter-clockwise
// ones. Front and Back hold for the usual convention that front faces are clockwise.
const Words kCull = {{1, "None"}, {2, "Front"}, {3, "Back"}};
const Words kCmp = {{1, "Never"},   {2, "Less"},     {3, "Equal"},        {4, "LessEqual"},
                    {5, "Greater"}, {6, "NotEqual"}, {7, "GreaterEqual"}, {8, "Always"}};
const Words kFog = {{0, "None"}, {1, "Exp"}, {2, "Exp2"}, {3, "Linear"}};
const Words kStencilOp = {{1, "Keep"},    {2, "Zero"},    {3, "Replace"}, {4, "IncrSat"},
                          {5, "DecrSat"}, {6, "Invert"}, {7, "Incr"},    {8, "Decr"}};
const Words kMaterialSource = {{0, "Material"}, {1, "Diffuse"}, {2, "Specular"}};
// The keys jump from 3 to 255, one reason for a map here rather than an array indexed by value.
const Words kVertexBlend = {{0, "Disable"},   {1, "1Weights"},  {2, "2Weights"},
                            {3, "3Weights"}, {255, "Tweening"}, {256, "0Weights"}};
const Words kPatchEdge = {{0, "Discrete"}, {1, "Continuous"}};
const Words kBlendOp = {{1, "Add"}, {2, "Subtract"}, {3, "RevSubtract"}, {4, "Min"}, {5, "Max"}};

// One known render state. When kind is Table, words must be set, because Spell dereferences it
// without a check; the other kinds leave it null. The entry points at a map and does not copy it,
// so the map must live as long as the list.
struct RenderStateInfo {
    DWORD state;
    const char* name;
    Kind kind;
    const Words* words;
};

// Built once, on the first call, then shared by the name and value lookups and by the dump. The
// order of entries is the order of lines in RenderStates.txt, and adding an entry here extends
// both the lookups and the file.
const std::vector<RenderStateInfo>& RenderStates()
{
    static const std::vector<RenderStateInfo> list = [] {
        std::vector<RenderStateInfo> l = {
            {7, "ZEnable", Kind::Flag, nullptr},
            {8, "FillMode", Kind::Table, &kFill},
            {9, "ShadeMode", Kind::Table, &kShade},
            {14, "ZWriteEnable", Kind::Flag, nullptr},
            {15, "AlphaTestEnable", Kind::Flag, nullptr},
            {16, "LastPixel", Kind::Flag, nullptr},
            {19, "SrcBlend", Kind::Table, &kBlend},
            {20, "DestBlend", Kind::Table, &kBlend},
            {22, "CullMode", Kind::Table, &kCull},
            {23, "ZFunc", Kind::Table, &kCmp},
            {24, "AlphaRef", Kind::Hex, nullptr},
            {25, "AlphaFunc", Kind::Table, &kCmp},
            {26, "DitherEnable", Kind::Flag, nullptr},
            {27, "AlphaBlendEnable", Kind::Flag, nullptr},
            {28, "FogEnable", Kind::Flag, nullptr},
            {29, "SpecularEnable", Kind::Flag, nullptr},
            {34, "FogColor", Kind::Hex, nullptr},
            {35, "FogTableMode", Kind::Table, &kFog},
            {36, "FogStart", Kind::Float, nullptr},
            {37, "FogEnd", Kind::Float, nullptr},
            {38, "FogDensity", Kind::Float, nullptr},
            {195, "DepthBias", Kind::Hex, nullptr},
            {48, "RangeFogEnable", Kind::Flag, nullptr},
            {52, "StencilEnable", Kind::Flag, nullptr},
            {53, "StencilFail", Kind::Table, &kStencilOp},
            {54, "StencilZFail", Kind::Table, &kStencilOp},
            {55, "StencilPass", Kind::Table, &kStencilOp},
            {56, "StencilFunc", Kind::Table, &kCmp},
            {57, "StencilRef", Kind::Hex, nullptr},
            {58, "StencilMask", Kind::Hex, nullptr},
            {59, "StencilWriteMask", Kind::Hex, nullptr},
            {60, "TextureFactor", Kind::Hex, nullptr},
        };
        // The list keeps these pointers, which is fine because string literals live as long as the
        // program.
        static const char* const wraps[8] = {"Wrap0", "Wrap1", "Wrap2", "Wrap3",
                                             "Wrap4", "Wrap5", "Wrap6", "Wrap7"};
        // The wrap states have consecutive numbers, 128 to 135, so i = 3 gives state 131, "Wrap3".
        // They are added between the two literal lists to come just before state 136 in the dump.
        for (DWORD i = 0; i < 8; ++i)
            l.push_back({128 + i, wraps[i], Kind::Hex, nullptr});
        const std::vector<RenderStateInfo> rest = {
            {136, "Clipping", Kind::Flag, nullptr},
            {137, "Lighting", Kind::Flag, nullptr},
            {139, "Ambient", Kind::Hex, nullptr},
            {140, "FogVertexMode", Kind::Table, &kFog},
            {141, "ColorVertex", Kind::Flag, nullptr},
            {142, "LocalViewer", Kind::Flag, nullptr},
            {143, "NormalizeNormals", Kind::Flag, nullptr},
            {145, "DiffuseMaterialSource", Kind::Table, &kMaterialSource},
            {146, "SpecularMaterialSource", Kind::Table, &kMaterialSource},
            {147, "AmbientMaterialSource", Kind::Table, &kMaterialSource},
            {148, "EmissiveMaterialSource", Kind::Table, &kMaterialSource},
            {151, "VertexBlend", Kind::Table, &kVertexBlend},
            {152, "ClipPlaneEnable", Kind::Flag, nullptr},
            {154, "PointSize", Kind::Float, nullptr},
            {155, "PointSizeMin", Kind::Float, nullptr},
            {156, "PointSpriteEnable", Kind::Flag, nullptr},
            {157, "PointScaleEnable", Kind::Flag, nullptr},
            {158, "PointScaleA", Kind::Float, nullptr},
            {159, "PointScaleB", Kind::Float, nullptr},
            {160, "PointScaleC", Kind::Float, nullptr},
            {161, "MultisampleAntialias", Kind::Flag, nullptr},
            {162, "MustisampleMask", Kind::Hex, nullptr},
            {163, "PatchEdgeStyle", Kind::Table, &kPatchEdge},
            {165, "DebugMonitorToken", Kind::Flag, nullptr},
            {166, "PointSizeMax", Kind::Float, nullptr},
            {167, "IndexedVertexBlendEnable", Kind::Flag, nullptr},
            {168, "ColorWriteEnable", Kind::Flag, nullptr},
            {170, "TweenFactor", Kind::Float, nullptr},
            {171, "BlendOp", Kind::Table, &kBlendOp},
        };
        l.insert(l.end(), rest.begin(), rest.end());
        return l;
    }();
    return list;
}

// Linear search that returns null for a number not in the list; the public functions turn that
// into "Undefined: n". The pointer stays valid because the static list is not changed once built.
const RenderStateInfo* FindRenderState(DWORD state)
{
    for (const RenderStateInfo& info : RenderStates())
        if (info.state == state)
            return &info;
    return nullptr;
}

// Declared separately because GCC does not accept the attribute in this position on a definition.
// It makes the compiler check the arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // vsnprintf cuts longer results at 255 characters and still terminates them. The widest
    // numeric rows fit: a finite float under %f takes at most 47 characters, so four take 188 plus
    // separators.
    char buffer[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    return buffer;
}

// Direct3D passes float states as a DWORD holding the float's bits, so the bits are copied, not
// converted. 0x3F800000 gives "1.000000"; a numeric conversion would give 1065353216. memcpy does
// this without breaking the aliasing rules.
std::string FloatBitsText(DWORD value)
{
    float f;
    std::memcpy(&f, &value, 4);
    return Format("%f", static_cast<double>(f));
}

// Matches the whole value and returns an empty string when the table has no such key: fill mode 3
// gives "Solid", 9 gives nothing, and its dump line then ends after the equals sign.
std::string Word(const Words& words, DWORD value)
{
    auto it = words.find(value);
    return it == words.end() ? std::string() : std::string(it->second);
}

// Shared by both value functions. The words pointer is read for Table only, so null is fine with
// the other kinds.
std::string Spell(Kind kind, const Words* words, DWORD value)
{
    switch (kind) {
    case Kind::Flag:
        return value ? "True" : "False";
    case Kind::Hex:
        return Format("0x%08x", value);
    case Kind::Float:
        return FloatBitsText(value);
    case Kind::Table:
        return Word(*words, value);
    }
    // Reached only by a value outside the four enumerators; it gives that path a return value.
    return std::string();
}

const Words kTextureOp = {{1, "Disable"},
                          {2, "SelectArg1"},
                          {3, "SelectArg2"},
                          {4, "Modulate"},
                          {5, "Modulate2x"},
                          {6, "Modulate4x"},
                          {7, "Add"},
                          {8, "AddSigned"},
                          {9, "AddSigned2x"},
                          {10, "Subtract"},
                          {11, "AddSmooth"},
                          {12, "BlendDiffuseAlpha"},
                          {13, "BlendTextureAlpha"},
                          {14, "BlendFactorAlpha"},
                          {15, "BlendTextureAlphaPM"},
                          {16, "BlendCurrentAlpha"},
                          {17, "Premodulate"},
                          {18, "ModulateAlpha_AddColor"},
                          {19, "ModulateAlpha_AddAlpha"},
                          {20, "ModulateInvAlpha_AddColor"},
                          {21, "ModulateInvColor_AddAlpha"},
                          {22, "BumpenvMap"},
                          {23, "BumpenvMapLuminance"},
                          {24, "DotProduct3"},
                          {25, "MultiplyAdd"},
                          {26, "Lerp"}};
const Words kArgument = {{0, "Diffuse"},     {1, "Current"},     {2, "Texture"},
                         {3, "TFactor"},     {4, "Specular"},    {5, "Temp"},
                         {15, "SelectMask"}, {16, "Complement"}, {32, "AlphaReplicate"}};
const Words kTransformFlags = {{0, "Disable"}, {1, "Count1"}, {2, "Count2"},
                               {3, "Count3"},  {4, "Count4"}, {256, "Projected"}};

// Same layout as RenderStateInfo and the same rule for words, but a separate numbering: 7 is
// BumpenvMat00 here and ZEnable among the render states. A number must therefore be looked up in
// the list it belongs to.
struct StageStateInfo {
    DWORD type;
    const char* name;
    Kind kind;
    const Words* words;
};

// Order here is the order of lines under every stage heading in TextureStageStates.txt. The dump
// walks the whole list once per stage, so a new entry adds eight lines to the file.
const std::vector<StageStateInfo>& StageStates()
{
    static const std::vector<StageStateInfo> list = {
        {1, "ColorOp", Kind::Table, &kTextureOp},
        {2, "ColorArg1", Kind::Table, &kArgument},
        {3, "ColorArg2", Kind::Table, &kArgument},
        {4, "AlphaOp", Kind::Table, &kTextureOp},
        {5, "AlphaArg1", Kind::Table, &kArgument},
        {6, "AlphaArg2", Kind::Table, &kArgument},
        {7, "BumpenvMat00", Kind::Float, nullptr},
        {8, "BumpenvMat01", Kind::Float, nullptr},
        {9, "BumpenvMat10", Kind::Float, nullptr},
        {10, "BumpenvMat11", Kind::Float, nullptr},
        {11, "TexcoordIndex", Kind::Hex, nullptr},
        {22, "BumpenvScale", Kind::Float, nullptr},
        {23, "BumpenvLoffSet", Kind::Float, nullptr},
        {24, "TextureTransformFlags", Kind::Table, &kTransformFlags},
        {26, "ColorArg0", Kind::Table, &kArgument},
        {27, "AlphaArg0", Kind::Table, &kArgument},
        {28, "ResultArg", Kind::Table, &kArgument},
    };
    return list;
}

const StageStateInfo* FindStageState(DWORD type)
{
    for (const StageStateInfo& info : StageStates())
        if (info.type == type)
            return &info;
    return nullptr;
}

// Adds the separator itself, so the folder is expected without a trailing backslash.
std::string Path(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

// Text mode: every line ends with CR LF, as the dump files always have.
class TextFile {
public:
    // Binary mode keeps the runtime from translating line ends, which Write does itself. Opening
    // with "wb" also empties a file left by an earlier dump.
    explicit TextFile(const std::string& path) : m_File(w32_fopen(path.c_str(), "wb")) {}
    ~TextFile()
    {
        if (m_File)
            fclose(m_File);
    }
    // Test this before calling Write, which uses the handle unchecked; it is false when the file
    // could not be opened.
    explicit operator bool() const { return m_File != nullptr; }
    // Expects bare \n in the text: a \r\n passed in would come out as \r\r\n.
    void Write(const std::string& text)
    {
        for (char c : text) {
            if (c == '\n')
                fputc('\r', m_File);
            fputc(c, m_File);
        }
    }

private:
    FILE* m_File;
};

// Writes four rows of four numbers, with a space after each number, the last in a row included. A
// null pointer is written as a zero matrix, so a heading is still followed by four rows and the
// layout of the file stays the same.
void WriteMatrix(TextFile& file, const D3DMATRIX* m)
{
    D3DMATRIX zero{};
    if (!m)
        m = &zero;
    for (int r = 0; r < 4; ++r) {
        std::string line;
        for (int c = 0; c < 4; ++c)
            line += Format("%f ", static_cast<double>(m->m[r][c]));
        file.Write(line + "\n");
    }
}

}  // namespace

// The number is kept in the text for an unlisted state, for example "Undefined: 200", so such
// states can still be told apart.
std::string RenderStateName(DWORD state)
{
    const RenderStateInfo* info = FindRenderState(state);
    return info ? std::string(info->name) : Format("Undefined: %u", state);
}

// The state decides how the value is read: state 22 with 3 gives "Back", 27 with 1 gives "True",
// 24 with 128 gives "0x00000080". For an unlisted state the text carries the state number, not the
// value.
std::string RenderStateValueText(DWORD state, DWORD value)
{
    const RenderStateInfo* info = FindRenderState(state);
    return info ? Spell(info->kind, info->words, value) : Format("Undefined: %u", state);
}

std::string TextureStageStateName(DWORD type)
{
    const StageStateInfo* info = FindStageState(type);
    return info ? std::string(info->name) : Format("Undefined: %u", type);
}

std::string TextureStageStateValueText(DWORD type, DWORD value)
{
    const StageStateInfo* info = FindStageState(type);
    return info ? Spell(info->kind, info->words, value) : Format("Undefined: %u", type);
}

std::string SamplerStateName(DWORD type)
{
    static const char* const names[] = {"AddressU",  "AddressV",  "AddressW",      "BorderColor", "MagFilter",
                                        "MinFilter", "MipFilter", "MipMapLodBias", "MaxMipLevel", "MaxAnisotropy"};
    // Sampler state numbers start at 1, hence the subtraction: type 5 reads index 4, "MagFilter".
    // The range test keeps 0 and anything above 10 away from the array.
    return type >= 1 && type <= 10 ? std::string(names[type - 1]) : Format("Undefined: %u", type);
}

// Needs no info list because the types fall into a few groups: 1 to 3 are address modes, 5 to 7
// filters, 8 a float bias stored as bits, and 4, 9 and 10 plain hex. Type 1 with value 3 gives
// "Clamp", type 6 with 2 gives "Linear".
std::string SamplerStateValueText(DWORD type, DWORD value)
{
    static const Words address = {{1, "Wrap"}, {2, "Mirror"}, {3, "Clamp"}, {4, "Border"}, {5, "MirrorOnce"}};
    static const Words filter = {{0, "None"}, {1, "Point"}, {2, "Linear"}, {3, "Anisotropic"}};
    switch (type) {
    case 1:
    case 2:
    case 3:
        return Word(address, value);
    case 5:
    case 6:
    case 7:
        return Word(filter, value);
    case 8:
        return FloatBitsText(value);
    case 4:
    case 9:
    case 10:
        return Format("0x%08x", value);
    default:
        return Format("Undefined: %u", type);
    }
}

// Direct3D numbers the texture transforms from 16 and the world matrices from 256, so 18 gives
// "Texture2" and 258 gives "World2". Unlike the other name functions, this one leaves the number
// out of the text for an unknown type.
std::string TransformStateName(DWORD type)
{
    if (type == 2)
        return "View";
    if (type == 3)
        return "Projection";
    if (type >= 16 && type <= 23)
        return Format("Texture%u", type - 16);
    if (type == 256)
        return "World";
    if (type >= 257 && type <= 259)
        return Format("World%u", type - 256);
    return "Undefined";
}

// One line per row, with commas between the numbers and a bare \n at the end. WriteMatrix uses
// another layout for the dump file, so a change to one does not carry over to the other.
std::string MatrixToText(const D3DMATRIX& m)
{
    std::string out;
    for (int r = 0; r < 4; ++r)
        out += Format("%f, %f, %f, %f\n", static_cast<double>(m.m[r][0]), static_cast<double>(m.m[r][1]),
                      static_cast<double>(m.m[r][2]), static_cast<double>(m.m[r][3]));
    return out;
}

DWORD GetRenderStateValue(IDirect3DDevice9* device, D3DRENDERSTATETYPE state)
{
    // The result of the call below is ignored; starting from 0 gives a defined value if the call
    // fails without writing one.
    DWORD value = 0;
    device->GetRenderState(state, &value);
    return value;
}

DWORD GetTextureStageStateValue(IDirect3DDevice9* device, DWORD stage, D3DTEXTURESTAGESTATETYPE type)
{
    DWORD value = 0;
    device->GetTextureStageState(stage, type, &value);
    return value;
}

// Reads the live value from the device and spells it by the state's kind; DumpDeviceState writes
// one such text per listed state.
std::string CurrentRenderStateText(IDirect3DDevice9* device, D3DRENDERSTATETYPE state)
{
    return RenderStateValueText(state, GetRenderStateValue(device, state));
}

std::string CurrentTextureStageStateText(IDirect3DDevice9* device, DWORD stage, D3DTEXTURESTAGESTATETYPE type)
{
    return TextureStageStateValueText(type, GetTextureStageStateValue(device, stage, type));
}

// The null palette and rectangle make D3DX save the entire surface. The result goes back to the
// caller; DumpDeviceState ignores it, so one image that cannot be saved does not stop the rest.
HRESULT SaveSurfaceBmp(IDirect3DSurface9* surface, const std::string& path)
{
    return D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface, nullptr, nullptr);
}

// Writes text files and texture images into the folder. States, textures, material and shaders are
// queried from the device, while matrices come from the render-state manager's own record. Without
// a device it returns before creating anything. Parts are independent: a file that cannot be
// opened is skipped and the dump goes on.
void DumpDeviceState(const std::string& folder)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    IDirect3DDevice9* device = rsm->GetDevice();
    if (!device)
        return;
    // The result is ignored because the call also fails when the folder already exists, which is
    // fine here. It creates only the last folder of the path, so the parent must exist.
    CreateDirectoryA(folder.c_str(), nullptr);

    // Declaring the file inside the if limits its life to that statement, so it is flushed and
    // closed before the next part starts.
    if (TextFile file(Path(folder, "RenderStates.txt")); file)
        for (const RenderStateInfo& info : RenderStates())
            file.Write(Format("%s = %s\n", info.name,
                              CurrentRenderStateText(device, static_cast<D3DRENDERSTATETYPE>(info.state)).c_str()));

    // Covers stages 0 to 7, whether or not a texture is bound, so the file has the same set of
    // lines in every dump.
    if (TextFile file(Path(folder, "TextureStageStates.txt")); file)
        for (DWORD stage = 0; stage < 8; ++stage) {
            file.Write(Format("Stage: %u\n", stage));
            for (const StageStateInfo& info : StageStates())
                file.Write(Format(
                    "\t%s = %s\n", info.name,
                    CurrentTextureStageStateText(device, stage, static_cast<D3DTEXTURESTAGESTATETYPE>(info.type))
                        .c_str()));
        }

    if (TextFile file(Path(folder, "Matrices.txt")); file) {
        file.Write("World:\n");
        WriteMatrix(file, rsm->GetTransformPtr(D3DTS_WORLD));
        file.Write("View:\n");
        WriteMatrix(file, rsm->GetTransformPtr(D3DTS_VIEW));
        file.Write("Projections:\n");
        WriteMatrix(file, rsm->GetTransformPtr(D3DTS_PROJECTION));
        for (int i = 0; i < 8; ++i) {
            file.Write(Format("Texture%02i:\n", i));
            // The texture transforms are consecutive enumerators, so adding i selects the stage: i
            // = 3 goes under the heading "Texture03:".
            WriteMatrix(file, rsm->GetTransformPtr(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i)));
        }
    }

    // Must stay in the order of D3DCUBEMAP_FACES, +X, -X, +Y, -Y, +Z, -Z, because the same index
    // selects the face and names its file.
    static const char* const faces[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
    for (DWORD stage = 0; stage < 8; ++stage) {
        IDirect3DBaseTexture9* base = nullptr;
        // Ends the loop at the first stage without a texture: with stages 0, 1 and 3 bound, only 0
        // and 1 are saved.
        if (FAILED(device->GetTexture(stage, &base)) || !base)
            break;
        const D3DRESOURCETYPE type = base->GetType();
        const DWORD levels = base->GetLevelCount();
        // The resource type has to be checked before the downcast, since GetTexture returns only
        // the base interface. Volume textures match neither branch and are just released.
        if (type == D3DRTYPE_TEXTURE) {
            auto* texture = static_cast<IDirect3DTexture9*>(base);
            for (DWORD level = 0; level < levels; ++level) {
                IDirect3DSurface9* surface = nullptr;
                if (SUCCEEDED(texture->GetSurfaceLevel(level, &surface)) && surface) {
                    // Named by stage, then mip level: level 2 of stage 0 becomes Texture_0_2.bmp.
                    // GetSurfaceLevel added a reference, so the surface is released after saving.
                    SaveSurfaceBmp(surface, Path(folder, Format("Texture_%u_%u.bmp", stage, level)));
                    surface->Release();
                }
            }
        } else if (type == D3DRTYPE_CUBETEXTURE) {
            auto* cube = static_cast<IDirect3DCubeTexture9*>(base);
            for (DWORD level = 0; level < levels; ++level)
                for (int face = 0; face < 6; ++face) {
                    IDirect3DSurface9* surface = nullptr;
                    if (SUCCEEDED(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &surface)) &&
                        surface) {
                        // The face stands between stage and level, as in Texture_0_PosX_0.bmp,
                        // which keeps the six images of a level from overwriting each other.
                        SaveSurfaceBmp(surface, Path(folder, Format("Texture_%u_%s_%u.bmp", stage, faces[face], level)));
                        surface->Release();
                    }
                }
        }
        // Gives back the reference GetTexture added. Without it each dump would keep the texture
        // alive, and a leftover reference to a default-pool texture makes a later device reset
        // fail.
        base->Release();
    }

    if (TextFile file(Path(folder, "Material.txt")); file) {
        // Zeroed first because the result of GetMaterial is not checked; if it fails without
        // writing, the file shows zeros instead of stack contents.
        D3DMATERIAL9 m{};
        device->GetMaterial(&m);
        auto colour = [&](const char* name, const D3DCOLORVALUE& c) {
            file.Write(Format("%s: R:%f G:%f B:%f A:%f\n", name, double(c.r), double(c.g), double(c.b), double(c.a)));
        };
        colour("Ambient", m.Ambient);
        colour("Diffuse", m.Diffuse);
        colour("Emissive", m.Emissive);
        colour("Specular", m.Specular);
        file.Write(Format("Power: %f\n", double(m.Power)));
    }

    if (TextFile file(Path(folder, "Shaders.txt")); file) {
        // Null means that no shader is set and the fixed-function pipeline is in use for that
        // part. Only the addresses are written, enough to tell whether two dumps in one run had
        // the same shader objects bound. Both getters add a reference, hence the releases below.
        IDirect3DVertexShader9* vs = nullptr;
        IDirect3DPixelShader9* ps = nullptr;
        device->GetVertexShader(&vs);
        device->GetPixelShader(&ps);
        file.Write(Format("VertexShader: 0x%p\n", static_cast<void*>(vs)));
        file.Write(Format("PixelShader: 0x%p\n", static_cast<void*>(ps)));
        if (vs)
            vs->Release();
        if (ps)
            ps->Release();
    }
}
