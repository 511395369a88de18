#version 450
// Three layers side by side: the target's thirds sample layers 0, 1 and 2 of the array in t0 at level 0.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 oCol;
layout(set = 1, binding = 0) uniform sampler2DArray tex;
void main()
{
  float x = uv.x * 3.0;
  float layer = floor(x);
  oCol = textureLod(tex, vec3(x - layer, uv.y, layer), 0.0);
}
