// Feeds arbitrary bytes to the script lexer (directives and interpolated strings included) and to the
// compiler's entry. Every input must end in tokens or one error, with the script heap left clean.

#include <sdoradiv/sdcompiler.h>
#include <sdoradiv/sdstate.h>
#include <sdoradiv/sdvm.h>

#include <stddef.h>
#include <stdint.h>

namespace
{
void ignore_error(void *, const SDChar *) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  SDAllocContextT *ctx = nullptr;
  sd_vm_init_alloc_context(&ctx);
  SDSharedState *ss = sd_new<SDSharedState>(ctx, ctx);
  ss->Init();
  {
    SDBufferReader reader{(const SDChar *)data, SDInteger(size)};
    SDLexer lexer(ss);
    try
    {
      lexer.Init(ss, SDBufferReader::Read, &reader, ignore_error, nullptr);
      // every token consumes input, so the count is bounded by the input plus the rewritten texts
      for (size_t n = 0; n < 16 * size + 16; n++)
        if (lexer.Lex() == 0)
          break;
    }
    catch (const SDCompileAbort &)
    {
    }
  }
  {
    SDVM *v = sd_new<SDVM>(ctx, ss);
    ss->_root_vm = v;
    v->Init(nullptr, 64);
    SDBufferReader reader{(const SDChar *)data, SDInteger(size)};
    SDObjectPtr out;
    Compile(v, SDBufferReader::Read, &reader, nullptr, "fuzz.nut", out, false, true);
  }
  sd_delete(ctx, ss);
  sd_vm_destroy_alloc_context(&ctx);
  return 0;
}
