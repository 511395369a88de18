#version 440
// Bound in place of a missing pixel shader: writes opaque white.
layout(location = 0) out vec4 oColor;
void main() { oColor = vec4(1.0, 1.0, 1.0, 1.0); }
