// The module manager: file and native modules, require and the module API, imports and reloads.

#include <sdModules/sdModules.h>

#include "sdImportParser.h"

#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <memory/framemem.h>
#include <osApiWrappers/romFsMount.h>
#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaFiles.h>
#include <sdstdlib/sdstdio.h>
#include <sdstdlib/sdstdlib.h>
#include <sdstdlib/sdstdstream.h>
#include <sdstdlib/sdstdsystem.h>

#include <stdint.h>
#include <string.h>
#include <utility>

// Loads script modules by name, runs a file on its first request and answers later requests from
// its recorded exports. A load goes from name resolution through reading, header parsing, imports
// and compiling to the run, and only a successful run is recorded in modules. requireModule and
// importModules call each other and share runningScripts, which gives relative names their folder
// and exposes cycles. A reload moves the records to prevModules, from which setupStateStorage
// hands the old state tables to the new runs. Native modules live in a separate map and must be
// registered before a script asks for them.
static_assert(SdModules::__fn__ == nullptr, "__fn__ marks a missing name");

namespace
{
constexpr const char NATIVE_MODULES_LIST[] = "sdoradiv.native_modules";
// Larger lengths are no script text (a folder, for one, reports an endless length).
constexpr int64_t MAX_SCRIPT_FILE_SIZE = INT32_MAX;

bool has_module_ext(const char *fn)
{
  // The sizeof of the extension counts its terminating zero, hence the minus one. A name that
  // consists of the extension alone also matches.
  size_t n = strlen(fn), e = sizeof(SCRIPT_MODULE_FILE_EXT) - 1;
  return n >= e && strcmp(fn + n - e, SCRIPT_MODULE_FILE_EXT) == 0;
}

bool has_module_ext(std::string_view fn)
{
  std::string_view ext(SCRIPT_MODULE_FILE_EXT);
  return fn.size() >= ext.size() && fn.substr(fn.size() - ext.size()) == ext;
}

void import_parser_error_cb(void *user, const char *message, int line, int column)
{
  // The user pointer must be a String. Reports are joined by newlines, without one at the end.
  String &s = *(String *)user;
  if (!s.empty())
    s += "\n";
  s.aprintf(0, "line %d, col %d: %s", line, column, message);
}

// Restores the VM's stack top on leaving.
struct StackGuard
{
  HSDORADIVVM v;
  SDInteger top;
  explicit StackGuard(HSDORADIVVM vm) : v(vm), top(sd_gettop(vm)) {}
  ~StackGuard() { sd_settop(v, top); }
};

// The returned object holds its own reference, so callers may pop the stack slot afterwards and
// keep the value.
Sdrat::Object stack_value(HSDORADIVVM v, SDInteger idx) { return Sdrat::Var<Sdrat::Object>(v, idx).value; }

Sdrat::Object make_string(HSDORADIVVM v, const std::string &s)
{
  sd_pushstring(v, s.c_str(), SDInteger(s.size()));
  Sdrat::Object o = stack_value(v, -1);
  sd_pop(v, 1);
  return o;
}

// Stack: this, slot name, initializer, then the state table (the outer value).
SDInteger persist_state(HSDORADIVVM v)
{
  // Reached with this, slot name, initializer and state table at indices 1 to 4, so top is 4 and
  // the error paths can cut the stack back to it.
  SDInteger top = sd_gettop(v);
  sd_push(v, 2);
  // A value already stored under this name wins and the initializer is not run. That is how state
  // outlives a reload: the rerun module gets the same table again and finds its old entry.
  if (SD_SUCCEEDED(sd_rawget_noerr(v, 4)))
    return 1;
  sd_push(v, 3);
  sd_push(v, 1);
  if (SD_FAILED(sd_call(v, 1, SDTrue, SDTrue)))
  {
    // The initializer's name goes to the VM's error printer only; the script error stays generic.
    // Nothing is printed when no printer is set or the closure has no name.
    SDPRINTFUNCTION errf = sd_geterrorfunc(v);
    const SDChar *name = nullptr;
    if (errf && SD_SUCCEEDED(sd_getclosurename(v, 3)) && SD_SUCCEEDED(sd_getstring(v, -1, &name)) && name)
      errf(v, "Failed to call sdoradiv function %s\n", name);
    sd_settop(v, top);
    return sd_throwerror(v, "Failed to call initializer");
  }
  // Only values with contents that can change in place are accepted. A number or string would be
  // copied into the script's variable, so later assignments there would never reach the state
  // table and a reload would bring back the first value.
  switch (sd_gettype(v, -1))
  {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_CLASS:
    case OT_INSTANCE: break;
    default:
    {
      const SDChar *slot = "";
      sd_getstring(v, 2, &slot);
      String msg(0, "Persist '%s' is not mutable, probably an error", slot);
      sd_settop(v, top);
      return sd_throwerror(v, msg.str());
    }
  }
  // The initializer's result is on top. Pushing the name moves it to -2, so the second push copies
  // it as the slot's value; newslot consumes both copies and leaves the original on top as the
  // return value.
  sd_push(v, 2);
  sd_push(v, -2);
  if (SD_FAILED(sd_newslot(v, 4, SDFalse)))
    return SD_ERROR;
  return 1;
}

// Stack: this, the value, then the reference array (the outer value).
SDInteger keepref(HSDORADIVVM v)
{
  // No parameter check is installed for this closure, so the count is tested here: this, one value
  // and the outer array make 3. A call without a value gives 2, one with two values gives 4.
  if (sd_gettop(v) != 3)
    return sd_throwerror(v, "keepref() takes exactly one value");
  sd_push(v, 2);
  if (SD_FAILED(sd_arrayappend(v, 3)))
    return SD_ERROR;
  // The value is handed back, so a script can wrap an expression in keepref() and go on using its
  // result.
  sd_push(v, 2);
  return 1;
}

// Expects the one outer value on top of the stack, which the new closure takes over; in a call it
// comes after the arguments. nparams counts `this` but not the outer value, so persist passes 3
// and finds its table at 4. Zero leaves the argument count unchecked.
void push_closure(HSDORADIVVM v, SDFUNCTION f, const char *name, SDInteger nparams, const char *mask)
{
  sd_newclosure(v, f, 1);
  if (nparams)
    sd_setparamscheck(v, nparams, mask);
  sd_setnativeclosurename(v, -1, name);
}
} // namespace

