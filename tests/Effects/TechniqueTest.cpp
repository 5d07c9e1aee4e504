// Applying passes through the state cache, variants, constants, technique
// copies, typed writes, validation and tuning binding.
#include "EffectsFixture.h"

#include "Utils/TuningControl/TuningControl.h"

namespace {

// A pass without textures, stage states or shaders still has to disable stage 0 and unset the
// pixel shader, so that nothing from an earlier pass stays active.
TEST_F(EffectsTest, PassWithRenderStatesOnlySwitchesOffStageZero)
{
    EffectPass pass;
    pass.AddRenderState(D3DRS_CULLMODE, D3DCULL_NONE, nullptr);
    StartLog();
    pass.Apply();
    // State 22 is the cull mode and 1 is D3DCULL_NONE. Stage states 1 and 4 are the color and
    // alpha operations, both set to 1, which is D3DTOP_DISABLE. An object printed as #0 is null.
    const std::vector<std::string> expected = {
        "SetRenderState(22, 1)", "SetTextureStageState(0, 1, 1)", "SetTextureStageState(0, 4, 1)",
        "SetTexture(0, #0)", "SetPixelShader(#0)"};
    EXPECT_EQ(TakeLog(), expected);
    // Unchanged cached values cost no device call the second time.
    pass.Apply();
    // Taking the log also empties it, so this holds the second apply alone. The texture and pixel
    // shader calls are repeated even though nothing changed.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SetTexture(0, #0)", "SetPixelShader(#0)"}));
}

// States are 32-bit patterns and must not pass through a narrower form on the way to the cache. As
// a float, for example, 0x7FFFFFFF would round to 0x80000000 and the comparison would fail.
TEST_F(EffectsTest, LiteralStatesKeepEveryBitOfTheirValue)
{
    struct Case {
        DWORD factor, stageArg, border;
    };
    const Case cases[] = {
        {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu},
        {0x80000001u, 0xFFFFFFFEu, 0xC0000000u},
        {0x00000000u, 0x00000001u, 0x00000002u},
    };
    for (const Case& c : cases) {
        // A new pass for each row, so that only this row's three values are applied.
        EffectPass pass;
        pass.AddRenderState(D3DRS_TEXTUREFACTOR, c.factor, nullptr);
        pass.AddTextureStageState(1, D3DTSS_COLORARG0, c.stageArg, nullptr);
        pass.AddSamplerState(2, D3DSAMP_BORDERCOLOR, c.border, nullptr);
        pass.Apply();
        EXPECT_EQ(rsm->GetRenderState(D3DRS_TEXTUREFACTOR), c.factor);
        EXPECT_EQ(rsm->GetTextureStageState(1, D3DTSS_COLORARG0), c.stageArg);
        EXPECT_EQ(rsm->GetSamplerState(2, D3DSAMP_BORDERCOLOR), c.border);
    }
}

// Whatever a pass prepares at its first apply must not outlive a later change. States are added
// after an apply, the pass is copied, and finally it is cleared; each time the next apply must
// follow the current contents.
TEST_F(EffectsTest, APassAppliesWhatItHoldsAfterEveryChange)
{
    EffectPass pass;
    pass.AddRenderState(D3DRS_CULLMODE, D3DCULL_CW, nullptr);
    pass.Apply();
    // Added after an apply, and in a copy of the pass.
    pass.AddRenderState(D3DRS_FOGENABLE, TRUE, nullptr);
    // A null texture still counts as use of stage 1, so the stage to switch off moves from 0 to 2.
    pass.AddTexture(1, nullptr);
    const EffectPass copy = pass;
    // The loop's braced list needs pointers of one type; this const reference makes both of them
    // const EffectPass*.
    const EffectPass& original = pass;
    for (const EffectPass* p : {&original, &copy}) {
        // Both states are moved away from the pass's values before each apply. Otherwise the copy
        // would find them already set by the original and the checks would prove nothing.
        rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
        StartLog();
        p->Apply();
        const auto log = TakeLog();
        EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CW));
        EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGENABLE), DWORD(TRUE));
        EXPECT_EQ(Only(log, "SetTexture("), (std::vector<std::string>{"SetTexture(1, #0)", "SetTexture(2, #0)"}));
    }
    // A cleared pass only switches stage 0 off and sets no shader.
    pass.Clear();
    // A cull mode of CW left over in the cleared pass would differ from this value and show up as
    // a SetRenderState call.
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    StartLog();
    pass.Apply();
    const auto log = TakeLog();
    EXPECT_TRUE(Only(log, "SetRenderState(").empty()) << ::testing::PrintToString(log);
    EXPECT_EQ(Only(log, "SetTexture("), (std::vector<std::string>{"SetTexture(0, #0)"}));
    EXPECT_EQ(Only(log, "SetPixelShader("), (std::vector<std::string>{"SetPixelShader(#0)"}));
}

