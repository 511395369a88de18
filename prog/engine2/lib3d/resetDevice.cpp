/*
 * Runs registered reset functions around a device reset and counts the resets. Before a reset,
 * background texture loading is stopped if a stop hook is set, a full reset also discards unused
 * managed textures, the counters move, and then the before queue and the reset callback run. After
 * the reset the counters move again, followed by the after queue and its callback. Counters,
 * callbacks and queue heads are plain globals with no locking here.
 */
#include <3d/texMgr.h>
#include <3d/texMgrInternal.h>
#include <3d/ves_resetDevice.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/timestampDriver.h>
#include <kernel/vestaLog.h>

D3dResetQueue::Entry *D3dResetQueue::tailBeforeReset = nullptr;
D3dResetQueue::Entry *D3dResetQueue::tailAfterReset = nullptr;
bool vesta_d3d_force_driver_reset = false;

namespace
{
int reset_counter = 1, full_reset_counter = 1;
IDrv3DResetCB *reset_cb = nullptr;
IDrv3DDeviceLostCB *device_lost_cb = nullptr;

// A counter never shows 0: code keeps 0 for "no reset seen".
void bump(int &c)
{
  // -1 is the one value whose increment gives 0, so it goes to 1 instead. Adding as unsigned lets
  // the largest int wrap without signed overflow.
  c = c == -1 ? 1 : int(unsigned(c) + 1u);
}

void run_queue(D3dResetQueue::Entry *tail, bool full_reset)
{
  for (D3dResetQueue::Entry *e = tail; e; e = e->next)
    if (e->func)
    {
      debug("perform reset func: %s", e->name);
      e->func(full_reset);
    }
}
} // namespace

REGISTER_D3D_BEFORE_RESET_FUNC(texmgr_before_device_reset);

void D3dResetQueue::perform_reset_queue(Entry *tail, bool full_reset)
{
  // The counters move first, so a queued function that reads them already sees the new value.
  bump(reset_counter);
  if (full_reset)
    bump(full_reset_counter);
  run_queue(tail, full_reset);
}

void before_reset_3d_device(bool full_reset)
{
  if (texmgr_internal::stop_bkg_tex_loading)
  {
    d3d::driver_command(14, (void *)intptr_t(1), nullptr, nullptr);
    texmgr_internal::stop_bkg_tex_loading(1);
    d3d::driver_command(13, (void *)intptr_t(1), nullptr, nullptr);
  }
  if (full_reset)
  {
    for (int id = 3; id < MAX_TEXTUREID; id += 2)
      if (get_managed_res_name(id))
        discard_unused_managed_texture(id);
    bump(reset_counter);
    bump(full_reset_counter);
  }
  else
    bump(reset_counter);
  run_queue(D3dResetQueue::tailBeforeReset, full_reset);
  if (reset_cb)
    reset_cb->beforeReset(full_reset);
}

void after_reset_3d_device(bool full_reset)
{
  // A plain reset that passes both halves adds 2: a counter of 1 becomes 2 before and 3 here.
  bump(reset_counter);
  if (full_reset)
    bump(full_reset_counter);
  run_queue(D3dResetQueue::tailAfterReset, full_reset);
  if (reset_cb)
    reset_cb->afterReset(full_reset);
}

void fullscreen_state_restored()
{
  if (reset_cb)
    reset_cb->fullscreenStateRestored();
}

void change_video_mode_request(bool &pending) { pending = false; }
void set_3d_device_reset_callback(IDrv3DResetCB *cb) { reset_cb = cb; }
void set_3d_device_lost_callback(IDrv3DDeviceLostCB *cb) { device_lost_cb = cb; }
IDrv3DDeviceLostCB *get_3d_device_lost_callback() { return device_lost_cb; }
int get_d3d_reset_counter() { return reset_counter; }
int get_d3d_full_reset_counter() { return full_reset_counter; }

void d3derr_in_device_reset(const char *msg) { logerr("%s:\n%s (device reset)", msg ? msg : "", d3d::get_last_error()); }

void reset_device_internal::set_counters(int reset, int full)
{
  reset_counter = reset;
  full_reset_counter = full;
}