SdModules::SdModules(HSDORADIVVM vm, bool allow_file_modules_without_ext) :
  allowFileModulesWithoutExt(allow_file_modules_without_ext), sdvm(vm)
{}

SdModules::~SdModules()
{
  // Script objects are released in a fixed order: file modules with their state and references
  // first, the native exports last.
  modules.clear();
  prevModules.clear();
  nativeModules.clear();
}

// The pointer goes into the modules vector and is valid only until that vector changes, so callers
// read what they need before they load or swap anything.
const SdModules::Module *SdModules::findModule(const char *fn) const
{
  for (const Module &m : modules)
    if (vd_fname_equal(m.fn.c_str(), fn))
      return &m;
  return nullptr;
}

// A name is first tried relative to the folder of the script now running, then taken as given.
// With "a/b.nut" running, "c.nut" becomes "a/c.nut" if that file exists, else stays "c.nut".
// Existence of the fallback is not tested here; a missing file shows up in readFile.
void SdModules::resolveFileName(const char *fn, String &res)
{
  res.clear();
  bool ext = has_module_ext(fn);
  if (!runningScripts.empty() && (ext || allowFileModulesWithoutExt))
  {
    const std::string &cur = runningScripts.back();
    std::vector<char> buf(cur.size() + strlen(fn) + 3, 0);
    vd_get_fname_location(buf.data(), cur.c_str());
    vd_append_slash_c(buf.data());
    strcat(buf.data(), fn);
    vd_simplify_fname_c(buf.data());
    // The lookup must use the same source that readFile opens later, the real file system or the
    // mounted image; otherwise a name could resolve to a file that then cannot be opened.
    bool found = tryOpenFilesFromRealFS ? vd_file_exist(buf.data()) : rofs_get_file_data(buf.data()).data() != nullptr;
    // Without an extension the name may be that of a folder, which must not hide a file reachable
    // by the plain name.
    if (found && !ext && vd_dir_exist(buf.data()))
      found = false;
    if (found)
    {
      res = buf.data();
      return;
    }
  }
  std::vector<char> buf(fn, fn + strlen(fn) + 1);
  vd_simplify_fname_c(buf.data());
  res = buf.data();
}

