// Pond water, the variant with distance-attenuated bumps: planar reflection
// mixed with an environment cube (optionally damped by the reflected depth),
// refraction fogged by the depth behind each pixel, three scrolling bump
// layers, a Fresnel mix and distance fog; an optional second pass adds the
// first light's highlight. Parameters are found by semantic.

texture DiffuseTex : TextureDiffuse;
texture BumpTex : TextureBump;
texture EnvironmentTex : TextureEnvironment;
texture ReflectionTex : TextureReflection;
sampler2D DiffuseSampler = sampler_state { Texture = <DiffuseTex>; };
sampler2D BumpSampler = sampler_state { Texture = <BumpTex>; };
samplerCUBE EnvironmentSampler = sampler_state { Texture = <EnvironmentTex>; };
sampler2D ReflectionSampler = sampler_state { Texture = <ReflectionTex>; };
#ifdef USE_REFRACTION_TEXTURE
texture DepthTex : TextureDepth;
texture RefractionTex : TextureRefraction;
sampler2D DepthSampler = sampler_state { Texture = <DepthTex>; };
sampler2D RefractionSampler = sampler_state { Texture = <RefractionTex>; };
#endif
#ifdef USE_SPECULAR_PLANAR_TEXTURE
texture SpecularTex : TextureSpecular;
sampler2D SpecularSampler = sampler_state { Texture = <SpecularTex>; };
#endif
#ifdef USE_REFLECTION_DEPTH_TEXTURE
texture ReflectionDepthTex : TextureReflectionDepth;
sampler2D ReflectionDepthSampler = sampler_state { Texture = <ReflectionDepthTex>; };
#endif

float4x4 WorldViewProjection : MatrixWorldViewProjection;
float4x4 World : MatrixWorld;
float4x4 WorldView : MatrixWorldView;

float4 Eye : EyePosition;
float4 Displ1 : BumpTexCoordDispl1;
float4 Displ2 : BumpTexCoordDispl2;
float4 Displ3 : BumpTexCoordDispl3;
float4 ReflectColor : ReflectShadeColor;
float4 ScreenScale : ProjectionScale;
float4 ScreenShift : ProjectionShift;
float4 Fog : FogColor;
float4 RefractColor : RefractShadeColor;
#ifdef USE_REFRACTION_TEXTURE
float4 RefractFog : RefractFogColor;
#endif
#ifdef USE_SPECULAR_LIGHTSOURCE
float4 LightPos : LightPosition;
float4 LightCol : LightColor;
#endif

float Tile : BumpTexCoordTile;
float ReflectIntensity : ReflectIntensityPixel;
float Fresnel : FresnelPow;
float FogDensitySquared : FogDensity2;
float Contrast : ReflectionContrast;
float Brightness : ReflectionBrightness;
float PlanarVsCubemap : PlanarVsCubemapFactor;
float AttenuationMin : BumpAttenuationMin;
float AttenuationMax : BumpAttenuationMax;
#ifdef USE_REFRACTION_TEXTURE
float RefractIntensity : RefractIntensityPixel;
float Attenuation : RefractAttenuation;
#endif
#ifdef USE_SPECULAR_LIGHTSOURCE
float Power : SpecularPower;
float Level : SpecularLevel;
#endif

struct VSOut
{
    float4 pos : POSITION;
    float4 screen : TEXCOORD0;
    float2 uv : TEXCOORD1;
    float4 world : TEXCOORD2;  // w: how much of the bump is left at this distance
    float2 b1 : TEXCOORD3;
    float2 b2 : TEXCOORD4;
    float2 b3 : TEXCOORD5;
};

// What the pixel stages read: everything but the position.
struct PSIn
{
    float4 screen : TEXCOORD0;
    float2 uv : TEXCOORD1;
    float4 world : TEXCOORD2;  // w: how much of the bump is left at this distance
    float2 b1 : TEXCOORD3;
    float2 b2 : TEXCOORD4;
    float2 b3 : TEXCOORD5;
};

