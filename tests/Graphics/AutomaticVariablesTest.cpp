// Automatic effect variables: the name table, matrices (transposed except
// the "InverseTranspose" ones), fog, ambient, clip plane, the light values
// in their array and single forms, and the normalisation cube map.
#include "GraphicsFixture.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "Graphics/AutomaticVariables.h"
#include "Scene/Camera.h"
#include "Scene/Light.h"
#include "Scene/LightSystem.h"
#include "Scene/Scene.pb.h"
#include "Utils/Timer.h"

namespace {

// Builds an enabled point light whose diffuse, specular and ambient start as opaque white, so a
// test has to set only the colours it checks. The caller owns the result.
std::unique_ptr<Light> MakeLight(const std::string& name, float x, float y, float z)
{
    ScenePack::Light message;
    message.mutable_object()->set_name(name);
    message.set_type(ScenePack::Light::POINT);
    for (ScenePack::Color* c : {message.mutable_diffuse(), message.mutable_specular(), message.mutable_ambient()}) {
        c->set_r(1);
        c->set_g(1);
        c->set_b(1);
        c->set_a(1);
    }
    auto light = std::make_unique<Light>(message);
    light->SetLocalPosition(x, y, z);
    // With an identity parent the world position equals the local one, so the tests can expect
    // exactly the x, y and z passed in.
    D3DXMATRIXA16 identity;
    D3DXMatrixIdentity(&identity);
    light->Enable();  // a disabled light keeps its old world matrix
    light->UpdateWorldMatrix(&identity);
    return light;
}

}  // namespace

// Fixture that binds variables by name, runs one update and reads the results back. The update
// finds its lights through the render state manager's user value, which holds the address of the
// system member, and everything else through inputs, the device and the cached states.
class AutomaticVariables : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        EnableDebugTimer();
        // The timer and the current camera are global, so both are reset here; otherwise a value
        // left by one test would show up in the next.
        GetGlobalTimer()->SetTime(0);
        Camera::Current = nullptr;
        // The update gets its working vectors from the fixture through this pointer, so it has to
        // be set before the first update.
        inputs.scratch = scratch;
    }
    void ReleaseTestObjects() override
    {
        // The cube map is cached outside the fixture, so it is released by hand. The user value
        // may still hold the address of system, which dies with the fixture, hence the reset to
        // zero.
        ReleaseNormalizationCubeMap();
        rsm->SetUserValue(0);
    }

    // A record for each name, each with a fresh variable.
    std::vector<AutomaticVariableRecord> Bind(const std::vector<std::string>& names, int arraySize = 0)
    {
        // The table is gone when Bind returns, so the records have to share ownership of the
        // variables that the tests read afterwards.
        std::map<std::string, std::shared_ptr<EffectVariable>> table;
        for (const std::string& n : names) {
            auto v = std::make_shared<EffectVariable>(n, "fx");
            if (arraySize) {
                v->SetMaxArraySize(arraySize);
                const D3DXVECTOR4 zero(0, 0, 0, 0);
                // A count of 0 gives the variable its array kind but no elements. A later count of
                // 0 therefore means that the update did not write it.
                v->SetVectorArray(&zero, 0);  // declared as an array
            }
            table[n] = v;
        }
        std::vector<AutomaticVariableRecord> records;
        // The callback only answers lookups, with null for a name that was not declared. The order
        // of the records is thus the binder's own and not that of the names argument.
        BindAutomaticVariables(
            [&](const std::string& n) {
                const auto it = table.find(n);
                return it == table.end() ? nullptr : it->second;
            },
            records);
        return records;
    }
    // Finds a record by id, since positions depend on which names were bound. A missing id throws,
    // which fails the test at once instead of handing out a null variable.
    static EffectVariable& Var(const std::vector<AutomaticVariableRecord>& r, int id)
    {
        for (const auto& rec : r)
            if (rec.id == id)
                return *rec.variable;
        throw std::runtime_error("no record");
    }
    // Compares with an absolute tolerance per component. FLT_MAX against FLT_MAX passes because
    // the difference is 0, but two equal infinities fail: their difference is NaN, and NaN <= eps
    // is false.
    static bool Equal(const D3DXVECTOR4& a, const D3DXVECTOR4& b, float eps = 1e-6f)
    {
        return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps &&
               std::fabs(a.w - b.w) <= eps;
    }
    // Hands raw pointers to the system while the caller's vector keeps ownership, so the lights
    // must stay alive for as long as updates read them. Storing the address as the user value is
    // what makes the list visible to the update.
    void RegisterLights(std::vector<std::unique_ptr<Light>>& owned)
    {
        for (auto& l : owned)
            system.AddLight(l.get(), true);
        system.Apply();
        rsm->SetUserValue(reinterpret_cast<uintptr_t>(&system));
    }

    std::vector<D3DXVECTOR4> scratch[kLightScratchCount];
    AutomaticVariableInputs inputs;
    LightSystem system;
};

