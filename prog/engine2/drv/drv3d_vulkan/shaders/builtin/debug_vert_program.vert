#version 450
// Debug lines and shapes: position and colour, transformed by one row-major matrix.
layout(location = 0) in vec3 attr_POS;
layout(location = 3) in vec4 attr_COL0;
layout(location = 0) out vec4 col;
layout(set = 0, binding = 0) uniform ubo
{
  layout(row_major) mat4 mat_0_VF0;
};
out gl_PerVertex
{
  vec4 gl_Position;
};
void main()
{
  gl_Position = vec4(attr_POS, 1.0) * mat_0_VF0;
  col = attr_COL0;
}
