// Random scripts over every binding, as the fuzz target runs them: none may crash, leak or touch freed memory.

#include "sdBindScriptGen.h"
#include "sdHostEnv.h"

#include <random>

using namespace dravik_host_test;

TEST_F(HostFixture, RandomBindingScripts)
{
  binddravik::register_math_classes();
  binddravik::register_data_block();
  binddravik::register_vesta_basic_api();
  binddravik::register_vesta_localization_api(binddravik::get_vm());
  const uint32_t seed = binddravik::script_rnd_seed; // the generator's state is process-wide
  std::mt19937 rng(20261217);
  for (int round = 0; round < 1000; round++)
  {
    std::vector<uint8_t> bytes(size_t(rng() % 200));
    for (auto &b : bytes)
      b = uint8_t(rng());
    std::string src = dravik_bind_gen::build(bytes.data(), bytes.size());
    binddravik::exec_script_code(src.c_str());
    ASSERT_EQ(sd_gettop(binddravik::get_vm()), 0) << src;
  }
  // bad argument counts report through the fatal hook, which the test lets return
  CheckCapture::fatals.clear();
  CheckCapture::asserts.clear();
  binddravik::script_rnd_seed = seed;
}