// The stage after the highest one used is switched off, whichever kind of state uses it. Here the
// sampler state on stage 2 is the highest, so stage 3 is chosen.
TEST_F(EffectsTest, HighestStageDecidesWhichStageIsSwitchedOff)
{
    EffectPass pass;
    pass.AddTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE, nullptr);
    pass.AddSamplerState(2, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR, nullptr);
    StartLog();
    pass.Apply();
    const auto log = TakeLog();
    // Stage 3 is off already in the cache; only its texture is unset.
    EXPECT_EQ(Only(log, "SetTexture("), (std::vector<std::string>{"SetTexture(3, #0)"}));
    // Stage 1 lies between the used stages 0 and 2 but holds nothing, and it is left alone.
    EXPECT_TRUE(Only(log, "SetTextureStageState(1,").empty());

    // Stage 7 is the last texture stage, so there is no following one to switch off. The single
    // logged call is the pass's own null texture.
    EffectPass full;
    full.AddTexture(7, nullptr);
    StartLog();
    full.Apply();
    EXPECT_EQ(Only(TakeLog(), "SetTexture("), (std::vector<std::string>{"SetTexture(7, #0)"}));
}

// Parses one pass whose shaders depend on the variable V. Values 1 and 2 each select a vertex and
// a pixel variant; a third pixel variant has no condition and serves any other value, while the
// vertex shader has no such default.
class VariantTest : public EffectsTest {
protected:
    void SetUp() override
    {
        // The base setup has to run before Parse. A failed ASSERT in SetUp also keeps the test
        // body from running on an effect that was not read.
        EffectsTest::SetUp();
        ASSERT_TRUE(Parse(
            "<Effect><Name>V</Name><Technique><Pass>"
            "<VertexShaderConstant Type='MatrixArray' ArraySize='4' Value='Variable:Bones'/>"
            "<VertexShader><Declaration><Stream><Register Number='0' Type='Float3' Semantics='Position'/>"
            "</Stream></Declaration>"
            "<Match Value='Variable:V' Equal='1'/><Code><![CDATA[vs_1_1\ndcl_position v0\nmov oPos, v0\n]]></Code>"
            "<Match Value='Variable:V' Equal='2'/><Code><![CDATA[vs_1_1\ndcl_position v0\nmov oPos, v0\n]]></Code>"
            "</VertexShader>"
            "<PixelShader><Match Value='Variable:V' Equal='1'/>"
            "<Code><![CDATA[ps_2_0\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n]]></Code>"
            "<Match Value='Variable:V' Equal='2'/>"
            "<Code><![CDATA[ps_2_0\ndef c0, 0, 1, 0, 1\nmov oC0, c0\n]]></Code></PixelShader>"
            "<PixelShader><Code><![CDATA[ps_2_0\ndef c0, 0, 0, 1, 1\nmov oC0, c0\n]]></Code></PixelShader>"
            "</Pass></Technique></Effect>"));
        ASSERT_TRUE(Messages().empty()) << Messages()[0];
    }
    // Formats an object as the device log prints it, so that expected calls can be written as
    // plain text.
    std::string Serial(IUnknown* object) { return "#" + std::to_string(d3d9_test::ObjectSerial(object)); }
};

