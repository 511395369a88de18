#version 460
#extension GL_NV_ray_tracing : require
// A hit shows its barycentrics and distance.
layout(location = 0) rayPayloadInNV vec4 payload;
hitAttributeNV vec2 barycentrics;
void main()
{
  payload = vec4(1.0 - barycentrics.x - barycentrics.y, barycentrics, gl_HitTNV / 100.0);
}
