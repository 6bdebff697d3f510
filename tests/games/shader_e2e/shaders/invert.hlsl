// Inverts the colours of what it draws.
Texture2D u_texture : register(t0, space2);
SamplerState u_sampler : register(s0, space2);

struct Input {
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};

float4 main(Input input) : SV_Target0 {
    float4 c = u_texture.Sample(u_sampler, input.uv) * input.color;
    return float4(1.0 - c.rgb, c.a);
}
