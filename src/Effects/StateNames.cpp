/*
 * Turns the names and values written in an effect text into the numbers Direct3D 9 takes for
 * render, texture stage and sampler states, transforms and vertex elements. A caller first
 * resolves a state name to its number, then hands that number to the matching value function,
 * whose switch picks a name table or a number reader for the text. Failure shows in the expected
 * string, which receives a description of the accepted input, while the result is 0. Since 0 is
 * also a valid result in several tables, callers need to pass expected in empty and test it
 * afterwards. Apart from the constant tables no state is kept.
 */
#include "Effects/StateNames.h"

#include <d3d9.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace {

using Table = std::map<std::string, int>;

// Changes only a to z, so the result does not depend on the C locale; digits, "|" and spaces pass
// through unchanged. Names are therefore matched without regard to case, but a stray space still
// makes them differ.
std::string Upper(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return result;
}

// Shared by the name functions and, through Enum, by the enumerated values. On a miss it returns 0
// and appends every key of the table to expected. With kCull and the text "front" the result is 0
// and the list "CCW, CW, NONE", in alphabetical order because std::map sorts its keys.
int Lookup(const Table& table, const std::string& name, std::string& expected)
{
    // Only the searched name is converted, so table keys must be written in upper case; a key with
    // a lower-case letter could not be found.
    const auto it = table.find(Upper(name));
    if (it != table.end())
        return it->second;
    std::string list;
    for (const auto& entry : table) {
        if (!list.empty())
            list += ", ";
        list += entry.first;
    }
    // Appended, not assigned: text already in expected stays in front of the list. TEXCOORDINDEX
    // relies on a fresh string for this reason.
    expected += list;
    return 0;
}

// The numbers are the D3DRS_ values that ParseRenderStateValue switches on, so a new entry here
// also needs a case there. Without one its value text would be ignored and 0 returned with no
// message. No entry has the number 0, so for this table 0 means the name is unknown.
const Table& RenderStates()
{
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid.
    static const Table table = {
        {"ZENABLE", 7}, {"FILLMODE", 8}, {"SHADEMODE", 9}, {"ZWRITEENABLE", 14}, {"ALPHATESTENABLE", 15},
        {"LASTPIXEL", 16}, {"SRCBLEND", 19}, {"DESTBLEND", 20}, {"CULLMODE", 22}, {"ZFUNC", 23},
        {"ALPHAREF", 24}, {"ALPHAFUNC", 25}, {"DITHERENABLE", 26}, {"ALPHABLENDENABLE", 27}, {"FOGENABLE", 28},
        {"SPECULARENABLE", 29}, {"FOGCOLOR", 34}, {"FOGTABLEMODE", 35}, {"FOGSTART", 36}, {"FOGEND", 37},
        {"FOGDENSITY", 38}, {"RANGEFOGENABLE", 48}, {"STENCILENABLE", 52}, {"STENCILFAIL", 53},
        {"STENCILZFAIL", 54}, {"STENCILPASS", 55}, {"STENCILFUNC", 56}, {"STENCILREF", 57}, {"STENCILMASK", 58},
        {"STENCILWRITEMASK", 59}, {"TEXTUREFACTOR", 60}, {"WRAP0", 128}, {"WRAP1", 129}, {"WRAP2", 130},
        {"WRAP3", 131}, {"WRAP4", 132}, {"WRAP5", 133}, {"WRAP6", 134}, {"WRAP7", 135}, {"CLIPPING", 136},
        {"LIGHTING", 137}, {"AMBIENT", 139}, {"FOGVERTEXMODE", 140}, {"COLORVERTEX", 141}, {"LOCALVIEWER", 142},
        {"NORMALIZENORMALS", 143}, {"DIFFUSEMATERIALSOURCE", 145}, {"SPECULARMATERIALSOURCE", 146},
        {"AMBIENTMATERIALSOURCE", 147}, {"EMISSIVEMATERIALSOURCE", 148}, {"VERTEXBLEND", 151},
        {"CLIPPLANEENABLE", 152}, {"POINTSIZE", 154}, {"POINTSIZEMIN", 155}, {"POINTSPRITEENABLE", 156},
        {"POINTSCALEENABLE", 157}, {"POINTSCALEA", 158}, {"POINTSCALEB", 159}, {"POINTSCALEC", 160},
        {"MULTISAMPLEANTIALIAS", 161}, {"MULTISAMPLEMASK", 162}, {"PATCHEDGESTYLE", 163},
        {"DEBUGMONITORTOKEN", 165}, {"POINTSIZEMAX", 166}, {"INDEXEDVERTEXBLENDENABLE", 167},
        {"COLORWRITEENABLE", 168}, {"TWEENFACTOR", 170}, {"BLENDOP", 171}, {"DEPTHBIAS", 195},
    };
    return table;
}

