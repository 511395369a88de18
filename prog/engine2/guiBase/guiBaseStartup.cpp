// The GUI base in the engine's start-up: the restart procedure "GUIbase" (fonts, then the renderer), the
// switch of glyph generation to the work cycle, and the fonts' reaction to a device reset.
#include "font.h"
#include "guiRenderCache.h"

#include <3d/ves_resetDevice.h>
#include <coreUtil/initOnDemand.h>
#include <ioSys/dataBlock.h>
#include <kernel/restartProc.h>
#include <kernel/vestaLog.h>

#include <stdlib.h>
#include <string.h>

namespace StdGuiRender
{
// Ties the GUI base to the engine's restart system. startup_gui_base registers a single procedure
// object, whose startup loads the fonts and then starts the renderer, and whose shutdown closes
// the renderer before the fonts. restart_gui_base runs the two in turn. Calling
// update_internals_per_act sets the flag below and updates the dynamic fonts if a change is
// pending, while a device reset makes every registered and added font reset its generated state.
bool update_internals_per_act_is_used = false;
}

namespace
{
class GuiBaseRestartProc;
struct ProcHolder
{
  GuiBaseRestartProc *p = nullptr;
  ~ProcHolder();
} gui_base_rproc;

class GuiBaseRestartProc final : public SRestartProc
{
public:
  char *fontsFile = nullptr;

  GuiBaseRestartProc() : SRestartProc(0x321, 100) {}
  ~GuiBaseRestartProc() override
  {
    free(fontsFile);
    if (gui_base_rproc.p == this) gui_base_rproc.p = nullptr;
  }

  const char *procname() override { return "GUIbase"; }
  void startup() override
  {
    // With no settings file, or one that cannot be read, the renderer still starts, only without
    // loading fonts.
    if (fontsFile && *fontsFile)
    {
      DataBlock blk;
      if (blk.load(fontsFile))
        StdGuiRender::init_fonts(blk);
      else
        logerr("GUIbase: cannot read fonts settings <%s>", fontsFile);
    }
    StdGuiRender::init_render();
  }
  void shutdown() override
  {
    StdGuiRender::close_render();
    StdGuiRender::close_fonts();
    StdGuiRender::strboxcache_flush();
  }
};

// Destroys the procedure at program exit when the engine asks for it.
ProcHolder::~ProcHolder()
{
  if (p && g_destroy_init_on_demand_in_dtor)
  {
    // Unregistered before the delete, so that the engine is not left with a pointer to a destroyed
    // object.
    remove_restart_proc(p);
    delete p;
  }
}

void gui_base_after_reset(bool) { StdGuiRender::after_device_reset(); }
REGISTER_D3D_AFTER_RESET_FUNC(gui_base_after_reset);
} // namespace

void startup_gui_base(const char *fonts_blk_fname)
{
  if (!gui_base_rproc.p) gui_base_rproc.p = new GuiBaseRestartProc;
  GuiBaseRestartProc &p = *gui_base_rproc.p;
  // The caller may pass the stored pointer itself; freeing it first would make strdup read freed
  // memory.
  if (!(p.fontsFile && fonts_blk_fname == p.fontsFile))
  {
    free(p.fontsFile);
    p.fontsFile = fonts_blk_fname && *fonts_blk_fname ? strdup(fonts_blk_fname) : nullptr;
  }
  add_restart_proc(&p);
}

void restart_gui_base()
{
  // Does nothing until startup_gui_base has created the procedure.
  if (!gui_base_rproc.p) return;
  gui_base_rproc.p->shutdown();
  gui_base_rproc.p->startup();
}

namespace StdGuiRender
{
void update_internals_per_act()
{
  update_internals_per_act_is_used = true;
  if (font_internal::reqCharGenChanged) update_dyn_fonts();
}

void after_device_reset()
{
  debug("resetting font cache");
  dyn_font_atlas_reset_generation++;
  font_internal::reqCharGenReset = false;
  for (VestaFontBinDump &f : font_internal::registry_fonts()) f.resetGen();
  for (VestaFontBinDump &f : VestaFontBinDump::add_font) f.resetGen();
  VestaFontBinDump::resetDynFontsCache();
  strboxcache_flush();
  VestaFontBinDump::after_device_reset();
}
} // namespace StdGuiRender
