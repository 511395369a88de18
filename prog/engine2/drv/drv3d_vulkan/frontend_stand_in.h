#pragma once
// Stand-in for the pieces of the driver interface's front end that driver start-up and shutdown touch,
// until the front end (driver textures, texture quality control, render state, immediate constant
// buffer) lands here and replaces this layer: the smallest form each start-up step relies on.
#include <baseUtil/vestaString.h>
#include <stdint.h>

class DataBlock;

namespace drv3d_vulkan
{
class Image;

// A driver texture, as far as start-up and the leak report of release need one.
class BaseTex
{
public:
  Image *image = nullptr;
  uint32_t resType = 2; // 2D
  uint32_t cflg = 0;
  String name;
  bool usedInRendering = false;

  explicit BaseTex(uint32_t flags = 0) : cflg(flags) {}
  ~BaseTex();
  BaseTex(const BaseTex &) = delete;
  BaseTex &operator=(const BaseTex &) = delete;

  const char *getName() const { return name.length() ? name.c_str() : ""; }
  void setUsed() { usedInRendering = true; }
  // Releases what the texture holds; the object itself stays in the texture pool.
  void destroyObject();
};

// From the driver state's texture pool, under its lock.
BaseTex *allocate_texture(uint32_t res_type, uint32_t flags);

// The front end's render state: colour targets with a bound mask, and dirty bits.
struct State
{
  struct ColorTarget
  {
    BaseTex *tex = nullptr;
    uint32_t level = 0, layer = 0;
  };
  ColorTarget colors[8];
  BaseTex *depth = nullptr;
  // The back buffer as colour target 0.
  uint32_t boundMask = 0x101;
  uint32_t dirty = 0;
};

class TexQualityAndUsageControl
{
public:
  // The stub texture stands in for textures whose data is not loaded yet.
  static inline BaseTex *texStub = nullptr;
  // texStreaming/driverReserveKB as start-up wrote it back.
  static inline int reserveKB = 0;
  static void initTexStubs();
  static void termTexStubs();
  template <class F>
  static void forEachStub(F &&f)
  {
    if (texStub)
      f(texStub);
  }
};

namespace tql
{
// Called before the driver is released; does nothing unless the texture system sets it.
extern void (*unload_on_drv_shutdown)();
} // namespace tql

// The immediate constant buffer is a generic buffer object; until those exist the hook is empty.
extern void (*init_immediate_cb_hook)();
void init_immediate_cb();

// Width and height from video/testResolution, else video/resolution ("W x H", ":R" sets the high-density
// flag), limited to video/max_resolution; the defaults, with the automatic flag, without either.
bool get_settings_resolution(int &width, int &height, bool &high_density, int def_width, int def_height, bool &is_auto);
} // namespace drv3d_vulkan

namespace shaders
{
struct RenderState;
using DriverRenderStateId = uint32_t;
} // namespace shaders
namespace drv3d_vulkan
{
class DeviceContext;
// Draws from user memory into the given context: the vertices (and 16-bit indices) are copied into
// temporary buffers of types 1 (and 2), then drawn as one instance. Primitive types 1 to 6 are point
// list, line list, line strip, triangle list, triangle strip and triangle fan; false for any other type
// or a negative count or stride. The indexed form copies the vertices up to min_vert + num_verts, so the
// indices address them as given.
bool draw_up(DeviceContext &ctx, int prim_type, int prim_count, const void *vertices, int stride_bytes);
bool drawind_up(DeviceContext &ctx, int prim_type, int min_vert, int num_verts, int prim_count, const uint16_t *indices,
  const void *vertices, int stride_bytes);
// Vertices (or indices) a primitive count of the type takes; 0 for an unknown type.
uint32_t primitive_vertex_count(int prim_type, uint32_t prim_count);
} // namespace drv3d_vulkan

namespace d3d
{
// Registers the render state with the driver's device context; 0 while there is none.
shaders::DriverRenderStateId create_render_state(const shaders::RenderState &state);
// Draws from user memory through the driver's device context; false while there is none.
bool draw_up(int prim_type, int prim_count, const void *vertices, int stride_bytes);
bool drawind_up(int prim_type, int min_vert, int num_verts, int prim_count, const uint16_t *indices, const void *vertices,
  int stride_bytes);
} // namespace d3d

// The software mip generation's scratch area for textures up to the given size; 0 only releases it.
void d3d_genmip_reserve(int tex_size);
