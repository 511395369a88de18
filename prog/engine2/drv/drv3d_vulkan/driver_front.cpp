// The d3d calls that are not about drawing: identity, switches, debug events, surveys, predicates,
// event queries, format support, screen capture, device reset, window destruction and the object pools'
// reservation and counts.
#include "api_state.h"
#include "buffer.h"
#include "completion_state.h"
#include "device_context.h"
#include "front_access.h"
#include "render_window.h"
#include "state.h"
#include "texture.h"
#include "vulkan_check.h"

#include <drv3d/d3dCommon.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/sbuffer.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <osApiWrappers/critSec.h>
#include <algorithm>
#include <atomic>
#include <string.h>
// Xlib's macros (None, Bool, Status...) come last.
#include <drv3d/linux/x11.h>

// Asks for a device reset: device_lost reports it, and reset_device clears it once it has
// succeeded.
bool vesta_d3d_force_driver_mode_reset = false;

using namespace drv3d_vulkan;

namespace
{
State &switch_front_state() { return api_state.state; }

// Falls back to the empty block when there is no settings callback, no settings or no "video"
// block, so callers can read values with defaults and never test for null.
const DataBlock &video_settings()
{
  const DataBlock *settings = vgs_get_settings ? vgs_get_settings() : nullptr;
  const DataBlock *b = settings ? settings->getBlockByName(settings->getNameId("video")) : nullptr;
  return b ? *b : DataBlock::emptyBlock;
}

// The format code sits in bits 24 to 29 of the creation flags: 0x24000000 gives code 36. Either
// sRGB flag, read or write, selects the sRGB variant.
FormatStore format_of_flags(int cflg)
{
  const uint32_t code = ((uint32_t)cflg >> 24) & 0x3F;
  FormatStore f;
  f.setIndex(code);
  f.isSrgb = (cflg & (TEXCF_SRGBREAD | TEXCF_SRGBWRITE)) ? 1 : 0;
  return f;
}

bool is_depth_code(int cflg)
{
  const uint32_t code = ((uint32_t)cflg >> 24) & 0x3F;
  // Codes 36 to 39 are the depth formats. The field is extracted as in format_of_flags, and the
  // two must stay in step.
  return code >= 36 && code <= 39;
}

// Copying and sampling are requested for every texture, so a format lacking either fails
// check_format even if the caller needs only a render target.
VkImageUsageFlags usage_of_flags(int cflg)
{
  VkImageUsageFlags u = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  if (cflg & TEXCF_UNORDERED)
    u |= VK_IMAGE_USAGE_STORAGE_BIT;
  // An image can't be a colour and a depth attachment by the same format, so the format code
  // decides which usage the target flag means.
  if (cflg & TEXCF_RTARGET)
    u |= is_depth_code(cflg) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  return u;
}

bool check_format(int cflg, VkImageType type, VkImageCreateFlags create)
{
  Device &dev = drv3d_vulkan::get_device();
  // Before the device is initialized no format counts as supported.
  if (!dev.isInitialized())
    return false;
  return dev.checkFormatSupport(format_of_flags(cflg).asVkFormat(), type, VK_IMAGE_TILING_OPTIMAL, usage_of_flags(cflg), create);
}

// The block of the driver's capture copy grows to the larger of the need and 1.5 times its capacity.
uint8_t *capture_space(size_t need)
{
  Tab<uint8_t> &c = api_state.captureBuffer;
  // With a capacity of 1000 and a need of 1200 the block grows to 1500, and the smallest block is
  // 64 bytes. A smaller need later keeps the block, so repeated captures of one size don't
  // allocate again.
  if ((size_t)c.capacity() < need)
    c.reserve((intptr_t)std::max<size_t>({need, (size_t)c.capacity() + (size_t)c.capacity() / 2, 64}));
  c.resize((intptr_t)need);
  return c.data();
}

// The staging buffer of the latest fast capture, null when there is none. It stays alive after
// fast_capture_screen returns because the caller reads straight from its mapped memory.
Buffer *fast_capture_staging = nullptr;
} // namespace

// Identity.

