#version 450
// The textured quad: one 2D texture in register t0 (binding 0 of the fragment stage's set).
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 oCol;
layout(set = 1, binding = 0) uniform sampler2D tex;
void main()
{
  oCol = texture(tex, uv);
}
