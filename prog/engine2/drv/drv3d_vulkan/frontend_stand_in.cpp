// Stand-in front-end pieces touched by driver start-up and shutdown (see frontend_stand_in.h).
#include "frontend_stand_in.h"
#include "api_state.h"

#include <ioSys/dataBlock.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace drv3d_vulkan
{
BaseTex::~BaseTex()
{
  if (!usedInRendering)
    debug("vulkan: texture %s was destroyed without being used in rendering", getName());
}

void BaseTex::destroyObject() { image = nullptr; }

BaseTex *allocate_texture(uint32_t res_type, uint32_t flags)
{
  OSSpinlockScopedLock lock(api_state.texturePoolLock);
  BaseTex *t = api_state.texturePool.allocate(flags);
  t->resType = res_type;
  return t;
}

void TexQualityAndUsageControl::initTexStubs()
{
  const DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  const DataBlock *ts = settings ? settings->getBlockByName(settings->getNameId("texStreaming")) : nullptr;
  const DataBlock &blk = ts ? *ts : DataBlock::emptyBlock;
  reserveKB = blk.getInt("driverReserveKB", 0);
  if (!texStub)
  {
    texStub = allocate_texture(2, 0);
    texStub->name.setStr("tex_stub");
  }
}

void TexQualityAndUsageControl::termTexStubs()
{
  if (!texStub)
    return;
  texStub->destroyObject();
  OSSpinlockScopedLock lock(api_state.texturePoolLock);
  api_state.texturePool.free(texStub);
  texStub = nullptr;
}

namespace tql
{
static void no_unload() {}
void (*unload_on_drv_shutdown)() = &no_unload;
} // namespace tql

void (*init_immediate_cb_hook)() = nullptr;
void init_immediate_cb()
{
  if (init_immediate_cb_hook)
    init_immediate_cb_hook();
}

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

static void *genmip_scratch = nullptr;

void d3d_genmip_reserve(int tex_size)
{
  debug("d3d_genmip_reserve(%d)", tex_size);
  free(genmip_scratch);
  genmip_scratch = nullptr;
  // One level of RGBA8 texels of the largest texture; the smaller levels fit behind it.
  if (tex_size > 0)
    genmip_scratch = malloc((size_t)tex_size * (size_t)tex_size * 4 * 2);
}

shaders::DriverRenderStateId d3d::create_render_state(const shaders::RenderState &state)
{
  using namespace drv3d_vulkan;
  DeviceContext *ctx = api_state.device.getContext();
  return ctx ? api_state.renderStateSystem.registerState(*ctx, state) : 0;
}
