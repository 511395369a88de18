#version 450
// Reads one resource of each register class the binding state fills: two constant buffers (b0, b1),
// a 2D texture and its compare form (t0, t1), a read-only storage buffer (t2) and a read-write one (u0).
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) uniform Consts0
{
  uvec4 c0;
};
layout(set = 0, binding = 1) uniform Consts1
{
  uvec4 c1;
};
layout(set = 0, binding = 2) uniform sampler2D tex;
layout(set = 0, binding = 3) uniform sampler2DShadow shadowTex;
layout(set = 0, binding = 4) readonly buffer Source
{
  uint src[];
};
layout(set = 0, binding = 5) buffer Target
{
  uint dst[];
};
void main()
{
  float t = textureLod(tex, vec2(0.5), 0.0).x + textureLod(shadowTex, vec3(0.5, 0.5, 0.5), 0.0);
  dst[0] = c0.x + c1.y + src[0] + uint(t);
}
