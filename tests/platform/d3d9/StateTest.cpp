// Device state: documented defaults, set/get round trips, and validation
// that rejects bad arguments without changing anything.
#include "D3D9Fixture.h"

#include <cmath>
#include <cstring>

namespace {

// Float render states travel as the raw bits of the float inside a DWORD, not as a converted
// number: 1.0f becomes 0x3f800000, not 1. Copying the bytes avoids reading a float through a DWORD
// pointer, which the language does not allow.
DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

using StateTest = D3D9Test;

TEST_F(StateTest, RenderStateDefaultsAreTheDocumentedOnes)
{
    struct Case { D3DRENDERSTATETYPE state; DWORD value; };
    const Case cases[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE},  // the device has an automatic depth buffer
        {D3DRS_FILLMODE, D3DFILL_SOLID},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_ZWRITEENABLE, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRS_FOGEND, FloatBits(1.0f)},
        {D3DRS_FOGDENSITY, FloatBits(1.0f)},
        {D3DRS_STENCILMASK, 0xffffffff},
        {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
        {D3DRS_TEXTUREFACTOR, 0xffffffff},
        {D3DRS_LIGHTING, TRUE},
        {D3DRS_COLORVERTEX, TRUE},
        {D3DRS_LOCALVIEWER, TRUE},
        {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
        {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_POINTSIZE_MAX, FloatBits(64.0f)},
        {D3DRS_COLORWRITEENABLE, 0xf},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
        {D3DRS_CLIPPING, TRUE},
        {D3DRS_DEPTHBIAS, 0},
        {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
    };
    for (const Case& c : cases) {
        // The filler equals none of the expected values, so a call that reports D3D_OK without
        // writing v fails the comparison below instead of passing on a leftover.
        DWORD v = 0xdeadbeef;
        ASSERT_EQ(device->GetRenderState(c.state, &v), D3D_OK) << c.state;
        EXPECT_EQ(v, c.value) << "state " << c.state;
    }
}

TEST_F(StateTest, StageAndSamplerDefaultsDependOnTheStage)
{
    // The stage is part of each case because some defaults vary with it: COLOROP is
    // D3DTOP_MODULATE on stage 0 but D3DTOP_DISABLE on stage 1, and TEXCOORDINDEX equals the
    // stage's own number, so stage 5 gives 5.
    struct Case { DWORD stage; D3DTEXTURESTAGESTATETYPE type; DWORD value; };
    const Case cases[] = {
        {0, D3DTSS_COLOROP, D3DTOP_MODULATE},   {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
        {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {7, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
        {3, D3DTSS_COLORARG1, D3DTA_TEXTURE},   {3, D3DTSS_COLORARG2, D3DTA_CURRENT},
        {5, D3DTSS_TEXCOORDINDEX, 5},           {2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
        {0, D3DTSS_RESULTARG, D3DTA_CURRENT},
    };
    for (const Case& c : cases) {
        DWORD v = 0xdeadbeef;
        ASSERT_EQ(device->GetTextureStageState(c.stage, c.type, &v), D3D_OK);
        EXPECT_EQ(v, c.value) << "stage " << c.stage << " type " << c.type;
    }
    // Samplers have their own numbering. The pixel samplers run from 0 to 15, and the vertex
    // texture samplers start at D3DVERTEXTEXTURESAMPLER0, which is 257, so both groups are sampled
    // here.
    struct SamplerCase { DWORD sampler; D3DSAMPLERSTATETYPE type; DWORD value; };
    const SamplerCase samplers[] = {
        {0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP}, {15, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP},
        {4, D3DSAMP_MAGFILTER, D3DTEXF_POINT},   {4, D3DSAMP_MIPFILTER, D3DTEXF_NONE},
        {1, D3DSAMP_MAXANISOTROPY, 1},           {D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MINFILTER, D3DTEXF_POINT},
    };
    for (const SamplerCase& c : samplers) {
        DWORD v = 0xdeadbeef;
        ASSERT_EQ(device->GetSamplerState(c.sampler, c.type, &v), D3D_OK);
        EXPECT_EQ(v, c.value) << "sampler " << c.sampler << " type " << c.type;
    }
}

TEST_F(StateTest, BadStateArgumentsAreRejectedAndChangeNothing)
{
    DWORD v;
    // Holes in the render-state numbering and values past the last state.
    for (DWORD state : {0u, 1u, 6u, 10u, 17u, 138u, 144u, 153u, 196u, 210u, 0x7fffffffu}) {
        // Writing and reading are both tried, so a number that one of them accepts and the other
        // refuses is caught.
        EXPECT_EQ(device->SetRenderState(D3DRENDERSTATETYPE(state), 1), D3DERR_INVALIDCALL) << state;
        EXPECT_EQ(device->GetRenderState(D3DRENDERSTATETYPE(state), &v), D3DERR_INVALIDCALL) << state;
    }
    // Stages run from 0 to 7, so 8 is the first one out of range.
    EXPECT_EQ(device->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD), D3DERR_INVALIDCALL);
    // These fall in the gaps of the stage-state numbering, except 33, which is one past
    // D3DTSS_CONSTANT.
    for (DWORD type : {0u, 12u, 21u, 25u, 29u, 33u})
        EXPECT_EQ(device->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(type), 1), D3DERR_INVALIDCALL) << type;
    // 16 is one past the pixel samplers, 255 is just below D3DDMAPSAMPLER at 256, and 261 is one
    // past the four vertex samplers at 257 to 260.
    for (DWORD sampler : {16u, 255u, 261u})
        EXPECT_EQ(device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3DERR_INVALIDCALL) << sampler;
    // The highest sampler state is D3DSAMP_DMAPOFFSET at 13, so 14 is one past the end.
    EXPECT_EQ(device->SetSamplerState(0, D3DSAMPLERSTATETYPE(14), 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->GetRenderState(D3DRS_ZENABLE, nullptr), D3DERR_INVALIDCALL);

    // Stage 0 and sampler 0 are where a wrapped index would land: stage 8 modulo 8 and sampler 16
    // modulo 16 both give 0. The defaults still being there shows that the refused writes did not
    // spill over.
    ASSERT_EQ(device->GetTextureStageState(0, D3DTSS_COLOROP, &v), D3D_OK);
    EXPECT_EQ(v, DWORD(D3DTOP_MODULATE));
    ASSERT_EQ(device->GetSamplerState(0, D3DSAMP_MAGFILTER, &v), D3D_OK);
    EXPECT_EQ(v, DWORD(D3DTEXF_POINT));
}

TEST_F(StateTest, StatesRoundTripWithoutValueChecks)
{
    // Direct3D 9 stores values as given; it does not range-check them.
    EXPECT_EQ(device->SetRenderState(D3DRS_CULLMODE, 77), D3D_OK);
    EXPECT_EQ(device->SetTextureStageState(7, D3DTSS_CONSTANT, 0x12345678), D3D_OK);
    // The displacement map sampler sits alone at 256 between the two sampler groups, so it needs
    // to be accepted even though 255 is not.
    EXPECT_EQ(device->SetSamplerState(D3DDMAPSAMPLER, D3DSAMP_DMAPOFFSET, 9), D3D_OK);
    DWORD v;
    // 77 matches no D3DCULL value, so getting it back shows that it was neither refused nor
    // clamped.
    device->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, 77u);
    device->GetTextureStageState(7, D3DTSS_CONSTANT, &v);
    EXPECT_EQ(v, 0x12345678u);
    device->GetSamplerState(D3DDMAPSAMPLER, D3DSAMP_DMAPOFFSET, &v);
    EXPECT_EQ(v, 9u);
}

TEST_F(StateTest, TransformsDefaultToIdentityAndRejectUnknownSlots)
{
    D3DMATRIX m;
    // D3DTS_WORLDMATRIX(255) is slot 511, the last world matrix. Slot 512 is refused further down.
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_TEXTURE7, D3DTS_WORLD, D3DTS_WORLDMATRIX(255)}) {
        ASSERT_EQ(device->GetTransform(t, &m), D3D_OK) << t;
        EXPECT_EQ(m._11, 1.0f);
        EXPECT_EQ(m._12, 0.0f);
        EXPECT_EQ(m._44, 1.0f);
    }
    D3DMATRIX scale{};
    scale._11 = 2, scale._22 = 3, scale._33 = 4, scale._44 = 1;
    // Valid slots are 2 and 3 for view and projection, 16 to 23 for textures and 256 to 511 for
    // world matrices. Apart from 0, the values here each touch the edge of one of those ranges
    // from outside.
    for (DWORD t : {0u, 1u, 4u, 15u, 24u, 255u, 512u})
        EXPECT_EQ(device->SetTransform(D3DTRANSFORMSTATETYPE(t), &scale), D3DERR_INVALIDCALL) << t;
    EXPECT_EQ(device->SetTransform(D3DTS_WORLD, nullptr), D3DERR_INVALIDCALL);

    D3DMATRIX move{};
    move._11 = move._22 = move._33 = move._44 = 1;
    move._41 = 5;
    ASSERT_EQ(device->SetTransform(D3DTS_WORLD, &scale), D3D_OK);
    // Row vectors: the multiplied matrix applies first, so the move is scaled.
    ASSERT_EQ(device->MultiplyTransform(D3DTS_WORLD, &move), D3D_OK);
    ASSERT_EQ(device->GetTransform(D3DTS_WORLD, &m), D3D_OK);
    EXPECT_EQ(m._11, 2.0f);
    // The stored result is move times scale, so the offset of 5 is multiplied by the x scale of 2.
    // The opposite order would leave 5 here, while _11 would be 2 either way, so this element is
    // the one that proves the order.
    EXPECT_EQ(m._41, 10.0f);
}

TEST_F(StateTest, LightsValidateTypeAndRangeAndEnableCreatesTheDefaultLight)
{
    D3DLIGHT9 light{};
    EXPECT_EQ(device->GetLight(0, &light), D3DERR_INVALIDCALL);  // never set
    BOOL on;
    EXPECT_EQ(device->GetLightEnable(0, &on), D3DERR_INVALIDCALL);

    // Enabling an index that was never set succeeds and creates the light, which is why GetLight
    // now works for 3 although it failed for 0.
    ASSERT_EQ(device->LightEnable(3, TRUE), D3D_OK);
    ASSERT_EQ(device->GetLight(3, &light), D3D_OK);
    EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(light.Diffuse.r, 1.0f);
    EXPECT_EQ(light.Direction.z, 1.0f);
    ASSERT_EQ(device->GetLightEnable(3, &on), D3D_OK);
    // Compared against FALSE rather than TRUE, so any nonzero value counts as enabled.
    EXPECT_NE(on, FALSE);

    struct Case { D3DLIGHTTYPE type; float range, theta, phi; HRESULT expected; };
    const Case cases[] = {
        {D3DLIGHT_POINT, 10.0f, 0, 0, D3D_OK},
        {D3DLIGHT_POINT, -1.0f, 0, 0, D3DERR_INVALIDCALL},
        {D3DLIGHT_SPOT, 10.0f, 0.5f, 1.0f, D3D_OK},
        {D3DLIGHT_SPOT, 10.0f, 1.0f, 0.5f, D3DERR_INVALIDCALL},  // inner cone wider than outer
        {D3DLIGHT_SPOT, 10.0f, 0.5f, 4.0f, D3DERR_INVALIDCALL},  // outer cone past pi
        {D3DLIGHT_DIRECTIONAL, -1.0f, 0, 0, D3D_OK},            // range unused
        {D3DLIGHTTYPE(0), 1.0f, 0, 0, D3DERR_INVALIDCALL},
        {D3DLIGHTTYPE(4), 1.0f, 0, 0, D3DERR_INVALIDCALL},
    };
    // Every case writes to light 1, so an accepted row replaces the light that the rows before it
    // left there.
    for (const Case& c : cases) {
        D3DLIGHT9 l{};
        l.Type = c.type;
        l.Range = c.range;
        l.Theta = c.theta;
        l.Phi = c.phi;
        l.Direction = {0, -1, 0};
        l.Diffuse = {0.25f, 0.5f, 0.75f, 1};
        EXPECT_EQ(device->SetLight(1, &l), c.expected) << "type " << c.type << " range " << c.range;
        // Refused rows are not read back here, since light 1 would still hold an earlier row's
        // values.
        if (c.expected == D3D_OK) {
            D3DLIGHT9 back{};
            ASSERT_EQ(device->GetLight(1, &back), D3D_OK);
            EXPECT_EQ(back.Type, c.type);
            EXPECT_EQ(back.Diffuse.g, 0.5f);
        }
    }
    // The last two rows have invalid types and are refused, so the directional row before them
    // must still be in place.
    D3DLIGHT9 back{};
    ASSERT_EQ(device->GetLight(1, &back), D3D_OK);
    EXPECT_EQ(back.Type, D3DLIGHT_DIRECTIONAL);  // the last good one
}

TEST_F(StateTest, ClipPlanesMaterialAndViewport)
{
    const float plane[4] = {0, 0, 1, -2};
    EXPECT_EQ(device->SetClipPlane(0, plane), D3D_OK);
    EXPECT_EQ(device->SetClipPlane(6, plane), D3DERR_INVALIDCALL);  // six user planes
    EXPECT_EQ(device->SetClipPlane(1, nullptr), D3DERR_INVALIDCALL);
    float back[4] = {};
    ASSERT_EQ(device->GetClipPlane(0, back), D3D_OK);
    // The last coefficient is the only negative one, so it shows that all four floats arrived with
    // their signs.
    EXPECT_EQ(back[3], -2.0f);

    D3DMATERIAL9 mat{};
    mat.Diffuse = {1, 0.5f, 0.25f, 1};
    mat.Power = 8;
    EXPECT_EQ(device->SetMaterial(&mat), D3D_OK);
    EXPECT_EQ(device->SetMaterial(nullptr), D3DERR_INVALIDCALL);
    D3DMATERIAL9 got{};
    ASSERT_EQ(device->GetMaterial(&got), D3D_OK);
    EXPECT_EQ(got.Diffuse.g, 0.5f);
    EXPECT_EQ(got.Power, 8.0f);

    D3DVIEWPORT9 vp{};
    ASSERT_EQ(device->GetViewport(&vp), D3D_OK);  // defaults to the back buffer
    EXPECT_EQ(vp.Width, 64u);
    EXPECT_EQ(vp.Height, 32u);
    EXPECT_EQ(vp.MaxZ, 1.0f);

    struct Case { D3DVIEWPORT9 vp; HRESULT expected; };
    // A viewport must fit the 64 by 32 target and keep its depths within 0 to 1. Ending exactly on
    // the edge is fine: 8 + 56 is 64, while 8 + 57 is 65 and fails. In the fourth row the height
    // overruns instead, 1 + 32 being 33.
    const Case cases[] = {
        {{0, 0, 64, 32, 0, 1}, D3D_OK},
        {{8, 8, 56, 24, 0.2f, 0.8f}, D3D_OK},
        {{8, 0, 57, 32, 0, 1}, D3DERR_INVALIDCALL},  // one column past the target
        {{0, 1, 64, 32, 0, 1}, D3DERR_INVALIDCALL},
        {{0, 0, 16, 16, -0.1f, 1}, D3DERR_INVALIDCALL},
        {{0, 0, 16, 16, 0, 1.5f}, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(device->SetViewport(&c.vp), c.expected) << c.vp.X << "," << c.vp.Y << " " << c.vp.Width;
    // Four refused viewports came after the second row, so its X and MinZ must still be current.
    ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.X, 8u);
    EXPECT_EQ(vp.MinZ, 0.2f);
}

TEST_F(StateTest, ShaderConstantRangesFollowTheRegisterFiles)
{
    // A float register holds four values, so this is enough data for all 256 vertex shader
    // registers.
    std::vector<float> f(4 * 256, 1.5f);
    EXPECT_EQ(device->SetVertexShaderConstantF(0, f.data(), 256), D3D_OK);
    // The start alone is valid, but 250 + 7 is 257, one register too many. The check has to cover
    // start plus count.
    EXPECT_EQ(device->SetVertexShaderConstantF(250, f.data(), 7), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetPixelShaderConstantF(0, f.data(), 224), D3D_OK);
    // The pixel shader file has 224 float registers, so 224 is already past the last one even for
    // a count of 1.
    EXPECT_EQ(device->SetPixelShaderConstantF(224, f.data(), 1), D3DERR_INVALIDCALL);
    const int ints[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // There are 16 integer registers of four ints each. 14 + 2 just fits, while 15 + 2 on the next
    // line does not.
    EXPECT_EQ(device->SetVertexShaderConstantI(14, ints, 2), D3D_OK);
    EXPECT_EQ(device->SetVertexShaderConstantI(15, ints, 2), D3DERR_INVALIDCALL);
    const BOOL bools[2] = {TRUE, 7};
    EXPECT_EQ(device->SetPixelShaderConstantB(14, bools, 2), D3D_OK);
    EXPECT_EQ(device->SetPixelShaderConstantB(0, nullptr, 1), D3DERR_INVALIDCALL);

    const float c5[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(device->SetVertexShaderConstantF(5, c5, 2), D3D_OK);
    float back[8] = {};
    ASSERT_EQ(device->GetVertexShaderConstantF(5, back, 2), D3D_OK);
    // The eighth float is the last component of register 6, so this also covers the second
    // register of the write.
    EXPECT_EQ(back[7], 8.0f);
    int iback[4] = {};
    ASSERT_EQ(device->GetVertexShaderConstantI(15, iback, 1), D3D_OK);
    // Register 15 took the second group of four, 5 to 8, from the write that started at 14. Had
    // the refused write at 15 stored anything, this would be 4.
    EXPECT_EQ(iback[3], 8);
    BOOL bback[2] = {};
    ASSERT_EQ(device->GetPixelShaderConstantB(14, bback, 2), D3D_OK);
    EXPECT_EQ(bback[1], TRUE);  // stored as TRUE, not 7
}

TEST_F(StateTest, CallLogRecordsCallsInOrderWithArgumentsAndFailures)
{
    device->SetRenderState(D3DRS_LIGHTING, FALSE);  // before logging: not recorded
    // The third argument asks for reads to be logged as well, which the GetTransform entry below
    // depends on.
    d3d9_test::EnableCallLog(device, true, true);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetSamplerState(2, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    // 6 is a gap in the render-state numbering. The call fails but is still logged, with the error
    // name added to its entry.
    device->SetRenderState(D3DRENDERSTATETYPE(6), 1);
    device->LightEnable(0, TRUE);
    D3DMATRIX world;
    device->GetTransform(D3DTS_WORLD, &world);  // reads count as calls too
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // Arguments are logged as plain numbers, not as constant names. D3DRS_ZENABLE appears as 7,
    // D3DTS_WORLD as 256, and the two FVF flags combine as 2 + 64 = 66. Output pointers, such as
    // the matrix of GetTransform, are left out.
    const std::vector<std::string> expected = {
        "SetRenderState(7, 0)",
        "SetTextureStageState(1, 1, 7)",
        "SetSamplerState(2, 6, 2)",
        "SetRenderState(6, 1) -> D3DERR_INVALIDCALL",
        "LightEnable(0, 1)",
        "GetTransform(256)",
        "SetFVF(66)",
    };
    EXPECT_EQ(d3d9_test::CallLog(device), expected);
    // The log is emptied before the mode changes, so the next comparison sees only the calls made
    // after this point.
    d3d9_test::ClearCallLog(device);
    d3d9_test::EnableCallLog(device, true);  // reads are left out unless asked for
    device->GetTransform(D3DTS_WORLD, &world);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    DWORD v;  // a failed read does not mark the call before it
    EXPECT_EQ(device->GetRenderState(D3DRENDERSTATETYPE(6), &v), D3DERR_INVALIDCALL);
    // Neither read appears, and the entry carries no error suffix although the failing read came
    // straight after it.
    EXPECT_EQ(d3d9_test::CallLog(device), std::vector<std::string>{"SetRenderState(7, 1)"});
    d3d9_test::ClearCallLog(device);
    d3d9_test::EnableCallLog(device, false);
    // This is the same call that was logged a moment ago, so an empty log can only come from
    // logging being off.
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    EXPECT_TRUE(d3d9_test::CallLog(device).empty());
}

TEST_F(StateTest, ValidateDeviceAnswersFromCapsAndPolicy)
{
    DWORD passes = 0;
    ASSERT_EQ(device->ValidateDevice(&passes), D3D_OK);
    EXPECT_EQ(passes, 1u);
    EXPECT_EQ(device->ValidateDevice(nullptr), D3DERR_INVALIDCALL);

    // A float texture with linear filtering: the format cannot filter.
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, tex), D3D_OK);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_UNSUPPORTEDTEXTUREFILTER);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    // The texture is still bound and only the filter went back to point, so the filter was the
    // cause of the failure above.
    EXPECT_EQ(device->ValidateDevice(&passes), D3D_OK);
    // Unbinding drops the device's hold on the texture before the test gives up its own reference.
    device->SetTexture(0, nullptr);
    tex->Release();
}

// This test builds its own device instead of using the fixture's, because the weakened adapter has
// to be in place before Direct3DCreate9. ValidateDevice is then asked about three setups: a shader
// above the limit, one below it, and too many texture stages.
TEST(ValidationPolicy, ShadersAboveThePolicyFailSoTechniquesFallBack)
{
    // Starting from the default adapter and lowering just two validation limits leaves its other
    // settings as they were. That is why creating the 2.0 shader still succeeds while validating
    // it fails.
    d3d9_test::Adapter weak = d3d9_test::DefaultAdapter();
    weak.validation.maxPixelShaderVersion = D3DPS_VERSION(1, 4);
    weak.validation.maxTextureStages = 2;
    d3d9_test::SetAdapters({weak});
    d3d9_test::SetBackend("null");
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = WindowedParams();
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    // The two shaders differ only in their version token, so the version alone decides the
    // different answers below.
    const DWORD ps20[] = {D3DPS_VERSION(2, 0), 0x0000ffff};
    const DWORD ps11[] = {D3DPS_VERSION(1, 1), 0x0000ffff};
    IDirect3DPixelShader9 *high = nullptr, *low = nullptr;
    ASSERT_EQ(device->CreatePixelShader(ps20, &high), D3D_OK);  // the device can run it
    ASSERT_EQ(device->CreatePixelShader(ps11, &low), D3D_OK);
    DWORD passes;
    device->SetPixelShader(high);
    // Version 2.0 is above the limit of 1.4, so validation fails even though the shader was
    // created and set. Version 1.1 is below it and passes.
    EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_CONFLICTINGRENDERSTATE);
    device->SetPixelShader(low);
    EXPECT_EQ(device->ValidateDevice(&passes), D3D_OK);
    // With no pixel shader set, the texture stages apply again. Stage 0 is active by default, so
    // enabling 1 and 2 makes three stages against a limit of two.
    device->SetPixelShader(nullptr);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
    EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_TOOMANYOPERATIONS);
    // The shaders are released before the device and the device before the Direct3D object, so
    // each of the last two can report a count of 0 and no live objects remain.
    high->Release();
    low->Release();
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
    EXPECT_EQ(d3d9_test::LiveObjectCount(), 0);
    // The adapter list outlives this test's device, so it is put back for the tests that run
    // afterwards.
    d3d9_test::ResetAdapters();
}

}  // namespace
