// The d3d draw, dispatch and copy calls: each flushes the front state into the device context, then
// records; the draws count into the draw statistics.
#include "api_state.h"
#include "buffer.h"
#include "device_context.h"
#include "front_access.h"
#include "state.h"
#include "temp_buffer.h"
#include "texture.h"

#include <drv3d/baseTexture.h>
#include <drv3d/d3dDraw.h>
#include <drv3d/sbuffer.h>
#include <drv3d/timestampDriver.h>
#include <kernel/vestaAssert.h>
#include <algorithm>

using namespace drv3d_vulkan;

namespace
{
// Indices into Stat3D::g_draw_stat.val; count_draw and the indirect draws must keep using the same
// slots.
constexpr int DRAW_STAT_CALLS = 1, DRAW_STAT_INSTANCES = 10;

// Reports a failed condition and breaks if the assert handler asks for it, but then returns to the
// caller. A caller that can't go on must test the condition again, as indirect_args_ok does.
void draw_check(bool ok, const char *cond, const char *msg)
{
  if (!ok && vesta_assert_failed(false, __FILE__, __LINE__, __func__, cond, msg))
    VES_DEBUG_BREAK();
}

// Guards the two helpers below: primitive_elements masks the type to three bits and topology_of
// subtracts 1, so neither would notice a type out of range.
bool known_primitive(int type) { return type >= PRIM_POINTLIST && type <= PRIM_TRIFAN; }

// Per type a nibble: the multiplier minus 1 in bits 2-3, the addend in bits 0-1.
uint32_t primitive_elements(int type, uint32_t prims)
{
  // Type 4 selects nibble 8: multiplier 3, addend 0, so 10 triangles of a list take 30 elements.
  // Type 5 selects nibble 2: multiplier 1, addend 2, so a strip of 10 takes 12. Zero primitives of
  // a strip still give 2 elements, too few to form a triangle.
  const uint32_t nibble = (0x2281400u >> (4 * (type & 7))) & 0xF;
  return prims * ((nibble >> 2) + 1) + (nibble & 3);
}

// The engine's types run in Vulkan's order but start at 1: type 4 becomes 3,
// VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST. A reordered PRIM_ enum would break this and the nibble
// table together.
VkPrimitiveTopology topology_of(int type) { return (VkPrimitiveTopology)(type - 1); }

// A draw of 100 primitives with 3 instances adds 1 call, 300 to tri and 3 to the instance counter.
// A plain draw leaves the instance counter alone, so that one measures instanced work.
void count_draw(uint32_t prims, uint32_t instances)
{
  Stat3D::g_draw_stat.val[DRAW_STAT_CALLS]++;
  // Widened before the multiplication, since the product of two 32-bit counts may not fit in 32
  // bits.
  Stat3D::g_draw_stat.tri += (uint64_t)prims * instances;
  if (instances > 1)
    Stat3D::g_draw_stat.val[DRAW_STAT_INSTANCES] += instances;
}

void flush_graphics(DeviceContext &ctx, bool indexed)
{
  api_state.state.flushGraphics(ctx, drv3d_vulkan::get_device().swapchain, api_state.backBufferColorTex, api_state.backBufferDepthTex, indexed);
}

void flush_compute(DeviceContext &ctx) { api_state.state.flushCompute(ctx, api_state.backBufferColorTex, api_state.backBufferDepthTex); }

// The cast is unchecked: the Sbuffer must be one of this driver's GenericBufferInterface objects.
Buffer *device_buffer_of(Sbuffer *b) { return b ? static_cast<GenericBufferInterface *>(b)->getBuffer() : nullptr; }

// Lowers the held count of a temporary allocation once its draw is recorded, or if recording throws.
struct HeldUserData
{
  TempBufferHolder holder;
  HeldUserData() = default;
  // A copy would release the same hold a second time.
  HeldUserData(const HeldUserData &) = delete;
  HeldUserData &operator=(const HeldUserData &) = delete;
  ~HeldUserData()
  {
    // A null manager marks a holder that was never filled, such as the index holder in drawind_up
    // when the vertex copy has already failed.
    if (holder.manager)
      holder.release();
  }
};

// Checks the arguments shared by the two user-pointer draws. Negative values are refused here
// because the callers convert to unsigned, where -1 would become a huge size. The count is written
// on success alone.
bool user_sizes(int type, int prims, int stride, uint32_t &count)
{
  if (!known_primitive(type) || prims < 0 || stride < 0)
    return false;
  count = primitive_elements(type, (uint32_t)prims);
  return true;
}

bool indirect_args_ok(Sbuffer *args, const char *null_msg, const char *flag_msg)
{
  // draw_check returns even after a failure, so the null test is repeated before the flags are
  // read.
  draw_check(args != nullptr, "args != nullptr", null_msg);
  if (!args)
    return false;
  const bool usable = args->getFlags() & SBCF_MISC_DRAWINDIRECT;
  draw_check(usable, "args->getFlags() & SBCF_MISC_DRAWINDIRECT", flag_msg);
  return usable;
}

// The far corner for a blit of the whole surface. A null texture stands for the back buffer and
// takes the size of the active swapchain mode; sizes are raised to at least 1 so the region is
// never empty.
VkOffset3D full_extent_of(BaseTexture *tex)
{
  if (!tex)
  {
    const VkExtent2D e = drv3d_vulkan::get_device().swapchain.activeMode.extent;
    return {(int32_t)std::max(e.width, 1u), (int32_t)std::max(e.height, 1u), 1};
  }
  const BaseTex *t = static_cast<const BaseTex *>(tex);
  // Vulkan wants a depth range of 0 to 1 for images that aren't 3D, so the depth member counts for
  // volume textures alone.
  const int32_t d = t->resType == RES3D_VOLTEX ? std::max<int32_t>(t->depth, 1) : 1;
  return {std::max<int32_t>(t->width, 1), std::max<int32_t>(t->height, 1), d};
}

// Fills one side of a VkImageBlit. With a rectangle the blit covers a single depth slice; without
// one it covers the full extent, which for a volume texture means its whole depth.
void blit_side(BaseTexture *tex, const RectInt *rect, VkImageSubresourceLayers &sub, VkOffset3D (&offsets)[2])
{
  // Colour aspect, mip 0, and one layer starting at layer 0: other mips and array layers are not
  // touched.
  sub = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  if (rect)
  {
    offsets[0] = {rect->left, rect->top, 0};
    offsets[1] = {rect->right, rect->bottom, 1};
  }
  else
  {
    offsets[0] = {0, 0, 0};
    offsets[1] = full_extent_of(tex);
  }
}

// A null texture yields a null image, in step with full_extent_of, which measures the swapchain in
// that case.
Image *image_of(BaseTexture *tex) { return tex ? static_cast<BaseTex *>(tex)->tex.image : nullptr; }
} // namespace

