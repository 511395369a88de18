#version 450
// A compute program whose work group size is specialised: each invocation writes the group width.
layout(local_size_x_id = 1, local_size_y_id = 2, local_size_z_id = 3) in;
layout(set = 0, binding = 0) buffer Data
{
  uint values[];
};
void main()
{
  values[gl_GlobalInvocationID.x] = gl_WorkGroupSize.x;
}
