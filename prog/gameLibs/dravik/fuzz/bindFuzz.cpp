// libFuzzer target: scripts over the engine bindings built from the input bytes.

#include "../tests/sdBindScriptGen.h"

#include <bindDravik/bindDravik.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>

#include <stddef.h>
#include <stdint.h>

namespace
{
bool keep_going(const char *, const char *, const char *, int) { return false; }
bool ignore_check(bool, const char *, int, const char *, const char *, const char *, const VestaSafeArg *, int) { return false; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  vgs_fatal_handler = keep_going;
  vgs_assertion_handler = ignore_check;
  binddravik::init_vm(0);
  binddravik::register_math_classes();
  binddravik::register_data_block();
  binddravik::register_vesta_localization_api(binddravik::get_vm());
  std::string src = dravik_bind_gen::build(data, size);
  binddravik::exec_script_code(src.c_str());
  binddravik::close_vm(true);
  return 0;
}