VSOut VS(float3 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0)
{
    VSOut o;
    o.pos = mul(float4(p, 1), WorldViewProjection);
    o.screen = o.pos;
    o.uv = uv;
    float3 w = mul(float4(p, 1), World).xyz;
    float a = 1 - saturate((length(w - Eye.xyz) - AttenuationMin) / (AttenuationMax - AttenuationMin));
    o.world = float4(w, a);
    o.b1 = (uv * Tile + Displ1.xy) * 2;
    o.b2 = (uv * Tile + Displ2.xy) * 4;
    o.b3 = (uv * Tile + Displ3.xy) * 8;
    return o;
}

float3 BumpSum(PSIn i)
{
    return tex2D(BumpSampler, i.b1).rgb + tex2D(BumpSampler, i.b2).rgb + tex2D(BumpSampler, i.b3).rgb;
}

float4 PS(PSIn i) : COLOR
{
    float3 n = normalize(BumpSum(i) - 1.5);
    float k = ReflectIntensity * i.world.w;
    float3 r = normalize(n * float3(k, k, 1));
    float3 e = i.world.xyz - Eye.xyz;
    float d2 = dot(e, e);
    e = normalize(e);
    float3 R = reflect(e, r);
    float4 environment = texCUBE(EnvironmentSampler, float3(-R.x, R.z, -R.y));

    float2 s = (i.screen.xy / i.screen.w + ScreenShift.xy) * ScreenScale.xy + 0.5;
    float2 shift = float2(R.x * e.y - R.y * e.x, -e.z - R.z);
#ifdef USE_REFLECTION_DEPTH_TEXTURE
    shift *= saturate(tex2D(ReflectionDepthSampler, s).r + 0.1);
#endif
    float2 planarAt = s + shift;
    float4 planar = tex2D(ReflectionSampler, planarAt);
    float4 reflection = lerp(planar, environment, saturate(R.z * PlanarVsCubemap)) * ReflectColor;

#ifdef USE_REFRACTION_TEXTURE
    float2 sd = float2(s.x, -s.y);
    float d0 = tex2D(DepthSampler, sd).r;
    float2 t = sd + (refract(e, n, 0.01) - refract(e, float3(0, 0, 1), 0.01)).xy * RefractIntensity * d0;
    float d = max(d0, tex2D(DepthSampler, t).r);
    float4 refraction =
        lerp(RefractFog, tex2D(RefractionSampler, t), saturate(exp(-Attenuation * d))) * RefractColor;
#else
    float4 refraction = RefractColor;
#endif

    float F = pow(saturate(dot(R, e)), Fresnel);
    F = F * 0.85741376962 + 0.14258623038;
    float4 water = lerp(refraction, reflection, F);
    float4 result = lerp(Fog, water, 1 / exp(d2 * FogDensitySquared));
#ifdef USE_SPECULAR_PLANAR_TEXTURE
    result += tex2D(SpecularSampler, planarAt);
#endif
    return result;
}

#ifdef USE_SPECULAR_LIGHTSOURCE
float4 PSHighlight(PSIn i) : COLOR
{
    float3 n = normalize(BumpSum(i) * 2 - 3);
    float3 v = normalize(Eye.xyz - i.world.xyz);
    float3 l = normalize(i.world.xyz - LightPos.xyz);
    float h = saturate(dot(reflect(l, n), v));
    return pow(abs(h), Power) * Level * LightCol;
}
#endif

technique main
{
    pass p0
    {
        VertexShader = compile vs_1_1 VS();
        PixelShader = compile ps_2_0 PS();
        AlphaBlendEnable = FALSE;
        AlphaTestEnable = FALSE;
        FogEnable = FALSE;
    }
#ifdef USE_SPECULAR_LIGHTSOURCE
    pass p1
    {
        VertexShader = compile vs_1_1 VS();
        PixelShader = compile ps_2_0 PSHighlight();
        AlphaBlendEnable = TRUE;
        SrcBlend = ONE;
        DestBlend = ONE;
        AlphaTestEnable = FALSE;
        FogEnable = FALSE;
    }
#endif
}
