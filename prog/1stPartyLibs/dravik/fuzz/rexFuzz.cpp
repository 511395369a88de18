// Pattern up to the first NUL byte, subject after it; each compiled pattern is matched and
// searched under a step budget, so nested repetitions cannot stall the run.

#include <sdstdlib/sdstdrex.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string in(reinterpret_cast<const char *>(data), size);
  size_t cut = in.find('\0');
  std::string pattern = in.substr(0, cut), subject = cut == std::string::npos ? std::string() : in.substr(cut + 1);
  SDAllocContextT *ctx = nullptr;
  sd_vm_init_alloc_context(&ctx);
  const SDChar *err = nullptr;
  if (SDRex *rex = sdstd_rex_compile(ctx, pattern.c_str(), &err))
  {
    sdstd_rex_setstepbudget(rex, 200000);
    sdstd_rex_match(rex, subject.c_str());
    const SDChar *b, *e;
    if (sdstd_rex_searchrange(rex, subject.data(), subject.data() + subject.size(), &b, &e))
      if (b < subject.data() || e > subject.data() + subject.size() || b > e)
        __builtin_trap();
    SDRexMatch m;
    for (SDInteger i = 0; i < sdstd_rex_getsubexpcount(rex); i++)
      sdstd_rex_getsubexp(rex, i, &m);
    sdstd_rex_free(rex);
  }
  else if (!err)
    __builtin_trap();
  sd_vm_destroy_alloc_context(&ctx);
  return 0;
}