// Numbers are the D3DTSS_ values; each entry has its case in ParseTextureStageValue, and a new one
// needs one too.
const Table& StageStates()
{
    static const Table table = {
        {"COLOROP", 1}, {"COLORARG1", 2}, {"COLORARG2", 3}, {"ALPHAOP", 4}, {"ALPHAARG1", 5}, {"ALPHAARG2", 6},
        {"BUMPENVMAT00", 7}, {"BUMPENVMAT01", 8}, {"BUMPENVMAT10", 9}, {"BUMPENVMAT11", 10},
        {"TEXCOORDINDEX", 11}, {"BUMPENVLSCALE", 22}, {"BUMPENVLOFFSET", 23}, {"TEXTURETRANSFORMFLAGS", 24},
        {"COLORARG0", 26}, {"ALPHAARG0", 27}, {"RESULTARG", 28},
    };
    return table;
}

// Numbers are the D3DSAMP_ values handled by ParseSamplerStateValue. In Direct3D 9 these are set
// through a call of their own, apart from the texture stage states, hence the separate table.
const Table& SamplerStates()
{
    static const Table table = {
        {"ADDRESSU", 1}, {"ADDRESSV", 2}, {"ADDRESSW", 3}, {"BORDERCOLOR", 4}, {"MAGFILTER", 5},
        {"MINFILTER", 6}, {"MIPFILTER", 7}, {"MIPMAPLODBIAS", 8}, {"MAXMIPLEVEL", 9}, {"MAXANISOTROPY", 10},
    };
    return table;
}

// Texture matrices run from 16 for TEXTURE0 to 23 for TEXTURE7. World matrices have no name here,
// so "WORLD" yields 0 and the list of accepted names.
const Table& Transforms()
{
    static const Table table = {
        {"VIEW", 2}, {"PROJECTION", 3}, {"TEXTURE0", 16}, {"TEXTURE1", 17}, {"TEXTURE2", 18}, {"TEXTURE3", 19},
        {"TEXTURE4", 20}, {"TEXTURE5", 21}, {"TEXTURE6", 22}, {"TEXTURE7", 23},
    };
    return table;
}

// FLOAT1 is 0, the same number a miss returns, so only expected tells the two apart.
const Table& DeclTypes()
{
    static const Table table = {
        {"FLOAT1", 0}, {"FLOAT2", 1}, {"FLOAT3", 2}, {"FLOAT4", 3},
        {"COLOR", 4},  {"UBYTE4", 5}, {"SHORT2", 6}, {"SHORT4", 7},
    };
    return table;
}

// POSITION is 0, so here too a miss is recognised by expected and not by the number. The numbers
// are D3DDECLUSAGE values and have gaps: usages without an entry are refused by name.
const Table& DeclUsages()
{
    static const Table table = {
        {"POSITION", 0}, {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2}, {"NORMAL", 3},
        {"TEXCOORD", 5}, {"TANGENT", 6},     {"BINORMAL", 7},     {"COLOR", 10},
    };
    return table;
}

