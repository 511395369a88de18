#version 460
#extension GL_NV_ray_tracing : require
// Nothing hit: the background colour.
layout(location = 0) rayPayloadInNV vec4 payload;
void main()
{
  payload = vec4(0.1, 0.2, 0.3, 1.0);
}