// A script in runningScripts has no exports yet, so a second request for it cannot be answered and
// running it again would recurse without end. The whole chain is listed in the message, outermost
// script first.
bool SdModules::checkCircularReferences(const String &resolved, const char *fn)
{
  for (const std::string &s : runningScripts)
    if (s == resolved.str())
    {
      String stack;
      for (const std::string &r : runningScripts)
        stack.aprintf(0, "\n * %s", r.c_str());
      VES_FATAL("Required script %s (%s) is currently being executed, possible circular require() call.\nrequire() stack:%s", fn,
        resolved.str(), stack.str());
      return false;
    }
  return true;
}

bool SdModules::readFile(const String &resolved, const char *fn, Tab<char> &text, String &err)
{
  int flags = VF_READ | VF_QUIET_MISSING | (tryOpenFilesFromRealFS ? 0 : VF_IMAGE_ONLY);
  file_ptr_t fp = vf_open(resolved.str(), flags);
  if (!fp)
  {
    err.printf(0, "Script file %s (%s) not found", fn, resolved.str());
    return false;
  }
  int64_t len = vf_length(fp);
  int64_t done = 0;
  // The length is checked before the buffer is sized, so a nonsense length never turns into an
  // allocation.
  bool sane = len >= 0 && len <= MAX_SCRIPT_FILE_SIZE;
  if (sane)
  {
    // One byte more than the file holds, for the zero that the header parser needs as its end
    // mark. An empty file thus gives a buffer of one zero and counts as read.
    text.resize(intptr_t(len) + 1);
    while (done < len)
    {
      // vf_read counts in int, so large files are read in pieces of at most 1 GiB. The longest
      // accepted file, 2147483647 bytes, takes at least two: 1073741824 and 1073741823.
      int chunk = len - done > (1 << 30) ? (1 << 30) : int(len - done);
      int n = vf_read(fp, text.data() + done, chunk);
      if (n <= 0)
        break;
      done += n;
    }
  }
  vf_close(fp);
  // A file that ends early is an error rather than a shorter script. It is logged as well as
  // returned, unlike a missing file, which may be an accepted outcome for the caller.
  if (!sane || done < len)
  {
    err.printf(0, "Failed to read script file %s (%s)", fn, resolved.str());
    logerr("%s", err.str());
    text.clear();
    return false;
  }
  text[intptr_t(len)] = 0;
  return true;
}

bool SdModules::compileScript(GenSlice<char> text, const String &resolved, const char *fn, const SDObject *bindings,
  Sdrat::Object &closure, String &err)
{
  // A closure left from an earlier call is dropped first, so after a failure the caller holds
  // none.
  closure.Release();
  SDInteger top = sd_gettop(sdvm);
  if (SD_FAILED(sd_compilebuffer(sdvm, text.data(), SDInteger(text.size()), resolved.str(), SDTrue, bindings)))
  {
    err.printf(0, "Failed to compile file %s (%s)", fn, resolved.str());
    VES_ASSERT(sd_gettop(sdvm) == top);
    return false;
  }
  closure = stack_value(sdvm, -1);
  sd_pop(sdvm, 1);
  VES_ASSERT(sd_gettop(sdvm) == top);
  return true;
}