TEST_F(AutomaticVariables, BindingKeepsOnlyDeclaredNames)
{
    EXPECT_EQ(GetAutomaticVariableNames().size(), 32u);
    EXPECT_EQ(GetAutomaticVariableNames().count("ClipPlane"), 1u);
    // Neither name is in the automatic table, so no record results even though the lookup could
    // have returned both variables.
    auto none = Bind({"Colour", "Diffuse"});
    EXPECT_TRUE(none.empty());
    UpdateAutomaticVariables(none, inputs, 0);  // nothing to do

    auto some = Bind({"WorldMatrix", "Time", "Unrelated", "EyePosition"});
    ASSERT_EQ(some.size(), 3u);
    EXPECT_EQ(some[0].id, AVEyePosition) << "name order";
    EXPECT_EQ(some[1].id, AVTime);
    EXPECT_EQ(some[2].id, AVWorldMatrix);
}

TEST_F(AutomaticVariables, MatricesTransposedExceptInverseTranspose)
{
    D3DXMATRIX W, V, P;
    // Rotation plus translation makes the matrix differ from its transpose and from its inverse,
    // so a mixed-up operation cannot pass by chance.
    D3DXMatrixRotationYawPitchRoll(&W, 0.3f, 0.2f, 0.1f);
    W._41 = 5;
    W._42 = -2;
    D3DXMatrixTranslation(&V, 1, 2, 3);
    // The extra shear keeps the upper 3x3 part from being orthonormal. For a pure rotation the
    // inverse equals the transpose, and the view cases could not tell the two apart.
    V._12 = 0.5f;
    D3DXMatrixPerspectiveFovLH(&P, 1, 1.5f, 1, 100);
    rsm->SetTransform(D3DTS_WORLD, &W);
    rsm->SetTransform(D3DTS_VIEW, &V);
    rsm->SetTransform(D3DTS_PROJECTION, &P);
    auto records = Bind({"WorldViewProjectionMatrix", "ViewProjectionMatrix", "WorldViewMatrix", "WorldMatrix",
                         "InverseWorldMatrix", "InverseTransposeWorldMatrix", "InverseTransposeWorldViewMatrix",
                         "InverseTransposeViewMatrix", "ProjectionMatrix", "ViewMatrix"});
    UpdateAutomaticVariables(records, inputs, 0);
    auto T = [](const D3DXMATRIX& m) {
        D3DXMATRIX t;
        D3DXMatrixTranspose(&t, &m);
        return t;
    };
    // Also the expected value for the InverseTranspose names: transposing an inverse transpose
    // once more cancels out and leaves the plain inverse.
    auto I = [](const D3DXMATRIX& m) {
        D3DXMATRIX t;
        D3DXMatrixInverse(&t, nullptr, &m);
        return t;
    };
    struct Case {
        int id;
        D3DXMATRIX expected;
    };
    // Products are in row-vector order, world first and projection last. T is applied to the
    // finished product, because transposing the factors separately would require the reverse
    // order.
    const Case cases[] = {
        {AVWorldViewProjectionMatrix, T(W * V * P)},
        {AVViewProjectionMatrix, T(V * P)},
        {AVWorldViewMatrix, T(W * V)},
        {AVWorldMatrix, T(W)},
        {AVInverseWorldMatrix, T(I(W))},
        {AVInverseTransposeWorldMatrix, I(W)},
        {AVInverseTransposeWorldViewMatrix, I(W * V)},
        {AVInverseTransposeViewMatrix, I(V)},
        {AVProjectionMatrix, T(P)},
        {AVViewMatrix, T(V)},
    };
    for (const Case& c : cases) {
        EffectVariable& v = Var(records, c.id);
        EXPECT_EQ(v.GetKind(), TVMatrix) << c.id;
        // Walks the sixteen floats from _11 on, row by row. The tolerance of 1e-4 leaves room for
        // rounding in the products and inverses.
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR((&v.GetMatrix()->_11)[i], (&c.expected._11)[i], 1e-4) << "id " << c.id << " element " << i;
    }
}

