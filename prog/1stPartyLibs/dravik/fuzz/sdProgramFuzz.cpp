// Programs built from the grammar by the fuzzer's bytes: each must compile, and must run to the same
// result with instruction merging on and off.

#include "../tests/compiler/sdScriptGen.h"

#include <sdoradiv/sdclosure.h>
#include <sdoradiv/sdcompiler.h>
#include <sdoradiv/sdstate.h>
#include <sdoradiv/sdtable.h>
#include <sdoradiv/sdvm.h>

#include <stdio.h>
#include <stdlib.h>

namespace
{
// The result's type and, for scalars, its value; errors by their message.
std::string run_once(SDSharedState *ss, SDVM *v, const std::string &text)
{
  SDBufferReader reader{text.data(), SDInteger(text.size())};
  SDObjectPtr proto;
  if (!Compile(v, SDBufferReader::Read, &reader, nullptr, "fuzz.nut", proto, false, true))
    return std::string("compile: ") + (sd_type(v->_lasterror) == OT_STRING ? _stringval(v->_lasterror) : "?");
  SDObjectPtr c(SDClosure::Create(ss, _funcproto(proto), _table(v->_roottable)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0)));
  SDInteger base = v->_top;
  v->Push(v->_roottable);
  SDObjectPtr res;
  bool ok = v->Call(c, 1, base, res, SDFalse);
  v->Pop(1);
  if (!ok)
    return std::string("runtime: ") + (sd_type(v->_lasterror) == OT_STRING ? _stringval(v->_lasterror) : GetTypeName(v->_lasterror));
  char buf[64];
  switch (sd_type(res))
  {
    case OT_INTEGER: snprintf(buf, sizeof(buf), "%ld", long(_integer(res))); return buf;
    case OT_FLOAT: snprintf(buf, sizeof(buf), "%a", double(_float(res))); return buf;
    case OT_BOOL: return _integer(res) ? "true" : "false";
    case OT_STRING: return _stringval(res);
    default: return GetTypeName(res);
  }
}

std::string run_fresh(const std::string &text, bool merge)
{
  sd_compiler_merge_instructions = merge;
  SDAllocContextT *ctx = nullptr;
  sd_vm_init_alloc_context(&ctx);
  SDSharedState *ss = sd_new<SDSharedState>(ctx, ctx);
  ss->Init();
  SDVM *v = sd_new<SDVM>(ctx, ss);
  ss->_root_vm = v;
  v->Init(nullptr, 256);
  std::string r = run_once(ss, v, text);
  sd_delete(ctx, ss);
  sd_vm_destroy_alloc_context(&ctx);
  sd_compiler_merge_instructions = true;
  return r;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string text = dravik_test::ScriptGen(data, size).program();
  std::string merged = run_fresh(text, true);
  std::string plain = run_fresh(text, false);
  if (merged.compare(0, 8, "compile:") == 0 || merged != plain)
  {
    fprintf(stderr, "%s\n=> merged: %s\n=> plain: %s\n", text.c_str(), merged.c_str(), plain.c_str());
    abort();
  }
  return 0;
}