// During a reload this returns the very table the previous run filled, matched by resolved name.
// Otherwise prevModules is empty and the module starts with a new table.
Sdrat::Table SdModules::setupStateStorage(const char *resolved)
{
  VES_ASSERT(sdvm);
  for (const Module &m : prevModules)
    if (vd_fname_equal(m.fn.c_str(), resolved))
      return Sdrat::Table(m.stateStorage);
  return Sdrat::Table(sdvm);
}

void SdModules::bindModuleApi(SDObject target, Sdrat::Table &state, Sdrat::Array &ref_holder, const char *__name__)
{
  SDInteger top = sd_gettop(sdvm);
  // The target stays on the stack while the names are bound: with key and value above it, it sits
  // at -3, and each rawset removes that pair again.
  sd_pushobject(sdvm, target);
  sd_pushstring(sdvm, "persist", -1);
  sd_pushobject(sdvm, state.GetObject());
  push_closure(sdvm, persist_state, "persist", 3, ".sc");
  sd_rawset(sdvm, -3);
  sd_pushstring(sdvm, "keepref", -1);
  // The array becomes part of the module's record, so whatever a script passes to keepref lives as
  // long as that record.
  sd_pushobject(sdvm, ref_holder.GetObject());
  push_closure(sdvm, keepref, "keepref", 0, nullptr);
  sd_rawset(sdvm, -3);
  sd_pushstring(sdvm, "__name__", -1);
  if (__name__)
    sd_pushstring(sdvm, __name__, -1);
  else
    sd_pushnull(sdvm);
  sd_rawset(sdvm, -3);
  sd_pop(sdvm, 1);
  VES_ASSERT(sd_gettop(sdvm) == top);
}

void SdModules::bindRequireApi(SDObject target)
{
  SDInteger top = sd_gettop(sdvm);
  sd_pushobject(sdvm, target);
  sd_pushstring(sdvm, "require", -1);
  // The closures carry a plain pointer to this manager, which sdRequire casts back. The manager
  // must therefore outlive any script code that can still call require.
  sd_pushuserpointer(sdvm, this);
  push_closure(sdvm, sdRequire<true>, "require", 2, ".s");
  sd_rawset(sdvm, -3);
  sd_pushstring(sdvm, "require_optional", -1);
  sd_pushuserpointer(sdvm, this);
  push_closure(sdvm, sdRequire<false>, "require_optional", 2, ".s");
  sd_rawset(sdvm, -3);
  sd_pop(sdvm, 1);
  VES_ASSERT(sd_gettop(sdvm) == top);
}

