// Stand-in front-end pieces touched by driver start-up and shutdown (see frontend_stand_in.h).
#include "frontend_stand_in.h"
#include "api_state.h"
#include "device_context.h"
#include "texture.h"

#include <algorithm>

#include <ioSys/dataBlock.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace drv3d_vulkan
{
void TexQualityAndUsageControl::initTexStubs()
{
  const DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  const DataBlock *ts = settings ? settings->getBlockByName(settings->getNameId("texStreaming")) : nullptr;
  const DataBlock &blk = ts ? *ts : DataBlock::emptyBlock;
  reserveKB = blk.getInt("driverReserveKB", 0);
  if (texStub.empty())
  {
    BaseTex *t = allocate_texture(RES3D_TEX, 0);
    t->setParams(4, 4, 1, 1, "texStub:tex");
    texStub.push_back(t);
  }
}

void TexQualityAndUsageControl::termTexStubs()
{
  std::vector<BaseTex *> stubs;
  stubs.swap(texStub);
  for (size_t i = 0; i < stubs.size(); ++i)
    if (stubs[i] && std::find(stubs.begin(), stubs.begin() + i, stubs[i]) == stubs.begin() + i)
      stubs[i]->destroy();
  WinAutoLock lock(reqLDLock);
  reqLD.clear();
}

void TexQualityAndUsageControl::requestLoad(int id)
{
  WinAutoLock lock(reqLDLock);
  if (std::find(reqLD.begin(), reqLD.end(), id) != reqLD.end())
    return;
  if (reqLD.capacity() == reqLD.size())
    reqLD.reserve(reqLD.empty() ? 16 : reqLD.size() + reqLD.size() / 2);
  reqLD.push_back(id);
}

void TexQualityAndUsageControl::updateFrameUsed(uint32_t frame)
{
  uint32_t seen = lastFrameUsed.load(std::memory_order_relaxed);
  if (seen == frame || seen == LFU_IS_LOADING)
    return;
  if (!lastFrameUsed.compare_exchange_strong(seen, frame))
    return;
  const int id = getTexId();
  if (id < -1)
    VES_FATAL("Broken texture (tid=%d)", id);
  if (stubIdx >= 0 && curQL == -1 && id > 0 && tql::load_tex_on_usage)
    requestLoad(id);
}

namespace tql
{
static void no_unload() {}
static void skip_on_tex_released(BaseTex *) {}
void (*unload_on_drv_shutdown)() = &no_unload;
void (*on_tex_released)(BaseTex *) = &skip_on_tex_released;
void (*load_tex_on_usage)(const int *, int) = nullptr;
bool streaming_enabled = false;
} // namespace tql

static bool parse_resolution(const char *text, int &w, int &h, bool &high_density)
{
  if (!text || !*text)
    return false;
  char suffix[4] = {};
  int n = sscanf(text, " %d x %d%3s", &w, &h, suffix);
  if (n < 2 || w <= 0 || h <= 0)
    return false;
  high_density = n == 3 && strcmp(suffix, ":R") == 0;
  return true;
}

bool get_settings_resolution(int &width, int &height, bool &high_density, int def_width, int def_height, bool &is_auto)
{
  const DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  const DataBlock *vb = settings ? settings->getBlockByName(settings->getNameId("video")) : nullptr;
  const DataBlock &video = vb ? *vb : DataBlock::emptyBlock;
  high_density = false;
  is_auto = false;
  if (!parse_resolution(video.getStr("testResolution", ""), width, height, high_density) &&
      !parse_resolution(video.getStr("resolution", ""), width, height, high_density))
  {
    width = def_width;
    height = def_height;
    is_auto = true;
  }
  int maxW = 8192, maxH = 8192;
  bool unused = false;
  if (!parse_resolution(video.getStr("max_resolution", "8192 x 8192"), maxW, maxH, unused))
    maxW = maxH = 8192;
  if (width > maxW)
    width = maxW;
  if (height > maxH)
    height = maxH;
  return true;
}
} // namespace drv3d_vulkan

shaders::DriverRenderStateId d3d::create_render_state(const shaders::RenderState &state)
{
  using namespace drv3d_vulkan;
  DeviceContext *ctx = api_state.device.getContext();
  return ctx ? api_state.renderStateSystem.registerState(*ctx, state) : 0;
}

