// libFuzzer target: any bytes as a plain dump, a stream and a packed stream.
#include "../tests/dumpWalk.h"
#include "shadersBinaryData.h"

#include <ioSys/memIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>

#include <stddef.h>
#include <stdint.h>
#include <cstddef>
#include <string.h>
#include <vector>

namespace
{
bool no_exit(const char *, const char *, const char *, int) { return false; }
int quiet(int, const char *, const void *, int, const char *, int) { return 0; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // Runs once per process, before the first load: the handlers are global and must be in place
  // when bad input is reported.
  static bool init = [] {
    vgs_fatal_handler = &no_exit;
    vgs_assertion_handler = nullptr;
    debug_set_log_callback(&quiet);
    return true;
  }();
  (void)init;
  if (size > (1 << 20))
    return 0;
  std::vector<std::max_align_t> buf(size / sizeof(std::max_align_t) + 1);
  // loadData patches its buffer, while libFuzzer forbids changes to data; the copy also gives
  // alignment.
  memcpy(buf.data(), data, size);
  ScriptedShadersBinDump d;
  if (d.loadData(buf.data(), (int)size, true))
    shdump_test::walk_dump(d);
  d.clear();
  try
  {
    // Reads the untouched data, not the patched buf. A LoadException is a normal outcome for bad
    // input, while any other exception escapes and ends the run.
    InPlaceMemLoadCB crd(data, (int)size);
    if (d.load(crd, (int)size))
      shdump_test::walk_dump(d);
  }
  catch (const IGenLoad::LoadException &)
  {
  }
  d.clear();
  return 0;
}
