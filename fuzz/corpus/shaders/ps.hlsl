ƒsampler Env : register(s1);
sampler Bump : register(s0);
float4 main(float2 uv : TEXCOORD0, float3 r : TEXCOORD1) : COLOR { return texCUBE(Env, r) * tex2D(Bump, uv); }
