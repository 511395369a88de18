// The engine's basic services for scripts: the table "vesta" and a few root functions.

#include <bindDravik/bindDravik.h>

#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaFiles.h>
#include <osApiWrappers/vestaSearch.h>
#include <sdplus/sdplusCall.h>
#include <sdplus/sdvestaErr.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
bool api_run_script(const char *name) { return binddravik::run_script(name); }
void api_include_once(const char *name) { binddravik::include_once(name); }
void api_debug(const char *text) { logmessage(vesta_log_tag("SDRL"), "SD: %s", text); }
void api_logerr(const char *text) { logerr("SD: %s", text); }

void api_fatal(const char *text)
{
  char stack[1024] = {};
  if (SdoradivVM::_VM)
    sdvesta_printcallstack(SdoradivVM::_VM, stack, sizeof(stack), false);
  VES_FATAL("SD fatal error:\n%.2048s\n%s", text, stack);
}

void api_assertf(bool cond, const char *text)
{
  HSDORADIVVM v = SdoradivVM::_VM;
  if (cond || !v)
    return;
  char stack[1024] = {};
  sdvesta_printcallstack(v, stack, sizeof(stack), false);
  std::string report = std::string(text) + "\n" + stack;
  SDObject handler = sd_geterrorhandler(v);
  if (handler._type != OT_CLOSURE && handler._type != OT_NATIVECLOSURE)
    return;
  // reported, not raised: the script goes on
  SDInteger top = sd_gettop(v);
  sd_pushobject(v, handler);
  sd_pushroottable(v);
  sd_pushstring(v, report.c_str(), SDInteger(report.size()));
  sd_call(v, 2, SDFalse, SDFalse);
  sd_settop(v, top);
}

void api_assert(bool cond) { api_assertf(cond, "Script assertion failed"); }
SDInteger api_get_cur_time() { return get_time_msec(); }
bool api_file_exist(const char *name) { return vd_file_exist(name); }

SdoradivObject api_find_files(const char *mask)
{
  SdoradivObject res = SdoradivVM::CreateArray(0);
  alefind_t ff;
  if (vd_find_first(mask, 0, &ff))
  {
    do
      res.ArrayAppend(ff.name);
    while (vd_find_next(&ff));
    vd_find_close(&ff);
  }
  return res;
}

SDInteger api_debug_dump_stack(HSDORADIVVM v)
{
  sdvesta_printcallstack(v, nullptr, 0, false);
  return 0;
}

void check_failed(int line, const char *cond)
{
  if (vesta_assert_failed(true, __FILE__, line, "find_files_ex", cond, nullptr))
    VES_DEBUG_BREAK();
}

SDInteger api_find_files_ex(HSDORADIVVM v)
{
  const SDChar *mask = nullptr;
  SDInteger maxFiles = -1;
  if (SD_FAILED(sd_getstring(v, 2, &mask)))
    check_failed(__LINE__, "SD_SUCCEEDED(sd_getstring(v, 2, &mask))");
  if (!mask)
  {
    sd_reseterror(v);
    mask = "";
  }
  if (sd_gettop(v) >= 3 && SD_FAILED(sd_getinteger(v, 3, &maxFiles)))
    check_failed(__LINE__, "SD_SUCCEEDED(sd_getinteger(v, 3, &maxFiles))");
  SdoradivObject res = SdoradivVM::CreateArray(0);
  alefind_t ff;
  SDInteger made = 0;
  if (maxFiles != 0 && vd_find_first(mask, VD_ATTR_READONLY | VD_ATTR_HIDDEN | VD_ATTR_SYSTEM | VD_ATTR_FOLDER, &ff))
  {
    do
    {
      SdoradivObject t = SdoradivVM::CreateTable();
      t.SetValue("name", ff.name);
      t.SetValue("isDirectory", ff.attr & VD_ATTR_FOLDER);
      t.SetValue("isReadOnly", ff.attr & VD_ATTR_READONLY);
      t.SetValue("isHidden", ff.attr & VD_ATTR_HIDDEN);
      t.SetValue("isSystem", ff.attr & VD_ATTR_SYSTEM);
      if (!(ff.attr & VD_ATTR_FOLDER))
        t.SetValue("size", int(ff.size));
      if (ff.atime != -1)
        t.SetValue("accessTime", SDInteger(ff.atime));
      if (ff.mtime != -1)
        t.SetValue("modifyTime", SDInteger(ff.mtime));
      if (ff.ctime != -1)
        t.SetValue("metadataTime", SDInteger(ff.ctime));
      res.ArrayAppend(t);
      made++;
    } while ((maxFiles < 0 || made < maxFiles) && vd_find_next(&ff));
    vd_find_close(&ff);
  }
  sd_pushobject(v, res.GetObjectHandle());
  return 1;
}

