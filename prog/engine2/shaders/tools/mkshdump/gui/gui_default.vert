#version 450
// The GUI vertex: positions in quarter pixels, texture coordinates in 1/4096, the texture mode pair. The
// locations are the driver's for the vertex registers 0, 5, 7 and 8 of the GUI channels.
layout(location = 0) in ivec2 pos;
layout(location = 3) in vec4 color;
layout(location = 8) in ivec2 tc;
layout(location = 9) in ivec2 mode;

// Register 0 holds "viewportRect": scale and offset from quarter pixels to device coordinates; 1 and 2 the
// second font texture's mapping and inverse rotation; 3 and 4 the mask matrix lines; 5 and 6 copies of the
// pixel registers 0 and 3, the switches of the pixel stage.
layout(set = 0, binding = 0) uniform VsConst
{
  vec4 c[160];
} vs;

layout(location = 0) out vec4 v_color;
layout(location = 1) out vec2 v_tc;
layout(location = 2) flat out ivec2 v_mode;
// xy: second font texture, zw: mask texture.
layout(location = 3) out vec4 v_tc2;
// The pixel stage's switches: (font effect type, colour matrix on, second font texture on, mask on). They
// come as inputs, never as uniforms, because a driver may fold uniforms that decide branches into a new
// compile of the pixel shader each time they change (Mesa's software device does, and keeps every copy).
layout(location = 4) flat out ivec4 v_switch;

void main()
{
  vec4 vp = vs.c[0];
  gl_Position = vec4(vec2(pos) * vp.xy + vp.zw, 0.0, 1.0);
  v_color = color;
  v_tc = vec2(tc) / 4096.0;
  v_mode = mode;
  // The second texture follows the text: from its origin in vertex units, turned back by the inverse
  // rotation (cos, cos', sin', -sin), then scaled.
  vec4 m = vs.c[1], r = vs.c[2];
  vec2 d = vec2(pos) + m.zw;
  v_tc2.xy = vec2(r.x * d.x + r.z * d.y, r.w * d.x + r.y * d.y) * m.xy;
  // The mask maps target pixels through its two lines.
  vec3 p = vec3(vec2(pos) * 0.25, 1.0);
  v_tc2.zw = vec2(dot(vs.c[3].xyz, p), dot(vs.c[4].xyz, p));
  vec4 sw = vs.c[5], ids = vs.c[6];
  v_switch = ivec4(int(sw.x + 0.5), sw.z > 0.5 ? 1 : 0, ids.x > 0.5 ? 1 : 0, ids.y > 0.5 ? 1 : 0);
}