bool SdModules::requireModule(const char *fn, bool must_exist, bool use_real_root, const char *__name__, Sdrat::Object &exports,
  String &err)
{
  err.clear();
  // Exports are cleared up front, so a true result for an absent optional module leaves them null.
  exports.Release();
  if (!fn)
    fn = "";
  String resolved;
  resolveFileName(fn, resolved);
  if (!checkCircularReferences(resolved, fn))
  {
    err = "Circular references error";
    return false;
  }
  // The first load decides which root table a module runs with. A later request with another
  // choice is logged but still gets the recorded exports; the module is not run again.
  if (const Module *m = findModule(resolved.str()))
  {
    if (m->useRealRoot != use_real_root)
      logerr("require('%s') called with different argument 'use_real_root'", fn);
    exports = m->exports;
    return true;
  }

  Tab<char> text(framemem);
  if (!readFile(resolved, fn, text, err))
    return !must_exist;

  std::vector<sdimportparser::ModuleImport> imports;
  std::vector<std::string> directives;
  std::vector<sdimportparser::ImportParser::KeepRange> keepRanges;
  String parseErr;
  sdimportparser::ImportParser parser(import_parser_error_cb, &parseErr);
  const char *headerEnd = text.data();
  int line = 0, column = 0;
  if (!parser.parse(&headerEnd, line, column, imports, &directives, &keepRanges))
  {
    err = parseErr;
    return false;
  }

  SDInteger top = sd_gettop(sdvm);
  Sdrat::Table bindings(sdvm);
  Sdrat::Table stateStorage = setupStateStorage(resolved.str());
  Sdrat::Array refHolder(sdvm, 0);
  // A module named after its file sees that name from its first run on, as after a reload.
  std::string recordedName = __name__ ? __name__ : resolved.str();
  // The module API goes into the bindings before the imports. Names such as persist or require are
  // then taken, and an import that would bind one of them is refused as a duplicate.
  bindModuleApi(bindings.GetObject(), stateStorage, refHolder, recordedName.c_str());
  bindRequireApi(bindings.GetObject());
  if (!importModules(resolved.str(), bindings, imports, err))
    return false;

  // Newlines and directives stay, so lines and columns after the header are those of the file.
  size_t r = 0;
  // The import statements are blanked because they have been carried out already and must not
  // reach the compiler. In "import a #strict" the first 9 characters become spaces and the
  // directive at offsets 9 to 15 stays. Range ends are exclusive, and the single forward pass
  // relies on the ranges being in text order.
  for (char *p = text.data(); p < headerEnd; p++)
  {
    while (r < keepRanges.size() && keepRanges[r].second <= p)
      r++;
    bool kept = r < keepRanges.size() && keepRanges[r].first <= p;
    if (!kept && *p != '\r' && *p != '\n')
      *p = ' ';
  }

  // Only this plain copy of the handle gets the flag; the bindings object holds the reference that
  // keeps the table alive during compilation.
  SDObject frozen = bindings.GetObject();
  frozen._flags = SDOBJ_FLAG_IMMUTABLE;
  Sdrat::Object closure;
  if (!compileScript(GenSlice<char>(text.data(), text.size()), resolved, fn, &frozen, closure, err))
    return false;

  // The script is listed only now, since importModules adds and removes an entry of its own.
  // Nested require() calls made by the run resolve their names against this one.
  runningScripts.emplace_back(resolved.str());
  size_t depth = runningScripts.size();
  sd_pushobject(sdvm, closure.GetObject());
  if (use_real_root)
    sd_pushroottable(sdvm);
  else
    sd_newtable(sdvm);
  // Kept before the call, which takes its argument off the stack, so that the module's record can
  // hold on to its `this` table.
  Sdrat::Object moduleThis = stack_value(sdvm, -1);
  if (beforeExecutionCb)
    beforeExecutionCb(sdvm);
  SDRESULT res = sd_call(sdvm, 1, SDTrue, SDTrue);
  if (afterExecutionCb)
    afterExecutionCb(sdvm);
  // Loads nested in the run must have removed their own entries, or the pop below would take the
  // wrong one.
  VES_ASSERT(runningScripts.size() == depth);
  runningScripts.pop_back();
  if (SD_FAILED(res))
  {
    err.printf(0, "Failed to run script %s (%s)", fn, resolved.str());
    sd_settop(sdvm, top);
    return false;
  }
  exports = stack_value(sdvm, -1);
  // Two values go: the result and the closure, which the call leaves in place.
  sd_pop(sdvm, 2);
  VES_ASSERT(sd_gettop(sdvm) == top);
  // Recording comes last. A script that failed halfway is not found by later requests and runs
  // anew from the start.
  modules.push_back(Module{resolved.str(), exports, stateStorage, refHolder, moduleThis, use_real_root, recordedName});
  return true;
}

