// The recording d3d double: the calls of the driver interface the work cycle and the window layer use.
#include <d3dDouble.h>

#include <drv3d/d3dDraw.h>
#include <math/color.h>
#include <drv3d/d3dDriver.h>
#include <drv3d/d3dDriverCommands.h>
#include <drv3d/d3dDriverInfo.h>

#include <stdio.h>

// Null until someone installs a callback, and update_screen checks for that before calling it.
void (*vgs_on_swap_callback)() = nullptr;

// The texture manager's display settings, which the video start-up writes.
int vgs_tex_quality = 0;
int vgs_tex_anisotropy = 1;
// %g drops trailing zeros, so 1.0 is recorded as "set_gamma 1" and 1.5 as "set_gamma 1.5".
// Expected lines must use that form.
void set_gamma(float gamma)
{
  char s[48];
  snprintf(s, sizeof(s), "set_gamma %g", gamma);
  workcycle_test::d3d_double().note(s);
}

namespace workcycle_test
{
namespace
{
// Commands 11 and 12 can be left out of the log. Command 18 alone has a scripted answer; the
// others get 0.
int driver_command(int command, void *, void *, void *)
{
  D3dDouble &d = d3d_double();
  if ((command == 11 || command == 12) && !d.recordLocks)
    return 0;
  d.note("cmd " + std::to_string(command));
  return command == 18 ? d.command18Answer : 0;
}
bool is_inited() { return d3d_double().inited; }
} // namespace

D3dDouble &d3d_double()
{
  static D3dDouble d;
  // A second static runs reset() once, on the first use, so the hooks are in place before the
  // caller sees the object. reset() must not call d3d_double(), which would re-enter this
  // initialisation.
  static bool hooked = (d.reset(), true);
  (void)hooked;
  return d;
}

// This also turns inited back to true, so a test of the start-up has to set it to false
// afterwards, and scripted answers must be set after the reset.
void D3dDouble::reset()
{
  *this = D3dDouble();
  d3d::timestamp_hooks.driverCommand = &driver_command;
  d3d::timestamp_hooks.isInited = &is_inited;
}

std::string D3dDouble::joined(const char *sep) const
{
  std::string s;
  for (const std::string &c : calls)
    s += (s.empty() ? "" : sep) + c;
  return s;
}

// Compares whole lines: "set_gamma 1" does not count "set_gamma 1.5".
int D3dDouble::count(const std::string &line) const
{
  int n = 0;
  for (const std::string &c : calls)
    n += c == line;
  return n;
}
} // namespace workcycle_test

using workcycle_test::d3d_double;

class ShaderElement
{
public:
  static void invalidate_cached_state_block();
};
void ShaderElement::invalidate_cached_state_block() { d3d_double().note("state-block reset"); }

namespace d3d
{
bool init_driver()
{
  d3d_double().note("init_driver");
  return d3d_double().initDriverResult;
}
// The arguments are recorded before the outcome is decided, so they can be checked after a failure
// too. windowed is read first and overwritten on success only; a failure leaves it and inited as
// they were.
bool init_video(void *, main_wnd_f *, bool &windowed, const char *wcname, int ncmdshow, void *&main_wnd, void *, void *,
  const char *title, Driver3dInitCallback *cb, void *)
{
  d3d_double().note(std::string("init_video ") + (title ? title : ""));
  d3d_double().windowedArg = windowed;
  d3d_double().windowClassArg = wcname ? wcname : "";
  d3d_double().showCommandArg = ncmdshow;
  d3d_double().initCallbackArg = cb;
  main_wnd = nullptr;
  if (!d3d_double().initVideoResult)
    return false;
  windowed = d3d_double().initVideoWindowed;
  d3d_double().inited = true;
  return true;
}
void release_driver()
{
  d3d_double().note("release_driver");
  d3d_double().inited = false;
}
const char *get_last_error() { return "double error"; }
bool is_inited() { return d3d_double().inited; }
const char *get_driver_name() { return "double"; }
void *get_device() { return nullptr; }
void window_destroyed(void *) { d3d_double().note("window_destroyed"); }
void get_screen_size(int &w, int &h)
{
  w = d3d_double().screenWidth;
  h = d3d_double().screenHeight;
}
bool setwire(bool in)
{
  d3d_double().note(std::string("setwire ") + (in ? "1" : "0"));
  return true;
}
bool begin_scene()
{
  d3d_double().note("begin_scene");
  return d3d_double().beginSceneResult;
}
bool end_scene()
{
  d3d_double().note("end_scene");
  return true;
}
bool set_render_target()
{
  d3d_double().note("set_render_target");
  return true;
}
bool get_target_size(int &w, int &h)
{
  w = d3d_double().targetWidth;
  h = d3d_double().targetHeight;
  return d3d_double().targetSizeResult;
}
bool setview(int x, int y, int w, int h, float minz, float maxz)
{
  char s[96];
  snprintf(s, sizeof(s), "setview %d %d %d %d %g %g", x, y, w, h, minz, maxz);
  d3d_double().note(s);
  return true;
}
bool clearview(int what, E3DCOLOR color, float z, uint32_t stencil)
{
  // The colour is padded to eight hex digits, for example 00404040.
  char s[96];
  snprintf(s, sizeof(s), "clearview %d %08X %g %u", what, (unsigned)color.u, z, stencil);
  d3d_double().note(s);
  return true;
}
// Scripted answers are used up first, then the default applies: a queue of false, true gives these
// two and after them updateScreenDefault. The swap callback runs before the return, and only for a
// true answer.
bool update_screen(bool blocking)
{
  workcycle_test::D3dDouble &d = d3d_double();
  d.note(std::string("update_screen ") + (blocking ? "1" : "0"));
  bool answer = d.updateScreenDefault;
  if (!d.updateScreenAnswers.empty())
  {
    answer = d.updateScreenAnswers.front();
    d.updateScreenAnswers.pop_front();
  }
  if (answer && d.swapCallbackOnPresent && vgs_on_swap_callback)
    vgs_on_swap_callback();
  return answer;
}
} // namespace d3d
