Åfloat4x4 WorldViewProj : register(c0);
struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VS_OUT main(float3 p : POSITION, float2 uv : TEXCOORD0) { VS_OUT o; o.pos = mul(float4(p, 1), WorldViewProj); o.uv = uv; return o; }
