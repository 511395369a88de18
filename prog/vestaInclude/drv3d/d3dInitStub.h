#pragma once

// Whether the 3D driver is up. A small stand-in: the video start-up marks it up once the main window
// exists; the real driver replaces this.

namespace d3d
{
bool is_inited();
} // namespace d3d

namespace d3d_stub
{
void set_inited(bool inited);
} // namespace d3d_stub