// Value enumerations.
const Table kZBuffer = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}};
const Table kFill = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
const Table kShade = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
const Table kBlend = {{"ZERO", 1},          {"ONE", 2},          {"SRCCOLOR", 3},      {"INVSRCCOLOR", 4},
                      {"SRCALPHA", 5},      {"INVSRCALPHA", 6},  {"DESTALPHA", 7},     {"INVDESTALPHA", 8},
                      {"DESTCOLOR", 9},     {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12},
                      {"BOTHINVSRCALPHA", 13}};
const Table kCull = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
const Table kCompare = {{"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},        {"LESSEQUAL", 4},
                        {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
const Table kFog = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
const Table kStencil = {{"KEEP", 1},   {"ZERO", 2},   {"REPLACE", 3}, {"INCRSAT", 4},
                        {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8}};
const Table kMaterialSource = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
const Table kVertexBlend = {{"DISABLE", 0},  {"1WEIGHTS", 1},  {"2WEIGHTS", 2},
                            {"3WEIGHTS", 3}, {"TWEENING", 255}, {"0WEIGHTS", 256}};
const Table kPatchEdge = {{"DISCRETE", 0}, {"CONTINUOUS", 1}};
// ENABLE is 0 and DISABLE is 1, the reverse of a truth value, so this state cannot be read with
// Truth.
const Table kDebugMonitor = {{"ENABLE", 0}, {"DISABLE", 1}};
const Table kBlendOp = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
const Table kTextureOp = {
    {"DISABLE", 1},           {"SELECTARG1", 2},
    {"SELECTARG2", 3},        {"MODULATE", 4},
    {"MODULATE2X", 5},        {"MODULATE4X", 6},
    {"ADD", 7},               {"ADDSIGNED", 8},
    {"ADDSIGNED2X", 9},       {"SUBTRACT", 10},
    {"ADDSMOOTH", 11},        {"BLENDDIFFUSEALPHA", 12},
    {"BLENDTEXTUREALPHA", 13}, {"BLENDFACTORALPHA", 14},
    {"BLENDTEXTUREALPHAPM", 15}, {"BLENDCURRENTALPHA", 16},
    {"PREMODULATE", 17},      {"MODULATEALPHAADDCOLOR", 18},
    {"MODULATECOLORADDALPHA", 19}, {"MODULATEINVALPHAADDCOLOR", 20},
    {"MODULATEINVCOLORADDALPHA", 21}, {"BUMPENVMAP", 22},
    {"BUMPENVMAPLUMINANCE", 23}, {"DOTPRODUCT3", 24},
    {"MULTIPLYADD", 25},      {"LERP", 26},
};
// Shared by the colour, alpha and result arguments. The text must be one whole key; modifiers
// cannot be joined to it with "|".
const Table kTextureArg = {{"DIFFUSE", 0},  {"CURRENT", 1}, {"TEXTURE", 2},    {"TFACTOR", 3},
                           {"SPECULAR", 4}, {"TEMP", 5},    {"SELECTMASK", 15}};
const Table kTexCoordGen = {{"CAMERASPACENORMAL", 0x10000},
                            {"CAMERASPACEPOSITION", 0x20000},
                            {"CAMERASPACEREFLECTIONVECTOR", 0x30000}};
// Combinations are keys of their own, because Lookup does not split at "|". "count2|projected"
// gives 2 + 256 = 258, while "PROJECTED|COUNT2" or a space around the bar finds nothing.
const Table kTransformFlags = {{"DISABLE", 0},
                               {"COUNT1", 1},
                               {"COUNT2", 2},
                               {"COUNT3", 3},
                               {"COUNT4", 4},
                               {"PROJECTED", 256},
                               {"COUNT1|PROJECTED", 257},
                               {"COUNT2|PROJECTED", 258},
                               {"COUNT3|PROJECTED", 259},
                               {"COUNT4|PROJECTED", 260}};
const Table kAddress = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
const Table kFilter = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}};

// "%i" first (decimal, 0x hexadecimal, leading-0 octal), then "0x%x".
bool ReadInteger(const std::string& text, uint32_t& value)
{
    int number = 0;
    if (std::sscanf(text.c_str(), "%i", &number) == 1) {
        // Negative numbers keep their bit pattern: "-1" becomes 0xFFFFFFFF, which sets every bit
        // of a mask.
        value = uint32_t(number);
        return true;
    }
    unsigned hex = 0;
    if (std::sscanf(text.c_str(), "0x%x", &hex) == 1) {
        value = hex;
        return true;
    }
    return false;
}

// Unlike Lookup, this replaces whatever expected held. The same goes for Float and Truth.
uint32_t Integer(const std::string& text, std::string& expected)
{
    uint32_t value = 0;
    if (ReadInteger(text, value))
        return value;
    expected = "dec or hex number";
    return 0;
}

// Direct3D takes float states as a DWORD holding the bits of the float, not a converted integer.
// "1.0" therefore returns 0x3F800000 and not 1.
uint32_t Float(const std::string& text, std::string& expected)
{
    float number = 0;
    if (std::sscanf(text.c_str(), "%f", &number) != 1) {
        expected = "float number";
        return 0;
    }
    uint32_t bits;
    // Copying the bytes keeps the bit pattern; a cast to uint32_t would round 0.5 down to 0.
    std::memcpy(&bits, &number, 4);
    return bits;
}

// Accepts the two words in either case, but not digits: "1" is refused with a message.
uint32_t Truth(const std::string& text, std::string& expected)
{
    const std::string upper = Upper(text);
    if (upper == "FALSE")
        return 0;
    if (upper == "TRUE")
        return 1;
    expected = "TRUE or FALSE";
    return 0;
}

// Returns the table's number as the DWORD a state takes; a miss follows Lookup, with 0 and the key
// list.
uint32_t Enum(const Table& table, const std::string& text, std::string& expected)
{
    return uint32_t(Lookup(table, text, expected));
}

}  // namespace

