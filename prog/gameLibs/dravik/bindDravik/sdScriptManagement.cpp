// The script host: opening and closing the machine, running script files and code strings, and re-running
// changed files with the registered functions and class instances moved to the new code.

#include <bindDravik/bindDravik.h>

#include <baseUtil/dynTab.h>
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
#include <unordered_set>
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
  // what the file looked like when it last ran; a difference marks it changed
  int64_t mtime;
  int64_t size;
};

// The file's modification time and size, or -1s when it cannot be read.
void file_stamp(const char *name, int64_t &mtime, int64_t &size)
{
  VfStat st;
  if (name && vf_stat(name, &st) == 0)
    mtime = st.mtime, size = st.size;
  else
    mtime = size = -1;
}

// The files that ran, with their own copies of the names.
class FileTimeCheckerArray
{
public:
  ~FileTimeCheckerArray() { clear(); }
  intptr_t count() const { return files.size(); }
  const RunFile &operator[](intptr_t i) const { return files[i]; }
  RunFile &operator[](intptr_t i) { return files[i]; }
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
    RunFile f = {0, *name ? str_dup(name, strmem) : nullptr, -1, -1};
    file_stamp(name, f.mtime, f.size);
    files.push_back(f);
  }

private:
  Tab<RunFile> files{tmpmem};
};

// A script function or class that native code follows across reloads: the keys leading to it from the root
// table (outermost first), the value as last seen, and the registered holders (not owned).
template <class H>
struct ReloadableInfo
{
  DynTab<SdoradivObject> path{midmem};
  SdoradivObject value;
  Tab<H *> holders{midmem};
};
typedef ReloadableInfo<SdoradivObject> ReloadableFunctionInfo;
typedef ReloadableInfo<SDObject> ReloadableClassInfo;

template <class Info>
struct ReloadableList : public DynTab<Info>
{
  using DynTab<Info>::DynTab;
  intptr_t count() const { return this->size(); }
};

FileTimeCheckerArray file_time_checker;
ReloadableList<ReloadableFunctionInfo> reloadable_functions(midmem);
ReloadableList<ReloadableClassInfo> reloadable_classes(midmem);
char include_path[INCLUDE_PATH_SIZE] = "";
float file_time_check_time = 0.0f;

RunFile *find_tracked(const char *name)
{
  for (intptr_t i = 0; i < file_time_checker.count(); i++)
    if (vd_fname_equal(file_time_checker[i].name ? file_time_checker[i].name : "", name))
      return &file_time_checker[i];
  return nullptr;
}
bool is_tracked(const char *name) { return find_tracked(name) != nullptr; }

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
  VES_ASSERT(!reloadable_functions.count());
  VES_ASSERT(!reloadable_classes.count());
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
  // a folder opens too and reports an endless length: nothing to read as script text
  bool readOk = len <= INT32_MAX && read_text(fp, len, text);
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
    if (RunFile *f = find_tracked(opened.c_str()))
      file_stamp(opened.c_str(), f->mtime, f->size);
    else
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

// Hot reload