// Applies the same pass with V at 2, 5 and 1, so that a matching variant, the default and a vertex
// shader with no match are each seen in the log.
TEST_F(VariantTest, FirstMatchingVariantIsChosen)
{
    Technique& t = effect->GetTechnique(0);
    const EffectPass& pass = t.GetPass(0);
    const auto& ps = pass.GetPixelShaderVariants();
    const auto& vs = pass.GetVertexShaderVariants();
    ASSERT_EQ(ps.size(), 3u);
    ASSERT_EQ(vs.size(), 2u);
    t.SetDWORD("V", 2);
    // Moves stage 5 away from its usual coordinate index. Applying the pass has to put 5 back, and
    // the cache lets that write through because the value differs.
    rsm->SetTextureStageState(5, D3DTSS_TEXCOORDINDEX, 0);
    StartLog();
    t.ApplyPass(0);
    auto log = TakeLog();
    EXPECT_EQ(Only(log, "SetPixelShader("), (std::vector<std::string>{"SetPixelShader(" + Serial(ps[1].shader) + ")"}));
    EXPECT_EQ(Only(log, "SetVertexShader("),
              (std::vector<std::string>{"SetVertexShader(" + Serial(vs[1].shader) + ")"}));
    // No matrices yet: the array constant writes nothing.
    EXPECT_TRUE(Only(log, "SetVertexShaderConstantF").empty());
    // Stage state 11 is the texture coordinate index, so this is the write of index 5 to stage 5.
    EXPECT_EQ(Only(log, "SetTextureStageState(5, 11, 5)").size(), 1u) << ::testing::PrintToString(log);

    // No vertex variant matches 5. The matrices are set before this apply on purpose: without a
    // chosen vertex shader its constants must not be uploaded either.
    t.SetDWORD("V", 5);
    D3DXMATRIX bones[3];
    for (D3DXMATRIX& m : bones)
        D3DXMatrixIdentity(&m);
    // Three matrices go into an array declared with room for four.
    t.SetMatrixArray("Bones", bones, 3);
    t.ApplyPass(0);
    log = TakeLog();
    // The default pixel variant; the vertex shader and declaration stay.
    EXPECT_EQ(Only(log, "SetPixelShader("), (std::vector<std::string>{"SetPixelShader(" + Serial(ps[2].shader) + ")"}));
    EXPECT_TRUE(Only(log, "SetVertexShader").empty());
    EXPECT_TRUE(Only(log, "SetVertexDeclaration").empty());
    EXPECT_TRUE(Only(log, "SetVertexShaderConstantF").empty());

    // A vertex variant matches again, and the matrices stored during the previous step are now
    // uploaded.
    t.SetDWORD("V", 1);
    t.ApplyPass(0);
    log = TakeLog();
    const auto constants = Only(log, "SetVertexShaderConstantF");
    ASSERT_EQ(constants.size(), 1u);
    EXPECT_EQ(constants[0].rfind("SetVertexShaderConstantF(0, ", 0), 0u);
    // The last argument counts registers: 3 matrices of 4 registers each give 12. The declared
    // array size of 4 would have given 16.
    EXPECT_NE(constants[0].find(", 12)"), std::string::npos) << constants[0];
}

