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
  // Without settings, or without this block in them, the values come from the empty block and
  // reserveKB becomes 0.
  const DataBlock &blk = ts ? *ts : DataBlock::emptyBlock;
  reserveKB = blk.getInt("driverReserveKB", 0);
  // A repeated call reads the reserve again but keeps the stubs already made.
  if (texStub.empty())
  {
    BaseTex *t = allocate_texture(RES3D_TEX, 0);
    t->setParams(4, 4, 1, 1, "texStub:tex");
    texStub.push_back(t);
  }
}

void TexQualityAndUsageControl::termTexStubs()
{
  // The shared list is emptied before the first destroy, so stubAt gives null while the stubs go.
  // A texture held in several slots is destroyed once: with A, B, A the third is skipped.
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
  // Fails if another thread changed the value since the load: one caller per change goes on to the
  // request, and a loading mark set meanwhile survives.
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
// No-op defaults let these two be called without a null test; load_tex_on_usage stays null, which
// updateFrameUsed takes as loading on use being off.
void (*unload_on_drv_shutdown)() = &no_unload;
void (*on_tex_released)(BaseTex *) = &skip_on_tex_released;
void (*load_tex_on_usage)(const int *, int) = nullptr;
bool streaming_enabled = false;
} // namespace tql

} // namespace drv3d_vulkan

