// d3d::driver_command: the driver lock, GPU timestamps, flushes, sequential render targets, memory and
// native handles. The engine's rooms below the driver reach it through d3d::timestamp_hooks, which the
// driver fills while it runs.
#include "api_state.h"
#include "device_context.h"
#include "front_access.h"
#include "screen_update.h"
#include "shaders/pipeline_cache_file.h"
#include "state.h"
#include "texture.h"

#include <drv3d/d3dDriverInfo.h>
#include <drv3d/d3dDriverCommands.h>
#include <drv3d/timestampDriver.h>
#include <kernel/vestaLog.h>
#include <algorithm>
#include <string.h>

using namespace drv3d_vulkan;

namespace
{
State &command_state() { return api_state.state; }

// Gives the query's place in its pool back by clearing one bit: index 5 clears mask 0x20. It takes
// timestampLock itself, so callers take the lock in separate scopes of their own.
void release_timestamp_slot(Device &dev, TimestampQuery &q)
{
  WinAutoLock lock(dev.timestampLock);
  // The constant is 64 bits wide because the index can exceed 31.
  if (q.ref.pool)
    q.ref.pool->occupancy &= ~(1ull << q.ref.index);
  // With the pool pointer gone, a second release finds nothing to clear and can't free a place
  // that another query has taken since.
  q.ref = {};
}

// The caller keeps the query pointer between calls: the first issue allocates the object into
// *slot, later ones reuse it. The result is 0 in every case, so success shows only through
// read_timestamp.
int issue_timestamp(TimestampQuery **slot)
{
  Device &dev = drv3d_vulkan::get_device();
  DeviceContext *ctx = front_context();
  if (!slot || !ctx || !dev.hasGpuTimestamps())
    return 0;
  // A query reissued before its value was read still owns a pool place. That place is released
  // first, or its occupancy bit would stay set once ref is overwritten.
  if (!*slot)
  {
    WinAutoLock lock(dev.timestampLock);
    *slot = dev.timestampQueryObjects.allocate();
  }
  else if ((*slot)->state == 0 && (*slot)->ref.pool)
    release_timestamp_slot(dev, **slot);
  ctx->insertTimestampQuery(*slot);
  return 0;
}

// Polls without waiting: 0 means no value yet, 1 means *out holds the timestamp. The first
// successful read caches the value in the query and frees the pool place; later reads return the
// cached value.
int read_timestamp(TimestampQuery *q, uint64_t *out)
{
  if (!q)
    return 0;
  if (q->state == 0)
  {
    if (!q->ref.pool)
      return 0;
    // Zero serves as the mark for a value that has not arrived. The acquire order keeps later
    // reads from moving ahead of this load.
    const uint64_t v = __atomic_load_n(&q->ref.pool->values[q->ref.index], __ATOMIC_ACQUIRE);
    if (!v)
      return 0;
    // Saved before the release: once the occupancy bit is clear, the place may go to another
    // query.
    q->result = v;
    release_timestamp_slot(drv3d_vulkan::get_device(), *q);
    q->state = 1;
  }
  // The output is optional, so a caller can ask merely whether the value has arrived.
  if (out)
    *out = q->result;
  return 1;
}

// Destroys the query object and clears the caller's pointer, which makes a repeated release do
// nothing.
int release_timestamp(TimestampQuery **slot)
{
  if (!slot || !*slot)
    return 0;
  Device &dev = drv3d_vulkan::get_device();
  // State 1 means read_timestamp has already given the pool place back.
  if ((*slot)->state == 0)
    release_timestamp_slot(dev, **slot);
  {
    // Taken anew for the object pool, since release_timestamp_slot dropped its own lock on return.
    WinAutoLock lock(dev.timestampLock);
    dev.timestampQueryObjects.free(*slot);
  }
  *slot = nullptr;
  return 0;
}

// Returns the total device-local memory in kilobytes. Both outputs are optional, and the current
// figure is not queried when neither is wanted.
int gpu_memory_kb(int *available, int *used)
{
  Device &dev = drv3d_vulkan::get_device();
  const uint32_t total = device_local_memory_kb(dev.physicalDeviceInfo.memoryProperties, nullptr, nullptr);
  if (available || used)
  {
    // Capped at the total so that used can't go negative: a total of 8,000,000 with 9,000,000
    // reported available gives 8,000,000 available and 0 used.
    const uint32_t avail = std::min(total, dev.getCurrentAvailableMemoryKb(api_state.instance));
    if (available)
      *available = (int)avail;
    if (used)
      *used = (int)(total - avail);
  }
  return (int)total;
}

// Makes an engine texture around an existing VkImage. desc->image points to the handle rather than
// being the handle, hence the dereference. On a refusal *out is left as it was.
int wrap_external_image(const D3dExternalImage *desc, BaseTexture **out)
{
  Device &dev = drv3d_vulkan::get_device();
  if (!desc || !desc->image || !out)
    return 0;
  BaseTex *t = allocate_texture(RES3D_TEX, desc->cflg);
  t->setParams(desc->width, desc->height, 1, 1, desc->name);
  t->tex.image = dev.wrapVKImage((VkImage)(uintptr_t)*desc->image, desc->barrier, (uint32_t)desc->width, (uint32_t)desc->height,
    desc->name, desc->cflg);
  // The wrapped image is described as 2D with a single mip level, matching the setParams call
  // above.
  t->tex.realMipLevels = 1;
  *out = t;
  return 1;
}

bool driver_running() { return d3d::is_inited(); }
void driver_begin_event(const char *name)
{
  // Without a front context the event is dropped; driver_end_event does the same.
  if (DeviceContext *ctx = front_context())
    ctx->pushEvent(name ? name : "");
}
void driver_end_event()
{
  if (DeviceContext *ctx = front_context())
    ctx->popEvent();
}
} // namespace

