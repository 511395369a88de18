#pragma once

// Device reset hub: named functions that modules register before main to drop what they hold before a
// reset and rebuild it after, reset counters that show a reset happened, and one outside handler.

class IDrv3DResetCB
{
public:
  virtual void beforeReset(bool full_reset) = 0;
  virtual void afterReset(bool full_reset) = 0;
  virtual void fullscreenStateRestored() {}
};

class IDrv3DDeviceLostCB
{
public:
  virtual void onDeviceLost() = 0;
};

struct D3dResetQueue
{
  typedef void (*reset_func_t)(bool full_reset);
  // One static object per registration; links itself at the tail of its queue.
  struct Entry
  {
    Entry *next; // toward older entries
    reset_func_t func;
    const char *name;
    Entry(Entry *&tail, reset_func_t f, const char *n) : next(tail), func(f), name(n) { tail = this; }
  };
  static Entry *tailBeforeReset;
  static Entry *tailAfterReset;

  // Raises the reset counter (and the full one when full), then runs the queue newest first.
  static void perform_reset_queue(Entry *tail, bool full_reset);
};

#define REGISTER_D3D_BEFORE_RESET_FUNC(func) \
  static D3dResetQueue::Entry d3d_before_reset_##func(D3dResetQueue::tailBeforeReset, &func, #func)
#define REGISTER_D3D_AFTER_RESET_FUNC(func) \
  static D3dResetQueue::Entry d3d_after_reset_##func(D3dResetQueue::tailAfterReset, &func, #func)

void before_reset_3d_device(bool full_reset);
void after_reset_3d_device(bool full_reset);
void fullscreen_state_restored();
// No video mode change is ever pending: sets it to false.
void change_video_mode_request(bool &pending);

void set_3d_device_reset_callback(IDrv3DResetCB *cb);
void set_3d_device_lost_callback(IDrv3DDeviceLostCB *cb);
IDrv3DDeviceLostCB *get_3d_device_lost_callback();

int get_d3d_reset_counter();
int get_d3d_full_reset_counter();

// Set to have driver call failures during a reset reported with d3derr_in_device_reset, not fatal.
extern bool vesta_d3d_force_driver_reset;
void d3derr_in_device_reset(const char *msg);

namespace reset_device_internal
{
// Tests only: counters to chosen values.
void set_counters(int reset, int full);
}