TEST_F(AutomaticVariables, StateDerivedValues)
{
    // Direct3D takes these states as the bit pattern of a float in a DWORD, hence Bits. The two
    // colour states are plain packed ARGB values.
    rsm->SetRenderState(D3DRS_FOGSTART, Bits(10));
    rsm->SetRenderState(D3DRS_FOGEND, Bits(110));
    rsm->SetRenderState(D3DRS_FOGDENSITY, Bits(0.25f));
    rsm->SetRenderState(D3DRS_FOGCOLOR, 0x80FF0033);
    rsm->SetRenderState(D3DRS_AMBIENT, 0x40336699);
    rsm->SetRenderState(D3DRS_DEPTHBIAS, Bits(0.001f));
    rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    D3DMATERIAL9 material{};
    material.Diffuse = {0.5f, 0.25f, 1, 0.75f};
    device->SetMaterial(&material);
    Camera camera("eye");
    const float at[3] = {4, 5, 6};
    camera.SetPosition(at);
    D3DXMATRIXA16 identity;
    D3DXMatrixIdentity(&identity);
    // EyePosition is expected at the local 4, 5, 6, so the parent matrix is the identity. The
    // world matrix is brought up to date before Apply.
    camera.UpdateWorldMatrix(&identity);
    camera.Apply(device);
    // The local timer follows the global one: moving the global time to 2.5 after construction
    // makes Time 2.5 in all four components.
    CLocalTimer timer(1, 0, GetGlobalTimer());
    GetGlobalTimer()->SetTime(2.5f);
    inputs.timer = &timer;
    inputs.textureFactorAlpha = 0x7F;
    inputs.environmentHasCube = true;

    auto records = Bind({"FogLinearParameters", "FogDensity", "FogColor", "Ambient", "AmbientColor", "DepthBias",
                         "ClipPlane", "MaterialDiffuse", "EyePosition", "Time", "TextureFactor", "EnvironmentType",
                         "SpecularType"});
    UpdateAutomaticVariables(records, inputs, 0);
    // Close to 1/255, the factor that turns a colour byte into a float.
    const float k = 0.003921569f;
    struct Case {
        int id;
        D3DXVECTOR4 expected;
    };
    // Fog from 10 to 110 gives 1 / (110 - 10) = 0.01, followed by the end distance. Colours are
    // unpacked to red, green, blue, alpha: 0x80FF0033 becomes 0xFF, 0, 0x33 and 0x80, each times
    // k. With clipping off the plane is (0, 0, 0, 1), which evaluates to 1 at every point and so
    // cuts nothing away.
    const Case vectors[] = {
        {AVFogLinearParameters, {0.01f, 110, 0, 0}},
        {AVFogDensity, {0.25f, 0.25f, 0.25f, 0.25f}},
        {AVFogColor, {255 * k, 0, 0x33 * k, 0x80 * k}},
        {AVAmbientColor, {0x33 * k, 0x66 * k, 0x99 * k, 0x40 * k}},
        {AVDepthBias, {0.001f, 0, 0, 0}},
        {AVClipPlane, {0, 0, 0, 1}},
        {AVMaterialDiffuse, {0.5f, 0.25f, 1, 0.75f}},
        {AVEyePosition, {4, 5, 6, 0}},
        {AVTime, {2.5f, 2.5f, 2.5f, 2.5f}},
    };
    for (const Case& c : vectors) {
        EXPECT_EQ(Var(records, c.id).GetKind(), TVVector) << c.id;
        EXPECT_TRUE(Equal(*Var(records, c.id).GetVector(), c.expected)) << c.id;
    }
    // Ambient passes the packed colour on unchanged, while AmbientColor above splits the same
    // render state into floats.
    EXPECT_EQ(static_cast<uint32_t>(Var(records, AVAmbient).GetDWORD()), 0x40336699u);
    // The alpha 0x7F lands in the top byte and the colour bytes stay 0.
    EXPECT_EQ(static_cast<uint32_t>(Var(records, AVTextureFactor).GetDWORD()), 0x7F000000u);
    EXPECT_EQ(Var(records, AVEnvironmentType).GetDWORD(), 3);
    EXPECT_EQ(Var(records, AVSpecularType).GetDWORD(), 2);

    // With the clip plane on, user plane 0 is read back from the device.
    const float plane[4] = {0, 0, 1, -2};
    device->SetClipPlane(0, plane);
    // Bit 0 of this state enables user plane 0. The plane itself was set on the device, not
    // through the state manager.
    rsm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    // Also needed because camera is a local object, and the global pointer must not outlive it.
    Camera::Current = nullptr;
    UpdateAutomaticVariables(records, inputs, 0);
    EXPECT_TRUE(Equal(*Var(records, AVClipPlane).GetVector(), D3DXVECTOR4(0, 0, 1, -2)));
    EXPECT_TRUE(Equal(*Var(records, AVEyePosition).GetVector(), D3DXVECTOR4(0, 0, 0, 0))) << "no current camera";

    // A variable holding another kind keeps its value.
    auto odd = Bind({"Ambient"});
    const D3DXVECTOR4 kept(1, 2, 3, 4);
    // Ambient is written as a DWORD. Giving the variable a vector first makes the kinds clash, and
    // the update then has to leave it alone.
    Var(odd, AVAmbient).SetVector(&kept.x);
    UpdateAutomaticVariables(odd, inputs, 0);
    EXPECT_EQ(Var(odd, AVAmbient).GetKind(), TVVector);
    EXPECT_TRUE(Equal(*Var(odd, AVAmbient).GetVector(), kept));
}