int LookupRenderStateName(const std::string& name, std::string& expected)
{
    return Lookup(RenderStates(), name, expected);
}
int LookupTextureStageStateName(const std::string& name, std::string& expected)
{
    return Lookup(StageStates(), name, expected);
}
int LookupSamplerStateName(const std::string& name, std::string& expected)
{
    return Lookup(SamplerStates(), name, expected);
}
int LookupTransformName(const std::string& name, std::string& expected)
{
    return Lookup(Transforms(), name, expected);
}
int LookupDeclType(const std::string& name, std::string& expected)
{
    return Lookup(DeclTypes(), name, expected);
}
int LookupDeclUsage(const std::string& name, std::string& expected)
{
    return Lookup(DeclUsages(), name, expected);
}

// The text comes before the state here, the other way round from the two functions below and from
// the parseValue callback of EffectParser::ParseState, so it cannot be passed there directly. The
// state should come from LookupRenderStateName.
uint32_t ParseRenderStateValue(const std::string& text, int state, std::string& expected)
{
    switch (state) {
    // Has its own table instead of Truth because USEW is a third choice beside FALSE and TRUE.
    case D3DRS_ZENABLE: return Enum(kZBuffer, text, expected);
    case D3DRS_FILLMODE: return Enum(kFill, text, expected);
    case D3DRS_SHADEMODE: return Enum(kShade, text, expected);
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND: return Enum(kBlend, text, expected);
    case D3DRS_CULLMODE: return Enum(kCull, text, expected);
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC:
    case D3DRS_STENCILFUNC: return Enum(kCompare, text, expected);
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE: return Enum(kFog, text, expected);
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS: return Enum(kStencil, text, expected);
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE: return Enum(kMaterialSource, text, expected);
    case D3DRS_VERTEXBLEND: return Enum(kVertexBlend, text, expected);
    case D3DRS_PATCHEDGESTYLE: return Enum(kPatchEdge, text, expected);
    case D3DRS_DEBUGMONITORTOKEN: return Enum(kDebugMonitor, text, expected);
    case D3DRS_BLENDOP: return Enum(kBlendOp, text, expected);
    case D3DRS_ZWRITEENABLE:
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_LASTPIXEL:
    case D3DRS_DITHERENABLE:
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_FOGENABLE:
    case D3DRS_SPECULARENABLE:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_STENCILENABLE:
    case D3DRS_CLIPPING:
    case D3DRS_LIGHTING:
    case D3DRS_COLORVERTEX:
    case D3DRS_LOCALVIEWER:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_POINTSPRITEENABLE:
    case D3DRS_POINTSCALEENABLE:
    case D3DRS_MULTISAMPLEANTIALIAS:
    case D3DRS_INDEXEDVERTEXBLENDENABLE: return Truth(text, expected);
    case D3DRS_ALPHAREF:
    case D3DRS_FOGCOLOR:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_TEXTUREFACTOR:
    case D3DRS_WRAP0:
    case D3DRS_WRAP1:
    case D3DRS_WRAP2:
    case D3DRS_WRAP3:
    case D3DRS_WRAP4:
    case D3DRS_WRAP5:
    case D3DRS_WRAP6:
    case D3DRS_WRAP7:
    case D3DRS_AMBIENT:
    case D3DRS_CLIPPLANEENABLE:
    case D3DRS_MULTISAMPLEMASK:
    // CLIPPLANEENABLE and COLORWRITEENABLE end like switches but are bit masks, so they take
    // numbers: "15" lets all four colour channels be written, while "TRUE" is refused.
    case D3DRS_COLORWRITEENABLE: return Integer(text, expected);
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_TWEENFACTOR:
    case D3DRS_DEPTHBIAS: return Float(text, expected);
    // Leaves expected untouched, so a state without a case looks like a successful 0. A caller
    // must deal with an unknown state name before asking for its value.
    default: return 0;
    }
}

