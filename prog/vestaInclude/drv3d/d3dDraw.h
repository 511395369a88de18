#pragma once
// Render targets, viewport, scissor and stencil, clears, draws, dispatches, copies and the frame of the
// 3D driver interface. Setters only store and mark what changed; draws, dispatches and clears flush the
// front state into the device context and record. A null texture stands for the back buffer.
#include <stdint.h>

class BaseTexture;
class Sbuffer;
struct E3DCOLOR;
struct RectInt;
struct Driver3dRenderTarget;

enum
{
  PRIM_POINTLIST = 1,
  PRIM_LINELIST = 2,
  PRIM_LINESTRIP = 3,
  PRIM_TRILIST = 4,
  PRIM_TRISTRIP = 5,
  PRIM_TRIFAN = 6,
};

enum
{
  CLEAR_TARGET = 1,
  CLEAR_ZBUFFER = 2,
  CLEAR_STENCIL = 4,
  CLEAR_DISCARD_TARGET = 8,
  CLEAR_DISCARD_ZBUFFER = 16,
  CLEAR_DISCARD_STENCIL = 32,
};

namespace d3d
{
bool set_render_target();
bool set_render_target(int ignored);
bool set_backbuf_depth();
bool set_render_target(int slot, BaseTexture *tex, int level, bool use_backbuf_depth);
bool set_render_target(int slot, BaseTexture *tex, int layer, int level, bool use_backbuf_depth);
bool set_render_target(const Driver3dRenderTarget &rt);
void get_render_target(Driver3dRenderTarget &out_rt);
bool get_target_size(int &w, int &h);
bool get_render_target_size(int &w, int &h, BaseTexture *tex, int level);
BaseTexture *get_backbuffer_tex();
BaseTexture *get_backbuffer_tex_depth();

// x and y must not be negative.
bool setview(int x, int y, int w, int h, float minz, float maxz);
bool getview(int &x, int &y, int &w, int &h, float &minz, float &maxz);
bool setscissor(int x, int y, int w, int h);
bool setstencil(uint32_t ref);

// what: CLEAR_TARGET, CLEAR_ZBUFFER and CLEAR_STENCIL; the discard bits are accepted and ignored.
bool clearview(int what, E3DCOLOR color, float z, uint32_t stencil);

bool draw_base(int type, int start_vertex, int numprim, uint32_t num_instances, uint32_t start_instance);
inline bool draw(int type, int start_vertex, int numprim) { return draw_base(type, start_vertex, numprim, 1, 0); }
inline bool draw_instanced(int type, int start_vertex, int numprim, uint32_t num_instances, uint32_t start_instance = 0)
{
  return draw_base(type, start_vertex, numprim, num_instances, start_instance);
}
bool drawind_base(int type, int start_index, int numprim, int base_vertex, uint32_t num_instances, uint32_t start_instance);
inline bool drawind(int type, int start_index, int numprim, int base_vertex)
{
  return drawind_base(type, start_index, numprim, base_vertex, 1, 0);
}
inline bool drawind_instanced(int type, int start_index, int numprim, int base_vertex, uint32_t num_instances,
  uint32_t start_instance = 0)
{
  return drawind_base(type, start_index, numprim, base_vertex, num_instances, start_instance);
}
// From user memory, copied into temporary buffers; false for a type outside 1..6 or negative sizes.
// The indexed form copies the vertices up to min_vert + num_verts, so the indices address them as given.
bool draw_up(int type, int numprim, const void *ptr, int stride_bytes);
bool drawind_up(int type, int min_vert, int num_verts, int numprim, const uint16_t *ind, const void *ptr, int stride_bytes);
bool draw_indirect(int type, Sbuffer *args, uint32_t byte_offset = 0);
bool draw_indexed_indirect(int type, Sbuffer *args, uint32_t byte_offset = 0);
bool multi_draw_indirect(int type, Sbuffer *args, uint32_t draw_count, uint32_t stride_bytes, uint32_t byte_offset = 0);
bool multi_draw_indexed_indirect(int type, Sbuffer *args, uint32_t draw_count, uint32_t stride_bytes, uint32_t byte_offset = 0);
bool dispatch(uint32_t x, uint32_t y, uint32_t z, int pipeline = 0);
bool dispatch_indirect(Sbuffer *args, uint32_t byte_offset = 0, int pipeline = 0);

bool stretch_rect(BaseTexture *src, BaseTexture *dst, const RectInt *src_rect = nullptr, const RectInt *dst_rect = nullptr);
bool copy_from_current_render_target(BaseTexture *to_tex);

bool begin_scene();
bool end_scene();
// Presents the frame; after an inactive phase the first active call skips one present. Returns the argument.
bool update_screen(bool app_active = true);

bool switch_stereo_videomode(bool on);
BaseTexture *get_right_stereo_backbuffer();
BaseTexture *get_current_stereo_backbuffer();
} // namespace d3d

bool d3d_set_render_target(const Driver3dRenderTarget &rt);
void d3d_get_render_target(Driver3dRenderTarget &out_rt);