bool SdModules::mergeBindings(Sdrat::Table &bindings, const Sdrat::Object &key, const Sdrat::Object &value, String &err)
{
  StackGuard guard(sdvm);
  sd_pushobject(sdvm, bindings.GetObject());
  sd_pushobject(sdvm, key.GetObject());
  // A clash is an error instead of an overwrite, so the order of the imports cannot decide what a
  // name means.
  if (SD_SUCCEEDED(sd_rawget_noerr(sdvm, -2)))
  {
    const SDChar *name = nullptr;
    sd_pushobject(sdvm, key.GetObject());
    if (SD_FAILED(sd_tostring(sdvm, -1)) || SD_FAILED(sd_getstring(sdvm, -1, &name)) || !name)
      name = "n/a";
    err.printf(0, "Duplicate field '%s' in imported bindings", name);
    return false;
  }
  sd_pushobject(sdvm, key.GetObject());
  sd_pushobject(sdvm, value.GetObject());
  if (SD_FAILED(sd_newslot(sdvm, -3, SDFalse)))
  {
    err = "Failed to add a binding";
    return false;
  }
  return true;
}

// Stops at the first clash and leaves the fields merged so far in place, so after a failure the
// caller must give up the bindings.
bool SdModules::mergeBindings(Sdrat::Table &bindings, const Sdrat::Table &src, String &err)
{
  StackGuard guard(sdvm);
  sd_pushobject(sdvm, src.GetObject());
  sd_pushnull(sdvm);
  while (SD_SUCCEEDED(sd_next(sdvm, -2)))
  {
    // Key and value are taken into objects before the pop, which brings the iterator back to the
    // top where the next sd_next expects it.
    Sdrat::Object key = stack_value(sdvm, -2), value = stack_value(sdvm, -1);
    sd_pop(sdvm, 2);
    if (!mergeBindings(bindings, key, value, err))
      return false;
  }
  return true;
}

bool SdModules::importModules(const char *resolved_fn, Sdrat::Table &bindings,
  const std::vector<sdimportparser::ModuleImport> &imports, String &err)
{
  if (imports.empty())
    return true;
  // The importing script counts as running while its imports load. Its folder then serves relative
  // names, and if a imports b and b imports a, the second request for a is recognised as a cycle.
  // The local struct removes the entry on every return.
  runningScripts.emplace_back(resolved_fn);
  struct PopRunning
  {
    std::vector<std::string> &r;
    ~PopRunning() { r.pop_back(); }
  } popRunning{runningScripts};

  for (const sdimportparser::ModuleImport &imp : imports)
  {
    Sdrat::Object exports;
    // Native modules are looked up first, whatever the name looks like. A file name with the
    // module extension cannot match here, because addNativeModuleSv refuses such names.
    auto native = nativeModules.find(imp.moduleName);
    if (native != nativeModules.end())
      exports = native->second;
    else if (!requireModule(imp.moduleName.c_str(), true, false, __fn__, exports, err))
      return false;

    String refusal;
    // A plain import binds the whole exports value under one name, whatever its type.
    if (imp.slots.empty())
    {
      if (!mergeBindings(bindings, make_string(sdvm, imp.moduleIdentifier), exports, refusal))
      {
        err.printf(0, "%s:%d:%d: %s", resolved_fn, imp.line, imp.column, refusal.str());
        return false;
      }
      continue;
    }
    if (imp.slots.size() == 1 && imp.slots[0].path.size() == 1 && imp.slots[0].path[0] == "*")
    {
      if (exports.GetType() != OT_TABLE)
      {
        err.printf(0, "%s:%d:%d: module '%s' export is not a table", resolved_fn, imp.line, imp.column, imp.moduleName.c_str());
        return false;
      }
      if (!mergeBindings(bindings, Sdrat::Table(exports), refusal))
      {
        err.printf(0, "%s:%d: %s", resolved_fn, imp.line, refusal.str());
        return false;
      }
      continue;
    }
    // A nested path does not end the loop at once: the remaining slots are still tried, so a
    // missing field or a clash among them replaces the general message with one that has a
    // position.
    bool nested = false;
    for (const sdimportparser::ModuleImport::Slot &slot : imp.slots)
    {
      if (slot.path.empty())
      {
        err = "Empty field path";
        return false;
      }
      if (slot.path.size() > 1)
      {
        err = "Nested fields import is not supported yet";
        nested = true;
      }
      Sdrat::Object value;
      {
        StackGuard guard(sdvm);
        sd_pushobject(sdvm, exports.GetObject());
        sd_pushstring(sdvm, slot.path[0].c_str(), SDInteger(slot.path[0].size()));
        if (SD_SUCCEEDED(sd_get_noerr(sdvm, -2)))
          value = stack_value(sdvm, -1);
        else
        {
          err.printf(0, "%s:%d:%d no field '%s' in module '%s' exports", resolved_fn, slot.line, slot.column,
            slot.path[0].c_str(), imp.moduleName.c_str());
          return false;
        }
      }
      if (!mergeBindings(bindings, make_string(sdvm, slot.importAs), value, refusal))
      {
        err.printf(0, "%s:%d:%d: %s", resolved_fn, slot.line, slot.column, refusal.str());
        return false;
      }
    }
    if (nested)
      return false;
  }
  return true;
}