bool d3d::draw_base(int type, int start, int numprim, uint32_t num_instances, uint32_t start_instance)
{
  DeviceContext *ctx = front_context();
  // Refusals come before the flush, so a rejected draw changes neither the recorded state nor the
  // statistics.
  if (!ctx || !known_primitive(type) || numprim < 0)
    return false;
  flush_graphics(*ctx, false);
  ctx->draw(topology_of(type), (uint32_t)start, primitive_elements(type, (uint32_t)numprim), start_instance, num_instances);
  count_draw((uint32_t)numprim, num_instances);
  return true;
}

bool d3d::drawind_base(int type, int start_index, int numprim, int base_vertex, uint32_t num_instances, uint32_t start_instance)
{
  DeviceContext *ctx = front_context();
  if (!ctx || !known_primitive(type) || numprim < 0)
    return false;
  flush_graphics(*ctx, true);
  // Zero instances is only reported: the draw is still recorded and counted as a call, adding no
  // primitives.
  draw_check(num_instances > 0, "num_instances > 0", nullptr);
  ctx->drawIndexed(topology_of(type), (uint32_t)start_index, primitive_elements(type, (uint32_t)numprim), std::max(base_vertex, 0),
    start_instance, num_instances);
  count_draw((uint32_t)numprim, num_instances);
  return true;
}

bool d3d::draw_up(int type, int numprim, const void *ptr, int stride_bytes)
{
  DeviceContext *ctx = front_context();
  uint32_t count = 0;
  if (!ctx || !user_sizes(type, numprim, stride_bytes, count))
    return false;
  // Computed in 64 bits so the limit test sees the true size: 300,000,000 vertices of 16 bytes
  // make 4,800,000,000, which is over UINT32_MAX and is refused rather than wrapped.
  const uint64_t bytes = (uint64_t)count * (uint32_t)stride_bytes;
  if (bytes > UINT32_MAX)
    return false;
  // Must outlive drawUserData, which takes the allocation held here; the release comes when the
  // function returns.
  HeldUserData v;
  // The copy precedes the flush, so a failed allocation returns with no state flushed.
  if (!ctx->copyToTempBuffer(TempBufferManager::TYPE_VERTEX, (uint32_t)bytes, ptr, v.holder))
    return false;
  flush_graphics(*ctx, false);
  ctx->drawUserData(topology_of(type), count, (uint32_t)stride_bytes, v.holder.allocation);
  count_draw((uint32_t)numprim, 1);
  return true;
}

bool d3d::drawind_up(int type, int min_vert, int num_verts, int numprim, const uint16_t *ind, const void *ptr, int stride_bytes)
{
  DeviceContext *ctx = front_context();
  uint32_t count = 0;
  if (!ctx || min_vert < 0 || num_verts < 0 || !user_sizes(type, numprim, stride_bytes, count))
    return false;
  // The indices count from the pointer given, so the vertices below min_vert are copied too.
  const uint64_t vertexBytes = ((uint64_t)min_vert + (uint32_t)num_verts) * (uint32_t)stride_bytes;
  // Indices are 16 bits wide: 30 elements take 60 bytes.
  const uint64_t indexBytes = (uint64_t)count * sizeof(uint16_t);
  if (vertexBytes > UINT32_MAX || indexBytes > UINT32_MAX)
    return false;
  // One holder per copy: if the index copy fails, the early return still releases the vertex
  // allocation.
  HeldUserData v, i;
  if (!ctx->copyToTempBuffer(TempBufferManager::TYPE_VERTEX, (uint32_t)vertexBytes, ptr, v.holder) ||
      !ctx->copyToTempBuffer(TempBufferManager::TYPE_INDEX, (uint32_t)indexBytes, ind, i.holder))
    return false;
  // The flag is false although the draw is indexed: the indices travel in i.holder, handed
  // straight to drawIndexedUserData.
  flush_graphics(*ctx, false);
  ctx->drawIndexedUserData(topology_of(type), count, (uint32_t)stride_bytes, v.holder.allocation, i.holder.allocation);
  count_draw((uint32_t)numprim, 1);
  return true;
}

