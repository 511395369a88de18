#version 450
// The blurred copy: each target pixel is the mean of the 8 x 8 texels around its centre, taken as 16
// filtered samples two texels apart; the copy is drawn at a quarter of the source's size.
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_tc;

layout(set = 1, binding = 0) uniform sampler2D tex;

layout(location = 0) out vec4 o_color;

void main()
{
  vec2 texel = 1.0 / vec2(textureSize(tex, 0));
  vec4 sum = vec4(0.0);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      sum += texture(tex, v_tc + (vec2(x, y) * 2.0 - 3.0) * texel);
  o_color = v_color * (sum / 16.0);
}
