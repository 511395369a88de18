#version 450
// Debug lines and shapes: the vertex colour as it comes.
layout(location = 0) in vec4 col;
layout(location = 0) out vec4 oCol;
void main()
{
  oCol = col;
}
