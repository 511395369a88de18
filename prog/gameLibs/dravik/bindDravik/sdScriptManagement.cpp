// The script host: opening and closing the machine, running script files and code strings.

#include <bindDravik/bindDravik.h>

#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaFiles.h>
#include <sdstdlib/sdstdaux.h>

#include <stdarg.h>
#include <string.h>
#include <strings.h>
#include <string>
#include <vector>

namespace binddravik
{
void (*sdoradiv_error_handler)(SdoradivError err) = nullptr;
}

namespace
{
constexpr int INCLUDE_PATH_SIZE = 516;

struct RunFile
{
  int64_t changeMark;
  char *name; // in strmem; null for an empty name
};

// The files that ran, with their own copies of the names.
class FileTimeCheckerArray
{
public:
  ~FileTimeCheckerArray() { clear(); }
  intptr_t count() const { return files.size(); }
  const RunFile &operator[](intptr_t i) const { return files[i]; }
  void clear()
  {
    for (intptr_t i = 0; i < files.size(); i++)
      memfree_anywhere(files[i].name);
    files.clear_and_shrink();
  }
  void addUnique(const char *name)
  {
    for (intptr_t i = 0; i < files.size(); i++)
      if (strcasecmp(files[i].name ? files[i].name : "", name) == 0)
        return;
    RunFile f = {0, *name ? str_dup(name, strmem) : nullptr};
    files.push_back(f);
  }

private:
  Tab<RunFile> files{tmpmem};
};

FileTimeCheckerArray file_time_checker;
char include_path[INCLUDE_PATH_SIZE] = "";
float file_time_check_time = 0.0f;

bool is_tracked(const char *name)
{
  for (intptr_t i = 0; i < file_time_checker.count(); i++)
    if (vd_fname_equal(file_time_checker[i].name ? file_time_checker[i].name : "", name))
      return true;
  return false;
}

// The whole file as text; false when a read comes up short.
bool read_text(file_ptr_t fp, int64_t len, std::vector<char> &text)
{
  text.resize(size_t(len) + 1);
  int64_t done = 0;
  while (done < len)
  {
    int chunk = int(len - done > (1 << 30) ? (1 << 30) : len - done);
    int n = vf_read(fp, text.data() + done, chunk);
    if (n <= 0)
      return false;
    done += n;
  }
  text[size_t(len)] = 0;
  return true;
}

// Reports a failed compile or run; the stack is left as the caller had it.
void report_failure(const char *opened)
{
  HSDORADIVVM v = SdoradivVM::_VM;
  SDInteger top = sd_gettop(v);
  SdoradivError err;
  sdstd_printcallstack(v);
  if (binddravik::sdoradiv_error_handler)
    binddravik::sdoradiv_error_handler(err);
  else
    VES_FATAL("Error in script '%s': %s", opened, err.description);
  // the text also stays the machine's last error; the copy the error pushed is not needed any more
  sd_settop(v, top);
}
} // namespace

namespace binddravik
{
void script_print_func(HSDORADIVVM, const SDChar *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  cvlogmessage(vesta_log_tag("SDRL"), fmt, ap);
  va_end(ap);
}

void init_vm(unsigned flags)
{
  SdoradivVM::Init(flags);
  if (SdoradivVM::_VM)
    sd_setprintfunc(SdoradivVM::_VM, script_print_func, script_print_func);
  file_time_check_time = 0.0f;
  VES_ASSERT(!file_time_checker.count());
}

HSDORADIVVM get_vm() { return SdoradivVM::_VM; }

void close_vm(bool flag)
{
  file_time_checker.clear();
  SdoradivVM::Shutdown(flag);
}

bool run_script(const char *name)
{
  std::string opened = name ? name : "";
  file_ptr_t fp = vf_open(opened.c_str(), VF_READ);
  if (!fp)
  {
    opened += ".nut";
    fp = vf_open(opened.c_str(), VF_READ);
  }
  if (!fp)
  {
    logerr("failed to open script file %s", name ? name : "");
    return false;
  }
  int64_t len = vf_length(fp);
  if (len <= 0)
  {
    vf_close(fp);
    return len == 0;
  }
  std::vector<char> text;
  bool readOk = read_text(fp, len, text);
  vf_close(fp);
  if (!readOk)
  {
    logerr("failed to read script file %s", opened.c_str());
    return false;
  }
  const char *src = text.data();
  if (len >= 3 && memcmp(src, "\xEF\xBB\xBF", 3) == 0)
    src += 3;
  SdoradivObject fn, res;
  if (SdoradivVM::CompileBuffer(src, fn, name ? name : "") && SdoradivVM::RunScript(fn, res))
  {
    if (!is_tracked(opened.c_str()))
      file_time_checker.addUnique(opened.c_str());
    return true;
  }
  report_failure(opened.c_str());
  return false;
}

void include_once(const char *name)
{
  std::string full = std::string(include_path) + (name ? name : "");
  std::vector<char> buf(full.begin(), full.end());
  buf.push_back(0);
  vd_simplify_fname_c(buf.data());
  if (is_tracked(buf.data()))
    return;
  run_script(buf.data());
}

void set_include_path(const char *path)
{
  if (!path)
    return;
  strncpy(include_path, path, INCLUDE_PATH_SIZE);
  include_path[INCLUDE_PATH_SIZE - 1] = 0;
  size_t n = strlen(include_path);
  if (n && include_path[n - 1] != '\\' && include_path[n - 1] != '/' && n + 1 < INCLUDE_PATH_SIZE)
  {
    include_path[n] = '/';
    include_path[n + 1] = 0;
  }
}

void get_run_files(Tab<const char *> &files)
{
  files.resize(file_time_checker.count());
  for (intptr_t i = 0; i < file_time_checker.count(); i++)
    files[i] = file_time_checker[i].name ? file_time_checker[i].name : "";
}

const char *exec_script_code(const char *code, SdoradivObject *result, SdoradivObject *thisObj)
{
  SdoradivObject fn, res;
  if (SdoradivVM::CompileBuffer(code, fn, "console_buffer") && SdoradivVM::RunScript(fn, res, thisObj))
  {
    if (result)
      *result = res;
    return nullptr;
  }
  HSDORADIVVM v = SdoradivVM::_VM;
  if (!v)
    return "unknown error";
  SDInteger top = sd_gettop(v);
  SdoradivError err;
  sdstd_printcallstack(v);
  sd_settop(v, top); // the machine keeps the text as its last error
  return err.description;
}
} // namespace binddravik