void remove_all(std::string &s, const char *pattern)
{
  size_t n = strlen(pattern);
  for (size_t at; (at = s.find(pattern)) != std::string::npos;)
    s.erase(at, n);
}

SDInteger api_load_template_text(HSDORADIVVM v)
{
  const SDChar *name = nullptr;
  if (sd_gettop(v) < 2 || sd_gettype(v, 2) != OT_STRING || SD_FAILED(sd_getstring(v, 2, &name)))
    return sd_throwerror(v, "Incorrect function argument");
  if (!*name)
  {
    sd_pushstring(v, "", 0);
    return 1;
  }
  std::string path = std::string(name) + ".tpl";
  remove_all(path, ":");
  remove_all(path, "..");
  file_ptr_t fp = vf_open(path.c_str(), VF_READ);
  if (!fp)
  {
    // a script error the script can catch, rather than the fatal report of a failed check
    char msg[600];
    snprintf(msg, sizeof(msg), "cannot load '%s'", name);
    return sd_throwerror(v, msg);
  }
  int64_t len = vf_length(fp);
  std::vector<char> buf(size_t(len > 0 ? len : 0) + 1, 0);
  int64_t done = 0;
  while (done < len)
  {
    int n = vf_read(fp, buf.data() + done, int(len - done > (1 << 30) ? (1 << 30) : len - done));
    if (n <= 0)
      break;
    done += n;
  }
  vf_close(fp);
  if (len < 0 || done != len)
    return sd_throwerror(v, "cannot read template");
  sd_pushstring(v, buf.data(), len);
  return 1;
}

SDInteger api_tracevar(HSDORADIVVM v)
{
  SDObject container, key;
  sd_getstackobj(v, 2, &container);
  sd_getstackobj(v, 3, &key);
  char buf[4000] = {};
  sd_tracevar(v, &container, &key, buf, sizeof(buf));
  buf[sizeof(buf) - 1] = 0;
  sd_pushstring(v, buf, -1);
  return 1;
}

void new_closure(HSDORADIVVM v, SDFUNCTION f, const char *name, SDInteger nparams)
{
  sd_pushstring(v, name, -1);
  sd_newclosure(v, f, 0);
  sd_setparamscheck(v, nparams, nullptr);
  sd_setnativeclosurename(v, -1, name);
  sd_newslot(v, -3, SDFalse);
}
} // namespace

namespace binddravik
{
void register_vesta_basic_api()
{
  HSDORADIVVM v = SdoradivVM::_VM;
  if (!v)
    return;
  SDInteger top = sd_gettop(v);
  SdoradivObject root = *SdoradivVM::GetRootTable();
  SdoradivObject vesta = SdoradivVM::GetRootTable()->GetValue("vesta");
  if (vesta.IsNull())
  {
    vesta = SdoradivVM::CreateTable();
    SdoradivVM::GetRootTable()->SetValue("vesta", vesta);
  }
  sd_pushobject(v, vesta.GetObjectHandle());
  SdPlus::RegisterFunction(v, &api_run_script, "runScript");
  SdPlus::RegisterFunction(v, &api_include_once, "includeOnce");
  SdPlus::RegisterFunction(v, &api_debug, "debug");
  SdPlus::RegisterFunction(v, &api_logerr, "logerr");
  SdPlus::RegisterFunction(v, &api_fatal, "fatal");
  SdPlus::RegisterFunction(v, &api_assert, "assert");
  SdPlus::RegisterFunction(v, &api_assertf, "assertf");
  sd_pop(v, 1);
  SdoradivVM::CreateFunction(vesta, api_debug_dump_stack, "debug_dump_stack");
  sd_pushobject(v, vesta.GetObjectHandle());
  SdPlus::RegisterFunction(v, &api_get_cur_time, "getCurTime");
  sd_pop(v, 1);

  sd_pushroottable(v);
  SdPlus::RegisterFunction(v, &api_file_exist, "vd_file_exist");
  SdPlus::RegisterFunction(v, &api_find_files, "find_files");
  sd_pop(v, 1);
  SdoradivVM::CreateFunction(root, api_find_files_ex, "find_files_ex", "*");
  sd_pushroottable(v);
  new_closure(v, api_load_template_text, "load_template_text", 0);
  new_closure(v, api_tracevar, "tracevar", -3);
  sd_settop(v, top);
}
} // namespace binddravik