uint32_t ParseTextureStageValue(int state, const std::string& text, std::string& expected)
{
    switch (state) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP: return Enum(kTextureOp, text, expected);
    case D3DTSS_COLORARG0:
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_RESULTARG: return Enum(kTextureArg, text, expected);
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET: return Float(text, expected);
    // Takes either a plain coordinate set number or the name of a generation mode. "1" gives 1 and
    // "CameraSpaceNormal" gives 0x10000; to combine a mode with a set, the number has to be
    // written out, as in "0x10001".
    case D3DTSS_TEXCOORDINDEX: {
        uint32_t value = 0;
        if (ReadInteger(text, value))
            return value;
        // A separate string lets an empty list stand for a match, whatever expected held before,
        // and lets the message name numbers as well as modes.
        std::string list;
        const uint32_t flag = Enum(kTexCoordGen, text, list);
        if (list.empty())
            return flag;
        expected = "Dec or Hex number or " + list;
        return 0;
    }
    case D3DTSS_TEXTURETRANSFORMFLAGS: return Enum(kTransformFlags, text, expected);
    default: return 0;
    }
}

// Border colour, top mip level and anisotropy are plain integers, while the mip bias goes through
// Float and arrives as float bits. As in the other value functions, an unknown state returns 0
// with no message.
uint32_t ParseSamplerStateValue(int state, const std::string& text, std::string& expected)
{
    switch (state) {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
    case D3DSAMP_ADDRESSW: return Enum(kAddress, text, expected);
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
    case D3DSAMP_MIPFILTER: return Enum(kFilter, text, expected);
    case D3DSAMP_MIPMAPLODBIAS: return Float(text, expected);
    case D3DSAMP_BORDERCOLOR:
    case D3DSAMP_MAXMIPLEVEL:
    case D3DSAMP_MAXANISOTROPY: return Integer(text, expected);
    default: return 0;
    }
}
