#version 450
// The GUI pixel shader with a colour matrix: pixel constant 1.x switches it on, constants 2 to 5 are its rows.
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
  vec4 k = v_mode == ivec2(1, 1) ? vec4(1.0) : (v_mode.y == 0 ? vec4(1.0, 1.0, 1.0, t.r) : t);
  vec4 col = v_color * k;
  if (ps.c[1].x > 0.5)
    col = vec4(dot(ps.c[2], col), dot(ps.c[3], col), dot(ps.c[4], col), dot(ps.c[5], col));
  o_color = col;
}
