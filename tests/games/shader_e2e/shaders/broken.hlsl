struct Input {
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};

float4 main(Input input) : SV_Target0 {
    return missing_texture * input.color;
}
