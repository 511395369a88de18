// Feeds arbitrary bytes to the pipeline cache file reader through a file given by explicit path,
// which the reader must never delete.

#include "../shaders/pipeline_cache_file.h"
#include <kernel/vestaAssert.h>
#include <osApiWrappers/basePath.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const std::string path = [] {
    vd_add_base_path("");
    return "/tmp/pcache_fuzz_" + std::to_string(getpid()) + ".bin";
  }();
  vgs_assertion_handler = nullptr;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  drv3d_vulkan::PipelineCacheFile cache;
  cache.load(path.c_str());
  if (access(path.c_str(), F_OK) != 0)
    __builtin_trap();
  return 0;
}