bool d3d::is_inited() { return api_state.driverCreated && api_state.videoInitialized; }
void d3d::prepare_for_destroy() {}
void d3d::discard_managed_textures() {}
const char *d3d::get_driver_name() { return "Vulkan"; }
uint32_t d3d::get_driver_code() { return 0x4B4C5556u; }
// Gives an empty string rather than null before the name is known.
const char *d3d::get_device_name() { return api_state.deviceName.length() ? api_state.deviceName.c_str() : ""; }
void *d3d::get_device() { return (void *)drv3d_vulkan::get_device().device.device; }
const Driver3dDesc &d3d::get_driver_desc() { return api_state.driverDesc; }

// The result and *can_reset_now carry the same flag: whenever a reset is wanted, it can be done at
// once.
bool d3d::device_lost(bool *can_reset_now)
{
  if (can_reset_now)
    *can_reset_now = vesta_d3d_force_driver_mode_reset;
  return vesta_d3d_force_driver_mode_reset;
}

void d3d::get_screen_size(int &w, int &h)
{
  // Reads the active swapchain mode, not the window state, so a resize that has merely been
  // requested doesn't show here yet.
  const VkExtent2D e = drv3d_vulkan::get_device().swapchain.activeMode.extent;
  w = (int)e.width;
  h = (int)e.height;
}
float d3d::get_screen_aspect_ratio() { return api_state.windowState.aspectRatio; }
void d3d::change_screen_aspect_ratio(float) {}
void d3d::get_video_modes_list(DynTab<String> &list) { drv3d_vulkan::get_video_modes_list(list); }

// Switches.

bool d3d::setantialias(int aa_type) { return aa_type == 0; }
int d3d::getantialias() { return 0; }
bool d3d::set_alpha_to_coverage(bool) { return false; }
bool d3d::setgamma(float) { return false; }
bool d3d::isVcolRgba() { return true; }

bool d3d::setwire(bool in)
{
  // Vulkan allows line polygon mode only with the fillModeNonSolid feature, so the switch is
  // refused without it, even when turning wireframe off.
  if (!drv3d_vulkan::get_device().physicalDeviceInfo.features.fillModeNonSolid)
    return false;
  State &s = switch_front_state();
  const bool was = (s.passFlags & PASS_WIREFRAME) != 0;
  // Marking the state dirty costs work at the next flush, so an unchanged value is skipped.
  if (was != in)
  {
    s.passFlags = in ? (s.passFlags | PASS_WIREFRAME) : (s.passFlags & ~PASS_WIREFRAME);
    s.markDirty(DirtyState::POLYGON_MODE);
  }
  return true;
}

bool d3d::set_depth_bounds(float zmin, float zmax)
{
  zmin = std::clamp(zmin, 0.f, 1.f);
  // Uses the clamped zmin as its lower bound, so the range can't be inverted: (0.8, 0.3) becomes
  // (0.8, 0.8). This must follow the line above, because std::clamp needs its low bound not to
  // exceed the high one.
  zmax = std::clamp(zmax, zmin, 1.f);
  State &s = switch_front_state();
  if (s.depthBoundsMin != zmin || s.depthBoundsMax != zmax)
  {
    s.depthBoundsMin = zmin;
    s.depthBoundsMax = zmax;
    s.markDirty(DirtyState::DEPTH_BOUNDS);
  }
  return true;
}

bool d3d::supports_depth_bounds() { return (api_state.driverDesc.word(2) >> 16) & 1; }

// Any mode other than IMMEDIATE counts as vsync, including the relaxed FIFO mode that enable_vsync
// may choose.
bool d3d::get_vsync_enabled() { return drv3d_vulkan::get_device().swapchain.activeMode.presentMode != VK_PRESENT_MODE_IMMEDIATE_KHR; }

bool d3d::enable_vsync(bool enable)
{
  const bool adaptive = video_settings().getBool("adaptive_vsync", false);
  Swapchain &sc = drv3d_vulkan::get_device().swapchain;
  // Starts from the last requested mode so that its other fields, such as extent and surface,
  // carry over into the new request.
  SwapchainMode mode = sc.requestedMode;
  // The adaptive setting matters only when vsync is turned on: FIFO_RELAXED shows a late frame at
  // once instead of waiting for the next blank.
  mode.presentMode = enable && adaptive ? VK_PRESENT_MODE_FIFO_RELAXED_KHR : enable ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  sc.setMode(mode);
  return true;
}

