// Light nodes: the record from the pack, position and direction from the
// world matrix, exclusions.
#include "Scene/Light.h"

#include "SceneTestSupport.h"

namespace {

using scene_test::ClockTest;

// Fills in every field whatever the type, so that a field which comes out as 0 in a light was left
// out by the light itself and not by the pack. The message is returned by value, because the pack
// ends with the function.
ScenePack::Light Message(ScenePack::Light::Type type)
{
    ScenePack::Scene pack;
    ScenePack::Light* l = scenepack::AddLight(&pack, "L", type);
    scenepack::SetColor(l->mutable_diffuse(), 0.1f, 0.2f, 0.3f, 0.4f);
    scenepack::SetColor(l->mutable_ambient(), 0.5f, 0.6f, 0.7f, 0.8f);
    l->set_range(25);
    l->set_falloff(2);
    l->set_attenconst(1);
    l->set_attenlinear(0.5f);
    l->set_attenquad(0.25f);
    l->set_theta(0.5f);
    l->set_phi(1.0f);
    l->add_excludedobject("Rock");
    scenepack::Finish(&pack);
    return pack.light(0);
}

using LightNode = ClockTest;

TEST_F(LightNode, RecordFromPackByType)
{
    struct Case {
        ScenePack::Light::Type type;
        D3DLIGHTTYPE d3dType;
        float range, shaderRange, atten1, theta, phi, falloff;
    };
    // A point light drops the cone values, a spot light keeps them all, and a directional light
    // has neither range, attenuation nor cone.
    const Case cases[] = {
        {ScenePack::Light::POINT, D3DLIGHT_POINT, 25, 25, 0.5f, 0, 0, 0},
        {ScenePack::Light::SPOT, D3DLIGHT_SPOT, 25, 25, 0.5f, 0.5f, 1.0f, 2},
        {ScenePack::Light::DIRECTIONAL, D3DLIGHT_DIRECTIONAL, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Light light(Message(c.type));
        const D3DLIGHT9& r = light.GetLight();
        EXPECT_EQ(r.Type, c.d3dType);
        EXPECT_EQ(r.Range, c.range);
        EXPECT_EQ(light.GetShaderRange(), c.shaderRange);
        EXPECT_EQ(r.Attenuation1, c.atten1);
        EXPECT_EQ(r.Theta, c.theta);
        EXPECT_EQ(r.Phi, c.phi);
        EXPECT_EQ(r.Falloff, c.falloff);
        EXPECT_EQ(r.Diffuse.g, 0.2f);
        EXPECT_EQ(r.Ambient.a, 0.8f);
        // The same number for all three kinds, so it tells the node's type, not the light's.
        EXPECT_EQ(light.GetType(), 1);
        EXPECT_FALSE(light.IsEnabled());
        EXPECT_EQ(light.GetSlot(), 0);
    }
}

TEST_F(LightNode, DirectionIsNegativeLocalZOfWorld)
{
    struct Case {
        float rotX;  // radians about X
        D3DXVECTOR3 direction;
    };
    const Case cases[] = {
        {0, D3DXVECTOR3(0, 0, -1)},             // local Z up: shines down
        {D3DX_PI / 2, D3DXVECTOR3(0, 1, 0)},    // Z turned to -Y
        {D3DX_PI, D3DXVECTOR3(0, 0, 1)},
    };
    for (const Case& c : cases) {
        Light light(Message(ScenePack::Light::DIRECTIONAL));
        // A disabled light would ignore the matrix update below.
        light.Enable();
        // This overwrites the whole matrix, so the x offset has to be set after it.
        D3DXMatrixRotationX(&light.GetLocalMatrix(), c.rotX);
        light.GetLocalMatrix()._41 = 3;
        D3DXMATRIXA16 parent;
        D3DXMatrixTranslation(&parent, 0, 0, 10);
        light.UpdateWorldMatrix(&parent);
        const D3DXVECTOR3 d = light.GetDirection();
        EXPECT_NEAR(d.x, c.direction.x, 1e-5);
        EXPECT_NEAR(d.y, c.direction.y, 1e-5);
        EXPECT_NEAR(d.z, c.direction.z, 1e-5);
        // The position joins both matrices: x = 3 from the light's own, z = 10 from the parent.
        EXPECT_EQ(light.GetLight().Position.x, 3);
        EXPECT_EQ(light.GetLight().Position.z, 10);
    }
}

TEST_F(LightNode, DisabledLightKeepsItsWorld)
{
    Light light(Message(ScenePack::Light::POINT));
    D3DXMATRIXA16 parent;
    D3DXMatrixTranslation(&parent, 5, 0, 0);
    // The parent moves by 5, but the light is still off and stays at 0; the same update after
    // Enable() goes through.
    light.UpdateWorldMatrix(&parent);
    EXPECT_EQ(light.GetWorldPosition()->x, 0);
    EXPECT_EQ(light.GetLight().Position.x, 0);
    light.Enable();
    light.UpdateWorldMatrix(&parent);
    EXPECT_EQ(light.GetLight().Position.x, 5);
}

TEST_F(LightNode, ExclusionIsCaseSensitiveAndSettersWork)
{
    Light light(Message(ScenePack::Light::SPOT));
    EXPECT_TRUE(light.IsExcluded("Rock"));
    EXPECT_FALSE(light.IsExcluded("rock"));
    light.SetDiffuse(0.9f, 0.8f, 0.7f);
    // The setter takes three channels and sets alpha to 1, in place of the 0.4 from the pack.
    EXPECT_EQ(light.GetLight().Diffuse.a, 1.0f);
    light.SetAttenuation(2, 3, 4);
    // The values go in as constant, linear and quadratic, so the third lands in Attenuation2.
    EXPECT_EQ(light.GetLight().Attenuation2, 4);
    light.SetShaderAttenuationSmooth(0.3f);
    EXPECT_EQ(light.GetShaderAttenuationSmooth(), 0.3f);
    // Slots count from 0, so 8 is the ninth. This light was never given a device, so the call
    // below must return before using one.
    light.SetSlot(8);
    light.Enable();
    light.EnableOnDevice(true);  // no device slot beyond the eighth: nothing to touch
}

}  // namespace