// A copied technique starts with the source's values but in variables of its own, and its passes
// must point at those. Otherwise a write to the copy would change the source, or would not reach
// the copy's pass.
TEST_F(EffectsTest, CopyFromGivesTheCopyVariablesOfItsOwn)
{
    ASSERT_TRUE(Parse(Wrap("<VertexShaderConstant Type='Matrix' Value='Variable:WorldViewProjectionMatrix'/>"
                           "<VertexShaderConstant Type='Float4' Value='Variable:LightPosition'/>"
                           "<VertexShaderConstant Type='Float4' Value='(1, 2, 3, 4)'/>"
                           "<RenderState State='TextureFactor' Value='Variable:Factor'/>" +
                           std::string(kHlslVertex))));
    Technique& source = effect->GetTechnique(0);
    source.SetVector("LightPosition", D3DXVECTOR4(1, 1, 1, 1));
    source.SetDWORD("Factor", 7);
    Technique copy(source);
    // A copy takes a new, higher serial instead of inheriting the source's.
    EXPECT_GT(copy.GetSerial(), source.GetSerial());
    copy.SetVector("LightPosition", D3DXVECTOR4(9, 8, 7, 6));
    EXPECT_FLOAT_EQ(source.FindVariable("LightPosition")->GetVector()->x, 1);
    EXPECT_EQ(copy.FindVariable("Factor")->GetDWORD(), 7);
    // The value 7 was copied, but the two entries are different objects.
    EXPECT_NE(copy.FindVariable("Factor"), source.FindVariable("Factor"));
    const EffectPass& pass = copy.GetPass(0);
    ASSERT_TRUE(Messages().empty()) << Messages()[0];
    // The constant at index 1 is the light position. Its pointer has to be rebound to the copy's
    // table, as does that of the render state below.
    EXPECT_EQ(pass.GetVertexShaderConstants()[1].variable, copy.FindVariable("LightPosition"));
    EXPECT_EQ(pass.GetRenderStates()[0].variable, copy.FindVariable("Factor"));
    // Literal constants stay shared with the source.
    EXPECT_EQ(pass.GetVertexShaderConstants()[2].variable, source.GetPass(0).GetVertexShaderConstants()[2].variable);
    StartLog();
    copy.ApplyPass(0);
    const auto log = TakeLog();
    // Constants take registers in the order they are declared. The matrix fills 0 to 3, so the
    // light position lands in register 4.
    const auto constants = Only(log, "SetVertexShaderConstantF(4,");
    ASSERT_EQ(constants.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(constants[0], "SetVertexShaderConstantF(4, {9,8,7,6}, 1)");
}

// Mixes literal and variable states for render, texture stage and sampler states, and applies them
// through a copy. Variables are read at each apply, so a later write takes effect without touching
// the pass.
TEST_F(EffectsTest, StatesTakeLiteralsAsWrittenAndVariablesAsTheyAreAtApply)
{
    ASSERT_TRUE(Parse(Wrap("<RenderState State='CullMode' Value='None'/>"
                           "<RenderState State='TextureFactor' Value='Variable:Factor'/>"
                           "<Stage><TextureStageState State='ColorOp' Value='Modulate'/>"
                           "<TextureStageState State='TexCoordIndex' Value='Variable:Index'/>"
                           "<SamplerState State='MagFilter' Value='Linear'/>"
                           "<SamplerState State='AddressU' Value='Variable:Address'/></Stage>")));
    ASSERT_TRUE(Messages().empty()) << Messages()[0];
    Technique& source = effect->GetTechnique(0);
    // The copy draws what the source's table says at the copy's apply, its
    // literals included.
    struct Case {
        DWORD factor, index, address;
    };
    const Case cases[] = {{0x11223344u, 1, D3DTADDRESS_CLAMP}, {0x55667788u, 2, D3DTADDRESS_MIRROR}};
    // Copied before any variable is written, so the values seen below can come only from writes to
    // the copy.
    Technique copy(source);
    for (const Case& c : cases) {
        copy.SetDWORD("Factor", c.factor);
        copy.SetDWORD("Index", c.index);
        copy.SetDWORD("Address", c.address);
        StartLog();
        copy.ApplyPass(0);
        const auto log = TakeLog();
        EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
        EXPECT_EQ(rsm->GetRenderState(D3DRS_TEXTUREFACTOR), c.factor);
        EXPECT_EQ(rsm->GetTextureStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
        EXPECT_EQ(rsm->GetTextureStageState(0, D3DTSS_TEXCOORDINDEX), c.index);
        EXPECT_EQ(rsm->GetSamplerState(0, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_LINEAR));
        EXPECT_EQ(rsm->GetSamplerState(0, D3DSAMP_ADDRESSU), c.address);
        // State 60 is the texture factor. Its value changes with every row, so exactly one call is
        // expected; a second would mean that another value was written on the way.
        EXPECT_EQ(Only(log, "SetRenderState(60,").size(), 1u) << ::testing::PrintToString(log);
    }
}

// Copying looks up the variables of states by name in the technique's table. An entry called
// LocalRenderState therefore replaces the literal: the copy applies 0x02020202, not the 0x01010101
// given to the pass.
TEST_F(EffectsTest, ALiteralStateWhoseNameTheTableTakesReadsTheTable)
{
    EffectPass pass;
    pass.AddRenderState(D3DRS_TEXTUREFACTOR, 0x01010101u, nullptr);
    Technique source;
    source.AddPass(pass);
    // Declared before the write, so that the typed write finds an entry to store its value in.
    source.DeclareVariable("LocalRenderState", 0, "", "", "", "");
    source.SetDWORD("LocalRenderState", 0x02020202u);
    Technique copy(source);
    copy.ApplyPass(0);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_TEXTUREFACTOR), 0x02020202u);
}

