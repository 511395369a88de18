#version 450
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_tc;
layout(location = 2) flat in ivec2 v_mode;

layout(set = 1, binding = 0) uniform sampler2D tex;
layout(set = 1, binding = 1) uniform PsConst
{
  vec4 c[80];
} ps;

layout(location = 0) out vec4 o_color;

void main()
{
  vec4 t = texture(tex, v_tc);
  // (1, 1) no texture, (0, 1) an ordinary texture, (1, 0) a font texture whose red channel is coverage
  vec4 k = v_mode == ivec2(1, 1) ? vec4(1.0) : (v_mode.y == 0 ? vec4(1.0, 1.0, 1.0, t.r) : t);
  o_color = v_color * k + ps.c[0] * 0.0;
}
