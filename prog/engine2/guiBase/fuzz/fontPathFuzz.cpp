// Feeds arbitrary bytes as a font binary file through the whole font path on the software Vulkan driver
// (run it under xvfb-run): the file is loaded with its textures, every glyph is read and measured, the
// glyphs of its dynamic groups are generated into the atlas, and each font is released, with the dynamic
// fonts set up before and closed after each input. The driver starts once, at the first input; the case
// tables are filled as the start-up fills them. Refused files and the checks they raise are expected here:
// the program goes on after them, so that a freed texture, name or glyph block read later shows in ASan.
#include "tests/fontpathgpu/fontPath.h"

#include <drv3d/d3dDriver.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <startup/vestaSettings.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
long fuzz_wnd_proc(void *, unsigned, unsigned long, long) { return 0; }

volatile int sink;

bool fuzz_start()
{
  init_main_thread_id(); // the texture manager is used from this thread only
  vd_init_local_conv();
  vgs_assertion_handler = [](bool, const char *, int, const char *, const char *, const char *, const VestaSafeArg *, int) {
    return false;
  };
  vgs_fatal_handler = [](const char *, const char *, const char *, int) { return false; };
  debug_set_log_callback([](int, const char *, const void *, int, const char *, int) { return 0; });
  static VestaSettingsBlkHolder *holder = new VestaSettingsBlkHolder;
  (void)holder;
  const char *text = "vulkan{executionMode:t=\"immediate\";} video{resolution:t=\"64 x 64\";}";
  get_settings_blk()->loadText(text, (int)strlen(text));
  bool windowed = true;
  void *wnd = nullptr;
  return d3d::init_driver() &&
         d3d::init_video(nullptr, &fuzz_wnd_proc, windowed, "vesta", 0, wnd, nullptr, nullptr, "font path fuzz", nullptr);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool started = fuzz_start();
  if (!started)
  {
    fprintf(stderr, "the driver did not start: %s\n", d3d::get_last_error());
    abort();
  }
  if (size < 12 || size > (1 << 20))
    return 0;
  const std::string s = font_path::dyn_gen_blk(FONT_TEST_TTF_DIR);
  DataBlock blk;
  if (!blk.loadText(s.c_str(), (int)s.size(), "fonts.blk"))
    abort();
  StdGuiRender::init_fonts(blk);
  sink = sink + font_path::run(data, size);
  StdGuiRender::close_fonts();
  d3d::update_screen(true);
  return 0;
}