namespace drv3d_vulkan
{
// The meaning of the three pointers depends on the command: some are outputs, some inputs, and
// some carry a plain number in the pointer itself. An unknown command returns 0, the same value
// several known commands return after succeeding, so 0 alone doesn't signal failure.
int driver_command(int command, void *par1, void *par2, void *par3)
{
  Device &dev = drv3d_vulkan::get_device();
  State &s = command_state();
  switch (command)
  {
    case d3d::DRV3D_COMMAND_RELEASE_QUERY: return release_timestamp(static_cast<TimestampQuery **>(par1));
    // The lock stays held after the return. Each acquire needs a matching release from the same
    // thread, or other users of globalLock block.
    case d3d::DRV3D_COMMAND_ACQUIRE_OWNERSHIP: api_state.globalLock.lock(); return 0;
    case d3d::DRV3D_COMMAND_RELEASE_OWNERSHIP: api_state.globalLock.unlock(); return 0;
    // The budget in microseconds is the pointer's own value, so a budget of 0 arrives as null and
    // is ignored.
    case d3d::DRV3D_COMMAND_SET_PIPELINE_COMPILATION_TIME_BUDGET:
      if (par1)
        if (DeviceContext *ctx = front_context())
          ctx->setPipelineCompileBudgetUs((uint32_t)(uintptr_t)par1);
      return 0;
    case d3d::DRV3D_COMMAND_TIMESTAMPFREQ:
      // Returns 0 with *par1 untouched when the device has no timestamps; callers must test the
      // result before dividing by the frequency.
      if (!dev.hasGpuTimestamps())
        return 0;
      if (par1)
        *static_cast<uint64_t *>(par1) = dev.getGpuTimestampFrequency();
      return 1;
    case d3d::DRV3D_COMMAND_TIMESTAMPISSUE: return issue_timestamp(static_cast<TimestampQuery **>(par1));
    case d3d::DRV3D_COMMAND_TIMESTAMPGET: return read_timestamp(static_cast<TimestampQuery *>(par1), static_cast<uint64_t *>(par2));
    case d3d::DRV3D_COMMAND_FLUSH_STATES:
      if (DeviceContext *ctx = front_context())
      {
        // Without a program there is no pipeline to select: the replay would refuse the id.
        if (s.graphicsProgram != -1)
          s.flushGraphics(*ctx, dev.swapchain, api_state.backBufferColorTex, api_state.backBufferDepthTex, false);
        if (s.computeProgram != -1)
          s.flushCompute(*ctx, api_state.backBufferColorTex, api_state.backBufferDepthTex);
        if (s.raytraceProgram != -1)
          s.flushRaytrace(*ctx, api_state.backBufferColorTex, api_state.backBufferDepthTex);
      }
      return 0;
    case d3d::DRV3D_COMMAND_FLUSH_DRAWS:
      if (DeviceContext *ctx = front_context())
        ctx->flushDraws(nullptr);
      return 0;
    case d3d::DRV3D_COMMAND_GET_VENDOR: return (int)dev.getDeviceVendor();
    case d3d::DRV3D_COMMAND_GET_RENDER_WINDOW_SIZE:
      if (!par1 || !par2)
        return 0;
      *static_cast<int *>(par1) = api_state.windowState.width;
      *static_cast<int *>(par2) = api_state.windowState.height;
      return 1;
    case d3d::DRV3D_COMMAND_WRAP_EXTERNAL_IMAGE:
      return wrap_external_image(static_cast<const D3dExternalImage *>(par1), static_cast<BaseTexture **>(par2));
    // Vertex and pixel shaders share one path, because the id read from par1 is enough to find the
    // shader.
    case d3d::DRV3D_COMMAND_SET_VS_DEBUG_INFO:
    case d3d::DRV3D_COMMAND_SET_PS_DEBUG_INFO:
      if (par1)
        api_state.shaderProgramDatabase.setShaderDebugName(ShaderID(*static_cast<const int *>(par1)), static_cast<const char *>(par2));
      return 0;
    case d3d::DRV3D_COMMAND_SET_CS_DEFAULT_PARAMS:
    {
      // A null par1 leaves the default-constructed values, which puts the specialization back to
      // its defaults.
      ComputePipelineSpecializationInfo spec;
      if (const int *p = static_cast<const int *>(par1))
        spec = {(uint32_t)p[0], (uint32_t)p[1], (uint32_t)p[2]};
      api_state.shaderProgramDatabase.setComputeSpecialization(spec);
      return 0;
    }
    case d3d::DRV3D_COMMAND_SEQUENTIAL_TARGETS_BEGIN:
      s.passFlags |= PASS_SEQUENTIAL_TARGETS;
      // The first slot is passed as the pointer's value and cut to 8 bits; last and next start out
      // equal.
      s.lastColorSlot = s.nextColorSlot = (uint8_t)(uintptr_t)par1;
      if (par2)
        *static_cast<int *>(par2) = 1;
      return 0;
    case d3d::DRV3D_COMMAND_SEQUENTIAL_TARGETS_END:
      // Cleared before the framebuffer flush so that the flush works with the flag off. It is
      // cleared even when there is no context to flush into.
      s.passFlags &= ~PASS_SEQUENTIAL_TARGETS;
      if (DeviceContext *ctx = front_context())
      {
        s.flushFramebuffer(*ctx, dev.swapchain, api_state.backBufferColorTex, api_state.backBufferDepthTex);
        // A non-null par1 leaves the pass open for the caller to continue.
        if (!par1)
          ctx->endPass();
      }
      return 0;
    case d3d::DRV3D_COMMAND_GET_PIPELINE_CACHE_UUID:
      if (!par1)
        return 0;
      // The destination must have room for VK_UUID_SIZE, 16 bytes.
      memcpy(par1, dev.physicalDeviceInfo.properties.pipelineCacheUUID, VK_UUID_SIZE);
      return 1;
    case d3d::DRV3D_COMMAND_PLACE_AFTERMATH_MARKER:
      if (DeviceContext *ctx = front_context(); ctx && par1)
        ctx->placeAftermathMarker(static_cast<const char *>(par1));
      return 0;
    case d3d::DRV3D_COMMAND_GET_FRAMERATE_LIMITING_FACTOR: return (int)api_state.framerateLimitingFactor;
    case d3d::DRV3D_COMMAND_LOAD_PIPELINE_CACHE:
      if (par1)
      {
        PipelineCacheFile file;
        file.load(static_cast<const char *>(par1));
        dev.loadPipelineCache(file);
      }
      return 0;
    case d3d::DRV3D_COMMAND_DEBUG_MESSAGE:
      if (DeviceContext *ctx = front_context(); ctx && par1)
      {
        // A length of 0 or less means the text is null-terminated and gets measured: "abc" with
        // par2 null is sent with length 3. par3 is passed on as a number.
        const int64_t len = (int64_t)(intptr_t)par2;
        ctx->writeDebugMessage(static_cast<const char *>(par1), len > 0 ? len : (int64_t)strlen(static_cast<const char *>(par1)),
          (int64_t)(intptr_t)par3);
      }
      return 1;
    case d3d::DRV3D_COMMAND_GET_GPU_MEMORY: return gpu_memory_kb(static_cast<int *>(par1), static_cast<int *>(par2));
    case d3d::DRV3D_COMMAND_GET_INSTANCE:
      if (par1)
        *static_cast<uint64_t *>(par1) = (uint64_t)(uintptr_t)api_state.instance.instance;
      return 1;
    case d3d::DRV3D_COMMAND_GET_PHYSICAL_DEVICE:
      if (par1)
        *static_cast<uint64_t *>(par1) = (uint64_t)(uintptr_t)dev.physicalDeviceInfo.device;
      return 1;
    case d3d::DRV3D_COMMAND_GET_QUEUE_FAMILY_INDEX:
    case d3d::DRV3D_COMMAND_GET_QUEUE_INDEX:
      if (par1)
      {
        // A missing graphics queue is answered with 0, and the command still returns 1.
        const DeviceQueue *q = dev.queues.get(QUEUE_GRAPHICS);
        *static_cast<int *>(par1) = q ? (int)(command == d3d::DRV3D_COMMAND_GET_QUEUE_FAMILY_INDEX ? q->family : q->index) : 0;
      }
      return 1;
    case d3d::DRV3D_COMMAND_PRESENT_UNDER_LOCK:
    {
      // Holds the lock for the whole present, so callers need not bracket it with the ownership
      // commands.
      WinAutoLock lock(api_state.globalLock);
      d3d::update_screen(false);
      return 1;
    }
    default: return 0;
  }
}

// Filled by position: the order must match the members of d3d::timestamp_hooks.
void install_driver_hooks() { d3d::timestamp_hooks = {&driver_command, &driver_begin_event, &driver_end_event, &driver_running}; }
// Empties every hook, so users of the table must test a pointer before calling through it.
void remove_driver_hooks() { d3d::timestamp_hooks = {}; }
} // namespace drv3d_vulkan
