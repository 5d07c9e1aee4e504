// The effect file reader: structure, states, constants and registers,
// generated declarations, shaders with variants and links, vertex
// declarations and the messages for what it skips.
#include "EffectsFixture.h"

#include <tinyxml.h>

namespace {

// Feeds small effect texts to the parser and checks both what ends up in the effect and the exact
// messages for what was left out. Parse makes a fresh Effect and EffectParser, so registers,
// shader names and vertex declarations carry over within one text but not between texts. The
// parser is kept afterwards, which lets tests read its register counters, vertex elements and
// generated HLSL declarations. A bad element usually costs just itself: Parse still returns true
// and reading goes on, so messages are compared in document order. The last two tests cover the
// error formatter and the text helpers without a device.
TEST_F(EffectsTest, DocumentLevelAndElementCase)
{
    // Parse fails when the text holds no effect element, and it does so without a message.
    EXPECT_FALSE(Parse(""));
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(Parse("<Other/>"));
    // Element names are matched in any case, attribute names are not. Both root elements are read
    // into the same Effect: the techniques add up, while the second name replaces the first.
    ASSERT_TRUE(Parse("<EFFECT><name>One</name><Technique><Pass><RenderState state='ZEnable' Value='True'/>"
                      "<RenderState State='CullMode' Value='None'/></Pass></Technique></EFFECT>"
                      "<effect><NAME>Two</NAME><Technique><Name>Second</Name></Technique></effect>"));
    EXPECT_EQ(effect->GetName(), "Two");
    ASSERT_EQ(effect->GetTechniqueCount(), 2);
    // An attribute written "state" counts as absent: an empty name, refused.
    ASSERT_EQ(Messages().size(), 1u);
    // rfind with position 0 tests for a prefix, so the long list of accepted names is not repeated
    // here.
    EXPECT_EQ(Messages()[0].rfind("Error: Find: ; expected: ALPHABLENDENABLE, ", 0), 0u);
    // Only the CullMode state was stored; the refused one left no entry.
    EXPECT_EQ(effect->GetTechnique(0).GetPass(0).GetRenderStates().size(), 1u);
    EXPECT_EQ(effect->GetTechnique(0).GetEffectName(), "One");  // stamped when added
    EXPECT_EQ(effect->GetTechnique(1).GetName(), "Second");
}

TEST_F(EffectsTest, DisabledTechniquesPassesAndStages)
{
    // Disabled works at three levels. In a technique it drops the whole technique, even after a
    // pass was read; in a pass it drops the pass; in a stage it stops the reading at that point.
    ASSERT_TRUE(Parse("<Effect><Name>D</Name>"
                      "<Technique><Name>Off</Name><Pass/><Disabled/></Technique>"
                      "<Technique><Name>On</Name>"
                      "<Pass><Disabled/><RenderState State='ZEnable' Value='False'/></Pass>"
                      "<Pass><RenderState State='ZEnable' Value='Variable:Z'/>"
                      "<Stage><TextureStageState State='ColorOp' Value='Modulate'/><Disabled/>"
                      "<TextureStageState State='AlphaOp' Value='Modulate'/></Stage>"
                      "<Stage><SamplerState State='MagFilter' Value='Linear'/></Stage></Pass>"
                      "</Technique></Effect>"));
    ASSERT_EQ(effect->GetTechniqueCount(), 1);
    Technique& t = effect->GetTechnique(0);
    EXPECT_EQ(t.GetName(), "On");
    ASSERT_EQ(t.GetPassCount(), 1);
    // The disabled pass did not use up index 0.
    EXPECT_TRUE(t.IsVariableUsedInPass(0, "Z"));
    const EffectPass& pass = t.GetPass(0);
    // ColorOp stands before the Disabled element and is kept, AlphaOp stands after it and is
    // dropped.
    ASSERT_EQ(pass.GetTextureStageStates().size(), 1u);
    EXPECT_EQ(pass.GetTextureStageStates()[0].state, D3DTSS_COLOROP);
    ASSERT_EQ(pass.GetSamplerStates().size(), 1u);
    // Unlike a disabled pass, a disabled stage does use up its index, so the next stage is number
    // 1.
    EXPECT_EQ(pass.GetSamplerStates()[0].stage, 1);
}

TEST_F(EffectsTest, StateMessagesAndVariableReferences)
{
    // The prefix is accepted in lower case, and "Variable:" with nothing after it is a reference
    // to the empty name. "Variabl" is not a reference and is therefore read as a number, which
    // fails.
    ASSERT_TRUE(Parse(Wrap("<RenderState State='AlphaBlendEnable' Value='1'/>"
                           "<RenderState State='FogColor' Value='variable:Fog'/>"
                           "<RenderState State='TextureFactor' Value='Variable:'/>"
                           "<RenderState State='AlphaRef' Value='Variabl'/>"
                           "<Stage><Texture Value='Diffuse'/><Texture Value='Variable:DiffuseMap'/></Stage>"
                           "<Transform State='World' Value='Variable:W'/>"
                           "<Transform State='View' Value='identity'/>"
                           "<Transform State='Texture0' Value='Variable:TexMatrix'/>")));
    // World is refused for its state name although its value is a variable; View is a known state
    // but its value is not a variable.
    const std::vector<std::string> expected = {
        "Error: Find: 1; expected: TRUE or FALSE.",
        "Error: Find: Variabl; expected: dec or hex number.",
        "Warning: Texture value is not a variable(\"Diffuse\").",
        "Error: Find World; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, "
        "TEXTURE6, TEXTURE7, VIEW\n",
        "Transformation value must be variable\n",
    };
    EXPECT_EQ(Messages(), expected);
    Technique& t = effect->GetTechnique(0);
    EXPECT_TRUE(t.HasVariableUsage("Fog"));
    EXPECT_TRUE(t.HasVariableUsage(""));
    EXPECT_TRUE(t.HasVariableUsage("DiffuseMap"));
    EXPECT_TRUE(t.HasVariableUsage("TexMatrix"));
    const EffectPass& pass = t.GetPass(0);
    // FogColor and TextureFactor remain; AlphaBlendEnable and AlphaRef were refused.
    EXPECT_EQ(pass.GetRenderStates().size(), 2u);
    EXPECT_EQ(pass.GetTextures().size(), 1u);
    EXPECT_EQ(pass.GetTransforms().size(), 1u);
    // The pass entry points to the technique's own variable, so a value set through the technique
    // is what the pass uses.
    EXPECT_EQ(pass.GetRenderStates()[0].variable, t.FindVariable("Fog"));
}

TEST_F(EffectsTest, RegistersAreAllocatedPerPassAndKind)
{
    // Constants without a Register attribute take the next free register of their kind, and an
    // explicit one moves the counter to follow it. Vertex and pixel constants are counted apart.
    ASSERT_TRUE(Parse(Wrap("<VertexShaderConstant Type='Matrix' Value='Variable:WorldViewProjectionMatrix'/>"
                           "<VertexShaderConstant Type='MatrixArray4x3' ArraySize='62' Value='Variable:BoneMatrices'/>"
                           "<PixelShaderConstant Type='Float4' Value='(0,0,1,1)'/>"
                           "<PixelShaderConstant Type='Float4' Register='8' Value='Variable:A'/>"
                           "<PixelShaderConstant Type='Matrix' Value='Variable:B'/>"
                           "<PixelShaderConstant Type='Float4' Register='30' Value='( 0.5, 0.5, 0.5, 0.25)'/>"
                           "<PixelShaderConstant Type='Float4Array' ArraySize='8' Value='Variable:C'/>"
                           "<PixelShaderConstant Type='Float4Array' ArraySize='1' Value='Variable:D'/>")));
    EXPECT_TRUE(Messages().empty());
    // The matrix takes c0 to c3, and 62 matrices of three registers take the 186 from c4 on: 4 +
    // 186 = 190.
    EXPECT_EQ(parser->GetNextVertexRegister(), 190);
    EXPECT_EQ(parser->GetNextPixelRegister(), 40);
    const EffectPass& pass = effect->GetTechnique(0).GetPass(0);
    ASSERT_EQ(pass.GetVertexShaderConstants().size(), 2u);
    EXPECT_EQ(pass.GetVertexShaderConstants()[0].reg, 0u);
    EXPECT_EQ(pass.GetVertexShaderConstants()[1].reg, 4u);
    // A 4x3 matrix array is held as a vector array, so its size is counted in registers, 62 * 3 =
    // 186, and not in matrices.
    EXPECT_EQ(pass.GetVertexShaderConstants()[1].arraySize, 186);
    EXPECT_EQ(pass.GetVertexShaderConstants()[1].variable->GetKind(), TVVectorArray);
    EXPECT_EQ(pass.GetVertexShaderConstants()[1].variable->GetMaxArraySize(), 186);
    std::vector<unsigned> pixel;
    for (const PassShaderConstant& c : pass.GetPixelShaderConstants())
        pixel.push_back(c.reg);
    // The literal gets 0, A asks for 8 and B follows at 9. The next literal asks for 30, C takes
    // 31 to 38 and D gets 39, which leaves the counter at 40.
    EXPECT_EQ(pixel, (std::vector<unsigned>{0, 8, 9, 30, 31, 39}));
    // Index 3 is the literal at register 30. A literal is stored as a variable with an empty name.
    const EffectVariable& literal = *pass.GetPixelShaderConstants()[3].variable;
    EXPECT_EQ(literal.GetKind(), TVVector);
    EXPECT_EQ(literal.GetName(), "");
    // The cast is there because GetVector is called on a variable reached through a const pass.
    EXPECT_FLOAT_EQ(const_cast<EffectVariable&>(literal).GetVector()->w, 0.25f);

    // The array size is turned back into matrices for HLSL, 186 / 3 = 62.
    EXPECT_EQ(parser->BuildHlslConstantDeclarations("code"),
              "float4x4 WorldViewProjectionMatrix : register(c0);\n"
              "float4x3 BoneMatrices[62] : register(c4);\ncode");
    // The two literals have no name and so get no declaration. An array of size 1, like D, is
    // declared as a plain float4.
    EXPECT_EQ(parser->BuildHlslSamplerDeclarations("code"),
              "\nfloat4 A : register(c8);\nfloat4x4 B : register(c9);\nfloat4 C[8] : register(c31);\n"
              "float4 D : register(c39);\n\ncode");
}

TEST_F(EffectsTest, ConstantMessagesAndComponentNames)
{
    // The refused type names are reported with the accepted list, but case does not matter:
    // "float4" passes the type check and fails later, on its value without parentheses.
    ASSERT_TRUE(Parse(Wrap("<VertexShaderConstant Type='Float3' Value='Variable:X'/>"
                           "<VertexShaderConstant Type='float4' Value='0.5, 0.5, 0.5, 0.25'/>"
                           "<VertexShaderConstant Type='Float4' Value='(1, 2, 3)'/>"
                           "<PixelShaderConstant Type='Float4' Register='x' Value='Variable:Y'/>"
                           "<PixelShaderConstant Type='Float4' Params='Sun' ParamY='Height' Value='Variable:S'/>"
                           "<Stage><Texture Value='Variable:Map'/></Stage>")));
    const std::vector<std::string> expected = {
        "Error in VertexShaderConstant->Type: Find Float3; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
        "\"MatrixArray4x3\" or \"Float4Array\"\n",
        "Error in VertexShaderConstant->Value: Find 0.5, 0.5, 0.5, 0.25; Expected variable or vector\n",
        "Error in VertexShaderConstant->Value: Find (1, 2, 3); Expected variable or vector\n",
        "Error in PixelShaderConstant->Register: Find x; Expected Integer\n",
    };
    EXPECT_EQ(Messages(), expected);
    // The type error left the counter alone; the value errors kept their registers.
    EXPECT_EQ(parser->GetNextVertexRegister(), 2);
    const TechniqueVariableEntry* s = effect->GetTechnique(0).FindVariableEntry("S");
    ASSERT_NE(s, nullptr);
    // Params names the source for all four components, and ParamY then overrides the second one.
    EXPECT_EQ(s->components[0], "Sun");
    EXPECT_EQ(s->components[1], "Height");
    EXPECT_EQ(s->components[2], "Sun");
    EXPECT_EQ(s->components[3], "Sun");
    // S is at c0 because Y, with its unreadable register, did not advance the pixel counter. The
    // map of stage 0 becomes sampler s0.
    EXPECT_EQ(parser->BuildHlslSamplerDeclarations(""), "sampler Map : register(s0);\n\nfloat4 S : register(c0);\n\n");
}

TEST_F(EffectsTest, VertexDeclarationStreamsAndPersistence)
{
    // The empty first stream still takes number 0, so the elements start in stream 1. Register
    // numbers such as 99 are accepted; a number is refused here for not being an integer.
    ASSERT_TRUE(Parse(
        "<Effect><Name>V</Name><Technique><Pass><VertexShader><Declaration>"
        "<Stream/>"
        "<Stream><Register Number='7' Type='Float3' Semantics='Position'/>"
        "<Register Number='99' Type='Float3' Semantics='Normal'/>"
        "<Register Number='x' Type='Float2' Semantics='TexCoord'/>"
        "<Register Number='2' Type='Float2' Semantics='TexCoord'/></Stream>"
        "<Stream><Register Number='3' Type='Float4' Semantics='Tangent'/>"
        "<Register Number='4' Type='Float9' Semantics='TexCoord'/>"
        "<Register Number='5' Type='Float2' Semantics='TexCoord'/>"
        "<Register Number='6' Type='Float4' Semantics='Fog'/>"
        "<Register Number='6' Type='Float4'/></Stream>"
        "</Declaration></VertexShader></Pass></Technique>"
        "<Technique><Pass><VertexShader><Code><![CDATA[vs_1_1\ndcl_position v0\nmov oPos, v0\n]]></Code>"
        "</VertexShader></Pass></Technique></Effect>"));
    const std::vector<std::string> expected = {
        "Error in Declaration->Stream->Register->Number: Find x; Expected Integer\n",
        "Error in Declaration->Stream->Register->Type: Find Float9; Expected one of: COLOR, FLOAT1, FLOAT2, FLOAT3, "
        "FLOAT4, SHORT2, SHORT4, UBYTE4\n",
        "Error in Declaration->Stream->Register->Semantic: Find Fog; Expected one of: BINORMAL, BLENDINDICES, "
        "BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD\n",
        "Error in Declaration->Stream->Register->Semantics: empty value\n",
    };
    EXPECT_EQ(Messages(), expected);
    struct E {
        int stream, offset, type, usage, index;
    };
    // Offsets add up the sizes within a stream and start again at 0 in the next: Position and
    // Normal take 12 bytes each, so TexCoord lies at 24. The register with Number 'x' took neither
    // space nor a usage index. The last row is the end marker that Direct3D expects.
    const E want[] = {{1, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                      {1, 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
                      {1, 24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                      {2, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TANGENT, 0},
                      // The refused Float9 register still counted a TexCoord.
                      {2, 16, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 2},
                      {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0}};
    const auto& elements = parser->GetVertexElements();
    // The loop indexes want by the position in elements, so a different size must stop the test
    // here.
    ASSERT_EQ(elements.size(), std::size(want));
    for (size_t i = 0; i < elements.size(); ++i) {
        EXPECT_EQ(elements[i].Stream, want[i].stream) << i;
        EXPECT_EQ(elements[i].Offset, want[i].offset) << i;
        EXPECT_EQ(elements[i].Type, want[i].type) << i;
        EXPECT_EQ(elements[i].Usage, want[i].usage) << i;
        EXPECT_EQ(elements[i].UsageIndex, want[i].index) << i;
    }
    // Names are recorded before type and semantics are checked, so the Float9 TexCoord and Fog are
    // listed. The register refused for its number and the one without semantics are not.
    EXPECT_EQ(parser->GetSemanticsNames(),
              (std::vector<std::string>{"Position", "Normal", "TexCoord", "Tangent", "TexCoord", "TexCoord", "Fog"}));
    // The second technique's shader used the declaration of the first.
    ASSERT_EQ(effect->GetTechniqueCount(), 2);
    const EffectPass& pass = effect->GetTechnique(1).GetPass(0);
    ASSERT_EQ(pass.GetVertexShaderVariants().size(), 1u);
    EXPECT_NE(pass.GetVertexShaderVariants()[0].declaration, nullptr);
    // The second technique has no declaration of its own, so the tangent can come only from the
    // earlier one, as does the data mask below.
    EXPECT_TRUE(pass.NeedsTangent());
    EXPECT_EQ(pass.GetVertexDataMask(), uint32_t(VDPosition | VDNormal | VDTexCoord | VDTangent));
}

TEST_F(EffectsTest, DeviceFailureDropsTheTechniqueBuildErrorOnlyTheShader)
{
    // The first shader has code but no declaration has been read yet, so the device refuses to
    // create one and the whole technique goes. The second technique fails just in its pixel shader
    // and stays, with a pass that has no variants.
    ASSERT_TRUE(Parse("<Effect><Name>F</Name>"
                      "<Technique><Name>NoDecl</Name><Pass><VertexShader>"
                      "<Code><![CDATA[vs_1_1\ndcl_position v0\nmov oPos, v0\n]]></Code>"
                      "</VertexShader></Pass></Technique>"
                      "<Technique><Name>BadCode</Name><Pass><PixelShader>"
                      "<Code><![CDATA[ps_2_0\nbogus r0\n]]></Code>"
                      "<Code><!-- nothing --></Code>"
                      "</PixelShader></Pass></Technique></Effect>"));
    ASSERT_EQ(effect->GetTechniqueCount(), 1);
    EXPECT_EQ(effect->GetTechnique(0).GetName(), "BadCode");
    EXPECT_TRUE(effect->GetTechnique(0).GetPass(0).GetPixelShaderVariants().empty());
    // The Code element that holds nothing but a comment has no text and adds neither a message nor
    // a shader.
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages()[0], "Effect F: Failed to create vertex declaration: D3DERR_INVALIDCALL\n");
    // Only the beginning is compared, since the rest of the message is the assembler's own text.
    EXPECT_EQ(Messages()[1].rfind("Error in pixel shader: \n", 0), 0u);
}

TEST_F(EffectsTest, MatchVariantsWithDefault)
{
    std::string shaders;
    // Makes eight shaders for the values 3 to 10. Only the first Match carries a Default.
    for (int i = 3; i <= 10; ++i)
        shaders += "<PixelShader><Match Value='Variable:SpecularPow' Equal='" + std::to_string(i) + "'" +
                   (i == 3 ? " Default='3'" : "") + "/><Code><![CDATA[ps_2_0\ndef c0, 0, 0, 0, " +
                   std::to_string(i) + "\nmov oC0, c0\n]]></Code></PixelShader>";
    // Two faulty matches follow: one value lacks the variable prefix, the other has no Equal
    // attribute. Both are reported and add no variant.
    ASSERT_TRUE(Parse(Wrap(shaders + "<PixelShader><Match Value='SpecularPow'/></PixelShader>"
                                     "<PixelShader><Match Value='Variable:Other'/></PixelShader>")));
    const std::vector<std::string> expected = {"Expected variable in 'Value' attribute\n",
                                               "Expected integer in 'Equal' attribute\n"};
    EXPECT_EQ(Messages(), expected);
    Technique& t = effect->GetTechnique(0);
    const auto& variants = t.GetPass(0).GetPixelShaderVariants();
    ASSERT_EQ(variants.size(), 8u);
    for (size_t i = 0; i < variants.size(); ++i) {
        // Variants keep the order of the text, so index 0 matches 3 and index 7 matches 10.
        EXPECT_EQ(variants[i].match, DWORD(i + 3));
        EXPECT_EQ(variants[i].variable, t.FindVariable("SpecularPow"));
    }
    EXPECT_EQ(t.FindVariable("SpecularPow")->GetKind(), TVDWORD);
    // The Default of the first match gives the shared variable its value before anyone sets it;
    // the later matches without a Default leave it at 3.
    EXPECT_EQ(t.FindVariable("SpecularPow")->GetDWORD(), 3);
}

TEST_F(EffectsTest, LinksFindEarlierNamesOnly)
{
    const std::string code = "<Code><![CDATA[vs_1_1\ndcl_position v0\nmov oPos, v0\n]]></Code>";
    const std::string pixel = "<Code><![CDATA[ps_2_0\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n]]></Code>";
    // Links are resolved while the text is read, against the names met so far, across techniques
    // of the same effect. Later is defined in the second technique, so the link to it from the
    // first one fails.
    ASSERT_TRUE(Parse("<Effect><Name>L</Name><Technique><Pass>"
                      "<VertexShader Link='Later'/>"
                      "<VertexShader Name='Early'><Declaration><Stream>"
                      "<Register Number='0' Type='Float3' Semantics='Position'/></Stream></Declaration>" +
                      code + "</VertexShader><PixelShader Name='Red'>" + pixel +
                      "</PixelShader></Pass></Technique>"
                      "<Technique><Pass><VertexShader Link='Early'/><PixelShader Link='Red'/>"
                      "<PixelShader Link='Blue'/><VertexShader Name='Later'>" +
                      code + "</VertexShader></Pass></Technique></Effect>"));
    const std::vector<std::string> expected = {"Can't find link to vertex shader Later\n",
                                               "Can't find link to pixel shader Blue\n"};
    EXPECT_EQ(Messages(), expected);
    ASSERT_EQ(effect->GetTechniqueCount(), 2);
    const EffectPass& first = effect->GetTechnique(0).GetPass(0);
    const EffectPass& second = effect->GetTechnique(1).GetPass(0);
    // The two are the link to Early and the shader named Later, which brings code but relies on
    // the declaration read before.
    ASSERT_EQ(second.GetVertexShaderVariants().size(), 2u);
    EXPECT_EQ(second.GetVertexShaderVariants()[0].shader, first.GetVertexShaderVariants()[0].shader);
    // A link takes over the declaration together with the shader, so the linking pass needs no
    // Declaration element.
    EXPECT_EQ(second.GetVertexShaderVariants()[0].declaration, first.GetVertexShaderVariants()[0].declaration);
    // The failed link to Blue leaves no entry behind.
    ASSERT_EQ(second.GetPixelShaderVariants().size(), 1u);
    EXPECT_EQ(second.GetPixelShaderVariants()[0].shader, first.GetPixelShaderVariants()[0].shader);
    // Position is the single semantic in the shared declaration, so the mask holds just that bit.
    EXPECT_EQ(second.GetVertexDataMask(), uint32_t(VDPosition));
}

TEST_F(EffectsTest, HlslShadersCompileWithGeneratedDeclarations)
{
    // The shader code uses the matrix, Tint and DiffuseMap without declaring them. The constants
    // and the texture come first in the pass, and the parser puts declarations made from them in
    // front of the code before compiling.
    ASSERT_TRUE(Parse(Wrap(std::string("<VertexShaderConstant Type='Matrix' Value='Variable:WorldViewProjectionMatrix'/>"
                                       "<PixelShaderConstant Type='Float4' Value='Variable:Tint'/>"
                                       "<Stage><Texture Value='Variable:DiffuseMap'/></Stage>") +
                           kHlslVertex +
                           "<PixelShader><Code Type='hlsl'><![CDATA[float4 main(float2 uv : TEXCOORD0) : COLOR\n"
                           "{ return tex2D(DiffuseMap, uv) * Tint; }\n]]></Code></PixelShader>")));
    EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
    const EffectPass& pass = effect->GetTechnique(0).GetPass(0);
    EXPECT_EQ(pass.GetVertexShaderVariants().size(), 1u);
    EXPECT_EQ(pass.GetPixelShaderVariants().size(), 1u);
}

TEST_F(EffectsTest, HlslErrorLinesCountTheGeneratedDeclarations)
{
    ASSERT_TRUE(Parse(Wrap("<PixelShaderConstant Type='Float4' Value='Variable:Tint'/>"
                           "<PixelShader><Code Type='HLSL'><![CDATA[float4 main() : COLOR\n"
                           "{ return Tint * undeclared; }\n]]></Code></PixelShader>")));
    ASSERT_EQ(Messages().size(), 1u);
    // Blank line, Tint's line, line feed: the code's second line is line 5.
    EXPECT_NE(Messages()[0].find("(5,"), std::string::npos) << Messages()[0];
    // The message also quotes the source line at fault, looked up in the text with the
    // declarations in front, so the quoted line agrees with the reported number.
    EXPECT_NE(Messages()[0].find("\n{ return Tint * undeclared; }\n"), std::string::npos) << Messages()[0];
}

TEST(FormatShaderError, SourceLineAndCaret)
{
    // Mixed line ends are intended: the quoted second line must come out without its carriage
    // return.
    const std::string source = "line one\nline two\r\nline three";
    struct Case {
        const char* errors;
        const char* expected;
    };
    // Lines without a place are dropped from the result. The caret is set after as many blanks as
    // the column number says, so column 5 gives five blanks and column 0 none.
    const Case cases[] = {
        {"memory(2,5): error X3000: syntax error\r\nwarning without place\nmemory(3,0): error X1: x",
         "memory(2,5): error X3000: syntax error\nline two\n     ^\nmemory(3,0): error X1: x\nline three\n^\n"},
        {"no places at all", ""},
        // Lines outside the source show no source or caret line.
        {"memory(0,1): error A\nmemory(4,2): error B", "memory(0,1): error A\nmemory(4,2): error B\n"},
    };
    // The errors text labels a failure, since the cases have no names.
    for (const Case& c : cases)
        EXPECT_EQ(EffectParser::FormatShaderError(source, c.errors), c.expected) << c.errors;
}

TEST(ElementText, FirstChildMustBeText)
{
    TiXmlDocument document;
    // B starts with a comment, so the text after it is not used. A CDATA section counts as text
    // and keeps its blanks.
    document.Parse("<R><A>text</A><B><!-- c -->after</B><C/><D><![CDATA[ x ]]></D></R>", nullptr,
                   TIXML_DEFAULT_ENCODING);
    // The elements belong to the document, so it has to stay alive while root is used.
    const TiXmlElement* root = document.FirstChildElement();
    EXPECT_EQ(GetElementText(root->FirstChildElement("A")), "text");
    EXPECT_EQ(GetElementText(root->FirstChildElement("B")), "");
    EXPECT_EQ(GetElementText(root->FirstChildElement("C")), "");
    EXPECT_EQ(GetElementText(root->FirstChildElement("D")), " x ");
    std::string name = "unset";
    // The prefix is compared without regard to case, and the name after it is handed back as
    // written.
    EXPECT_TRUE(IsVariableReference("VARIABLE:Diffuse", name));
    EXPECT_EQ(name, "Diffuse");
    EXPECT_TRUE(IsVariableReference("Variable:", name));
    // An empty name is still a reference, and it must replace the "Diffuse" left from the call
    // before.
    EXPECT_EQ(name, "");
    EXPECT_FALSE(IsVariableReference("Variabl", name));
}

}  // namespace