TEST_F(AutomaticVariables, LightArraysAgainstTheSingleForm)
{
    std::vector<std::unique_ptr<Light>> lights;
    lights.push_back(MakeLight("L0", 1, 2, 3));
    lights.push_back(MakeLight("L1", -4, 5, 6));
    // The two lights differ in each value set here, so an entry taken from the wrong light shows
    // up. L1 gets no smoothness, which leads to the division by zero checked below.
    lights[0]->SetAttenuation(1, 0.5f, 0.25f);
    lights[1]->SetAttenuation(2, 0.25f, 0);
    lights[0]->SetShaderRange(10);
    lights[0]->SetShaderAttenuationSmooth(2);
    lights[1]->SetShaderRange(4);
    lights[0]->SetDiffuse(0.5f, 1, 0.25f);
    lights[1]->SetDiffuse(1, 0, 1);
    RegisterLights(lights);
    // The cached device lights that the single form of ids 9 to 13 reads.
    for (int i = 0; i < 2; ++i) {
        rsm->SetLight(i, &lights[i]->GetLight());
        rsm->LightEnable(i, TRUE);
    }
    D3DMATERIAL9 material{};
    // Only green is below 1, so the material's share in the products is visible in that component.
    material.Diffuse = {1, 0.5f, 1, 1};
    material.Specular = {1, 1, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    device->SetMaterial(&material);

    // Four elements are declared for two lights, which shows which arrays are padded to the
    // declared size and which end at the light count.
    auto arrays = Bind({"LightPosition", "LightMaterialDiffuse", "LightRange", "ShaderLightParameters",
                        "LightRangeValues"},
                       4);
    UpdateAutomaticVariables(arrays, inputs, 0);
    const EffectVariable& positions = Var(arrays, AVLightPosition);
    ASSERT_EQ(positions.GetKind(), TVVectorArray);
    ASSERT_EQ(positions.GetVectorArrayCount(), 4);
    EXPECT_TRUE(Equal(positions.GetVectorArray()[0], D3DXVECTOR4(1, 2, 3, 0)));
    EXPECT_TRUE(Equal(positions.GetVectorArray()[1], D3DXVECTOR4(-4, 5, 6, 0)));
    // Unused positions are filled with FLT_MAX, as far from any geometry as a float allows.
    EXPECT_TRUE(Equal(positions.GetVectorArray()[2], D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0)));
    EXPECT_TRUE(Equal(positions.GetVectorArray()[3], D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0)));
    const EffectVariable& diffuse = Var(arrays, AVLightMaterialDiffuse);
    ASSERT_EQ(diffuse.GetVectorArrayCount(), 4);
    // Light (0.5, 1, 0.25) times material (1, 0.5, 1) gives (0.5, 0.5, 0.25). Unused entries are
    // black.
    EXPECT_TRUE(Equal(diffuse.GetVectorArray()[0], D3DXVECTOR4(0.5f, 0.5f, 0.25f, 1)));
    EXPECT_TRUE(Equal(diffuse.GetVectorArray()[1], D3DXVECTOR4(1, 0, 1, 1)));
    EXPECT_TRUE(Equal(diffuse.GetVectorArray()[2], D3DXVECTOR4(0, 0, 0, 0)));
    const EffectVariable& range = Var(arrays, AVLightRange);
    EXPECT_TRUE(Equal(range.GetVectorArray()[1], D3DXVECTOR4(4, 4, 4, 0)));
    EXPECT_TRUE(Equal(range.GetVectorArray()[3], D3DXVECTOR4(0, 0, 0, 0)));
    const EffectVariable& shader = Var(arrays, AVShaderLightParameters);
    // This array is not padded: two lights give two entries although four were declared.
    ASSERT_EQ(shader.GetVectorArrayCount(), 2);
    // With range 10 and smoothness 2, x is -1/10 and y is -1/2. The 6 agrees with 1 + 10 / 2, and
    // w is its reciprocal.
    EXPECT_TRUE(Equal(shader.GetVectorArray()[0], D3DXVECTOR4(-0.1f, -0.5f, 6, 1.0f / 6)));
    const D3DXVECTOR4 smoothless = shader.GetVectorArray()[1];  // smoothness 0: IEEE division
    // Checked one component at a time because Equal cannot match infinities. The reciprocal of the
    // infinite z gives the 0 in w.
    EXPECT_FLOAT_EQ(smoothless.x, -0.25f);
    EXPECT_EQ(smoothless.y, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(smoothless.z, std::numeric_limits<float>::infinity());
    EXPECT_EQ(smoothless.w, 0);
    const EffectVariable& rangeValues = Var(arrays, AVLightRangeValues);
    ASSERT_EQ(rangeValues.GetVectorArrayCount(), 2);
    // The first three components are the attenuation factors set on L0.
    EXPECT_TRUE(Equal(rangeValues.GetVectorArray()[0], D3DXVECTOR4(1, 0.5f, 0.25f, 0.08f)));

    // The single form: ids 9-13 from the first enabled cached light, ids
    // 25-27 from the light at the pass's light index.
    auto singles = Bind({"LightPosition", "LightMaterialDiffuse", "LightMaterialSpecular", "LightRange",
                         "LightDirection", "ShaderLightParameters"});
    // Turns off only the cached copy of L0. LightPosition then moves on to L1, while LightRange at
    // index 0 still reports L0's 10, which shows that the two groups read different sources.
    rsm->LightEnable(0, FALSE);
    UpdateAutomaticVariables(singles, inputs, 0);
    EXPECT_TRUE(Equal(*Var(singles, AVLightPosition).GetVector(), D3DXVECTOR4(-4, 5, 6, 0)));
    EXPECT_TRUE(Equal(*Var(singles, AVLightMaterialDiffuse).GetVector(), D3DXVECTOR4(1, 0, 1, 1)));
    // White light on a white material gives 3.3 and not 1, so the single form scales the specular
    // product. The wider tolerance suits the larger value.
    EXPECT_TRUE(Equal(*Var(singles, AVLightMaterialSpecular).GetVector(), D3DXVECTOR4(3.3f, 3.3f, 3.3f, 3.3f), 1e-5f));
    EXPECT_TRUE(Equal(*Var(singles, AVLightRange).GetVector(), D3DXVECTOR4(10, 10, 10, 10)));
    UpdateAutomaticVariables(singles, inputs, 1);
    EXPECT_TRUE(Equal(*Var(singles, AVLightRange).GetVector(), D3DXVECTOR4(4, 4, 4, 4)));

    // OmniPass materials leave ids 9-13 to their light passes.
    auto omni = Bind({"LightPosition"});
    // The variable is fresh, so an undefined kind afterwards proves that nothing was written.
    inputs.omniPass = true;
    UpdateAutomaticVariables(omni, inputs, 0);
    EXPECT_EQ(Var(omni, AVLightPosition).GetKind(), TVUndefined);
}