template <bool must_exist>
SDInteger SdModules::sdRequire(HSDORADIVVM v)
{
  SDUserPointer p = nullptr;
  // The manager pointer is the closure's outer value and so lies on top, after the arguments.
  if (sd_gettype(v, -1) != OT_USERPOINTER || SD_FAILED(sd_getuserpointer(v, -1, &p)) || !p)
    return sd_throwerror(v, "No module manager");
  SdModules *self = (SdModules *)p;
  VES_ASSERT(self->sdvm == v);
  if (self->sdvm != v) // a script thread: the manager runs modules on its own VM only
    return sd_throwerror(v, "No module manager");
  const SDChar *name = nullptr;
  SDInteger nameLen = 0;
  // The ".s" mask set in bindRequireApi guarantees a string at index 2.
  sd_getstringandsize(v, 2, &name, &nameLen);
  std::string_view sv(name, size_t(nameLen));

  // This reserved name yields an array of the registered native names instead of a module.
  if (sv == NATIVE_MODULES_LIST)
  {
    sd_newarray(v, 0);
    for (auto &m : self->nativeModules)
    {
      sd_pushstring(v, m.first.c_str(), SDInteger(m.first.size()));
      sd_arrayappend(v, -2);
    }
    return 1;
  }
  bool mayLoadFile = false;
  bool lookUpNative = true;
  // Without the flag the extension alone decides: "math" is sought among native modules only,
  // "a.nut" among files only. With the flag both are possible and a native module hides a file of
  // the same name.
  if (self->allowFileModulesWithoutExt)
    mayLoadFile = true;
  else if (has_module_ext(sv))
    mayLoadFile = true, lookUpNative = false;
  if (lookUpNative)
  {
    auto it = self->nativeModules.find(std::string(sv));
    if (it != self->nativeModules.end())
    {
      sd_pushobject(v, it->second.GetObject());
      return 1;
    }
  }
  if (!mayLoadFile)
  {
    if (!must_exist)
    {
      sd_pushnull(v);
      return 1;
    }
    std::string n(sv);
    String msg(0, "Script module '%s' not found", n.c_str());
    return sd_throwerror(v, msg.str());
  }
  std::string fn(sv);
  Sdrat::Object exports;
  String err;
  // For require_optional only absence is forgiven, and null is returned below. A file that exists
  // but fails to parse, compile or run still raises an error.
  if (!self->requireModule(fn.c_str(), must_exist, false, __fn__, exports, err))
    return sd_throwerror(v, err.str());
  sd_pushobject(v, exports.GetObject());
  return 1;
}

template SDInteger SdModules::sdRequire<true>(HSDORADIVVM v);
template SDInteger SdModules::sdRequire<false>(HSDORADIVVM v);

