#version 450
// Enough of a pipeline to give the driver something to cache.
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) buffer Data
{
  uint values[];
};
void main()
{
  values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u + 1u;
}
