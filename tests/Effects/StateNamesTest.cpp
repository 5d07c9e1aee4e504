// Name tables and literal readers of effect-file states.
#include "Effects/StateNames.h"

#include <d3d9.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

// One row of the table: a lookup or parse to run and the result it must give. The string handed to
// the reader receives the accepted names when the input is refused, so a row checks both outputs
// of a call.
struct Case {
    const char* what;
    // Name lookups and value parsers return different types, so each lambda converts to uint32_t
    // and one loop can run them all.
    std::function<uint32_t(std::string&)> read;
    uint32_t value;
    const char* expected;  // empty: accepted
};

// Refused input gives 0 and fills the string with what would have been accepted. Zero alone does
// not tell refusal: sampler state 11 also reads as 0, yet leaves the string empty.
TEST(StateNames, NamesAndValuesAreReadOrRefusedWithTheAcceptedList)
{
    using S = std::string;
    // SRGBTexture is not among these ten names, so looking it up is refused with this list.
    const char* kSamplers =
        "ADDRESSU, ADDRESSV, ADDRESSW, BORDERCOLOR, MAGFILTER, MAXANISOTROPY, MAXMIPLEVEL, MINFILTER, MIPFILTER, "
        "MIPMAPLODBIAS";
    // Each count may carry the projected flag, but only behind it. "Count2|Projected" is accepted
    // as 2 + 256 = 258, while "Projected|Count2" matches no entry and is refused.
    const char* kFlags = "COUNT1, COUNT1|PROJECTED, COUNT2, COUNT2|PROJECTED, COUNT3, COUNT3|PROJECTED, COUNT4, "
                         "COUNT4|PROJECTED, DISABLE, PROJECTED";
    // Texture coordinate indices are read as a number or as one of these names, so the refusal
    // text mentions both forms.
    const char* kGen = "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR";
    // Names match in any letter case but need their exact spelling: "PointSizeMin" is found,
    // "PointSize_Min" is not. Float states are returned as the bits of the float, so "0.5" reads
    // as 0x3F000000. ZENABLE takes names only, so "1" is refused there although "True" yields 1.
    const Case cases[] = {
        {"alphablendenable", [](S& e) { return uint32_t(LookupRenderStateName("alphablendenable", e)); }, 27, ""},
        {"AlphaBlendEnable", [](S& e) { return uint32_t(LookupRenderStateName("AlphaBlendEnable", e)); }, 27, ""},
        {"ALPHABLENDENABLE", [](S& e) { return uint32_t(LookupRenderStateName("ALPHABLENDENABLE", e)); }, 27, ""},
        {"prefixed", [](S& e) { return uint32_t(LookupRenderStateName("D3DRS_ALPHABLENDENABLE", e)); }, 0, "*"},
        {"PointSizeMin", [](S& e) { return uint32_t(LookupRenderStateName("PointSizeMin", e)); }, 155, ""},
        {"PointSize_Min", [](S& e) { return uint32_t(LookupRenderStateName("PointSize_Min", e)); }, 0, "*"},
        {"DepthBias", [](S& e) { return uint32_t(LookupRenderStateName("DepthBias", e)); }, 195, ""},
        {"BlendOpAlpha", [](S& e) { return uint32_t(LookupRenderStateName("BlendOpAlpha", e)); }, 0, "*"},
        {"sampler name", [](S& e) { return uint32_t(LookupSamplerStateName("SRGBTexture", e)); }, 0, kSamplers},
        {"ResultArg", [](S& e) { return uint32_t(LookupTextureStageStateName("ResultArg", e)); }, 28, ""},
        {"Constant", [](S& e) { return uint32_t(LookupTextureStageStateName("Constant", e)); }, 0, "*"},
        {"Texture3", [](S& e) { return uint32_t(LookupTransformName("Texture3", e)); }, 19, ""},
        {"World", [](S& e) { return uint32_t(LookupTransformName("World", e)); }, 0, "*"},
        {"Color decl", [](S& e) { return uint32_t(LookupDeclType("Color", e)); }, 4, ""},
        {"TexCoord usage", [](S& e) { return uint32_t(LookupDeclUsage("TexCoord", e)); }, 5, ""},
        {"PSize usage", [](S& e) { return uint32_t(LookupDeclUsage("PSize", e)); }, 0, "*"},
        {"ZENABLE True", [](S& e) { return ParseRenderStateValue("True", D3DRS_ZENABLE, e); }, 1, ""},
        {"ZENABLE UseW", [](S& e) { return ParseRenderStateValue("UseW", D3DRS_ZENABLE, e); }, 2, ""},
        {"ZENABLE 1", [](S& e) { return ParseRenderStateValue("1", D3DRS_ZENABLE, e); }, 0, "FALSE, TRUE, USEW"},
        {"ZWRITE true", [](S& e) { return ParseRenderStateValue("true", D3DRS_ZWRITEENABLE, e); }, 1, ""},
        {"ZWRITE 1", [](S& e) { return ParseRenderStateValue("1", D3DRS_ZWRITEENABLE, e); }, 0, "TRUE or FALSE"},
        {"FOGSTART", [](S& e) { return ParseRenderStateValue("0.5", D3DRS_FOGSTART, e); }, 0x3F000000, ""},
        {"FOGSTART x", [](S& e) { return ParseRenderStateValue("x", D3DRS_FOGSTART, e); }, 0, "float number"},
        {"ALPHAREF hex", [](S& e) { return ParseRenderStateValue("0x80", D3DRS_ALPHAREF, e); }, 128, ""},
        {"ALPHAREF dec", [](S& e) { return ParseRenderStateValue("128", D3DRS_ALPHAREF, e); }, 128, ""},
        {"ALPHAREF abc", [](S& e) { return ParseRenderStateValue("abc", D3DRS_ALPHAREF, e); }, 0,
         "dec or hex number"},
        {"SRCBLEND", [](S& e) { return ParseRenderStateValue("InvSrcAlpha", D3DRS_SRCBLEND, e); }, 6, ""},
        {"BLENDFACTOR", [](S& e) { return ParseRenderStateValue("BlendFactor", D3DRS_SRCBLEND, e); }, 0, "*"},
        {"TCI 1", [](S& e) { return ParseTextureStageValue(D3DTSS_TEXCOORDINDEX, "1", e); }, 1, ""},
        {"TCI refl",
         [](S& e) { return ParseTextureStageValue(D3DTSS_TEXCOORDINDEX, "CameraSpaceReflectionVector", e); },
         0x30000, ""},
        {"TCI Foo", [](S& e) { return ParseTextureStageValue(D3DTSS_TEXCOORDINDEX, "Foo", e); }, 0, kGen},
        {"TTF combined",
         [](S& e) { return ParseTextureStageValue(D3DTSS_TEXTURETRANSFORMFLAGS, "Count2|Projected", e); }, 258, ""},
        {"TTF reversed",
         [](S& e) { return ParseTextureStageValue(D3DTSS_TEXTURETRANSFORMFLAGS, "Projected|Count2", e); }, 0,
         kFlags},
        {"COLORARG1 modifier",
         [](S& e) { return ParseTextureStageValue(D3DTSS_COLORARG1, "Texture|AlphaReplicate", e); }, 0, "*"},
        {"COLOROP combined",
         [](S& e) { return ParseTextureStageValue(D3DTSS_COLOROP, "ModulateInvColorAddAlpha", e); }, 21, ""},
        {"ADDRESSU", [](S& e) { return ParseSamplerStateValue(D3DSAMP_ADDRESSU, "MirrorOnce", e); }, 5, ""},
        {"MIPFILTER", [](S& e) { return ParseSamplerStateValue(D3DSAMP_MIPFILTER, "Linear", e); }, 2, ""},
        {"sampler 11", [](S& e) { return ParseSamplerStateValue(11, "Linear", e); }, 0, ""},
    };
    for (const Case& c : cases) {
        // A fresh string for each row keeps the list left by a refused row from failing the
        // accepted row after it.
        std::string expected;
        EXPECT_EQ(c.read(expected), c.value) << c.what;
        // A star asks only for some list, without fixing its text. Converting to std::string
        // compares characters; comparing the two pointers would not.
        if (std::string(c.expected) == "*")
            EXPECT_FALSE(expected.empty()) << c.what;
        else
            EXPECT_EQ(expected, c.expected) << c.what;
    }
}

// Asks for a name that does not exist in order to get the full list, then checks its length and
// its order at a few places.
TEST(StateNames, RenderStateListIsSortedAndComplete)
{
    std::string expected;
    LookupRenderStateName("nothing", expected);
    // Starts at one because n names are separated by n - 1 commas: 68 commas make 69 names.
    size_t names = 1;
    for (char c : expected)
        names += c == ',';
    EXPECT_EQ(names, 69u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(expected.rfind("ALPHABLENDENABLE, ALPHAFUNC, ALPHAREF, ", 0), 0u);
    EXPECT_NE(expected.find("ZENABLE, ZFUNC, ZWRITEENABLE"), std::string::npos);
}

}  // namespace