// The answer depends on the passes held at the moment: one pass with "Tangent" among its vertex
// data is enough, and an empty technique needs none.
TEST_F(EffectsTest, TangentNeedFollowsThePasses)
{
    EffectPass plain, tangent;
    tangent.SetVertexData({"Position", "Tangent"});
    Technique t;
    EXPECT_FALSE(t.NeedsTangents());
    t.AddPass(plain);
    EXPECT_FALSE(t.NeedsTangents());
    t.AddPass(tangent);
    EXPECT_TRUE(t.NeedsTangents());
    Technique copy(t);
    EXPECT_TRUE(copy.NeedsTangents());
    // Copying an empty technique over a filled one replaces its contents, so the need for tangents
    // disappears with the pass.
    copy.CopyFrom(Technique());
    EXPECT_FALSE(copy.NeedsTangents());
    t.Clear();
    EXPECT_FALSE(t.NeedsTangents());
}

// The first typed write fixes the kind of a variable. A later write of another kind is dropped
// without a message, while a write to an unknown name is reported and creates nothing.
TEST_F(EffectsTest, TypedWritesKeepTheFirstKindAndReportMissingNames)
{
    Technique t;
    t.SetEffectName("E");
    t.DeclareVariable("M", 0, "a", "", "", "");
    // Declaring the name again for pass 1 records that pass but keeps the component name "a" from
    // the first declaration.
    t.DeclareVariable("M", 1, "b", "", "", "");
    EXPECT_EQ(t.FindVariableEntry("M")->components[0], "a");
    EXPECT_TRUE(t.IsVariableUsedInPass(0, "M") && t.IsVariableUsedInPass(1, "M"));
    D3DXMATRIX m;
    D3DXMatrixScaling(&m, 2, 2, 2);
    t.SetMatrix("M", m);
    // Marks the current end of the log, so that the checks below see only messages written after
    // this point.
    const size_t mark = LogMark();
    t.SetVector("M", D3DXVECTOR4(1, 2, 3, 4));
    EXPECT_EQ(t.FindVariable("M")->GetKind(), TVMatrix);
    EXPECT_EQ(LogSince(mark), "");
    t.SetVector("Missing", D3DXVECTOR4(1, 2, 3, 4));
    EXPECT_NE(LogSince(mark).find("Error: Can't find variable \"Missing\" in effect \"E\"\n"), std::string::npos);
    EXPECT_EQ(t.FindVariable("Missing"), nullptr);
    // Unlike a typed write, this call creates the entry when the name is unknown.
    EXPECT_NE(t.GetOrAddVariable("Missing"), nullptr);
    // Clearing raises the serial, so a holder of the old number can tell that the contents
    // changed. The effect name survives.
    const int before = t.GetSerial();
    t.Clear();
    EXPECT_GT(t.GetSerial(), before);
    EXPECT_EQ(t.GetEffectName(), "E");
}

// Runs on an adapter whose validation has a pixel shader limit, which lets a technique parse
// without messages and still be unusable.
class ValidationTest : public EffectsTest {
protected:
    // Pixel shaders above 2.0 fail validation.
    void ConfigureAdapter(d3d9_test::Adapter& adapter) override
    {
        adapter.validation.maxPixelShaderVersion = D3DPS_VERSION(2, 0);
    }
};

