// Shader start-up stand-in.
#include <shaders/shadersStub.h>
#include "shadersInternal.h"

#include <kernel/restartProc.h>
#include <kernel/vestaLog.h>

#include <string>

namespace
{
std::string dumpName;

struct ShadersRestartProc final : SRestartProc
{
  ShadersRestartProc(unsigned flags) : SRestartProc(flags, 100) {}
  const char *procname() override { return "shaders"; }
  void startup() override { debug("shaders stand-in: dump \"%s\" is not loaded", dumpName.c_str()); }
  void shutdown() override {}
};
} // namespace

void startup_shaders(const char *dump_name, unsigned flags)
{
  // A null name is stored as an empty one, as std::string cannot take null.
  dumpName = dump_name ? dump_name : "";
  shaders_internal::install_shader_var_hooks();
  // Static because its address is handed over and must stay valid after this call. It is
  // constructed once, so the flags of a later call have no effect.
  static ShadersRestartProc proc(flags);
  add_restart_proc(&proc);
}

const char *get_shaders_dump_name() { return dumpName.c_str(); }