TEST_F(AutomaticVariables, ArraysWithoutLights)
{
    rsm->SetUserValue(reinterpret_cast<uintptr_t>(&system));  // a light system with no lights
    auto arrays = Bind({"LightRangeValues", "LightPosition"}, 2);
    // Keeps the storage pointer from before the update. With an empty light list LightRangeValues
    // is skipped, whereas LightPosition is still padded to its two declared elements.
    const D3DXVECTOR4* before = Var(arrays, AVLightRangeValues).GetVectorArray();
    UpdateAutomaticVariables(arrays, inputs, 0);
    EXPECT_EQ(Var(arrays, AVLightRangeValues).GetVectorArray(), before) << "not written";
    EXPECT_EQ(Var(arrays, AVLightPosition).GetVectorArrayCount(), 2);

    // Zero differs from an empty system: here even the padding is left out, and the array keeps
    // the count of 0 it got in Bind.
    rsm->SetUserValue(0);  // no registered list: nothing written at all
    auto more = Bind({"LightDirection"}, 2);
    UpdateAutomaticVariables(more, inputs, 0);
    EXPECT_EQ(Var(more, AVLightDirection).GetVectorArrayCount(), 0);
    auto single = Bind({"LightDirection"});
    UpdateAutomaticVariables(single, inputs, 0);
    EXPECT_EQ(Var(single, AVLightDirection).GetKind(), TVUndefined);
}