bool SdModules::addNativeModuleSv(std::string_view module_name, const Sdrat::Object &exports)
{
  std::string name(module_name);
  if (name.empty())
  {
    logerr("Bad native module name '%s' (empty)", name.c_str());
    return false;
  }
  // With file modules limited to names with the extension, sdRequire never looks such a name up
  // among the native ones, so the entry could not be reached by require.
  if (has_module_ext(module_name))
  {
    logerr("Bad native module name '%s' (should not ends with '%s')", name.c_str(), SCRIPT_MODULE_FILE_EXT);
    return false;
  }
  if (nativeModules.count(name))
  {
    logerr("Native module '%s' is already registered", name.c_str());
    return false;
  }
  nativeModules.emplace(std::move(name), exports);
  return true;
}

void SdModules::registerBaseLibNativeModule(const char *name, SDInteger (*reg_func)(HSDORADIVVM))
{
  SDInteger top = sd_gettop(sdvm);
  sd_newtable(sdvm);
  reg_func(sdvm);
  // Whatever the registration function left above the new table is cut off, so the table is on top
  // when it is read.
  sd_settop(sdvm, top + 1);
  if (!addNativeModuleSv(name, stack_value(sdvm, -1)))
    logerr("Failed to load init %s library with module manager", name);
  sd_settop(sdvm, top);
}

void SdModules::registerBaseLibs()
{
  registerBaseLibNativeModule("math", sdstd_register_mathlib);
  registerBaseLibNativeModule("string", sdstd_register_stringlib);
  registerBaseLibNativeModule("blob", sdstd_register_bloblib);
}

void SdModules::registerSystemLib() { registerBaseLibNativeModule("system", sdstd_register_systemlib); }

void SdModules::registerIoLib() { registerBaseLibNativeModule("io", sdstd_register_iolib); }

bool SdModules::reloadModule(const char *fn, bool must_exist, const char *__name__, Sdrat::Object &exports, String &err)
{
  VES_ASSERT(prevModules.empty());
  if (!prevModules.empty())
  {
    err = "A module reload is already running";
    return false;
  }
  String resolved;
  // The flag must be read before the swap empties modules. A module that was not loaded yet starts
  // with a root table of its own.
  resolveFileName(fn ? fn : "", resolved);
  const Module *m = findModule(resolved.str());
  bool useRealRoot = m ? m->useRealRoot : false;
  // All records move, not just the one asked for, so the modules it requires run again too. Old
  // records that this load does not reach are dropped with prevModules at the end.
  std::swap(modules, prevModules);
  std::vector<Module>().swap(modules);
  bool ok = requireModule(fn, must_exist, useRealRoot, __name__, exports, err);
  std::vector<Module>().swap(prevModules);
  return ok;
}

bool SdModules::reloadAll(String &err)
{
  VES_ASSERT(prevModules.empty());
  err.clear();
  if (!prevModules.empty())
  {
    err = "A module reload is already running";
    return false;
  }
  std::swap(modules, prevModules);
  std::vector<Module>().swap(modules);
  bool ok = true;
  // Records are in the order the runs finished, so dependencies come before their users. A module
  // already loaded again as a dependency is found in modules and not run twice. A failure is added
  // to err and the loop goes on with the rest.
  for (size_t i = 0; i < prevModules.size(); i++)
  {
    // the loads below may not add to prevModules, but copy what is used across them all the same
    std::string fn = prevModules[i].fn, name = prevModules[i].__name__;
    Sdrat::Object exports;
    String one;
    if (!requireModule(fn.c_str(), true, prevModules[i].useRealRoot, name.c_str(), exports, one))
    {
      err.aprintf(0, "%s: %s\n", fn.c_str(), one.str());
      ok = false;
    }
  }
  std::vector<Module>().swap(prevModules);
  return ok;
}
