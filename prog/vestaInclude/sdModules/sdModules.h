#pragma once
// The module manager of one script VM: script files loaded as modules (resolved, stripped of their import
// header, compiled with the module's compile-time names and run once), native modules registered by name,
// and reloading every module as a new generation that keeps what the modules persisted.
//
// Scripts see require, require_optional, persist, keepref and __name__ as constants of each module, plus the
// names that its import header binds. The manager and its handles must be destroyed before its VM is closed.

#include <baseUtil/genSlice.h>
#include <baseUtil/tab.h>
#include <baseUtil/vestaString.h>
#include <sdrat/sdratArray.h>
#include <sdrat/sdratTable.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sdimportparser
{
struct ModuleImport;
}

inline constexpr const char SCRIPT_MODULE_FILE_EXT[] = ".nut";

class SdModules
{
public:
  struct Module
  {
    std::string fn; // resolved file name: the module's identity
    Sdrat::Object exports;
    Sdrat::Object stateStorage; // table of the slots made by persist
    Sdrat::Array refHolder;     // values kept alive by keepref
    Sdrat::Object moduleThis;
    bool useRealRoot = false;
    std::string __name__;
  };

  static constexpr const char *__main__ = "__main__";
  // Passed as __name__ to name a module after its file.
  static constexpr const char *__fn__ = nullptr;

  // When false, module files are looked for only in the mounted read-only images.
  static inline bool tryOpenFilesFromRealFS = true;
  static inline void (*beforeExecutionCb)(HSDORADIVVM) = nullptr;
  static inline void (*afterExecutionCb)(HSDORADIVVM) = nullptr;

  explicit SdModules(HSDORADIVVM vm, bool allow_file_modules_without_ext = false);
  ~SdModules();
  SdModules(const SdModules &) = delete;
  SdModules &operator=(const SdModules &) = delete;

  bool requireModule(const char *fn, bool must_exist, bool use_real_root, const char *__name__, Sdrat::Object &exports,
    String &err);
  bool reloadModule(const char *fn, bool must_exist, const char *__name__, Sdrat::Object &exports, String &err);
  bool reloadAll(String &err);

  bool importModules(const char *resolved_fn, Sdrat::Table &bindings, const std::vector<sdimportparser::ModuleImport> &imports,
    String &err);
  bool mergeBindings(Sdrat::Table &bindings, const Sdrat::Object &key, const Sdrat::Object &value, String &err);
  bool mergeBindings(Sdrat::Table &bindings, const Sdrat::Table &src, String &err);

  // The name is copied: the registry does not depend on the caller's text.
  bool addNativeModuleSv(std::string_view module_name, const Sdrat::Object &exports);
  void registerBaseLibNativeModule(const char *name, SDInteger (*reg_func)(HSDORADIVVM));
  void registerBaseLibs();
  void registerSystemLib();
  void registerIoLib();

  const Module *findModule(const char *fn) const;
  void resolveFileName(const char *fn, String &res);
  bool checkCircularReferences(const String &resolved, const char *fn);
  bool readFile(const String &resolved, const char *fn, Tab<char> &text, String &err);
  bool compileScript(GenSlice<char> text, const String &resolved, const char *fn, const SDObject *bindings,
    Sdrat::Object &closure, String &err);
  Sdrat::Table setupStateStorage(const char *resolved);
  void bindModuleApi(SDObject target, Sdrat::Table &state, Sdrat::Array &ref_holder, const char *__name__);
  void bindRequireApi(SDObject target);

  template <bool must_exist>
  static SDInteger sdRequire(HSDORADIVVM v);

  bool allowFileModulesWithoutExt = false;
  std::vector<Module> modules;
  std::vector<Module> prevModules; // the previous generation while a reload runs
  std::unordered_map<std::string, Sdrat::Object> nativeModules;
  std::vector<std::string> runningScripts; // innermost last
  HSDORADIVVM sdvm = nullptr;
};