bool d3d::sRGB_is_on() { return api_state.srgbOn; }
// Returns the previous value so that a caller can restore it later.
bool d3d::set_sRGB_on(bool on)
{
  const bool was = api_state.srgbOn;
  api_state.srgbOn = on;
  return was;
}

bool d3d::set_srgb_backbuffer_write(bool on)
{
  // With sRGB off altogether nothing changes, and the argument is echoed as if it were the
  // previous value.
  if (!api_state.srgbOn)
    return on;
  State &s = switch_front_state();
  const bool was = (s.passFlags & PASS_SRGB_BACKBUFFER) != 0;
  if (was == on)
    return was;
  s.passFlags = on ? (s.passFlags | PASS_SRGB_BACKBUFFER) : (s.passFlags & ~PASS_SRGB_BACKBUFFER);
  // The back buffer's format is part of the framebuffer, so when it is the bound colour target the
  // framebuffer is marked dirty and a new pass is forced. With another target bound there is
  // nothing to rebuild now.
  if (s.requestedTargets.isBackBufferColor())
  {
    s.markDirty(DirtyState::FRAMEBUFFER);
    s.passFlags |= PASS_FORCE_NEW;
  }
  Swapchain &sc = drv3d_vulkan::get_device().swapchain;
  SwapchainMode mode = sc.requestedMode;
  mode.enableSrgb = on ? 1 : 0;
  // The pass flag is kept even without a context, but the swapchain's mode change is requested
  // only when there is one.
  if (drv3d_vulkan::get_device().context)
    sc.setMode(mode);
  return was;
}

void d3d::resource_barrier(const void *) {}
uint64_t d3d::insert_fence(int) { return 0; }
void d3d::insert_wait_on_fence(uint64_t &, int) {}

// Surveys, predicates, event queries.

bool d3d::begin_survey(int name)
{
  DeviceContext *ctx = front_context();
  // -1 is the name create_predicate returns when it has none to give; the other survey and
  // predicate calls ignore it as well.
  if (name == -1 || !ctx)
    return false;
  ctx->beginSurvey((uint32_t)name);
  return true;
}

void d3d::end_survey(int name)
{
  if (DeviceContext *ctx = front_context(); ctx && name != -1)
    ctx->endSurvey((uint32_t)name);
}

int d3d::create_predicate()
{
  Device &dev = drv3d_vulkan::get_device();
  // Without conditional rendering the caller gets -1, which the calls below accept and skip, so
  // callers need no special path.
  return dev.hasConditionalRender() ? (int)dev.createSurvey() : -1;
}

void d3d::free_predicate(int name)
{
  if (name != -1)
    drv3d_vulkan::get_device().deleteSurvey((uint32_t)name);
}

// Returns true even when nothing was begun; the draws that follow then run unconditionally.
bool d3d::begin_conditional_render(int name)
{
  if (DeviceContext *ctx = front_context(); ctx && name != -1)
    ctx->beginConditionalRender((uint32_t)name);
  return true;
}

bool d3d::end_conditional_render(int name)
{
  if (DeviceContext *ctx = front_context(); ctx && name != -1)
    ctx->endConditionalRender();
  return true;
}

