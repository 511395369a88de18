#version 450
// The GUI vertex: positions in quarter pixels, texture coordinates in 1/4096, the texture mode pair.
// Each location is the one the driver gives the channel's register (0, 5, 7, 8 below, in order).
layout(location = 0) in ivec2 pos;
layout(location = 3) in vec4 color;
layout(location = 8) in ivec2 tc;
layout(location = 9) in ivec2 mode;

// Register 0 holds "viewportRect": scale and offset from quarter pixels to device coordinates.
layout(set = 0, binding = 0) uniform VsConst
{
  vec4 c[160];
} vs;

layout(location = 0) out vec4 v_color;
layout(location = 1) out vec2 v_tc;
layout(location = 2) flat out ivec2 v_mode;

void main()
{
  vec4 vp = vs.c[0];
  gl_Position = vec4(vec2(pos) * vp.xy + vp.zw, 0.0, 1.0);
  v_color = color;
  v_tc = vec2(tc) / 4096.0;
  v_mode = mode;
}