bool d3d::multi_draw_indirect(int type, Sbuffer *args, uint32_t draw_count, uint32_t stride_bytes, uint32_t byte_offset)
{
  DeviceContext *ctx = front_context();
  // The buffer is tested first, so a bad one is reported even when there is no context or the type
  // is unknown.
  if (!indirect_args_ok(args, "multi_draw_indirect with nullptr buffer is invalid",
        "multi_draw_indirect buffer is not usable as indirect buffer") ||
      !ctx || !known_primitive(type))
    return false;
  flush_graphics(*ctx, false);
  ctx->drawIndirect(topology_of(type), draw_count, device_buffer_of(args), byte_offset, stride_bytes);
  // Counts one call whatever draw_count is. The primitive and instance numbers lie in the argument
  // buffer, so count_draw has nothing to work with.
  Stat3D::g_draw_stat.val[DRAW_STAT_CALLS]++;
  return true;
}

// The stride is the size of VkDrawIndirectCommand: four 32-bit values, 16 bytes.
bool d3d::draw_indirect(int type, Sbuffer *args, uint32_t byte_offset) { return d3d::multi_draw_indirect(type, args, 1, 16, byte_offset); }

bool d3d::multi_draw_indexed_indirect(int type, Sbuffer *args, uint32_t draw_count, uint32_t stride_bytes, uint32_t byte_offset)
{
  DeviceContext *ctx = front_context();
  if (!indirect_args_ok(args, "multi_draw_indexed_indirect with nullptr buffer is invalid",
        "multi_draw_indexed_indirect buffer is not usable as indirect buffer") ||
      !ctx || !known_primitive(type))
    return false;
  flush_graphics(*ctx, true);
  ctx->drawIndexedIndirect(topology_of(type), draw_count, device_buffer_of(args), byte_offset, stride_bytes);
  Stat3D::g_draw_stat.val[DRAW_STAT_CALLS]++;
  return true;
}

bool d3d::draw_indexed_indirect(int type, Sbuffer *args, uint32_t byte_offset)
{
  // The stride is the size of VkDrawIndexedIndirectCommand: five 32-bit values, 20 bytes.
  return d3d::multi_draw_indexed_indirect(type, args, 1, 20, byte_offset);
}

bool d3d::dispatch(uint32_t x, uint32_t y, uint32_t z, int)
{
  DeviceContext *ctx = front_context();
  if (!ctx)
    return false;
  flush_compute(*ctx);
  ctx->dispatch(x, y, z);
  return true;
}

bool d3d::dispatch_indirect(Sbuffer *args, uint32_t byte_offset, int)
{
  DeviceContext *ctx = front_context();
  if (!indirect_args_ok(args, "dispatch_indirect with nullptr buffer is invalid", "dispatch_indirect buffer is not usable as indirect buffer"))
    return false;
  // Unlike the indirect draws, a dispatch also demands SBCF_BIND_UNORDERED; a buffer without it is
  // reported and the dispatch dropped.
  const bool unordered = args->getFlags() & SBCF_BIND_UNORDERED;
  draw_check(unordered, "args->getFlags() & SBCF_BIND_UNORDERED", "dispatch_indirect buffer without SBCF_BIND_UNORDERED flag");
  if (!ctx || !unordered)
    return false;
  flush_compute(*ctx);
  ctx->dispatchIndirect(device_buffer_of(args), byte_offset);
  return true;
}

// A null texture on either side means the back buffer, and a null rectangle the whole surface.
// Differing sizes make the blit scale.
bool d3d::stretch_rect(BaseTexture *src, BaseTexture *dst, const RectInt *src_rect, const RectInt *dst_rect)
{
  DeviceContext *ctx = front_context();
  if (!ctx)
    return false;
  VkImageBlit region = {};
  blit_side(src, src_rect, region.srcSubresource, region.srcOffsets);
  blit_side(dst, dst_rect, region.dstSubresource, region.dstOffsets);
  ctx->blitImage(image_of(src), image_of(dst), region);
  return true;
}

bool d3d::copy_from_current_render_target(BaseTexture *to_tex)
{
  // With no texture in colour slot 0 the source is null, so the copy is measured from the
  // swapchain.
  return d3d::stretch_rect(api_state.state.requestedTargets.color[0].tex, to_tex, nullptr, nullptr);
}
