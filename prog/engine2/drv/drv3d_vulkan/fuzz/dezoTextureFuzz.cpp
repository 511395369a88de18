// Feeds arbitrary bytes as an in-memory DEZo texture to the driver on the software Vulkan driver (run it
// under xvfb-run): every input either gives a texture, which is destroyed again, or is refused. The
// driver starts once, at the first input. The zstd and LZMA decoders end the program on broken data by
// design; their fatal path is cancelled here so that such input reads as a short stream.
#include "api_state.h"
#include "device_context.h"
#include "screen_update.h"
#include "texture.h"

#include <drv3d/d3dDriver.h>
#include <drv3d/d3dTextures.h>
#include <ioSys/dataBlock.h>
#include <ioSys/genIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <startup/vestaSettings.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace
{
long fuzz_wnd_proc(void *, unsigned, unsigned long, long) { return 0; }
bool fuzz_no_fatal(const char *, const char *, const char *, int) { return false; }

bool fuzz_start()
{
  static VestaSettingsBlkHolder *holder = new VestaSettingsBlkHolder;
  (void)holder;
  const char *text = "vulkan{executionMode:t=\"immediate\";} video{resolution:t=\"64 x 64\";}";
  get_settings_blk()->loadText(text, (int)strlen(text));
  bool windowed = true;
  void *wnd = nullptr;
  return d3d::init_driver() &&
         d3d::init_video(nullptr, &fuzz_wnd_proc, windowed, "vesta", 0, wnd, nullptr, nullptr, "dezo fuzz", nullptr);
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
  vgs_assertion_handler = nullptr;
  vgs_fatal_handler = &fuzz_no_fatal;
  if (size > (1 << 20))
    return 0;
  std::vector<uint8_t> copy(data, data + size);
  BaseTexture *t = nullptr;
  try
  {
    t = d3d::create_dds_tex(copy.data(), (int)copy.size(), 0, 0, 0, "fuzz");
  }
  catch (const IGenLoad::LoadException &)
  {
    return 0;
  }
  if (t)
  {
    static_cast<drv3d_vulkan::BaseTex *>(t)->setUsed();
    t->destroy();
  }
  d3d::update_screen(true);
  return 0;
}