namespace
{
bool same_object(const SdoradivObject &a, const SdoradivObject &b)
{
  return a.GetType() == b.GetType() && a.GetObjectHandle()._unVal.raw == b.GetObjectHandle()._unVal.raw;
}

bool is_container(const SdoradivObject &o)
{
  return o.GetType() == OT_TABLE || o.GetType() == OT_ARRAY || o.GetType() == OT_CLASS;
}

// Each level is searched whole before any deeper one; path receives the keys innermost first. Containers met
// before are not searched again, so tables that refer to each other end the search.
bool find_recursive_in(SdoradivObject &where, const SdoradivObject &what, DynTab<SdoradivObject> &path,
  std::unordered_set<uint64_t> &seen)
{
  if (!where.BeginIteration())
  {
    VES_ASSERT(0);
    return false;
  }
  seen.insert(where.GetObjectHandle()._unVal.raw);
  SdoradivObject key, value;
  bool anyContainer = false;
  while (where.Next(key, value))
  {
    if (same_object(value, what))
    {
      where.EndIteration();
      path.push_back(key);
      return true;
    }
    anyContainer |= is_container(value);
  }
  where.EndIteration();
  if (!anyContainer)
    return false;
  where.BeginIteration();
  while (where.Next(key, value))
  {
    const char *k = key.GetType() == OT_STRING ? key.ToString() : nullptr;
    if (!is_container(value) || !k || strncmp(k, "__", 2) == 0 || seen.count(value.GetObjectHandle()._unVal.raw))
      continue;
    if (find_recursive_in(value, what, path, seen))
    {
      where.EndIteration();
      path.push_back(key);
      return true;
    }
  }
  where.EndIteration();
  return false;
}

bool find_recursive(const SdoradivObject &where, const SdoradivObject &what, DynTab<SdoradivObject> &path)
{
  VES_ASSERT(!what.IsNull());
  SdoradivObject w = where;
  std::unordered_set<uint64_t> seen;
  return find_recursive_in(w, what, path, seen);
}

std::string path_text(const DynTab<SdoradivObject> &path)
{
  std::string s;
  for (const SdoradivObject &k : path)
  {
    if (!s.empty())
      s += '.';
    if (k.GetType() == OT_STRING)
      s += k.ToString();
    else if (k.GetType() == OT_INTEGER)
      s += std::to_string(k.ToInteger());
    else
      s += '?';
  }
  return s;
}

// The value at the end of path from the root table; false when a key is missing.
bool walk_path(const DynTab<SdoradivObject> &path, SdoradivObject &out)
{
  HSDORADIVVM v = SdoradivVM::_VM;
  out = *SdoradivVM::GetRootTable();
  for (const SdoradivObject &k : path)
  {
    SDInteger top = sd_gettop(v);
    sd_pushobject(v, out.GetObjectHandle());
    sd_pushobject(v, k.GetObjectHandle());
    if (SD_FAILED(sd_get_noerr(v, -2)))
    {
      sd_settop(v, top);
      return false;
    }
    SdoradivObject next;
    next.AttachToStackObject(-1);
    out = next;
    sd_settop(v, top);
  }
  return true;
}

template <class Info, class H>
void register_holder(DynTab<Info> &records, const SdoradivObject &value, H *holder, const char *not_found)
{
  Info *rec = nullptr;
  for (Info &r : records)
    if (same_object(r.value, value))
    {
      rec = &r;
      break;
    }
  if (!rec)
  {
    DynTab<SdoradivObject> keys(tmpmem);
    if (!find_recursive(*SdoradivVM::GetRootTable(), value, keys))
    {
      if (value.GetType() == OT_CLASS)
        VES_ASSERT(0);
      logmessage(LOGLEVEL_DEBUG, "%s", not_found);
      return;
    }
    Info info;
    info.value = value;
    info.path.reserve(keys.size() > 4 ? keys.size() : 4);
    for (intptr_t i = keys.size() - 1; i >= 0; i--)
      info.path.push_back(keys[i]);
    info.holders.reserve(8);
    rec = &records[records.push_back(std::move(info))];
  }
  rec->holders.push_back(holder);
}

template <class Info, class H>
void unregister_holder(DynTab<Info> &records, const SdoradivObject &value, H *holder)
{
  for (intptr_t i = records.size() - 1; i >= 0; i--)
  {
    if (!same_object(records[i].value, value))
      continue;
    Tab<H *> &h = records[i].holders;
    for (intptr_t j = h.size() - 1; j >= 0; j--)
      if (h[j] == holder)
      {
        h.erase(j, 1);
        break;
      }
    if (!h.size())
      records.erase(i);
    return;
  }
}

// The class of an instance record, read through the stack.
SdoradivObject class_of(SDObject *inst)
{
  HSDORADIVVM v = SdoradivVM::_VM;
  SDInteger prevTop = sd_gettop(v);
  SdoradivObject cls;
  sd_pushobject(v, *inst);
  VES_ASSERT(SD_SUCCEEDED(sd_getclass(v, -1)));
  bool gotClass = sd_gettop(v) == prevTop + 2; // the class is pushed only on success
  if (gotClass)
  {
    SDObject instClass;
    sd_resetobject(&instClass);
    VES_ASSERT(SD_SUCCEEDED(sd_getstackobj(v, -1, &instClass)));
    if (instClass._type == OT_CLASS)
      cls = SdoradivObject(instClass);
  }
  sd_pop(v, gotClass ? 2 : 1);
  VES_ASSERT(sd_gettop(v) == prevTop);
  return cls;
}
} // namespace