namespace drv3d_vulkan
{
namespace
{
// Lowers the held count of a temporary allocation once its draw is recorded, or if recording throws.
struct HeldTempSpace
{
  TempBufferHolder holder;
  HeldTempSpace() = default;
  HeldTempSpace(const HeldTempSpace &) = delete;
  HeldTempSpace &operator=(const HeldTempSpace &) = delete;
  ~HeldTempSpace() { holder.release(); }
};

bool user_draw_sizes(int prim_type, int prim_count, int stride_bytes, uint32_t &count)
{
  if (prim_count < 0 || stride_bytes < 0)
    return false;
  count = primitive_vertex_count(prim_type, (uint32_t)prim_count);
  return count != 0 || prim_count == 0;
}

// Temporary buffer sizes are 32-bit.
bool fits_32(uint64_t bytes) { return bytes <= UINT32_MAX; }
} // namespace

uint32_t primitive_vertex_count(int prim_type, uint32_t prim_count)
{
  switch (prim_type)
  {
    case 1: return prim_count;         // point list
    case 2: return prim_count * 2;     // line list
    case 3: return prim_count + 1;     // line strip
    case 4: return prim_count * 3;     // triangle list
    case 5:                            // triangle strip
    case 6: return prim_count + 2;     // triangle fan
    default: return 0;
  }
}

bool draw_up(DeviceContext &ctx, int prim_type, int prim_count, const void *vertices, int stride_bytes)
{
  uint32_t count = 0;
  if (!user_draw_sizes(prim_type, prim_count, stride_bytes, count))
    return false;
  const uint64_t bytes = (uint64_t)count * (uint32_t)stride_bytes;
  if (!fits_32(bytes))
    return false;
  HeldTempSpace v;
  if (!ctx.copyToTempBuffer(TempBufferManager::TYPE_VERTEX, (uint32_t)bytes, vertices, v.holder))
    return false;
  ctx.drawUserData((VkPrimitiveTopology)(prim_type - 1), count, (uint32_t)stride_bytes, v.holder.allocation);
  return true;
}

bool drawind_up(DeviceContext &ctx, int prim_type, int min_vert, int num_verts, int prim_count, const uint16_t *indices,
  const void *vertices, int stride_bytes)
{
  uint32_t count = 0;
  if (min_vert < 0 || num_verts < 0 || !user_draw_sizes(prim_type, prim_count, stride_bytes, count))
    return false;
  const uint64_t vertexBytes = ((uint64_t)min_vert + (uint32_t)num_verts) * (uint32_t)stride_bytes;
  const uint64_t indexBytes = (uint64_t)count * sizeof(uint16_t);
  if (!fits_32(vertexBytes) || !fits_32(indexBytes))
    return false;
  HeldTempSpace v, i;
  if (!ctx.copyToTempBuffer(TempBufferManager::TYPE_VERTEX, (uint32_t)vertexBytes, vertices, v.holder) ||
      !ctx.copyToTempBuffer(TempBufferManager::TYPE_INDEX, (uint32_t)indexBytes, indices, i.holder))
    return false;
  ctx.drawIndexedUserData((VkPrimitiveTopology)(prim_type - 1), count, (uint32_t)stride_bytes, v.holder.allocation,
    i.holder.allocation);
  return true;
}
} // namespace drv3d_vulkan

bool d3d::draw_up(int prim_type, int prim_count, const void *vertices, int stride_bytes)
{
  using namespace drv3d_vulkan;
  DeviceContext *ctx = api_state.device.getContext();
  return ctx && drv3d_vulkan::draw_up(*ctx, prim_type, prim_count, vertices, stride_bytes);
}

bool d3d::drawind_up(int prim_type, int min_vert, int num_verts, int prim_count, const uint16_t *indices, const void *vertices,
  int stride_bytes)
{
  using namespace drv3d_vulkan;
  DeviceContext *ctx = api_state.device.getContext();
  return ctx && drv3d_vulkan::drawind_up(*ctx, prim_type, min_vert, num_verts, prim_count, indices, vertices, stride_bytes);
}