D3dEventQuery *d3d::create_event_query()
{
  AsyncCompletionState *q = new AsyncCompletionState;
  // A fresh query starts as completed, so asking its status before the first issue gives true and
  // issuing it doesn't wait.
  q->state.store(ASYNC_COMPLETION_COMPLETED, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return reinterpret_cast<D3dEventQuery *>(q);
}

void d3d::release_event_query(D3dEventQuery *query)
{
  if (!query)
    return;
  AsyncCompletionState *q = reinterpret_cast<AsyncCompletionState *>(query);
  // The context may still have to write the state when earlier work finishes, so deletion is
  // handed to it. Without a context the object is deleted at once.
  if (DeviceContext *ctx = front_context())
    ctx->deleteAsyncCompletionStateOnFinish(*q);
  else
    delete q;
}

bool d3d::issue_event_query(D3dEventQuery *query)
{
  DeviceContext *ctx = front_context();
  if (!query || !ctx)
    return true;
  AsyncCompletionState &q = *reinterpret_cast<AsyncCompletionState *>(query);
  // One object tracks one issue at a time. Reissuing while the earlier one is pending therefore
  // blocks until that has finished.
  if (q.state.load(std::memory_order_acquire) == ASYNC_COMPLETION_PENDING)
    ctx->waitFor(q);
  ctx->addSyncEvent(q);
  return true;
}

bool d3d::get_event_query_status(D3dEventQuery *query, bool)
{
  // A null query counts as completed, so a loop that polls it ends at once. The acquire load makes
  // data written before completion visible to the caller.
  return !query || reinterpret_cast<AsyncCompletionState *>(query)->state.load(std::memory_order_acquire) == ASYNC_COMPLETION_COMPLETED;
}

// Format support.

bool d3d::check_texformat(int cflg) { return check_format(cflg, VK_IMAGE_TYPE_2D, 0); }
// A cube map is a 2D image created with the cube-compatible flag, so the flag has to be part of
// the question.
bool d3d::check_cubetexformat(int cflg) { return check_format(cflg, VK_IMAGE_TYPE_2D, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT); }

bool d3d::check_voltexformat(int cflg)
{
  Device &dev = drv3d_vulkan::get_device();
  // When the device can't render to 3D images the target flag is dropped, and the answer covers
  // the remaining uses alone.
  if (!dev.canRenderTo3D())
    return check_format(cflg & ~TEXCF_RTARGET, VK_IMAGE_TYPE_3D, 0);
  // Rendering to single slices goes through 2D views of the 3D image, which Vulkan permits only
  // with this create flag.
  return check_format(cflg, VK_IMAGE_TYPE_3D, (cflg & TEXCF_RTARGET) ? VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT : 0);
}

bool d3d::issame_texformat(int cflg1, int cflg2)
{
  FormatStore a = format_of_flags(cflg1), b = format_of_flags(cflg2);
  // With sRGB switched off, formats that differ only in their sRGB variant compare as the same.
  if (!api_state.srgbOn)
    a.isSrgb = b.isSrgb = 0;
  return a.asVkFormat() == b.asVkFormat();
}
bool d3d::issame_cubetexformat(int cflg1, int cflg2) { return d3d::issame_texformat(cflg1, cflg2); }
bool d3d::issame_voltexformat(int cflg1, int cflg2) { return d3d::issame_texformat(cflg1, cflg2); }

unsigned d3d::get_texformat_usage(int cflg, int restype)
{
  // Resource types beyond RES3D_ARRTEX are not textures and have no usage bits.
  if (restype > RES3D_ARRTEX)
    return 0;
  Device &dev = drv3d_vulkan::get_device();
  if (!dev.isInitialized())
    return 0;
  const VkFormatFeatureFlags f = dev.getFormatFeatures(format_of_flags(cflg).asVkFormat());
  unsigned u = 0;
  if (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)
    u |= USAGE_TEXTURE | USAGE_FILTER | USAGE_VERTEXTEXTURE;
  if (f & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
    u |= USAGE_DEPTH;
  if (f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)
    u |= USAGE_RTARGET;
  // Blending has a feature bit of its own, so a format can be a render target and still not blend.
  if (f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT)
    u |= USAGE_BLEND;
  return u;
}

// Screen capture.

void *d3d::fast_capture_screen(int &w, int &h, int &stride_bytes, int &format)
{
  DeviceContext *ctx = front_context();
  Device &dev = drv3d_vulkan::get_device();
  // Refused before the outputs are written; a failed buffer creation further down returns null
  // with the sizes already set.
  if (!ctx)
    return nullptr;
  const SwapchainMode &mode = dev.swapchain.activeMode;
  w = (int)mode.extent.width;
  h = (int)mode.extent.height;
  uint32_t blockX = 1, blockY = 1;
  const uint32_t blockBytes = mode.colorFormat.getBytesPerPixelBlock(&blockX, &blockY);
  // Width is rounded up to whole blocks: 1920 pixels of 4 bytes in 1x1 blocks give 7680, while a
  // width of 1918 in 4-wide blocks counts 480 blocks. Rows are rounded the same way below.
  stride_bytes = (int)(blockBytes * ((mode.extent.width + blockX - 1) / std::max(blockX, 1u)));
  format = 0;
  const uint32_t rows = (mode.extent.height + blockY - 1) / std::max(blockY, 1u);
  // Gives up the previous staging buffer before the pointer is overwritten; a pointer returned by
  // an earlier fast capture ends here.
  d3d::end_fast_capture_screen();
  fast_capture_staging = dev.createBuffer((uint32_t)stride_bytes * rows, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1,
    false, false);
  if (!fast_capture_staging)
    return nullptr;
  dev.setBufName(fast_capture_staging, "screen cap staging buf");
  ctx->captureScreen(fast_capture_staging);
  // The copy runs on the GPU, so the mapped memory has no picture until this wait returns.
  ctx->wait();
  // Must come after the wait: the range can be made visible to the CPU only once the GPU has
  // written it.
  fast_capture_staging->markNonCoherentRange(0, (uint32_t)stride_bytes * rows, false);
  return fast_capture_staging->getMappedOffset(fast_capture_staging->getCurrentDiscardOffset());
}

void d3d::end_fast_capture_screen()
{
  // The null test lets this be called with no capture open, as fast_capture_screen does before
  // each new one.
  if (fast_capture_staging)
  {
    if (DeviceContext *ctx = front_context())
      ctx->destroyBuffer(fast_capture_staging);
    fast_capture_staging = nullptr;
  }
}

// Copies the picture into the driver's own block so the staging buffer can go at once. The
// returned pointer belongs to the driver and holds until the next capture_screen or
// release_capture_buffer.
void *d3d::capture_screen(int &w, int &h, int &stride_bytes)
{
  int format = 0;
  void *src = d3d::fast_capture_screen(w, h, stride_bytes, format);
  if (!src)
    return nullptr;
  // The copy is as large as the swapchain image's rows, whatever its format.
  const VkExtent2D e = drv3d_vulkan::get_device().swapchain.activeMode.extent;
  uint32_t blockX = 1, blockY = 1;
  drv3d_vulkan::get_device().swapchain.activeMode.colorFormat.getBytesPerPixelBlock(&blockX, &blockY);
  // The row count is computed again because fast_capture_screen returns only the stride; the
  // formula must match the one that sized the staging buffer, or memcpy would run past it.
  const size_t bytes = (size_t)stride_bytes * ((e.height + blockY - 1) / std::max(blockY, 1u));
  uint8_t *dst = capture_space(bytes);
  // Has to precede end_fast_capture_screen, which gives up the memory src points into.
  memcpy(dst, src, bytes);
  d3d::end_fast_capture_screen();
  return dst;
}

void d3d::release_capture_buffer()
{
  api_state.captureBuffer.clear_and_shrink();
}

// Device reset and window.

bool d3d::reset_device()
{
  // Held to the end, so window size, swapchain mode and back buffer sizes change together for
  // others that take this lock.
  WinAutoLock lock(api_state.globalLock);
  debug("vulkan: reset device");
  WindowState &ws = api_state.windowState;
  // Seeded with the window's current size before the X11 query is asked for the screen's.
  int screenW = ws.width, screenH = ws.height;
  x11.getScreenSize(screenW, screenH);
  bool retina = false, usedDefaults = false;
  get_settings_resolution(ws.width, ws.height, retina, screenW, screenH, usedDefaults);
  // On failure the swapchain has not been touched and the reset flag stays as it was, so
  // device_lost can keep asking for a reset.
  if (!ws.setRenderWindowParams())
    return false;
  Device &dev = drv3d_vulkan::get_device();
  SwapchainMode mode = dev.swapchain.requestedMode;
  mode.extent = {(uint32_t)ws.width, (uint32_t)ws.height};
  mode.setPresentModeFromConfig();
  // A surface belongs to one window, so it is made again from the current one, after
  // setRenderWindowParams and before the mode is submitted.
  mode.surface = init_window_surface(api_state.instance, {x11.rootDisplay, x11.window});
  dev.swapchain.setMode(mode);
  // The back buffer textures carry their own width and height, which must follow the window.
  // Either texture may be null.
  for (BaseTex *t : {api_state.backBufferColorTex, api_state.backBufferDepthTex})
    if (t)
      t->setParams(ws.width, ws.height, 1, 1, t->getTexName());
  State &s = switch_front_state();
  // A bound back buffer now has another size, so its framebuffer is rebuilt and a new pass is
  // forced.
  if (s.requestedTargets.isBackBufferColor())
  {
    s.markDirty(DirtyState::FRAMEBUFFER);
    s.passFlags |= PASS_FORCE_NEW;
  }
  // A windowed program leaves the desktop's display mode alone.
  if (!ws.windowed)
    set_display_mode(ws.width, ws.height);
  vesta_d3d_force_driver_mode_reset = false;
  return true;
}

void d3d::window_destroyed(void *hwnd)
{
  if (!drv3d_vulkan::get_device().isInitialized())
    return;
  WinAutoLock lock(api_state.globalLock);
  WindowState &ws = api_state.windowState;
  // Two ways lead to the surface being dropped: the driver's own window is named and destroyed
  // here, or no window exists any more and hwnd is null. Other calls return without effect.
  if (ws.windowCreated)
  {
    // The handle given out is the address of x11.window, not the X11 window id, so pointers are
    // compared.
    if (hwnd != (void *)&x11.window)
      return;
    XDestroyWindow(x11.rootDisplay, x11.window);
    ws.windowCreated = false;
  }
  else if (hwnd)
    return;
  Swapchain &sc = drv3d_vulkan::get_device().swapchain;
  SwapchainMode mode = sc.requestedMode;
  // A null surface tells the swapchain that there is no window left to present to; the rest of the
  // requested mode is kept.
  mode.surface = VK_NULL_HANDLE;
  sc.setMode(mode);
}

// Reservation and counts.

void d3d::reserve_res_entries(bool, int max_tex, int, int, int, int max_vb, int max_ib, int)
{
  {
    // The inner scope drops the texture lock before the buffer lock is taken, so the two are never
    // held together here.
    OSSpinlockScopedLock lock(api_state.texturePoolLock);
    // The pool reserves blocks of 64 objects, rounded up: 100 textures need (100 + 63) / 64 = 2
    // blocks. Negative requests count as 0.
    api_state.texturePool.reserveBlocks(((size_t)std::max(max_tex, 0) + 63) / 64);
  }
  OSSpinlockScopedLock lock(api_state.bufferPoolLock);
  // Vertex and index buffers share one pool, so their numbers are added before rounding: 100 and
  // 60 give 3 blocks.
  api_state.bufferPool.reserveBlocks(((size_t)std::max(max_vb, 0) + (size_t)std::max(max_ib, 0) + 63) / 64);
}

namespace
{
void count_buffers(int &vb, int &ib)
{
  vb = ib = 0;
  OSSpinlockScopedLock lock(api_state.bufferPoolLock);
  api_state.bufferPool.iterateAllocated([&](GenericBufferInterface *b) {
    // Only buffers whose bind bits are exactly the index bit count as index buffers. All others,
    // whatever their binding, are counted as vertex buffers, so the two sums cover the whole pool.
    if (((uint32_t)b->getFlags() & 0xFF0000u) == SBCF_BIND_INDEX)
      ++ib;
    else
      ++vb;
  });
}
} // namespace

// Fills the texture, vertex and index counts; the unnamed outputs keep whatever the caller put
// there.
void d3d::get_cur_used_res_entries(int &max_tex, int &, int &, int &, int &max_vb, int &max_ib, int &)
{
  {
    OSSpinlockScopedLock lock(api_state.texturePoolLock);
    max_tex = (int)api_state.texturePool.liveCount();
  }
  count_buffers(max_vb, max_ib);
}

void d3d::get_max_used_res_entries(int &max_tex, int &, int &, int &, int &max_vb, int &max_ib, int &)
{
  {
    OSSpinlockScopedLock lock(api_state.texturePoolLock);
    // This is the room in the allocated blocks, not a recorded peak: 3 blocks give 192 however few
    // textures are live.
    max_tex = (int)(api_state.texturePool.blockCount() * 64);
  }
  int vb = 0, ib = 0;
  // Called outside the scope below because count_buffers takes bufferPoolLock itself. The counts
  // and the capacity are therefore read at two separate moments.
  count_buffers(vb, ib);
  size_t capacity = 0;
  {
    OSSpinlockScopedLock lock(api_state.bufferPoolLock);
    capacity = api_state.bufferPool.blockCount() * 64;
  }
  // No buffer in use: nothing to split.
  const int used = vb + ib;
  // Splits the shared capacity in proportion to current use, rounding down: a capacity of 128 with
  // 30 vertex and 10 index buffers gives 96 and 32.
  max_vb = used ? (int)(capacity * (size_t)vb / (size_t)used) : 0;
  max_ib = used ? (int)(capacity * (size_t)ib / (size_t)used) : 0;
}