namespace binddravik
{
bool check_changed_script_files(float dt)
{
  file_time_check_time += dt;
  if (file_time_check_time < 1.3f)
    return false;
  file_time_check_time = 0.0f;

  for (intptr_t i = 0; i < file_time_checker.count(); i++)
  {
    RunFile &f = file_time_checker[i];
    int64_t mtime, size;
    file_stamp(f.name, mtime, size);
    if (mtime != -1 && (mtime != f.mtime || size != f.size))
    {
      f.changeMark = 1;
      f.mtime = mtime, f.size = size; // one run per change, even when that run fails
    }
  }
  int reloaded = 0;
  for (intptr_t i = 0; i < file_time_checker.count(); i++)
    if (file_time_checker[i].changeMark)
    {
      std::string name = file_time_checker[i].name ? file_time_checker[i].name : ""; // the list may grow meanwhile
      file_time_checker[i].changeMark = 0;
      run_script(name.c_str());
      reloaded++;
    }
  if (reloaded)
    logmessage(LOGLEVEL_DEBUG, "--- %d script(s) reloaded", reloaded);
  for (intptr_t i = 0; i < file_time_checker.count(); i++)
    file_time_checker[i].changeMark = 0;
  if (!reloaded)
    return false;

  for (ReloadableFunctionInfo &rec : reloadable_functions)
  {
    SdoradivObject newFunc;
    if (!walk_path(rec.path, newFunc) || newFunc.GetType() != OT_CLOSURE)
    {
      // the edited script dropped or replaced it: its holders keep the old function
      logerr("[SD] script function '%s' not found after reloading", path_text(rec.path).c_str());
      continue;
    }
    for (SdoradivObject *h : rec.holders)
      *h = newFunc;
    rec.value = newFunc;
  }
  for (ReloadableClassInfo &rec : reloadable_classes)
  {
    SdoradivObject newClass;
    if (!walk_path(rec.path, newClass) || newClass.GetType() != OT_CLASS)
    {
      logerr("[SD] script class '%s' not found after reloading", path_text(rec.path).c_str());
      continue;
    }
    for (SDObject *classInst : rec.holders)
    {
      VES_ASSERT(classInst->_type == OT_INSTANCE);
      if (SD_FAILED(sd_direct_setinstanceclass(SdoradivVM::_VM, classInst, &newClass.GetObjectHandle())))
        logerr("[SD] an instance of '%s' keeps its old class: the reloaded class reserves other native data",
          path_text(rec.path).c_str());
    }
    rec.value = newClass;
  }
  return true;
}

void register_reloadable_function(SdoradivObject *func)
{
  VES_ASSERT_RETURN(func);
  VES_ASSERT_RETURN(!func->IsNull());
  register_holder(reloadable_functions, *func, func, "[SD] script function not found for reloading");
}

void unregister_reloadable_function(SdoradivObject *func)
{
  if (!func || func->IsNull())
    return;
  unregister_holder(reloadable_functions, *func, func);
}

void register_reloadable_class_instance(SDObject *inst)
{
  VES_ASSERT_RETURN(inst);
  VES_ASSERT_RETURN(inst->_type != OT_NULL);
  SdoradivObject cls = class_of(inst);
  if (cls.IsNull())
    return;
  register_holder(reloadable_classes, cls, inst, "[SD] script class not found for reloading");
}

void unregister_reloadable_class_instance(SDObject *inst)
{
  VES_ASSERT_RETURN(inst);
  VES_ASSERT_RETURN(inst->_type != OT_NULL);
  SdoradivObject cls = class_of(inst);
  if (cls.IsNull())
    return;
  unregister_holder(reloadable_classes, cls, inst);
}
} // namespace binddravik
