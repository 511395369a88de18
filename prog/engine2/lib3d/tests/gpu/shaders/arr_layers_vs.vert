#version 450
// A quad over the target: clip-space position in xy, texture coordinate in zw of one attribute.
layout(location = 0) in vec4 attr_POS_TC;
layout(location = 0) out vec2 uv;
out gl_PerVertex
{
  vec4 gl_Position;
};
void main()
{
  gl_Position = vec4(attr_POS_TC.xy, 0.0, 1.0);
  uv = attr_POS_TC.zw;
}
