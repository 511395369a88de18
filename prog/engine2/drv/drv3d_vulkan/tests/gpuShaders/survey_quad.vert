#version 450
// Two triangles over x -1..0, y -1..-0.5: on a 64 x 64 target, the 32 x 16 pixels at the top left.
out gl_PerVertex
{
  vec4 gl_Position;
};
void main()
{
  const vec2 corners[6] = vec2[](vec2(-1.0, -1.0), vec2(0.0, -1.0), vec2(-1.0, -0.5), vec2(0.0, -1.0), vec2(0.0, -0.5),
    vec2(-1.0, -0.5));
  gl_Position = vec4(corners[gl_VertexIndex], 0.5, 1.0);
}