TEST_F(AutomaticVariables, NormalizationCubeMap)
{
    struct Case {
        int face, row, column;
        uint32_t texel;
    };
    // At this texel the direction runs along the face's axis. The components are packed as x, y, z
    // into red, green, blue, with -1 as 0x00, 0 as 0x80 and +1 as 0xFF, so +X reads 0xFF8080.
    const Case cases[] = {
        {0, 128, 128, 0xFF8080},  // +X
        {1, 128, 128, 0x008080},  // -X
        {2, 128, 128, 0x80FF80},  // +Y
        {5, 128, 128, 0x808000},  // -Z
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalizationCubeTexel(c.face, c.row, c.column), c.texel) << c.face;

    auto records = Bind({"NormalizationCubeMap"});
    UpdateAutomaticVariables(records, inputs, 0);
    EffectVariable& v = Var(records, AVNormalizationCubeMap);
    ASSERT_EQ(v.GetKind(), TVTexture);
    auto* cube = static_cast<IDirect3DCubeTexture9*>(*v.GetTextureSlot());
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube, GetNormalizationCubeMap(device)) << "created once";
    D3DLOCKED_RECT r;
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t texel;
    // Rows lie Pitch bytes apart, which may exceed the texel width, so the row offset uses Pitch
    // and the column offset 4 bytes per texel.
    std::memcpy(&texel, static_cast<BYTE*>(r.pBits) + 128 * r.Pitch + 128 * 4, 4);
    cube->UnlockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0);
    // The top byte is masked off, since only the packed direction is compared.
    EXPECT_EQ(texel & 0xFFFFFF, 0xFF8080u);
}