// A technique is valid only if every pass validates. The first pass of High is acceptable and its
// second needs ps_3_0, so the whole technique is passed over and Low is returned.
TEST_F(ValidationTest, FindValidTechniqueSkipsFailuresAndRestoresStates)
{
    const std::string ps2 = "<PixelShader><Code><![CDATA[ps_2_0\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n]]></Code>"
                            "</PixelShader>";
    const std::string ps3 = "<PixelShader><Code><![CDATA[ps_3_0\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n]]></Code>"
                            "</PixelShader>";
    ASSERT_TRUE(Parse("<Effect><Name>Valid</Name>"
                      "<Technique><Name>High</Name><Pass><RenderState State='CullMode' Value='CW'/>" + ps2 +
                      "</Pass><Pass><RenderState State='FogEnable' Value='True'/>" + ps3 +
                      "</Pass></Technique>"
                      "<Technique><Name>Low</Name><Pass><RenderState State='CullMode' Value='CCW'/>" + ps2 +
                      "</Pass></Technique></Effect>"));
    ASSERT_TRUE(Messages().empty()) << Messages()[0];
    // Validation has to apply passes, so these starting values differ from what the passes set. A
    // state that was not restored would read as CW, CCW or TRUE.
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    // Neither technique names this state, but applying a pass without textures disables stage 0,
    // so it must be restored as well.
    const DWORD colorOp = rsm->GetTextureStageState(0, D3DTSS_COLOROP);
    Technique& found = effect->FindValidTechnique();
    EXPECT_EQ(found.GetName(), "Low");
    EXPECT_EQ(rsm->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGENABLE), DWORD(FALSE));
    EXPECT_EQ(rsm->GetTextureStageState(0, D3DTSS_COLOROP), colorOp);
    DWORD value = 0;
    // Reads the device directly, because the cache could report the restored value while the
    // device still holds another.
    device->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, DWORD(D3DCULL_NONE));

    // With no technique to choose from, the call still returns a reference, here to a technique
    // without passes, and logs an error. Callers can test the pass count.
    Effect empty;
    empty.SetName("Nothing");
    const size_t mark = LogMark();
    EXPECT_EQ(empty.FindValidTechnique().GetPassCount(), 0);
    EXPECT_NE(LogSince(mark).find("Error: Can't find valid technique in effect Nothing\n"), std::string::npos);
}

// Param names give a constant's components tuning names, and the prefix given at binding is put
// before them: ParamX='FresnelPow' with "Lake." becomes "Lake.FresnelPow" and drives x.
TEST_F(EffectsTest, TuningBindsNamedComponents)
{
    ASSERT_TRUE(Parse(Wrap("<PixelShaderConstant Type='Float4' ParamX='FresnelPow' ParamW='Reflect' "
                           "Value='Variable:Water'/>"
                           "<PixelShaderConstant Type='Matrix' ParamX='Turn' Value='Variable:Rot'/>")));
    Technique& t = effect->GetTechnique(0);
    // Created directly in the table, so no pass refers to it; the last check depends on that.
    t.GetOrAddVariable("Loose");
    D3DXMATRIX rot;
    D3DXMatrixScaling(&rot, 2, 2, 2);
    t.SetMatrix("Rot", rot);
    TuningControl control;
    *control.GetValuePtr("Lake.FresnelPow") = 3.5f;
    // The tuning value 3.5 was stored before this call, and binding copies it into the variable at
    // once.
    t.BindParamsToTuning(control, "Lake.");
    D3DXVECTOR4* water = t.FindVariable("Water")->GetVector();
    EXPECT_FLOAT_EQ(water->x, 3.5f);
    // The constant names only its x and w components, so y keeps its zero.
    EXPECT_FLOAT_EQ(water->y, 0);
    // Changes made after binding reach the variable immediately. The pointer taken above stays
    // valid, and writing w leaves x as it was.
    control.SetValue("Lake.Reflect", 0.25f);
    EXPECT_FLOAT_EQ(water->w, 0.25f);
    EXPECT_FLOAT_EQ(water->x, 3.5f);
    // A matrix variable keeps its value.
    control.SetValue("Lake.Turn", 5.0f);
    // The scale of 2 set before binding is still there, although "Lake.Turn" was set to 5.
    EXPECT_FLOAT_EQ(t.FindVariable("Rot")->GetMatrix()->_11, 2);
    // Only variables a pass references are written.
    SetTechniqueVariableComponent(t, "Loose", 0, 1.0f);
    // An accepted write would have given the variable a kind, so TVUndefined shows that nothing
    // was stored.
    EXPECT_EQ(t.FindVariable("Loose")->GetKind(), TVUndefined);
}

}  // namespace
