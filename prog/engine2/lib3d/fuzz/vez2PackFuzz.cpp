// Feeds arbitrary bytes as a VeZ2 pack: every input is refused or loads; every texture it registers is
// referenced, its data streamed into a recording texture, released, and the pack released again. The
// driver is replaced by the texture factories' own recording calls, so no GPU is needed.
#include "../tests/fakeResources.h"

#include <3d/dezoLoadQueue.h>
#include <3d/texMgr.h>
#include <3d/texMgrInternal.h>
#include <3d/texPackMgr2.h>
#include <ioSys/genIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaProcess.h>
#include <lib3d/dezoFormat.h>

#include <algorithm>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
bool fuzz_no_fatal(const char *, const char *, const char *, int) { return false; }

BaseTexture *fuzz_alloc(const dezo::Header &, int, int, int, const char *, BaseTexture *, int) { return new FakeTexture; }
bool fuzz_load(BaseTexture *, const dezo::Header &h, IGenLoad &crd, int)
{
  std::vector<char> d(std::min<uint32_t>(h.packedSz ? h.packedSz : h.memSz, 1 << 20));
  return crd.tryRead(d.data(), (int)d.size()) == (int)d.size();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const std::string path = "/tmp/vez2_fuzz_" + std::to_string(getpid()) + ".vez2";
  static bool once = [] {
    init_main_thread_id();
    return true;
  }();
  (void)once;
  vgs_assertion_handler = nullptr;
  vgs_fatal_handler = &fuzz_no_fatal;
  dezo::driver_calls.alloc_dezo_tex = &fuzz_alloc;
  dezo::driver_calls.load_dezo_tex_contents = &fuzz_load;
  // No pairing: diff textures load as plain ones here.
  dezo::driver_calls.create_dezo_tex = [](IGenLoad &, int, int, int, const char *, BaseTexture *) -> BaseTexture * { return nullptr; };
  dezo::driver_calls.get_paired_basetex = [](BaseTexture *) -> BaseTexture * { return nullptr; };
  dezo::driver_calls.update_paired_basetex = [](BaseTexture *, BaseTexture *) {};
  dezo::driver_calls.get_tex_sysmem_copy_data = [](BaseTexture *, int &sz) -> const void * {
    sz = 0;
    return nullptr;
  };
  if (size > (1 << 20))
    return 0;
  if (FILE *f = fopen(path.c_str(), "wb"))
  {
    fwrite(data, 1, size, f);
    fclose(f);
  }
  int code = -1;
  if (!dezo::load_tex_pack2(path.c_str(), &code) || code != dezo::PACK_LOADED)
    return 0;
  std::vector<int> held;
  for (int k = 0; k < texmgr_internal::managed_tex_list.count(); k++)
    if (texmgr_internal::managed_tex_list[k].name && texmgr_internal::managed_tex_list[k].factory)
    {
      const int id = k * TEXID_QSUM + 1;
      acquire_managed_tex(id);
      held.push_back(id);
    }
  try
  {
    dezo::tex_pack2_perform_delayed_data_loading(0);
  }
  catch (const IGenLoad::LoadException &)
  {
  }
  for (int id : held)
    release_managed_res(id);
  dezo::release_tex_pack2(path.c_str(), &code);
  return 0;
}
